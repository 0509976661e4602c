#include "lichess/login.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/core.h>

#include "base/crypto.h"
#include "base/files.h"
#include "base/out.h"
#include "base/http.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "lichess/client.h"
#include "lichess/token.h"
#include "tmux/tmux.h"

namespace kelpyard::lichess {

const std::string_view kCallbackOkReply =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "KelpYard is connected to Lichess. You can close this tab.\n";
const std::string_view kCallbackBadReply =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "KelpYard could not read the Lichess callback.\n";

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxCallbackBytes = 4096;
constexpr auto kAcceptPoll = std::chrono::milliseconds(100);

Error os_cause(int err, std::string outer) { return Error(files::os_error(err)).context(std::move(outer)); }

std::string uuid_hex() {
  std::string id = crypto::uuid_v4();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  return id;
}

// A file descriptor closed when it goes out of scope, on every path.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void write_reply(int fd, std::string_view reply) {
  while (!reply.empty()) {
    ssize_t n = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the browser went away; the login goes on regardless
    }
    reply.remove_prefix(static_cast<size_t>(n));
  }
}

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
  if (*status != 0) return failf("browser command exited with status {}", tmux::describe_exit(*status, 0));
  return {};
}

// One accepted connection: a single read, then the reply. Returns the
// callback's values when the request was usable.
struct Received {
  std::optional<CallbackParams> params;
};

