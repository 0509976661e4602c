/*
 * Connects the pane loop's callbacks to the functions that do the work, mostly by plain
 * forwarding. Key, mouse and chess-target calls build a fresh LoopInputOps over the shared env, so
 * nothing about a single input is kept here. What lasts between calls is the set of account jobs
 * and the time of the last chess window poll.
 */
#include "pane/update/loop_hooks.h"

#include "pane/update/chess_window.h"
#include "pane/update/flow.h"
#include "pane/update/input.h"
#include "pane/update/input_wiring.h"
#include "pane/update/self_update.h"

namespace kelpyard::pane {

void SidecarLoopHooks::collect_jobs(PaneApp& app) { collect_account_jobs(app, jobs_); }

void SidecarLoopHooks::sync_local_bot(PaneApp& app) { app.sync_local_bot(); }

void SidecarLoopHooks::sync_lichess(PaneApp& app) {
  app.sync_lichess_safe_exit();
  app.sync_lichess_ai();
  app.record_lichess_result();
}

void SidecarLoopHooks::close_lichess_runtime(PaneApp& app) { app.close_lichess_runtime(); }

void SidecarLoopHooks::supervise_chess_window(PaneApp& app) {
  if (!app.state().chess_window.child) return;
  const time::MonoInstant now = env_.mono_now();
  // Polls when 500 ms have passed: after a poll at 1000 ms, a pass at 1300 ms returns and one at
  // 1500 ms polls. A clock reading earlier than the stored one also polls, since the first
  // comparison keeps a negative gap from counting as a short one.
  if (chess_polled_at_ && now >= *chess_polled_at_ && now - *chess_polled_at_ < kChessPollGap) return;
  chess_polled_at_ = now;
  pane::supervise_chess_window(app, TmuxChessWindowOps(env_.tmux, env_.tmux_pane));
}

void SidecarLoopHooks::update_answers(PaneApp& app) {
  collect_update_answers(app, env_.tmux_pane, respawn_pane_later);
}

bool SidecarLoopHooks::chess_window_running(const PaneApp& app) const {
  return app.state().chess_window.child.has_value();
}

void SidecarLoopHooks::record_result(PaneApp& app, time::MonoInstant now) { app.record_result(now); }

void SidecarLoopHooks::prepare_recommendation(PaneApp& app, std::optional<cli::ActivityArg> requested,
                                              bool alternative) {
  std::optional<activity::ActivityKind> paused;
  // Without a request `paused` stays empty and is passed on as such.
  if (requested) paused = selection_kind(*requested);
  app.prepare_recommendation(paused, alternative);
}

Result<bool> SidecarLoopHooks::handle_key(PaneApp& app, const tui::KeyEvent& key) {
  return pane::handle_key(app, key, LoopInputOps(env_));
}

Result<bool> SidecarLoopHooks::handle_mouse(PaneApp& app, const tui::MouseEvent& event) {
  // The size the frame was drawn at; the click position when none is known.
  const LoopMouseOps mouse(app.state().terminal_size);
  return pane::handle_mouse(app, event, LoopInputOps(env_), mouse);
}

void SidecarLoopHooks::select_chess_target(PaneApp& app, cli::ChessModeArg mode) {
  pane::select_chess_target(app, mode, LoopInputOps(env_));
}

void install_sidecar_hooks(LoopEnv& env, AccountJobs jobs) {
  // The hooks live inside the env they refer back to, so a copy of `env` would share hooks still
  // bound to the original.
  env.hooks = std::make_shared<SidecarLoopHooks>(env, std::move(jobs));
}

}  // namespace kelpyard::pane
