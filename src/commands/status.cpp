#include "commands/commands.h"
#include "tmux/status.h"

namespace kelpyard::commands {

Status status(const cli::StatusArgs& args) {
  return tmux::run_status(args);
}

}  // namespace kelpyard::commands
