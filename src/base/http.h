// A small blocking HTTP client over libcurl. libcurl is loaded with dlopen on the
// first request, so commands that never touch the network never pay for it.
// Error texts never contain header values (tokens, keys).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kelpyard::http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent without a Content-Type header, a body is declared a form
  // (application/x-www-form-urlencoded), as libcurl does.
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{30000};  // whole request; 0: no limit (long streams)
  std::chrono::milliseconds connect_timeout{10000};
  // Longest wait for the response to begin and then for each further chunk of
  // its body; 0: no such limit. Checked about once a second. Exceeding it is a
  // Timeout error.
  std::chrono::milliseconds idle_timeout{0};
  size_t max_response_bytes = 16u * 1024 * 1024;  // body, or one line when streaming
  bool follow_redirects = false;
  // The body is read and dropped whatever its size (replies whose content
  // nobody needs, such as an insert's): the response's body stays empty.
  bool discard_body = false;
};

struct Response {
  long status = 0;
  // Headers of the final response (after redirects).
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  // Where a redirect points, resolved against the request's URL; only filled
  // when redirects are not followed (callers that vet each hop).
  std::string redirect_url;
  // First header with this (case-insensitive) name.
  std::optional<std::string> header(std::string_view name) const;
};

enum class ErrorKind { Timeout, Network, TooLarge, Unavailable };

struct TransportError {
  ErrorKind kind;
  std::string message;  // never holds header values or the body
  // Status of a response that had begun when the transfer failed (a body cut
  // off, a stream gone silent); 0 when no response had arrived.
  long status = 0;
};

// Performs the request. A non-2xx status is a Response, not an error; errors are
// transport failures only.
std::expected<Response, TransportError> send(const Request& req);

// Requests made one after another over the connection the last one left
// open, when the server keeps it: a run of requests to one host pays for one
// connection (and one TLS start) instead of one each. One thread at a time.
class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // As http::send.
  std::expected<Response, TransportError> send(const Request& req);

 private:
  void* handle_ = nullptr;  // the library's handle, made by the first request
};

// Streams a 2xx response body line by line (NDJSON): each line without its
// "\n" or "\r\n", empty lines included (streams send them to keep alive), and a
// last unterminated line. `on_line` returns false to stop reading; that is not
// an error. The response's body then stays empty. Any other status calls no
// line and keeps its body in the response, up to the size cap.
std::expected<Response, TransportError> send_streaming(
    const Request& req, const std::function<bool(std::string_view line)>& on_line);

// The standard reason phrase: 404 -> "Not Found"; "" for unknown codes.
std::string_view reason_phrase(long status);

// application/x-www-form-urlencoded and URL component encoding.
std::string url_encode(std::string_view s);
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);
// The bytes of one form-encoded name or value: "+" is a blank, "%XX" a byte,
// and a "%" without two hexadecimal digits stands for itself.
std::string form_decode(std::string_view s);

// Whether a client may send to `url`: any https address, or plain http only
// when the whole authority is "localhost" (or, with `loopback_addresses`, a
// 127.x.x.x or [::1] address) with at most a port. User info, escapes or any
// other character there is refused, so the host a client would reach is the
// host judged here ("http://localhost:1@192.0.2.2" is not local).
bool secure_or_local_url(std::string_view url, bool loopback_addresses = false);

// Turns a transport error into an Error with that message.
Error to_error(const TransportError& e);

// `text` with every secret the request carries replaced by "[redacted]": the
// header values (and a bearer's token alone), the user info of the URL, and
// the values of query, form and JSON body fields whose names speak of a
// token, code, verifier, key, secret or password. For error texts built from
// what a server sent back, which may echo the request.
std::string redact_request_secrets(std::string text, const Request& req);

}  // namespace kelpyard::http
