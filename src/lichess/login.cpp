#include "lichess/login.h"

#include <algorithm>

#include <fmt/core.h>

#include "base/callback_listener.h"
#include "base/files.h"
#include "base/out.h"
#include "base/http.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "lichess/client.h"
#include "lichess/token.h"

namespace kelpyard::lichess {

const std::string_view kCallbackOkReply =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "KelpYard is connected to Lichess. You can close this tab.\n";
const std::string_view kCallbackBadReply =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "KelpYard could not read the Lichess callback.\n";
const std::string_view kCallbackFailedReply =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "KelpYard could not finish the Lichess login. The terminal says why.\n";
const std::string_view kCallbackRefusedReply =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "KelpYard was not given access to Lichess. You can close this tab.\n";

namespace {

using Clock = std::chrono::steady_clock;

Error os_cause(int err, std::string outer) { return Error(files::os_error(err)).context(std::move(outer)); }

Status open_with_platform(const std::string& url) {
#ifdef __APPLE__
  constexpr const char* kOpener = "open";
#else
  constexpr const char* kOpener = "xdg-open";
#endif
  // The opener shares our terminal rather than pipes: a browser it starts may
  // keep inherited pipes open for as long as it runs.
  auto status = process::run_inherit(process::make_command({kOpener, url}));
  if (!status) return fail(std::move(status.error()).context("failed to launch browser"));
  if (*status != 0) return failf("browser command exited with status {}", process::describe_exit(*status, 0));
  return {};
}

}  // namespace

// ---------------------------------------------------------------- pieces

std::string authorization_url(std::string_view base_url, std::string_view client_id, std::string_view redirect_uri,
                              const Pkce& pkce) {
  std::string query = http::form_encode({{"response_type", "code"},
                                         {"client_id", std::string(client_id)},
                                         {"redirect_uri", std::string(redirect_uri)},
                                         {"scope", "board:play"},
                                         {"state", pkce.state},
                                         {"code_challenge", pkce.challenge},
                                         {"code_challenge_method", "S256"}});
  return service_url(base_url, "/oauth") + "?" + query;
}

std::optional<CallbackParams> callback_params(const callback::Request& req) {
  if (req.method != "GET") return std::nullopt;
  auto code = req.param("code");
  auto state = req.param("state");
  if (!code || !state) return std::nullopt;
  return CallbackParams{std::move(*code), std::move(*state)};
}

std::optional<CallbackParams> parse_callback_request(std::string_view bytes) {
  return callback_params(callback::parse_request(bytes));
}

// ---------------------------------------------------------------- login

namespace {

// The code for a token, and the token kept.
Status exchange_and_store(const LoginOptions& options, const std::string& code, const Pkce& pkce,
                          const std::string& redirect_uri) {
  http::Request req = client_request("POST", service_url(options.base_url, "/api/token"));
  // The body is a credential (the code and its verifier): a redirect would
  // post it again wherever it points, and bring back a token from there.
  req.follow_redirects = false;
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  req.body = http::form_encode({{"grant_type", "authorization_code"},
                                {"code", code},
                                {"code_verifier", pkce.verifier},
                                {"redirect_uri", redirect_uri},
                                {"client_id", options.client_id}});
  auto response = http::send(req);
  if (!response) return fail(http::to_error(response.error()).context("failed to exchange Lichess OAuth code"));
  if (response->status >= 400 && response->status <= 599) {
    // A refusal may quote the request: the code and the verifier stay out of the error.
    return fail(Error(refusal_text(*response, &req)).context("Lichess OAuth token exchange was rejected"));
  }
  auto token = parse_token_response(response->body);
  if (token && strings::is_blank(token->access_token))
    token = std::unexpected(Error("`access_token` is empty"));  // storing it would only erase a working login
  if (!token) return fail(std::move(token.error()).context("failed to parse Lichess OAuth token response"));
  return save_stored_token(token->access_token);
}

}  // namespace

Status login(const LoginOptions& options, std::ostream& out) {
  // The code, its verifier and then the token travel to this address.
  if (!service_url_allowed(options.base_url)) return fail(insecure_service_error(options.base_url));

  // The listener on the loopback interface.
  const uint16_t wanted = options.port.value_or(0);
  auto bound = callback::Listener::bind(wanted);
  if (!bound) return fail(os_cause(bound.error(), fmt::format("failed to bind callback server on 127.0.0.1:{}", wanted)));
  callback::Listener listener = std::move(*bound);
  const uint16_t port = listener.port();

  // The values of this login and the page the user approves it on.
  std::string redirect_uri = fmt::format("http://127.0.0.1:{}/lichess/callback", port);
  Pkce pkce = KY_TRY(make_pkce());
  std::string url = authorization_url(options.base_url, options.client_id, redirect_uri, pkce);
  out << "Opening Lichess login for Board API access...\n" << url << "\n";
  out.flush();

  // The browser; the URL above serves when it won't open.
  if (!options.no_browser) {
    auto opened = options.open_browser ? options.open_browser(url) : open_with_platform(url);
    if (!opened) {
      out << fmt::format("Could not open a browser automatically: {}\n", opened.error().message())
          << "Open the URL above to continue.\n";
      out.flush();
    }
  }

  // The browser's redirect.
  out << fmt::format("Waiting for Lichess callback on {}\n", redirect_uri);
  out.flush();
  const auto deadline = Clock::now() + options.callback_deadline;
  // Only a request that carries this login's state counts: anything else (a
  // stray page, another local process, a browser's spare connection) gets the
  // error page and the wait goes on. A refusal ends the wait at once; so does
  // this login's code, once it has been exchanged for a token and the token
  // stored, so the page tells the browser how the login really ended.
  std::optional<Status> stored;
  std::optional<std::string> refusal;
  auto judge = [&](const callback::Request& req) -> callback::Answer {
    const bool ours = req.method == "GET" && req.param("state") == pkce.state;
    if (ours) {
      if (auto error = req.param("error")) {
        std::string why = strings::terminal_safe(*error);
        if (auto description = req.param("error_description")) {
          std::string d(strings::trim_white_space(strings::terminal_safe(*description)));
          if (!d.empty()) why += ": " + d;
        }
        refusal = std::move(why);
        return {std::string(kCallbackRefusedReply), true};
      }
    }
    auto params = callback_params(req);
    if (!ours || !params) return {std::string(kCallbackBadReply), false};
    stored = exchange_and_store(options, params->code, pkce, redirect_uri);
    return {std::string(*stored ? kCallbackOkReply : kCallbackFailedReply), true};
  };
  // The wait ends with the browser's answer or the deadline; the user who
  // gives up interrupts the command.
  const callback::ServeEnd end = KY_TRY(listener.serve(deadline, judge, "failed to accept OAuth callback"));
  if (end == callback::ServeEnd::timed_out) return fail("timed out waiting for Lichess login callback");
  // The judge ends the wait only with this login's code or its refusal.
  if (!stored) return failf("Lichess login was refused in the browser ({}); nothing was saved", refusal.value_or(""));
  KY_TRY_VOID(std::move(*stored));
  out << "Lichess login saved. You can now run --chess-mode lichess-ai without LICHESS_TOKEN.\n";
  out.flush();
  return {};
}

Status run(const cli::LichessArgs& args) {
  if (const auto* l = std::get_if<cli::LichessLogin>(&args.command)) {
    LoginOptions options;
    options.base_url = service_base_url();
    options.client_id = l->client_id;
    options.port = l->port;
    options.no_browser = l->no_browser;
    return login(options, out::stdout_stream());
  }
  if (std::holds_alternative<cli::LichessStatus>(args.command)) return run_status(out::stdout_stream());
  return run_logout(out::stdout_stream());
}

}  // namespace kelpyard::lichess
