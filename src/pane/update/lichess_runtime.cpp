// The sidecar's Lichess game as the update step runs it: each pass applies a
// finished job's answer and the stream's newest state to the controller,
// mirrors the record into the chess session and hands the next job to a
// worker (pane/app/lichess_runtime.h); the exit dialog and the stops.
#include <algorithm>
#include <chrono>
#include <utility>

#include "base/strings.h"
#include "lichess/token.h"
#include "pane/app/app.h"
#include "pane/app/lichess_runtime.h"
#include "stats/store.h"

namespace kelpyard::pane {

namespace ls = lichess_state;
using chess_puzzle::LichessAiPhase;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr auto kSlowPoll = seconds(15);
constexpr auto kGamePoll = seconds(5);

std::optional<chess_puzzle::Color> to_chess(std::optional<ls::LichessAssignedColor> c) {
  if (!c) return std::nullopt;
  return *c == ls::LichessAssignedColor::White ? chess_puzzle::Color::White : chess_puzzle::Color::Black;
}

ls::LichessRequestedColor to_requested(cli::LichessColorArg c) {
  switch (c) {
    case cli::LichessColorArg::White: return ls::LichessRequestedColor::White;
    case cli::LichessColorArg::Black: return ls::LichessRequestedColor::Black;
    case cli::LichessColorArg::Random: break;
  }
  return ls::LichessRequestedColor::Random;
}

// Unreadable replies in a row before the screen says so.
constexpr uint32_t kUnreadableBeforeNotice = 3;

time::MonoInstant after_ms(time::MonoInstant now, uint64_t due_ms, uint64_t now_ms) {
  const uint64_t wait = due_ms > now_ms ? due_ms - now_ms : 0;
  // A wait beyond a day is as good as one day: the user can always press r.
  return now + milliseconds(std::min<uint64_t>(wait, 86'400'000));
}

void show_exit_dialog(PaneState& app, time::MonoInstant now) {
  if (app.screen == PaneScreen::activity) {
    app.overlay_opened_at = now;
    if (app.flow == ProductFlow::result) app.completion_deadline.reset();
  }
  app.screen = PaneScreen::lichess_exit;
}

void set_dialog(PaneState& app, std::string message, std::uint8_t row, LichessExitPhase phase) {
  app.lichess.exit_dialog = LichessExitDialog{std::move(message), row, phase};
}

}  // namespace

// ---------------------------------------------------------------- the controller

Status PaneApp::ensure_lichess_controller(std::uint64_t now_ms) {
  if (lichess.controller) return {};
  if (!lichess.store_root) return fail("Lichess state storage unavailable");
  ls::LichessScope scope = KY_TRY(lichess.env->scope());
  if (lichess.window_scope_id) scope.scope_id = *lichess.window_scope_id;
  const std::uint8_t level = std::clamp<std::uint8_t>(args.lichess_level, 1, 8);
  lichess.controller = KY_TRY(ls::LichessController::open(ls::LichessStateStore{*lichess.store_root}, std::move(scope),
                                                          level, to_requested(args.lichess_color), now_ms));
  KY_TRY_VOID(restore_lichess_session_from_record());
  const time::MonoInstant now = lichess.env->now();
  const ls::LichessGameRecord& record = lichess.controller->record();
  switch (record.safe_exit_disposition) {
    case ls::LichessSafeExitDisposition::AwaitingTerminal:
      lichess.close_after_result = true;
      lichess.worker.resume(now);
      set_dialog(*this, "Confirming the remote terminal state", 1, LichessExitPhase::confirming);
      show_exit_dialog(*this, now);
      break;
    case ls::LichessSafeExitDisposition::RequestPending:
      lichess.close_after_result = true;
      if (record.disposition == ls::LichessDisposition::Offline) {
        // Nothing sends an offline request by itself; the sending phase
        // would take no key. Offer the retry instead.
        set_lichess_exit_failed("Could not end the game | Retry, Resume, or keep active");
        break;
      }
      lichess.worker.suspend();
      set_dialog(*this, "Resuming the pending safe-exit request", 1, LichessExitPhase::sending);
      show_exit_dialog(*this, now);
      break;
    case ls::LichessSafeExitDisposition::Closed:
      if (record.safe_exit_action && !record.result_recorded) lichess.close_after_result = true;
      break;
    case ls::LichessSafeExitDisposition::None:
    case ls::LichessSafeExitDisposition::Retained:
      // Nothing reads an offline game by itself: without this the board
      // would wait on the AI's reply, or on the game's start, for good.
      if (auto* chess = session.chess(); chess && record.disposition == ls::LichessDisposition::Offline)
        chess->set_lichess_offline_status(lichess_retry_suffix(kLichessPausedNotice));
      break;
  }
  if (record.disposition == ls::LichessDisposition::Retry && record.next_retry_unix_ms)
    lichess.worker.next_poll_at = after_ms(now, *record.next_retry_unix_ms, now_ms);
  return {};
}

