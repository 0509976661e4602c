#include "pane/update/loop.h"
#include "support/loop_hooks_double.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "base/channel.h"
#include "pane/update/input_wiring.h"
#include "pane/update/loop_hooks.h"
#include "pane/update/window_options.h"
#include "pane/update/edit.h"
#include "core/telemetry.h"
#include "stats/store.h"
#include "tmux/tmux.h"
#include "tui/backend.h"
#include "support/pane_fixture.h"
#include "support/record_builders.h"

namespace kelpyard::pane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Argv = std::vector<std::string>;

// A tmux window holding the agent's pane %1 and the sidecar's pane %2: it
// answers the sidecar's one-call snapshot from its state, applies resizes
// and option writes, and records every call.
struct FakeWindow {
  std::map<std::string, std::string> options;
  std::uint16_t height = 10;
  std::uint16_t max_height = 40;  // a resize above this is clipped
  std::vector<std::string> panes{"%1", "%2"};
  bool broken = false;  // every command fails
  std::vector<Argv> calls;

  std::string option(const std::string& name) const {
    auto it = options.find(name);
    return it == options.end() ? "" : it->second;
  }

  // The snapshot format's value, as tmux expands it.
  std::string snapshot_text() const {
    std::vector<std::string> f{"%2",
                               option("@kelpyard-visibility"),
                               option("@kelpyard-layout"),
                               option("@kelpyard-control-entry"),
                               option("@kelpyard-toggle-key"),
                               option("@kelpyard-snooze-until"),
                               option("@kelpyard-active-rows"),
                               std::to_string(height),
                               std::to_string(panes.size())};
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) out += (i ? std::string(tmux::kFieldSeparator) : "") + f[i];
    return out;
  }

  TmuxRunner runner() {
    return [this](const Argv& a) {
      calls.push_back(a);
      TmuxReply r;
      r.started = true;
      r.status = broken ? 1 : 0;
      if (broken) return r;
      const std::string& cmd = a[0];
      if (cmd == "display-message" && a.back() == window_snapshot_format()) {
        r.out = snapshot_text() + "\n";
      } else if (cmd == "display-message" && a.back() == "#{pane_height}") {
        r.out = std::to_string(height) + "\n";
      } else if (cmd == "display-message" && a.back() == "#{window_height}") {
        r.out = "50\n";
      } else if (cmd == "resize-pane") {
        height = std::min<std::uint16_t>(static_cast<std::uint16_t>(std::stoi(a.back())), max_height);
      } else if (cmd == "set-window-option") {
        options[a[4]] = a[5];
      } else if (cmd == "list-panes") {
        for (const auto& p : panes) r.out += p + "\n";
      }
      return r;
    };
  }
  std::vector<Argv> take_calls() { return std::exchange(calls, {}); }
  static std::vector<std::string> commands(const std::vector<Argv>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c[0]);
    return out;
  }
};

const time::MonoInstant kT0 = time::MonoInstant{} + 1000h;
constexpr std::int64_t kUnix0 = 1'800'000'000;

class LoopTest : public fixtures::PaneDataDirTest {
 protected:
  void SetUp() override {
    PaneDataDirTest::SetUp();
    env.tmux = window.runner();
    loop_clock.mono = [this] { return kT0 + elapsed; };
    loop_clock.unix_seconds = [this] {
      return kUnix0 + std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    };
    env.event_label = [this](const PaneApp&) { return label; };
    env.tmux_present = true;
    env.tmux_pane = "%2";
    env.agent_name = "Codex";
    hooks = kelpyard::testing::install_hooks_double(env, kelpyard::testing::SidecarHooks::none);
    hooks->on_prepare_recommendation = [this](PaneApp&, std::optional<cli::ActivityArg> requested, bool alt) {
      recommendations.push_back({requested, alt});
    };
  }
  PaneApp& build(bool wait_aware = true, cli::ActivityArg activity = cli::ActivityArg::Quiz) {
    cli::PaneArgs args;
    args.wait_aware = wait_aware;
    args.activity = activity;
    args.prompt = prompt;
    args.max_seconds = max_seconds;
    auto b = backend::BackendServices::with_config(cfg);
    b.telemetry_sink = &events;
    auto built = PaneApp::new_with_backend(args, std::move(b), fixtures::fixed_start());
    EXPECT_TRUE(built) << (built ? "" : built.error().message());
    app.emplace(std::move(*built));
    // Start the clocks where the fake ones stand.
    edit(*app).wait_class_changed_at = kT0 - std::chrono::milliseconds(cfg.auto_collapse_delay_ms);
    edit(*app).session_started_at = kT0;
    window.take_calls();
    return *app;
  }

  PassEnd pass() { return run_pass_before_draw(*app, env, terminal); }

  // The events recorded, without the terminal size reports.
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.name != "terminal_geometry_seen") out.push_back(e.name);
    return out;
  }

  // Types `text` through the live key dispatch at the fake clock's instant.
  void type(std::u32string_view text) {
    for (char32_t c : text) ASSERT_TRUE(env.hooks->handle_key(*app, tui::KeyEvent::character(c)));
  }
  std::vector<activity::ActivityResult> stored() {
    auto r = stats::read_records(stats::kAllLines);
    return r ? *r : std::vector<activity::ActivityResult>{};
  }

  config::KelpyardConfig cfg;
  std::optional<std::string> prompt;
  std::uint64_t max_seconds = 30;
  FakeWindow window;
  kelpyard::testing::LoopClockDouble loop_clock;
  LoopEnv env{loop_clock};
  std::shared_ptr<kelpyard::testing::LoopHooksDouble> hooks;
  std::chrono::milliseconds elapsed{0};
  std::optional<std::string> label;
  std::vector<std::pair<std::optional<cli::ActivityArg>, bool>> recommendations;
  std::vector<backend::RecordedEvent> events;
  std::optional<PaneApp> app;
  tui::OffscreenBackend screen{80, 10};
  tui::Terminal terminal = std::move(*tui::Terminal::create(screen));
};

