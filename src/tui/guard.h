// Takes over a terminal (raw mode, alternate screen, mouse reporting, cursor
// shape) and gives it back in reverse order on every way out: normal return,
// error, exception, the signals that would otherwise leave the user's shell
// in raw mode, and a crash (which then goes on to the handler that was there
// before, or to its core dump). A job-control stop gives the terminal back
// too, and the continue takes it again, also after a stop that could not be
// caught (SIGSTOP), while which the shell put its own modes back.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelpyard::tui {

struct TerminalModes {
  bool alternate_screen = true;
  // DEC private modes set on entry in this order and reset in reverse order
  // (1000, 1002, 1003, 1015, 1006 for full mouse reporting).
  std::vector<int> private_modes;
  // Cursor style parameter set on entry (6: steady bar); 0 is set on exit.
  std::optional<int> cursor_shape;

  // All mouse reports: buttons, drags, motion, extended and SGR coordinates.
  static std::vector<int> full_mouse_reporting() { return {1000, 1002, 1003, 1015, 1006}; }
};

// Whether a full-screen program can run here: standard input and output are a
// terminal, and TERM is not "dumb" (such a terminal cannot place the cursor).
// The errors name `program` ("kelpyard pane") and say what it needs; `hint`,
// when not empty, follows as a last sentence.
Status require_full_screen_terminal(std::string_view program, std::string_view hint, int in_fd = 0, int out_fd = 1);

class TerminalGuard {
 public:
  // Enables raw mode on `in_fd`, then writes the entry sequences to `out_fd`.
  // When raw mode cannot be entered nothing is changed; when writing fails
  // the terminal is restored before the error is returned. Only one guard may
  // be active at a time.
  static Result<std::unique_ptr<TerminalGuard>> enter(const TerminalModes& modes, int in_fd = 0,
                                                      int out_fd = 1);
  ~TerminalGuard();
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

  // Leaves raw mode, then writes the exit sequences (private modes reset in
  // reverse, main screen, default cursor shape) and shows the cursor. Stops
  // at the first step that fails. Later calls do nothing.
  Status restore();
  bool active() const { return active_; }

  // The bytes written on entry and on exit for these modes.
  static std::string entry_sequence(const TerminalModes& modes);
  static std::string exit_sequence(const TerminalModes& modes);
  // The bytes written when the terminal is taken back after a stop: the
  // entry sequence, then the cursor hidden until a frame places it.
  static std::string resume_sequence(const TerminalModes& modes);

  // True once after the terminal was taken back from a stop: what is on the
  // screen is the shell's, and the next frame must repaint every cell.
  static bool take_resumed();

  // Work that must end before the process dies of SIGINT, SIGTERM or SIGHUP
  // while a guard is active: run in the signal's handler once the terminal is
  // given back, so it may only make async-signal-safe calls. Null: none.
  static void set_before_signal_death(void (*work)());

 private:
  TerminalGuard() = default;
  bool active_ = false;
  int in_fd_ = 0;
  int out_fd_ = 1;
};

}  // namespace kelpyard::tui