Status PaneApp::restore_lichess_session_from_record() {
  auto* chess = session.chess();
  if (!lichess.controller || !chess) return {};
  // A move the controller dropped is not kept on top of the service's board.
  if (auto dropped = lichess.controller->take_dropped_move(); dropped && chess->lichess &&
                                                              chess->lichess->pending_uci == dropped)
    chess->lichess->pending_uci.reset();
  const ls::LichessGameRecord& r = lichess.controller->record();
  if (!r.game_id) return {};
  if (!r.terminal_result) {
    KY_TRY_VOID(
        chess->restore_lichess_game(r.game_id, r.moves, r.remote_status, to_chess(r.assigned_color), r.pending_uci));
    if (lichess.move_refusal && chess->lichess && !chess->lichess->pending_uci)
      chess->status = lichess_refusal_status(
          *lichess.move_refusal, chess->lichess->phase == LichessAiPhase::YourMove ? "your move" : "bot thinking");
    return {};
  }
  const ls::LichessTerminalResult& t = *r.terminal_result;
  chess->apply_lichess_snapshot_with_timing(r.game_id, r.moves, r.remote_status, to_chess(r.assigned_color),
                                            to_chess(t.winner), t.duration_ms, t.completed_at_unix_ms / 1000);
  if (chess->lichess && chess->lichess->phase == LichessAiPhase::NeedsAttention)
    return fail("persisted Lichess terminal game has an invalid move list");
  return {};
}

// ---------------------------------------------------------------- each pass

