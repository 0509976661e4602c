#include "commands/commands.h"

namespace kelpyard::commands {

Status claude(const cli::ClaudeArgs& args) {
  (void)args;
  return fail("`kelpyard claude` is not built in this version");
}

}  // namespace kelpyard::commands
