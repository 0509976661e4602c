#include "tui/guard.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <unistd.h>

#include <fmt/core.h>

#include "tui/backend.h"

namespace kelpyard::tui {
namespace {

// What a signal handler needs to give the terminal back and take it again,
// prepared before the handlers go in (a handler may only make
// async-signal-safe calls).
struct SavedTerminal {
  std::atomic<bool> armed{false};
  // Set while the terminal is handed to the shell for a job-control stop.
  std::atomic<bool> left{false};
  // Set when the terminal was taken back: the screen holds what the shell
  // drew, so the next frame repaints every cell.
  std::atomic<bool> resumed{false};
  int in_fd = 0;
  int out_fd = 1;
  struct termios original {};
  struct termios raw {};
  char exit_bytes[256] = {};
  std::size_t exit_len = 0;
  char resume_bytes[256] = {};
  std::size_t resume_len = 0;
};
SavedTerminal g_saved;

void write_bytes(const char* bytes, std::size_t len) {
  std::size_t off = 0;
  while (off < len) {
    ssize_t n = ::write(g_saved.out_fd, bytes + off, len - off);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    off += static_cast<std::size_t>(n);
  }
}

void give_back() {
  ::tcsetattr(g_saved.in_fd, TCSAFLUSH, &g_saved.original);
  write_bytes(g_saved.exit_bytes, g_saved.exit_len);
}

std::atomic<void (*)()> g_before_signal_death{nullptr};

void restore_from_signal(int sig) {
  const int saved_errno = errno;  // a handler leaves errno as it found it
  if (g_saved.armed.exchange(false) && !g_saved.left.exchange(false)) give_back();
  // A request to end (not an abort or a quit for a core dump) lets work that
  // would be cut off halfway finish first.
  if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP)
    if (void (*work)() = g_before_signal_death.load()) work();
  // Die of the same signal as if no handler had been there.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  errno = saved_errno;  // the raised signal, blocked in its own handler, arrives on return
}

// Takes the terminal back after a stop: raw mode, the entry sequences and a
// hidden cursor. Whichever comes first of the continue signal and the
// stopped handler's return does it.
void take_back() {
  if (!g_saved.armed.load() || !g_saved.left.exchange(false)) return;
  ::tcsetattr(g_saved.in_fd, TCSAFLUSH, &g_saved.raw);
  write_bytes(g_saved.resume_bytes, g_saved.resume_len);
  g_saved.resumed.store(true);
  // The size may have changed while stopped, and the input reader wakes on
  // this signal, so the repaint comes at once.
  ::kill(::getpid(), SIGWINCH);
}

void stop_from_signal(int);

void set_handler(int sig, void (*handler)(int), struct sigaction* old) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // Only the terminal signals end the process; a stop and a continue should
  // not fail the other threads' calls with EINTR.
  sa.sa_flags = sig == SIGTSTP || sig == SIGCONT ? SA_RESTART : 0;
  ::sigaction(sig, &sa, old);
}

// Leaves the terminal as the shell wants it, then stops as if no handler were
// there. A stop the kernel discards (a process group without a job-control
// shell) returns at once, and the terminal is taken back.
void stop_from_signal(int) {
  int saved_errno = errno;
  if (g_saved.armed.load() && !g_saved.left.exchange(true)) give_back();
  ::signal(SIGTSTP, SIG_DFL);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  ::raise(SIGTSTP);  // pending while this handler blocks it
  ::sigprocmask(SIG_UNBLOCK, &tstp, nullptr);  // stops here until continued
  if (g_saved.armed.load()) set_handler(SIGTSTP, stop_from_signal, nullptr);
  take_back();
  errno = saved_errno;
}

// The continue signal takes the terminal back also after a stop this
// program never saw (SIGSTOP, a background read or write): the shell had the
// terminal meanwhile, put its own modes back and may have written over the
// screen. A continue without a stop only costs a repaint.
void resume_from_signal(int) {
  int saved_errno = errno;
  if (g_saved.armed.load()) g_saved.left.store(true);
  take_back();
  errno = saved_errno;
}

struct Handler {
  int sig;
  void (*handler)(int);
};
constexpr Handler kHandlers[] = {{SIGINT, restore_from_signal},  {SIGTERM, restore_from_signal},
                                 {SIGHUP, restore_from_signal},  {SIGQUIT, restore_from_signal},
                                 {SIGABRT, restore_from_signal}, {SIGTSTP, stop_from_signal},
                                 {SIGCONT, resume_from_signal}};
struct sigaction g_old_actions[std::size(kHandlers)];

// The crashes: the screen is given back as on any other way out, and the
// crash then goes on as it would have without the guard.
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_old_fault_actions[std::size(kFaults)];