void PaneApp::follow_lichess_stream(time::MonoInstant now, std::uint64_t now_ms, const std::string& token) {
  ls::LichessController& ctl = *lichess.controller;
  const ls::LichessGameRecord& r = ctl.record();
  LichessGameStream& st = lichess.worker.stream;
  const bool wanted = r.game_id && r.disposition != ls::LichessDisposition::Offline &&
                      r.disposition != ls::LichessDisposition::Closed && !ctl.suspended() &&
                      r.safe_exit_disposition != ls::LichessSafeExitDisposition::Retained;
  if (!wanted || (st.feed && st.game_id != *r.game_id)) st.stop();
  if (!wanted) return;
  if (!st.feed) {
    if (st.reopen_at && now < *st.reopen_at) return;
    st.game_id = *r.game_id;
    st.reopen_at.reset();
    st.feed = lichess.env->open_stream(st.game_id, token);
  }
  std::optional<ls::SnapshotResponse> got;
  bool ended = false;
  bool delivered = false;
  std::optional<std::uint64_t> retry_after;
  {
    std::lock_guard lock(st.feed->mu);
    got = std::exchange(st.feed->latest, std::nullopt);
    ended = st.feed->ended;
    delivered = st.feed->delivered;
    retry_after = st.feed->retry_after_ms;
  }
  if (got) {
    // Only a state that moves the game on shows the stream works: a stream
    // cut after repeating what was known backs off like one that failed.
    const bool news = got->moves != r.moves || got->status != r.remote_status;
    const ls::LichessApplyOutcome outcome = ctl.apply_stream_state(*got, now_ms);
    if (outcome.applied) {
      if (news) st.failures = 0;
      // A state that settled the move being sent leaves its request behind.
      if (!ctl.in_flight_job()) lichess.worker.in_flight.reset();
      (void)restore_lichess_session_from_record();
      // A move that still fits after the read goes out now.
      if (ctl.pending_action()) lichess.worker.next_poll_at = now;
    } else if (outcome.rejected == ls::LichessRejected::job_mismatch &&
               (ctl.in_flight_job() || ctl.in_flight_safe_exit())) {
      // Kept for the pass after the job's answer, unless a newer state came.
      std::lock_guard lock(st.feed->mu);
      if (!st.feed->latest) st.feed->latest = std::move(got);
    } else if (outcome.rejected == ls::LichessRejected::job_mismatch ||
               outcome.rejected == ls::LichessRejected::invalid_response) {
      // A stream that speaks of another game, or whose states cannot be
      // read, is no stream of this one: it is dropped like one that failed,
      // and the game is read meanwhile.
      ended = true;
      delivered = false;
    }
  }
  if (ended) {
    st.feed.reset();
    if (st.failures < UINT32_MAX) ++st.failures;
    // A rate limit's pause holds for the stream as for the game's reads.
    st.reopen_at = after_ms(now, ls::retry_delay_ms(st.failures, retry_after), 0);
    // A stream refused before it said anything (a login no longer valid, a
    // game gone) is not waited out: the game is read now, and a read that
    // fails says why, as a stream cannot. A rate limit holds for reads too.
    if (!delivered && !retry_after && (!lichess.worker.next_poll_at || *lichess.worker.next_poll_at > now))
      lichess.worker.next_poll_at = now;
  }
}

void PaneApp::sync_lichess_ai() {
  if (!lichess_session() || chess_window.child || lichess.worker.suspended || lichess.worker.closed) {
    lichess.worker.stream.stop();
    return;
  }
  const time::MonoInstant now = lichess.env->now();
  const std::uint64_t now_ms = lichess.env->now_ms();
  if (!lichess.controller) {
    if (lichess.worker.in_flight || !lichess.worker.next_poll_at || now < *lichess.worker.next_poll_at) return;
  }
  if (Status opened = ensure_lichess_controller(now_ms); !opened) {
    lichess.worker.next_poll_at = now + kSlowPoll;
    if (auto* chess = session.chess())
      chess->set_lichess_offline_status(lichess_retry_suffix(opened.error().message()));
    return;
  }
  if (!collect_lichess_job_answer(now, now_ms)) return;
  if (!lichess_session()) return;
  if (!queue_lichess_player_move(now, now_ms)) return;

  const std::optional<std::string> token = lichess.env->auth_token();
  if (!token) {
    ls::LichessController& ctl = *lichess.controller;
    if (ctl.record().disposition != ls::LichessDisposition::Offline) (void)ctl.set_offline(now_ms);
    lichess.worker.stream.stop();
    lichess.worker.next_poll_at = now + kSlowPoll;
    session.chess()->set_lichess_offline_status(lichess_retry_suffix(lichess::missing_token_error().message()));
    return;
  }

  if (!lichess.worker.suspended && !lichess.worker.closed) follow_lichess_stream(now, now_ms, *token);
  if (!lichess_session()) return;
  start_lichess_job(now, now_ms, *token);
}