Result<Received> read_callback(int fd, Clock::time_point deadline) {
  // The accepted socket reads in blocking mode, but never past the deadline.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  left = std::max(left, std::chrono::milliseconds(1000));
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(left.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((left.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  char buf[kMaxCallbackBytes];
  ssize_t n;
  do {
    n = ::recv(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(os_cause(errno, "failed to read OAuth callback"));
  return Received{parse_callback_request(std::string_view(buf, static_cast<size_t>(n)))};
}

}  // namespace

// ---------------------------------------------------------------- pieces

std::string code_challenge(std::string_view verifier) {
  auto digest = crypto::sha256(verifier);
  return crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Pkce make_pkce() {
  Pkce p;
  p.verifier = uuid_hex() + uuid_hex() + uuid_hex();
  p.challenge = code_challenge(p.verifier);
  p.state = uuid_hex();
  return p;
}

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

std::optional<std::string> query_param(std::string_view query, std::string_view key) {
  std::optional<std::string_view> raw;
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == key) {
      raw = piece.substr(eq + 1);
      break;
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  if (!raw) return std::nullopt;

  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  std::string_view v = *raw;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < v.size() && hex(v[i + 1]) >= 0 && hex(v[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex(v[i + 1]) * 16 + hex(v[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return unicode::sanitize_utf8(bytes);
}

std::optional<CallbackParams> parse_callback_request(std::string_view bytes) {
  std::string text = unicode::sanitize_utf8(bytes);
  std::string_view line = text;
  if (size_t nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  // The request line's pieces, split at runs of white space.
  std::u32string cps = unicode::decode(line);
  std::vector<std::string> pieces;
  std::u32string current;
  for (char32_t cp : cps) {
    if (unicode::is_white_space(cp)) {
      if (!current.empty()) pieces.push_back(unicode::encode(current));
      current.clear();
    } else {
      current.push_back(cp);
    }
  }
  if (!current.empty()) pieces.push_back(unicode::encode(current));

  if (pieces.size() < 2 || pieces[0] != "GET") return std::nullopt;
  std::string_view target = pieces[1];
  size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  auto code = query_param(query, "code");
  auto state = query_param(query, "state");
  if (!code || !state) return std::nullopt;
  return CallbackParams{std::move(*code), std::move(*state)};
}

// ---------------------------------------------------------------- login

Status login(const LoginOptions& options, std::ostream& out) {
  // 1. The one-shot listener on the loopback interface.
  uint16_t wanted = options.port.value_or(0);
  std::string address = fmt::format("127.0.0.1:{}", wanted);
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return fail(os_cause(errno, fmt::format("failed to bind callback server on {}", address)));
  int one = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(wanted);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener.get(), 128) != 0)
    return fail(os_cause(errno, fmt::format("failed to bind callback server on {}", address)));
  int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return fail(os_cause(errno, "failed to configure callback server"));
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0)
    return fail(os_cause(errno, "failed to read the callback server's address"));
  uint16_t port = ntohs(bound.sin_port);

  // 2-4. The values of this login and the page the user approves it on.
  std::string redirect_uri = fmt::format("http://127.0.0.1:{}/lichess/callback", port);
  Pkce pkce = make_pkce();
  std::string url = authorization_url(options.base_url, options.client_id, redirect_uri, pkce);
  out << "Opening Lichess login for Board API access...\n" << url << "\n";
  out.flush();

  // 5. The browser; the URL above serves when it won't open.
  if (!options.no_browser) {
    auto opened = options.open_browser ? options.open_browser(url) : open_with_platform(url);
    if (!opened) {
      out << fmt::format("Could not open a browser automatically: {}\n", opened.error().message())
          << "Open the URL above to continue.\n";
      out.flush();
    }
  }

  // 6-7. Wait for the browser's redirect.
  out << fmt::format("Waiting for Lichess callback on {}\n", redirect_uri);
  out.flush();
  const auto deadline = Clock::now() + options.callback_deadline;
  CallbackParams callback;
  while (true) {
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) {
        if (Clock::now() >= deadline) return fail("timed out waiting for Lichess login callback");
        std::this_thread::sleep_for(kAcceptPoll);
        continue;
      }
      return fail(os_cause(err, "failed to accept OAuth callback"));
    }
    Socket connection(fd);
    Received received = KY_TRY(read_callback(fd, deadline));
    if (!received.params) {
      write_reply(fd, kCallbackBadReply);
      continue;
    }
    // A redirect that does not carry this login's state is not ours: the
    // browser is told so and nothing is exchanged.
    if (received.params->state != pkce.state) {
      write_reply(fd, kCallbackBadReply);
      return fail("Lichess OAuth state mismatch");
    }
    write_reply(fd, kCallbackOkReply);
    callback = std::move(*received.params);
    break;
  }
  // 9. The code for a token.
  http::Request req = client_request("POST", service_url(options.base_url, "/api/token"));
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  req.body = http::form_encode({{"grant_type", "authorization_code"},
                                {"code", callback.code},
                                {"code_verifier", pkce.verifier},
                                {"redirect_uri", redirect_uri},
                                {"client_id", options.client_id}});
  auto response = http::send(req);
  if (!response) return fail(http::to_error(response.error()).context("failed to exchange Lichess OAuth code"));
  if (response->status >= 400 && response->status <= 599) {
    std::string_view phrase = http::reason_phrase(response->status);
    return fail(Error(fmt::format("Lichess returned HTTP {} {}", response->status,
                                  phrase.empty() ? std::string_view("<unknown status code>") : phrase))
                    .context("Lichess OAuth token exchange was rejected"));
  }
  auto token = parse_token_response(response->body);
  if (token && strings::is_blank(token->access_token))
    token = std::unexpected(Error("`access_token` is empty"));  // storing it would only erase a working login
  if (!token) return fail(std::move(token.error()).context("failed to parse Lichess OAuth token response"));

  // 10-11. Keep it.
  KY_TRY_VOID(save_stored_token(token->access_token));
  out << "Lichess login saved. You can now run --chess-mode lichess-ai without LICHESS_TOKEN.\n";
  out.flush();
  return {};
}

Status run(const cli::LichessArgs& args) {
  if (const auto* l = std::get_if<cli::LichessLogin>(&args.command)) {
    LoginOptions options;
    options.base_url = builtin_base_url();
    options.client_id = l->client_id;
    options.port = l->port;
    options.no_browser = l->no_browser;
    return login(options, out::stdout_stream());
  }
  if (std::holds_alternative<cli::LichessStatus>(args.command)) return run_status(out::stdout_stream());
  return run_logout(out::stdout_stream());
}

}  // namespace kelpyard::lichess
