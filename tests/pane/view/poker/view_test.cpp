/*
 * Runs poker drills through the view functions and checks the drawn rows, widths, styles and click
 * targets. Drills are picked by a fixed counter from the built-in table, a session is started on
 * each, and submitting a shortcut turns the same session from question to review. The tests go
 * from small pieces such as cards, labels and buttons to whole views, and cover the sizes at which
 * one view gives way to another. Expected texts are often built from the drill's own data, so they
 * hold whatever numbers it contains.
 */
#include "pane/view/poker/view.h"

#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pane/view/poker/common.h"
#include "pane/view/text_layout.h"
#include "poker/drill.h"
#include "support/poker_fixtures.h"
#include "poker/table.h"

namespace kelpyard::pane {
namespace {

using namespace std::chrono_literals;
using poker::PokerDrill;
using poker::PokerMode;
using poker::PokerSession;
using tui::Color;
using M = PokerMode;

// An empty mode leaves the choice to the generator. A failed generation throws, which ends the
// calling test as a failure with the generator's message.
PokerDrill drill(std::optional<M> mode, uint64_t counter) {
  auto d = poker::try_generate_drill_with_options(
      0, counter,
      poker::PokerTrainerOptions{std::string(poker::kBuiltinTableId), poker::builtin_default_table(), mode});
  if (!d) throw std::runtime_error(d.error().to_string());
  return std::move(*d);
}

// Tries counters 0 to 499 in order and returns the first drill that fits. Tests can ask for a
// shape, such as three options, without tying themselves to a counter. It throws when none fits.
PokerDrill find_drill(M mode, const std::function<bool(const PokerDrill&)>& pred) {
  for (uint64_t c = 0; c < 500; ++c) {
    PokerDrill d = drill(mode, c);
    if (pred(d)) return d;
  }
  throw std::runtime_error("no such drill");
}

std::string text(const Line& line) { return line_plain_text(line); }
std::vector<std::string> texts(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(text(l));
  return out;
}
// Matches inside a single row, so a phrase split by wrapping counts as absent.
bool any_contains(const std::vector<Line>& lines, std::string_view needle) {
  for (const auto& l : lines) {
    if (text(l).find(needle) != std::string::npos) return true;
  }
  return false;
}

// Exploit drill on the flop facing a bet: fold, call, raise, all-in.
PokerDrill flop_decision() { return drill(std::nullopt, 7); }

// Grades belong to the strategy's actions and shortcuts to the question's options, so the two are
// joined through the action. A graded action that is not offered is passed over and the search
// goes on; it throws if nothing matches.
char key_for(const PokerDrill& d, poker::PokerDecisionGrade grade) {
  for (size_t i = 0; i < d.strategy.actions.size(); ++i) {
    if (d.strategy.actions[i].grade == grade) {
      for (const auto& o : d.question.options) {
        if (o.answer == poker::PokerAnswer::of_action(d.strategy.actions[i].option.action)) return o.shortcut;
      }
    }
  }
  throw std::runtime_error("no option with that grade");
}

TEST(PokerView, CardArt) {
  const auto board = poker::testing::cards("Ts 7h 2c");
  auto small = poker_cards_lines(board);
  ASSERT_EQ(small.size(), 5u);
  // Six columns of lead, three cards of 7 and two gaps of 3 make 33. The width is measured in
  // columns since the frame and suit characters take several bytes.
  for (const auto& l : small) EXPECT_EQ(terminal_text_width(text(l)), 33u) << text(l);
  EXPECT_EQ(text(small[0]), "      ┌─────┐   ┌─────┐   ┌─────┐");
  EXPECT_EQ(text(small[1]), "      │ T   │   │ 7   │   │ 2   │");
  EXPECT_EQ(text(small[2]), "      │  ♠  │   │  ♥  │   │  ♣  │");
  EXPECT_EQ(text(small[3]), "      │   T │   │   7 │   │   2 │");
  // The ten of spades: T and ♠ in white, bold; the frame in the default style.
  EXPECT_EQ(small[1].spans[2], Span("T", tui::fg(Color::white).bold()));
  EXPECT_EQ(small[2].spans[2], Span("♠", tui::fg(Color::white).bold()));
  // Span 1 is the card's frame and span 2 the rank or suit, so colouring one must leave the other
  // alone.
  EXPECT_EQ(small[1].spans[1].style, tui::Style{});

  // Two cards with an empty lead; the span needs a board of at least two cards.
  auto large = poker_large_cards_lines(std::span(board).first(2), "");
  ASSERT_EQ(large.size(), 7u);
  for (const auto& l : large) EXPECT_EQ(terminal_text_width(text(l)), 22u);
  EXPECT_EQ(large[0].spans[1].style, tui::fg(Color::dark_gray).with_bg(Color::black));
  auto jumbo = poker_jumbo_cards_lines(board, "> ");
  ASSERT_EQ(jumbo.size(), 9u);
  // Row 4 is the middle of the nine and carries the suits. The given lead replaces the six blanks
  // seen above.
  EXPECT_EQ(text(jumbo[4]), "> │    ♠    │     │    ♥    │     │    ♣    │");
  // No cards: every row is the leading text alone.
  EXPECT_EQ(texts(poker_cards_lines({})), std::vector<std::string>(5, "      "));
  EXPECT_EQ(poker_ascii_cards(board), "Ts 7h 2c");
  EXPECT_EQ(poker_ascii_cards({}), "");
}

TEST(PokerView, ReviewTexts) {
  PokerSession s = PokerSession::start(flop_decision()).value();
  // Before an answer the line still names the expected action, with "none" in place of the
  // selection.
  EXPECT_TRUE(poker_review_line(s).starts_with("Selected: none | Expected: "));
  const auto& strategy = s.drill().strategy;
  // Both optional values are dereferenced below, so the test stops here if either is missing.
  ASSERT_TRUE(strategy.heuristic_equity && strategy.pot_odds);
  EXPECT_EQ(poker_strategy_review_summary(s),
            fmt::format("{} | Equity band {}\u2013{}% | Pot odds: {}%", s.drill().question.method,
                        strategy.heuristic_equity->low_pct, strategy.heuristic_equity->high_pct,
                        poker::required_equity_percent(strategy.pot_odds->pot_before_action,
                                                       strategy.pot_odds->call_chips)));
  // A typed question shows its method alone, even with pot odds in the strategy.
  PokerSession pot = PokerSession::start(drill(M::pot_odds, 0)).value();
  // Without pot odds in the strategy the next check would pass for the wrong reason.
  ASSERT_TRUE(pot.drill().strategy.pot_odds);
  EXPECT_EQ(poker_strategy_review_summary(pot), pot.drill().question.method);

  const auto& first = strategy.actions[0];
  EXPECT_EQ(poker_option_review_label(s, poker::PokerAnswer::of_action(first.option.action)),
            fmt::format("{} · regret {}", poker::display(first.grade), first.regret_points));
  // The drill faces a bet, so check is not among its actions and gets no label.
  EXPECT_EQ(poker_option_review_label(s, poker::PokerAnswer::of_action(poker::PokerAction::check)), std::nullopt);
  // A typed question has no grades to show: the right answer is marked "expected", and a
  // percentage outside the options gets nothing.
  EXPECT_EQ(poker_option_review_label(pot, pot.drill().question.expected_answer), "expected");
  EXPECT_EQ(poker_option_review_label(pot, poker::PokerAnswer::percent(101)), std::nullopt);

  // Answering the recommended action: one light-green block naming it twice.
  const char best = key_for(s.drill(), poker::PokerDecisionGrade::optimal);
  // The result says that the key was accepted, not that the answer was good; the dashboard test
  // gets true for a major mistake as well.
  ASSERT_TRUE(s.submit_shortcut(best));
  auto lines = poker_dashboard_review_option_lines(s, 200);
  // At 200 columns no option wraps, so there is one line per option and the count can be compared
  // directly.
  ASSERT_EQ(lines.size(), s.drill().question.options.size());
  bool found = false;
  for (const auto& l : lines) {
    if (text(l).starts_with("Selected: ")) {
      found = true;
      EXPECT_TRUE(text(l).find(" | Expected: ") != std::string::npos) << text(l);
      EXPECT_EQ(l.spans[0].style, tui::fg(Color::light_green).bold());
    }
  }
  // The checks in the loop run only for a matching line, so this makes sure that there was one.
  EXPECT_TRUE(found);
  std::vector<Line> field;
  // The 30-letter word exceeds the width of 20 and is broken there. Its last 10 letters share a
  // row with the next word, and the label keeps a row to itself.
  poker_push_wrapped_review_field(field, "Method", std::string(30, 'm') + " end", Color::white, 20);
  EXPECT_EQ(texts(field), (std::vector<std::string>{"Method:", std::string(20, 'm'), std::string(10, 'm') + " end"}));
}

TEST(PokerView, ClickTargets) {
  const std::vector<poker::PokerShortcutOption> fc{{'f', "Fold", poker::PokerAnswer::of_action(poker::PokerAction::fold)},
                                                   {'c', "Call", poker::PokerAnswer::of_action(poker::PokerAction::call)}};
  // The first button covers columns 2 to 10 and the second 14 to 22, brackets included.
  const std::string buttons = "  [F  Fold]   [C  Call]";
  // Columns count from zero and are display columns, not bytes. An empty key means that the click
  // hits no option.
  struct Case {
    std::string row;
    uint16_t column;
    std::optional<char> key;
  };
  // The wide character fills columns 0 and 1, so the button runs from 2 to 10 although it starts
  // at byte 3.
  const std::string wide = "漢[F  Fold]";
  // The separators stand at columns 0, 7 and 14. Each option reaches one column past its right
  // separator, so fold takes 0 to 8 and call is left with 9 to 15, the last of them beyond the
  // text.
  const std::string boxes = "│ FOLD │ CALL │";
  // The buttons touch: the first covers 1 to 9 and the second 10 to 18. The second is found by its
  // key although its label is cut to "Ca 6".
  const std::string narrow = " [F Fold ][C Ca 6 ]";
  // Every row of the table is tried against the same two options, fold before call, and that order
  // decides columns which both could claim.
  for (const Case& c : std::vector<Case>{
           {buttons, 2, 'f'},
           {buttons, 11, std::nullopt},   // the first column after the first button
           {buttons, 13, std::nullopt},   // spaces between the buttons
           {buttons, 14, 'c'},            // the second "["
           {buttons, 22, 'c'},            // the second "]"
           {buttons, 23, std::nullopt},
           {wide, 1, std::nullopt},       // the wide character moves the button by two columns
           {wide, 2, 'f'},
           {wide, 10, 'f'},
           {wide, 11, std::nullopt},
           {"F  Fold   C  Call", 11, 'c'},  // inline option text
           {"C call", 0, 'c'},             // inline, lower-case label
           {"c call", 0, std::nullopt},    // the key is always matched upper-case
           {boxes, 0, 'f'},
           {boxes, 7, 'f'},                // the shared separator: the first option wins
           {boxes, 8, 'f'},                // and the column after it
           {boxes, 9, 'c'},
           {boxes, 15, 'c'},               // the column after the last separator
           {boxes, 16, std::nullopt},
           {"│ C │", 2, 'c'},              // a box holding only the key
           {"", 0, std::nullopt},
           {"F  x [F  Fo]", 6, std::nullopt},  // only the first "F  " is tried
           // A narrow row draws buttons with one space after the key.
           {narrow, 1, 'f'},
           {narrow, 9, 'f'},
           {narrow, 10, 'c'},
           {narrow, 18, 'c'},
           {narrow, 19, std::nullopt},
           {"[A♣] [C♦]", 6, std::nullopt},  // card tokens are no buttons
       }) {
    EXPECT_EQ(poker_shortcut_from_line_click(fc, c.row, c.column), c.key) << c.row << " @" << c.column;
  }
  const std::vector<poker::PokerShortcutOption> digits{{'1', "25%", poker::PokerAnswer::percent(25)},
                                                       {'2', "30%", poker::PokerAnswer::percent(30)}};
  // Column 10 is the digit itself, behind the second bracket at 9. In the tighter row below, the
  // bracket is at 7 and the digit at 8.
  EXPECT_EQ(poker_shortcut_from_line_click(digits, "[1  25%] [2  30%]", 10), '2');
  EXPECT_EQ(poker_shortcut_from_line_click(digits, "[1 25%][2 30%]", 8), '2');
  // A box's label row shows the short label ("to" and "All-in" shortened).
  const std::vector<poker::PokerShortcutOption> raises{
      {'r', "Raise to 27", poker::PokerAnswer::of_action(poker::PokerAction::raise)},
      {'a', "All-in to 462", poker::PokerAnswer::of_action(poker::PokerAction::all_in)}};
  // Neither full label occurs in this row, so the match has to go through the shortened ones:
  // column 3 is inside "RAISE" and column 17 is the "A" of "AI".
  EXPECT_EQ(poker_shortcut_from_line_click(raises, "│ RAISE 27 │  │  AI 462  │", 3), 'r');
  EXPECT_EQ(poker_shortcut_from_line_click(raises, "│ RAISE 27 │  │  AI 462  │", 17), 'a');
  // With no options even a column on a drawn button gives nothing.
  EXPECT_EQ(poker_shortcut_from_line_click({}, buttons, 2), std::nullopt);
}

TEST(PokerView, ViewSelection) {
  PokerSession active = PokerSession::start(flop_decision()).value();
  PokerSession answered = PokerSession::start(flop_decision()).value();
  // Folding is enough to end the question; from here the same sizes must pick the answered forms.
  ASSERT_TRUE(answered.submit_shortcut('f'));
  const ProgressContext progress;
  // Takes width before height, while the view function takes height first. The expiry flag is
  // passed as false, so no case here depends on the running clock.
  auto draw = [&](const PokerSession& s, size_t w, size_t h) {
    return poker_lines_for_height_with_state_and_metrics(s, h, w, progress, 0, 0, 0, false, 60, time::mono_now());
  };
  // Each view is recognised by a piece of text that the others do not show at these sizes.
  auto is_dashboard = [](const std::vector<Line>& l) { return any_contains(l, "Poker Trainer"); };
  auto is_dock = [](const std::vector<Line>& l) { return any_contains(l, "BOARD (FLOP)"); };
  auto is_review = [](const std::vector<Line>& l) { return any_contains(l, "POKER REVIEW"); };
  // The compact view has a full and a short form with different headings, and either one counts.
  auto is_compact = [](const std::vector<Line>& l) {
    return any_contains(l, "TABLE / STACKS ") || any_contains(l, "Poker: ");
  };
  // The dashboard needs 118 columns and 24 rows, answered or not.
  EXPECT_TRUE(is_dashboard(draw(active, 118, 24)));
  EXPECT_TRUE(is_dashboard(draw(answered, 118, 24)));
  EXPECT_TRUE(is_dock(draw(active, 118, 23)));
  EXPECT_TRUE(is_dock(draw(active, 117, 24)));
  // Extra rows do not make up for the missing column.
  EXPECT_TRUE(is_dock(draw(active, 117, 40)));
  // At the sizes where an open question gets the dock, an answered one gets the review.
  EXPECT_TRUE(is_review(draw(answered, 118, 23)));
  EXPECT_TRUE(is_review(draw(answered, 117, 24)));
  // 115 columns is too narrow for the dock at any of these heights, and seven rows is too low even
  // at 200 columns.
  EXPECT_TRUE(is_compact(draw(active, 115, 60)));
  EXPECT_TRUE(is_compact(draw(active, 116, 7)));
  EXPECT_TRUE(is_compact(draw(active, 200, 7)));
  // One size for each kind of view, plus a very small one: the result must have exactly the
  // requested number of rows, since the caller fills a pane with it.
  for (auto [w, h] : std::vector<std::pair<size_t, size_t>>{{118, 24}, {117, 24}, {115, 60}, {116, 7}, {40, 3}}) {
    EXPECT_EQ(draw(active, w, h).size(), h) << w << "x" << h;
    EXPECT_EQ(draw(answered, w, h).size(), h) << w << "x" << h;
  }
}

TEST(PokerView, TimerTexts) {
  PokerDrill d = drill(M::pot_odds, 0);  // 30 seconds
  // A single clock reading serves as both start and drawing time, so the elapsed time is exact
  // however slowly the test runs.
  const time::MonoInstant t0 = time::mono_now();
  PokerSession fresh = PokerSession::start(d, t0).value();
  auto lines = poker_lines_for_height_with_state_and_metrics(fresh, 40, 100, {}, 0, 0, 0, false, 30, t0);
  EXPECT_TRUE(any_contains(lines, "Time 30/30s"));
  // With 1.9 seconds gone, 28.1 are left and the view shows 29: a started second still counts as
  // remaining.
  PokerSession later = PokerSession::start(d, t0 - 1900ms).value();
  lines = poker_lines_for_height_with_state_and_metrics(later, 40, 100, {}, 0, 0, 0, false, 30, t0);
  EXPECT_TRUE(any_contains(lines, "Time 29/30s"));
  // The flag decides, not the clock: the same session with time left is drawn as expired and loses
  // its countdown.
  lines = poker_lines_for_height_with_state_and_metrics(later, 40, 100, {}, 0, 0, 0, true, 30, t0);
  EXPECT_TRUE(any_contains(lines, "Time expired | Enter/n next | r retry"));
  EXPECT_FALSE(any_contains(lines, "Time 29/30s"));
}

TEST(PokerView, CompactFullAndShortForms) {
  // The number of options changes how many rows the full form needs, so the heights below hold for
  // three options.
  PokerDrill d = find_drill(M::preflop_decision, [](const PokerDrill& x) { return x.question.options.size() == 3; });
  PokerSession s = PokerSession::start(d).value();
  // The fields are the total seconds, the seconds left and whether time has run out.
  const PokerViewTimer timer{60, 60, false};
  // Nineteen rows are just enough for the full form with three options.
  auto full = poker_lines_for_height_with_state_and_metrics(s, 19, 100, {}, 0, 0, 0, false, 60, time::mono_now());
  ASSERT_EQ(full.size(), 19u);
  EXPECT_TRUE(text(full[0]).find("TABLE / STACKS ") != std::string::npos);
  EXPECT_TRUE(any_contains(full, "Quick note: answer to reveal analysis"));
  // One row short: the eight-line short form, centred in 18 rows.
  auto short_form = poker_lines_for_height_with_state_and_metrics(s, 18, 100, {}, 0, 0, 0, false, 60, time::mono_now());
  ASSERT_EQ(short_form.size(), 18u);
  // The chosen view must be the short form unchanged, styles included. The session has only just
  // started, so its clock still shows the 60 of 60 seconds in the timer.
  EXPECT_EQ(short_form, poker_compact_dock_lines(s, 100, 18, timer));
  EXPECT_TRUE(any_contains(short_form, "Board: preflop"));
  EXPECT_TRUE(any_contains(short_form, "Question: "));
  EXPECT_TRUE(any_contains(short_form, "displayed keys | p profiles | h help | q/Esc quit | Tab switch"));
  // Eight lines centred in 18 rows leave (18 - 8) / 2 = 5 blank rows above, so index 5 is the
  // first line with text.
  EXPECT_TRUE(text(short_form[5]).find("Poker: Preflop | Preflop | Spot ") != std::string::npos)
      << text(short_form[5]);

  // Height 1: the option row only; height 0: nothing.
  auto one = poker_compact_dock_lines(s, 100, 1, timer);
  ASSERT_EQ(one.size(), 1u);
  // The expected row repeats the steps in order: build the options, cut them to the width, then
  // centre them.
  EXPECT_EQ(text(one[0]), text(center_line_horizontally(poker_truncated_line(poker_codex_option_line(s, 100, false), 100), 100)));
  EXPECT_TRUE(poker_compact_dock_lines(s, 100, 0, timer).empty());

  // The answered selection line at narrow widths.
  ASSERT_TRUE(s.submit_shortcut(d.question.options[0].shortcut));
  // 90 columns is the narrowest width that keeps the long wording; at 89 the shorter one takes its
  // place.
  auto wide_lines = poker_compact_dock_lines(s, 90, 8, timer);
  EXPECT_TRUE(any_contains(wide_lines, "Method: profile-neutral training heuristic")) << texts(wide_lines)[6];
  auto narrow = poker_compact_dock_lines(s, 89, 8, timer);
  EXPECT_TRUE(any_contains(narrow, "Method: neutral training heuristic"));
  EXPECT_FALSE(any_contains(narrow, "Method: profile-neutral"));
}

TEST(PokerView, PotOddsSuffixWaitsForTheAnswer) {
  PokerSession pot = PokerSession::start(drill(M::pot_odds, 0)).value();
  auto before = poker_lines_for_height_with_state_and_metrics(pot, 60, 100, {}, 0, 0, 0, false, 30, time::mono_now());
  // Keeps the row that carries the board heading, so its very end can be tested.
  std::string board_line;
  for (const auto& l : before) {
    if (text(l).find("BOARD ") != std::string::npos) board_line = text(l);
  }
  // The percentage is the answer to this question. Checking how the row ends shows that nothing
  // follows the chips before the answer.
  EXPECT_TRUE(board_line.ends_with(fmt::format("To call {}", pot.drill().spot.amount_to_call))) << board_line;
  // The first option need not be the right one; an answer of either kind reveals the percentage.
  ASSERT_TRUE(pot.submit_shortcut('1'));
  auto after = poker_lines_for_height_with_state_and_metrics(pot, 60, 100, {}, 0, 0, 0, false, 30, time::mono_now());
  EXPECT_TRUE(any_contains(after, fmt::format("To call {} ({}%)", pot.drill().spot.amount_to_call,
                                              pot.drill().question.expected_answer.number)));
}

TEST(PokerView, TruncatedLineAndOptionLine) {
  // The columns add up as 2 + 3 + 2 = 7, with the wide character at columns 2 and 3.
  Line line(std::vector<Span>{Span("ab", tui::fg(Color::red)), Span("漢x", tui::fg(Color::blue)), Span("yz")});
  // A cut line ends with "…" in the style of the last text kept, and never
  // skips a wide character to fill the edge with a later one.
  Line cut = poker_truncated_line(line, 3);
  ASSERT_EQ(cut.spans.size(), 2u);
  // The cut adds a black background to the kept text and leaves its own colour in place.
  EXPECT_EQ(cut.spans[0], Span("ab", tui::fg(Color::red).with_bg(Color::black)));
  EXPECT_EQ(cut.spans[1], Span("\u2026", tui::fg(Color::red).with_bg(Color::black)));
  EXPECT_EQ(cut.style, tui::bg(Color::black));
  // At width 4 the wide character and the mark would need 2 + 2 + 1 = 5 columns, so the text ends
  // after "ab" and one column stays free. At 7 the whole line fits and needs no mark.
  struct Case {
    std::size_t width;
    std::string shown;
  } cases[] = {{1, "\u2026"}, {4, "ab\u2026"}, {5, "ab漢\u2026"}, {6, "ab漢x\u2026"}, {7, "ab漢xyz"}};
  for (const auto& c : cases) EXPECT_EQ(text(poker_truncated_line(line, c.width)), c.shown) << c.width;
  // Only padding past the edge is cut without a mark.
  EXPECT_EQ(text(poker_truncated_line(Line("abc   "), 4)), "abc ");
  // Zero width drops the mark too, but the line keeps its background.
  Line none = poker_truncated_line(line, 0);
  EXPECT_TRUE(none.spans.empty());
  EXPECT_EQ(none.style, tui::bg(Color::black));
  // A line shorter than the width is not padded.
  EXPECT_EQ(text(poker_truncated_line(line, 50)), "ab漢xyz");

  PokerSession s = PokerSession::start(flop_decision()).value();
  const auto& fold = s.drill().question.options[0];
  PokerViewTimer timer{60, 60, false};
  Line active = poker_option_line(fold, s, timer);
  // The key with its two blanks and the label are separate spans in the action's colour.
  EXPECT_EQ(active.spans[0], Span("F  ", tui::fg(Color::magenta).bold()));
  EXPECT_EQ(active.spans[1], Span("Fold", tui::fg(Color::magenta).bold()));
  // Before an answer the third span exists but is empty, so nothing about the option's grade is
  // given away.
  EXPECT_EQ(active.spans[2].content, "");
  // Once time is up the option turns grey, whatever its action.
  timer.timed_out = true;
  EXPECT_EQ(poker_option_line(fold, s, timer).spans[0].style, tui::fg(Color::dark_gray));
  const poker::PokerShortcutOption digit{'1', "25%", poker::PokerAnswer::percent(25)};
  // Percentage options are drawn in blue, with the same key and blanks in front.
  EXPECT_EQ(poker_option_line(digit, s, {}).spans[0], Span("1  ", tui::fg(Color::blue).bold()));
}

TEST(PokerView, Dashboard) {
  PokerSession s = PokerSession::start(flop_decision()).value();
  ProgressContext progress;
  progress.total_xp = 420;
  progress.level = 3;
  progress.level_percent = 50;
  // The remaining seconds are handed in, so the header text is the same on every run.
  const PokerViewTimer timer{60, 41, false};
  auto lines = poker_dashboard_lines(s, progress, 2, 0, 0, 24, 118, timer);
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_TRUE(text(lines[0]).find("Spot 08  •  Exploit  •  Flop  •  Time 41/60s") != std::string::npos)
      << text(lines[0]);
  EXPECT_EQ(text(lines[1]), "");  // the blank row under the header
  // The other rows must fill the full width, borders and padding included; the blank row is empty
  // and would fail the check.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == 1) continue;
    EXPECT_EQ(terminal_text_width(text(lines[i])), 118u) << i << ": " << text(lines[i]);
  }
  // No answers have been counted yet, so a dash stands in for a division by zero.
  EXPECT_TRUE(any_contains(lines, "Accuracy       —"));
  EXPECT_TRUE(any_contains(lines, "┌ YOUR ACTION ─"));
  EXPECT_TRUE(any_contains(lines, "your action > F fold   C call "));
  EXPECT_TRUE(any_contains(lines, "Use keys: F Fold | C Call "));
  // Four options in a 46-column centre do not fit as boxes: each row becomes
  // one plain span cut to the interior.
  ASSERT_EQ(s.drill().question.options.size(), 4u);
  // Side-by-side boxes would show two top borders separated by two blanks; that pattern must be
  // missing here.
  EXPECT_FALSE(any_contains(lines, "┌──────────┐  ┌"));

