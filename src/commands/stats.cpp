#include "commands/commands.h"

namespace kelpyard::commands {

Status stats(const cli::StatsArgs& args) {
  (void)args;
  return fail("`kelpyard stats` is not built in this version");
}

}  // namespace kelpyard::commands
