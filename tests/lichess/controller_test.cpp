// The game controller against a real store in a scratch directory, with the
// clock passed in: hand-outs, replies, stale generations, backoff, offline,
// safe exit and the result receipt, each checked in memory and on disk.
#include "lichess/controller.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scratch.h"

namespace kelpyard::lichess_state {
namespace {

using kelpyard::testing::TempDir;
namespace fs = std::filesystem;
using Moves = std::vector<std::string>;

// All times in the tests are offsets from this base, in milliseconds, so T0 + 500 is half a second
// later. The base is large enough that taking an hour off it does not wrap the unsigned type.
constexpr uint64_t T0 = 1'700'000'000'000;

class Controller : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no record passes from one test to another.
  // dir must stay declared before store, because members are initialised in declaration order and
  // the store's path is built from dir.path.
  TempDir dir{"kelpyard-controller"};
  LichessStateStore store{dir.path / "lichess-games"};

  LichessScope scope() const {
    LichessScope s;
    s.scope_id = "proj1";
    return s;
  }
  // What lies in the store decides what this gives: with an empty store a new game is planned,
  // with a record for the same scope that game is resumed. Tests that want a second new game
  // therefore remove store.root first.
  LichessController open(uint64_t now = T0) {
    auto c = LichessController::open(store, scope(), 3, LichessRequestedColor::Black, now);
    EXPECT_TRUE(c) << c.error().message();
    return std::move(*c);
  }
  // Loads the record through the store on every call, so a check against it proves the change was
  // saved and not just held by the controller. The two dereferences need both a successful load
  // and an existing record.
  LichessGameRecord on_disk() const { return **store.load("proj1"); }

  // A controller whose game abc123 exists, no job in flight.
  LichessController started(uint64_t now = T0) {
    LichessController c = open(now);
    auto job = *c.next_job(now);
    EXPECT_TRUE(job);
    // The reply must echo the generation of the job it answers. White is what the service assigned
    // and differs from the Black asked for in open(), so the win and loss cases below are judged
    // with White as the player.
    EXPECT_TRUE(c.apply_response(ChallengeAccepted{job->worker_generation, "abc123", LichessAssignedColor::White}, now)
                    .is(LichessApplied::challenge_accepted));
    return c;
  }
  // Hands out the planned reconcile and answers it.
  LichessApplyOutcome reconcile(LichessController& c, Moves moves, std::string status, uint64_t now = T0,
                                std::optional<LichessAssignedColor> winner = std::nullopt) {
    auto job = *c.next_job(now);
    EXPECT_TRUE(job);
    // EXPECT_TRUE does not stop the helper, so this return keeps the lines below from reading an
    // empty job. Callers need a reconcile to be planned and due at now, with no other job in
    // flight.
    if (!job) return {};
    EXPECT_TRUE(std::holds_alternative<ReconcileAction>(job->action));
    return c.apply_response(
        SnapshotResponse{job->worker_generation, "abc123", std::move(moves), std::move(status), std::nullopt, winner},
        now);
  }
  // Puts a plain file where the store's directory was, so a later save cannot create anything
  // beneath that path. From then on only c.record() can be compared, since on_disk() would have
  // nothing to load.
  void break_store() {
    fs::remove_all(store.root);
    std::ofstream(store.root) << "not a directory";
  }
};

TEST_F(Controller, NewGamePlansTheChallengeAndHandsItOutOnce) {
  LichessController c = open();
  // The record is saved by open() itself, before any job has been handed out.
  EXPECT_EQ(on_disk().disposition, LichessDisposition::Active);
  EXPECT_EQ(c.pending_action(), (LichessAction{ChallengeAction{LichessRequestedColor::Black, 3}}));
  auto job = *c.next_job(T0 + 1);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->worker_generation, 1u);
  EXPECT_EQ(job->scope_id, "proj1");
  // The generation is on disk as soon as the job is handed out, ahead of any reply.
  EXPECT_EQ(on_disk().worker_generation, 1u);
  // Only one job may be in flight. A second request is not an error, it succeeds with no job.
  EXPECT_EQ(*c.next_job(T0 + 2), std::nullopt);
}

