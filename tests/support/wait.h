// Waiting on a condition instead of a fixed time: tests poll what they can
// observe (a file, a pane's text, a tmux option) until it holds. The deadline
// only ends a test that would otherwise hang; it is long enough for a loaded
// machine.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kelpyard::testing {

// Polls `condition` until it holds or the deadline passes; true when it held.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  auto pause = std::chrono::milliseconds(5);
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(100)) pause *= 2;
  }
}

}  // namespace kelpyard::testing