bool PaneApp::collect_lichess_job_answer(time::MonoInstant now, std::uint64_t now_ms) {
  auto job = std::exchange(lichess.worker.in_flight, std::nullopt);
  if (!job) return true;
  std::optional<LichessJobResult> got;
  const channel::PollState state = job->receiver.poll(got);
  if (state == channel::PollState::Empty) {
    lichess.worker.in_flight = std::move(job);
    return true;
  }
  if (state == channel::PollState::Disconnected)
    got = LichessJobResult{"background sync disconnected",
                           ls::JobFailed{job->job.worker_generation, job_game_id(job->job.action), true, {}}};
  ls::LichessController& ctl = *lichess.controller;
  ls::LichessApplyOutcome outcome = ctl.apply_response(std::move(got->response), now_ms);
  // A reply that cannot be read, or that names another game than the one
  // asked about, is the service's doing: asking again at once would ask
  // time after time.
  if (outcome.rejected == ls::LichessRejected::invalid_response ||
      outcome.rejected == ls::LichessRejected::job_mismatch)
    outcome = ctl.back_off_unreadable_reply(now_ms);
  if (outcome.rejected) {
    (void)ctl.retry_now(now_ms);
    lichess.worker.next_poll_at = now;
    return false;
  }
  return follow_lichess_job_answer(*outcome.applied, *got, job->job, now, now_ms);
}

bool PaneApp::follow_lichess_job_answer(ls::LichessApplied applied, const LichessJobResult& got,
                                        const ls::LichessJob& job, time::MonoInstant now, std::uint64_t now_ms) {
  ls::LichessController& ctl = *lichess.controller;
  auto* chess = session.chess();
  switch (applied) {
    case ls::LichessApplied::reconciled:
    case ls::LichessApplied::closed: {
      (void)restore_lichess_session_from_record();
      const bool quiet = !lichess_session() || chess->lichess->phase == LichessAiPhase::GameOver ||
                         chess->lichess->phase == LichessAiPhase::NeedsAttention;
      // While the game's stream is live it brings every change; the
      // reads are only a safety net then. A move the read found still
      // to send goes out at once.
      if (std::holds_alternative<ls::SubmitMoveAction>(ctl.pending_action().value_or(ls::ReconcileAction{})))
        lichess.worker.next_poll_at = now;
      else
        lichess.worker.next_poll_at = now + (quiet || lichess.worker.stream.live() ? kSlowPoll : kGamePoll);
      break;
    }
    case ls::LichessApplied::retry_scheduled:
      if (ctl.record().next_retry_unix_ms)
        lichess.worker.next_poll_at = after_ms(now, *ctl.record().next_retry_unix_ms, now_ms);
      if (chess) chess->set_lichess_retry_status(lichess_retry_suffix(got.message.value_or("network request failed")));
      break;
    case ls::LichessApplied::offline:
      lichess.worker.next_poll_at = now + kSlowPoll;
      if (chess)
        chess->set_lichess_offline_status(lichess_retry_suffix(got.message.value_or("request needs attention")));
      return false;
    case ls::LichessApplied::reply_unreadable:
      if (ctl.record().next_retry_unix_ms)
        lichess.worker.next_poll_at = after_ms(now, *ctl.record().next_retry_unix_ms, now_ms);
      if (chess && ctl.record().retry_attempt >= kUnreadableBeforeNotice)
        chess->set_lichess_retry_status(lichess_retry_suffix("Lichess replies could not be read"));
      break;
    case ls::LichessApplied::move_refused:
      lichess.worker.next_poll_at = now;
      // The service's reason stays on the status line until the next
      // move or key, over the read that follows.
      if (const auto* m = std::get_if<ls::SubmitMoveAction>(&job.action))
        lichess.move_refusal =
            LichessMoveRefusal{m->uci, got.refusal.value_or(got.message.value_or("no reason given"))};
      if (chess && lichess.move_refusal)
        chess->status = lichess_refusal_status(*lichess.move_refusal, "reading the game");
      break;
    case ls::LichessApplied::abort_refused:
    case ls::LichessApplied::challenge_accepted:
    case ls::LichessApplied::action_confirmed:
      (void)restore_lichess_session_from_record();
      lichess.worker.next_poll_at = now;
      break;
  }
  return true;
}