TEST_F(Controller, ChallengeAcceptedStoresTheGame) {
  LichessController c = open();
  auto job = **c.next_job(T0);
  // The space makes the game id invalid while the generation is right, so the id alone causes the
  // rejection. The job stays in flight, which is why the good reply below can use the same
  // generation.
  auto bad = c.apply_response(ChallengeAccepted{job.worker_generation, "abc 123", std::nullopt}, T0 + 5);
  EXPECT_EQ(bad.rejected, LichessRejected::invalid_response);
  EXPECT_FALSE(on_disk().game_id);

  EXPECT_TRUE(c.apply_response(ChallengeAccepted{job.worker_generation, "abc123", std::nullopt}, T0 + 5)
                  .is(LichessApplied::challenge_accepted));
  const LichessGameRecord r = on_disk();
  EXPECT_EQ(r.game_id, "abc123");
  EXPECT_EQ(r.remote_status, "created");
  // A missing colour is accepted and stays unset, it does not fall back to the colour that was
  // requested.
  EXPECT_FALSE(r.assigned_color);
  // The game starts at the time of the accepted reply, T0 + 5, not at the hand-out time T0. The
  // duration of a closed game is counted from here.
  EXPECT_EQ(r.started_at_unix_ms, T0 + 5);
  EXPECT_EQ(c.pending_action(), (LichessAction{ReconcileAction{"abc123"}}));
}

TEST_F(Controller, RetryBackoffDoublesToThirtySecondsOrTheRetryAfter) {
  // The delay is 500 ms doubled per failed attempt: the sixth gives 16000, and the seventh would
  // give 32000 but is capped at 30000, where it stays.
  const std::vector<uint64_t> delays = {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
  LichessController c = open();
  for (uint64_t want : delays) {
    const LichessGameRecord before = c.record();
    // Each round runs at exactly the time the round before scheduled, which shows that a retry is
    // due at that millisecond and not one later. The first round has no retry time and uses T0.
    uint64_t now = before.next_retry_unix_ms.value_or(T0);
    auto job = *c.next_job(now);
    ASSERT_TRUE(job);
    EXPECT_TRUE(c.apply_response(JobFailed{job->worker_generation, std::nullopt, true, std::nullopt}, now)
                    .is(LichessApplied::retry_scheduled));
    EXPECT_EQ(on_disk().next_retry_unix_ms, now + want);
    EXPECT_EQ(*c.next_job(now + want - 1), std::nullopt);  // not yet due
  }
  struct AfterCase {
    uint64_t retry_after, expected;
  };
  // The longer of the two waits wins: 45000 replaces the first delay of 500 and passes the 30000
  // cap, while 100 is too short and leaves 500 in force.
  for (AfterCase a : {AfterCase{45000, 45000}, AfterCase{100, 500}}) {
    // Without the removal open() would resume the earlier record with its count of failed
    // attempts, and the delay would no longer be the first one.
    fs::remove_all(store.root);
    LichessController fresh = open();
    auto job = **fresh.next_job(T0);
    fresh.apply_response(JobFailed{job.worker_generation, std::nullopt, true, a.retry_after}, T0);
    EXPECT_EQ(fresh.record().next_retry_unix_ms, T0 + a.expected) << a.retry_after;
  }
}

// The wall clock set back an hour while a retry waits: the retry is not held
// back for that hour, while a clock that only lags the due time still waits.
TEST_F(Controller, ARetryIsNotHeldBackByAWallClockSetBack) {
  LichessController c = open();
  auto job = **c.next_job(T0);
  ASSERT_TRUE(c.apply_response(JobFailed{job.worker_generation, std::nullopt, true, std::nullopt}, T0 + 10)
                  .is(LichessApplied::retry_scheduled));
  EXPECT_EQ(*c.next_job(T0 + 10), std::nullopt);
  // The failure came at T0 + 10, so the retry is due at T0 + 510 and this call is one millisecond
  // early.
  EXPECT_EQ(*c.next_job(T0 + 509), std::nullopt);
  // Seen from this time the retry lies 3'600'500 ms ahead, far more than the 500 ms it was given,
  // so the job is handed out at once.
  auto again = *c.next_job(T0 + 10 - 3'600'000);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->action, job.action);
  EXPECT_EQ(on_disk().disposition, LichessDisposition::Active);
}

TEST_F(Controller, PermanentFailureGoesOfflineUntilRetried) {
  LichessController c = started();
  auto job = **c.next_job(T0);
  // The third field says whether a retry may help, and false takes the game offline. The game id
  // is needed here because the failed job was about a game.
  EXPECT_TRUE(c.apply_response(JobFailed{job.worker_generation, std::string("abc123"), false, std::nullopt}, T0)
                  .is(LichessApplied::offline));
  EXPECT_EQ(on_disk().disposition, LichessDisposition::Offline);
  // With no retry time saved, the passing of time alone never brings the job back; only the
  // explicit retry_now below does.
  EXPECT_FALSE(on_disk().next_retry_unix_ms);
  EXPECT_EQ(*c.next_job(T0 + 100000), std::nullopt);
  ASSERT_TRUE(c.retry_now(T0 + 1));
  EXPECT_EQ(on_disk().disposition, LichessDisposition::Active);
  EXPECT_TRUE(*c.next_job(T0 + 2));
}

