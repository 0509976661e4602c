#include "commands/commands.h"
#include "tmux/controls.h"

namespace kelpyard::commands {

Status tmux_visibility(const cli::TmuxVisibilityArgs& args) {
  return tmux::run_visibility(args);
}

}  // namespace kelpyard::commands
