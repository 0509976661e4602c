/*
 * Sends HTTP requests through a libcurl that is resolved at run time, and holds the URL, form and
 * redaction helpers that go with it. The three ways of sending all end in perform, which gets the
 * function table from load_curl, sets options and headers, runs the blocking transfer and lets
 * transfer_outcome turn the result into a response or an error. While it runs, the header, body
 * and progress callbacks share one Transfer that lives on perform's stack. The callbacks stop a
 * transfer by their return value and leave a flag there saying why. Error texts show a shortened
 * URL, and libcurl's own detail first passes through redact_request_secrets.
 */
#include "base/http.h"


#include <algorithm>
#include <cstring>
#include <mutex>

// Only the types and constants of libcurl are taken from its header; the
// functions are resolved at run time so the executable never links it.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <fmt/core.h>

#include "base/crypto.h"
#include "base/json.h"
#include "base/library.h"
#include "base/strings.h"
#include "build_settings.h"

namespace kelpyard::http {
namespace {

// The libcurl functions used here, typed from its header. decltype looks only at the declarations,
// so nothing here makes the linker ask for the library. The pointers stay null until load_curl has
// succeeded.
struct Curl {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// What load_curl leaves for the whole process. Test `error` first: `api` holds usable pointers
// only when it is empty.
struct Loaded {
  Curl api;
  std::string error;  // why loading failed; empty when it worked
};

// Loads the library on the first call; callers on other threads wait in call_once until that is
// done. The outcome is kept either way, so a failed load is not tried again in this process.
const Loaded& load_curl() {
  static Loaded loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    library::Loader lib("the HTTP library", build::kCurlLibrary);
    // Bound into a local copy, which reaches `loaded.api` only after the last step has worked; a
    // failure half way leaves the shared table all null.
    Curl c;
    lib.bind(c.global_init, "curl_global_init");
    lib.bind(c.easy_init, "curl_easy_init");
    lib.bind(c.easy_setopt, "curl_easy_setopt");
    lib.bind(c.easy_perform, "curl_easy_perform");
    lib.bind(c.easy_getinfo, "curl_easy_getinfo");
    lib.bind(c.easy_cleanup, "curl_easy_cleanup");
    lib.bind(c.easy_reset, "curl_easy_reset");
    lib.bind(c.easy_strerror, "curl_easy_strerror");
    lib.bind(c.slist_append, "curl_slist_append");
    lib.bind(c.slist_free_all, "curl_slist_free_all");
    if (auto st = lib.finish(); !st) {
      loaded.error = st.error().message();
      return;
    }
    crypto::keep_state_until_process_end(lib);
    // libcurl wants its global set-up done once before the first handle is made, and older
    // versions do not allow it from several threads at once; call_once gives both.
    if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      loaded.error = fmt::format("the HTTP library {} failed to initialise", build::kCurlLibrary);
      return;
    }
    loaded.api = c;
  });
  return loaded;
}

// The URL as errors may show it: no user info, query or fragment, which can
// carry credentials.
std::string redacted_url(std::string_view url) {
  std::string_view rest = url;
  std::string scheme;
  if (auto p = rest.find("://"); p != std::string_view::npos) {
    scheme = std::string(rest.substr(0, p + 3));
    rest = rest.substr(p + 3);
  }
  size_t end = rest.find_first_of("?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  return scheme + std::string(authority) + std::string(path);
}

// The state of one request, reached by the callbacks through their user pointer. It borrows the
// request, the table, the handle and the line callback, which must all outlive the transfer. The
// flags exist because libcurl reports a callback's refusal only as a general code.
struct Transfer {
  const Request* req = nullptr;
  const Curl* api = nullptr;
  CURL* easy = nullptr;
  Response response;
  bool too_large = false;
  // Streaming
  const std::function<bool(std::string_view)>* on_line = nullptr;
  std::string pending;  // partial line
  bool stopped = false;
  bool streaming_body = false;  // decided on the first body bytes
  bool decided = false;
  // Lets transfer_outcome tell a failure among the headers from one in the body.
  bool body_begun = false;
  // Idle limit
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  bool idle_expired = false;
};

// libcurl calls this regularly even when nothing arrives, which is how silence gets noticed. Only
// received headers and body bytes move last_activity, so time spent connecting or uploading counts
// towards the limit too.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (std::chrono::steady_clock::now() - t->last_activity > t->req->idle_timeout) {
    t->idle_expired = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

// Gets one complete header line per call and returns its full length every time, so a malformed
// line is passed over rather than ending the transfer. Names are stored in lower case; repeated
// headers stay separate entries in order of arrival.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->last_activity = std::chrono::steady_clock::now();
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim 1xx): start over.
    t->response.headers.clear();
    return len;
  }
  size_t colon = line.find(':');
  // Also passes over the blank line that ends the headers.
  if (colon == std::string_view::npos || colon == 0) return len;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->response.headers.emplace_back(std::move(name), std::string(value));
  return len;
}

