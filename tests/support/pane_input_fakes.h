// Key and click operations for tests. Every operation is a function the test
// may set in `on`; one left unset does what a pane without that part does:
// nothing, "no", the real clock, no tmux, the sign-in state kept, the real
// hook check, the chess session's own local-bot abort, and for a click no
// screen at all.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hooks/hooks.h"
#include "pane/app/app.h"
#include "pane/update/input_ops.h"
#include "pane/update/mouse.h"
#include "pane/update/edit.h"

namespace kelpyard::pane {

// Stands in for the operations that key and click handling call, so a test can drive input without
// starting sign-in, windows or games. Both classes here work alike: the test fills the public `on`
// struct, and an override looks up its member there when called, runs it if set and otherwise
// falls back to a default. Because the lookup happens at call time, a function may be swapped
// between two inputs. The overrides are const, so effects land in the PaneApp passed in or in what
// the functions captured. `record_calls` fills several members at once with recorders that append
// to one caller-owned vector.
class FakeInputOps final : public InputOps {
 public:
  using Op = std::function<void(PaneApp&)>;

  // Unset means an empty std::function, which the overrides test before calling; the tmux members
  // are values instead and are handed out as they are.
  struct Functions {
    std::function<time::MonoInstant()> mono_now;
    std::function<std::int64_t()> unix_now;
    // The three tmux members are independent: setting `tmux_pane` does not make `tmux_present`
    // true, and neither supplies a runner, so a test sets each one its path reads.
    std::optional<std::string> tmux_pane;
    bool tmux_present = false;
    TmuxRunner tmux;

    std::function<std::string(const PaneApp&)> lifecycle_label;
    std::function<WaitState(const PaneApp&, std::string_view)> effective_wait_state;
    Op show_playable_now, return_to_codex, sync_snooze_pause, apply_overlay_pause;
    std::function<void(PaneApp&, bool)> collapse_and_focus_codex;
    Op toggle_full_mode, cycle_color_theme;

    Op start_next, retry_current_activity, select_activity_target, record_result;
    std::function<void(PaneApp&, cli::ActivityArg)> switch_activity;
    std::function<void(PaneApp&, cli::ChessModeArg)> select_chess_target;
    std::function<bool(PaneApp&, cli::ChessModeArg)> open_chess_window;
    std::function<void(PaneApp&, std::uint64_t)> apply_typing_preset;
    Op accept_recommendation, show_another_recommendation;
    std::function<bool(const PaneApp&)> cloud_save_action;
    Op run_cloud_save_action;

    Op start_github_auth, start_username_save, start_update_install;
    std::function<auth::AuthGateState(const PaneApp&)> local_auth_gate_state;
    Op open_poker_profiles, select_poker_profile;
    std::function<std::size_t(const PaneApp&)> poker_table_count;
    std::function<Result<bool>(cli::AgentArg)> agent_hooks_ready;

    Op close_lichess_runtime, abort_local_bot_before_exit, sync_local_bot, sync_lichess_ai;
    std::function<Status(PaneApp&, std::uint64_t)> ensure_lichess_controller;
    std::function<bool(const PaneApp&)> lichess_game_active;
    std::function<Result<bool>(PaneApp&)> keep_active_lichess_and_close;
    std::function<Result<bool>(PaneApp&)> open_lichess_exit_dialog;
    std::function<Result<bool>(PaneApp&)> confirm_lichess_exit_selection;
    std::function<Result<bool>(PaneApp&)> resume_lichess_from_exit_dialog;
    std::function<Status(PaneApp&, std::uint64_t)> lichess_retry_now;
    std::function<Result<std::optional<bool>>(PaneApp&, const tui::KeyEvent&)> handle_lichess_recovery_key;
    std::function<bool(const PaneApp&)> lichess_recovery_actions_active;
    std::function<Result<bool>(PaneApp&, std::string_view, std::uint16_t)> handle_lichess_exit_line_click;
    std::function<bool(PaneApp&)> abort_local_bot_game;
  };
  Functions on;

