#include "commands/commands.h"

namespace kelpyard::commands {

Status tmux_visibility(const cli::TmuxVisibilityArgs& args) {
  (void)args;
  return fail("`kelpyard tmux-visibility` is not built in this version");
}

}  // namespace kelpyard::commands
