/*
 * Keeps a grid of styled cells, row by row in one vector, writes text into it and works out which
 * cells differ from an earlier grid. A wide grapheme puts its symbol in its first cell and leaves
 * the cells after it with an empty symbol, as covered cells. Text goes from set_line through
 * set_stringn to set_symbol, which first breaks up any wide grapheme it would cut in half; simple
 * ASCII is written in place. diff relies on this layout to send each grapheme once, with its full
 * width.
 */
#include "tui/buffer.h"

#include <unicode/uchar.h>

#include "base/unicode.h"

namespace kelpyard::tui {
namespace {

// The caller must pass i inside the text. Each call moves i forward by at least one byte, so loops
// over broken text still end. A malformed sequence gives U+FFFD for its first byte alone, and
// decoding resumes at the next byte: the cut-off pair e2 82 yields two replacement characters.
inline char32_t decode_at(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = 0;
  char32_t cp = 0;
  if ((c & 0xe0) == 0xc0) {
    len = 2;
    cp = c & 0x1f;
  } else if ((c & 0xf0) == 0xe0) {
    len = 3;
    cp = c & 0x0f;
  } else if ((c & 0xf8) == 0xf0) {
    len = 4;
    cp = c & 0x07;
  } else {
    ++i;
    return 0xfffd;
  }
  if (i + len > s.size()) {
    ++i;
    return 0xfffd;
  }
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xc0) != 0x80) {
      ++i;
      return 0xfffd;
    }
    cp = (cp << 6) | (cc & 0x3f);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects values that have a shorter encoding, as well as surrogates and values past the Unicode
  // range. The bytes e0 80 af decode to 0x2f, below the 0x800 minimum for three bytes, so they are
  // refused.
  if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
    ++i;
    return 0xfffd;
  }
  i += len;
  return cp;
}

bool is_control_cp(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f); }

// True when no grapheme rule can join this code point to a neighbour, so it
// forms a grapheme of its own.
bool stands_alone(char32_t cp) {
  // Plain ASCII passes even when an accent follows, because the accent itself fails the test below
  // and sends the whole text to segmentation. CR and LF may be cut apart since set_stringn drops
  // both.
  if (cp < 0x80) return true;
  int gcb = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_GRAPHEME_CLUSTER_BREAK);
  return gcb == U_GCB_OTHER || gcb == U_GCB_CONTROL || gcb == U_GCB_CR || gcb == U_GCB_LF;
}

}  // namespace

char32_t utf8_next(std::string_view text, std::size_t& i) { return decode_at(text, i); }

unsigned grapheme_width(std::string_view g) {
  unsigned w = 0;
  std::size_t i = 0;
  while (i < g.size()) {
    char32_t cp = utf8_next(g, i);
    w += (cp >= 0x20 && cp < 0x7f) ? 1 : unicode::codepoint_width(cp);
  }
  return w;
}

Buffer::Buffer(Rect area) : area_(area), cells_(area.area()) {}

Buffer Buffer::with_lines(const std::vector<std::string>& rows) {
  std::size_t width = 0;
  for (const auto& r : rows) width = std::max<std::size_t>(width, unicode::text_width(r));
  Buffer b(Rect{0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(rows.size())});
  for (std::size_t y = 0; y < rows.size(); ++y)
    b.set_stringn(0, static_cast<std::uint16_t>(y), rows[y], b.area_.width, Style{});
  return b;
}

Cell* Buffer::get(std::uint16_t x, std::uint16_t y) {
  return area_.contains({x, y}) ? &cells_[index_of(x, y)] : nullptr;
}

const Cell* Buffer::get(std::uint16_t x, std::uint16_t y) const {
  return area_.contains({x, y}) ? &cells_[index_of(x, y)] : nullptr;
}

void Buffer::reset() {
  for (auto& c : cells_) c.reset();
}

void Buffer::resize(Rect area) {
  // Old content is not carried over, and pointers obtained from get or diff before this call are
  // no longer valid.
  area_ = area;
  // A new vector rather than assign(): a buffer that once covered a huge
  // terminal would otherwise hold on to that memory for the rest of the run.
  std::vector<Cell>(area.area(), Cell{}).swap(cells_);
}

