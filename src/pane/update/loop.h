// The sidecar's main loop and the wait-state operations it drives. Each pass
// absorbs what happened outside the pane (job answers, the window options the
// control keys wrote, the agent's hook events), keeps the pane's height right,
// draws one frame and then waits up to 100 ms for input.
//
// Everything the loop touches outside PaneApp goes through LoopEnv: tmux, the
// two clocks, the hook label, the environment read at start, and the hooks
// through which the job, chess, result and input handling join the pass.
// Tests drive single passes with a fake tmux and a fake clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/time.h"
#include "cli/enums.h"
#include "pane/app/app.h"
#include "pane/view/frame_inputs.h"
#include "pane/view/frame_key.h"
#include "pane/platform/tmux_runner.h"
#include "pane/update/wait.h"
#include "pane/update/window_options.h"
#include "tui/input.h"
#include "tui/terminal.h"

namespace kelpyard::pane {

// The work of other parts of the sidecar, called at their place in the pass.
// Every operation is the implementation's to define: the sidecar's own is
// SidecarLoopHooks (loop_hooks.h); tests bring their doubles.
class LoopHooks {
 public:
  virtual ~LoopHooks() = default;
  // Collects the answers of the sign-in, username and cloud sync jobs.
  virtual void collect_jobs(PaneApp& app) = 0;
  // The local bot: plays a reply its worker sent, hands out the next request.
  virtual void sync_local_bot(PaneApp& app) = 0;
  // The Lichess safe-exit and job answers and the Lichess result recording
  // (may set quit_requested).
  virtual void sync_lichess(PaneApp& app) = 0;
  // The Lichess runtime's shutdown before the loop ends.
  virtual void close_lichess_runtime(PaneApp& app) = 0;
  // Watches the full-screen chess window launched from this pane.
  virtual void supervise_chess_window(PaneApp& app) = 0;
  // Takes the answers of the update check and the update install.
  virtual void update_answers(PaneApp& app) = 0;
  // True while a full-screen chess window launched from this pane runs.
  virtual bool chess_window_running(const PaneApp& app) const = 0;
  // Records the running session's result (once) at the given instant.
  virtual void record_result(PaneApp& app, time::MonoInstant now) = 0;
  // Prepares the recommendation card: the requested activity and the
  // alternative flag.
  virtual void prepare_recommendation(PaneApp& app, std::optional<cli::ActivityArg> requested,
                                      bool alternative) = 0;
  // Input handlers; true ends the loop successfully.
  virtual Result<bool> handle_key(PaneApp& app, const tui::KeyEvent& key) = 0;
  virtual Result<bool> handle_mouse(PaneApp& app, const tui::MouseEvent& event) = 0;
  // Chess target choice for a sidecar started on chess, before the first pass.
  virtual void select_chess_target(PaneApp& app, cli::ChessModeArg mode) = 0;
};

// The window snapshot of an earlier pass, kept while nothing can have changed
// it: asking tmux ten times a second costs the tmux server more than the rest
// of an idle sidecar. What changes the window either wakes the pane (a resize
// or a key arrives as input: the control keys' commands and the launcher send
// the pane a resize signal after writing its options) or is the sidecar's own
// tmux command; only an option written by other hands waits for `reuse_for`.
struct RefusedHeight {
  std::uint16_t target = 0;
  std::optional<std::uint16_t> seen;  // the pane's height read before the attempt
  time::MonoInstant at{};
};
struct WindowReads {
  std::chrono::milliseconds reuse_for{0};  // zero: read every pass
  std::optional<WindowSnapshot> last;
  std::optional<time::MonoInstant> read_at;
  bool stale = true;  // input arrived or the sidecar ran a tmux command since
  // The last height tmux would not give the pane, while it holds.
  std::optional<RefusedHeight> refused_height;
};

// The frame last drawn, as the loop remembers it to leave an unchanged
// screen alone (view/frame_key.h).
struct FrameMemo {
  bool drawn = false;
  std::uint64_t news = 0;  // LoopEnv::news when it was drawn
  FrameKey key;
  FrameKey next;            // this pass's key, filled in place
  bool follow_up = false;   // the last frame showed a change: draw the next pass too
};

// The two clocks the loop reads. Each is a pure virtual operation, so an
// implementation that leaves one out does not compile. The running pane's is
// SystemLoopClock; tests bring a double they move by hand.
class LoopClock {
 public:
  virtual ~LoopClock() = default;
  virtual time::MonoInstant mono_now() const = 0;
  virtual std::int64_t unix_now() const = 0;  // seconds since the epoch
};
class SystemLoopClock final : public LoopClock {
 public:
  time::MonoInstant mono_now() const override { return time::mono_now(); }
  std::int64_t unix_now() const override { return time::now_unix(); }
};

class LoopEnv {
 public:
  // `clock` must outlive the environment and its copies.
  explicit LoopEnv(const LoopClock& clock) : clock_(&clock) {}
  time::MonoInstant mono_now() const { return clock_->mono_now(); }
  std::int64_t unix_now() const { return clock_->unix_now(); }

