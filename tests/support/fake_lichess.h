// A fake Lichess Board API on 127.0.0.1 that plays one AI game, following the
// published Board API: the challenge creates it; each move the player posts is
// answered by the next of the AI's scripted replies (at once, or after a delay
// the test sets); the game's stream sends a gameFull line, then a gameState
// line for every change, and stays open (blank lines keep it alive) until the
// game ends (or, when the test cuts streams, after each line); resign and
// abort close the game, and are refused once it is over. The account's
// ongoing games are listed (`GET /api/account/playing`); a challenge whose
// answer the test has lost still makes its game. Every request is recorded;
// the test can make the next requests fail, or hold a move's answer after the
// move was taken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_server.h"

namespace kelpyard::testing {

class FakeLichess {
 public:
  struct Failure {
    Failure(int status, std::optional<std::string> retry_after = std::nullopt,
            std::optional<std::string> error = std::nullopt)
        : status(status), retry_after(std::move(retry_after)), error(std::move(error)) {}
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
      ++challenges_;
      // The first challenge makes the game this fake plays; any later one a
      // game of its own that is only listed (and may be aborted).
      std::string id = game_id_;
      if (started_) {
        id = game_id_ + "x" + std::to_string(strays_.size() + 1);
        strays_.push_back({id, false});
      }
      started_ = true;
      if (lost_challenge_answers_ > 0) {
        // Made, but the answer is lost on the way back (a gateway's error).
        --lost_challenge_answers_;
        res.status = 504;
        res.set_content("<html>Gateway Time-out</html>", "text/html");
        return;
      }
      res.set_content("{\"id\":\"" + id + "\",\"player\":\"" + player_ + "\"}", "application/json");
    });
    // The account's ongoing games, as the published API lists them. Not
    // failed by fail_next: the faults tests inject are the game's.
    s.Get(R"(/api/account/playing)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      seen_.push_back({req.method, req.path, req.get_header_value("Authorization")});
      std::string list;
      auto add = [&](const std::string& id) {
        list += std::string(list.empty() ? "" : ",") + "{\"gameId\":\"" + id + "\",\"fullId\":\"" + id +
                "abcd\",\"color\":\"" + player_ + "\",\"speed\":\"correspondence\",\"hasMoved\":false," +
                "\"opponent\":{\"id\":null,\"username\":\"A.I. level 3\",\"ai\":3}}";
      };
      if (challenges_ >= hide_games_until_challenges_) {
        if (started_ && (status_ == "started" || status_ == "created")) add(game_id_);
        for (const auto& stray : strays_)
          if (!stray.second) add(stray.first);
      }
      res.set_content("{\"nowPlaying\":[" + list + "]}", "application/json");
    });
    s.Post(R"(/api/board/game/([^/]+)/move/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      if (record_and_fail(req, res)) return;
      const bool players_turn = (moves_.size() % 2 == 0) == (player_ == "white");
      if (req.matches[1] != game_id_ || status_ != "started" || !players_turn) {
        res.status = 400;
        res.set_content("{\"error\":\"Not your turn, or game already over\"}", "application/json");
        return;
      }
      moves_.push_back(req.matches[2]);
      if (!ai_replies_.empty()) {
        std::string reply = ai_replies_.front();
        ai_replies_.pop_front();
        if (ai_delay_.count() == 0) {
          moves_.push_back(reply);
          ai_moved_at_ = std::chrono::steady_clock::now();
        } else {
          ai_threads_.emplace_back([this, reply, delay = ai_delay_] {
            std::unique_lock later(mu_);
            if (changed_.wait_for(later, delay, [&] { return stopping_; })) return;
            moves_.push_back(reply);
            ai_moved_at_ = std::chrono::steady_clock::now();
            ++version_;
            changed_.notify_all();
          });
        }
      }
      ++version_;
      changed_.notify_all();
      if (hold_move_answers_) {
        // Taken, but the answer is held: the player's side never learns it.
        ++held_;
        changed_.notify_all();
        std::unique_lock held(mu_, std::adopt_lock);
        changed_.wait(held, [&] { return stopping_ || !hold_move_answers_; });
        held.release();
      }
      res.set_content("{\"ok\":true}", "application/json");
    });
    s.Post(R"(/api/board/game/([^/]+)/(resign|abort))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      if (record_and_fail(req, res)) return;
      for (auto& stray : strays_) {
        if (req.matches[1] != stray.first) continue;
        stray.second = true;  // a stray has no moves: it may be aborted, and resigning ends it too
        res.set_content("{\"ok\":true}", "application/json");
        return;
      }
      if (status_ != "started") {
        // As the service does: a game that is over cannot be ended again.
        res.status = 400;
        res.set_content("{\"error\":\"This game is already over\"}", "application/json");
        return;
      }
      if (fail_after_end_) {
        // Accepted; every request after it is refused (a login revoked then).
        failures_.assign(16, Failure(*fail_after_end_));
      }
      if (end_lags_) {
        // Accepted, but the game reads as running until the test says otherwise.
      } else if (req.matches[2] == "resign") {
        status_ = "resign";
        winner_ = player_ == "white" ? "black" : "white";
      } else if (moves_.size() >= 2) {
        // As the service does: a game both sides have moved in cannot be aborted.
        res.status = 400;
        res.set_content("{\"error\":\"This game can no longer be aborted\"}", "application/json");
        return;
      } else {
        status_ = "aborted";
      }
      ++version_;
      changed_.notify_all();
      res.set_content("{\"ok\":true}", "application/json");
    });
    s.Get(R"(/api/board/game/stream/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        if (record_and_fail(req, res)) return;
      }
      res.set_chunked_content_provider(
          "application/x-ndjson", [this, sent = std::optional<unsigned>()](size_t, httplib::DataSink& sink) mutable {
            std::unique_lock lock(mu_);
            if (sent)  // the next change, or a blank line now and then
              changed_.wait_for(lock, std::chrono::milliseconds(200),
                                [&] { return stopping_ || (version_ != *sent && !stalled_streams_); });
            if (stopping_) return false;
            std::string line;
            if (!sent) {
              line = full_line();
              sent = version_;
            } else if (version_ != *sent && !stalled_streams_) {
              line = state_line();
              sent = version_;
            } else {
              line = "\n";
            }
            // The service ends the stream with the game; a cut stream ends
            // after each line with the game still running.
            const bool over = (status_ != "started" && status_ != "created") || cut_streams_;
            lock.unlock();
            if (!sink.write(line.data(), line.size())) return false;
            if (over) sink.done();
            return true;
          });
    });
    server_.start();
  }

  ~FakeLichess() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
    for (auto& t : ai_threads_) t.join();
  }

  std::string base_url() const { return server_.base_url(); }

  // The AI answers this long after the player's move (0: in the same request).
  void ai_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mu_);
    ai_delay_ = delay;
  }
  // When the AI's last reply entered the game.
  std::optional<std::chrono::steady_clock::time_point> ai_moved_at() const {
    std::lock_guard lock(mu_);
    return ai_moved_at_;
  }
  // Moves are taken but their answers held until released (or the fake ends).
  void hold_move_answers(bool hold) {
    {
      std::lock_guard lock(mu_);
      hold_move_answers_ = hold;
    }
    changed_.notify_all();
  }
  // Move requests taken whose answer is being held.
  unsigned held_move_answers() const {
    std::lock_guard lock(mu_);
    return held_;
  }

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
    {
      std::lock_guard lock(mu_);
      status_ = std::move(status);
      winner_ = std::move(winner);
      ++version_;
    }
    changed_.notify_all();
  }
  // Moves the service lists that the player's side may not know of.
  void set_moves(std::vector<std::string> moves) {
    {
      std::lock_guard lock(mu_);
      moves_ = std::move(moves);
      ++version_;
    }
    changed_.notify_all();
  }
  // Every game stream ends after its first line while the game runs on (a
  // connection cut time and again between the service and the player).
  void cut_streams(bool cut) {
    std::lock_guard lock(mu_);
    cut_streams_ = cut;
  }
  // Open game streams send only blank lines until the test says otherwise
  // (a connection that stalls on the way; the changes come once it moves).
  void stall_streams(bool stall) {
    {
      std::lock_guard lock(mu_);
      stalled_streams_ = stall;
    }
    changed_.notify_all();
  }
  // The game's stream names this game id in its gameFull line instead of
  // the game's own (a service that answers for another game).
  void stream_names_game(std::string id) {
    std::lock_guard lock(mu_);
    streamed_id_ = std::move(id);
  }
  // Resign and abort are accepted without ending the game (a service whose
  // state lags behind).
  void end_lags(bool lags) {
    std::lock_guard lock(mu_);
    end_lags_ = lags;
  }
  // Once resign or abort is accepted, the requests after it fail with `status`.
  void fail_after_end(int status) {
    std::lock_guard lock(mu_);
    fail_after_end_ = status;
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
  // The next `n` challenges make their game but lose the answer (504).
  void lose_challenge_answers(unsigned n) {
    std::lock_guard lock(mu_);
    lost_challenge_answers_ = n;
  }
  // The account's list shows no game until `n` challenges came (a listing
  // that lags behind the games made).
  void hide_games_until_challenges(unsigned n) {
    std::lock_guard lock(mu_);
    hide_games_until_challenges_ = n;
  }
  // The games running at the service: the one this fake plays while it is
  // not over, and the strays not ended.
  std::vector<std::string> ongoing_games() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    if (started_ && (status_ == "started" || status_ == "created")) out.push_back(game_id_);
    for (const auto& stray : strays_)
      if (!stray.second) out.push_back(stray.first);
    return out;
  }
  // Every game the challenges made.
  size_t games_made() const {
    std::lock_guard lock(mu_);
    return (started_ ? 1 : 0) + strays_.size();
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

  std::string moves_text() const {
    std::string moves;
    for (const auto& m : moves_) moves += (moves.empty() ? "" : " ") + m;
    return moves;
  }
  std::string state_fields() const {
    return "\"moves\":\"" + moves_text() + "\",\"status\":\"" + status_ + "\"" +
           (winner_.empty() ? "" : ",\"winner\":\"" + winner_ + "\"");
  }
  std::string full_line() const {
    return "{\"type\":\"gameFull\",\"id\":\"" + streamed_id_.value_or(game_id_) + "\",\"white\":{" +
           (player_ == "white" ? "\"name\":\"me\"" : "\"aiLevel\":3") + "},\"black\":{" +
           (player_ == "black" ? "\"name\":\"me\"" : "\"aiLevel\":3") + "},\"state\":{\"type\":\"gameState\"," +
           state_fields() + "}}\n";
  }
  std::string state_line() const { return "{\"type\":\"gameState\"," + state_fields() + "}\n"; }

  mutable std::mutex mu_;
  std::condition_variable changed_;
  unsigned version_ = 0;
  bool stopping_ = false;
  std::chrono::milliseconds ai_delay_{0};
  std::optional<std::chrono::steady_clock::time_point> ai_moved_at_;
  bool hold_move_answers_ = false;
  unsigned held_ = 0;
  std::vector<std::thread> ai_threads_;
  std::string game_id_, player_;
  std::optional<std::string> streamed_id_;
  std::string status_ = "started";
  std::string winner_;
  bool started_ = false;
  bool end_lags_ = false;
  bool cut_streams_ = false;
  bool stalled_streams_ = false;
  std::optional<int> fail_after_end_;
  std::vector<std::string> moves_;
  unsigned challenges_ = 0;
  unsigned lost_challenge_answers_ = 0;
  unsigned hide_games_until_challenges_ = 0;
  std::vector<std::pair<std::string, bool>> strays_;  // id, ended
  std::deque<std::string> ai_replies_;
  std::deque<Failure> failures_;
  std::vector<Seen> seen_;
  FakeServer server_;  // last: stopped first, before the state its handlers use
};

}  // namespace kelpyard::testing
