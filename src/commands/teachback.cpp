#include "commands/commands.h"

namespace kelpyard::commands {

Status teachback(const cli::TeachbackArgs& args) {
  (void)args;
  return fail("`kelpyard teachback` is not built in this version");
}

}  // namespace kelpyard::commands
