// A game against the Lichess AI in the live sidecar: `kelpyard pane
// --activity chess --chess-mode lichess-ai` runs in a private tmux server
// against a fake Lichess service on 127.0.0.1 (the test executable takes the
// service's address from KELPYARD_TEST_LICHESS_BASE_URL). The player's move
// is typed as a user would, the AI's reply comes back through the worker
// threads, a sidecar closed with the game kept running is resumed by the
// next one, and resigning from the safe-exit dialog appends the game's one
// result line to stats.jsonl and ends the sidecar.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "base/json.h"
#include "support/cli_harness.h"
#include "support/fake_lichess.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

std::string pane_command(const std::string& args) {
  return "'" + std::string(KELPYARD_LICHESS_TEST_BIN) + "' pane " + args + " 2>&1; echo \"exit=$?\"; exec sleep 120";
}

std::string stats_of(const Sandbox& sb) {
  const fs::path p = sb.data_dir / "stats.jsonl";
  return fs::exists(p) ? read_file(p) : std::string();
}

TEST(PaneLichessRoad, PlayKeepResumeThenResignRecordsOneResult) {
  FakeLichess fake("gameE2E1", "white");
  fake.script_replies({"e7e5", "b8c6"});
  Sandbox sb;
  sb.env["KELPYARD_TEST_LICHESS_BASE_URL"] = fake.base_url();
  sb.env["LICHESS_TOKEN"] = "lip_e2e_token";
  sb.env["KELPYARD_LICHESS_TOKEN_ENV"] = std::nullopt;
  sb.env["KELPYARD_PROJECT_ID"] = "proje2e";
  const std::string args = "--activity chess --chess-mode lichess-ai --lichess-level 3 --lichess-color white";
  PrivateTmux tmux(sb, "", "main", pane_command(args), 120, 40);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "your move")) << tmux.capture("main");
  EXPECT_EQ(fake.count("POST", "/api/challenge/ai"), 1u);
  EXPECT_EQ(fake.requests().front().authorization, "Bearer lip_e2e_token");

  tmux.send_text("main", "/e2e4");
  tmux.send_keys("main", {"Enter"});
  ASSERT_TRUE(tmux.wait_for_text("main", "e7-e5")) << tmux.capture("main");
  EXPECT_EQ(fake.moves(), (std::vector<std::string>{"e2e4", "e7e5"}));

  // Ctrl-C keeps the game running at the service and ends the sidecar.
  tmux.send_keys("main", {"C-c"});
  ASSERT_TRUE(tmux.wait_for_text("main", "exit=0")) << tmux.capture("main");
  EXPECT_EQ(stats_of(sb), "");
  const std::string kept = read_file(sb.data_dir / "lichess-games" / "proje2e.json");
  EXPECT_NE(kept.find("\"safe_exit_disposition\": \"retained\""), std::string::npos) << kept;

  // A new sidecar of the same project, in a session of its own.
  RunResult again = tmux.tmux({"new-session", "-d", "-s", "again", "-x", "120", "-y", "40", pane_command(args)});
  ASSERT_EQ(again.status, 0) << again.err;
  ASSERT_TRUE(tmux.wait_for_text("again", "e7-e5")) << tmux.capture("again");
  EXPECT_EQ(fake.count("POST", "/api/challenge/ai"), 1u) << "the same game goes on";
  tmux.send_text("again", "/g1f3");
  tmux.send_keys("again", {"Enter"});
  ASSERT_TRUE(tmux.wait_for_text("again", "b8-c6")) << tmux.capture("again");

  tmux.send_keys("again", {"Escape"});
  ASSERT_TRUE(tmux.wait_for_text("again", "Resign and close")) << tmux.capture("again");
  tmux.send_keys("again", {"2"});
  ASSERT_TRUE(tmux.wait_for_text("again", "exit=0")) << tmux.capture("again");
  EXPECT_EQ(fake.count("POST", "/api/board/game/gameE2E1/resign"), 1u);

  const std::string stats = stats_of(sb);
  ASSERT_EQ(std::count(stats.begin(), stats.end(), '\n'), 1) << stats;
  auto line = json::parse(stats.substr(0, stats.find('\n')));
  ASSERT_TRUE(line) << stats;
  EXPECT_EQ(line->at("activity").get<std::string>(), "chess");
  EXPECT_EQ(line->at("prompt_id").get<std::string>(), "gameE2E1");
  EXPECT_EQ(line->at("chess_mode").get<std::string>(), "lichess_ai");
  EXPECT_EQ(line->at("chess_outcome").get<std::string>(), "resignation_loss");
  EXPECT_EQ(line->at("chess_player_color").get<std::string>(), "white");
  EXPECT_EQ(line->at("chess_moves").dump(), R"(["e2e4","e7e5","g1f3","b8c6"])");
  EXPECT_EQ(line->at("chess_bot_level").get<int>(), 3);
  EXPECT_TRUE(line->at("completed").get<bool>());
  EXPECT_FALSE(line->at("success").get<bool>());
  const std::string record = read_file(sb.data_dir / "lichess-games" / "proje2e.json");
  EXPECT_NE(record.find("\"result_recorded\": true"), std::string::npos) << record;
}

}  // namespace
}  // namespace kelpyard::testing
