// The sidecar's side of the full-screen chess window with scripted launches
// and polls: what a launch keeps, and how each way the window ends puts the
// pane back.
#include "pane/update/chess_window.h"

#include <gtest/gtest.h>

#include <deque>

#include "base/json.h"
#include "core/telemetry.h"
#include "pane/update/overlays.h"
#include "pane/view/chrome.h"
#include "pane/update/edit.h"
#include "support/pane_fixture.h"
#include "support/pane_input_fakes.h"
#include "support/record_builders.h"

namespace kelpyard::pane {
namespace {

using namespace std::chrono_literals;
using tmux::ChessChildStatus;

// Only the correlation id varies, so comparing handles tells which launch the pane is following.
tmux::ChessChildHandle handle(std::string correlation = "corr-1") {
  tmux::ChessChildHandle h;
  h.child_window_id = "@7";
  h.source_window_id = "@1";
  h.source_pane_id = "%2";
  h.correlation_id = std::move(correlation);
  return h;
}

// What the scripted window answers, and what it was asked.
struct WindowScript {
  // Starts an hour in, so that subtracting a few seconds from it stays above the clock's zero
  // point.
  time::MonoInstant now = time::MonoInstant{} + 1h;
  // Emptying this makes the launch fail. The mode in the answer is fixed, whatever was asked for,
  // so a test can tell the requested mode from the one the window reports.
  std::optional<tmux::ChessLaunch> launch_result = tmux::ChessLaunch{handle(), false, cli::ChessModeArg::Puzzle};
  std::deque<std::optional<ChessChildStatus>> polls;  // nullopt: the poll fails
  bool restore_fails = false;
  int restores = 0;
  std::vector<activity::ActivityResult> stored;
  std::vector<cli::PaneArgs> launched;
  std::vector<tmux::ChessChildHandle> polled, cleared;
};

// The window's operations as the script says; a poll with nothing scripted
// finds the window running.
class ScriptedChessWindow final : public ChessWindowOps {
 public:
  // The script is held by reference, which lets the const operations record their calls in it and
  // lets a test change the answers between calls.
  explicit ScriptedChessWindow(WindowScript& script) : s_(script) {}
  Result<tmux::ChessLaunch> launch(const cli::PaneArgs& a) const override {
    s_.launched.push_back(a);
    if (!s_.launch_result) return fail("no window here");
    return *s_.launch_result;
  }
  Result<ChessChildStatus> poll(const tmux::ChessChildHandle& h) const override {
    s_.polled.push_back(h);
    // An empty script means running, so extra passes cannot end a window by accident.
    if (s_.polls.empty()) return ChessChildStatus::running();
    auto next = s_.polls.front();
    s_.polls.pop_front();
    if (!next) return fail("tmux went away");
    return *next;
  }
  Status restore(const tmux::ChessChildHandle&) const override {
    ++s_.restores;
    if (s_.restore_fails) return fail("failed to restore chess source window @1");
    return {};
  }
  Status clear(const tmux::ChessChildHandle& h) const override {
    s_.cleared.push_back(h);
    return {};
  }
  time::MonoInstant mono_now() const override { return s_.now; }
  Result<HistorySummary> stored_history() const override { return HistorySummary::of(s_.stored); }

