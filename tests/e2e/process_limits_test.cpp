// The built executable started with the process itself limited: a file-size
// limit (ulimit -f) that the next write crosses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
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

}  // namespace
