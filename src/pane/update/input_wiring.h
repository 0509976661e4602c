// Joins the key dispatch and the mouse handling to the running loop: the
// operations they call are bound to the loop's wait-state functions and the
// pane's own flow operations.
#pragma once

#include "pane/update/account_jobs.h"
#include "pane/update/input_ops.h"
#include "pane/update/loop.h"
#include "pane/update/mouse.h"
#include "pane/update/overlays.h"

namespace kelpyard::pane {

// The input operations of the running loop. `env` must outlive it. The local
// bot's runtime follows the loop's hook, so a test loop with its own job
// starter drives keys and passes alike; the Lichess runtime's seams are the
// pane's own (PaneApp::lichess.env).
class LoopInputOps final : public InputOps {
 public:
  explicit LoopInputOps(LoopEnv& env) : env_(env) {}

  time::MonoInstant now() const override;
  std::int64_t unix_seconds() const override;
  const std::optional<std::string>& tmux_pane() const override { return env_.tmux_pane; }
  bool tmux_present() const override { return env_.tmux_present; }
  const TmuxRunner& tmux() const override { return env_.tmux; }

  std::string lifecycle_label(const PaneApp& app) const override;
  WaitState effective_wait_state(const PaneApp& app, std::string_view label) const override;
  void show_playable_now(PaneApp& app) const override;
  void return_to_codex(PaneApp& app) const override;
  void sync_snooze_pause(PaneApp& app) const override;
  void apply_overlay_pause(PaneApp& app) const override;
  void collapse_and_focus_codex(PaneApp& app, bool collapsed) const override;
  void toggle_full_mode(PaneApp& app) const override;
  void cycle_color_theme(PaneApp& app) const override;

  void start_next(PaneApp& app) const override;
  void retry_current_activity(PaneApp& app) const override;
  void select_activity_target(PaneApp& app) const override;
  void record_result(PaneApp& app) const override;
  void switch_activity(PaneApp& app, cli::ActivityArg activity) const override;
  void select_chess_target(PaneApp& app, cli::ChessModeArg mode) const override;
  bool open_chess_window(PaneApp& app, cli::ChessModeArg mode) const override;
  void apply_typing_preset(PaneApp& app, std::uint64_t seconds) const override;
  void accept_recommendation(PaneApp& app) const override;
  void show_another_recommendation(PaneApp& app) const override;
  bool cloud_save_action(const PaneApp& app) const override;
  void run_cloud_save_action(PaneApp& app) const override;

  void start_github_auth(PaneApp& app) const override;
  void start_username_save(PaneApp& app) const override;
  void start_update_install(PaneApp& app) const override;
  auth::AuthGateState local_auth_gate_state(const PaneApp& app) const override;
  void open_poker_profiles(PaneApp& app) const override;
  void select_poker_profile(PaneApp& app) const override;
  std::size_t poker_table_count(const PaneApp& app) const override;
  Result<bool> agent_hooks_ready(cli::AgentArg agent) const override;

  void close_lichess_runtime(PaneApp& app) const override;
  void abort_local_bot_before_exit(PaneApp& app) const override;
  void sync_local_bot(PaneApp& app) const override;
  void sync_lichess_ai(PaneApp& app) const override;
  Status ensure_lichess_controller(PaneApp& app, std::uint64_t now_ms) const override;
  bool lichess_game_active(const PaneApp& app) const override;
  Result<bool> keep_active_lichess_and_close(PaneApp& app) const override;
  Result<bool> open_lichess_exit_dialog(PaneApp& app) const override;
  Result<bool> confirm_lichess_exit_selection(PaneApp& app) const override;
  Result<bool> resume_lichess_from_exit_dialog(PaneApp& app) const override;
  Status lichess_retry_now(PaneApp& app, std::uint64_t now_ms) const override;
  Result<std::optional<bool>> handle_lichess_recovery_key(PaneApp& app, const tui::KeyEvent& key) const override;
  bool lichess_recovery_actions_active(const PaneApp& app) const override;
  Result<bool> handle_lichess_exit_line_click(PaneApp& app, std::string_view line,
                                              std::uint16_t column) const override;
  bool abort_local_bot_game(PaneApp& app) const override;

 private:
  LoopEnv& env_;
};

// What a click reads of the pane: the screen composed as the frame draws it,
// at the size the frame was drawn at (`terminal_size`; none: from the click).
class LoopMouseOps final : public MouseOps {
 public:
  explicit LoopMouseOps(std::optional<std::pair<std::uint16_t, std::uint16_t>> terminal_size = std::nullopt)
      : terminal_size_(terminal_size) {}

  std::optional<std::pair<std::uint16_t, std::uint16_t>> terminal_size() const override { return terminal_size_; }
  RenderLayoutFlags layout_flags(const PaneApp& app, std::size_t width, std::size_t height) const override;
  ClickView compose(const PaneApp& app, std::string_view label, std::size_t height, std::size_t width) const override;
  std::string collapsed_line(const PaneApp& app, WaitState state) const override;
  std::optional<char> chess_promotion_piece(const PaneApp& app, std::string_view line,
                                            std::uint16_t column) const override;
  bool choose_promotion(PaneApp& app, char piece) const override;
  std::optional<bool> chess_square_click(PaneApp& app, std::string_view line, std::uint16_t column) const override;
  std::optional<char> poker_shortcut(const PaneApp& app, std::string_view line, std::uint16_t column) const override;
  bool result_showing(const PaneApp& app) const override;

 private:
  std::optional<std::pair<std::uint16_t, std::uint16_t>> terminal_size_;
};


}  // namespace kelpyard::pane
