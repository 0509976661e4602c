/*
 * Draws styled lines and bordered boxes into a buffer. Both functions first cut the area down to
 * the buffer and lay the style over it, then write their content on top, so later writes win
 * wherever cells overlap.
 */
#include "tui/widgets.h"

#include "base/unicode.h"

namespace kelpyard::tui {
namespace {

std::uint32_t line_width(const Line& line) {
  std::uint32_t w = 0;
  // Summed in 32 bits, so a line of more than 65535 columns still counts as too wide instead of
  // wrapping to a small width.
  for (const Span& s : line.spans) w += static_cast<std::uint32_t>(unicode::text_width(s.content));
  return w;
}

}  // namespace

void render_lines(Buffer& buf, Rect area, std::span<const Line> lines, const Style& base) {
  area = area.intersection(buf.area());
  buf.set_style(area, base);
  if (area.empty()) return;
  std::uint16_t y = area.y;
  for (const Line& line : lines) {
    if (y >= area.bottom()) break;
    std::uint16_t offset = 0;
    if (line.alignment && *line.alignment != Alignment::left) {
      // In a row 10 wide, a 5-column line starts at (10 - 5) / 2 = 2 when centred and at 5 when
      // right-aligned.
      std::uint32_t w = line_width(line);
      if (*line.alignment == Alignment::center)
        offset = static_cast<std::uint16_t>(w < area.width ? (area.width - w) / 2 : 0);
      else
        offset = static_cast<std::uint16_t>(w < area.width ? area.width - w : 0);
    }
    buf.set_line(static_cast<std::uint16_t>(area.x + offset), y, line,
                 static_cast<std::uint16_t>(area.width - offset), base);
    ++y;
  }
}

Rect render_block(Buffer& buf, Rect area, const Block& block) {
  area = area.intersection(buf.area());
  if (area.empty()) return Rect{area.x, area.y, 0, 0};
  buf.set_style(area, block.style);
  Style border = block.style.patch(block.border_style);
  const std::uint16_t left = area.left(), top = area.top();
  // The last column and row are inclusive, which needs the empty area ruled out above.
  const std::uint16_t right = static_cast<std::uint16_t>(area.right() - 1);
  const std::uint16_t bottom = static_cast<std::uint16_t>(area.bottom() - 1);
  for (std::uint16_t x = left; x <= right; ++x) {
    buf.set_symbol(x, top, "─", 1, border);
    buf.set_symbol(x, bottom, "─", 1, border);
  }
  for (std::uint16_t y = top; y <= bottom; ++y) {
    buf.set_symbol(left, y, "│", 1, border);
    buf.set_symbol(right, y, "│", 1, border);
  }
  // Top corners last: in a box one row high the top border wins.
  buf.set_symbol(left, bottom, "└", 1, border);
  buf.set_symbol(right, bottom, "┘", 1, border);
  buf.set_symbol(left, top, "┌", 1, border);
  // In a box one column wide the right corners overwrite the left ones.
  buf.set_symbol(right, top, "┐", 1, border);
  if (block.title && area.width > 2)
    buf.set_line(static_cast<std::uint16_t>(left + 1), top, *block.title,
                 static_cast<std::uint16_t>(area.width - 2), border);
  return area.inner(1);
}

}  // namespace kelpyard::tui
