/*
 * Renders the pane without a real terminal and returns the result as a summary line, plain text or
 * an SVG document. smoke_output chooses the form: without a usable size it gives the summary,
 * otherwise it draws the app offscreen at the given moment and, for SVG, turns each cell into
 * shapes on a fixed grid. The combined form splits the rows between a canned agent transcript on
 * top and the pane as a dock below. Both parts use the same grid of 10.4 by 20 units per cell, so
 * the constants in transcript_svg, buffer_svg_body and svg_document have to change together.
 */
#include "pane/view/smoke.h"

#include <charconv>
#include <cmath>

#include <fmt/core.h>

#include "base/unicode.h"
#include "pane/app/app.h"
#include "pane/view/frame.h"
#include "pane/view/text_layout.h"
#include "tui/backend.h"
#include "tui/terminal.h"
#include "base/strings.h"

namespace kelpyard::pane {

namespace {


std::string_view activity_title(cli::ActivityArg a) {
  switch (a) {
    case cli::ActivityArg::Typing: return "Typing Sprint";
    case cli::ActivityArg::Quiz: return "Quick Quiz";
    case cli::ActivityArg::Chess: return "Chess Tactics";
    case cli::ActivityArg::Poker: return "Poker Trainer";
    case cli::ActivityArg::Recommended: return "Recommended";
  }
  return "Typing Sprint";
}

// Fixed two decimals keep float noise out of the SVG coordinates: column 1 lies at 1 * 10.4 + 4
// and prints as "14.40".
std::string two(float v) { return fmt::format("{:.2f}", v); }

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Picks one colour for a whole transcript line; the first matching test wins, so their order
// matters. "ok Applied patch to src/engine/metrics.py" also contains "src/", yet is green because
// the patch test comes earlier. The prefix tests look at rest, which has lost its leading spaces
// and box characters, while the substring tests search the full line.
std::string transcript_colour(std::string_view line) {
  std::u32string cps = unicode::decode(line);
  size_t i = 0;
  while (i < cps.size() &&
         (cps[i] == U'┌' || cps[i] == U'├' || cps[i] == U'─' || cps[i] == U'│' || cps[i] == U'└' || cps[i] == U' '))
    ++i;
  std::string rest = unicode::encode(std::u32string_view(cps).substr(i));
  auto has = [&](std::string_view n) { return line.find(n) != std::string_view::npos; };
  if (rest.starts_with("› agent") || rest.starts_with("> agent")) return "#7ed957";
  if (has("passed") || has("Applied patch")) return "#7ed957";
  if (rest.starts_with("$")) return "#61afef";
  if (has("src/") || has("tests/")) return "#61afef";
  if (rest.starts_with("● planning") || rest.starts_with("* planning")) return "#7db7ff";
  if (line.starts_with("-devbox")) return "#7dd3fc";
  // Comes after the text tests, so a line holding both a rule and a known phrase takes the colour
  // of the phrase.
  if (has("─") || has("│") || has("┌") || has("┘")) return "#4b5563";
  return "#d7dde8";
}

bool is_frame_char(char32_t c) {
  switch (c) {
    case U'─':
    case U'│':
    case U'┌':
    case U'┐':
    case U'└':
    case U'┘':
    case U'╭':
    case U'╮':
    case U'╯':
    case U'╰': return true;
    default: return false;
  }
}

// Emits one text element per visible character, placed by its index, so each code point takes
// exactly one column. Box-drawing characters get the grey frame colour whatever the colour of
// their line.
std::string transcript_svg(const std::vector<std::string>& lines, uint16_t columns) {
  std::string out;
  for (size_t n = 0; n < lines.size(); ++n) {
    // The colour comes from the uncut line, so a narrow pane that cuts off the deciding word does
    // not change it.
    std::string colour = transcript_colour(lines[n]);
    std::u32string cps = unicode::decode(truncate_to_width(lines[n], columns));
    // This is the baseline buffer_svg_body gives to the same row, 20 for the top margin plus 16
    // within the cell, so transcript and dock rows line up.
    float y = float(n) * 20.0f + 36.0f;
    for (size_t i = 0; i < cps.size(); ++i) {
      char32_t c = cps[i];
      // Blanks produce no element, but i still advances, so the characters after them keep their
      // columns.
      if ((c >= U'\t' && c <= U'\r') || c == U' ' || unicode::is_white_space(c)) continue;
      out += fmt::format(R"(<text x="{}" y="{}" fill="{}" font-weight="400">{}</text>)",
                         two(float(i) * 10.4f + 4.0f), two(y), is_frame_char(c) ? "#4b5563" : colour,
                         strings::escape_xml(unicode::encode(c)));
    }
  }
  return out;
}

}  // namespace

// Reads columns, then rows: "120x40" gives 120 and 40, and "120 X 40" does too because both halves
// are trimmed. A missing separator, an unreadable number or a zero gives nullopt, which sends
// smoke_output to the summary line.
std::optional<std::pair<uint16_t, uint16_t>> parse_render_size(std::string_view text) {
  size_t at = text.find('x');
  if (at == std::string_view::npos) at = text.find('X');
  if (at == std::string_view::npos) return std::nullopt;
  auto c = strings::parse_unsigned<uint16_t>(unicode::trim(text.substr(0, at)), strings::LeadingPlus::allowed);
  auto r = strings::parse_unsigned<uint16_t>(unicode::trim(text.substr(at + 1)), strings::LeadingPlus::allowed);
  if (!c || !r || *c == 0 || *r == 0) return std::nullopt;
  return std::pair{*c, *r};
}

// The label stays "lichess" unless the session is a typing, quiz or poker one. Progress is a
// fraction scaled to a percentage without decimals, so 0.5 prints as 50%.
std::string smoke_summary_line(const PaneApp& app) {
  std::string_view label = "lichess";
  if (app.state().session.typing()) label = "typing";
  if (app.state().session.quiz()) label = "quiz";
  if (app.state().session.poker()) label = "poker";
  return fmt::format("KelpYard smoke: activity={} progress={:.0f}% item={}\n", label,
                     app.state().session.progress() * 100.0, app.state().session.item_id());
}

std::string color_to_css(tui::Color c) {
  static constexpr const char* kNamed[16] = {"#05070a", "#ff5f57", "#7ed957", "#ffb000", "#61afef", "#c678dd",
                                             "#56b6c2", "#b7beca", "#4b5563", "#ff7b72", "#8bdc65", "#ffc247",
                                             "#7db7ff", "#d7a1ff", "#7dd3fc", "#f4f7fb"};
  switch (c.kind()) {
    // The mask keeps the index within the 16 entries of the table.
    case tui::Color::Kind::named: return kNamed[c.index() & 15];
    case tui::Color::Kind::rgb: return fmt::format("#{:02x}{:02x}{:02x}", c.r(), c.g(), c.b());
    // Reset and indexed colours have no entry of their own here and take the default text colour
    // below.
    case tui::Color::Kind::reset:
    case tui::Color::Kind::indexed: break;
  }
  return "#d7dde8";
}

// Draws the cells row by row, with row_offset moving the whole buffer down by that many rows.
// Columns are counted from the buffer's own left edge, so an area that does not start at 0 still
// begins at the left margin.
std::string buffer_svg_body(const tui::Buffer& buffer, uint16_t row_offset) {
  std::string out;
  const tui::Rect a = buffer.area();
  for (uint16_t r = 0; r < a.height; ++r) {
    const float top = float(uint16_t(r + row_offset)) * 20.0f + 20.0f;
    const float baseline = top + 16.0f;
    for (uint16_t c = 0; c < a.width; ++c) {
      const tui::Cell& cell = buffer.at(uint16_t(a.x + c), uint16_t(a.y + r));
      const float x = float(c) * 10.4f + 4.0f;
      // The background goes out before the glyph because SVG paints in document order and a later
      // rectangle would cover the text. A reset background is left out, so the document's own
      // backdrop shows through.
      if (cell.bg != tui::Color::reset)
        out += fmt::format(R"(<rect x="{}" y="{}" width="{}" height="{}" fill="{}"/>)", two(x), two(top),
                           two(10.4f), two(20.0f), color_to_css(cell.bg));
      if (!unicode::trim(cell.symbol).empty())
        out += fmt::format(R"(<text x="{}" y="{}" fill="{}" font-weight="{}">{}</text>)", two(x), two(baseline),
                           color_to_css(cell.fg), cell.modifier.contains(tui::Modifier::bold) ? "700" : "400",
                           strings::escape_xml(cell.symbol));
    }
  }
  return out;
}

// Wraps the body in a page with 4 units of margin at each side and 20 above and below: 80 columns
// by 24 rows give 840 by 520. The body is inserted as it is, so callers must escape its text
// beforehand.
std::string svg_document(uint16_t columns, uint16_t rows, std::string_view body) {
  const long width = std::lround(float(columns) * 10.4f + 8.0f);
  const long height = std::lround(float(rows) * 20.0f + 40.0f);
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"#070c12\"/>\n"
      "<g font-family=\"Cascadia Mono, Consolas, Menlo, monospace\" font-size=\"17\">{2}</g>\n"
      "</svg>\n",
      width, height, body);
}

