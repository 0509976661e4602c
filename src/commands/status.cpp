// `kelpyard status`: inspects the sidecar's tmux session.
#include "cli/build.h"
#include "cli/entry.h"
#include "commands/options.h"
#include "tmux/status.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

cli::CommandDef node() {
  // session has no default because the fallback name depends on the current directory and so
  // cannot be a constant in this table.
  return Cmd("status", "Inspect the KelpYard tmux sidecar session")
      .args(arg_list(
          text("session", "tmux session name to inspect; defaults to this directory's project-scoped session"),
          choice<cli::AgentArg>("agent", "Coding agent expected in the tmux session").def_enum(cli::AgentArg::Codex),
          flag("json", kJsonHelp)));
}

Result<cli::StatusArgs> match(const cli::Matches& r) {
  cli::StatusArgs a;
  // An empty session is passed on, which leaves finding the project's own session name to
  // tmux::run_status.
  a.session = KY_TRY(r.opt<std::string>("session"));
  // Codex is the declared default, so req succeeds without --agent.
  a.agent = KY_TRY(r.req<cli::AgentArg>("agent"));
  a.json = KY_TRY(r.flag("json"));
  return a;
}

Status run(const cli::StatusArgs& args) { return tmux::run_status(args); }

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<StatusArgs>& entry<StatusArgs>() {
  static constexpr Entry<StatusArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