TEST_F(LoopTest, AgentStartsWorkingThenStopsAndTheHeightFollows) {
  build();
  EXPECT_EQ(app->state().settled_wait, WaitClass::idle);  // no hook event yet: idle

  // The agent starts working: the pane stays at one row for the expand delay.
  label = "Codex: working";
  ASSERT_EQ(pass(), PassEnd::go_on);
  EXPECT_EQ(app->state().settled_wait, WaitClass::working);
  EXPECT_EQ(window.height, 1);
  EXPECT_EQ(window.option("@kelpyard-visibility"), "auto");

  elapsed = 1999ms;
  pass();
  EXPECT_EQ(window.height, 1);
  elapsed = 2000ms;
  pass();
  EXPECT_EQ(window.height, 10);

  // Nothing changes: one tmux call per pass, the snapshot.
  window.take_calls();
  elapsed = 2100ms;
  pass();
  pass();
  EXPECT_EQ(FakeWindow::commands(window.take_calls()),
            (std::vector<std::string>{"display-message", "display-message"}));

  // Someone else resizes the pane: put back within one pass.
  window.height = 4;
  pass();
  EXPECT_EQ(window.height, 10);

  // The agent stops: collapsed at once, focus handed back after the collapse delay.
  label = "Codex: idle";
  elapsed = 5000ms;
  window.take_calls();
  pass();
  EXPECT_EQ(window.height, 1);
  EXPECT_EQ(app->state().settled_wait, WaitClass::working);
  elapsed = 6000ms;
  pass();
  EXPECT_EQ(app->state().settled_wait, WaitClass::idle);
  EXPECT_EQ(app->state().flow, ProductFlow::waiting_for_codex);
  auto calls = window.take_calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), Argv{"select-pane", "-t", "%1"}), calls.end());

  std::vector<std::string> wait_events;
  for (const auto& e : events)
    if (e.name == "wait_state_changed")
      wait_events.push_back(e.properties["previous_wait_state"].get<std::string>() + ">" +
                            e.properties["wait_state"].get<std::string>());
  EXPECT_EQ(wait_events, (std::vector<std::string>{"idle>active", "active>idle"}));
}

TEST_F(LoopTest, ActiveRowsOptionAndTypingCap) {
  cfg.auto_hide = false;
  build(true, cli::ActivityArg::Typing);
  ASSERT_TRUE(app->state().session.typing());
  label = "Codex: working";
  pass();
  window.options["@kelpyard-active-rows"] = "+14";
  edit(*app).flow = ProductFlow::in_progress;
  pass();
  EXPECT_EQ(window.height, 7);  // a typing sprint in the normal layout

  window.options["@kelpyard-layout"] = "large";
  pass();
  EXPECT_EQ(app->state().layout, config::LayoutPreset::Large);
  EXPECT_EQ(window.height, 10);

  edit(*app).flow = ProductFlow::recommended;  // no sprint on screen: the full rows
  pass();
  EXPECT_EQ(window.height, 14);

  window.options["@kelpyard-active-rows"] = "0";
  pass();
  EXPECT_EQ(window.height, 10);  // the launcher's value
}

TEST_F(LoopTest, SnoozeFromTheWindowOptionPausesAndResumes) {
  cfg.auto_hide = false;
  build();
  label = "Codex: working";
  pass();
  edit(*app).flow = ProductFlow::in_progress;
  recommendations.clear();

  window.options["@kelpyard-snooze-until"] = std::to_string(kUnix0 + 600);
  elapsed = 1000ms;
  pass();
  EXPECT_EQ(app->state().snooze_until, kUnix0 + 600);
  EXPECT_TRUE(app->state().snooze_active);
  EXPECT_EQ(app->state().flow, ProductFlow::waiting_for_codex);
  EXPECT_EQ(app->state().paused_flow, ProductFlow::in_progress);
  EXPECT_EQ(app->state().wait_paused_at, kT0 + 1000ms);
  EXPECT_EQ(effective_wait_state(*app, env, "Codex: working"), WaitState::snoozed);
  EXPECT_EQ(window.height, 1);
  // An approval request still shows as such.
  EXPECT_EQ(effective_wait_state(*app, env, "Codex: approval needed"), WaitState::approval_needed);

  // The snooze runs out: the paused drill is offered again.
  elapsed = 601s;
  pass();
  EXPECT_FALSE(app->state().snooze_until);
  EXPECT_FALSE(app->state().snooze_active);
  EXPECT_EQ(app->state().flow, ProductFlow::recommended);
  ASSERT_EQ(recommendations.size(), 1u);
  EXPECT_EQ(recommendations[0].first, cli::ActivityArg::Quiz);
  EXPECT_TRUE(recommendations[0].second);
  EXPECT_EQ(window.height, 10);
}

TEST_F(LoopTest, ControlKeyExpandResumesAndKeysAreAdopted) {
  build();
  label = "Codex: idle";
  pass();
  edit(*app).flow = ProductFlow::waiting_for_codex;
  edit(*app).paused_flow = ProductFlow::result;
  window.options["@kelpyard-visibility"] = "expanded";
  window.options["@kelpyard-toggle-key"] = "MANUAL";
  window.options["@kelpyard-control-entry"] = "C-g";
  edit(*app).tmux_toggle_key = "C-t";
  pass();
  EXPECT_EQ(app->state().visibility, Visibility::expanded);
  EXPECT_EQ(app->state().flow, ProductFlow::recommended);
  EXPECT_EQ(app->state().tmux_toggle_key, std::nullopt);
  EXPECT_EQ(app->state().tmux_control_entry, "C-g");
  EXPECT_EQ(window.height, 10);

  // While approval is pending a manual expand does not resume the drill.
  label = "Codex: approval needed";
  window.options["@kelpyard-visibility"] = "collapsed";
  pass();
  edit(*app).flow = ProductFlow::waiting_for_codex;
  window.options["@kelpyard-visibility"] = "expanded";
  pass();
  EXPECT_EQ(app->state().flow, ProductFlow::waiting_for_codex);
  EXPECT_EQ(window.height, 1);
}

TEST_F(LoopTest, OwnWindowCheck) {
  build();
  window.broken = true;  // tmux can't tell: keep running
  EXPECT_EQ(pass(), PassEnd::go_on);
  window.broken = false;
  EXPECT_EQ(pass(), PassEnd::go_on);
  bool closed = false;
  hooks->on_close_lichess_runtime = [&](PaneApp&) { closed = true; };
  window.panes = {"%2"};
  EXPECT_EQ(pass(), PassEnd::exit);
  EXPECT_TRUE(closed);
}

