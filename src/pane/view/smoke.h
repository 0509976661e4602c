// Smoke snapshots of the sidecar: `kelpyard pane --smoke` builds the pane as
// it would run and prints one snapshot instead of taking over the terminal:
// a summary line, the screen as text, or the screen as an SVG image, alone or
// below an invented agent transcript. The KELPYARD_SMOKE_* variables choose
// (read at start as a SmokeRequest), and the moment drawn is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "pane/app/smoke_preload.h"
#include "pane/app/wait.h"
#include "pane/platform/env.h"
#include "pane/view/frame_inputs.h"
#include "tui/buffer.h"
#include "tui/style.h"

namespace kelpyard::pane {

class PaneApp;

// "CxR" (or "CXR"), both parts trimmed decimals above 0; none otherwise.
std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_render_size(std::string_view text);

// The summary line, with its line feed.
std::string smoke_summary_line(const PaneApp& app);

// CSS colour of a terminal colour, for SVG snapshots.
std::string color_to_css(tui::Color c);
// The rect and text elements of a drawn buffer, rows shifted down by `row_offset`.
std::string buffer_svg_body(const tui::Buffer& buffer, std::uint16_t row_offset);
// The whole document around a body, sized for columns x rows.
std::string svg_document(std::uint16_t columns, std::uint16_t rows, std::string_view body);

// Rows given to the sidecar in a combined render of `rows` rows; `requested`
// is KELPYARD_SMOKE_DOCK_ROWS's text.
std::uint16_t smoke_dock_rows(std::uint16_t rows, const std::optional<std::string>& requested);
// The invented agent transcript fitted to `rows` lines of `columns` columns.
std::vector<std::string> fake_agent_pane_lines(std::uint16_t columns, std::uint16_t rows);

// The moment a snapshot shows: the frame's clocks and switches, and the
// lifecycle label and wait state read at it.
struct SmokeMoment {
  FrameInputs at;
  std::string label;
  WaitState state;
};

// The application drawn once into an off-screen buffer of that size.
Result<tui::Buffer> draw_offscreen(const PaneApp& app, const SmokeMoment& moment, std::uint16_t columns,
                                   std::uint16_t rows);

// Everything `kelpyard pane --smoke` prints, as `request` chooses.
Result<std::string> smoke_output(const PaneApp& app, const SmokeRequest& request, const SmokeMoment& moment);

}  // namespace kelpyard::pane
