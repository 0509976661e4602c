#include "pane/update/input_wiring.h"

#include "pane/view/chess/chess_view.h"
#include "pane/update/chess_window.h"
#include "pane/update/input.h"
#include "pane/update/lichess_input.h"
#include "pane/app/poker_picker.h"
#include "pane/view/poker/poker_view.h"
#include "pane/view/text_layout.h"
#include "pane/update/update_jobs.h"

namespace kelpyard::pane {

// The local bot's runtime follows the loop's hook, so a test loop with its
// own job starter drives keys and passes alike; the Lichess runtime's seams
// are the pane's own (PaneApp::lichess_env).
InputOps loop_input_ops(LoopEnv& env) {
  LoopEnv* e = &env;
  InputOps ops;
  ops.mono_now = env.mono_now;
  ops.unix_now = env.unix_now;
  ops.tmux_pane = env.tmux_pane;
  ops.tmux_present = env.tmux_present;
  ops.tmux = env.tmux;
  ops.lifecycle_label = [e](const PaneApp& app) { return lifecycle_label(app, *e); };
  ops.effective_wait_state = [e](const PaneApp& app, std::string_view label) {
    return effective_wait_state(app, *e, label);
  };
  ops.show_playable_now = [e](PaneApp& app) { show_playable_now(app, *e); };
  ops.return_to_codex = [e](PaneApp& app) { return_to_codex(app, *e); };
  ops.sync_snooze_pause = [e](PaneApp& app) { sync_snooze_pause(app, *e); };
  ops.apply_overlay_pause = [e](PaneApp& app) { apply_overlay_pause(app, *e); };
  ops.collapse_and_focus_codex = [e](PaneApp& app, bool collapsed) { collapse_and_focus_codex(app, *e, collapsed); };
  ops.toggle_full_mode = [e](PaneApp& app) { toggle_full_mode(app, *e); };
  ops.cycle_color_theme = [](PaneApp& app) { cycle_color_theme(app); };
  ops.start_next = [](PaneApp& app) { app.start_next(); };
  ops.retry_current_activity = [](PaneApp& app) { app.retry_current_activity(); };
  ops.record_result = [e](PaneApp& app) { app.record_result(e->mono_now()); };
  ops.switch_activity = [](PaneApp& app, cli::ActivityArg a) { app.switch_activity(a); };
  ops.select_chess_target = [e](PaneApp& app, cli::ChessModeArg mode) {
    select_chess_target(app, mode, loop_input_ops(*e));
  };
  ops.select_activity_target = [e](PaneApp& app) { select_activity_target(app, loop_input_ops(*e)); };
  ops.open_chess_window = [e](PaneApp& app, cli::ChessModeArg mode) {
    return open_chess_window(app, mode, chess_window_ops(e->tmux, e->tmux_pane));
  };
  ops.apply_typing_preset = [](PaneApp& app, std::uint64_t seconds) { app.apply_typing_preset(seconds); };
  ops.accept_recommendation = [e](PaneApp& app) { accept_recommendation(app, *e); };
  ops.show_another_recommendation = [](PaneApp& app) { app.show_another_recommendation(); };
  ops.cloud_save_action = [](const PaneApp& app) { return app.cloud_save_action().has_value(); };
  // ---- the account: the S action, the sign-in and username jobs
  ops.run_cloud_save_action = [e](PaneApp& app) {
    run_cloud_save_action(app, AccountJobs{}, e->mono_now(), e->unix_now());
  };
  ops.start_github_auth = [](PaneApp& app) { start_github_auth(app, AccountJobs{}); };
  ops.start_username_save = [](PaneApp& app) { start_username_save(app, AccountJobs{}); };
  ops.local_auth_gate_state = [](const PaneApp& app) { return auth::local_auth_gate_state(app.config()); };
  ops.open_poker_profiles = [e](PaneApp& app) { open_poker_profiles(app, loop_input_ops(*e)); };
  ops.select_poker_profile = [e](PaneApp& app) { select_poker_profile(app, loop_input_ops(*e)); };
  ops.poker_table_count = [](const PaneApp& app) { return app.poker_tables.size(); };
  ops.start_update_install = [](PaneApp& app) { start_update_install(app); };
  if (env.hooks.close_lichess_runtime) ops.close_lichess_runtime = env.hooks.close_lichess_runtime;
  // The local bot answers keys at once, through the same runtime as the loop.
  if (env.hooks.sync_local_bot) ops.sync_local_bot = env.hooks.sync_local_bot;
  ops.abort_local_bot_before_exit = [](PaneApp& app) { app.abort_local_bot_before_exit(); };
  add_lichess_ops(ops);
  if (env.hooks.close_lichess_runtime) ops.close_lichess_runtime = env.hooks.close_lichess_runtime;
  return ops;
}

MouseOps loop_mouse_ops() {
  MouseOps mouse;
  mouse.terminal_size = [] { return std::optional<std::pair<std::uint16_t, std::uint16_t>>{}; };
  mouse.layout_flags = [](const PaneApp& app, std::size_t width, std::size_t height) {
    return app.render_layout_flags(width, height);
  };
  mouse.compose = [](const PaneApp& app, std::string_view label, std::size_t height, std::size_t width) {
    ClickView view;
    ScreenSnapshot snapshot = app.render_snapshot(label, height, width);
    for (const auto& line : snapshot.lines) view.lines.push_back(line_plain_text(line));
    // The footer as the frame draws it: fitted to the body width.
    view.footer = std::move(snapshot.view_model.footer);
    return view;
  };
  // A result shows once the drill finished or ran out of time, also before
  // the loop has recorded it.
  mouse.result_showing = [](const PaneApp& app) { return app.result_state() != ResultState::running; };
  mouse.poker_shortcut = [](const PaneApp& app, std::string_view line, std::uint16_t column) -> std::optional<char> {
    const auto* poker = app.session.poker();
    if (poker == nullptr) return std::nullopt;
    return poker_shortcut_from_line_click(poker->drill().question.options, line, column);
  };
  mouse.collapsed_line = [](const PaneApp& app, WaitState state) {
    return line_plain_text(app.collapsed_status_line(state));
  };
  mouse.chess_promotion_piece = [](const PaneApp&, std::string_view line,
                                   std::uint16_t column) -> std::optional<char> {
    auto piece = chess_promotion_piece_from_line_click(line, column);
    if (!piece) return std::nullopt;
    return chess_rules::piece_letter(*piece);
  };
  mouse.choose_promotion = [](PaneApp& app, char piece) {
    auto* chess = app.session.chess();
    if (!chess) return false;
    switch (piece) {
      case 'R': return chess->choose_promotion(chess_rules::PieceKind::Rook);
      case 'B': return chess->choose_promotion(chess_rules::PieceKind::Bishop);
      case 'N': return chess->choose_promotion(chess_rules::PieceKind::Knight);
      default: return chess->choose_promotion(chess_rules::PieceKind::Queen);
    }
  };
  // A square takes the click; only a running board with no typed move moves
  // its cursor there.
  mouse.chess_square_click = [](PaneApp& app, std::string_view line, std::uint16_t column) -> std::optional<bool> {
    auto* chess = app.session.chess();
    if (!chess) return std::nullopt;
    auto square = chess_square_from_line_click(chess->view.flipped, line, column);
    if (!square) return std::nullopt;
    if (chess->finished || !chess->input.empty() || chess->view.move_entry) return false;
    chess->view.cursor = *square;
    return chess->select_or_move_cursor();
  };
  return mouse;
}

void install_input_hooks(LoopEnv& env) {
  LoopEnv* e = &env;
  env.hooks.supervise_chess_window = [e](PaneApp& app) {
    if (app.chess_window.child) supervise_chess_window(app, chess_window_ops(e->tmux, e->tmux_pane));
  };
  env.hooks.chess_window_running = [](const PaneApp& app) { return app.chess_window.child.has_value(); };
  env.hooks.select_chess_target = [e](PaneApp& app, cli::ChessModeArg mode) {
    select_chess_target(app, mode, loop_input_ops(*e));
  };
  env.hooks.handle_key = [e](PaneApp& app, const tui::KeyEvent& key) { return handle_key(app, key, loop_input_ops(*e)); };
  env.hooks.handle_mouse = [e](PaneApp& app, const tui::MouseEvent& event) -> Result<bool> {
    MouseOps mouse = loop_mouse_ops();
    // The size the frame was drawn at; the click position when none is known.
    if (app.terminal_size) {
      auto size = *app.terminal_size;
      mouse.terminal_size = [size] { return std::optional<std::pair<std::uint16_t, std::uint16_t>>{size}; };
    }
    return handle_mouse(app, event, loop_input_ops(*e), mouse);
  };
}

void install_account_hooks(LoopEnv& env, AccountJobs jobs) {
  auto before = std::move(env.hooks.collect_jobs);
  env.hooks.collect_jobs = [jobs = std::move(jobs), before = std::move(before)](PaneApp& app) {
    collect_account_jobs(app, jobs);
    if (before) before(app);
  };
}

}  // namespace kelpyard::pane
