// `kelpyard lichess`: login (OAuth authorization code with PKCE, S256, and the
// loopback callback listener on 127.0.0.1), status and logout.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "base/callback_listener.h"
#include "base/error.h"
#include "cli/cli.h"

namespace kelpyard::lichess {

// The proof-key values of one login (the listener's).
using callback::code_challenge;
using callback::make_pkce;
using callback::Pkce;

// "{base}/oauth?response_type=code&client_id=...&redirect_uri=...&scope=board%3Aplay&state=...&code_challenge=...&code_challenge_method=S256"
std::string authorization_url(std::string_view base_url, std::string_view client_id, std::string_view redirect_uri,
                              const Pkce& pkce);

// The decoded value of the first `key=` pair of a query (the listener's).
using callback::query_param;

// What the browser brought back: a GET whose target has a query with both
// "code" and "state". Anything else, and a state not of this login, gets the
// error page and the login waits on.
struct CallbackParams {
  std::string code;
  std::string state;
};
std::optional<CallbackParams> parse_callback_request(std::string_view bytes);
// The same, from a request the listener has read.
std::optional<CallbackParams> callback_params(const callback::Request& req);

// The pages the listener answers with, byte for byte. The page that says the
// login worked is sent only once the token is stored.
extern const std::string_view kCallbackOkReply;
extern const std::string_view kCallbackBadReply;
// The page when the code could not be exchanged for a token, or the token
// not stored (the terminal shows the reason).
extern const std::string_view kCallbackFailedReply;
// The page for a refusal (`error=access_denied` with this login's state).
extern const std::string_view kCallbackRefusedReply;

struct LoginOptions {
  std::string base_url;  // the service, without a trailing slash
  std::string client_id = "kelpyard-cli";
  std::optional<uint16_t> port;  // none: any free port
  bool no_browser = false;
  std::chrono::milliseconds callback_deadline = std::chrono::seconds(180);
  // Shows the URL in a browser; unset: the platform's opener.
  std::function<Status(const std::string& url)> open_browser;
};

// The whole login, printing to `out`; stores the token on success.
Status login(const LoginOptions& options, std::ostream& out);

// The `lichess` subcommand against the built-in service.
Status run(const cli::LichessArgs& args);

}  // namespace kelpyard::lichess
