/*
 * Renders typing sprints at chosen sizes and instants and compares the rows, and in places the
 * span styles, with exact expectations. Most tests build a session with typed(), or key by key
 * when a correction is needed, and then pass it to the prompt rows, the dock or the focus card.
 * Time is passed in wherever it matters, so speeds and countdowns follow from the key times:
 * changing a key or a step changes the expected text. The styles hold colour roles such as
 * kPanelRole, not the colours of a theme.
 */
#include "pane/view/typing_view.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pane/view/frame_inputs.h"
#include "pane/view/text_layout.h"
#include "pane/view/theme.h"

namespace kelpyard::pane {
namespace {

using namespace std::chrono_literals;
using tui::Color;
using tui::Line;
using tui::Modifier;
using typing::Duration;
using typing::MonoInstant;
using typing::TypingSession;

// A fixed start instant. Key times and render times are offsets from it, so the figures in the
// expected rows come out the same on every run.
const MonoInstant t0 = MonoInstant(std::chrono::hours(1000));

// Key number i is struck at t0 + i * step, so n keys span n - 1 steps. Characters go in as they
// are, with no notation for a correction; tests that need one call backspace() on the session
// themselves.
TypingSession typed(std::string prompt, std::u32string keys, Duration step = 100ms) {
  TypingSession s("p", std::move(prompt), typing::Difficulty::Medium);
  MonoInstant at = t0;
  for (char32_t c : keys) {
    s.handle_char_at(c, at);
    at += step;
  }
  return s;
}

std::vector<std::string> rows(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(line_plain_text(l));
  return out;
}

std::string sp(size_t n) { return std::string(n, ' '); }

bool has(const tui::Style& s, Modifier m) { return s.add_modifier.contains(m); }

// ---------------------------------------------------------------- prompt rows

TEST(TypingPromptRows, ColoursWrongPositionsAndMarksTheCursor) {
  const std::string prompt = "abcdefghij klmnopqrst uvwxyz1234";  // 32 graphemes
  // X stands where the prompt has c, and Y where it has h, so positions 2 and 7 are wrong. Ten
  // keys put the cursor on position 10, the blank between the words.
  auto s = typed(prompt, U"abXdefgYij");                             // two wrong of ten
  const auto out = typing_styled_prompt_rows(s, 80, 1);
  ASSERT_EQ(out.size(), 1u);
  const auto& spans = out[0].spans;
  // One span per grapheme. The prompt is plain ASCII, so its byte count is also its number of
  // graphemes.
  ASSERT_EQ(spans.size(), prompt.size());
  for (size_t p = 0; p < 10; ++p) {
    const bool wrong = p == 2 || p == 7;
    EXPECT_EQ(spans[p].content, std::string(1, prompt[p])) << p;  // wrong keys show the prompt's grapheme
    EXPECT_EQ(spans[p].style.fg, wrong ? Color::red : Color::light_green) << p;
    EXPECT_TRUE(has(spans[p].style, Modifier::bold));
    // A cue besides the colour, for a screen without colours.
    EXPECT_EQ(has(spans[p].style, Modifier::underlined), wrong) << p;
  }
  EXPECT_TRUE(has(spans[10].style, Modifier::rapid_blink));
  for (size_t p = 10; p < spans.size(); ++p) {
    EXPECT_EQ(spans[p].style.fg, Color::gray) << p;
    if (p > 10) {
      EXPECT_TRUE(spans[p].style.add_modifier.empty()) << p;
    }
  }
}

TEST(TypingPromptRows, ExtraInputIsRedAndTheLastSpanCarriesTheSlowBlink) {
  auto s = typed("ab", U"axcd");  // a wrong key keeps the sprint open
  const auto out = typing_styled_prompt_rows(s, 80, 1);
  const auto& spans = out[0].spans;
  // Position 1 shows the prompt's b although x was typed; c and d lie past the prompt, so the
  // typed characters themselves are shown.
  ASSERT_EQ(rows(out)[0], "abcd");
  EXPECT_EQ(spans[1].style.fg, Color::red);
  EXPECT_EQ(spans[2].style.fg, Color::red);
  EXPECT_EQ(spans[3].style.fg, Color::red);
  for (size_t p = 1; p < 4; ++p) EXPECT_TRUE(has(spans[p].style, Modifier::underlined)) << p;
  EXPECT_FALSE(has(spans[0].style, Modifier::underlined));
  // All of the prompt is covered, so there is no next cell to mark with the rapid blink; the slow
  // blink goes on the last cell instead.
  EXPECT_TRUE(has(spans[3].style, Modifier::slow_blink));
  EXPECT_FALSE(has(spans[2].style, Modifier::slow_blink));
  for (const auto& sp : spans) EXPECT_FALSE(has(sp.style, Modifier::rapid_blink));
}

TEST(TypingPromptRows, UntouchedEmptyPromptIsOneMarkedBlank) {
  TypingSession s("p", "", typing::Difficulty::Easy);
  // Without text there would be no cell to carry the cursor, so one blank is made for it. The
  // second row is empty filling up to the two rows asked for.
  const auto out = typing_styled_prompt_rows(s, 10, 2);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[0].spans.size(), 1u);
  EXPECT_EQ(out[0].spans[0].content, " ");
  EXPECT_TRUE(has(out[0].spans[0].style, Modifier::slow_blink));
  EXPECT_TRUE(out[1].spans.empty());
}

TEST(TypingPromptRows, WrapsAfterTheLastBlankAndCutsLongWordsHard) {
  // The blank at a break stays at the end of its row, so no character is lost: "alpha beta " is 11
  // columns, and gamma would not fit in the 12. Rows that are not needed come back empty up to the
  // count asked for.
  TypingSession words("p", "alpha beta gamma", typing::Difficulty::Easy);
  EXPECT_EQ(rows(typing_styled_prompt_rows(words, 12, 3)),
            (std::vector<std::string>{"alpha beta ", "gamma", ""}));
  TypingSession word("p", "abcdefghijkl xy", typing::Difficulty::Easy);
  // "fghij" fills the second row, and the rest of the word shares the third with the next one: "kl
  // xy" is exactly 5 columns.
  EXPECT_EQ(rows(typing_styled_prompt_rows(word, 5, 4)),
            (std::vector<std::string>{"abcde", "fghij", "kl xy", ""}));
  // A blank that would start a row stays at its front: there is no earlier blank to break after.
  EXPECT_EQ(rows(typing_styled_prompt_rows(word, 4, 4)),
            (std::vector<std::string>{"abcd", "efgh", "ijkl", " xy"}));
}

TEST(TypingPromptRows, WideGraphemesCountTheirColumns) {
  TypingSession s("p", "日本語 です", typing::Difficulty::Easy);
  // Three wide graphemes and a blank make 3 * 2 + 1 = 7 columns, which just fits.
  EXPECT_EQ(rows(typing_styled_prompt_rows(s, 7, 2)), (std::vector<std::string>{"日本語 ", "です"}));
}

TEST(TypingPromptRows, WindowScrollsOnlyToKeepTheCursorRowLast) {
  // Five rows of "abc " (width 4), so row r holds graphemes 4r..4r+3.
  const std::string prompt = "abc abc abc abc abc";
  // Types the first 4 * row graphemes correctly, which puts the cursor on the first cell of that
  // row, then shows three of the five rows.
  auto on_row = [&](size_t row) {
    std::u32string keys;
    for (size_t i = 0; i < row * 4; ++i) keys.push_back(static_cast<char32_t>(prompt[i]));
    return typing_styled_prompt_rows(typed(prompt, keys), 4, 3);
  };
  // Gives the index of the shown row that holds the cursor mark, or the number of rows when no
  // cell is marked, so a missing mark cannot pass for row 0.
  auto first_marked = [](const std::vector<Line>& rs) {
    for (size_t i = 0; i < rs.size(); ++i)
      for (const auto& s : rs[i].spans)
        if (has(s.style, Modifier::rapid_blink)) return i;
    return rs.size();
  };
  // The window starts at cursor row - 2 but not before row 0. For row 3 it starts at 1 and the
  // mark is at index 2; for row 1 it stays at 0.
  EXPECT_EQ(first_marked(on_row(3)), 2u);  // rows 1..3 shown
  EXPECT_EQ(first_marked(on_row(1)), 1u);  // rows 0..2 shown
  EXPECT_EQ(first_marked(on_row(4)), 2u);  // rows 2..4 shown

  auto done = typed("abc abc abc abc abc", U"abc abc abc abc abc");
  ASSERT_TRUE(done.finished());
  const auto out = typing_styled_prompt_rows(done, 4, 3);
  // A finished sprint shows the prompt from its top again. The third row proves it: the last row
  // of the prompt has no blank at its end, so a window on rows 2 to 4 would finish with "abc".
  EXPECT_EQ(rows(out), (std::vector<std::string>{"abc ", "abc ", "abc "}));
  for (const auto& r : out)
    for (const auto& s : r.spans) EXPECT_FALSE(has(s.style, Modifier::slow_blink | Modifier::rapid_blink));
}

TEST(TypingPromptRows, TextPastThePromptWrapsAndScrollsWithTheCursor) {
  // Prompt "ax", typed "ab cd ef gh": rows "ax ", "cd ", "ef ", "gh" at
  // width 3, the window on the last two, the mark on the last cell.
  const auto s = typed("ax", U"ab cd ef gh");
  const auto out = typing_styled_prompt_rows(s, 3, 2);
  EXPECT_EQ(rows(out), (std::vector<std::string>{"ef ", "gh"}));
  ASSERT_EQ(out[1].spans.size(), 2u);
  EXPECT_TRUE(has(out[1].spans[1].style, Modifier::slow_blink));
  // Each cell shown here lies past the prompt, and all of that counts as wrong input, the blank
  // after "ef" included.
  for (const auto& row : out)
    for (const auto& sp : row.spans) EXPECT_TRUE(has(sp.style, Modifier::underlined)) << sp.content;
}

TEST(TypingPromptRows, TypingDemoPutsTheCursorAtTheEndPastHalfway) {
  auto s = typed("abcdef", U"abcd");
  ViewSwitches demo_switches;
  // Four of six graphemes are typed, so the real cursor is at position 4. The demo switch moves
  // the mark to the last cell, as if the text were done.
  demo_switches.smoke_typing_demo = true;
  const auto demo = typing_styled_prompt_rows(s, 80, 1, demo_switches.demo_cursor_at_end());
  // With this second switch also on, the demo no longer moves the cursor, and the mark is back at
  // position 4.
  demo_switches.smoke_combined = true;
  const auto combined = typing_styled_prompt_rows(s, 80, 1, demo_switches.demo_cursor_at_end());
  EXPECT_TRUE(has(demo[0].spans[5].style, Modifier::slow_blink));
  EXPECT_FALSE(has(demo[0].spans[4].style, Modifier::rapid_blink));
  EXPECT_TRUE(has(combined[0].spans[4].style, Modifier::rapid_blink));
}

TEST(TypingPromptRows, TrimKeepsAtLeastOneRow) {
  // Only empty rows at the end are removed, never those between text, and one row is kept even if
  // all are empty.
  EXPECT_EQ(trim_empty_typing_prompt_rows({Line(), Line()}).size(), 1u);
  EXPECT_EQ(trim_empty_typing_prompt_rows({Line("a"), Line(), Line("b"), Line()}).size(), 3u);
}

// ---------------------------------------------------------------- timer text

TEST(TypingRemainingTime, Formats) {
  auto s = typed("abcdef", U"a");
  TypingSession idle("p", "abc", typing::Difficulty::Easy);
  struct Case {
    const TypingSession* session;
    uint64_t limit;
    Duration elapsed;
    const char* text;
  };
  // A limit of 3600 means a sprint without a time limit. From a minute up the text is mm:ss, as 80
  // - 5 = 75 gives 01:15; below that it is seconds alone. A second that has begun still counts, so
  // 8.5 seconds read 09s, and an overrun stays at 00s. The idle session has no first key, so its
  // clock stands at the full limit however late the instant.
  const std::vector<Case> cases = {
      {&s, 3600, 5s, "UNTIMED"}, {&s, 30, 31s, "00s"},  {&idle, 90, 0s, "01:30"},
      {&s, 80, 5s, "01:15"},     {&s, 10, 1500ms, "09s"}, {&idle, 59, 100s, "59s"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(typing_remaining_time_text(*c.session, c.limit, t0 + c.elapsed), c.text) << c.limit;
}

// ---------------------------------------------------------------- dock

TEST(TypingDockTwoSidedLine, RightKeepsItsTextAndLeftIsCutFirst) {
  // The last two arguments are the width and the indent, which is also kept free on the right: 2 +
  // 9 + 2 + 5 = 18 of 20 columns. The left text gives way to the right text and one blank: 16 - 2
  // * 1 - 5 - 1 = 8 columns, "a long l".
  EXPECT_EQ(line_plain_text(typing_dock_two_sided_line(Line("left side"), Line("right"), 20, 2)),
            "  left side  right");
  EXPECT_EQ(line_plain_text(typing_dock_two_sided_line(Line("a long left text"), Line("right"), 16, 1)),
            " a long l right");
  EXPECT_EQ(line_plain_text(typing_dock_two_sided_line(Line(""), Line("r"), 6, 1)), "    r");
}

TEST(TypingDockControls, Variants) {
  // The first flag changes the way out from "Esc close" to "Esc Codex", and the last one switches
  // to the keys offered after a sprint. Each line ends two columns before the width, the same as
  // its indent.
  EXPECT_EQ(line_plain_text(typing_dock_controls_line(false, 60, 2, false)),
            "  F2 drills  ·  F3 full" + sp(26) + "Esc close");
  EXPECT_EQ(line_plain_text(typing_dock_controls_line(true, 50, 2, false)),
            "  F2 drills · ↓ hide" + sp(19) + "Esc Codex");
  EXPECT_EQ(line_plain_text(typing_dock_controls_line(false, 60, 2, true)),
            "  Enter next  ·  R retry" + sp(25) + "Esc close");
  const Line l = typing_dock_controls_line(false, 60, 2, true);
  // The first span is the indent, so the texts start at index 1. The background is the panel role,
  // which a theme replaces later.
  EXPECT_EQ(l.spans[1].style, tui::fg(Color::light_yellow).bold().with_bg(kPanelRole));
  EXPECT_EQ(l.spans[3].style, tui::fg(Color::gray).bold().with_bg(kPanelRole));
}

// A running 30-second sprint on its own, with no agent named. Tests change single fields from
// here, so a different default would shift many expected rows.
TypingDockInputs dock(size_t width, size_t height) {
  TypingDockInputs in;
  in.width = width;
  in.height = height;
  in.max_seconds = 30;
  in.flow = ProductFlow::in_progress;
  in.drill_context = DrillContext::standalone;
  return in;
}

TEST(TypingDock, RunningScreenRowByRow) {
  auto s = typed("The quiet server room held a soft hum.", U"The quix");
  // Eight keys of a 38-character prompt, 7 right and 1 wrong. Progress is 8 / 38 = 21%, accuracy 7
  // / 8 = 87.5%, shown as 88%. Speed counts the right keys at five to a word: 7 / 5 words in 5
  // seconds is 16.8, shown as 17. The bar has 6 cells, and 21% of them rounds to 1.
  const auto out = typing_dock_lines(s, dock(60, 8), t0 + 5s);
  EXPECT_EQ(rows(out), (std::vector<std::string>{
                           "  KelpYard / Typing Sprint" + sp(29) + "25s",
                           "",
                           "  The quiet server room held a soft hum.",
                           "",
                           "  [█─────] 21% complete",
                           "  17 WPM · 88% accuracy · 1 error",
                           "",
                           "  F2 drills  ·  F3 full" + sp(26) + "Esc close",
                       }));
  EXPECT_EQ(out[0].spans[1].style, tui::fg(Color::gray).bold().with_bg(kPanelRole));
  EXPECT_EQ(out[5].spans.back().style, tui::fg(Color::red).bold().with_bg(kPanelRole));
}

TEST(TypingDock, IndentBrandAndContextThresholds) {
  TypingSession s("p", "hello there", typing::Difficulty::Easy);
  // Renders the header row alone. The widths come in pairs around each step: at 48 the indent
  // grows from 1 to 2, at 56 the brand appears, and at 80 the context is added. The agent's name
  // shows only while waiting for an agent.
  auto header = [&](size_t width, DrillContext ctx, const char* agent = "Codex") {
    auto in = dock(width, 8);
    in.drill_context = ctx;
    in.agent_name = agent;
    return line_plain_text(typing_dock_lines(s, in, t0)[0]);
  };
  EXPECT_EQ(header(47, DrillContext::standalone), " Typing Sprint" + sp(29) + "30s");
  EXPECT_EQ(header(48, DrillContext::standalone), "  Typing Sprint" + sp(28) + "30s");
  EXPECT_EQ(header(55, DrillContext::standalone), "  Typing Sprint" + sp(35) + "30s");
  EXPECT_EQ(header(56, DrillContext::standalone), "  KelpYard / Typing Sprint" + sp(25) + "30s");
  EXPECT_EQ(header(79, DrillContext::optional_practice), "  KelpYard / Typing Sprint" + sp(48) + "30s");
  EXPECT_EQ(header(80, DrillContext::optional_practice),
            "  KelpYard / Typing Sprint · Optional practice" + sp(29) + "30s");
  EXPECT_EQ(header(80, DrillContext::agent_wait, "Claude Code"),
            "  KelpYard / Typing Sprint · Claude Code working" + sp(27) + "30s");
  EXPECT_EQ(header(80, DrillContext::standalone), "  KelpYard / Typing Sprint · Solo practice" + sp(33) + "30s");
}

TEST(TypingDock, OneSpareRowShowsTheCompactStatus) {
  auto s = typed("hello there", U"hex");  // 3 of 11: 27%, one wrong
  // At 6 rows progress and figures share one line, row 4, where 8 rows gave them one each. The bar
  // appears at 62 columns with 6 cells and has 10 at 84: 27% of 6 rounds to 2, of 10 to 3. Two
  // right keys in 3 seconds make 0.4 words, or 8 WPM.
  auto status = [&](size_t width) { return line_plain_text(typing_dock_lines(s, dock(width, 6), t0 + 3s)[4]); };
  EXPECT_EQ(status(61), "  27% · 8 WPM · 67% accuracy · 1 error");
  EXPECT_EQ(status(62), "  [██────] 27% · 8 WPM · 67% accuracy · 1 error");
  EXPECT_EQ(status(84), "  [███───────] 27% · 8 WPM · 67% accuracy · 1 error");
  TypingSession idle("p", "hello there", typing::Difficulty::Easy);
  // Before the first key the sprint lengths are offered, cut like the rest.
  EXPECT_EQ(line_plain_text(typing_dock_lines(idle, dock(61, 6), t0)[4]),
            "  READY · timer starts on your first key · 15s · 30s · 1m ·");
  // With an indent of 2 on each side, 61 columns leave 57, which end right at the dot after 1m; 90
  // columns hold the whole text.
  EXPECT_EQ(line_plain_text(typing_dock_lines(idle, dock(90, 6), t0)[4]),
            "  READY · timer starts on your first key · 15s · 30s · 1m · words");
}

TEST(TypingDock, LengthChoicesMarkTheCurrentOne) {
  TypingSession idle("p", "hello there", typing::Difficulty::Easy);
  // The last two entries are the special ones: 3600 is the sprint without a limit and marks
  // "words", and 45 is not among the choices, so nothing is marked.
  for (auto [seconds, current] : std::vector<std::pair<uint64_t, std::string>>{
           {15, "15s"}, {30, "30s"}, {60, "1m"}, {3600, "words"}, {45, ""}}) {
    TypingDockInputs in = dock(90, 6);
    in.max_seconds = seconds;
    const Line line = typing_dock_lines(idle, in, t0)[4];
    // The current choice is recognised by its light yellow, so nothing else on this line may use
    // that colour before the first key.
    std::vector<std::string> marked;
    for (const auto& span : line.spans)
      if (span.style.fg == tui::Color::light_yellow) marked.push_back(span.content);
    EXPECT_EQ(marked, current.empty() ? std::vector<std::string>{} : std::vector<std::string>{current}) << seconds;
  }
}

TEST(TypingDock, TallContentLosesTheControlsLineFirst) {
  TypingSession s("p", "hello there", typing::Difficulty::Easy);
  const auto out = typing_dock_lines(s, dock(60, 4), t0);
  // Header, blank, prompt and blank already fill 4 rows. A fifth brings the controls back, and the
  // status line needs a sixth.
  EXPECT_EQ(rows(out), (std::vector<std::string>{"  KelpYard / Typing Sprint" + sp(29) + "30s", "", "  hello there", ""}));
  const auto five = typing_dock_lines(s, dock(60, 5), t0);
  EXPECT_EQ(line_plain_text(five[4]), "  F2 drills  ·  F3 full" + sp(26) + "Esc close");
}

TEST(TypingDock, CorrectedKeyShowsCleanWhileRunning) {
  TypingSession s("p", "abcdefgh", typing::Difficulty::Easy);
  s.handle_char_at(U'a', t0);
  s.handle_char_at(U'x', t0 + 100ms);
  s.backspace();
  s.handle_char_at(U'b', t0 + 200ms);
  // Accuracy counts every key struck, so the corrected x still costs: 2 of 3 is 67%. The error
  // count looks at the text as it stands now and finds none, hence "clean". Two right keys in one
  // second are 24 WPM.
  EXPECT_EQ(line_plain_text(typing_dock_lines(s, dock(60, 8), t0 + 1s)[5]), "  24 WPM · 67% accuracy · clean");
}

TEST(TypingDock, ResultCardRowByRow) {
  TypingSession s("p", "abc", typing::Difficulty::Easy);
  s.handle_char_at(U'a', t0);
  s.handle_char_at(U'x', t0 + 200ms);
  s.backspace();
  s.handle_char_at(U'b', t0 + 400ms);
  s.handle_char_at(U'c', t0 + 600ms);
  // A reward handed in is shown as it is. Its figures are unrelated to the sprint above, so the
  // row shows where they come from.
  ResultRewardSummary reward;
  reward.xp = 42;
  reward.track_label = "Focus";
  reward.track_trend = TrackTrend::improved;
  reward.level = 3;
  reward.level_percent = 7;
  auto in = dock(70, 8);
  in.flow = ProductFlow::result;
  in.reward = reward;
  in.cloud_status = CloudBackupState::on;
  // The clock stops with the last key, so rendering at 9 seconds still gives 3 right keys in 0.6
  // seconds, 60 WPM. Unlike the running screen, the card counts corrected mistakes too: 3 of 4
  // keys, 1 mistake.
  EXPECT_EQ(rows(typing_dock_lines(s, in, t0 + 9s)),
            (std::vector<std::string>{
                "  KelpYard / Typing Sprint" + sp(33) + "Completed",
                "",
                "  60 WPM · 75% accuracy · 1 mistakes",
                "  +42 XP · Focus improved · Level 3  7% · cloud backup on",
                "  Progress banked. One clean rep, then back to the work.",
                "",
                "  Enter next  ·  R retry" + sp(35) + "Esc close",
                "",
            }));

  // The action text takes the place of the backup state, and the note on unsaved progress follows
  // it. The row is cut at 70 - 2 * 2 = 66 columns, in the middle of that note. At 6 rows the
  // closing message is dropped so that the controls still fit.
  in.cloud_action = "S retry backup";
  in.progress_not_saved = true;
  in.height = 6;
  EXPECT_EQ(rows(typing_dock_lines(s, in, t0 + 9s)),
            (std::vector<std::string>{
                "  KelpYard / Typing Sprint" + sp(33) + "Completed",
                "",
                "  60 WPM · 75% accuracy · 1 mistakes",
                "  +42 XP · Focus improved · Level 3  7% · S retry backup · progress ",
                "",
                "  Enter next  ·  R retry" + sp(35) + "Esc close",
            }));
}

TEST(TypingDock, ResultCardOfAnUnfinishedSprintComputesItsOwnReward) {
  auto s = typed("hello there", U"hel");
  auto in = dock(70, 8);
  in.flow = ProductFlow::result;
  // No reward is passed in here, so the card has to work one out. Its amounts are not fixed by
  // this test, only the wording around them.
  const auto out = rows(typing_dock_lines(s, in, t0 + 5s));
  EXPECT_EQ(out[0], "  KelpYard / Typing Sprint" + sp(25) + "Practice reviewed");
  EXPECT_EQ(out[4], "  Rep reviewed. Retry now or take the next recommendation.");
  EXPECT_NE(out[3].find(" XP · Focus "), std::string::npos);
  EXPECT_NE(out[3].find(" · saved locally"), std::string::npos);
}

// ---------------------------------------------------------------- focus

TEST(TypingFocus, RunningCardCentresAt84Columns) {
  auto s = typed("hello there", U"he");
  // The arguments after the session are the time-up flag, the height, the width and the instant.
  // Spare rows are added at the end, so the card begins on the first row.
  const auto wide = typing_focus_lines(s, false, 10, 100, t0 + 3s);
  ASSERT_EQ(wide.size(), 10u);
  // The card is 84 columns, shifted by 8; each line is centred inside it.
  EXPECT_EQ(line_plain_text(wide[0]), sp(8) + sp(36) + "hello there");
  EXPECT_EQ(line_plain_text(wide[1]), sp(8) + sp(24) + "8 WPM · 100% accuracy · 18% complete");
  EXPECT_EQ(line_plain_text(wide[2]), sp(8) + sp(8) + "keep typing · Backspace edit · Ctrl-U clear · F2 browse · Esc close");
  // An empty line gets the shift of (100 - 84) / 2 = 8 but no centring blanks.
  EXPECT_EQ(line_plain_text(wide[3]), sp(8));

  TypingSession idle("p", "hello there", typing::Difficulty::Easy);
  const auto narrow = typing_focus_lines(idle, false, 6, 20, t0);
  // Below 24 columns the card keeps its 24 columns and is not shifted.
  EXPECT_EQ(rows(narrow), (std::vector<std::string>{sp(6) + "hello there", "Ready · 0% complete · 15",
                                                    "type to start · Backspac", "", "", ""}));
}

TEST(TypingFocus, FinishedCardWithAndWithoutPromptRows) {
  TypingSession s("p", "abcdefghij", typing::Difficulty::Easy);
  MonoInstant at = t0;
  // Six keys, a correction, then five more: the keys fall at 0 to 2.5 seconds, and at ends one
  // step later. The speed is taken to the last key, so 10 right keys give 48 wpm and all 11 give a
  // raw 52.8, shown as 53.
  for (char32_t c : std::u32string(U"abcdeX")) {
    s.handle_char_at(c, at);
    at += 250ms;
  }
  s.backspace();
  for (char32_t c : std::u32string(U"fghij")) {
    s.handle_char_at(c, at);
    at += 250ms;
  }
  ASSERT_TRUE(s.finished());  // 11 keys, one wrong: 90.9% accuracy
  // In 8 rows the card is four lines in the middle, with two empty rows above and below, and the
  // prompt is left out.
  const auto eight = rows(typing_focus_lines(s, false, 8, 60, at));
  EXPECT_EQ(eight, (std::vector<std::string>{
                       "",
                       "",
                       sp(26) + "finished",
                       sp(11) + "48 wpm | raw 53 | acc 91% | 100% pace",
                       sp(8) + "quality recovered +13 | mistakes 1 | fixes 1",
                       sp(20) + "Enter next | r retry",
                       "",
                       "",
                   }));
  const auto nine = rows(typing_focus_lines(s, false, 9, 60, at));
  // With nine rows the prompt is shown as well, after a separating row. That row is an empty text
  // centred in 60 columns, so it holds 30 blanks rather than nothing.
  EXPECT_EQ(nine[4], sp(30));
  EXPECT_EQ(nine[5], sp(25) + "abcdefghij");
  EXPECT_EQ(nine.size(), 9u);
}

TEST(TypingFocus, QualityWordFollowsErrorsAndAccuracy) {
  // Types the keys with '\b' as a correction, then cuts the quality word out of the third row, up
  // to the " +" that follows it. The sprint has to be finished, or another card without this row
  // would be drawn.
  auto quality = [](std::u32string keys, std::string prompt) {
    TypingSession s("p", prompt, typing::Difficulty::Easy);
    MonoInstant at = t0;
    for (char32_t c : keys) {
      if (c == U'\b') {
        s.backspace();
      } else {
        s.handle_char_at(c, at);
      }
      at += 200ms;
    }
    EXPECT_TRUE(s.finished());
    const std::string line = line_plain_text(typing_focus_lines(s, false, 4, 80, at)[2]);
    return line.substr(line.find("quality"), line.find(" +") - line.find("quality"));
  };
  // No mistake gives clean. With a corrected mistake the accuracy decides: 3 of 4 keys, 75%, is
  // practice, while 10 of 11, about 91%, is recovered. Where the line between them lies is not
  // fixed here.
  EXPECT_EQ(quality(U"abc", "abc"), "quality clean");
  EXPECT_EQ(quality(U"ax\bbc", "abc"), "quality practice");  // 3 of 4: 75%
  EXPECT_EQ(quality(U"abcdefghix\bj", "abcdefghij"), "quality recovered");
}

TEST(TypingFocus, TimeUpCard) {
  auto s = typed("hello there", U"hex");
  // The flag says that time is up; no limit is passed along with it. Three of eleven characters
  // are typed, one of them wrong, which gives the 27% and the single error.
  const auto out = rows(typing_focus_lines(s, true, 7, 60, t0 + 40s));
  EXPECT_EQ(out[0], sp(28) + "time");
  EXPECT_EQ(out[1], sp(7) + "progress 27% | errors 1 | Enter next | r retry");
  EXPECT_EQ(out[2], sp(30));
  EXPECT_EQ(out[3], sp(24) + "hello there");
  EXPECT_EQ(out.size(), 7u);
  // A lower height still gives exactly that many rows.
  EXPECT_EQ(rows(typing_focus_lines(s, true, 4, 60, t0 + 40s)).size(), 4u);
}

}  // namespace
}  // namespace kelpyard::pane
