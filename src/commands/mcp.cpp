#include "commands/commands.h"

namespace kelpyard::commands {

Status mcp(const cli::McpArgs& args) {
  (void)args;
  return fail("`kelpyard mcp` is not built in this version");
}

}  // namespace kelpyard::commands
