// `kelpyard lichess`: link a Lichess account for games against the Lichess AI.

#include "cli/build.h"
#include "cli/entry.h"
#include "base/out.h"
#include "lichess/login.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

// The ids client_id, port and no_browser are the keys match asks for, so a rename has to be made
// in both functions.
cli::CommandDef node() {
  // The true after the subcommand list goes with match, which calls nested() without first testing
  // for a missing subcommand.
  return Cmd("lichess", "Connect or disconnect a Lichess account for bot chess")
      .subs(cmd_list(Cmd("login", "Login with Lichess OAuth and store a local Board API token")
                         .args(arg_list(text("client_id", "OAuth client id. Lichess accepts public/unregistered unique ids")
                                            .def("kelpyard-cli"),
                                        u16("port", "Bind a fixed localhost callback port instead of an ephemeral port"),
                                        flag("no_browser", "Print the auth URL instead of opening a browser automatically"))),
                     Cmd("status", "Show whether KelpYard has a local Lichess login"),
                     Cmd("logout", "Remove the locally stored Lichess token")),
            true);
}

Result<cli::LichessArgs> match(const cli::Matches& m) {
  const cli::Matches* s = KY_TRY(m.nested());
  auto name = s->name();
  if (name == "login") {
    cli::LichessLogin v;
    // req suits client_id because its declaration carries a default, so there is a value even when
    // the user gives none. port has no default and is read with opt, so leaving it out stays
    // distinct from naming a port.
    v.client_id = KY_TRY(s->req<std::string>("client_id"));
    v.port = KY_TRY(s->opt<uint16_t>("port"));
    v.no_browser = KY_TRY(s->flag("no_browser"));
    return cli::LichessArgs{v};
  }
  if (name == "status") return cli::LichessArgs{cli::LichessStatus{}};
  if (name == "logout") return cli::LichessArgs{cli::LichessLogout{}};
  return fail(cli::unknown_subcommand(name));
}

// The account name the service returns and the token file's path are shown
// as the terminal may take them.
Status run(const cli::LichessArgs& args) {
  // A named local lives until run returns, so the scope spans the whole of lichess::run; an
  // unnamed temporary would end before that call starts.
  out::TerminalSafeScope safe_out(out::stdout_stream());
  return lichess::run(args);
}

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<LichessArgs>& entry<LichessArgs>() {
  static constexpr Entry<LichessArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
