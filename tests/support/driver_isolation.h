// What the self-test command's entry does for a whole run, done for one test
// that calls the driver's flows directly: a private tmux server and data
// directory under the test's scratch folder, and none of the caller's tmux
// session or hook event file. The private server is killed at the end.
#pragma once

#include <filesystem>
#include <string>

#include "base/process.h"
#include "support/scratch.h"

namespace kelpyard::testing {

class DriverIsolation {
 public:
  DriverIsolation(const std::filesystem::path& scratch, const std::filesystem::path& data_dir) {
    std::filesystem::create_directories(scratch / "tmux");
    env_.set("TMUX_TMPDIR", (scratch / "tmux").string());
    env_.set("KELPYARD_DATA_DIR", data_dir.string());
    env_.unset("TMUX");
    env_.unset("TMUX_PANE");
    env_.unset("KELPYARD_EVENT_FILE");
  }
  ~DriverIsolation() { (void)process::run(process::make_command({"tmux", "kill-server"})); }
  DriverIsolation(const DriverIsolation&) = delete;
  DriverIsolation& operator=(const DriverIsolation&) = delete;

  ScopedEnv& env() { return env_; }

  static bool session_exists(const std::string& session) {
    auto r = process::run(process::make_command({"tmux", "has-session", "-t", session}));
    return r && r->success();
  }

 private:
  ScopedEnv env_;
};

}  // namespace kelpyard::testing