TEST_F(Controller, RepliesAreMatchedToTheirJob) {
  LichessController c = started();
  auto job = **c.next_job(T0);  // a Reconcile of abc123
  const uint64_t g = job.worker_generation;
  struct Case {
    const char* name;
    LichessJobResponse reply;
    LichessRejected reason;
  };
  // Each row spoils one thing and leaves the rest fitting, so the expected reason can be tied to
  // it. All rows but the first carry the current generation, and "e2e9x" names a rank that does
  // not exist.
  const std::vector<Case> cases = {
      {"older generation", SnapshotResponse{g - 1, "abc123", {}, "started", {}, {}}, LichessRejected::stale_generation},
      {"other game", SnapshotResponse{g, "zzz999", {}, "started", {}, {}}, LichessRejected::job_mismatch},
      {"failure without game", JobFailed{g, std::nullopt, true, {}}, LichessRejected::job_mismatch},
      {"wrong kind", MoveSubmitted{g, "abc123"}, LichessRejected::wrong_response_kind},
      {"empty status", SnapshotResponse{g, "abc123", {}, "", {}, {}}, LichessRejected::invalid_response},
      {"bad move", SnapshotResponse{g, "abc123", {"e2e9x"}, "started", {}, {}}, LichessRejected::invalid_response},
  };
  const LichessGameRecord before = on_disk();
  for (const Case& k : cases) {
    EXPECT_EQ(c.apply_response(k.reply, T0 + 9).rejected, k.reason) << k.name;
    // Comparing the whole record shows that a rejected reply leaves no trace, neither a counted
    // retry nor a changed time.
    EXPECT_EQ(on_disk(), before) << k.name;
    EXPECT_TRUE(c.in_flight_job()) << k.name;  // the job stays in flight
  }
  // After cancelling, every reply of the old job is stale.
  ASSERT_TRUE(c.cancel_runtime_work(T0 + 10));
  // This reply is well formed and names the right game; only the cancellation makes its generation
  // stale.
  EXPECT_EQ(c.apply_response(SnapshotResponse{g, "abc123", {}, "started", {}, {}}, T0 + 11).rejected,
            LichessRejected::stale_generation);
}

// No game exists while the challenge is out, so a failure without a game id is accepted here. For
// a job about a game the same reply is a mismatch.
TEST_F(Controller, FailedChallengeGoesToTheFailureStep) {
  LichessController c = open();
  auto job = **c.next_job(T0);
  EXPECT_TRUE(c.apply_response(JobFailed{job.worker_generation, std::nullopt, true, {}}, T0)
                  .is(LichessApplied::retry_scheduled));
}

TEST_F(Controller, SnapshotConfirmsOrKeepsThePendingMove) {
  LichessController c = started();
  ASSERT_TRUE(reconcile(c, {"e2e4", "e7e5"}, "started").is(LichessApplied::reconciled));
  ASSERT_TRUE(c.queue_move("g1f3", T0));
  auto submit = **c.next_job(T0);
  ASSERT_EQ(submit.action, (LichessAction{SubmitMoveAction{"abc123", "g1f3"}}));
  // The answer to a submitted move only marks it as sent. The move stays pending until a snapshot
  // lists it, so the next job is a read and not a second send.
  EXPECT_TRUE(
      c.apply_response(MoveSubmitted{submit.worker_generation, "abc123"}, T0).is(LichessApplied::action_confirmed));
  EXPECT_TRUE(on_disk().pending_uci_submitted);

  // Not listed yet: kept, and since it was sent, read again.
  EXPECT_TRUE(reconcile(c, {"e2e4", "e7e5"}, "started").is(LichessApplied::reconciled));
  EXPECT_EQ(on_disk().pending_uci, "g1f3");
  EXPECT_EQ(c.pending_action(), (LichessAction{ReconcileAction{"abc123"}}));

  // The move counts as confirmed although it is not the last in the list: it stands third, right
  // after the two moves it was made on, and the opponent's b8c6 follows it.
  EXPECT_TRUE(reconcile(c, {"e2e4", "e7e5", "g1f3", "b8c6"}, "started").is(LichessApplied::reconciled));
  EXPECT_FALSE(on_disk().pending_uci);
  // The sent mark is cleared with the move, so it cannot carry over to the next one queued.
  EXPECT_FALSE(on_disk().pending_uci_submitted);
  EXPECT_EQ(c.pending_action(), std::nullopt);
}

