#include "base/channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kelpyard::channel {
namespace {

struct WakeupPipe {
  int fds[2] = {-1, -1};
  WakeupPipe() {
    if (::pipe(fds) != 0) {
      fds[0] = fds[1] = -1;
      return;
    }
    for (int fd : fds) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }
};

// Made once, on first use from whichever thread; lives as long as the process.
WakeupPipe& wakeup_pipe() {
  static WakeupPipe* pipe = new WakeupPipe();
  return *pipe;
}

// Set after each wakeup byte is written, so a pass with nothing to clear costs
// no read. A byte seen before its flag keeps the pipe readable until the flag
// follows, a moment later, and the next pass drains it.
std::atomic<bool> g_wakeup_pending{false};

}  // namespace

int wakeup_fd() { return wakeup_pipe().fds[0]; }

bool clear_wakeups() {
  const int fd = wakeup_pipe().fds[0];
  if (fd < 0) return true;
  if (!g_wakeup_pending.exchange(false, std::memory_order_acq_rel)) return false;
  bool woken = true;
  char drain[64];
  while (true) {
    const ssize_t n = ::read(fd, drain, sizeof drain);
    if (n > 0) {
      woken = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  return woken;
}

void signal_wakeup() {
  const int fd = wakeup_pipe().fds[1];
  if (fd < 0) return;
  // A full pipe is already readable: nothing is lost when the write is refused.
  const char byte = 1;
  while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
  }
  g_wakeup_pending.store(true, std::memory_order_release);
}

}  // namespace kelpyard::channel