// A requested height counts only from 5 up to one less than rows, which leaves the transcript at
// least one row. Otherwise the dock takes rows - 1, held between 1 and 14: 40 rows give 14, and 10
// rows give 9.
uint16_t smoke_dock_rows(uint16_t rows, const std::optional<std::string>& requested) {
  if (const auto& v = requested)
    if (auto d = strings::parse_unsigned<uint16_t>(unicode::trim(*v), strings::LeadingPlus::allowed);
        d && *d >= 5 && *d < rows)
      return *d;
  // Zero is handled apart, because rows - 1 would turn into 65535 when narrowed and the clamp
  // would then give 14.
  uint16_t d = rows == 0 ? 0 : uint16_t(rows - 1);
  return std::clamp<uint16_t>(d, 1, 14);
}

// Builds a fixed agent session of exactly rows lines, so the combined picture does not depend on a
// live agent.
std::vector<std::string> fake_agent_pane_lines(uint16_t columns, uint16_t rows) {
  const size_t C = columns;
  // The box is at least 48 wide inside, plus 4 for indent and borders. At 80 columns inner is 74
  // and the box takes 78; at 40 columns it stays 48 and the cut further down trims its right side.
  const size_t W = std::max<size_t>(C, 1) >= 6 ? std::max<size_t>(C, 1) - 6 : 0;
  const size_t inner = std::max<size_t>(48, W);
  auto boxed = [&](std::string_view text) { return "  │" + pad_to_width(text, inner) + "│"; };

  const std::string left = "-devbox  ~/projects/fastlane  git:(feature/typing-engine)  * 1";
  const std::string right = "claude-3.5-sonnet  ● coding-agent | context: 38.7k | auto";
  const size_t a = unicode::char_count(left), b = unicode::char_count(right);
  // The right half appears only if at least two spaces fit between the halves; otherwise the
  // header is the left half alone. The test also keeps C - a - b from wrapping below zero.
  std::string header = a + b + 1 < C ? left + std::string(C - a - b, ' ') + right : left;

  std::string title = fmt::format("─ {} ", "planning");
  std::vector<std::string> lines = {
      header,
      repeat("─", C),
      "› agent   Add a WPM calculator and accuracy tracker to the typing engine. Include unit tests.",
      "● planning",
      "  ┌" + title + repeat("─", inner >= 11 ? inner - 11 : 0) + "┐",
      boxed("Plan (3 steps)"),
      boxed("1. [ ] Inspect typing engine and existing metrics"),
      boxed("2. [ ] Implement WPM and accuracy calculations"),
      boxed("3. [ ] Add unit tests and run test suite"),
      "  └" + repeat("─", inner) + "┘",
      "› agent   I'll inspect the typing engine to understand the current metrics implementation.",
      "$ rg -n \"metrics|wpm|accuracy\" -n src/engine",
      "  src/engine/metrics.py:1:class Metrics:",
      "  src/engine/engine.py:42:        self.metrics = Metrics()",
      "  src/engine/engine.py:118:       self.metrics.update(key_event, now)",
      "  src/engine/engine.py:176:       return self.metrics.snapshot()",
      "› agent   Now I'll implement WPM and accuracy calculations.",
      "$ apply_patch",
      "  ok Applied patch to src/engine/metrics.py",
      "  +68 -12  (1 file changed)",
      "› agent   Adding unit tests for metrics calculations.",
      "$ apply_patch",
      "  ok Applied patch to tests/test_metrics.py",
      "  +112 -0  (1 file changed)",
      "› agent   Running the test suite.",
      "$ pytest -q  ....................................................... [100%]",
      "  128 passed, 0 skipped in 1.92s",
      "› agent   All tests passed. WPM and accuracy are now tracked and tested.",
      "› agent  █",
  };
  // Rules (line 1 and the border) fill the width exactly; the rest is cut to it.
  for (size_t i = 0; i < lines.size(); ++i)
    if (i != 1) lines[i] = truncate_to_width(lines[i], C);
  // Cuts the script or pads it with empty lines to the asked height. With 26 rows the first 26
  // lines stay, and the last of them is then replaced by the closing rule.
  lines.resize(rows);
  // With a single row the header is kept instead of the rule, and with none the test avoids
  // calling back() on an empty vector.
  if (rows >= 2) lines.back() = repeat("─", C);
  return lines;
}