TEST_F(Controller, QueueMoveRules) {
  LichessController before = open();
  EXPECT_EQ(before.queue_move("e2e4", T0).error().message(), "cannot queue a move before a Lichess game exists");
  // The controller above left a record with no game in the store, and started() needs to open a
  // new one.
  fs::remove_all(store.root);
  LichessController c = started();
  ASSERT_TRUE(c.queue_move("e2e4", T0));
  // Queueing the pending move again succeeds and changes nothing, so a caller may repeat the
  // request.
  ASSERT_TRUE(c.queue_move("e2e4", T0));  // the same move again
  EXPECT_EQ(c.pending_action(), (LichessAction{SubmitMoveAction{"abc123", "e2e4"}}));
  EXPECT_EQ(c.queue_move("d2d4", T0).error().message(), "a different Lichess move is already pending");
  // Both strings also differ from the pending e2e4, so the message shows that the form of a move
  // is checked before it is compared with the pending one. A king is no promotion piece, and
  // squares must be in lower case.
  for (const char* bad : {"e7e8k", "E2E4"})
    EXPECT_EQ(c.queue_move(bad, T0).error().message(), "persisted Lichess move is invalid") << bad;
  ASSERT_TRUE(c.cancel_runtime_work(T0));
  // This is the move already pending, which was accepted above. The suspension is checked first
  // and refuses even that.
  EXPECT_EQ(c.queue_move("e2e4", T0).error().message(), "cannot queue a move while Lichess work is suspended");
}

// winner is the colour the service reports, outcome is the result seen from the player, who is
// White in these tests.
struct CloseCase {
  std::string status;
  std::optional<LichessAssignedColor> winner;
  LichessTerminalOutcome outcome;
  LichessTerminalReason reason;
};

TEST_F(Controller, ClosedStatusMakesTheTerminalResult) {
  using O = LichessTerminalOutcome;
  using R = LichessTerminalReason;
  const auto W = LichessAssignedColor::White;
  // Status names match in any letter case, as "Mate" and "NOSTART" show. A draw stays a draw even
  // with a winner given, "cheat" has no reason of its own but its winner still counts, and a
  // time-out without a winner has an unknown outcome.
  const std::vector<CloseCase> cases = {
      {"Mate", W, O::PlayerWin, R::Checkmate}, {"resign", LichessAssignedColor::Black, O::PlayerLoss, R::Resignation},
      {"draw", W, O::Draw, R::Draw},           {"NOSTART", std::nullopt, O::Aborted, R::Aborted},
      {"cheat", W, O::PlayerWin, R::Other},    {"outoftime", std::nullopt, O::Unknown, R::Timeout},
  };
  for (const CloseCase& k : cases) {
    fs::remove_all(store.root);
    LichessController c = started(T0);
    // A move is queued and sent but not confirmed, so that the close has something to discard. The
    // closing snapshot lists d2d4 in its place.
    ASSERT_TRUE(c.queue_move("e2e4", T0 + 10));
    auto submit = **c.next_job(T0 + 10);
    c.apply_response(MoveSubmitted{submit.worker_generation, "abc123"}, T0 + 10);
    EXPECT_TRUE(reconcile(c, {"d2d4"}, k.status, T0 + 700, k.winner).is(LichessApplied::closed)) << k.status;
    const LichessGameRecord r = on_disk();
    EXPECT_EQ(r.disposition, LichessDisposition::Closed);
    EXPECT_EQ(r.safe_exit_disposition, LichessSafeExitDisposition::Closed);
    EXPECT_FALSE(r.pending_uci) << "an unconfirmed move goes with the game";
    ASSERT_TRUE(r.terminal_result);
    EXPECT_EQ(r.terminal_result->outcome, k.outcome) << k.status;
    EXPECT_EQ(r.terminal_result->reason, k.reason) << k.status;
    // The snapshot is applied at T0 + 700 and the game started at T0, which gives 700. The ply
    // count of 1 comes from the service's list, not from the unconfirmed move.
    EXPECT_EQ(r.terminal_result->duration_ms, 700u);
    EXPECT_EQ(r.terminal_result->ply, 1u);
    // The reply carries the record's own generation and game id, so it is turned away because the
    // game is closed and not as stale.
    EXPECT_EQ(c.apply_response(JobFailed{r.worker_generation, std::string("abc123"), true, {}}, T0 + 800).rejected,
              LichessRejected::game_closed);
    EXPECT_TRUE(c.set_offline(T0 + 900));
    EXPECT_EQ(on_disk(), r) << "offline on a closed game saves nothing";
  }
}

