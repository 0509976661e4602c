#include "e2e/cleanup.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

bool carries(pid_t pid, const fs::path& folder) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return env.find(folder.string()) != std::string::npos;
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

// A client whose command was already on its way when the watcher stopped the
// server can still open a session there. tmux then neither ends that server
// nor lets any client reach it again; the watcher ends it by its process id.
TEST(RunCleanupTest, AServerGivenASessionAfterTheStopIsEndedToo) {
  TempDir sockets("kp-cleanup-sock");
  TempDir run("kp-cleanup-run");
  const fs::path scratch = run.path / "scratch";
  fs::create_directories(scratch);
  const fs::path socket = sockets.path / "s";
  auto tmux = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"tmux", "-f", "/dev/null", "-S", socket.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    process::Command cmd = process::make_command(std::move(argv));
    // The server and its panes carry the run's folder, as the run's own do.
    cmd.env["KELPYARD_TEST_RUN_FOLDER"] = scratch.string();
    return cmd;
  };
  auto first = process::run(tmux({"new-session", "-d", "sleep 600"}));
  ASSERT_TRUE(first && first->success());
  auto pid = process::run(tmux({"display-message", "-p", "#{pid}"}));
  ASSERT_TRUE(pid && pid->success());
  const pid_t server = static_cast<pid_t>(std::stol(pid->out));
  // The late client's new-session waits in the server's queue until the stop
  // wakes every waiter; the option shows that it is waiting.
  auto late = process::spawn_fed(tmux({"set-option", "-g", "@waiting", "yes", ";", "wait-for", "go", ";",
                                       "new-session", "-d", "sleep 600"}),
                                 false);
  ASSERT_TRUE(late) << late.error().to_string();
  late->input.reset();
  ASSERT_TRUE(wait_until([&] {
    auto shown = process::run(tmux({"show-options", "-gv", "@waiting"}));
    return shown && shown->success() && shown->out == "yes\n";
  }));
  {
    auto cleanup = e2e::RunCleanup::start(socket);
    ASSERT_TRUE(cleanup) << cleanup.error().to_string();
    ASSERT_TRUE(cleanup->remove_at_end(scratch));
  }  // the driver's end closes here; the watcher's work is over when this returns
  int status = 0;
  ASSERT_EQ(::waitpid(late->pid, &status, 0), late->pid);
  // Read from its environment, so an id taken again by another process
  // does not count.
  const bool ended = !carries(server, scratch);
  EXPECT_TRUE(ended) << "the server is still running";
  EXPECT_FALSE(fs::exists(scratch));
  if (!ended) ::kill(server, SIGKILL);
}

}  // namespace
}  // namespace kelpyard::testing