bool PaneApp::queue_lichess_player_move(time::MonoInstant now, std::uint64_t now_ms) {
  ls::LichessController& ctl = *lichess.controller;
  auto* chess = session.chess();
  const std::optional<std::string>& pending = chess->lichess->pending_uci;
  if (!pending || ctl.record().pending_uci == pending) return true;
  if (Status queued = ctl.queue_move(*pending, now_ms); !queued) {
    chess->set_lichess_retry_status("move could not be saved | r Retry | b Back | o Offline");
    return false;
  }
  // A new move is sent at once rather than at the next read of the game.
  lichess.worker.next_poll_at = now;
  lichess.move_refusal.reset();
  return true;
}

void PaneApp::start_lichess_job(time::MonoInstant now, std::uint64_t now_ms, const std::string& token) {
  if (lichess.worker.suspended || lichess.worker.closed || lichess.worker.in_flight || !lichess.worker.next_poll_at ||
      now < *lichess.worker.next_poll_at)
    return;
  ls::LichessController& ctl = *lichess.controller;
  auto* chess = session.chess();
  const ls::LichessGameRecord& r = ctl.record();
  const bool read_decides_send = r.pending_uci && !r.pending_uci_submitted;
  const auto& planned = ctl.pending_action();
  if (r.disposition == ls::LichessDisposition::Active && !read_decides_send && lichess.worker.stream.open() &&
      (!planned || std::holds_alternative<ls::ReconcileAction>(*planned))) {
    // The game's stream is open and brings every change: a read beside it
    // would be a second request to the game at once. Reads resume when the
    // stream is down (its idle limit ends a silent one). A read that decides
    // whether a move goes out still goes: the stream speaks only of changes.
    lichess.worker.next_poll_at = now + kSlowPoll;
    return;
  }
  if (r.disposition == ls::LichessDisposition::Active && r.game_id && !read_decides_send) ctl.request_reconcile();
  auto job = ctl.next_job(now_ms);
  if (!job) {
    lichess.worker.next_poll_at = now + kSlowPoll;
    chess->set_lichess_offline_status("state could not be saved | r Retry | b Back | o Offline");
    return;
  }
  if (!*job) return;
  LichessInFlight started = lichess.env->spawn_job(std::move(**job), token);
  if (!lichess.worker.in_flight && !lichess.worker.suspended && !lichess.worker.closed)
    lichess.worker.in_flight = std::move(started);
}

