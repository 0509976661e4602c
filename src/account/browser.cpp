/*
 * Signs a user in through the system browser, using the OAuth code flow with PKCE and a callback
 * server on the loopback address. Preparation checks the provider, binds the port and builds the
 * URLs; the browser is then sent to the local start page, which sets a state cookie and redirects
 * to the provider. Completion serves requests until the callback arrives, trades its code for a
 * session and saves that. The attempt object carries the listener, verifier, state and settings
 * from the first half to the second, so preparation must succeed before the browser opens.
 */
#include "account/browser.h"
#include "account/opener.h"

#include <cerrno>
#include <chrono>
#include <optional>

#include <fmt/core.h>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/unicode.h"

namespace kelpyard::auth {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLoginHint = "`kelpyard auth login --email you@example.com`";

constexpr std::string_view kPageDone =
    "KelpYard authentication complete. Return to your terminal to choose a username.\n";
constexpr std::string_view kPageFailed = "KelpYard could not complete sign-in. Return to your terminal for details.\n";
constexpr std::string_view kPageBadStart = "KelpYard could not validate the browser sign-in start.\n";
constexpr std::string_view kPageUnreadable = "KelpYard could not read the Supabase sign-in callback.\n";

// Sets the state cookie in the same reply that redirects to the provider. SameSite=Lax still lets
// the browser send the cookie on the top-level navigation back, and the path limits it to the
// callback. It expires after 300 seconds.
std::string redirect_reply(const BrowserLoginAttempt& attempt) {
  return fmt::format(
      "HTTP/1.1 302 Found\r\nLocation: {}\r\nSet-Cookie: {}={}; HttpOnly; SameSite=Lax; Path=/auth/callback; "
      "Max-Age=300\r\nCache-Control: no-store\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
      attempt.authorize_url, kStateCookie, attempt.state);
}

// Returns a session only once it has also been saved; a failure in any step, saving included,
// fails the sign-in.
Result<SupabaseAuthSession> exchange_code(const BrowserLoginAttempt& attempt, const std::string& code) {
  http::Request req;
  req.method = "POST";
  req.url = attempt.settings.url + "/auth/v1/token?grant_type=pkce";
  req.headers = KY_TRY(auth_headers(attempt.settings.publishable_key, std::nullopt));
  json::Value body = json::Value::object();
  body["auth_code"] = code;
  // The authorize URL carried only the challenge derived from this verifier. The server hashes the
  // verifier and compares the two, so an intercepted code is of no use without it.
  body["code_verifier"] = attempt.code_verifier;
  req.body = json::dump_compact(body);
  http::Response reply = KY_TRY(send_auth_request(std::move(req), "failed to exchange Supabase browser sign-in code",
                                                       "exchange Supabase auth code"));
  AuthSessionResponse parsed =
      KY_TRY(parse_success_json<AuthSessionResponse>(reply, "exchange Supabase auth code", parse_auth_session_response));
  SupabaseAuthSession session = KY_TRY(session_from_response(attempt.settings.url, std::move(parsed), std::nullopt));
  KY_TRY_VOID(save_session(session));
  return session;
}

// The empty cookie with Max-Age=0 makes the browser drop the state cookie; the name and path must
// match those in redirect_reply for that to work.
std::string response_text(std::string_view status, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nSet-Cookie: {}=; HttpOnly; SameSite=Lax; Path=/auth/callback; "
      "Max-Age=0\r\nConnection: close\r\n\r\n{}",
      status, body.size(), kStateCookie, body);
}

}  // namespace

Result<callback::Listener> bind_browser_callback_listener(uint16_t port) {
  auto bound = callback::Listener::bind(port);
  if (bound) return std::move(*bound);
  // A busy port is reported separately because the user can free it and retry; other failures
  // carry the system's own error text.
  if (bound.error() == EADDRINUSE)
    return failf("browser callback port {} is already in use; close the other process and press Enter to retry", port);
  return failf("failed to bind browser callback server on 127.0.0.1:{}: {}", port, files::os_error(bound.error()));
}

Result<BrowserLoginAttempt> prepare_browser_login(const config::KelpyardConfig& config, std::string_view provider_text,
                                                  uint16_t port) {
  SupabaseAuthSettings settings = KY_TRY(required_settings(config));
  std::string provider = KY_TRY(normalize_provider(provider_text));

  // Asking the service first means that a disabled provider is reported before a port is taken or
  // a browser opened.
  http::Request probe;
  probe.url = settings.url + "/auth/v1/settings";
  probe.headers = KY_TRY(auth_headers(settings.publishable_key, std::nullopt));
  http::Response reply = KY_TRY(send_auth_request(
      std::move(probe),
      fmt::format("could not check whether {} sign-in is available; check your connection and retry", provider),
      "check Supabase auth providers"));
  AuthServiceSettingsResponse service = KY_TRY(parse_success_json<AuthServiceSettingsResponse>(
      reply, "check Supabase auth providers", parse_auth_service_settings));
  auto enabled = service.external.find(provider);
  // A provider missing from the service's list counts as disabled.
  if (enabled == service.external.end() || !enabled->second) {
    if (provider == "github")
      return failf("GitHub sign-in is not enabled for this KelpYard backend; use {} or press L to continue locally",
                   kLoginHint);
    return failf("{} sign-in is not enabled for this KelpYard backend; use {} instead", provider, kLoginHint);
  }

  BrowserLoginAttempt attempt;
  attempt.listener = KY_TRY(bind_browser_callback_listener(port));
  // Read back from the listener instead of reusing the argument: if port 0 is requested, the
  // system picks the number, and the URLs below need the real one.
  const uint16_t actual = attempt.listener.port();
  attempt.redirect_uri = fmt::format("http://127.0.0.1:{}/auth/callback", actual);
  callback::Pkce pkce = KY_TRY(callback::make_pkce());
  attempt.code_verifier = std::move(pkce.verifier);
  attempt.state = std::move(pkce.state);
  // Verifier and state have been moved out of pkce, but the challenge is still there, so this
  // reference holds until the function returns.
  const std::string& challenge = pkce.challenge;
  // The state is not put in this URL; it comes back to the callback through the cookie.
  attempt.authorize_url = settings.url + "/auth/v1/authorize?" +
                          http::form_encode({{"provider", provider},
                                             {"redirect_to", attempt.redirect_uri},
                                             {"code_challenge", challenge},
                                             {"code_challenge_method", "S256"}});
  // The browser opens this local address first, since only a reply from this server can set the
  // cookie for the callback.
  attempt.start_url = fmt::format("http://127.0.0.1:{}/auth/start?", actual) + http::form_encode({{"state", attempt.state}});
  // Moved last because the authorize URL above still reads settings.url.
  attempt.settings = std::move(settings);
  return attempt;
}

