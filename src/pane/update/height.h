// The sidecar's own pane height: the rows it asks for (expanded while the
// agent works or the user plays, one row while it is collapsed), the memo that
// keeps an idle pass down to at most one height query, and the layout changes
// that the settings, keys and clicks make through the window options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "pane/app/state.h"
#include "pane/platform/tmux_runner.h"

namespace kelpyard::pane {

inline constexpr std::uint16_t kDefaultActivePaneRows = 10;
inline constexpr std::uint16_t kDefaultIdlePaneRows = 1;

// Expanded rows: the "@kelpyard-active-rows" option when it parses and is not
// zero, else the launcher's KELPYARD_ACTIVE_PANE_ROWS value.
std::uint16_t active_rows_from(const std::optional<std::string>& option, std::uint16_t env_active_rows);
// A typing sprint on screen is shown with at most 7 rows, 10 in the large
// and full layouts.
std::uint16_t cap_typing_rows(std::uint16_t rows, config::LayoutPreset layout);
// Idle rows for any state but active; never 0.
std::uint16_t height_target(WaitState state, std::uint16_t active_rows, std::uint16_t idle_rows);

// One height step. `memo` is PaneApp::applied_pane_rows; `reported` is the
// pane height tmux already reported this pass (absent when it could not).
// Resizes only when the memo does not match or tmux reports another height.
// True when tmux granted another height than the target (a window too small).
bool height_step(const TmuxRunner& tmux, std::string_view pane, std::uint16_t target,
                 std::optional<std::uint16_t>& memo, std::optional<std::uint16_t> reported);

// "#{pane_height}" of the pane.
std::optional<std::uint16_t> tmux_pane_height(const TmuxRunner& tmux, std::string_view pane);
// A window option of the pane's window, trimmed; absent when unset, empty or
// unreadable.
std::optional<std::string> tmux_window_option(const TmuxRunner& tmux, std::string_view pane,
                                              std::string_view name);
// Full-mode rows: the window height minus 9, within 1..24; 24 when unknown.
std::uint16_t full_pane_rows_for_window(const TmuxRunner& tmux, std::string_view pane);

// Writes the layout, rows, visibility and a cleared snooze to the window
// options, resizes the pane and focuses it (rows 0 counts as 1).
void apply_layout_commands(const TmuxRunner& tmux, std::string_view pane, std::uint16_t rows,
                           config::LayoutPreset preset, Visibility visibility);

// Rows, preset and visibility of a layout.
struct LayoutChoice {
  std::uint16_t rows = kDefaultActivePaneRows;
  config::LayoutPreset layout = config::LayoutPreset::Normal;
  Visibility visibility = Visibility::automatic;
  bool operator==(const LayoutChoice&) const = default;
};

// What entering full mode remembers, from the window options (each absent
// when unset) and the pane's current layout and visibility.
LayoutChoice full_mode_entry_restore(const std::optional<std::string>& layout_option,
                                     const std::optional<std::string>& rows_option,
                                     const std::optional<std::string>& visibility_option,
                                     config::LayoutPreset current_layout, Visibility current_visibility);
// What leaving full mode applies: the saved choice, else the configured
// layout (full counts as normal) at its preset rows, visibility auto.
LayoutChoice full_mode_leave_target(const std::optional<LayoutChoice>& saved, config::LayoutPreset configured);

}  // namespace kelpyard::pane