// A running chess window is polled through tmux twice a second, not on
// every pass: each poll starts tmux processes.
TEST_F(LoopTest, ARunningChessWindowIsPolledTwiceASecond) {
  build();
  SidecarLoopHooks hooks(env);
  ChessChildRuntime running;
  running.handle = {"@7", "@1", "%2", {}, "launch-1"};
  running.launched_at = env.mono_now();
  edit(*app).chess_window.child = running;
  window.take_calls();
  const auto polls = [&] {
    const auto calls = window.take_calls();
    return std::count_if(calls.begin(), calls.end(), [](const Argv& a) {
      return std::find(a.begin(), a.end(), "@7") != a.end();  // the window's presence, read once a poll
    });
  };
  std::vector<long> per_pass;
  for (elapsed = 0ms; elapsed < 1000ms; elapsed += 100ms) {
    hooks.supervise_chess_window(*app);
    per_pass.push_back(polls());
  }
  EXPECT_EQ(per_pass, (std::vector<long>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
  // Polls that find no window still end it, four in a row.
  for (; app->state().chess_window.child && elapsed < 5000ms; elapsed += 100ms) hooks.supervise_chess_window(*app);
  EXPECT_FALSE(app->state().chess_window.child);
  EXPECT_EQ(elapsed, 1600ms);  // polls at 0, 500, 1000 and 1500 ms
}

// Input: a scripted queue of events.
struct ScriptedInput {
  std::deque<tui::Event> events;
  InputSource source() {
    InputSource s;
    s.poll = [this](std::chrono::milliseconds) -> Result<bool> { return !events.empty(); };
    s.read = [this]() -> Result<tui::Event> {
      tui::Event e = events.front();
      events.pop_front();
      return e;
    };
    return s;
  }
};

// The sidecar as it runs: a snapshot serves the passes of one second unless
// something signals a change.
class ReusedSnapshotTest : public LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    reuse_window_snapshots(env, 1s);
  }
  // Settles a working agent's expanded pane and forgets the calls that took.
  void settle() {
    cfg.auto_hide = false;
    build();
    label = "Codex: working";
    pass();
    pass();
    ASSERT_EQ(window.height, 10);
    window.take_calls();
  }
};

