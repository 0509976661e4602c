// The test acting as the user's browser against the sign-in listener on
// 127.0.0.1: raw requests, sent in one or several pieces, and the whole
// reply read until the listener closes the connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "account/rest.h"

namespace kelpyard::testing {

struct BrowserReply {
  std::string raw;
  std::string status_line() const { return raw.substr(0, raw.find("\r\n")); }
  std::optional<std::string> header(const std::string& name) const {
    std::string needle = "\r\n" + name + ": ";
    auto p = raw.find(needle);
    if (p == std::string::npos) return std::nullopt;
    p += needle.size();
    return raw.substr(p, raw.find("\r\n", p) - p);
  }
  std::string body() const {
    auto p = raw.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : raw.substr(p + 4);
  }
};

// A connection to the listener that sends nothing yet (the caller closes
// it); -1 when none could be made.
inline int browser_connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the pieces in order on one connection; nullopt when nothing answers.
inline std::optional<BrowserReply> browser_send(int port, const std::vector<std::string>& pieces) {
  int fd = browser_connect(port);
  if (fd < 0) return std::nullopt;
  for (const auto& piece : pieces) (void)::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
  BrowserReply reply;
  char buf[4096];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (reply.raw.empty()) return std::nullopt;
  return reply;
}

// One GET with an optional state cookie.
inline std::optional<BrowserReply> browser_get(int port, const std::string& target,
                                               const std::optional<std::string>& cookie = std::nullopt) {
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (cookie) req += "Cookie: theme=dark; kelpyard_oauth_state=" + *cookie + "\r\n";
  req += "\r\n";
  return browser_send(port, {req});
}

// The port and the path with query of a local URL ("http://127.0.0.1:P/x?y").
inline std::pair<int, std::string> local_target(const std::string& url) {
  std::string rest = url.substr(std::string("http://127.0.0.1:").size());
  auto slash = rest.find('/');
  return {std::stoi(rest.substr(0, slash)), rest.substr(slash)};
}

// The browser's whole road: the start page (its redirect and cookie), then
// the backend's redirect back to the callback with `callback_query`.
struct BrowserRun {
  std::optional<BrowserReply> start, callback;
  std::string cookie;
};
inline BrowserRun browser_sign_in(const std::string& start_url, const std::string& callback_query) {
  BrowserRun run;
  auto [port, target] = local_target(start_url);
  run.start = browser_get(port, target);
  if (!run.start) return run;
  auto set_cookie = run.start->header("Set-Cookie").value_or("");
  auto eq = set_cookie.find('=');
  run.cookie = set_cookie.substr(eq + 1, set_cookie.find(';') - eq - 1);
  run.callback = browser_get(port, "/auth/callback?" + callback_query, run.cookie);
  return run;
}

}  // namespace kelpyard::testing