TEST_F(Controller, EveryStatusAfterStartedClosesTheGame) {
  using O = LichessTerminalOutcome;
  using R = LichessTerminalReason;
  const auto W = LichessAssignedColor::White;
  // A status the controller does not know ends the game instead of leaving it open. A given winner
  // still decides the outcome, as the two unknownFinish rows show; without one the outcome is
  // Unknown, except for a draw by claim.
  const std::vector<CloseCase> cases = {
      {"unknownFinish", std::nullopt, O::Unknown, R::Other},
      {"unknownFinish", W, O::PlayerWin, R::Other},
      {"insufficientMaterialClaim", std::nullopt, O::Draw, R::Draw},
      {"variantEnd", LichessAssignedColor::Black, O::PlayerLoss, R::Other},
      {"someEndingNamedLater", std::nullopt, O::Unknown, R::Other},
  };
  for (const CloseCase& k : cases) {
    fs::remove_all(store.root);
    LichessController c = started();
    EXPECT_TRUE(reconcile(c, {"e2e4"}, k.status, T0 + 5, k.winner).is(LichessApplied::closed)) << k.status;
    const LichessGameRecord r = on_disk();
    EXPECT_EQ(r.disposition, LichessDisposition::Closed) << k.status;
    ASSERT_TRUE(r.terminal_result) << k.status;
    EXPECT_EQ(r.terminal_result->outcome, k.outcome) << k.status;
    EXPECT_EQ(r.terminal_result->reason, k.reason) << k.status;
    EXPECT_EQ(*c.next_job(T0 + 100000), std::nullopt) << "a closed game is never read again";
  }
  // These keep the game active, again without regard to letter case.
  for (const char* open : {"created", "started", "Started"}) {
    fs::remove_all(store.root);
    LichessController c = started();
    EXPECT_TRUE(reconcile(c, {}, open).is(LichessApplied::reconciled)) << open;
    EXPECT_EQ(on_disk().disposition, LichessDisposition::Active) << open;
  }
}

// A move sent while its answer was lost (a time-out, a dropped connection, a
// sidecar killed mid-request): the record says only "pending, not known to be
// sent". The game is read first; the move goes out only if the service does
// not list it and the position is still the one it was made on.
TEST_F(Controller, MoveOfUnknownOutcomeIsReadBeforeItIsSent) {
  struct Case {
    const char* what;
    Moves service;
    bool sent_again;
    std::optional<std::string> pending_after;
  };
  // The move was made after two plies, so the third entry of the service's list decides. If it is
  // g1f3 the move is confirmed, if there is no third entry the move is sent again, and if it is
  // another move, here d2d4, the pending one is dropped.
  const std::vector<Case> cases = {
      {"the service took it and answered", {"e2e4", "e7e5", "g1f3", "b8c6"}, false, std::nullopt},
      {"the service took it, no answer yet", {"e2e4", "e7e5", "g1f3"}, false, std::nullopt},
      {"the service never saw it", {"e2e4", "e7e5"}, true, "g1f3"},
      {"the position moved on without it", {"e2e4", "e7e5", "d2d4", "d7d5"}, false, std::nullopt},
  };
  for (const Case& k : cases) {
    fs::remove_all(store.root);
    {
      // The inner block destroys this controller before the store is opened again, so the second
      // one knows only what was saved.
      LichessController c = started();
      ASSERT_TRUE(reconcile(c, {"e2e4", "e7e5"}, "started").is(LichessApplied::reconciled));
      ASSERT_TRUE(c.queue_move("g1f3", T0));
      auto submit = **c.next_job(T0);
      ASSERT_TRUE(std::holds_alternative<SubmitMoveAction>(submit.action));
      // The answer never came: a time-out here; a killed sidecar leaves the same record.
      EXPECT_TRUE(c.apply_response(JobFailed{submit.worker_generation, std::string("abc123"), true, {}}, T0)
                      .is(LichessApplied::retry_scheduled));
      EXPECT_FALSE(on_disk().pending_uci_submitted);
    }
    LichessController again = open(T0 + 1);
    // Reopening does not clear the wait from the failure, so the job is asked for at the saved
    // retry time.
    const uint64_t due = *on_disk().next_retry_unix_ms;
    auto job = **again.next_job(due);
    EXPECT_EQ(job.action, (LichessAction{ReconcileAction{"abc123"}})) << k.what;
    EXPECT_TRUE(again.apply_response(SnapshotResponse{job.worker_generation, "abc123", k.service, "started", {}, {}}, due)
                    .is(LichessApplied::reconciled))
        << k.what;
    EXPECT_EQ(on_disk().pending_uci, k.pending_after) << k.what;
    // The service's list replaces the local moves in every case, also when the pending move is
    // dropped.
    EXPECT_EQ(on_disk().moves, k.service) << k.what;
    if (k.sent_again)
      EXPECT_EQ(again.pending_action(), (LichessAction{SubmitMoveAction{"abc123", "g1f3"}})) << k.what;
    else
      EXPECT_EQ(again.pending_action(), std::nullopt) << k.what;
  }
}

