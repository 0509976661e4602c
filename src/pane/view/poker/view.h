// The sidecar's poker views: the view selector with its compact view and boxed
// review, the dashboard for large panes, the dock for wide short panes, the card
// art and review texts they share, and the click mapping onto answer keys.
// Pure functions of the session and the pane size, rebuilt every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pane/app/reward.h"
#include "poker/model.h"
#include "poker/session.h"
#include "tui/style.h"

namespace kelpyard::pane {

using tui::Line;
using tui::Span;

struct PokerViewTimer {
  std::uint64_t limit_seconds = 0;
  std::uint64_t remaining_seconds = 0;
  bool timed_out = false;
  bool operator==(const PokerViewTimer&) const = default;
};

// Every frame of a running drill as of `now`. `limit_seconds` is the smaller
// of the drill's target and the pane's time limit; `timed_out` is the
// caller's.
std::vector<Line> poker_lines_for_height_with_state_and_metrics(
    const poker::PokerSession& session, std::size_t height, std::size_t width,
    const ProgressContext& progress, std::uint64_t streak, std::uint64_t session_hands,
    std::uint64_t session_correct, bool timed_out, std::uint64_t limit_seconds, time::MonoInstant now);
std::vector<Line> poker_compact_dock_lines(const poker::PokerSession& session, std::size_t width,
                                           std::size_t height, const PokerViewTimer& timer);
Line poker_option_line(const poker::PokerShortcutOption& option, const poker::PokerSession& session,
                       const PokerViewTimer& timer);
Line poker_truncated_line(const Line& line, std::size_t width);

// Card art and review texts.
std::string poker_ascii_cards(std::span<const poker::PokerCard> cards);
std::vector<Line> poker_cards_lines(std::span<const poker::PokerCard> cards);
std::vector<Line> poker_large_cards_lines(std::span<const poker::PokerCard> cards,
                                          std::string_view leading);
std::vector<Line> poker_jumbo_cards_lines(std::span<const poker::PokerCard> cards,
                                          std::string_view leading);
std::optional<std::string> poker_option_review_label(const poker::PokerSession& session,
                                                     const poker::PokerAnswer& answer);
std::string poker_review_line(const poker::PokerSession& session);
std::string poker_strategy_review_summary(const poker::PokerSession& session);
void poker_push_wrapped_review_field(std::vector<Line>& lines, std::string_view label,
                                     std::string_view value, tui::Color colour, std::size_t width);
std::vector<Line> poker_dashboard_review_option_lines(const poker::PokerSession& session,
                                                      std::size_t width);

// Dashboard.
std::vector<Line> poker_dashboard_lines(const poker::PokerSession& session,
                                        const ProgressContext& progress, std::uint64_t streak,
                                        std::uint64_t session_hands, std::uint64_t session_correct,
                                        std::size_t height, std::size_t width,
                                        const PokerViewTimer& timer);
std::vector<Line> poker_panel_box_lines(std::string_view title, std::size_t width,
                                        std::size_t height, const std::vector<Line>& body);
std::vector<Line> poker_fit_lines(std::vector<Line> lines, std::size_t n);
std::vector<Span> poker_padded_line_spans(const Line& line, std::size_t width);
Line poker_dashboard_stack_line(const poker::PokerSeat& seat, const poker::PokerSession& session);
Line poker_dashboard_value_line(std::string_view label, std::string_view value);
Line poker_dashboard_meter_line(std::string_view label, std::size_t bar_width, double fraction);
void poker_dashboard_push_wrapped_bullet(std::vector<Line>& lines, std::string_view text,
                                         tui::Color colour, std::size_t width);
std::vector<Line> poker_dashboard_completed_command_lines(const poker::PokerSession& session,
                                                          std::size_t width);
std::vector<Line> poker_dashboard_button(const poker::PokerSession& session,
                                         const poker::PokerShortcutOption& option,
                                         std::size_t button_width, bool jumbo,
                                         const PokerViewTimer& timer);
std::string poker_tiny_option_label(const poker::PokerShortcutOption& option);

// Dock.
std::vector<Line> poker_codex_dock_lines(const poker::PokerSession& session,
                                         const ProgressContext& progress, std::uint64_t streak,
                                         std::size_t height, std::size_t width,
                                         const PokerViewTimer& timer);
Line poker_codex_option_line(const poker::PokerSession& session, std::size_t width, bool timed_out);
std::vector<Span> poker_codex_card_group_spans(std::span<const poker::PokerCard> cards,
                                               std::size_t row, std::size_t width);

// The shortcut of the answer option drawn under a click at `column` of a
// rendered row, exactly as the option stores it; none when no button is hit.
std::optional<char> poker_shortcut_from_line_click(std::span<const poker::PokerShortcutOption> options,
                                                   std::string_view row, std::uint16_t column);

}  // namespace kelpyard::pane
