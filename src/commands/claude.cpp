#include "commands/commands.h"
#include "tmux/launch.h"

namespace kelpyard::commands {

Status claude(const cli::ClaudeArgs& args) {
  return tmux::run_claude(args);
}

}  // namespace kelpyard::commands
