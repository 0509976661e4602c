#include "commands/commands.h"
#include "hooks/hooks.h"

namespace kelpyard::commands {

Status init(const cli::InitArgs& args) {
  bool claude = std::holds_alternative<cli::InitClaude>(args.command);
  cli::AgentArg agent = claude ? cli::AgentArg::Claude : cli::AgentArg::Codex;
  const cli::InitCodexArgs& flags = std::visit([](const auto& a) -> const cli::InitCodexArgs& { return a; }, args.command);
  if (flags.uninstall) return hooks::uninstall_agent_hooks(agent, flags.dry_run);
  return hooks::install_agent(agent, flags.dry_run, flags.allow_dev_path);
}

}  // namespace kelpyard::commands