  auto accuracy = poker_dashboard_lines(s, progress, 2, 3, 4, 24, 118, timer);
  // The first number is the divisor: 4 of 3 gives 133%, which shows that the percentage is not
  // capped at 100.
  EXPECT_TRUE(any_contains(accuracy, "Accuracy       133%"));

  // A bad choice is submitted on purpose, to reach the review wording for a major mistake.
  ASSERT_TRUE(s.submit_shortcut(key_for(s.drill(), poker::PokerDecisionGrade::major_mistake)));
  auto review = poker_dashboard_lines(s, progress, 2, 1, 0, 40, 200, timer);
  ASSERT_EQ(review.size(), 40u);
  EXPECT_TRUE(any_contains(review, "Result: review | Quality: major mistake"));
  // The grade appears twice, once with a blank for reading and once with an underscore.
  EXPECT_TRUE(any_contains(review, "Quality: major_mistake | Result: review"));
  EXPECT_TRUE(any_contains(review, "Enter/n next | r retry"));
}

TEST(PokerView, DashboardPieces) {
  PokerSession s = PokerSession::start(flop_decision()).value();
  // A quarter of ten cells is 2.5 and is rounded up to three filled ones.
  EXPECT_EQ(text(poker_dashboard_meter_line("VPIP", 10, 0.25)), "VPIP   25% ███░░░░░░░");
  // The number shows the real 150%, while the bar stops at its eight cells.
  EXPECT_EQ(text(poker_dashboard_meter_line("Fold", 8, 1.5)), "Fold  150% ████████");
  // The label is padded to 15 columns, which lines the values up below one another.
  EXPECT_EQ(text(poker_dashboard_value_line("XP", "420")), "XP             420");
  struct Tiny {
    poker::PokerAction action;
    const char* label;
    const char* tiny;
  };
  // A raise loses its "to" and "All-in" becomes "AI", also when it ends a call's label.
  for (const Tiny& t : std::vector<Tiny>{{poker::PokerAction::raise, "Raise to 36", "Raise 36"},
                                         {poker::PokerAction::all_in, "All-in to 480", "AI 480"},
                                         {poker::PokerAction::call, "Call 40 all-in", "Call 40 AI"}}) {
    EXPECT_EQ(poker_tiny_option_label({'r', t.label, poker::PokerAnswer::of_action(t.action)}), t.tiny);
  }
  auto box = poker_panel_box_lines("T", 10, 4, {Line("hello world")});
  // The borders leave 8 columns and 2 rows inside. The 11-column text keeps seven characters and
  // the mark, and the unused row is filled with blanks.
  EXPECT_EQ(texts(box), (std::vector<std::string>{"┌ T ─────┐", "│hello w\u2026│", "│        │", "└────────┘"}));
  // Height 0 still yields the top and bottom borders.
  EXPECT_EQ(poker_panel_box_lines("T", 10, 0, {}).size(), 2u);
  PokerViewTimer timer{60, 60, false};
  // The key and the upper-case label have rows of their own between the borders, centred in the 10
  // inner columns.
  auto button = poker_dashboard_button(s, s.drill().question.options[0], 12, false, timer);
  EXPECT_EQ(texts(button), (std::vector<std::string>{"┌──────────┐", "│    F     │", "│   FOLD   │", "└──────────┘"}));
  EXPECT_EQ(button[0].spans[0].style, tui::fg(Color::magenta));
  // Setting the flag makes the button one row taller.
  EXPECT_EQ(poker_dashboard_button(s, s.drill().question.options[0], 14, true, timer).size(), 5u);
}

// A centred dock line too wide for the pane keeps whole "|"-separated parts
// or ends after a whole word with "…", never in the middle of one.
TEST(PokerView, DockLinesTooWideEndAfterAWholeWord) {
  const PokerViewTimer timer{60, 60, false};
  // Counts the lines that were shortened, so the test cannot pass merely because everything
  // fitted.
  std::size_t cut = 0;
  // Three kinds of mode, 12 drills each and 11 widths from 40 to 120 make 396 docks.
  for (std::optional<M> mode : {std::optional<M>(), std::optional<M>(M::range_read), std::optional<M>(M::pot_odds)})
    for (uint64_t counter = 0; counter < 12; ++counter) {
      PokerSession s = PokerSession::start(drill(mode, counter)).value();
      // The upper-case mode and the bullet mark the question row among the others. Uncut, that row
      // is this head followed by the whole prompt.
      const std::string head = poker_view::ascii_upper(poker::mode_label(s.drill().mode)) + "   •   ";
      const std::string full = head + s.drill().question.prompt;
      for (std::size_t width = 40; width <= 120; width += 8) {
        std::string shown;
        for (const Line& l : poker_codex_dock_lines(s, {}, 0, 12, width, timer))
          if (text(l).find(head) != std::string::npos) shown = text(l);
        while (!shown.empty() && shown.front() == ' ') shown.erase(shown.begin());
        while (!shown.empty() && shown.back() == ' ') shown.pop_back();
        // An empty text means that no row held the complete head, so the head must survive at the
        // narrowest width too.
        ASSERT_FALSE(shown.empty()) << width;
        EXPECT_LE(terminal_text_width(shown), width);
        if (shown == full) continue;
        ++cut;
        // The mark takes three bytes, so its length is read from the string instead of being
        // counted as one.
        const std::string kept = shown.ends_with("…") ? shown.substr(0, shown.size() - std::string("…").size()) : shown;
        EXPECT_TRUE(full.starts_with(kept)) << shown;
        // Looks at the first byte left out: a blank or a sign there means that the cut fell after
        // a word, a letter or digit that it split one. The cast is needed because isalnum is
        // undefined for negative values, and bytes of "•" can be negative as char.
        EXPECT_FALSE(std::isalnum(static_cast<unsigned char>(full[kept.size()]))) << shown << " | " << full;
      }
    }
  EXPECT_GT(cut, 0u);
}

TEST(PokerView, Dock) {
  PokerSession s = PokerSession::start(flop_decision()).value();
  const PokerViewTimer timer{60, 60, false};
  // With eight rows the board heading is at index 1, the question at 5 and the key hint at 7;
  // taller docks move these rows.
  auto eight = poker_codex_dock_lines(s, {}, 0, 8, 120, timer);
  ASSERT_EQ(eight.size(), 8u);
  EXPECT_TRUE(text(eight[1]).find("BOARD (FLOP) · ") != std::string::npos);
  EXPECT_TRUE(text(eight[5]).find("EXPLOIT   •   ") != std::string::npos) << text(eight[5]);
  EXPECT_TRUE(text(eight[7]).find("Press F Fold") != std::string::npos);
  EXPECT_EQ(poker_codex_dock_lines(s, {}, 0, 9, 120, timer).size(), 9u);
  auto ten = poker_codex_dock_lines(s, {}, 0, 10, 120, timer);
  // Ten rows make room for a pot line at index 5, and the hint moves to index 8 with a different
  // wording.
  EXPECT_TRUE(text(ten[5]).find("Pot ") != std::string::npos);
  EXPECT_TRUE(text(ten[8]).find("Answer with F Fold") != std::string::npos);
  // At twelve rows the last one is left blank.
  EXPECT_EQ(text(poker_codex_dock_lines(s, {}, 0, 12, 120, timer)[11]), "");

  // Width 120, four options: gap 3, buttons of 27, indent 1.
  Line row = poker_codex_option_line(s, 120, false);
  // Four buttons of 27 and three gaps of 3 take 117 columns; half of the remaining three, rounded
  // down, is the indent.
  EXPECT_EQ(row.spans[0].content, " ");
  EXPECT_EQ(terminal_text_width(row.spans[1].content), 27u);
  EXPECT_EQ(row.spans[2].content, "   ");
  // Inside the brackets are 25 columns. "F  Fold" takes 7 of them, leaving 9 blanks on either
  // side.
  EXPECT_EQ(text(row).substr(0, 19), " [         F  Fold ");

  PokerSession pre =
      PokerSession::start(find_drill(M::preflop_decision, [](const PokerDrill&) { return true; })).value();
  auto preflop = poker_codex_dock_lines(pre, {}, 0, 8, 120, timer);
  EXPECT_TRUE(text(preflop[1]).find("BOARD (PREFLOP)") != std::string::npos);
  // Before the flop there are no board cards, so a box with the street's name takes their place.
  EXPECT_TRUE(text(preflop[3]).find("│    PREFLOP    │") != std::string::npos);

  PokerSession range = PokerSession::start(drill(M::range_read, 1)).value();  // a flop spot
  auto spot = poker_codex_dock_lines(range, {}, 0, 10, 120, timer);
  // Centring pads the row on the right, so those blanks are removed before its ending is compared.
  std::string spot_line = text(spot[5]);
  while (!spot_line.empty() && spot_line.back() == ' ') spot_line.pop_back();
  EXPECT_TRUE(spot_line.ends_with("   |")) << spot_line;
  // Expiry is passed in directly with zero seconds left, although the session itself has only just
  // started.
  auto expired = poker_codex_dock_lines(s, {}, 0, 9, 120, PokerViewTimer{60, 0, true});
  EXPECT_TRUE(any_contains(expired, "TIME EXPIRED   •   ANSWERS LOCKED"));
  EXPECT_TRUE(any_contains(expired, "Time expired; retry this question or continue to the next one."));
}

}  // namespace
}  // namespace kelpyard::pane
