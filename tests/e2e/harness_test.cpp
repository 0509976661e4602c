/*
 * Exercises the test support code itself: sandboxed runs, a private tmux server, a loopback HTTP
 * server and the polling wait. A Sandbox supplies the directories and variables of each child
 * process, and small shell scripts report what actually arrived there. Sandbox and PrivateTmux
 * clean up in their destructors, so the tests put them in inner blocks and look afterwards at what
 * is left.
 */
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/cli_harness.h"
#include "support/fake_server.h"
#include "base/version.h"

namespace fs = std::filesystem;
using namespace kelpyard::testing;

TEST(Harness, RunsTheBuiltExecutable) {
  Sandbox sb;
  RunResult r = run_kelpyard(sb, {"--version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::HasSubstr(kelpyard::kVersion));
}

TEST(Harness, SandboxIsolatesTheEnvironment) {
  // Inherited settings that would leak the developer's own setup into a run.
  ScopedEnv leaked;
  // Set in this process before the sandbox exists, so a child would inherit these values if they
  // weren't removed.
  leaked.set("TMUX", "/tmp/tmux-1000/default,1,0");
  leaked.set("TMUX_PANE", "%1");
  leaked.set("KELPYARD_THEME", "leaked");
  Sandbox sb;
  // Changed after construction and still expected in the probe's output, so the settings are taken
  // up when a run starts.
  sb.tz = "America/New_York";
  sb.env["KY_EXTRA"] = "x";
  // The form ${TMUX-unset} prints unset only when the variable is absent. One that was merely
  // emptied would print nothing and fail the comparison.
  sb.write_script("ky-probe",
                  "#!/bin/sh\n"
                  "echo \"HOME=$HOME\"\n"
                  "echo \"DATA=$KELPYARD_DATA_DIR\"\n"
                  "echo \"CODEX=$CODEX_HOME\"\n"
                  "echo \"CLAUDE=$CLAUDE_CONFIG_DIR\"\n"
                  "echo \"TMUXDIR=$TMUX_TMPDIR\"\n"
                  "echo \"TZ=$TZ\"\n"
                  "echo \"TMUX=${TMUX-unset} PANE=${TMUX_PANE-unset} THEME=${KELPYARD_THEME-unset}\"\n"
                  "echo \"EXTRA=$KY_EXTRA\"\n"
                  "pwd\n");
  // The same environment a kelpyard run gets, observed through a probe on PATH.
  RunResult r = run_in_sandbox(sb, {"ky-probe"});
  // The last line comes from pwd: without a directory argument, a run starts in the sandbox's
  // home.
  EXPECT_EQ(r.out, "HOME=" + sb.home.string() + "\nDATA=" + sb.data_dir.string() + "\nCODEX=" +
                        sb.codex_home.string() + "\nCLAUDE=" + sb.claude_dir.string() + "\nTMUXDIR=" +
                        sb.tmux_tmpdir.string() + "\nTZ=America/New_York\nTMUX=unset PANE=unset THEME=unset\n" +
                        "EXTRA=x\n" + sb.home.string() + "\n");

  fs::path root = sb.root;
  EXPECT_TRUE(fs::is_directory(root));
  {
    Sandbox other;
    EXPECT_NE(other.root, sb.root);
    // Copied out because the sandbox is gone after the block, while its path is still needed to
    // check the removal.
    root = other.root;
  }
  EXPECT_FALSE(fs::exists(root)) << "removed at the end";
}

TEST(Harness, StdinAndWorkingDirectoryReachTheRun) {
  Sandbox sb;
  sb.write_script("ky-cat", "#!/bin/sh\npwd\ncat\n");
  fs::create_directory(sb.root / "project");
  // Since cat ends only at the end of its input, the run returning at all shows that stdin is
  // closed after the text.
  RunResult r = run_in_sandbox(sb, {"ky-cat"}, "typed", sb.root / "project");
  EXPECT_EQ(r.out, (sb.root / "project").string() + "\ntyped");
}

TEST(Harness, PrivateTmuxServerStartsAndIsKilled) {
  Sandbox sb;
  {
    // The second argument is the tmux configuration; its base index of 1 differs from tmux's
    // default of 0, so the window number below shows whether it was read.
    PrivateTmux tmux(sb, "set -g base-index 1\n");
    ASSERT_TRUE(tmux.started()) << tmux.start_error();
    EXPECT_TRUE(tmux.alive());
    // The config file was read: the first window has index 1.
    RunResult windows = tmux.tmux({"list-windows", "-t", "main", "-F", "#{window_index}"});
    EXPECT_EQ(windows.out, "1\n");
    // The socket lives in the sandbox, not in the developer's tmux directory.
    RunResult socket = tmux.tmux({"display-message", "-p", "#{socket_path}"});
    EXPECT_THAT(socket.out, ::testing::StartsWith(sb.tmux_tmpdir.string()));

    // The typed command doesn't contain ready-42. Only the shell's output does, so the wait can't
    // be satisfied by the echo of the keys before the command has run.
    ASSERT_TRUE(tmux.send_text("main", "echo ready-$((40+2))").status == 0);
    tmux.send_keys("main", {"Enter"});
    EXPECT_TRUE(tmux.wait_for_text("main", "ready-42")) << tmux.capture("main");

    // A tmux run in the sandbox (as kelpyard's own calls would be) reaches the same server.
    RunResult from_sandbox = run_in_sandbox(sb, {"tmux", "has-session", "-t", "main"});
    EXPECT_EQ(from_sandbox.status, 0) << from_sandbox.err;
  }
  // Destroyed: the server is gone.
  EXPECT_NE(run_in_sandbox(sb, {"tmux", "has-session", "-t", "main"}).status, 0);
}

TEST(Harness, FakeServerServesOnLoopback) {
  FakeServer fake;
  // The route is registered before the server starts, so it is in place for the first request.
  fake.server().Get("/ping", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("pong", "text/plain");
  });
  fake.start();
  EXPECT_GT(fake.port(), 0);
  EXPECT_EQ(fake.base_url(), "http://127.0.0.1:" + std::to_string(fake.port()));
  httplib::Client client("127.0.0.1", fake.port());
  auto res = client.Get("/ping");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "pong");
  fake.stop();
  // After the stop the client gets no response at all, which makes the result false; an HTTP error
  // would still count as a response.
  EXPECT_FALSE(client.Get("/ping"));
}

TEST(Harness, WaitUntilGivesUpAtTheDeadline) {
  int calls = 0;
  // The condition holds on the third call, so this passes only if it is asked repeatedly and the
  // wait ends at the first true.
  EXPECT_TRUE(wait_until([&] { return ++calls == 3; }));
  // The explicit short limit keeps a wait that can't succeed from lasting for the default time.
  EXPECT_FALSE(wait_until([] { return false; }, std::chrono::milliseconds(50)));
}