// A window too small for the pane's height: tmux grants less, and the
// sidecar asks again once a second, or at once when the pane's height moved,
// instead of on every pass.
TEST_F(ReusedSnapshotTest, AHeightTmuxRefusesIsAskedForAgainOnceASecond) {
  settle();
  const auto resizes = [&] {
    const auto calls = window.take_calls();
    return std::count_if(calls.begin(), calls.end(), [](const Argv& a) { return a[0] == "resize-pane"; });
  };
  // The client shrinks: tmux gives the pane 7 rows, and its resize wakes the pane.
  window.max_height = 7;
  window.height = 7;
  edit(*app).applied_pane_rows.reset();
  env.window_reads->stale = true;
  std::vector<long> per_pass;
  for (elapsed = 100ms; elapsed <= 2000ms; elapsed += 100ms) {
    pass();
    per_pass.push_back(resizes());
  }
  EXPECT_EQ(per_pass, (std::vector<long>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(window.height, 7);
  // The client grows again: the pane's new height is seen and the target asked for at once.
  window.max_height = 40;
  window.height = 8;
  env.window_reads->stale = true;
  pass();
  EXPECT_EQ(resizes(), 1);
  EXPECT_EQ(window.height, 10);
}

TEST_F(ReusedSnapshotTest, QuietPassesAskTmuxOnceASecond) {
  settle();  // the last pass read the window at 0 ms
  for (auto t : {100ms, 200ms, 500ms, 999ms}) {
    elapsed = t;
    pass();
  }
  EXPECT_EQ(window.take_calls(), std::vector<Argv>{});
  elapsed = 1000ms;
  pass();
  EXPECT_EQ(FakeWindow::commands(window.take_calls()), (std::vector<std::string>{"display-message"}));
  for (auto t : {1100ms, 1999ms}) {
    elapsed = t;
    pass();
  }
  EXPECT_EQ(window.take_calls(), std::vector<Argv>{});
  elapsed = 2000ms;
  pass();
  EXPECT_EQ(FakeWindow::commands(window.take_calls()), (std::vector<std::string>{"display-message"}));
}

TEST_F(ReusedSnapshotTest, AnOptionWrittenOutsideIsAdoptedWithinTheSecond) {
  settle();
  elapsed = 100ms;
  pass();
  window.take_calls();
  window.options["@kelpyard-snooze-until"] = std::to_string(kUnix0 + 600);
  window.options["@kelpyard-toggle-key"] = "C-y";
  elapsed = 500ms;
  pass();
  EXPECT_FALSE(app->state().snooze_until);
  elapsed = 1100ms;
  pass();
  EXPECT_EQ(app->state().snooze_until, kUnix0 + 600);
  EXPECT_EQ(app->state().tmux_toggle_key, "C-y");
  EXPECT_EQ(window.height, 1);  // snoozed: collapsed at once
}

TEST_F(ReusedSnapshotTest, InputOrTheSidecarsOwnCommandMakesTheNextPassRead) {
  settle();
  elapsed = 100ms;
  pass();
  window.take_calls();
  elapsed = 200ms;

  // A resize (or any key) arrives: the window is read at once.
  window.height = 4;
  ScriptedInput in;
  in.events.push_back(tui::ResizeEvent{80, 4});
  auto src = in.source();
  EXPECT_EQ(handle_input(*app, env, src), false);
  pass();
  EXPECT_EQ(window.height, 10);  // put back
  EXPECT_EQ(window.take_calls().front()[0], "display-message");

  // The resize-pane the last pass ran: read again, then quiet.
  elapsed = 300ms;
  pass();
  EXPECT_EQ(FakeWindow::commands(window.take_calls()), (std::vector<std::string>{"display-message"}));
  elapsed = 400ms;
  pass();
  EXPECT_EQ(window.take_calls(), std::vector<Argv>{});

  // The sidecar collapses itself and writes its visibility: the next pass
  // sees the value written, not the one read before.
  return_to_codex(*app, env);
  EXPECT_EQ(window.option("@kelpyard-visibility"), "collapsed");
  window.take_calls();
  elapsed = 500ms;
  pass();
  EXPECT_EQ(window.take_calls().front()[0], "display-message");
  EXPECT_EQ(app->state().visibility, Visibility::collapsed);
  EXPECT_EQ(window.height, 1);
}

TEST_F(ReusedSnapshotTest, AFailedReadIsTriedAgainNextPass) {
  settle();
  window.broken = true;
  elapsed = 1000ms;
  pass();
  window.broken = false;
  window.take_calls();
  window.panes = {"%2"};  // the agent's pane has gone
  elapsed = 1100ms;
  EXPECT_EQ(pass(), PassEnd::exit);
}

TEST_F(LoopTest, OutsideTmuxOrWithoutWaitAwareNothingIsAskedOfTmux) {
  for (bool wait_aware : {false, true}) {
    build(wait_aware);
    env.tmux_present = wait_aware ? false : true;
    edit(*app).visibility = Visibility::collapsed;
    label = "Codex: idle";
    EXPECT_EQ(pass(), PassEnd::go_on);
    EXPECT_EQ(app->state().visibility, Visibility::automatic);
    if (!wait_aware) {
      EXPECT_EQ(app->state().raw_wait, WaitClass::working);
    }
    EXPECT_TRUE(window.calls.empty()) << wait_aware;
    EXPECT_EQ(window.height, 10);
  }
}

TEST_F(LoopTest, QuitRequestedEndsBeforeAnythingElse) {
  build();
  bool closed = false;
  hooks->on_close_lichess_runtime = [&](PaneApp&) { closed = true; };
  hooks->on_collect_jobs = [](PaneApp& a) { edit(a).quit_requested = true; };
  EXPECT_EQ(pass(), PassEnd::exit);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(window.calls.empty());
}

TEST_F(LoopTest, ReturnToAgentAndShowNow) {
  build();
  label = "Codex: working";
  pass();
  edit(*app).flow = ProductFlow::in_progress;
  window.take_calls();
  return_to_codex(*app, env);
  EXPECT_EQ(app->state().flow, ProductFlow::returning_to_codex);
  EXPECT_EQ(app->state().paused_flow, ProductFlow::in_progress);
  EXPECT_EQ(app->state().visibility, Visibility::collapsed);
  EXPECT_EQ(window.option("@kelpyard-visibility"), "collapsed");
  EXPECT_EQ(window.height, 1);
  EXPECT_EQ(window.take_calls().back(), (Argv{"select-pane", "-t", "%1"}));
  EXPECT_EQ(event_names().back(), "returned_to_codex");
  EXPECT_EQ(events.back().properties["activity"], "quiz");

  window.options["@kelpyard-snooze-until"] = std::to_string(kUnix0 + 100);
  show_playable_now(*app, env);
  EXPECT_EQ(app->state().flow, ProductFlow::recommended);
  EXPECT_EQ(app->state().visibility, Visibility::expanded);
  EXPECT_EQ(window.option("@kelpyard-visibility"), "expanded");
  EXPECT_EQ(window.option("@kelpyard-snooze-until"), "0");
  pass();
  EXPECT_EQ(window.height, 10);

  // Nothing happens while approval is pending.
  label = "Codex: approval needed";
  edit(*app).visibility = Visibility::collapsed;
  show_playable_now(*app, env);
  EXPECT_EQ(app->state().visibility, Visibility::collapsed);
}

TEST_F(LoopTest, FullModeToggle) {
  build();
  window.options["@kelpyard-layout"] = "large";
  window.options["@kelpyard-active-rows"] = "16";
  edit(*app).layout = config::LayoutPreset::Large;
  toggle_full_mode(*app, env);
  EXPECT_EQ(app->state().layout, config::LayoutPreset::Full);
  EXPECT_EQ(window.option("@kelpyard-layout"), "full");
  EXPECT_EQ(window.height, 24);  // window 50 high: capped at 24
  ASSERT_TRUE(app->state().full_mode_restore);
  EXPECT_EQ(app->state().full_mode_restore->rows, 16);
  toggle_full_mode(*app, env);
  EXPECT_EQ(app->state().layout, config::LayoutPreset::Large);
  EXPECT_EQ(window.option("@kelpyard-active-rows"), "16");
  EXPECT_EQ(window.height, 16);
  EXPECT_FALSE(app->state().full_mode_restore);
  EXPECT_EQ(event_names().back(), "layout_changed");
}

TEST_F(LoopTest, InputReadsAtMost32EventsAndSkipsReleases) {
  build();
  std::vector<tui::KeyEvent> keys;
  hooks->on_handle_key = [&](PaneApp&, const tui::KeyEvent& k) -> Result<bool> {
    keys.push_back(k);
    return false;
  };
  ScriptedInput in;
  tui::KeyEvent release = tui::KeyEvent::character(U'x');
  release.kind = tui::KeyEventKind::release;
  in.events.push_back(release);
  for (int i = 0; i < 40; ++i) in.events.push_back(tui::KeyEvent::character(U'a'));
  auto src = in.source();
  EXPECT_EQ(handle_input(*app, env, src), false);
  EXPECT_EQ(keys.size(), 31u);
  EXPECT_EQ(in.events.size(), 9u);

  hooks->on_handle_key = [&](PaneApp&, const tui::KeyEvent&) -> Result<bool> { return true; };
  EXPECT_EQ(handle_input(*app, env, src), true);
}

TEST_F(LoopTest, HeldArrowInAChessPuzzleIsThrottled) {
  build(true, cli::ActivityArg::Chess);
  ASSERT_TRUE(app->state().session.chess());
  int handled = 0;
  hooks->on_handle_key = [&](PaneApp&, const tui::KeyEvent&) -> Result<bool> {
    ++handled;
    return false;
  };
  ScriptedInput in;
  in.events.push_back(tui::KeyEvent::key(tui::KeyCode::left));
  for (int i = 0; i < 10; ++i) {
    tui::KeyEvent rep = tui::KeyEvent::key(tui::KeyCode::left);
    rep.kind = tui::KeyEventKind::repeat;
    in.events.push_back(rep);
  }
  tui::KeyEvent held_letter = tui::KeyEvent::character(U'e');
  held_letter.kind = tui::KeyEventKind::repeat;
  in.events.push_back(held_letter);
  in.events.push_back(held_letter);
  auto src = in.source();
  handle_input(*app, env, src);
  // Press, then repeats 5 and 10 of the arrow; both letter repeats.
  EXPECT_EQ(handled, 1 + 2 + 2);
}

// The time limit ends a drill only while the user is really playing it, and
// the drill it ends is recorded like any other.
TEST_F(LoopTest, TimeLimitRecordsTheDrill) {
  struct Case {
    std::string name;
    cli::ActivityArg activity;
    bool type_a_key;
    std::optional<std::string> agent;  // label; none without --wait-aware
    DrillContext context;
    bool times_out;
    bool skipped;  // recorded as an untouched drill
  };
  const std::vector<Case> cases = {
      {"typing started", cli::ActivityArg::Typing, true, std::nullopt, DrillContext::standalone, true, false},
      {"typing never started", cli::ActivityArg::Typing, false, std::nullopt, DrillContext::standalone, false, false},
      {"untouched quiz", cli::ActivityArg::Quiz, false, std::nullopt, DrillContext::standalone, true, true},
      {"agent working", cli::ActivityArg::Typing, true, "Codex: working", DrillContext::agent_wait, true, false},
      {"agent idle, practice", cli::ActivityArg::Typing, true, "Codex: idle", DrillContext::optional_practice, true,
       false},
      {"agent idle, wait drill", cli::ActivityArg::Typing, true, "Codex: idle", DrillContext::agent_wait, false,
       false},
  };
  hooks = kelpyard::testing::install_hooks_double(env, kelpyard::testing::SidecarHooks::loop_and_input);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "stats.jsonl");
    elapsed = 0ms;
    label = c.agent;
    prompt = "ab cd";
    max_seconds = 5;
    build(c.agent.has_value(), c.activity);
    if (auto* q = edit(*app).session.quiz()) q->shown_at = kT0;
    pass();  // settles the agent's state
    edit(*app).flow = ProductFlow::in_progress;
    edit(*app).drill_context = c.context;
    if (c.type_a_key) type(U"a");

    elapsed = 4999ms;
    pass();
    EXPECT_EQ(app->state().flow, ProductFlow::in_progress);
    elapsed = 5000ms;
    pass();
    if (!c.times_out) {
      EXPECT_EQ(app->state().flow, ProductFlow::in_progress);
      EXPECT_TRUE(stored().empty());
      continue;
    }
    EXPECT_TRUE(app->state().session.result_recorded()) << app->state().status;
    if (c.skipped) {
      EXPECT_EQ(app->state().flow, ProductFlow::recommended);
      EXPECT_EQ(app->state().status, "Skipped idle drill | Enter/n | Esc quits");
      EXPECT_TRUE(stored().empty());
      continue;
    }
    EXPECT_EQ(app->state().flow, ProductFlow::result);
    EXPECT_EQ(app->state().status, "Timed out | Enter/n | Esc quits");
    auto records = stored();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].prompt_text, "ab cd");
    EXPECT_EQ(records[0].keypresses, 1u);
    EXPECT_FALSE(records[0].completed);
    EXPECT_EQ(records[0].duration_ms, 5000u);
    // Later passes leave the recorded drill alone.
    elapsed = 9000ms;
    pass();
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_EQ(app->state().status, "Timed out | Enter/n | Esc quits");
  }
}

