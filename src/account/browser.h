// Browser sign-in: an OAuth authorization-code flow with PKCE (S256) whose
// redirect lands on a one-shot HTTP listener on 127.0.0.1 run here. The
// start page sets a state cookie and redirects to the backend's authorize
// page; the callback is accepted only from the browser that carries that
// cookie, and its code is exchanged for a session that is then saved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "account/rest.h"
#include "account/session.h"
#include "base/error.h"
#include "core/config.h"

namespace kelpyard::auth {

inline constexpr std::string_view kStateCookie = "kelpyard_oauth_state";
inline constexpr uint16_t kDefaultCallbackPort = 53682;
inline constexpr uint64_t kDefaultBrowserTimeoutSeconds = 180;

// A listening socket on 127.0.0.1, closed when dropped.
class CallbackListener {
 public:
  CallbackListener() = default;
  CallbackListener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  CallbackListener(CallbackListener&& o) noexcept : fd_(o.fd_), port_(o.port_) { o.fd_ = -1; }
  CallbackListener& operator=(CallbackListener&& o) noexcept;
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;
  ~CallbackListener();

  int fd() const { return fd_; }
  uint16_t port() const { return port_; }  // the port actually bound
  void set_port(uint16_t port) { port_ = port; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Binds 127.0.0.1:`port` (0: the system chooses), non-blocking.
Result<CallbackListener> bind_browser_callback_listener(uint16_t port);

// A prepared sign-in, consumed by complete_browser_login.
struct BrowserLoginAttempt {
  SupabaseAuthSettings settings;
  std::string redirect_uri;   // http://127.0.0.1:{port}/auth/callback
  std::string code_verifier;  // never shown; sent only in the code exchange
  std::string state;
  std::string authorize_url;
  std::string start_url;      // http://127.0.0.1:{port}/auth/start?state=...
  CallbackListener listener;
};

// Checks the provider is enabled, binds the listener and builds the URLs.
Result<BrowserLoginAttempt> prepare_browser_login(const config::KelpyardConfig& config, std::string_view provider,
                                                  uint16_t port);
// Serves the listener until a callback ends the sign-in or the time is up;
// the session is saved on success.
Result<SupabaseAuthSession> complete_browser_login(BrowserLoginAttempt attempt, uint64_t timeout_seconds);
// One plain-text reply that also clears the state cookie.
Status write_browser_response(int connection, std::string_view status, std::string_view body);
// Asks the system to show the URL, with the opener away from our terminal
// (run_url_opener).
Status open_browser(std::string_view url);
// The command that shows a URL on this platform.
std::string_view browser_opener();
// The whole flow for the sidecar: GitHub, the default port, 180 seconds.
Result<SupabaseAuthSession> github_browser_login_for_config(const config::KelpyardConfig& config);

}  // namespace kelpyard::auth
