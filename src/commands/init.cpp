#include "commands/commands.h"
#include "hooks.h"

namespace kelpyard::commands {

Status init(const cli::InitArgs& args) {
  bool claude = std::holds_alternative<cli::InitClaude>(args.command);
  hooks::Agent agent = claude ? hooks::Agent::claude : hooks::Agent::codex;
  const cli::InitCodexArgs& flags = claude ? static_cast<const cli::InitCodexArgs&>(std::get<cli::InitClaude>(args.command))
                                           : static_cast<const cli::InitCodexArgs&>(std::get<cli::InitCodex>(args.command));
  if (flags.uninstall) return hooks::uninstall_agent_hooks(agent, flags.dry_run);
  return hooks::install_agent(agent, flags.dry_run, flags.allow_dev_path);
}

}  // namespace kelpyard::commands