// A quiz built at start-up waits untouched while its recommendation card is
// up; accepting the card starts it live, with its whole time limit from the
// moment it is shown, not a time-out of the card's minutes.
TEST_F(LoopTest, AcceptedCardStartsItsDrillsClockThen) {
  hooks = kelpyard::testing::install_hooks_double(env, kelpyard::testing::SidecarHooks::loop_and_input);
  build(false, cli::ActivityArg::Quiz);
  edit(*app).session.quiz()->shown_at = kT0;
  edit(*app).flow = ProductFlow::recommended;
  edit(*app).recommendation.activity = activity::ActivityKind::Quiz;
  edit(*app).recommendation.paused_rep = false;
  edit(*app).recommendation.expected_seconds = 15;

  elapsed = 60s;  // the card was up for a minute
  pass();
  ASSERT_TRUE(env.hooks->handle_key(*app, tui::KeyEvent::key(tui::KeyCode::enter)));
  EXPECT_EQ(app->state().flow, ProductFlow::in_progress);
  ASSERT_NE(app->state().session.quiz(), nullptr);
  elapsed = 60s + 14999ms;
  pass();
  EXPECT_EQ(app->state().flow, ProductFlow::in_progress) << app->state().status;
  EXPECT_FALSE(app->state().session.result_recorded());
  // Its own 15 s still apply.
  elapsed = 75s;
  pass();
  EXPECT_TRUE(app->state().session.result_recorded());
  EXPECT_EQ(app->state().status, "Skipped idle drill | Enter/n | Esc quits");
}

TEST_F(LoopTest, TimeLimitShowsAFailedSave) {
  hooks = kelpyard::testing::install_hooks_double(env, kelpyard::testing::SidecarHooks::loop_and_input);
  prompt = "ab cd";
  max_seconds = 5;
  build(false, cli::ActivityArg::Typing);
  type(U"a");
  // The results file cannot be written: its directory is a regular file.
  const fs::path blocked = dir / "not-a-dir";
  std::ofstream(blocked) << "x";
  scoped_env.set("KELPYARD_DATA_DIR", blocked.string());
  elapsed = 6s;
  pass();
  EXPECT_EQ(app->state().flow, ProductFlow::result);
  EXPECT_EQ(app->state().status, "Timed out | Enter/n | Esc quits | Progress not saved");
  // Shown, but not counted: the results file did not take it.
  EXPECT_EQ(app->state().history.summary.record_count(), 0u);
}

// A sprint stored at its time limit shows the stored figures on its result,
// however long the result stays up: in the dock and on the full result screen.
TEST_F(LoopTest, TimedOutSprintKeepsShowingItsStoredFigures) {
  struct Case {
    std::string name;
    std::uint16_t width, height;
  };
  const std::vector<Case> cases = {{"dock", 80, 10}, {"result screen", 100, 30}};
  hooks = kelpyard::testing::install_hooks_double(env, kelpyard::testing::SidecarHooks::loop_and_input);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "stats.jsonl");
    tui::OffscreenBackend shown{c.width, c.height};
    tui::Terminal term = std::move(*tui::Terminal::create(shown));
    elapsed = 0ms;
    prompt = "abcdefghij klmnop";
    max_seconds = 2;
    build(false, cli::ActivityArg::Typing);
    type(U"abcde");
    elapsed = 2000ms;
    run_pass_before_draw(*app, env, term);
    const auto records = stored();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].wpm, 30.0);  // 5 correct / 5 / (2 s / 60)

    elapsed = 10min;
    std::string label;
    run_pass_before_draw(*app, env, term, &label);
    ASSERT_TRUE(draw_frame(*app, env, term, label));
    EXPECT_NE(shown.text().find("30 WPM · 100% accuracy · 0 mistakes"), std::string::npos) << shown.text();
  }
}

