/*
 * Pins the text layout helpers of the pane view with tables of exact results: measuring, cutting,
 * padding, wrapping, centring, boxes and the hit tests for clicked columns. Most tests run a table
 * of cases through one or two functions; results made of lines are compared either as plain text
 * or span by span, since colours hang on the span boundaries. The point to watch is the unit: most
 * helpers count terminal columns, where 中 takes two, while a few count characters, and the cases
 * with wide and zero-width characters keep the two apart. The tests share no state, so each can be
 * changed alone.
 */
#include <gtest/gtest.h>

#include "pane/view/text_layout.h"

namespace kelpyard::pane {
namespace {

using Strings = std::vector<std::string>;
using tui::Alignment;
using tui::Modifier;

std::string sp(std::size_t n) { return std::string(n, ' '); }
// Takes a string rather than a char because the box and bar glyphs are several bytes long in
// UTF-8; n counts glyphs, not bytes.
std::string rep(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The texts of a line's spans, for comparing span structure.
Strings span_texts(const Line& l) {
  Strings out;
  for (const Span& s : l.spans) out.push_back(s.content);
  return out;
}
// Drops styles and span boundaries, so a comparison through this helper says nothing about
// colours; tests that care about them look at the spans as well.
Strings plain_rows(const std::vector<Line>& lines) {
  Strings out;
  for (const Line& l : lines) out.push_back(line_plain_text(l));
  return out;
}

// The width of a text is the sum over its code points. Combining marks, the zero-width space and
// control characters add 0, so "a\tb\x1b" measures 2, and the emoji pair joined by U+200D is 2 + 0
// + 2 = 4 even where a terminal draws it as one picture.
TEST(TextLayoutTest, MeasuringCountsEachCharacterAlone) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},       {"abc", 3},          {"中文", 4},        {"e\u0301", 1},
      {"a\tb\x1b", 2}, {"\u200b", 0},        {"\U0001F468\u200D\U0001F469", 4},  // joined emoji: sum of parts
      {"\xc2\x85", 0},
  };
  for (const auto& [text, w] : cases) EXPECT_EQ(terminal_text_width(text), w) << text;
  std::vector<Span> spans = {Span("ab", tui::fg(Color::red)), Span("中")};
  EXPECT_EQ(spans_width(spans), 4u);
  Line l(spans, tui::fg(Color::blue));
  EXPECT_EQ(line_plain_text(l), "ab中");
}

// Padding cuts as well as fills: the result is the truncated text plus blanks up to the width. A
// wide character is never split, so "ab中c" at 3 stops after "ab" (中 would need columns 3 and 4)
// and the padded form gets one blank to reach 3.
TEST(TextLayoutTest, TruncateAndPad) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string truncated, padded;
  };
  const Case cases[] = {
      {"ab中c", 3, "ab", "ab "},
      {"ab中c", 4, "ab中", "ab中"},
      {"ab中c", 5, "ab中c", "ab中c"},
      {"ab中c", 9, "ab中c", "ab中c" + sp(4)},
      {"abc", 0, "", ""},
      {"\u0301abc", 0, "\u0301", "\u0301"},  // leading zero-width kept at 0
      {"ab\u0301c", 2, "ab\u0301", "ab\u0301"},
      {"abc\u0301", 2, "ab", "ab"},          // zero-width after the cut not taken
      {"", 3, "", sp(3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncate_to_width(c.text, c.width), c.truncated) << c.text << " " << c.width;
    EXPECT_EQ(pad_to_width(c.text, c.width), c.padded) << c.text << " " << c.width;
  }
}

