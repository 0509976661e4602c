/*
 * Translates role colours into a theme's palette and converts between the configured theme and
 * ThemeId. A palette comes from UiTheme::from_id; themed_lines then runs themed_style over line
 * and span styles, which looks up foreground and underline colours in one table and backgrounds in
 * another. Two tables are needed because one colour can mean different things: light green is
 * strong success as a foreground but the selection as a background. Colours without a role pass
 * through unchanged.
 */
#include "pane/view/theme.h"

#include "base/unicode.h"

namespace kelpyard::pane {
namespace {

using tui::Color;

constexpr Color hex(std::uint32_t v) { return Color::from_hex(v); }

// Foreground and underline roles.
std::optional<Color> fg_role(Color c, const UiTheme& t) {
  if (c.kind() == Color::Kind::named) {
    switch (c.index()) {
      case 1:   // red
      case 9:   // light red
        return t.danger;
      case 2:   // green
        return t.success;
      case 10:  // light green
        return t.success_strong;
      case 3:   // yellow
        return t.warning;
      case 11:  // light yellow
        return t.accent_strong;
      case 4:   // blue
      case 6:   // cyan
      case 12:  // light blue
      case 14:  // light cyan
        return t.info;
      case 5:   // magenta
      case 13:  // light magenta
        return t.accent;
      case 8:   // dark gray
        return t.dim;
      case 15:  // white
        return t.text;
      default:
        return std::nullopt;
    }
  }
  // Reached only by colours that are not named, since the switch above returns in every case.
  if (c == kMutedRole) return t.muted;
  return std::nullopt;
}

std::optional<Color> bg_role(Color c, const UiTheme& t) {
  if (c == Color::black || c == kCanvasRole) return t.canvas;
  if (c == kPanelRole) return t.panel;
  if (c == Color::light_green) return t.selection;
  if (c == Color::dark_gray) return t.dim;
  return std::nullopt;
}

}  // namespace

ThemeId theme_id(config::ColorTheme theme) {
  switch (theme) {
    case config::ColorTheme::Terminal: return ThemeId::terminal;
    case config::ColorTheme::Graphite: return ThemeId::graphite;
    case config::ColorTheme::Ocean: return ThemeId::ocean;
    case config::ColorTheme::Ember: return ThemeId::ember;
    case config::ColorTheme::Matrix: return ThemeId::matrix;
  }
  // Catches a value outside the enumerators, which a cast could produce.
  return ThemeId::terminal;
}

config::ColorTheme color_theme(ThemeId id) {
  switch (id) {
    case ThemeId::terminal: return config::ColorTheme::Terminal;
    case ThemeId::graphite: return config::ColorTheme::Graphite;
    case ThemeId::ocean: return config::ColorTheme::Ocean;
    case ThemeId::ember: return config::ColorTheme::Ember;
    case ThemeId::matrix: return config::ColorTheme::Matrix;
  }
  return config::ColorTheme::Terminal;
}

ThemeId next_theme(ThemeId id) {
  // Relies on the ids being 0 to 4 without gaps: matrix gives (4 + 1) % 5 = 0, terminal. A new
  // theme needs the 5 raised too.
  return static_cast<ThemeId>((static_cast<unsigned>(id) + 1) % 5);
}

UiTheme UiTheme::from_id(ThemeId id) {
  // The palettes are filled by position, so their order must match the fields of UiTheme. Most
  // fields share one type, and swapping two would still compile but show wrong colours.
  switch (id) {
    case ThemeId::graphite:
      return {id,           hex(0x070a0f), hex(0x0c1118), Color::white,   hex(0x4b5563),
              hex(0x7dd3fc), hex(0xfbbf24), hex(0x34d399), Color::black,   hex(0xfbbf24),
              hex(0x60a5fa), hex(0xfbbf24), hex(0x34d399), hex(0xf87171), hex(0x64748b)};
    case ThemeId::ocean:
      return {id,           hex(0x040c14), hex(0x071622), Color::white,   hex(0x386782),
              hex(0x38bdf8), hex(0x0ea5e9), hex(0x2dd4bf), Color::black,   hex(0x38bdf8),
              hex(0x7dd3fc), hex(0xfacc15), hex(0x2dd4bf), hex(0xfb7185), hex(0x64748b)};
    case ThemeId::ember:
      return {id,           hex(0x120a08), hex(0x1c100c), Color::white,   hex(0x78492d),
              hex(0xfdba74), hex(0xfb923c), hex(0xfacc15), Color::black,   hex(0xfb923c),
              hex(0x93c5fd), hex(0xfacc15), hex(0x84cc16), hex(0xf87171), hex(0x78716c)};
    // Built from the role colours themselves, so a red, yellow or green foreground maps to itself
    // here.
    case ThemeId::matrix:
      return {id,
              kCanvasRole,
              kPanelRole,
              Color::white,
              kMutedRole,
              Color::light_green,
              Color::light_yellow,
              Color::light_green,
              Color::black,
              Color::light_green,
              Color::cyan,
              Color::yellow,
              Color::green,
              Color::red,
              Color::dark_gray};
    case ThemeId::terminal:
    // An unknown id gets this palette too, and the id stored is terminal rather than the value
    // passed in.
    default:
      return {ThemeId::terminal,
              Color::reset,
              Color::reset,
              Color::reset,
              Color::dark_gray,
              Color::cyan,
              Color::light_cyan,
              Color::green,
              Color::black,
              Color::cyan,
              Color::light_blue,
              Color::yellow,
              Color::green,
              Color::red,
              Color::dark_gray};
  }
}

tui::Style themed_style(const tui::Style& style, const UiTheme& theme) {
  tui::Style out = style;
  if (style.bg) {
    if (auto r = bg_role(*style.bg, theme)) out.bg = *r;
  }
  if (style.fg) {
    // Tests the background of the untouched input, because out.bg may already hold the theme's
    // selection colour. Text on a selected row takes on_selection whatever its own role, but a
    // style with no foreground is not given one.
    if (style.bg == Color::light_green)
      out.fg = theme.on_selection;
    else if (auto r = fg_role(*style.fg, theme))
      out.fg = *r;
  }
  if (style.underline_color) {
    if (auto r = fg_role(*style.underline_color, theme)) out.underline_color = *r;
  }
  return out;
}

std::vector<tui::Line> themed_lines(std::vector<tui::Line> lines, const UiTheme& theme) {
  for (tui::Line& line : lines) {
    line.style = themed_style(line.style, theme);
    // Each style is mapped on its own, so a span counts as selected only if it carries the light
    // green background itself, not if just its line does. A second pass would shift colours: in
    // the terminal theme magenta becomes cyan, and cyan would then become light blue.
    for (tui::Span& span : line.spans) span.style = themed_style(span.style, theme);
  }
  return lines;
}

}  // namespace kelpyard::pane