// A 400 on a move reads the game instead of taking the game offline.
TEST_F(Controller, RefusedMoveRereadsTheGame) {
  struct Case {
    const char* what;
    Moves service;
    std::optional<std::string> pending_after;
  };
  // In the second row the position is unchanged, which after a lost answer would mean sending the
  // move again. After a refusal it must be dropped instead, or the same move would be refused over
  // and over.
  const std::vector<Case> cases = {
      {"it was listed already", {"e2e4", "e7e5"}, std::nullopt},
      {"it was not legal there", {}, std::nullopt},
  };
  for (const Case& k : cases) {
    fs::remove_all(store.root);
    LichessController c = started();
    ASSERT_TRUE(c.queue_move("e2e4", T0));
    auto submit = **c.next_job(T0);
    JobFailed refused{submit.worker_generation, std::string("abc123"), false, {}};
    // A failure that cannot be retried would otherwise take the game offline. This mark turns it
    // into a fresh read of the game.
    refused.refused = true;
    EXPECT_TRUE(c.apply_response(refused, T0).is(LichessApplied::move_refused)) << k.what;
    EXPECT_EQ(on_disk().disposition, LichessDisposition::Active) << k.what;
    EXPECT_TRUE(reconcile(c, k.service, "started", T0 + 1).is(LichessApplied::reconciled)) << k.what;
    EXPECT_EQ(on_disk().pending_uci, k.pending_after) << k.what;
    EXPECT_EQ(c.pending_action(), std::nullopt) << k.what << ": the refused move is not sent again";
  }
}

TEST_F(Controller, UnreadableReplyBacksOffLikeAFailure) {
  LichessController c = started();
  for (uint64_t want : {500u, 1000u, 2000u}) {
    const uint64_t now = c.record().next_retry_unix_ms.value_or(T0);
    auto job = **c.next_job(now);
    // The rejection alone leaves the job in flight with no retry planned. The caller has to follow
    // it with back_off_unreadable_reply, which releases the job and sets the delay.
    EXPECT_EQ(c.apply_response(SnapshotResponse{job.worker_generation, "abc123", {"zz99"}, "started", {}, {}}, now)
                  .rejected,
              LichessRejected::invalid_response);
    EXPECT_TRUE(c.back_off_unreadable_reply(now).is(LichessApplied::reply_unreadable));
    EXPECT_EQ(on_disk().next_retry_unix_ms, now + want);
    EXPECT_EQ(*c.next_job(now + want - 1), std::nullopt) << "never read again at once";
  }
  EXPECT_EQ(on_disk().retry_attempt, 3u);
  // The last round already released its job, and a back-off without one is rejected so that it
  // cannot count a further attempt.
  EXPECT_EQ(c.back_off_unreadable_reply(T0).rejected, LichessRejected::no_job_in_flight);
}

TEST_F(Controller, AbortTheServiceNoLongerAllowsIsTakenAsResigned) {
  LichessController c = started();
  ASSERT_TRUE(c.request_safe_exit(LichessSafeExitAction::Abort, T0));
  auto exit = **c.next_safe_exit_job(T0);
  // The job asked for an abort and the reply reports a resignation. That is accepted, and the
  // record takes over what was really done. The reverse, an abort reported for a resign job, is
  // rejected.
  EXPECT_TRUE(
      c.apply_safe_exit_response(SafeExitCompleted{"abc123", exit.worker_generation, LichessSafeExitAction::Resign}, T0)
          .is(LichessApplied::action_confirmed));
  EXPECT_EQ(on_disk().safe_exit_action, LichessSafeExitAction::Resign);
  // The game is not closed by the exit itself; a snapshot with a closing status has to confirm the
  // end.
  EXPECT_EQ(on_disk().safe_exit_disposition, LichessSafeExitDisposition::AwaitingTerminal);
}

