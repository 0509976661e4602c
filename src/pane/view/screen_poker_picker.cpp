/*
 * Draws two separate things: a scrolling list of poker tables, and the dialog for leaving a live
 * Lichess game. For the list, one helper turns the height into a number of entry rows, a second
 * picks the first entry from the stored scroll and the highlight, and the drawing loop uses both,
 * so row arithmetic elsewhere has to go through the same functions. Entry text passes through the
 * blanking and cutting function before it reaches a row. The dialog chooses its body by phase and
 * takes its option texts from the label function.
 */
#include "pane/view/screen_poker_picker.h"

#include <algorithm>

#include <fmt/core.h>

#include "base/strings.h"
#include "base/unicode.h"
#include "pane/app/app.h"
#include "pane/view/text_layout.h"

namespace kelpyard::pane {

using tui::Color;

namespace {

bool selector_blank(char32_t c) {
  // Control characters such as a newline or escape could break the row or be acted on by the
  // terminal.
  if (c <= 0x1f || (c >= 0x7f && c <= 0x9f)) return true;
  // Direction marks, embeddings, overrides and isolates can reorder the text around them, so a
  // label could change how its badge reads.
  if (c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069))
    return true;
  return c == 0x00a0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 ||
         c == 0x202f || c == 0x205f || c == 0x3000;
}

}  // namespace

// Blanking comes before trimming, so control characters at either end are trimmed as well; inner
// blanks are kept, not merged. Width is counted in columns, and the first character that does not
// fit ends the text: with a budget of 3, "ab" followed by a double-width character gives just
// "ab".
std::string safe_poker_selector_text(std::string_view text, std::size_t budget) {
  std::u32string cps = unicode::decode(text);
  for (char32_t& c : cps)
    if (selector_blank(c)) c = U' ';
  std::size_t b = 0, e = cps.size();
  while (b < e && unicode::is_white_space(cps[b])) ++b;
  while (e > b && unicode::is_white_space(cps[e - 1])) --e;
  std::string out;
  std::size_t used = 0;
  for (std::size_t i = b; i < e; ++i) {
    used += unicode::codepoint_width(cps[i]);
    if (used > budget) break;
    out += unicode::encode(cps[i]);
  }
  return out;
}

std::string_view to_string(PokerPickerStatus s) {
  switch (s) {
    case PokerPickerStatus::ready: return "ready";
    case PokerPickerStatus::legacy: return "legacy";
    case PokerPickerStatus::invalid: return "invalid";
  }
  return "invalid";
}

namespace {
// Four rows are fixed: title, introduction and two key lines; a rejection takes a fifth. Height 10
// leaves 6 entry rows, or 5 with a rejection. At least one is reported however small the pane is.
std::size_t picker_visible_rows(const PokerPickerInputs& in, std::size_t height) {
  return std::max<std::size_t>(strings::saturating_sub<std::size_t>(height, in.rejection ? 5 : 4), 1);
}
}  // namespace

// Moves the window only as far as the highlight needs and does not store the result. With 20
// entries and 10 visible rows, a scroll of 3 shows entries 3 to 12: highlight 5 keeps 3, highlight
// 1 gives 1, and highlight 15 gives 15 - 10 + 1 = 6. A scroll past 10 is pulled back to 10, so the
// last page stays full.
std::size_t poker_picker_first_row(const PokerPickerInputs& in, std::size_t height) {
  const std::size_t n = in.entries.size();
  if (n == 0) return 0;
  const std::size_t v = picker_visible_rows(in, height);
  const std::size_t h = std::min(n - 1, in.highlighted);
  const std::size_t m = strings::saturating_sub(n, v);
  const std::size_t o = std::min(in.scroll, m);
  if (h < o) return std::min(m, h);
  if (h < o + v) return o;
  return std::min(h - v + 1, m);
}

