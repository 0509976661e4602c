#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <libproc.h>
#include <mach-o/dyld.h>
#include <sys/event.h>
#include <sys/proc.h>
#include <sys/proc_info.h>
#else
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/core.h>

#include "base/files.h"
#include "base/hook_path.h"
#include "base/strings.h"
#include "base/sys.h"
#include "base/unicode.h"

extern char** environ;

namespace kelpyard::process {
namespace {

using Clock = std::chrono::steady_clock;
using files::Fd;

std::string errno_text(int err) { return std::strerror(err); }


// Moves a descriptor above the standard three, so that dup2 onto 0, 1 or 2 in
// the child always makes a fresh, inheritable copy.
int lift_fd(int fd) {
  if (fd > 2) return fd;
  int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return lifted;
}

Result<std::pair<Fd, Fd>> make_pipe() {
  int fds[2];
  if (sys::pipe_cloexec(fds, false) != 0) return failf("failed to create a pipe: {}", errno_text(errno));
  int r = lift_fd(fds[0]);
  int w = lift_fd(fds[1]);
  if (r < 0 || w < 0) {
    int err = errno;
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
    return failf("failed to create a pipe: {}", errno_text(err));
  }
  return std::pair<Fd, Fd>{Fd(r), Fd(w)};
}

// The child's environment: ours with the command's overrides and removals.
std::vector<std::string> child_environment(const Command& cmd) {
  std::vector<std::string> out;
  auto overridden = [&](std::string_view name) {
    if (cmd.env.count(std::string(name))) return true;
    for (const auto& u : cmd.unset)
      if (u == name) return true;
    return false;
  };
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    std::string_view name = eq == std::string_view::npos ? entry : entry.substr(0, eq);
    if (!overridden(name)) out.emplace_back(entry);
  }
  for (const auto& [name, value] : cmd.env) {
    if (name.empty() || name.find('=') != std::string::npos) continue;
    bool removed = false;
    for (const auto& u : cmd.unset)
      if (u == name) removed = true;
    if (!removed) out.push_back(name + "=" + value);
  }
  return out;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

bool is_exec_file(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::optional<std::filesystem::path> search_path(std::string_view name, std::string_view path_var) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string p(name);
    if (is_exec_file(p.c_str())) return std::filesystem::path(p);
    return std::nullopt;
  }
  size_t start = 0;
  while (start <= path_var.size()) {
    size_t end = path_var.find(':', start);
    if (end == std::string_view::npos) end = path_var.size();
    std::string_view dir = path_var.substr(start, end - start);
    // An empty entry means the current directory, as the shell reads PATH.
    std::string candidate = dir.empty() ? std::string(name) : fmt::format("{}/{}", dir, name);
    if (is_exec_file(candidate.c_str())) return std::filesystem::path(candidate);
    start = end + 1;
  }
  return std::nullopt;
}

// Spawn attributes and file actions, freed on scope exit.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
#if defined(__APPLE__)
    // macOS makes pipes and sockets without pipe2's and accept4's flags and
    // sets close-on-exec just after (base/sys.h): a child inherits only the
    // standard three and what the file actions give it, so none started
    // from another thread can keep such a descriptor open.
    for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addinherit_np(&actions, fd);
#endif
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The child starts with default signal dispositions (we ignore SIGPIPE and
// SIGXFSZ, and a caller may ignore others) and an empty signal mask.
void reset_child_signals(SpawnSetup& s, short extra_flags) {
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&s.attr, &defaults);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&s.attr, &empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extra_flags;
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  posix_spawnattr_setflags(&s.attr, flags);
}

std::string argv0_of(const Command& cmd) { return cmd.argv.empty() ? std::string("(empty command)") : cmd.argv[0]; }

// Starts the command with the prepared file actions. Looks argv[0] up on the
// child's PATH when the command overrides PATH, on ours otherwise.
Result<pid_t> spawn(const Command& cmd, SpawnSetup& s) {
  if (cmd.argv.empty() || cmd.argv[0].empty()) return fail("failed to run an empty command");
  if (cmd.cwd) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&s.actions, cmd.cwd->c_str()); rc != 0)
      return failf("failed to run {}: {}", cmd.argv[0], errno_text(rc));
  }
  std::vector<std::string> args = cmd.argv;
  std::vector<char*> argv = c_strings(args);
  std::vector<std::string> envs = child_environment(cmd);
  std::vector<char*> envp = c_strings(envs);

  pid_t pid = -1;
  int rc;
  auto path_override = cmd.env.find("PATH");
  if (path_override != cmd.env.end() && cmd.argv[0].find('/') == std::string::npos) {
    auto found = search_path(cmd.argv[0], path_override->second);
    if (!found) return failf("failed to run {}: {}", cmd.argv[0], errno_text(ENOENT));
    rc = posix_spawn(&pid, found->c_str(), &s.actions, &s.attr, argv.data(), envp.data());
  } else {
    rc = posix_spawnp(&pid, argv[0], &s.actions, &s.attr, argv.data(), envp.data());
  }
  if (rc != 0) {
    std::error_code ec;
    if (cmd.cwd && rc == ENOENT && !std::filesystem::is_directory(*cmd.cwd, ec))
      return failf("failed to run {}: working directory {} does not exist", cmd.argv[0], cmd.cwd->string());
    return failf("failed to run {}: {}", cmd.argv[0], errno_text(rc));
  }
  return pid;
}

