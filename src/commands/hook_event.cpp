#include "commands/commands.h"

namespace kelpyard::commands {

Status hook_event(const cli::HookEventArgs& args) {
  (void)args;
  return fail("`kelpyard hook-event` is not built in this version");
}

}  // namespace kelpyard::commands
