// `kelpyard mcp serve`: the local-only agent tools over MCP on stdio.
#include "cli/build.h"
#include "cli/entry.h"
#include "commands/options.h"
#include "teachback/mcp.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

cli::CommandDef node() {
  return Cmd("mcp", "Serve KelpYard's local-only coding-agent tools over MCP stdio")
      .subs(cmd_list(Cmd("serve", "Start the newline-delimited MCP server on stdin/stdout").args(repository_args())),
            true);
}

Result<cli::McpArgs> match(const cli::Matches& m) {
  const cli::Matches* s = KY_TRY(m.nested());
  auto name = s->name();
  // The same root matcher serves teachback, and KY_TRY passes its error on before an McpServe is
  // built.
  if (name == "serve") return cli::McpArgs{cli::McpServe{KY_TRY(match_repository(*s))}};
  return fail(cli::unknown_subcommand(name));
}

Status run(const cli::McpArgs& args) {
  // The lambda accepts McpServe alone, so adding another alternative to the command variant stops
  // this line compiling until that alternative is handled too.
  return std::visit([](const cli::McpServe& serve) { return mcp::run(serve.root); }, args.command);
}

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<McpArgs>& entry<McpArgs>() {
  // The three functions sit in an unnamed namespace, so the same names in the other command
  // sources do not clash at link time.
  static constexpr Entry<McpArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
