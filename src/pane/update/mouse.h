// Mouse input: the wheel scrolls the table-profile list, and a left click is
// matched against the labels printed on the line under the pointer. Nothing
// is kept between frames: a click composes the screen again at the size it
// was drawn and hit-tests the plain text of that line.
#pragma once

#include <cstdint>
#include <functional>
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

struct MouseOps {
  // The terminal size (columns, rows); unset or failing: from the click.
  std::function<std::optional<std::pair<std::uint16_t, std::uint16_t>>()> terminal_size;
  std::function<RenderLayoutFlags(const PaneApp&, std::size_t width, std::size_t height)> layout_flags;
  // The screen composed for the label at the body size.
  std::function<ClickView(const PaneApp&, std::string_view label, std::size_t height, std::size_t width)> compose;
  // The collapsed line's text for a wait state.
  std::function<std::string(const PaneApp&, WaitState)> collapsed_line;

  // Line-level helpers of the drills (unset: no match).
  std::function<std::optional<char>(const PaneApp&, std::string_view line, std::uint16_t column)> chess_promotion_piece;
  // Chooses the piece; true when that ended the game.
  std::function<bool(PaneApp&, char piece)> choose_promotion;
  // Moves the cursor to the clicked square and selects or moves; nullopt when
  // the click names no square, else whether the game ended.
  std::function<std::optional<bool>(PaneApp&, std::string_view line, std::uint16_t column)> chess_square_click;
  std::function<std::optional<char>(const PaneApp&, std::string_view line, std::uint16_t column)> poker_shortcut;
  // A result is showing for the current session (unset: the result flow).
  std::function<bool(const PaneApp&)> result_showing;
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