int wait_for(pid_t pid) {
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return wstatus;
}

// Waits for a child that shares our terminal. When a job-control stop takes
// it (a tmux client suspended with its key, Ctrl-Z in an editor), we stop
// with it, as a shell expects of its job: otherwise the shell keeps waiting
// on us and the terminal answers nobody. The shell's fg continues the whole
// job; the child is continued here too, for a stop the kernel discarded
// (no job-control shell). Any other stop (SIGSTOP) is left to whoever sent it.
int wait_following_stops(pid_t pid) {
  int wstatus = 0;
  for (;;) {
    if (::waitpid(pid, &wstatus, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (!WIFSTOPPED(wstatus)) return wstatus;
    const int sig = WSTOPSIG(wstatus);
    if (sig != SIGTSTP && sig != SIGTTIN && sig != SIGTTOU) continue;
    ::raise(sig);
    ::kill(pid, SIGCONT);
  }
}

void set_exit(Output& out, int wstatus) {
  if (WIFEXITED(wstatus)) {
    out.status = WEXITSTATUS(wstatus);
    out.signal = 0;
  } else if (WIFSIGNALED(wstatus)) {
    out.status = -1;
    out.signal = WTERMSIG(wstatus);
  }
}

// Writes to a pipe whose reader may be gone without a SIGPIPE ending us, even
// when the process has not ignored the signal: SIGPIPE is blocked on this
// thread for the write and a signal it raised is consumed.
ssize_t write_no_sigpipe(int fd, const char* data, size_t len) {
#if defined(__APPLE__)
  // The descriptor itself can be told to raise no SIGPIPE.
  (void)::fcntl(fd, F_SETNOSIGPIPE, 1);
  return ::write(fd, data, len);
#else
  sigset_t pipe_set, old_mask;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  ssize_t n = ::write(fd, data, len);
  int err = errno;
  // The kernel raises SIGPIPE also for a write that stored part of its data
  // before the reader went away, so look for the signal whatever was returned.
  if (!was_pending) {
    sigemptyset(&pending);
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) {
      struct timespec zero = {0, 0};
      while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = err;
  return n;
#endif
}

#if defined(__APPLE__)
// A kqueue that reports the child's exit (EVFILT_PROC, NOTE_EXIT), polled as
// Linux polls a pidfd. A child that has already exited cannot be registered
// (ESRCH): a descriptor that is ready at once stands for it.
Fd exit_watch(pid_t pid) {
  Fd kq(::kqueue());
  if (!kq.valid()) return kq;
  struct kevent change;
  EV_SET(&change, static_cast<uintptr_t>(pid), EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
  if (::kevent(kq.get(), &change, 1, nullptr, 0, nullptr) == 0) return kq;
  if (errno != ESRCH) return Fd();
  int fds[2];
  if (sys::pipe_cloexec(fds, false) != 0) return Fd();
  ::close(fds[1]);  // the read end now polls ready (end of file)
  return Fd(fds[0]);
}
#else
Fd exit_watch(pid_t pid) { return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }
#endif

int remaining_ms(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  auto now = Clock::now();
  if (now >= *deadline) return 0;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count() + 1;
  return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

// A child of `run` and our ends of its pipes: standard input (while there
// is text to give it), output, and error unless merged into output.
struct PipedChild {
  Fd stdin_w, out_r, err_r;
  pid_t pid = -1;
};

Result<PipedChild> spawn_piped(const Command& cmd) {
  SpawnSetup setup;
  reset_child_signals(setup, 0);

  PipedChild c;
  Fd in_r, out_w, err_w;
  if (cmd.stdin_text) {
    auto p = KY_TRY_CTX(make_pipe(), "failed to run {}", argv0_of(cmd));
    in_r = std::move(p.first);
    c.stdin_w = std::move(p.second);
    posix_spawn_file_actions_adddup2(&setup.actions, in_r.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  auto po = KY_TRY_CTX(make_pipe(), "failed to run {}", argv0_of(cmd));
  c.out_r = std::move(po.first);
  out_w = std::move(po.second);
  posix_spawn_file_actions_adddup2(&setup.actions, out_w.get(), 1);
  if (cmd.merge_stderr) {
    posix_spawn_file_actions_adddup2(&setup.actions, out_w.get(), 2);
  } else {
    auto pe = KY_TRY_CTX(make_pipe(), "failed to run {}", argv0_of(cmd));
    c.err_r = std::move(pe.first);
    err_w = std::move(pe.second);
    posix_spawn_file_actions_adddup2(&setup.actions, err_w.get(), 2);
  }
  c.pid = KY_TRY(spawn(cmd, setup));
  // The child's ends close on return, so our reads see end-of-file when it exits.
  return c;
}

// Writes the standard input text and reads output and error until the child
// closes them or the time limit passes (the child is then killed). A failed
// poll kills and reaps the child.
Status exchange_with_child(const Command& cmd, PipedChild& c, Output& out) {
  std::optional<Clock::time_point> deadline;
  if (cmd.timeout) deadline = Clock::now() + *cmd.timeout;

  std::string_view to_write;
  size_t written = 0;
  if (c.stdin_w.valid()) {
    to_write = *cmd.stdin_text;
    ::fcntl(c.stdin_w.get(), F_SETFL, ::fcntl(c.stdin_w.get(), F_GETFL) | O_NONBLOCK);
    if (to_write.empty()) c.stdin_w.reset();
  }

  char buf[65536];
  while (c.out_r.valid() || c.err_r.valid() || c.stdin_w.valid()) {
    pollfd fds[3];
    int n = 0;
    int i_out = -1, i_err = -1, i_in = -1;
    if (c.out_r.valid()) { i_out = n; fds[n++] = {c.out_r.get(), POLLIN, 0}; }
    if (c.err_r.valid()) { i_err = n; fds[n++] = {c.err_r.get(), POLLIN, 0}; }
    if (c.stdin_w.valid()) { i_in = n; fds[n++] = {c.stdin_w.get(), POLLOUT, 0}; }
    int wait = remaining_ms(deadline);
    if (wait == 0) {
      ::kill(c.pid, SIGKILL);
      out.timed_out = true;
      break;
    }
    int rc = ::poll(fds, n, wait);
    if (rc < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::kill(c.pid, SIGKILL);
      wait_for(c.pid);
      return failf("failed to run {}: poll: {}", cmd.argv[0], errno_text(err));
    }
    if (rc == 0) continue;  // the deadline check above ends the loop
    auto drain = [&](int idx, Fd& fd, std::string& into) {
      if (idx < 0 || fds[idx].revents == 0) return;
      ssize_t got = ::read(fd.get(), buf, sizeof buf);
      if (got > 0) {
        into.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    };
    drain(i_out, c.out_r, out.out);
    drain(i_err, c.err_r, out.err);
    if (i_in >= 0 && fds[i_in].revents != 0) {
      if (fds[i_in].revents & (POLLERR | POLLHUP)) {
        c.stdin_w.reset();  // the child closed its stdin: the rest is not wanted
      } else {
        ssize_t w = write_no_sigpipe(c.stdin_w.get(), to_write.data() + written, to_write.size() - written);
        if (w > 0) {
          written += static_cast<size_t>(w);
          if (written == to_write.size()) c.stdin_w.reset();
        } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
          c.stdin_w.reset();
        }
      }
    }
  }
  return {};
}

}  // namespace

Result<Output> run(const Command& cmd) {
  PipedChild child = KY_TRY(spawn_piped(cmd));
  Output out;
  KY_TRY_VOID(exchange_with_child(cmd, child, out));
  child.stdin_w.reset();
  child.out_r.reset();
  child.err_r.reset();
  int wstatus = wait_for(child.pid);
  if (wstatus < 0) return failf("failed to wait for {}: {}", cmd.argv[0], errno_text(errno));
  set_exit(out, wstatus);
  if (out.timed_out) out.status = -1;
  return out;
}

Result<int> run_inherit(const Command& cmd) {
  SpawnSetup setup;
  reset_child_signals(setup, 0);
  Fd stdin_w;
  pid_t pid;
  {
    Fd in_r;
    if (cmd.stdin_text) {
      auto p = KY_TRY_CTX(make_pipe(), "failed to run {}", argv0_of(cmd));
      in_r = std::move(p.first);
      stdin_w = std::move(p.second);
      posix_spawn_file_actions_adddup2(&setup.actions, in_r.get(), 0);
    }
    // Like system(): while the child owns the terminal, an interrupt typed
    // there is the child's to handle, not ours.
    pid = KY_TRY(spawn(cmd, setup));
  }
  struct sigaction ignore {}, old_int {}, old_quit {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGQUIT, &ignore, &old_quit);

  // The text is written from its own thread, so a child that never reads
  // cannot keep us from waiting for it (or from its timeout); once it exits,
  // the write fails with EPIPE and the thread ends.
  std::thread writer;
  if (stdin_w.valid()) {
    writer = std::thread([fd = std::move(stdin_w), text = std::string_view(*cmd.stdin_text)]() mutable {
      size_t done = 0;
      while (done < text.size()) {
        ssize_t w = write_no_sigpipe(fd.get(), text.data() + done, text.size() - done);
        if (w > 0) done += static_cast<size_t>(w);
        else if (w < 0 && errno == EINTR) continue;
        else break;
      }
    });
  }

  int wstatus = -1;
  bool timed_out = false;
  if (cmd.timeout) {
    Fd exited = exit_watch(pid);
    if (exited.valid()) {
      auto deadline = Clock::now() + *cmd.timeout;
      while (true) {
        int wait = remaining_ms(deadline);
        if (wait == 0) {
          ::kill(pid, SIGKILL);
          timed_out = true;
          break;
        }
        pollfd p{exited.get(), POLLIN, 0};
        int rc = ::poll(&p, 1, wait);
        if (rc > 0) break;
        if (rc < 0 && errno != EINTR) break;
      }
    }
  }
  wstatus = wait_following_stops(pid);
  int err = errno;
  if (writer.joinable()) writer.join();
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
  if (wstatus < 0) return failf("failed to wait for {}: {}", cmd.argv[0], errno_text(err));
  if (timed_out) return failf("{} timed out after {} ms", cmd.argv[0], cmd.timeout->count());
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  return 128 + WTERMSIG(wstatus);
}

Status spawn_detached(const Command& cmd) {
  SpawnSetup setup;
  reset_child_signals(setup, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = KY_TRY(spawn(cmd, setup));
  // The child outlives the call but is still ours to reap: a thread waits for
  // it so it never lingers as a zombie in a long-running process.
  std::thread([pid] { wait_for(pid); }).detach();
  return {};
}

Result<FedChild> spawn_fed(const Command& cmd, bool own_session) {
  SpawnSetup setup;
  reset_child_signals(setup, own_session ? POSIX_SPAWN_SETSID : 0);
  auto [in_r, in_w] = KY_TRY_CTX(make_pipe(), "failed to run {}", argv0_of(cmd));
  posix_spawn_file_actions_adddup2(&setup.actions, in_r.get(), 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  const pid_t pid = KY_TRY(spawn(cmd, setup));
  return FedChild{pid, std::move(in_w)};
}

std::string shell_quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('\'');
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::optional<std::filesystem::path> command_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  return search_path(name, path ? std::string_view(path) : std::string_view("/usr/local/bin:/usr/bin:/bin"));
}

bool program_on_search_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  return search_path(name, path).has_value();
}

bool is_executable_file(const std::filesystem::path& p) { return is_exec_file(p.c_str()); }

bool is_development_path(const std::filesystem::path& exe, std::string (*normalise)(const std::filesystem::path&)) {
  const std::string p = normalise(exe);
  for (std::string_view marker : {"/target/", "/debug/", "/release/"})
    if (p.find(marker) != std::string::npos) return true;
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec || tmp.empty()) return false;
  const std::string t = normalise(tmp);
  return !t.empty() && p.starts_with(t);
}

void ignore_sigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

KY_HOOK_PATH void ignore_file_size_signal() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGXFSZ, &sa, nullptr);
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

KY_HOOK_PATH std::optional<std::string_view> env_utf8_view(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string_view text(v);
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> env_utf8(const char* name) {
  auto v = env_utf8_view(name);
  if (!v) return std::nullopt;
  return std::string(*v);
}

std::string describe_exit(int status, int signal) {
  if (signal != 0) return fmt::format("signal: {}", signal);
  return fmt::format("exit status: {}", status);
}

namespace {

std::optional<pid_t> pid_of(std::string_view text) {
  const auto pid = strings::parse_unsigned<uint32_t>(text);
  if (!pid || *pid == 0 || *pid > static_cast<uint32_t>(INT_MAX)) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

}  // namespace

#if defined(__APPLE__)

// proc_pidinfo answers for a zombie too, with its state and wait status.
std::optional<ProcessRecord> process_record(std::string_view text) {
  const auto pid = pid_of(text);
  if (!pid) return std::nullopt;
  proc_bsdinfo info{};
  if (::proc_pidinfo(*pid, PROC_PIDTBSDINFO, 0, &info, sizeof info) != static_cast<int>(sizeof info))
    return std::nullopt;
  ProcessRecord r;
  r.session_leader = (info.pbi_flags & PROC_FLAG_SLEADER) != 0;
  if (info.e_tpgid > 0) r.terminal_group = info.e_tpgid;
  if (info.pbi_status == SZOMB) r.unreaped_wait_status = static_cast<int>(info.pbi_xstatus);
  return r;
}

Result<std::filesystem::path> executable_path() {
  uint32_t size = 0;
  ::_NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (::_NSGetExecutablePath(raw.data(), &size) != 0) return fail("the executable's path is too long");
  raw.resize(std::strlen(raw.c_str()));
  // The path it was started by, which may go through links or "..".
  char resolved[PATH_MAX];
  if (!::realpath(raw.c_str(), resolved)) return fail(Error(files::os_error(errno)));
  return std::filesystem::path(resolved);
}

// The file mapped at the executable's own Mach-O header (dyld's image 0) is
// the one it was started from, whatever its path names now.
std::optional<FileId> running_image() {
  proc_regionwithpathinfo region{};
  const auto at = reinterpret_cast<uint64_t>(::_dyld_get_image_header(0));
  if (::proc_pidinfo(::getpid(), PROC_PIDREGIONPATHINFO, at, &region, sizeof region) != static_cast<int>(sizeof region))
    return std::nullopt;
  const vinfo_stat& st = region.prp_vip.vip_vi.vi_stat;
  return FileId{static_cast<uint64_t>(st.vst_dev), static_cast<uint64_t>(st.vst_ino)};
}

#else

std::optional<ProcessRecord> process_record(std::string_view text) {
  if (!pid_of(text)) return std::nullopt;
  auto stat = files::read_regular_file(fmt::format("/proc/{}/stat", text), 4096);
  if (!stat) return std::nullopt;
  // The command name, in parentheses, may hold blanks: fields count from
  // the last ')'.
  const size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string_view> fields;  // from field 3 (the state) on
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  while (!rest.empty()) {
    const size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const size_t end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  ProcessRecord r;
  // Field 6 is the session, field 8 the terminal's foreground group.
  if (fields.size() > 5) {
    r.session_leader = fields[3] == text;
    r.terminal_group = strings::parse_unsigned<uint32_t>(fields[5]);  // "-1": none
  }
  // Field 52, a zombie's exit code in waitpid's form.
  if (fields.size() >= 50 && fields[0] == "Z") {
    if (auto code = strings::parse_unsigned<uint32_t>(fields[49]); code && *code <= 0xffff)
      r.unreaped_wait_status = static_cast<int>(*code);
  }
  return r;
}

Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Error(fmt::format("{} (os error {})", ec.message(), ec.value())));
  return p;
}

std::optional<FileId> running_image() {
  struct stat self {};
  if (::stat("/proc/self/exe", &self) != 0) return std::nullopt;
  return FileId{static_cast<uint64_t>(self.st_dev), static_cast<uint64_t>(self.st_ino)};
}

#endif

}  // namespace kelpyard::process
