// A fake hosted backend (the authentication and REST interfaces) for the
// account tests: every request is recorded whole (method, path, raw query,
// headers, body) and answered with the reply set for its method and path, or
// 404. Its address uses the host name "localhost", which the account accepts
// for plain http.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "support/fake_server.h"

namespace kelpyard::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;  // raw, without "?"
  std::string body;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::optional<std::string> header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

class FakeBackend {
 public:
  struct Reply {
    int status = 200;
    std::string body;
  };

  FakeBackend() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      RecordedRequest r;
      r.method = req.method;
      r.path = req.path;
      if (auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
      r.body = req.body;
      for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers.emplace(lower, value);
      }
      Reply reply{404, "{\"message\":\"not found\"}"};
      {
        std::lock_guard lock(mu_);
        requests_.push_back(r);
        auto it = replies_.find({r.method, r.path});
        if (it != replies_.end() && !it->second.empty()) {
          reply = it->second.front();
          if (it->second.size() > 1) it->second.erase(it->second.begin());
        }
      }
      res.status = reply.status;
      res.set_content(reply.body, "application/json");
    };
    server_.server().Get(".*", handle);
    server_.server().Post(".*", handle);
    server_.start();
  }

  // The reply to every later request with this method and path. Several
  // replies queue: each is used once, the last one for good.
  void reply(const std::string& method, const std::string& path, Reply r) {
    std::lock_guard lock(mu_);
    replies_[{method, path}] = {std::move(r)};
  }
  void reply_sequence(const std::string& method, const std::string& path, std::vector<Reply> rs) {
    std::lock_guard lock(mu_);
    replies_[{method, path}] = std::move(rs);
  }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<RecordedRequest> requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  std::string url() const { return "http://localhost:" + std::to_string(server_.port()); }
  int port() const { return server_.port(); }

 private:
  mutable std::mutex mu_;
  std::vector<RecordedRequest> requests_;
  std::map<std::pair<std::string, std::string>, std::vector<Reply>> replies_;
  // Last: destroyed first, so its thread is joined before the state its
  // handler writes goes away.
  FakeServer server_;
};

// A backend that refuses every request by echoing it whole (its query,
// headers and body) in the error reply, except the replies set in `ok`. The
// refusal's status is 400 unless set otherwise.
class EchoBackend {
 public:
  explicit EchoBackend(std::map<std::string, std::string> ok) : ok_(std::move(ok)) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      // The body first: an error quotes only the start of a reply.
      std::string echo = req.body + "\n" + req.method + " " + req.target + "\n";
      for (const auto& [name, value] : req.headers)
        if (name != "Accept" && name != "Host" && name != "User-Agent" && name != "Content-Length") echo += name + ": " + value + "\n";
      int status = 400;
      {
        std::lock_guard lock(mu_);
        bodies_.push_back(req.body);
        status = refusal_status_;
      }
      if (auto it = ok_.find(req.path); it != ok_.end()) {
        res.status = 200;
        res.set_content(it->second, "application/json");
        return;
      }
      res.status = status;
      res.set_content(json::dump_compact(json::Value{{"error", "invalid_grant"}, {"echo", echo}}), "application/json");
    };
    server_.server().Get(".*", handle);
    server_.server().Post(".*", handle);
    server_.start();
  }
  std::string url() const { return "http://localhost:" + std::to_string(server_.port()); }
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  void refuse_with(int status) {
    std::lock_guard lock(mu_);
    refusal_status_ = status;
  }

 private:
  std::map<std::string, std::string> ok_;
  mutable std::mutex mu_;
  std::vector<std::string> bodies_;
  int refusal_status_ = 400;
  // Last: destroyed first, so its thread is joined before the state its
  // handler writes goes away.
  FakeServer server_;
};

// A backend's tables as the program's inserts meet them: each POST to
// "/rest/v1/{table}?on_conflict={column}" stores its row unless a stored row
// of the table holds the same text in that column (then the copy is ignored,
// as "resolution=ignore-duplicates" has it); a row whose column is null or
// missing is always stored. Every insert is answered 201. `before_store` and
// `after_store`, when set, run on the server's thread for each insert, with
// the table and the insert's number in it (from 1); `before_store` answering
// false refuses the insert (503, nothing stored).
class TableBackend {
 public:
  std::function<bool(const std::string& table, int n)> before_store;
  std::function<void(const std::string& table, int n)> after_store;

  TableBackend() {
    server_.server().Post(R"(/rest/v1/([a-z_0-9]+))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string table = req.matches[1];
      const std::string column = req.has_param("on_conflict") ? req.get_param_value("on_conflict") : "";
      int n = 0;
      {
        std::lock_guard lock(mu_);
        n = ++posts_[table];
      }
      if (before_store && !before_store(table, n)) {
        res.status = 503;
        return;
      }
      auto row = json::parse(req.body);
      {
        std::lock_guard lock(mu_);
        auto& rows = tables_[table];
        bool copy = false;
        if (row && row->is_object() && !column.empty()) {
          auto id = row->find(column);
          if (id != row->end() && id->is_string())
            for (const auto& stored : rows)
              if (stored.contains(column) && stored.at(column) == *id) copy = true;
        }
        if (!copy && row) rows.push_back(*row);
      }
      if (after_store) after_store(table, n);
      res.status = 201;
    });
    server_.start();
  }

  std::vector<json::Value> rows(const std::string& table) const {
    std::lock_guard lock(mu_);
    auto it = tables_.find(table);
    return it == tables_.end() ? std::vector<json::Value>{} : it->second;
  }
  int posts(const std::string& table) const {
    std::lock_guard lock(mu_);
    auto it = posts_.find(table);
    return it == posts_.end() ? 0 : it->second;
  }
  std::string url() const { return "http://localhost:" + std::to_string(server_.port()); }
  int port() const { return server_.port(); }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<json::Value>> tables_;
  std::map<std::string, int> posts_;
  // Last: destroyed first, so its thread is joined before the state its
  // handler writes goes away.
  FakeServer server_;
};

}  // namespace kelpyard::testing
