#include "tui/guard.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <termios.h>
#include <unistd.h>

#include <fmt/core.h>

#include "tui/backend.h"

namespace kelpyard::tui {
namespace {

// What a signal handler needs to give the terminal back, prepared before the
// handlers go in (a handler may only make async-signal-safe calls).
struct SavedTerminal {
  std::atomic<bool> armed{false};
  int in_fd = 0;
  int out_fd = 1;
  struct termios original {};
  char exit_bytes[256] = {};
  std::size_t exit_len = 0;
};
SavedTerminal g_saved;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT};
struct sigaction g_old_actions[std::size(kSignals)];

void restore_from_signal(int sig) {
  if (g_saved.armed.exchange(false)) {
    ::tcsetattr(g_saved.in_fd, TCSAFLUSH, &g_saved.original);
    std::size_t off = 0;
    while (off < g_saved.exit_len) {
      ssize_t n = ::write(g_saved.out_fd, g_saved.exit_bytes + off, g_saved.exit_len - off);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      off += static_cast<std::size_t>(n);
    }
  }
  // Die of the same signal as if no handler had been there.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void install_handlers() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction sa {};
    sa.sa_handler = restore_from_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ::sigaction(kSignals[i], &sa, &g_old_actions[i]);
  }
}

void remove_handlers() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &g_old_actions[i], nullptr);
}

}  // namespace

std::string TerminalGuard::entry_sequence(const TerminalModes& modes) {
  std::string s;
  if (modes.alternate_screen) s += "\x1b[?1049h";
  for (int m : modes.private_modes) s += fmt::format("\x1b[?{}h", m);
  if (modes.cursor_shape) s += fmt::format("\x1b[{} q", *modes.cursor_shape);
  return s;
}

std::string TerminalGuard::exit_sequence(const TerminalModes& modes) {
  std::string s;
  for (auto it = modes.private_modes.rbegin(); it != modes.private_modes.rend(); ++it)
    s += fmt::format("\x1b[?{}l", *it);
  if (modes.alternate_screen) s += "\x1b[?1049l";
  if (modes.cursor_shape) s += "\x1b[0 q";
  s += "\x1b[?25h";
  return s;
}

Result<std::unique_ptr<TerminalGuard>> TerminalGuard::enter(const TerminalModes& modes, int in_fd, int out_fd) {
  if (g_saved.armed.load()) return fail("failed to enable raw mode: the terminal is already taken over");
  std::string exit_bytes = exit_sequence(modes);
  if (exit_bytes.size() > sizeof g_saved.exit_bytes)
    return fail("failed to enable raw mode: too many terminal modes");

  struct termios original {};
  if (::tcgetattr(in_fd, &original) != 0)
    return failf("failed to enable raw mode: {}", std::strerror(errno));
  struct termios raw = original;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  g_saved.in_fd = in_fd;
  g_saved.out_fd = out_fd;
  g_saved.original = original;
  std::memcpy(g_saved.exit_bytes, exit_bytes.data(), exit_bytes.size());
  g_saved.exit_len = exit_bytes.size();
  install_handlers();
  g_saved.armed.store(true);

  if (::tcsetattr(in_fd, TCSAFLUSH, &raw) != 0) {
    int err = errno;
    g_saved.armed.store(false);
    remove_handlers();
    return failf("failed to enable raw mode: {}", std::strerror(err));
  }
  std::unique_ptr<TerminalGuard> guard(new TerminalGuard());
  guard->active_ = true;
  guard->in_fd_ = in_fd;
  guard->out_fd_ = out_fd;
  if (auto w = write_all(out_fd, entry_sequence(modes)); !w) {
    (void)guard->restore();
    return std::unexpected(std::move(w.error()).context("failed to set up the terminal"));
  }
  return guard;
}

Status TerminalGuard::restore() {
  if (!active_) return {};
  active_ = false;
  g_saved.armed.store(false);
  remove_handlers();
  if (::tcsetattr(in_fd_, TCSAFLUSH, &g_saved.original) != 0)
    return failf("failed to disable raw mode: {}", std::strerror(errno));
  return context(write_all(out_fd_, std::string_view(g_saved.exit_bytes, g_saved.exit_len)),
                 "failed to restore the terminal");
}

TerminalGuard::~TerminalGuard() { (void)restore(); }

}  // namespace kelpyard::tui
