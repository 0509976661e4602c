#include "commands/commands.h"

namespace kelpyard::commands {

Status status(const cli::StatusArgs& args) {
  (void)args;
  return fail("`kelpyard status` is not built in this version");
}

}  // namespace kelpyard::commands
