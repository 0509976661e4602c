// The surfaces laid over the running drill (help, the activity browser, the
// settings) and their key handlers. Opening the first overlay over a drill
// stops its clock and its automatic step after a result; closing restarts
// the countdown from the moment of closing.
//
// The operations of the activity flow, the wait state and the jobs live with
// their owners; input reaches them through InputOps so that keys and clicks
// can be driven in tests with recording fakes. An unset operation does
// nothing (and a query answers "no").
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "cli/enums.h"
#include "pane/app/app.h"
#include "pane/update/settings_overlay.h"
#include "tui/input.h"

namespace kelpyard::pane {

struct InputOps {
  using Op = std::function<void(PaneApp&)>;

  // Clocks and environment.
  std::function<time::MonoInstant()> mono_now;   // unset: time::mono_now
  std::function<std::int64_t()> unix_now;        // unset: the system clock
  std::optional<std::string> tmux_pane;          // TMUX_PANE
  bool tmux_present = false;                     // TMUX is set
  TmuxRunner tmux;                               // unset: tmux commands are skipped

  // Wait state (the lifecycle label and the state it gives).
  std::function<std::string(const PaneApp&)> lifecycle_label;
  std::function<WaitState(const PaneApp&, std::string_view)> effective_wait_state;
  Op show_playable_now, return_to_codex, sync_snooze_pause, apply_overlay_pause;
  std::function<void(PaneApp&, bool collapsed)> collapse_and_focus_codex;
  Op toggle_full_mode, cycle_color_theme;

  // Activity flow and results.
  Op start_next, retry_current_activity, select_activity_target, record_result;
  std::function<void(PaneApp&, cli::ActivityArg)> switch_activity;
  std::function<void(PaneApp&, cli::ChessModeArg)> select_chess_target;
  // Opens or focuses the full-screen chess window; false when it could not.
  std::function<bool(PaneApp&, cli::ChessModeArg)> open_chess_window;
  std::function<void(PaneApp&, std::uint64_t seconds)> apply_typing_preset;
  Op accept_recommendation, show_another_recommendation;
  std::function<bool(const PaneApp&)> cloud_save_action;  // an action is offered
  Op run_cloud_save_action;

  // Jobs, sign-in and the poker table profiles.
  Op start_github_auth, start_username_save, start_update_install;
  std::function<auth::AuthGateState(const PaneApp&)> local_auth_gate_state;  // unset: keeps the state
  Op open_poker_profiles, select_poker_profile;
  std::function<std::size_t(const PaneApp&)> poker_table_count;  // unset: 0
  std::function<Result<bool>(cli::AgentArg)> agent_hooks_ready;  // unset: hooks::agent_hooks_ready

  // The Lichess runtime and the local bot. Operations that can fail return
  // their error; the bool ones answer "leave" or "opened".
  Op close_lichess_runtime, abort_local_bot_before_exit, sync_local_bot, sync_lichess_ai;
  std::function<Status(PaneApp&, std::uint64_t now_ms)> ensure_lichess_controller;
  std::function<bool(const PaneApp&)> lichess_game_active;  // controller with a game id, not closed
  std::function<Result<bool>(PaneApp&)> keep_active_lichess_and_close;
  std::function<Result<bool>(PaneApp&)> open_lichess_exit_dialog;
  std::function<Result<bool>(PaneApp&)> confirm_lichess_exit_selection;
  std::function<Result<bool>(PaneApp&)> resume_lichess_from_exit_dialog;
  std::function<Status(PaneApp&, std::uint64_t now_ms)> lichess_retry_now;
  // Took the key: the answer is its leave flag.
  std::function<Result<std::optional<bool>>(PaneApp&, const tui::KeyEvent&)> handle_lichess_recovery_key;
  std::function<bool(const PaneApp&)> lichess_recovery_actions_active;
  std::function<Result<bool>(PaneApp&, std::string_view line, std::uint16_t column)> handle_lichess_exit_line_click;
  // Aborts a local-bot game on the way out; true when a result is due.
  std::function<bool(PaneApp&)> abort_local_bot_game;

  // Helpers that apply the defaults above.
  time::MonoInstant now() const;
  std::int64_t unix_seconds() const;
  std::uint64_t unix_ms() const;
  void run(const Op& op, PaneApp& app) const {
    if (op) op(app);
  }
};

// ---- the activity browser
enum class BrowserTarget : std::uint8_t { typing, quiz, chess_tactics, live_lichess, poker };

struct BrowserEntry {
  std::string_view title, skill, time, kind;
  char key;
  BrowserTarget target;
};
const std::array<BrowserEntry, 5>& browser_entries();

inline constexpr std::string_view kChessOnlyNotice = "Fullscreen chess is chess-only | Esc returns";

void open_help(PaneApp& app, const InputOps& ops);
void toggle_help(PaneApp& app, const InputOps& ops);
void open_browser(PaneApp& app, const InputOps& ops);
void toggle_browser(PaneApp& app, const InputOps& ops);
void open_settings(PaneApp& app, const InputOps& ops);
void toggle_settings(PaneApp& app, const InputOps& ops);
void close_overlay(PaneApp& app, const InputOps& ops);
// The opening rule shared by every overlay (also the table profiles).
void note_overlay_opened(PaneApp& app, const InputOps& ops);
void switch_arcade_target(PaneApp& app, BrowserTarget target, const InputOps& ops);

// Chess in one mode, chosen from the browser, the recommendation or the
// activity screen: in this pane, or (agent-aware inside tmux) in a
// full-screen window of its own. A window that cannot be opened ends as
// chess here, in full layout, with the fallback notice.
void select_chess_target(PaneApp& app, cli::ChessModeArg mode, const InputOps& ops);
// The chess entry of the activity screen: a mate puzzle.
void select_activity_target(PaneApp& app, const InputOps& ops);
inline constexpr std::string_view kChessWindowFallbackNotice =
    "Opened chess here: fullscreen window failed (KLPYD-CHESS-001)";
// Help's way back: the activity screen through close_overlay, else the
// surface below help.
void close_help(PaneApp& app, const InputOps& ops);

// Overlay key handlers; true means leave. They never fail.
bool handle_arcade_key(PaneApp& app, const tui::KeyEvent& key, const InputOps& ops);
bool handle_help_key(PaneApp& app, const tui::KeyEvent& key, const InputOps& ops);
bool handle_settings_key(PaneApp& app, const tui::KeyEvent& key, const InputOps& ops);
bool handle_poker_profiles_key(PaneApp& app, const tui::KeyEvent& key, std::size_t table_count,
                               const InputOps& ops);

// Keeps the table-profile selection visible in a list of `rows` rows.
std::size_t keep_selection_visible(std::size_t scroll, std::size_t selection, std::size_t count, std::size_t rows);

SettingsEnv settings_env(const InputOps& ops);

}  // namespace kelpyard::pane
