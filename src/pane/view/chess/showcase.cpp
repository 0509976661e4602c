// The fixed 112-column chess showcase: a prompt line, the logo, a tag line,
// three framed columns, a move-input frame beside a shortcuts frame, a tip.
// Some rows follow the session; the others are fixed sample texts.
#include <algorithm>

#include <fmt/format.h>

#include "base/unicode.h"
#include "pane/view/chess/view.h"
#include "pane/view/chess/detail.h"
#include "pane/view/text_layout.h"

namespace kelpyard::pane {

using namespace chess_detail;
using tui::Color;
using tui::Line;
using tui::Span;

namespace {

// Composes the chess showcase as framed plain text and turns it into styled lines late. Three
// builders each produce a column of 17 strings, which are set side by side; the move-input and
// shortcuts frames below go through the same joiner. The joiner does not pad short columns, so
// equal line counts within a group keep the frames straight. The finished list has 32 lines and is
// cut from the bottom when there is less height. The layout is meant for 112 columns and moves
// right by an indent on wider screens.
constexpr std::size_t kShowcaseWidth = 112;

// Takes a string rather than a char because the frame strokes are several bytes long in UTF-8; n
// counts copies, not bytes.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

using Column = std::vector<std::string>;

// Blank rows go in just above the bottom line until the column has `n` lines.
void fill_column(Column& column, std::size_t width, std::size_t n) {
  while (column.size() < n) column.insert(column.end() - 1, showcase_row("", width));
}

// An unfinished session gives 11 lines and a finished one 16, so fill_column adds six or one to
// reach 17. That helper does not remove lines, so two more rows in the finished branch would make
// this column longer than its neighbours.
Column game_info_column(const ChessSession& s) {
  constexpr std::size_t w = 24;
  const std::string rating = s.puzzle.rating ? std::to_string(*s.puzzle.rating) : "-";
  // The frame leaves 22 columns inside. "Theme: " with 12 more makes 19, and "Puzzle ID: " with 10
  // more makes 21, so both shortened texts fit.
  const std::string themes =
      s.puzzle.themes.empty() ? "Tactic" : truncate_to_width(fmt::format("{}", fmt::join(s.puzzle.themes, ",")), 12);
  Column c{
      showcase_top("GAME INFO", w),
      showcase_row("Mode: Puzzle", w),
      showcase_row("Puzzle ID: " + truncate_to_width(s.puzzle.id, 10), w),
      showcase_row("Rating: " + rating, w),
      showcase_row("Theme: " + themes, w),
      showcase_row("Moves: 0", w),
      showcase_rule(w),
      showcase_row(lichess_goal_text(s), w),
      showcase_row(s.side_to_move_label() + " to move", w),
  };
  if (!s.finished) {
    c.push_back(showcase_row("", w));
  } else {
    c.push_back(showcase_rule(w));
    c.push_back(showcase_row("Review | " + s.step_label(), w));
    c.push_back(showcase_row(fmt::format("attempts {}", s.attempts), w));
    c.push_back(showcase_row("Move: " + chess_move_input_text(s), w));
    c.push_back(showcase_row(compact_chess_status_text(s.status), w));
    c.push_back(showcase_row("Done +1 | Enter/n", w));
  }
  c.push_back(showcase_bottom(w));
  fill_column(c, w, 17);
  return c;
}

Column board_column(const ChessSession& s) {
  constexpr std::size_t w = 38;
  Column c{showcase_top("BOARD", w)};
  // With cells three columns wide a rank row takes 3 + 8 * 3 + 2 = 29 of the 36 columns inside the
  // frame. Eight ranks and two letter rows make the ten rows allowed here. If the board cannot be
  // built, the FEN line takes their place.
  if (auto rows = chess_lichess_board_rows(s, 3)) {
    for (std::size_t i = 0; i < rows->size() && i < 10; ++i) c.push_back(showcase_row((*rows)[i], w));
  } else {
    c.push_back(showcase_row(fen_line(s), w));
  }
  c.push_back(showcase_bottom(w));
  fill_column(c, w, 17);
  return c;
}

// Yields 13 lines before filling. The colour, elapsed time, opponent and clock rows follow the
// session, while the move and score rows are literals.
Column players_column(const ChessSession& s, time::MonoInstant now) {
  constexpr std::size_t w = 26;
  Column c{
      showcase_top("PLAYERS & CLOCK", w),
      showcase_row(fmt::format("● You ({})", s.view.player_black ? "Black" : "White"), w),
      showcase_row("  elapsed " + elapsed_clock(s, now), w),
      showcase_rule(w),
      showcase_row(lichess_opponent_label(s), w),
      showcase_row(s.view.mode == ChessMode::puzzle ? "  " : "  no clock", w),
      showcase_rule(w),
      showcase_row("Last Move", w),
      showcase_row("... c7-c5", w),
      showcase_rule(w),
      showcase_row("Position Score", w),
      showcase_row("+0.35 (Advantage)", w),
      showcase_bottom(w),
  };
  fill_column(c, w, 17);
  return c;
}

std::vector<Line> as_lines(const Column& c) {
  std::vector<Line> out;
  out.reserve(c.size());
  for (const auto& t : c) out.emplace_back(t);
  return out;
}

}  // namespace

std::string showcase_row(std::string_view text, std::size_t width) {
  // Without the test a width below 2 would wrap the unsigned subtraction round to a huge size. The
  // other frame pieces guard themselves the same way.
  return "│" + pad_to_width(text, width > 2 ? width - 2 : 0) + "│";
}

// Centres the title in the top stroke, with an odd spare column on the right. For "BOARD" at width
// 38, the title with its spaces is 7 of 36 columns, leaving 14 strokes left and 15 right. A title
// too long for the frame is not cut: both stroke runs drop to zero and the line grows past the
// width.
std::string showcase_top(std::string_view title, std::size_t width) {
  const std::string t = fmt::format(" {} ", title);
  const std::size_t c = unicode::char_count(t);
  const std::size_t a = width > 2 ? width - 2 : 0;
  const std::size_t left = c > a ? 0 : (a - c) / 2;
  const std::size_t right = a > c + left ? a - c - left : 0;
  return "┌" + repeat("─", left) + t + repeat("─", right) + "┐";
}

std::string showcase_rule(std::size_t width) { return "├" + repeat("─", width > 2 ? width - 2 : 0) + "┤"; }

std::string showcase_bottom(std::size_t width) { return "└" + repeat("─", width > 2 ? width - 2 : 0) + "┘"; }

std::vector<Line> join_showcase_columns(std::size_t indent, const std::vector<std::vector<Line>>& lists,
                                        std::size_t n) {
  // A larger n than there are lists is accepted; the cap keeps the indexing below in range.
  n = std::min(n, lists.size());
  std::size_t rows = 0;
  for (std::size_t k = 0; k < n; ++k) rows = std::max(rows, lists[k].size());
  std::vector<Line> out;
  out.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    Line row;
    row.spans.emplace_back(std::string(indent, ' '));
    for (std::size_t k = 0; k < n; ++k) {
      // A column that has run out adds nothing, not even its gap, so a longer column to its right
      // would slide left on these rows.
      if (i >= lists[k].size()) continue;
      if (k > 0) row.spans.emplace_back("  ");
      for (const Span& sp : lists[k][i].spans) row.spans.push_back(sp);
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Uses all six logo rows, including the descender row that the dashboard leaves out.
std::vector<Line> kelpyard_logo_lines() {
  std::vector<Line> out;
  for (std::string_view row : logo_rows()) out.push_back(centered_line(row, kShowcaseWidth, Color::light_green));
  return out;
}

std::vector<Line> old_fullscreen_chess_lines(const ChessSession& s, std::size_t height, std::size_t width,
                                             time::MonoInstant now) {
  // A 140-column screen gives an indent of 14. At 112 columns or fewer the indent is 0, and the
  // test also keeps the subtraction from wrapping.
  const std::size_t indent = width > kShowcaseWidth ? (width - kShowcaseWidth) / 2 : 0;
  std::vector<Line> lines;
  lines.push_back(offset_line(indent, Line("~/project $ kelpyard", tui::fg(Color::light_green))));
  for (Line& l : kelpyard_logo_lines()) lines.push_back(offset_line(indent, std::move(l)));
  lines.push_back(offset_line(
      indent, centered_line("────── KelpYard Chess: Tactics. Play. Improve. ──────", kShowcaseWidth, Color::gray)));
  lines.emplace_back();
  for (Line& l : join_showcase_columns(
           indent, {as_lines(game_info_column(s)), as_lines(board_column(s)), as_lines(players_column(s, now))}, 3))
    lines.push_back(std::move(l));
  lines.emplace_back();
  // Together with the joiner's two-column gap these make 78 + 2 + 32 = 112, the full showcase
  // width.
  constexpr std::size_t kMoveWidth = 78, kKeysWidth = 32;
  const Column move{showcase_top("MOVE INPUT", kMoveWidth),
                    showcase_row("Your move (e.g. e2e4, Nf3, O-O): ▌", kMoveWidth), showcase_row("", kMoveWidth),
                    showcase_bottom(kMoveWidth)};
  const Column keys{showcase_top("SHORTCUTS", kKeysWidth),
                    showcase_row(truncate_to_width(chess_controls_text(s), 30), kKeysWidth),
                    showcase_row("arrows/Space move", kKeysWidth), showcase_bottom(kKeysWidth)};
  for (Line& l : join_showcase_columns(indent, {as_lines(move), as_lines(keys)}, 2)) lines.push_back(std::move(l));
  // The tip takes 5 + 47 columns and the padded right part 60, which ends the row at column 112.
  // This text must stay within 60 characters, or the unsigned subtraction wraps; its 27 characters
  // get 33 spaces.
  const std::string right = "v0.1.0 | Press 'h' for help";
  lines.push_back(offset_line(
      indent, Line(std::vector<Span>{Span("Tip: ", tui::fg(Color::yellow)),
                                     Span("Use arrows or type moves in algebraic notation.",
                                          tui::fg(Color::gray).add(tui::Modifier::italic)),
                                     Span(std::string(60 - right.size(), ' ') + right)})));
  // Lines go from the bottom, the tip first, so a height of 24 loses the move-input and shortcuts
  // frames. Spare height is not filled.
  if (lines.size() > height) lines.resize(height);
  return lines;
}

}  // namespace kelpyard::pane
