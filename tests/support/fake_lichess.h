// A fake Lichess Board API on 127.0.0.1 that plays one AI game: the challenge
// creates it, each move the player posts is answered at once by the next of
// the AI's scripted replies, the stream route sends one gameFull line with
// the game as it stands and ends, and resign or abort close the game. Every
// request is recorded; the test can make the next requests fail.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_server.h"

namespace kelpyard::testing {

class FakeLichess {
 public:
  struct Failure {
    int status = 500;
    std::optional<std::string> retry_after;
    std::optional<std::string> error;  // the body's `error` text, when it has one
  };
  struct Seen {
    std::string method, path, authorization;
  };

  explicit FakeLichess(std::string game_id = "game0001", std::string player = "white")
      : game_id_(std::move(game_id)), player_(std::move(player)) {
    auto& s = server_.server();
    s.Post(R"(/api/challenge/ai)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      if (record_and_fail(req, res)) return;
      started_ = true;
      res.set_content("{\"id\":\"" + game_id_ + "\",\"player\":\"" + player_ + "\"}", "application/json");
    });
    s.Post(R"(/api/board/game/([^/]+)/move/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      if (record_and_fail(req, res)) return;
      if (req.matches[1] != game_id_ || status_ != "started") {
        res.status = 400;
        res.set_content("{\"error\":\"Not your turn, or game already over\"}", "application/json");
        return;
      }
      moves_.push_back(req.matches[2]);
      if (!ai_replies_.empty()) {
        moves_.push_back(ai_replies_.front());
        ai_replies_.pop_front();
      }
      res.set_content("{\"ok\":true}", "application/json");
    });
    s.Post(R"(/api/board/game/([^/]+)/(resign|abort))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      if (record_and_fail(req, res)) return;
      if (end_lags_) {
        // Accepted, but the game reads as running until the test says otherwise.
      } else if (req.matches[2] == "resign") {
        status_ = "resign";
        winner_ = player_ == "white" ? "black" : "white";
      } else {
        status_ = "aborted";
      }
      res.set_content("{\"ok\":true}", "application/json");
    });
    s.Get(R"(/api/board/game/stream/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      if (record_and_fail(req, res)) return;
      std::string moves;
      for (const auto& m : moves_) moves += (moves.empty() ? "" : " ") + m;
      std::string line = "{\"type\":\"gameFull\",\"id\":\"" + game_id_ + "\",\"white\":{" +
                         (player_ == "white" ? "\"name\":\"me\"" : "\"aiLevel\":3") + "},\"black\":{" +
                         (player_ == "black" ? "\"name\":\"me\"" : "\"aiLevel\":3") +
                         "},\"state\":{\"type\":\"gameState\",\"moves\":\"" + moves + "\",\"status\":\"" + status_ +
                         "\"" + (winner_.empty() ? "" : ",\"winner\":\"" + winner_ + "\"") + "}}\n";
      res.set_content(line, "application/x-ndjson");
    });
    server_.start();
  }

  std::string base_url() const { return server_.base_url(); }

  // The AI answers the player's moves with these, in order.
  void script_replies(std::vector<std::string> replies) {
    std::lock_guard lock(mu_);
    ai_replies_.assign(replies.begin(), replies.end());
  }
  // The next requests fail with these, one each.
  void fail_next(std::vector<Failure> failures) {
    std::lock_guard lock(mu_);
    failures_.assign(failures.begin(), failures.end());
  }
  // The game as the service has it (for a test that ends it another way).
  void set_status(std::string status, std::string winner = "") {
    std::lock_guard lock(mu_);
    status_ = std::move(status);
    winner_ = std::move(winner);
  }
  // Resign and abort are accepted without ending the game (a service whose
  // state lags behind).
  void end_lags(bool lags) {
    std::lock_guard lock(mu_);
    end_lags_ = lags;
  }
  std::vector<Seen> requests() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  size_t count(const std::string& method, const std::string& path_prefix) const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& s : seen_)
      if (s.method == method && s.path.rfind(path_prefix, 0) == 0) ++n;
    return n;
  }
  std::vector<std::string> moves() const {
    std::lock_guard lock(mu_);
    return moves_;
  }

 private:
  bool record_and_fail(const httplib::Request& req, httplib::Response& res) {
    seen_.push_back({req.method, req.path, req.get_header_value("Authorization")});
    if (failures_.empty()) return false;
    Failure f = failures_.front();
    failures_.pop_front();
    res.status = f.status;
    if (f.retry_after) res.set_header("Retry-After", *f.retry_after);
    res.set_content(f.error ? "{\"error\":\"" + *f.error + "\"}" : std::string("{}"), "application/json");
    return true;
  }

  mutable std::mutex mu_;
  std::string game_id_, player_;
  std::string status_ = "started";
  std::string winner_;
  bool started_ = false;
  bool end_lags_ = false;
  std::vector<std::string> moves_;
  std::deque<std::string> ai_replies_;
  std::deque<Failure> failures_;
  std::vector<Seen> seen_;
  FakeServer server_;  // last: stopped first, before the state its handlers use
};

}  // namespace kelpyard::testing
