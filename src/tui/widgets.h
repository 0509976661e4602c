// The two widgets everything is drawn with: lines of styled text, and a
// bordered box with a title.
#pragma once

#include <optional>
#include <span>

#include "tui/buffer.h"
#include "tui/style.h"

namespace kelpyard::tui {

// Lays `base` over the whole area, then draws one line per row from the top,
// never wrapped: each line is clipped at the area's right edge and lines below
// the area are not drawn. A line's alignment places it within its row (a line
// wider than the row starts at the left edge). Each cell written gets base,
// then the line's style, then the span's style laid over what it had.
void render_lines(Buffer& buf, Rect area, std::span<const Line> lines, const Style& base = {});

// A box with a single-line border (┌ ┐ └ ┘ │ ─) and an optional title on the
// top border at the left.
struct Block {
  std::optional<Line> title;
  // Laid over the whole box, interior included.
  Style style;
  // Laid over the border cells and under the title.
  Style border_style;
};

// Draws the block and returns its interior. The title starts one column in
// and is clipped to width − 2. Degenerate sizes draw what fits: a width or
// height below 2 leaves no interior.
Rect render_block(Buffer& buf, Rect area, const Block& block);

}  // namespace kelpyard::tui
