// Keys, overlays and the settings overlay over a sidecar built on a private
// data directory; the operations owned by the activity flow are recording
// fakes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pane/app/app.h"
#include "pane/view/screens.h"
#include "pane/update/input.h"
#include "pane/update/overlays.h"
#include "pane/view/screen_auth.h"
#include "pane/view/screen_help.h"
#include "pane/update/settings_overlay.h"
#include "pane/view/text_layout.h"
#include "pane/update/edit.h"
#include "base/json.h"
#include "core/telemetry.h"
#include "support/pane_fixture.h"
#include "support/pane_input_fakes.h"

namespace kelpyard::pane {
namespace {

namespace fs = std::filesystem;
using tui::KeyCode;
using tui::KeyEvent;
using tui::KeyModifiers;

// Modifiers reach the event exactly as given, with none added for capitals. The tests use both
// forms, 'A' with shift and a bare 'R', so a key handler must not count on shift being set for an
// upper-case letter.
KeyEvent ch(char32_t c, KeyModifiers m = {}) { return KeyEvent::character(c, m); }
KeyEvent code(KeyCode c) { return KeyEvent::key(c); }
KeyEvent fn(std::uint8_t n) { return KeyEvent::function(n); }

// Googletest makes a fresh fixture object for each test, so the recorded calls, events and clock
// values start clean per TEST_F. Within a test they are shared by every pane it builds, which is
// why loops over a case table clear `calls` before sending keys.
class InputTest : public fixtures::PaneDataDirTest {
 protected:
  void SetUp() override {
    PaneDataDirTest::SetUp();
    // Unset before any pane is built, because settings such as the snooze length can come from the
    // environment and a developer's own shell would otherwise change the expected texts.
    for (const char* v : kRunCleared) scoped_env.unset(v);
    // Both clocks read the fixture fields on each call instead of copying them, so a test can move
    // time by assigning to `now` after setup, as the countdown test does when it adds five
    // seconds.
    ops.on.mono_now = [this] { return now; };
    ops.on.unix_now = [this] { return unix_now; };
    // Ready for Codex and not ready for any other agent, so a single probe of the hooks yields
    // both outcomes for the settings overlay to show.
    ops.on.agent_hooks_ready = [](cli::AgentArg a) -> Result<bool> { return a == cli::AgentArg::Codex; };
    // Keeps the whole argument vector and answers with success and empty output. A test that needs
    // real output from tmux installs its own fake.
    ops.on.tmux = [this](const std::vector<std::string>& args) {
      tmux_calls.push_back(args);
      return TmuxReply{true, 0, ""};
    };
    // Pairs a label with the hook to replace, and the label lands in `calls` when the hook runs.
    // Tests that install their own lambdas push into the same vector, so one comparison checks the
    // order across both kinds. Labels can also come from outside this list: the browser test
    // expects "switch_activity" and "select_chess_target" with an argument.
    ops.record_calls(calls, {
        {"start_next", &ops.on.start_next},
        {"retry", &ops.on.retry_current_activity},
        {"record_result", &ops.on.record_result},
        {"return_to_codex", &ops.on.return_to_codex},
        {"show_playable_now", &ops.on.show_playable_now},
        {"toggle_full_mode", &ops.on.toggle_full_mode},
        {"cycle_color_theme", &ops.on.cycle_color_theme},
        {"start_github_auth", &ops.on.start_github_auth},
        {"start_username_save", &ops.on.start_username_save},
        {"start_update_install", &ops.on.start_update_install},
        {"accept_recommendation", &ops.on.accept_recommendation},
        {"show_another_recommendation", &ops.on.show_another_recommendation},
        {"close_lichess_runtime", &ops.on.close_lichess_runtime},
        {"select_poker_profile", &ops.on.select_poker_profile},
    });
  }
  // What the running pane reads from the environment, unset.
  static constexpr const char* kRunCleared[] = {"KELPYARD_SNOOZE_MINUTES", "KELPYARD_COLOR_THEME",
                                                "KELPYARD_UPDATE_CHECK", "TMUX_PANE"};

  // Builds a pane on the default backend configuration and routes its telemetry into `events`, so
  // the pane must not outlive the fixture. The start environment is a fixed one by default; a test
  // about real variables has to pass PaneStartEnv::from_process() itself.
  PaneApp build(cli::ActivityArg activity = cli::ActivityArg::Typing, bool local_files = true,
                const PaneStartEnv& start = fixtures::fixed_start()) {
    cli::PaneArgs args;
    args.activity = activity;
    backend::BackendServices b = backend::BackendServices::with_config({});
    b.local_files = local_files;
    b.telemetry_sink = &events;
    auto app = PaneApp::new_with_backend(std::move(args), std::move(b), start);
    // EXPECT and not ASSERT, because googletest's fatal assertions work only in functions that
    // return void.
    EXPECT_TRUE(app.has_value()) << (app ? "" : app.error().message());
    return std::move(*app);
  }

  // Sends one key through the real handler with the fake operations. The result is true when the
  // key asks the pane to leave. An error is reported as a test failure and then reads as false, so
  // a test that expects an error must call handle_key directly.
  bool key(PaneApp& app, KeyEvent k) {
    auto r = handle_key(app, k, ops);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r.value_or(false);
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name);
    return out;
  }

