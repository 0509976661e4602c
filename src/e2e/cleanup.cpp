#include "e2e/cleanup.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "base/files.h"
#include "base/process.h"

namespace kelpyard::e2e {
namespace {

// The watcher: it reads one folder per line until the driver's end of the pipe
// closes, then stops the server and removes the folders. The paths arrive as
// data, never as shell text. The run's processes that outlive the driver (a
// sidecar that got the server's hang-up, the launcher) may still write into
// the first folder on their way out, which would leave it behind or bring it
// back: the removal waits, a minute at most, until no process carries that
// folder in its environment (where there is no /proc, nothing is found). A
// tmux client the driver started just before it died may start the server
// again after the first stop, so the server is stopped again while it waits.
// A client whose command was already on its way when the server was stopped
// can still open a session in it; tmux then keeps that server running but
// turns every new client away, so kill-server cannot reach it. Its process id,
// asked before each stop, ends it by signal instead, as long as that process
// still carries the first folder (an id taken again by another is left alone).
constexpr const char* kWatcher =
    "trap '' INT TERM HUP\n"
    "PATH=$PATH:/usr/local/bin:/usr/bin:/bin\n"
    "socket=$1; shift\n"
    "while IFS= read -r dir; do set -- \"$@\" \"$dir\"; done\n"
    "server=\n"
    "stop() {\n"
    "  pid=$(tmux -f /dev/null -S \"$socket\" display-message -p '#{pid}' 2>/dev/null) && server=$pid\n"
    "  tmux -f /dev/null -S \"$socket\" kill-server >/dev/null 2>&1\n"
    "}\n"
    "stop\n"
    "if [ $# -gt 0 ]; then\n"
    "  n=0\n"
    "  while [ $n -lt 600 ] && grep -qsF -- \"$1\" /proc/[0-9]*/environ; do\n"
    "    stop\n"
    "    case $server in\n"
    "      ''|*[!0-9]*) ;;\n"
    "      *) grep -qsF -- \"$1\" \"/proc/$server/environ\" && kill -TERM \"$server\" 2>/dev/null ;;\n"
    "    esac\n"
    "    sleep 0.1; n=$((n + 1))\n"
    "  done\n"
    "fi\n"
    "rm -rf -- \"$@\"\n";

// The running watcher's input, for register_run_leftover; the driver has one thread.
int g_watcher_input = -1;

}  // namespace

Result<RunCleanup> RunCleanup::start(const fs::path& tmux_socket) {
  // The shell by its fixed path: the caller's PATH may lack it (it may even
  // lack tmux, which the run then reports). A session of its own: the
  // terminal's Ctrl-C reaches the driver's process group, not the watcher. The
  // pipe's write end is close-on-exec: no other child (the tmux server least
  // of all) may hold it open, or the watcher would wait for it too.
  auto watcher = process::spawn_fed(
      process::make_command({"/bin/sh", "-c", kWatcher, "kelpyard-e2e-cleanup", tmux_socket.string()}), true);
  if (!watcher) return fail(std::move(watcher.error()).context("failed to start the E2E cleanup watcher"));
  g_watcher_input = watcher->input.get();
  return RunCleanup(watcher->pid, std::move(watcher->input));
}

RunCleanup::RunCleanup(RunCleanup&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), input_(std::move(other.input_)) {}

RunCleanup::~RunCleanup() {
  if (input_.valid()) {
    if (g_watcher_input == input_.get()) g_watcher_input = -1;
    input_.reset();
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

Status RunCleanup::remove_at_end(const fs::path& dir) { return send_folder(input_.get(), dir); }

void register_run_leftover(const fs::path& dir) { (void)send_folder(g_watcher_input, dir); }

}  // namespace kelpyard::e2e
