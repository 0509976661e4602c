// What key and click handling calls outside itself: the clocks, tmux, the
// wait state, the activity flow, the jobs and the game runtimes. Each is a
// pure virtual operation, so an implementation that leaves one out does not
// compile. The running loop's implementation is LoopInputOps
// (pane/update/input_wiring.h); tests put recording fakes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/session.h"
#include "base/error.h"
#include "base/time.h"
#include "cli/enums.h"
#include "pane/app/state.h"
#include "pane/platform/tmux_runner.h"
#include "tui/input.h"

namespace kelpyard::pane {

class PaneApp;

class InputOps {
 public:
  virtual ~InputOps() = default;

  // ---- Clocks and environment
  virtual time::MonoInstant now() const = 0;
  virtual std::int64_t unix_seconds() const = 0;
  // unix_seconds in milliseconds; 0 before the epoch.
  std::uint64_t unix_ms() const;
  virtual const std::optional<std::string>& tmux_pane() const = 0;  // TMUX_PANE
  virtual bool tmux_present() const = 0;                             // TMUX is set
  // Runs one tmux command; an empty runner means tmux commands are skipped.
  virtual const TmuxRunner& tmux() const = 0;

  // ---- Wait state: the lifecycle label and the state it gives
  virtual std::string lifecycle_label(const PaneApp& app) const = 0;
  virtual WaitState effective_wait_state(const PaneApp& app, std::string_view label) const = 0;
  virtual void show_playable_now(PaneApp& app) const = 0;
  virtual void return_to_codex(PaneApp& app) const = 0;
  virtual void sync_snooze_pause(PaneApp& app) const = 0;
  // Closing an overlay: the paused drill clock runs on.
  virtual void apply_overlay_pause(PaneApp& app) const = 0;
  virtual void collapse_and_focus_codex(PaneApp& app, bool collapsed) const = 0;
  virtual void toggle_full_mode(PaneApp& app) const = 0;
  virtual void cycle_color_theme(PaneApp& app) const = 0;

  // ---- Activity flow and results
  virtual void start_next(PaneApp& app) const = 0;
  virtual void retry_current_activity(PaneApp& app) const = 0;
  virtual void select_activity_target(PaneApp& app) const = 0;
  virtual void record_result(PaneApp& app) const = 0;
  virtual void switch_activity(PaneApp& app, cli::ActivityArg activity) const = 0;
  virtual void select_chess_target(PaneApp& app, cli::ChessModeArg mode) const = 0;
  // Opens or focuses the full-screen chess window; false when it could not.
  virtual bool open_chess_window(PaneApp& app, cli::ChessModeArg mode) const = 0;
  virtual void apply_typing_preset(PaneApp& app, std::uint64_t seconds) const = 0;
  virtual void accept_recommendation(PaneApp& app) const = 0;
  virtual void show_another_recommendation(PaneApp& app) const = 0;
  // A cloud save action is offered.
  virtual bool cloud_save_action(const PaneApp& app) const = 0;
  virtual void run_cloud_save_action(PaneApp& app) const = 0;

  // ---- Jobs, sign-in and the poker table profiles
  virtual void start_github_auth(PaneApp& app) const = 0;
  virtual void start_username_save(PaneApp& app) const = 0;
  virtual void start_update_install(PaneApp& app) const = 0;
  virtual auth::AuthGateState local_auth_gate_state(const PaneApp& app) const = 0;
  virtual void open_poker_profiles(PaneApp& app) const = 0;
  virtual void select_poker_profile(PaneApp& app) const = 0;
  virtual std::size_t poker_table_count(const PaneApp& app) const = 0;
  virtual Result<bool> agent_hooks_ready(cli::AgentArg agent) const = 0;

  // ---- The Lichess runtime and the local bot. Operations that can fail
  // return their error; the bool ones answer "leave" or "opened".
  virtual void close_lichess_runtime(PaneApp& app) const = 0;
  virtual void abort_local_bot_before_exit(PaneApp& app) const = 0;
  virtual void sync_local_bot(PaneApp& app) const = 0;
  virtual void sync_lichess_ai(PaneApp& app) const = 0;
  virtual Status ensure_lichess_controller(PaneApp& app, std::uint64_t now_ms) const = 0;
  // A controller with a game id that is not closed.
  virtual bool lichess_game_active(const PaneApp& app) const = 0;
  virtual Result<bool> keep_active_lichess_and_close(PaneApp& app) const = 0;
  virtual Result<bool> open_lichess_exit_dialog(PaneApp& app) const = 0;
  virtual Result<bool> confirm_lichess_exit_selection(PaneApp& app) const = 0;
  virtual Result<bool> resume_lichess_from_exit_dialog(PaneApp& app) const = 0;
  virtual Status lichess_retry_now(PaneApp& app, std::uint64_t now_ms) const = 0;
  // Absent: not a recovery key; else its leave flag.
  virtual Result<std::optional<bool>> handle_lichess_recovery_key(PaneApp& app, const tui::KeyEvent& key) const = 0;
  virtual bool lichess_recovery_actions_active(const PaneApp& app) const = 0;
  virtual Result<bool> handle_lichess_exit_line_click(PaneApp& app, std::string_view line,
                                                      std::uint16_t column) const = 0;
  // Aborts a local-bot game on the way out; true when a result is due.
  virtual bool abort_local_bot_game(PaneApp& app) const = 0;
};

}  // namespace kelpyard::pane