  FakeInputOps ops;
  // One hour past the clock's zero point, so it can't be mistaken for a default-constructed
  // instant.
  time::MonoInstant now = time::MonoInstant{} + std::chrono::hours(1);
  // In seconds. Expected values elsewhere are worked out from it: a ten-minute snooze ends at
  // 1'700'000'600, and the Lichess controller is handed 1'700'000'000'000 because it takes
  // milliseconds.
  std::int64_t unix_now = 1'700'000'000;
  std::vector<backend::RecordedEvent> events;
  std::vector<std::string> calls;
  // One inner vector per tmux command, starting with the subcommand and without the program name.
  std::vector<std::vector<std::string>> tmux_calls;
};

// ---------------------------------------------------------------- sign-in

// The card says a sign-in is awaited while its job runs; Esc stops awaiting
// it and dismisses the card.
TEST_F(InputTest, SignInCardFollowsTheAwaitedJob) {
  PaneApp app = build();
  edit(app).screen = PaneScreen::auth;
  edit(app).sign_in_return_screen = PaneScreen::activity;
  edit(app).account.gate = AuthGateKind::signed_out;
  // Nothing is sent on tx and it stays in scope to the end of the test, so the job remains pending
  // for as long as the pane holds rx. That makes Esc, and not a finished job, the cause of the
  // change of wording below.
  auto [tx, rx] = channel::make_oneshot<std::expected<void, std::string>>();
  edit(app).account.github_auth_rx = std::move(rx);
  // Renders from the state at the moment of the call, so the same lambda shows the card before and
  // after Esc. Lines are joined as plain text to keep styling out of the search.
  auto card = [&] {
    std::string text;
    for (const auto& line : auth_screen_lines(auth_screen_inputs(app), 20, 80)) text += line_plain_text(line) + "\n";
    return text;
  };
  EXPECT_NE(card().find("Waiting for GitHub"), std::string::npos) << card();
  // False, because dismissing the card goes back to the drill and does not end the pane.
  EXPECT_FALSE(key(app, code(KeyCode::esc)));
  EXPECT_EQ(app.state().screen, PaneScreen::activity);
  EXPECT_EQ(app.state().status, "Saved locally · cloud setup dismissed");
  EXPECT_FALSE(app.state().account.github_auth_rx);
  EXPECT_NE(card().find("Press Enter to continue with GitHub"), std::string::npos) << card();
}

// On the signed-out card `l` continues locally and `q` leaves. With the gate at
// signed_in_without_username the same letters must reach the text field, so the handler has to
// look at the gate before it treats a letter as a command.
TEST_F(InputTest, UsernameTypingKeepsLAndQAsLetters) {
  PaneApp app = build();
  edit(app).screen = PaneScreen::auth;
  edit(app).sign_in_return_screen = PaneScreen::activity;
  edit(app).account.gate = AuthGateKind::signed_in_without_username;
  // Also as the first letters: the field takes every letter.
  for (char32_t c : {U'l', U'q', U'a', U'l', U'i', U'c', U'e'}) EXPECT_FALSE(key(app, ch(c)));
  EXPECT_EQ(app.state().account.username_input, "lqalice");
  EXPECT_EQ(app.state().screen, PaneScreen::auth);
  EXPECT_EQ(app.state().account.gate, AuthGateKind::signed_in_without_username);
  // Continuing locally writes config.toml, so its absence proves that neither `l` in the name ran
  // that command on the side.
  EXPECT_FALSE(fs::exists(dir / "config.toml"));
  // q inside a name is a letter too, and Q is lower-cased.
  EXPECT_FALSE(key(app, ch(U'Q', KeyModifiers::shift)));
  EXPECT_EQ(app.state().account.username_input, "lqaliceq");
}

TEST_F(InputTest, SignInKeysByGateState) {
  // The keys are sent in order and none of them may leave the pane. An empty want_notice or
  // want_calls is a real expectation: the row fails if a notice appears or an operation starts.
  struct Case {
    const char* name;
    AuthGateKind gate;
    std::string input;
    std::vector<KeyEvent> keys;
    std::string want_input;
    std::string want_notice;
    std::vector<std::string> want_calls;
    PaneScreen want_screen;
  };
  // Exactly at the length limit of 24, so one more letter must be dropped. The drop is silent,
  // unlike a refused character such as the dash, which sets a notice.
  const std::string long_name(24, 'x');
  // In the first row A, b, _ and 9 turn an empty field into "ab_9": capitals are folded, while
  // digits and underscore pass unchanged. A ctrl letter is neither typed nor refused with a
  // notice. In the last row the gate is already signed_in, so any key, here x, moves on to the
  // activity without starting an operation.
  const std::vector<Case> cases{
      {"digits underscore caps",
       AuthGateKind::signed_in_without_username,
       "",
       {ch('A', KeyModifiers::shift), ch('b'), ch('_'), ch('9')},
       "ab_9",
       "",
       {},
       PaneScreen::auth},
      {"25th char dropped",
       AuthGateKind::signed_in_without_username,
       long_name,
       {ch('z')},
       long_name,
       "",
       {},
       PaneScreen::auth},
      {"dash refused",
       AuthGateKind::signed_in_without_username,
       "ab",
       {ch('-')},
       "ab",
       std::string(kUsernameCharsNotice),
       {},
       PaneScreen::auth},
      {"ctrl letter ignored",
       AuthGateKind::signed_in_without_username,
       "ab",
       {ch('x', KeyModifiers::ctrl)},
       "ab",
       "",
       {},
       PaneScreen::auth},
      {"backspace",
       AuthGateKind::signed_in_without_username,
       "ab",
       {code(KeyCode::backspace)},
       "a",
       "",
       {},
       PaneScreen::auth},
      {"enter saves",
       AuthGateKind::signed_in_without_username,
       "ab",
       {code(KeyCode::enter)},
       "ab",
       "",
       {"start_username_save"},
       PaneScreen::auth},
      {"signed out enter",
       AuthGateKind::signed_out,
       "",
       {code(KeyCode::enter)},
       "",
       "",
       {"start_github_auth"},
       PaneScreen::auth},
      {"signed out r", AuthGateKind::signed_out, "", {ch('R')}, "", "", {"start_github_auth"}, PaneScreen::auth},
      {"signed out other",
       AuthGateKind::signed_out,
       "",
       {ch('x'), code(KeyCode::backspace)},
       "",
       "",
       {},
       PaneScreen::auth},
      {"f7 theme", AuthGateKind::signed_out, "", {fn(7)}, "", "", {"cycle_color_theme"}, PaneScreen::auth},
      {"signed in refresh leaves", AuthGateKind::signed_in, "", {ch('x')}, "", "", {}, PaneScreen::activity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PaneApp app = build();
    // The vector belongs to the fixture and not to the pane, so without this a row would still
    // hold the operations recorded by the row before it.
    calls.clear();
    edit(app).screen = PaneScreen::auth;
    edit(app).account.gate = c.gate;
    edit(app).account.username_input = c.input;
    for (const auto& k : c.keys) EXPECT_FALSE(key(app, k));
    EXPECT_EQ(app.state().account.username_input, c.want_input);
    EXPECT_EQ(app.state().account.notice, c.want_notice);
    EXPECT_EQ(calls, c.want_calls);
    EXPECT_EQ(app.state().screen, c.want_screen);
  }
}

TEST_F(InputTest, LContinuesLocallyAndWritesOnlySupabaseMode) {
  // Two keys are on disk so that the test can tell an update of one key from a rewrite of the
  // file: supabase_mode must change and snooze_minutes must still be 30 afterwards.
  std::ofstream(dir / "config.toml") << "snooze_minutes = 30\nsupabase_mode = \"sync\"\n";
  PaneApp app = build();
  edit(app).config().supabase_mode = config::SupabaseMode::Sync;
  edit(app).screen = PaneScreen::auth;
  edit(app).account.gate = AuthGateKind::signed_out;
  // A cloud opt-in is left waiting on purpose. Choosing local use has to withdraw it together with
  // closing the gate.
  edit(app).account.cloud_opt_in_pending = true;
  EXPECT_FALSE(key(app, ch('l')));
  EXPECT_EQ(app.state().status, "Continuing locally; cloud backup is off");
  EXPECT_EQ(app.state().account.gate, AuthGateKind::cloud_disabled);
  EXPECT_EQ(app.state().screen, PaneScreen::activity);
  EXPECT_FALSE(app.state().account.cloud_opt_in_pending);
  // Read back from disk, since the pane's own config would not show whether the choice was stored
  // or what happened to the neighbouring key.
  auto saved = config::load();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->supabase_mode, config::SupabaseMode::Off);
  EXPECT_EQ(saved->snooze_minutes, 30u);
}

TEST_F(InputTest, QLeavesAndEscDismisses) {
  PaneApp app = build();
  edit(app).screen = PaneScreen::auth;
  edit(app).account.gate = AuthGateKind::signed_out;
  // The handler only reports the wish to leave and does not tear the pane down, so the same pane
  // can take Esc next and still has the sign-in card to dismiss.
  EXPECT_TRUE(key(app, ch('q')));
  EXPECT_FALSE(key(app, code(KeyCode::esc)));
  EXPECT_EQ(app.state().screen, PaneScreen::activity);
  EXPECT_EQ(app.state().status, "Saved locally · cloud setup dismissed");
}

// ---------------------------------------------------------------- global keys

TEST_F(InputTest, FunctionKeysAndApprovalGate) {
  PaneApp app = build();
  edit(app).args.wait_aware = true;
  // The wording of this label is what closes the gate: further down the same pane gets its keys
  // back once the label reads "working". While approval is needed, the keys for help, browser and
  // settings do nothing, so no overlay can cover the pane.
  ops.on.lifecycle_label = [](const PaneApp&) { return std::string("Codex · approval needed"); };
  for (int f : {1, 2, 4}) EXPECT_FALSE(key(app, fn(static_cast<std::uint8_t>(f))));
  EXPECT_EQ(app.state().screen, PaneScreen::activity);
  EXPECT_TRUE(calls.empty());
  // Full mode and the colour theme open no overlay, so they keep working while approval is needed.
  key(app, fn(3));
  key(app, fn(7));
  EXPECT_EQ(calls, (std::vector<std::string>{"toggle_full_mode", "cycle_color_theme"}));

  ops.on.lifecycle_label = [](const PaneApp&) { return std::string("Codex · working"); };
  calls.clear();
  // Each overlay key replaces the open overlay directly, without closing it first. A second F2
  // closes the browser and lands on the activity. The four presses account for the four
  // show_playable_now entries checked at the end.
  key(app, fn(1));
  EXPECT_EQ(app.state().screen, PaneScreen::help);
  key(app, fn(4));
  EXPECT_EQ(app.state().screen, PaneScreen::settings);
  key(app, fn(2));
  EXPECT_EQ(app.state().screen, PaneScreen::arcade);
  key(app, fn(2));
  EXPECT_EQ(app.state().screen, PaneScreen::activity);
  EXPECT_EQ(calls, std::vector<std::string>(4, "show_playable_now"));
}

TEST_F(InputTest, SnoozeToggleWritesWindowOptionAndTelemetry) {
  PaneApp app = build();
  edit(app).args.wait_aware = true;
  edit(app).config().snooze_minutes = 10;
  // The expanded state and the applied row count are planted so that their reset can be seen:
  // snoozing must return visibility to automatic and forget the applied height.
  edit(app).visibility = Visibility::expanded;
  edit(app).applied_pane_rows = 10;
  ops.on.tmux_pane = "%3";
  // Starts as true, so the later check for false also proves that the hook was called.
  bool collapsed_arg = true;
  ops.on.collapse_and_focus_codex = [&](PaneApp&, bool c) { collapsed_arg = c; calls.push_back("collapse"); };
  key(app, fn(6));
  ASSERT_TRUE(app.state().snooze_until);
  // Ten minutes are 600 seconds, added to unix_now at 1'700'000'000. The telemetry below reports
  // the same span as 600000 milliseconds.
  EXPECT_EQ(*app.state().snooze_until, 1'700'000'600u);
  EXPECT_EQ(app.state().visibility, Visibility::automatic);
  EXPECT_FALSE(app.state().applied_pane_rows);
  EXPECT_FALSE(collapsed_arg);
  // The snooze is still running, so the same key cancels it. The window option is then set to "0"
  // and not removed, which gives the two tmux calls counted below.
  key(app, fn(6));
  EXPECT_FALSE(app.state().snooze_until);
  ASSERT_EQ(tmux_calls.size(), 2u);
  EXPECT_EQ(tmux_calls[0], (std::vector<std::string>{"set-window-option", "-q", "-t", "%3", "@kelpyard-snooze-until",
                                                     "1700000600"}));
  EXPECT_EQ(tmux_calls[1].back(), "0");
  std::vector<std::string> snoozes;
  // Filtered by name, so other events recorded by the same keys don't disturb the comparison. An
  // unsnooze carries no duration.
  for (const auto& e : events)
    if (e.name == "snooze_changed") snoozes.push_back(json::dump_compact(e.properties));
  EXPECT_EQ(snoozes, (std::vector<std::string>{R"({"action":"snooze","duration_ms":600000})",
                                                R"({"action":"unsnooze"})"}));
  // A snooze that has run out is replaced by a new one.
  edit(app).snooze_until = 1'699'999'999;
  // The planted end time is one second before unix_now. The key must compare it with the clock: a
  // test for mere presence would take the cancel path and leave no snooze at all.
  key(app, fn(6));
  EXPECT_EQ(*app.state().snooze_until, 1'700'000'600u);
}

TEST_F(InputTest, UpdateKeyOnlyWhileCollapsed) {
  PaneApp app = build();
  edit(app).self_update.status = UpdateStatus::available;
  // Captured by reference in the fake below, so the wait state can change between keys without
  // building a new pane.
  WaitState state = WaitState::active;
  ops.on.effective_wait_state = [&](const PaneApp&, std::string_view) { return state; };
  key(app, ch('u'));
  // Looks for this one operation and doesn't ask for an empty list, because with the drill active
  // the letter belongs to the drill and may have other effects.
  EXPECT_TRUE(std::find(calls.begin(), calls.end(), "start_update_install") == calls.end());
  // The three states in which the pane counts as collapsed. No drill is taking letters then, so
  // the update key is free, in upper case as well.
  for (WaitState s : {WaitState::idle, WaitState::hidden, WaitState::snoozed}) {
    state = s;
    calls.clear();
    key(app, ch('U'));
    EXPECT_EQ(calls, std::vector<std::string>{"start_update_install"});
  }
}

TEST_F(InputTest, ChessWindowKeepsToChess) {
  PaneApp app = build(cli::ActivityArg::Chess);
  // In a chess child window the two keys that lead towards other drills, F2 and Tab, answer with a
  // notice and leave the screen as it is. Help belongs to no drill and still opens and closes.
  edit(app).chess_window.is_child = true;
  for (KeyEvent k : {fn(2), code(KeyCode::tab)}) {
    // Cleared in each round, otherwise the notice left by F2 would let Tab pass without setting
    // anything.
    edit(app).status.clear();
    EXPECT_FALSE(key(app, k));
    EXPECT_EQ(app.state().status, kChessOnlyNotice);
    EXPECT_EQ(app.state().screen, PaneScreen::activity);
  }
  key(app, fn(1));
  EXPECT_EQ(app.state().screen, PaneScreen::help);
  key(app, fn(1));
  EXPECT_EQ(app.state().screen, PaneScreen::activity);
  // Esc ends the window from any surface when no Lichess game needs the dialog.
  key(app, fn(1));
  EXPECT_TRUE(key(app, code(KeyCode::esc)));
}

// Ctrl-C leaves from any drill, but first settles a game: a live Lichess game
// is kept active on the server (and the keep-active close answers), a local
// bot game is recorded as aborted when a result is due.
TEST_F(InputTest, CtrlCSettlesTheGameBeforeLeaving) {
  // `want` is compared in order, so it fixes the sequence as well as the set: a result is recorded
  // after the game is aborted, and the runtime is closed last.
  struct Case {
    const char* name;
    cli::ActivityArg activity;
    cli::ChessModeArg mode;
    bool game_active;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"typing", cli::ActivityArg::Typing, cli::ChessModeArg::Puzzle, false, {"close_lichess_runtime"}},
      {"local bot", cli::ActivityArg::Chess, cli::ChessModeArg::Bot, false,
       {"abort_local_bot_game", "record_result", "close_lichess_runtime"}},
      {"live Lichess game", cli::ActivityArg::Chess, cli::ChessModeArg::LichessAi, true,
       {"ensure_lichess_controller", "keep_active_lichess_and_close"}},
      {"Lichess without a game", cli::ActivityArg::Chess, cli::ChessModeArg::LichessAi, false,
       {"ensure_lichess_controller", "close_lichess_runtime"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by hand because build() takes no chess mode, and the mode decides which way a game is
    // settled.
    cli::PaneArgs args;
    args.activity = c.activity;
    args.chess_mode = c.mode;
    backend::BackendServices b = backend::BackendServices::with_config({});
    auto built = PaneApp::new_with_backend(std::move(args), std::move(b), fixtures::fixed_start());
    ASSERT_TRUE(built.has_value()) << built.error().message();
    PaneApp app = std::move(*built);
    calls.clear();
    // Returning true says that a result is due, which is why record_result follows in the bot row.
    // The hook is installed for every row, so the other rows also prove that it isn't called
    // there.
    ops.on.abort_local_bot_game = [this](PaneApp&) {
      calls.push_back("abort_local_bot_game");
      return true;
    };
    ops.on.ensure_lichess_controller = [this](PaneApp&, std::uint64_t now_ms) -> Status {
      EXPECT_EQ(now_ms, 1'700'000'000'000u);
      calls.push_back("ensure_lichess_controller");
      return {};
    };
    // Decides the last step: with a live game the keep-active close ends the run and
    // close_lichess_runtime is not called, without one the runtime is closed directly. The
    // controller is opened first in both cases.
    ops.on.lichess_game_active = [&](const PaneApp&) { return c.game_active; };
    ops.on.keep_active_lichess_and_close = [this](PaneApp&) -> Result<bool> {
      calls.push_back("keep_active_lichess_and_close");
      return true;
    };
    EXPECT_TRUE(key(app, ch('c', KeyModifiers::ctrl)));
    EXPECT_EQ(calls, c.want);
    EXPECT_FALSE(app.state().local_bot_rx);
  }
  // A controller that cannot be opened ends the sidecar with its error.
  cli::PaneArgs args;
  args.activity = cli::ActivityArg::Chess;
  args.chess_mode = cli::ChessModeArg::LichessAi;
  auto built =
      PaneApp::new_with_backend(std::move(args), backend::BackendServices::with_config({}), fixtures::fixed_start());
  ASSERT_TRUE(built.has_value());
  ops.on.ensure_lichess_controller = [](PaneApp&, std::uint64_t) -> Status { return fail("lichess store is locked"); };
  // Calls the handler directly, because the key() helper would count the expected error as a
  // failure.
  auto r = handle_key(*built, ch('c', KeyModifiers::ctrl), ops);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "lichess store is locked");
}

// The exit dialog takes every key: the choosing and failed phases move and
// confirm, the sending and confirming phases only ask to wait (R re-checks
// while confirming).
TEST_F(InputTest, LichessExitDialogKeys) {
  // An empty `phase` leaves the dialog state unset, and an empty `selected` skips the check of the
  // selection. `status` is compared just for whether it is the wait text; other texts would not be
  // told apart.
  struct Case {
    const char* name;
    std::optional<LichessExitPhase> phase;  // none: no dialog state
    KeyEvent k;
    bool leave;
    std::vector<std::string> want;
    std::optional<std::uint8_t> selected;  // after the key
    std::string status;
  };
  const std::string wait = "Lichess exit is being confirmed | please wait";
  // Selections count from zero. Key 2 moves from 0 to 1 and confirms in the same press, while j
  // moves to 1 without confirming. R in the failed phase also ends on selection 1 and confirms,
  // which sends the end request again; in the choosing phase it does nothing. With no dialog
  // state, Enter and Ctrl-C still work.
  const Case cases[] = {
      {"2 picks and confirms", LichessExitPhase::choosing, ch('2'), false, {"confirm"}, 1, ""},
      {"Enter confirms", LichessExitPhase::choosing, code(KeyCode::enter), false, {"confirm"}, 0, ""},
      {"space confirms", LichessExitPhase::failed, ch(' '), false, {"confirm"}, 0, ""},
      {"down moves", LichessExitPhase::choosing, ch('j'), false, {}, 1, ""},
      {"up stops at the top", LichessExitPhase::choosing, code(KeyCode::up), false, {}, 0, ""},
      {"Esc resumes", LichessExitPhase::choosing, code(KeyCode::esc), false, {"resume"}, 0, ""},
      {"Ctrl-C keeps active", LichessExitPhase::choosing, ch('c', KeyModifiers::ctrl), true, {"keep_active"}, 0, ""},
      {"R retries the end request", LichessExitPhase::failed, ch('R'), false, {"confirm"}, 1, ""},
      {"r in choosing does nothing", LichessExitPhase::choosing, ch('r'), false, {}, 0, ""},
      {"Ctrl-C while sending", LichessExitPhase::sending, ch('c', KeyModifiers::ctrl), false, {}, 0, wait},
      {"Esc while confirming", LichessExitPhase::confirming, code(KeyCode::esc), false, {}, 0, wait},
      {"R while confirming", LichessExitPhase::confirming, ch('r'), false, {"retry_now"}, 0, ""},
      {"R while sending", LichessExitPhase::sending, ch('r'), false, {}, 0, ""},
      {"Enter while sending", LichessExitPhase::sending, code(KeyCode::enter), false, {}, 0, ""},
      {"no state: Enter confirms", std::nullopt, code(KeyCode::enter), false, {"confirm"}, std::nullopt, ""},
      {"no state: Ctrl-C keeps active", std::nullopt, ch('c', KeyModifiers::ctrl), true, {"keep_active"},
       std::nullopt, ""},
      {"F1 is not help here", LichessExitPhase::choosing, fn(1), false, {}, 0, ""},
  };
  // Makes a hook that logs its name and returns a fixed answer. The handler passes that answer on
  // as its own result, so keep_active, the one recorder that answers true, is behind the rows that
  // leave.
  auto recorder = [this](const char* name, bool answer) {
    return [this, name, answer](PaneApp&) -> Result<bool> {
      calls.push_back(name);
      return answer;
    };
  };
  ops.on.confirm_lichess_exit_selection = recorder("confirm", false);
  ops.on.resume_lichess_from_exit_dialog = recorder("resume", false);
  ops.on.keep_active_lichess_and_close = recorder("keep_active", true);
  // Written out separately because this operation returns a Status and takes the time, so the
  // recorder's signature doesn't fit.
  ops.on.lichess_retry_now = [this](PaneApp&, std::uint64_t) -> Status {
    calls.push_back("retry_now");
    return {};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PaneApp app = build(cli::ActivityArg::Chess);
    edit(app).screen = PaneScreen::lichess_exit;
    if (c.phase) edit(app).lichess.exit_dialog = LichessExitDialog{std::nullopt, 0, *c.phase};
    calls.clear();
    EXPECT_EQ(key(app, c.k), c.leave);
    EXPECT_EQ(calls, c.want);
    // Holds for every row, resuming included, because closing the dialog is the work of the
    // operations and these are fakes. The handler itself must not change the screen.
    EXPECT_EQ(app.state().screen, PaneScreen::lichess_exit);
    if (c.selected) {
      ASSERT_TRUE(app.state().lichess.exit_dialog);
      EXPECT_EQ(app.state().lichess.exit_dialog->selected, *c.selected);
    }
    // Checked in both directions: the wait text has to show up where a row names it and has to be
    // absent from all other rows.
    EXPECT_EQ(app.state().status.find(wait) != std::string::npos, c.status == wait) << app.state().status;
  }
}

TEST_F(InputTest, ResultKeysOfATypingDrill) {
  // `deadline_kept` says whether the countdown to the next step survives the key. Keys with a
  // meaning here cancel it, even s, which starts nothing, and Esc, which leaves; an unknown key
  // such as x lets it run.
  struct Case {
    KeyEvent k;
    bool leave;
    std::vector<std::string> want;
    bool deadline_kept;
  };
  const std::vector<Case> cases{
      {code(KeyCode::enter), false, {"start_next"}, false}, {ch('n'), false, {"start_next"}, false},
      {ch('R'), false, {"retry"}, false},                    {code(KeyCode::tab), false, {"start_next"}, false},
      {ch('s'), false, {}, false},                           {code(KeyCode::esc), true, {}, false},
      {ch('x'), false, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(tui::describe(tui::Event{c.k}));
    PaneApp app = build();
    calls.clear();
    edit(app).flow = ProductFlow::result;
    // Already due at this instant. The key handler doesn't act on an expired deadline by itself:
    // the x row keeps it and records no operation.
    edit(app).completion_deadline = now;
    EXPECT_EQ(key(app, c.k), c.leave);
    EXPECT_EQ(calls, c.want);
    EXPECT_EQ(app.state().completion_deadline.has_value(), c.deadline_kept);
  }
}

TEST_F(InputTest, QuitsQuizButTypesIntoTyping) {
  PaneApp quiz = build(cli::ActivityArg::Quiz);
  EXPECT_TRUE(key(quiz, ch('q')));
  PaneApp typing = build(cli::ActivityArg::Typing);
  EXPECT_FALSE(key(typing, ch('q')));
  // Confirms that a typing session was really there to receive the letter, so the false above
  // isn't the answer of a pane without a drill.
  ASSERT_NE(typing.state().session.typing(), nullptr);
}

TEST_F(InputTest, RecommendationCardKeys) {
  PaneApp app = build();
  edit(app).flow = ProductFlow::recommended;
  key(app, ch(' '));
  key(app, code(KeyCode::tab));
  // Neither accepts nor skips the card. The comparison below holds exactly two entries, so it
  // would catch an operation started by this key.
  key(app, ch('x'));
  EXPECT_EQ(calls, (std::vector<std::string>{"accept_recommendation", "show_another_recommendation"}));
  EXPECT_TRUE(key(app, code(KeyCode::esc)));
  // The same Esc now hands control back to Codex and keeps the pane running, where a pane that
  // isn't wait-aware simply leaves.
  edit(app).args.wait_aware = true;
  EXPECT_FALSE(key(app, code(KeyCode::esc)));
  EXPECT_EQ(calls.back(), "return_to_codex");
}

// ---------------------------------------------------------------- overlays

TEST_F(InputTest, HelpOverSettingsReturnsToSettingsAndPauseKeepsRunning) {
  PaneApp app = build();
  key(app, fn(4));
  // Set when the first overlay opens. Stacking help on settings and closing it again must not
  // clear it, since the drill is still covered until settings closes too.
  ASSERT_TRUE(app.state().overlay_opened_at);
  key(app, fn(1));
  EXPECT_EQ(app.state().help_return_screen, PaneScreen::settings);
  key(app, fn(1));
  EXPECT_EQ(app.state().screen, PaneScreen::settings);
  EXPECT_TRUE(app.state().overlay_opened_at);
  key(app, code(KeyCode::esc));
  EXPECT_EQ(app.state().screen, PaneScreen::activity);
  // Browser from help, closed with Esc, lands on the activity screen.
  key(app, fn(1));
  // Moving from help to the browser replaces help instead of stacking on it, so the Esc that
  // follows goes to the drill and not back to help.
  key(app, code(KeyCode::tab));
  EXPECT_EQ(app.state().screen, PaneScreen::arcade);
  key(app, code(KeyCode::esc));
  EXPECT_EQ(app.state().screen, PaneScreen::activity);
}

TEST_F(InputTest, ClosingAnOverlayRestartsTheCountdown) {
  for (auto action : {config::CompletionAction::NextRecommendation, config::CompletionAction::ShowResult}) {
    PaneApp app = build();
    edit(app).config().completion_action = action;
    edit(app).config().completion_delay_ms = 2000;
    edit(app).flow = ProductFlow::result;
    // Opening help has to clear this deadline, or the result could expire while the overlay hides
    // it.
    edit(app).completion_deadline = now;
    key(app, fn(1));
    EXPECT_FALSE(app.state().completion_deadline);
    now += std::chrono::seconds(5);
    key(app, code(KeyCode::esc));
    // The full delay is counted from the moment of closing, not from what was left before. In the
    // first round help opens at one hour and closes five seconds later, so the new deadline is one
    // hour and seven seconds. When the action is to show the result there is no countdown to
    // restart.
    if (action == config::CompletionAction::ShowResult) EXPECT_FALSE(app.state().completion_deadline);
    else EXPECT_EQ(app.state().completion_deadline, now + std::chrono::milliseconds(2000));
  }
}

// A pane that follows the recommendations keeps "recommended" as its
// selection whatever drill runs: the telemetry names it and help shows the
// recommended pane's keys, while the browser starts on the running drill.
TEST_F(InputTest, RecommendedPaneKeepsItsSelection) {
  PaneApp app = build(cli::ActivityArg::Recommended);
  ASSERT_TRUE(app.state().recommended_mode);
  // Changes the running drill behind the selection's back, leaving recommended_mode set. The
  // browser then starts on row 1, the quiz, while the event still reports "recommended".
  edit(app).activity = cli::ActivityArg::Quiz;
  open_browser(app, ops);
  EXPECT_EQ(app.state().arcade_selection, 1u);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "activity_browser_opened");
  EXPECT_EQ(json::dump_compact(events.back().properties), R"({"activity":"recommended","screen":"arcade"})");
  bool recommended_help = false;
  // Searches all lines, so the test depends on the wording of the entry and not on its place in
  // the help text.
  for (const auto& line : help_screen_lines(app, 20, 80))
    recommended_help |= line_plain_text(line).starts_with("Recommended: chooses one short drill");
  EXPECT_TRUE(recommended_help);
}

TEST_F(InputTest, BrowserSelectionAndKeys) {
  PaneApp app = build(cli::ActivityArg::Chess);
  edit(app).args.chess_mode = cli::ChessModeArg::LichessAi;
  open_browser(app, ops);
  // Chess takes several rows, one per target, so the start row follows from the chess mode as well
  // as the activity. Row 4 is the last one: Down stays there and doesn't wrap.
  EXPECT_EQ(app.state().arcade_selection, 4u);
  key(app, code(KeyCode::down));
  EXPECT_EQ(app.state().arcade_selection, 4u);
  key(app, ch('k'));
  EXPECT_EQ(app.state().arcade_selection, 3u);
  // The fakes don't switch drills, so the browser stays open for the next keys. Digit n means row
  // n - 1: 3 is row 2 and opens chess target 0, 5 is row 4 and opens chess target 2, and 2 is row
  // 1, an ordinary activity. Enter acts on the selected row 3.
  key(app, code(KeyCode::enter));
  key(app, ch('3'));
  key(app, ch('5'));
  key(app, ch('2'));
  EXPECT_EQ(calls, (std::vector<std::string>{"switch_activity 3", "select_chess_target 0", "select_chess_target 2",
                                             "switch_activity 1"}));
  EXPECT_NE(std::find(event_names().begin(), event_names().end(), "activity_browser_opened"), event_names().end());
}

TEST_F(InputTest, OpenSettingsProbesHooksAndLeavesReadOnlyRow) {
  PaneApp app = build();
  edit(app).settings_category = 9;   // clamped to the last section for reading
  edit(app).settings_selection = 6;  // "Agent needs attention" in Flow once clamped below
  edit(app).settings_category = 0;
  // Opening probes the hooks of both agents and moves the selection off a read-only row, here from
  // 6 to 0, so the first key press lands on something that can be changed.
  open_settings(app, ops);
  EXPECT_EQ(app.state().settings_selection, 0u);
  EXPECT_EQ(app.state().codex_hooks_status, HookReadiness::ready);
  EXPECT_EQ(app.state().claude_hooks_status, HookReadiness::not_ready);
  EXPECT_EQ(app.state().settings_notice, "Changes save locally as you make them");
  // The number names a setting and is not a row on the screen, so it stays the same whichever
  // section is open.
  EXPECT_EQ(setting_value(app, 20), "Connected · passive");
  EXPECT_EQ(setting_value(app, 21), "Needs setup · kelpyard init claude");
  // A failed probe has its own text, distinct from "Needs setup". Opening again must probe again,
  // or the earlier ready status would remain.
  ops.on.agent_hooks_ready = [](cli::AgentArg) -> Result<bool> { return fail("unreadable"); };
  open_settings(app, ops);
  EXPECT_EQ(setting_value(app, 20), "Status unavailable");
}

TEST_F(InputTest, PokerProfilePaging) {
  struct Case {
    std::size_t n;
    KeyEvent k;
    std::size_t sel, scroll;
  };
  // With 20 terminal rows the list shows 13 profiles. Page down among 40 goes from 0 to 13, and
  // scroll 1 makes rows 1 to 13 visible; End selects 39 with scroll 27, since 27 + 13 = 40. Twelve
  // profiles fit without scrolling, so the selection stops at 11. An empty list stays at 0.
  for (const auto& c : std::vector<Case>{{12, code(KeyCode::page_down), 11, 0},
                                         {40, code(KeyCode::page_down), 13, 1},
                                         {40, code(KeyCode::end), 39, 27},
                                         {0, code(KeyCode::down), 0, 0}}) {
    PaneApp app = build();
    edit(app).screen = PaneScreen::poker_profiles;
    edit(app).terminal_size = std::pair<std::uint16_t, std::uint16_t>{80, 20};
    edit(app).poker_profiles_notice = "x";
    ops.on.poker_table_count = [&](const PaneApp&) { return c.n; };
    edit(app).poker_profiles_notice.reset();
    key(app, c.k);
    EXPECT_EQ(app.state().poker_profile_selection, c.sel);
    EXPECT_EQ(app.state().poker_profile_scroll, c.scroll);
  }
}

// ---------------------------------------------------------------- settings

TEST_F(InputTest, PresetStepsAndValueTexts) {
  struct Case {
    std::size_t section, row;  // selects the setting
    // A pointer to member lets one table cover different settings: the loop writes `from` and
    // reads the result through the same pointer.
    std::uint64_t config::KelpyardConfig::* field;
    std::uint64_t from;
    int dir;
    std::uint64_t to;
  };
  // Steps wrap at both ends: 5000 goes up to 0, and 0 goes down to 5000. A value between presets,
  // as a hand-edited file may hold, moves to a preset in the chosen direction: 700 becomes 1000
  // going up and 0 going down.
  const std::vector<Case> cases{
      {0, 1, &config::KelpyardConfig::auto_expand_delay_ms, 2000, +1, 5000},
      {0, 1, &config::KelpyardConfig::auto_expand_delay_ms, 5000, +1, 0},
      {0, 1, &config::KelpyardConfig::auto_expand_delay_ms, 0, -1, 5000},
      {0, 1, &config::KelpyardConfig::auto_expand_delay_ms, 700, +1, 1000},
      {0, 1, &config::KelpyardConfig::auto_expand_delay_ms, 700, -1, 0},
      {0, 4, &config::KelpyardConfig::completion_delay_ms, 3500, +1, 5000},
      {0, 4, &config::KelpyardConfig::completion_delay_ms, 3500, -1, 0},
      {0, 5, &config::KelpyardConfig::snooze_minutes, 30, +1, 5},
  };
  for (const auto& c : cases) {
    PaneApp app = build(cli::ActivityArg::Typing, /*local_files=*/false);
    edit(app).settings_category = c.section;
    edit(app).settings_selection = c.row;
    edit(app).config().*c.field = c.from;
    change_selected_setting(app, c.dir, SettingsEnv{});
    EXPECT_EQ(app.config().*c.field, c.to) << c.from << " dir " << c.dir;
  }
  // Zero is shown as a word, and whole seconds lose their decimal: 2000 gives "2 sec", while 1500
  // keeps "1.5 sec".
  EXPECT_EQ(format_delay(0), "Immediate");
  EXPECT_EQ(format_delay(500), "0.5 sec");
  EXPECT_EQ(format_delay(1500), "1.5 sec");
  EXPECT_EQ(format_delay(3500), "3.5 sec");
  EXPECT_EQ(format_delay(2000), "2 sec");
  // The tmux prefixes C- and M- are spelled out and the letter is capitalised. A key without a
  // prefix is shown as it is.
  EXPECT_EQ(display_settings_shortcut("C-g"), "Ctrl+G · global");
  EXPECT_EQ(display_settings_shortcut("M-k"), "Alt+K · global");
  EXPECT_EQ(display_settings_shortcut("F"), "F · global");
}

// The keys walk every row, read-only ones too (a short pane shows only the
// rows around the selection), and wrap at both ends.
TEST_F(InputTest, SettingsKeysWalkEveryRowAndSections) {
  PaneApp app = build(cli::ActivityArg::Typing, false);
  open_settings(app, ops);
  key(app, code(KeyCode::tab));
  EXPECT_EQ(app.state().settings_category, 1u);
  EXPECT_EQ(app.state().settings_notice, "Practice · Recommendation goal and sources loaded for this session.");
  // Training goal (the only changeable row of Practice), then the status rows.
  for (std::size_t i = 1; i <= 3; ++i) {
    key(app, code(KeyCode::down));
    EXPECT_EQ(app.state().settings_selection, i);
  }
  // The first press goes from section 1 to 0, and the second wraps to 4, the last of the five
  // sections.
  key(app, code(KeyCode::back_tab));
  key(app, code(KeyCode::back_tab));
  EXPECT_EQ(app.state().settings_category, 4u);
  EXPECT_EQ(app.state().settings_selection, 0u);  // Local diagnostics, the first changeable row
  key(app, code(KeyCode::up));                     // wraps to the last row, read-only
  EXPECT_EQ(app.state().settings_selection, 7u);
  EXPECT_EQ(app.state().settings_notice, "Verified stable releases only.");
  key(app, code(KeyCode::down));
  EXPECT_EQ(app.state().settings_selection, 0u);
  // A read-only row explains itself.
  edit(app).settings_selection = 7;  // Release channel
  key(app, code(KeyCode::enter));
  // Enter puts "Status · " before the text that merely arriving on the row shows, which tells the
  // user that the press was noticed but there is nothing to change.
  EXPECT_EQ(app.state().settings_notice, "Status · Verified stable releases only.");
  // Moving through sections and rows, and pressing Enter on a read-only one, must leave every
  // setting at its default.
  EXPECT_EQ(app.config(), config::KelpyardConfig{});
}

TEST_F(InputTest, SettingsSaveWritesExactlyTheChangedKey) {
  // A hand-edited file with values different from what the pane holds in
  // memory: only the changed key may move.
  std::ofstream(dir / "config.toml") << "snooze_minutes = 30\nlast_activity = \"quiz\"\n";
  // The baseline is what the file parses to, so the comparison at the end also covers keys that
  // the file leaves out.
  auto before = config::load();
  ASSERT_TRUE(before.has_value());
  PaneApp app = build();
  // Differs from the 30 in the file. A save that wrote out the whole in-memory config would store
  // this 5 and lose last_activity.
  edit(app).config().snooze_minutes = 5;
  edit(app).settings_category = 2;
  edit(app).settings_selection = 0;  // Theme
  change_selected_setting(app, +1, SettingsEnv{});
  EXPECT_EQ(app.state().settings_notice, "Saved locally · Theme");
  auto after = config::load();
  ASSERT_TRUE(after.has_value());
  config::KelpyardConfig want = *before;
  want.color_theme = config::ColorTheme::Graphite;
  EXPECT_EQ(*after, want);
  EXPECT_EQ(app.config().color_theme, config::ColorTheme::Graphite);
}

TEST_F(InputTest, SettingsEnvironmentConflictNotice) {
  scoped_env.set("KELPYARD_SNOOZE_MINUTES", "15");
  PaneApp app = build(cli::ActivityArg::Typing, false);
  edit(app).settings_category = 0;
  edit(app).settings_selection = 5;  // Default snooze
  // Equal to the variable at first. One step up gives 30, which the shell's 15 would override at
  // the next start, hence the longer notice. Stepping back to 15 agrees with the variable again,
  // so the warning goes away.
  edit(app).config().snooze_minutes = 15;
  change_selected_setting(app, +1, SettingsEnv{});
  EXPECT_EQ(app.config().snooze_minutes, 30u);
  EXPECT_EQ(app.state().settings_notice,
            "Saved locally · Default snooze · active now; shell override may win on relaunch");
  change_selected_setting(app, -1, SettingsEnv{});
  EXPECT_EQ(app.state().settings_notice, "Saved locally · Default snooze");

  struct Case {
    const char* env;
    const char* value;
    bool differs;
  };
  // Numbers are compared, not texts, so "+15" equals "15". A leading space or a minus sign keeps
  // the variable from counting as a number, and then it can't conflict; the same goes for a new
  // value that isn't a number.
  for (const auto& c : std::vector<Case>{{"15", "30", true}, {"+15", "15", false}, {" 15", "30", false},
                                         {"-1", "30", false}, {"15", "x", false}}) {
    scoped_env.set("KELPYARD_SNOOZE_MINUTES", c.env);
    EXPECT_EQ(env_u64_differs("KELPYARD_SNOOZE_MINUTES", c.value), c.differs) << c.env << " vs " << c.value;
  }
}

TEST_F(InputTest, SaveFailureKeepsTheValueForThisSession) {
  fs::create_directory(dir / "config.toml");  // cannot be read or replaced
  // The unreadable path must not keep the pane from starting, so build() has to succeed here as
  // well.
  PaneApp app = build();
  edit(app).settings_category = 0;
  edit(app).settings_selection = 0;  // Skip short waits
  change_selected_setting(app, +1, SettingsEnv{});
  EXPECT_FALSE(app.config().auto_hide);
  EXPECT_FALSE(app.config().auto_hide);
  // Checks the prefix alone, because the reason after it comes from the failed save and can differ
  // between systems.
  EXPECT_TRUE(app.state().settings_notice.starts_with("Using this session · save failed: "))
      << app.state().settings_notice;
}

TEST_F(InputTest, LayoutToFullRemembersPresetAndResizes) {
  PaneApp app = build(cli::ActivityArg::Typing, false);
  edit(app).layout = config::LayoutPreset::Large;
  edit(app).config().layout = config::LayoutPreset::Large;
  // The height in force before the change. It has to move into full_mode_restore together with the
  // Large preset, so that leaving full mode can bring both back, and then be cleared here.
  edit(app).applied_pane_rows = 14;
  edit(app).settings_category = 2;
  edit(app).settings_selection = 1;  // Default layout
  SettingsEnv env;
  env.tmux_pane = "%1";
  // Answers the window height query with 40 rows, including the newline that tmux prints, and
  // everything else with empty success. The commands are recorded as well, for the resize check
  // below.
  env.tmux = [&](const std::vector<std::string>& args) {
    tmux_calls.push_back(args);
    if (std::find(args.begin(), args.end(), "#{window_height}") != args.end()) return TmuxReply{true, 0, "40\n"};
    return TmuxReply{true, 0, ""};
  };
  change_selected_setting(app, +1, env);
  EXPECT_EQ(app.state().layout, config::LayoutPreset::Full);
  EXPECT_EQ(app.config().pane_height, 24);
  ASSERT_TRUE(app.state().full_mode_restore);
  EXPECT_EQ(app.state().full_mode_restore->layout, config::LayoutPreset::Large);
  EXPECT_EQ(app.state().full_mode_restore->rows, 14);
  EXPECT_FALSE(app.state().applied_pane_rows);
  bool resized = false;
  // Matches the subcommand alone, so the test asks for a resize without fixing how its arguments
  // are written.
  for (const auto& c : tmux_calls)
    if (!c.empty() && c[0] == "resize-pane") resized = true;
  EXPECT_TRUE(resized);
  EXPECT_EQ(setting_value(app, 15), "Full");
  EXPECT_EQ(setting_value(app, 16), "24 rows");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "layout_changed");
  EXPECT_EQ(json::dump_compact(events.back().properties), R"({"layout":"full","rows":24})");
}

TEST_F(InputTest, ValueTextsFromEnvironmentAndArgs) {
  // The pane reads the variable when it starts.
  for (const auto& [env, want] : std::vector<std::pair<const char*, const char*>>{
           {" No ", "Off · environment override"}, {"disabled", "On · checksum verified"}}) {
    // Set before build(), and the start environment is then read from the process, since the
    // default fixed one would not see it. " No " switches the check off despite its spaces and
    // capital; "disabled" isn't one of the recognised words, so the check stays on.
    scoped_env.set("KELPYARD_UPDATE_CHECK", env);
    EXPECT_EQ(setting_value(build(cli::ActivityArg::Typing, true, PaneStartEnv::from_process()), 31), want);
  }
  PaneApp app = build();
  EXPECT_EQ(setting_value(app, 5), "2 sec · inactive");
  // Set directly on the state, so the text doesn't depend on the tmux configuration of the machine
  // that runs the test.
  edit(app).tmux_toggle_key.reset();
  EXPECT_EQ(setting_value(app, 23), "Not configured");
  edit(app).tmux_toggle_key = "C-g";
  EXPECT_EQ(setting_value(app, 23), "Ctrl+G · global");
  EXPECT_EQ(setting_value(app, 19), "Standalone");
  EXPECT_EQ(setting_value(app, 28), "Local only");
}

}  // namespace
}  // namespace kelpyard::pane
