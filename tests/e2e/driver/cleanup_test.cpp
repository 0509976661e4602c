#include "e2e/cleanup.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "base/process.h"
#include "support/scratch.h"
#include "support/wait.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

bool server_answers(const fs::path& socket) {
  auto out = process::run(process::make_command({"tmux", "-f", "/dev/null", "-S", socket.string(), "list-sessions"}));
  return out && out->success();
}

// A tmux client the driver started just before it was killed can reach the
// socket after the watcher stopped the server, and start one again there,
// with the run's panes in it. The watcher stops that one too before it
// removes the run's folders.
TEST(RunCleanupTest, AServerStartedAgainAfterTheFirstStopIsStoppedToo) {
  TempDir sockets("kp-cleanup-sock");
  TempDir run("kp-cleanup-run");
  const fs::path scratch = run.path / "scratch";
  fs::create_directories(scratch);
  const fs::path socket = sockets.path / "s";
  const std::string tmux = "tmux -f /dev/null -S '" + socket.string() + "'";

  auto first = process::run(process::make_command({"sh", "-c", tmux + " new-session -d 'sleep 600'"}));
  ASSERT_TRUE(first && first->success());
  // The straggler carries the run's folder in its environment, as the run's
  // processes do, and starts the server again once the first one is gone.
  process::Command straggler = process::make_command(
      {"sh", "-c", "while " + tmux + " has-session 2>/dev/null; do sleep 0.05; done; " + tmux +
                       " new-session -d 'sleep 600'; echo started > '" + (sockets.path / "again").string() + "'"});
  straggler.env["KELPYARD_TEST_RUN_FOLDER"] = scratch.string();
  auto started = process::spawn_fed(straggler, false);
  ASSERT_TRUE(started) << started.error().to_string();
  started->input.reset();
  {
    auto cleanup = e2e::RunCleanup::start(socket);
    ASSERT_TRUE(cleanup) << cleanup.error().to_string();
    ASSERT_TRUE(cleanup->remove_at_end(scratch));
  }  // the driver's end closes here; the watcher's work is over when this returns
  int status = 0;
  ASSERT_EQ(::waitpid(started->pid, &status, 0), started->pid);
  EXPECT_TRUE(fs::exists(sockets.path / "again")) << "the straggler never started its server";
  EXPECT_FALSE(server_answers(socket));
  EXPECT_FALSE(fs::exists(scratch));
  (void)process::run(process::make_command({"tmux", "-f", "/dev/null", "-S", socket.string(), "kill-server"}));
}

}  // namespace
}  // namespace kelpyard::testing
