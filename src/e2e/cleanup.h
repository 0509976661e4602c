// What ends a self-test run's leftovers when the driver itself cannot: a small
// watcher process, started first, that waits for the driver's end by any road
// (return, error, SIGINT, SIGTERM, SIGHUP, even SIGKILL), then stops the run's
// private tmux server (and with it every sidecar and fake agent) and removes
// the folders the run registered. The output folder is never registered.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <utility>

#include "base/error.h"
#include "base/files.h"

namespace kelpyard::e2e {

namespace fs = std::filesystem;

class RunCleanup {
 public:
  // Starts the watcher for the tmux server listening on `tmux_socket`. It runs
  // in a session of its own and ignores the terminal's signals, so a Ctrl-C
  // that ends the driver leaves it to do its work.
  static Result<RunCleanup> start(const fs::path& tmux_socket);
  RunCleanup(RunCleanup&& other) noexcept;
  RunCleanup& operator=(RunCleanup&&) = delete;
  RunCleanup(const RunCleanup&) = delete;
  // Closes the watcher's input and waits for it to finish.
  ~RunCleanup();

  // Adds a folder the watcher removes. Also reachable, for the executable
  // copy made deep inside a mode, through register_run_leftover.
  Status remove_at_end(const fs::path& dir);

 private:
  RunCleanup(pid_t pid, files::Fd input) : pid_(pid), input_(std::move(input)) {}
  pid_t pid_ = -1;
  files::Fd input_;
};

// Registers a folder with the run's watcher when one is running; nothing
// otherwise (the driver's flows called directly, as the unit tests do).
void register_run_leftover(const fs::path& dir);

}  // namespace kelpyard::e2e
