/*
 * Checks how frames get from a drawing callback to a screen. Terminal::draw hands the callback a
 * Frame, compares the result with the frame before and passes the changed cells to a backend.
 * OffscreenBackend keeps the cells and counts those written, while AnsiCapture records the exact
 * bytes an AnsiBackend sends. Since output depends on the previous frame, tests usually draw once,
 * reset the counter or clear the recorded bytes, and then draw the frame they measure. The last
 * two tests skip Terminal and check colour parameters and styling directly.
 */
#include <gtest/gtest.h>

#include "tui/terminal.h"
#include "tui/widgets.h"

namespace kelpyard::tui {
namespace {

using Rows = std::vector<std::string>;

// Cells that the lines do not cover come out blank, even if the frame before had text there. A
// failed ASSERT leaves only this helper, not the test calling it.
void draw_text(Terminal& t, const std::vector<Line>& lines) {
  auto s = t.draw([&](Frame& f) { render_lines(f.buffer(), f.area(), lines); });
  ASSERT_TRUE(s) << s.error().to_string();
}

TEST(TuiTerminalTest, OffscreenTerminalShowsTheFrameAsRows) {
  OffscreenBackend backend(6, 3);
  auto term = Terminal::create(backend);
  ASSERT_TRUE(term);
  draw_text(*term, {Line("hello world"), Line("中文字")});
  // Rows are measured in columns: "hello world" is cut after six, and three characters of two
  // columns each fill the same width.
  EXPECT_EQ(backend.rows(), (Rows{"hello ", "中文字", "      "}));
  EXPECT_EQ(backend.text(), "hello \n中文字\n      \n");
}

TEST(TuiTerminalTest, OnlyChangedCellsAreWritten) {
  OffscreenBackend backend(10, 3);
  auto term = Terminal::create(backend);
  ASSERT_TRUE(term);
  draw_text(*term, {Line("abc"), Line("def")});
  EXPECT_EQ(backend.cells_written(), 30u);  // the first frame paints everything
  backend.reset_cells_written();
  draw_text(*term, {Line("abc"), Line("dXf")});
  EXPECT_EQ(backend.cells_written(), 1u);
  backend.reset_cells_written();
  draw_text(*term, {Line("abc"), Line("dXf")});
  EXPECT_EQ(backend.cells_written(), 0u);
  // Styles count as changes.
  draw_text(*term, {Line("abc"), Line(std::vector<Span>{Span("d"), Span("X", fg(Color::red)), Span("f")})});
  // The counter was not reset before this draw, but the unchanged frame left it at 0, so the 1
  // comes from the colour of X alone.
  EXPECT_EQ(backend.cells_written(), 1u);
  EXPECT_EQ(backend.buffer().at(1, 1).fg, Color::red);
}

// A wide character owns two cells. Drawing it over "ab" must remove both letters, and "xy" over it
// must replace both halves; the last frame shifts it by one column, so its halves land on
// different cells than before.
TEST(TuiTerminalTest, WideCharactersReplaceAndAreReplacedWhole) {
  OffscreenBackend backend(4, 1);
  auto term = Terminal::create(backend);
  ASSERT_TRUE(term);
  draw_text(*term, {Line("ab")});
  draw_text(*term, {Line("中")});
  EXPECT_EQ(backend.rows(), (Rows{"中  "}));
  draw_text(*term, {Line("xy")});
  EXPECT_EQ(backend.rows(), (Rows{"xy  "}));
  draw_text(*term, {Line(" 中")});
  EXPECT_EQ(backend.rows(), (Rows{" 中 "}));
}

TEST(TuiTerminalTest, ResizeRepaintsEveryCell) {
  OffscreenBackend backend(5, 2);
  auto term = Terminal::create(backend);
  ASSERT_TRUE(term);
  draw_text(*term, {Line("one"), Line("two")});
  // Nobody tells the terminal about the new size; the next draw has to notice it. The text is the
  // same, yet all 7 x 3 = 21 cells are written, because the old frame no longer describes the
  // screen.
  backend.resize(7, 3);
  backend.reset_cells_written();
  draw_text(*term, {Line("one"), Line("two")});
  EXPECT_EQ(term->size(), (Size{7, 3}));
  EXPECT_EQ(backend.cells_written(), 21u);
  EXPECT_EQ(backend.rows(), (Rows{"one    ", "two    ", "       "}));
  // A terminal shrunk to nothing still draws.
  backend.resize(0, 0);
  draw_text(*term, {Line("one")});
  EXPECT_EQ(backend.text(), "");
}

// A terminal that was huge for a moment (a window stretched, then put back)
// leaves no buffer holding the memory of that size.
TEST(TuiTerminalTest, ShrinkingGivesBackTheMemoryOfTheLargerSize) {
  OffscreenBackend backend(10, 5);
  auto term = Terminal::create(backend);
  ASSERT_TRUE(term);
  draw_text(*term, {Line("one")});
  backend.resize(400, 300);
  draw_text(*term, {Line("one")});
  backend.resize(10, 5);
  draw_text(*term, {Line("one")});
  draw_text(*term, {Line("two")});  // both of the terminal's buffers have been drawn at the small size
  EXPECT_EQ(backend.rows(), (Rows{"two       ", "          ", "          ", "          ", "          "}));
  // Capacity is checked instead of size because a vector made smaller keeps its allocation: 400 x
  // 300 would leave room for 120000 cells where 10 x 5 needs 50.
  EXPECT_LE(term->last_buffer().content().capacity(), 50u);
  EXPECT_LE(backend.buffer().content().capacity(), 50u);
}

TEST(TuiTerminalTest, CursorShownOnlyWhereAFrameAsksForIt) {
  OffscreenBackend backend(5, 2);
  auto term = Terminal::create(backend);
  ASSERT_TRUE(term);
  ASSERT_TRUE(term->draw([](Frame& f) { f.set_cursor({3, 1}); }));
  EXPECT_TRUE(backend.cursor_visible());
  EXPECT_EQ(backend.cursor(), (Position{3, 1}));
  // A cursor request lasts for one frame, so a callback that does not repeat it hides the cursor.
  ASSERT_TRUE(term->draw([](Frame&) {}));
  EXPECT_FALSE(backend.cursor_visible());
}

// Both callbacks capture this, so an instance must stay where it was built; a copy's backend would
// still write into the original. The size is read at each call, which lets a test resize the
// terminal by assigning to size.
struct AnsiCapture {
  std::string written;
  Size size{20, 4};
  AnsiBackend backend{[this](std::string_view b) -> Status {
                        written.append(b);
                        return {};
                      },
                      [this]() -> Result<Size> { return size; }};
};

TEST(TuiTerminalTest, UnchangedFrameWritesNothing) {
  AnsiCapture cap;
  auto term = Terminal::create(cap.backend);
  ASSERT_TRUE(term);
  std::vector<Line> lines = {Line("status", fg(Color::yellow)), Line("body")};
  draw_text(*term, lines);
  // Shows that output really reaches the capture, without which the empty string expected below
  // would prove nothing.
  EXPECT_FALSE(cap.written.empty());
  cap.written.clear();
  draw_text(*term, lines);
  EXPECT_EQ(cap.written, "");
  // The same holds with the cursor shown at a fixed place.
  auto with_cursor = [&](Frame& f) {
    render_lines(f.buffer(), f.area(), lines);
    f.set_cursor({2, 1});
  };
  // This frame moves and shows the cursor, which does produce output, so only the identical frame
  // after it is expected to be silent.
  ASSERT_TRUE(term->draw(with_cursor));
  cap.written.clear();
  ASSERT_TRUE(term->draw(with_cursor));
  EXPECT_EQ(cap.written, "");
}

TEST(TuiTerminalTest, AnsiBackendWritesMovesStylesAndText) {
  AnsiCapture cap;
  cap.size = {6, 2};
  auto term = Terminal::create(cap.backend);
  ASSERT_TRUE(term);
  draw_text(*term, {Line("ab")});
  cap.written.clear();
  draw_text(*term, {Line(std::vector<Span>{Span("a"), Span("Z", fg(Color::red).bold())}), Line("", {})});
  // One changed cell: move there, set its style, print it, reset the style.
  // The cursor was hidden by the first frame and is not hidden again.
  EXPECT_EQ(cap.written, "\x1b[1;2H\x1b[1;31mZ\x1b[0m");
}

// Without colours (NO_COLOR) a cell keeps its modifiers and loses every
// colour: foreground, background and underline.
TEST(TuiTerminalTest, AnsiBackendWithoutColoursKeepsModifiers) {
  AnsiCapture cap;
  cap.size = {6, 2};
  cap.backend.set_colors(false);
  auto term = Terminal::create(cap.backend);
  ASSERT_TRUE(term);
  draw_text(*term, {Line("ab")});
  cap.written.clear();
  Style mistake = fg(Color::red).with_bg(Color::blue).bold().add(Modifier::underlined);
  draw_text(*term, {Line(std::vector<Span>{Span("a"), Span("Z", mistake), Span("y", fg(Color::green))})});
  // Z keeps bold (1) and underline (4) without any colour codes. The green y ends up with no
  // style, so the reset after Z is enough for it, and being the next cell it needs no move.
  EXPECT_EQ(cap.written, "\x1b[1;2H\x1b[1;4mZ\x1b[0my\x1b[0m");
}

TEST(TuiTerminalTest, ResizeClearsTheRealScreenBeforeRepainting) {
  AnsiCapture cap;
  cap.size = {3, 1};
  auto term = Terminal::create(cap.backend);
  ASSERT_TRUE(term);
  draw_text(*term, {Line("abc")});
  cap.written.clear();
  cap.size = {2, 1};
  draw_text(*term, {Line("abc")});
  // The style is reset before the erase because many terminals fill erased cells with the current
  // background. The new width of 2 then cuts "abc" to "ab".
  EXPECT_EQ(cap.written, "\x1b[0m\x1b[2J\x1b[1;1Hab\x1b[0m");
}

TEST(TuiTerminalTest, JoinedSequencesClearTheirCellsAndPlaceTheNextCellExplicitly) {
  AnsiCapture cap;
  cap.size = {8, 1};
  auto term = Terminal::create(cap.backend);
  ASSERT_TRUE(term);
  draw_text(*term, {Line("abcdefgh")});
  cap.written.clear();
  // Man + ZWJ + woman: laid out as 4 columns, however wide a terminal draws it.
  const std::string family = "\U0001F468\u200D\U0001F469";
  draw_text(*term, {Line(family + "xyzw")});
  // Four spaces first wipe "abcd", in case the terminal draws the joined glyph narrower than its
  // four columns. For the same reason the cursor position afterwards is unknown, so x is placed
  // explicitly at column 1 + 4 = 5.
  EXPECT_EQ(cap.written, "\x1b[1;1H    \x1b[1;1H" + family + "\x1b[1;5Hxyzw\x1b[0m");
}

// Layers 0, 1 and 2 are foreground, background and underline. A background code is the foreground
// code plus 10, so light cyan goes from 96 to 106. Underline has no short codes, so even a named
// colour takes the indexed form: red is 58;5;1.
TEST(TuiAnsiTest, ColourParametersForEveryKindAndLayer) {
  struct Case {
    Color c;
    int layer;
    std::string sgr;
  };
  const Case cases[] = {
      {Color::reset, 0, "39"},          {Color::reset, 1, "49"},         {Color::reset, 2, "59"},
      {Color::red, 0, "31"},            {Color::gray, 0, "37"},          {Color::dark_gray, 0, "90"},
      {Color::white, 0, "97"},          {Color::black, 1, "40"},         {Color::light_cyan, 1, "106"},
      {Color::red, 2, "58;5;1"},        {Color::from_rgb(1, 2, 3), 0, "38;2;1;2;3"},
      {Color::from_hex(0x54606c), 1, "48;2;84;96;108"},                   {Color::from_hex(0xff0000), 2, "58;2;255;0;0"},
      {Color::from_index(200), 0, "38;5;200"},                            {Color::from_index(17), 1, "48;5;17"},
      {Color::from_index(3), 2, "58;5;3"},
  };
  for (const Case& c : cases) EXPECT_EQ(sgr_color(c.c, c.layer), c.sgr) << to_string(c.c) << " " << c.layer;
}

TEST(TuiAnsiTest, ModifiersAreSwitchedOnAndOffByResetting) {
  AnsiCapture cap;
  Cell all;
  all.symbol = "x";
  all.modifier = Modifier::bold | Modifier::dim | Modifier::italic | Modifier::underlined | Modifier::slow_blink |
                 Modifier::rapid_blink | Modifier::reversed | Modifier::hidden | Modifier::crossed_out;
  Cell some = all;
  some.modifier = Modifier::italic;
  some.bg = Color::from_index(9);
  // The updates hold pointers, so both cells must outlive the draw call.
  CellUpdate ups[] = {{0, 0, 1, &all}, {1, 0, 1, &some}};
  ASSERT_TRUE(cap.backend.draw(ups));
  ASSERT_TRUE(cap.backend.flush());
  // The second cell has fewer modifiers than the first, so everything is reset and italic is set
  // again along with the background. It directly follows the first cell, so no move is written
  // between them.
  EXPECT_EQ(cap.written,
            "\x1b[1;1H\x1b[0m\x1b[1;2;3;4;5;6;7;8;9mx"
            "\x1b[0m\x1b[3;48;5;9mx\x1b[0m");
}

}  // namespace
}  // namespace kelpyard::tui