namespace {

// Text and SVG output both draw through here, so the same moment reaches the app with the same
// inputs in either form.
void draw_at(const PaneApp& app, const SmokeMoment& moment, tui::Frame& frame) {
  app.render_with(frame, moment.at, moment.label, moment.state);
}

Result<std::string> text_at(const PaneApp& app, const SmokeMoment& moment, uint16_t columns, uint16_t rows) {
  return render_offscreen_text(columns, rows, [&](tui::Frame& frame) { draw_at(app, moment, frame); });
}

}  // namespace

// The picture is read back from the backend, so the buffer is taken only after the draw has gone
// through.
Result<tui::Buffer> draw_offscreen(const PaneApp& app, const SmokeMoment& moment, uint16_t columns, uint16_t rows) {
  tui::OffscreenBackend backend(columns, rows);
  tui::Terminal terminal = KY_TRY(tui::Terminal::create(backend));
  KY_TRY_VOID(terminal.draw([&](tui::Frame& frame) { draw_at(app, moment, frame); }));
  return backend.buffer();
}

Result<std::string> smoke_output(const PaneApp& app, const SmokeRequest& request, const SmokeMoment& moment) {
  std::optional<std::pair<uint16_t, uint16_t>> size;
  if (request.render_size) size = parse_render_size(*request.render_size);
  // A size that is absent or unreadable ends here, even when SVG or the combined form was
  // requested.
  if (!size) return smoke_summary_line(app);
  const auto [C, R] = *size;
  const bool svg = request.svg;
  const bool combined = request.combined;
  if (!combined) {
    if (!svg) return text_at(app, moment, C, R);
    tui::Buffer buffer = KY_TRY(draw_offscreen(app, moment, C, R));
    std::string title = "KelpYard " + std::string(activity_title(app.state().activity));
    return svg_document(C, R, "<title>" + strings::escape_xml(title) + "</title>" + buffer_svg_body(buffer, 0));
  }
  const uint16_t D = smoke_dock_rows(R, request.dock_rows);
  // Transcript and dock together fill the R rows: 40 rows with the default dock of 14 leave 26.
  // The guard keeps the subtraction from wrapping if the dock were the taller one.
  const uint16_t A = D > R ? 0 : uint16_t(R - D);
  std::vector<std::string> transcript = fake_agent_pane_lines(C, A);
  if (!svg) {
    std::string out;
    // Padding gives every transcript row the full C columns, blank rows included, before the
    // dock's text follows.
    for (const std::string& line : transcript) out += pad_to_width(line, C) + "\n";
    out += KY_TRY(text_at(app, moment, C, D));
    return out;
  }
  // Only the dock's D rows are drawn. Passing A as the row offset then places them under the
  // transcript: with A at 26, the dock's first row starts at 26 * 20 + 20 = 540.
  tui::Buffer buffer = KY_TRY(draw_offscreen(app, moment, C, D));
  std::string body = "<title>" + strings::escape_xml("KelpYard typing combined") + "</title>" +
                     transcript_svg(transcript, C) + buffer_svg_body(buffer, A);
  // The page is sized for all R rows, not just the dock's, since the body holds both parts.
  return svg_document(C, R, body);
}

}  // namespace kelpyard::pane
