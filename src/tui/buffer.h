// A grid of cells that widgets draw into and the terminal diffs frame by frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/style.h"

namespace kelpyard::tui {

// One terminal cell: one grapheme and its resolved style. A grapheme wider
// than one column sits in its first cell and the cells it covers hold an
// empty symbol. Control characters never get into a cell, so nothing drawn
// can smuggle escape sequences to the terminal.
struct Cell {
  std::string symbol = " ";
  Color fg;
  Color bg;
  Color underline_color;
  Modifier modifier;

  bool covered() const { return symbol.empty(); }
  // Lays a style over the cell: set colours replace, modifiers are added and
  // removed.
  void set_style(const Style& s) {
    if (s.fg) fg = *s.fg;
    if (s.bg) bg = *s.bg;
    if (s.underline_color) underline_color = *s.underline_color;
    modifier = (modifier & ~s.sub_modifier) | s.add_modifier;
  }
  Style style() const {
    Style s;
    s.fg = fg;
    s.bg = bg;
    s.underline_color = underline_color;
    s.add_modifier = modifier;
    return s;
  }
  void reset() {
    if (symbol.size() == 1)
      symbol[0] = ' ';
    else
      symbol.assign(1, ' ');
    fg = bg = underline_color = Color::reset;
    modifier = Modifier::none;
  }

  bool operator==(const Cell& o) const {
    if (fg != o.fg || bg != o.bg || underline_color != o.underline_color || modifier != o.modifier) return false;
    if (symbol.size() != o.symbol.size()) return false;
    if (symbol.size() == 1) return symbol[0] == o.symbol[0];
    return symbol == o.symbol;
  }
};

// Decodes the code point at byte `i` of UTF-8 text and moves `i` past it; an
// invalid byte gives U+FFFD and moves one byte.
char32_t utf8_next(std::string_view text, std::size_t& i);

// Display columns of a grapheme: the sum of its code points' widths, each
// measured alone (so the grid agrees with the text layout rules).
unsigned grapheme_width(std::string_view grapheme);

// A changed cell found by Buffer::diff: where it is, what goes there and how
// many columns it takes.
struct CellUpdate {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 1;
  const Cell* cell = nullptr;
};

class Buffer {
 public:
  Buffer() = default;
  // A buffer of blank cells covering `area`.
  explicit Buffer(Rect area);
  // A buffer whose rows are the given texts (drawn unstyled), as tall as the
  // list and as wide as the widest row: handy to state expected screens.
  static Buffer with_lines(const std::vector<std::string>& rows);

  const Rect& area() const { return area_; }
  const std::vector<Cell>& content() const { return cells_; }
  std::vector<Cell>& content() { return cells_; }

  // The cell at absolute coordinates, which must lie inside the area.
  Cell& at(std::uint16_t x, std::uint16_t y) { return cells_[index_of(x, y)]; }
  const Cell& at(std::uint16_t x, std::uint16_t y) const { return cells_[index_of(x, y)]; }
  // The cell at absolute coordinates, or nullptr outside the area.
  Cell* get(std::uint16_t x, std::uint16_t y);
  const Cell* get(std::uint16_t x, std::uint16_t y) const;
  std::size_t index_of(std::uint16_t x, std::uint16_t y) const {
    return std::size_t(y - area_.y) * area_.width + (x - area_.x);
  }

  // Blank cells everywhere, area unchanged.
  void reset();
  // A new area, all blank.
  void resize(Rect area);

  // Lays `style` over every cell of `rect` (clipped to the area).
  void set_style(Rect rect, const Style& style);

  // Puts one grapheme of the given width at (x, y), keeping wide graphemes
  // whole: a wide grapheme partly overwritten is replaced by blanks. Does
  // nothing when it does not fit inside the row.
  void set_symbol(std::uint16_t x, std::uint16_t y, std::string_view symbol, unsigned width,
                  const Style& style);

  // Draws `text` from (x, y) over at most `max_width` columns (and never past
  // the area's right edge), grapheme by grapheme, laying `style` over each
  // cell written. Graphemes holding control characters or of width zero are
  // skipped; a grapheme that would cross the limit ends the text. Returns the
  // column after the last cell written.
  std::uint16_t set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text,
                            std::uint16_t max_width, const Style& style);
  // Draws a line's spans from (x, y), each in line style + span style laid
  // over `base`. Returns the column after the last cell written.
  std::uint16_t set_line(std::uint16_t x, std::uint16_t y, const Line& line, std::uint16_t max_width,
                         const Style& base = {});

  // The cells that differ from `previous` (same area assumed), in row order;
  // cells covered by a wide grapheme are written with it and never listed.
  std::vector<CellUpdate> diff(const Buffer& previous) const;
  // Every cell, as updates, for a full repaint.
  std::vector<CellUpdate> all_updates() const;

  // Row `y` (relative to the area's top) as the symbols of its cells; covered
  // cells print nothing, so each row is exactly as wide as the area.
  std::string row_text(std::uint16_t row) const;
  // Every row's text followed by "\n".
  std::string text() const;
  // The rows' texts without line ends.
  std::vector<std::string> rows() const;

  bool operator==(const Buffer&) const = default;

 private:
  // Replaces with blanks the wide grapheme that cell index `i` belongs to, if
  // any, so a partial overwrite never leaves half a grapheme behind.
  void break_wide_at(std::uint16_t x, std::uint16_t y);

  Rect area_;
  std::vector<Cell> cells_;
};

}  // namespace kelpyard::tui
