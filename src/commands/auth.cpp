// `kelpyard auth`: sign-in to the hosted backend; the work is the account module's.
#include "account/command.h"
#include "cli/build.h"
#include "cli/entry.h"
#include "commands/options.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

// Describes the auth command for the parser, turns its parsed matches into a typed record and
// passes that record to the account module. node supplies the tree, match builds the record for
// the nested command that was chosen, and run receives it later from dispatch. The id strings tie
// node and match together, so an id, its value type and its required or default mark have to
// change in both.
cli::CommandDef node() {
  // The closing true makes a nested command mandatory, which is what lets match ask for the nested
  // matches without a fallback.
  return Cmd("auth", "Sign in to KelpYard's Supabase backend")
      .subs(cmd_list(
                Cmd("browser-login", "Open browser OAuth sign-in, then store the Supabase session locally")
                    .aliases({"browser", "connect"})
                    .args(arg_list(
                        text("provider", "Supabase social provider to use, for example github or google").def("github"),
                        text("username", "Public KelpYard username to save after browser sign-in"),
                        u16("port", "Local callback port. Add this URL to Supabase Auth Redirect URLs").def_num(53682),
                        flag("no_browser", "Print the auth URL instead of opening a browser automatically"),
                        u64("timeout_seconds", "Seconds to wait for the browser callback").def_num(180))),
                Cmd("login", "Send an email OTP and store the returned Supabase session locally")
                    .args(arg_list(text("email", "Email address for the Supabase email OTP flow").required(),
                                   text("otp", "One-time code from email. If omitted, KelpYard prompts after sending"),
                                   flag("no_create_user",
                                        "Require an existing Supabase user instead of creating one automatically"))),
                Cmd("username", "Pick or change the username attached to the signed-in KelpYard profile")
                    .args(arg_list(positional("username", cli::ValueKind::Text,
                                              "Public KelpYard username, 3-24 lowercase letters, numbers, or underscores")
                                       .required())),
                Cmd("profile", "Show the signed-in KelpYard profile").args(arg_list(flag("json", kJsonHelp))),
                Cmd("whoami", "Show the current local Supabase session").args(arg_list(flag("json", kJsonHelp))),
                Cmd("logout", "Sign out and remove the local Supabase session")
                    .args(arg_list(
                        flag("local_only", "Remove only the local session file without calling Supabase sign-out")))),
            true);
}

// The aliases browser and connect are not compared here, so this relies on name() giving
// browser-login for them.
Result<cli::AuthArgs> match(const cli::Matches& m) {
  const cli::Matches* s = KY_TRY(m.nested());
  auto name = s->name();
  if (name == "browser-login") {
    cli::AuthBrowserLogin v;
    // With no options given, the node's defaults yield provider github, port 53682 and timeout
    // 180, so these three can be read with req. The username has no default and stays empty when
    // omitted.
    v.provider = KY_TRY(s->req<std::string>("provider"));
    v.username = KY_TRY(s->opt<std::string>("username"));
    v.port = KY_TRY(s->req<uint16_t>("port"));
    v.no_browser = KY_TRY(s->flag("no_browser"));
    v.timeout_seconds = KY_TRY(s->req<uint64_t>("timeout_seconds"));
    return cli::AuthArgs{v};
  }
  if (name == "login") {
    cli::AuthLogin v;
    v.email = KY_TRY(s->req<std::string>("email"));
    v.otp = KY_TRY(s->opt<std::string>("otp"));
    v.no_create_user = KY_TRY(s->flag("no_create_user"));
    return cli::AuthArgs{v};
  }
  if (name == "username") {
    cli::AuthUsername v;
    v.username = KY_TRY(s->req<std::string>("username"));
    return cli::AuthArgs{v};
  }
  if (name == "profile") {
    cli::AuthProfile v;
    v.json = KY_TRY(s->flag("json"));
    return cli::AuthArgs{v};
  }
  if (name == "whoami") {
    cli::AuthWhoami v;
    // dispatch looks for a field named json in the chosen record: if it is set and the command
    // fails before writing to standard output, a JSON error document is printed there.
    v.json = KY_TRY(s->flag("json"));
    return cli::AuthArgs{v};
  }
  if (name == "logout") {
    cli::AuthLogout v;
    v.local_only = KY_TRY(s->flag("local_only"));
    return cli::AuthArgs{v};
  }
  // Reached when a nested name has no branch above, so a new command in node needs its own branch
  // here too.
  return fail(cli::unknown_subcommand(name));
}

Status run(const cli::AuthArgs& args) { return auth::run(args); }

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<AuthArgs>& entry<AuthArgs>() {
  static constexpr Entry<AuthArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
