// The sidecar's S action, the GitHub sign-in and username jobs on their
// worker threads, and how their answers change the pane; the account work
// itself is a fake the test controls.
#include "pane/update/account_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "pane/update/settings_overlay.h"
#include "pane/view/screen_auth.h"
#include "pane/view/text_layout.h"
#include "pane/update/edit.h"
#include "support/pane_fixture.h"
#include "support/wait.h"

namespace kelpyard::pane {
namespace {

namespace fs = std::filesystem;
using kelpyard::testing::wait_until;

// Account work that waits until the test lets it answer.
struct ControlledJobs {
  // Both counters are atomic because the fake work bumps them on a worker thread while the test
  // thread polls them through wait_until.
  std::atomic<int> logins{0};
  std::atomic<int> saves{0};
  // A promise takes one answer only, and a second set_value would throw. A test that needs another
  // answer builds a second ControlledJobs.
  std::promise<Result<auth::SupabaseAuthSession>> login_answer;
  std::promise<Result<auth::SupabaseUserProfile>> save_answer;
  // The futures must stay below the promises: members are built in declaration order, and
  // get_future needs its promise to exist. Sharing them lets get() be called more than once
  // without moving the answer away.
  std::shared_future<Result<auth::SupabaseAuthSession>> login_future = login_answer.get_future().share();
  std::shared_future<Result<auth::SupabaseUserProfile>> save_future = save_answer.get_future().share();
  std::string saved_name;
  // Read at the moment a job asks, so a test can change it between two steps and the next question
  // gets the new state.
  auth::AuthGateState gate = AuthGateKind::signed_out;
  // Each result whose row was queued, with the session it was queued for,
  // and each send job started, with the sender the test answers through.
  struct Queued {
    std::string session_id;
    activity::ActivityResult result;
  };
  std::vector<Queued> queued;
  // What queueing answers: true (queued), false (not configured) or an error.
  Result<bool> queue_answer = true;
  // In the order the sends started. The test holds the only stored sender, so send() answers a
  // job, while resetting the pointer closes the channel as a worker that ended without an answer
  // would.
  std::vector<std::shared_ptr<channel::Sender<supabase::ActivitySyncAnswer>>> syncs;

