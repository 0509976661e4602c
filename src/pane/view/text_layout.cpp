/*
 * Cuts, pads, wraps and stacks styled text for a fixed grid of columns and rows, and maps a
 * clicked column back to the text under it. The string helpers sit at the bottom:
 * truncate_to_width does the cutting for the padding, footer and line-fitting functions, and the
 * block functions build on those. No state is kept between calls. Results are new values, except
 * that split_words and segment_at return views into the caller's text, which must outlive them.
 * Some centring and wrapping counts characters while the rest counts columns, so the two kinds
 * differ on wide or zero-width characters.
 */
#include "pane/view/text_layout.h"

#include "base/strings.h"
#include "base/unicode.h"
#include "tui/buffer.h"

namespace kelpyard::pane {
namespace {

unsigned char_width(char32_t cp) { return unicode::codepoint_width(cp); }

std::size_t char_count(std::string_view text) { return unicode::char_count(text); }

Span plain_spaces(std::size_t n) { return Span(std::string(n, ' ')); }


}  // namespace

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = 0;
  bool in_word = false;
  while (i < text.size()) {
    // utf8_next moves i past the character, so its first byte is saved for the word's start and
    // for the end of the one before.
    std::size_t at = i;
    char32_t cp = tui::utf8_next(text, i);
    bool space = unicode::is_white_space(cp);
    if (space && in_word) {
      words.push_back(text.substr(start, at - start));
      in_word = false;
    } else if (!space && !in_word) {
      start = at;
      in_word = true;
    }
  }
  if (in_word) words.push_back(text.substr(start));
  return words;
}

std::size_t terminal_text_width(std::string_view text) { return unicode::text_width(text); }

std::size_t spans_width(std::span<const Span> spans) {
  std::size_t w = 0;
  for (const Span& s : spans) w += terminal_text_width(s.content);
  return w;
}

std::string line_plain_text(const Line& line) {
  std::string out;
  for (const Span& s : line.spans) out += s.content;
  return out;
}

std::string truncate_to_width(std::string_view text, std::size_t max_columns) {
  std::size_t used = 0, i = 0, end = 0;
  while (i < text.size()) {
    char32_t cp = tui::utf8_next(text, i);
    unsigned w = char_width(cp);
    // The scan stops at the first character that does not fit, even if a narrower one follows.
    // Zero-width characters pass this test, so marks that follow the last fitting character stay
    // with it.
    if (used + w > max_columns) break;
    used += w;
    end = i;
  }
  return std::string(text.substr(0, end));
}

std::string cut_at_word(std::string_view text, std::size_t max_columns) {
  if (terminal_text_width(text) <= max_columns) return std::string(text);
  if (max_columns == 0) return {};
  // One column is held back for the ellipsis. "alpha beta gamma" cut to 11 keeps 10 columns,
  // "alpha beta", and the next byte is a blank, so the result is "alpha beta…". Cut to 9 it keeps
  // "alpha be", falls back to the blank at byte 5 and gives "alpha…".
  std::string kept = truncate_to_width(text, max_columns - 1);
  // A cut that falls exactly before a blank keeps the whole word before it.
  const bool at_boundary = kept.size() < text.size() && text[kept.size()] == ' ';
  if (!at_boundary) {
    const std::size_t blank = kept.rfind(' ');
    // A blank at byte 0 is no use as a cut point, since cutting there would leave nothing.
    if (blank != std::string::npos && blank > 0) kept.resize(blank);
  }
  auto dangling = [](std::string_view s) {
    return s.ends_with(' ') || s.ends_with('|') || s.ends_with(',') || s.ends_with(';') || s.ends_with(':') ||
           s.ends_with('>') || s.ends_with('-') || s.ends_with("\u00b7") || s.ends_with("\u2022");
  };
  while (!kept.empty() && dangling(kept)) {
    // The dots take two and three bytes in UTF-8. They are removed whole, because pop_back would
    // leave a broken sequence behind.
    if (kept.ends_with("\u00b7")) kept.resize(kept.size() - 2);
    else if (kept.ends_with("\u2022")) kept.resize(kept.size() - 3);
    else kept.pop_back();
  }
  // If the kept part was nothing but blanks and separators, the plain cut is used again so that
  // some text stands before the ellipsis.
  if (kept.empty()) kept = truncate_to_width(text, max_columns - 1);
  return kept + "\u2026";
}

