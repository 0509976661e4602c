#include "pane/app/lichess_runtime.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/strings.h"
#include "lichess/client.h"
#include "lichess/token.h"
#include "pane/app/app.h"

namespace kelpyard::pane {

namespace ls = lichess_state;
using chess_puzzle::ChessMode;
using chess_puzzle::LichessAiPhase;

namespace {

std::optional<ls::LichessAssignedColor> to_assigned(std::optional<lichess::LichessPlayerColor> c) {
  if (!c) return std::nullopt;
  return *c == lichess::LichessPlayerColor::White ? ls::LichessAssignedColor::White : ls::LichessAssignedColor::Black;
}

// The wait the service asks for after a rate limit that names none.
constexpr uint64_t kRateLimitPauseMs = 60'000;

// Whole milliseconds of a retry-after, saturating; a rate limit without one
// waits a full minute.
std::optional<uint64_t> retry_after_ms(const lichess::LichessError& e) {
  auto after = e.retry_after();
  if (!after) {
    if (e.kind() == lichess::LichessRequestErrorKind::RateLimited) return kRateLimitPauseMs;
    return std::nullopt;
  }
  const auto secs = after->count();
  if (secs <= 0) return uint64_t{0};
  if (uint64_t(secs) > std::numeric_limits<uint64_t>::max() / 1000) return std::numeric_limits<uint64_t>::max();
  return uint64_t(secs) * 1000;
}

// Transient request errors, and replies that could not be read (an error
// without a kind): both are asked again after the backoff.
bool retryable(const lichess::LichessError& e) {
  const auto* r = e.request_error();
  return r == nullptr || r->is_transient();
}

// The service read the request and said no (400 and its like).
bool refused(const lichess::LichessError& e) { return e.kind() == lichess::LichessRequestErrorKind::Client; }

// A failure after which the request may have done its work at the service
// all the same: its answer timed out, the connection broke, a gateway
// answered for the service, or the answer could not be read.
bool answer_lost(const lichess::LichessError& e) {
  const auto kind = e.kind();
  return !kind || *kind == lichess::LichessRequestErrorKind::Timeout ||
         *kind == lichess::LichessRequestErrorKind::Network || *kind == lichess::LichessRequestErrorKind::Server;
}

bool fits_challenge(const lichess::OngoingGame& game, const ls::ChallengeAction& c) {
  if (game.ai_level != c.level) return false;
  if (std::find(c.games_before.begin(), c.games_before.end(), game.game_id) != c.games_before.end()) return false;
  if (c.requested_color == ls::LichessRequestedColor::Random || !game.color) return true;
  return (*game.color == lichess::LichessPlayerColor::White) == (c.requested_color == ls::LichessRequestedColor::White);
}

// The challenge: one game at most, however many of its answers are lost.
LichessJobResult run_challenge(const lichess::Client& client, const ls::ChallengeAction& c, uint64_t g,
                               const std::string& token) {
  auto failed = [&](const lichess::LichessError& e) {
    return LichessJobResult{e.message(), ls::JobFailed{g, std::nullopt, retryable(e), retry_after_ms(e), refused(e)}};
  };
  // The account's games before anything is sent, and after a send whose
  // answer was lost: a game that was not there before is the one it made.
  auto listed = client.ongoing_games(token);
  if (!listed) return failed(listed.error());
  if (c.answer_lost) {
    std::vector<const lichess::OngoingGame*> made;
    for (const auto& game : *listed)
      if (fits_challenge(game, c)) made.push_back(&game);
    if (!made.empty()) {
      // More than one: the others are strays of lost answers, ended while
      // they may still be aborted (an abort costs the user nothing).
      for (size_t i = 1; i < made.size(); ++i)
        (void)client.post_board_game_action(token, made[i]->game_id, ls::to_string(ls::LichessSafeExitAction::Abort));
      return LichessJobResult{std::nullopt, ls::ChallengeAccepted{g, made.front()->game_id, to_assigned(made.front()->color)}};
    }
  }
  std::vector<std::string> before = c.games_before;
  if (!c.answer_lost) {
    before.clear();
    for (const auto& game : *listed) before.push_back(game.game_id);
  }
  auto reply = client.start_ai_game(token, c.level, c.requested_color);
  if (!reply) {
    LichessJobResult out = failed(reply.error());
    auto& f = std::get<ls::JobFailed>(out.response);
    f.games_before = std::move(before);
    f.answer_lost = answer_lost(reply.error());
    return out;
  }
  return LichessJobResult{std::nullopt, ls::ChallengeAccepted{g, reply->id, to_assigned(reply->player)}};
}

}  // namespace

std::optional<std::string> job_game_id(const ls::LichessAction& action) {
  if (const auto* r = std::get_if<ls::ReconcileAction>(&action)) return r->game_id;
  if (const auto* m = std::get_if<ls::SubmitMoveAction>(&action)) return m->game_id;
  return std::nullopt;
}

std::string lichess_service_base_url() { return lichess::service_base_url(); }

std::string lichess_retry_suffix(std::string_view message) {
  return fmt::format("{} | r Retry | b Back | o Offline", message);
}

std::string lichess_refusal_status(const LichessMoveRefusal& refusal, std::string_view then) {
  return fmt::format("Lichess refused {}: {} | {}", refusal.uci, refusal.reason, then);
}

LichessGameStream& LichessGameStream::operator=(LichessGameStream&& other) noexcept {
  if (this != &other) {
    stop();
    game_id = std::move(other.game_id);
    feed = std::move(other.feed);
    failures = other.failures;
    reopen_at = other.reopen_at;
  }
  return *this;
}

void LichessGameStream::stop() {
  if (feed) feed->stop = true;
  feed.reset();
}

bool LichessGameStream::open() const {
  if (!feed) return false;
  std::lock_guard lock(feed->mu);
  return !feed->ended;
}

bool LichessGameStream::live() const {
  if (!feed) return false;
  std::lock_guard lock(feed->mu);
  return feed->delivered && !feed->ended;
}

void LichessWorkerController::resume(time::MonoInstant now) {
  in_flight.reset();
  stream.stop();
  stream.reopen_at.reset();
  next_poll_at = now;
  suspended = false;
  closed = false;
}

void LichessWorkerController::suspend() {
  in_flight.reset();
  stream.stop();
  next_poll_at.reset();
  suspended = true;
}

time::MonoInstant RealLichessEnv::now() const { return time::mono_now(); }
std::uint64_t RealLichessEnv::now_ms() const { return lichess_state::now_unix_ms(); }
std::optional<std::string> RealLichessEnv::auth_token() const { return lichess::auth_token(); }
Result<ls::LichessScope> RealLichessEnv::scope() const { return ls::LichessScope::from_environment(); }

LichessInFlight RealLichessEnv::spawn_job(ls::LichessJob job, std::string token) const {
  return spawn_lichess_job(base_url_, std::move(job), std::move(token));
}

LichessSafeExitInFlight RealLichessEnv::spawn_safe_exit_job(ls::LichessSafeExitJob job, std::string token) const {
  return spawn_lichess_safe_exit_job(base_url_, std::move(job), std::move(token));
}

std::shared_ptr<LichessStreamFeed> RealLichessEnv::open_stream(std::string game_id, std::string token) const {
  return open_lichess_stream(base_url_, std::move(game_id), std::move(token));
}

// ---------------------------------------------------------------- job threads

LichessJobResult run_lichess_job(const std::string& base_url, const ls::LichessJob& job, const std::string& token) {
  const lichess::Client client(base_url);
  const uint64_t g = job.worker_generation;
  auto failed = [&](const lichess::LichessError& e) {
    return LichessJobResult{e.message(),
                            ls::JobFailed{g, job_game_id(job.action), retryable(e), retry_after_ms(e), refused(e)},
                            e.service_text()};
  };
  if (const auto* c = std::get_if<ls::ChallengeAction>(&job.action)) return run_challenge(client, *c, g, token);
  if (const auto* r = std::get_if<ls::ReconcileAction>(&job.action)) {
    auto snap = client.stream_snapshot(token, r->game_id);
    if (!snap) return failed(snap.error());
    return LichessJobResult{
        std::nullopt, ls::SnapshotResponse{g, snap->game_id, snap->moves, snap->status, to_assigned(snap->player_color),
                                           to_assigned(snap->winner)}};
  }
  const auto& m = std::get<ls::SubmitMoveAction>(job.action);
  auto sent = client.play_move(token, m.game_id, m.uci);
  if (!sent) return failed(sent.error());
  return LichessJobResult{std::nullopt, ls::MoveSubmitted{g, m.game_id}};
}

ls::LichessSafeExitResponse run_lichess_safe_exit_job(const std::string& base_url, const ls::LichessSafeExitJob& job,
                                                      const std::string& token) {
  const lichess::Client client(base_url);
  auto done = client.post_board_game_action(token, job.game_id, ls::to_string(job.action));
  if (done) return ls::SafeExitCompleted{job.game_id, job.worker_generation, job.action};
  ls::SafeExitFailed failed{job.game_id, job.worker_generation, job.action, retryable(done.error()),
                            retry_after_ms(done.error())};
  if (!refused(done.error())) return failed;
  // The service refuses to end a game that is already over (the clock ran
  // out, the game was mated or aborted there): then the end asked for has
  // come, and reading the game afterwards records how it really ended.
  auto game = client.stream_snapshot(token, job.game_id);
  if (game && ls::remote_status_is_closed(game->status))
    return ls::SafeExitCompleted{job.game_id, job.worker_generation, job.action};
  // It refuses an abort once both sides have moved there. Resigning instead
  // would turn the user's no-loss choice into a loss: the user is asked.
  if (job.action == ls::LichessSafeExitAction::Abort) {
    failed.abort_refused = true;
    failed.message = done.error().service_text();
    if (game)
      failed.game = ls::SnapshotResponse{job.worker_generation, game->game_id, game->moves, game->status,
                                         to_assigned(game->player_color), to_assigned(game->winner)};
  }
  return failed;
}

namespace {

template <typename T, typename Work>
channel::Receiver<T> spawn_one(Work work) {
  auto [sender, receiver] = channel::make_oneshot<T>();
  try {
    std::thread([sender = std::move(sender), work = std::move(work)]() mutable {
      // Whatever goes wrong in here, the dropped sender tells the pane that
      // no answer is coming.
      try {
        sender.send(work());
      } catch (...) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the sender went with it; the pane counts a lost worker.
  }
  return std::move(receiver);
}

}  // namespace

LichessInFlight spawn_lichess_job(const std::string& base_url, ls::LichessJob job, std::string token) {
  auto rx = spawn_one<LichessJobResult>(
      [base_url, job, token = std::move(token)] { return run_lichess_job(base_url, job, token); });
  return LichessInFlight{std::move(rx), std::move(job)};
}

std::shared_ptr<LichessStreamFeed> open_lichess_stream(const std::string& base_url, std::string game_id,
                                                       std::string token) {
  auto feed = std::make_shared<LichessStreamFeed>();
  try {
    std::thread([feed, base_url, game_id = std::move(game_id), token = std::move(token)] {
      try {
        const lichess::Client client(base_url);
        auto followed = client.follow_game(
            token, game_id,
            [&](const lichess::BoardGameSnapshot& s) {
              std::lock_guard lock(feed->mu);
              feed->latest = ls::SnapshotResponse{0, s.game_id, s.moves, s.status, to_assigned(s.player_color),
                                                  to_assigned(s.winner)};
              feed->delivered = true;
              return !feed->stop.load();
            },
            feed->stop);
        if (!followed) {
          std::lock_guard lock(feed->mu);
          feed->retry_after_ms = retry_after_ms(followed.error());
        }
      } catch (...) {
      }
      std::lock_guard lock(feed->mu);
      feed->ended = true;
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(feed->mu);
    feed->ended = true;
  }
  return feed;
}

LichessSafeExitInFlight spawn_lichess_safe_exit_job(const std::string& base_url, ls::LichessSafeExitJob job,
                                                    std::string token) {
  auto rx = spawn_one<ls::LichessSafeExitResponse>(
      [base_url, job, token = std::move(token)] { return run_lichess_safe_exit_job(base_url, job, token); });
  return LichessSafeExitInFlight{std::move(rx), std::move(job)};
}

// ---------------------------------------------------------------- queries

bool PaneApp::lichess_session() const {
  const auto* chess = session.chess();
  return chess && chess->view.mode == ChessMode::lichess_ai && chess->lichess;
}

bool PaneApp::lichess_game_active() const {
  return lichess.controller && lichess.controller->record().game_id &&
         lichess.controller->record().disposition != ls::LichessDisposition::Closed;
}

bool PaneApp::lichess_game_may_abort() const {
  // The service aborts a game only before both sides have moved. A move of
  // ours not confirmed yet may be there already, with the AI's answer.
  return lichess_game_active() && lichess.controller->record().moves.empty() &&
         !lichess.controller->record().pending_uci;
}

bool PaneApp::lichess_recovery_actions_active() const {
  if (!lichess_session() || session.chess()->finished) return false;
  if (lichess.controller) {
    const auto d = lichess.controller->record().disposition;
    if (d == ls::LichessDisposition::Offline || d == ls::LichessDisposition::Retry) return true;
  }
  const auto* chess = session.chess();
  if (chess->lichess->phase == LichessAiPhase::NeedsAttention) return true;
  if (!lichess.env->auth_token()) return true;
  return strings::contains(chess->status, "Retry") || strings::contains(chess->status, "retry") ||
         strings::contains(chess->status, "offline");
}

}  // namespace kelpyard::pane
