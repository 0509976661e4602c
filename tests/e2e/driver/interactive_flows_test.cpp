// The generic interactive flows against a real sidecar in a private tmux
// server, where they must fail: the message names the first text that let the
// check down and carries the screen, the failure capture is kept, and the
// session is gone afterwards.
#include "e2e/interactive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/process.h"
#include "support/cli_harness.h"
#include "support/driver_isolation.h"
#include "support/scratch.h"

namespace kelpyard::e2e {
namespace {

namespace fs = std::filesystem;
using kelpyard::testing::read_file;
using kelpyard::testing::TempDir;

// Holds what the flows share: a scratch directory, an output directory inside it, the isolation
// and the sidecar's arguments. Members are initialised in the order written, so scratch has to
// stay first, because out and isolation are built from its path; it is also removed last.
class InteractiveFlows : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(out);
  }

  TempDir scratch{"kelpyard-flows"};
  fs::path out = scratch.path / "out";
  kelpyard::testing::DriverIsolation isolation{scratch.path, scratch.path / "data"};
  const fs::path exe = kelpyard::testing::kelpyard_bin();
  // The prompt has three letters, so the one or two keys sent by the first two tests leave the
  // sprint unfinished and its title on the screen.
  const std::vector<std::string> typing = {"pane", "--activity", "typing", "--no-stats", "--prompt", "abc"};
};

// Three things are wrong at once: two required texts are missing and a forbidden one is shown.
// Required texts are checked first and in order, so the message must name "no such text".
TEST_F(InteractiveFlows, ActivityNamesTheFirstMissingTextBeforeAnyForbiddenOne) {
  Status s = tmux_activity_flow_with_options(exe, out, "probe", typing, {TmuxKeyInput::Literal("a")},
                                             {"Typing Sprint", "no such text", "neither"}, {"Typing Sprint"},
                                             PaneSize{"100", "30", "20"}, std::nullopt);
  ASSERT_FALSE(s);
  const std::string& message = s.error().message();
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(message.rfind("probe tmux flow did not contain \"no such text\"\n", 0), 0u) << message;
  EXPECT_NE(message.find("Typing Sprint"), std::string::npos) << "the screen follows the message";
  EXPECT_TRUE(fs::is_regular_file(out / "probe-interactive.txt"));
  // The failure capture has a heading for each window, unlike the plain check for existence this
  // looks for the first of them.
  EXPECT_NE(read_file(out / "probe-failure-interactive.txt").find("=== window 1 ==="), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(out / "probe-failure-interactive.svg"));
  // flow_session_name gives the name the flow used, so the look-up would find a session left
  // behind.
  EXPECT_FALSE(kelpyard::testing::DriverIsolation::session_exists(flow_session_name("probe")));
}

// The required text is present, so the forbidden list is reached. Its first entry is absent and
// passes; the second is the one reported.
TEST_F(InteractiveFlows, ActivityRefusesAForbiddenTextOnceTheRequiredOnesShow) {
  Status s = tmux_activity_flow_with_options(exe, out, "forbid", typing, {TmuxKeyInput::Literal("ab")},
                                             {"Typing Sprint"}, {"not on screen", "Typing Sprint"},
                                             PaneSize{"100", "30", "20"}, std::nullopt);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message().rfind("forbid tmux flow unexpectedly contained \"Typing Sprint\"\n", 0), 0u)
      << s.error().message();
  EXPECT_FALSE(kelpyard::testing::DriverIsolation::session_exists(flow_session_name("forbid")));
}

// The flow writes the event file itself, named after the state, before it starts the sidecar. The
// first required text proves that the event was read, and the second makes the flow fail.
TEST_F(InteractiveFlows, HookStateStartsTheSidecarOnItsOwnEventFileAndKeepsNoFailureCapture) {
  Status s = tmux_hook_state_flow(exe, out, scratch.path, "approval", "PermissionRequest",
                                  {"needs approval", "never shown"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message().rfind("approval hook-state flow did not contain \"never shown\"\n", 0), 0u)
      << s.error().message();
  // The sidecar read the event written before it started.
  EXPECT_NE(read_file(out / "approval-interactive.txt").find("needs approval"), std::string::npos);
  std::string events = read_file(scratch.path / "approval-events.tsv");
  // The first tab is also the first character that is no digit, so nothing but digits stands
  // before it.
  EXPECT_EQ(events.find('\t'), events.find_first_not_of("0123456789"));
  // Comparing the whole rest of the file shows that it holds exactly one event.
  EXPECT_EQ(events.substr(events.find('\t')), "\tPermissionRequest\n");
  EXPECT_FALSE(fs::exists(out / "approval-failure-interactive.txt"));
  EXPECT_FALSE(kelpyard::testing::DriverIsolation::session_exists(flow_session_name("approval")));
}

// The one flow here that has to succeed. The event file is written by the test beforehand, since
// this flow takes its path as an argument, and success leaves no failure capture.
TEST_F(InteractiveFlows, TypingFinishesTheSprintBesideAWorkingAgent) {
  const fs::path events = scratch.path / "events.tsv";
  ASSERT_TRUE(write_hook_event_file(events, "PreToolUse"));
  const std::vector<std::string> wait_aware = {"pane",       "--wait-aware", "--activity", "typing",
                                               "--no-stats", "--prompt",     "abc"};
  Status s = tmux_typing_flow(exe, out, wait_aware, events);
  ASSERT_TRUE(s) << s.error().to_string();
  std::string capture = read_file(out / "typing-interactive.txt");
  EXPECT_NE(capture.find("Completed"), std::string::npos) << capture;
  EXPECT_FALSE(fs::exists(out / "typing-failure-interactive.txt"));
}

}  // namespace
}  // namespace kelpyard::e2e
