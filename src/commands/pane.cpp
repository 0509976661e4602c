#include "commands/commands.h"

namespace kelpyard::commands {

Status pane(const cli::PaneArgs& args) {
  (void)args;
  return fail("`kelpyard pane` is not built in this version");
}

}  // namespace kelpyard::commands