void PaneApp::sync_lichess_safe_exit() {
  const time::MonoInstant now = lichess.env->now();
  const std::uint64_t now_ms = lichess.env->now_ms();
  if (auto exit = std::exchange(lichess.safe_exit, std::nullopt)) {
    std::optional<ls::LichessSafeExitResponse> got;
    const channel::PollState state = exit->receiver.poll(got);
    if (state == channel::PollState::Empty) {
      lichess.safe_exit = std::move(exit);
    } else {
      if (state == channel::PollState::Disconnected)
        got = ls::SafeExitFailed{exit->job.game_id, exit->job.worker_generation, exit->job.action, true, {}};
      if (!lichess.controller) {
        set_lichess_exit_failed("Safe-exit response was stale | Retry, Resume, or keep active");
      } else {
        const ls::LichessApplyOutcome outcome = lichess.controller->apply_safe_exit_response(*got, now_ms);
        if (outcome.is(ls::LichessApplied::abort_refused)) {
          // Nothing was ended; the dialog asks again, with the game as the
          // service has it (its moves now rule out the abort).
          lichess.close_after_result = false;
          lichess.exit_dialog =
              LichessExitDialog{std::string(kLichessAbortRefusedNotice), 0, LichessExitPhase::choosing};
          show_exit_dialog(*this, now);
        } else if (outcome.is(ls::LichessApplied::closed)) {
          // The refused abort found the game over: its end is recorded.
          if (lichess.worker.suspended) lichess.worker.resume(now);
        } else if (outcome.is(ls::LichessApplied::action_confirmed)) {
          if (lichess.exit_dialog) {
            lichess.exit_dialog->phase = LichessExitPhase::confirming;
            lichess.exit_dialog->message = "Request accepted | confirming game ended";
          }
          if (lichess.worker.suspended) lichess.worker.resume(now);
        } else if (outcome.is(ls::LichessApplied::retry_scheduled) || outcome.is(ls::LichessApplied::offline)) {
          set_lichess_exit_failed("Could not end the game | Retry, Resume, or keep active");
        } else {
          set_lichess_exit_failed("Safe-exit response was stale | Retry, Resume, or keep active");
        }
      }
    }
  }

  if (!lichess.controller) return;
  switch (lichess.controller->record().safe_exit_disposition) {
    case ls::LichessSafeExitDisposition::RequestPending: {
      lichess.close_after_result = true;
      if (!lichess.exit_dialog) {
        set_dialog(*this, "Resuming the pending safe-exit request", 1, LichessExitPhase::sending);
        show_exit_dialog(*this, now);
      }
      if (lichess.safe_exit) return;
      auto job = lichess.controller->next_safe_exit_job(now_ms);
      if (!job) {
        set_lichess_exit_failed("Safe-exit state could not be saved | Retry, Resume, or keep active");
        return;
      }
      if (!*job) return;
      const std::optional<std::string> token = lichess.env->auth_token();
      if (!token) {
        const ls::LichessSafeExitJob& j = **job;
        (void)lichess.controller->apply_safe_exit_response(
            ls::SafeExitFailed{j.game_id, j.worker_generation, j.action, false, {}}, now_ms);
        set_lichess_exit_failed("Lichess login is required to end this game | Resume or keep active");
        return;
      }
      if (lichess.exit_dialog) {
        lichess.exit_dialog->phase = LichessExitPhase::sending;
        lichess.exit_dialog->message = "Sending the safe-exit request";
      }
      lichess.safe_exit = lichess.env->spawn_safe_exit_job(std::move(**job), *token);
      return;
    }
    case ls::LichessSafeExitDisposition::AwaitingTerminal:
      lichess.close_after_result = true;
      if (lichess.controller->record().disposition == ls::LichessDisposition::Offline) {
        // The read that confirms the end was refused (a login no longer
        // valid, say), and nothing reads an offline game by itself: the
        // confirming phase would wait for good and take no key. Say so, and
        // offer the retry and the ways out.
        if (!lichess.exit_dialog || lichess.exit_dialog->phase != LichessExitPhase::failed)
          set_lichess_exit_failed(std::string(kLichessConfirmFailedNotice));
        return;
      }
      // Entering the phase names it; the notice of the accepted request stays.
      if (lichess.exit_dialog && lichess.exit_dialog->phase != LichessExitPhase::confirming) {
        lichess.exit_dialog->phase = LichessExitPhase::confirming;
        lichess.exit_dialog->message = "Confirming the remote terminal state";
      }
      if (lichess.worker.suspended) lichess.worker.resume(now);
      return;
    default: return;
  }
}

