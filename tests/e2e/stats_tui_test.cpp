// `kelpyard stats tui` in a real terminal: a private tmux server runs it, keys
// are sent as a user would type them, and the pane is read back.
#include <gtest/gtest.h>

#include <fstream>

#include "core/activity.h"
#include "support/cli_harness.h"

namespace kelpyard::testing {
namespace {

std::string pane_flag(const PrivateTmux& tmux, const std::string& format) {
  RunResult r = tmux.tmux({"display-message", "-p", "-t", "main", format});
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

void write_record(const Sandbox& sb) {
  activity::ActivityResult r;
  r.ts_unix = activity::now_unix();
  r.activity = activity::ActivityKind::Typing;
  r.prompt_id = "accuracy-1";
  r.prompt_text = "the quick brown fox";
  r.wpm = 48.0;
  r.accuracy = 97.0;
  r.attempts = 1;
  r.completed = true;
  r.success = true;
  std::filesystem::create_directories(sb.data_dir);
  std::ofstream(sb.data_dir / "stats.jsonl") << r.to_json() << "\n";
}

// After the dashboard ends the pane reports its exit status and whether the
// terminal is back in cooked mode, then stays open to be read.
std::string pane_command() {
  return "'" + kelpyard_bin().string() +
         "' stats tui; echo \"exit=$?\"; "
         "if stty -a | grep -q -- -icanon; then echo tty=raw; else echo tty=cooked; fi; exec sleep 120";
}

TEST(StatsTuiCliTest, DrawsRedrawsAndQuitsRestoringTheTerminal) {
  const std::vector<std::string> quit_keys = {"q", "Q", "Escape", "C-q"};
  for (std::size_t i = 0; i < quit_keys.size(); ++i) {
    SCOPED_TRACE(quit_keys[i]);
    Sandbox sb;
    if (i == 0) write_record(sb);
    PrivateTmux tmux(sb, "", "main", pane_command(), 80, 24);
    ASSERT_TRUE(tmux.started()) << tmux.start_error();

    ASSERT_TRUE(tmux.wait_for_text("main", "q/Esc quit | kelpyard stats reset --backup")) << tmux.capture("main");
    std::string screen = tmux.capture("main");
    EXPECT_NE(screen.find("┌ KelpYard | stats ─"), std::string::npos) << screen;
    EXPECT_NE(screen.find(i == 0 ? "Today-ready snapshot | 1 recent record(s)" : "No stats yet"), std::string::npos)
        << screen;
    EXPECT_EQ(pane_flag(tmux, "#{alternate_on}"), "1");
    EXPECT_EQ(pane_flag(tmux, "#{cursor_flag}"), "0");
    EXPECT_EQ(pane_flag(tmux, "#{mouse_any_flag}#{mouse_button_flag}#{mouse_sgr_flag}"), "000");

    if (i == 0) {
      // Other keys and a resize only redraw, at the new size.
      tmux.send_keys("main", {"x", "Enter", "F1", "Up"});
      ASSERT_EQ(tmux.tmux({"resize-window", "-t", "main", "-x", "50", "-y", "12"}).status, 0);
      std::string top = "┌ KelpYard | stats ";
      for (int k = 0; k < 50 - 2 - 18; ++k) top += "─";
      top += "┐";
      EXPECT_TRUE(tmux.wait_for_text("main", top + "\n")) << tmux.capture("main");
      EXPECT_EQ(pane_flag(tmux, "#{alternate_on}"), "1");
    }

    tmux.send_keys("main", {quit_keys[i]});
    ASSERT_TRUE(tmux.wait_for_text("main", "tty=")) << tmux.capture("main");
    screen = tmux.capture("main");
    EXPECT_NE(screen.find("exit=0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("tty=cooked"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("KelpYard | stats"), std::string::npos) << screen;  // back on the main screen
    EXPECT_EQ(pane_flag(tmux, "#{alternate_on}"), "0");
    EXPECT_EQ(pane_flag(tmux, "#{cursor_flag}"), "1");
  }
}

TEST(StatsTuiCliTest, ShowsTheRecordsTheTextSummaryCounts) {
  // Cut-short appends and blank lines among the newest lines: the dashboard
  // and `stats` take the same window, so they report the same records.
  const std::string now = std::to_string(activity::now_unix());
  auto quiz = [&](const std::string& id) {
    return "{\"ts_unix\":" + now + ",\"activity\":\"quiz\",\"prompt_id\":\"" + id +
           "\",\"completed\":true,\"success\":true}\n";
  };
  const std::string cut = "{\"ts_unix\":" + now + ",\"activity\":\"quiz\",\"prompt_te\n";
  struct Case {
    std::string what, text, last, want;
  };
  const std::vector<Case> cases = {
      {"cut lines between the records", quiz("a") + cut + quiz("b") + cut + quiz("c") + cut, "3", "3"},
      {"blank lines between the records", quiz("a") + "\n\n" + quiz("b") + "  \n" + quiz("c") + "\n", "2", "2"},
      {"fewer records than asked", cut + quiz("a") + "\n" + quiz("b"), "5", "2"},
      {"--last 0 shows the newest record", quiz("a") + quiz("b") + cut + "\n", "0", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    std::filesystem::create_directories(sb.data_dir);
    std::ofstream(sb.data_dir / "stats.jsonl", std::ios::binary) << c.text;
    if (c.last != "0") {
      const RunResult text = run_kelpyard(sb, {"stats", "--last", c.last});
      ASSERT_EQ(text.status, 0) << text.err;
      EXPECT_NE(text.out.find("Recent records: " + c.want + "\n"), std::string::npos) << text.out;
    }
    const std::string command = "'" + kelpyard_bin().string() + "' stats --last " + c.last + " tui; exec sleep 120";
    PrivateTmux tmux(sb, "", "main", command, 80, 24);
    ASSERT_TRUE(tmux.started()) << tmux.start_error();
    ASSERT_TRUE(tmux.wait_for_text("main", "q/Esc quit")) << tmux.capture("main");
    const std::string screen = tmux.capture("main");
    EXPECT_NE(screen.find("Today-ready snapshot | " + c.want + " recent record(s)"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Success " + c.want + "/" + c.want + " "), std::string::npos) << screen;
    tmux.send_keys("main", {"q"});
  }
}

TEST(StatsTuiCliTest, ReadErrorIsReportedWithoutTakingTheTerminal) {
  Sandbox sb;
  std::filesystem::create_directories(sb.data_dir);
  std::ofstream(sb.data_dir / "stats.jsonl") << "{\"ts_unix\": 1}\n\xff\n";
  RunResult r = run_kelpyard(sb, {"stats", "tui"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  EXPECT_EQ(r.out, "");  // no escape sequences were written
}

}  // namespace
}  // namespace kelpyard::testing
