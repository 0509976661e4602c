// A fake hosted service for tests: a cpp-httplib server on 127.0.0.1. Its own
// header, so only the tests that start one compile <httplib.h>.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace kelpyard::testing {

// A cpp-httplib server on 127.0.0.1 with a free port, serving on its own
// thread; stopped at destruction. Register handlers on server(), then start().
class FakeServer {
 public:
  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  httplib::Server& server() { return *server_; }
  // Binds and starts serving; returns once requests are accepted.
  void start();
  void stop();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;
};

// Sets the flag when the test's scope ends, so that a handler held on it lets
// its request go also when an assertion ends the test early and the server
// is stopped.
struct ReleaseOnExit {
  std::atomic<bool>& flag;
  ~ReleaseOnExit() { flag = true; }
};

}  // namespace kelpyard::testing
