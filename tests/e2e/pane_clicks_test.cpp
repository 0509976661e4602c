// `kelpyard pane` clicked as a user would: a private tmux server runs it, the
// target's place is read from the pane's visible text, and a left click is
// typed into the pane as the SGR mouse report a terminal sends.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "base/json.h"
#include "support/cli_harness.h"

namespace kelpyard::testing {
namespace {

constexpr int kColumns = 90;
constexpr int kRows = 24;

// Runs the pane, then reports its exit status and stays open to be read.
std::string pane_command(const std::string& args) {
  return "'" + kelpyard_bin().string() + "' pane " + args + " 2>&1; echo \"exit=$?\"; exec sleep 120";
}

// Display columns of a UTF-8 text whose characters are one column each (the
// screens clicked here draw no wide characters).
int columns_of(std::string_view text) {
  int n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The 0-based column and row of the first place `text` is shown.
std::optional<std::pair<int, int>> locate(const std::string& screen, const std::string& text) {
  std::istringstream rows(screen);
  std::string row;
  for (int y = 0; std::getline(rows, row); ++y)
    if (auto at = row.find(text); at != std::string::npos) return std::pair{columns_of(row.substr(0, at)), y};
  return std::nullopt;
}

class PaneClicks : public ::testing::Test {
 protected:
  void start(const std::string& args, int columns = kColumns, int rows = kRows) {
    tmux.emplace(sb, "", "main", pane_command(args), columns, rows);
    ASSERT_TRUE(tmux->started()) << tmux->start_error();
  }

  // A left press and release at a 0-based cell, as an SGR mouse report.
  void click_at(int column, int row) {
    for (char end : {'M', 'm'}) {
      std::string report = fmt::format("\x1b[<0;{};{}{}", column + 1, row + 1, end);
      std::vector<std::string> args = {"send-keys", "-t", target, "-H"};
      for (unsigned char c : report) args.push_back(fmt::format("{:02x}", c));
      RunResult r = tmux->tmux(args);
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }

  // Waits until `text` is on screen, then clicks its first character.
  void click(const std::string& text) {
    std::optional<std::pair<int, int>> at;
    ASSERT_TRUE(wait_until([&] { return (at = locate(tmux->capture(target), text)).has_value(); }))
        << "not on screen: " << text << "\n"
        << tmux->capture(target);
    click_at(at->first, at->second);
  }

  bool shows(const std::string& text) { return tmux->wait_for_text(target, text); }

  std::string config_text() const { return read_file(sb.data_dir / "config.toml"); }

  Sandbox sb;
  std::optional<PrivateTmux> tmux;
  std::string target = "main";  // the pane clicked and read
};

// The footer's browse label opens the browser, an entry switches the
// activity, a clicked choice answers the quiz, and the footer's close label
// ends the pane.
TEST_F(PaneClicks, FooterBrowserAndQuizChoice) {
  start("--prompt 'ab'");
  ASSERT_TRUE(shows("READY · timer starts on your first key")) << tmux->capture(target);
  click("F2 browse");
  ASSERT_TRUE(shows("Browse activities")) << tmux->capture(target);
  click("Quick Quiz");
  ASSERT_TRUE(shows("Enter submit")) << tmux->capture(target);
  // The second choice, whatever its text: the line that begins with "B".
  click("B  ");
  // The answer is judged: the frame's title turns to the result.
  ASSERT_TRUE(shows("· result")) << tmux->capture(target);
  click("Esc close");
  ASSERT_TRUE(shows("exit=0")) << tmux->capture(target);
}

// A short pane docks the typing sprint without border or footer: rows map
// straight to body lines, the last one included.
TEST_F(PaneClicks, TypingDockRowsMapWithoutBorder) {
  start("--prompt 'ab'", 80, 12);
  ASSERT_TRUE(shows("READY · timer starts on your first key")) << tmux->capture(target);
  click("F2 drills");
  ASSERT_TRUE(shows("Browse activities")) << tmux->capture(target);
}

// Before the first key the dock offers the sprint lengths; a click on one
// refits the sprint to it (its clock shows the new limit).
TEST_F(PaneClicks, TypingLengthChoicesAreShownAndApply) {
  start("--max-seconds 30", 80, 12);
  ASSERT_TRUE(shows("15s · 30s · 1m · words")) << tmux->capture(target);
  click("1m");
  ASSERT_TRUE(shows("01:00")) << tmux->capture(target);
  click("words");
  ASSERT_TRUE(shows("UNTIMED")) << tmux->capture(target);
  click("15s");
  ASSERT_TRUE(tmux->wait_for_text_gone(target, "UNTIMED"))
      << tmux->capture(target);
  EXPECT_TRUE(shows("Typing Sprint")) << tmux->capture(target);
}

// On help, the theme label moves to the next theme and saves it.
TEST_F(PaneClicks, HelpThemeLabelSavesTheNextTheme) {
  start("--activity quiz");
  ASSERT_TRUE(shows("Enter submit")) << tmux->capture(target);
  tmux->send_keys(target, {"F1"});
  ASSERT_TRUE(shows("Shortcuts")) << tmux->capture(target);
  click("F7 theme");
  ASSERT_TRUE(wait_until([&] { return config_text().find("color_theme = \"graphite\"") != std::string::npos; }))
      << config_text();
  // Help is still up; its close label returns to the quiz.
  click("F1");
  ASSERT_TRUE(tmux->wait_for_text_gone(target, "Shortcuts"))
      << tmux->capture(target);
  EXPECT_TRUE(shows("Enter submit")) << tmux->capture(target);
}

// A click on a settings row changes it and saves that one key: the file's
// other values stay as they were, whatever the environment overrides.
TEST_F(PaneClicks, SettingsRowClickSavesOneKey) {
  {
    std::ofstream(sb.data_dir / "config.toml") << "color_theme = \"ocean\"\nsnooze_minutes = 15\n";
  }
  sb.env["KELPYARD_AUTO_EXPAND_DELAY_MS"] = "500";
  start("--activity quiz");
  ASSERT_TRUE(shows("Enter submit")) << tmux->capture(target);
  tmux->send_keys(target, {"F4"});
  ASSERT_TRUE(shows("Changes save locally as you make them")) << tmux->capture(target);
  click("Default snooze");
  ASSERT_TRUE(shows("Saved locally · Default snooze")) << tmux->capture(target);
  std::string saved = config_text();
  EXPECT_NE(saved.find("snooze_minutes = 30"), std::string::npos) << saved;
  EXPECT_NE(saved.find("color_theme = \"ocean\""), std::string::npos) << saved;
  EXPECT_EQ(saved.find("auto_expand_delay_ms = 500"), std::string::npos) << saved;
}

// Poker answer buttons drawn in short forms still take the click: a narrow
// pane cuts them to "[K label]" with one space, and a large one shows the
// short label in a box's label row. Each click saves one attempt with that
// answer.
TEST_F(PaneClicks, ShortenedPokerButtonsAnswer) {
  struct Case {
    std::string mode;
    int columns, rows;
    std::string button;  // clicked on its first character
    std::string action;
  };
  sb.env["KELPYARD_E2E_ITEM_INDEX"] = "0";
  const std::filesystem::path stats = sb.data_dir / "stats.jsonl";
  auto saved = [&] {
    const std::string text = std::filesystem::exists(stats) ? read_file(stats) : "";
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  for (const Case& c : std::vector<Case>{
           {"preflop-decision", 40, 8, "[R Raise]", "raise"},
           {"exploit-decision", 130, 60, "AI 480", "all_in"},
       }) {
    SCOPED_TRACE(c.button);
    const size_t before = saved();
    // A limit longer than the wait, so no time-out can stand in for the answer.
    const std::string args = "--activity poker --max-seconds 600 --poker-mode " + c.mode;
    if (!tmux) {
      start(args, c.columns, c.rows);
    } else {  // one server: a restarted one can race the old one's exit
      target = c.mode;
      RunResult r = tmux->tmux({"new-session", "-d", "-s", target, "-x", std::to_string(c.columns), "-y",
                                std::to_string(c.rows), pane_command(args)});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    ASSERT_TRUE(shows(c.button)) << tmux->capture(target);
    click(c.button);
    ASSERT_TRUE(wait_until([&] { return saved() == before + 1; })) << tmux->capture(target);
    ASSERT_TRUE(shows("retry")) << tmux->capture(target);
    EXPECT_EQ(saved(), before + 1);
    std::string text = read_file(stats);
    text.pop_back();  // the last line's newline
    const auto record = json::parse(text.substr(text.rfind('\n') + 1));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->at("poker_decision").at("selected_action"), c.action);
  }
}

// Agent-aware below an agent that has not started working, the pane is one
// row; its open control, clicked on that row, opens it, and the drill's
// collapse control closes it again.
TEST_F(PaneClicks, CollapsedRowOpensAndCollapseClickReturns) {
  tmux.emplace(sb, "", "main", "exec sleep 120", kColumns, kRows);
  ASSERT_TRUE(tmux->started()) << tmux->start_error();
  RunResult split = tmux->tmux({"split-window", "-v", "-l", "10", "-t", "main", "-P", "-F", "#{pane_id}",
                                pane_command("--wait-aware --activity quiz")});
  ASSERT_EQ(split.status, 0) << split.err;
  target = split.out.substr(0, split.out.find('\n'));
  click("open KelpYard");
  // Idle, the open pane offers one recommended drill; its footer starts it.
  ASSERT_TRUE(shows("ONE GOOD REP")) << tmux->capture(target);
  click("Enter start");
  ASSERT_TRUE(shows("Enter submit")) << tmux->capture(target);
  // The drill's collapse control hands the window back: one row, the agent's
  // pane focused.
  click("collapse");
  EXPECT_TRUE(wait_until([&] {
    RunResult panes = tmux->tmux({"list-panes", "-t", "main", "-F", "#{pane_id} #{pane_height} #{pane_active}"});
    return panes.out.find(target + " 1 0") != std::string::npos;
  })) << tmux->tmux({"list-panes", "-t", "main", "-F", "#{pane_id} #{pane_height} #{pane_active}"}).out;
  EXPECT_TRUE(shows("open KelpYard")) << tmux->capture(target);
}

}  // namespace
}  // namespace kelpyard::testing
