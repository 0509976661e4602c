/*
 * Carries out the `kelpyard auth` subcommands. `run` picks a handler by the type held in the
 * argument variant, and the handler loads configuration or the stored session, calls the backend
 * where needed and prints to the streams it was given. A failed step ends a handler through
 * KY_TRY, so whatever was printed or saved before it stays. Both sign-in handlers have a saved
 * session before they print "Signed in", and in the browser flow the username step follows that
 * point. Being signed out is a normal answer for the reports, not a failure.
 */
#include "account/command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <variant>

#include <fmt/core.h>

#include "account/browser.h"
#include "account/session.h"
#include "account/username.h"
#include "base/out.h"
#include "base/files.h"
#include "base/json.h"
#include "base/unicode.h"

namespace kelpyard::auth {
namespace {

namespace fs = std::filesystem;

// Shared by the text forms of `profile` and `whoami`. Both print it to standard output and then
// return success, so a script tells the cases apart from the JSON form, not from the outcome.
constexpr std::string_view kNotSignedIn = "Not signed in. Run `kelpyard auth browser-login`.\n";

// The configuration as the account reads it, with the environment's
// overrides: the defaults only when there is no file. One that is there but
// cannot be read or parsed is an error: the defaults would name another
// backend, and a sign-in state reported from them would be wrong.
Result<config::KelpyardConfig> read_config() {
  config::KelpyardConfig c = KY_TRY(config::load());
  return c.with_env_overrides();
}

// Falls back to the id when the email is absent. An email that is present but empty is still the
// one shown.
std::string account_user(const SupabaseAuthSession& s) { return s.user.email.value_or(s.user.id); }

// Both forms end in a newline, so callers can chain further report lines straight after it.
std::string username_line(const std::optional<SupabaseUserProfile>& profile) {
  if (profile) return fmt::format("Username: {}\n", profile->username);
  return "Username: not set. Run `kelpyard auth username <your_name>`.\n";
}

// Keeps the key in a report when there is no value: absent becomes JSON null, while an empty
// string stays an empty string.
json::Value nullable(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

// Prints a prompt, then reads one line; the end of input gives an empty line.
Result<std::string> prompt_line(CommandIo io, std::string_view prompt, std::string_view flush_error,
                                std::string_view read_error) {
  io.out << prompt;
  // The prompt has no newline, so without this flush it could sit in the buffer while the user
  // faces a silent wait. The stream is tested before reading, so a prompt that could not be shown
  // does not block on input.
  io.out.flush();
  if (!io.out) return fail(std::string(flush_error));
  std::string line;
  // getline fails both at the end of input and on a read error, and bad() separates the two. A
  // last line without a newline, such as "ana" and then the end, still succeeds and is returned.
  if (!std::getline(io.in, line)) {
    if (io.in.bad()) return fail(std::string(read_error));
    line.clear();
  }
  return line;
}

Status browser_login(const cli::AuthBrowserLoginArgs& a, CommandIo io) {
  config::KelpyardConfig config = KY_TRY(read_config());
  std::string provider = KY_TRY(normalize_provider(a.provider));
  BrowserLoginAttempt attempt = KY_TRY(prepare_browser_login(config, provider, a.port));
  io.out << fmt::format("Opening Supabase {} sign-in...\n", provider) << attempt.start_url << '\n';
  // The URL has to be visible before the opener runs and the wait begins, since the user may need
  // to open it by hand.
  io.out.flush();
  if (!a.no_browser) {
    // A failed opener does not end the sign-in: the listener is already bound, and the same URL
    // works from a browser the user starts.
    if (Status opened = open_browser(attempt.start_url); !opened) {
      io.out << fmt::format("Could not open a browser automatically: {}\n", opened.error().message())
             << "Open the URL above to continue.\n";
    }
  }
  io.out << fmt::format("Waiting for browser callback on {}\n", attempt.redirect_uri);
  io.out.flush();
  // `attempt` is moved away here, so its URLs must be printed earlier. A timeout of 0 is raised to
  // 1 second; 180 passes through unchanged.
  SupabaseAuthSession session = KY_TRY(complete_browser_login(std::move(attempt), std::max<uint64_t>(a.timeout_seconds, 1)));
  io.out << fmt::format("Signed in to Supabase as {}\n", account_user(session))
         << fmt::format("Session: {}\n", KY_TRY(session_path()).string());
  // The session is already saved at this point. If the prompt or the username save fails, the
  // command returns an error but the user stays signed in and can set the name later with
  // `kelpyard auth username`.
  std::string username;
  if (a.username) {
    username = *a.username;
  } else {
    std::string typed = KY_TRY(prompt_line(io, "Pick a KelpYard username: ", "failed to flush username prompt",
                                           "failed to read username from stdin"));
    // The end of input arrives here as an empty line, which fails the 3-character minimum, so an
    // unattended run gets an error instead of an empty username.
    username = KY_TRY(normalize_username(typed));
  }
  SupabaseUserProfile profile = KY_TRY(save_username_for_config(config, username));
  io.out << fmt::format("Username: {}\n", profile.username)
         << fmt::format("Profile: {}\n", KY_TRY(profile_path()).string());
  return {};
}

// Two requests make up this sign-in: the first has a code mailed out, the second trades that code
// for a session. Nothing is stored until the second reply has been accepted and parsed.
Status email_login(const cli::AuthLoginArgs& a, CommandIo io) {
  config::KelpyardConfig config = KY_TRY(read_config());
  SupabaseAuthSettings settings = KY_TRY(required_settings(config));
  std::string email = unicode::trim(a.email);
  // A light check made before any request goes out: "ana" and a blank value stop here, "ana@host"
  // goes on.
  if (email.empty() || email.find('@') == std::string::npos) return fail("--email must be a valid email address");

  http::Request otp;
  otp.method = "POST";
  otp.url = settings.url + "/auth/v1/otp";
  otp.headers = KY_TRY(auth_headers(settings.publishable_key, std::nullopt));
  json::Value otp_body = json::Value::object();
  // The option is negative and the field positive, so the value is inverted: without the option
  // the backend is asked to create an unknown user.
  otp_body["create_user"] = !a.no_create_user;
  otp_body["email"] = email;
  otp.body = json::dump_compact(otp_body);
  http::Response sent = KY_TRY(send_auth_request(std::move(otp), "failed to request Supabase email OTP"));
  // send_auth_request hands back a reply with any HTTP status. Without this check a refused
  // request would still lead to a prompt for a code that was not sent.
  KY_TRY_VOID(ensure_success(sent, "request Supabase email OTP"));
  io.out << fmt::format("Sent Supabase login code to {}\n", email);

  std::string code;
  if (a.otp) {
    code = unicode::trim(*a.otp);
  } else {
    std::string typed =
        KY_TRY(prompt_line(io, "Enter Supabase email code: ", "failed to flush prompt", "failed to read OTP from stdin"));
    code = unicode::trim(typed);
    // Also catches the end of input, which prompt_line turns into an empty line, before a verify
    // request is spent on it.
    if (code.empty()) return fail("OTP code is required");
  }

  http::Request verify;
  verify.method = "POST";
  verify.url = settings.url + "/auth/v1/verify";
  verify.headers = KY_TRY(auth_headers(settings.publishable_key, std::nullopt));
  json::Value verify_body = json::Value::object();
  // The same trimmed address as in the first request, so the code is checked against the account
  // it was requested for.
  verify_body["email"] = email;
  verify_body["token"] = code;
  verify_body["type"] = "email";
  verify.body = json::dump_compact(verify_body);
  // The last argument lets send_auth_request report a reply that broke off while being read
  // differently from a request that got no answer.
  http::Response verified = KY_TRY(send_auth_request(std::move(verify), "failed to verify Supabase email OTP", "verify Supabase email OTP"));
  AuthSessionResponse reply =
      KY_TRY(parse_success_json<AuthSessionResponse>(verified, "verify Supabase email OTP", parse_auth_session_response));
  SupabaseAuthSession session = KY_TRY(session_from_response(settings.url, std::move(reply), std::nullopt));
  // Saved before the success lines, so a session that could not be stored is not announced as
  // signed in.
  KY_TRY_VOID(save_session(session));
  io.out << fmt::format("Signed in to Supabase as {}\n", account_user(session))
         << fmt::format("Session: {}\n", KY_TRY(session_path()).string())
         << "Next: kelpyard auth username <your_name>\n";
  return {};
}

Status username(const cli::AuthUsernameArgs& a, CommandIo io) {
  config::KelpyardConfig config = KY_TRY(read_config());
  SupabaseUserProfile profile = KY_TRY(save_username_for_config(config, a.username));
  // The name printed comes from the returned profile, not from the argument, which may differ in
  // case or surrounding spaces.
  io.out << fmt::format("Username: {}\n", profile.username)
         << fmt::format("Profile: {}\n", KY_TRY(profile_path()).string());
  return {};
}

// Reports on the active session. Unlike `whoami`, it returns an error from
// active_session_for_config instead of falling back to the stored session.
Status profile(const cli::AuthProfileArgs& a, CommandIo io) {
  config::KelpyardConfig config = KY_TRY(read_config());
  auto session = KY_TRY(active_session_for_config(config));
  std::optional<SupabaseUserProfile> found;
  if (session) found = KY_TRY(active_profile_for_session(*session));
  if (a.json) {
    json::Value report = json::Value::object();
    // The same five keys go out whether or not there is a session. Signed out, `authenticated` is
    // false and the other four are null.
    report["authenticated"] = session.has_value();
    report["email"] = session ? nullable(session->user.email) : json::Value(nullptr);
    report["supabase_url"] = session ? json::Value(session->supabase_url) : json::Value(nullptr);
    report["user_id"] = session ? json::Value(session->user.id) : json::Value(nullptr);
    report["username"] = found ? json::Value(found->username) : json::Value(nullptr);
    io.out << json::dump_compact(report) << '\n';
    return {};
  }
  if (!session) {
    io.out << kNotSignedIn;
    return {};
  }
  io.out << fmt::format("{} (signed in)\n", account_user(*session)) << username_line(found)
         << fmt::format("Supabase: {}\n", session->supabase_url);
  return {};
}

// Tells three states apart: an active session, a stored one that could not be made active, and
// none. They appear in the JSON as "signed_in", "expired_or_offline" and "signed_out".
Status whoami(const cli::AuthWhoamiArgs& a, CommandIo io) {
  config::KelpyardConfig config = KY_TRY(read_config());
  std::optional<SupabaseAuthSession> session;
  bool active = false;
  // Two tests are needed: `found` says the lookup did not fail, `*found` says it gave a session.
  // Either one failing leads to the stored session below, so the command can still answer offline.
  if (auto found = active_session_for_config(config); found && *found) {
    session = std::move(**found);
    active = true;
  } else {
    // The one failure that changed something: the session ended at the
    // backend and here. Said once; the report below finds no session.
    if (!found && found.error().message() == kRefreshRefusedForGood) io.err << found.error().message() << '\n';
    // Reads what is stored without asking for it to be active. `active` stays false, and a failure
    // here does end the command.
    session = KY_TRY(load_session());
  }
  if (!session) {
    if (a.json) {
      // The signed-in report's keys, so a reader never meets a missing one.
      json::Value report = json::Value::object();
      report["authenticated"] = false;
      report["email"] = nullptr;
      report["expires_at_unix"] = nullptr;
      report["status"] = "signed_out";
      report["supabase_url"] = nullptr;
      report["user_id"] = nullptr;
      report["username"] = nullptr;
      io.out << json::dump_compact(report) << '\n';
    } else {
      io.out << kNotSignedIn;
    }
    return {};
  }
  auto found = KY_TRY(active_profile_for_session(*session));
  if (a.json) {
    json::Value report = json::Value::object();
    // An inactive session still fills in `email` and `user_id`, so readers must go by
    // `authenticated` or `status`, not by whether those fields are null.
    report["authenticated"] = active;
    report["email"] = nullable(session->user.email);
    report["expires_at_unix"] = session->expires_at_unix;
    report["status"] = active ? "signed_in" : "expired_or_offline";
    report["supabase_url"] = session->supabase_url;
    report["user_id"] = session->user.id;
    report["username"] = found ? json::Value(found->username) : json::Value(nullptr);
    io.out << json::dump_compact(report) << '\n';
    return {};
  }
  io.out << fmt::format("{} ({})\n", account_user(*session),
                        active ? "signed in" : "stored session; expired, offline, or incompatible with current config")
         << username_line(found) << fmt::format("Supabase: {}\n", session->supabase_url);
  return {};
}

Status logout(const cli::AuthLogoutArgs& a, CommandIo io) {
  // With nothing stored, the remote step is skipped and the removal below still runs, so a second
  // `logout` prints the same line as the first.
  auto stored = KY_TRY(load_session());
  if (stored && !a.local_only) {
    // Only the remote sign-out needs the settings: a configuration that does
    // not load falls back to the defaults, and the local session goes anyway.
    auto loaded = read_config();
    config::KelpyardConfig config =
        loaded ? std::move(*loaded) : config::KelpyardConfig::defaults().with_env_overrides();
    auto settings = KY_TRY(SupabaseAuthSettings::from_config(config));
    // The access token goes out only when the configured backend is the one the session belongs
    // to. After a switch to another backend, the old token is not sent to the new one. Absent
    // settings skip the remote call as well.
    if (settings && settings->url == stored->supabase_url) {
      if (Status out = sign_out(*settings, stored->access_token); !out)
        io.err << fmt::format("Supabase sign-out failed; removing local session anyway: {}\n", out.error().message());
    }
  }
  KY_TRY_VOID(remove_session());
  io.out << "Signed out of Supabase locally\n";
  return {};
}

// lstat and unlink act on a symbolic link itself, so a dangling link is removed and a link's
// target is left alone. ENOENT from unlink means the file vanished between the two calls, which is
// the result wanted.
Status remove_file_if_present(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail(Error(files::os_error(errno)).context(fmt::format("failed to remove {}", path.string())));
  return {};
}

}  // namespace

Status sign_out(const SupabaseAuthSettings& settings, std::string_view access_token) {
  http::Request req;
  req.method = "POST";
  // The local scope ends this one session at the backend and leaves the user's sessions on other
  // devices running.
  req.url = settings.url + "/auth/v1/logout?scope=local";
  req.headers = KY_TRY(auth_headers(settings.publishable_key, access_token));
  http::Response reply = KY_TRY(send_auth_request(std::move(req), "failed to call Supabase sign-out"));
  return ensure_success(reply, "sign out of Supabase");
}

Status remove_session() {
  fs::path session = KY_TRY(session_path());
  {
    // A refresh under way would write the session back once it was removed:
    // it finishes first (no session file, nothing to refresh).
    struct stat st;
    // Declared outside the `if` so that the lock lasts until the session file is gone. It is
    // released at the end of the block, before the profile is handled.
    std::optional<files::Fd> held;
    if (session.has_filename() && ::lstat(session.c_str(), &st) == 0) held = KY_TRY(lock_session_file(session));
    KY_TRY_VOID(remove_file_if_present(session));
  }
  // Reached once the session file is gone. If that removal fails, the profile stays beside the
  // session it describes.
  fs::path profile = KY_TRY(profile_path());
  return remove_file_if_present(profile);
}

// Emails, usernames and server messages are shown as the terminal may take
// them; the JSON forms escape what they carry and go out as they are.
Status run(const cli::AuthArgs& args) {
  const bool json = std::visit(
      [](const auto& c) {
        // Subcommands without a `json` member fail the `requires` test and count as text output,
        // so a new subcommand needs no entry here.
        if constexpr (requires { c.json; }) return c.json;
        return false;
      },
      args.command);
  // Optional because the filter must be absent for JSON. Both scopes outlive the nested `run`, so
  // its final flush still passes through them.
  std::optional<out::TerminalSafeScope> safe_out;
  if (!json) safe_out.emplace(out::stdout_stream());
  out::TerminalSafeScope safe_err(out::stderr_stream());
  return run(args, CommandIo{out::stdin_stream(), out::stdout_stream(), out::stderr_stream()});
}

// Works on whatever streams the caller supplies and adds no terminal filtering of its own.
Status run(const cli::AuthArgs& args, CommandIo io) {
  Status outcome = std::visit(
      [&](const auto& sub) -> Status {
        using T = std::decay_t<decltype(sub)>;
        // The last branch takes the one type not named above it, so a new alternative in the
        // variant needs its own branch before that `else`.
        if constexpr (std::is_same_v<T, cli::AuthBrowserLogin>) return browser_login(sub, io);
        else if constexpr (std::is_same_v<T, cli::AuthLogin>) return email_login(sub, io);
        else if constexpr (std::is_same_v<T, cli::AuthUsername>) return username(sub, io);
        else if constexpr (std::is_same_v<T, cli::AuthProfile>) return profile(sub, io);
        else if constexpr (std::is_same_v<T, cli::AuthWhoami>) return whoami(sub, io);
        else return logout(sub, io);
      },
      args.command);
  // Done on failure too, so lines printed before the failing step come out before the caller
  // reports the error.
  io.out.flush();
  return outcome;
}

}  // namespace kelpyard::auth
