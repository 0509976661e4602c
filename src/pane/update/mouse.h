// Mouse input: the wheel scrolls the table-profile list, and a left click is
// matched against the labels printed on the line under the pointer. Nothing
// is kept between frames: a click composes the screen again at the size it
// was drawn and hit-tests the plain text of that line.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pane/app/app.h"
#include "pane/view/frame.h"
#include "pane/update/overlays.h"
#include "tui/input.h"

namespace kelpyard::pane {

// What a click needs of the composed screen.
struct ClickView {
  std::vector<std::string> lines;  // plain text of each body line
  std::string footer;              // the footer row's text
};

// What a click needs of the screen and the drills; every operation must be
// defined. The running loop's implementation is LoopMouseOps
// (pane/update/input_wiring.h).
class MouseOps {
 public:
  virtual ~MouseOps() = default;
  // The size the frame was drawn at (columns, rows); none: taken from the click.
  virtual std::optional<std::pair<std::uint16_t, std::uint16_t>> terminal_size() const = 0;
  virtual RenderLayoutFlags layout_flags(const PaneApp& app, std::size_t width, std::size_t height) const = 0;
  // The screen composed for the label at the body size.
  virtual ClickView compose(const PaneApp& app, std::string_view label, std::size_t height,
                            std::size_t width) const = 0;
  // The collapsed line's text for a wait state.
  virtual std::string collapsed_line(const PaneApp& app, WaitState state) const = 0;

  // Line-level helpers of the drills; none: the click names nothing.
  virtual std::optional<char> chess_promotion_piece(const PaneApp& app, std::string_view line,
                                                    std::uint16_t column) const = 0;
  // Chooses the piece; true when that ended the game.
  virtual bool choose_promotion(PaneApp& app, char piece) const = 0;
  // Moves the cursor to the clicked square and selects or moves; none when
  // the click names no square, else whether the game ended.
  virtual std::optional<bool> chess_square_click(PaneApp& app, std::string_view line, std::uint16_t column) const = 0;
  virtual std::optional<char> poker_shortcut(const PaneApp& app, std::string_view line,
                                             std::uint16_t column) const = 0;
  // A result is showing for the current session.
  virtual bool result_showing(const PaneApp& app) const = 0;
};

// One mouse event; an error, or whether the sidecar leaves.
Result<bool> handle_mouse(PaneApp& app, const tui::MouseEvent& event, const InputOps& ops, const MouseOps& mouse);

// The footer row's dispatch; an error, or whether the sidecar leaves.
Result<bool> handle_footer_click(PaneApp& app, std::string_view footer, std::uint16_t column, const InputOps& ops);

// A click on one body line (or the collapsed line).
Result<bool> handle_panel_line_click(PaneApp& app, std::string_view line, std::uint16_t column, const InputOps& ops,
                                     const MouseOps& mouse);
void handle_auth_line_click(PaneApp& app, std::string_view line, const InputOps& ops);
bool handle_help_line_click(PaneApp& app, std::string_view line, std::uint16_t column, const InputOps& ops);
void handle_arcade_line_click(PaneApp& app, std::string_view line, std::uint16_t column, const InputOps& ops);
void handle_settings_line_click(PaneApp& app, std::string_view line, std::uint16_t column, const InputOps& ops);
Result<bool> handle_activity_line_click(PaneApp& app, std::string_view line, std::uint16_t column,
                                        const InputOps& ops, const MouseOps& mouse);

}  // namespace kelpyard::pane
