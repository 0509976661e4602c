// `kelpyard claude`: the agent in a tmux split with the sidecar below it.
#include "cli/build.h"
#include "cli/entry.h"
#include "commands/options.h"
#include "tmux/launch.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

cli::CommandDef node() {
  return Cmd("claude", "Start Claude Code in a tmux split with KelpYard below it").args(launcher_args(false));
}

Result<cli::ClaudeArgs> match(const cli::Matches& r) {
  cli::ClaudeArgs a;
  KY_TRY_VOID(match_launcher(r, a));
  a.claude_command = KY_TRY(r.req<std::string>("claude_command"));
  return a;
}

Status run(const cli::ClaudeArgs& args) { return tmux::run_claude(args); }

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<ClaudeArgs>& entry<ClaudeArgs>() {
  static constexpr Entry<ClaudeArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