// Receives the body in pieces whose borders have nothing to do with lines. Returning anything but
// `len` makes libcurl end the transfer with a write error, so too_large or stopped is set before
// each return of 0.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  size_t cap = t->req->max_response_bytes;
  t->last_activity = std::chrono::steady_clock::now();
  t->body_begun = true;
  // The headers come before the body, so the status is known here. Only a 2xx body goes to the
  // line callback; another status has its body collected in the response, where the caller can
  // read the server's explanation.
  if (t->on_line && !t->decided) {
    long status = 0;
    t->api->easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    t->streaming_body = status >= 200 && status < 300;
    t->decided = true;
  }
  // Claimed as consumed but not stored, so the size limit does not apply either.
  if (t->req->discard_body && !t->on_line) return len;
  if (!t->streaming_body) {
    // A body of exactly `cap` bytes passes: with a cap of 10 and 8 bytes held, 2 more are accepted
    // and 3 are refused.
    if (t->response.body.size() + len > cap) {
      t->too_large = true;
      return 0;
    }
    t->response.body.append(data, len);
    return len;
  }
  std::string_view chunk(data, len);
  // Hands over each completed line and keeps the rest for the next call. The chunks "a\nb" and
  // "c\n" give the line "a", leave "b" pending, then give "bc".
  while (!chunk.empty()) {
    size_t nl = chunk.find('\n');
    if (nl == std::string_view::npos) {
      if (t->pending.size() + chunk.size() > cap) {
        t->too_large = true;
        return 0;
      }
      t->pending.append(chunk);
      break;
    }
    std::string_view segment = chunk.substr(0, nl);
    chunk.remove_prefix(nl + 1);
    std::string_view line;
    // A line that lies whole in this chunk is passed on without a copy. The view points into
    // libcurl's buffer or into `pending`, so the callback may use it only until it returns.
    if (t->pending.empty()) {
      line = segment;
    } else {
      if (t->pending.size() + segment.size() > cap) {
        t->too_large = true;
        return 0;
      }
      t->pending.append(segment);
      line = t->pending;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool more = (*t->on_line)(line);
    // Only after the callback, since `line` may still point into `pending`.
    t->pending.clear();
    if (!more) {
      t->stopped = true;
      return 0;
    }
  }
  return len;
}