 private:
  WindowScript& s_;
};

// Inheriting the script lets tests name its fields directly. As a base it is also built before the
// members, so ops can bind to it during construction.
class ChessWindowTest : public fixtures::PaneDataDirTest, protected WindowScript {
 protected:
  void SetUp() override {
    PaneDataDirTest::SetUp();
    // These could come from the terminal that runs the tests, which may itself be a tmux pane, and
    // would then change how the pane behaves.
    for (const char* v : {"KELPYARD_SNOOZE_MINUTES", "KELPYARD_COLOR_THEME", "TMUX_PANE", "TMUX"})
      scoped_env.unset(v);
    cli::PaneArgs args;
    args.activity = cli::ActivityArg::Quiz;
    args.wait_aware = true;
    backend::BackendServices b = backend::BackendServices::with_config({});
    b.local_files = true;
    // The sink points at a member of the fixture. Clearing the vector between cases keeps that
    // pointer good, since the vector object stays where it is.
    b.telemetry_sink = &events;
    auto built = PaneApp::new_with_backend(std::move(args), std::move(b), fixtures::fixed_start());
    ASSERT_TRUE(built.has_value()) << built.error().message();
    app.emplace(std::move(*built));

    // Reads the field when called, so advancing now moves the clock of the input side and of the
    // window operations together.
    input.on.mono_now = [this] { return now; };
    input.on.tmux_present = true;
    input.on.tmux_pane = "%2";
    // The real opening code runs here; only the window operations beneath it are scripted.
    input.on.open_chess_window = [this](PaneApp& a, cli::ChessModeArg mode) { return open_chess_window(a, mode, ops); };
    input.on.switch_activity = [](PaneApp& a, cli::ActivityArg k) { a.switch_activity(k); };
    input.on.toggle_full_mode = [](PaneApp& a) { edit(a).layout = config::LayoutPreset::Full; };
  }

  // A fresh pane and fresh records, for the next case of a table.
  void fresh() {
    // The script and the records go back to their defaults before SetUp builds the pane again. The
    // clock is left alone, so time only runs on from case to case.
    restores = 0;
    restore_fails = false;
    launch_result = tmux::ChessLaunch{handle(), false, cli::ChessModeArg::Puzzle};
    polls.clear();
    stored.clear();
    launched.clear();
    polled.clear();
    cleared.clear();
    events.clear();
    SetUp();
  }

  // The window opened from the activity browser.
  void open_from_browser(cli::ChessModeArg mode = cli::ChessModeArg::Puzzle) {
    edit(*app).screen = PaneScreen::arcade;
    edit(*app).overlay_opened_at = now - 3s;
    select_chess_target(*app, mode, input);
  }

  std::vector<std::string> chess_events() const {
    std::vector<std::string> out;
    // Other telemetry, such as what building or switching the pane may send, is left out, so tests
    // can compare the complete list of window events.
    for (const auto& e : events)
      if (e.name.starts_with("chess_window")) out.push_back(e.name + " " + json::dump_compact(e.properties));
    return out;
  }

  std::optional<PaneApp> app;
  ScriptedChessWindow ops{*this};
  FakeInputOps input;
  std::vector<backend::RecordedEvent> events;
};

TEST_F(ChessWindowTest, ALaunchKeepsThePaneAsItWasAndRemembersIt) {
  const auto session_before = app->state().session.kind();
  edit(*app).status = "before";
  edit(*app).flow = ProductFlow::recommended;
  // Asks for LichessAi although the script will answer with Puzzle, which keeps the two modes
  // apart in the checks below.
  open_from_browser(cli::ChessModeArg::LichessAi);

  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].chess_mode, cli::ChessModeArg::LichessAi);
  EXPECT_EQ(launched[0].activity, cli::ActivityArg::Quiz);  // the rest as this pane has them
  ASSERT_TRUE(app->state().chess_window.child);
  const ChessChildRuntime& rt = *app->state().chess_window.child;
  EXPECT_EQ(rt.handle, handle());
  EXPECT_EQ(rt.saved_activity, cli::ActivityArg::Quiz);
  // This is the mode the pane had before the request, not the requested one, because it is what
  // the return has to put back.
  EXPECT_EQ(rt.saved_chess_mode, cli::ChessModeArg::Puzzle);
  EXPECT_EQ(rt.saved_flow, ProductFlow::recommended);
  EXPECT_EQ(rt.saved_screen, PaneScreen::arcade);
  EXPECT_EQ(rt.saved_status, "before");
  EXPECT_TRUE(rt.overlay_was_open);
  EXPECT_EQ(rt.launched_at, now);
  EXPECT_EQ(rt.poll_failures, 0);
  // The pane's own drill and screen stay while the window runs.
  EXPECT_EQ(app->state().session.kind(), session_before);
  EXPECT_EQ(app->state().screen, PaneScreen::arcade);
  EXPECT_EQ(app->state().flow, ProductFlow::recommended);
  // The overlay's clock stops while the window runs. overlay_was_open remembers it, so the return
  // can start it again.
  EXPECT_FALSE(app->state().overlay_opened_at);
  EXPECT_EQ(app->state().status, "before");
  // The request event carries the mode that was asked for, the opened event the mode in the launch
  // answer.
  EXPECT_EQ(chess_events(), (std::vector<std::string>{R"(chess_window_requested {"mode":"lichess_ai"})",
                                                      R"(chess_window_opened {"mode":"puzzle"})"}));
}