  TmuxRunner tmux;
  // The newest hook event label at or after the pane's start; absent when
  // there is none or it cannot be read.
  std::function<std::optional<std::string>(const PaneApp&)> event_label;
  bool tmux_present = false;             // TMUX is set
  std::optional<std::string> tmux_pane;  // TMUX_PANE, when set and valid UTF-8
  std::uint16_t active_pane_rows = 10;   // KELPYARD_ACTIVE_PANE_ROWS
  std::uint16_t idle_pane_rows = 1;      // KELPYARD_IDLE_PANE_ROWS
  std::string agent_name;                // for the labels
  // The rest of the sidecar's work; set before the first pass.
  std::shared_ptr<LoopHooks> hooks;
  // How long a pass waits for input when nothing else wakes it.
  std::chrono::milliseconds input_wait{100};
  std::shared_ptr<WindowReads> window_reads = std::make_shared<WindowReads>();
  // Counts what can change the pane's state in ways the frame key does not
  // follow: every wait for input that ended with input, every pass that found
  // a worker's news.
  std::uint64_t news = 0;
  FrameMemo frame;

  // The real tmux, clocks, hook file and environment.
  static LoopEnv from_process();
  // The inputs of the frame about to be drawn: both clocks read once, with
  // the switches the pane read at start.
  FrameInputs frame_inputs(const PaneApp& app) const {
    return FrameInputs{mono_now(), unix_now(), app.state().switches};
  }
  // --wait-aware inside tmux with a pane id: the pane manages itself.
  bool tmux_available(const PaneApp& app) const { return app.state().args.wait_aware && tmux_present && tmux_pane; }

 private:
  const LoopClock* clock_;
};

// Lets passes reuse the window snapshot for up to `period` while no input
// arrives; wraps `env.tmux` so that any command but a display-message query
// makes the next pass read the window again.
void reuse_window_snapshots(LoopEnv& env, std::chrono::milliseconds period);

// Where one pass stands before drawing.
enum class PassEnd : std::uint8_t { go_on, exit };

// ---- wait state and visibility
std::string lifecycle_label(const PaneApp& app, const LoopEnv& env);
WaitState effective_wait_state(const PaneApp& app, const LoopEnv& env, std::string_view label);
// The same at the instants of a frame.
WaitState effective_wait_state(const PaneApp& app, const FrameInputs& at, std::string_view label);
void sync_snooze_pause(PaneApp& app, LoopEnv& env);
void apply_overlay_pause(PaneApp& app, LoopEnv& env);
void resume_after_wait_pause(PaneApp& app, LoopEnv& env);
void resume_after_manual_return(PaneApp& app, LoopEnv& env);
void collapse_and_focus_codex(PaneApp& app, LoopEnv& env, bool collapsed);
void return_to_codex(PaneApp& app, LoopEnv& env);
void show_playable_now(PaneApp& app, LoopEnv& env);
// Moves the running session's start forward by `d`, at most by the time it
// has run; finished sessions are left alone.
void shift_session_clock(PaneApp& app, time::MonoInstant now, std::chrono::nanoseconds d);
// The settled-state step of a pass with this pass's label.
void settle_wait_state(PaneApp& app, LoopEnv& env, std::string_view label);

// The card's start choice: the pane is shown first (unless an approval
// request holds it down), then the drill starts.
void accept_recommendation(PaneApp& app, LoopEnv& env);

// Once the completion deadline has passed on the activity screen, the
// configured completion action runs (next card, back to the agent, or nothing).
void completion_deadline_step(PaneApp& app, LoopEnv& env);

// ---- layout
void apply_tmux_layout(PaneApp& app, LoopEnv& env, std::string_view pane, std::uint16_t rows,
                       config::LayoutPreset preset, Visibility visibility);
void toggle_full_mode(PaneApp& app, LoopEnv& env);

// ---- the pass
// One pass up to the frame: everything before drawing. `exit` ends the loop
// successfully. The pass's lifecycle label goes to `label` when given, so the
// frame is drawn from the same label the height was set from.
PassEnd run_pass_before_draw(PaneApp& app, LoopEnv& env, tui::Terminal& terminal, std::string* label = nullptr);

// Draws this pass's frame (only changed cells reach the terminal), unless
// nothing it is drawn from changed since the last one: no news, the same
// frame key. A change is drawn on the next pass too, since the next pass's
// steps may carry it on. True when it composed a frame.
Result<bool> draw_frame(PaneApp& app, LoopEnv& env, tui::Terminal& terminal, std::string_view label);

// A sidecar started on chess picks its chess target (the chess window or the
// pane) once, before the first pass.
void before_first_pass(PaneApp& app, LoopEnv& env);

// Terminal input as the loop reads it. A wait for input also ends when a
// worker's channel has news (channel::wakeup_fd), so answers are taken at once.
struct InputSource {
  std::function<Result<bool>(std::chrono::milliseconds)> poll;
  std::function<Result<tui::Event>()> read;
  static InputSource from(tui::InputReader& reader);
};

// Handles the pending input: up to 32 events, the first waited for up to
// env.input_wait. True: quit.
Result<bool> handle_input(PaneApp& app, LoopEnv& env, InputSource& input);

// PaneApp::run: passes until something ends the loop.
Status run_loop(PaneApp& app, LoopEnv& env, tui::Terminal& terminal, InputSource& input);

}  // namespace kelpyard::pane
