// Mate puzzles in the live sidecar: `kelpyard pane --activity chess` runs in
// a private tmux server and is driven with keys as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/cli_harness.h"
#include "support/wait.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

std::string pane_command(const std::string& args) {
  return "'" + kelpyard_bin().string() + "' pane " + args + " 2>&1; echo \"exit=$?\"; exec sleep 120";
}

// How many drills have ended (an untouched one that ran out of time is
// skipped: it ends with nothing in stats.jsonl).
size_t ended_drills(const Sandbox& sb) {
  const fs::path p = sb.data_dir / "telemetry.jsonl";
  if (!fs::exists(p)) return 0;
  const std::string text = read_file(p);
  size_t n = 0;
  const std::string event = "\"event_name\":\"activity_completed\"";
  for (size_t at = text.find(event); at != std::string::npos; at = text.find(event, at + 1))
    ++n;
  return n;
}

// An untouched puzzle whose time ran out is skipped for the next card; taking
// that card's chess rep starts a new puzzle with its own time, not the spent
// one again (which would sit on "time expired" with nothing left to record).
TEST(ChessPuzzleRoad, TheCardAfterASkippedPuzzleStartsAFreshOne) {
  Sandbox sb;
  PrivateTmux tmux(sb, "", "main", pane_command("--activity chess --max-seconds 1"), 120, 40);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(wait_until([&] { return ended_drills(sb) == 1; })) << tmux.capture("main");
  ASSERT_TRUE(tmux.wait_for_text("main", "Enter start")) << tmux.capture("main");
  EXPECT_FALSE(fs::exists(sb.data_dir / "stats.jsonl"));

  tmux.send_keys("main", {"Enter"});
  // The new puzzle runs out of time in turn and is skipped like the first.
  ASSERT_TRUE(wait_until([&] { return ended_drills(sb) == 2; })) << tmux.capture("main");
  ASSERT_TRUE(tmux.wait_for_text("main", "Enter start")) << tmux.capture("main");
  EXPECT_FALSE(fs::exists(sb.data_dir / "stats.jsonl"));
}

}  // namespace
}  // namespace kelpyard::testing
