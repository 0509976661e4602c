// The dock: the poker view for wide but short panes, and the row of bracketed
// answer buttons it shares with the compact view.
#include <algorithm>

#include <fmt/core.h>

#include "base/strings.h"
#include "pane/app/keymap.h"
#include "pane/view/poker/view.h"
#include "pane/view/breakpoints.h"
#include "pane/view/poker/common.h"
#include "pane/view/text_layout.h"
#include "poker/strategy.h"

namespace kelpyard::pane {

using namespace poker_view;
using poker::PokerAnswer;
using poker::PokerSession;

namespace {

// A line too long for the pane keeps its whole leading parts, or ends after
// a whole word with "…".
Line centred(std::string_view text, std::size_t width, Color c) {
  return centered_line(fit_segments(text, width), width, c);
}

// The letter stands in for the full grade name when the pane is too narrow for the wide review, so
// a mistake with 12 points of regret reads "M/r12".
std::string_view grade_letter(poker::PokerDecisionGrade g) {
  switch (g) {
    case poker::PokerDecisionGrade::optimal: return "O";
    case poker::PokerDecisionGrade::acceptable: return "A";
    case poker::PokerDecisionGrade::questionable: return "Q";
    case poker::PokerDecisionGrade::major_mistake: return "M";
  }
  return "";
}

// Returns a pointer into the drill's own strategy list, so it must not outlive the drill. The
// result is null for answers that are not actions, and for actions the strategy did not evaluate;
// callers have to test it.
const poker::StrategyActionEvaluation* evaluation_for(const poker::PokerDrill& drill,
                                                      const PokerAnswer& answer) {
  if (answer.kind != PokerAnswer::Kind::action) return nullptr;
  for (const auto& ev : drill.strategy.actions) {
    if (ev.option.action == answer.action) return &ev;
  }
  return nullptr;
}

// Empty parts are skipped along with their space, so an option with no mark and no review gives "F
// Fold" rather than a run of blanks.
std::string join_parts(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// Picks the wording for one button. `width` is the whole pane and decides how detailed a review
// may be; `room` is the number of columns between the brackets. The result can still be wider than
// `room`, so the caller has to truncate it.
std::string option_text(const PokerSession& session, const poker::PokerShortcutOption& option,
                        std::size_t width, std::size_t room, const std::optional<PokerAnswer>& selected) {
  const poker::PokerDrill& drill = session.drill();
  const std::string key = key_text(option.shortcut);
  // The middle form between the full label and the tiny one: "Raise to 12" becomes "Raise 12", and
  // a trailing " all-in" becomes " AI".
  const std::string label2 = replace_all(replace_all(option.label, " to ", " "), " all-in", " AI");
  const std::string tiny = poker_tiny_option_label(option);
  // Measured in terminal columns, not bytes, because the button is laid out in columns.
  auto fits = [&](const std::string& t) { return terminal_text_width(t) <= room; };
  if (!session.answered()) {
    // Candidates run from longest to shortest and the first that fits wins. With 12 columns, "R
    // Raise to 12" needs 14 and is passed over, while "R Raise 12" needs 10 and is taken.
    for (const std::string& t : {fmt::format("{}  {}", key, option.label),
                                 fmt::format("{} {}", key, label2), fmt::format("{} {}", key, tiny)}) {
      if (fits(t)) return t;
    }
    return fmt::format("{} {}", key, tiny);
  }
  const bool is_selected = selected && *selected == option.answer;
  const bool is_expected = option.answer == drill.question.expected_answer;
  // S marks the answer that was selected and E the expected one; "S/E" means they are the same
  // option. Other options carry no mark.
  const std::string mark = is_selected && is_expected ? "S/E" : is_selected ? "S" : is_expected ? "E" : "";
  const auto* ev = evaluation_for(drill, option.answer);
  // Wide panes spell the grade out and do not try shorter forms; text that overruns the button is
  // cut by the caller.
  if (width >= kPokerDockReviewMinWidth) {
    std::string review;
    if (ev != nullptr) {
      review = fmt::format("{} r{}", poker::display(ev->grade), ev->regret_points);
    } else if (option.answer.kind != PokerAnswer::Kind::action && is_expected) {
      // Answers that are not actions have no evaluation to show, so only the expected one gets a
      // word here.
      review = "expected";
    }
    if (!review.empty()) return fmt::format("{} {} {} | {}", key, mark, option.label, review);
    return fmt::format("{} {} {}", key, mark, option.label);
  }
  std::string short_review;
  if (ev != nullptr) {
    short_review = fmt::format("{}/r{}", grade_letter(ev->grade), ev->regret_points);
  } else if (option.answer.kind != PokerAnswer::Kind::action && is_expected) {
    short_review = "expected";
  }
  // Splits "Q/r12" so that the grade can stay when the regret has to go. "expected" has no slash,
  // which leaves this part empty and makes the second candidate below equal to the third.
  const size_t slash = short_review.find('/');
  const std::string before_slash = slash == std::string::npos ? "" : short_review.substr(0, slash);
  // Detail is given up in order: regret, grade, mark, then label length. "C S/E O/r0 Call" takes
  // 15 columns; with room for 12 it becomes "C S/E O Call". Losing the mark is tolerable because
  // the button's colour still shows which answer was expected or picked.
  for (const std::string& t : {join_parts({key, mark, short_review, option.label}),
                               join_parts({key, mark, before_slash, option.label}),
                               join_parts({key, mark, option.label}), join_parts({key, option.label}),
                               join_parts({key, label2}), join_parts({key, tiny})}) {
    if (fits(t)) return t;
  }
  return fmt::format("{} {}", key, tiny);
}

}  // namespace

Line poker_codex_option_line(const PokerSession& session, std::size_t width, bool timed_out) {
  const auto& options = session.drill().question.options;
  const size_t n = options.size();
  // This must come before the layout sums: with no options, `n - 1` would wrap around and the
  // division by `n` would be by zero.
  if (n == 0) return on_canvas(Line{});
  const bool answered = session.answered();
  size_t gap = 0;
  if (width >= 96) {
    gap = 3;
  } else if (width >= 64) {
    // Once answered, a mid-width pane gives up the gaps so the reviews get those columns; the
    // brackets still separate the buttons.
    gap = answered ? 0 : 2;
  }
  // Shares what is left after the gaps. An unanswered row of three in 100 columns has two gaps of
  // 3, so each button gets 94 / 3 = 31, is capped at 28, and the row is indented by (100 - 90) / 2
  // = 5.
  size_t button = strings::saturating_sub(width, gap * (n - 1)) / n;
  button = std::min<size_t>(button, answered ? 38 : 28);
  // The floor keeps `button - 2` at 3 or more, so the unsigned subtraction for the brackets cannot
  // wrap. In a very narrow pane the row may then exceed the width, and the saturating indent falls
  // to zero.
  button = std::max<size_t>(button, 5);
  const size_t indent = strings::saturating_sub(width, gap * (n - 1) + n * button) / 2;
  const poker::PokerResult r = session.graded();
  Line line;
  line.spans.emplace_back(std::string(indent, ' '));
  for (size_t i = 0; i < n; ++i) {
    const auto& option = options[i];
    if (i > 0) line.spans.emplace_back(std::string(gap, ' '));
    const std::string text = option_text(session, option, width, button - 2, r.selected_answer);
    // Truncation comes first because even the shortest wording may be too wide; centring then
    // fills the space between the brackets.
    const std::string inside = centered_text(truncate_to_width(text, button - 2), button - 2);
    Style style;
    // The order of these tests matters. The expected answer is checked first, so a correct pick is
    // green and only a wrong pick turns red. A timeout dims whatever is left, which is every
    // button if nothing was answered.
    if (answered && option.answer == session.drill().question.expected_answer) {
      style = bold(Color::light_green);
    } else if (answered && r.selected_answer && *r.selected_answer == option.answer) {
      style = bold(Color::red);
    } else if (timed_out) {
      style = colour(Color::dark_gray);
    } else {
      style = bold(action_colour(option.answer));
    }
    line.spans.emplace_back("[" + inside + "]", style);
  }
  return on_canvas(std::move(line));
}

// Builds one text row of a group of cards, so callers ask for rows 0, 1 and 2 in turn and place
// each on its own line. Any row above 1 draws the bottom edge.
std::vector<Span> poker_codex_card_group_spans(std::span<const poker::PokerCard> cards, std::size_t row,
                                               std::size_t width) {
  const Style frame = tui::fg(Color::dark_gray).with_bg(Color::black);
  std::vector<Span> spans;
  // No cards means no board yet, and a single 17-column box takes their place.
  if (cards.empty()) {
    std::string_view text = row == 0   ? "┌───────────────┐"
                            : row == 1 ? "│    PREFLOP    │"
                                       : "└───────────────┘";
    spans.emplace_back(centered_text(text, width), frame);
    return spans;
  }
  // Each card is 5 columns with 2 between neighbours, so n cards take 5n + 2(n - 1) = 7n - 2.
  // Three cards take 19, which in a width of 30 leaves an indent of 5.
  spans.emplace_back(std::string(strings::saturating_sub(width, 7 * cards.size() - 2) / 2, ' '));
  for (size_t i = 0; i < cards.size(); ++i) {
    if (i > 0) spans.emplace_back("  ");
    if (row == 0) {
      spans.emplace_back("┌───┐", frame);
    } else if (row == 1) {
      const Style face = bold(suit_colour(cards[i].suit));
      spans.emplace_back("│", frame);
      // Rank and suit must take one column each for this row to match the 5 columns of the edges
      // above and below.
      spans.emplace_back(std::string(poker::display(cards[i].rank)), face);
      spans.emplace_back(std::string(suit_glyph(cards[i].suit)), face);
      spans.emplace_back(" │", frame);
    } else {
      spans.emplace_back("└───┘", frame);
    }
  }
  return spans;
}

namespace {

// Where the hero sits against whom, the spot's number, mode and clock, and
// the streak and XP, in thirds and quarters of the width.
Line poker_dock_header(const poker::PokerDrill& drill, const ProgressContext& progress, std::uint64_t streak,
                       std::size_t width, const PokerViewTimer& timer) {
  const poker::PokerSpot& spot = drill.spot;
  const std::string mode_upper = ascii_upper(poker::mode_label(drill.mode));
  const std::uint64_t eff = effective_stack_bb(spot);
  Line header;
  header.spans.emplace_back(
      pad_to_width(fmt::format("Hero {}  {}bb   |   {}", poker::display(spot.hero_position), eff, spot.villain.name),
                   width / 3),
      colour(Color::gray));
  // The middle takes whatever the sides leave, so rounding is absorbed here: 100 columns split
  // into 33, 42 and 25. The counter starts at zero, hence the added one.
  header.spans.emplace_back(
      centered_text(fmt::format("Spot {}  •  {}  •  {}", drill.counter + 1, mode_upper, timer_text(timer)),
                    strings::saturating_sub(strings::saturating_sub(width, width / 3), width / 4)),
      bold(Color::light_green));
  // Cut to its quarter before the padding is worked out, then pushed to the right edge with
  // leading spaces.
  const std::string right =
      truncate_to_width(fmt::format("Streak {}   |   XP {}", streak, progress.total_xp), width / 4);
  header.spans.emplace_back(std::string(strings::saturating_sub(width / 4, terminal_text_width(right)), ' ') + right,
                            colour(Color::light_yellow));
  return header;
}

// The board and the hero's hand side by side: a label row over three rows
// of drawn cards.
void append_poker_dock_cards(const poker::PokerSpot& spot, std::size_t width, std::vector<Line>& out) {
  const size_t n = spot.board.size();
  const std::string board_text =
      n == 0 ? std::string("BOARD (PREFLOP)")
             : fmt::format("BOARD ({}) · {}", ascii_upper(street_label(spot.street)),
                           poker_ascii_cards(spot.board));
  // Put into an array so the hole cards can go through the same drawing and text helpers as the
  // board.
  const std::array<poker::PokerCard, 2> hole{spot.hero_hole_cards.high, spot.hero_hole_cards.low};
  const std::string hero_text = fmt::format("HERO ({})  {} · {}", poker::display(spot.hero_position),
                                            poker::hand_class(spot.hero_hole_cards),
                                            poker_ascii_cards(hole));
  // Each group is as wide as the larger of its cards and its label. The 17 is the preflop box, and
  // the 12 below is two cards, 7 * 2 - 2.
  const size_t board_width = std::max(n > 0 ? 7 * n - 2 : 17, board_text.size());
  const size_t hero_width = std::max<size_t>(12, hero_text.size());
  // The 8 is the spacer between the groups and has to agree with the spacers pushed into the label
  // row and the card rows.
  const size_t indent = strings::saturating_sub(width, board_width + hero_width + 8) / 2;
  Line labels;
  labels.spans.emplace_back(std::string(indent, ' '));
  labels.spans.emplace_back(centered_text(board_text, board_width), colour(Color::gray));
  labels.spans.emplace_back(std::string(8, ' '));
  labels.spans.emplace_back(centered_text(hero_text, hero_width), bold(Color::light_green));
  out.push_back(std::move(labels));
  for (size_t r = 0; r < 3; ++r) {
    Line row;
    row.spans.emplace_back(std::string(indent, ' '));
    for (auto& s : poker_codex_card_group_spans(spot.board, r, board_width)) row.spans.push_back(std::move(s));
    row.spans.emplace_back(std::string(8, ' '));
    for (auto& s : poker_codex_card_group_spans(hole, r, hero_width)) row.spans.push_back(std::move(s));
    out.push_back(std::move(row));
  }
}

// The spot in one line: pot, action and price after the flop, the situation
// and the stack before it, with the villain's numbers (none in range reads).
std::string poker_dock_spot_text(const poker::PokerDrill& drill) {
  const poker::PokerSpot& spot = drill.spot;
  const auto& t = spot.villain.tendencies;
  const std::string stats =
      drill.mode == poker::PokerMode::range_read
          ? std::string()
          : fmt::format("VPIP {} / PFR {} / 3B {} / river bluff {}", percent_half_even(t.vpip),
                        percent_half_even(t.pfr), percent_half_even(t.three_bet), percent_half_even(t.river_bluff));
  if (spot.street != poker::PokerStreet::preflop) {
    // The percentage needs pot odds in the strategy, and is left out in pot-odds mode, where it
    // would bear directly on the question.
    const std::string suffix = drill.strategy.pot_odds && drill.mode != poker::PokerMode::pot_odds
                                   ? fmt::format(" ({}%)", pot_odds_percent(drill))
                                   : std::string();
    return fmt::format("Pot {}   |   {}   |   To call {}{}   |   {}", spot.pot, spot.action_summary(),
                       spot.amount_to_call, suffix, stats);
  }
  return fmt::format("{}   |   Effective stack {}bb   |   {}", spot.situation.label(), effective_stack_bb(spot), stats);
}

// The question (or the lock once time ran out), the answer buttons, the hint
// when there is room, and the shortcuts.
void append_poker_dock_question(const PokerSession& session, std::size_t height, std::size_t width,
                                const PokerViewTimer& timer, std::vector<Line>& out) {
  const poker::PokerDrill& drill = session.drill();
  if (timer.timed_out) {
    out.push_back(centred("TIME EXPIRED   •   ANSWERS LOCKED", width, Color::red));
  } else {
    out.push_back(centred(fmt::format("{}   •   {}", ascii_upper(poker::mode_label(drill.mode)), drill.question.prompt),
                          width, Color::light_yellow));
  }
  // The buttons stay on screen after a timeout, in the place they had before it.
  out.push_back(poker_codex_option_line(session, width, timer.timed_out));
  // The hint can be dropped in a short pane without losing the keys, since the last line repeats
  // the input hint while answers are open.
  if (height >= kPokerDockHintMinHeight) {
    out.push_back(centred(timer.timed_out
                              ? std::string("Time expired; retry this question or continue to the next one.")
                              : fmt::format("Answer with {}", drill.input_hint()),
                          width, Color::gray));
  }
  out.push_back(centred(timer.timed_out ? keymap::format_shortcuts(keymap::poker_review())
                                        : fmt::format("Press {} | {}", drill.input_hint(),
                                                      keymap::format_shortcuts(keymap::poker_active())),
                        width, Color::light_green));
}

}  // namespace

// Returns exactly `height` lines. Before that adjustment the dock has at least 8: the header, four
// card lines, the prompt, the buttons and the shortcuts. The spot line and the hint bring it to 10
// when the height allows both.
std::vector<Line> poker_codex_dock_lines(const PokerSession& session, const ProgressContext& progress,
                                         std::uint64_t streak, std::size_t height, std::size_t width,
                                         const PokerViewTimer& timer) {
  const poker::PokerDrill& drill = session.drill();
  std::vector<Line> out;
  out.push_back(poker_dock_header(drill, progress, streak, width, timer));
  append_poker_dock_cards(drill.spot, width, out);
  if (height >= kPokerDockSpotMinHeight) out.push_back(centred(poker_dock_spot_text(drill), width, Color::gray));
  append_poker_dock_question(session, height, width, timer, out);

  // A pane that is too short loses lines from the bottom, the shortcuts first and then the
  // buttons; a taller one is filled with blank lines.
  out.resize(std::min(out.size(), height));
  while (out.size() < height) out.emplace_back();
  // Runs after the filling so that the blank lines get the canvas treatment too.
  for (auto& line : out) line = on_canvas(std::move(line));
  return out;
}

}  // namespace kelpyard::pane