// A text too long is cut after a whole word and ends with "…" (a separator
// left hanging goes too); "|"-separated parts are dropped whole first.
TEST(TextLayoutTest, CutAtWordAndFitSegments) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string cut, fitted;
  };
  // The ellipsis takes a column of its own. "stored locally when Local" is 25 columns, so with "…"
  // it just fits 26; at 24 the cut falls back to "stored locally when". Fitting first drops whole
  // "|" parts and then needs no ellipsis, but a text without "|", such as the one with middle
  // dots, is cut at a word like any other.
  const Case cases[] = {
      {"fits as it is", 13, "fits as it is", "fits as it is"},
      {"stored locally when Local progress is on", 26, "stored locally when Local…", "stored locally when Local…"},
      {"stored locally when Local progress is on", 24, "stored locally when…", "stored locally when…"},
      {"42% | F2 browse | Esc -> Codex", 23, "42% | F2 browse | Esc…", "42% | F2 browse"},
      {"Pot 12   |   To call 4   |   VPIP 20", 30, "Pot 12   |   To call 4…", "Pot 12   |   To call 4"},
      {"a · b · c", 6, "a · b…", "a · b…"},
      {"unbroken", 5, "unbr…", "unbr…"},
      {"abc", 0, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cut_at_word(c.text, c.width), c.cut) << c.text << " " << c.width;
    EXPECT_EQ(fit_segments(c.text, c.width), c.fitted) << c.text << " " << c.width;
    // The limit covers the ellipsis too, so it is measured on the finished text.
    EXPECT_LE(terminal_text_width(cut_at_word(c.text, c.width)), c.width);
  }
}

// Blanks are worked out from the number of characters, not columns. "abc" in 8 leaves 5 blanks,
// and the odd one goes to the right: 2 and 3. A longer text is cut to the width, also in
// characters.
TEST(TextLayoutTest, CenteredTextCountsCharacters) {
  const std::tuple<std::string, std::size_t, std::string> cases[] = {
      {"abc", 8, sp(2) + "abc" + sp(3)},
      {"中中", 4, " 中中 "},  // 6 columns: wider than asked
      {"abcdef", 4, "abcd"},
      {"", 3, sp(3)},
      {"ab", 0, ""},
  };
  for (const auto& [text, w, out] : cases) EXPECT_EQ(centered_text(text, w), out) << text;
}

// The right text is reserved first, then the three columns of " | ", and the left text gets the
// rest: 10 - 3 - 3 = 4, hence "abcd". At widths 4 and 5 nothing is left for the left text, yet the
// separator stays, so the result is 6 columns and wider than asked. The right text is cut only
// when it alone exceeds the width.
TEST(TextLayoutTest, FooterKeepsTheRightText) {
  const std::tuple<std::string, std::string, std::size_t, std::string> cases[] = {
      {"abcdef", "xyz", 10, "abcd | xyz"},
      {"abcdef", "xyz", 4, " | xyz"},
      {"abcdef", "xyz", 5, " | xyz"},
      {"abcdef", "xyz", 3, "xyz"},
      {"abcdef", "xyz", 2, "xy"},
      {"ab", "xyz", 20, "ab | xyz"},
  };
  for (const auto& [l, r, w, out] : cases) EXPECT_EQ(footer_with_fixed_right(l, r, w), out) << w;
}

TEST(TextLayoutTest, FormatNumber) {
  // Groups are counted from the right, and a number of exactly three digits must not gain a
  // leading comma. The last case is the largest 64-bit value.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0"},           {100, "100"},           {999, "999"},
      {1000, "1,000"},    {12345, "12,345"},      {1234567, "1,234,567"},
      {1000000, "1,000,000"}, {18446744073709551615ull, "18,446,744,073,709,551,615"},
  };
  for (const auto& [n, out] : cases) EXPECT_EQ(format_number(n), out);
}

// The filled cells are percent times width, rounded to the nearest, with two corrections. Any
// progress above zero shows at least one cell: 1% of 20 rounds to 0 but draws one, and 7% draws
// one even at width 0. Values over 100 are held to a full bar. For 94% of 10 the sum is (940 + 50)
// / 100 = 9.
TEST(TextLayoutTest, ProgressBar) {
  const std::tuple<std::uint64_t, std::size_t, std::string> cases[] = {
      {0, 20, "[" + rep("─", 20) + "]"},
      {1, 20, "[█" + rep("─", 19) + "]"},
      {50, 20, "[" + rep("█", 10) + rep("─", 10) + "]"},
      {150, 20, "[" + rep("█", 20) + "]"},
      {100, 20, "[" + rep("█", 20) + "]"},
      {7, 0, "[█]"},
      {0, 0, "[]"},
      {97, 10, "[" + rep("█", 10) + "]"},   // (970 + 50) / 100 = 10
      {94, 10, "[" + rep("█", 9) + "─]"},
  };
  for (const auto& [p, w, out] : cases) EXPECT_EQ(progress_bar_text(p, w), out) << p << " " << w;
}

