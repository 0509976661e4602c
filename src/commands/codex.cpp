#include "commands/commands.h"
#include "tmux/launch.h"

namespace kelpyard::commands {

Status codex(const cli::CodexArgs& args) {
  return tmux::run_codex(args);
}

}  // namespace kelpyard::commands