void PaneApp::record_lichess_result() {
  if (!lichess.controller) return;
  const ls::LichessGameRecord& r = lichess.controller->record();
  if (!r.terminal_result || r.result_recorded) return;
  const std::string game_id = r.terminal_result->game_id;
  const bool exit_with_action = r.safe_exit_action && r.safe_exit_disposition == ls::LichessSafeExitDisposition::Closed;

  if (!restore_lichess_session_from_record()) {
    status = "Lichess result could not be restored | Retry or keep active";
    return;
  }
  // A crash between the result and its receipt leaves the result stored:
  // look for it first, so a game is never recorded twice.
  bool stored = false;
  HistorySummary folded;
  if (backend.local_files) {
    Status read = stats::for_each_record([&](const activity::ActivityResult& rec) {
      folded.add(rec);
      if (rec.activity == activity::ActivityKind::Chess && rec.chess_mode == activity::ChessResultMode::LichessAi &&
          rec.prompt_id == game_id && rec.completed)
        stored = true;
    });
    if (!read) {
      status = "Lichess result history could not be checked | Retry later";
      return;
    }
  }
  if (stored) {
    session.result_recorded() = true;
    apply_history(std::move(folded));
  } else if (args.no_stats) {
    session.result_recorded() = true;
  } else {
    record_result(time::mono_now());
  }
  if (!lichess.controller) {
    status = "Lichess result saved; receipt will retry safely";
    return;
  }
  if (!lichess.controller->mark_result_recorded(lichess.env->now_ms())) {
    status = "Lichess result saved; receipt will retry safely";
    return;
  }
  if (exit_with_action || lichess.close_after_result) quit_requested = true;
}

// ---------------------------------------------------------------- the exit dialog

Result<bool> PaneApp::open_lichess_exit_dialog() {
  if (!lichess_session()) return false;
  KY_TRY_VOID(ensure_lichess_controller(lichess.env->now_ms()));
  if (!lichess_game_active()) return false;
  cancel_lichess_controller_work();
  lichess.worker.suspend();
  lichess.safe_exit.reset();
  lichess.close_after_result = false;
  quit_requested = false;
  lichess.exit_dialog = LichessExitDialog{std::nullopt, 0, LichessExitPhase::choosing};
  show_exit_dialog(*this, lichess.env->now());
  return true;
}

Result<bool> PaneApp::confirm_lichess_exit_selection() {
  const std::uint8_t row = lichess.exit_dialog ? lichess.exit_dialog->selected : 0;
  if (row == 0 || row > 2) return resume_lichess_from_exit_dialog();
  if (row == 2) return keep_active_lichess_and_close();
  if (!lichess.controller) return fail("Lichess game state is unavailable");
  const std::uint64_t now_ms = lichess.env->now_ms();
  const auto d = lichess.controller->record().disposition;
  if (d == ls::LichessDisposition::Offline || d == ls::LichessDisposition::Retry)
    KY_TRY_VOID(lichess.controller->retry_now(now_ms));
  if (!lichess_game_active()) return fail("Lichess game is already closed");
  // What the dialog offered: abort only while the service still allows it.
  const auto action = lichess_game_may_abort() ? ls::LichessSafeExitAction::Abort : ls::LichessSafeExitAction::Resign;
  KY_TRY(lichess.controller->request_safe_exit(action, now_ms));
  lichess.worker.suspend();
  lichess.safe_exit.reset();
  lichess.close_after_result = true;
  quit_requested = false;
  set_dialog(*this, "Sending the safe-exit request", 1, LichessExitPhase::sending);
  sync_lichess_safe_exit();
  return false;
}

Result<bool> PaneApp::handle_lichess_exit_line_click(std::string_view line) {
  if (lichess.exit_dialog && (lichess.exit_dialog->phase == LichessExitPhase::sending ||
                              lichess.exit_dialog->phase == LichessExitPhase::confirming))
    return false;
  const std::string_view row1 = lichess_game_may_abort() ? "Abort and close" : "Resign and close";
  std::optional<std::uint8_t> row;
  if (strings::contains(line, "Resume game") || strings::contains(line, "1. "))
    row = 0;
  else if (strings::contains(line, row1) || strings::contains(line, "2. "))
    row = 1;
  else if (strings::contains(line, "Keep active and close") || strings::contains(line, "3. "))
    row = 2;
  if (!row) return false;
  if (lichess.exit_dialog)
    lichess.exit_dialog->selected = *row;
  else if (*row != 0)
    lichess.exit_dialog = LichessExitDialog{std::nullopt, *row, LichessExitPhase::choosing};
  return confirm_lichess_exit_selection();
}