// The service refuses the abort (both sides have moved there): nothing is
// ended and nothing is resigned in its place; the exit request is dropped,
// the game runs on with the service's moves, and the next exit resigns.
TEST_F(Controller, ARefusedAbortEndsNothing) {
  LichessController c = started();
  ASSERT_TRUE(c.request_safe_exit(LichessSafeExitAction::Abort, T0));
  auto exit = **c.next_safe_exit_job(T0);
  SafeExitFailed refused{"abc123", exit.worker_generation, LichessSafeExitAction::Abort, false, std::nullopt};
  refused.abort_refused = true;
  // The refusal brings the game's current state with it, so the moves below are updated without a
  // separate read job.
  refused.game = SnapshotResponse{exit.worker_generation, "abc123", {"e2e4", "e7e5"}, "started", std::nullopt,
                                  std::nullopt};
  EXPECT_TRUE(c.apply_safe_exit_response(refused, T0 + 1).is(LichessApplied::abort_refused));
  const LichessGameRecord r = on_disk();
  EXPECT_EQ(r.safe_exit_disposition, LichessSafeExitDisposition::None);
  EXPECT_FALSE(r.safe_exit_action);
  EXPECT_EQ(r.disposition, LichessDisposition::Active);
  EXPECT_EQ(r.moves, (Moves{"e2e4", "e7e5"}));
  EXPECT_FALSE(r.terminal_result);
  EXPECT_FALSE(c.in_flight_safe_exit());
}

// A move's request is out when the game's stream lists the move: the stream
// settles it, and the request's late answer is stale.
TEST_F(Controller, AStreamStateListingTheMoveSettlesItsHangingRequest) {
  LichessController c = started();
  ASSERT_TRUE(reconcile(c, {}, "started").is(LichessApplied::reconciled));
  ASSERT_TRUE(c.queue_move("e2e4", T0 + 1));
  auto job = **c.next_job(T0 + 1);
  ASSERT_TRUE(std::holds_alternative<SubmitMoveAction>(job.action));
  // A state without the move waits for the request's answer.
  EXPECT_EQ(c.apply_stream_state(SnapshotResponse{0, "abc123", {}, "started", std::nullopt, std::nullopt}, T0 + 2)
                .rejected,
            LichessRejected::job_mismatch);
  EXPECT_TRUE(
      c.apply_stream_state(SnapshotResponse{0, "abc123", {"e2e4", "e7e5"}, "started", std::nullopt, std::nullopt}, T0 + 3)
          .is(LichessApplied::reconciled));
  // The job is released without its own answer, so a hanging request does not block the next one.
  EXPECT_FALSE(c.in_flight_job());
  EXPECT_FALSE(on_disk().pending_uci);
  EXPECT_EQ(c.apply_response(MoveSubmitted{job.worker_generation, "abc123"}, T0 + 4).rejected,
            LichessRejected::stale_generation);
  EXPECT_EQ(on_disk().disposition, LichessDisposition::Active);
}

TEST_F(Controller, KeptGameResumesOnTheNextOpen) {
  {
    LichessController c = started();
    ASSERT_TRUE(reconcile(c, {"e2e4"}, "started").is(LichessApplied::reconciled));
    // No action means the game is kept. The false returned says that no exit job has to be run,
    // whereas a resignation returns true.
    EXPECT_EQ(*c.request_safe_exit(std::nullopt, T0 + 1), false);
    EXPECT_TRUE(c.suspended());
    EXPECT_EQ(on_disk().safe_exit_disposition, LichessSafeExitDisposition::Retained);
  }
  LichessController again = open(T0 + 2);
  const LichessGameRecord r = on_disk();
  EXPECT_EQ(r.safe_exit_disposition, LichessSafeExitDisposition::None);
  EXPECT_EQ(r.disposition, LichessDisposition::Active);
  EXPECT_EQ(r.retry_attempt, 0u);
  // A resumed game is read first, since the service may have gone on while the controller was
  // closed.
  EXPECT_EQ(again.pending_action(), (LichessAction{ReconcileAction{"abc123"}}));
}

