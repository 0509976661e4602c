// The sidecar's one way of talking to tmux: an argument vector in, the exit
// status and standard output back. The loop and the height rule take a runner
// so tests can drive them with a fake tmux.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kelpyard::pane {

struct TmuxReply {
  bool started = false;  // false when tmux could not be run at all
  int status = -1;       // exit status; -1 when killed by a signal
  std::string out;       // standard output as tmux wrote it
  bool ok() const { return started && status == 0; }
};

// Arguments after "tmux".
using TmuxRunner = std::function<TmuxReply(const std::vector<std::string>& args)>;

// Runs the real "tmux" (found on PATH) without a shell; standard error is
// discarded.
TmuxRunner system_tmux_runner();

}  // namespace kelpyard::pane
