#include "commands/commands.h"

namespace kelpyard::commands {

Status init(const cli::InitArgs& args) {
  (void)args;
  return fail("`kelpyard init` is not built in this version");
}

}  // namespace kelpyard::commands
