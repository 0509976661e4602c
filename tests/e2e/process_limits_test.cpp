// The built executable started with the process itself limited: a file-size
// limit (ulimit -f) that the next write crosses, for a command and for the
// sidecar in a private tmux server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/process.h"
#include "support/cli_harness.h"

namespace fs = std::filesystem;
using namespace kelpyard::testing;
using ::testing::HasSubstr;

namespace {

// The command run with `ulimit -f` blocks of 1024 bytes (bash's unit).
RunResult run_with_file_size_limit(const Sandbox& sb, int blocks, const std::string& args) {
  return run_in_sandbox(sb, {"bash", "-c",
                             "ulimit -f " + std::to_string(blocks) + " && exec " +
                                 kelpyard::process::shell_quote(kelpyard_bin().string()) + " " + args});
}

// A write that crosses the limit part-way fails; the file is left as it was,
// and the process ends as it would for any failed write instead of being
// killed between the bytes that fitted and the rest.
TEST(ProcessLimits, AWriteCrossingTheFileSizeLimitLeavesTheFileWhole) {
  struct Case {
    std::string label;
    std::string file;      // relative to the data directory
    std::string before;    // its content before the run
    std::string args;
    int status;
    std::string err;       // what stderr holds
  };
  // 1020 bytes of whole event lines: the next line fits only in part.
  std::string events;
  while (events.size() + 16 <= 1020) events += "1700000000\tStop\n";
  events += std::string(1020 - events.size() - 1, 'x') + "\n";
  const std::vector<Case> cases = {
      {"a hook event appended", "claude-events.tsv", events, "hook-event --agent claude --event UserPromptSubmit", 0,
       ""},
      {"a setting saved", "config.toml", "snooze_minutes = 3\n", "config set snooze_minutes 9", 1,
       "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox sb;
    fs::create_directories(sb.data_dir);
    write_file(sb.data_dir / c.file, c.before);
    const std::vector<std::string> files_before = names_in(sb.data_dir);
    const int blocks = c.file == "config.toml" ? 0 : 1;
    const RunResult r = run_with_file_size_limit(sb, blocks, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_THAT(r.err, HasSubstr(c.err));
    EXPECT_EQ(read_file(sb.data_dir / c.file), c.before);
    // No temporary file is left behind either (the lock file of the
    // settings' writers may be new).
    std::vector<std::string> files_after = names_in(sb.data_dir);
    std::erase(files_after, ".config.toml.lock");
    EXPECT_EQ(files_after, files_before);
  }
}

// Every line of a log is a whole record: what a write cut short would leave
// is a line that does not end its object, or no line end at all.
void expect_whole_lines(const fs::path& file) {
  const std::string text = read_file(file);
  EXPECT_TRUE(text.empty() || text.ends_with("\n")) << file << ": " << text;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.starts_with("{") && line.ends_with("}")) << file << ": " << line;
}

// The sidecar's telemetry log reaches a 2 KiB limit part-way through the
// record of a finished sprint: the record is dropped whole, and the sidecar
// goes on (it is not killed with the terminal still in its hands).
TEST(ProcessLimits, TheSidecarOutlivesAFileSizeLimitReachedMidRecord) {
  Sandbox sb;
  const std::string command = "bash -c 'ulimit -f 2 && exec " + kelpyard::process::shell_quote(kelpyard_bin().string()) +
                              " pane --prompt \"ab cd\"'; echo sidecar-status=$?; exec sleep 120";
  PrivateTmux tmux(sb, "", "main", command, 80, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "READY · timer starts on your first key")) << tmux.capture("main");
  tmux.send_text("main", "ab cd");
  ASSERT_TRUE(wait_until([&] {
    const std::string screen = tmux.capture("main");
    return screen.find("Progress banked.") != std::string::npos || screen.find("sidecar-status=") != std::string::npos;
  }));
  EXPECT_NE(tmux.capture("main").find("Progress banked."), std::string::npos) << tmux.capture("main");
  const fs::path telemetry = sb.data_dir / "telemetry.jsonl";
  // The limit was reached: this run's events did not all fit.
  EXPECT_LE(fs::file_size(telemetry), 2048u);
  expect_whole_lines(telemetry);
  expect_whole_lines(sb.data_dir / "stats.jsonl");
  tmux.send_keys("main", {"Escape"});
  ASSERT_TRUE(tmux.wait_for_text("main", "sidecar-status=0")) << tmux.capture("main");
}

}  // namespace
