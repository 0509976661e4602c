// `kelpyard tmux-visibility` (hidden): what the sidecar's tmux key bindings run.
#include "cli/build.h"
#include "cli/entry.h"
#include "tmux/controls.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

cli::CommandDef node() {
  // Hidden because key bindings call it, not people. tmux replaces #{window_id} with the id of the
  // window when it expands the format.
  return Cmd("tmux-visibility", "Internal tmux visibility control used by key bindings")
      .hidden()
      .args(arg_list(text("target", "tmux window target, usually expanded from #{window_id}"),
                     choice<cli::VisibilityModeArg>("mode", "Visibility action to apply")
                         .def_enum(cli::VisibilityModeArg::Toggle)));
}

Result<cli::TmuxVisibilityArgs> match(const cli::Matches& r) {
  cli::TmuxVisibilityArgs a;
  // target has no default, so it may be empty, and the choice of window is then left to
  // tmux::run_visibility.
  a.target = KY_TRY(r.opt<std::string>("target"));
  // Toggle is the declared default, so a binding may leave the mode out.
  a.mode = KY_TRY(r.req<cli::VisibilityModeArg>("mode"));
  return a;
}

Status run(const cli::TmuxVisibilityArgs& args) { return tmux::run_visibility(args); }

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<TmuxVisibilityArgs>& entry<TmuxVisibilityArgs>() {
  static constexpr Entry<TmuxVisibilityArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
