/*
 * Carries key and click requests from the input code to the pane, the loop's wait-state functions
 * and its hooks, adding the clocks, the tmux runner and the rest of the environment they need.
 * Much of the key side is plain forwarding, but the Lichess dialog and retry operations add steps
 * of their own, so that resuming closes the overlay in the same way from a key or a click. The
 * click side treats the screen as text: a composed line and a column are matched to a square, a
 * promotion piece or a poker option. Fields of the pane's state are changed here through
 * edit(app).
 */
#include "pane/update/input_wiring.h"

#include "hooks/hooks.h"
#include "pane/view/chess/view.h"
#include "pane/update/chess_window.h"
#include "pane/update/input.h"
#include "pane/update/lichess_input.h"
#include "pane/update/poker_picker.h"
#include "pane/view/poker/view.h"
#include "pane/view/text_layout.h"
#include "pane/update/self_update.h"
#include "pane/update/edit.h"

namespace kelpyard::pane {

// ---------------------------------------------------------------- keys

time::MonoInstant LoopInputOps::now() const { return env_.mono_now(); }
std::int64_t LoopInputOps::unix_seconds() const { return env_.unix_now(); }

// The pane:: qualifier is needed here and in the forwards below: inside the member, the bare name
// finds the member itself, which hides the free function and takes other arguments.
std::string LoopInputOps::lifecycle_label(const PaneApp& app) const { return pane::lifecycle_label(app, env_); }
WaitState LoopInputOps::effective_wait_state(const PaneApp& app, std::string_view label) const {
  return pane::effective_wait_state(app, env_, label);
}
void LoopInputOps::show_playable_now(PaneApp& app) const { pane::show_playable_now(app, env_); }
void LoopInputOps::return_to_codex(PaneApp& app) const { pane::return_to_codex(app, env_); }
void LoopInputOps::sync_snooze_pause(PaneApp& app) const { pane::sync_snooze_pause(app, env_); }
void LoopInputOps::apply_overlay_pause(PaneApp& app) const { pane::apply_overlay_pause(app, env_); }
void LoopInputOps::collapse_and_focus_codex(PaneApp& app, bool collapsed) const {
  pane::collapse_and_focus_codex(app, env_, collapsed);
}
void LoopInputOps::toggle_full_mode(PaneApp& app) const { pane::toggle_full_mode(app, env_); }
void LoopInputOps::cycle_color_theme(PaneApp& app) const { pane::cycle_color_theme(app); }

void LoopInputOps::start_next(PaneApp& app) const { app.start_next(); }
void LoopInputOps::retry_current_activity(PaneApp& app) const { app.retry_current_activity(); }
// Passes this object along, so the free function can call back into the same set of operations.
void LoopInputOps::select_activity_target(PaneApp& app) const { pane::select_activity_target(app, *this); }
void LoopInputOps::record_result(PaneApp& app) const { app.record_result(env_.mono_now()); }
void LoopInputOps::switch_activity(PaneApp& app, cli::ActivityArg activity) const { app.switch_activity(activity); }
void LoopInputOps::select_chess_target(PaneApp& app, cli::ChessModeArg mode) const {
  pane::select_chess_target(app, mode, *this);
}
bool LoopInputOps::open_chess_window(PaneApp& app, cli::ChessModeArg mode) const {
  // The window operations are a temporary built from the loop's tmux runner and pane id, and they
  // end with this call.
  return pane::open_chess_window(app, mode, TmuxChessWindowOps(env_.tmux, env_.tmux_pane));
}
void LoopInputOps::apply_typing_preset(PaneApp& app, std::uint64_t seconds) const { app.apply_typing_preset(seconds); }
void LoopInputOps::accept_recommendation(PaneApp& app) const { pane::accept_recommendation(app, env_); }
void LoopInputOps::show_another_recommendation(PaneApp& app) const { app.show_another_recommendation(); }
bool LoopInputOps::cloud_save_action(const PaneApp& app) const { return app.cloud_save_action().has_value(); }
void LoopInputOps::run_cloud_save_action(PaneApp& app) const {
  pane::run_cloud_save_action(app, AccountJobs{}, now(), unix_seconds());
}

// ---- the account: the S action, the sign-in and username jobs
void LoopInputOps::start_github_auth(PaneApp& app) const { pane::start_github_auth(app, AccountJobs{}); }
void LoopInputOps::start_username_save(PaneApp& app) const { pane::start_username_save(app, AccountJobs{}); }
void LoopInputOps::start_update_install(PaneApp& app) const { pane::start_update_install(app, ReleaseInstaller()); }
auth::AuthGateState LoopInputOps::local_auth_gate_state(const PaneApp& app) const {
  return auth::local_auth_gate_state(app.config());
}
void LoopInputOps::open_poker_profiles(PaneApp& app) const { pane::open_poker_profiles(app, *this); }
void LoopInputOps::select_poker_profile(PaneApp& app) const { pane::select_poker_profile(app, *this); }
std::size_t LoopInputOps::poker_table_count(const PaneApp& app) const { return app.state().poker_tables.size(); }
Result<bool> LoopInputOps::agent_hooks_ready(cli::AgentArg agent) const { return hooks::agent_hooks_ready(agent); }

// ---- the Lichess runtime and the local bot
void LoopInputOps::close_lichess_runtime(PaneApp& app) const { env_.hooks->close_lichess_runtime(app); }
void LoopInputOps::abort_local_bot_before_exit(PaneApp& app) const { app.abort_local_bot_before_exit(); }
// The local bot answers keys at once, through the same runtime as the loop.
void LoopInputOps::sync_local_bot(PaneApp& app) const { env_.hooks->sync_local_bot(app); }
// Runs a whole Lichess pass on the spot. It needs no loop hook, because the pass takes its clock,
// token and job starter from the app's own lichess.env.
void LoopInputOps::sync_lichess_ai(PaneApp& app) const { app.sync_lichess_ai(); }
// Without a Lichess session this succeeds and opens nothing, so a caller must not take success as
// proof that a controller exists.
Status LoopInputOps::ensure_lichess_controller(PaneApp& app, std::uint64_t now_ms) const {
  return app.lichess_session() ? app.ensure_lichess_controller(now_ms) : Status{};
}
bool LoopInputOps::lichess_game_active(const PaneApp& app) const { return app.lichess_game_active(); }
Result<bool> LoopInputOps::keep_active_lichess_and_close(PaneApp& app) const {
  return app.keep_active_lichess_and_close();
}
Result<bool> LoopInputOps::open_lichess_exit_dialog(PaneApp& app) const { return app.open_lichess_exit_dialog(); }
// With no dialog open the row counts as 0, which resumes the game and ends nothing.
Result<bool> LoopInputOps::confirm_lichess_exit_selection(PaneApp& app) const {
  const std::uint8_t row = app.state().lichess.exit_dialog ? app.state().lichess.exit_dialog->selected : 0;
  // Resuming is taken out here because the pane's own confirm would resume without the
  // close_overlay callback and just reset the screen. Rows 1 (abort or resign) and 2 (keep active)
  // go on to the pane; a row such as 3 resumes too.
  if (row == 0 || row > 2) return resume_lichess_from_exit_dialog(app);
  return app.confirm_lichess_exit_selection();
}
// The callback replaces the pane's plain switch back to the activity screen. It runs after the
// controller and the dialog are dropped, and not at all if saving the choice fails.
Result<bool> LoopInputOps::resume_lichess_from_exit_dialog(PaneApp& app) const {
  return app.resume_lichess_from_exit_dialog([this](PaneApp& a) { close_overlay(a, *this); });
}
Status LoopInputOps::lichess_retry_now(PaneApp& app, std::uint64_t now_ms) const {
  // `b` let the controller go; the retry takes it up again from the record.
  if (!app.state().lichess.controller && !app.state().chess_window.child && app.lichess_session())
    KY_TRY_VOID(app.ensure_lichess_controller(now_ms));
  // Comes before the worker is woken: if the controller refuses the retry, the error returns here
  // and the worker's suspension and poll time stay as they were.
  if (app.state().lichess.controller) KY_TRY_VOID(edit(app).lichess.controller->retry_now(now_ms));
  // A suspended worker makes the Lichess pass return early, so it has to be resumed. One that is
  // running just has its next poll moved to now, instead of waiting out a pause that can be 15
  // seconds.
  if (app.state().lichess.worker.suspended)
    edit(app).lichess.worker.resume(app.state().lichess.env->now());
  else
    edit(app).lichess.worker.next_poll_at = app.state().lichess.env->now();
  return {};
}
Result<std::optional<bool>> LoopInputOps::handle_lichess_recovery_key(PaneApp& app, const tui::KeyEvent& key) const {
  return pane::handle_lichess_recovery_key(app, key, *this);
}
bool LoopInputOps::lichess_recovery_actions_active(const PaneApp& app) const {
  return app.lichess_recovery_actions_active();
}
// The text of the line alone picks the row, so the column is unused. While the request is being
// sent or confirmed, a click changes nothing and does not leave.
Result<bool> LoopInputOps::handle_lichess_exit_line_click(PaneApp& app, std::string_view line, std::uint16_t) const {
  if (app.state().lichess.exit_dialog && (app.state().lichess.exit_dialog->phase == LichessExitPhase::sending ||
                                  app.state().lichess.exit_dialog->phase == LichessExitPhase::confirming))
    return false;
  // Row 0 resumes through the overlay rule, as its key does.
  const bool resume = line.find("Resume game") != std::string_view::npos || line.find("1. ") != std::string_view::npos;
  if (resume) {
    // Selected before the resume, so if that fails the dialog left on screen marks the row that
    // was clicked.
    if (app.state().lichess.exit_dialog) edit(app).lichess.exit_dialog->selected = 0;
    return resume_lichess_from_exit_dialog(app);
  }
  // What remains is row 1 or 2, or text that matches no row, which returns false.
  return app.handle_lichess_exit_line_click(line);
}
// False also when the current session is not chess.
bool LoopInputOps::abort_local_bot_game(PaneApp& app) const {
  auto* chess = edit(app).session.chess();
  return chess && chess->abort_local_bot_game();
}

// ---------------------------------------------------------------- clicks

RenderLayoutFlags LoopMouseOps::layout_flags(const PaneApp& app, std::size_t width, std::size_t height) const {
  return app.render_layout_flags(width, height);
}

// Lines and footer come from one snapshot, so they belong to the same state of the pane. Note the
// order of the sizes: height comes before width, the reverse of layout_flags.
ClickView LoopMouseOps::compose(const PaneApp& app, std::string_view label, std::size_t height,
                                std::size_t width) const {
  ClickView view;
  ScreenSnapshot snapshot = app.render_snapshot(label, height, width);
  for (const auto& line : snapshot.lines) view.lines.push_back(line_plain_text(line));
  // The footer as the frame draws it: fitted to the body width.
  view.footer = std::move(snapshot.view_model.footer);
  return view;
}

std::string LoopMouseOps::collapsed_line(const PaneApp& app, WaitState state) const {
  return line_plain_text(app.collapsed_status_line(state));
}

std::optional<char> LoopMouseOps::chess_promotion_piece(const PaneApp&, std::string_view line,
                                                        std::uint16_t column) const {
  // Nothing found means the click was not on a promotion choice, which is different from a choice
  // that the session then refuses.
  auto piece = chess_promotion_piece_from_line_click(line, column);
  if (!piece) return std::nullopt;
  return chess_rules::piece_letter(*piece);
}

// Letters are matched in upper case: 'N' gives a knight, while 'Q' and any letter not listed give
// a queen.
bool LoopMouseOps::choose_promotion(PaneApp& app, char piece) const {
  auto* chess = edit(app).session.chess();
  // A finished drill or one out of time takes no promotion, even before its result has been
  // recorded.
  if (!chess || result_showing(app)) return false;
  switch (piece) {
    case 'R': return chess->choose_promotion(chess_rules::PieceKind::Rook);
    case 'B': return chess->choose_promotion(chess_rules::PieceKind::Bishop);
    case 'N': return chess->choose_promotion(chess_rules::PieceKind::Knight);
    default: return chess->choose_promotion(chess_rules::PieceKind::Queen);
  }
}

// A square takes the click; only a running board with no typed move moves
// its cursor there. A board out of time is over, as the keys treat it.
std::optional<bool> LoopMouseOps::chess_square_click(PaneApp& app, std::string_view line,
                                                     std::uint16_t column) const {
  auto* chess = edit(app).session.chess();
  if (!chess) return std::nullopt;
  // The flipped flag has to be the one the board was drawn with, or the same column would name a
  // square on the opposite side.
  auto square = chess_square_from_line_click(chess->view.flipped, line, column);
  // Absent means the click hit no square; false, below, means it hit one but the board may not
  // move now.
  if (!square) return std::nullopt;
  if (chess->finished || !chess->input.empty() || chess->view.move_entry || result_showing(app)) return false;
  // Set first, because select_or_move_cursor takes no square and works from the cursor.
  chess->view.cursor = *square;
  return chess->select_or_move_cursor();
}

std::optional<char> LoopMouseOps::poker_shortcut(const PaneApp& app, std::string_view line,
                                                 std::uint16_t column) const {
  const auto* poker = app.state().session.poker();
  if (poker == nullptr) return std::nullopt;
  // The options of the current question are passed in, so the click is matched against what this
  // drill offers.
  return poker_shortcut_from_line_click(poker->drill().question.options, line, column);
}

// A result shows once the drill finished or ran out of time, also before
// the loop has recorded it.
bool LoopMouseOps::result_showing(const PaneApp& app) const { return app.result_state() != ResultState::running; }

// ---------------------------------------------------------------- the loop's hooks



}  // namespace kelpyard::pane