std::vector<Line> poker_picker_lines(const PokerPickerInputs& in, std::size_t height, std::size_t width) {
  std::vector<Line> lines;
  lines.emplace_back(truncate_to_width("Poker Tables", width), tui::fg(Color::cyan).bold());
  lines.emplace_back(truncate_to_width("Select a table profile for upcoming poker drills.", width));
  const std::size_t n = in.entries.size();
  if (n > 0) {
    const std::size_t v = picker_visible_rows(in, height);
    const std::size_t first = poker_picker_first_row(in, height);
    for (std::size_t i = first; i < n && i < first + v; ++i) {
      const PokerPickerEntry& e = in.entries[i];
      const bool on = i == in.highlighted;
      const std::string marker = on ? ">" : " ";
      // An entry without an id never counts as in use.
      const bool in_use = e.id && *e.id == in.table_id;
      const std::string badge = fmt::format("[{}]{}", to_string(e.status), in_use ? " *" : "");
      const std::string id_text = e.id ? *e.id : "no-id";
      std::string row;
      if (width > 47) {
        // The id gives way first on middling widths: 14 columns at width 48, rising to 20 from
        // width 54. At 48, the badge "[invalid] *" and a 14-letter id make a tail of 27, which
        // leaves the label 48 - 1 - 27 - 1 = 19 columns.
        const std::size_t id_budget = width <= 53 ? width - 34 : 20;
        const std::string tail = fmt::format(" {} {}", badge, safe_poker_selector_text(id_text, id_budget));
        const std::size_t budget = strings::saturating_sub(width, marker.size() + tail.size() + 1);
        row = fmt::format("{} {}{}", marker, safe_poker_selector_text(e.label, budget), tail);
      } else {
        // A narrow row drops the label and keeps the id. At width 40 with the badge "[ready]" the
        // id gets 40 - 1 - 7 - 2 = 30 columns.
        const std::size_t budget = strings::saturating_sub(width, marker.size() + badge.size() + 2);
        row = fmt::format("{} {} {}", marker, safe_poker_selector_text(id_text, budget), badge);
      }
      // The budgets stop at zero, so in a very narrow pane the badge alone can exceed the width;
      // this pass cuts the finished row.
      row = safe_poker_selector_text(row, width);
      if (on)
        lines.emplace_back(std::move(row), tui::fg(Color::yellow).bold());
      else
        lines.emplace_back(std::move(row));
    }
  }
  if (in.rejection)
    lines.emplace_back(
        truncate_to_width(
            "Not selected: " + safe_poker_selector_text(*in.rejection, strings::saturating_sub<std::size_t>(width, 14)),
            width),
        tui::fg(Color::red));
  lines.emplace_back(truncate_to_width("Enter/click select | j/k or arrows move", width));
  lines.emplace_back(truncate_to_width("Home/End/PgUp/PgDn | wheel scroll | p/Esc close", width));
  // The key lines go first when the pane is too short, then the rejection.
  lines.resize(std::min(lines.size(), std::max<std::size_t>(height, 1)));
  return lines;
}

// Options count from 0 here, while the dialog prints them from 1. Any index above 1 gives the
// choice that leaves the game running.
std::string_view lichess_exit_option_label(std::size_t option, bool may_abort) {
  switch (option) {
    case 0: return "Resume game";
    case 1: return may_abort ? "Abort and close" : "Resign and close";
    default: return "Keep active and close";
  }
}

std::vector<Line> lichess_exit_lines(const std::optional<LichessExitDialog>& dialog, bool may_abort,
                                     std::size_t height, std::size_t width) {
  const LichessExitDialog state = dialog.value_or(LichessExitDialog{});
  std::vector<Line> lines;
  lines.emplace_back("LIVE LICHESS GAME", tui::fg(Color::light_yellow).bold());
  lines.emplace_back("Closing KelpYard does not automatically end the remote game.");
  lines.emplace_back("");
  switch (state.phase) {
    case LichessExitPhase::sending:
      lines.emplace_back(state.message.value_or("Sending the safe-exit request"), tui::fg(Color::light_yellow));
      lines.emplace_back("The game identity is retained until Lichess confirms it.");
      break;
    case LichessExitPhase::confirming:
      lines.emplace_back(state.message.value_or("Confirming the remote terminal state"),
                         tui::fg(Color::light_yellow));
      lines.emplace_back("KelpYard will record one result, then return to the sidecar.");
      lines.emplace_back("R retries a delayed status check.");
      break;
    case LichessExitPhase::choosing:
    // Both phases offer the same three options, and a message may appear in either. Only the key
    // line differs, where a failed request offers a retry.
    case LichessExitPhase::failed: {
      if (state.message) {
        lines.emplace_back(truncate_to_width(*state.message, width), tui::fg(Color::light_red));
        lines.emplace_back("");
      }
      for (std::size_t i = 0; i < 3; ++i) {
        const bool on = i == state.selected;
        std::string text = truncate_to_width(
            fmt::format("{} {}. {}", on ? ">" : " ", i + 1, lichess_exit_option_label(i, may_abort)), width);
        lines.emplace_back(std::move(text), on ? tui::fg(Color::black).with_bg(Color::light_green).bold()
                                               : tui::fg(Color::white));
      }
      lines.emplace_back("");
      lines.emplace_back(state.phase == LichessExitPhase::failed
                             ? "R retry end request | Esc resume | Ctrl-C keep active"
                             : "Enter confirm | Esc resume | Ctrl-C keep active");
      break;
    }
  }
  return center_lines_vertically(center_lines_horizontally(std::move(lines), width), height);
}

}  // namespace kelpyard::pane
