#include "base/callback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/crypto.h"
#include "base/http.h"
#include "base/strings.h"
#include "base/sys.h"
#include "base/unicode.h"

namespace kelpyard::callback {
namespace {

using Clock = std::chrono::steady_clock;

// A redirect's request head is a few hundred bytes; more is not a browser.
constexpr size_t kMaxRequestBytes = 4096;
// How long one connection may take to send its request. Connections are
// served side by side, so this only bounds what an idle one costs.
constexpr auto kReadLimit = std::chrono::seconds(2);
// Open connections at once; past this the oldest is dropped.
constexpr size_t kMaxConnections = 32;
// How long a reply may take to leave.
constexpr auto kWriteLimit = std::chrono::seconds(2);

#if defined(__APPLE__)
// macOS has neither SOCK_CLOEXEC nor accept4: the flags are set once the
// socket exists (see base/sys.h), and the socket raises no SIGPIPE.
int open_socket(int fd, bool nonblocking) {
  int one = 1;
  // A negative fd from socket() or accept() skips the setup and is returned with errno untouched,
  // which serve() needs to tell EAGAIN from a real failure.
  if (fd >= 0 && (!sys::set_cloexec(fd, nonblocking) || ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one) != 0)) {
    // close() may overwrite errno, so the cause of the failure is kept across it.
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}
int new_socket() { return open_socket(::socket(AF_INET, SOCK_STREAM, 0), false); }
int accept_connection(int listener) { return open_socket(::accept(listener, nullptr, nullptr), true); }
#else
int new_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
int accept_connection(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); }
#endif

// F_SETFL replaces the whole set of status flags, so the current ones are read first and only
// O_NONBLOCK changes.
bool set_nonblocking(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

// A blank line ends the head, with bare line feeds accepted too. A body is not waited for.
bool head_complete(std::string_view data) {
  return data.find("\r\n\r\n") != std::string_view::npos || data.find("\n\n") != std::string_view::npos;
}

// The reply in full, within the write limit; a browser that went away is no error.
void send_reply(int fd, std::string_view reply) {
  (void)set_nonblocking(fd, false);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(kWriteLimit).count());
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // send() may take only part of the reply, so the sent prefix is cut off and the rest tried
  // again. The socket was made blocking above because a full send buffer would otherwise fail with
  // EAGAIN and truncate the page.
  while (!reply.empty()) {
    ssize_t n = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    reply.remove_prefix(static_cast<size_t>(n));
  }
}

struct Connection {
  files::Fd fd;
  std::string data;
  Clock::time_point read_until;
  bool complete = false;  // the head is in, or the peer stopped sending
};

}  // namespace

namespace {

// 36 characters less 4 hyphens leave 32 hex digits.
std::string uuid_hex() {
  std::string id = crypto::uuid_v4();
  std::erase(id, '-');
  return id;
}

}  // namespace

Result<std::string> code_challenge(std::string_view verifier) {
  // The raw digest is encoded, not its hex form: 32 bytes are ten groups of three (40 characters)
  // plus two bytes (3 characters), 43 in all.
  auto digest = KY_TRY(crypto::sha256(verifier));
  return crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Result<Pkce> make_pkce() {
  Pkce p;
  // PKCE allows a verifier of 43 to 128 characters, and 3 * 32 = 96 lies within that. The state is
  // drawn separately below, so sending it reveals nothing of the verifier.
  p.verifier = uuid_hex() + uuid_hex() + uuid_hex();
  p.challenge = KY_TRY(code_challenge(p.verifier));
  p.state = uuid_hex();
  return p;
}

// With "a=1&code=x+y" and key "code", the piece "a=1" is passed over and "code=x+y" gives "x y". A
// bare "code" without "=" does not count as a match, while "code=" gives an empty string rather
// than nullopt.
std::optional<std::string> query_param(std::string_view query, std::string_view key) {
  std::optional<std::string_view> raw;
  while (true) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == key) {
      raw = piece.substr(eq + 1);
      break;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!raw) return std::nullopt;
  return unicode::sanitize_utf8(http::form_decode(*raw));
}

Request parse_request(std::string_view bytes) {
  Request r;
  r.head = unicode::sanitize_utf8(bytes);
  // The views below point into r.head, so it must stay unchanged until the parts are copied out.
  // "GET /cb?code=1 HTTP/1.1" yields "GET", "/cb" and "code=1"; a line of fewer than two words
  // leaves all three empty.
  std::string_view line = r.head;
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::vector<std::string_view> words = strings::split_ascii_space(line);
  if (words.size() < 2) return r;
  r.method = std::string(words[0]);
  std::string_view target = words[1];
  size_t q = target.find('?');
  r.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
  return r;
}

