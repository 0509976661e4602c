// The activity browser of the live sidecar, in a private tmux server: where
// its cursor starts.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/cli_harness.h"

namespace kelpyard::testing {
namespace {

// The browser row the cursor is on ("> [n] ..."), without the frame.
std::string highlighted_row(const std::string& screen) {
  std::istringstream in(screen);
  for (std::string row; std::getline(in, row);) {
    const auto at = row.find("> [");
    if (at != std::string::npos) return row.substr(at, row.find_last_not_of(" \u2502") - at + 1);
  }
  return "";
}

// In a pane that follows the recommendations, the browser opens on the drill
// that runs (the row marked "current"), not on the first row.
TEST(PaneBrowser, OpensOnTheRunningActivityInRecommendedMode) {
  Sandbox sb;
  const std::string command = "'" + kelpyard_bin().string() + "' pane --activity recommended; exec sleep 120";
  PrivateTmux tmux(sb, "", "main", command, 100, 24);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "Enter start")) << tmux.capture("main");
  // Tab turns the card until it offers the quiz; Enter starts it.
  ASSERT_TRUE(wait_until([&] {
    if (tmux.capture("main").find("Quick Quiz \u00b7") != std::string::npos) return true;
    tmux.send_keys("main", {"Tab"});
    return false;
  })) << tmux.capture("main");
  tmux.send_keys("main", {"Enter"});
  ASSERT_TRUE(tmux.wait_for_text("main", "PACK POSITION")) << tmux.capture("main");

  tmux.send_keys("main", {"F2"});
  ASSERT_TRUE(tmux.wait_for_text("main", "Browse activities")) << tmux.capture("main");
  const std::string row = highlighted_row(tmux.capture("main"));
  EXPECT_TRUE(row.starts_with("> [2] Quick Quiz")) << tmux.capture("main");
  EXPECT_TRUE(row.ends_with("current")) << row;
}

}  // namespace
}  // namespace kelpyard::testing
