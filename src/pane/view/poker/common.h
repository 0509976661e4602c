// Helpers shared by the poker views (not part of their interface).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pane/view/poker/view.h"

namespace kelpyard::pane::poker_view {

using tui::Color;
using tui::Style;

inline Style plain() { return Style{}; }
inline Style colour(Color c) { return tui::fg(c); }
inline Style bold(Color c) { return tui::fg(c).bold(); }

Color action_colour(const poker::PokerAnswer& answer);
Color suit_colour(poker::PokerSuit suit);
std::string_view suit_glyph(poker::PokerSuit suit);
// The shortcut with a lower-case ASCII letter shown upper-case.
std::string key_text(char shortcut);
std::string ascii_upper(std::string_view text);
std::string replace_all(std::string text, std::string_view from, std::string_view to);
// Action answers by their button text at this spot, others by their label.
std::string answer_label(const poker::PokerSession& session, const poker::PokerAnswer& answer);
std::string_view street_label(poker::PokerStreet street);
// Required equity of the strategy's pot odds, 0 without a call.
unsigned pot_odds_percent(const poker::PokerDrill& drill);
const poker::PokerSeat& hero_seat(const poker::PokerSpot& spot);
const poker::PokerSeat& villain_seat(const poker::PokerSpot& spot);
std::uint64_t effective_stack_bb(const poker::PokerSpot& spot);
std::string blinds_text(const poker::PokerSpot& spot);
std::string timer_text(const PokerViewTimer& timer);
// The outcome with underscores as spaces ("major mistake").
std::string outcome_text(const std::string& outcome);
// Whole-number percent of a fraction, an exact half to the even neighbour.
long long percent_half_even(double fraction);
// Every span and the line itself on the canvas background.
Line on_canvas(Line line);
// A line wider than `width` cut to `width - 1` columns and ended with "…" (in
// the style of the last text kept), so a cut never passes for a whole word;
// one that fits comes back unchanged.
Line fit_with_ellipsis(const Line& line, std::size_t width);
// The same for plain text.
std::string text_with_ellipsis(std::string_view text, std::size_t width);

inline constexpr std::string_view kDisclaimer =
    "Training heuristic/reference only; educational use, not solver or real-money advice.";

}  // namespace kelpyard::pane::poker_view
