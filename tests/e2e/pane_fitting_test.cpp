// Lines that do not fit the sidecar, seen in a real terminal: a wait-aware
// sidecar below a stand-in agent in a private tmux server, driven with keys.
// What is too long loses whole words or whole keys, never half of one, keeps
// the side column in place, and what a short pane cannot show at once is
// reached with the keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "base/process.h"
#include "support/cli_harness.h"

namespace kelpyard::testing {
namespace {

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::vector<std::string> rows_of(const std::string& screen) {
  std::vector<std::string> rows;
  std::istringstream in(screen);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

// Columns of a row as the terminal shows them (each character one column
// here: the rows compared hold no wide characters).
std::size_t columns(const std::string& row) {
  std::size_t n = 0;
  for (unsigned char c : row)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The row framed by the sidecar's border: "│" + text padded to `inner` + "│".
std::string framed(const std::string& text, std::size_t inner) {
  return "│" + text + std::string(inner - columns(text), ' ') + "│";
}

// A sidecar of `rows` rows under a stand-in agent in a window `width` wide,
// shown as the launcher's window options show it (expanded).
class Sidecar {
 public:
  Sidecar(std::size_t width, std::size_t rows, const std::string& args)
      : tmux_(sb_, "", "main", std::string("exec sleep 600"), static_cast<int>(width), 40) {
    if (!tmux_.started()) return;
    RunResult split = tmux_.tmux({"split-window", "-v", "-l", std::to_string(rows), "-t", "=main:", "-P", "-F",
                                  "#{pane_id}",
                                  process::shell_quote(kelpyard_bin().string()) + " pane --wait-aware " + args});
    pane_ = trimmed(split.out);
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"@kelpyard-pane-id", pane_},
             {"@kelpyard-enabled", "1"},
             {"@kelpyard-active-rows", std::to_string(rows)},
             {"@kelpyard-visibility", "expanded"}})
      tmux_.tmux({"set-window-option", "-t", "=main:", name, value});
    tmux_.tmux({"resize-pane", "-t", pane_, "-y", std::to_string(rows)});
  }
  bool started() const { return tmux_.started() && !pane_.empty(); }
  std::string screen() const { return tmux_.capture(pane_); }
  std::vector<std::string> rows() const { return rows_of(screen()); }
  bool wait_for(const std::string& text) const { return tmux_.wait_for_text(pane_, text); }
  void keys(const std::vector<std::string>& keys) const {
    for (const auto& k : keys) tmux_.send_keys(pane_, {k});
  }
  // The first row that holds `text`, whole; empty when none does.
  std::string row_with(const std::string& text) const {
    for (const auto& r : rows())
      if (r.find(text) != std::string::npos) return r;
    return "";
  }
  // Whether a row reads `expected`, whole, once the screen settles (a frame
  // drawn on the way, during a resize say, may place it otherwise).
  bool shows_row(const std::string& expected) const {
    return wait_until([&] {
      const auto all = rows();
      return std::find(all.begin(), all.end(), expected) != all.end();
    });
  }

