#include "commands/commands.h"
#include "hooks/hooks.h"

namespace kelpyard::commands {

Status hook_event(const cli::HookEventArgs& args) { return hooks::record_event(args); }

}  // namespace kelpyard::commands
