#include "commands/commands.h"
#include "teachback/mcp.h"

namespace kelpyard::commands {

Status mcp(const cli::McpArgs& args) {
  return std::visit([](const cli::McpServe& serve) { return mcp::run(serve.root); }, args.command);
}

}  // namespace kelpyard::commands