Result<SupabaseAuthSession> complete_browser_login(BrowserLoginAttempt attempt, uint64_t timeout_seconds,
                                                   const callback::StopSignal* stop) {
  // Caps the wait at about 100 years, or 3153600000 seconds. In nanoseconds that is about 3.15e18,
  // which fits a signed 64-bit count, whereas a huge timeout would overflow when added to the
  // clock.
  const auto limit = std::chrono::seconds(std::min<uint64_t>(timeout_seconds, 100ull * 365 * 24 * 3600));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Only the browser that carries this sign-in's state cookie can end the
  // wait, with a code or a refusal; any other request (another local process,
  // a web page, a browser's spare connection) gets its error page and the
  // wait goes on.
  std::optional<Result<SupabaseAuthSession>> outcome;
  // The second field of an answer tells the listener whether to stop; it is true only after
  // outcome has been set.
  auto judge = [&](const callback::Request& req) -> callback::Answer {
    if (req.method == "GET" && req.path == "/auth/start") {
      if (auto state = req.param("state")) {
        // The cookie is handed out only to a request that already knows the state from the start
        // URL. A wrong state gets its own error page, and a missing one falls through to the
        // general page.
        if (*state == attempt.state) return {redirect_reply(attempt), false};
        return {response_text("400 Bad Request", kPageBadStart), false};
      }
    }
    if (req.method == "GET" && req.path == "/auth/callback") {
      auto code = req.param("code");
      auto error = req.param("error");
      if (code || error) {
        // Checked before the code or error is acted on, so a mismatched request cannot set the
        // outcome.
        if (req.cookie(kStateCookie) != attempt.state) return {response_text("400 Bad Request", kPageFailed), false};
        // An error takes precedence if the callback carries both an error and a code.
        if (error) {
          std::string detail;
          if (auto description = req.param("error_description")) {
            std::string d = unicode::trim(*description);
            // A blank description adds nothing. With error access_denied and description " refused
            // ", the message ends in "access_denied: refused".
            if (!d.empty()) detail = ": " + d;
          }
          // Both texts come from the query string, so the whole message goes through terminal_safe
          // before it can be printed.
          outcome = fail(strings::terminal_safe(fmt::format("Supabase browser sign-in failed: {}{}", *error, detail)));
        } else if (unicode::trim(*code).empty()) {
          // A blank code ends the wait with a failure and is never sent to the exchange.
          outcome = fail("Supabase browser callback did not include an auth code");
        } else {
          // Runs before the browser gets its reply, so the page shown reflects whether the session
          // was really obtained and saved.
          outcome = exchange_code(attempt, *code);
        }
        return {*outcome ? response_text("200 OK", kPageDone) : response_text("400 Bad Request", kPageFailed), true};
      }
    }
    return {response_text("400 Bad Request", kPageUnreadable), false};
  };
  const callback::ServeEnd end = KY_TRY(attempt.listener.serve(deadline, judge, "failed to accept browser sign-in callback", stop));
  if (end == callback::ServeEnd::timed_out) return fail("timed out waiting for Supabase browser sign-in callback");
  // The test for an empty outcome also guards the dereference below.
  if (end == callback::ServeEnd::stopped || !outcome) return fail("browser sign-in was stopped");
  return std::move(*outcome);
}

std::string_view browser_opener() {
#ifdef __APPLE__
  return "open";
#else
  return "xdg-open";
#endif
}

Status open_browser(std::string_view url) { return run_url_opener(browser_opener(), url); }

// The port is already bound when the browser starts, so its first request has a listener to reach.
// The shared pointer is held for the whole call, which keeps the raw stop pointer valid during the
// wait.
Result<SupabaseAuthSession> github_browser_login_for_config(const config::KelpyardConfig& config,
                                                            std::shared_ptr<callback::StopSignal> stop) {
  BrowserLoginAttempt attempt = KY_TRY(prepare_browser_login(config, "github", kDefaultCallbackPort));
  // A failed launch returns at once, so the user does not sit through the timeout.
  if (Status opened = open_browser(attempt.start_url); !opened)
    return fail(std::move(opened.error())
                    .context("failed to open GitHub sign-in; run `kelpyard auth browser-login --provider github`"));
  return complete_browser_login(std::move(attempt), kDefaultBrowserTimeoutSeconds, stop.get());
}

}  // namespace kelpyard::auth