// After a typing or quiz result the configured completion action runs by
// itself once its delay has passed, and only on the activity screen.
TEST_F(LoopTest, CompletionActionRunsAfterTheDelay) {
  hooks = kelpyard::testing::install_hooks_double(env, kelpyard::testing::SidecarHooks::loop_and_input);
  prompt = "ab";

  // Next recommendation: the card comes up; an overlay holds it back.
  cfg.completion_action = config::CompletionAction::NextRecommendation;
  cfg.completion_delay_ms = 1500;
  build(false, cli::ActivityArg::Typing);
  type(U"ab");
  ASSERT_EQ(app->state().flow, ProductFlow::result);
  ASSERT_EQ(app->state().completion_deadline, kT0 + 1500ms);
  events.clear();
  elapsed = 1499ms;
  pass();
  EXPECT_EQ(app->state().flow, ProductFlow::result);
  elapsed = 1500ms;
  edit(*app).screen = PaneScreen::help;
  pass();
  EXPECT_EQ(app->state().flow, ProductFlow::result);
  EXPECT_TRUE(app->state().completion_deadline);
  edit(*app).screen = PaneScreen::activity;
  elapsed = 20s;
  pass();
  EXPECT_EQ(app->state().flow, ProductFlow::recommended);
  EXPECT_FALSE(app->state().completion_deadline);
  EXPECT_EQ(event_names(), std::vector<std::string>{"recommendation_shown"});
  ASSERT_EQ(stored().size(), 1u);  // the result was saved before moving on

  // Return to the agent, in tmux: collapsed and the focus handed back.
  fs::remove(dir / "stats.jsonl");
  cfg.completion_action = config::CompletionAction::ReturnToAgent;
  elapsed = 0ms;
  label = "Codex: working";
  build(true, cli::ActivityArg::Typing);
  pass();
  edit(*app).flow = ProductFlow::in_progress;
  type(U"ab");
  ASSERT_EQ(app->state().flow, ProductFlow::result);
  window.take_calls();
  events.clear();
  elapsed = 1500ms;
  pass();
  EXPECT_EQ(app->state().flow, ProductFlow::returning_to_codex);
  EXPECT_EQ(window.option("@kelpyard-visibility"), "collapsed");
  EXPECT_EQ(window.height, 1);
  auto calls = window.take_calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), Argv{"select-pane", "-t", "%1"}), calls.end());
  EXPECT_EQ(event_names(), std::vector<std::string>{"returned_to_codex"});

  // The same action in a plain pane only says so.
  fs::remove(dir / "stats.jsonl");
  elapsed = 0ms;
  label.reset();
  build(false, cli::ActivityArg::Typing);
  type(U"ab");
  elapsed = 1500ms;
  pass();
  EXPECT_EQ(app->state().flow, ProductFlow::result);
  EXPECT_EQ(app->state().status, "Result ready · return-to-agent applies in sidecar mode");
  EXPECT_FALSE(app->state().completion_deadline);

  // A delay too long for the clock, also after a snooze paused the result:
  // the action waits rather than running at once.
  fs::remove(dir / "stats.jsonl");
  cfg.completion_action = config::CompletionAction::NextRecommendation;
  cfg.auto_hide = false;
  for (std::uint64_t delay : {std::uint64_t{UINT64_MAX}, std::uint64_t{10'000'000'000'000}}) {
    SCOPED_TRACE(delay);
    cfg.completion_delay_ms = delay;
    elapsed = 0ms;
    label = "Codex: working";
    window.options.erase("@kelpyard-snooze-until");
    build(true, cli::ActivityArg::Typing);
    pass();
    edit(*app).flow = ProductFlow::in_progress;
    type(U"ab");
    ASSERT_EQ(app->state().flow, ProductFlow::result);
    window.options["@kelpyard-snooze-until"] = std::to_string(kUnix0 + 60);
    elapsed = 1s;
    pass();
    ASSERT_EQ(app->state().flow, ProductFlow::waiting_for_codex);
    elapsed = 61s;
    pass();
    ASSERT_FALSE(app->state().snooze_active);
    ASSERT_EQ(app->state().flow, ProductFlow::result);
    ASSERT_TRUE(app->state().completion_deadline);
    EXPECT_GT(*app->state().completion_deadline, kT0 + 24h * 365);
    elapsed = 62s;
    pass();
    EXPECT_EQ(app->state().flow, ProductFlow::result);
  }
  cfg.auto_hide = true;
  label.reset();

  // Show the result: no deadline at all.
  cfg.completion_action = config::CompletionAction::ShowResult;
  elapsed = 0ms;
  build(false, cli::ActivityArg::Typing);
  type(U"ab");
  EXPECT_FALSE(app->state().completion_deadline);
  elapsed = 60s;
  pass();
  EXPECT_EQ(app->state().flow, ProductFlow::result);
}

// Waking from a wait prepares the real card, and accepting it shows the pane.
TEST_F(LoopTest, BoundHooksPrepareTheCardAndAcceptShowsThePane) {
  hooks = kelpyard::testing::install_hooks_double(env, kelpyard::testing::SidecarHooks::loop_and_input);
  build(true, cli::ActivityArg::Quiz);
  events.clear();
  label = "Codex: working";
  pass();
  EXPECT_EQ(app->state().flow, ProductFlow::recommended);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"recommendation_shown", "wait_state_changed"}));
  EXPECT_EQ(app->state().recommendation.activity, activity::ActivityKind::Quiz);  // pinned to the selection

  window.options["@kelpyard-snooze-until"] = std::to_string(kUnix0 + 600);
  edit(*app).snooze_until = kUnix0 + 600;
  window.take_calls();
  ASSERT_TRUE(env.hooks->handle_key(*app, tui::KeyEvent::key(tui::KeyCode::enter)));
  EXPECT_EQ(app->state().flow, ProductFlow::in_progress);
  EXPECT_EQ(app->state().visibility, Visibility::expanded);
  EXPECT_FALSE(app->state().snooze_until);
  EXPECT_EQ(window.option("@kelpyard-visibility"), "expanded");
  EXPECT_EQ(window.option("@kelpyard-snooze-until"), "0");
}

// Time behind an overlay and then a snooze never counts against the drill:
// the overlay's share is given back when the snooze takes over.
TEST_F(LoopTest, OverlayTimeBeforeASnoozeIsGivenBack) {
  cfg.auto_hide = false;
  build(true, cli::ActivityArg::Quiz);
  auto* q = edit(*app).session.quiz();
  ASSERT_TRUE(q);
  q->shown_at = kT0;
  label = "Codex: working";
  pass();
  edit(*app).flow = ProductFlow::in_progress;

  elapsed = 4s;  // the user opens help after 4 s of play
  edit(*app).screen = PaneScreen::help;
  edit(*app).overlay_opened_at = kT0 + 4s;
  elapsed = 14s;  // and snoozes 10 s later
  window.options["@kelpyard-snooze-until"] = std::to_string(kUnix0 + 600);
  pass();
  EXPECT_EQ(app->state().screen, PaneScreen::activity);
  EXPECT_FALSE(app->state().overlay_opened_at);
  EXPECT_EQ(app->state().wait_paused_at, kT0 + 14s);
  EXPECT_EQ(q->elapsed(kT0 + 14s), 4s);
  // However long the snooze lasts, the drill does not time out meanwhile.
  elapsed = 100s;
  pass();
  EXPECT_FALSE(app->state().session.result_recorded());
}

