#include "commands/commands.h"
#include "maintenance/uninstall.h"

namespace kelpyard::commands {

Status uninstall(const cli::UninstallArgs& args) {
  return kelpyard::uninstall::run(args.dry_run, args.remove_data, args.keep_binary);
}

}  // namespace kelpyard::commands