std::string fit_segments(std::string_view text, std::size_t max_columns) {
  if (terminal_text_width(text) <= max_columns) return std::string(text);
  // Bars are tried from the right, so the first head that fits is the longest. "build | tests |
  // lint" has 20 columns; for 14, the bar at byte 14 leaves "build | tests" with 13, which is
  // returned. The bar > 0 test also keeps bar - 1 from wrapping around.
  for (std::size_t bar = text.rfind('|'); bar != std::string_view::npos && bar > 0; bar = text.rfind('|', bar - 1)) {
    std::string_view head = text.substr(0, bar);
    while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
    if (!head.empty() && terminal_text_width(head) <= max_columns) return std::string(head);
  }
  return cut_at_word(text, max_columns);
}

std::string pad_to_width(std::string_view text, std::size_t width) {
  std::string t = truncate_to_width(text, width);
  // The width is measured again after the cut, because a two-column character dropped at the edge
  // leaves one column to fill.
  t.append(strings::saturating_sub(width, terminal_text_width(t)), ' ');
  return t;
}

std::string centered_text(std::string_view text, std::size_t width) {
  std::string t = truncate_to_width(text, width);
  std::size_t c = char_count(t);
  // An odd spare cell goes to the right: "abc" in 8 gets 2 spaces before it and 3 after.
  std::size_t left = strings::saturating_sub(width, c) / 2;
  std::size_t right = strings::saturating_sub(strings::saturating_sub(width, c), left);
  return std::string(left, ' ') + t + std::string(right, ' ');
}

std::string footer_with_fixed_right(std::string_view left, std::string_view right, std::size_t width) {
  std::size_t r = terminal_text_width(right);
  // When the right text alone fills the width, the left text and the separator are both given up.
  // Otherwise the 3 below is the width of " | ": with width 20 and a right text of 5, the left
  // gets 12 columns.
  if (r >= width) return truncate_to_width(right, width);
  return truncate_to_width(left, strings::saturating_sub(width, r + 3)) + " | " + std::string(right);
}