// The request's URL, protocols, redirects, time limits, size limit, method
// and body. `streamed`: the body goes line by line to a callback.
void set_request_options(const Curl& api, CURL* easy, const Request& req, bool streamed, char* errbuf) {
  // easy_setopt is variadic, so the compiler converts no argument to what libcurl reads: number
  // options must be passed as exactly long or curl_off_t, hence the casts and the L suffixes.
  auto set = api.easy_setopt;
  set(easy, CURLOPT_URL, req.url.c_str());
  set(easy, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM for timeouts: we run on worker threads
  set(easy, CURLOPT_ERRORBUFFER, errbuf);
  // Only the web's protocols, also after redirects.
  // The older bitmask options serve a libcurl from before 7.85.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (set(easy, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK)
    set(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  if (set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK)
    set(easy, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#pragma GCC diagnostic pop
  set(easy, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  if (req.follow_redirects) set(easy, CURLOPT_MAXREDIRS, 10L);
  set(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  // Lets libcurl refuse a body by its announced length before reading it; on_body counts the bytes
  // for those that announce none. A stream may run past this size in total, as there the limit
  // applies to a single line.
  if (!streamed && !req.discard_body)
    set(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_response_bytes));

  // A GET that carries a body takes the last branch, because HTTPGET would drop the body. HEAD
  // never sends one.
  if (req.method == "GET" && !req.body) {
    set(easy, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    set(easy, CURLOPT_NOBODY, 1L);
  } else {
    // Setting POSTFIELDS turns a request into a POST, so other methods need their name put in its
    // place. A POST without a body still gets an empty one below; with neither option set it would
    // go out as a GET.
    if (req.method != "POST") set(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    // The size is given explicitly, so a body may contain zero bytes. libcurl keeps the pointer
    // and makes no copy: the request must stay unchanged until the transfer ends.
    if (req.body) {
      set(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
      set(easy, CURLOPT_POSTFIELDS, req.body->data());
    } else if (req.method == "POST") {
      set(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      set(easy, CURLOPT_POSTFIELDS, "");
    }
  }
}

// The request's headers, into `list` (the caller frees it); none refused.
std::optional<TransportError> set_request_headers(const Curl& api, CURL* easy, const Request& req,
                                                  const std::string& where, curl_slist*& list) {
  for (const auto& [name, value] : req.headers) {
    // A line break in a header would let the value add headers of its own.
    auto unsafe = [](std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; };
    // A colon in the name would move the border between name and value. The error names the header
    // but never shows its value.
    if (name.empty() || unsafe(name) || unsafe(value) || name.find(':') != std::string::npos)
      return TransportError{ErrorKind::Network, fmt::format("failed to send {}: header {} is malformed", where,
                                                            unsafe(name) ? std::string("(unprintable name)") : name)};
    std::string line = value.empty() ? name + ";" : name + ": " + value;  // "Name;" sends an empty value
    // A failed append returns null and leaves the old list intact, so `list` moves on only after
    // the check and the caller can still free what was built.
    curl_slist* next = api.slist_append(list, line.c_str());
    if (!next) return TransportError{ErrorKind::Unavailable, fmt::format("failed to send {}: out of memory", where)};
    list = next;
  }
  // No "Expect: 100-continue" round trip for large bodies.
  list = api.slist_append(list, "Expect:");
  // libcurl keeps this pointer and does not copy the list, so it may be freed only once the
  // transfer is over.
  api.easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  return std::nullopt;
}

// What a finished transfer gives: the response, or its failure in the words
// a user reads.
std::expected<Response, TransportError> transfer_outcome(const Curl& api, CURL* easy, CURLcode rc, Transfer& t,
                                                         const char* errbuf, const std::string& where,
                                                         const std::function<bool(std::string_view)>* on_line) {
  // The order of the tests below matters: the flags set by the callbacks are looked at before
  // libcurl's general message, which would hide the real reason. The status is 0 when no response
  // arrived.
  const Request& req = *t.req;
  long status = 0;
  api.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = status;
  if (!req.follow_redirects) {
    char* target = nullptr;
    // The address a redirect would have led to. The text belongs to the handle, so it is copied
    // before the handle is reset or freed.
    if (api.easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) t.response.redirect_url = target;
  }

  // Stopping is the line callback's right and counts as success.
  if (rc == CURLE_WRITE_ERROR && t.stopped) return std::move(t.response);
  if (rc == CURLE_OK) {
    // A last line without a line break is still waiting in `pending`. What the callback returns no
    // longer matters, as nothing is left to stop.
    if (on_line && t.streaming_body && !t.pending.empty()) {
      std::string_view last = t.pending;
      if (last.back() == '\r') last.remove_suffix(1);
      (*on_line)(last);
    }
    return std::move(t.response);
  }
  // The flag comes from on_body's count, the code from a length announced beyond the limit.
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(TransportError{
        ErrorKind::TooLarge,
        fmt::format("failed to send {}: the response is larger than {} bytes", where, req.max_response_bytes),
        status});
  }
  // libcurl refuses a status or header line past its own limit as "out of
  // memory", which would send the user looking at their machine.
  if (rc == CURLE_OUT_OF_MEMORY && !t.body_begun) {
    return std::unexpected(TransportError{
        ErrorKind::TooLarge, fmt::format("failed to send {}: a response header is too large", where), status});
  }
  if (t.idle_expired) {
    return std::unexpected(TransportError{
        ErrorKind::Timeout,
        fmt::format("failed to send {}: no data for {} ms", where, req.idle_timeout.count()), status});
  }
  // errbuf has the more exact text, but libcurl does not fill it for every failure. Either text
  // may quote parts of the request, so it is redacted before it goes into a message.
  std::string detail = errbuf[0] ? std::string(errbuf) : std::string(api.easy_strerror(rc));
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  detail = redact_request_secrets(std::move(detail), req);
  if (rc == CURLE_OPERATION_TIMEDOUT)
    return std::unexpected(
        TransportError{ErrorKind::Timeout, fmt::format("failed to send {}: timed out ({})", where, detail), status});
  return std::unexpected(TransportError{ErrorKind::Network, fmt::format("failed to send {}: {}", where, detail), status});
}

// One request on `*kept` when given (made there on first use and left there
// with its open connection for the next request), else on a handle of its own.
std::expected<Response, TransportError> perform(const Request& req,
                                                const std::function<bool(std::string_view)>* on_line,
                                                CURL** kept = nullptr) {
  const Loaded& loaded = load_curl();
  if (!loaded.error.empty()) return std::unexpected(TransportError{ErrorKind::Unavailable, loaded.error});
  const Curl& api = loaded.api;

  std::string where = fmt::format("{} {}", req.method, redacted_url(req.url));
  CURL* easy = kept && *kept ? *kept : api.easy_init();
  if (!easy) return std::unexpected(TransportError{ErrorKind::Unavailable, fmt::format("failed to send {}: the HTTP library could not start a request", where)});
  // Stored before anything else can fail, so the caller owns the new handle even if this request
  // is refused.
  if (kept) *kept = easy;
  // Runs on every return from here on, after the outcome has been read from the handle. The handle
  // lets go of its options first and the header list is freed second, so it never refers to a
  // freed list.
  struct Cleanup {
    const Curl& api;
    CURL* easy;
    bool keep;
    curl_slist* headers = nullptr;
    ~Cleanup() {
      // A kept handle forgets this request's options (they point into it)
      // but keeps its connections.
      if (keep) api.easy_reset(easy);
      else api.easy_cleanup(easy);
      if (headers) api.slist_free_all(headers);
    }
  } cleanup{api, easy, kept != nullptr};

  Transfer t;
  t.req = &req;
  t.api = &api;
  t.easy = easy;
  t.on_line = on_line;
  char errbuf[CURL_ERROR_SIZE] = {0};

  set_request_options(api, easy, req, on_line != nullptr, errbuf);
  if (auto refused = set_request_headers(api, easy, req, where, cleanup.headers)) return std::unexpected(*refused);

  auto set = api.easy_setopt;
  set(easy, CURLOPT_HEADERFUNCTION, &on_header);
  set(easy, CURLOPT_HEADERDATA, &t);
  set(easy, CURLOPT_WRITEFUNCTION, &on_body);
  set(easy, CURLOPT_WRITEDATA, &t);
  // An idle_timeout of zero or less means no limit. libcurl leaves the progress callback uncalled
  // until NOPROGRESS is turned off.
  if (req.idle_timeout.count() > 0) {
    set(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(easy, CURLOPT_XFERINFODATA, &t);
    set(easy, CURLOPT_NOPROGRESS, 0L);
  }

  // Blocks until the transfer ends; the callbacks run inside this call, on this thread.
  CURLcode rc = api.easy_perform(easy);
  return transfer_outcome(api, easy, rc, t, errbuf, where, on_line);
}

}  // namespace

// The first entry of that name wins, whatever its case. The sizes are compared first because
// strncasecmp looks only at the given length: "Content" would otherwise match a longer name. A
// header with an empty value gives an empty string, not nullopt.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
  return std::nullopt;
}

std::expected<Response, TransportError> send(const Request& req) { return perform(req, nullptr); }

// A handle exists only if loading worked, so the table is filled whenever it is used here.
Client::~Client() {
  if (handle_) load_curl().api.easy_cleanup(static_cast<CURL*>(handle_));
}

// Reuses one handle, and so its open connections, from request to request. A libcurl handle serves
// one transfer at a time, so two threads must not send on the same Client at once. If no handle
// could be made, handle_ stays null and the next call tries again.
std::expected<Response, TransportError> Client::send(const Request& req) {
  CURL* easy = static_cast<CURL*>(handle_);
  auto out = perform(req, nullptr, &easy);
  handle_ = easy;
  return out;
}

// `on_line` gets each line without its line ending and returns false to stop early, which still
// gives a response and not an error.
std::expected<Response, TransportError> send_streaming(const Request& req,
                                                       const std::function<bool(std::string_view line)>& on_line) {
  return perform(req, &on_line);
}

// Returns a view of a literal, valid for the whole run; an unlisted status, 0 included, gives an
// empty text.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

namespace {
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Compares plain ASCII ranges, so the locale has no say in what is escaped.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Takes an unsigned char so that both halves index the table within 0 to 15: "/" is 0x2F and gives
// "%2F".
void percent(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHexUpper[c >> 4]);
  out.push_back(kHexUpper[c & 15]);
}

// The form rules differ from url_encode: a space becomes "+", "*" stays and "~" is escaped. A real
// "+" becomes "%2B", so form_decode can tell them apart: "a b+c" gives "a+b%2Bc".
std::string form_component(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_')
      out.push_back(static_cast<char>(c));
    else if (c == ' ')
      out.push_back('+');
    else
      percent(out, c);
  }
  return out;
}
}  // namespace

// Works byte by byte and escapes separators too, so it suits one component and not a whole URL: "a
// b/c" gives "a%20b%2Fc".
std::string url_encode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (is_unreserved(c)) out.push_back(static_cast<char>(c));
    else percent(out, c);
  }
  return out;
}

// Keeps the order and any repeated names: a = "1 2" and b = "" give "a=1+2&b=". Testing `out` for
// the separator works even after an empty name, since the first field adds at least "=".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    out += form_component(name);
    out.push_back('=');
    out += form_component(value);
  }
  return out;
}

