#include "e2e/cleanup.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/files.h"
#include "e2e/process.h"

extern char** environ;

namespace kelpyard::e2e {
namespace {

// The watcher: it reads one folder per line until the driver's end of the pipe
// closes, then stops the server and removes the folders. The paths arrive as
// data, never as shell text.
constexpr const char* kWatcher =
    "trap '' INT TERM HUP\n"
    "PATH=$PATH:/usr/local/bin:/usr/bin:/bin\n"
    "socket=$1; shift\n"
    "while IFS= read -r dir; do set -- \"$@\" \"$dir\"; done\n"
    "tmux -f /dev/null -S \"$socket\" kill-server >/dev/null 2>&1\n"
    "rm -rf -- \"$@\"\n";

// The running watcher's input, for register_run_leftover; the driver has one thread.
int g_watcher_input = -1;

}  // namespace

Result<RunCleanup> RunCleanup::start(const fs::path& tmux_socket) {
  int fds[2];
  // Close-on-exec on both ends: no other child (the tmux server least of all)
  // may hold the pipe open, or the watcher would wait for it too.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return fail(Error(files::os_error(errno)).context("failed to start the E2E cleanup watcher"));
  std::vector<std::string> argv = {"sh", "-c", kWatcher, "kelpyard-e2e-cleanup", tmux_socket.string()};
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  // A session of its own: the terminal's Ctrl-C reaches the driver's process
  // group, not the watcher.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // The shell by its fixed path: the caller's PATH may lack it (it may even
  // lack tmux, which the run then reports).
  int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    return fail(Error(files::os_error(rc)).context("failed to start the E2E cleanup watcher"));
  }
  g_watcher_input = fds[1];
  return RunCleanup(pid, fds[1]);
}

RunCleanup::RunCleanup(RunCleanup&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), input_(std::exchange(other.input_, -1)) {}

RunCleanup::~RunCleanup() {
  if (input_ >= 0) {
    if (g_watcher_input == input_) g_watcher_input = -1;
    ::close(input_);
  }
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

namespace {

Status send_folder(int input, const fs::path& dir) {
  // A folder whose name holds a line feed cannot be sent as one line; the
  // driver's own cleanup still removes it on its ordinary roads.
  if (input < 0 || dir.empty() || dir.native().find('\n') != std::string::npos) return {};
  const std::string line = dir.native() + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(input, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(Error(files::os_error(errno)).context("failed to register a folder for cleanup"));
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Status RunCleanup::remove_at_end(const fs::path& dir) { return send_folder(input_, dir); }

void register_run_leftover(const fs::path& dir) { (void)send_folder(g_watcher_input, dir); }

}  // namespace kelpyard::e2e
