/*
 * Draws the typing and quiz bodies at chosen sizes and compares the resulting lines as plain text,
 * display columns and, where colour matters, span styles. Small builders make a session and its
 * inputs from one fixed instant, a draw function turns them into lines, and the row helpers
 * flatten those lines for the checks. Sizes come in pairs on both sides of a limit, so a moved
 * threshold fails one of the two.
 */
#include "pane/view/layout.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pane/view/text_layout.h"
#include "pane/view/theme.h"

namespace kelpyard::pane {
namespace {

using namespace std::chrono_literals;
using tui::Color;
using tui::Line;

// Keys and quiz sessions are stamped from this fixed instant, which keeps timers independent of
// the real clock.
const time::MonoInstant t0 = time::MonoInstant(std::chrono::hours(100));

std::vector<std::string> rows(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(line_plain_text(l));
  return out;
}

// The display column where `needle` begins in the row, or npos.
std::size_t column_of(const std::string& row, std::string_view needle) {
  // The search gives a byte offset, but box-drawing characters take three bytes and one column, so
  // the text before the match is measured. A failed search passes npos through.
  const auto at = row.find(needle);
  return at == std::string::npos ? at : terminal_text_width(std::string_view(row).substr(0, at));
}

// The text may run across several spans of one row, but a phrase wrapped over two rows is not
// found.
bool has_row(const std::vector<Line>& lines, std::string_view text) {
  for (const auto& r : rows(lines))
    if (r.find(text) != std::string::npos) return true;
  return false;
}

BodyInputs full_inputs() {
  BodyInputs in;
  in.preset = config::LayoutPreset::Full;
  in.now = t0 + 2s;
  return in;
}

// Types the given keys 100ms apart into a fixed prompt of 25 characters. The third key lands at t0
// + 200ms, well before the t0 + 2s at which full_inputs draws.
typing::TypingSession sprint(std::u32string keys) {
  typing::TypingSession s("p", "the quick brown fox jumps", typing::Difficulty::Medium);
  auto at = t0;
  for (char32_t c : keys) {
    s.handle_char_at(c, at);
    at += 100ms;
  }
  return s;
}

// The first call meets every condition; each later one breaks a single condition (width, height,
// the flag, the preset, an unfinished session) and must lose the rail.
TEST(TypingBody, FullScreenLayoutOnlyWithFullPresetAtSize) {
  const auto s = sprint(U"");
  BodyInputs in = full_inputs();
  EXPECT_TRUE(has_row(typing_body_lines(s, in, 10, 100, false), "THIS REP"));
  EXPECT_FALSE(has_row(typing_body_lines(s, in, 10, 99, false), "THIS REP"));
  EXPECT_FALSE(has_row(typing_body_lines(s, in, 9, 100, false), "THIS REP"));
  EXPECT_FALSE(has_row(typing_body_lines(s, in, 10, 100, true), "THIS REP"));
  in.preset = config::LayoutPreset::Large;
  EXPECT_FALSE(has_row(typing_body_lines(s, in, 30, 150, false), "THIS REP"));
  in.preset = config::LayoutPreset::Full;
  auto done = sprint(U"the quick brown fox jumps");
  // Without this guard the last check could pass or fail for a session that is still running.
  ASSERT_TRUE(done.finished());
  EXPECT_FALSE(has_row(typing_body_lines(done, in, 10, 100, false), "THIS REP"));
}

TEST(TypingBody, FullScreenRowsBeforeTheFirstKey) {
  BodyInputs in = full_inputs();
  auto lines = typing_fullscreen_lines(sprint(U""), in, 10, 100);
  ASSERT_EQ(lines.size(), 10u);
  // Rail 24 columns, main 100 - 33 = 67, two columns of indent.
  // Rows compared whole: two blanks, the main column padded to 67, the
  // separator, the rail cut to 24 and not padded.
  auto row = [&](std::string main, std::string rail) {
    // The padding is counted in columns because "·" takes two bytes. The main text must not exceed
    // 67 columns, or the unsigned subtraction wraps.
    return "  " + main + std::string(67 - terminal_text_width(main), ' ') + "  │  " + rail;
  };
  // The timer and "Esc close" end flush with the main column: 24 + 40 + 3 = 67 and 25 + 33 + 9 =
  // 67.
  const std::vector<std::string> whole = {
      row("KelpYard / Typing Sprint" + std::string(40, ' ') + "30s", "THIS REP"),
      row("Solo practice · one clean excerpt", "READY"),
      row("", "Timer starts on first ke"),
      row("the quick brown fox jumps", "5 words · 25 chars"),
      row("", ""),
      row("F2 drills  ·  F3 windowed" + std::string(33, ' ') + "Esc close", "LOCAL-ONLY"),
      row("", "Prompt stays on this dev"),
      row("", ""),
      row("", ""),
      row("", ""),
  };
  EXPECT_EQ(rows(lines), whole);

  // From 120 columns the rail is 28 wide and the main column W - 37.
  auto wide = rows(typing_fullscreen_lines(sprint(U""), in, 10, 120));
  // The separator follows two columns of indent, the main column of 120 - 37 = 83 and two blanks.
  EXPECT_EQ(column_of(wide[0], "│"), 2u + 83 + 2);
  EXPECT_NE(wide[2].find("│  Timer starts on first key"), std::string::npos);
  auto narrow = rows(typing_fullscreen_lines(sprint(U""), in, 10, 119));
  // One column less brings back the 24-column rail, so the main column is wider here: 119 - 33 =
  // 86.
  EXPECT_EQ(column_of(narrow[0], "│"), 2u + 86 + 2);
}

TEST(TypingBody, RailCountsWordsAtEveryUnicodeBlank) {
  // A no-break space and an ideographic space separate words as well.
  typing::TypingSession s("p", "alpha\u00a0beta\u3000gamma delta", typing::Difficulty::Medium);
  // The count is of characters, not bytes: 19 letters and three blanks make 22.
  const auto got = rows(typing_fullscreen_lines(s, full_inputs(), 10, 100));
  EXPECT_TRUE(got[3].ends_with("│  4 words · 22 chars")) << got[3];
}

TEST(TypingBody, RailErrors) {
  BodyInputs in = full_inputs();
  // The third key should be "e", so "x" is the one error.
  auto one = typing_fullscreen_lines(sprint(U"thx"), in, 12, 120);
  EXPECT_TRUE(has_row(one, "1 live error")) << testing::PrintToString(rows(one));
  // The check above would also match the plural, so the singular needs this second look.
  EXPECT_FALSE(has_row(one, "1 live errors"));
  EXPECT_TRUE(has_row(one, "Backspace repairs the line"));
  auto clean = typing_fullscreen_lines(sprint(U"the"), in, 12, 120);
  EXPECT_TRUE(has_row(clean, "0 live errors"));
  // Three of 25 characters are 12%.
  EXPECT_TRUE(has_row(clean, "12% complete"));
  EXPECT_FALSE(has_row(clean, "Backspace repairs the line"));
  // Plain text carries no colour, so the span holding the count is looked up to check its style.
  for (const auto& l : clean)
    for (const auto& s : l.spans)
      if (s.content == "0 live errors") {
        EXPECT_EQ(s.style.fg, Color::light_green);
      }
  // Every character deleted again: READY once more.
  auto back = sprint(U"th");
  back.backspace();
  back.backspace();
  EXPECT_TRUE(has_row(typing_fullscreen_lines(back, in, 12, 100), "READY"));
}

// The agent's name shows up in the waiting label alone; the two practice labels ignore it.
TEST(TypingBody, DrillContextLabels) {
  EXPECT_EQ(drill_context_label(DrillContext::standalone, "Codex"), "Solo practice");
  EXPECT_EQ(drill_context_label(DrillContext::optional_practice, "Codex"), "Optional practice");
  EXPECT_EQ(drill_context_label(DrillContext::agent_wait, "Claude"), "Claude working");
}

quiz::QuizSession quiz_session(std::size_t choices = 4) {
  quiz::QuizQuestion q;
  q.id = "git/q1";
  q.source_label = "Git";
  q.prompt = "Which command shows the staged diff?";
  q.choices = {"git diff --cached", "git log", "git show", "git status"};
  // Shrinks the list from its end. The answer is index 0, so it stays valid for one to four
  // choices; a larger number would add empty choices.
  q.choices.resize(choices);
  q.answer_index = 0;
  q.explanation = "The cached form compares the index with HEAD.";
  q.number = 3;
  q.total = 12;
  q.skill_tags = {"git", "staging"};
  return quiz::QuizSession(q, t0);
}

TEST(QuizBody, ViewBySize) {
  BodyInputs in;
  in.progress.level = 2;
  in.progress.level_percent = 45;
  in.progress.day_streak = 1;
  in.success_streak = 4;
  auto s = quiz_session();
  // 96 columns is the narrowest width here that shows the rail; the 95-column case below loses it
  // even with more rows.
  auto railed = quiz_body_lines(s, in, 20, 96);
  EXPECT_EQ(railed.size(), 20u);
  EXPECT_TRUE(has_row(railed, "│  PACK POSITION"));
  // Rows with a separator must be filled out to the full width, rail included.
  for (const auto& l : railed)
    if (line_plain_text(l).find("│") != std::string::npos) {
      EXPECT_EQ(spans_width(l.spans), 96u);
    }
  // 200 columns: the block is 112 wide, centred.
  auto wide = quiz_body_lines(s, in, 20, 200);
  for (const auto& r : rows(wide))
    if (r.find("PACK POSITION") != std::string::npos) {
      // The left margin is (200 - 112) / 2 = 44, followed by 83 main columns and two blanks.
      EXPECT_EQ(column_of(r, "│"), 44u + 83 + 2);
    }

  auto alone = quiz_body_lines(s, in, 30, 95);
  EXPECT_FALSE(has_row(alone, "PACK POSITION"));
  EXPECT_EQ(alone.size(), 30u);
  for (const auto& l : alone) EXPECT_LE(spans_width(l.spans), 95u);

  // Either limit is enough for the compact form: 55 columns with plenty of rows, or 6 rows with
  // plenty of columns.
  for (auto [h, w] : {std::pair<std::size_t, std::size_t>{30, 55}, {6, 80}}) {
    auto compact = rows(quiz_body_lines(s, in, h, w));
    EXPECT_TRUE(has_row(quiz_body_lines(s, in, h, w), "A-D answer · Up/Down move · Enter submit")) << h << "x" << w;
  }
}

TEST(QuizBody, PackRail) {
  BodyInputs in;
  in.progress.level = 2;
  in.progress.level_percent = 45;
  in.progress.day_streak = 1;
  in.success_streak = 4;
  auto rail = rows(quiz_pack_rail_lines(quiz_session(2), in));
  const std::vector<std::string> want = {
      "PACK POSITION", "Question 3 / 12", "[█████───────────────]", "Easy · ~30s target",
      "Skill · staging", "", "TODAY", "Streak 4", "Level 2 · 45%", "", "ONE DECISION", "A-B answers",
      "Esc returns to Codex"};
  ASSERT_EQ(rail.size(), want.size());
  // The bar is skipped here and compared below with progress_bar_text: question 3 of 12 is 25%,
  // drawn 18 cells wide.
  for (std::size_t i = 0; i < want.size(); ++i)
    if (i != 2) {
      EXPECT_EQ(rail[i], want[i]) << i;
    }
  EXPECT_EQ(rail[2], progress_bar_text(25, 18));
  EXPECT_EQ(quiz_answer_range(quiz_session(4).question), "A-D");
  auto five = quiz_session(4);
  five.question.choices.push_back("fifth");
  // The range stops at D even when a fifth choice exists.
  EXPECT_EQ(quiz_answer_range(five.question), "A-D");
}

TEST(QuizBody, CompactList) {
  auto s = quiz_session();
  s.cursor = 9;  // held at the last choice
  auto lines = quiz_compact_list_lines(s, 8, 50);
  auto r = rows(lines);
  EXPECT_TRUE(has_row(lines, "Which command shows the staged diff?"));
  EXPECT_TRUE(has_row(lines, "› D  git status"));
  EXPECT_TRUE(has_row(lines, "  A  git diff --cached"));

  // Index 2 is choice C while the answer is index 0, so this is a wrong pick and its text must
  // turn red.
  s.chosen = 2;
  auto answered = quiz_compact_list_lines(s, 12, 50);
  EXPECT_TRUE(has_row(answered, "  C  git show"));
  for (const auto& l : answered)
    if (l.spans.size() >= 2 && l.spans.back().content == "git show") {
      EXPECT_EQ(l.spans.back().style, tui::fg(Color::red).bold());
    }
  EXPECT_TRUE(has_row(answered, "Your answer: "));

  // Five rows: the choices give way to the outcome block under the prompt.
  auto tight = quiz_compact_list_lines(s, 5, 50);
  EXPECT_FALSE(has_row(tight, "  A  git diff --cached"));
  auto tr = rows(tight);
  // Stops the test before the first row is read from an empty list.
  ASSERT_FALSE(tr.empty());
  EXPECT_NE(tr[0].find("Which command"), std::string::npos);
}

}  // namespace
}  // namespace kelpyard::pane
