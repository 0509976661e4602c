/*
 * Turns the plain keys b, o and r into ways out of a stalled Lichess game: let the controller go,
 * switch to offline puzzles, or retry now. The answer separates an unhandled key (absent) from a
 * handled one, whose flag says whether to leave.
 */
#include "pane/update/lichess_input.h"
#include "pane/update/edit.h"

namespace kelpyard::pane {

Result<std::optional<bool>> handle_lichess_recovery_key(PaneApp& app, const tui::KeyEvent& key, const InputOps& ops) {
  if (!app.lichess_recovery_actions_active() || key.code != tui::KeyCode::character) return std::optional<bool>{};
  // Shift is let through for capitals; a key with Ctrl or Alt stays unhandled.
  if ((key.modifiers.bits() & ~tui::KeyModifiers::shift.bits()) != 0) return std::optional<bool>{};
  const char32_t c = key.ch;
  if (c == U'b' || c == U'B') {
    // Runs before either way out, so the work is cancelled and the controller released even when
    // the child window leaves.
    app.suspend_lichess_parent_before_child_launch();
    if (app.state().chess_window.is_child) return std::optional<bool>{true};
    open_browser(app, ops);
    edit(app).status = std::string(kLichessBackNotice);
    return std::optional<bool>{false};
  }
  if (c == U'o' || c == U'O') {
    if (app.state().lichess.controller)
      (void)edit(app).lichess.controller->set_offline(app.state().lichess.env->now_ms());
    // Set before the switch, so that the switch already sees puzzle mode.
    edit(app).args.chess_mode = cli::ChessModeArg::Puzzle;
    ops.switch_activity(app, cli::ActivityArg::Chess);
    edit(app).status = std::string(kLichessOfflineNotice);
    return std::optional<bool>{false};
  }
  if (c == U'r' || c == U'R') {
    if (app.state().lichess.worker.suspended && !app.state().chess_window.child)
      edit(app).lichess.worker.resume(app.state().lichess.env->now());
    else
      edit(app).lichess.worker.next_poll_at = app.state().lichess.env->now();
    // `b` let the controller go; the retry takes it up again from the record,
    // so it is a real retry whatever the record's state.
    if (!app.state().lichess.controller && !app.state().chess_window.child && app.lichess_session())
      (void)app.ensure_lichess_controller(app.state().lichess.env->now_ms());
    // Skipped if no controller could be opened above.
    if (app.state().lichess.controller && !edit(app).lichess.controller->retry_now(app.state().lichess.env->now_ms()))
      edit(app).status = std::string(kLichessRetryFailedNotice);
    if (auto* chess = edit(app).session.chess()) chess->set_lichess_retry_status(kLichessManualRetry);
    return std::optional<bool>{false};
  }
  return std::optional<bool>{};
}

}  // namespace kelpyard::pane