  // The named operations, and the activity and chess-target choices, append
  // their names (a choice with its number) to `calls` instead of acting.
  void record_calls(std::vector<std::string>& calls, std::initializer_list<std::pair<const char*, Op*>> named) {
    // Each pointer must be non-null; it is written through at once and not kept. `calls` is
    // captured by reference, so the vector must outlive later use of these ops, while the name is
    // copied into the lambda. Whatever the op held before is replaced, and an op listed twice
    // records only under its later name.
    for (auto [name, op] : named) *op = [&calls, n = std::string(name)](PaneApp&) { calls.push_back(n); };
    // Set even when `named` is empty, so a test that wants its own function here assigns it after
    // record_calls. An activity whose enumerator value is 2 is recorded as "switch_activity 2".
    on.switch_activity = [&calls](PaneApp&, cli::ActivityArg a) {
      calls.push_back("switch_activity " + std::to_string(static_cast<int>(a)));
    };
    // Recorded by numeric value, so renumbering the enumerators of ChessModeArg changes the
    // strings a test has to expect.
    on.select_chess_target = [&calls](PaneApp&, cli::ChessModeArg m) {
      calls.push_back("select_chess_target " + std::to_string(static_cast<int>(m)));
    };
  }

  // The two clocks fall back separately: a test that fixes only `mono_now` still gets real wall
  // time from unix_seconds().
  time::MonoInstant now() const override { return on.mono_now ? on.mono_now() : time::mono_now(); }
  std::int64_t unix_seconds() const override { return on.unix_now ? on.unix_now() : time::now_unix(); }
  // Returns a reference into `on`, so it is valid only while this fake lives, and a caller that
  // keeps it sees later changes to the member.
  const std::optional<std::string>& tmux_pane() const override { return on.tmux_pane; }
  bool tmux_present() const override { return on.tmux_present; }
  const TmuxRunner& tmux() const override { return on.tmux; }

  std::string lifecycle_label(const PaneApp& app) const override {
    return on.lifecycle_label ? on.lifecycle_label(app) : std::string();
  }
  WaitState effective_wait_state(const PaneApp& app, std::string_view label) const override {
    // The default looks at neither `app` nor `label`: a test that needs another state has to set
    // this function, since changing the label alone has no effect.
    return on.effective_wait_state ? on.effective_wait_state(app, label) : WaitState::active;
  }
  void show_playable_now(PaneApp& app) const override { run(on.show_playable_now, app); }
  void return_to_codex(PaneApp& app) const override { run(on.return_to_codex, app); }
  void sync_snooze_pause(PaneApp& app) const override { run(on.sync_snooze_pause, app); }
  void apply_overlay_pause(PaneApp& app) const override {
    // Unlike the ops that do nothing when unset, this one still clears `overlay_opened_at`. A
    // function set here replaces that step as well, so a test that only records the call leaves
    // the timestamp in place unless its function resets it.
    if (on.apply_overlay_pause)
      on.apply_overlay_pause(app);
    else
      edit(app).overlay_opened_at.reset();
  }
  void collapse_and_focus_codex(PaneApp& app, bool collapsed) const override {
    // run() takes ops whose sole argument is the app; one with a further argument repeats the same
    // check by hand.
    if (on.collapse_and_focus_codex) on.collapse_and_focus_codex(app, collapsed);
  }
  void toggle_full_mode(PaneApp& app) const override { run(on.toggle_full_mode, app); }
  void cycle_color_theme(PaneApp& app) const override { run(on.cycle_color_theme, app); }

  void start_next(PaneApp& app) const override { run(on.start_next, app); }
  void retry_current_activity(PaneApp& app) const override { run(on.retry_current_activity, app); }
  void select_activity_target(PaneApp& app) const override { run(on.select_activity_target, app); }
  void record_result(PaneApp& app) const override { run(on.record_result, app); }
  void switch_activity(PaneApp& app, cli::ActivityArg activity) const override {
    if (on.switch_activity) on.switch_activity(app, activity);
  }
  void select_chess_target(PaneApp& app, cli::ChessModeArg mode) const override {
    if (on.select_chess_target) on.select_chess_target(app, mode);
  }
  bool open_chess_window(PaneApp& app, cli::ChessModeArg mode) const override {
    // The && stops at an unset function and answers false, so by default the caller is told that
    // no window opened.
    return on.open_chess_window && on.open_chess_window(app, mode);
  }
  void apply_typing_preset(PaneApp& app, std::uint64_t seconds) const override {
    if (on.apply_typing_preset) on.apply_typing_preset(app, seconds);
  }
  void accept_recommendation(PaneApp& app) const override { run(on.accept_recommendation, app); }
  void show_another_recommendation(PaneApp& app) const override { run(on.show_another_recommendation, app); }
  bool cloud_save_action(const PaneApp& app) const override {
    return on.cloud_save_action && on.cloud_save_action(app);
  }
  void run_cloud_save_action(PaneApp& app) const override { run(on.run_cloud_save_action, app); }