// Returns exactly max lines: missing rows come back empty and words beyond the last row are
// dropped. A word longer than the width stays whole on its own row, so rows can exceed the width.
// Runs of blanks, tabs and newlines count as one separator.
TEST(TextLayoutTest, WrapWordsCountsCharactersAndFillsExactlyMaxLines) {
  struct Case {
    std::string text;
    std::size_t width, max;
    Strings out;
  };
  const Case cases[] = {
      {"alpha beta gamma", 10, 2, {"alpha beta", "gamma"}},
      {"alpha beta gamma", 10, 1, {"alpha beta"}},
      {"alpha beta gamma", 3, 3, {"alpha", "beta", "gamma"}},
      {"alpha beta gamma", 3, 2, {"alpha", "beta"}},
      {"", 3, 3, {"", "", ""}},
      {"alpha beta", 10, 0, {}},
      {"中中中中 ab", 7, 2, {"中中中中 ab", ""}},       // 4 characters, not 8 columns
      {"  one\t\ttwo\nthree  ", 40, 2, {"one two three", ""}},
      {"a b c d", 3, 5, {"a b", "c d", "", "", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(wrap_words(c.text, c.width, c.max), c.out) << c.text;
}

// Unlike wrap_words, this one loses no words and adds no empty rows, so blank input gives no rows
// at all. Long words are cut into pieces by columns. In "abcdef g" at 4 the rest "ef" joins the
// next word as "ef g"; in "abcd ef" at 3, "d ef" would need 4 columns, so "d" stands alone.
TEST(TextLayoutTest, WrapWordsCompleteCountsColumnsAndBreaksLongWords) {
  struct Case {
    std::string text;
    std::size_t width;
    Strings out;
  };
  const Case cases[] = {
      {"abcdefgh", 3, {"abc", "def", "gh"}},
      {"ab cdefgh", 3, {"ab", "cde", "fgh"}},
      {"", 3, {}},
      {"   \n ", 3, {}},
      {"abcd ef", 3, {"abc", "d", "ef"}},        // the last piece may take the next word
      {"abcdef g", 4, {"abcd", "ef g"}},
      {"中中中", 4, {"中中", "中"}},
      {"a 中中", 4, {"a", "中中"}},
      {"one two three", 9, {"one two", "three"}},
  };
  for (const Case& c : cases) EXPECT_EQ(wrap_words_complete(c.text, c.width), c.out) << c.text;
}

TEST(TextLayoutTest, CenteredLineAndLabelValueLine) {
  Line l = centered_line("abc", 8, Color::yellow);
  // Only the left side is padded, by (8 - 3) / 2 = 2. The blanks are a plain span of their own, so
  // the colour covers the text alone.
  EXPECT_EQ(span_texts(l), (Strings{"  ", "abc"}));
  EXPECT_TRUE(l.spans[0].style.is_plain());
  EXPECT_EQ(l.spans[1].style, tui::fg(Color::yellow));
  Line wide = centered_line("abcdefgh", 4, Color::red);
  EXPECT_EQ(span_texts(wide), (Strings{"", "abcdefgh"}));  // empty space span, whole text

  Line lv = label_value_line("Score", "42", tui::fg(Color::white).bold());
  EXPECT_EQ(span_texts(lv), (Strings{"Score: ", "42"}));
  EXPECT_EQ(lv.spans[0].style, tui::fg(Color::gray));
  EXPECT_EQ(lv.spans[1].style, tui::fg(Color::white).bold());
}

TEST(TextLayoutTest, OffsetAndHorizontalCentring) {
  // The base line carries a span style, a line style and an alignment, each different, to show
  // which of them survive every helper.
  Line base(std::vector<Span>{Span("abc", tui::fg(Color::red))}, tui::bg(Color::blue));
  base.alignment = Alignment::right;

  Line off = offset_line(2, base);
  EXPECT_EQ(span_texts(off), (Strings{"  ", "abc"}));
  EXPECT_EQ(off.style, base.style);
  EXPECT_EQ(off.alignment, Alignment::right);
  // An offset of zero adds no blank span, so the line compares equal to its source.
  EXPECT_EQ(offset_line(0, base), base);

  Line c = center_line_horizontally(base, 9);
  EXPECT_EQ(span_texts(c), (Strings{"   ", "abc"}));
  EXPECT_EQ(c.style, base.style);
  // One column narrower than the width: (4 - 3) / 2 = 0, unchanged.
  EXPECT_EQ(center_line_horizontally(base, 4), base);
  EXPECT_EQ(center_line_horizontally(base, 2), base);

  // With any spare column, center_line_for_width rebuilds the line: at 4 the padding is (4 - 3) /
  // 2 = 0, but an empty span still goes in front and the line's style and alignment are lost. At 3
  // there is nothing to spare and the line comes back whole, style and alignment included.
  Line f = center_line_for_width(base, 4);
  EXPECT_EQ(span_texts(f), (Strings{"", "abc"}));
  EXPECT_TRUE(f.style.is_plain());
  EXPECT_FALSE(f.alignment.has_value());
  EXPECT_EQ(span_texts(center_line_for_width(base, 9)), (Strings{"   ", "abc"}));
  EXPECT_EQ(center_line_for_width(base, 3), base);

  // Each line is centred by itself, (6 - 2) / 2 = 2 and (6 - 4) / 2 = 1, so a block of lines does
  // not keep a common left edge.
  auto many = center_lines_horizontally({Line("ab"), Line("abcd")}, 6);
  EXPECT_EQ(plain_rows(many), (Strings{"  ab", " abcd"}));
  auto many2 = center_lines_for_width({Line("ab"), Line("abcdef")}, 6);
  EXPECT_EQ(plain_rows(many2), (Strings{"  ab", "abcdef"}));
}

TEST(TextLayoutTest, FitLineToWidth) {
  Line l(std::vector<Span>{Span("ab", tui::fg(Color::red)), Span(""), Span("\u200b"), Span("中d", tui::fg(Color::green)),
                           Span("e")},
         tui::bg(Color::blue));
  l.alignment = Alignment::center;
  struct Case {
    std::size_t width;
    Strings spans;
  };
  // Spans are fitted one after another against the columns left. At 3, "ab" leaves one column,
  // "中d" gives nothing, and "e" still fits, so text from the middle can be missing. The empty and
  // the zero-width span vanish at every width.
  const Case cases[] = {
      {0, {}},
      {1, {"a"}},
      {2, {"ab"}},
      {3, {"ab", "e"}},  // the wide character does not fit, a later narrow span does
      {4, {"ab", "中"}},
      {5, {"ab", "中d"}},
      {9, {"ab", "中d", "e"}},
  };
  for (const Case& c : cases) {
    Line f = fit_line_to_width(l, c.width);
    EXPECT_EQ(span_texts(f), c.spans) << c.width;
    EXPECT_TRUE(f.style.is_plain());
    EXPECT_FALSE(f.alignment.has_value());
  }
  EXPECT_EQ(fit_line_to_width(l, 5).spans[1].style, tui::fg(Color::green));
}

TEST(TextLayoutTest, PadLineSpans) {
  std::vector<Span> spans = {Span("ab", tui::fg(Color::red)), Span("cd", tui::fg(Color::green))};
  // Spans that are too wide, 4 columns into 3, are merged into one plain span and lose their
  // colours. An exact fit is returned as it was, and a narrower set gets one plain span of blanks,
  // 7 - 4 = 3.
  auto wider = pad_line_spans(spans, 3);
  ASSERT_EQ(wider.size(), 1u);
  EXPECT_EQ(wider[0].content, "abc");
  EXPECT_TRUE(wider[0].style.is_plain());
  auto same = pad_line_spans(spans, 4);
  EXPECT_EQ(same, spans);
  auto padded = pad_line_spans(spans, 7);
  ASSERT_EQ(padded.size(), 3u);
  EXPECT_EQ(padded[2].content, "   ");
  EXPECT_TRUE(padded[2].style.is_plain());
}

TEST(TextLayoutTest, VerticalPositioning) {
  auto lines = [](std::size_t n) {
    std::vector<Line> v;
    for (std::size_t i = 0; i < n; ++i) v.emplace_back("L" + std::to_string(i));
    return v;
  };
  const Line blank;
  // Five spare rows split into 2 above and 3 below; a block that is too tall keeps its first rows.
  auto v = center_lines_vertically(lines(3), 8);
  EXPECT_EQ(plain_rows(v), (Strings{"", "", "L0", "L1", "L2", "", "", ""}));
  EXPECT_EQ(v[0], blank);
  EXPECT_EQ(center_lines_vertically(lines(3), 0).size(), 0u);
  EXPECT_EQ(plain_rows(center_lines_vertically(lines(5), 3)), (Strings{"L0", "L1", "L2"}));

  // Arguments are the height, then the width. The block starts at the top, is indented by (6 - 2)
  // / 2 = 2, and is filled to 4 rows below.
  auto task = position_task_lines(lines(2), 4, 6);
  EXPECT_EQ(plain_rows(task), (Strings{"  L0", "  L1", "", ""}));
  EXPECT_EQ(plain_rows(position_task_lines(lines(5), 2, 2)), (Strings{"L0", "L1"}));
  EXPECT_EQ(position_task_lines(lines(2), 0, 6).size(), 0u);

  // Centred both ways: one row above, (5 - 2) / 2, and one blank on the left, (4 - 2) / 2.
  auto focused = position_focused_lines(lines(2), 5, 4);
  EXPECT_EQ(plain_rows(focused), (Strings{"", " L0", " L1", "", ""}));
  EXPECT_EQ(position_focused_lines(lines(2), 0, 4).size(), 0u);

  // In 30 rows the block sits below a top margin of 3, not in the middle. At 18 rows it is simply
  // centred instead.
  auto product = position_product_lines(lines(3), 30, 2);
  ASSERT_EQ(product.size(), 30u);
  EXPECT_EQ(plain_rows(product)[3], "L0");
  EXPECT_EQ(plain_rows(product)[2], "");
  EXPECT_EQ(plain_rows(product)[6], "");
  auto product18 = position_product_lines(lines(3), 18, 2);
  EXPECT_EQ(plain_rows(product18), plain_rows(center_lines_vertically(lines(3), 18)));
  auto product_big = position_product_lines(lines(20), 21, 2);
  EXPECT_EQ(plain_rows(product_big)[0], "");  // min(21 - 20, 3) = 1 blank on top
  EXPECT_EQ(plain_rows(product_big)[1], "L0");
  EXPECT_EQ(position_product_lines(lines(2), 0, 2).size(), 0u);
}

TEST(TextLayoutTest, SupportingRailRows) {
  auto lines = [](std::size_t n, const std::string& p) {
    std::vector<Line> v;
    for (std::size_t i = 0; i < n; ++i) v.emplace_back(p + std::to_string(i));
    return v;
  };
  // The row count is that of the longer side, here 13, held to the height. A height of 0 is raised
  // to 1, but two empty sides still give no rows.
  EXPECT_EQ(supporting_rail_rows(lines(5, "m"), 10, lines(13, "r"), 10).size(), 10u);
  EXPECT_EQ(supporting_rail_rows(lines(5, "m"), 10, lines(13, "r"), 0).size(), 1u);
  EXPECT_EQ(supporting_rail_rows({}, 10, {}, 5).size(), 0u);

  // The main text is cut or filled to 6 columns, the bar with its blanks takes 5, and the rail is
  // filled to 24. That is the 6 + 29 checked below; a side that has run out is drawn as blanks so
  // the bar stays in line.
  auto rows = supporting_rail_rows({Line("main text that is long")}, 6, lines(2, "rail"), 5);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(line_plain_text(rows[0]), "main t  │  rail0" + sp(19));
  EXPECT_EQ(line_plain_text(rows[1]), sp(6) + "  │  rail1" + sp(19));
  for (const Line& r : rows) EXPECT_EQ(terminal_text_width(line_plain_text(r)), 6u + 29u);
  EXPECT_EQ(rows[0].spans[2].style, tui::fg(Color::dark_gray));
}

TEST(TextLayoutTest, TerminalBoxLines) {
  // One body line has its style on the line, the other on its span, because the box keeps only the
  // span's.
  std::vector<Line> body = {Line("hi", tui::fg(Color::red)),
                            Line(std::vector<Span>{Span("x", tui::fg(Color::green))})};
  auto box = terminal_box_lines("Help", 20, 5, body);
  EXPECT_EQ(plain_rows(box), (Strings{"┌ Help ────────────┐", "│hi" + sp(16) + "│", "│x" + sp(17) + "│",
                                      "│" + sp(18) + "│", "└" + rep("─", 18) + "┘"}));
  const Style muted = tui::fg(kMutedColor);
  EXPECT_EQ(box[0].spans.size(), 1u);
  EXPECT_EQ(box[0].spans[0].style, muted);
  EXPECT_EQ(box[4].spans[0].style, muted);
  EXPECT_EQ(box[1].spans.front().style, muted);
  EXPECT_EQ(box[1].spans.back().style, muted);
  EXPECT_TRUE(box[1].style.is_plain());  // the body line's own style is dropped
  EXPECT_EQ(box[2].spans[1].style, tui::fg(Color::green));

  // The two border rows are drawn whatever the height, so heights 0 and 1 both give two rows and
  // no body.
  EXPECT_EQ(plain_rows(terminal_box_lines("Help", 20, 1, body)),
            (Strings{"┌ Help ────────────┐", "└" + rep("─", 18) + "┘"}));
  EXPECT_EQ(terminal_box_lines("Help", 20, 0, body).size(), 2u);
  // A title wider than the inside is never cut.
  EXPECT_EQ(plain_rows(terminal_box_lines("Long title", 6, 2, {})), (Strings{"┌ Long title ┐", "└────┘"}));
  // A body line wider than the inside is cut and loses its styles.
  auto cut = terminal_box_lines("T", 6, 3, {Line("abcdefgh", tui::fg(Color::red))});
  EXPECT_EQ(line_plain_text(cut[1]), "│abcd│");
  EXPECT_TRUE(cut[1].spans[1].style.is_plain());
}

TEST(TextLayoutTest, ClickedSegment) {
  // Columns here: "Enter next" is 0 to 9, the bar is 11, and "r retry" is 13 to 19.
  const std::string row = "Enter next | r retry";
  struct Case {
    std::string text;
    std::uint16_t column;
    bool hit;
  };
  // A click is matched to the segment between two separators, then that segment is searched for a
  // label. A whole segment answers, blanks included, while the separator itself belongs to none.
  // Columns are counted, not bytes: the middle dot is two bytes long but fills column 2 alone.
  const Case cases[] = {
      {row, 13, true},   // the 'r' of 'r retry'
      {row, 19, true},   // last character
      {row, 12, true},   // the blank after the bar belongs to the segment
      {row, 11, false},  // the bar
      {row, 6, false},   // 'next'
      {row, 20, false},  // past the end
      {"", 0, false},
      {"r retry", 0, true},  // no separator: one segment
      {"a · r retry", 3, true},
      {"a · r retry", 2, false},  // the middle dot
      {"中中|retry", 4, false},  // the bar sits at column 4 after two wide characters
      {"中中|retry", 5, true},
  };
  for (const Case& c : cases) EXPECT_EQ(clicked_segment(c.text, c.column, {"retry"}), c.hit) << c.text << " @" << c.column;
  // A segment containing two labels answers for either; labels are case-sensitive.
  EXPECT_TRUE(clicked_segment("next retry | x", 1, {"nope", "next"}));
  EXPECT_FALSE(clicked_segment("Retry", 1, {"retry"}));
}

TEST(TextLayoutTest, ClickedText) {
  struct Case {
    std::string text, needle;
    std::uint16_t column;
    bool hit;
  };
  // In "[a] x [a]" the needle covers columns 0 to 2 and 6 to 8, so 3 and 9 are the first columns
  // past each. An empty needle matches nothing.
  const Case cases[] = {
      {"[a] x [a]", "[a]", 0, true},
      {"[a] x [a]", "[a]", 2, true},
      {"[a] x [a]", "[a]", 3, false},
      {"[a] x [a]", "[a]", 6, true},
      {"[a] x [a]", "[a]", 8, true},
      {"[a] x [a]", "[a]", 9, false},
      {"中[a]", "[a]", 1, false},  // the wide character moves it one column right
      {"中[a]", "[a]", 2, true},
      {"x[a]", "[a]", 1, true},
      {"abc", "", 0, false},
      {"aaaa", "aa", 3, true},  // non-overlapping: second occurrence covers 2-3
  };
  for (const Case& c : cases) EXPECT_EQ(clicked_text(c.text, c.column, c.needle), c.hit) << c.text << " @" << c.column;
}

}  // namespace
}  // namespace kelpyard::pane
