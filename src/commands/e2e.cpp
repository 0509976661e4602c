#include "commands/commands.h"

namespace kelpyard::commands {

Status e2e(const cli::E2eArgs& args) {
  (void)args;
  return fail("`kelpyard e2e` is not built in this version");
}

}  // namespace kelpyard::commands
