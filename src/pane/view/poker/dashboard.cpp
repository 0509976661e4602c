// The dashboard: the poker view for large panes, three framed columns over a
// footer box.
#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/core.h>

#include "base/strings.h"
#include "base/unicode.h"
#include "pane/app/keymap.h"
#include "pane/view/poker/view.h"
#include "pane/view/poker/common.h"
#include "pane/view/text_layout.h"
#include "poker/strategy.h"

namespace kelpyard::pane {

using namespace poker_view;
using poker::PokerAnswer;
using poker::PokerSession;

namespace {

// Even an empty row takes the canvas background, so the gaps between panels match the panels.
Line blank_canvas() { return on_canvas(Line{}); }

std::string pot_odds_value(const poker::PokerDrill& drill) {
  return fmt::format("{}%", pot_odds_percent(drill));
}

// Sizes worked out once in poker_dashboard_lines and read by the column builders. body_height is
// free_rows raised to at least 10, so the two differ on a short pane, and jumbo goes by free_rows.
struct Layout {
  std::size_t side_width = 0;
  std::size_t centre_width = 0;
  std::size_t body_height = 0;
  std::size_t free_rows = 0;
  bool jumbo = false;
};

// Stacks a 13-row table box, a blank row and the progress box. For a body of 30 rows the progress
// box gets 30 - 14 = 16, which adds up to 30. Its floor of 9 makes the column taller than a body
// under 23 rows, and poker_fit_lines then cuts the excess.
std::vector<Line> left_column(const PokerSession& session, const ProgressContext& progress,
                              std::uint64_t streak, std::uint64_t hands, std::uint64_t correct,
                              const Layout& l) {
  const poker::PokerSpot& spot = session.drill().spot;
  std::vector<Line> table_body{Line("Pos  Player             Stack   BB"), Line(std::string(31, '-'))};
  for (const auto& seat : spot.seats) table_body.push_back(poker_dashboard_stack_line(seat, session));
  table_body.emplace_back();
  table_body.emplace_back(fmt::format("Blinds: {} | {}", blinds_text(spot), spot.stakes));
  table_body.emplace_back(fmt::format("Effective Stacks: {}bb", effective_stack_bb(spot)));
  // A height of 13 leaves 11 rows inside the border. The fixed lines take 5 of them, so six seats
  // fit before the last lines are cut.
  std::vector<Line> out = poker_panel_box_lines("TABLE / STACKS", l.side_width, 13, table_body);
  out.push_back(blank_canvas());

  std::string accuracy = "—";
  // Without hands there is nothing to divide by, so the dash stays. 7 right of 9 gives 77.8 and
  // shows as 78%; the clamp bounds the value before it is cast to unsigned.
  if (hands > 0) {
    double pct = std::round(static_cast<double>(correct) / static_cast<double>(hands) * 100.0);
    accuracy = fmt::format("{}%", static_cast<unsigned>(std::clamp(pct, 0.0, 255.0)));
  }
  std::vector<Line> progress_body{
      poker_dashboard_value_line("Streak", fmt::format("{}", streak)),
      poker_dashboard_value_line("XP", fmt::format("{}", progress.total_xp)),
      poker_dashboard_value_line("Accuracy", accuracy),
      poker_dashboard_value_line("Session hands", fmt::format("{}", hands)),
      Line{},
  };
  // At the largest level, adding 1 would wrap to 0, so the same level is shown on both sides of
  // the arrow.
  const std::uint64_t next = progress.level == UINT64_MAX ? progress.level : progress.level + 1;
  progress_body.push_back(Line(std::vector<Span>{
      Span(fmt::format("Level {}", progress.level), colour(Color::light_green)),
      Span(fmt::format(" -> Level {}", next))}));
  progress_body.emplace_back(
      progress_bar_text(progress.level_percent, strings::saturating_sub<std::size_t>(l.side_width, 8)),
      colour(Color::light_green));
  auto progress_panel = poker_panel_box_lines(
      "YOUR PROGRESS", l.side_width, std::max<std::size_t>(strings::saturating_sub<std::size_t>(l.body_height, 14), 9),
      progress_body);
  out.insert(out.end(), progress_panel.begin(), progress_panel.end());
  return out;
}

// Builds the buttons separately, then joins them row by row into lines that span all of them.
// Three options in a 66-column centre have 64 columns to share: (64 - 2 * 2) / 3 = 20 each, within
// the limits of 12 and 26.
std::vector<Line> poker_dashboard_action_lines(const PokerSession& session, const Layout& l,
                                               const PokerViewTimer& timer) {
  const auto& options = session.drill().question.options;
  const size_t n = options.size();
  // Guards the (n - 1) and the division by n below, which an empty option list would wrap and
  // divide by zero.
  if (n == 0) return {};
  const size_t gap = l.jumbo ? 4 : 2;
  const size_t space = strings::saturating_sub<std::size_t>(l.centre_width, 2);
  size_t each = strings::saturating_sub(space, (n - 1) * gap) / n;
  each = std::clamp<size_t>(each, 12, l.jumbo ? 34 : 26);
  std::vector<std::vector<Line>> buttons;
  for (const auto& option : options) buttons.push_back(poker_dashboard_button(session, option, each, l.jumbo, timer));
  // Has to match the number of lines poker_dashboard_button returns, because the loop indexes each
  // button by row: 5 with the jumbo review row, 4 without it.
  const size_t rows = l.jumbo ? 5 : 4;
  std::vector<Line> out;
  for (size_t r = 0; r < rows; ++r) {
    Line line;
    for (size_t b = 0; b < buttons.size(); ++b) {
      if (b > 0) line.spans.emplace_back(std::string(gap, ' '));
      for (const auto& span : buttons[b][r].spans) line.spans.push_back(span);
    }
    out.push_back(center_line_for_width(std::move(line), space));
  }
  return out;
}

// Fills the centre box from top to bottom: scenario, board or preflop situation, hole cards,
// outcome, buttons. The box drops body rows that do not fit from the end, so the buttons are the
// first to go when height is short.
std::vector<Line> centre_column(const PokerSession& session, const Layout& l, const PokerViewTimer& timer) {
  const poker::PokerDrill& drill = session.drill();
  const poker::PokerSpot& spot = drill.spot;
  const size_t inner = strings::saturating_sub<std::size_t>(l.centre_width, 2);
  const size_t spacer = l.jumbo ? 2 : 1;
  auto push_spacer = [&](std::vector<Line>& v) {
    for (size_t i = 0; i < spacer; ++i) v.emplace_back();
  };
  // Jumbo picks the larger card drawing here, as it also picks the spacer, the button size and the
  // row count; the board and the hole cards share this choice.
  auto art = [&](std::span<const poker::PokerCard> cards) {
    return center_lines_for_width(l.jumbo ? poker_jumbo_cards_lines(cards, "") : poker_large_cards_lines(cards, ""),
                                  inner);
  };
  std::vector<Line> body;
  body.emplace_back("TRAINING SCENARIO", bold(Color::gray));
  body.emplace_back();
  body.push_back(Line(std::vector<Span>{
      Span(fmt::format("{}   |   {}bb   |   ", drill.table_label(), effective_stack_bb(spot))),
      Span(fmt::format("{} vs {}", poker::display(spot.hero_position), poker::display(spot.villain_position)),
           colour(Color::white))}));
  for (auto& row : wrap_words(drill.question.prompt, strings::saturating_sub<std::size_t>(l.centre_width, 4), 2)) {
    body.push_back(center_line_for_width(Line(std::move(row), bold(Color::light_yellow)), inner));
  }
  if (spot.street != poker::PokerStreet::preflop) {
    body.push_back(Line(std::vector<Span>{Span("Pot: ", colour(Color::light_yellow)),
                                          Span(fmt::format("{}", spot.pot)), Span("    To call: "),
                                          Span(fmt::format("{}", spot.amount_to_call), colour(Color::red))}));
    push_spacer(body);
    body.push_back(center_line_for_width(
        Line(std::vector<Span>{Span("BOARD ", colour(Color::gray)),
                               Span(fmt::format("({}) · {}", ascii_upper(street_label(spot.street)),
                                                poker_ascii_cards(spot.board)),
                                    colour(Color::light_green))}),
        inner));
    for (auto& line : art(spot.board)) body.push_back(std::move(line));
  } else {
    body.push_back(Line(std::vector<Span>{Span("Preflop: ", colour(Color::light_green)),
                                          Span(spot.situation.label())}));
    // Preflop has no board to draw, so blank rows hold some of its place between the situation and
    // the hole cards.
    for (size_t i = 0; i < (l.jumbo ? 4u : 3u); ++i) body.emplace_back();
  }
  push_spacer(body);
  // High card first; the text line and the card drawing both follow this order.
  const std::array<poker::PokerCard, 2> hole{spot.hero_hole_cards.high, spot.hero_hole_cards.low};
  body.push_back(center_line_for_width(
      Line(std::vector<Span>{
          Span("HERO HOLE CARDS ", bold(Color::light_green)),
          Span(fmt::format("({})", poker::display(spot.hero_position)), colour(Color::light_green)),
          Span(": "),
          Span(fmt::format("{} · {} {}", poker::hand_class(spot.hero_hole_cards), poker::display(hole[0]),
                           poker::display(hole[1])),
               bold(Color::light_green))}),
      inner));
  for (auto& line : art(hole)) body.push_back(std::move(line));
  push_spacer(body);
  // Time-out is tested before the answer, so a timed-out hand gets the banner in this column and
  // not the result lines.
  if (timer.timed_out) {
    body.push_back(center_line_for_width(Line("TIME EXPIRED — ANSWERS LOCKED", bold(Color::red)), inner));
    push_spacer(body);
  } else if (session.answered()) {
    const poker::PokerResult r = session.graded();
    // An action is worded by the spot, other kinds of answer by their own label.
    const std::string expected = r.expected_answer.kind == PokerAnswer::Kind::action
                                     ? spot.action_label(r.expected_answer.action)
                                     : r.expected_answer.label();
    std::vector<Line> review{
        Line(std::vector<Span>{
            Span(fmt::format("Quality: {} | Result: {} | {}", r.outcome, r.success ? "correct" : "review",
                             r.method),
                 bold(r.success ? Color::light_green : Color::red)),
            Span(fmt::format(" | expected {}", expected))}),
        Line(poker_review_line(session)),
        Line(std::string(kDisclaimer)),
        Line(std::vector<Span>{Span("Strategy: ", colour(Color::light_green)),
                               Span(poker_strategy_review_summary(session))}),
    };
    for (auto& line : review) body.push_back(center_line_for_width(std::move(line), inner));
    push_spacer(body);
  }
  // Runs in every state: the buttons stay after an answer or a time-out, and
  // poker_dashboard_button shows the difference by colour.
  for (auto& line : poker_dashboard_action_lines(session, l, timer)) body.push_back(std::move(line));
  return poker_panel_box_lines("TRAINING SCENARIO", l.centre_width, l.body_height, body);
}

// Places the notes box over the villain box. The notes are collected first, because their number
// decides how many rows are left for the profile.
std::vector<Line> right_column(const PokerSession& session, const Layout& l, const PokerViewTimer& timer) {
  const poker::PokerDrill& drill = session.drill();
  const poker::PokerSpot& spot = drill.spot;
  const bool answered = session.answered();
  const size_t note_width = strings::saturating_sub<std::size_t>(l.side_width, 2);
  std::vector<Line> notes;
  if (answered) {
    const poker::PokerResult r = session.graded();
    // In pot_odds mode the figure appears only once the hand is answered. The branch for open
    // hands leaves it out in that mode and shows it in the others when the strategy has one.
    if (drill.mode == poker::PokerMode::pot_odds && drill.strategy.pot_odds) {
      poker_dashboard_push_wrapped_bullet(notes, "Pot odds: " + pot_odds_value(drill), Color::light_yellow,
                                          note_width);
    }
    poker_dashboard_push_wrapped_bullet(notes, poker_strategy_review_summary(session), Color::light_green,
                                        note_width);
    // The result's own review text wins; the question's feedback stands in when there is none.
    poker_dashboard_push_wrapped_bullet(notes, r.review.value_or(drill.question.feedback), Color::white,
                                        note_width);
    poker_dashboard_push_wrapped_bullet(notes, kDisclaimer, Color::gray, note_width);
  } else {
    if (spot.street != poker::PokerStreet::preflop) {
      poker_dashboard_push_wrapped_bullet(notes, "Street action", Color::light_green, note_width);
      if (drill.mode != poker::PokerMode::pot_odds && drill.strategy.pot_odds) {
        poker_dashboard_push_wrapped_bullet(notes, "Pot odds: " + pot_odds_value(drill), Color::light_yellow,
                                            note_width);
      }
    } else {
      poker_dashboard_push_wrapped_bullet(notes, "Preflop range spot", Color::light_green, note_width);
      poker_dashboard_push_wrapped_bullet(notes, "Position matters", Color::light_yellow, note_width);
    }
    poker_dashboard_push_wrapped_bullet(notes, "Villain: " + spot.villain.name, Color::cyan, note_width);
    if (timer.timed_out) {
      poker_dashboard_push_wrapped_bullet(notes, "Time expired; answers locked", Color::red, note_width);
    } else {
      poker_dashboard_push_wrapped_bullet(notes, "Answer reveals analysis", Color::blue, note_width);
    }
  }
  const size_t k = notes.size();
  // Decides whether a blank row fits between the boxes. An open hand counts 3 extra rows for the
  // smallest profile box, while an answered one may give the whole column to the notes. With 4
  // notes in an open body of 30, 4 + 3 + 2 = 9 is below 30, so the spacer is 1.
  const size_t spacer = k + 3 * (answered ? 0 : 1) + 2 < l.body_height ? 1 : 0;
  const size_t room = strings::saturating_sub(l.body_height + 3 * (answered ? 1 : 0), 3 + spacer);
  // The notes want their lines plus two border rows, at least 7 in all, but no more than room. In
  // the same example room is 30 - 4 = 26 and rows is 7, which leaves 22 for the profile. An
  // answered hand with 20 notes in a body of 22 takes all 22 rows and shows no profile.
  const size_t rows = std::min(std::max<size_t>(k + 2, 7), room);
  std::vector<Line> out = poker_panel_box_lines("QUICK NOTES", l.side_width, rows, notes);
  if (spacer == 1) out.push_back(blank_canvas());
  const size_t remaining = strings::saturating_sub(l.body_height, rows + spacer);
  // Two rows are only the top and bottom border, so a profile needs at least three.
  if (remaining > 2) {
    std::vector<Line> profile;
    // An open range_read hand hides the villain's type, figures and notes and shows just the name;
    // answering reveals them.
    if (drill.mode != poker::PokerMode::range_read || answered) {
      const auto& t = spot.villain.tendencies;
      profile.push_back(Line(std::vector<Span>{
          Span(spot.villain.name, bold(Color::light_green)),
          Span(fmt::format(" ({})", poker::archetype_label(spot.villain.archetype)))}));
      profile.emplace_back(fmt::format("VPIP {} / PFR {} / 3B {} / river bluff {}", percent_half_even(t.vpip),
                                       percent_half_even(t.pfr), percent_half_even(t.three_bet),
                                       percent_half_even(t.river_bluff)));
      // The side widths used here run from 34 to 42, so the difference is at least 14 and the
      // upper limit sets the bar length.
      const size_t bar = std::clamp<size_t>(strings::saturating_sub<std::size_t>(l.side_width, 20), 8, 14);
      profile.push_back(poker_dashboard_meter_line("VPIP", bar, t.vpip));
      profile.push_back(poker_dashboard_meter_line("PFR ", bar, t.pfr));
      profile.push_back(poker_dashboard_meter_line("3Bet", bar, t.three_bet));
      profile.push_back(poker_dashboard_meter_line("CBet", bar, t.cbet_flop));
      profile.push_back(poker_dashboard_meter_line("Fold", bar, t.fold_to_cbet));
      profile.push_back(poker_dashboard_meter_line("WTSD", bar, t.showdown_looseness));
      if (!spot.villain.notes.empty()) {
        profile.emplace_back();
        profile.push_back(Line(std::vector<Span>{Span("Notes: ", colour(Color::light_green)),
                                                 Span(spot.villain.notes)}));
      }
    } else {
      profile.emplace_back(spot.villain.name, bold(Color::light_green));
      profile.emplace_back();
      profile.push_back(Line(std::vector<Span>{Span("• ", bold(Color::blue)),
                                               Span("Range clues hidden until review", colour(Color::blue))}));
    }
    auto panel = poker_panel_box_lines("VILLAIN PROFILE", l.side_width, remaining, profile);
    out.insert(out.end(), panel.begin(), panel.end());
  }
  return out;
}

}  // namespace

// Draws a titled border around the body and returns exactly height rows for a height of 2 or more.
// Missing body rows come out empty, and rows past height - 2 are dropped.
std::vector<Line> poker_panel_box_lines(std::string_view title, std::size_t width, std::size_t height,
                                        const std::vector<Line>& body) {
  const size_t inner = strings::saturating_sub<std::size_t>(width, 2);
  const Style frame = tui::fg(Color::dark_gray).with_bg(Color::black);
  std::vector<Line> out;
  const std::string title_text = fmt::format(" {} ", title);
  std::string top = "┌" + title_text;
  // The filler is counted in terminal columns, since byte length would be wrong for non-ASCII
  // titles. "QUICK NOTES" with its two spaces takes 13 of the 32 inner columns at width 34,
  // leaving 19 dashes.
  for (size_t i = 0; i < strings::saturating_sub(inner, terminal_text_width(title_text)); ++i) top += "─";
  top += "┐";
  out.push_back(Line(std::vector<Span>{Span(std::move(top), frame)}));
  // Written as i + 2 < height because height - 2 would wrap for a height of 0 or 1 and the loop
  // would run on.
  for (size_t i = 0; i + 2 < height; ++i) {
    Line row;
    row.spans.emplace_back("│", frame);
    std::vector<Span> spans = i < body.size() ? body[i].spans : std::vector<Span>{};
    // Cut first, then padded, so the right border stands in the same column on every row.
    spans = fit_with_ellipsis(Line(std::move(spans)), inner).spans;
    for (auto& s : pad_line_spans(std::move(spans), inner)) row.spans.push_back(std::move(s));
    row.spans.emplace_back("│", frame);
    out.push_back(std::move(row));
  }
  std::string bottom = "└";
  for (size_t i = 0; i < inner; ++i) bottom += "─";
  bottom += "┘";
  out.push_back(Line(std::vector<Span>{Span(std::move(bottom), frame)}));
  for (auto& line : out) line = on_canvas(std::move(line));
  return out;
}

std::vector<Line> poker_fit_lines(std::vector<Line> lines, std::size_t n) {
  lines.resize(n);
  return lines;
}

// Cuts or pads a line to the given width, so the next column of the dashboard starts in the same
// place on every row. The padding takes the line's own style.
std::vector<Span> poker_padded_line_spans(const Line& line, std::size_t width) {
  std::vector<Span> spans = fit_with_ellipsis(line, width).spans;
  const size_t w = spans_width(spans);
  if (w < width) spans.emplace_back(std::string(width - w, ' '), line.style);
  return spans;
}

// The fields add up to 5 + 15 + 12 = 32 columns, the inside of the narrowest side panel. A name
// over 15 columns, counting the " (You)" added for the hero, pushes the figures to the right.
Line poker_dashboard_stack_line(const poker::PokerSeat& seat, const PokerSession& session) {
  const poker::PokerSpot& spot = session.drill().spot;
  Line line;
  line.spans.emplace_back(fmt::format("{:<4} ", poker::display(seat.position)));
  std::string name = seat.player_name;
  Style style;
  if (seat.position == spot.hero_position) {
    name += " (You)";
    style = bold(Color::light_green);
  } else if (seat.position == spot.villain_position) {
    style = bold(Color::cyan);
  }
  line.spans.emplace_back(fmt::format("{:<15}", name), style);
  // A big blind of 0 counts as 1, which keeps the division defined. A stack of 1500 at a big blind
  // of 20 shows 75.0.
  const double bb = std::max<uint32_t>(spot.blinds.big, 1);
  line.spans.emplace_back(fmt::format(" {:>5} {:>5.1f}", seat.stack, seat.stack / bb));
  return line;
}

Line poker_dashboard_value_line(std::string_view label, std::string_view value) {
  return Line(std::vector<Span>{Span(fmt::format("{:<14} ", label)),
                                Span(std::string(value), bold(Color::light_green))});
}

// Only the bar is clamped; the printed percentage uses the fraction as given. 0.27 on a 14-column
// bar gives 3.78, rounded to 4 filled and 10 empty cells, while 1.2 would fill the bar and print
// 120%.
Line poker_dashboard_meter_line(std::string_view label, std::size_t bar_width, double fraction) {
  const double f = std::clamp(fraction, 0.0, 1.0);
  const size_t n = std::min<size_t>(static_cast<size_t>(std::round(f * static_cast<double>(bar_width))), bar_width);
  std::string filled;
  std::string empty;
  for (size_t i = 0; i < n; ++i) filled += "█";
  for (size_t i = n; i < bar_width; ++i) empty += "░";
  return Line(std::vector<Span>{Span(fmt::format("{:<5} {:>3.0f}% ", label, fraction * 100.0)),
                                Span(std::move(filled), colour(Color::light_green)),
                                Span(std::move(empty), colour(Color::dark_gray))});
}

void poker_dashboard_push_wrapped_bullet(std::vector<Line>& lines, std::string_view text, Color c,
                                         std::size_t width) {
  // Two columns are kept for the bullet, or for the indent of the rows that follow it. The floor
  // of 1 leaves the wrapping a usable width in a very narrow panel.
  const auto rows = wrap_words_complete(text, std::max<size_t>(strings::saturating_sub<std::size_t>(width, 2), 1));
  for (size_t i = 0; i < rows.size(); ++i) {
    lines.push_back(Line(std::vector<Span>{Span(i == 0 ? "• " : "  ", bold(c)), Span(rows[i], colour(c))}));
  }
}

// Builds the footer text of an answered hand. The number of lines returned sets the footer height
// and so how much is left for the columns.
std::vector<Line> poker_dashboard_completed_command_lines(const PokerSession& session, std::size_t width) {
  std::vector<Line> out;
  for (auto& row : wrap_words_complete("Method: " + session.graded().method, width)) {
    out.emplace_back(std::move(row), colour(Color::light_green));
  }
  for (auto& line : poker_dashboard_review_option_lines(session, width)) out.push_back(std::move(line));
  out.emplace_back(keymap::format_shortcuts(keymap::poker_review()));
  return out;
}

// Shortens a label for the small buttons: "Raise to 60" becomes "Raise 60" and "Raise to 60
// all-in" becomes "Raise 60 AI". The capitalised "All-in" is not caught by those replacements, so
// it is handled apart, and only for an all_in action.
std::string poker_tiny_option_label(const poker::PokerShortcutOption& option) {
  std::string label = replace_all(replace_all(option.label, " to ", " "), " all-in", " AI");
  if (option.answer.kind == PokerAnswer::Kind::action && option.answer.action == poker::PokerAction::all_in) {
    if (size_t p = label.find("All-in"); p != std::string::npos) label.replace(p, 6, "AI");
  }
  return label;
}

// Returns 4 lines, or 5 in jumbo form, and poker_dashboard_action_lines relies on that count.
std::vector<Line> poker_dashboard_button(const PokerSession& session, const poker::PokerShortcutOption& option,
                                         std::size_t button_width, bool jumbo, const PokerViewTimer& timer) {
  const size_t inner = strings::saturating_sub<std::size_t>(button_width, 2);
  const poker::PokerResult r = session.graded();
  const bool answered = session.answered();
  Style frame;
  // The expected answer is tested first, so a right pick turns green. After a wrong pick two
  // frames stand out: the expected one in green and the picked one in red. The rest keep their
  // action colour.
  if (answered && option.answer == session.drill().question.expected_answer) {
    frame = bold(Color::light_green);
  } else if (answered && r.selected_answer && *r.selected_answer == option.answer) {
    frame = bold(Color::red);
  } else {
    frame = colour(timer.timed_out ? Color::dark_gray : action_colour(option.answer));
  }
  const Style key_style = timer.timed_out ? colour(Color::dark_gray) : bold(action_colour(option.answer));
  const Style text_style = colour(Color::gray);
  std::string rule;
  for (size_t i = 0; i < inner; ++i) rule += "─";
  auto boxed = [&](std::string text, Style style) {
    return Line(std::vector<Span>{Span("│", frame), Span(centered_text(text, inner), style), Span("│", frame)});
  };
  std::vector<Line> out;
  out.push_back(Line(std::vector<Span>{Span("┌", frame), Span(rule, frame), Span("┐", frame)}));
  out.push_back(boxed(key_text(option.shortcut), key_style));
  out.push_back(boxed(ascii_upper(jumbo ? option.label : poker_tiny_option_label(option)), text_style));
  // The review row is present, though empty, before the answer, so the button keeps its height
  // when the text arrives.
  if (jumbo) {
    std::string review;
    if (answered) review = poker_option_review_label(session, option.answer).value_or("");
    out.push_back(boxed(review, text_style));
  }
  out.push_back(Line(std::vector<Span>{Span("└", frame), Span(rule, frame), Span("┘", frame)}));
  return out;
}

// Sets the sizes first, then stacks the header, a blank row, the three columns joined row by row,
// and the footer. The footer has to be measured before the body, because the columns get what it
// leaves.
std::vector<Line> poker_dashboard_lines(const PokerSession& session, const ProgressContext& progress,
                                        std::uint64_t streak, std::uint64_t session_hands,
                                        std::uint64_t session_correct, std::size_t height, std::size_t width,
                                        const PokerViewTimer& timer) {
  const poker::PokerDrill& drill = session.drill();
  const bool answered = session.answered();
  Layout l;
  // A quarter of the width, held between 34 and 42. At width 160 the sides are 40 and the centre
  // 160 - 84 = 76, where the 4 stands for the two gaps of two columns.
  l.side_width = std::clamp<size_t>(width / 4, 34, 42);
  l.centre_width = strings::saturating_sub(width, 2 * l.side_width + 4);
  std::vector<Line> completed;
  if (answered)
    completed = poker_dashboard_completed_command_lines(session, strings::saturating_sub<std::size_t>(width, 2));
  // An open or timed-out hand has two lines of text, which with the borders makes 4. An answered
  // hand's footer grows with its wrapped review.
  const size_t footer_rows = answered ? completed.size() + 2 : 4;
  // The extra 2 are the header and the blank row under it. An open hand at height 40 has 40 - 6 =
  // 34 free rows, just enough for jumbo when the centre has 70 columns.
  l.free_rows = strings::saturating_sub(height, footer_rows + 2);
  l.body_height = std::max<size_t>(l.free_rows, 10);
  l.jumbo = l.centre_width >= 70 && l.free_rows >= 34;

  std::vector<Line> out;
  // Header.
  {
    // The counter starts at zero, so the first spot reads 01.
    const std::string spot_label =
        fmt::format("Spot {:02}  •  {}  •  {}  •  {}", drill.counter + 1, poker::mode_label(drill.mode),
                    street_label(drill.spot.street), timer_text(timer));
    Line brand(std::vector<Span>{Span("◇ ", colour(Color::dark_gray)), Span("KelpYard", bold(Color::light_green)),
                                 Span(" | ", colour(Color::gray)), Span("Poker Trainer", bold(Color::white))});
    Line header(poker_padded_line_spans(brand, width / 3));
    // Takes what the two outer parts leave, so rounding in the divisions loses no column: at width
    // 160 the parts are 53, 67 and 40.
    const std::size_t middle = strings::saturating_sub(strings::saturating_sub(width, width / 3), width / 4);
    header.spans.emplace_back(centered_text(text_with_ellipsis(spot_label, middle), middle), bold(Color::light_green));
    header.spans.emplace_back(pad_to_width(text_with_ellipsis("Tab: Menu   H: Help   Q: Quit", width / 4), width / 4),
                              colour(Color::gray));
    out.push_back(on_canvas(std::move(header)));
  }
  out.push_back(blank_canvas());

  // Each column is brought to exactly body_height rows, because the loop below indexes all three
  // by the same row number.
  const auto left = poker_fit_lines(left_column(session, progress, streak, session_hands, session_correct, l),
                                    l.body_height);
  const auto centre = poker_fit_lines(centre_column(session, l, timer), l.body_height);
  const auto right = poker_fit_lines(right_column(session, l, timer), l.body_height);
  for (size_t r = 0; r < l.body_height; ++r) {
    Line row(poker_padded_line_spans(left[r], l.side_width));
    row.spans.emplace_back("  ");
    for (auto& s : poker_padded_line_spans(centre[r], l.centre_width)) row.spans.push_back(std::move(s));
    row.spans.emplace_back("  ");
    for (auto& s : poker_padded_line_spans(right[r], l.side_width)) row.spans.push_back(std::move(s));
    out.push_back(on_canvas(std::move(row)));
  }

  // Footer.
  std::vector<Line> footer;
  if (answered) {
    const poker::PokerResult r = session.graded();
    footer = poker_panel_box_lines(
        fmt::format("Result: {} | Quality: {}", r.success ? "correct" : "review", outcome_text(r.outcome)), width,
        footer_rows, completed);
  } else if (timer.timed_out) {
    footer = poker_panel_box_lines(
        "YOUR ACTION", width, footer_rows,
        {Line("Time expired — answers locked", bold(Color::red)),
         Line(keymap::format_shortcuts(keymap::poker_review()))});
  } else {
    Line prompt(std::vector<Span>{Span("your action > ", colour(Color::light_green))});
    const auto& options = drill.question.options;
    for (size_t i = 0; i < options.size(); ++i) {
      if (i > 0) prompt.spans.emplace_back("   ");
      prompt.spans.emplace_back(key_text(options[i].shortcut), bold(action_colour(options[i].answer)));
      // Labels are lowered to read as typed commands beside the upper-case keys.
      prompt.spans.emplace_back(" " + unicode::ascii_lower(options[i].label));
    }
    footer = poker_panel_box_lines(
        "YOUR ACTION", width, footer_rows,
        {prompt, Line(fmt::format("Use keys: {} | {}", drill.input_hint(),
                                  keymap::format_shortcuts(keymap::poker_active())))});
  }
  out.insert(out.end(), footer.begin(), footer.end());
  // The body floor of 10 can make the output taller than a short pane; the excess comes off the
  // bottom, footer first. A shorter result is filled with canvas rows, so the caller gets exactly
  // height rows.
  out.resize(std::min(out.size(), height));
  while (out.size() < height) out.push_back(blank_canvas());
  return out;
}

}  // namespace kelpyard::pane
