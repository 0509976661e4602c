// Colour themes. Views colour their spans with named colours that stand for
// roles (red for danger, light green for success or a selected row, ...);
// the theme maps those roles onto its palette only when a frame is drawn.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/config.h"
#include "tui/style.h"

namespace kelpyard::pane {

// The theme ids, in cycle order; the values are the `color_theme` setting's.
enum class ThemeId : std::uint8_t { terminal = 0, graphite = 1, ocean = 2, ember = 3, matrix = 4 };

ThemeId theme_id(config::ColorTheme theme);
config::ColorTheme color_theme(ThemeId id);

// The next theme in the cycle terminal, graphite, ocean, ember, matrix, terminal.
ThemeId next_theme(ThemeId id);

struct UiTheme {
  ThemeId id = ThemeId::terminal;
  tui::Color canvas;
  tui::Color panel;
  tui::Color text;
  tui::Color muted;
  tui::Color accent;
  tui::Color accent_strong;
  tui::Color success_strong;
  tui::Color on_selection;
  tui::Color selection;
  tui::Color info;
  tui::Color warning;
  tui::Color success;
  tui::Color danger;
  tui::Color dim;

  // The fixed palette of a theme.
  static UiTheme from_id(ThemeId id);
  static UiTheme from_config(config::ColorTheme theme) { return from_id(theme_id(theme)); }

  bool operator==(const UiTheme&) const = default;
};

// The role colours views use besides the named ones.
inline constexpr tui::Color kCanvasRole = tui::Color::from_hex(0x060a0e);
inline constexpr tui::Color kPanelRole = tui::Color::from_hex(0x091018);
inline constexpr tui::Color kMutedRole = tui::Color::from_hex(0x54606c);

// The style with its colours mapped onto the theme; modifiers unchanged.
tui::Style themed_style(const tui::Style& style, const UiTheme& theme);
// themed_style applied to every line style and span style, in place. Apply it
// once per frame: the mapping is not idempotent.
std::vector<tui::Line> themed_lines(std::vector<tui::Line> lines, const UiTheme& theme);

}  // namespace kelpyard::pane
