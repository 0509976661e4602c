// The game controller: one game against the Lichess AI as a crash-safe state
// machine over its stored record. It decides the next piece of network work
// (create the game, read it back, send the player's move, resign or abort),
// hands it out one job at a time and takes the reply back; the sidecar runs
// the jobs on worker threads. It never touches the network itself.
//
// Save, then apply: every change is made to a copy of the record, the copy is
// saved, and only a successful save replaces the record and moves the
// in-memory plan. A sidecar that dies at any moment leaves a record the next
// one resumes from.
//
// Every job carries the record's worker generation as it was right after the
// hand-out; any plan change that could leave a job running raises it, so a
// late reply of an abandoned job is recognised and dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "lichess/state.h"
#include "lichess/store.h"

namespace kelpyard::lichess_state {

// ---- the work handed out

struct ChallengeAction {
  LichessRequestedColor requested_color = LichessRequestedColor::White;
  uint8_t level = 1;
  // An earlier send of this challenge may have made a game whose answer was
  // lost: the account's ongoing games are looked at first, and a new one
  // (not in `games_before`, the games listed before the first send) is taken
  // up instead of a second game being made.
  bool answer_lost = false;
  std::vector<std::string> games_before = {};
  friend bool operator==(const ChallengeAction&, const ChallengeAction&) = default;
};
struct ReconcileAction {
  std::string game_id;
  friend bool operator==(const ReconcileAction&, const ReconcileAction&) = default;
};
struct SubmitMoveAction {
  std::string game_id;
  std::string uci;
  friend bool operator==(const SubmitMoveAction&, const SubmitMoveAction&) = default;
};
using LichessAction = std::variant<ChallengeAction, ReconcileAction, SubmitMoveAction>;

struct LichessJob {
  std::string scope_id;
  LichessAction action;
  uint64_t worker_generation = 0;
  friend bool operator==(const LichessJob&, const LichessJob&) = default;
};

// ---- the replies

struct ChallengeAccepted {
  uint64_t worker_generation = 0;
  std::string game_id;
  std::optional<LichessAssignedColor> assigned_color;
};
struct SnapshotResponse {
  uint64_t worker_generation = 0;
  std::string game_id;
  std::vector<std::string> moves;
  std::string status;
  std::optional<LichessAssignedColor> player_color;
  std::optional<LichessAssignedColor> winner;
};
struct MoveSubmitted {
  uint64_t worker_generation = 0;
  std::string game_id;
};
struct JobFailed {
  uint64_t worker_generation = 0;
  std::optional<std::string> game_id;  // absent for a challenge
  bool retryable = false;
  std::optional<uint64_t> retry_after_ms;
  // The service read the request and refused it (a 400): for a move, the
  // game is read again rather than the move sent again.
  bool refused = false;
  // For a challenge: the account's ongoing games listed before it was sent,
  // and whether it may have made a game although its answer never came (a
  // time-out, a broken connection, a gateway's error).
  std::optional<std::vector<std::string>> games_before = std::nullopt;
  bool answer_lost = false;
};
using LichessJobResponse = std::variant<ChallengeAccepted, SnapshotResponse, MoveSubmitted, JobFailed>;

uint64_t worker_generation_of(const LichessJobResponse& response);

struct LichessSafeExitJob {
  std::string scope_id;
  std::string game_id;
  uint64_t worker_generation = 0;
  LichessSafeExitAction action = LichessSafeExitAction::Resign;
  friend bool operator==(const LichessSafeExitJob&, const LichessSafeExitJob&) = default;
};

struct SafeExitCompleted {
  std::string game_id;
  uint64_t worker_generation = 0;
  LichessSafeExitAction action = LichessSafeExitAction::Resign;
};
struct SafeExitFailed {
  std::string game_id;
  uint64_t worker_generation = 0;
  LichessSafeExitAction action = LichessSafeExitAction::Resign;
  bool retryable = false;
  std::optional<uint64_t> retry_after_ms;
  // The service refused an abort (both sides have moved there): nothing is
  // ended, and the game as the service then had it, when it could be read.
  bool abort_refused = false;
  std::optional<SnapshotResponse> game = std::nullopt;
  // The service's own words for the refusal, when it gave some.
  std::optional<std::string> message = std::nullopt;
};
using LichessSafeExitResponse = std::variant<SafeExitCompleted, SafeExitFailed>;

// ---- what applying a reply did

enum class LichessApplied : uint8_t {
  challenge_accepted,
  reconciled,
  action_confirmed,
  retry_scheduled,
  offline,
  closed,
  // The service refused the player's move: the game is read again and the
  // move, if the service does not list it, is dropped.
  move_refused,
  // A reply that could not be read: retried with the usual backoff.
  reply_unreadable,
  // The service refused the abort: the exit request is dropped, the game
  // runs on, and the user chooses again (resigning is a loss, so it is never
  // sent in the abort's place).
  abort_refused,
};
enum class LichessRejected : uint8_t {
  no_job_in_flight,
  stale_generation,
  job_mismatch,
  wrong_response_kind,
  invalid_response,
  game_closed,
  state_not_saved,
};

// Exactly one of the two is set.
struct LichessApplyOutcome {
  std::optional<LichessApplied> applied;
  std::optional<LichessRejected> rejected;

