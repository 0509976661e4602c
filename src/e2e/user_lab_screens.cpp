/*
 * Turns captured board text into a 1-based column and row for one square. The column comes from
 * the first row with eight file labels, the row from a separate scan for the rank digit, and
 * either one missing gives nullopt.
 */
#include "e2e/user_lab_screens.h"

#include <algorithm>

#include "base/strings.h"
#include "e2e/capture.h"
#include "e2e/predicates.h"

namespace kelpyard::e2e::lab {

namespace {

uint16_t saturate16(size_t v) { return static_cast<uint16_t>(std::min<size_t>(v, 65535)); }

}  // namespace

std::optional<std::pair<uint16_t, uint16_t>> chess_square_mouse_position(std::string_view capture) {
  auto lines = capture_lines(capture);
  std::optional<uint16_t> column;
  for (std::string_view line : lines) {
    int files = 0;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && strings::is_ascii_space(line[i])) ++i;
      size_t start = i;
      while (i < line.size() && !strings::is_ascii_space(line[i])) ++i;
      if (i == start) break;
      std::string_view token = line.substr(start, i - start);
      // Other words on the label row do not count against it.
      if (token.size() == 1 && token[0] >= 'a' && token[0] <= 'h') ++files;
    }
    if (files != 8) continue;
    size_t h = line.find('h');
    if (h == std::string_view::npos) return std::nullopt;
    // Measured in cells, not bytes: 17 single-cell characters before the label give column 18.
    column = saturate16(1 + capture_cell_width(line.substr(0, h)));
    break;
  }
  if (!column) return std::nullopt;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view rest = strings::trim_white_space_start(lines[i]);
    // The space after the digit is required, so a row starting with "40" is not taken for the
    // rank.
    if (rest.size() >= 2 && rest[0] == '4' && strings::is_ascii_space(rest[1]))
      return std::pair{*column, saturate16(i + 1)};
  }
  return std::nullopt;
}

}  // namespace kelpyard::e2e::lab