TEST_F(ChessWindowTest, ASecondRequestKeepsTheFirstSavedState) {
  edit(*app).status = "first";
  select_chess_target(*app, cli::ChessModeArg::Puzzle, input);
  ASSERT_TRUE(app->state().chess_window.child);
  // Set by hand so that the reset by the second launch can be seen; it would be zero anyway
  // otherwise.
  edit(*app).chess_window.child->poll_failures = 2;
  edit(*app).status = "second";
  edit(*app).screen = PaneScreen::settings;
  launch_result = tmux::ChessLaunch{handle("corr-2"), true, cli::ChessModeArg::Bot};
  select_chess_target(*app, cli::ChessModeArg::Bot, input);
  ASSERT_TRUE(app->state().chess_window.child);
  EXPECT_EQ(app->state().chess_window.child->handle.correlation_id, "corr-2");
  EXPECT_TRUE(app->state().chess_window.child->reused);
  EXPECT_EQ(app->state().chess_window.child->window_mode, cli::ChessModeArg::Bot);
  // The new handle, mode and reuse flag replace the old ones, but the saved state does not. Saving
  // again would record the pane as it looked in the middle of the first window.
  EXPECT_EQ(app->state().chess_window.child->saved_status, "first");
  EXPECT_EQ(app->state().chess_window.child->saved_screen, PaneScreen::activity);
  EXPECT_EQ(app->state().chess_window.child->poll_failures, 0);
  EXPECT_EQ(chess_events().back(), R"(chess_window_reused {"mode":"bot"})");
}

TEST_F(ChessWindowTest, NoWindowOutsideTmuxOrInTheWindowItself) {
  struct Case {
    std::string name;
    std::function<void()> setup;
  };
  // Each case takes away one condition for a window while the others still hold, so none of them
  // is covered by another.
  std::vector<Case> cases = {
      {"not wait-aware", [this] { edit(*app).args.wait_aware = false; }},
      {"no TMUX", [this] { input.on.tmux_present = false; }},
      {"no TMUX_PANE", [this] { input.on.tmux_pane.reset(); }},
      {"the chess window itself", [this] { edit(*app).chess_window.is_child = true; }},
  };
  for (const auto& c : cases) {
    // Must come before the case's setup, because rebuilding the pane also restores the tmux
    // settings that the case is about to remove.
    fresh();
    c.setup();
    select_chess_target(*app, cli::ChessModeArg::Puzzle, input);
    // No launch is even tried, unlike a failed one, which is recorded. Chess starts in the pane
    // instead.
    EXPECT_TRUE(launched.empty()) << c.name;
    EXPECT_FALSE(app->state().chess_window.child) << c.name;
    ASSERT_NE(app->state().session.chess(), nullptr) << c.name;
  }
}

