/*
 * Checks how the five palettes turn the colours used by the views into the colours that are drawn.
 * Views write styles with ordinary colour names and a few role colours; themed_style then replaces
 * foreground, background and underline by slots of a UiTheme, and themed_lines does so for whole
 * lines and their spans. Foreground and background follow different tables, so one colour can
 * change in one place and stay in the other. The mapping has to run once per style, because a
 * mapped colour may itself be the name of another slot.
 */
#include <gtest/gtest.h>

#include "pane/platform/env.h"
#include "pane/view/theme.h"

namespace kelpyard::pane {
namespace {

using tui::Color;
using tui::Modifier;
using tui::Style;

constexpr Color hex(std::uint32_t v) { return Color::from_hex(v); }

// Listed by hand: a new theme has to be added here to be covered by the loops, and the five steps
// in the cycling test have to follow the count.
const ThemeId kAll[] = {ThemeId::terminal, ThemeId::graphite, ThemeId::ocean, ThemeId::ember, ThemeId::matrix};

TEST(ThemeTest, PalettesAreExact) {
  // Slots in order: canvas, panel, text, muted, accent, accent_strong,
  // success_strong, on_selection, selection, info, warning, success, danger, dim.
  auto slots = [](const UiTheme& t) {
    // Flattens a theme in the same order as the expected lists, so that a failure can name the
    // slot by its index. A new colour in UiTheme goes unchecked until it is added here and to
    // every list.
    return std::vector<Color>{t.canvas, t.panel,  t.text,    t.muted,   t.accent,  t.accent_strong, t.success_strong,
                              t.on_selection, t.selection, t.info, t.warning, t.success, t.danger, t.dim};
  };
  const std::pair<ThemeId, std::vector<Color>> cases[] = {
      {ThemeId::terminal,
       {Color::reset, Color::reset, Color::reset, Color::dark_gray, Color::cyan, Color::light_cyan, Color::green,
        Color::black, Color::cyan, Color::light_blue, Color::yellow, Color::green, Color::red, Color::dark_gray}},
      {ThemeId::graphite,
       {hex(0x070a0f), hex(0x0c1118), Color::white, hex(0x4b5563), hex(0x7dd3fc), hex(0xfbbf24), hex(0x34d399),
        Color::black, hex(0xfbbf24), hex(0x60a5fa), hex(0xfbbf24), hex(0x34d399), hex(0xf87171), hex(0x64748b)}},
      {ThemeId::ocean,
       {hex(0x040c14), hex(0x071622), Color::white, hex(0x386782), hex(0x38bdf8), hex(0x0ea5e9), hex(0x2dd4bf),
        Color::black, hex(0x38bdf8), hex(0x7dd3fc), hex(0xfacc15), hex(0x2dd4bf), hex(0xfb7185), hex(0x64748b)}},
      {ThemeId::ember,
       {hex(0x120a08), hex(0x1c100c), Color::white, hex(0x78492d), hex(0xfdba74), hex(0xfb923c), hex(0xfacc15),
        Color::black, hex(0xfb923c), hex(0x93c5fd), hex(0xfacc15), hex(0x84cc16), hex(0xf87171), hex(0x78716c)}},
      {ThemeId::matrix,
       {hex(0x060a0e), hex(0x091018), Color::white, hex(0x54606c), Color::light_green, Color::light_yellow,
        Color::light_green, Color::black, Color::light_green, Color::cyan, Color::yellow, Color::green, Color::red,
        Color::dark_gray}},
  };
  for (const auto& [id, colours] : cases) {
    UiTheme t = UiTheme::from_id(id);
    EXPECT_EQ(t.id, id);
    auto got = slots(t);
    // The loop runs over the expected list and uses the same index for the other, so both must
    // keep the same length.
    for (std::size_t i = 0; i < colours.size(); ++i)
      EXPECT_EQ(got[i], colours[i]) << "theme " << int(id) << " slot " << i << ": " << tui::to_string(got[i]);
  }
}

TEST(ThemeTest, ForegroundRolesInGraphite) {
  const UiTheme t = UiTheme::from_id(ThemeId::graphite);
  // Several names share a slot: blue, light blue and both cyans all become info, so a view cannot
  // rely on them looking different. The panel and canvas roles count only as backgrounds, and
  // explicit hex or indexed colours pass through untouched.
  const std::pair<Color, Color> cases[] = {
      {Color::red, t.danger},           {Color::light_red, t.danger},       {Color::green, t.success},
      {Color::light_green, t.success_strong}, {Color::yellow, t.warning},  {Color::light_yellow, t.accent_strong},
      {Color::blue, t.info},            {Color::cyan, t.info},              {Color::light_blue, t.info},
      {Color::light_cyan, t.info},      {Color::magenta, t.accent},         {Color::light_magenta, t.accent},
      {Color::dark_gray, t.dim},        {Color::white, t.text},             {kMutedRole, t.muted},
      // Unchanged in every theme.
      {Color::reset, Color::reset},     {Color::black, Color::black},       {Color::gray, Color::gray},
      {kPanelRole, kPanelRole},         {kCanvasRole, kCanvasRole},         {Color::from_index(42), Color::from_index(42)},
      {hex(0x123456), hex(0x123456)},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(themed_style(tui::fg(in), t).fg, out) << tui::to_string(in);
    // The underline colour goes through the foreground table, which is why each pair is checked
    // twice.
    EXPECT_EQ(themed_style(Style{}.with_underline_color(in), t).underline_color, out) << tui::to_string(in);
  }
}

TEST(ThemeTest, BackgroundRolesInGraphite) {
  const UiTheme t = UiTheme::from_id(ThemeId::graphite);
  // Black means the page here and becomes the canvas, although as a foreground it stays black. The
  // muted role is the reverse case: it is mapped as a foreground and left alone as a background.
  const std::pair<Color, Color> cases[] = {
      {Color::black, t.canvas},   {kCanvasRole, t.canvas},      {kPanelRole, t.panel},
      {Color::light_green, t.selection}, {Color::dark_gray, t.dim},
      {Color::red, Color::red},   {Color::white, Color::white}, {Color::gray, Color::gray},
      {kMutedRole, kMutedRole},   {Color::reset, Color::reset}, {Color::from_index(3), Color::from_index(3)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(themed_style(tui::bg(in), t).bg, out) << tui::to_string(in);
}

TEST(ThemeTest, SelectedRowsTakeTheSelectionColours) {
  // A light green background marks a selected row and overrides the foreground table: white would
  // become the text colour, but here it turns into on_selection, which is black. In matrix the
  // selection slot is light green itself, so only graphite shows the background changing.
  Style selected = tui::fg(Color::white).with_bg(Color::light_green).bold();
  Style m = themed_style(selected, UiTheme::from_id(ThemeId::matrix));
  EXPECT_EQ(m.fg, Color::black);
  EXPECT_EQ(m.bg, Color::light_green);
  Style g = themed_style(selected, UiTheme::from_id(ThemeId::graphite));
  EXPECT_EQ(g.fg, Color::black);
  EXPECT_EQ(g.bg, hex(0xfbbf24));
  EXPECT_EQ(g.add_modifier, Modifier::bold);
  // No foreground stays no foreground; the underline colour ignores the rule.
  Style bare = themed_style(tui::bg(Color::light_green).with_underline_color(Color::red),
                            UiTheme::from_id(ThemeId::graphite));
  EXPECT_FALSE(bare.fg.has_value());
  EXPECT_EQ(bare.underline_color, hex(0xf87171));
}

TEST(ThemeTest, PlainAndGrayStylesAreTheSameInEveryTheme) {
  // Theming must not add a colour to a style that has none, and it must carry both the added and
  // the removed modifiers.
  Style with_mods = Style{}.add(Modifier::bold).remove(Modifier::italic);
  for (ThemeId id : kAll) {
    UiTheme t = UiTheme::from_id(id);
    EXPECT_EQ(themed_style(Style{}, t), Style{});
    EXPECT_EQ(themed_style(with_mods, t), with_mods);
    EXPECT_EQ(themed_style(tui::fg(Color::gray), t).fg, Color::gray);
    EXPECT_EQ(themed_style(tui::fg(Color::black), t).fg, Color::black);
    EXPECT_EQ(themed_style(tui::fg(kPanelRole), t).fg, kPanelRole);
  }
}

TEST(ThemeTest, TerminalThemeLeavesPageAndTextToTheTerminal) {
  UiTheme t = UiTheme::from_id(ThemeId::terminal);
  // Reset hands these colours back to the terminal's own defaults, so its background and text
  // colour show through.
  for (Color c : {Color::black, kCanvasRole, kPanelRole}) EXPECT_EQ(themed_style(tui::bg(c), t).bg, Color::reset);
  EXPECT_EQ(themed_style(tui::fg(Color::white), t).fg, Color::reset);
  // Not idempotent: magenta becomes cyan, and cyan then becomes light blue.
  Style once = themed_style(tui::fg(Color::magenta), t);
  EXPECT_EQ(once.fg, Color::cyan);
  // Magenta takes the accent slot, cyan in this theme, while cyan as an input takes the info slot,
  // light blue. Pass in only styles that have not been themed yet.
  EXPECT_EQ(themed_style(once, t).fg, Color::light_blue);
}

TEST(ThemeTest, ThemedLinesMapLineAndSpanStylesOnce) {
  // The line's own style and the span's style are mapped separately: black as a background gives
  // the ocean canvas, red as a foreground its danger colour. Text and alignment are carried over,
  // and a line without colours comes back equal.
  std::vector<tui::Line> lines;
  lines.emplace_back(std::vector<tui::Span>{tui::Span("a", tui::fg(Color::red)), tui::Span("b")}, tui::bg(Color::black));
  lines.back().alignment = tui::Alignment::center;
  lines.emplace_back("plain");
  auto out = themed_lines(lines, UiTheme::from_id(ThemeId::ocean));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].style.bg, hex(0x040c14));
  EXPECT_EQ(out[0].spans[0].style.fg, hex(0xfb7185));
  EXPECT_EQ(out[0].spans[0].content, "a");
  EXPECT_EQ(out[0].alignment, tui::Alignment::center);
  EXPECT_EQ(out[1], lines[1]);
}

TEST(ThemeTest, ConfiguredThemesMapOntoThemeIds) {
  const std::pair<config::ColorTheme, ThemeId> cases[] = {
      {config::ColorTheme::Terminal, ThemeId::terminal}, {config::ColorTheme::Graphite, ThemeId::graphite},
      {config::ColorTheme::Ocean, ThemeId::ocean},       {config::ColorTheme::Ember, ThemeId::ember},
      {config::ColorTheme::Matrix, ThemeId::matrix},
  };
  // Checks both directions, so that a configured theme turned into an id and back is the same
  // setting.
  for (auto [c, id] : cases) {
    EXPECT_EQ(UiTheme::from_config(c), UiTheme::from_id(id));
    EXPECT_EQ(color_theme(id), c);
  }
}

TEST(ThemeTest, CyclingVisitsEveryThemeAndComesBack) {
  EXPECT_EQ(next_theme(ThemeId::terminal), ThemeId::graphite);
  EXPECT_EQ(next_theme(ThemeId::matrix), ThemeId::terminal);
  for (ThemeId start : kAll) {
    ThemeId id = start;
    // Five steps for five themes. As five is prime, a theme that returns after five steps is
    // either its own successor or on a cycle through all of them, and the first check rules out
    // the former for terminal.
    for (int i = 0; i < 5; ++i) id = next_theme(id);
    EXPECT_EQ(id, start);
  }
}

TEST(ThemeTest, TrueColourNeedsAnExactColortermValue) {
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {"truecolor", true}, {"24bit", true},   {"TrueColor", false}, {"24BIT", false},
      {" truecolor", false}, {"truecolor ", false}, {"", false},       {std::nullopt, false},
      {"256color", false}, {"\xff", false},
  };
  // The match is exact: other letter case or a blank at either end gives false, as does an unset
  // variable.
  for (const auto& [v, want] : cases) EXPECT_EQ(true_color_from_colorterm(v), want) << (v ? *v : "<unset>");
  // There is no argument to give it, so no fixed answer can be expected; the check is that two
  // calls agree.
  EXPECT_EQ(has_true_color(), has_true_color());
}

}  // namespace
}  // namespace kelpyard::pane