void Buffer::set_style(Rect rect, const Style& style) {
  Rect r = rect.intersection(area_);
  if (r.empty() || style.is_plain()) return;
  const bool set_fg = style.fg.has_value(), set_bg = style.bg.has_value(),
             set_ul = style.underline_color.has_value();
  const Color fgc = style.fg.value_or(Color{}), bgc = style.bg.value_or(Color{}),
              ulc = style.underline_color.value_or(Color{});
  // Removal is applied before addition, so a modifier named in both ends up set. Colours the style
  // leaves unset stay as they are in the cell.
  const Modifier keep = ~style.sub_modifier, add = style.add_modifier;
  for (std::uint16_t y = r.top(); y < r.bottom(); ++y) {
    Cell* row = &cells_[index_of(r.x, y)];
    for (std::uint16_t k = 0; k < r.width; ++k) {
      Cell& c = row[k];
      if (set_fg) c.fg = fgc;
      if (set_bg) c.bg = bgc;
      if (set_ul) c.underline_color = ulc;
      c.modifier = (c.modifier & keep) | add;
    }
  }
}

// Turns every cell of the wide grapheme at this position into a space, whichever of its cells is
// given, and leaves the styles alone. With one on columns 4 and 5, a call for 5 walks back to 4
// and blanks both. The position must lie inside the area, since it is not checked here.
void Buffer::break_wide_at(std::uint16_t x, std::uint16_t y) {
  std::size_t i = index_of(x, y);
  std::size_t row_start = index_of(area_.x, y);
  std::size_t row_end = row_start + area_.width;
  std::size_t lead = i;
  if (cells_[i].covered()) {
    while (lead > row_start && cells_[lead].covered()) --lead;
  } else if (i + 1 >= row_end || !cells_[i + 1].covered()) {
    return;  // a narrow grapheme: nothing to break
  }
  cells_[lead].symbol.assign(1, ' ');
  for (std::size_t k = lead + 1; k < row_end && cells_[k].covered(); ++k) cells_[k].symbol.assign(1, ' ');
}

void Buffer::set_symbol(std::uint16_t x, std::uint16_t y, std::string_view symbol, unsigned width,
                        const Style& style) {
  // A grapheme that does not fit whole is not written at all: with the right edge at 80, width 2
  // at column 79 would end at 81. The sum is made in 32 bits so that it cannot wrap.
  if (width == 0 || !area_.contains({x, y}) || std::uint32_t(x) + width > area_.right()) return;
  Cell* c = &cells_[index_of(x, y)];
  const bool has_after = std::uint32_t(x) + width < area_.right();
  // Wide graphemes are rare: only look for one to break when a cell about to
  // be written, or the one after them, is covered.
  bool touches_wide = has_after && c[width].covered();
  for (unsigned k = 0; k < width && !touches_wide; ++k) touches_wide = c[k].covered();
  if (touches_wide) {
    for (unsigned k = 0; k < width; ++k) break_wide_at(static_cast<std::uint16_t>(x + k), y);
    // The cell after the new grapheme may have been covered by what was there.
    if (has_after && c[width].covered()) break_wide_at(static_cast<std::uint16_t>(x + width), y);
  }
  if (symbol.size() == 1 && c[0].symbol.size() == 1)
    c[0].symbol[0] = symbol[0];
  else
    c[0].symbol.assign(symbol);
  c[0].set_style(style);
  for (unsigned k = 1; k < width; ++k) {
    c[k].symbol.clear();
    c[k].set_style(style);
  }
}

