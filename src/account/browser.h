// Browser sign-in: an OAuth authorization-code flow with PKCE (S256) whose
// redirect lands on the loopback callback listener (base/callback_listener). The
// start page sets a state cookie and redirects to the backend's authorize
// page; the callback is accepted only from the browser that carries that
// cookie, and its code is exchanged for a session that is then saved.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "account/rest.h"
#include "account/session.h"
#include "base/callback_listener.h"
#include "base/error.h"
#include "core/config.h"

namespace kelpyard::auth {

inline constexpr std::string_view kStateCookie = "kelpyard_oauth_state";
inline constexpr uint16_t kDefaultCallbackPort = 53682;
inline constexpr uint64_t kDefaultBrowserTimeoutSeconds = 180;

// Binds the loopback listener on 127.0.0.1:`port` (0: the system chooses).
Result<callback::Listener> bind_browser_callback_listener(uint16_t port);

// A prepared sign-in, consumed by complete_browser_login.
struct BrowserLoginAttempt {
  SupabaseAuthSettings settings;
  std::string redirect_uri;   // http://127.0.0.1:{port}/auth/callback
  std::string code_verifier;  // never shown; sent only in the code exchange
  std::string state;
  std::string authorize_url;
  std::string start_url;      // http://127.0.0.1:{port}/auth/start?state=...
  callback::Listener listener;
};

// Checks the provider is enabled, binds the listener and builds the URLs.
Result<BrowserLoginAttempt> prepare_browser_login(const config::KelpyardConfig& config, std::string_view provider,
                                                  uint16_t port);
// Serves the listener until the browser with the state cookie comes back
// (with a code, exchanged and saved, or a refusal), the time is up, or
// `stop` is signalled. Other requests get an error page and the wait goes on.
Result<SupabaseAuthSession> complete_browser_login(BrowserLoginAttempt attempt, uint64_t timeout_seconds,
                                                   const callback::StopSignal* stop = nullptr);
// Asks the system to show the URL, with the opener away from our terminal
// (run_url_opener).
Status open_browser(std::string_view url);
// The command that shows a URL on this platform.
std::string_view browser_opener();
// The whole flow for the sidecar: GitHub, the default port, 180 seconds, or
// until `stop` is signalled (the sidecar left the sign-in screen).
Result<SupabaseAuthSession> github_browser_login_for_config(const config::KelpyardConfig& config,
                                                            std::shared_ptr<callback::StopSignal> stop = nullptr);

}  // namespace kelpyard::auth
