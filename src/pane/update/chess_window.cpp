/*
 * Opens chess in a separate tmux window and puts the pane back as it was once that window ends.
 * Opening saves the pane's activity, flow, screen and status in a child record; supervising polls
 * that record's handle, and a lasting loss or an ended child brings the saved state back. Both
 * take tmux and the clock through the ops object, which wraps a runner. The session clock is
 * shifted over the time away, so neither an open overlay nor the window counts as session time.
 */
#include "pane/update/chess_window.h"

#include "base/json.h"
#include "pane/update/loop.h"
#include "pane/view/chrome.h"
#include "pane/update/edit.h"

namespace kelpyard::pane {

namespace {

// Puzzle leaves the switch and shares the final return, which also covers a value outside the
// enumerators.
std::string_view telemetry_mode(cli::ChessModeArg mode) {
  switch (mode) {
    case cli::ChessModeArg::Puzzle: break;
    case cli::ChessModeArg::Bot: return "bot";
    case cli::ChessModeArg::LichessAi: return "lichess_ai";
  }
  return "puzzle";
}

// An empty reason or error code is left out of the properties altogether, and a failure to record
// is ignored.
void record_window_event(const PaneApp& app, std::string_view event, cli::ChessModeArg mode,
                         std::string_view reason = {}, std::string_view error_code = {}) {
  json::Value props = json::Value::object();
  props["mode"] = std::string(telemetry_mode(mode));
  if (!reason.empty()) props["reason"] = std::string(reason);
  if (!error_code.empty()) props["error_code"] = std::string(error_code);
  (void)app.state().backend.record_telemetry(event, std::move(props));
}

}  // namespace

// Only a tmux that did not start becomes an error; a non-zero exit status is passed on as a value
// for the caller to judge. The last field stays empty because the runner gives no standard error.
tmux::TmuxCaller tmux_caller_from(TmuxRunner runner) {
  return [runner = std::move(runner)](const std::vector<std::string>& args) -> Result<tmux::TmuxCallOutput> {
    TmuxReply reply = runner(args);
    if (!reply.started) return fail("failed to run tmux: tmux could not be started");
    return tmux::TmuxCallOutput{reply.status, std::move(reply.out), {}};
  };
}

TmuxChessWindowOps::TmuxChessWindowOps(const TmuxRunner& runner, const std::optional<std::string>& pane)
    : caller_(tmux_caller_from(runner)), pane_(pane) {}

Result<tmux::ChessLaunch> TmuxChessWindowOps::launch(const cli::PaneArgs& child_args) const {
  return tmux::launch_or_focus_chess_window(child_args, caller_, pane_);
}
Result<tmux::ChessChildStatus> TmuxChessWindowOps::poll(const tmux::ChessChildHandle& handle) const {
  return tmux::poll_chess_child(handle, caller_);
}
Status TmuxChessWindowOps::restore(const tmux::ChessChildHandle& handle) const {
  return tmux::restore_chess_child_source(handle, caller_);
}
Status TmuxChessWindowOps::clear(const tmux::ChessChildHandle& handle) const {
  return tmux::clear_chess_child_scope(handle, caller_);
}
time::MonoInstant TmuxChessWindowOps::mono_now() const { return time::mono_now(); }
Result<HistorySummary> TmuxChessWindowOps::stored_history() const { return HistorySummary::from_store(); }

// Nothing in the app changes until the launch has succeeded, so on false the caller finds the
// pane's state as it was.
bool open_chess_window(PaneApp& app, cli::ChessModeArg mode, const ChessWindowOps& ops) {
  cli::PaneArgs child = app.state().args;
  child.chess_mode = mode;
  auto launched = ops.launch(child);
  if (!launched) return false;  // the caller plays chess here instead
  // Reports the mode the launch returned, not the one asked for.
  record_window_event(app, launched->reused ? "chess_window_reused" : "chess_window_opened", launched->mode);
  // This reads the handle, so it has to come before the handle is moved into the child record
  // below.
  if (mode == cli::ChessModeArg::LichessAi) {
    // The window keeps its Lichess game under the project id it was given,
    // which need not be the scope this pane reads from its own environment
    // (a Claude agent's event file, a pane started by hand). Once the window
    // is back, this pane follows that same game rather than challenging a
    // second one under its own scope.
    edit(app).lichess.window_scope_id = launched->handle.identity.project_id;
  }

  const time::MonoInstant now = ops.mono_now();
  if (app.state().chess_window.child) {
    // Asked for again before it returned: the pane still goes back to where
    // it was before the first launch.
    edit(app).chess_window.child->handle = std::move(launched->handle);
    edit(app).chess_window.child->reused = launched->reused;
    edit(app).chess_window.child->window_mode = launched->mode;
  } else {
    ChessChildRuntime rt;
    rt.handle = std::move(launched->handle);
    rt.reused = launched->reused;
    rt.window_mode = launched->mode;
    rt.saved_activity = app.state().activity;
    rt.saved_chess_mode = app.state().args.chess_mode;
    rt.saved_flow = app.state().flow;
    rt.saved_recommendation = app.state().recommendation;
    rt.saved_paused_flow = app.state().paused_flow;
    rt.saved_screen = app.state().screen;
    rt.saved_layout = app.state().layout;
    rt.saved_visibility = app.state().visibility;
    rt.saved_status = app.state().status;
    // An open overlay's time is settled here and the overlay closed, so the window's span starts
    // cleanly at `now`. Opened at 10 s with a launch at 14 s and an end at 60 s, the clock shifts
    // by 4 s here and by 46 s on return, counting no second twice.
    if (auto opened = std::exchange(edit(app).overlay_opened_at, std::nullopt)) {
      if (now > *opened) shift_session_clock(app, now, now - *opened);
      rt.overlay_was_open = true;
    }
    rt.launched_at = now;
    edit(app).chess_window.child = std::move(rt);
  }
  edit(app).chess_window.child->poll_failures = 0;
  return true;
}

// Does nothing without a child record, so it can be called on every pass.
void supervise_chess_window(PaneApp& app, const ChessWindowOps& ops) {
  if (!app.state().chess_window.child) return;
  ChessChildRuntime& tracked = *edit(app).chess_window.child;
  Result<tmux::ChessChildStatus> polled = ops.poll(tracked.handle);
  using Kind = tmux::ChessChildStatus::Kind;
  // A poll that fails counts the same as a window reported missing.
  const bool missing = !polled || polled->kind == Kind::Missing;
  if (polled && polled->kind == Kind::Running) {
    tracked.poll_failures = 0;
    return;
  }
  if (missing) {
    // Only an unbroken run of kChessMissingPolls misses ends the window: missing, running, missing
    // leaves the count at 1.
    if (tracked.poll_failures < 255) ++tracked.poll_failures;
    if (tracked.poll_failures < kChessMissingPolls) return;
  } else {
    tracked.poll_failures = 0;
  }

  // The window has ended.
  ChessChildRuntime rt = std::move(*edit(app).chess_window.child);
  // `tracked` refers into this slot and must not be used from here on; the record lives on in
  // `rt`.
  edit(app).chess_window.child.reset();
  const bool restore_failed = !ops.restore(rt.handle);

  const time::MonoInstant now = ops.mono_now();
  // Measured from the first launch, since a repeated launch leaves `launched_at` alone.
  if (now > rt.launched_at) shift_session_clock(app, now, now - rt.launched_at);
  edit(app).activity = rt.saved_activity;
  edit(app).args.chess_mode = rt.saved_chess_mode;
  edit(app).flow = rt.saved_flow;
  edit(app).recommendation = rt.saved_recommendation;
  edit(app).paused_flow = rt.saved_paused_flow;
  edit(app).screen = rt.saved_screen;
  edit(app).layout = rt.saved_layout;
  edit(app).visibility = rt.saved_visibility;
  edit(app).status = rt.saved_status;
  // The overlay reopens as of now, because the time before this moment has already been shifted
  // out.
  edit(app).overlay_opened_at = rt.overlay_was_open ? std::optional<time::MonoInstant>(now) : std::nullopt;
  // The pane's Lichess work picks the game up again from its record.
  edit(app).lichess.worker.resume(app.state().lichess.env->now());

  // Results the window recorded count at once.
  if (app.state().backend.local_files) {
    // A store that cannot be read leaves the present history in place.
    if (auto stored = ops.stored_history()) app.apply_history(std::move(*stored));
  } else {
    app.apply_history({});
  }

  // `polled` may hold an error, so it is read only when the window is not missing.
  const bool crashed = !missing && polled->kind == Kind::Crashed;
  // Set after the saved status is put back, which would otherwise overwrite the notice. On a
  // normal return the saved status may itself be a notice from an earlier window, so it is
  // cleared.
  if (restore_failed) edit(app).status = std::string(kChessRestoreFailedNotice);
  else if (crashed || missing) edit(app).status = std::string(kChessClosedNotice);
  else clear_chess_child_return_notice(app);

  if (tmux::validate_chess_child_handle(rt.handle)) (void)ops.clear(rt.handle);

  // Tests in the same order as the status above, so a failed restore hides how the child ended and
  // one event is recorded per window.
  if (restore_failed)
    record_window_event(app, "chess_window_crashed", rt.window_mode, "restore_failed", "chess_restore_failed");
  else if (missing) record_window_event(app, "chess_window_crashed", rt.window_mode, "missing", "chess_child_missing");
  else if (crashed) record_window_event(app, "chess_window_crashed", rt.window_mode, "child_exit", "chess_child_exit");
  else record_window_event(app, "chess_window_returned", rt.window_mode, "completed");
}

// Any other status is left alone, so only the two window notices are replaced.
void clear_chess_child_return_notice(PaneApp& app) {
  if (app.state().status == kChessRestoreFailedNotice || app.state().status == kChessClosedNotice)
    edit(app).status = app.state().session.active_status();
}

}  // namespace kelpyard::pane