  void start_github_auth(PaneApp& app) const override { run(on.start_github_auth, app); }
  void start_username_save(PaneApp& app) const override { run(on.start_username_save, app); }
  void start_update_install(PaneApp& app) const override { run(on.start_update_install, app); }
  auth::AuthGateState local_auth_gate_state(const PaneApp& app) const override {
    // Falls back to the gate stored in the app, so a test can steer this through the account state
    // without setting a function.
    return on.local_auth_gate_state ? on.local_auth_gate_state(app) : app.state().account.gate;
  }
  void open_poker_profiles(PaneApp& app) const override { run(on.open_poker_profiles, app); }
  void select_poker_profile(PaneApp& app) const override { run(on.select_poker_profile, app); }
  std::size_t poker_table_count(const PaneApp& app) const override {
    return on.poker_table_count ? on.poker_table_count(app) : 0;
  }
  Result<bool> agent_hooks_ready(cli::AgentArg agent) const override {
    // The fallback is the production check, whose answer this fake does not control; a test that
    // reaches it and needs a fixed answer sets the function.
    return on.agent_hooks_ready ? on.agent_hooks_ready(agent) : hooks::agent_hooks_ready(agent);
  }

  void close_lichess_runtime(PaneApp& app) const override { run(on.close_lichess_runtime, app); }
  void abort_local_bot_before_exit(PaneApp& app) const override { run(on.abort_local_bot_before_exit, app); }
  void sync_local_bot(PaneApp& app) const override { run(on.sync_local_bot, app); }
  void sync_lichess_ai(PaneApp& app) const override { run(on.sync_lichess_ai, app); }
  Status ensure_lichess_controller(PaneApp& app, std::uint64_t now_ms) const override {
    return on.ensure_lichess_controller ? on.ensure_lichess_controller(app, now_ms) : Status{};
  }
  bool lichess_game_active(const PaneApp& app) const override {
    return on.lichess_game_active && on.lichess_game_active(app);
  }
  Result<bool> keep_active_lichess_and_close(PaneApp& app) const override {
    // Unset gives a Result holding false, not an error; a test of the failure path has to set a
    // function that returns one.
    return result_of(on.keep_active_lichess_and_close, app);
  }
  Result<bool> open_lichess_exit_dialog(PaneApp& app) const override {
    return result_of(on.open_lichess_exit_dialog, app);
  }
  Result<bool> confirm_lichess_exit_selection(PaneApp& app) const override {
    return result_of(on.confirm_lichess_exit_selection, app);
  }
  Result<bool> resume_lichess_from_exit_dialog(PaneApp& app) const override {
    return result_of(on.resume_lichess_from_exit_dialog, app);
  }
  Status lichess_retry_now(PaneApp& app, std::uint64_t now_ms) const override {
    return on.lichess_retry_now ? on.lichess_retry_now(app, now_ms) : Status{};
  }
  Result<std::optional<bool>> handle_lichess_recovery_key(PaneApp& app, const tui::KeyEvent& key) const override {
    if (on.handle_lichess_recovery_key) return on.handle_lichess_recovery_key(app, key);
    // The answer has two layers: the Result is good and the optional inside it is empty. That is
    // distinct from an optional holding false, so `return false` would not mean the same here.
    return std::optional<bool>{};
  }
  bool lichess_recovery_actions_active(const PaneApp& app) const override {
    return on.lichess_recovery_actions_active && on.lichess_recovery_actions_active(app);
  }
  Result<bool> handle_lichess_exit_line_click(PaneApp& app, std::string_view line,
                                              std::uint16_t column) const override {
    if (on.handle_lichess_exit_line_click) return on.handle_lichess_exit_line_click(app, line, column);
    return false;
  }
  bool abort_local_bot_game(PaneApp& app) const override {
    if (on.abort_local_bot_game) return on.abort_local_bot_game(app);
    // With no function set, this acts on the app's real chess session, unlike
    // abort_local_bot_before_exit, which then does nothing. A function set above bypasses the
    // session entirely.
    auto* chess = edit(app).session.chess();
    // chess() can give null, and the answer is then false, the same as when the session's own
    // abort returns false.
    return chess && chess->abort_local_bot_game();
  }

