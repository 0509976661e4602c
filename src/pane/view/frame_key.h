// What a frame is drawn from, as one comparable value, so the loop can leave
// the screen as it is when nothing it shows can have changed: composing and
// diffing the whole pane ten times a second was most of an idle sidecar's
// cost. The clocks enter at the resolution the screen shows them, so a timer
// still ticks on screen while nothing else happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/time.h"
#include "core/activity.h"
#include "core/config.h"
#include "pane/app/app.h"
#include "pane/app/state.h"
#include "pane/view/frame_inputs.h"

namespace kelpyard::pane {

// The frame's clocks as the screen shows them.
struct ShownClock {
  // Set to the frame's instant when a figure on screen moves with every
  // instant (a started sprint's pace) or when the state moves on its own
  // schedule (a Lichess game's polls and stream, a chess window's polls):
  // then every pass draws.
  std::optional<time::MonoInstant> instant;
  // The drill's clocks in whole seconds, as every timer and countdown shows
  // them (chess keeps a second clock that pauses).
  std::uint64_t seconds = 0;
  std::uint64_t paused_clock_seconds = 0;
  ResultState result = ResultState::running;
  bool cursor_on = false;  // the typing cursor's blink phase
  bool operator==(const ShownClock&) const = default;
};

// The clocks of the frame drawn at `at` in `state`.
ShownClock shown_clock(const PaneApp& app, const FrameInputs& at, WaitState state);

// Whether the terminal cursor is shown this frame: a running typing sprint on
// the activity screen, in the on phase of its blink.
bool typing_cursor_wanted(const PaneApp& app, const FrameInputs& at);

// Everything a frame reads besides the pane's state, with the parts of the
// pane's state that a pass changes by itself (the wait, the snooze, the time
// limit, the completion action, the window options, a job started or
// answered). Keys, clicks and workers' answers change more; the loop counts
// those as news.
struct FrameKey {
  std::string label;
  WaitState state = WaitState::active;
  ShownClock clock;

  PaneScreen screen = PaneScreen::activity;
  ProductFlow flow = ProductFlow::in_progress;
  std::optional<ProductFlow> paused_flow;
  DrillContext drill_context = DrillContext::standalone;
  activity::ActivityKind kind = activity::ActivityKind::Typing;
  std::uint64_t item_counter = 0;
  bool has_reward = false;
  std::string status;
  Visibility visibility = Visibility::automatic;
  config::LayoutPreset layout = config::LayoutPreset::Normal;
  config::ColorTheme theme = config::ColorTheme::Terminal;
  WaitClass settled_wait = WaitClass::working;
  std::optional<std::uint64_t> snooze_until;
  bool snooze_active = false;
  std::optional<time::MonoInstant> completion_deadline;
  std::optional<std::string> toggle_key;
  std::optional<std::string> control_entry;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> terminal_size;
  std::string account_notice;
  AuthGateKind gate{};
  std::uint8_t jobs = 0;  // one bit per job whose answer is awaited
  std::size_t cloud_waiting = 0;
  std::string cloud_failure;
  UpdateStatus update_status = UpdateStatus::none;
  std::string update_version;
  std::uint64_t streak = 0;
  std::uint64_t run_attempts = 0;

  bool operator==(const FrameKey&) const = default;
};

// Fills `key` for the frame drawn at `at`; the strings are assigned in place,
// so a key refilled every pass keeps its storage.
void fill_frame_key(FrameKey& key, const PaneApp& app, const FrameInputs& at, std::string_view label,
                    WaitState state);

}  // namespace kelpyard::pane
