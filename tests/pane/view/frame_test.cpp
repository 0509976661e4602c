/*
 * Draws whole pane frames into an offscreen backend and checks the resulting cells: text, colours,
 * cursor and the size offered to the content. Most tests build a FrameContent with full_pane or
 * with_mark and hand it to draw, which renders one frame and copies the backend's state into a
 * Drawn. The others call the title, blink, offscreen text and layout flag functions directly.
 * Expected colours are mostly looked up in the theme, so the tests check which role a cell gets
 * rather than a fixed colour.
 */
#include "pane/view/frame.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pane/view/text_layout.h"
#include "tui/backend.h"
#include "tui/terminal.h"

namespace kelpyard::tui {
// GoogleTest finds this printer by argument-dependent lookup, so it has to live in Span's own
// namespace. It prints the text, foreground and added modifiers but not the background: two spans
// that differ in background alone look the same in a failure message.
void PrintTo(const Span& s, std::ostream* os) { *os << "Span(\"" << s.content << "\", fg=" << (s.style.fg ? to_string(*s.style.fg) : "-") << " mods=" << s.style.add_modifier.bits() << ")"; }
}  // namespace kelpyard::tui

namespace kelpyard::pane {
namespace {

using namespace std::chrono_literals;
using tui::Color;
using tui::Line;
using tui::Modifier;
using tui::Span;
using tui::Style;

// State copied out of the backend, which is gone once draw returns. snap_h and snap_w hold the
// size last asked of the snapshot callback and stay 0 if it isn't called.
struct Drawn {
  std::vector<std::string> rows;
  tui::Buffer buffer;
  bool cursor_visible = false;
  tui::Position cursor;
  std::size_t snap_h = 0, snap_w = 0;
};

// Takes the content by value, so its callback can be wrapped here while the caller's copy stays
// usable for another draw.
Drawn draw(std::uint16_t w, std::uint16_t h, FrameContent content, ThemeId theme = ThemeId::graphite) {
  Drawn out;
  // The original callback is copied out before the wrapper replaces it; calling content.snapshot
  // from inside the wrapper would recurse.
  auto make = content.snapshot;
  // Capturing by reference works because the frame is drawn before this function returns.
  content.snapshot = [&](std::size_t sh, std::size_t sw) {
    out.snap_h = sh;
    out.snap_w = sw;
    // Collapsed content sets no snapshot callback, so an empty one is answered with a blank
    // snapshot.
    return make ? make(sh, sw) : ScreenSnapshot{};
  };
  tui::OffscreenBackend backend(w, h);
  auto terminal = tui::Terminal::create(backend);
  // The fatal ASSERT macros need a function that returns void, so a helper that returns a value
  // uses EXPECT.
  EXPECT_TRUE(terminal.has_value());
  auto drawn = terminal->draw([&](tui::Frame& f) { draw_pane_frame(f, UiTheme::from_id(theme), content); });
  EXPECT_TRUE(drawn.has_value());
  out.rows = backend.rows();
  out.buffer = backend.buffer();
  out.cursor_visible = backend.cursor_visible();
  out.cursor = backend.cursor();
  return out;
}

FrameContent full_pane(std::string title, std::vector<Line> lines, std::string footer,
                       RenderLayoutFlags flags = {}) {
  FrameContent c;
  c.flags = flags;
  // Captures copies, because the callback outlives this function's arguments. It ignores the size
  // it is given, so any cutting seen in the rows is done by the frame code.
  c.snapshot = [=](std::size_t, std::size_t) { return ScreenSnapshot{title, lines, ViewModel{footer}}; };
  return c;
}

TEST(PaneFrame, SmallFullPaneWithPlainTitleAndFooter) {
  // The border takes two columns and two rows and the footer one row, so a 10x8 pane offers its
  // content 8x5. Title, body and footer are all too long here and are cut, not wrapped.
  Drawn d = draw(10, 8, full_pane("help", {"abcdefghijk", "two"}, "F1 close help"));
  EXPECT_EQ(d.snap_w, 8u);
  EXPECT_EQ(d.snap_h, 5u);
  const std::vector<std::string> want = {
      "┌ KelpYar┐",  //
      "│abcdefgh│",  //
      "│two     │",  //
      "│        │",  //
      "│        │",  //
      "│        │",  //
      "└────────┘",  //
      "F1 close h",
  };
  EXPECT_EQ(d.rows, want);
  // The footer sits on the canvas, the body on the panel, the border muted.
  const UiTheme t = UiTheme::from_id(ThemeId::graphite);
  EXPECT_EQ(d.buffer.at(0, 7).bg, t.canvas);
  EXPECT_EQ(d.buffer.at(3, 3).bg, t.panel);
  EXPECT_EQ(d.buffer.at(0, 0).fg, t.muted);
  EXPECT_EQ(d.buffer.at(0, 0).bg, t.panel);
  EXPECT_FALSE(d.cursor_visible);
}

TEST(PaneFrame, BelowSevenRowsTheFooterGetsNoRow) {
  // With 6 rows the box takes the full height, which leaves 6 - 2 = 4 rows inside and drops the
  // footer text.
  Drawn d = draw(12, 6, full_pane("quiz", {"line"}, "FOOTER"));
  ASSERT_EQ(d.rows.size(), 6u);
  EXPECT_EQ(d.rows[0], "┌ KelpYard ┐");
  EXPECT_EQ(d.rows[1], "│line      │");
  EXPECT_EQ(d.rows[5], "└──────────┘");
  EXPECT_EQ(d.snap_h, 4u);
  for (const auto& r : d.rows) EXPECT_EQ(r.find("FOOTER"), std::string::npos);
}

TEST(PaneFrame, LayoutFlagsDropFooterAndBorder) {
  // Compact gives up just the footer: the box reaches row 7 and the content gets 8 - 2 = 6 rows.
  RenderLayoutFlags compact;
  compact.compact = true;
  Drawn boxed = draw(12, 8, full_pane("quiz", {"x"}, "FOOTER", compact));
  EXPECT_EQ(boxed.rows[7], "└──────────┘");
  EXPECT_EQ(boxed.snap_h, 6u);

  // The typing dock gives up the border as well, so the content gets the full 12x8. The last cell,
  // which no text reaches, must still have the panel background.
  RenderLayoutFlags dock;
  dock.typing_dock = true;
  Drawn bare = draw(12, 8, full_pane("quiz", {"body"}, "FOOTER", dock));
  EXPECT_EQ(bare.rows[0], "body        ");
  EXPECT_EQ(bare.rows[7], "            ");
  EXPECT_EQ(bare.snap_h, 8u);
  EXPECT_EQ(bare.snap_w, 12u);
  EXPECT_EQ(bare.buffer.at(11, 7).bg, UiTheme::from_id(ThemeId::graphite).panel);
}

TEST(PaneFrame, CollapsedLineOnCanvas) {
  FrameContent c;
  c.collapsed = Line("KelpYard hidden", tui::fg(Color::dark_gray).bold());
  // A collapsed pane may be taller than its one line. Column 19 lies past the text, so checking it
  // on each row shows that the canvas colour fills the whole area.
  for (std::uint16_t h : {1, 3}) {
    Drawn d = draw(20, h, c);
    EXPECT_EQ(d.rows[0], "KelpYard hidden     ");
    const UiTheme t = UiTheme::from_id(ThemeId::graphite);
    for (std::uint16_t y = 0; y < h; ++y) EXPECT_EQ(d.buffer.at(19, y).bg, t.canvas);
    if (h == 3) {
      EXPECT_EQ(d.rows[2], std::string(20, ' '));
    }
    EXPECT_EQ(d.buffer.at(0, 0).fg, t.dim);
  }
}

// Reduces a line to its span texts, for checks on how a title is split where style doesn't matter.
std::vector<std::string> span_texts(const Line& l) {
  std::vector<std::string> out;
  for (const auto& s : l.spans) out.push_back(s.content);
  return out;
}

TEST(PaneFrame, TitleForms) {
  const Style panel = tui::bg(kPanelRole);
  // A title that starts with the product word and a blank is split so that the word gets its own
  // accent style. The blank after it belongs to the next span, and the outer blanks keep the text
  // off the border.
  Line t = frame_title_line("kelpyard — typing sprint");
  ASSERT_EQ(t.spans.size(), 4u);
  EXPECT_EQ(t.spans[0], Span(" ", panel));
  EXPECT_EQ(t.spans[1], Span("kelpyard", panel.with_fg(Color::light_yellow).bold()));
  EXPECT_EQ(t.spans[2], Span(" — typing sprint", panel.with_fg(Color::white)));
  EXPECT_EQ(t.spans[3], Span(" ", panel));

  EXPECT_EQ(frame_title_line("KelpYard — Local Bot").spans[1].content, "KelpYard");
  // Not the product word followed by one blank: the plain form.
  EXPECT_EQ(span_texts(frame_title_line("KelpYardX more")), std::vector<std::string>{" KelpYard | KelpYardX more "});
  EXPECT_EQ(span_texts(frame_title_line("kelpyard")), std::vector<std::string>{" KelpYard | kelpyard "});
  EXPECT_TRUE(frame_title_line("help").spans[0].style.is_plain());

  // Themed, the product word takes accent_strong and the rest text, on panel.
  const UiTheme theme = UiTheme::from_id(ThemeId::ocean);
  // Titles are built with role colours. Running a copy through themed_style shows which palette
  // entry each role ends up as.
  Line themed = t;
  for (auto& s : themed.spans) s.style = themed_style(s.style, theme);
  EXPECT_EQ(themed.spans[1].style.fg, theme.accent_strong);
  EXPECT_EQ(themed.spans[2].style.fg, theme.text);
  EXPECT_EQ(themed.spans[0].style.bg, theme.panel);
}

TEST(PaneFrame, StatBarTitle) {
  const Style panel = tui::bg(kPanelRole);
  // A stat bar title is split into labels, values and separators, each with its own style. "WPM
  // 40" has no colon, so it stays one span, and "Your Stats" is set apart at the end.
  Line t = frame_title_line("kelpyard - Typing   Time Left: 00:12   |   Streak: 3   |   WPM 40   Your Stats");
  const std::vector<Span> want = {
      Span(" ", panel),
      Span("kelpyard", panel.with_fg(Color::light_yellow).bold()),
      Span(" - ", panel.with_fg(Color::gray)),
      Span("Typing", panel.with_fg(Color::white)),
      Span("   ", panel),
      Span("Time Left: ", panel.with_fg(Color::gray)),
      Span("00:12", panel.with_fg(Color::white).bold()),
      Span("   |   ", panel.with_fg(Color::dark_gray)),
      Span("Streak: ", panel.with_fg(Color::gray)),
      Span("3", panel.with_fg(Color::light_yellow).bold()),
      Span("   |   ", panel.with_fg(Color::dark_gray)),
      Span("WPM 40", panel.with_fg(Color::white)),
      Span("   ", panel),
      Span("Your Stats", panel.with_fg(Color::gray)),
      Span(" ", panel),
  };
  EXPECT_EQ(t.spans, want);
  // Unicode blanks count as the whitespace around the head and the values.
  const std::vector<Span> blanks = {
      Span(" ", panel),
      Span("kelpyard", panel.with_fg(Color::light_yellow).bold()),
      Span(" Drill", panel.with_fg(Color::white)),
      Span("\u00a0 ", panel),
      Span("Time Left: ", panel.with_fg(Color::gray)),
      Span("00:12", panel.with_fg(Color::white).bold()),
      Span("\u3000", panel),
      Span(" ", panel),
  };
  // The blanks before "Time Left:" and after the value are kept as spans of their own, while those
  // between the label and "00:12" collapse into the label's single blank.
  EXPECT_EQ(frame_title_line("kelpyard Drill\u00a0 Time Left:\u3000 00:12\u3000").spans, blanks);
  // "kelpyard" is always lower case in the stat bar.
  EXPECT_EQ(frame_title_line("KelpYard Time Left: 5").spans[1].content, "kelpyard");
}

// Puts "bcd" with the given mark on row 1, after x plain letters, so the marked cells are columns
// x to x + 2. The dock layout removes the border, which makes these also the screen columns. The
// marks span two spans, so a search that stops at the first span would give a wrong end.
FrameContent with_mark(std::uint16_t x, Modifier mark, bool wanted) {
  FrameContent c;
  RenderLayoutFlags dock;
  dock.typing_dock = true;
  c.flags = dock;
  c.cursor_wanted = wanted;
  c.snapshot = [=](std::size_t, std::size_t) {
    Line l;
    if (x > 0) l.spans.emplace_back(std::string(x, 'a'));
    l.spans.emplace_back("b", Style{}.add(mark));
    l.spans.emplace_back("cd", Style{}.add(mark));
    return ScreenSnapshot{"t", {Line(), l}, {}};
  };
  return c;
}

TEST(PaneFrame, CursorRule) {
  // One column after the last slow-blink cell.
  Drawn d = draw(10, 3, with_mark(2, Modifier::slow_blink, true));
  EXPECT_TRUE(d.cursor_visible);
  EXPECT_EQ(d.cursor, (tui::Position{5, 1}));
  // In the last column the cursor stays on it.
  d = draw(10, 3, with_mark(7, Modifier::slow_blink, true));
  EXPECT_EQ(d.cursor, (tui::Position{9, 1}));
  // A rapid-blink mark takes the first marked cell itself.
  d = draw(10, 3, with_mark(1, Modifier::rapid_blink, true));
  EXPECT_EQ(d.cursor, (tui::Position{1, 1}));
  // Not wanted: no cursor, and the marks are gone all the same.
  d = draw(10, 3, with_mark(2, Modifier::slow_blink, false));
  EXPECT_FALSE(d.cursor_visible);
  for (const auto& cell : d.buffer.content())
    EXPECT_FALSE(cell.modifier.intersects(Modifier::slow_blink | Modifier::rapid_blink));
}

TEST(PaneFrame, CursorBlinkPhases) {
  const auto t0 = time::MonoInstant(std::chrono::hours(5));
  // The cursor is on at the start, off by 600 ms and on again at 1000 ms, counted from the first
  // argument.
  EXPECT_TRUE(cursor_blink_on(t0, t0));
  EXPECT_TRUE(cursor_blink_on(t0, t0 + 499ms));
  EXPECT_FALSE(cursor_blink_on(t0, t0 + 600ms));
  EXPECT_TRUE(cursor_blink_on(t0, t0 + 1000ms));
}

TEST(PaneFrame, OffscreenText) {
  auto noop = [](tui::Frame&) {};
  // Each row ends in a newline even when it has no columns, so height alone sets the number of
  // lines: three rows of width 0 give three newlines, and no rows give an empty string.
  EXPECT_EQ(render_offscreen_text(0, 3, noop).value(), "\n\n\n");
  EXPECT_EQ(render_offscreen_text(4, 0, noop).value(), "");
  EXPECT_EQ(render_offscreen_text(4, 2, [](tui::Frame& f) {
              f.buffer().set_stringn(0, 0, "abcdef", 6, {});
            }).value(),
            "abcd\n    \n");
}

TEST(PaneFrame, EveryThemeColoursTheFrameFromItsPalette) {
  for (ThemeId id : {ThemeId::terminal, ThemeId::graphite, ThemeId::ocean, ThemeId::ember, ThemeId::matrix}) {
    // Adds the theme's number to any failure inside the loop; without it the message would not
    // tell which theme was drawn.
    SCOPED_TRACE(static_cast<int>(id));
    const UiTheme t = UiTheme::from_id(id);
    Drawn d = draw(20, 8,
                   full_pane("kelpyard — quiz", {Line("ok", tui::fg(Color::light_green)), Line("mid", tui::fg(kMutedRole))},
                             "foot"),
                   id);
    // rfind with position 0 tests for a prefix. The padded title takes 17 of the 18 inner columns,
    // so one border dash must follow it.
    EXPECT_EQ(d.rows[0].rfind("┌ kelpyard — quiz ─", 0), 0u) << d.rows[0];
    EXPECT_EQ(d.buffer.at(0, 7).bg, t.canvas);
    EXPECT_EQ(d.buffer.at(0, 0).fg, t.muted);
    // Column 0 is the border and column 1 the title's leading blank, so column 2 holds the first
    // letter of the product word.
    EXPECT_EQ(d.buffer.at(2, 0).fg, t.accent_strong);
    EXPECT_EQ(d.buffer.at(1, 1).fg, themed_style(tui::fg(Color::light_green), t).fg.value());
    EXPECT_EQ(d.buffer.at(1, 2).fg, themed_style(tui::fg(kMutedRole), t).fg.value());
    EXPECT_EQ(d.buffer.at(10, 3).bg, t.panel);
  }
}

TEST(PaneFrame, LayoutFlagsBySize) {
  using K = activity::ActivityKind;
  using P = config::LayoutPreset;
  const auto run = ProductFlow::in_progress;
  // The dock holds at 40 columns from 6 to 23 rows and is lost at 24 rows, at 39 columns, or with
  // the full preset. A result keeps the dock.
  EXPECT_TRUE(render_layout_flags(PaneScreen::activity, run, K::Typing, P::Normal, 40, 6).typing_dock);
  EXPECT_TRUE(render_layout_flags(PaneScreen::activity, run, K::Typing, P::Normal, 40, 23).typing_dock);
  EXPECT_FALSE(render_layout_flags(PaneScreen::activity, run, K::Typing, P::Normal, 40, 24).typing_dock);
  EXPECT_FALSE(render_layout_flags(PaneScreen::activity, run, K::Typing, P::Normal, 39, 10).typing_dock);
  EXPECT_FALSE(render_layout_flags(PaneScreen::activity, run, K::Typing, P::Full, 80, 10).typing_dock);
  EXPECT_TRUE(render_layout_flags(PaneScreen::activity, ProductFlow::result, K::Typing, P::Normal, 40, 8).typing_dock);
  EXPECT_TRUE(render_layout_flags(PaneScreen::activity, run, K::Typing, P::Full, 100, 10).full_screen);
  // Chess reaches full screen at 96 columns even with the normal preset, while poker at 111
  // doesn't.
  EXPECT_TRUE(render_layout_flags(PaneScreen::activity, run, K::Chess, P::Normal, 96, 20).full_screen);
  EXPECT_FALSE(render_layout_flags(PaneScreen::activity, run, K::Poker, P::Normal, 111, 30).full_screen);
  // Compact ends between 21 and 22 rows, and unlike the dock it doesn't apply to a result, even at
  // 12 rows.
  EXPECT_TRUE(render_layout_flags(PaneScreen::activity, run, K::Quiz, P::Normal, 74, 21).compact);
  EXPECT_FALSE(render_layout_flags(PaneScreen::activity, run, K::Quiz, P::Normal, 74, 22).compact);
  EXPECT_FALSE(render_layout_flags(PaneScreen::activity, ProductFlow::result, K::Quiz, P::Normal, 74, 12).compact);
  // These arguments gave full_screen above on the activity screen; the help screen must get no
  // flags at all.
  EXPECT_EQ(render_layout_flags(PaneScreen::help, run, K::Typing, P::Full, 100, 10), RenderLayoutFlags{});
}

}  // namespace
}  // namespace kelpyard::pane
