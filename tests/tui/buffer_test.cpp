/*
 * Checks the in-memory screen buffer, the style values and the widgets that draw with both,
 * without a terminal. Most tests build a small buffer, write text or styles into it, then read it
 * back as whole rows, which show layout, or as single cells, which show colours and modifiers.
 * Later writes land on what earlier ones left, so the order of calls within a test is part of what
 * it checks. Tables of cases get a fresh buffer for each case, so none depends on another.
 */
#include <gtest/gtest.h>

#include "tui/buffer.h"
#include "tui/widgets.h"

namespace kelpyard::tui {
namespace {

using Rows = std::vector<std::string>;

Buffer blank(std::uint16_t w, std::uint16_t h) { return Buffer(Rect{0, 0, w, h}); }

TEST(TuiBufferTest, TextRowsAreExactlyAsWideAsTheBuffer) {
  // A cell covered by a wide character prints nothing, so each row's text is
  // exactly as many columns wide as the buffer.
  Buffer b = blank(6, 3);
  // Here a and b take columns 0 and 1, the wide character takes 2 and 3, and c lands in 4. Column
  // 5 stays blank, and column 3 is the covered cell checked below.
  b.set_stringn(0, 0, "ab中c", 6, {});
  b.set_stringn(0, 1, "中中中", 6, {});
  b.set_stringn(1, 2, "中", 6, {});
  EXPECT_EQ(b.rows(), (Rows{"ab中c ", "中中中", " 中   "}));
  EXPECT_EQ(b.text(), "ab中c \n中中中\n 中   \n");
  EXPECT_TRUE(b.at(3, 0).covered());
  EXPECT_EQ(b.at(2, 0).symbol, "中");
}

TEST(TuiBufferTest, ZeroSizedBuffersHaveEmptyOrBlankText) {
  // Each row ends in a newline even when it has no columns, so three empty rows give three
  // newlines, while a buffer with no rows gives no text at all.
  EXPECT_EQ(blank(0, 3).text(), "\n\n\n");
  EXPECT_EQ(blank(4, 0).text(), "");
  Buffer b = blank(0, 0);
  b.set_stringn(0, 0, "abc", 10, {});  // nowhere to go, no crash
  EXPECT_EQ(b.text(), "");
}

TEST(TuiBufferTest, WritingClipsAtTheLimitAndAtTheRightEdge) {
  struct Case {
    std::string text;
    std::uint16_t x, max;
    std::string row;
    std::uint16_t end;
  };
  // The limit counts columns from x, not from the left edge: with x 2 and limit 10, only columns 2
  // to 4 exist, so three letters fit. The end value is the column after the last one written, or x
  // itself when nothing was.
  const Case cases[] = {
      {"abcdef", 0, 3, "abc  ", 3},
      {"abcdef", 2, 10, "  abc", 5},     // the right edge clips
      {"ab中", 0, 3, "ab   ", 2},        // the wide char would cross the limit
      {"a中", 3, 10, "   a ", 4},        // a wide char does not fit in the last column
      {"abc", 5, 10, "     ", 5},        // starts past the edge
      {"", 1, 10, "     ", 1},
  };
  for (const Case& c : cases) {
    Buffer b = blank(5, 1);
    EXPECT_EQ(b.set_stringn(c.x, 0, c.text, c.max, {}), c.end) << c.text;
    EXPECT_EQ(b.row_text(0), c.row) << c.text;
  }
}

TEST(TuiBufferTest, ControlCharactersAreNeverStored) {
  Buffer b = blank(12, 1);
  // Only the control characters go, so the printable rest of the escape sequence, "[31m", stays as
  // text. The bytes c2 9b are the UTF-8 form of the control character U+009B. The literal is split
  // before "d" because a hex escape takes every hex digit that follows it.
  b.set_stringn(0, 0, "a\x1b[31mb\r\nc\x07\x7f\xc2\x9b" "d\te", 12, {});
  EXPECT_EQ(b.row_text(0), "a[31mbcde   ");
  for (const Cell& c : b.content())
    for (unsigned char ch : c.symbol) EXPECT_FALSE(ch < 0x20 || ch == 0x7f) << int(ch);
}

TEST(TuiBufferTest, GraphemesStayInOneCellAndZeroWidthTextIsSkipped) {
  Buffer b = blank(6, 1);
  // e + combining acute is one cell; a lone zero-width space takes none.
  std::uint16_t end = b.set_stringn(0, 0, "e\u0301x\u200by", 6, {});
  EXPECT_EQ(end, 3);
  EXPECT_EQ(b.at(0, 0).symbol, "e\u0301");
  EXPECT_EQ(b.row_text(0), "e\u0301xy   ");
  // Invalid bytes show as the replacement character.
  Buffer c = blank(3, 1);
  // The split keeps the letter b from being read as part of the hex escape.
  c.set_stringn(0, 0, "a\xff" "b", 3, {});
  EXPECT_EQ(c.row_text(0), "a\xef\xbf\xbd" "b");
}

TEST(TuiBufferTest, OverwritingPartOfAWideCharacterBlanksTheRestOfIt) {
  struct Case {
    std::string before;
    std::uint16_t x;
    std::string text;
    std::string row;
  };
  // In the third case the new character covers columns 1 and 2, which hold the second half of one
  // wide character and the first half of the next. Their other halves, columns 0 and 3, must turn
  // blank or the row would no longer be four columns wide.
  const Case cases[] = {
      {"中中", 1, "x", " x中"},   // narrow over the covered half
      {"中中", 2, "x", "中x "},   // narrow over the leading half
      {"中中", 1, "中", " 中 "},  // wide across two wide ones
      {"ab", 0, "中", "中  "},
  };
  for (const Case& c : cases) {
    Buffer b = blank(4, 1);
    b.set_stringn(0, 0, c.before, 4, {});
    b.set_stringn(c.x, 0, c.text, 4, {});
    EXPECT_EQ(b.row_text(0), c.row) << c.before << " + " << c.text << " at " << c.x;
  }
}

TEST(TuiBufferTest, StylesAreLaidOverWhatTheCellHas) {
  Buffer b = blank(3, 1);
  b.set_style(b.area(), bg(Color::blue).add(Modifier::bold | Modifier::italic));
  b.set_stringn(0, 0, "ab", 3, fg(Color::red).remove(Modifier::italic));
  const Cell& c = b.at(0, 0);
  EXPECT_EQ(c.fg, Color::red);
  EXPECT_EQ(c.bg, Color::blue);  // unset background leaves the cell's
  EXPECT_EQ(c.modifier, Modifier::bold);
  EXPECT_EQ(b.at(2, 0).fg, Color::reset);
}

TEST(TuiStyleTest, PatchKeepsUnsetDistinctFromReset) {
  Style base = fg(Color::red).with_bg(Color::blue).add(Modifier::bold);
  EXPECT_EQ(base.patch(Style{}), base);
  Style reset_fg = base.patch(fg(Color::reset));
  EXPECT_EQ(reset_fg.fg, Color::reset);
  EXPECT_EQ(reset_fg.bg, Color::blue);
  // A removal is recorded in the patched style as well as dropping the added modifier, so it can
  // still switch bold off in a cell it is later laid over.
  Style unbold = base.patch(Style{}.remove(Modifier::bold));
  EXPECT_FALSE(unbold.add_modifier.contains(Modifier::bold));
  EXPECT_TRUE(unbold.sub_modifier.contains(Modifier::bold));
  EXPECT_TRUE(unbold.patch(Style{}.bold()).add_modifier.contains(Modifier::bold));
  EXPECT_TRUE(Style{}.is_plain());
  EXPECT_FALSE(fg(Color::reset).is_plain());
}

TEST(TuiStyleTest, NamedColoursKeepTheirFixedIndices) {
  const std::pair<Color, int> cases[] = {
      {Color::black, 0},      {Color::red, 1},           {Color::green, 2},       {Color::yellow, 3},
      {Color::blue, 4},       {Color::magenta, 5},       {Color::cyan, 6},        {Color::gray, 7},
      {Color::dark_gray, 8},  {Color::light_red, 9},     {Color::light_green, 10}, {Color::light_yellow, 11},
      {Color::light_blue, 12}, {Color::light_magenta, 13}, {Color::light_cyan, 14}, {Color::white, 15},
  };
  for (auto [c, i] : cases) {
    EXPECT_EQ(c.kind(), Color::Kind::named);
    EXPECT_EQ(c.index(), i);
  }
  EXPECT_NE(Color::reset, Color::black);
  // Palette entry 1 and named red share an index but are different colours, so comparison must
  // look at the kind too.
  EXPECT_NE(Color::from_index(1), Color::red);
  EXPECT_EQ(to_string(Color::from_hex(0x54606c)), "#54606c");
}

TEST(TuiWidgetsTest, LinesAreClippedNeverWrappedAndAligned) {
  Buffer b = blank(8, 4);
  std::vector<Line> lines = {
      Line("left side long text"),
      Line("mid").aligned(Alignment::center),
      Line("end").aligned(Alignment::right),
      Line("too wide to centre").aligned(Alignment::center),
      Line("below the area"),
  };
  // The area spans columns 1 to 6. "mid" leaves three spare columns, and the odd one goes to the
  // right, so it starts at column 2; "end" starts at column 4. A centred line that is too long
  // starts at the left edge and loses its tail, and the fifth line has no row.
  render_lines(b, Rect{1, 0, 6, 4}, lines);
  EXPECT_EQ(b.rows(), (Rows{" left s ", "  mid   ", "    end ", " too wi "}));
}

TEST(TuiWidgetsTest, LineStylesLayBaseThenLineThenSpan) {
  Buffer b = blank(4, 2);
  Line line(std::vector<Span>{Span("a", fg(Color::red)), Span("b")}, fg(Color::green).with_bg(Color::white));
  render_lines(b, b.area(), std::span<const Line>(&line, 1), bg(Color::blue));
  EXPECT_EQ(b.at(0, 0).fg, Color::red);
  EXPECT_EQ(b.at(0, 0).bg, Color::white);
  EXPECT_EQ(b.at(1, 0).fg, Color::green);
  EXPECT_EQ(b.at(2, 0).bg, Color::blue);   // base covers the whole area
  EXPECT_EQ(b.at(3, 1).bg, Color::blue);
  EXPECT_EQ(b.at(2, 0).fg, Color::reset);  // the line's style stops at its text
}

TEST(TuiWidgetsTest, BlockDrawsBorderAndClippedTitle) {
  struct Case {
    std::uint16_t w, h;
    std::string title;
    Rows rows;
    Rect inner;
  };
  // The title gets the columns between the corners: a width of 8 leaves 6, hence " a lon". In a
  // single column the right border wins over the left, and in a single row the top wins over the
  // bottom.
  const Case cases[] = {
      {10, 4, " Title ", {"┌ Title ─┐", "│        │", "│        │", "└────────┘"}, {1, 1, 8, 2}},
      {8, 3, " a long title ", {"┌ a lon┐", "│      │", "└──────┘"}, {1, 1, 6, 1}},
      {2, 2, "x", {"┌┐", "└┘"}, {1, 1, 0, 0}},
      {1, 3, "x", {"┐", "│", "┘"}, {0, 0, 0, 0}},
      {5, 1, "ab", {"┌ab─┐"}, {0, 0, 0, 0}},
      {0, 0, "x", {}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Buffer b = blank(c.w, c.h);
    Block block;
    block.title = Line(c.title);
    Rect inner = render_block(b, b.area(), block);
    EXPECT_EQ(b.rows(), c.rows) << c.w << "x" << c.h;
    EXPECT_EQ(inner.width, c.inner.width) << c.w << "x" << c.h;
    EXPECT_EQ(inner.height, c.inner.height) << c.w << "x" << c.h;
    // Where an empty inner area lies is left open; only its size is checked.
    if (!inner.empty()) {
      EXPECT_EQ(inner, c.inner);
    }
  }
}

TEST(TuiWidgetsTest, BlockTitleTakesBorderColoursUnlessItsSpansSayOtherwise) {
  Buffer b = blank(12, 3);
  Block block;
  block.style = bg(Color::blue);
  block.border_style = fg(Color::dark_gray);
  // The title starts after the corner, so "A" is in column 2 and "B" in column 3.
  block.title = Line(std::vector<Span>{Span(" A"), Span("B ", fg(Color::yellow))});
  render_block(b, b.area(), block);
  EXPECT_EQ(b.at(0, 0).fg, Color::dark_gray);
  EXPECT_EQ(b.at(2, 0).fg, Color::dark_gray);  // "A" plain: border colours
  EXPECT_EQ(b.at(3, 0).fg, Color::yellow);
  EXPECT_EQ(b.at(5, 1).bg, Color::blue);       // interior
  EXPECT_EQ(b.at(5, 1).fg, Color::reset);
}

}  // namespace
}  // namespace kelpyard::tui