std::string format_number(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three.
    // In 1234567 that holds at i = 1 (6 left) and i = 4 (3 left).
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string progress_bar_text(std::uint64_t percent, std::size_t width) {
  std::uint64_t p = std::min<std::uint64_t>(percent, 100);
  // Adding 50 before dividing by 100 rounds to the nearest cell: at width 10, 25 percent gives 300
  // and 3 cells, 24 percent gives 290 and 2. A sum below 100 would round to no cell, so a percent
  // above zero is raised to one.
  std::uint64_t sum = static_cast<std::uint64_t>(width) * p + 50;
  std::size_t filled = static_cast<std::size_t>(sum / 100);
  if (percent > 0 && sum < 100) filled = 1;
  std::size_t empty = strings::saturating_sub(width, filled);
  std::string out = "[";
  for (std::size_t k = 0; k < filled; ++k) out += "█";
  for (std::size_t k = 0; k < empty; ++k) out += "─";
  out += "]";
  return out;
}

std::vector<std::string> wrap_words(std::string_view text, std::size_t width, std::size_t max_lines) {
  std::vector<std::string> lines;
  if (max_lines == 0) return lines;
  std::string current;
  std::size_t current_chars = 0;
  bool stopped = false;
  for (std::string_view word : split_words(text)) {
    std::size_t wc = char_count(word);
    // The extra 1 is the joining space. An empty line takes any word, so a word longer than the
    // width gets a line of its own and runs over it.
    if (!current.empty() && current_chars + 1 + wc > width) {
      lines.push_back(std::move(current));
      current.clear();
      current_chars = 0;
      // The line just stored was the last one allowed, so the current word and those after it are
      // dropped.
      if (lines.size() == max_lines) {
        stopped = true;
        break;
      }
    }
    if (!current.empty()) {
      current += ' ';
      ++current_chars;
    }
    current += word;
    current_chars += wc;
  }
  if (!stopped && lines.size() < max_lines && !current.empty()) lines.push_back(std::move(current));
  lines.resize(max_lines);
  return lines;
}

std::vector<std::string> wrap_words_complete(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string current;
  std::size_t current_w = 0;
  // A moved-from string has no specified content, so it is cleared before the next line is built
  // in it.
  auto finish = [&] {
    lines.push_back(std::move(current));
    current.clear();
    current_w = 0;
  };
  for (std::string_view word : split_words(text)) {
    std::size_t ww = terminal_text_width(word);
    // A word wider than the width always ends a line in progress here, so the character loop below
    // starts on an empty line and needs no joining space.
    if (!current.empty() && current_w + 1 + ww > width) finish();
    if (ww <= width) {
      if (!current.empty()) {
        current += ' ';
        ++current_w;
      }
      current += word;
      current_w += ww;
      continue;
    }
    for (std::size_t i = 0; i < word.size();) {
      std::size_t at = i;
      unsigned cw = char_width(tui::utf8_next(word, i));
      // The last piece stays open for the next word: at width 4, "ab cdefgh i" gives "ab", "cdef"
      // and "gh i". The empty test lets a character wider than the width take a line alone instead
      // of storing an empty line first.
      if (!current.empty() && current_w + cw > width) finish();
      current += word.substr(at, i - at);
      current_w += cw;
    }
  }
  if (!current.empty()) finish();
  return lines;
}

Line centered_line(std::string_view text, std::size_t width, Color color) {
  // The text is not cut; one longer than the width simply gets no leading spaces.
  std::size_t p = strings::saturating_sub(width, char_count(text)) / 2;
  return Line(std::vector<Span>{plain_spaces(p), Span(std::string(text), tui::fg(color))});
}

Line label_value_line(std::string_view label, std::string_view value, Style value_style) {
  return Line(std::vector<Span>{Span(std::string(label) + ": ", tui::fg(Color::gray)),
                                Span(std::string(value), value_style)});
}

Line offset_line(std::size_t indent, Line line) {
  if (indent > 0) line.spans.insert(line.spans.begin(), plain_spaces(indent));
  return line;
}

Line center_line_horizontally(Line line, std::size_t width) {
  std::size_t p = strings::saturating_sub(width, spans_width(line.spans)) / 2;
  if (p > 0) line.spans.insert(line.spans.begin(), plain_spaces(p));
  return line;
}

Line center_line_for_width(Line line, std::size_t width) {
  std::size_t w = spans_width(line.spans);
  // A line that is already wide enough is returned as it came, its own style included; only the
  // padded path below rebuilds it from its spans.
  if (w >= width) return line;
  std::vector<Span> spans;
  spans.reserve(line.spans.size() + 1);
  spans.push_back(plain_spaces((width - w) / 2));
  for (Span& s : line.spans) spans.push_back(std::move(s));
  return Line(std::move(spans));
}

Line fit_line_to_width(const Line& line, std::size_t width) {
  Line out;
  std::size_t remaining = width;
  for (const Span& s : line.spans) {
    if (remaining == 0) break;
    std::string cut = truncate_to_width(s.content, remaining);
    std::size_t w = terminal_text_width(cut);
    // An empty cut does not end the loop: with one column left, a span starting with a two-column
    // character is skipped, and a narrower span after it can still be used.
    if (w == 0) continue;
    out.spans.emplace_back(std::move(cut), s.style);
    remaining -= w;
  }
  return out;
}

std::vector<Span> pad_line_spans(std::vector<Span> spans, std::size_t width) {
  std::size_t w = spans_width(spans);
  // Cutting joins the spans into one, so their separate styles are lost; callers that need them
  // must fit the line first.
  if (w > width) {
    std::string joined;
    for (const Span& s : spans) joined += s.content;
    return {Span(truncate_to_width(joined, width))};
  }
  if (w < width) spans.push_back(plain_spaces(width - w));
  return spans;
}

std::vector<Line> center_lines_horizontally(std::vector<Line> lines, std::size_t width) {
  for (Line& l : lines) l = center_line_horizontally(std::move(l), width);
  return lines;
}

std::vector<Line> center_lines_for_width(std::vector<Line> lines, std::size_t width) {
  for (Line& l : lines) l = center_line_for_width(std::move(l), width);
  return lines;
}

std::vector<Line> center_lines_vertically(std::vector<Line> lines, std::size_t height) {
  if (height == 0) return {};
  std::size_t n = lines.size();
  if (n >= height) {
    lines.resize(height);
    return lines;
  }
  // The odd row goes below: 3 lines in a height of 8 get 2 blank rows above and 3 under them.
  std::size_t top = (height - n) / 2;
  std::vector<Line> out(top);
  out.reserve(height);
  for (Line& l : lines) out.push_back(std::move(l));
  out.resize(height);
  return out;
}

std::vector<Line> position_task_lines(std::vector<Line> lines, std::size_t height, std::size_t width) {
  if (height == 0) return {};
  if (lines.size() > height) lines.resize(height);
  lines = center_lines_horizontally(std::move(lines), width);
  // The block stays at the top, and the rows still missing are added blank beneath it.
  lines.resize(height);
  return lines;
}

std::vector<Line> position_focused_lines(std::vector<Line> lines, std::size_t height, std::size_t width) {
  if (height == 0) return {};
  if (lines.size() > height) lines.resize(height);
  return center_lines_vertically(center_lines_horizontally(std::move(lines), width), height);
}

std::vector<Line> position_product_lines(std::vector<Line> lines, std::size_t height, std::size_t width) {
  if (height == 0) return {};
  if (lines.size() > height) lines.resize(height);
  lines = center_lines_horizontally(std::move(lines), width);
  std::size_t n = lines.size();
  // Above 18 rows the block hangs near the top instead of in the middle: 10 lines in 30 rows get 3
  // blank rows above and 17 below, while 18 lines in 20 rows get only 2 above. Lower heights are
  // centred.
  if (height > 18 && n < height) {
    std::vector<Line> out(std::min<std::size_t>(height - n, 3));
    out.reserve(height);
    for (Line& l : lines) out.push_back(std::move(l));
    out.resize(height);
    return out;
  }
  return center_lines_vertically(std::move(lines), height);
}

std::vector<Line> supporting_rail_rows(const std::vector<Line>& main, std::size_t main_width,
                                       const std::vector<Line>& rail, std::size_t max_rows) {
  constexpr std::size_t kRail = 24;
  std::size_t n = std::max(main.size(), rail.size());
  if (n == 0) return {};
  // A max_rows of 0 still yields one row, provided either column has a line.
  std::size_t rows = std::min(n, std::max<std::size_t>(max_rows, 1));
  std::vector<Line> out;
  out.reserve(rows);
  const Line blank;
  for (std::size_t i = 0; i < rows; ++i) {
    Line m = fit_line_to_width(i < main.size() ? main[i] : blank, main_width);
    Line r = fit_line_to_width(i < rail.size() ? rail[i] : blank, kRail);
    // Both widths are taken before the spans are moved out, as the padding further down depends on
    // them.
    std::size_t mw = spans_width(m.spans), rw = spans_width(r.spans);
    Line row;
    row.spans = std::move(m.spans);
    row.spans.push_back(plain_spaces(strings::saturating_sub(main_width, mw)));
    row.spans.emplace_back("  │  ", tui::fg(Color::dark_gray));
    for (Span& s : r.spans) row.spans.push_back(std::move(s));
    row.spans.push_back(plain_spaces(strings::saturating_sub(kRail, rw)));
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<Line> terminal_box_lines(std::string_view title, std::size_t width, std::size_t height,
                                     const std::vector<Line>& body) {
  const Style border = tui::fg(kMutedColor);
  std::size_t inner = strings::saturating_sub<std::size_t>(width, 2);
  std::string label;
  label.reserve(title.size() + 2);
  label.append(1, ' ').append(title).append(1, ' ');
  // The min keeps this unsigned subtraction from wrapping when the title is wider than the inside
  // of the box.
  std::size_t dashes = inner - std::min(inner, terminal_text_width(label));
  std::string top("┌");
  top.append(label);
  for (std::size_t k = 0; k < dashes; ++k) top += "─";
  top += "┐";
  std::vector<Line> out;
  out.reserve(std::max<std::size_t>(height, 2));
  out.push_back(Line(std::vector<Span>{Span(std::move(top), border)}));
  // Written as i + 2 < height so that heights 0 and 1 cannot underflow; they still give both
  // borders. Height 5 gives 3 body rows, and body lines beyond that are dropped.
  for (std::size_t i = 0; i + 2 < height; ++i) {
    std::vector<Span> spans = i < body.size() ? body[i].spans : std::vector<Span>{};
    Line row;
    row.spans.emplace_back("│", border);
    for (Span& s : pad_line_spans(std::move(spans), inner)) row.spans.push_back(std::move(s));
    row.spans.emplace_back("│", border);
    out.push_back(std::move(row));
  }
  std::string bottom = "└";
  for (std::size_t k = 0; k < inner; ++k) bottom += "─";
  bottom += "┘";
  out.push_back(Line(std::vector<Span>{Span(std::move(bottom), border)}));
  return out;
}

std::optional<std::string_view> segment_at(std::string_view text, std::uint16_t column) {
  std::size_t seg_start_byte = 0, s = 0, x = 0, i = 0;
  while (i < text.size()) {
    std::size_t at = i;
    char32_t cp = tui::utf8_next(text, i);
    if (cp == U'|' || cp == U'·') {
      // s and x bound the segment in columns, x excluded. In "Open | Quit" the bar is column 5 and
      // the second segment covers 6 to 10, so column 7 yields " Quit" with its blank, and column 5
      // matches neither side.
      if (s <= column && column < x) return text.substr(seg_start_byte, at - seg_start_byte);
      x += 1;
      s = x;
      seg_start_byte = i;
    } else {
      x += char_width(cp);
    }
  }
  if (s <= column && column < x) return text.substr(seg_start_byte);
  return std::nullopt;
}

bool clicked_segment(std::string_view text, std::uint16_t column, std::span<const std::string_view> labels) {
  const auto segment = segment_at(text, column);
  if (!segment) return false;
  for (std::string_view label : labels)
    if (segment->find(label) != std::string_view::npos) return true;
  return false;
}

bool clicked_segment(std::string_view text, std::uint16_t column, std::initializer_list<std::string_view> labels) {
  // The explicit span selects the other overload; passing the list on unchanged would call this
  // one again.
  return clicked_segment(text, column, std::span<const std::string_view>(labels.begin(), labels.size()));
}

bool clicked_text(std::string_view text, std::uint16_t column, std::string_view needle) {
  // An empty needle is found at every position without moving `from` forward, so the loop below
  // would not end.
  if (needle.empty()) return false;
  std::size_t needle_w = terminal_text_width(needle);
  std::size_t from = 0;
  while (true) {
    std::size_t pos = text.find(needle, from);
    if (pos == std::string_view::npos) return false;
    std::size_t start = terminal_text_width(text.substr(0, pos));
    if (start <= column && column < start + needle_w) return true;
    from = pos + needle.size();
  }
}

}  // namespace kelpyard::pane
