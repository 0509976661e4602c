// `kelpyard hook-event` (hidden): records one agent lifecycle event for the
// sidecar. The agents run it on every event, so it stays cheap.
#include "cli/build.h"
#include "cli/entry.h"
#include "hooks/hooks.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

cli::CommandDef node() {
  return Cmd("hook-event", "Record a Codex lifecycle hook event for the sidecar pane")
      .hidden()
      .args(arg_list(choice<cli::AgentArg>("agent", "Agent that emitted the lifecycle event").def_enum(cli::AgentArg::Codex),
                     text("event", "Hook event name, such as UserPromptSubmit, PermissionRequest, or Stop").required()));
}

Result<cli::HookEventArgs> match(const cli::Matches& r) {
  cli::HookEventArgs a;
  a.agent = KY_TRY(r.req<cli::AgentArg>("agent"));
  a.event = KY_TRY(r.req<std::string>("event"));
  return a;
}

Status run(const cli::HookEventArgs& args) { return hooks::record_event(args); }

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<HookEventArgs>& entry<HookEventArgs>() {
  static constexpr Entry<HookEventArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
