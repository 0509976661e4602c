// `kelpyard e2e --user-lab` end to end: the real sidecars in the run's own
// tmux server, driven by keys and clicks through an attached client, and the
// friction report, captures and privacy marker it leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "base/json.h"
#include "base/process.h"
#include "support/cli_harness.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

bool have(const char* tool) { return process::command_on_path(tool).has_value(); }

TEST(UserLabRun, AFirstTimeUserWalksEveryScenarioAndTheReportIsWritten) {
  if (!have("tmux") || !have("script")) GTEST_SKIP() << "tmux and script are needed";
  Sandbox sb;
  fs::path out = sb.root / "lab-out";
  RunResult r = run_kelpyard(sb, {"e2e", "--user-lab", "--output-dir", out.string()});
  std::string report = read_file(out / "user-lab.md");
  ASSERT_EQ(r.status, 0) << r.err << "\n" << report;
  EXPECT_EQ(r.out, "E2E artifacts: " + out.string() + "\n");
  EXPECT_EQ(read_file(out / ".privacy-ok"), "privacy scan passed\n");

  auto log = json::parse(read_file(out / "friction-log.json"));
  ASSERT_TRUE(log) << log.error().to_string();
  std::vector<std::string> scenarios;
  for (size_t i = 0; i < log->size(); ++i) {
    const auto& e = (*log)[i];
    scenarios.push_back(e["scenario"].get<std::string>());
    EXPECT_EQ(e["step"], i + 1);
    EXPECT_TRUE(e["passed"].get<bool>()) << e.dump();
    EXPECT_EQ(e["severity"], 0) << e.dump();
    for (const char* key : {"capture_txt", "capture_ascii", "capture_svg"}) {
      fs::path capture = out / e[key].get<std::string>();
      EXPECT_TRUE(fs::is_regular_file(capture)) << capture;
    }
  }
  // Every first attempt worked, so no fallback ran.
  const std::vector<std::string> expected = {
      "standalone-typing-launch", "find-games",           "find-games",
      "typing-first-play",        "typing-first-play",    "typing-retry",
      "typing-retry-completion",  "typing-next-recommendation",
      "quiz-answer-click",        "quiz-next-recommendation",
      "poker-decision-click",     "poker-retry",          "poker-next",
      "poker-profile-selector",   "poker-profile-valid",  "poker-profile-error",
      "chess-owned-window-route", "chess-board-click",    "chess-board-click",
      "chess-owned-window-return", "escape-recovery",     "minimized-sidecar",
  };
  EXPECT_EQ(scenarios, expected);

  auto summary = json::parse(read_file(out / "summary.json"));
  ASSERT_TRUE(summary);
  EXPECT_EQ((*summary)["total_steps"], expected.size());
  EXPECT_EQ((*summary)["passed_steps"], expected.size());
  EXPECT_EQ((*summary)["failed_steps"], 0);
  EXPECT_EQ((*summary)["max_severity"], 0);

  EXPECT_TRUE(report.starts_with("# KelpYard User Lab\n\n")) << report;
  EXPECT_NE(report.find("- `chess-board-click`: [user-lab-captures/019-chess-board-click.txt]"), std::string::npos)
      << report;
  // The captures hold what the panes showed, sanitized: the typing result and
  // the mate found with the mouse.
  EXPECT_NE(read_file(out / "user-lab-captures/005-typing-first-play.txt").find("R retry"), std::string::npos);
  EXPECT_NE(read_file(out / "user-lab-captures/019-chess-board-click.txt").find("Mate found"), std::string::npos);
  // Fixtures and the isolated data stay in the scratch directory.
  EXPECT_FALSE(fs::exists(out / "user-lab-quiz.json"));
  EXPECT_FALSE(fs::exists(out / "data"));
}

}  // namespace
}  // namespace kelpyard::testing
