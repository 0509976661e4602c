/*
 * Draws one complete pane frame into the terminal buffer and decides where the cursor goes. A
 * collapsed pane gets its single line and stops there; otherwise the area is split into body and
 * footer, and the content callback is asked for a snapshot of exactly the size left inside the
 * borders. Screens mark the cursor with blink modifiers on their cells, so the marks are collected
 * after all drawing. The layout flags are worked out separately from size bands and reach the
 * drawing step with the content.
 */
#include "pane/view/frame.h"

#include <algorithm>
#include <chrono>
#include <tuple>

#include "base/strings.h"
#include "pane/view/breakpoints.h"
#include "base/unicode.h"
#include "tui/backend.h"
#include "tui/buffer.h"
#include "tui/widgets.h"

namespace kelpyard::pane {

using tui::Color;
using tui::Line;
using tui::Modifier;
using tui::Span;
using tui::Style;

namespace {

// The stat-bar form: "kelpyard - head   Key: value   |   Key: value   Your Stats".
Line stat_bar_title(std::string_view rest, std::size_t time_at) {
  // Takes the title after its first word, and the offset of "Time Left:" within it. " - Typing
  // Time Left: 30s   |   Streak: 4   Your Stats" splits into a head, two key and value pairs and
  // the stats label. The gaps between the parts are kept as separate spans so that the title's
  // spacing survives.
  const Style base = tui::bg(kPanelRole);
  Line line;
  auto add = [&](std::string_view text, Style s) { line.spans.emplace_back(std::string(text), s); };

  const std::string_view before = rest.substr(0, time_at);
  const std::string_view head = strings::trim_white_space_end(before);
  const std::string_view gap = before.substr(head.size());
  const std::string_view tail = rest.substr(time_at);

  std::string_view mid = tail, stats;
  // The last occurrence is used, and everything from it to the end goes into the stats span.
  if (auto at = tail.rfind("Your Stats"); at != std::string_view::npos) {
    stats = tail.substr(at);
    mid = tail.substr(0, at);
  }
  const std::string_view mid_text = strings::trim_white_space_end(mid);
  const std::string_view mid_gap = mid.substr(mid_text.size());

  add(" ", base);
  add("kelpyard", base.with_fg(Color::light_yellow).bold());
  if (head.starts_with(" - ")) {
    add(" - ", base.with_fg(Color::gray));
    add(head.substr(3), base.with_fg(Color::white));
  } else {
    add(head, base.with_fg(Color::white));
  }
  add(gap, base);

  constexpr std::string_view kSep = "   |   ";
  std::string_view pieces = mid_text;
  for (bool first = true;; first = false) {
    const auto at = pieces.find(kSep);
    // When no separator is left the position is npos and the substring is the whole remainder, so
    // the last piece is drawn before the loop ends.
    const std::string_view piece = pieces.substr(0, at);
    if (!first) add(kSep, base.with_fg(Color::dark_gray));
    // Splits at the first colon, so "Time Left: 1:30" keeps "1:30" whole as its value.
    if (auto colon = piece.find(':'); colon != std::string_view::npos) {
      const std::string_view key = piece.substr(0, colon);
      // One space always follows the colon, and the value's leading white space is trimmed to
      // match.
      line.spans.emplace_back(std::string(key) + ": ", base.with_fg(Color::gray));
      add(strings::trim_white_space_start(piece.substr(colon + 1)),
          base.with_fg(key == "Streak" ? Color::light_yellow : Color::white).bold());
    } else {
      add(piece, base.with_fg(Color::white));
    }
    if (at == std::string_view::npos) break;
    pieces.remove_prefix(at + kSep.size());
  }
  add(mid_gap, base);
  if (!stats.empty()) add(stats, base.with_fg(Color::gray));
  add(" ", base);
  return line;
}

}  // namespace

// Screens other than the activity keep the default flags. The size bands are tested independently
// of one another.
RenderLayoutFlags render_layout_flags(PaneScreen screen, ProductFlow flow, activity::ActivityKind kind,
                                      config::LayoutPreset preset, std::size_t w, std::size_t h) {
  RenderLayoutFlags f;
  if (screen != PaneScreen::activity) return f;
  using K = activity::ActivityKind;
  const bool full = preset == config::LayoutPreset::Full;
  const bool running = flow == ProductFlow::in_progress;
  // The typing dock stays through the result as well, so the layout does not change when a drill
  // ends; the flags below are set while a drill is in progress.
  f.typing_dock =
      kind == K::Typing && (running || flow == ProductFlow::result) && kTypingDockBand.contains(w, h) && !full;
  if (running) {
    switch (kind) {
      case K::Typing:
        // Typing goes full screen when the preset asks for it and the size allows; chess and poker
        // go by size alone.
        f.full_screen = kTypingFullScreenBand.contains(w, h) && full;
        f.compact = kTypingCompactBand.contains(w, h);
        break;
      case K::Quiz:
        f.compact = kQuizCompactBand.contains(w, h);
        break;
      case K::Chess:
        f.full_screen = kChessFullScreenBand.contains(w, h);
        f.compact = kBoardCompactBand.contains(w, h);
        break;
      case K::Poker:
        f.full_screen = kPokerFullScreenBand.contains(w, h);
        f.compact = kBoardCompactBand.contains(w, h);
        break;
    }
  }
  return f;
}

Line frame_title_line(std::string_view t) {
  // The first word and its space make nine bytes, which is why shorter titles take the plain form.
  // "Menu" becomes " KelpYard | Menu ".
  if (t.size() < 9 || !(t.starts_with("kelpyard ") || t.starts_with("KelpYard ")))
    return Line(" KelpYard | " + std::string(t) + " ");
  const std::string_view word = t.substr(0, 8);
  const std::string_view rest = t.substr(8);
  if (auto at = rest.find("Time Left:"); at != std::string_view::npos) return stat_bar_title(rest, at);
  const Style base = tui::bg(kPanelRole);
  Line line;
  line.spans.emplace_back(" ", base);
  line.spans.emplace_back(std::string(word), base.with_fg(Color::light_yellow).bold());
  line.spans.emplace_back(std::string(rest), base.with_fg(Color::white));
  line.spans.emplace_back(" ", base);
  return line;
}

// Finds the cursor from the blink modifiers and strips them from every cell, even when no cursor
// is wanted, since they would otherwise reach the terminal as blinking text.
std::optional<tui::Position> take_cursor_marks(tui::Buffer& buffer, bool wanted) {
  const tui::Rect area = buffer.area();
  std::optional<tui::Position> rapid, slow;
  const Modifier marks = Modifier::slow_blink | Modifier::rapid_blink;
  for (std::uint16_t y = area.top(); y < area.bottom(); ++y)
    for (std::uint16_t x = area.left(); x < area.right(); ++x) {
      tui::Cell& cell = buffer.at(x, y);
      if (!cell.modifier.intersects(marks)) continue;
      // The first rapid mark in reading order is kept, while each slow mark replaces the one
      // before, so the last slow mark counts.
      if (!rapid && cell.modifier.contains(Modifier::rapid_blink)) rapid = tui::Position{x, y};
      if (cell.modifier.contains(Modifier::slow_blink)) slow = tui::Position{x, y};
      cell.modifier &= ~marks;
    }
  if (!wanted) return std::nullopt;
  // A rapid mark means the cursor sits on that cell and takes precedence; a slow mark means it
  // sits just after the cell.
  if (rapid) return rapid;
  if (slow) {
    // Keeps the cursor inside the area: in a 10-column area starting at 0, a mark at column 9
    // gives 9 and not 10.
    const std::uint16_t last = static_cast<std::uint16_t>(area.right() - 1);
    return tui::Position{std::min<std::uint16_t>(static_cast<std::uint16_t>(slow->x + 1), last), slow->y};
  }
  return std::nullopt;
}

void draw_pane_frame(tui::Frame& frame, const UiTheme& theme, const FrameContent& content) {
  tui::Buffer& buf = frame.buffer();
  const tui::Rect area = frame.area();
  buf.set_style(area, tui::bg(theme.canvas));

  if (content.collapsed) {
    std::vector<Line> one = themed_lines({*content.collapsed}, theme);
    tui::render_lines(buf, area, one, tui::bg(theme.canvas));
    // Called for its clearing effect; the returned position is not needed because the cursor is
    // hidden.
    take_cursor_marks(buf, false);
    frame.hide_cursor();
    return;
  }

  const RenderLayoutFlags& flags = content.flags;
  // The footer begins as a rectangle of height 0 at the bottom edge, so a footerless layout leaves
  // the whole area to the body.
  tui::Rect body = area, footer{area.x, area.bottom(), area.width, 0};
  if (!flags.footerless()) std::tie(body, footer) = tui::split_bottom(area, kFooterMinHeight - 1, 1);

  const bool borderless = flags.borderless();
  // Each border takes one column, so a body of 80 gives the content 78. At 2 or less the result is
  // 0 rather than a wrapped unsigned value.
  const std::size_t snap_w = borderless ? body.width : (body.width > 2 ? body.width - 2 : 0);
  const std::size_t snap_h = borderless ? body.height : (body.height > 2 ? body.height - 2 : 0);
  // The callback takes the height first and the width second. Without a callback an empty snapshot
  // is drawn.
  ScreenSnapshot snapshot = content.snapshot ? content.snapshot(snap_h, snap_w) : ScreenSnapshot{};
  // Moves out the lines alone; the title and the footer text of the snapshot are still read below.
  std::vector<Line> lines = themed_lines(std::move(snapshot.lines), theme);

  if (borderless) {
    tui::render_lines(buf, body, lines, tui::bg(theme.panel));
  } else {
    tui::Block block;
    Line title = frame_title_line(snapshot.title);
    // The title is not among the themed body lines, so its spans are mapped here one by one.
    for (Span& s : title.spans) s.style = themed_style(s.style, theme);
    block.title = std::move(title);
    block.style = tui::bg(theme.panel);
    block.border_style = tui::fg(theme.muted).with_bg(theme.panel);
    const tui::Rect inner = tui::render_block(buf, body, block);
    tui::render_lines(buf, inner, lines);
  }

  if (!flags.footerless() && !footer.empty())
    buf.set_stringn(footer.x, footer.y, snapshot.view_model.footer, footer.width, Style{});

  // Has to follow the body and footer drawing, or marks written later would be missed and left in
  // the buffer.
  if (auto at = take_cursor_marks(buf, content.cursor_wanted))
    frame.set_cursor(*at);
  else
    frame.hide_cursor();
}

bool cursor_blink_on(time::MonoInstant since, time::MonoInstant now) {
  // A start that lies in the future counts as visible, which keeps negative durations out of the
  // division.
  if (now < since) return true;
  // Whole half-second periods are counted: 499 ms gives 0 and shows the cursor, 500 ms gives 1 and
  // hides it, 1000 ms shows it again.
  const auto periods = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count() / 500;
  return periods % 2 == 0;
}

Result<std::string> render_offscreen_text(std::uint16_t columns, std::uint16_t rows,
                                          const std::function<void(tui::Frame&)>& render) {
  // Declared before the terminal that is built on it, so it is destroyed after it. The text is
  // read from here once the draw has finished.
  tui::OffscreenBackend backend(columns, rows);
  auto terminal = KY_TRY(tui::Terminal::create(backend));
  KY_TRY_VOID(terminal.draw([&](tui::Frame& f) { render(f); }));
  std::string text = backend.text();
  return text;
}

}  // namespace kelpyard::pane
