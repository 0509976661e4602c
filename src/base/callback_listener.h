// The loopback listener an OAuth sign-in waits on for the browser's redirect
// (the Lichess login and the account's browser sign-in both use it). It
// serves every connection at once, each with a short read limit, so a
// browser's idle pre-connection or a silent local process cannot hold the
// redirect back; the caller's handler judges each request and says when the
// wait is over, so a stray or invalid request gets its error page and the wait
// goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/files.h"

namespace kelpyard::callback {

// The decoded value of the first `key=` pair of a query ("+" is a blank,
// "%XX" a byte, a stray "%" stands for itself; names are compared undecoded);
// invalid UTF-8 is replaced.
std::optional<std::string> query_param(std::string_view query, std::string_view key);

// The proof-key values made for one sign-in and never stored.
struct Pkce {
  std::string verifier;   // three UUIDs without hyphens: 96 hex digits
  std::string challenge;  // base64url(SHA-256(verifier)), unpadded: 43 characters
  std::string state;      // one UUID without hyphens
};
Result<Pkce> make_pkce();
// base64url(SHA-256(verifier)) without padding (the "S256" method).
Result<std::string> code_challenge(std::string_view verifier);

// One request as the listener read it.
struct Request {
  std::string head;    // the bytes read (up to the end of the headers), as UTF-8
  std::string method;  // from the request line "METHOD TARGET ..."; empty when there is none
  std::string path;    // the target before "?"
  std::string query;   // the target after "?", empty without one

  std::optional<std::string> param(std::string_view key) const { return query_param(query, key); }
  // The value of the cookie `name` in a Cookie header.
  std::optional<std::string> cookie(std::string_view name) const;
};
Request parse_request(std::string_view bytes);

// The handler's verdict on one request: the bytes sent back (a whole HTTP
// response), and whether the wait is over.
struct Answer {
  std::string reply;
  bool finished = false;
};

enum class ServeEnd : std::uint8_t { finished, timed_out, stopped };

// Asks a listener to stop serving: its wait wakes at once. Safe to call from
// any thread, more than once.
class StopSignal {
 public:
  static Result<std::shared_ptr<StopSignal>> make();
  void stop();
  bool stopped() const { return stopped_.load(); }
  int fd() const { return read_.get(); }  // readable once stopped

 private:
  StopSignal(files::Fd read, files::Fd write) : read_(std::move(read)), write_(std::move(write)) {}
  files::Fd read_, write_;
  std::atomic<bool> stopped_{false};
};

// A listening socket on 127.0.0.1, closed when dropped.
class Listener {
 public:
  Listener() = default;  // listens nowhere
  // 0: the system chooses a free port. The error is the errno of the failed
  // step, for the caller's own message (EADDRINUSE: the port is taken).
  static std::expected<Listener, int> bind(std::uint16_t port);

  std::uint16_t port() const { return port_; }  // the port actually bound

  // Serves until the handler answers `finished`, the deadline passes (also
  // while requests keep coming), or `stop` is signalled. A connection that
  // sends nothing within its read limit is closed unanswered; one that ends or
  // is reset early is dropped. A connection that cannot be taken while none
  // is open ends the wait with `accept_failure` over the system's error: each
  // sign-in names its own callback.
  Result<ServeEnd> serve(std::chrono::steady_clock::time_point deadline,
                         const std::function<Answer(const Request&)>& handle, std::string_view accept_failure,
                         const StopSignal* stop = nullptr);

 private:
  Listener(files::Fd fd, std::uint16_t port) : fd_(std::move(fd)), port_(port) {}
  files::Fd fd_;
  std::uint16_t port_ = 0;
};

}  // namespace kelpyard::callback
