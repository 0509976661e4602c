// What a frame reads from outside the pane's state. The views are pure
// functions of the pane and this one value: the loop reads both clocks once
// per frame, and the switches are read from the environment once at start.
#pragma once

#include <cstdint>
#include <string>

#include "base/time.h"
#include "pane/platform/env.h"

namespace kelpyard::pane {

struct FrameInputs {
  time::MonoInstant now{};
  std::int64_t now_unix = 0;
  ViewSwitches switches;
};

}  // namespace kelpyard::pane
