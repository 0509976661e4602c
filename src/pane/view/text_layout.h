// The small pure functions every view of the sidecar lays its text out with:
// measuring, cutting, padding, wrapping, centring, framing and stacking lines,
// and matching a click on a drawn row to a label. Widths are display columns
// of characters measured one by one (no grapheme clustering), except where a
// function says it counts characters. Arithmetic saturates at zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tui/style.h"

namespace kelpyard::pane {

using tui::Color;
using tui::Line;
using tui::Span;
using tui::Style;

// The colour of secondary text and box borders (#54606c).
inline constexpr Color kMutedColor = Color::from_hex(0x54606c);

// ---- measuring ----
// Words of the text, split at runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text);
std::size_t terminal_text_width(std::string_view text);
std::size_t spans_width(std::span<const Span> spans);
// The span texts joined, nothing between them.
std::string line_plain_text(const Line& line);

// ---- cutting and padding text ----
// The longest prefix whose width stays within `max_columns`; no ellipsis.
std::string truncate_to_width(std::string_view text, std::size_t max_columns);
// The text when it fits; else cut after its last whole word that leaves room
// for "…" (separators such as "|", "·" or "->" left dangling are dropped too), or
// mid-word when no word boundary is in reach.
std::string cut_at_word(std::string_view text, std::size_t max_columns);
// A text of "|"-separated parts that does not fit keeps as many whole parts
// from the left as fit; when not even the first does, it is cut_at_word.
std::string fit_segments(std::string_view text, std::size_t max_columns);
// Cut to `width`, then spaces up to `width` columns.
std::string pad_to_width(std::string_view text, std::size_t width);
// Cut to `width` and centred by character count (not columns).
std::string centered_text(std::string_view text, std::size_t width);
// The whole right text after " | ", the left text cut in front of it.
std::string footer_with_fixed_right(std::string_view left, std::string_view right, std::size_t width);
// 1234567 -> "1,234,567".
std::string format_number(std::uint64_t n);
// "[██──]": `width` cells between brackets, filled by percent (at most 100),
// at least one cell filled when percent is above zero.
std::string progress_bar_text(std::uint64_t percent, std::size_t width);

// ---- wrapping ----
// Greedy word wrap counting characters; exactly `max_lines` strings (missing
// ones empty). Words are never broken; text past the last line is dropped.
std::vector<std::string> wrap_words(std::string_view text, std::size_t width, std::size_t max_lines);
// Greedy word wrap counting columns, no line limit; a word wider than the
// width is broken by characters.
std::vector<std::string> wrap_words_complete(std::string_view text, std::size_t width);

// ---- building lines ----
// Spaces (by character count) then the whole text in `color`.
Line centered_line(std::string_view text, std::size_t width, Color color);
// "{label}: " in gray, then the value in `value_style`.
Line label_value_line(std::string_view label, std::string_view value, Style value_style);
// `indent` spaces in front; the line's style and alignment are kept.
Line offset_line(std::size_t indent, Line line);
// Spaces in front to centre the line's columns in `width`; kept unchanged
// when no space is needed.
Line center_line_horizontally(Line line, std::size_t width);
// A new line (style dropped) with spaces in front when narrower than width.
Line center_line_for_width(Line line, std::size_t width);
// The spans cut to `width` columns; zero-width spans dropped; new line.
Line fit_line_to_width(const Line& line, std::size_t width);
// Spans padded to exactly `width` columns, or joined and cut as one plain
// span when wider.
std::vector<Span> pad_line_spans(std::vector<Span> spans, std::size_t width);
std::vector<Line> center_lines_horizontally(std::vector<Line> lines, std::size_t width);
std::vector<Line> center_lines_for_width(std::vector<Line> lines, std::size_t width);

// ---- blocks of lines ----
std::vector<Line> center_lines_vertically(std::vector<Line> lines, std::size_t height);
std::vector<Line> position_task_lines(std::vector<Line> lines, std::size_t height, std::size_t width);
std::vector<Line> position_focused_lines(std::vector<Line> lines, std::size_t height, std::size_t width);
std::vector<Line> position_product_lines(std::vector<Line> lines, std::size_t height, std::size_t width);
// A main column `main_width` wide beside a rail of 24 columns, separated by
// "  │  "; every row exactly main_width + 29 columns.
std::vector<Line> supporting_rail_rows(const std::vector<Line>& main, std::size_t main_width,
                                       const std::vector<Line>& rail, std::size_t max_rows);
// A framed box: title on the top border, body rows padded between "│".
std::vector<Line> terminal_box_lines(std::string_view title, std::size_t width, std::size_t height,
                                     const std::vector<Line>& body);

// ---- click hit tests ----
// The segment of `text` (segments are split at "|" and "·") that `column`
// falls inside; none on a separator or past the end.
std::optional<std::string_view> segment_at(std::string_view text, std::uint16_t column);
// True when `column` falls inside a segment that contains one of the labels.
bool clicked_segment(std::string_view text, std::uint16_t column, std::span<const std::string_view> labels);
bool clicked_segment(std::string_view text, std::uint16_t column, std::initializer_list<std::string_view> labels);
// True when `column` falls inside an occurrence of `needle`.
bool clicked_text(std::string_view text, std::uint16_t column, std::string_view needle);

}  // namespace kelpyard::pane
