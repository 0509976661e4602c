// What a frame reads from outside the pane's state. The views are pure
// functions of the pane and this one value: the loop reads both clocks once
// per frame, and the switches are read from the environment once at start.
#pragma once

#include <cstdint>
#include <string>

#include "base/time.h"

namespace kelpyard::pane {

// The environment switches the views depend on, read once when the pane
// starts.
struct ViewSwitches {
  std::string agent_name = "Codex";  // KELPYARD_AGENT_NAME as settled
  bool smoke_typing_demo = false;    // KELPYARD_SMOKE_TYPING_DEMO
  bool smoke_combined = false;       // KELPYARD_SMOKE_COMBINED
  bool true_color = false;           // COLORTERM names 24-bit colour
  bool update_check_off = false;     // KELPYARD_UPDATE_CHECK turns update checks off

  // A typing-demo smoke render (not the combined one) past halfway shows the
  // cursor at the end of the prompt.
  bool demo_cursor_at_end() const { return smoke_typing_demo && !smoke_combined; }
  // The combined demo's header shows a fixed clock.
  bool demo_fixed_clock() const { return smoke_typing_demo && smoke_combined; }
};

struct FrameInputs {
  time::MonoInstant now{};
  std::int64_t now_unix = 0;
  ViewSwitches switches;
};

}  // namespace kelpyard::pane
