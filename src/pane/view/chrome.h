// The one-row collapsed status and the small line builders several screens
// share: the agent's lifecycle in a few words, the sign-in footer, centred
// sign-in lines, a settings row, the status line laid into an activity body
// and the rewrite of an escape hint. Pure functions of their arguments; the
// lines use the semantic colours that the theme maps when a frame is drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pane/app/state.h"
#include "tui/style.h"

namespace kelpyard::pane {

// The sign-in gate as its footer words it.
enum class AuthFooterState : std::uint8_t { signed_out = 0, needs_username = 1, other = 2 };

// Everything the collapsed line reads of the pane.
struct CollapsedInputs {
  WaitState state = WaitState::idle;
  bool wait_aware = false;
  std::string_view notice;
  UpdateStatus update = UpdateStatus::none;
  std::string_view update_version;
  ProductFlow flow = ProductFlow::in_progress;
  std::optional<std::string> toggle_key;
  std::optional<std::string> control_entry;
  std::string agent_name = "Codex";
};

inline constexpr std::string_view kChessClosedNotice =
    "Chess closed unexpectedly; activity restored (KLPYD-CHESS-002)";
inline constexpr std::string_view kChessRestoreFailedNotice =
    "Chess closed; source restore failed (KLPYD-CHESS-003)";

tui::Line collapsed_status_line(const CollapsedInputs& in);
// status | [↑ open KelpYard] | hint
tui::Line collapsed_open_control_line(std::string_view status, tui::Style status_style, std::string_view hint);
// status | action | U
tui::Line collapsed_update_action_line(std::string_view status, std::string_view action);
// How to bring the pane back: the toggle key, else the control-entry key
// followed by `action`, else how to get such a key.
std::string collapsed_open_hint(const std::optional<std::string>& toggle_key,
                                const std::optional<std::string>& control_entry, std::string_view action);

// "approval needed", "Codex idle", "Codex working", "standalone", ...
std::string lifecycle_footer_label(std::string_view label, std::string_view agent_name);

std::string auth_status_footer(AuthFooterState state, bool github_waiting);
tui::Line auth_centered_line(std::string_view text, std::size_t width, tui::Color color, tui::Modifier modifiers);

// The label of settings row 0..32 and whether the row offers choices.
std::string_view settings_row_label(std::size_t row);
bool settings_row_is_choice(std::size_t row);
tui::Line settings_value_line(std::size_t row, std::string_view value, bool selected, std::size_t width);

// The status in light yellow appended, or laid over the last row that fits.
void append_activity_status_line(std::vector<tui::Line>& lines, std::size_t height, std::string_view status);
// Every occurrence of `from` in every span replaced by `to`.
void rewrite_escape_action(std::vector<tui::Line>& lines, std::string_view from, std::string_view to);

}  // namespace kelpyard::pane
