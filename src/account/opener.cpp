#include "account/opener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <fmt/core.h>

#include "base/files.h"
#include "base/strings.h"

extern char** environ;

namespace kelpyard::auth {
namespace {

// At most this much of the opener's error output is read back.
constexpr size_t kErrorCap = 4096;
constexpr size_t kReasonChars = 200;

// The first non-blank line of the text, safe for a terminal and not too long.
std::string first_line(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = strings::trim_ascii_space(text.substr(0, end));
    if (!line.empty()) {
      std::string safe = strings::terminal_safe(line);
      for (char& c : safe)
        if (c == '\t') c = ' ';
      return strings::shorten(safe, kReasonChars);
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

Status run_url_opener(std::string_view opener, std::string_view url) {
  const std::string name(opener);
  const std::string target(url);
  // Standard error goes to an unnamed file rather than a pipe: a browser the
  // opener starts may inherit it and keep a pipe open for as long as it runs.
  FILE* err_file = std::tmpfile();
  if (err_file == nullptr) return fail(Error(files::os_error(errno)).context(fmt::format("failed to launch {}", name)));
  struct Closer {
    FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{err_file};
  const int err_fd = ::fileno(err_file);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // Its own process group: keys typed at the terminal (Ctrl-C) stay ours,
  // and no signal disposition of this process changes meanwhile.
  sigset_t defaults, empty;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  char* argv[] = {const_cast<char*>(name.c_str()), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, name.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return fail(Error(files::os_error(spawned)).context(fmt::format("failed to launch {}", name)));

  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return fail(Error(files::os_error(errno)).context(fmt::format("failed to launch {}", name)));
  }
  if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) return {};

  std::string printed;
  char buf[1024];
  for (off_t at = 0; printed.size() < kErrorCap;) {
    const ssize_t n = ::pread(err_fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    printed.append(buf, static_cast<size_t>(n));
    at += n;
  }
  const std::string how = WIFSIGNALED(wstatus) ? fmt::format("signal: {}", WTERMSIG(wstatus))
                                               : fmt::format("exit status: {}", WEXITSTATUS(wstatus));
  const std::string reason = first_line(printed);
  if (reason.empty()) return failf("{} exited with status {}", name, how);
  return failf("{} exited with status {}: {}", name, how, reason);
}

}  // namespace kelpyard::auth