 private:
  // Calling an empty std::function throws std::bad_function_call, so the check is what makes
  // leaving an op unset legal.
  static void run(const Op& op, PaneApp& app) {
    if (op) op(app);
  }
  // The counterpart of run() for the Lichess exit steps that report a Result<bool>; an error from
  // the test's function passes through unchanged.
  static Result<bool> result_of(const std::function<Result<bool>(PaneApp&)>& f, PaneApp& app) {
    if (f) return f(app);
    return false;
  }
};

// Covers what a click needs to know about the drawn screen. By default there is no terminal size
// and nothing to hit, so a test of a click on a drawn line supplies at least the size and the
// composed view itself.
class FakeMouseOps final : public MouseOps {
 public:
  struct Functions {
    std::function<std::optional<std::pair<std::uint16_t, std::uint16_t>>()> terminal_size;
    std::function<RenderLayoutFlags(const PaneApp&, std::size_t, std::size_t)> layout_flags;
    std::function<ClickView(const PaneApp&, std::string_view, std::size_t, std::size_t)> compose;
    std::function<std::string(const PaneApp&, WaitState)> collapsed_line;
    std::function<std::optional<char>(const PaneApp&, std::string_view, std::uint16_t)> chess_promotion_piece;
    std::function<bool(PaneApp&, char)> choose_promotion;
    std::function<std::optional<bool>(PaneApp&, std::string_view, std::uint16_t)> chess_square_click;
    std::function<std::optional<char>(const PaneApp&, std::string_view, std::uint16_t)> poker_shortcut;
    std::function<bool(const PaneApp&)> result_showing;
  };
  Functions on;

  std::optional<std::pair<std::uint16_t, std::uint16_t>> terminal_size() const override {
    // The empty optional stands for an unknown size, which is different from a terminal of size
    // zero.
    return on.terminal_size ? on.terminal_size() : std::nullopt;
  }
  RenderLayoutFlags layout_flags(const PaneApp& app, std::size_t width, std::size_t height) const override {
    // Width comes before height here, but compose() takes height before width. All four are
    // std::size_t, so a swapped pair compiles without complaint.
    return on.layout_flags ? on.layout_flags(app, width, height) : RenderLayoutFlags{};
  }
  ClickView compose(const PaneApp& app, std::string_view label, std::size_t height, std::size_t width) const override {
    // The default view is a value-initialized ClickView and does not depend on `app`, `label` or
    // the size passed in.
    return on.compose ? on.compose(app, label, height, width) : ClickView{};
  }
  std::string collapsed_line(const PaneApp& app, WaitState state) const override {
    return on.collapsed_line ? on.collapsed_line(app, state) : std::string();
  }
  std::optional<char> chess_promotion_piece(const PaneApp& app, std::string_view line,
                                            std::uint16_t column) const override {
    return on.chess_promotion_piece ? on.chess_promotion_piece(app, line, column) : std::nullopt;
  }
  bool choose_promotion(PaneApp& app, char piece) const override {
    return on.choose_promotion && on.choose_promotion(app, piece);
  }
  std::optional<bool> chess_square_click(PaneApp& app, std::string_view line, std::uint16_t column) const override {
    // Three answers are possible: empty, false and true. The default is empty, so a test that
    // wants false has to return it explicitly.
    return on.chess_square_click ? on.chess_square_click(app, line, column) : std::nullopt;
  }
  std::optional<char> poker_shortcut(const PaneApp& app, std::string_view line, std::uint16_t column) const override {
    return on.poker_shortcut ? on.poker_shortcut(app, line, column) : std::nullopt;
  }
  bool result_showing(const PaneApp& app) const override {
    // The one default in this class that reads the app: putting its flow in ProductFlow::result
    // makes this true with no function set.
    return on.result_showing ? on.result_showing(app) : app.state().flow == ProductFlow::result;
  }
};

}  // namespace kelpyard::pane
