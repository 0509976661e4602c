#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tui/guard.h"

namespace kelpyard::tui {
namespace {

struct Pty {
  int master = -1, slave = -1;
  Pty() { openpty(&master, &slave, nullptr, nullptr, nullptr); }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  // What was written to the slave: waits for `expect` bytes (a pty may hand
  // them over a moment after the write), then takes whatever else is there.
  std::string drain(std::size_t expect = 0) const {
    std::string out;
    char buf[1024];
    while (true) {
      struct pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, out.size() < expect ? 5000 : 0) <= 0) break;
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  bool canonical() const {
    struct termios t {};
    tcgetattr(slave, &t);
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
  }
};

TerminalModes pane_modes() {
  TerminalModes m;
  m.private_modes = TerminalModes::full_mouse_reporting();
  m.cursor_shape = 6;
  return m;
}

TEST(TuiGuardTest, SequencesUndoEachOtherInReverseOrder) {
  EXPECT_EQ(TerminalGuard::entry_sequence(pane_modes()),
            "\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h\x1b[6 q");
  EXPECT_EQ(TerminalGuard::exit_sequence(pane_modes()),
            "\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[?1049l\x1b[0 q\x1b[?25h");
  TerminalModes stats;  // alternate screen only
  EXPECT_EQ(TerminalGuard::entry_sequence(stats), "\x1b[?1049h");
  EXPECT_EQ(TerminalGuard::exit_sequence(stats), "\x1b[?1049l\x1b[?25h");
}

TEST(TuiGuardTest, EntersAndRestoresOnReturnAndOnDestruction) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  ASSERT_TRUE(pty.canonical());
  {
    auto guard = TerminalGuard::enter(pane_modes(), pty.slave, pty.slave);
    ASSERT_TRUE(guard) << guard.error().to_string();
    EXPECT_FALSE(pty.canonical());
    EXPECT_EQ(pty.drain(TerminalGuard::entry_sequence(pane_modes()).size()), TerminalGuard::entry_sequence(pane_modes()));
    // Only one takeover at a time.
    EXPECT_FALSE(TerminalGuard::enter(pane_modes(), pty.slave, pty.slave));
    ASSERT_TRUE((*guard)->restore());
    EXPECT_TRUE(pty.canonical());
    EXPECT_EQ(pty.drain(TerminalGuard::exit_sequence(pane_modes()).size()), TerminalGuard::exit_sequence(pane_modes()));
    ASSERT_TRUE((*guard)->restore());  // a second restore does nothing
    EXPECT_EQ(pty.drain(), "");
  }
  {
    auto guard = TerminalGuard::enter(TerminalModes{}, pty.slave, pty.slave);
    ASSERT_TRUE(guard);
    pty.drain(8);
  }  // an error path that just returns: the destructor restores
  EXPECT_TRUE(pty.canonical());
  EXPECT_EQ(pty.drain(14), "\x1b[?1049l\x1b[?25h");
}

TEST(TuiGuardTest, NotATerminalChangesNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto guard = TerminalGuard::enter(pane_modes(), fds[0], fds[1]);
  ASSERT_FALSE(guard);
  EXPECT_TRUE(guard.error().message().starts_with("failed to enable raw mode")) << guard.error().message();
  close(fds[0]);
  close(fds[1]);
}

TEST(TuiGuardTest, TerminatingSignalsRestoreTheTerminalFirst) {
  for (int sig : {SIGTERM, SIGINT}) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto guard = TerminalGuard::enter(pane_modes(), pty.slave, pty.slave);
      if (!guard) _exit(3);
      raise(sig);
      _exit(4);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(pty.canonical());
    std::string both = TerminalGuard::entry_sequence(pane_modes()) + TerminalGuard::exit_sequence(pane_modes());
    EXPECT_EQ(pty.drain(both.size()), both);
  }
}

// A crash gives the screen back like every other way out and is still the
// same crash: the process dies of it (or reaches the handler that was there
// before the guard, as a sanitizer's report does), whether the program
// faulted itself or the signal was sent with kill.
TEST(TuiGuardTest, ACrashGivesTheTerminalBackAndStaysACrash) {
  auto fault_on_read_only_page = [] {
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) _exit(5);
    *static_cast<volatile int*>(page) = 1;
  };
  struct Case {
    const char* name;
    int sig;                      // the crash's signal
    bool earlier_handler;         // a handler was installed before the guard
    std::function<void()> crash;  // what the program does
  };
  const Case cases[] = {
    {"kill SEGV", SIGSEGV, false, [] { raise(SIGSEGV); }},
    {"kill BUS", SIGBUS, false, [] { raise(SIGBUS); }},
    {"kill FPE", SIGFPE, false, [] { raise(SIGFPE); }},
    {"kill ILL", SIGILL, false, [] { raise(SIGILL); }},
    {"fault", SIGSEGV, false, fault_on_read_only_page},
    {"fault with an earlier handler", SIGSEGV, true, fault_on_read_only_page},
  };
  constexpr int kEarlierHandlerExit = 7;
  for (const auto& c : cases) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      struct rlimit no_core {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);  // no core file in the test's folder
      struct sigaction before {};
      sigemptyset(&before.sa_mask);
      before.sa_handler = c.earlier_handler ? +[](int) { _exit(kEarlierHandlerExit); } : SIG_DFL;
      sigaction(c.sig, &before, nullptr);
      auto guard = TerminalGuard::enter(pane_modes(), pty.slave, pty.slave);
      if (!guard) _exit(3);
      c.crash();
      _exit(4);  // not reached: the crash ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid) << c.name;
    if (c.earlier_handler) {
      ASSERT_TRUE(WIFEXITED(status)) << c.name << ": " << status;
      EXPECT_EQ(WEXITSTATUS(status), kEarlierHandlerExit) << c.name;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": " << status;
      EXPECT_EQ(WTERMSIG(status), c.sig) << c.name;
    }
    EXPECT_TRUE(pty.canonical()) << c.name;
    std::string both = TerminalGuard::entry_sequence(pane_modes()) + TerminalGuard::exit_sequence(pane_modes());
    EXPECT_EQ(pty.drain(both.size()), both) << c.name;
  }
}

