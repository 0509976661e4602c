#include "support/fake_server.h"

#include <stdexcept>

#include "support/wait.h"

namespace kelpyard::testing {

FakeServer::FakeServer() : server_(std::make_unique<httplib::Server>()) {
  // The packaged library refuses bodies of a few megabytes by default.
  server_->set_payload_max_length(size_t{256} << 20);
}

FakeServer::~FakeServer() { stop(); }

void FakeServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ < 0) throw std::runtime_error("fake server: failed to bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Connections queue on the bound socket already; waiting for the accept loop
  // makes stop() reliable.
  if (!wait_until([this] { return server_->is_running(); }))
    throw std::runtime_error("fake server: the server did not start");
}

void FakeServer::stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

std::string FakeServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace kelpyard::testing