void restore_from_fault(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  if (g_saved.armed.exchange(false) && !g_saved.left.exchange(false)) give_back();
  // To the handler that was there before (a sanitizer's report), or to the
  // default action (a core dump).
  struct sigaction previous {};
  previous.sa_handler = SIG_DFL;
  sigemptyset(&previous.sa_mask);
  for (std::size_t i = 0; i < std::size(kFaults); ++i)
    if (kFaults[i] == sig && g_old_fault_actions[i].sa_handler != SIG_IGN) previous = g_old_fault_actions[i];
  ::sigaction(sig, &previous, nullptr);
  // A fault of the program itself comes back when the instruction runs
  // again; one sent by another process (kill) is sent again, to arrive when
  // this returns.
  if (info == nullptr || info->si_code <= 0) ::raise(sig);
  errno = saved_errno;
}

void install_handlers() {
  for (std::size_t i = 0; i < std::size(kHandlers); ++i)
    set_handler(kHandlers[i].sig, kHandlers[i].handler, &g_old_actions[i]);
  for (std::size_t i = 0; i < std::size(kFaults); ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = restore_from_fault;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;
    ::sigaction(kFaults[i], &sa, &g_old_fault_actions[i]);
  }
}

void remove_handlers() {
  for (std::size_t i = 0; i < std::size(kHandlers); ++i) ::sigaction(kHandlers[i].sig, &g_old_actions[i], nullptr);
  for (std::size_t i = 0; i < std::size(kFaults); ++i) ::sigaction(kFaults[i], &g_old_fault_actions[i], nullptr);
}

}  // namespace

std::string TerminalGuard::entry_sequence(const TerminalModes& modes) {
  std::string s;
  if (modes.alternate_screen) s += "\x1b[?1049h";
  for (int m : modes.private_modes) s += fmt::format("\x1b[?{}h", m);
  if (modes.cursor_shape) s += fmt::format("\x1b[{} q", *modes.cursor_shape);
  return s;
}

std::string TerminalGuard::resume_sequence(const TerminalModes& modes) {
  return entry_sequence(modes) + "\x1b[?25l";
}

bool TerminalGuard::take_resumed() { return g_saved.resumed.exchange(false); }

void TerminalGuard::set_before_signal_death(void (*work)()) { g_before_signal_death.store(work); }

std::string TerminalGuard::exit_sequence(const TerminalModes& modes) {
  std::string s;
  for (auto it = modes.private_modes.rbegin(); it != modes.private_modes.rend(); ++it)
    s += fmt::format("\x1b[?{}l", *it);
  if (modes.alternate_screen) s += "\x1b[?1049l";
  if (modes.cursor_shape) s += "\x1b[0 q";
  s += "\x1b[?25h";
  return s;
}

Status require_full_screen_terminal(std::string_view program, std::string_view hint, int in_fd, int out_fd) {
  const std::string tail = hint.empty() ? std::string() : fmt::format(" {}", hint);
  if (::isatty(in_fd) != 1 || ::isatty(out_fd) != 1)
    return failf("`{}` needs a terminal: run it in a terminal window, with standard input and output left on the "
                 "terminal.{}",
                 program, tail);
  const char* term = std::getenv("TERM");
  if (term && std::string_view(term) == "dumb")
    return failf("`{}` draws a full-screen display, which this terminal (TERM=dumb) cannot show: run it in a terminal "
                 "that can, such as xterm or tmux.{}",
                 program, tail);
  return {};
}

Result<std::unique_ptr<TerminalGuard>> TerminalGuard::enter(const TerminalModes& modes, int in_fd, int out_fd) {
  if (g_saved.armed.load()) return fail("failed to enable raw mode: the terminal is already taken over");
  std::string exit_bytes = exit_sequence(modes);
  std::string resume_bytes = resume_sequence(modes);
  if (exit_bytes.size() > sizeof g_saved.exit_bytes || resume_bytes.size() > sizeof g_saved.resume_bytes)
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
  g_saved.raw = raw;
  std::memcpy(g_saved.exit_bytes, exit_bytes.data(), exit_bytes.size());
  g_saved.exit_len = exit_bytes.size();
  std::memcpy(g_saved.resume_bytes, resume_bytes.data(), resume_bytes.size());
  g_saved.resume_len = resume_bytes.size();
  g_saved.left.store(false);
  g_saved.resumed.store(false);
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
  g_saved.left.store(false);
  if (::tcsetattr(in_fd_, TCSAFLUSH, &g_saved.original) != 0)
    return failf("failed to disable raw mode: {}", std::strerror(errno));
  return context(write_all(out_fd_, std::string_view(g_saved.exit_bytes, g_saved.exit_len)),
                 "failed to restore the terminal");
}

TerminalGuard::~TerminalGuard() { (void)restore(); }

}  // namespace kelpyard::tui