// Without a window, asking for the mode already on the board takes that board
// up again while it is in play; a board whose result is recorded gives way to
// a fresh one.
TEST_F(ChessWindowTest, ChoosingChessAgainKeepsOnlyABoardInPlay) {
  struct Case {
    std::string name;
    std::function<void(chess_puzzle::ChessSession&)> spend;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"in play", [](chess_puzzle::ChessSession&) {}, true},
      {"a move half typed", [](chess_puzzle::ChessSession& c) { c.input = "R"; }, true},
      {"recorded", [](chess_puzzle::ChessSession& c) { c.result_recorded = true; }, false},
      {"solved and recorded",
       [](chess_puzzle::ChessSession& c) {
         c.finished = c.solved = true;
         c.result_recorded = true;
       },
       false},
  };
  for (const auto& c : cases) {
    fresh();
    // Without tmux the request falls to the pane's own board, which is the one this test is about.
    input.on.tmux_present = false;
    select_chess_target(*app, cli::ChessModeArg::Puzzle, input);
    ASSERT_NE(app->state().session.chess(), nullptr) << c.name;
    c.spend(*edit(*app).session.chess());
    // The counter moves when a new board is dealt, so an unchanged value after the second request
    // means the old board was taken up again.
    const std::uint64_t counter = app->state().item_counter;
    edit(*app).screen = PaneScreen::arcade;
    select_chess_target(*app, cli::ChessModeArg::Puzzle, input);
    const auto* chess = app->state().session.chess();
    ASSERT_NE(chess, nullptr) << c.name;
    EXPECT_EQ(app->state().screen, PaneScreen::activity) << c.name;
    EXPECT_EQ(app->state().item_counter == counter, c.kept) << c.name;
    // Holds for both outcomes: a kept board had no recorded result, and a replaced one gave way to
    // a board without one.
    EXPECT_FALSE(chess->result_recorded) << c.name;
    EXPECT_EQ(app->state().flow, ProductFlow::in_progress) << c.name;
  }
}

TEST_F(ChessWindowTest, AFailedLaunchPlaysInThePane) {
  // An empty launch answer is the script's way of failing.
  launch_result.reset();
  select_chess_target(*app, cli::ChessModeArg::Puzzle, input);
  // The attempt was made and recorded before it failed, so the pane falls back only after asking
  // for a window.
  EXPECT_EQ(launched.size(), 1u);
  EXPECT_FALSE(app->state().chess_window.child);
  ASSERT_NE(app->state().session.chess(), nullptr);
  // The fallback also switches to the full layout, here through the toggle_full_mode operation
  // that the fixture supplies.
  EXPECT_EQ(app->state().layout, config::LayoutPreset::Full);
  EXPECT_EQ(app->state().status, kChessWindowFallbackNotice);
  EXPECT_EQ(
      chess_events(),
      (std::vector<std::string>{
          R"(chess_window_requested {"mode":"puzzle"})",
          R"(chess_window_fallback {"error_code":"chess_launch_failed","mode":"puzzle","reason":"launch_failed"})"}));
}

