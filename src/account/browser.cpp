#include "account/browser.h"
#include "account/opener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include <fmt/core.h>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/unicode.h"

namespace kelpyard::auth {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxCallbackBytes = 4096;
constexpr auto kConnectionReadLimit = std::chrono::seconds(2);
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr std::string_view kLoginHint = "`kelpyard auth login --email you@example.com`";

constexpr std::string_view kPageDone =
    "KelpYard authentication complete. Return to your terminal to choose a username.\n";
constexpr std::string_view kPageFailed = "KelpYard could not complete sign-in. Return to your terminal for details.\n";
constexpr std::string_view kPageBadStart = "KelpYard could not validate the browser sign-in start.\n";
constexpr std::string_view kPageUnreadable = "KelpYard could not read the Supabase sign-in callback.\n";

std::string uuid_hex() {
  std::string id = crypto::uuid_v4();
  std::erase(id, '-');
  return id;
}

Error os_error_now() { return Error(files::os_error(errno)); }

// Writes everything, retrying interrupted writes; never raises SIGPIPE.
Status send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(os_error_now());
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

struct Connection {
  int fd;
  ~Connection() { ::close(fd); }
};

// The request's head: read until the blank line that ends its headers, the
// size limit, the peer's end of stream, or the time limit, whichever comes
// first. A browser may send a request in several pieces.
Result<std::string> read_request_head(int fd) {
  std::string data;
  const auto deadline = Clock::now() + kConnectionReadLimit;
  char buf[kMaxCallbackBytes];
  while (data.size() < kMaxCallbackBytes) {
    if (data.find("\r\n\r\n") != std::string::npos || data.find("\n\n") != std::string::npos) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail(os_error_now().context("failed to read browser sign-in callback"));
    if (ready == 0) break;
    ssize_t n = ::recv(fd, buf, kMaxCallbackBytes - data.size(), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return fail(os_error_now().context("failed to read browser sign-in callback"));
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return unicode::sanitize_utf8(data);
}

std::optional<std::string> state_cookie(std::string_view text) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (unicode::ascii_lower(unicode::trim(line.substr(0, colon))) != "cookie") continue;
    std::string_view rest = line.substr(colon + 1);
    while (true) {
      size_t semi = rest.find(';');
      std::string piece = unicode::trim(rest.substr(0, semi));
      size_t eq = piece.find('=');
      if (eq != std::string::npos && std::string_view(piece).substr(0, eq) == kStateCookie) return piece.substr(eq + 1);
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  return std::nullopt;
}

struct RequestTarget {
  std::string path;
  std::string query;
};

// "GET /path?query HTTP/1.1" gives the path and the query; anything else none.
std::optional<RequestTarget> request_target(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && strings::is_ascii_space(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !strings::is_ascii_space(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  if (words.size() < 2 || words[0] != "GET") return std::nullopt;
  size_t q = words[1].find('?');
  if (q == std::string_view::npos) return std::nullopt;
  return RequestTarget{std::string(words[1].substr(0, q)), std::string(words[1].substr(q + 1))};
}

std::string redirect_reply(const BrowserLoginAttempt& attempt) {
  return fmt::format(
      "HTTP/1.1 302 Found\r\nLocation: {}\r\nSet-Cookie: {}={}; HttpOnly; SameSite=Lax; Path=/auth/callback; "
      "Max-Age=300\r\nCache-Control: no-store\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
      attempt.authorize_url, kStateCookie, attempt.state);
}

Result<SupabaseAuthSession> exchange_code(const BrowserLoginAttempt& attempt, const std::string& code) {
  http::Request req;
  req.method = "POST";
  req.url = attempt.settings.url + "/auth/v1/token?grant_type=pkce";
  req.headers = KY_TRY(auth_headers(attempt.settings.publishable_key, std::nullopt));
  json::Value body = json::Value::object();
  body["auth_code"] = code;
  body["code_verifier"] = attempt.code_verifier;
  req.body = json::dump_compact(body);
  http::Response reply = KY_TRY(send_auth_request(std::move(req), "failed to exchange Supabase browser sign-in code"));
  AuthSessionResponse parsed =
      KY_TRY(parse_success_json<AuthSessionResponse>(reply, "exchange Supabase auth code", parse_auth_session_response));
  SupabaseAuthSession session = KY_TRY(session_from_response(attempt.settings.url, std::move(parsed), std::nullopt));
  KY_TRY_VOID(save_session(session));
  return session;
}

// The outcome of one callback that carried a code or an error.
Result<SupabaseAuthSession> judge_callback(const BrowserLoginAttempt& attempt, std::string_view text,
                                           const std::optional<std::string>& code,
                                           const std::optional<std::string>& error,
                                           const std::optional<std::string>& description) {
  auto cookie = state_cookie(text);
  if (!cookie) return fail("Supabase browser callback did not include state");
  if (*cookie != attempt.state) return fail("Supabase browser sign-in state mismatch");
  if (error) {
    std::string detail;
    if (description) {
      std::string d = unicode::trim(*description);
      if (!d.empty()) detail = ": " + d;
    }
    return failf("Supabase browser sign-in failed: {}{}", *error, detail);
  }
  if (!code || unicode::trim(*code).empty()) return fail("Supabase browser callback did not include an auth code");
  return exchange_code(attempt, *code);
}

}  // namespace

CallbackListener& CallbackListener::operator=(CallbackListener&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    port_ = o.port_;
    o.fd_ = -1;
  }
  return *this;
}

CallbackListener::~CallbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

Result<CallbackListener> bind_browser_callback_listener(uint16_t port) {
  const std::string address = fmt::format("127.0.0.1:{}", port);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failf("failed to bind browser callback server on {}: {}", address, files::os_error(errno));
  CallbackListener listener(fd, port);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 128) != 0) {
    if (errno == EADDRINUSE)
      return failf("browser callback port {} is already in use; close the other process and press Enter to retry",
                   port);
    return failf("failed to bind browser callback server on {}: {}", address, files::os_error(errno));
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
    return fail(os_error_now().context("failed to configure browser callback server"));
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return fail(os_error_now());
  listener.set_port(ntohs(sa.sin_port));
  return listener;
}

Result<BrowserLoginAttempt> prepare_browser_login(const config::KelpyardConfig& config, std::string_view provider_text,
                                                  uint16_t port) {
  SupabaseAuthSettings settings = KY_TRY(required_settings(config));
  std::string provider = KY_TRY(normalize_provider(provider_text));

  http::Request probe;
  probe.url = settings.url + "/auth/v1/settings";
  probe.headers = KY_TRY(auth_headers(settings.publishable_key, std::nullopt));
  http::Response reply = KY_TRY(send_auth_request(
      std::move(probe),
      fmt::format("could not check whether {} sign-in is available; check your connection and retry", provider)));
  AuthServiceSettingsResponse service = KY_TRY(parse_success_json<AuthServiceSettingsResponse>(
      reply, "check Supabase auth providers", parse_auth_service_settings));
  auto enabled = service.external.find(provider);
  if (enabled == service.external.end() || !enabled->second) {
    if (provider == "github")
      return failf("GitHub sign-in is not enabled for this KelpYard backend; use {} or press L to continue locally",
                   kLoginHint);
    return failf("{} sign-in is not enabled for this KelpYard backend; use {} instead", provider, kLoginHint);
  }

  BrowserLoginAttempt attempt;
  attempt.listener = KY_TRY(bind_browser_callback_listener(port));
  const uint16_t actual = attempt.listener.port();
  attempt.redirect_uri = fmt::format("http://127.0.0.1:{}/auth/callback", actual);
  attempt.code_verifier = uuid_hex() + uuid_hex() + uuid_hex();
  const auto digest = crypto::sha256(attempt.code_verifier);
  const std::string challenge =
      crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  attempt.state = uuid_hex();
  attempt.authorize_url = settings.url + "/auth/v1/authorize?" +
                          http::form_encode({{"provider", provider},
                                             {"redirect_to", attempt.redirect_uri},
                                             {"code_challenge", challenge},
                                             {"code_challenge_method", "S256"}});
  attempt.start_url = fmt::format("http://127.0.0.1:{}/auth/start?", actual) + http::form_encode({{"state", attempt.state}});
  attempt.settings = std::move(settings);
  return attempt;
}

Status write_browser_response(int connection, std::string_view status, std::string_view body) {
  std::string reply = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nSet-Cookie: {}=; HttpOnly; SameSite=Lax; Path=/auth/callback; "
      "Max-Age=0\r\nConnection: close\r\n\r\n{}",
      status, body.size(), kStateCookie, body);
  return send_all(connection, reply);
}

Result<SupabaseAuthSession> complete_browser_login(BrowserLoginAttempt attempt, uint64_t timeout_seconds) {
  const auto start = Clock::now();
  const auto limit = std::chrono::seconds(std::min<uint64_t>(timeout_seconds, 100ull * 365 * 24 * 3600));
  const auto deadline = start + limit;
  while (true) {
    // Looked at on every pass, so a stream of requests cannot keep the wait
    // going past its time.
    if (Clock::now() >= deadline) return fail("timed out waiting for Supabase browser sign-in callback");
    int fd = ::accept4(attempt.listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          auto left = deadline - Clock::now();
          std::this_thread::sleep_for(std::min<Clock::duration>(kAcceptPause, std::max<Clock::duration>(left, {})));
        }
        continue;
      }
      return fail(os_error_now().context("failed to accept browser sign-in callback"));
    }
    Connection conn{fd};
    std::string text = KY_TRY(read_request_head(fd));
    auto target = request_target(text);
    if (target && target->path == "/auth/start") {
      if (auto state = query_param(target->query, "state")) {
        if (*state == attempt.state) (void)send_all(fd, redirect_reply(attempt));
        else (void)write_browser_response(fd, "400 Bad Request", kPageBadStart);
        continue;
      }
    }
    if (target && target->path == "/auth/callback") {
      auto code = query_param(target->query, "code");
      auto error = query_param(target->query, "error");
      if (code || error) {
        auto outcome = judge_callback(attempt, text, code, error, query_param(target->query, "error_description"));
        if (outcome) (void)write_browser_response(fd, "200 OK", kPageDone);
        else (void)write_browser_response(fd, "400 Bad Request", kPageFailed);
        return outcome;
      }
    }
    (void)write_browser_response(fd, "400 Bad Request", kPageUnreadable);
  }
}

std::string_view browser_opener() {
#ifdef __APPLE__
  return "open";
#else
  return "xdg-open";
#endif
}

Status open_browser(std::string_view url) { return run_url_opener(browser_opener(), url); }

Result<SupabaseAuthSession> github_browser_login_for_config(const config::KelpyardConfig& config) {
  BrowserLoginAttempt attempt = KY_TRY(prepare_browser_login(config, "github", kDefaultCallbackPort));
  if (Status opened = open_browser(attempt.start_url); !opened)
    return fail(std::move(opened.error())
                    .context("failed to open GitHub sign-in; run `kelpyard auth browser-login --provider github`"));
  return complete_browser_login(std::move(attempt), kDefaultBrowserTimeoutSeconds);
}

}  // namespace kelpyard::auth