// Header names are matched without regard to case, cookie names exactly, and the first match wins.
// For "Cookie: a=1; sid=x" and the name "sid", the pieces are "a=1" and "sid=x", giving "x"; the
// value is not percent-decoded.
std::optional<std::string> Request::cookie(std::string_view name) const {
  std::string_view text = head;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Moved on before the line is examined, so each `continue` below still makes progress.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (unicode::ascii_lower(unicode::trim(line.substr(0, colon))) != "cookie") continue;
    std::string_view rest = line.substr(colon + 1);
    while (true) {
      size_t semi = rest.find(';');
      std::string piece = unicode::trim(rest.substr(0, semi));
      size_t eq = piece.find('=');
      if (eq != std::string::npos && std::string_view(piece).substr(0, eq) == name) return piece.substr(eq + 1);
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- stopping

Result<std::shared_ptr<StopSignal>> StopSignal::make() {
  int fds[2];
  if (::pipe(fds) != 0) return fail(Error(files::os_error(errno)).context("failed to make a stop signal"));
  // Both ends get an owner at once, before anything else can return.
  files::Fd read(fds[0]), write(fds[1]);
  for (int fd : fds) {
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    (void)set_nonblocking(fd, true);
  }
  return std::shared_ptr<StopSignal>(new StopSignal(std::move(read), std::move(write)));
}

void StopSignal::stop() {
  // Only the first call writes. The flag is set before the byte, so a loop woken by the pipe
  // already sees stopped() as true; serve() leaves the byte unread, which keeps the descriptor
  // readable for later waits.
  if (stopped_.exchange(true)) return;
  const char byte = 1;
  ssize_t n;
  do {
    n = ::write(write_.get(), &byte, 1);
  } while (n < 0 && errno == EINTR);
}

// ---------------------------------------------------------------- the listener

std::expected<Listener, int> Listener::bind(std::uint16_t port) {
  files::Fd fd(new_socket());
  if (!fd.valid()) return std::unexpected(errno);
  // Lets a fixed port be bound again while connections of an earlier run linger in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd.get(), 128) != 0)
    return std::unexpected(errno);
  // serve() accepts until EAGAIN; on a blocking listener that last accept would hang the whole
  // loop.
  if (!set_nonblocking(fd.get(), true)) return std::unexpected(errno);
  // For port 0 the system has chosen a number by now, so the real one is read back.
  socklen_t len = sizeof sa;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return std::unexpected(errno);
  return Listener(std::move(fd), ntohs(sa.sin_port));
}

Result<ServeEnd> Listener::serve(Clock::time_point deadline, const std::function<Answer(const Request&)>& handle,
                                 std::string_view accept_failure, const StopSignal* stop) {
  std::vector<Connection> open;
  std::vector<pollfd> polled;
  while (true) {
    if (stop && stop->stopped()) return ServeEnd::stopped;
    auto now = Clock::now();
    if (now >= deadline) return ServeEnd::timed_out;

    // Finished requests first, in the order they came; an idle connection
    // past its limit is closed, one that sent part of a request is judged on it.
    for (auto& c : open)
      if (!c.complete && now >= c.read_until) c.complete = true;
    for (auto it = open.begin(); it != open.end();) {
      if (!it->complete) {
        ++it;
        continue;
      }
      // Taken out of the list before the handler runs, so the connection ends with this pass
      // whichever way the loop is left.
      Connection c = std::move(*it);
      it = open.erase(it);
      if (c.data.empty()) continue;
      Answer answer = handle(parse_request(c.data));
      send_reply(c.fd.get(), answer.reply);
      // Checked before the stop signal: a sign-in that has just finished counts as finished even
      // if a stop arrives meanwhile.
      if (answer.finished) return ServeEnd::finished;
      if (stop && stop->stopped()) return ServeEnd::stopped;
    }
    // Handlers and replies take time, so the deadline is tested again on a fresh clock.
    now = Clock::now();
    if (now >= deadline) return ServeEnd::timed_out;

    auto wake = deadline;
    for (const auto& c : open) wake = std::min(wake, c.read_until);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
    polled.clear();
    // Slot 0 is the listener, slot 1 the stop signal and slot i + 2 the connection open[i]. poll()
    // skips a negative descriptor and leaves its revents 0, so the slots keep their places without
    // a stop signal. New connections are accepted only after the read loop, or the indexes would
    // no longer match.
    polled.push_back({fd_.get(), POLLIN, 0});
    polled.push_back({stop ? stop->fd() : -1, POLLIN, 0});
    for (const auto& c : open) polled.push_back({c.fd.get(), POLLIN, 0});
    int ready = ::poll(polled.data(), polled.size(), static_cast<int>(std::min<long long>(wait, 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(Error(files::os_error(errno)).context("failed to wait for the sign-in callback"));
    }
    if (ready == 0) continue;
    if (polled[1].revents != 0) return ServeEnd::stopped;

    for (size_t i = 0; i < open.size(); ++i) {
      if (polled[i + 2].revents == 0) continue;
      Connection& c = open[i];
      char buf[kMaxRequestBytes];
      // The room left is never 0, since a connection holding 4096 bytes was marked complete and
      // removed before the poll. A result of 0 therefore means that the peer ended its side.
      ssize_t n = ::recv(c.fd.get(), buf, kMaxRequestBytes - c.data.size(), 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n < 0) {
        c.data.clear();  // reset by the peer: nothing to answer
        c.complete = true;
        continue;
      }
      if (n == 0) {
        // What arrived before the end is still judged on the next pass; with no bytes at all the
        // connection is just closed.
        c.complete = true;
        continue;
      }
      c.data.append(buf, static_cast<size_t>(n));
      if (head_complete(c.data) || c.data.size() >= kMaxRequestBytes) c.complete = true;
    }

    if (polled[0].revents != 0) {
      while (true) {
        int fd = accept_connection(fd_.get());
        if (fd < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          // Out of descriptors and the like: the open connections may still
          // bring the redirect.
          if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) && !open.empty()) break;
          return fail(Error(files::os_error(errno)).context(std::string(accept_failure)));
        }
        // New connections are appended, so the front one is the oldest.
        if (open.size() >= kMaxConnections) open.erase(open.begin());
        open.push_back(Connection{files::Fd(fd), {}, Clock::now() + kReadLimit, false});
      }
    }
  }
}

}  // namespace kelpyard::callback
