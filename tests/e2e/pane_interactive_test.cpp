// `kelpyard pane` in a real terminal: a private tmux server runs it, keys are
// typed as a user would, and the terminal's modes are read back after it ends.
#include <gtest/gtest.h>

#include "support/cli_harness.h"

namespace kelpyard::testing {
namespace {

std::string pane_flag(const PrivateTmux& tmux, const std::string& format) {
  RunResult r = tmux.tmux({"display-message", "-p", "-t", "main", format});
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Runs the pane, then reports its exit status and whether the terminal is
// back in cooked mode, and stays open to be read.
std::string pane_command(const std::string& args) {
  return "'" + kelpyard_bin().string() + "' pane " + args +
         " 2>&1; echo \"exit=$?\"; "
         "if stty -a | grep -q -- -icanon; then echo tty=raw; else echo tty=cooked; fi; exec sleep 120";
}

TEST(PaneInteractive, PlaysAndLeavesTheTerminalAsItFoundIt) {
  Sandbox sb;
  PrivateTmux tmux(sb, "", "main", pane_command("--prompt 'ab'"), 80, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  // 20 rows: the typing dock, waiting for the first key.
  ASSERT_TRUE(tmux.wait_for_text("main", "READY · timer starts on your first key")) << tmux.capture("main");
  EXPECT_EQ(pane_flag(tmux, "#{alternate_on}"), "1");
  // tmux keeps one tracking mode: any-motion (1003) wins over the button modes.
  EXPECT_EQ(pane_flag(tmux, "#{mouse_any_flag}#{mouse_sgr_flag}"), "11");

  tmux.send_text("main", "ab");
  // The last key finishes the sprint: its result is recorded and the dock turns into the result card.
  ASSERT_TRUE(tmux.wait_for_text("main", "Completed")) << tmux.capture("main");

  tmux.send_keys("main", {"Escape"});
  ASSERT_TRUE(tmux.wait_for_text("main", "tty=")) << tmux.capture("main");
  std::string screen = tmux.capture("main");
  EXPECT_NE(screen.find("exit=0"), std::string::npos) << screen;
  EXPECT_NE(screen.find("tty=cooked"), std::string::npos) << screen;
  EXPECT_EQ(pane_flag(tmux, "#{alternate_on}"), "0");
  EXPECT_EQ(pane_flag(tmux, "#{mouse_any_flag}#{mouse_button_flag}#{mouse_sgr_flag}"), "000");
  EXPECT_EQ(pane_flag(tmux, "#{cursor_flag}"), "1");
}

TEST(PaneInteractive, AFailedStartRestoresTheTerminalBeforeTheError) {
  Sandbox sb;
  PrivateTmux tmux(sb, "", "main", pane_command("--deck-file /nonexistent/deck.json"), 80, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "tty=")) << tmux.capture("main");
  std::string screen = tmux.capture("main");
  EXPECT_NE(screen.find("Error: "), std::string::npos) << screen;
  EXPECT_NE(screen.find("exit=1"), std::string::npos) << screen;
  EXPECT_NE(screen.find("tty=cooked"), std::string::npos) << screen;
  EXPECT_EQ(pane_flag(tmux, "#{alternate_on}"), "0");
  EXPECT_EQ(pane_flag(tmux, "#{mouse_any_flag}#{mouse_button_flag}#{mouse_sgr_flag}"), "000");
}

}  // namespace
}  // namespace kelpyard::testing