Result<bool> PaneApp::resume_lichess_from_exit_dialog(const std::function<void(PaneApp&)>& close_overlay) {
  const std::uint64_t now_ms = lichess.env->now_ms();
  if (lichess.controller) {
    const auto d = lichess.controller->record().disposition;
    if (d == ls::LichessDisposition::Offline || d == ls::LichessDisposition::Retry)
      KY_TRY_VOID(lichess.controller->retry_now(now_ms));
    // Saved as kept: the next pass opens the record again and resumes from it.
    KY_TRY(lichess.controller->request_safe_exit(std::nullopt, now_ms));
  }
  lichess.controller.reset();
  lichess.safe_exit.reset();
  lichess.worker.resume(lichess.env->now());
  lichess.exit_dialog.reset();
  lichess.close_after_result = false;
  quit_requested = false;
  if (close_overlay) {
    close_overlay(*this);
  } else {
    overlay_opened_at.reset();
    screen = PaneScreen::activity;
  }
  status = session.active_status();
  return false;
}

Result<bool> PaneApp::keep_active_lichess_and_close() {
  const std::uint64_t now_ms = lichess.env->now_ms();
  if (lichess.controller || ensure_lichess_controller(now_ms)) {
    if (lichess.controller) KY_TRY(lichess.controller->request_safe_exit(std::nullopt, now_ms));
  }
  lichess.safe_exit.reset();
  lichess.worker.in_flight.reset();
  lichess.worker.next_poll_at.reset();
  lichess.worker.closed = true;
  lichess.controller.reset();
  lichess.exit_dialog.reset();
  lichess.close_after_result = false;
  return true;
}

void PaneApp::set_lichess_exit_failed(std::string message) {
  lichess.worker.suspend();
  lichess.safe_exit.reset();
  lichess.exit_dialog = LichessExitDialog{std::move(message), 1, LichessExitPhase::failed};
  show_exit_dialog(*this, lichess.env->now());
}

// ---------------------------------------------------------------- stopping

void PaneApp::cancel_lichess_controller_work() {
  if (!lichess.controller) return;
  if (!lichess.controller->cancel_runtime_work(lichess.env->now_ms()))
    status = "Lichess state could not be saved | r Retry | b Back | o Offline";
}

void PaneApp::close_lichess_runtime() {
  cancel_lichess_controller_work();
  lichess.controller.reset();
  lichess.safe_exit.reset();
  lichess.worker.in_flight.reset();
  lichess.worker.next_poll_at.reset();
  lichess.worker.closed = true;
}

void PaneApp::suspend_lichess_parent_before_child_launch() {
  cancel_lichess_controller_work();
  lichess.controller.reset();
  lichess.safe_exit.reset();
  lichess.exit_dialog.reset();
  lichess.close_after_result = false;
  lichess.worker.suspend();
}

void PaneApp::reset_lichess_retry_state() {
  std::optional<std::string> finished_scope;
  if (lichess_session() && session.chess()->finished && lichess.controller) {
    const ls::LichessGameRecord& r = lichess.controller->record();
    if (r.disposition == ls::LichessDisposition::Closed && r.result_recorded) finished_scope = r.scope.scope_id;
  }
  cancel_lichess_controller_work();
  if (finished_scope && lichess.store_root) {
    // Only a closed game whose result is stored is retired; an unfinished
    // one keeps its record for the next Lichess session of the scope.
    if (!ls::LichessStateStore{*lichess.store_root}.remove(*finished_scope))
      status = "Completed Lichess game could not be retired | retry again";
  }
  lichess.controller.reset();
  lichess.safe_exit.reset();
  lichess.exit_dialog.reset();
  lichess.close_after_result = false;
  quit_requested = false;
  lichess.worker.resume(lichess.env->now());
}


}  // namespace kelpyard::pane
