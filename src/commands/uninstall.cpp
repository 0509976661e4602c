#include "commands/commands.h"

namespace kelpyard::commands {

Status uninstall(const cli::UninstallArgs& args) {
  (void)args;
  return fail("`kelpyard uninstall` is not built in this version");
}

}  // namespace kelpyard::commands