  static LichessApplyOutcome of(LichessApplied a) { return {a, std::nullopt}; }
  static LichessApplyOutcome reject(LichessRejected r) { return {std::nullopt, r}; }
  bool is(LichessApplied a) const { return applied == a; }
  friend bool operator==(const LichessApplyOutcome&, const LichessApplyOutcome&) = default;
};

// The retry delay after the n-th consecutive failure (n >= 1): 500 ms doubled
// per failure, at most 30 s; a longer retry-after from the service wins.
uint64_t retry_delay_ms(uint32_t attempt, std::optional<uint64_t> retry_after_ms);

// The work a record calls for when the plan is rebuilt from the record alone.
// A pending move whose outcome is not known (it may have reached the service
// while its answer was lost) is never sent from here: the game is read first,
// and the move goes out only when the service does not list it yet.
std::optional<LichessAction> initial_action_for_active(const LichessGameRecord& record);

struct InFlightSafeExit {
  std::string game_id;
  uint64_t worker_generation = 0;
  LichessSafeExitAction action = LichessSafeExitAction::Resign;
};
struct InFlightJob {
  LichessAction action;
  uint64_t worker_generation = 0;
};

class LichessController {
 public:
  // Loads the scope's record (or makes and saves a new one with this level
  // and colour); a game kept running by an earlier sidecar is resumed.
  static Result<LichessController> open(LichessStateStore store, LichessScope scope, uint8_t level,
                                        LichessRequestedColor color, uint64_t now);

  Status queue_move(std::string_view uci, uint64_t now);
  Result<std::optional<LichessJob>> next_job(uint64_t now);
  bool request_reconcile();
  LichessApplyOutcome apply_response(LichessJobResponse response, uint64_t now);
  // A board state from the game's long-lived stream, applied as a read of
  // the game is (its generation is not looked at). Refused while a job or a
  // safe exit is in flight (job_mismatch; the caller keeps the state for
  // later), for another game, and for a game that is closed, offline,
  // suspended or kept for another sidecar. One exception: a state that lists
  // the pending move settles it while the move's own request is still out;
  // that request is abandoned (the generation is raised, so its late answer
  // is stale) and no job is in flight afterwards.
  LichessApplyOutcome apply_stream_state(SnapshotResponse state, uint64_t now);
  // After apply_response refused a reply as invalid (its job stays in flight):
  // the job counts as failed and is retried with the usual backoff, so a
  // reply that cannot be read is never asked for again at once.
  LichessApplyOutcome back_off_unreadable_reply(uint64_t now);
  Status set_offline(uint64_t now);
  Status retry_now(uint64_t now);
  Status cancel_runtime_work(uint64_t now);
  // Absent: keep the game running and let this sidecar go.
  Result<bool> request_safe_exit(std::optional<LichessSafeExitAction> action, uint64_t now);
  Result<std::optional<LichessSafeExitJob>> next_safe_exit_job(uint64_t now);
  LichessApplyOutcome apply_safe_exit_response(LichessSafeExitResponse response, uint64_t now);
  Result<bool> mark_result_recorded(uint64_t now);

  const LichessGameRecord& record() const { return record_; }
  const LichessStateStore& store() const { return store_; }
  const std::optional<LichessAction>& pending_action() const { return pending_action_; }
  const std::optional<InFlightJob>& in_flight_job() const { return in_flight_job_; }
  const std::optional<InFlightSafeExit>& in_flight_safe_exit() const { return in_flight_safe_exit_; }
  bool suspended() const { return suspended_; }
  // The pending move the last read of the game dropped (refused, or no longer
  // fitting the service's position), once; the session's copy goes with it.
  std::optional<std::string> take_dropped_move() { return std::exchange(dropped_move_, std::nullopt); }

 private:
  LichessController(LichessGameRecord record, LichessStateStore store)
      : record_(std::move(record)), store_(std::move(store)) {}

  // Saves the changed copy (with updated_at = now) and adopts it.
  Status commit(LichessGameRecord changed, uint64_t now);
  LichessApplyOutcome confirm_and_reconcile(LichessGameRecord next, uint64_t now, LichessApplied applied);
  void clear_work();
  LichessApplyOutcome apply_challenge(ChallengeAccepted reply, uint64_t now);
  LichessApplyOutcome apply_reconcile(SnapshotResponse reply, uint64_t now, bool abandon_job = false);
  LichessApplyOutcome apply_move_submitted(const MoveSubmitted& reply, uint64_t now);
  LichessApplyOutcome apply_failure(bool retryable, std::optional<uint64_t> retry_after_ms, uint64_t now);
  LichessApplyOutcome apply_refused_move(uint64_t now);
  LichessApplyOutcome apply_abort_refused(std::optional<SnapshotResponse> game, uint64_t now);
  LichessApplyOutcome apply_safe_exit_failure(bool retryable, std::optional<uint64_t> retry_after_ms, uint64_t now);

  LichessGameRecord record_;
  LichessStateStore store_;
  std::optional<InFlightSafeExit> in_flight_safe_exit_;
  std::optional<LichessAction> pending_action_;
  std::optional<InFlightJob> in_flight_job_;
  bool suspended_ = false;
  // The service refused the pending move; the next read of the game settles it.
  bool move_refused_ = false;
  std::optional<std::string> dropped_move_;
  // The challenge's earlier sends (see ChallengeAction): kept until a game
  // is known.
  bool challenge_answer_lost_ = false;
  std::optional<std::vector<std::string>> games_before_challenge_;
};

}  // namespace kelpyard::lichess_state
