#include "commands/commands.h"

namespace kelpyard::commands {

Status auth(const cli::AuthArgs& args) {
  (void)args;
  return fail("`kelpyard auth` is not built in this version");
}

}  // namespace kelpyard::commands
