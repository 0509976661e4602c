#include "commands/commands.h"

namespace kelpyard::commands {

Status codex(const cli::CodexArgs& args) {
  (void)args;
  return fail("`kelpyard codex` is not built in this version");
}

}  // namespace kelpyard::commands
