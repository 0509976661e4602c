/*
 * Turns a stored game record into jobs and folds their replies back into it. open loads or creates
 * the record and plans the first action; next_job and next_safe_exit_job hand work out, and the
 * apply functions check a reply against what is in flight before changing anything. A move or
 * challenge the service took leads to a read, and apply_reconcile compares that read's move list
 * with the record to settle, send, re-read or drop the pending move. record_ survives a restart,
 * while the pending action, the in-flight slots, suspended_ and the challenge memory last as long
 * as the object. An ordinary job and a safe exit exclude each other, so a reply must be applied,
 * or the work cleared, before the next hand-out.
 */
#include "lichess/controller.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "base/strings.h"
#include "chess/session.h"

namespace kelpyard::lichess_state {

namespace {

using D = LichessDisposition;
using SE = LichessSafeExitDisposition;

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// Stays at the maximum instead of wrapping to 0, so a generation cannot go backwards and match an
// old job.
uint64_t raised(uint64_t generation) { return generation == kU64Max ? generation : generation + 1; }

// The game active again, its retries started over.
void restart_retries(LichessGameRecord& next) {
  // Changes just the copy passed in: the caller still has to commit it. The worker generation is
  // left alone, so a caller that abandons a running job raises it separately.
  next.disposition = D::Active;
  next.retry_attempt = 0;
  next.next_retry_unix_ms.reset();
}


// An unknown colour stays unknown rather than defaulting to a side, which would turn a win into a
// loss for the wrong player.
std::optional<chess_puzzle::Color> chess_color(std::optional<LichessAssignedColor> c) {
  if (!c) return std::nullopt;
  return *c == LichessAssignedColor::White ? chess_puzzle::Color::White : chess_puzzle::Color::Black;
}

// Outcome and reason of a closed game from the service's status text, judged
// as the chess session judges it.
std::pair<LichessTerminalOutcome, LichessTerminalReason> judge_closed(std::string_view status,
                                                                      std::optional<LichessAssignedColor> winner,
                                                                      std::optional<LichessAssignedColor> player) {
  using O = LichessTerminalOutcome;
  using R = LichessTerminalReason;
  using CO = chess_puzzle::LichessAiOutcome;
  using CR = chess_puzzle::LichessAiEndReason;
  const chess_puzzle::LichessStatusEnd end =
      chess_puzzle::judge_lichess_status(status, chess_color(winner), chess_color(player));
  // Unknown and Other are the fallbacks: a status the session cannot place still yields a complete
  // result instead of an error.
  O outcome = O::Unknown;
  switch (end.outcome) {
    case CO::PlayerWin: outcome = O::PlayerWin; break;
    case CO::PlayerLoss: outcome = O::PlayerLoss; break;
    case CO::Draw: outcome = O::Draw; break;
    // Returns at once, so an aborted game carries the Aborted reason whatever reason the session
    // gave.
    case CO::Aborted: return {O::Aborted, R::Aborted};
    case CO::None:
    case CO::Unknown: break;
  }
  R reason = R::Other;
  switch (end.reason) {
    case CR::Checkmate: reason = R::Checkmate; break;
    case CR::Stalemate: reason = R::Stalemate; break;
    case CR::Resignation: reason = R::Resignation; break;
    case CR::Timeout: reason = R::Timeout; break;
    case CR::Draw: reason = R::Draw; break;
    case CR::Other: break;
  }
  return {outcome, reason};
}

// The game a job is about; none for a challenge.
std::optional<std::string> game_id_of(const LichessAction& action) {
  if (const auto* r = std::get_if<ReconcileAction>(&action)) return r->game_id;
  if (const auto* m = std::get_if<SubmitMoveAction>(&action)) return m->game_id;
  return std::nullopt;
}

// The game a reply names; none for a failure without one.
std::optional<std::string> game_id_of(const LichessJobResponse& response) {
  // One lambda serves the four reply types: a plain string is wrapped in an optional, while
  // JobFailed already holds one and may be empty.
  return std::visit([](const auto& r) -> std::optional<std::string> { return r.game_id; }, response);
}

}  // namespace

uint64_t worker_generation_of(const LichessJobResponse& response) {
  return std::visit([](const auto& r) { return r.worker_generation; }, response);
}

uint64_t retry_delay_ms(uint32_t attempt, std::optional<uint64_t> retry_after_ms) {
  // Attempts 0 and 1 both give no doubling. The cap of 16 keeps the shift well inside 64 bits
  // however large the attempt count grows.
  const uint32_t doublings = std::min<uint32_t>(attempt == 0 ? 0 : attempt - 1, 16);
  // Attempt 1 gives 500 ms, attempt 2 gives 1000, attempt 6 gives 16000; attempt 7 would give
  // 32000 and is cut to 30000.
  uint64_t delay = std::min<uint64_t>(uint64_t{500} << doublings, 30'000);
  // Applied after the cap, so a service asking for 60000 ms gets the full 60000; one asking for
  // 100 ms on the first failure still waits 500.
  if (retry_after_ms && *retry_after_ms > delay) delay = *retry_after_ms;
  return delay;
}

std::optional<LichessAction> initial_action_for_active(const LichessGameRecord& r) {
  // A requested exit goes out through next_safe_exit_job, so no ordinary work is planned beside
  // it.
  if (r.safe_exit_disposition == SE::RequestPending) return std::nullopt;
  if (!r.game_id) return ChallengeAction{r.requested_color, r.level};
  return ReconcileAction{*r.game_id};
}

// ---------------------------------------------------------------- opening

Result<LichessController> LichessController::open(LichessStateStore store, LichessScope scope, uint8_t level,
                                                  LichessRequestedColor color, uint64_t now) {
  // The level and colour arguments matter just when nothing is stored; an existing record keeps
  // its own.
  std::optional<LichessGameRecord> stored = KY_TRY(store.load(scope.scope_id));
  LichessGameRecord record;
  if (!stored) {
    record = KY_TRY(LichessGameRecord::create(std::move(scope), level, color, now));
    KY_TRY_VOID(store.save(record));
  } else {
    record = std::move(*stored);
    // The ids of the current session replace the stored ones when given; an absent id leaves the
    // stored one in place.
    if (scope.session_id) record.scope.session_id = scope.session_id;
    if (scope.correlation_id) record.scope.correlation_id = scope.correlation_id;
    if (record.safe_exit_disposition == SE::Retained) {
      // The game was kept running when an earlier sidecar closed: take it up again.
      record.safe_exit_disposition = SE::None;
      record.safe_exit_action.reset();
      record.disposition = D::Active;
      record.retry_attempt = 0;
      record.next_retry_unix_ms.reset();
      // Set by hand because this save does not go through commit, which normally stamps the time.
      record.updated_at_unix_ms = now;
    }
    // Checked before the save, so a record that fails validation is not written back.
    KY_TRY_VOID(record.validate());
    KY_TRY_VOID(store.save(record));
  }
  LichessController c(std::move(record), std::move(store));
  // With no safe exit, a record in Retry gets no action here: next_job builds it once the wait is
  // over. A pending request gets none either, since next_safe_exit_job reads it from the record. A
  // game awaiting its end is planned for a read, which is what can close it.
  switch (c.record_.safe_exit_disposition) {
    case SE::None:
      if (c.record_.disposition == D::Active) c.pending_action_ = initial_action_for_active(c.record_);
      break;
    case SE::AwaitingTerminal:
      if (c.record_.game_id) c.pending_action_ = ReconcileAction{*c.record_.game_id};
      break;
    default: break;
  }
  return c;
}

// Takes the copy by value and callers move theirs in, so afterwards they must read record_, not
// their own `next`. On a failed save record_ is untouched, which is why callers change the
// in-memory plan after this returns and not before. It does not raise the generation; that is the
// caller's decision.
Status LichessController::commit(LichessGameRecord changed, uint64_t now) {
  changed.updated_at_unix_ms = now;
  KY_TRY_VOID(store_.save(changed));
  record_ = std::move(changed);
  return {};
}

// Forgets the plan in memory without stopping a running worker. A caller that may leave one
// running raises the generation in the same step, so the late reply fails the generation check.
// suspended_, move_refused_ and the challenge memory are kept.
void LichessController::clear_work() {
  in_flight_job_.reset();
  in_flight_safe_exit_.reset();
  pending_action_.reset();
}

// ---------------------------------------------------------------- moves and jobs

Status LichessController::queue_move(std::string_view uci, uint64_t now) {
  if (suspended_) return fail("cannot queue a move while Lichess work is suspended");
  if (record_.disposition == D::Closed) return fail("cannot queue a move for a closed Lichess game");
  if (record_.safe_exit_disposition == SE::RequestPending || record_.safe_exit_disposition == SE::AwaitingTerminal ||
      record_.safe_exit_disposition == SE::Closed)
    return fail("cannot queue a move while Lichess safe exit is pending");
  if (!record_.game_id) return fail("cannot queue a move before a Lichess game exists");
  if (!is_uci_move_text(uci)) return fail("persisted Lichess move is invalid");
  // The same move may be queued again: it passes this check and starts over as unsent. A different
  // one is refused, since the record has room for one pending move.
  if (record_.pending_uci && *record_.pending_uci != uci) return fail("a different Lichess move is already pending");
  LichessGameRecord next = record_;
  next.pending_uci = std::string(uci);
  next.pending_uci_submitted = false;
  // Whatever job was out, such as a read of the game, is abandoned here in favour of the move.
  next.worker_generation = raised(next.worker_generation);
  restart_retries(next);
  KY_TRY_VOID(commit(std::move(next), now));
  clear_work();
  // Sent directly, without a read first: the move has just been queued. After a failure or a
  // restart the plan comes from initial_action_for_active instead, which reads the game before
  // sending.
  pending_action_ = SubmitMoveAction{*record_.game_id, std::string(uci)};
  return {};
}

Result<std::optional<LichessJob>> LichessController::next_job(uint64_t now) {
  // An empty result is not an error: it means there is nothing to hand out at present. Ordinary
  // jobs and safe exits share this gate, so at most one of either kind is out at a time.
  if (suspended_ || in_flight_job_ || in_flight_safe_exit_) return std::nullopt;
  const SE se = record_.safe_exit_disposition;
  if (se == SE::Retained || se == SE::RequestPending || se == SE::Closed) return std::nullopt;
  switch (record_.disposition) {
    case D::Retry:
      if (!record_.next_retry_unix_ms) return fail("persisted Lichess retry state is incomplete");
      // A wall clock now behind the moment the retry was set has been set
      // back and cannot time the wait: the caller's own schedule has.
      if (now < *record_.next_retry_unix_ms && now >= record_.updated_at_unix_ms) return std::nullopt;
      // apply_failure cleared the plan, so it is rebuilt from the record. A move whose request
      // timed out thus comes back as a read first; if the service does not list it and it still
      // fits, apply_reconcile plans the send.
      pending_action_ = initial_action_for_active(record_);
      break;
    case D::Active: break;
    case D::Offline:
    case D::Closed: return std::nullopt;
  }
  if (!pending_action_) return std::nullopt;
  LichessGameRecord next = record_;
  // A new generation per hand-out lets a reply be tied to this very job. retry_attempt is
  // deliberately not reset here: a job merely sent has not succeeded, and the backoff must keep
  // growing over consecutive failures.
  next.worker_generation = raised(next.worker_generation);
  next.disposition = D::Active;
  next.next_retry_unix_ms.reset();
  // Saved before the action is taken out of the plan, so after a failed save the action is still
  // there for the next call.
  KY_TRY_VOID(commit(std::move(next), now));
  LichessAction action = std::move(*pending_action_);
  pending_action_.reset();
  // What earlier sends of the challenge taught is added at hand-out, because the planned action is
  // built from the record, which does not hold it.
  if (auto* c = std::get_if<ChallengeAction>(&action)) {
    c->answer_lost = challenge_answer_lost_;
    c->games_before = games_before_challenge_.value_or(std::vector<std::string>{});
  }
  // The action is copied here before being moved into the job below. The copy is what
  // apply_response compares the reply with, and the generation is the one just saved.
  in_flight_job_ = InFlightJob{action, record_.worker_generation};
  return LichessJob{record_.scope.scope_id, std::move(action), record_.worker_generation};
}

// Plans a read without saving anything; next_job does the saving. It may replace a planned send of
// the pending move, which is not lost: the move stays in the record and apply_reconcile plans it
// again if it still fits. Returns false when a read cannot be planned now.
bool LichessController::request_reconcile() {
  if (suspended_ || record_.disposition != D::Active || in_flight_job_ || in_flight_safe_exit_) return false;
  if (record_.safe_exit_disposition != SE::None && record_.safe_exit_disposition != SE::AwaitingTerminal) return false;
  if (!record_.game_id) return false;
  pending_action_ = ReconcileAction{*record_.game_id};
  return true;
}

// ---------------------------------------------------------------- replies

LichessApplyOutcome LichessController::apply_response(LichessJobResponse response, uint64_t now) {
  using Rej = LichessRejected;
  const uint64_t generation = worker_generation_of(response);
  // Tested first, so the late answer of an abandoned job is reported as stale whatever else has
  // changed since. The rejections in this function leave the job in flight.
  if (generation != record_.worker_generation) return LichessApplyOutcome::reject(Rej::stale_generation);
  if (record_.disposition == D::Closed) return LichessApplyOutcome::reject(Rej::game_closed);
  if (!in_flight_job_) return LichessApplyOutcome::reject(Rej::no_job_in_flight);
  if (generation != in_flight_job_->worker_generation) return LichessApplyOutcome::reject(Rej::stale_generation);

  // A reference into in_flight_job_: it must not be used once one of the apply functions below has
  // cleared that slot.
  const LichessAction& action = in_flight_job_->action;
  // A challenge has no game to compare yet.
  if (const auto job_game = game_id_of(action); job_game && game_id_of(response) != job_game)
    return LichessApplyOutcome::reject(Rej::job_mismatch);

  if (auto* f = std::get_if<JobFailed>(&response)) {
    // Just a refused move is special. A refused challenge or read falls through to the ordinary
    // failure path, where retryable decides.
    if (f->refused && std::holds_alternative<SubmitMoveAction>(action)) return apply_refused_move(now);
    // Worked out before apply_failure, which resets in_flight_job_ and so ends the life of
    // `action`.
    const bool challenge = std::holds_alternative<ChallengeAction>(action);
    std::optional<std::vector<std::string>> games_before = f->games_before;
    const bool answer_lost = f->answer_lost;
    LichessApplyOutcome out = apply_failure(f->retryable, f->retry_after_ms, now);
    if (challenge && out.applied) {
      // Remembered for the next send: the list from before the first one,
      // and that a game may exist already.
      if (!games_before_challenge_ && games_before) games_before_challenge_ = std::move(games_before);
      // Set but not cleared by a later failure: once one send may have made a game, a later clean
      // failure does not disprove it. An accepted challenge clears it.
      if (answer_lost) challenge_answer_lost_ = true;
    }
    return out;
  }
  if (auto* c = std::get_if<ChallengeAccepted>(&response)) {
    if (!std::holds_alternative<ChallengeAction>(action)) return LichessApplyOutcome::reject(Rej::wrong_response_kind);
    return apply_challenge(std::move(*c), now);
  }
  if (auto* s = std::get_if<SnapshotResponse>(&response)) {
    if (!std::holds_alternative<ReconcileAction>(action)) return LichessApplyOutcome::reject(Rej::wrong_response_kind);
    return apply_reconcile(std::move(*s), now);
  }
  const auto& m = std::get<MoveSubmitted>(response);
  if (!std::holds_alternative<SubmitMoveAction>(action)) return LichessApplyOutcome::reject(Rej::wrong_response_kind);
  return apply_move_submitted(m, now);
}

// A reply the service accepted: the game is active again, its retries start
// over, no job is in flight, and the next pass reads the game.
LichessApplyOutcome LichessController::confirm_and_reconcile(LichessGameRecord next, uint64_t now,
                                                             LichessApplied applied) {
  // The caller must pass a record with a game id, as the read planned below dereferences it. The
  // generation is not raised, because the answered job is finished and next_job raises it for the
  // read.
  restart_retries(next);
  if (!commit(std::move(next), now)) return LichessApplyOutcome::reject(LichessRejected::state_not_saved);
  clear_work();
  pending_action_ = ReconcileAction{*record_.game_id};
  return LichessApplyOutcome::of(applied);
}

LichessApplyOutcome LichessController::apply_challenge(ChallengeAccepted reply, uint64_t now) {
  // Checked before the record is touched, so a malformed id is not stored; the job stays in flight
  // for back_off_unreadable_reply.
  if (!is_identifier(reply.game_id)) return LichessApplyOutcome::reject(LichessRejected::invalid_response);
  LichessGameRecord next = record_;
  next.game_id = reply.game_id;
  next.assigned_color = reply.assigned_color;
  // The time the answer was applied, later the start point for the game's duration.
  next.started_at_unix_ms = now;
  next.remote_status = "created";
  LichessApplyOutcome out = confirm_and_reconcile(std::move(next), now, LichessApplied::challenge_accepted);
  // Forgotten only once the game id is saved. If the save failed, the challenge may still have to
  // go out again and needs this memory.
  if (out.applied) {
    challenge_answer_lost_ = false;
    games_before_challenge_.reset();
  }
  return out;
}

LichessApplyOutcome LichessController::apply_reconcile(SnapshotResponse reply, uint64_t now, bool abandon_job) {
  using Rej = LichessRejected;
  // The whole reply is validated before any change, including its moves below, so one bad move
  // rejects the read and leaves record and plan as they were.
  if (!is_identifier(reply.game_id) || !is_remote_status_text(reply.status))
    return LichessApplyOutcome::reject(Rej::invalid_response);
  for (const auto& m : reply.moves)
    if (!is_uci_move_text(m)) return LichessApplyOutcome::reject(Rej::invalid_response);

  const size_t k = record_.moves.size();
  // The pending move was made after the k recorded moves, so it belongs at index k. With 4 moves
  // recorded, a reply of 6 whose index 4 is the pending move confirms it, and index 5 is the AI's
  // answer. A reply of 4 moves does not confirm it.
  const bool confirmed = record_.pending_uci && reply.moves.size() > k && reply.moves[k] == *record_.pending_uci;
  // A pending move not listed is sent only while it still fits: the service
  // has exactly the moves it was made on, and did not refuse it. Otherwise
  // it is dropped and the board follows the service.
  const bool still_to_send = record_.pending_uci && !confirmed && !record_.pending_uci_submitted &&
                             reply.moves.size() == k && !move_refused_;
  LichessGameRecord next = record_;
  // Set when a stream state settles a move whose request is still out: the raised generation makes
  // that request's later answer stale.
  if (abandon_job) next.worker_generation = raised(next.worker_generation);
  next.moves = reply.moves;
  next.remote_status = reply.status;
  // A reply without a colour keeps the one already known.
  if (reply.player_color) next.assigned_color = reply.player_color;
  // A submitted move is not dropped here: the service took it, so it stays pending until listed or
  // until the game closes. An unsent one is dropped when it was refused or the list has changed
  // length, for example 5 moves where the record had 4 and index 4 is another move.
  const bool dropped = record_.pending_uci && !confirmed && !record_.pending_uci_submitted && !still_to_send;
  if (confirmed || dropped) {
    next.pending_uci.reset();
    next.pending_uci_submitted = false;
  }
  // restart_retries is not used here because the disposition depends on whether the game has
  // closed, decided below.
  next.retry_attempt = 0;
  next.next_retry_unix_ms.reset();
  std::optional<std::string> dropped_uci = dropped ? record_.pending_uci : std::nullopt;
  const bool closed = remote_status_is_closed(reply.status);
  if (closed) {
    // A move the service never listed is dropped with the game.
    next.pending_uci.reset();
    next.pending_uci_submitted = false;
    next.safe_exit_disposition = SE::Closed;
    next.disposition = D::Closed;
    // A result already in the record is kept, so its times and its recorded flag are not
    // overwritten.
    if (!next.terminal_result) {
      if (!next.game_id) return LichessApplyOutcome::reject(Rej::invalid_response);
      LichessTerminalResult t;
      t.game_id = *next.game_id;
      t.player_color = next.assigned_color;
      t.winner = reply.winner;
      // Judged with the colour from `next`, which already includes one this reply may have
      // brought.
      std::tie(t.outcome, t.reason) = judge_closed(reply.status, reply.winner, next.assigned_color);
      t.remote_status = reply.status;
      t.moves = reply.moves;
      t.ply = reply.moves.size();
      // An unknown start (0) gives a duration of 0 rather than the time since the epoch, and a
      // clock set back behind the start also gives 0 instead of wrapping.
      t.duration_ms = next.started_at_unix_ms == 0 ? 0 : strings::saturating_sub(now, next.started_at_unix_ms);
      t.completed_at_unix_ms = now;
      next.terminal_result = std::move(t);
      // Marks the result as still to be recorded, which lets mark_result_recorded answer true
      // once.
      next.result_recorded = false;
      next.result_recorded_at_unix_ms.reset();
    }
  } else {
    next.disposition = D::Active;
  }
  if (!commit(std::move(next), now)) return LichessApplyOutcome::reject(Rej::state_not_saved);
  // From here on the save has succeeded. Either kind of in-flight work is released, and the plan
  // is chosen from the new record_.
  in_flight_job_.reset();
  in_flight_safe_exit_.reset();
  // The refusal has done its work: the read has either found the move in the list or dropped it.
  move_refused_ = false;
  // Kept for take_dropped_move so the session can withdraw its copy. Nothing is reported for a
  // closed game, where there is no move left to make.
  if (dropped_uci && !closed) dropped_move_ = std::move(dropped_uci);
  if (closed) {
    pending_action_.reset();
    return LichessApplyOutcome::of(LichessApplied::closed);
  }
  // A sent move the service does not list yet: read the game again. An
  // unsent one that still fits goes out now.
  if (record_.pending_uci_submitted)
    pending_action_ = ReconcileAction{*record_.game_id};
  else if (record_.pending_uci)
    pending_action_ = SubmitMoveAction{*record_.game_id, *record_.pending_uci};
  else
    pending_action_.reset();
  return LichessApplyOutcome::of(LichessApplied::reconciled);
}

LichessApplyOutcome LichessController::apply_move_submitted(const MoveSubmitted& reply, uint64_t now) {
  if (!record_.game_id || *record_.game_id != reply.game_id || !record_.pending_uci)
    return LichessApplyOutcome::reject(LichessRejected::job_mismatch);
  LichessGameRecord next = record_;
  // Accepted but not yet listed, so pending_uci stays. The flag makes apply_reconcile read the
  // game again instead of sending the move a second time.
  next.pending_uci_submitted = true;
  return confirm_and_reconcile(std::move(next), now, LichessApplied::action_confirmed);
}

// Shared by ordinary jobs, unreadable replies and safe exits. It leaves in_flight_safe_exit_ set,
// so the safe-exit path clears that itself.
LichessApplyOutcome LichessController::apply_failure(bool retryable, std::optional<uint64_t> retry_after_ms,
                                                     uint64_t now) {
  LichessGameRecord next = record_;
  LichessApplied applied;
  if (retryable) {
    const uint32_t n =
        next.retry_attempt == std::numeric_limits<uint32_t>::max() ? next.retry_attempt : next.retry_attempt + 1;
    next.retry_attempt = n;
    // With now at 10000, a first failure sets the retry for 10500; a second at 10600 sets it for
    // 11600. The sum saturates, so a huge retry-after cannot wrap into the past.
    next.next_retry_unix_ms = strings::saturating_add(now, retry_delay_ms(n, retry_after_ms));
    next.disposition = D::Retry;
    applied = LichessApplied::retry_scheduled;
  } else {
    // next_job hands nothing out in this state until a call such as retry_now makes the record
    // active again.
    next.disposition = D::Offline;
    next.next_retry_unix_ms.reset();
    applied = LichessApplied::offline;
  }
  if (!commit(std::move(next), now)) return LichessApplyOutcome::reject(LichessRejected::state_not_saved);
  // The plan is dropped too, since next_job rebuilds it from the record when the retry is due.
  in_flight_job_.reset();
  pending_action_.reset();
  return LichessApplyOutcome::of(applied);
}

LichessApplyOutcome LichessController::apply_stream_state(SnapshotResponse state, uint64_t now) {
  using Rej = LichessRejected;
  if (record_.disposition == D::Closed) return LichessApplyOutcome::reject(Rej::game_closed);
  // These states are not tied to a job, so the code for a stale reply is used to say that the
  // controller is not following the game now.
  if (suspended_ || record_.disposition == D::Offline || record_.safe_exit_disposition == SE::Retained)
    return LichessApplyOutcome::reject(Rej::stale_generation);
  if (!record_.game_id || *record_.game_id != state.game_id) return LichessApplyOutcome::reject(Rej::job_mismatch);
  // The service lists the move being sent: the move is settled whatever its
  // request is doing (it may hang until its time-out), so the AI's reply on
  // the same line shows at once.
  const size_t k = record_.moves.size();
  const bool settles_move = in_flight_job_ && !in_flight_safe_exit_ &&
                            std::holds_alternative<SubmitMoveAction>(in_flight_job_->action) &&
                            record_.pending_uci && state.moves.size() > k && state.moves[k] == *record_.pending_uci;
  // While other work is out the state is turned away, because applying it would clear the
  // in-flight slot and that work's own reply would then be rejected.
  if ((in_flight_job_ && !settles_move) || in_flight_safe_exit_) return LichessApplyOutcome::reject(Rej::job_mismatch);
  // A safe exit still to be sent stays planned; the state only updates the game.
  const bool exit_pending = record_.safe_exit_disposition == SE::RequestPending;
  LichessApplyOutcome out = apply_reconcile(std::move(state), now, settles_move);
  if (exit_pending && out.is(LichessApplied::reconciled)) pending_action_.reset();
  return out;
}

LichessApplyOutcome LichessController::back_off_unreadable_reply(uint64_t now) {
  if (!in_flight_job_) return LichessApplyOutcome::reject(LichessRejected::no_job_in_flight);
  // Counted as retryable with no wait named by the service. A failed save is passed on as it is;
  // otherwise the outcome is relabelled so the caller can tell an unreadable reply from an
  // ordinary failure.
  LichessApplyOutcome out = apply_failure(true, std::nullopt, now);
  return out.rejected ? out : LichessApplyOutcome::of(LichessApplied::reply_unreadable);
}

LichessApplyOutcome LichessController::apply_refused_move(uint64_t now) {
  // The move may be in the service's list already (its first answer was
  // lost), or no longer legal there: either way the game is read, not the
  // move sent again.
  LichessGameRecord next = record_;
  // pending_uci stays in the record for now: the coming read has to compare it with the service's
  // list.
  restart_retries(next);
  if (!commit(std::move(next), now)) return LichessApplyOutcome::reject(LichessRejected::state_not_saved);
  clear_work();
  // Stops apply_reconcile from planning the same move again when the list is unchanged, which
  // would otherwise look like a move that still fits.
  move_refused_ = true;
  pending_action_ = ReconcileAction{*record_.game_id};
  return LichessApplyOutcome::of(LichessApplied::move_refused);
}

// ---------------------------------------------------------------- runtime decisions

Status LichessController::set_offline(uint64_t now) {
  // A closed game has no work to stop, so this succeeds without a save.
  if (record_.disposition == D::Closed) return {};
  LichessGameRecord next = record_;
  next.worker_generation = raised(next.worker_generation);
  // Saved in the record, so a later open also plans nothing for the game; suspended_ covers this
  // object until retry_now or a requested exit lifts it.
  next.disposition = D::Offline;
  next.next_retry_unix_ms.reset();
  KY_TRY_VOID(commit(std::move(next), now));
  clear_work();
  suspended_ = true;
  return {};
}

Status LichessController::retry_now(uint64_t now) {
  if (record_.disposition == D::Closed) return fail("cannot retry a closed Lichess game");
  LichessGameRecord next = record_;
  next.worker_generation = raised(next.worker_generation);
  restart_retries(next);
  KY_TRY_VOID(commit(std::move(next), now));
  clear_work();
  // Read after clear_work and from the saved record: no game gives a challenge, a known game gives
  // a read. A pending exit gives no action here and goes out through next_safe_exit_job, which is
  // free again once suspended_ is false.
  pending_action_ = initial_action_for_active(record_);
  suspended_ = false;
  return {};
}

Status LichessController::cancel_runtime_work(uint64_t now) {
  LichessGameRecord next = record_;
  // The disposition is left as it was, unlike in set_offline, so a later open can carry on with
  // the game. The raised generation makes replies of running workers stale.
  next.worker_generation = raised(next.worker_generation);
  KY_TRY_VOID(commit(std::move(next), now));
  clear_work();
  suspended_ = true;
  return {};
}

// ---------------------------------------------------------------- safe exit

Result<bool> LichessController::request_safe_exit(std::optional<LichessSafeExitAction> action, uint64_t now) {
  // Returns true when an exit job is to follow and false when the game is simply kept.
  if (record_.disposition == D::Closed) return fail("cannot exit a closed Lichess game");
  if (action && !record_.game_id) return fail("cannot end a Lichess game before it exists");
  LichessGameRecord next = record_;
  next.worker_generation = raised(next.worker_generation);
  // An absent action also clears one left from an earlier request.
  next.safe_exit_action = action;
  if (action) {
    restart_retries(next);
    next.safe_exit_disposition = SE::RequestPending;
  } else {
    next.safe_exit_disposition = SE::Retained;
  }
  KY_TRY_VOID(commit(std::move(next), now));
  clear_work();
  // An action lifts a suspension, for instance after set_offline, so that the exit can be sent;
  // keeping the game suspends this controller instead.
  suspended_ = !action.has_value();
  return action.has_value();
}

Result<std::optional<LichessSafeExitJob>> LichessController::next_safe_exit_job(uint64_t now) {
  if (suspended_ || in_flight_job_ || in_flight_safe_exit_ || record_.safe_exit_disposition != SE::RequestPending)
    return std::nullopt;
  switch (record_.disposition) {
    case D::Retry:
      if (!record_.next_retry_unix_ms) return fail("persisted Lichess retry state is incomplete");
      if (now < *record_.next_retry_unix_ms) return std::nullopt;
      break;
    case D::Active: break;
    case D::Offline:
    case D::Closed: return std::nullopt;
  }
  if (!record_.game_id) return fail("persisted Lichess safe exit has no game");
  if (!record_.safe_exit_action) return fail("persisted Lichess safe exit has no action");
  LichessGameRecord next = record_;
  // As in next_job, a fresh generation is saved before the work goes out. The disposition stays
  // RequestPending, so after a crash or a retryable failure the request is still in the record and
  // can be sent again.
  next.worker_generation = raised(next.worker_generation);
  next.disposition = D::Active;
  next.next_retry_unix_ms.reset();
  KY_TRY_VOID(commit(std::move(next), now));
  in_flight_safe_exit_ = InFlightSafeExit{*record_.game_id, record_.worker_generation, *record_.safe_exit_action};
  return LichessSafeExitJob{record_.scope.scope_id, *record_.game_id, record_.worker_generation,
                            *record_.safe_exit_action};
}

LichessApplyOutcome LichessController::apply_safe_exit_response(LichessSafeExitResponse response, uint64_t now) {
  using Rej = LichessRejected;
  // Copied out of the response, so the three values stay valid when parts of it are moved from
  // further down.
  const auto [game_id, generation, action] = std::visit(
      [](const auto& r) {
        return std::tuple<std::string, uint64_t, LichessSafeExitAction>(r.game_id, r.worker_generation, r.action);
      },
      response);
  if (generation != record_.worker_generation) return LichessApplyOutcome::reject(Rej::stale_generation);
  if (record_.disposition == D::Closed) return LichessApplyOutcome::reject(Rej::game_closed);
  if (!in_flight_safe_exit_) return LichessApplyOutcome::reject(Rej::no_job_in_flight);
  if (generation != in_flight_safe_exit_->worker_generation) return LichessApplyOutcome::reject(Rej::stale_generation);
  if (game_id != in_flight_safe_exit_->game_id) return LichessApplyOutcome::reject(Rej::job_mismatch);
  // A reply that the game was resigned when an abort was asked is taken as
  // the service's word on how the game ended. The runtime never resigns in an
  // abort's place (a refused abort comes back as abort_refused).
  const bool resigned_instead = in_flight_safe_exit_->action == LichessSafeExitAction::Abort &&
                                action == LichessSafeExitAction::Resign &&
                                std::holds_alternative<SafeExitCompleted>(response);
  if (action != in_flight_safe_exit_->action && !resigned_instead)
    return LichessApplyOutcome::reject(Rej::wrong_response_kind);
  if (auto* f = std::get_if<SafeExitFailed>(&response)) {
    // `action` equals the asked one on this path, since the resigned exception above covers
    // completed replies alone. Other failures keep the request and follow the usual backoff.
    if (f->abort_refused && action == LichessSafeExitAction::Abort) return apply_abort_refused(std::move(f->game), now);
    return apply_safe_exit_failure(f->retryable, f->retry_after_ms, now);
  }

  LichessGameRecord next = record_;
  // Stores what the service reports was done, which may be a resignation where an abort was asked.
  next.safe_exit_action = action;
  // The game is not closed yet: a read has to show a closed status first. Until then next_job may
  // hand out reads, while queue_move refuses new moves.
  next.safe_exit_disposition = SE::AwaitingTerminal;
  return confirm_and_reconcile(std::move(next), now, LichessApplied::action_confirmed);
}

LichessApplyOutcome LichessController::apply_safe_exit_failure(bool retryable, std::optional<uint64_t> retry_after_ms,
                                                               uint64_t now) {
  // The same backoff as a job's failure; the request stays pending.
  LichessApplyOutcome out = apply_failure(retryable, retry_after_ms, now);
  if (out.rejected) return out;
  // Frees in_flight_safe_exit_, without which next_safe_exit_job would hand nothing out when the
  // retry is due.
  clear_work();
  return out;
}

LichessApplyOutcome LichessController::apply_abort_refused(std::optional<SnapshotResponse> game, uint64_t now) {
  // Nothing was ended: the request is dropped and the game runs on. What the
  // service said about the game comes in as a read would, so the record (and
  // the dialog's offer) follow its moves.
  LichessGameRecord next = record_;
  next.worker_generation = raised(next.worker_generation);
  next.safe_exit_disposition = SE::None;
  next.safe_exit_action.reset();
  restart_retries(next);
  // Saved on its own before the snapshot is looked at, so the request is gone even if the snapshot
  // is absent or cannot be applied.
  if (!commit(std::move(next), now)) return LichessApplyOutcome::reject(LichessRejected::state_not_saved);
  clear_work();
  // The fallback plan: it stands if the snapshot below is missing, names another game or is
  // rejected. When the snapshot is applied, apply_reconcile replaces it.
  pending_action_ = ReconcileAction{*record_.game_id};
  if (game && game->game_id == *record_.game_id) {
    game->worker_generation = record_.worker_generation;
    LichessApplyOutcome read = apply_reconcile(std::move(*game), now);
    // A game that turns out to have ended is reported as closed, as there is nothing left to
    // choose. Otherwise the caller hears of the refused abort, whatever became of the snapshot.
    if (read.is(LichessApplied::closed)) return read;
  }
  return LichessApplyOutcome::of(LichessApplied::abort_refused);
}

Result<bool> LichessController::mark_result_recorded(uint64_t now) {
  if (!record_.terminal_result) return fail("cannot record a result before terminal reconciliation");
  // False tells the caller the result was already marked, so a repeated call changes nothing and
  // does not move the recorded time.
  if (record_.result_recorded) return false;
  LichessGameRecord next = record_;
  next.result_recorded = true;
  next.result_recorded_at_unix_ms = now;
  KY_TRY_VOID(commit(std::move(next), now));
  return true;
}

}  // namespace kelpyard::lichess_state
