#include "commands/commands.h"

namespace kelpyard::commands {

Status config(const cli::ConfigArgs& args) {
  (void)args;
  return fail("`kelpyard config` is not built in this version");
}

}  // namespace kelpyard::commands