std::uint16_t Buffer::set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text,
                                  std::uint16_t max_width, const Style& style) {
  if (y < area_.top() || y >= area_.bottom() || x < area_.left() || area_.width == 0) return x;
  std::uint32_t limit = std::min<std::uint32_t>(std::uint32_t(x) + max_width, area_.right());
  std::uint32_t col = x;

  auto put = [&](std::string_view g, bool has_control, unsigned w) -> bool {
    // Returning true here goes on with the next grapheme without moving the column, so "a", a tab
    // and "b" land in two neighbouring cells.
    if (has_control || w == 0) return true;
    // Writing stops at the first grapheme that does not fit, even if a narrower one follows. With
    // the limit at 5 and col at 4, a wide grapheme ends the text and column 4 keeps its content.
    if (col + w > limit) return false;
    set_symbol(static_cast<std::uint16_t>(col), y, g, w, style);
    col += w;
    return true;
  };

  // Text in which no code point can join another is cut per code point;
  // anything else goes through full grapheme segmentation.
  bool simple = true;
  for (std::size_t i = 0; i < text.size() && simple;) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    simple = stands_alone(utf8_next(text, i));
  }
  if (simple) {
    Cell* row = cells_.data() + std::size_t(y - area_.y) * area_.width;
    const std::uint32_t right = area_.right();
    for (std::size_t i = 0; i < text.size();) {
      const unsigned char b = static_cast<unsigned char>(text[i]);
      if (b >= 0x20 && b < 0x7f) {
        // Printable ASCII: one narrow cell, written in place unless a wide
        // grapheme has to be broken up around it.
        if (col + 1 > limit) break;
        Cell& c = row[col - area_.x];
        if (c.covered() || (col + 1 < right && row[col + 1 - area_.x].covered())) {
          set_symbol(static_cast<std::uint16_t>(col), y, text.substr(i, 1), 1, style);
        } else {
          if (c.symbol.size() == 1)
            c.symbol[0] = static_cast<char>(b);
          else
            c.symbol.assign(1, static_cast<char>(b));
          c.set_style(style);
        }
        ++col;
        ++i;
        continue;
      }
      std::size_t start = i;
      char32_t cp = utf8_next(text, i);
      bool control = is_control_cp(cp);
      unsigned w = control ? 0 : (cp < 0x7f ? 1 : unicode::codepoint_width(cp));
      // An invalid byte shows as the replacement character.
      std::string_view g = text.substr(start, i - start);
      if (cp == 0xfffd && g != "\xef\xbf\xbd") g = "\xef\xbf\xbd";
      if (!put(g, control, w)) break;
    }
  } else {
    for (const std::string& g : unicode::graphemes(text)) {
      bool control = false;
      // One control character anywhere in a grapheme drops the whole grapheme.
      for (std::size_t i = 0; i < g.size() && !control;) control = is_control_cp(utf8_next(g, i));
      if (!put(g, control, grapheme_width(g))) break;
    }
  }
  return static_cast<std::uint16_t>(col);
}

std::uint16_t Buffer::set_line(std::uint16_t x, std::uint16_t y, const Line& line, std::uint16_t max_width,
                               const Style& base) {
  // Later styles win: the line's is laid over the base, and each span's over that.
  Style line_style = base.patch(line.style);
  std::uint32_t end = std::uint32_t(x) + max_width;
  std::uint16_t col = x;
  for (const Span& span : line.spans) {
    if (col >= end) break;
    col = set_stringn(col, y, span.content, static_cast<std::uint16_t>(end - col),
                      line_style.patch(span.style));
  }
  return col;
}

std::vector<CellUpdate> Buffer::diff(const Buffer& previous) const {
  std::vector<CellUpdate> out;
  const bool same = previous.area_ == area_;
  const std::size_t w = area_.width;
  for (std::size_t row = 0; row < area_.height; ++row) {
    const Cell* cur = cells_.data() + row * w;
    const Cell* old = same ? previous.cells_.data() + row * w : nullptr;
    for (std::size_t x = 0; x < w; ++x) {
      const Cell& c = cur[x];
      if (c.covered()) continue;
      // The cells a wide grapheme covers go out with it.
      std::size_t end = x + 1;
      while (end < w && cur[end].covered()) ++end;
      // Covered cells are compared too, so a change in just one of them sends the whole grapheme
      // again. When a wide grapheme on columns 4 and 5 gives way to narrow ones, column 5 is no
      // longer covered and goes out as its own update.
      if (old) {
        bool changed = false;
        for (std::size_t k = x; k < end && !changed; ++k) changed = !(old[k] == cur[k]);
        if (!changed) continue;
      }
      // The update points at the cell in this buffer, so the list may be used only while the
      // buffer exists and is not resized.
      out.push_back(CellUpdate{static_cast<std::uint16_t>(area_.x + x), static_cast<std::uint16_t>(area_.y + row),
                               static_cast<std::uint16_t>(end - x), &c});
    }
  }
  return out;
}

std::vector<CellUpdate> Buffer::all_updates() const {
  // Its area differs from that of a buffer with cells, so diff compares nothing and sends every
  // cell that is not covered.
  Buffer empty;
  return diff(empty);
}

std::string Buffer::row_text(std::uint16_t row) const {
  std::string s;
  // The row counts from the top of the area, not in absolute coordinates; one past the end gives
  // an empty string.
  if (row >= area_.height) return s;
  std::size_t start = std::size_t(row) * area_.width;
  for (std::size_t k = 0; k < area_.width; ++k) s += cells_[start + k].symbol;
  return s;
}

std::string Buffer::text() const {
  std::string s;
  s.reserve(cells_.size() + area_.height);
  for (std::uint16_t r = 0; r < area_.height; ++r) {
    s += row_text(r);
    s += '\n';
  }
  return s;
}

std::vector<std::string> Buffer::rows() const {
  std::vector<std::string> out;
  out.reserve(area_.height);
  for (std::uint16_t r = 0; r < area_.height; ++r) out.push_back(row_text(r));
  return out;
}

}  // namespace kelpyard::tui
