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

// Turns a transport error into an Error with that message.
Error to_error(const TransportError& e);

}  // namespace kelpyard::http