TEST_F(Controller, ResignThenConfirmingSnapshot) {
  LichessController c = started();
  ASSERT_TRUE(reconcile(c, {"e2e4"}, "started").is(LichessApplied::reconciled));
  EXPECT_EQ(*c.request_safe_exit(LichessSafeExitAction::Resign, T0 + 1), true);
  EXPECT_EQ(*c.next_job(T0 + 1), std::nullopt) << "the safe exit comes first";
  auto exit = **c.next_safe_exit_job(T0 + 2);
  EXPECT_EQ(exit.action, LichessSafeExitAction::Resign);
  // The wrong action is rejected but the exit job stays in flight, so the right answer below can
  // use the same generation.
  EXPECT_EQ(
      c.apply_safe_exit_response(SafeExitCompleted{"abc123", exit.worker_generation, LichessSafeExitAction::Abort}, T0)
          .rejected,
      LichessRejected::wrong_response_kind);
  EXPECT_TRUE(
      c.apply_safe_exit_response(SafeExitCompleted{"abc123", exit.worker_generation, LichessSafeExitAction::Resign}, T0)
          .is(LichessApplied::action_confirmed));
  EXPECT_EQ(on_disk().safe_exit_disposition, LichessSafeExitDisposition::AwaitingTerminal);
  // Ordinary jobs are handed out again once the exit is confirmed, and this read closes the game.
  // Black wins and the player is White, hence the loss.
  EXPECT_TRUE(reconcile(c, {"e2e4"}, "resign", T0 + 3, LichessAssignedColor::Black).is(LichessApplied::closed));
  EXPECT_EQ(on_disk().terminal_result->outcome, LichessTerminalOutcome::PlayerLoss);
}

TEST_F(Controller, FailedSafeExitStaysPending) {
  LichessController c = started();
  ASSERT_TRUE(c.request_safe_exit(LichessSafeExitAction::Abort, T0));
  auto exit = **c.next_safe_exit_job(T0);
  EXPECT_TRUE(c.apply_safe_exit_response(SafeExitFailed{"abc123", exit.worker_generation, exit.action, true, {}}, T0)
                  .is(LichessApplied::retry_scheduled));
  // The request stays in the record while its retry waits, and it follows the same delays as other
  // jobs: nothing at 499 ms, the exit job again at 500.
  EXPECT_EQ(on_disk().safe_exit_disposition, LichessSafeExitDisposition::RequestPending);
  EXPECT_EQ(*c.next_safe_exit_job(T0 + 499), std::nullopt);
  EXPECT_TRUE(*c.next_safe_exit_job(T0 + 500));
}

TEST_F(Controller, ReceiptOnceAfterTheEnd) {
  LichessController c = started();
  EXPECT_EQ(c.mark_result_recorded(T0).error().message(), "cannot record a result before terminal reconciliation");
  ASSERT_TRUE(reconcile(c, {}, "aborted").is(LichessApplied::closed));
  EXPECT_EQ(*c.mark_result_recorded(T0 + 5), true);
  EXPECT_EQ(on_disk().result_recorded_at_unix_ms, T0 + 5);
  // The receipt is written once. A repeated call succeeds with false and keeps the first time, so
  // a caller can tell whether it was the one that recorded the result.
  EXPECT_EQ(*c.mark_result_recorded(T0 + 6), false);
  EXPECT_EQ(on_disk().result_recorded_at_unix_ms, T0 + 5);
}

TEST_F(Controller, FailedSaveChangesNothing) {
  LichessController c = started();
  auto job = **c.next_job(T0);
  const LichessGameRecord before = c.record();
  // The store is broken only after the hand-out, because next_job saves the new generation and
  // would itself fail.
  break_store();
  // The reply is valid, so only the save can fail. The record in memory must stay as it was, and
  // the job stays in flight.
  EXPECT_EQ(
      c.apply_response(SnapshotResponse{job.worker_generation, "abc123", {"e2e4"}, "started", {}, {}}, T0).rejected,
      LichessRejected::state_not_saved);
  EXPECT_EQ(c.record(), before);
  EXPECT_TRUE(c.in_flight_job());
  EXPECT_FALSE(c.queue_move("e2e4", T0));
  EXPECT_EQ(c.record(), before);
}

TEST(ControllerDelay, Table) {
  EXPECT_EQ(retry_delay_ms(1, std::nullopt), 500u);
  EXPECT_EQ(retry_delay_ms(7, std::nullopt), 30000u);
  // The largest attempt number must still give the cap; doubling that often without a bound would
  // overflow.
  EXPECT_EQ(retry_delay_ms(UINT32_MAX, std::nullopt), 30000u);
  // The second attempt alone would give 1000. The service's longer wait wins and is not cut to
  // 30000.
  EXPECT_EQ(retry_delay_ms(2, 45000), 45000u);
}

}  // namespace
}  // namespace kelpyard::lichess_state
