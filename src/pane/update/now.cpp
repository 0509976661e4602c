// PaneApp's members that take the moment themselves: they read the clocks
// (and the hook label) at the call and hand them to the pure forms, which the
// views are. The loop never uses these; the smoke render's start, input
// handlers and tests do.
#include "base/time.h"
#include "pane/app/app.h"
#include "pane/app/wait.h"
#include "pane/view/footer.h"
#include "pane/view/frame.h"
#include "pane/view/frame_inputs.h"

namespace kelpyard::pane {

// Braced initialisation evaluates left to right, so the monotonic clock is read first and the wall
// clock right after. Members that forward this value hand one pair of instants to the whole pure
// call instead of letting its parts read the clocks separately.
FrameInputs PaneApp::frame_inputs_now() const { return FrameInputs{time::mono_now(), time::now_unix(), switches}; }

std::string PaneApp::lifecycle_label() const {
  std::optional<std::string> event;
  // Without wait_aware the backend is not queried, and the text is built from an empty event.
  if (args.wait_aware) {
    const std::uint64_t since =
        hook_events_threshold(hook_events_since_unix, hook_events_since_mono, time::now_unix(), time::mono_now());
    // A failed read is dropped here: event stays empty and the label is still produced.
    if (auto read = backend.latest_event_label_since(since)) event = std::move(*read);
  }
  return lifecycle_label_text(switches.agent_name, event, args.wait_aware);
}

WaitState PaneApp::effective_wait_state(std::string_view label) const {
  WaitInputs in;
  in.sign_in_screen = screen == PaneScreen::auth;
  in.wait_aware = args.wait_aware;
  in.label = label;
  in.snooze_until = snooze_until;
  in.now_unix = time::now_unix();
  in.visibility = visibility;
  in.settled = settled_wait;
  in.changed_at = wait_class_changed_at;
  in.now = time::mono_now();
  in.auto_hide = config().auto_hide;
  in.expand_delay_ms = config().auto_expand_delay_ms;
  in.collapse_delay_ms = config().auto_collapse_delay_ms;
  // The namespace qualifier is needed. Inside the class the bare name finds this member, which
  // takes a label and not a WaitInputs, so the call would not compile.
  return pane::effective_wait_state(in);
}

// The caller fixes the monotonic instant; only the wall clock is read here.
activity::ActivityResult PaneApp::session_result(time::MonoInstant now) const {
  return session_result(now, time::now_unix());
}

std::optional<std::string> PaneApp::cloud_save_action() const { return cloud_save_action(frame_inputs_now()); }

ResultState PaneApp::result_state() const { return result_state_at(time::mono_now()); }

std::string PaneApp::footer_status(std::string_view label) const { return footer_status(frame_inputs_now(), label); }

ViewModel PaneApp::view_model(std::string_view label, std::size_t width) const {
  return view_model(frame_inputs_now(), label, width);
}

tui::Line PaneApp::collapsed_status_line(WaitState state) const {
  return collapsed_status_line(frame_inputs_now(), state);
}

std::vector<tui::Line> PaneApp::session_lines_for_current_layout(std::size_t height, std::size_t width,
                                                                 bool time_up) const {
  return session_lines_for_current_layout(frame_inputs_now(), height, width, time_up);
}

ScreenSnapshot PaneApp::render_snapshot(std::string_view label, std::size_t height, std::size_t width) const {
  return render_snapshot(frame_inputs_now(), label, height, width);
}

void PaneApp::render_with(tui::Frame& frame, std::string_view label, WaitState state) const {
  render_with(frame, frame_inputs_now(), label, state);
}

void PaneApp::render(tui::Frame& frame) const {
  // The label is fetched once and used both to derive the wait state and to draw, so the two
  // cannot disagree about the latest event within one frame.
  const std::string label = lifecycle_label();
  render_with(frame, label, effective_wait_state(label));
}

// Columns come before rows here, the reverse of the height, width order of render_snapshot, and
// both are 16-bit.
Result<std::string> PaneApp::render_text(std::uint16_t columns, std::uint16_t rows) const {
  return render_offscreen_text(columns, rows, [this](tui::Frame& f) { render(f); });
}

}  // namespace kelpyard::pane