// Each way a window ends, pass by pass.
TEST_F(ChessWindowTest, SupervisionEndsTheWindowAsItEnded) {
  using S = ChessChildStatus;
  // A poll that fails counts as a miss, just like one that finds no window.
  const std::optional<S> error;  // a failed poll
  struct Case {
    std::string name;
    std::vector<std::optional<S>> polls;
    bool restore_fails = false;
    std::string saved_status = "playing";
    std::size_t ends_after;  // passes until the window is given up; 0: still tracked
    std::string status;      // the status line afterwards
    std::string event;       // the closing telemetry
  };
  // A placeholder, since the session's own status is known only after the pane has been built and
  // the window has ended.
  const std::string active = "@active";  // stands for the session's own status
  // Misses must come in a row to count. Missing, error, missing reach 3, running sets the count
  // back to 0, and the next miss makes 1, so that window is kept. Missing, error, missing, error
  // reach 4 and it is given up on the fourth pass.
  std::vector<Case> cases = {
      {"running", {S::running(), S::running()}, false, "playing", 0, "playing", ""},
      {"three misses then running", {S::missing(), error, S::missing(), S::running(), S::missing()}, false,
       "playing", 0, "playing", ""},
      {"four misses in a row", {S::missing(), error, S::missing(), error}, false, "playing", 4,
       std::string(kChessClosedNotice),
       R"(chess_window_crashed {"error_code":"chess_child_missing","mode":"puzzle","reason":"missing"})"},
      {"completed", {S::running(), S::completed(0)}, false, "playing", 2, "playing",
       R"(chess_window_returned {"mode":"puzzle","reason":"completed"})"},
      {"completed over an old notice", {S::completed(0)}, false, std::string(kChessClosedNotice), 1, active,
       R"(chess_window_returned {"mode":"puzzle","reason":"completed"})"},
      {"crashed", {S::crashed(3)}, false, "playing", 1, std::string(kChessClosedNotice),
       R"(chess_window_crashed {"error_code":"chess_child_exit","mode":"puzzle","reason":"child_exit"})"},
      {"dead pane", {S::crashed(255)}, false, "playing", 1, std::string(kChessClosedNotice),
       R"(chess_window_crashed {"error_code":"chess_child_exit","mode":"puzzle","reason":"child_exit"})"},
      {"completed, source closed", {S::completed(0)}, true, "playing", 1, std::string(kChessRestoreFailedNotice),
       R"(chess_window_crashed {"error_code":"chess_restore_failed","mode":"puzzle","reason":"restore_failed"})"},
  };
  for (const auto& c : cases) {
    fresh();
    edit(*app).status = c.saved_status;
    edit(*app).flow = ProductFlow::recommended;
    open_from_browser();
    ASSERT_TRUE(app->state().chess_window.child) << c.name;
    // The pane moves on while the window runs; the saved state wins.
    edit(*app).status = "meanwhile";
    edit(*app).screen = PaneScreen::help;
    edit(*app).flow = ProductFlow::in_progress;
    edit(*app).activity = cli::ActivityArg::Poker;
    // Drops the events of the launch, so that exactly one closing event is expected later.
    events.clear();
    polls.assign(c.polls.begin(), c.polls.end());
    restore_fails = c.restore_fails;
    std::size_t ended_at = 0;
    for (std::size_t pass = 1; pass <= c.polls.size(); ++pass) {
      // Time moves with each pass, so the overlay check below can tell a time stamped at the
      // return from the one set before the launch.
      now += 100ms;
      supervise_chess_window(*app, ops);
      if (!app->state().chess_window.child) {
        ended_at = pass;
        break;
      }
    }
    EXPECT_EQ(ended_at, c.ends_after) << c.name;
    // While the window is tracked, the pane keeps what it changed in the meantime and nothing is
    // restored or cleared.
    if (c.ends_after == 0) {
      EXPECT_EQ(app->state().status, "meanwhile") << c.name;
      EXPECT_EQ(restores, 0) << c.name;
      EXPECT_TRUE(cleared.empty()) << c.name;
      EXPECT_TRUE(chess_events().empty()) << c.name;
      continue;
    }
    // An old closing notice that was saved at the launch is not put back, because it would read as
    // if this window had just failed. The session's own status is shown instead.
    EXPECT_EQ(app->state().status, c.status == active ? app->state().session.active_status() : c.status) << c.name;
    EXPECT_EQ(app->state().screen, PaneScreen::arcade) << c.name;
    EXPECT_EQ(app->state().flow, ProductFlow::recommended) << c.name;
    EXPECT_EQ(app->state().activity, cli::ActivityArg::Quiz) << c.name;
    EXPECT_EQ(app->state().overlay_opened_at, now) << c.name;  // the browser was open at the launch
    // One attempt is made however the window ended, also in the case where the restore itself
    // fails.
    EXPECT_EQ(restores, 1) << c.name;
    // The window's record is cleared even when the source window could not be restored.
    EXPECT_EQ(cleared, std::vector<tmux::ChessChildHandle>{handle()}) << c.name;
    EXPECT_EQ(chess_events(), std::vector<std::string>{c.event}) << c.name;
    // Ended for good: later passes poll nothing.
    const auto polls_seen = polled.size();
    supervise_chess_window(*app, ops);
    EXPECT_EQ(polled.size(), polls_seen) << c.name;
  }
}

TEST_F(ChessWindowTest, ResultsTheWindowRecordedCountAtOnce) {
  select_chess_target(*app, cli::ChessModeArg::Puzzle, input);
  auto solved = testing::record(activity::ActivityKind::Chess, "back_rank");
  solved.completed = true;
  solved.success = true;
  stored = {solved};
  // The streak is still zero here, so the later value can only come from the records read when the
  // window ends.
  ASSERT_EQ(app->state().history.success_streak, 0u);
  polls = {ChessChildStatus::completed(0)};
  // Ending the window reads the stored history again. Its one solved chess record makes the streak
  // 1 without a restart of the pane.
  supervise_chess_window(*app, ops);
  EXPECT_FALSE(app->state().chess_window.child);
  EXPECT_EQ(app->state().history.success_streak, 1u);
}