// A drill the user chose while the agent waited goes on through the agent's
// work and idleness; only an approval request puts it aside, and the card
// then offers it again once the agent works.
TEST_F(LoopTest, OptionalPracticeGoesOnUntilAnApprovalRequest) {
  build(true, cli::ActivityArg::Quiz);
  edit(*app).session.quiz()->shown_at = kT0;
  edit(*app).flow = ProductFlow::in_progress;
  edit(*app).drill_context = DrillContext::optional_practice;
  recommendations.clear();

  label = "Codex: working";
  pass();
  EXPECT_EQ(app->state().settled_wait, WaitClass::working);
  EXPECT_EQ(app->state().flow, ProductFlow::in_progress);
  label = "Codex: idle";
  elapsed = 5s;
  pass();
  elapsed = 7s;
  pass();
  EXPECT_EQ(app->state().settled_wait, WaitClass::idle);
  EXPECT_EQ(app->state().flow, ProductFlow::in_progress);
  EXPECT_TRUE(recommendations.empty());

  label = "Codex: approval needed";
  elapsed = 8s;
  window.take_calls();
  pass();
  EXPECT_EQ(app->state().settled_wait, WaitClass::approval);
  EXPECT_EQ(app->state().flow, ProductFlow::waiting_for_codex);
  EXPECT_EQ(app->state().paused_flow, ProductFlow::in_progress);
  EXPECT_EQ(app->state().wait_paused_at, kT0 + 8s);
  EXPECT_EQ(window.height, 1);
  auto calls = window.take_calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), Argv{"select-pane", "-t", "%1"}), calls.end());

  label = "Codex: working";
  elapsed = 9s;
  pass();
  EXPECT_EQ(app->state().flow, ProductFlow::recommended);
  ASSERT_EQ(recommendations.size(), 1u);
  EXPECT_EQ(recommendations[0], (std::pair<std::optional<cli::ActivityArg>, bool>{cli::ActivityArg::Quiz, true}));
  EXPECT_EQ(app->state().wait_paused_at, kT0 + 8s);  // given back when the card is taken
}

// A sidecar started on chess beside an agent asks for the chess window once,
// before its first pass; the window cannot open here, so chess plays in the
// pane at full height with the fallback notice. Outside tmux it just plays.
TEST_F(LoopTest, ChessStartPicksItsTargetBeforeTheFirstPass) {
  hooks = kelpyard::testing::install_hooks_double(env, kelpyard::testing::SidecarHooks::loop_and_input);
  build(true, cli::ActivityArg::Chess);
  events.clear();
  before_first_pass(*app, env);
  EXPECT_EQ(app->state().status, kChessWindowFallbackNotice);
  EXPECT_EQ(app->state().layout, config::LayoutPreset::Full);
  ASSERT_NE(app->state().session.chess(), nullptr);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"chess_window_requested", "chess_window_fallback",
                                                     "activity_switched", "activity_started", "layout_changed"}));

  build(false, cli::ActivityArg::Chess);
  const auto layout = app->state().layout;
  events.clear();
  before_first_pass(*app, env);
  EXPECT_NE(app->state().status, kChessWindowFallbackNotice);
  EXPECT_EQ(app->state().layout, layout);
  EXPECT_TRUE(event_names().empty());

  build(true, cli::ActivityArg::Quiz);
  events.clear();
  before_first_pass(*app, env);
  EXPECT_TRUE(event_names().empty());
}

// The result's offered cloud backup opts in and leads to the sign-in screen.
TEST_F(LoopTest, OfferedCloudBackupOpensTheSignInScreen) {
  loop_clock.mono = [] { return time::mono_now(); };  // the quiz's own clock: not timed out
  hooks = kelpyard::testing::install_hooks_double(env, kelpyard::testing::SidecarHooks::loop_and_input);
  build(false, cli::ActivityArg::Quiz);
  type(U"a");
  ASSERT_EQ(app->state().flow, ProductFlow::result);
  ASSERT_EQ(app->cloud_save_action(), std::optional<std::string>("S cloud backup"));
  kelpyard::testing::ScopedEnv no_session("KELPYARD_SUPABASE_SESSION_FILE", (dir / "no-session.json").string());
  type(U"s");
  EXPECT_EQ(app->state().screen, PaneScreen::auth);
  EXPECT_EQ(app->state().account.gate.kind, AuthGateKind::signed_out);
  EXPECT_EQ(app->config().supabase_mode, config::SupabaseMode::Sync);
  EXPECT_TRUE(app->state().account.cloud_opt_in_pending);
}

// The sidecar's frames: a pass draws only when something the frame is drawn
// from changed (or the pass after such a change), so an idle pane composes
// nothing while its screen stays right.
class FrameSkipTest : public LoopTest {
 protected:
  // One pass and its frame; true when the frame was composed.
  bool frame() {
    std::string shown;
    EXPECT_EQ(run_pass_before_draw(*app, env, terminal, &shown), PassEnd::go_on);
    auto drew = draw_frame(*app, env, terminal, shown);
    EXPECT_TRUE(drew) << (drew ? "" : drew.error().message());
    return drew && *drew;
  }
  // A fresh pane whose passes have settled: the last frame drew nothing.
  void settle(bool wait_aware = true, cli::ActivityArg activity = cli::ActivityArg::Quiz) {
    cfg.auto_hide = false;
    elapsed = 0ms;
    label = "Codex: working";
    window.options.clear();
    build(wait_aware, activity);
    if (auto* q = edit(*app).session.quiz()) q->shown_at = kT0;
    env.frame = FrameMemo{};
    channel::clear_wakeups();
    int drawn = 0;
    while (frame()) ASSERT_LT(++drawn, 5) << "the frames never settled";
    ASSERT_GE(drawn, 1);
  }
};

TEST_F(FrameSkipTest, QuietPassesComposeNothing) {
  settle();
  const std::string before = screen.text();
  ASSERT_NE(before.find("recommended drill"), std::string::npos) << before;
  for (std::chrono::milliseconds t : {100ms, 200ms, 900ms, 1500ms, 10000ms}) {
    elapsed = t;
    EXPECT_FALSE(frame()) << t.count();
  }
  EXPECT_EQ(screen.text(), before);
}

