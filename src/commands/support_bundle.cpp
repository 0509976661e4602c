#include "commands/commands.h"
#include "maintenance/support_bundle.h"

namespace kelpyard::commands {

Status support_bundle(const cli::SupportBundleArgs& args) { return support::run(args); }

}  // namespace kelpyard::commands
