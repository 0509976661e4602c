// A typing sprint played in the live sidecar: `kelpyard pane` runs in a
// private tmux server, the prompt is typed with send-keys (one wrong key,
// corrected), and the record appended to stats.jsonl is read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "activity.h"
#include "cli/cli_harness.h"

namespace kelpyard::testing {
namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TypingRoad, SprintInTheLiveSidecarAppendsItsRecord) {
  Sandbox sb;
  const std::string command = "'" + kelpyard_bin().string() + "' pane --prompt 'ab cd'; exec sleep 120";
  PrivateTmux tmux(sb, "", "main", command, 80, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "READY · timer starts on your first key")) << tmux.capture("main");

  tmux.send_text("main", "ax");
  tmux.send_keys("main", {"BSpace"});
  tmux.send_text("main", "b cd");
  const auto stats = sb.data_dir / "stats.jsonl";
  ASSERT_TRUE(wait_until([&] { return read_file(stats).find('\n') != std::string::npos; }))
      << tmux.capture("main");

  const std::string text = read_file(stats);
  ASSERT_EQ(text.find('\n'), text.size() - 1) << text;  // exactly one line
  auto r = activity::ActivityResult::from_json(text.substr(0, text.size() - 1));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->activity, activity::ActivityKind::Typing);
  EXPECT_EQ(r->prompt_id, "custom");
  EXPECT_EQ(r->prompt_text, "ab cd");
  EXPECT_EQ(r->difficulty, typing::Difficulty::Medium);
  EXPECT_EQ(r->chars, 5u);
  EXPECT_EQ(r->keypresses, 6u);
  EXPECT_EQ(r->errors, 1u);
  EXPECT_EQ(r->backspaces, 1u);
  EXPECT_EQ(r->accuracy, 83.3);
  EXPECT_EQ(r->typing_char_stats, (typing::TypingCharStats{5, 0, 0, 0}));
  EXPECT_EQ(r->attempts, 0u);
  EXPECT_EQ(r->score, 1);
  EXPECT_TRUE(r->completed);
  EXPECT_TRUE(r->success);
  EXPECT_TRUE(r->wpm.has_value());
  EXPECT_TRUE(r->pace_consistency.has_value());

  // The result card shows the reward; leaving writes nothing more.
  ASSERT_TRUE(tmux.wait_for_text("main", "Progress banked.")) << tmux.capture("main");
  tmux.send_keys("main", {"Escape"});
  EXPECT_EQ(read_file(stats), text);
}

// A sprint left to its time limit is recorded as it stands.
TEST(TypingRoad, SprintLeftToItsTimeLimitIsRecorded) {
  Sandbox sb;
  const std::string command =
      "'" + kelpyard_bin().string() + "' pane --prompt 'ab cd' --max-seconds 2; exec sleep 120";
  PrivateTmux tmux(sb, "", "main", command, 80, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "READY · timer starts on your first key")) << tmux.capture("main");

  tmux.send_text("main", "a");
  const auto stats = sb.data_dir / "stats.jsonl";
  ASSERT_TRUE(wait_until([&] { return read_file(stats).find('\n') != std::string::npos; }))
      << tmux.capture("main");
  const std::string text = read_file(stats);
  ASSERT_EQ(text.find('\n'), text.size() - 1) << text;
  auto r = activity::ActivityResult::from_json(text.substr(0, text.size() - 1));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->activity, activity::ActivityKind::Typing);
  EXPECT_EQ(r->prompt_text, "ab cd");
  EXPECT_EQ(r->keypresses, 1u);
  EXPECT_FALSE(r->completed);
  EXPECT_GE(r->duration_ms, 2000u);
  EXPECT_TRUE(tmux.wait_for_text("main", "Practice reviewed")) << tmux.capture("main");

  // Keys after the time-out do not record the sprint again; Esc leaves.
  tmux.send_text("main", "b");
  tmux.send_keys("main", {"Escape"});
  EXPECT_TRUE(wait_until([&] {
    return tmux.tmux({"display-message", "-p", "-t", "main", "#{pane_current_command}"}).out == "sleep\n";
  })) << tmux.capture("main");
  EXPECT_EQ(read_file(stats), text);
}

// With the completion action set to move on, the recommendation card follows
// a finished sprint by itself.
TEST(TypingRoad, CompletionActionMovesOnWithoutAKey) {
  Sandbox sb;
  std::filesystem::create_directories(sb.data_dir);
  std::ofstream(sb.data_dir / "config.toml") << "completion_action = \"next_recommendation\"\n"
                                                "completion_delay_ms = 300\n";
  const std::string command = "'" + kelpyard_bin().string() + "' pane --prompt 'ab cd'; exec sleep 120";
  PrivateTmux tmux(sb, "", "main", command, 80, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "READY · timer starts on your first key")) << tmux.capture("main");

  tmux.send_text("main", "ab cd");
  const auto stats = sb.data_dir / "stats.jsonl";
  ASSERT_TRUE(wait_until([&] { return read_file(stats).find('\n') != std::string::npos; }))
      << tmux.capture("main");
  EXPECT_TRUE(tmux.wait_for_text("main", "ONE GOOD REP")) << tmux.capture("main");
  const std::string text = read_file(stats);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

}  // namespace
}  // namespace kelpyard::testing