TEST_F(FrameSkipTest, EveryChangeOfItsInputsRecomposes) {
  struct Case {
    std::string what;
    std::function<void()> change;
    std::string shown;  // on screen afterwards, when the change shows
  };
  const std::vector<Case> cases = {
      {"a key", [this] {
         ScriptedInput in;
         in.events.push_back(tui::KeyEvent::character(U'x'));
         auto src = in.source();
         ASSERT_TRUE(handle_input(*app, env, src));
       }, ""},
      {"a worker's answer", [] { channel::signal_wakeup(); }, ""},
      {"the agent's next hook event", [this] { label = "Codex: idle"; }, "idle · optional"},
      {"a state a step changes by itself", [this] { edit(*app).status = "Saved locally"; }, ""},
      {"a job started", [this] {
         edit(*app).account.cloud_unqueued.push_back(activity::ActivityResult{});
       }, ""},
      {"a snooze written by the control keys",
       [this] { window.options["@kelpyard-snooze-until"] = std::to_string(kUnix0 + 600); },
       "KelpYard snoozed"},
      {"the key of the collapsed line", [this] {
         window.options["@kelpyard-toggle-key"] = "C-y";
       }, ""},
      {"a repaint asked for", [this] { edit(*app).repaint_requested = true; }, ""},
      {"the drill's time limit", [this] { elapsed = 30s; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settle();
    elapsed = 100ms;
    c.change();
    EXPECT_TRUE(frame());
    if (!c.shown.empty()) {
      EXPECT_NE(screen.text().find(c.shown), std::string::npos) << screen.text();
    }
    // The pass after a change draws too (its steps may carry the change on),
    // then the pane is quiet again.
    elapsed += 100ms;
    EXPECT_TRUE(frame());
    elapsed += 100ms;
    EXPECT_FALSE(frame());
  }
}

// What the screen shows of the clocks draws at the resolution it is shown:
// a countdown's seconds, the typing cursor's blink.
TEST_F(FrameSkipTest, ShownClocksTickWhileNothingElseHappens) {
  struct Case {
    std::string what;
    cli::ActivityArg activity;
    std::chrono::milliseconds same, next;  // still the frame shown; the next one
    std::string before, after;
  };
  const std::vector<Case> cases = {
      {"a quiz's countdown", cli::ActivityArg::Quiz, 999ms, 1000ms, "30s remaining", "29s remaining"},
      {"the typing cursor", cli::ActivityArg::Typing, 499ms, 500ms, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prompt = "ab cd";
    settle(false, c.activity);
    ASSERT_EQ(app->state().flow, ProductFlow::in_progress);
    if (!c.before.empty()) {
      ASSERT_NE(screen.text().find(c.before), std::string::npos) << screen.text();
    }
    elapsed = c.same;
    EXPECT_FALSE(frame());
    elapsed = c.next;
    EXPECT_TRUE(frame());
    if (!c.after.empty()) {
      EXPECT_NE(screen.text().find(c.after), std::string::npos) << screen.text();
    }
    // A tick alone is drawn once.
    EXPECT_FALSE(frame());
  }
}

// A typing sprint under way shows its pace, which falls with every instant:
// each pass draws.
TEST_F(FrameSkipTest, AStartedSprintDrawsEveryPass) {
  prompt = "ab cd";
  hooks = kelpyard::testing::install_hooks_double(env, kelpyard::testing::SidecarHooks::loop_and_input);
  settle(false, cli::ActivityArg::Typing);
  type(U"a");
  for (auto t : {100ms, 200ms, 300ms}) {
    elapsed = t;
    EXPECT_TRUE(frame()) << t.count();
  }
}

// A sidecar left running across UTC midnight: today's figures and the day
// streak become the new day's on the next pass, with no result recorded, and
// the earlier day's again when the wall clock is set back across midnight.
// Only a pass that changed them draws; the quiet passes after it do not.
TEST_F(FrameSkipTest, TodaysFiguresFollowTheUtcDayWithoutANewResult) {
  const std::int64_t midnight = (kUnix0 / 86400 + 1) * 86400;
  std::vector<activity::ActivityResult> records;
  for (std::int64_t at : {midnight - 2 * 86400 - 600, midnight - 86400 - 600, kUnix0 - 7200, kUnix0 - 3600}) {
    records.push_back(kelpyard::testing::quiz_answer(false));
    records.back().ts_unix = static_cast<std::uint64_t>(at);
  }
  std::int64_t wall = kUnix0;
  loop_clock.unix_seconds = [&wall] { return wall; };
  settle();
  edit(*app).history.adopt(HistorySummary::of(records), wall);
  ASSERT_EQ(app->state().history.progress_context.today_results, 2u);

  struct Step {
    std::string what;
    std::int64_t wall;
    std::uint64_t today_results, day_streak;
    bool drawn;  // the pass at this reading composes a frame
  };
  const std::vector<Step> steps = {
      {"just before midnight", midnight - 1, 2, 3, false},
      {"at midnight", midnight, 0, 0, true},
      {"after midnight", midnight + 3600, 0, 0, false},
      {"the clock set back across midnight", midnight - 60, 2, 3, true},
      {"the clock forward a day and more", midnight + 86400 + 5, 0, 0, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    wall = s.wall;
    EXPECT_EQ(frame(), s.drawn);
    const ProgressContext& shown = app->state().history.progress_context;
    EXPECT_EQ(shown.today_results, s.today_results);
    EXPECT_EQ(shown.today_by_activity.quiz, s.today_results);
    EXPECT_EQ(shown.day_streak, s.day_streak);
    EXPECT_EQ(shown, HistorySummary::of(records).progress_context(wall));
    if (s.drawn) frame();  // the follow-up of a drawn change
    EXPECT_FALSE(frame());
  }
}

// A worker's answer, or its end without one, ends the loop's wait for input at
// once: the wait below would otherwise last an hour, since nothing is typed.
TEST_F(LoopTest, AWorkersNewsEndsTheWaitForInput) {
  build();
  struct Case {
    std::string what;
    bool send;
  };
  for (const Case& c : {Case{"an answer", true}, Case{"a worker that ends without one", false}}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
      tui::InputReader reader(fds[0], fds[0]);
      InputSource input = InputSource::from(reader);
      env.input_wait = std::chrono::hours(1);
      auto [sender, receiver] = channel::make_oneshot<int>();
      channel::clear_wakeups();
      std::thread worker([s = std::move(sender), send = c.send]() mutable {
        if (send) s.send(7);
      });
      auto quit = handle_input(*app, env, input);
      worker.join();
      ASSERT_TRUE(quit) << c.what;
      EXPECT_FALSE(*quit) << c.what;
      std::optional<int> got;
      EXPECT_EQ(receiver.poll(got), c.send ? channel::PollState::Ready : channel::PollState::Disconnected) << c.what;
      // The pass takes the news, and the next wait is a wait again.
      channel::clear_wakeups();
      env.input_wait = std::chrono::milliseconds(0);
      EXPECT_EQ(handle_input(*app, env, input), false) << c.what;
    }
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

}  // namespace
}  // namespace kelpyard::pane
