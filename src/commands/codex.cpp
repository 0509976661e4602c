// `kelpyard codex`: the agent in a tmux split with the sidecar below it.
#include "cli/build.h"
#include "cli/entry.h"
#include "commands/options.h"
#include "tmux/launch.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

cli::CommandDef node() {
  return Cmd("codex", "Start official Codex in a tmux split with KelpYard below it").args(launcher_args(true));
}

Result<cli::CodexArgs> match(const cli::Matches& r) {
  cli::CodexArgs a;
  KY_TRY_VOID(match_launcher(r, a));
  a.codex_command = KY_TRY(r.req<std::string>("codex_command"));
  return a;
}

Status run(const cli::CodexArgs& args) { return tmux::run_codex(args); }

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<CodexArgs>& entry<CodexArgs>() {
  static constexpr Entry<CodexArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