 private:
  Sandbox sb_;
  PrivateTmux tmux_;
  std::string pane_;
};

// The typing hint beside the agent names the way back to it whole, at 80
// columns: the keys nearest it give way first.
TEST(PaneFitting, TheTypingHintKeepsTheWayBackWhole) {
  Sidecar side(80, 10, "--activity typing");
  ASSERT_TRUE(side.started());
  ASSERT_TRUE(side.wait_for("Enter start")) << side.screen();
  side.keys({"Enter"});
  ASSERT_TRUE(side.wait_for("timer starts")) << side.screen();
  side.keys({"F3"});
  ASSERT_TRUE(side.wait_for("type to start ·")) << side.screen();
  EXPECT_TRUE(
      side.shows_row(framed("  type to start · Backspace edit · Ctrl-U clear · [↓ collapse] Esc -> Codex", 78)))
      << side.screen();
}

// At 140 columns in the full layout the quiz's hint row keeps the side
// column's border where every other row has it.
TEST(PaneFitting, TheQuizHintLeavesTheSideColumnInPlace) {
  Sidecar side(140, 10, "--activity quiz");
  ASSERT_TRUE(side.started());
  ASSERT_TRUE(side.wait_for("Enter start")) << side.screen();
  side.keys({"Enter"});
  side.keys({"F3"});
  ASSERT_TRUE(side.wait_for("PACK POSITION")) << side.screen();
  ASSERT_TRUE(side.wait_for("[↓ collapse] Esc -> Codex")) << side.screen();
  const auto rows = side.rows();
  std::vector<std::size_t> borders;
  for (const auto& r : rows) {
    const auto at = r.find("  │  ");
    if (at == std::string::npos) continue;
    borders.push_back(columns(r.substr(0, at)));
    if (r.find("Esc -> Codex") != std::string::npos) {
      EXPECT_NE(r.find("Enter submit · [↓ collapse] Esc -> Codex"), std::string::npos) << r;
    }
  }
  ASSERT_GE(borders.size(), 10u) << side.screen();
  EXPECT_EQ(std::count(borders.begin(), borders.end(), borders.front()), static_cast<long>(borders.size()))
      << side.screen();
  EXPECT_NE(side.row_with("A-D answer · Up/Down move · Enter submit · [↓ collapse] Esc -> Codex"), "")
      << side.screen();
}

// In the 10-row sidecar every settings row is reached with j, the read-only
// status rows at the end of a section included.
TEST(PaneFitting, EverySettingsRowIsReachedInATenRowSidecar) {
  Sidecar side(100, 10, "--activity typing");
  ASSERT_TRUE(side.started());
  ASSERT_TRUE(side.wait_for("Enter start")) << side.screen();
  side.keys({"F4"});
  ASSERT_TRUE(side.wait_for("Flow  1/5")) << side.screen();
  side.keys({"Tab", "Tab", "Tab"});
  ASSERT_TRUE(side.wait_for("Agents  4/5")) << side.screen();
  EXPECT_EQ(side.row_with("Restore sessions"), "") << side.screen();  // below the fold at first
  for (int i = 0; i < 6; ++i) side.keys({"j"});
  ASSERT_TRUE(side.wait_for("› Restore sessions")) << side.screen();
  EXPECT_TRUE(side.shows_row(framed("  Show / hide shortcut     Ctrl+G · global", 98)))
      << side.screen();
  EXPECT_TRUE(side.shows_row(framed("› Restore sessions         Project-scoped tmux", 98)))
      << side.screen();
  EXPECT_TRUE(side.shows_row(framed("Session reuse is chosen when launching KelpYard.", 98)))
      << side.screen();
}

// A help taller than the 10-row sidecar says so on its last row, and j
// scrolls to its last lines (the tmux control keys).
TEST(PaneFitting, TheHelpScrollsToItsLastLinesInATenRowSidecar) {
  Sidecar side(80, 10, "--activity poker");
  ASSERT_TRUE(side.started());
  ASSERT_TRUE(side.wait_for("Enter start")) << side.screen();
  side.keys({"Enter"});
  side.keys({"F1"});
  ASSERT_TRUE(side.wait_for("Shortcuts")) << side.screen();
  EXPECT_TRUE(side.shows_row(framed("j/k scroll · more below", 78))) << side.screen();
  EXPECT_EQ(side.row_with("Then one key:"), "") << side.screen();
  side.keys({"j", "j", "j"});
  ASSERT_TRUE(side.wait_for("Then one key:")) << side.screen();
  EXPECT_TRUE(side.shows_row(framed("Then one key: g focus | G auto | s snooze | u unsnooze | + layout | f full", 78)))
      << side.screen();
  EXPECT_EQ(side.row_with("j/k scroll"), "") << side.screen();
  side.keys({"k", "k", "k"});
  ASSERT_TRUE(side.wait_for("Shortcuts")) << side.screen();
}

// A settings explanation too long for its row ends after a whole word.
TEST(PaneFitting, ASettingsExplanationEndsAfterAWholeWord) {
  Sidecar side(100, 24, "--activity typing");
  ASSERT_TRUE(side.started());
  ASSERT_TRUE(side.wait_for("Enter start")) << side.screen();
  side.keys({"F4"});
  ASSERT_TRUE(side.wait_for("SECTIONS")) << side.screen();
  side.keys({"BTab"});
  ASSERT_TRUE(side.wait_for("Agent hooks capture")) << side.screen();
  EXPECT_TRUE(side.shows_row(
      framed(std::string(22, ' ') + "│   Agent hooks capture lifecycle names and timestamps only. Drill prompts…", 98)))
      << side.screen();
  EXPECT_TRUE(side.shows_row(
      framed("SECTIONS              │ Privacy & updates  ·  Local storage, optional sync, diagnostics, and…", 98)))
      << side.screen();
}

}  // namespace
}  // namespace kelpyard::testing
