// The poker view selector, the compact view for narrow panes with its short
// form, and the boxed review at the dock's size.
#include "pane/view/poker/view.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/core.h>

#include "base/strings.h"
#include "base/unicode.h"
#include "pane/app/keymap.h"
#include "pane/view/breakpoints.h"
#include "pane/view/poker/common.h"
#include "pane/view/text_layout.h"
#include "poker/strategy.h"

namespace kelpyard::pane {

using namespace poker_view;
using poker::PokerAnswer;
using poker::PokerSession;

namespace {

// The selected answer is optional in a graded result; "none" stands in for a missing one.
std::string selected_label(const PokerSession& session, const poker::PokerResult& r) {
  return r.selected_answer ? answer_label(session, *r.selected_answer) : std::string("none");
}

// Builds the whole review as one list of rows and leaves the frame, and the fitting to the height,
// to poker_panel_box_lines. Rows that can be long are wrapped to the inner width before they are
// added.
std::vector<Line> boxed_review(const PokerSession& session, std::size_t height, std::size_t width,
                               const PokerViewTimer& timer) {
  const poker::PokerDrill& drill = session.drill();
  const poker::PokerResult r = session.graded();
  // Two columns are set aside for the left and right border. The saturating subtraction gives 0
  // for widths 0 and 1, where a plain one would wrap to a huge number.
  const size_t inner = strings::saturating_sub<std::size_t>(width, 2);
  std::vector<Line> body;
  // The counter starts at 0 for display purposes, so a counter of 4 is shown as Spot 5.
  body.push_back(Line(std::vector<Span>{
      Span(fmt::format("{} review", poker::mode_label(drill.mode)), bold(Color::light_green)),
      Span(fmt::format(" | Spot {} | {}", drill.counter + 1, timer_text(timer)))}));
  poker_push_wrapped_review_field(
      body, "Result",
      fmt::format("{} | Quality: {}", r.success ? "correct" : "review", outcome_text(r.outcome)),
      Color::light_green, inner);
  for (auto& line : poker_dashboard_review_option_lines(session, inner)) body.push_back(std::move(line));
  poker_push_wrapped_review_field(
      body, "Selected / expected",
      fmt::format("{} / {}", selected_label(session, r), answer_label(session, r.expected_answer)),
      Color::white, inner);
  poker_push_wrapped_review_field(body, "Method", r.method, Color::light_green, inner);
  // The graded result's own review comes first; the question's general feedback fills in when
  // there is none.
  poker_push_wrapped_review_field(body, "Feedback", r.review.value_or(drill.question.feedback), Color::white,
                                  inner);
  poker_push_wrapped_review_field(body, "Disclosure", kDisclaimer, Color::gray, inner);
  body.emplace_back(keymap::format_shortcuts(keymap::poker_review()), bold(Color::light_green));
  return poker_panel_box_lines("POKER REVIEW", width, height, body);
}

// The brackets and the suit colour make each card stand out in a single row of text, where the
// card art has no room.
Span card_token(const poker::PokerCard& card) {
  return Span(fmt::format("[{}{}]", poker::display(card.rank), suit_glyph(card.suit)),
              bold(suit_colour(card.suit)));
}

// Composes the roomy form at its natural length, without regard to the pane's size. The caller
// counts the rows afterwards and drops this form if there are too many, so each row added here
// makes the fallback to the short form come sooner.
std::vector<Line> compact_full_form(const PokerSession& session, const PokerViewTimer& timer) {
  const poker::PokerDrill& drill = session.drill();
  const poker::PokerSpot& spot = drill.spot;
  const bool answered = session.answered();
  // Grading is asked for in any state, but its result is read only in the answered branches below.
  const poker::PokerResult r = session.graded();
  const poker::PokerSeat& hero = hero_seat(spot);
  const poker::PokerSeat& villain = villain_seat(spot);
  // Expiry outranks an answer here, so the status reads "Time expired" even when an answer was
  // given.
  const std::string status = timer.timed_out ? "Time expired"
                             : answered      ? "Review"
                                             : std::string(poker::mode_label(drill.mode));
  std::vector<Line> out;
  out.push_back(Line(std::vector<Span>{
      Span("TABLE / STACKS ", bold(Color::green)),
      Span(fmt::format("{} | {}bb deep | {} | {}", drill.table_label(), effective_stack_bb(spot),
                       spot.villain.name, poker::mode_label(drill.mode)))}));
  out.push_back(Line(std::vector<Span>{
      Span("Hero "), Span(fmt::format("({})", poker::display(spot.hero_position)), bold(Color::green)),
      Span(fmt::format("  {} | {} {} | Blinds {}", hero.stack, spot.villain.name, villain.stack,
                       blinds_text(spot)))}));
  out.emplace_back();
  // Preflop there is no board to draw, which saves seven rows: the heading, five rows of card art
  // and the blank line.
  if (spot.street != poker::PokerStreet::preflop) {
    // While a pot odds question is open the percentage is withheld, since it would give the answer
    // away. In other modes it is shown from the start if the strategy has it.
    const std::string suffix =
        drill.strategy.pot_odds && (answered || drill.mode != poker::PokerMode::pot_odds)
            ? fmt::format(" ({}%)", pot_odds_percent(drill))
            : std::string();
    out.push_back(Line(std::vector<Span>{
        Span("BOARD ", bold(Color::green)),
        Span(fmt::format("{} | Pot {} | To call {}{}", street_label(spot.street), spot.pot,
                         spot.amount_to_call, suffix))}));
    for (auto& line : poker_cards_lines(spot.board)) out.push_back(std::move(line));
    out.emplace_back();
  }
  out.push_back(Line(std::vector<Span>{Span("TRAINING SCENARIO ", bold(Color::yellow)),
                                       Span(fmt::format("{} | Decision: {}", spot.action_summary(), status))}));
  out.push_back(Line(std::vector<Span>{
      Span("HERO HOLE CARDS ", bold(Color::green)),
      Span(poker::hand_class(spot.hero_hole_cards), bold(Color::yellow)),
      Span(fmt::format(" | Spot {} | {}", drill.counter + 1, timer_text(timer)))}));
  // The spot keeps the two cards as separate fields, while poker_cards_lines needs them
  // contiguous, hence the local array.
  const std::array<poker::PokerCard, 2> hole{spot.hero_hole_cards.high, spot.hero_hole_cards.low};
  for (auto& line : poker_cards_lines(hole)) out.push_back(std::move(line));
  const auto& t = spot.villain.tendencies;
  // Tendencies are stored as fractions and shown as whole percentages, so 0.25 reads as 25.
  out.push_back(Line(std::vector<Span>{
      Span("Villain tendencies: ", colour(Color::green)),
      Span(fmt::format("VPIP {} / PFR {} / 3B {} / river bluff {}", percent_half_even(t.vpip),
                       percent_half_even(t.pfr), percent_half_even(t.three_bet),
                       percent_half_even(t.river_bluff)))}));
  out.emplace_back();
  out.emplace_back(drill.question.prompt, bold(Color::yellow));
  for (const auto& option : drill.question.options) out.push_back(poker_option_line(option, session, timer));
  out.emplace_back();
  // Here an answer outranks expiry, the reverse of the status above: once there is something to
  // review, the feedback is worth more than the retry hint.
  const std::string note = answered          ? r.review.value_or(drill.question.feedback)
                           : timer.timed_out ? "Time expired; retry this question or continue to the next one."
                                             : "answer to reveal analysis";
  out.push_back(Line(std::vector<Span>{Span("Quick note: ", colour(Color::green)), Span(note)}));
  // An answered question ends with four rows, the others with one. The same spot may therefore fit
  // the pane while it is open and need the short form after the answer.
  if (answered) {
    out.emplace_back(fmt::format("{} | Result: {}", r.method, r.success ? "correct" : "review"),
                     bold(r.success ? Color::green : Color::red));
    out.emplace_back(poker_review_line(session));
    out.push_back(Line(std::vector<Span>{Span("Review: ", colour(Color::green)),
                                         Span(poker_strategy_review_summary(session))}));
    out.emplace_back(std::string(kDisclaimer));
  } else if (timer.timed_out) {
    out.emplace_back("Time expired | Enter/n next | r retry", bold(Color::red));
  } else {
    out.emplace_back(fmt::format("Use keys: {} | {}", drill.input_hint(),
                                 keymap::format_shortcuts(keymap::poker_active())));
  }
  return out;
}

// Fixed wording by mode, used in place of the method text in the graded result because its length
// is known. The heuristic modes have a longer wording from 90 columns up; the others read the same
// at each width.
std::string_view method_text(poker::PokerMode mode, std::size_t width) {
  switch (mode) {
    // With 50 to call into a pot of 150 this is 50 / 200, or 25 percent.
    case poker::PokerMode::pot_odds: return "call / (pot + call)";
    case poker::PokerMode::board_texture: return "visible board definition";
    case poker::PokerMode::outs: return "unique unseen clean outs";
    case poker::PokerMode::range_read: return "VPIP bucket thresholds";
    case poker::PokerMode::exploit_decision:
      return width >= 90 ? "profile-adjusted training heuristic" : "adjusted training heuristic";
    case poker::PokerMode::preflop_decision:
    case poker::PokerMode::street_by_street:
      return width >= 90 ? "profile-neutral training heuristic" : "neutral training heuristic";
  }
  return "";
}

// Tries the full wording, then one-letter labels, and only then shortens the two answers. The
// method is kept whole in each step.
std::string selection_line(const PokerSession& session, std::size_t width) {
  const poker::PokerResult r = session.graded();
  const std::string sel = selected_label(session, r);
  const std::string exp = answer_label(session, r.expected_answer);
  const std::string_view m = method_text(session.drill().mode, width);
  std::string t = fmt::format("Selected: {} | Expected: {} | Method: {}", sel, exp, m);
  if (terminal_text_width(t) <= width) return t;
  t = fmt::format("S:{} | E:{} | {}", sel, exp, m);
  if (terminal_text_width(t) <= width) return t;
  // The fixed text of the short form takes 10 columns and one more is left spare. At width 60 with
  // a 24-column method, 60 - 24 - 11 = 25, so each answer gets 12 and the line is 58 wide. If the
  // method alone takes up the width, both answers shrink to nothing and the caller's truncation
  // does the rest.
  const size_t b = strings::saturating_sub(width, terminal_text_width(m) + 11) / 2;
  return fmt::format("S:{} | E:{} | {}", truncate_to_width(sel, b), truncate_to_width(exp, b), m);
}

}  // namespace

// Shortens first and drops empty spans second, such as the blank review part that
// poker_option_line adds to an open question. The black background is applied last so that it also
// covers the ellipsis.
Line poker_truncated_line(const Line& line, std::size_t width) {
  Line out = fit_with_ellipsis(line, width);
  std::erase_if(out.spans, [](const Span& s) { return s.content.empty(); });
  return on_canvas(std::move(out));
}

Line poker_option_line(const poker::PokerShortcutOption& option, const PokerSession& session,
                       const PokerViewTimer& timer) {
  const bool answered = session.answered();
  const poker::PokerResult r = session.graded();
  Style style;
  // The order of the tests sets the colours: the expected option is green whether or not it was
  // chosen, red marks only a wrong choice, and grey shows options that can no longer be picked.
  // Nothing turns green or red before an answer, so an open question does not reveal its solution.
  if (answered && option.answer == session.drill().question.expected_answer) {
    style = bold(Color::green);
  } else if (answered && r.selected_answer && *r.selected_answer == option.answer) {
    style = bold(Color::red);
  } else if (timer.timed_out) {
    style = colour(Color::dark_gray);
  } else {
    style = bold(action_colour(option.answer));
  }
  std::string review;
  if (answered) {
    if (auto label = poker_option_review_label(session, option.answer)) review = "  " + *label;
  }
  // Key, two spaces, label is a layout the click mapping searches for; change the spacing in both
  // places together.
  return Line(std::vector<Span>{Span(key_text(option.shortcut) + "  ", style), Span(option.label, style),
                                Span(std::move(review))});
}

// Builds each possible row first and then picks a subset by height, so the wording of a row does
// not depend on the height. The picked rows are cut to the width and centred, and the block is
// centred in the pane.
std::vector<Line> poker_compact_dock_lines(const PokerSession& session, std::size_t width, std::size_t height,
                                           const PokerViewTimer& timer) {
  const poker::PokerDrill& drill = session.drill();
  const poker::PokerSpot& spot = drill.spot;
  const bool answered = session.answered();
  // Both an answer and expiry close the question, so the two closed states share a row order and
  // the review keys.
  const bool active = !answered && !timer.timed_out;
  const poker::PokerResult r = session.graded();
  // The kind is taken from the expected answer, which exists even when nothing was selected.
  const bool action_question = drill.question.expected_answer.kind == PokerAnswer::Kind::action;

  Line header(std::vector<Span>{
      Span("Poker: ", bold(Color::light_green)),
      Span(fmt::format("{} | {} | Spot {} | {}", poker::mode_label(drill.mode), street_label(spot.street),
                       drill.counter + 1, timer_text(timer)))});
  Line question(std::vector<Span>{Span("Question: ", colour(Color::gray)), Span(drill.question.prompt)});
  Line board;
  if (spot.street == poker::PokerStreet::preflop) {
    board = Line("Board: preflop");
  } else {
    board.spans.emplace_back(fmt::format("Board {} ", street_label(spot.street)));
    for (const auto& card : spot.board) {
      board.spans.push_back(card_token(card));
      board.spans.emplace_back(" ");
    }
    board.spans.emplace_back(fmt::format("({}) | pot {} | to call {}", poker_ascii_cards(spot.board), spot.pot,
                                         spot.amount_to_call));
  }
  Line hero(std::vector<Span>{Span("Hero cards "), card_token(spot.hero_hole_cards.high), Span(" "),
                              card_token(spot.hero_hole_cards.low),
                              Span(fmt::format(" ({} {})", poker::display(spot.hero_hole_cards.high),
                                               poker::display(spot.hero_hole_cards.low)))});
  Line answer;
  // Below 72 columns a short instruction replaces the full prompt, which would be cut. From height
  // 7 the open view has its own question row as well.
  if (active) {
    answer = Line(width < 72 ? fmt::format("{} | choose {}", poker::mode_label(drill.mode),
                                           action_question ? "an action" : "an answer")
                             : drill.question.prompt,
                  bold(Color::light_yellow));
  } else if (timer.timed_out && !answered) {
    answer = Line("Time expired", bold(Color::red));
  } else {
    const std::string outcome = outcome_text(r.outcome);
    std::string text = action_question ? fmt::format("Q:{} | Training heuristic/reference | S/E markers", outcome)
                                       : fmt::format("Q:{} | Reference answer | S/E markers", outcome);
    // The long text is measured in columns before it is given up, because the outcome's length
    // varies.
    if (terminal_text_width(text) > width) {
      text = action_question ? fmt::format("Q:{} | heuristic/ref | S/E", outcome)
                             : fmt::format("Q:{} | reference | S/E", outcome);
    }
    answer = Line(std::move(text), bold(r.success ? Color::light_green : Color::red));
  }
  // The options share one row here, and the expired state is passed on so that the row can reflect
  // it.
  Line option = poker_codex_option_line(session, width, timer.timed_out);
  Line answer_with;
  if (active) {
    answer_with = Line(fmt::format("Answer with {}", drill.input_hint()));
  } else if (!answered) {
    answer_with = Line("Time expired; answers are locked.");
  } else {
    answer_with = Line(selection_line(session, width));
  }
  Line keys = active ? Line(fmt::format("displayed keys | {}", keymap::format_shortcuts(keymap::poker_active())))
                     : Line(keymap::format_shortcuts(keymap::poker_review()));

  // These point at the local lines above, which avoids copying rows that are not shown. They must
  // not be used beyond this function; the loop at the end makes new lines from them.
  std::vector<const Line*> picked;
  // There are eight rows to choose from, so a taller pane gets the same eight and the rest of its
  // height goes to centring.
  const size_t h = std::min<size_t>(height, 8);
  if (active) {
    // Rows appear in order of need as height grows: options, hole cards, instruction, board,
    // header, keys, question and last the answer hint. The options stay even at height 1, since
    // the question cannot be answered without seeing them.
    switch (h) {
      case 0: break;
      case 1: picked = {&option}; break;
      case 2: picked = {&hero, &option}; break;
      case 3: picked = {&hero, &answer, &option}; break;
      case 4: picked = {&board, &hero, &answer, &option}; break;
      case 5: picked = {&header, &board, &hero, &answer, &option}; break;
      case 6: picked = {&header, &board, &hero, &answer, &option, &keys}; break;
      case 7: picked = {&header, &question, &board, &hero, &answer, &option, &keys}; break;
      default: picked = {&header, &question, &board, &hero, &answer, &option, &answer_with, &keys}; break;
    }
  } else {
    // Once closed, the result ranks second, straight after the options, and stands below them. The
    // question text is the last to be added because it matters least by then.
    switch (h) {
      case 0: break;
      case 1: picked = {&option}; break;
      case 2: picked = {&option, &answer}; break;
      case 3: picked = {&hero, &option, &answer}; break;
      case 4: picked = {&board, &hero, &option, &answer}; break;
      case 5: picked = {&header, &board, &hero, &option, &answer}; break;
      case 6: picked = {&header, &board, &hero, &option, &answer, &keys}; break;
      case 7: picked = {&header, &board, &hero, &option, &answer, &answer_with, &keys}; break;
      default: picked = {&header, &question, &board, &hero, &option, &answer, &answer_with, &keys}; break;
    }
  }
  std::vector<Line> out;
  for (const Line* line : picked) {
    // Truncate before centring, so that the padding is worked out from the final width of the row.
    out.push_back(center_line_horizontally(poker_truncated_line(*line, width), width));
  }
  return center_lines_vertically(std::move(out), height);
}

namespace {

// Picks the layout from the pane's size: dashboard, dock, full compact form, short compact form.
// Each gets the same timer, built once here.
std::vector<Line> poker_lines_after(const PokerSession& session, std::size_t height, std::size_t width,
                                    const ProgressContext& progress, std::uint64_t streak,
                                    std::uint64_t session_hands, std::uint64_t session_correct, bool timed_out,
                                    std::uint64_t limit_seconds, std::chrono::nanoseconds run) {
  // The cast drops part seconds, so with 12.9 seconds run and a limit of 30 the timer shows 18
  // left.
  const auto elapsed = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(run).count());
  // The comparison guards an unsigned subtraction: 42 seconds run against a limit of 30 gives 0
  // and not a huge number. Expiry is the caller's flag and is not derived from reaching 0.
  const PokerViewTimer timer{limit_seconds, limit_seconds > elapsed ? limit_seconds - elapsed : 0, timed_out};
  // The dashboard is tested first, so it wins for any size that both bands contain.
  if (kPokerDashboardBand.contains(width, height)) {
    return poker_dashboard_lines(session, progress, streak, session_hands, session_correct, height, width, timer);
  }
  if (kPokerDockBand.contains(width, height)) {
    // An expired question without an answer also stays in the dock view; the boxed review is for
    // answered ones.
    if (!session.answered()) return poker_codex_dock_lines(session, progress, streak, height, width, timer);
    return boxed_review(session, height, width, timer);
  }
  std::vector<Line> full = compact_full_form(session, timer);
  // The full form is used whole or not at all, and only its height is tested. An exact fit still
  // counts as fitting.
  if (full.size() <= height) {
    for (auto& line : full) line = center_line_horizontally(std::move(line), width);
    return center_lines_vertically(std::move(full), height);
  }
  return poker_compact_dock_lines(session, width, height, timer);
}

}  // namespace

// The current time comes in as a parameter instead of being read here, so the caller decides the
// moment the countdown is drawn for. The session turns it into its own elapsed time.
std::vector<Line> poker_lines_for_height_with_state_and_metrics(
    const PokerSession& session, std::size_t height, std::size_t width, const ProgressContext& progress,
    std::uint64_t streak, std::uint64_t session_hands, std::uint64_t session_correct, bool timed_out,
    std::uint64_t limit_seconds, time::MonoInstant now) {
  return poker_lines_after(session, height, width, progress, streak, session_hands, session_correct, timed_out,
                           limit_seconds, session.elapsed(now));
}

}  // namespace kelpyard::pane
