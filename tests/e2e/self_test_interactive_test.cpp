// `kelpyard e2e --tmux --interactive`: the self-test drives real sidecars in its
// own tmux server through every interactive flow, and this test holds the run
// to passing and to leaving the captures each flow promises.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/process.h"
#include "support/cli_harness.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

// Only ends a run that hangs; the flows themselves wait on screen states.
constexpr auto kHangGuard = std::chrono::minutes(20);

// Runs the executable with the sandbox's environment changes and home as working directory, under
// the long timeout above. When process::run itself yields an error, the result carries status -1
// and the error text in err, so the caller's check for status 0 fails and prints the reason.
RunResult run_e2e(const Sandbox& sb, const std::vector<std::string>& args) {
  process::Command cmd;
  cmd.argv = {kelpyard_bin().string()};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.env = sb.overrides();
  cmd.unset = sb.removals();
  cmd.cwd = sb.home;
  cmd.timeout = kHangGuard;
  auto out = process::run(cmd);
  if (!out) return RunResult{-1, "", out.error().to_string()};
  return RunResult{out->status, out->out, out->err};
}

// One run feeds every check below: first the exit status, then which files were left, then what
// the reports say. Apart from the status these are EXPECTs, so a single run of up to twenty
// minutes reports all its mismatches at once.
TEST(E2eInteractive, EveryFlowPassesAndKeepsItsCaptures) {
  Sandbox sb;
  const fs::path out = sb.root / "artifacts";
  RunResult r = run_e2e(sb, {"e2e", "--tmux", "--interactive", "--output-dir", out.string()});
  // Has to stop the test here: after a failed run the artifact checks would only add noise around
  // the two streams printed with this failure.
  ASSERT_EQ(r.status, 0) << "stdout:\n" << r.out << "\nstderr:\n" << r.err;
  EXPECT_NE(r.out.find("E2E artifacts: " + out.string()), std::string::npos) << r.out;

  // Stems of the flow captures. Each one stands for two files, so "quiz" requires
  // quiz-interactive.txt and quiz-interactive.svg, and the 23 stems require 46 files. Several of
  // the .txt reports are read again further down, so a renamed flow needs changing in both places.
  const std::vector<std::string> interactive = {
      "typing",          "quiz",           "chess",          "poker",
      "poker-review-matrix", "poker-timeout-pause", "poker-compact-60x8", "browse-switch",
      "settings",        "chess-cursor",   "snooze",         "chess-retry-next",
      "chess-compact",   "recommendation-loop", "permission-request", "stop",
      "two-project-isolation", "chess-ui-selection", "lichess-failed-end-recovery", "chess-window-80x24",
      "chess-window-100x28",
      "chess-window-120x30", "chess-window-160x36"};
  for (const std::string& name : interactive)
    for (const char* ext : {".txt", ".svg"})
      EXPECT_TRUE(fs::is_regular_file(out / (name + "-interactive" + ext))) << name << ext;
  // These stems take the extension alone, without the "-interactive" suffix used above.
  for (const char* stem : {"00-codex-working-recommendation", "01-drill-in-progress", "02-clear-result",
                           "03-next-recommendation", "04-return-to-codex"})
    for (const char* ext : {".txt", ".svg"})
      EXPECT_TRUE(fs::is_regular_file(out / (std::string(stem) + ext))) << stem << ext;
  EXPECT_EQ(read_file(out / ".privacy-ok"), "privacy scan passed\n");
  // Looks at every name the listing returns, not just the expected ones, so a failure capture from
  // a flow not listed above is noticed too.
  for (const std::string& name : names_in(out)) EXPECT_EQ(name.find("-failure"), std::string::npos) << name;
  // Fixtures and event files stay in the scratch directory, never among the artifacts.
  for (const char* fixture : {"typing-e2e.json", "quiz-e2e.json", "chess-e2e.json", "active-events.tsv",
                              "permission-request-events.tsv", "stop-events.tsv", "interactive-inputs"})
    EXPECT_FALSE(fs::exists(out / fixture)) << fixture;

  // Each report says what its flow proved.
  EXPECT_NE(read_file(out / "typing-interactive.txt").find("Completed"), std::string::npos);
  // The text stops at the opening parenthesis, which leaves the details after "yes" free to vary
  // between runs.
  EXPECT_NE(read_file(out / "poker-timeout-pause-interactive.txt").find("overlay preserved timer: yes ("),
            std::string::npos);
  std::string matrix = read_file(out / "poker-review-matrix-interactive.txt");
  EXPECT_NE(matrix.find("--- poker retry active ---"), std::string::npos);
  EXPECT_NE(matrix.rfind("next ---"), std::string::npos);
  // rfind with position 0 can match only at the very start, so these two lines must open the
  // report; finding them later on does not count.
  EXPECT_EQ(read_file(out / "two-project-isolation-interactive.txt")
                .rfind("project A lifecycle event observed: yes\nproject A owned child count: 1\n", 0),
            0u);
  // The public chess captures and evidence of the selection flow; the
  // lifecycle runs of this mode write no JSON.
  for (const char* name : {"chess-window.txt", "chess-window.svg", "chess-return.txt", "chess-return.svg",
                           "chess-return.json"})
    EXPECT_TRUE(fs::is_regular_file(out / name)) << name;
  // Only this JSON name must be absent; chess-return.json above and lichess-recovery.json below
  // are both required.
  EXPECT_FALSE(fs::exists(out / "chess-recovery.json"));
  std::string selection = read_file(out / "chess-ui-selection-interactive.txt");
  // Each line is searched for on its own, so their order is not checked. The closing newline pins
  // a value: "selection: 1\n" does not match a count of 10.
  for (const char* line : {"owned child count after selection: 1\n", "source timer restored: true (",
                           "source presentation restored: true\n", "source scope cleared: true\n",
                           "=== source active after restoration check ==="})
    EXPECT_NE(selection.find(line), std::string::npos) << line;
  // The size in the file name must also be the geometry on the report's first line. The two
  // statuses must be adjacent lines, with exit code 0 for the normal run and any code for the
  // crash.
  for (const char* size : {"80x24", "100x28", "120x30", "160x36"}) {
    std::string report = read_file(out / (std::string("chess-window-") + size + "-interactive.txt"));
    EXPECT_TRUE(report.starts_with(std::string("geometry: ") + size + "\n")) << report;
    EXPECT_NE(report.find("normal status: Completed { code: 0 }\ncrash status: Crashed { code: "), std::string::npos)
        << report;
  }
  std::string recovery = read_file(out / "lichess-failed-end-recovery-interactive.txt");
  for (const char* line : {"failed end recovery shown: yes\n", "failed end retained same project-scoped game and moves: yes\n",
                           "reopened game identity matched: yes\n", "final child count: 0\n"})
    EXPECT_NE(recovery.find(line), std::string::npos) << line;
  for (const char* name : {"lichess-recovery.txt", "lichess-recovery.svg", "lichess-recovery.json"})
    EXPECT_TRUE(fs::is_regular_file(out / name)) << name;
  std::string loop = read_file(out / "recommendation-loop-interactive.txt");
  for (const char* section : {"--- typing result ---", "--- quiz result ---", "--- concrete chess recommendation ---",
                              "owned child count after return: 0", "--- return to Codex ---"})
    EXPECT_NE(loop.find(section), std::string::npos) << section;
}

}  // namespace
}  // namespace kelpyard::testing
