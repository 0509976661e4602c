#include "commands/commands.h"
#include "hooks.h"

namespace kelpyard::commands {

Status hook_event(const cli::HookEventArgs& args) {
  return hooks::record_event(args.agent == cli::AgentArg::Claude ? hooks::Agent::claude : hooks::Agent::codex,
                             args.event);
}

}  // namespace kelpyard::commands
