#include "commands/commands.h"
#include "pane/app/run.h"

namespace kelpyard::commands {

Status pane(const cli::PaneArgs& args) { return kelpyard::pane::run(args); }

}  // namespace kelpyard::commands
