// A typing sprint played in the live sidecar: `kelpyard pane` runs in a
// private tmux server, the prompt is typed with send-keys (one wrong key,
// corrected), and the record appended to stats.jsonl is read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/activity.h"
#include "support/cli_harness.h"

namespace kelpyard::testing {
namespace {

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

// The whole road beside an agent: the agent starts working, the sidecar grows
// and offers a rep, Enter starts it, the sprint is recorded, and when the
// agent stops the pane steps aside.
TEST(TypingRoad, WaitAwareSidecarOffersARepAndRecordsIt) {
  Sandbox sb;
  sb.env["KELPYARD_EVENT_FILE"] = (sb.root / "events.tsv").string();
  PrivateTmux tmux(sb, "", "main", std::string("exec sleep 600"), 100, 40);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  auto fmt = [&](const std::string& target, const std::string& format) {
    std::string out = tmux.tmux({"display-message", "-p", "-t", target, format}).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  };
  const std::string agent = fmt("main", "#{pane_id}");
  RunResult split = tmux.tmux({"split-window", "-v", "-l", "10", "-t", agent, "-P", "-F", "#{pane_id}",
                               "'" + kelpyard_bin().string() + "' pane --wait-aware --prompt 'ab cd'"});
  ASSERT_EQ(split.status, 0) << split.err;
  std::string sidecar = split.out;
  while (!sidecar.empty() && sidecar.back() == '\n') sidecar.pop_back();
  auto height = [&] { return fmt(sidecar, "#{pane_height}"); };

  ASSERT_EQ(run_kelpyard(sb, {"hook-event", "--event", "UserPromptSubmit"}).status, 0);
  ASSERT_TRUE(wait_until([&] { return height() == "10"; })) << height();
  ASSERT_TRUE(tmux.wait_for_text(sidecar, "ONE GOOD REP")) << tmux.capture(sidecar);

  tmux.send_keys(sidecar, {"Enter"});
  ASSERT_TRUE(tmux.wait_for_text(sidecar, "READY · timer starts on your first key")) << tmux.capture(sidecar);
  tmux.send_text(sidecar, "ab cd");
  const auto stats = sb.data_dir / "stats.jsonl";
  ASSERT_TRUE(wait_until([&] { return read_file(stats).find('\n') != std::string::npos; }))
      << tmux.capture(sidecar);
  const std::string text = read_file(stats);
  ASSERT_EQ(text.find('\n'), text.size() - 1) << text;
  auto r = activity::ActivityResult::from_json(text.substr(0, text.size() - 1));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->prompt_text, "ab cd");
  EXPECT_TRUE(r->completed);
  EXPECT_EQ(r->keypresses, 5u);

  ASSERT_EQ(run_kelpyard(sb, {"hook-event", "--event", "Stop"}).status, 0);
  EXPECT_TRUE(wait_until([&] { return height() == "1" && fmt(agent, "#{pane_active}") == "1"; }))
      << height() << " " << fmt(agent, "#{pane_active}");
  EXPECT_EQ(read_file(stats), text);
}

}  // namespace
}  // namespace kelpyard::testing
