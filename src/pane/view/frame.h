// One frame of the sidecar: the collapsed one-row status, or the bordered body
// with its title and the footer row, with the theme applied and the terminal
// cursor placed from the marks a view left. The drawing works on values (the
// screen snapshot, the layout flags, the theme) so it can be tested on its own;
// PaneApp::render gathers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/activity.h"
#include "base/error.h"
#include "base/time.h"
#include "core/config.h"
#include "pane/app/state.h"
#include "pane/view/theme.h"
#include "tui/buffer.h"
#include "tui/style.h"
#include "tui/terminal.h"

namespace kelpyard::pane {

// What a snapshot carries besides its lines: the footer text, already fitted
// to the body's width.
struct ViewModel {
  std::string footer;
  bool operator==(const ViewModel&) const = default;
};

struct ScreenSnapshot {
  std::string title;
  std::vector<tui::Line> lines;
  ViewModel view_model;
};

// The three layout flags of an activity at a frame size.
// A frame without layout flags has a footer row from this many rows up.
inline constexpr std::uint16_t kFooterMinHeight = 7;

struct RenderLayoutFlags {
  bool typing_dock = false;
  bool full_screen = false;
  bool compact = false;

  // The body takes every row; no footer.
  bool footerless() const { return typing_dock || full_screen || compact; }
  // No border, no title.
  bool borderless() const { return typing_dock || full_screen; }
  bool operator==(const RenderLayoutFlags&) const = default;
};

// All clear unless the activity screen is up; `kind` is the running session's.
RenderLayoutFlags render_layout_flags(PaneScreen screen, ProductFlow flow, activity::ActivityKind kind,
                                      config::LayoutPreset preset, std::size_t width, std::size_t height);

// The title drawn on the body's top border for a snapshot title: the product
// name in front of titles that lack it, the product word highlighted in
// titles that begin with it, and a stat bar for titles carrying a time left.
tui::Line frame_title_line(std::string_view title);

// Strips the two blink marks from every cell of the buffer (blinking text
// never reaches the terminal) and, when `wanted`, returns where the cursor
// goes: the first rapid-blink cell, else one column after the last slow-blink
// cell (held inside the area), else nowhere.
std::optional<tui::Position> take_cursor_marks(tui::Buffer& buffer, bool wanted);

// What one frame shows. Exactly one of the two forms is used: `collapsed`
// when set, otherwise the full pane with a snapshot made for the body size.
struct FrameContent {
  std::optional<tui::Line> collapsed;
  RenderLayoutFlags flags;
  // Builds the snapshot for the body's (height, width).
  std::function<ScreenSnapshot(std::size_t height, std::size_t width)> snapshot;
  // The cursor may be shown this frame (a running typing sprint in its on phase).
  bool cursor_wanted = false;
};

void draw_pane_frame(tui::Frame& frame, const UiTheme& theme, const FrameContent& content);

// The cursor blinks 500 ms on, 500 ms off, starting on at `since`.
bool cursor_blink_on(time::MonoInstant since, time::MonoInstant now);

// Draws one frame with `render` on an off-screen terminal of the given size
// and returns each row's cell symbols followed by a line feed.
Result<std::string> render_offscreen_text(std::uint16_t columns, std::uint16_t rows,
                                          const std::function<void(tui::Frame&)>& render);

}  // namespace kelpyard::pane