  // The callbacks keep a pointer to this struct, so it has to outlive the jobs built from it. The
  // tests declare it first for that reason.
  AccountJobs jobs() {
    AccountJobs j;
    j.github_login = [this](const config::KelpyardConfig&, std::shared_ptr<callback::StopSignal>) {
      // Counted before the wait, so a test can see that the job has started while its answer is
      // still held back.
      ++logins;
      return login_future.get();
    };
    j.save_username = [this](const config::KelpyardConfig&, std::string_view name) {
      // The name is stored before the counter rises. A test that has seen saves reach 1 can
      // therefore read the string without racing the worker.
      saved_name = std::string(name);
      ++saves;
      return save_future.get();
    };
    j.gate = [this](const config::KelpyardConfig&) { return gate; };
    j.queue_result = [this](const config::KelpyardConfig&, std::string_view session_id,
                            const activity::ActivityResult& result) -> Result<bool> {
      // The first operand asks whether there is an answer at all, the second whether it is true.
      // False and an error both record nothing, yet are handed back unchanged.
      if (queue_answer && *queue_answer) queued.push_back({std::string(session_id), result});
      return queue_answer;
    };
    j.send_queued = [this](config::KelpyardConfig) {
      // No thread is involved here: the test keeps the sending end and the pane gets the receiving
      // end, so a send stays in flight until the test ends it.
      auto [tx, rx] = channel::make_oneshot<supabase::ActivitySyncAnswer>();
      syncs.push_back(std::make_shared<channel::Sender<supabase::ActivitySyncAnswer>>(std::move(tx)));
      // A structured binding is not moved from implicitly on return, so the move has to be written
      // out.
      return std::move(rx);
    };
    return j;
  }
};

auth::AuthGateState signed_in_gate() {
  auth::AuthGateState g(AuthGateKind::signed_in);
  g.profile = auth::SupabaseUserProfile{1, "u", "user-1", "ada_1", 1};
  return g;
}

class AccountJobsTest : public fixtures::PaneDataDirTest {
 protected:
  // Backup is off in the configuration a new pane starts with. Tests that need it on either press
  // S or set supabase_mode through edit().
  PaneApp build() {
    cli::PaneArgs args;
    args.activity = cli::ActivityArg::Typing;
    backend::BackendServices b = backend::BackendServices::with_config({});
    b.local_files = false;
    auto app = PaneApp::new_with_backend(std::move(args), std::move(b), fixtures::fixed_start());
    EXPECT_TRUE(app.has_value());
    return std::move(*app);
  }
  // Collects until the job's receiver is gone (its answer applied).
  void settle(PaneApp& app, AccountJobs& jobs) {
    // Each try both applies what has arrived and checks for the end, since the worker delivers
    // some time after set_value. Only the sign-in and username receivers are watched; a queued
    // send may still be running when this returns.
    ASSERT_TRUE(wait_until([&] {
      collect_account_jobs(app, jobs);
      return !app.state().account.github_auth_rx && !app.state().account.username_save_rx;
    }));
  }
  // The same action serves three situations in these tests: turning backup on, opening or leaving
  // the sign-in screen, and retrying rows that wait.
  void opt_in(PaneApp& app, AccountJobs& jobs) {
    run_cloud_save_action(app, jobs, time::mono_now(), 1'700'000'000);
  }
  // Its existence tells whether an opt-in reached the disk, and a directory planted at this path
  // makes that write fail.
  fs::path config_file() const { return dir / "config.toml"; }
};

// Signed out, nothing can be queued: the result waits in the pane for the
// sign-in, and the result screen offers the backup, not a retry of one that
// is not pending.
TEST_F(AccountJobsTest, OptInWhileSignedOutOpensTheSignInScreen) {
  ControlledJobs c;
  c.queue_answer = false;
  AccountJobs jobs = c.jobs();
  PaneApp app = build();
  edit(app).screen = PaneScreen::activity;
  opt_in(app, jobs);
  // The mode changes in memory at once, while the pending flag marks that the file does not have
  // it yet.
  EXPECT_EQ(app.config().supabase_mode, config::SupabaseMode::Sync);
  EXPECT_TRUE(app.state().account.cloud_opt_in_pending);
  EXPECT_EQ(app.state().account.cloud_unqueued.size(), 1u);
  // Only rows in the queue are counted here. The held result sits in cloud_unqueued, which is why
  // the action is not worded as a retry.
  EXPECT_EQ(app.state().account.cloud_waiting, 0u);
  EXPECT_EQ(app.state().screen, PaneScreen::auth);
  EXPECT_EQ(app.state().sign_in_return_screen, PaneScreen::activity);
  EXPECT_EQ(app.cloud_save_action(), std::optional<std::string>("S cloud backup"));
  EXPECT_FALSE(fs::exists(config_file()));  // written only once the account is ready
}

TEST_F(AccountJobsTest, GitHubJobRunsOnceAndNeverBlocksTheLoop) {
  ControlledJobs c;
  AccountJobs jobs = c.jobs();
  PaneApp app = build();
  opt_in(app, jobs);
  start_github_auth(app, jobs);
  start_github_auth(app, jobs);  // ignored while the first runs
  // The worker starts on its own thread, so its first step has to be waited for before anything is
  // said about a running job.
  ASSERT_TRUE(wait_until([&] { return c.logins == 1; }));
  // Were a pass to wait for the answer, the test would hang here, because the answer is given only
  // further down.
  for (int i = 0; i < 3; ++i) collect_account_jobs(app, jobs);  // nothing to apply yet
  EXPECT_TRUE(app.state().account.github_auth_rx);
  EXPECT_EQ(app.state().screen, PaneScreen::auth);

  // Changed before the answer is released, so a look at the gate that follows the answer finds the
  // user signed in.
  c.gate = signed_in_gate();
  c.login_answer.set_value(auth::SupabaseAuthSession{});
  settle(app, jobs);
  // Checked again after the job has ended, which also catches a second worker that was merely slow
  // to start.
  EXPECT_EQ(c.logins, 1);
  // Ready: the screen stands aside (clearing its notice) and the opt-in is written.
  EXPECT_EQ(app.state().screen, PaneScreen::activity);
  EXPECT_EQ(app.state().account.notice, "");
  EXPECT_FALSE(app.state().account.cloud_opt_in_pending);
  // Read back from disk, unlike the check of app.config() below, so both copies of the mode are
  // shown to agree.
  EXPECT_EQ(config::load()->supabase_mode, config::SupabaseMode::Sync);
  // The result of the opt-in is queued with the pane's session id, and sent.
  ASSERT_EQ(c.queued.size(), 1u);
  EXPECT_EQ(c.queued[0].session_id, app.state().backend.session_id);
  EXPECT_TRUE(app.state().account.cloud_unqueued.empty());
  ASSERT_EQ(c.syncs.size(), 1u);
  // The row still counts as waiting while its send runs. It would leave the count only with a
  // successful answer, which this test never gives.
  EXPECT_EQ(app.state().account.cloud_waiting, 1u);
  EXPECT_EQ(app.config().supabase_mode, config::SupabaseMode::Sync);
  EXPECT_EQ(app.state().status, "Saved locally · cloud backup in progress");
}

TEST_F(AccountJobsTest, GitHubAnswersOnTheSignInScreen) {
  // In both cases the account is not ready afterwards, so the sign-in screen stays, its notice
  // tells why, and the opt-in remains unwritten.
  struct Case {
    const char* name;
    std::optional<std::string> error;  // nullopt: success
    auth::AuthGateState gate;
    std::string notice;
  };
  for (const Case& k : std::vector<Case>{
           {"needs a username", std::nullopt, AuthGateKind::signed_in_without_username,
            "GitHub verified. Choose a username."},
           {"failed", std::string("timed out waiting for Supabase browser sign-in callback"), AuthGateKind::signed_out,
            "GitHub sign-in failed: timed out waiting for Supabase browser sign-in callback"},
       }) {
    SCOPED_TRACE(k.name);
    ControlledJobs c;
    AccountJobs jobs = c.jobs();
    PaneApp app = build();
    // Opens the sign-in screen first. A GitHub notice needs that screen to be showing, as the next
    // test proves by leaving it.
    opt_in(app, jobs);
    start_github_auth(app, jobs);
    c.gate = k.gate;
    if (k.error) c.login_answer.set_value(fail(*k.error));
    else c.login_answer.set_value(auth::SupabaseAuthSession{});
    settle(app, jobs);
    EXPECT_EQ(app.state().screen, PaneScreen::auth);
    EXPECT_EQ(app.state().account.notice, k.notice);
    EXPECT_EQ(app.state().account.gate.kind, k.gate.kind);
    EXPECT_FALSE(fs::exists(config_file()));
  }
}

TEST_F(AccountJobsTest, GitHubFailureAfterLeavingShowsNothing) {
  ControlledJobs c;
  AccountJobs jobs = c.jobs();
  PaneApp app = build();
  opt_in(app, jobs);
  start_github_auth(app, jobs);
  // The user walks away while the job runs, so its late failure must not leave a notice to turn up
  // on a later visit.
  edit(app).screen = PaneScreen::activity;
  c.login_answer.set_value(fail("boom"));
  settle(app, jobs);
  EXPECT_EQ(app.state().account.notice, "");

  // A job that ended without answering.
  edit(app).screen = PaneScreen::auth;
  {
    // The sender dies at the end of this block without having sent. The receiver then finds a
    // closed channel, which the pane must tell apart from an answer that is still to come.
    auto [tx, rx] = channel::make_oneshot<std::expected<void, std::string>>();
    edit(app).account.github_auth_rx = std::move(rx);
  }
  // One pass is enough, since the channel is already closed and no worker is involved.
  collect_account_jobs(app, jobs);
  EXPECT_EQ(app.state().account.notice, "GitHub sign-in stopped unexpectedly. Press Enter to retry.");
}

TEST_F(AccountJobsTest, UsernameJob) {
  ControlledJobs c;
  AccountJobs jobs = c.jobs();
  PaneApp app = build();
  opt_in(app, jobs);
  c.gate = AuthGateKind::signed_in_without_username;
  // The pane keeps its own copy of the gate, apart from what the fake answers, so both are set to
  // the same state.
  edit(app).account.gate = c.gate;
  // Spaces alone count as no name: a notice appears and no job starts, hence the empty receiver.
  edit(app).account.username_input = "   ";
  start_username_save(app, jobs);
  EXPECT_EQ(app.state().account.notice, "Choose a username first");
  EXPECT_FALSE(app.state().account.username_save_rx);

  // The blanks around the name are trimmed before the job sees it, so the fake receives "ada_1".
  edit(app).account.username_input = "  ada_1 ";
  start_username_save(app, jobs);
  // Ignored while the first save runs. The count of one after settling confirms it.
  start_username_save(app, jobs);
  EXPECT_EQ(app.state().account.notice, "Saving username\u2026");
  ASSERT_TRUE(wait_until([&] { return c.saves == 1; }));
  EXPECT_EQ(c.saved_name, "ada_1");
  c.gate = signed_in_gate();
  c.save_answer.set_value(auth::SupabaseUserProfile{1, "u", "user-1", "ada_1", 1});
  settle(app, jobs);
  EXPECT_EQ(c.saves, 1);
  EXPECT_EQ(app.state().screen, PaneScreen::activity);
  EXPECT_EQ(config::load()->supabase_mode, config::SupabaseMode::Sync);

  // An error text is the notice; a vanished job says so.
  ControlledJobs d;
  // A separate set of jobs is needed because the first one has already spent its save answer.
  AccountJobs failing = d.jobs();
  edit(app).screen = PaneScreen::auth;
  edit(app).account.username_input = "ab";
  start_username_save(app, failing);
  // The text is shown as it stands, without the prefix that a GitHub failure gets.
  d.save_answer.set_value(fail("username must be 3-24 lowercase letters, numbers, or underscores"));
  settle(app, failing);
  EXPECT_EQ(app.state().account.notice, "username must be 3-24 lowercase letters, numbers, or underscores");
  {
    // The receiver for a save carries a string on success where the sign-in one carries nothing.
    // It is closed by the same means, a sender that goes out of scope.
    auto [tx, rx] = channel::make_oneshot<std::expected<std::string, std::string>>();
    edit(app).account.username_save_rx = std::move(rx);
  }
  collect_account_jobs(app, failing);
  EXPECT_EQ(app.state().account.notice, "Username setup stopped; press Enter to retry");
}

TEST_F(AccountJobsTest, SWithBackupOn) {
  ControlledJobs c;
  AccountJobs jobs = c.jobs();
  PaneApp app = build();
  // Set directly instead of through S, so no opt-in is pending and no result is held back.
  edit(app).config().supabase_mode = config::SupabaseMode::Sync;
  edit(app).screen = PaneScreen::help;
  opt_in(app, jobs);  // signed out: the sign-in screen, back to help afterwards
  EXPECT_EQ(app.state().screen, PaneScreen::auth);
  EXPECT_EQ(app.state().sign_in_return_screen, PaneScreen::help);
  // Sign-in is imitated by the gate alone. No job runs, so leaving the sign-in screen below is the
  // work of S itself.
  c.gate = signed_in_gate();
  edit(app).account.notice = "old";
  const std::string status = app.state().status;
  opt_in(app, jobs);  // ready: back, and nothing is pending so nothing else happens
  EXPECT_EQ(app.state().screen, PaneScreen::help);
  EXPECT_EQ(app.state().account.notice, "");
  EXPECT_EQ(app.state().status, status);
}

TEST_F(AccountJobsTest, OptInThatCannotWriteTheConfiguration) {
  ControlledJobs c;
  c.gate = signed_in_gate();
  AccountJobs jobs = c.jobs();
  PaneApp app = build();
  // The write fails whatever the permissions of the user running the tests, because a directory
  // cannot be opened as a file to write.
  fs::create_directories(config_file());  // a directory where the file belongs
  opt_in(app, jobs);
  // The mode set in memory is taken back when the file cannot be written, so the pane does not
  // claim a backup that the next start would not know of.
  EXPECT_EQ(app.config().supabase_mode, config::SupabaseMode::Off);
  EXPECT_FALSE(app.state().account.cloud_opt_in_pending);
  EXPECT_EQ(app.state().account.gate.kind, AuthGateKind::cloud_disabled);
  // Only the beginning is compared, because the rest depends on the error that the platform
  // reports.
  EXPECT_TRUE(app.state().status.starts_with("Cloud backup not enabled: ")) << app.state().status;
}

// The timestamp doubles as the result's identity, so the tests can follow single rows through the
// queue.
activity::ActivityResult numbered(std::uint64_t ts) {
  activity::ActivityResult r;
  r.ts_unix = ts;
  r.activity = activity::ActivityKind::Quiz;
  r.completed = true;
  return r;
}

// Comparing the whole list checks the order, a missing row and a duplicate in one expectation.
std::vector<std::uint64_t> stamps(const std::vector<ControlledJobs::Queued>& queued) {
  std::vector<std::uint64_t> out;
  for (const auto& q : queued) out.push_back(q.result.ts_unix);
  return out;
}

// Each result's row is queued as it is recorded; one send runs at a time and
// takes what waits; rows queued while it ran are sent by the next one.
TEST_F(AccountJobsTest, RowsAreQueuedAtOnceAndOneSendRunsAtATime) {
  ControlledJobs c;
  AccountJobs jobs = c.jobs();
  PaneApp app = build();
  edit(app).config().supabase_mode = config::SupabaseMode::Sync;
  // The first pass starts a send that takes row 1. Rows 2 and 3 find it running, so they are
  // queued but start nothing.
  for (std::uint64_t ts : {1, 2, 3}) {
    enqueue_cloud_result(app, numbered(ts), jobs);
    sync_pending_cloud_result(app, jobs);
  }
  EXPECT_EQ(stamps(c.queued), (std::vector<std::uint64_t>{1, 2, 3}));
  ASSERT_EQ(c.syncs.size(), 1u);
  // All three count, including the one in flight, because a row is settled only by a successful
  // answer.
  EXPECT_EQ(app.state().account.cloud_waiting, 3u);
  EXPECT_EQ(app.cloud_save_action(), std::optional<std::string>("S retry backup"));

  collect_account_jobs(app, jobs);  // no answer yet: nothing changes
  EXPECT_EQ(app.state().account.cloud_waiting, 3u);

  // Success settles just the row this send took, so the count goes from 3 to 2, and the same pass
  // starts the next send.
  c.syncs[0]->send(true);
  collect_account_jobs(app, jobs);
  ASSERT_EQ(c.syncs.size(), 2u);  // the rows queued meanwhile go at once
  EXPECT_EQ(app.state().account.cloud_waiting, 2u);
  EXPECT_EQ(app.state().status, "Saved locally · cloud backup in progress");

  // The second send took both remaining rows, so a single answer brings the count from 2 to 0 and
  // no third send follows.
  c.syncs[1]->send(true);
  collect_account_jobs(app, jobs);
  EXPECT_EQ(c.syncs.size(), 2u);
  EXPECT_FALSE(app.state().account.cloud_sync_rx);
  EXPECT_EQ(app.state().account.cloud_waiting, 0u);
  EXPECT_EQ(app.state().status, "Saved locally · cloud backup complete");
  EXPECT_EQ(app.cloud_save_action(), std::nullopt);
  EXPECT_EQ(c.queued.size(), 3u);  // each queued once
}

TEST_F(AccountJobsTest, AFailedSendLeavesTheRowsPending) {
  struct Case {
    const char* name;
    // Two layers: the outer optional tells whether an answer came at all, and the answer inside is
    // true, false or an error.
    std::optional<supabase::ActivitySyncAnswer> answer;  // none: the worker ended without one
    std::string status;
  };
  for (const Case& k : std::vector<Case>{
           {"not backed up", supabase::ActivitySyncAnswer(false),
            "Saved locally · sign in before retrying cloud backup"},
           {"error", supabase::ActivitySyncAnswer(std::unexpected(std::string("failed to post Supabase row"))),
            "Saved locally · cloud backup failed: failed to post Supabase row"},
           {"vanished", std::nullopt, "Saved locally · cloud backup stopped; S retries"},
       }) {
    SCOPED_TRACE(k.name);
    ControlledJobs c;
    c.gate = signed_in_gate();
    AccountJobs jobs = c.jobs();
    PaneApp app = build();
    edit(app).config().supabase_mode = config::SupabaseMode::Sync;
    for (std::uint64_t ts : {1, 2, 3}) {
      enqueue_cloud_result(app, numbered(ts), jobs);
      sync_pending_cloud_result(app, jobs);
    }
    // Dropping the sender closes the channel, which is how the pane learns that a worker vanished.
    if (k.answer) c.syncs[0]->send(*k.answer);
    else c.syncs[0].reset();
    collect_account_jobs(app, jobs);
    EXPECT_EQ(app.state().status, k.status);
    EXPECT_FALSE(app.state().account.cloud_sync_rx);
    // The send had taken only row 1, but no failure settles anything, so all three rows still
    // wait.
    EXPECT_EQ(app.state().account.cloud_waiting, 3u);
    EXPECT_EQ(app.cloud_save_action(), std::optional<std::string>("S retry backup"));
    EXPECT_EQ(c.syncs.size(), 1u);  // nothing retries on its own

    opt_in(app, jobs);  // S: signed in, so the retry starts
    ASSERT_EQ(c.syncs.size(), 2u);
    EXPECT_EQ(c.queued.size(), 3u);  // the rows wait in the queue file: nothing is queued again
    EXPECT_EQ(app.state().status, "Saved locally · cloud backup in progress");
  }
}

// A row that cannot be appended is said (not counted as pending), and it is
// queued again, in its order, by the next result or the S action.
TEST_F(AccountJobsTest, AFailedAppendIsSaidAndQueuedAgainLater) {
  // Both ways of trying again are run, because each must pick up the row that was held back.
  for (const char* next : {"result", "S"}) {
    SCOPED_TRACE(next);
    ControlledJobs c;
    c.gate = signed_in_gate();
    AccountJobs jobs = c.jobs();
    PaneApp app = build();
    edit(app).config().supabase_mode = config::SupabaseMode::Sync;
    c.queue_answer = fail("failed to write Supabase queue /data/supabase-queue.jsonl: No space left on device");
    enqueue_cloud_result(app, numbered(1), jobs);
    sync_pending_cloud_result(app, jobs);
    EXPECT_EQ(app.state().status,
              "Saved locally · cloud backup not queued: failed to write Supabase queue "
              "/data/supabase-queue.jsonl: No space left on device");
    EXPECT_TRUE(c.syncs.empty());
    // The row never reached the queue file, so it is not waiting there, and the action offers a
    // backup instead of a retry.
    EXPECT_EQ(app.state().account.cloud_waiting, 0u);
    EXPECT_EQ(app.cloud_save_action(), std::optional<std::string>("S cloud backup"));

    c.queue_answer = true;
    if (std::string_view(next) == "result") {
      enqueue_cloud_result(app, numbered(2), jobs);
      sync_pending_cloud_result(app, jobs);
    } else {
      opt_in(app, jobs);
    }
    // With a new result the held row goes in first, giving 1 then 2. With S there is no new
    // result, so row 1 stands alone.
    EXPECT_EQ(stamps(c.queued), std::string_view(next) == "result" ? (std::vector<std::uint64_t>{1, 2})
                                                                    : (std::vector<std::uint64_t>{1}));
    EXPECT_TRUE(app.state().account.cloud_unqueued.empty());
    // One send covers what was queued, even when the old row and the new one went in together.
    EXPECT_EQ(c.syncs.size(), 1u);
    EXPECT_EQ(app.cloud_save_action(), std::optional<std::string>("S retry backup"));
  }
}

TEST_F(AccountJobsTest, LocalOnlyResultIsNeverQueued) {
  ControlledJobs c;
  AccountJobs jobs = c.jobs();
  PaneApp app = build();
  edit(app).config().supabase_mode = config::SupabaseMode::Sync;
  activity::ActivityResult r = numbered(1);
  r.local_only = true;
  enqueue_cloud_result(app, r, jobs);
  sync_pending_cloud_result(app, jobs);
  EXPECT_EQ(app.state().status, "Local-only question pack · cloud backup disabled");
  EXPECT_TRUE(c.queued.empty());
  // The result is not held for later either, so a later S has nothing of it to queue.
  EXPECT_TRUE(app.state().account.cloud_unqueued.empty());
  EXPECT_TRUE(c.syncs.empty());
}

// What the gate carries reaches the card and the settings row.
TEST_F(AccountJobsTest, TheGateCarriesWhatTheScreensShow) {
  PaneApp app = build();
  edit(app).config().supabase_mode = config::SupabaseMode::Sync;
  // Draws the card anew from the pane's current state on each call, so every change of the gate
  // below is followed by a fresh look.
  auto card = [&] {
    std::string text;
    for (const auto& line : auth_screen_lines(auth_screen_inputs(app), 24, 80)) text += line_plain_text(line) + "\n";
    return text;
  };
  auth::AuthGateState needs(AuthGateKind::signed_in_without_username);
  needs.session = auth::SupabaseAuthSession{};
  // Without an email address the card falls back to the user id. Once an address is set, it takes
  // the place of the id.
  needs.session->user = {"user-7", std::nullopt};
  edit(app).account.gate = needs;
  EXPECT_NE(card().find("Signed in as user-7"), std::string::npos) << card();
  needs.session->user.email = "ada@example.com";
  edit(app).account.gate = needs;
  EXPECT_NE(card().find("Signed in as ada@example.com"), std::string::npos) << card();

  auth::AuthGateState error(AuthGateKind::error);
  error.message = "unsupported Supabase session schema 2";
  edit(app).account.gate = error;
  EXPECT_NE(card().find("unsupported Supabase session schema 2"), std::string::npos) << card();

  auth::AuthGateState missing(AuthGateKind::publishable_key_missing);
  // The variable named in the hint comes from the gate, so a differently configured name is shown
  // to the user as it is.
  missing.key_env = "MY_KEY";
  edit(app).account.gate = missing;
  EXPECT_NE(card().find("or export MY_KEY=sb_publishable_..."), std::string::npos) << card();

  edit(app).account.gate = signed_in_gate();
  EXPECT_EQ(setting_value(app, 27), "Signed in · ada_1");
}

}  // namespace
}  // namespace kelpyard::pane
