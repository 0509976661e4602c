/*
 * Runs the smoke renders against a small shell script in place of the real executable, and the
 * failure capture against a real tmux server on its own socket directory. Both parts leave a text
 * file and an SVG in an output directory, and the tests read those files back. In the smoke test
 * the script picks success or failure from its fourth argument, which decides where the sequence
 * stops.
 */
#include "e2e/smoke.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/process.h"
#include "e2e/capture.h"
#include "support/scratch.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using namespace kelpyard;
using kelpyard::testing::read_file;
using kelpyard::testing::ScopedEnv;
using kelpyard::testing::TempDir;
using kelpyard::testing::wait_until;

namespace {

// The stream is a temporary, so the file is closed at the end of its statement. That has to happen
// before the script runs: Linux refuses to execute a file still open for writing.
fs::path script(const fs::path& dir, const std::string& body) {
  fs::path p = dir / "fake-kelpyard";
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(E2eSmoke, RendersAreSanitizedAndTheFirstFailureStopsTheSequence) {
  TempDir bin, out;
  // Renders the activity and the size it was asked for; quiz fails.
  fs::path exe = script(bin.path,
                        "[ \"$1 $2 $3\" = 'pane --smoke --activity' ] || exit 9\n"
                        "[ \"$4\" = quiz ] && exit 1\n"
                        "printf 'KelpYard %s at %s\\nsaved to /Users/someone/kelpyard\\n' \"$4\" "
                        "\"$KELPYARD_SMOKE_RENDER\"\n");
  // The typing render succeeds and the quiz render exits with 1, so the run must end there with
  // typing's files already written.
  auto r = e2e::run_smoke_renders(exe, out.path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "smoke check quiz failed with status 1");
  EXPECT_EQ(read_file(out.path / "typing-smoke.txt"),
            "KelpYard typing at 100x14\n[redacted unsafe artifact detail]\n");
  // Rebuilding the SVG from the saved text shows that it was drawn from the redacted version, not
  // the raw output.
  EXPECT_EQ(read_file(out.path / "typing-smoke.svg"),
            e2e::text_to_svg("KelpYard typing smoke", read_file(out.path / "typing-smoke.txt")));
  for (const char* missing : {"quiz-smoke.txt", "quiz-smoke.svg", "chess-smoke.txt", "recommended-smoke.svg"})
    EXPECT_FALSE(fs::exists(out.path / missing)) << missing;

  // An executable that can't be started gives a message without an exit status, unlike the quiz
  // failure above.
  auto gone = e2e::run_smoke(bin.path / "missing", out.path, "chess", {"pane"});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "failed to run smoke check chess");
}

TEST(E2eFailureCapture, WritesOnlyForAFailureWithAnOutputDirectory) {
  TempDir out, sockets("kp-e2e-tmux");
  ScopedEnv env;
  env.set("TMUX_TMPDIR", sockets.path.string());
  // Inside a tmux session this variable names the surrounding server and would win over
  // TMUX_TMPDIR.
  env.unset("TMUX");
  struct KillServer {
    ~KillServer() { (void)process::run(process::make_command({"tmux", "kill-server"})); }
  } kill_server;  // ends the private server on every path, before the variables go back
  Status failed = fail("flow failed");

  // A success status or a missing output directory is each enough to write nothing.
  e2e::persist_tmux_failure(out.path, "typing", "no-such-session", Status{});
  e2e::persist_tmux_failure(std::nullopt, "typing", "no-such-session", failed);
  EXPECT_TRUE(fs::is_empty(out.path));

  e2e::persist_tmux_failure(out.path, "gone", "no-such-session", failed);
  EXPECT_EQ(read_file(out.path / "gone-failure-interactive.txt"), "tmux session capture unavailable\n");
  EXPECT_TRUE(has(read_file(out.path / "gone-failure-interactive.svg"), ">KelpYard gone failure capture</text>"));

  std::string session = "kelpyard-e2e-failure-test";
  ASSERT_TRUE(process::run(process::make_command(
      {"tmux", "new-session", "-d", "-s", session, "sh", "-c", "echo first window; sleep 60"})));
  ASSERT_TRUE(process::run(process::make_command(
      {"tmux", "new-window", "-t", session, "sh", "-c", "echo second window; sleep 60"})));
  // The shells print some time after tmux returns, so capturing at once could find an empty pane.
  ASSERT_TRUE(wait_until([&] {
    auto c = e2e::capture_pane(session + ":1");
    return c && has(*c, "second window");
  }));
  ASSERT_TRUE(wait_until([&] {
    auto c = e2e::capture_pane(session + ":0");
    return c && has(*c, "first window");
  }));
  // Headings count from 1 while the targets above count from 0, so the window at :0 appears as
  // window 1.
  e2e::persist_tmux_failure(out.path, "two", session, failed);
  std::string text = read_file(out.path / "two-failure-interactive.txt");
  EXPECT_TRUE(text.starts_with("=== window 1 ===\nfirst window\n")) << text;
  auto second = text.find("=== window 2 ===\nsecond window\n");
  EXPECT_NE(second, std::string::npos) << text;
}
