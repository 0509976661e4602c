// A user-lab scenario's tmux session with the real sidecar on a private tmux
// server: how it is set up, and that it is gone (with failure captures when the
// scenario failed) whatever the scenario returned.
#include "e2e/user_lab_session.h"

#include <gtest/gtest.h>

#include "base/process.h"
#include "base/strings.h"
#include "e2e/capture.h"
#include "support/cli_harness.h"
#include "support/scratch.h"

namespace kelpyard::e2e {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

// Gives each test its own tmux socket directory, data directory and output directory. The
// environment guard is declared last and so destroyed first: the variables go back before the
// directories they name are destroyed.
class UserLabSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!process::command_on_path("tmux")) GTEST_SKIP() << "tmux is needed";
    // The tmux client finds its server through this directory, unless TMUX names another one,
    // which is why that variable is removed next.
    env_.set("TMUX_TMPDIR", tmux_dir_.path.string());
    env_.unset("TMUX");
    env_.unset("TMUX_PANE");
    env_.set("KELPYARD_DATA_DIR", (scratch_.path / "data").string());
  }
  // Runs before the members are destroyed, so the variables still lead to the private server and
  // no other is killed. The result is ignored because tmux may have exited already with its last
  // session.
  void TearDown() override {
    process::run(process::make_command({"tmux", "kill-server"}));
  }

  // A missing session and a server that isn't running both make tmux fail, and both count as no
  // session.
  bool session_exists(const std::string& name) {
    auto r = process::run(process::make_command({"tmux", "has-session", "-t", name}));
    return r && r->success();
  }

  TempDir tmux_dir_{"kelpyard-lab-tmux"};
  TempDir scratch_{"kelpyard-lab-scratch"};
  TempDir out_{"kelpyard-lab-out"};
  ScopedEnv env_;
};

TEST_F(UserLabSessionTest, AFailedScenarioLeavesItsFailureCaptureAndNoSession) {
  std::string seen_name;
  std::string status_option;
  Status outcome = lab::in_lab_session(
      "poker", testing::kelpyard_bin(), {"pane", "--activity", "typing", "--no-stats"}, std::nullopt, {},
      out_.path, "user-lab-poker", [&](const lab::LabSession& s) -> Status {
        seen_name = s.name;
        KY_TRY(lab::wait_for_first_screen(s.pane, [](std::string_view c) { return strings::contains(c, "KelpYard"); }));
        // Read inside the callback because the session is gone once the call returns. If the query
        // fails, the string stays empty and the check for off fails.
        auto st = process::run(process::make_command({"tmux", "show-options", "-v", "-t", s.name, "status"}));
        if (st) status_option = std::string(strings::trim_ascii_space(st->out));
        return fail("the scenario gave up");
      });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "the scenario gave up");
  EXPECT_TRUE(seen_name.starts_with("kelpyard-user-lab-poker-")) << seen_name;
  EXPECT_EQ(status_option, "off");
  EXPECT_FALSE(session_exists(seen_name));
  // The file takes its name from the label, not from the session. Finding the program's text in it
  // shows that the panes were captured before the session was ended.
  std::string failure = read_file(out_.path / "user-lab-poker-failure-interactive.txt");
  EXPECT_TRUE(failure.starts_with("=== window 1 ===\n")) << failure;
  EXPECT_NE(failure.find("KelpYard"), std::string::npos) << failure;
}

TEST_F(UserLabSessionTest, APassingScenarioLeavesNothingBehind) {
  std::string seen_name;
  // The same setup with a successful outcome: the session must still end, but the output directory
  // has to stay empty.
  Status outcome = lab::in_lab_session(
      "chess", testing::kelpyard_bin(), {"pane", "--activity", "typing", "--no-stats"}, std::nullopt, {},
      out_.path, "user-lab-chess", [&](const lab::LabSession& s) -> Status {
        seen_name = s.name;
        KY_TRY(lab::wait_for_first_screen(s.pane, [](std::string_view c) { return strings::contains(c, "KelpYard"); }));
        return {};
      });
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_FALSE(session_exists(seen_name));
  EXPECT_TRUE(std::filesystem::is_empty(out_.path));
}

}  // namespace
}  // namespace kelpyard::e2e
