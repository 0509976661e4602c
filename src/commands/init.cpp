// `kelpyard init codex|claude`: installs or removes the agent's hooks.
#include "cli/build.h"
#include "cli/entry.h"
#include "commands/options.h"
#include "hooks/hooks.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

// Offers the same three flags for both agents, reads them with one shared matcher and turns the
// result into a single call to the hooks module. The nested command decides the agent, and the
// uninstall flag decides between removing and installing.
std::vector<cli::ArgDef> agent_args() {
  return arg_list(flag("dry_run", "Print the intended hook config without writing it"),
                  flag("uninstall", "Remove KelpYard-managed hooks instead of installing them").conflicts("allow_dev_path"),
                  flag("allow_dev_path", kAllowDevPathHelp).conflicts("uninstall"));
}

cli::CommandDef node() {
  return Cmd("init", "Configure KelpYard integrations")
      .subs(cmd_list(Cmd("codex", "Install passive Codex hook integration").args(agent_args()),
                     Cmd("claude", "Install passive Claude Code hook integration").args(agent_args())),
            true);
}

Result<cli::InitCodexArgs> match_agent(const cli::Matches& r) {
  cli::InitCodexArgs a;
  a.dry_run = KY_TRY(r.flag("dry_run"));
  a.uninstall = KY_TRY(r.flag("uninstall"));
  a.allow_dev_path = KY_TRY(r.flag("allow_dev_path"));
  return a;
}

Result<cli::InitArgs> match(const cli::Matches& m) {
  const cli::Matches* s = KY_TRY(m.nested());
  auto name = s->name();
  // Both agents use the same flag record; the wrapper type around it is what remembers which agent
  // was named.
  if (name == "codex") return cli::InitArgs{cli::InitCodex{KY_TRY(match_agent(*s))}};
  if (name == "claude") return cli::InitArgs{cli::InitClaude{KY_TRY(match_agent(*s))}};
  return fail(cli::unknown_subcommand(name));
}

Status run(const cli::InitArgs& args) {
  // Anything other than InitClaude counts as Codex, so a third agent would need its own case here.
  bool claude = std::holds_alternative<cli::InitClaude>(args.command);
  cli::AgentArg agent = claude ? cli::AgentArg::Claude : cli::AgentArg::Codex;
  // The explicit return type matters: without it the lambda would return a different type for each
  // alternative, which std::visit does not accept.
  const cli::InitCodexArgs& flags = std::visit([](const auto& a) -> const cli::InitCodexArgs& { return a; }, args.command);
  // allow_dev_path can be left out here because the parser refuses it together with uninstall.
  if (flags.uninstall) return hooks::uninstall_agent_hooks(agent, flags.dry_run);
  return hooks::install_agent(agent, flags.dry_run, flags.allow_dev_path);
}

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<InitArgs>& entry<InitArgs>() {
  static constexpr Entry<InitArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
