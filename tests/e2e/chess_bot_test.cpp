// A game against the local bot in the live sidecar: `kelpyard pane --activity
// chess --chess-mode bot` runs in a private tmux server, the player's move is
// typed as a user would, the bot's reply comes from its worker thread onto
// the screen, and leaving the running game appends one exact line to
// stats.jsonl.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/cli_harness.h"
#include "support/stats_line.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

std::string pane_command(const std::string& args) {
  return "'" + kelpyard_bin().string() + "' pane " + args + " 2>&1; echo \"exit=$?\"; exec sleep 120";
}

std::string stats_of(const Sandbox& sb) {
  const fs::path p = sb.data_dir / "stats.jsonl";
  return fs::exists(p) ? read_file(p) : std::string();
}

TEST(ChessBotRoad, ReplyOnScreenThenEscRecordsTheAbortedGame) {
  Sandbox sb;
  PrivateTmux tmux(sb, "", "main", pane_command("--activity chess --chess-mode bot --bot-level 2"), 120, 40);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "KelpYard bot L2 Relaxed (Black)")) << tmux.capture("main");
  ASSERT_TRUE(tmux.wait_for_text("main", "Moves: ply 0")) << tmux.capture("main");

  tmux.send_text("main", "/f3");
  tmux.send_keys("main", {"Enter"});
  // The level-2 bot answers 1.f3 with c7c5, drawn as the last move.
  ASSERT_TRUE(tmux.wait_for_text("main", "Last: c7-c5")) << tmux.capture("main");
  ASSERT_TRUE(tmux.wait_for_text("main", "Moves: ply 2")) << tmux.capture("main");
  EXPECT_EQ(stats_of(sb), "");

  tmux.send_keys("main", {"Escape"});
  ASSERT_TRUE(tmux.wait_for_text("main", "exit=0")) << tmux.capture("main");
  const std::string line = stats_of(sb);
  EXPECT_EQ(line, expected_stats_line(
                      line,
                      R"({"ts_unix":@TS@,"activity":"chess","prompt_id":"@ID@",)"
                      R"("prompt_text":"local bot level 2 (Relaxed) as white","answer_text":"f2f3 c7c5",)"
                      R"("duration_ms":@MS@,"errors":1,"attempts":1,"score":0,"chess_mode":"local_bot",)"
                      R"("chess_outcome":"aborted","chess_player_color":"white","chess_ply":2,"chess_bot_level":2,)"
                      R"("chess_moves":["f2f3","c7c5"],"chess_terminal_reason":"aborted","completed":true,)"
                      R"("success":false})"
                      "\n"));
}

}  // namespace
}  // namespace kelpyard::testing
