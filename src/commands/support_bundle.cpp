#include "commands/commands.h"

namespace kelpyard::commands {

Status support_bundle(const cli::SupportBundleArgs& args) {
  (void)args;
  return fail("`kelpyard support-bundle` is not built in this version");
}

}  // namespace kelpyard::commands
