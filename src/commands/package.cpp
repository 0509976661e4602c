#include "commands/commands.h"
#include "setup/package.h"

namespace kelpyard::commands {

Status package(const cli::PackageArgs& args) { return kelpyard::package::run(args); }

}  // namespace kelpyard::commands