TEST_F(ChessWindowTest, AMalformedHandleIsNotCleared) {
  // The correlation id is blank but not empty, which makes the handle unusable for clearing.
  // Tracking must end all the same.
  launch_result = tmux::ChessLaunch{handle(" "), false, cli::ChessModeArg::Puzzle};
  select_chess_target(*app, cli::ChessModeArg::Puzzle, input);
  polls = {ChessChildStatus::completed(0)};
  supervise_chess_window(*app, ops);
  EXPECT_FALSE(app->state().chess_window.child);
  EXPECT_TRUE(cleared.empty());
}

TEST_F(ChessWindowTest, TheSessionClockSkipsTheTimeInTheWindow) {
  // Puts a chess session in the pane before the launch, so there is a running clock to move.
  app->switch_activity(cli::ActivityArg::Chess);
  ASSERT_NE(app->state().session.chess(), nullptr);
  const auto started = app->state().session.chess()->started_at;
  select_chess_target(*app, cli::ChessModeArg::Puzzle, input);
  ASSERT_TRUE(app->state().chess_window.child);
  // Measured from the recorded launch time, so the window has been open for 40 seconds when it
  // completes.
  now = app->state().chess_window.child->launched_at + 40s;
  polls = {ChessChildStatus::completed(0)};
  supervise_chess_window(*app, ops);
  // Moved forward by the time away, at most by the time it had run.
  EXPECT_GT(app->state().session.chess()->started_at, started);
}

TEST_F(ChessWindowTest, AcceptingAChessCardHandsTheFlowToTheWindow) {
  edit(*app).recommendation.activity = activity::ActivityKind::Chess;
  edit(*app).flow = ProductFlow::recommended;
  edit(*app).status = std::string(kChessClosedNotice);
  events.clear();
  // Accepting the card leaves the choice between a window and the pane to this callback, the same
  // entry the browser uses.
  app->accept_recommendation([this](PaneApp& a, cli::ChessModeArg mode) { select_chess_target(a, mode, input); });
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].chess_mode, cli::ChessModeArg::Puzzle);
  EXPECT_TRUE(app->state().chess_window.child);
  // The flow stays as it was while the window runs. Without a window it becomes in_progress, as
  // the second half shows.
  EXPECT_EQ(app->state().flow, ProductFlow::recommended);
  // The notice of an earlier window gave way before the launch saved the status.
  EXPECT_EQ(app->state().chess_window.child->saved_status, app->state().session.active_status());
  EXPECT_EQ(events.back().name, "recommendation_accepted");

  // Without a window the card starts chess here.
  fresh();
  // After fresh(), since that switches tmux back on.
  input.on.tmux_present = false;
  edit(*app).recommendation.activity = activity::ActivityKind::Chess;
  edit(*app).flow = ProductFlow::recommended;
  app->accept_recommendation([this](PaneApp& a, cli::ChessModeArg mode) { select_chess_target(a, mode, input); });
  EXPECT_FALSE(app->state().chess_window.child);
  ASSERT_NE(app->state().session.chess(), nullptr);
  EXPECT_EQ(app->state().flow, ProductFlow::in_progress);
}

TEST_F(ChessWindowTest, AnotherCardClearsAReturnNotice) {
  // Both notices about an ended window are stale once the user moves on to another card, so each
  // is replaced by the session's status.
  for (std::string_view notice : {kChessClosedNotice, kChessRestoreFailedNotice}) {
    edit(*app).status = std::string(notice);
    app->show_another_recommendation();
    EXPECT_EQ(app->state().status, app->state().session.active_status()) << notice;
  }
  // A status that is neither of the two notices belongs to something else and has to survive the
  // clearing.
  edit(*app).status = "something else";
  clear_chess_child_return_notice(*app);
  EXPECT_EQ(app->state().status, "something else");
}

}  // namespace
}  // namespace kelpyard::pane