// The child's side of a stop and continue: a job of its own (as a job-control
// shell runs it) holding the terminal, which waits until the guard saw a
// continue and then exits 0 without restoring, so the test reads the modes the
// continue left. The signals named wait blocked between the check and the sleep.
[[noreturn]] void guarded_job_until_resumed(int tty, std::initializer_list<int> blocked) {
  setpgid(0, 0);
  auto guard = TerminalGuard::enter(pane_modes(), tty, tty);
  if (!guard) _exit(3);
  sigset_t waiting, none;
  sigemptyset(&waiting);
  for (int sig : blocked) sigaddset(&waiting, sig);
  sigemptyset(&none);
  sigprocmask(SIG_BLOCK, &waiting, nullptr);
  while (!TerminalGuard::take_resumed()) sigsuspend(&none);
  _exit(0);
}

// The parent's side: continues the stopped job, which ends once the guard
// asked for a repaint, having written `resume` and put raw mode back.
void continue_and_expect_the_terminal_taken_back(pid_t pid, Pty& pty, const std::string& resume) {
  int status = 0;
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);  // the repaint was asked for
  EXPECT_EQ(pty.drain(resume.size()), resume);
  EXPECT_FALSE(pty.canonical());
}

// The user's shell stops the program (Ctrl-Z, or kill -TSTP) and later
// continues it (fg): the terminal is the shell's while stopped, and comes back
// with every mode and a request to repaint.
TEST(TuiGuardTest, AStopGivesTheTerminalBackAndTheContinueTakesItAgain) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  const std::string entry = TerminalGuard::entry_sequence(pane_modes());
  const std::string exit = TerminalGuard::exit_sequence(pane_modes());
  const std::string resume = TerminalGuard::resume_sequence(pane_modes());
  EXPECT_EQ(resume, entry + "\x1b[?25l");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    guarded_job_until_resumed(pty.slave, {SIGTSTP, SIGCONT});
  }
  setpgid(pid, pid);
  ASSERT_EQ(pty.drain(entry.size()), entry);
  EXPECT_FALSE(pty.canonical());

  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
  EXPECT_TRUE(pty.canonical());
  EXPECT_EQ(pty.drain(exit.size()), exit);

  ASSERT_NO_FATAL_FAILURE(continue_and_expect_the_terminal_taken_back(pid, pty, resume));
}

// A stop the program cannot see (SIGSTOP, or a stop signal it leaves to the
// default action) gives nothing back, and the user's shell then puts its own
// modes on the terminal and writes over the screen: on the continue the
// program takes its modes back and asks for a full repaint.
TEST(TuiGuardTest, AContinueAfterAStopItDidNotSeeTakesTheTerminalAgain) {
  for (int sig : {SIGSTOP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(strsignal(sig));
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    struct termios shell_modes {};
    ASSERT_EQ(tcgetattr(pty.slave, &shell_modes), 0);
    const std::string entry = TerminalGuard::entry_sequence(pane_modes());
    const std::string resume = TerminalGuard::resume_sequence(pane_modes());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(60);  // a continue that is never answered fails instead of hanging
      guarded_job_until_resumed(pty.slave, {SIGCONT});
    }
    setpgid(pid, pid);
    ASSERT_EQ(pty.drain(entry.size()), entry);
    ASSERT_EQ(kill(pid, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    EXPECT_FALSE(pty.canonical());  // nothing could give it back
    // The shell, now in the foreground, puts back the modes it keeps.
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &shell_modes), 0);
    ASSERT_TRUE(pty.canonical());

    ASSERT_NO_FATAL_FAILURE(continue_and_expect_the_terminal_taken_back(pid, pty, resume));
  }
}

// Without a job-control shell (a process group of its own session) the kernel
// discards the stop: the program keeps running and keeps its terminal.
TEST(TuiGuardTest, ADiscardedStopTakesTheTerminalBackAtOnce) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    auto guard = TerminalGuard::enter(pane_modes(), pty.slave, pty.slave);
    if (!guard) _exit(3);
    raise(SIGTSTP);
    _exit(TerminalGuard::take_resumed() ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string all = TerminalGuard::entry_sequence(pane_modes()) + TerminalGuard::exit_sequence(pane_modes()) +
                    TerminalGuard::resume_sequence(pane_modes());
  EXPECT_EQ(pty.drain(all.size()), all);
  EXPECT_FALSE(pty.canonical());
}

}  // namespace
}  // namespace kelpyard::tui
