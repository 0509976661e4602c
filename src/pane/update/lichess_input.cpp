#include "pane/update/lichess_input.h"

namespace kelpyard::pane {

Result<std::optional<bool>> handle_lichess_recovery_key(PaneApp& app, const tui::KeyEvent& key, const InputOps& ops) {
  if (!app.lichess_recovery_actions_active() || key.code != tui::KeyCode::character) return std::optional<bool>{};
  if ((key.modifiers.bits() & ~tui::KeyModifiers::shift.bits()) != 0) return std::optional<bool>{};
  const char32_t c = key.ch;
  if (c == U'b' || c == U'B') {
    app.suspend_lichess_parent_before_child_launch();
    if (app.chess_window.is_child) return std::optional<bool>{true};
    open_browser(app, ops);
    app.status = std::string(kLichessBackNotice);
    return std::optional<bool>{false};
  }
  if (c == U'o' || c == U'O') {
    if (app.lichess.controller) (void)app.lichess.controller->set_offline(app.lichess.env.now_ms());
    app.args.chess_mode = cli::ChessModeArg::Puzzle;
    if (ops.switch_activity)
      ops.switch_activity(app, cli::ActivityArg::Chess);
    else
      app.switch_activity(cli::ActivityArg::Chess);
    app.status = std::string(kLichessOfflineNotice);
    return std::optional<bool>{false};
  }
  if (c == U'r' || c == U'R') {
    if (app.lichess.worker.suspended && !app.chess_window.child)
      app.lichess.worker.resume(app.lichess.env.now());
    else
      app.lichess.worker.next_poll_at = app.lichess.env.now();
    if (app.lichess.controller && !app.lichess.controller->retry_now(app.lichess.env.now_ms()))
      app.status = std::string(kLichessRetryFailedNotice);
    if (auto* chess = app.session.chess()) chess->set_lichess_retry_status(kLichessManualRetry);
    return std::optional<bool>{false};
  }
  return std::optional<bool>{};
}

void add_lichess_ops(InputOps& ops) {
  // The overlay rules need the ops as they stand without the Lichess ones.
  const InputOps base = ops;
  ops.close_lichess_runtime = [](PaneApp& app) { app.close_lichess_runtime(); };
  ops.sync_lichess_ai = [](PaneApp& app) { app.sync_lichess_ai(); };
  ops.ensure_lichess_controller = [](PaneApp& app, std::uint64_t now_ms) {
    return app.lichess_session() ? app.ensure_lichess_controller(now_ms) : Status{};
  };
  ops.lichess_game_active = [](const PaneApp& app) { return app.lichess_game_active(); };
  ops.keep_active_lichess_and_close = [](PaneApp& app) { return app.keep_active_lichess_and_close(); };
  ops.open_lichess_exit_dialog = [](PaneApp& app) { return app.open_lichess_exit_dialog(); };
  ops.confirm_lichess_exit_selection = [base](PaneApp& app) -> Result<bool> {
    const std::uint8_t row = app.lichess.exit_dialog ? app.lichess.exit_dialog->selected : 0;
    if (row == 0 || row > 2) return app.resume_lichess_from_exit_dialog([base](PaneApp& a) { close_overlay(a, base); });
    return app.confirm_lichess_exit_selection();
  };
  ops.resume_lichess_from_exit_dialog = [base](PaneApp& app) {
    return app.resume_lichess_from_exit_dialog([base](PaneApp& a) { close_overlay(a, base); });
  };
  ops.lichess_retry_now = [](PaneApp& app, std::uint64_t now_ms) -> Status {
    if (app.lichess.controller) KY_TRY_VOID(app.lichess.controller->retry_now(now_ms));
    if (app.lichess.worker.suspended)
      app.lichess.worker.resume(app.lichess.env.now());
    else
      app.lichess.worker.next_poll_at = app.lichess.env.now();
    return {};
  };
  ops.handle_lichess_recovery_key = [base](PaneApp& app, const tui::KeyEvent& key) {
    return handle_lichess_recovery_key(app, key, base);
  };
  ops.lichess_recovery_actions_active = [](const PaneApp& app) { return app.lichess_recovery_actions_active(); };
  ops.handle_lichess_exit_line_click = [base](PaneApp& app, std::string_view line, std::uint16_t) -> Result<bool> {
    if (app.lichess.exit_dialog && (app.lichess.exit_dialog->phase == LichessExitPhase::sending ||
                                    app.lichess.exit_dialog->phase == LichessExitPhase::confirming))
      return false;
    // Row 0 resumes through the overlay rule, as its key does.
    const bool resume =
        line.find("Resume game") != std::string_view::npos || line.find("1. ") != std::string_view::npos;
    if (resume) {
      if (app.lichess.exit_dialog) app.lichess.exit_dialog->selected = 0;
      return app.resume_lichess_from_exit_dialog([base](PaneApp& a) { close_overlay(a, base); });
    }
    return app.handle_lichess_exit_line_click(line);
  };
}

}  // namespace kelpyard::pane
