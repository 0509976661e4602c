// Card art, review texts and the click mapping shared by the poker views.
#include <algorithm>
#include <cmath>

#include <fmt/core.h>

#include "base/unicode.h"
#include "pane/view/poker/view.h"
#include "pane/view/poker/common.h"
#include "pane/view/text_layout.h"
#include "poker/question.h"
#include "poker/strategy.h"

namespace kelpyard::pane {

using namespace poker_view;
using poker::PokerAnswer;
using poker::PokerCard;
using poker::PokerSession;

namespace poker_view {

// Every answer that is not an action is blue, so only action questions get the wider range of
// colours. The return after the switch covers an enum value outside the listed cases.
Color action_colour(const PokerAnswer& answer) {
  if (answer.kind != PokerAnswer::Kind::action) return Color::blue;
  switch (answer.action) {
    case poker::PokerAction::check:
    case poker::PokerAction::call: return Color::blue;
    case poker::PokerAction::fold:
    case poker::PokerAction::all_in: return Color::magenta;
    case poker::PokerAction::raise: return Color::red;
  }
  return Color::blue;
}

// Diamonds and hearts share red, so between those two only the glyph tells the suits apart.
Color suit_colour(poker::PokerSuit suit) {
  switch (suit) {
    case poker::PokerSuit::clubs: return Color::green;
    case poker::PokerSuit::diamonds:
    case poker::PokerSuit::hearts: return Color::red;
    case poker::PokerSuit::spades: return Color::white;
  }
  return Color::white;
}

// Each suit glyph is three bytes of UTF-8, so text built with it has to be measured with
// terminal_text_width and not with size().
std::string_view suit_glyph(poker::PokerSuit suit) {
  switch (suit) {
    case poker::PokerSuit::clubs: return "♣";
    case poker::PokerSuit::diamonds: return "♦";
    case poker::PokerSuit::hearts: return "♥";
    case poker::PokerSuit::spades: return "♠";
  }
  return "?";
}

// Raises a to z only; digits and other characters pass through. The click mapping searches rows
// for this same text, so a change in how keys are drawn has to be made here for both sides.
std::string key_text(char shortcut) {
  if (shortcut >= 'a' && shortcut <= 'z') shortcut = static_cast<char>(shortcut - 'a' + 'A');
  return std::string(1, shortcut);
}

// Touches only ASCII letters, so the bytes of multi-byte characters stay as they are and the byte
// length never changes.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: an empty needle matches at every
// position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// Actions are worded by the spot of the current drill, while other kinds of answer carry their own
// label.
std::string answer_label(const PokerSession& session, const PokerAnswer& answer) {
  if (answer.kind == PokerAnswer::Kind::action) return session.drill().spot.action_label(answer.action);
  return answer.label();
}

std::string_view street_label(poker::PokerStreet street) {
  switch (street) {
    case poker::PokerStreet::preflop: return "Preflop";
    case poker::PokerStreet::flop: return "Flop";
    case poker::PokerStreet::turn: return "Turn";
    case poker::PokerStreet::river: return "River";
  }
  return "";
}

// Returns 0 when the strategy has no pot odds. The callers here test for pot odds first, so that 0
// is not printed as if it were a real percentage.
unsigned pot_odds_percent(const poker::PokerDrill& drill) {
  if (!drill.strategy.pot_odds) return 0;
  return poker::required_equity_percent(drill.strategy.pot_odds->pot_before_action,
                                        drill.strategy.pot_odds->call_chips);
}

// The lookup can return null, and the line after the check dereferences it, so this relies on
// poker_invariant_failure not returning. Callers get a reference and need no null check of their
// own.
const poker::PokerSeat& hero_seat(const poker::PokerSpot& spot) {
  const poker::PokerSeat* s = poker::seat(spot.seats, spot.hero_position);
  if (s == nullptr) poker::poker_invariant_failure("validated poker spot has a hero seat");
  return *s;
}

// Same contract as hero_seat, looked up by the villain's position.
const poker::PokerSeat& villain_seat(const poker::PokerSpot& spot) {
  const poker::PokerSeat* s = poker::seat(spot.seats, spot.villain_position);
  if (s == nullptr) poker::poker_invariant_failure("validated poker spot has a villain seat");
  return *s;
}

// Depth is the smaller starting stack in whole big blinds, not the stacks as they stand now.
// Stacks of 1510 and 2000 with a big blind of 20 give 1510 / 20 = 75, the remainder being dropped.
// A big blind of 0 counts as 1 to avoid a division by zero, and the result is capped at 65535.
std::uint64_t effective_stack_bb(const poker::PokerSpot& spot) {
  const uint32_t smaller = std::min(hero_seat(spot).starting_stack, villain_seat(spot).starting_stack);
  const uint32_t bb = std::max<uint32_t>(spot.blinds.big, 1);
  return std::min<std::uint64_t>(smaller / bb, 65535);
}

// The ante appears only when there is one: "10/20 ante 2" against plain "10/20".
std::string blinds_text(const poker::PokerSpot& spot) {
  if (spot.blinds.ante > 0) {
    return fmt::format("{}/{} ante {}", spot.blinds.small, spot.blinds.big, spot.blinds.ante);
  }
  return fmt::format("{}/{}", spot.blinds.small, spot.blinds.big);
}

// Expiry takes precedence over the count, so a timed-out view never shows leftover seconds.
std::string timer_text(const PokerViewTimer& timer) {
  if (timer.timed_out) return "Time expired";
  return fmt::format("Time {}/{}s", timer.remaining_seconds, timer.limit_seconds);
}

std::string outcome_text(const std::string& outcome) { return replace_all(outcome, "_", " "); }

// nearbyint follows the current rounding mode, which by default sends ties to the even neighbour:
// 0.125 becomes 12.5 and then 12, while 0.375 becomes 37.5 and then 38.
long long percent_half_even(double fraction) {
  return static_cast<long long>(std::nearbyint(fraction * 100.0));
}

// The background goes on the line and on each span as well, since a span carries its own style and
// could otherwise keep a different background.
Line on_canvas(Line line) {
  line.style = line.style.with_bg(Color::black);
  for (auto& span : line.spans) span.style = span.style.with_bg(Color::black);
  return line;
}

// Returns the line untouched when it fits, cuts it plainly when only padding or a drawing is lost,
// and otherwise ends it with an ellipsis inside the width. At width 6, "Answer: call" becomes
// "Answe" plus the ellipsis.
Line fit_with_ellipsis(const Line& line, std::size_t width) {
  if (spans_width(line.spans) <= width) return line;
  // Copying first and then clearing the spans keeps the line's own style on the shortened result.
  Line out = line;
  out.spans.clear();
  if (width == 0) return out;
  // Only padding beyond the edge, or a drawing (cards, frames): a plain cut.
  std::string text = line_plain_text(line);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  const bool drawing = text.find("\u2500") != std::string::npos || text.find("\u2502") != std::string::npos;
  // The trimmed text only decides the case; the cut itself works on the original line so that its
  // spans keep their styles.
  if (drawing || terminal_text_width(text) <= width) return fit_line_to_width(line, width);
  // One column is held back for the ellipsis. Width is at least 1 here because 0 has already
  // returned, so the subtraction cannot wrap.
  std::size_t room = width - 1;
  // The ellipsis takes the style of the last span that kept some text, or of the first span when
  // nothing fits, as at width 1.
  Style last = line.spans.empty() ? Style{} : line.spans.front().style;
  for (const Span& span : line.spans) {
    std::string kept = truncate_to_width(span.content, room);
    const std::size_t w = terminal_text_width(kept);
    if (w > 0) {
      out.spans.emplace_back(std::move(kept), span.style);
      last = span.style;
      room -= w;
    }
    // Stop at the first span that lost text. A wide character that did not fit can leave a column
    // free, and a later span would then slip into it and join text that was never adjacent.
    if (w < terminal_text_width(span.content)) break;
  }
  out.spans.emplace_back("\u2026", last);
  return out;
}

// Plain-text counterpart of fit_with_ellipsis, without its exception for drawings: "Preflop" at
// width 5 becomes "Pref" plus the ellipsis.
std::string text_with_ellipsis(std::string_view text, std::size_t width) {
  if (terminal_text_width(text) <= width) return std::string(text);
  if (width == 0) return {};
  return truncate_to_width(text, width - 1) + "\u2026";
}

}  // namespace poker_view

// The separator goes in front of each card but the first, so there is no trailing space and no
// cards give an empty string.
std::string poker_ascii_cards(std::span<const PokerCard> cards) {
  std::string out;
  for (size_t i = 0; i < cards.size(); ++i) {
    if (i > 0) out += ' ';
    out += poker::display(cards[i]);
  }
  return out;
}

namespace {

// One card-art size: per row, the pieces of a card; "R" and "S" stand for the
// rank character and the suit glyph.
std::vector<Line> card_art(std::span<const PokerCard> cards, std::string_view leading,
                           std::size_t gap, const std::vector<std::vector<std::string_view>>& rows,
                           Style frame) {
  // The outer loop runs over rows because one terminal line holds a slice of every card side by
  // side. With no cards the result still has one line per row, holding just the leading text.
  std::vector<Line> out;
  for (const auto& pieces : rows) {
    Line line;
    line.spans.emplace_back(std::string(leading));
    for (size_t c = 0; c < cards.size(); ++c) {
      if (c > 0) line.spans.emplace_back(std::string(gap, ' '));
      const Style face = bold(suit_colour(cards[c].suit));
      for (std::string_view piece : pieces) {
        // Pieces are compared whole, so a frame piece may contain any text except a bare "R" or
        // "S". The templates leave one column for each of these; wider text would push the card's
        // right border out of line.
        if (piece == "R") {
          line.spans.emplace_back(std::string(poker::display(cards[c].rank)), face);
        } else if (piece == "S") {
          line.spans.emplace_back(std::string(suit_glyph(cards[c].suit)), face);
        } else {
          line.spans.emplace_back(std::string(piece), frame);
        }
      }
    }
    out.push_back(std::move(line));
  }
  return out;
}

Style card_frame() { return tui::fg(Color::dark_gray).with_bg(Color::black); }

}  // namespace

// Each card is 7 columns by 5 rows. Five cards take 6 leading columns, 35 for the cards and 12 for
// the gaps, 53 in all. Every row of the template has to keep the same width or the borders break.
std::vector<Line> poker_cards_lines(std::span<const PokerCard> cards) {
  static const std::vector<std::vector<std::string_view>> kRows{
      {"┌─────┐"}, {"│ ", "R", "   │"}, {"│  ", "S", "  │"}, {"│   ", "R", " │"}, {"└─────┘"}};
  return card_art(cards, "      ", 3, kRows, plain());
}

// Cards of 9 columns by 7 rows, so a five-card board needs 45 + 16 = 61 columns besides the
// leading text, which the caller chooses to position the art.
std::vector<Line> poker_large_cards_lines(std::span<const PokerCard> cards, std::string_view leading) {
  static const std::vector<std::vector<std::string_view>> kRows{
      {"┌───────┐"}, {"│ ", "R", "     │"}, {"│       │"}, {"│   ", "S", "   │"},
      {"│       │"}, {"│     ", "R", " │"}, {"└───────┘"}};
  return card_art(cards, leading, 4, kRows, card_frame());
}

// Cards of 11 columns by 9 rows; five of them need 55 + 20 = 75 columns plus the leading text.
std::vector<Line> poker_jumbo_cards_lines(std::span<const PokerCard> cards, std::string_view leading) {
  static const std::vector<std::vector<std::string_view>> kRows{
      {"┌─────────┐"}, {"│ ", "R", "       │"}, {"│         │"}, {"│         │"},
      {"│    ", "S", "    │"}, {"│         │"}, {"│         │"}, {"│       ", "R", " │"},
      {"└─────────┘"}};
  return card_art(cards, leading, 5, kRows, card_frame());
}

// For an action, finds its evaluation in the strategy and shows grade and regret, for right and
// wrong options alike. For other answers only the expected one gets a label. An empty result means
// there is nothing to say, and each caller picks its own fallback: poker_option_line adds nothing,
// the dashboard lines print "option".
std::optional<std::string> poker_option_review_label(const PokerSession& session,
                                                     const PokerAnswer& answer) {
  const poker::PokerDrill& drill = session.drill();
  if (answer.kind == PokerAnswer::Kind::action) {
    for (const auto& ev : drill.strategy.actions) {
      if (ev.option.action == answer.action) {
        return fmt::format("{} · regret {}", poker::display(ev.grade), ev.regret_points);
      }
    }
    return std::nullopt;
  }
  if (answer == drill.question.expected_answer) return std::string("expected");
  return std::nullopt;
}

std::string poker_review_line(const PokerSession& session) {
  const poker::PokerResult r = session.graded();
  return fmt::format("Selected: {} | Expected: {} | Method: {}",
                     r.selected_answer ? answer_label(session, *r.selected_answer) : "none",
                     answer_label(session, r.expected_answer), r.method);
}

// Equity band and pot odds are added only when the expected answer is an action and the strategy
// holds them; for other questions the summary is the method alone.
std::string poker_strategy_review_summary(const PokerSession& session) {
  const poker::PokerDrill& drill = session.drill();
  std::string out = drill.question.method;
  if (drill.question.expected_answer.kind == PokerAnswer::Kind::action) {
    if (const auto& band = drill.strategy.heuristic_equity) {
      out += fmt::format(" | Equity band {}\u2013{}%", band->low_pct, band->high_pct);
    }
    if (drill.strategy.pot_odds) out += fmt::format(" | Pot odds: {}%", pot_odds_percent(drill));
  }
  return out;
}

// Label and value are wrapped as one text, so the label counts towards the width of the first row.
// Continuation rows keep the colour and are not indented.
void poker_push_wrapped_review_field(std::vector<Line>& lines, std::string_view label,
                                     std::string_view value, Color c, std::size_t width) {
  for (auto& row : wrap_words_complete(fmt::format("{}: {}", label, value), width)) {
    lines.emplace_back(std::move(row), colour(c));
  }
}

std::vector<Line> poker_dashboard_review_option_lines(const PokerSession& session, std::size_t width) {
  const poker::PokerDrill& drill = session.drill();
  const poker::PokerResult r = session.graded();
  std::vector<Line> out;
  for (const auto& option : drill.question.options) {
    // Without a selected answer this is false for each option, so the list then marks only the
    // expected one.
    const bool selected = r.selected_answer && *r.selected_answer == option.answer;
    const bool expected = option.answer == drill.question.expected_answer;
    const std::string review = poker_option_review_label(session, option.answer).value_or("option");
    const std::string opt = fmt::format("{} {}", key_text(option.shortcut), option.label);
    std::string text;
    if (selected && expected) {
      text = fmt::format("Selected: {} | Expected: {}: {}", opt, opt, review);
    } else if (selected) {
      text = fmt::format("Selected: {}: {}", opt, review);
    } else if (expected) {
      text = fmt::format("Expected: {}: {}", opt, review);
    } else {
      text = fmt::format("{}: {}", opt, review);
    }
    // Expected is tested before selected, so a correct choice is green and red is left for a wrong
    // one. The remaining options keep the colour of their action.
    const Style style = expected   ? bold(Color::light_green)
                        : selected ? bold(Color::red)
                                   : bold(action_colour(option.answer));
    for (auto& row : wrap_words_complete(text, width)) out.emplace_back(std::move(row), style);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Clicks.

namespace {

// Searches give byte offsets while clicks arrive in terminal columns. The box separator, for
// example, is three bytes but one column, so byte 3 after it is column 1. The offset has to fall
// on a character boundary.
std::size_t width_before(std::string_view row, std::size_t byte) {
  return terminal_text_width(row.substr(0, byte));
}

}  // namespace

// Reads the drawn row back instead of keeping button rectangles, so it depends on the exact
// spacing the views use. Options are tried in order, each against four button shapes, and the
// first hit wins. The column counts from 0 at the start of the row; a click outside the recognised
// shapes gives an empty result.
std::optional<char> poker_shortcut_from_line_click(std::span<const poker::PokerShortcutOption> options,
                                                   std::string_view row, std::uint16_t column) {
  const std::size_t col = column;
  for (const auto& option : options) {
    const std::string key = key_text(option.shortcut);
    // Bracketed button: "[" ... K followed by two spaces ... "]".
    if (size_t m = row.find(key + "  "); m != std::string_view::npos) {
      // A match at byte 0 has no room for a bracket before it, and m - 1 would wrap. In "  [F
      // Fold]" the key is at 3, the brackets at 2 and 10, so columns 2 to 10 are clickable.
      size_t open = m == 0 ? std::string_view::npos : row.rfind('[', m - 1);
      size_t close = row.find(']', m);
      if (open != std::string_view::npos && close != std::string_view::npos) {
        const size_t start = width_before(row, open);
        const size_t end = width_before(row, close + 1);
        if (start <= col && col < end) return option.shortcut;
      }
    }
    // A button narrowed to "[K label]" (one space) by a short row: a narrow
    // pane draws most of its buttons this way.
    for (size_t open = row.find('['); open != std::string_view::npos; open = row.find('[', open + 1)) {
      const size_t close = row.find(']', open);
      if (close == std::string_view::npos) break;
      const std::string inside = unicode::trim(row.substr(open + 1, close - open - 1));
      const size_t k = key.size();
      // The size test must come first: it makes the reads at k and k + 1 valid.
      if (inside.size() > k + 1 && inside.starts_with(key) && inside[k] == ' ' && inside[k + 1] != ' ' &&
          width_before(row, open) <= col && col < width_before(row, close + 1))
        return option.shortcut;
    }
    // Inline option text.
    for (const std::string& needle :
         {key + "  " + option.label, key + " " + option.label, key + " " + unicode::ascii_lower(option.label)}) {
      // The two-space form is what poker_option_line draws; the others cover one space with the
      // label as given or in lower case. Only the text itself is clickable, up to but not
      // including the column after it.
      size_t m = row.find(needle);
      if (m == std::string_view::npos) continue;
      const size_t start = width_before(row, m);
      const size_t end = start + terminal_text_width(needle);
      if (start <= col && col < end) return option.shortcut;
    }
    // Box-drawn buttons between "│" separators.
    const std::string upper = ascii_upper(option.label);
    // The label row of a large layout's box holds the short label.
    const std::string tiny_upper = ascii_upper(poker_tiny_option_label(option));
    static constexpr std::string_view kSep = "│";
    std::vector<size_t> seps;
    for (size_t p = row.find(kSep); p != std::string_view::npos; p = row.find(kSep, p + 1)) {
      seps.push_back(p);
    }
    // Each pair of neighbouring separators encloses one candidate box, and a box's right edge may
    // be the next one's left. Writing i + 1 < size() keeps the test right for an empty list, where
    // size() - 1 would wrap.
    for (size_t i = 0; i + 1 < seps.size(); ++i) {
      const size_t left = seps[i];
      const size_t right = seps[i + 1];
      const size_t start = width_before(row, left);
      const size_t end = width_before(row, right + kSep.size());
      // The separator is several bytes long, so the text starts its full size after the left
      // offset. Trimming lets centred text compare with the key, the label or the short label,
      // whichever this row of the box shows.
      const std::string text = unicode::trim(row.substr(left + kSep.size(), right - left - kSep.size()));
      if ((text == key || text.starts_with(upper) || text.starts_with(tiny_upper)) && start <= col && col <= end) {
        return option.shortcut;
      }
    }
  }
  return std::nullopt;
}

}  // namespace kelpyard::pane
