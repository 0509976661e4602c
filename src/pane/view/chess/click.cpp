// Clicks on a drawn board line read back into a square or a promotion piece.
// Only the drawn text is used, so every board form (shaded rank rows of any
// cell width, text rows, two-rank compact lines) is served alike.
#include <algorithm>

#include "base/unicode.h"
#include "pane/view/chess/view.h"
#include "pane/view/text_layout.h"

namespace kelpyard::pane {

using chess_puzzle::PieceKind;
using chess_puzzle::SquareCoord;

namespace {

// One character of a line with the display column it starts at.
struct Placed {
  char32_t cp;
  std::size_t column;
};

// Columns are the running sum of the character widths, so they count terminal cells, not bytes or
// characters, and can be compared directly with a click's column.
std::vector<Placed> place(std::string_view text) {
  std::vector<Placed> out;
  std::size_t col = 0;
  for (char32_t cp : unicode::decode(text)) {
    out.push_back({cp, col});
    col += unicode::codepoint_width(cp);
  }
  return out;
}

bool is_rank_digit(char32_t c) { return c >= U'1' && c <= U'8'; }

// Only the file is mirrored: the rank comes from the digit printed on the row, which already names
// the right rank on a flipped board. The file must be 0 to 7, or the unsigned subtraction wraps.
std::optional<SquareCoord> square(std::size_t file, std::size_t rank, bool flipped) {
  return SquareCoord{flipped ? 7 - file : file, rank};
}

}  // namespace

std::optional<SquareCoord> chess_square_from_segment_click(bool flipped, std::string_view text, std::size_t column) {
  const std::vector<Placed> chars = place(text);
  std::size_t li = 0;
  while (li < chars.size() && !is_rank_digit(chars[li].cp)) ++li;
  if (li == chars.size()) return std::nullopt;
  const char32_t digit = chars[li].cp;
  const std::size_t rank = std::size_t(digit - U'1');
  const std::size_t left = chars[li].column;

  std::optional<std::size_t> ri;
  // Only a repeat of the same digit counts as the right-hand label; without one the row can still
  // be read as text below.
  for (std::size_t i = li + 1; i < chars.size(); ++i)
    if (chars[i].cp == digit) {
      ri = i;
      break;
    }

  // Shaded rows: the cells fill the room between the two labels.
  if (ri) {
    const std::size_t right = chars[*ri].column;
    const std::size_t start = left + 2;
    const std::size_t span = right > start ? right - start : 0;
    // A span of 16 means cells at least two columns wide. With labels at columns 0 and 42, start
    // is 2, span 40 and each cell 5 wide, so column 13 gives file 11 / 5 = 2, or 5 when flipped.
    // The min keeps columns left over by the division in the last file.
    if (span >= 16 && start <= column && column < right) {
      const std::size_t file = std::min<std::size_t>((column - start) / (span / 8), 7);
      return square(file, rank, flipped);
    }
  }

  // Text rows: one visible character per cell.
  std::vector<std::size_t> cells;
  const std::size_t end = ri ? *ri : chars.size();
  for (std::size_t i = li + 1; i < end && cells.size() < 8; ++i)
    if (!unicode::is_white_space(chars[i].cp)) cells.push_back(chars[i].column);
  if (cells.size() < 8) {
    // Blank squares leave fewer than eight visible characters, so the cell positions are estimated
    // from the two labels. Labels at 0 and 42 give first 4 and step 37 / 7 = 5, hence columns 4,
    // 9, up to 39.
    if (!ri) return std::nullopt;
    const std::size_t right = chars[*ri].column;
    const std::size_t first = right - left >= 32 ? left + 4 : left + 2;
    std::size_t step = right > first ? (right - first - 1) / 7 : 0;
    step = std::max<std::size_t>(step, 1);
    cells.clear();
    for (std::size_t k = 0; k < 8; ++k) cells.push_back(first + k * step);
  }

  std::size_t best = 0;
  std::size_t best_distance = SIZE_MAX;
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const std::size_t d = cells[k] > column ? cells[k] - column : column - cells[k];
    if (d < best_distance) {
      best = k;
      best_distance = d;
    }
  }
  // Eight cells exist by now, so both indexes are valid. A step of 5 allows a distance of 2; a
  // click further away, such as on a label, gives no square.
  const std::size_t tolerance = cells[1] < cells[0] ? 1 : std::max<std::size_t>((cells[1] - cells[0]) / 2, 1);
  if (best_distance > tolerance) return std::nullopt;
  return square(best, rank, flipped);
}

std::optional<SquareCoord> chess_square_from_line_click(bool flipped, std::string_view text, std::size_t column) {
  if (text.find('|') == std::string_view::npos) return chess_square_from_segment_click(flipped, text, column);
  // `start` counts display columns and `from` counts bytes; they drift apart as soon as a segment
  // holds multi-byte characters.
  std::size_t start = 0, from = 0;
  while (true) {
    const std::size_t bar = text.find('|', from);
    const std::string_view segment = text.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from);
    const std::size_t width = terminal_text_width(segment);
    if (bar == std::string_view::npos) {
      if (column < start) return std::nullopt;
      return chess_square_from_segment_click(flipped, segment, column - start);
    }
    if (start <= column && column < start + width)
      if (auto sq = chess_square_from_segment_click(flipped, segment, column - start)) return sq;
    // The extra column is the bar itself, so a click on a bar belongs to no segment.
    start += width + 1;
    from = bar + 1;
  }
}

std::optional<PieceKind> chess_promotion_piece_from_line_click(std::string_view text, std::size_t column) {
  static constexpr std::pair<std::string_view, PieceKind> kLabels[] = {
      {"[Q Queen]", PieceKind::Queen},
      {"[R Rook]", PieceKind::Rook},
      {"[B Bishop]", PieceKind::Bishop},
      {"[N Knight]", PieceKind::Knight},
  };
  for (const auto& [label, kind] : kLabels) {
    const std::size_t at = text.find(label);
    if (at == std::string_view::npos) continue;
    // The byte offset is turned into a column by measuring the text before the label. After
    // "promote " the queen's label covers columns 8 to 16.
    const std::size_t start = terminal_text_width(text.substr(0, at));
    if (start <= column && column < start + terminal_text_width(label)) return kind;
  }
  return std::nullopt;
}

}  // namespace kelpyard::pane