// Keeps the message alone; the kind and the status are lost, so decide on them before converting.
Error to_error(const TransportError& e) { return Error(e.message); }

// Never fails: a "%" without two hex digits after it stays as it stands. "a%2Bb+c" gives "a+b c",
// while "%4" and "%zz" come back unchanged.
std::string form_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') out.push_back(' ');
    else if (s[i] == '%' && i + 2 < s.size() && strings::hex_digit_value(s[i + 1]) >= 0 && strings::hex_digit_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(strings::hex_digit_value(s[i + 1]) * 16 + strings::hex_digit_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

namespace {

// A field whose value is a credential, by its name.
bool secret_field(std::string_view name) {
  // Matches anywhere in the name, so "access_token" counts, and so does "keyboard". A needless
  // redaction costs less than a credential shown.
  std::string lower;
  for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (std::string_view word : {"token", "code", "verifier", "key", "secret", "password", "otp"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// The secret values of "a=1&b=2" (a query or a form body), raw and decoded.
void collect_pairs(std::string_view pairs, std::vector<std::string>& out) {
  while (!pairs.empty()) {
    size_t amp = pairs.find('&');
    std::string_view piece = pairs.substr(0, amp);
    pairs = amp == std::string_view::npos ? std::string_view() : pairs.substr(amp + 1);
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    // The name is decoded before the test, so "%74oken=x" counts as "token". Both forms of the
    // value are kept because an error text may quote either.
    std::string name = form_decode(piece.substr(0, eq));
    if (!secret_field(name)) continue;
    out.emplace_back(piece.substr(eq + 1));
    out.push_back(form_decode(piece.substr(eq + 1)));
  }
}

// The string values under secret names anywhere in a JSON document, as text
// and as they appear escaped.
void collect_json(const json::Value& v, bool secret, std::vector<std::string>& out) {
  // `secret` passes down to everything below a secret name: {"token": {"a": "x"}} yields "x"
  // although "a" itself is harmless. Numbers and booleans are not collected.
  if (v.is_string()) {
    if (secret) {
      out.push_back(v.get<std::string>());
      std::string quoted = json::quote(v.get<std::string>());
      // Drops the surrounding quotes, leaving the escaped text as it stands inside the document.
      out.push_back(quoted.substr(1, quoted.size() - 2));
    }
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) collect_json(it.value(), secret || secret_field(it.key()), out);
  } else if (v.is_array()) {
    for (const auto& item : v) collect_json(item, secret, out);
  }
}

}  // namespace

bool secure_or_local_url(std::string_view url, bool loopback_addresses) {
  auto starts_lower = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    return true;
  };
  if (starts_lower("https://")) return url.size() > 8;
  if (!starts_lower("http://")) return false;
  std::string_view rest = url.substr(7);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority;
  // The colons inside brackets belong to the address, so the port is looked for after "]". From
  // here on `authority` holds only what follows the host: "[::1]:8080" splits into "[::1]" and
  // ":8080".
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!after.empty() && after.front() != ':') return false;
    authority = after;
  } else {
    size_t colon = host.find(':');
    authority = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
    host = host.substr(0, colon);
  }
  // What follows the host: nothing, or ":" and a port's digits.
  if (!authority.empty()) {
    std::string_view port = authority.substr(1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
      if (c < '0' || c > '9') return false;
  }
  std::string lower;
  for (char c : host) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "localhost") return true;
  if (!loopback_addresses) return false;
  if (lower == "[::1]") return true;
  // 127.a.b.c written as four decimal parts of at most three digits.
  int parts = 0;
  std::string_view h = lower;
  while (true) {
    size_t dot = h.find('.');
    std::string_view part = h.substr(0, dot);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    h.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// Collects everything in the request that may be a credential, then replaces each occurrence in
// `text`, which is the function's own copy.
std::string redact_request_secrets(std::string text, const Request& req) {
  std::vector<std::string> secrets;
  for (const auto& [name, value] : req.headers) {
    std::string lower;
    for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // Only these headers are taken as harmless; the value of any other counts as secret, so a
    // header added later is hidden without a change here.
    if (lower == "user-agent" || lower == "content-type" || lower == "accept" || lower == "prefer") continue;
    secrets.push_back(value);
    // "Bearer abc": the token alone may appear too.
    if (auto sp = value.rfind(' '); sp != std::string::npos) secrets.push_back(value.substr(sp + 1));
  }
  std::string_view url = req.url;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    std::string_view rest = url.substr(scheme + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      secrets.emplace_back(userinfo);
      // The password may be quoted without its user name, so it is listed on its own too.
      if (auto colon = userinfo.find(':'); colon != std::string_view::npos) secrets.emplace_back(userinfo.substr(colon + 1));
    }
  }
  if (auto q = url.find('?'); q != std::string_view::npos) {
    std::string_view query = url.substr(q + 1);
    collect_pairs(query.substr(0, query.find('#')), secrets);
  }
  if (req.body) {
    // The whole body is listed as well as its parts, since either may be quoted. A body that does
    // not parse as JSON is read as form pairs.
    secrets.push_back(*req.body);
    if (auto doc = json::parse(*req.body); doc) collect_json(*doc, false, secrets);
    else collect_pairs(*req.body, secrets);
  }
  // Longest first, so a secret's own part never leaves the rest standing.
  std::sort(secrets.begin(), secrets.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : secrets) {
    // This also drops empty values, which would match at every position.
    if (secret.size() < 4) continue;  // too short to be a credential; would mangle words
    // The search goes on after the ten characters of "[redacted]", so a secret that occurs in the
    // marker itself, such as "acted", cannot keep the loop running for ever.
    for (size_t p = text.find(secret); p != std::string::npos; p = text.find(secret, p + 10))
      text.replace(p, secret.size(), "[redacted]");
  }
  return text;
}

}  // namespace kelpyard::http
