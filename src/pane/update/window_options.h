// The sidecar's window options ("@kelpyard-visibility", "-layout",
// "-control-entry", "-toggle-key", "-snooze-until", "-active-rows") together
// with the pane's height and the window's pane count, read in ONE
// display-message call: the loop would otherwise start a tmux
// process for each of them ten times a second.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "pane/app/state.h"
#include "pane/platform/tmux_runner.h"

namespace kelpyard::pane {

// Unsigned decimals as the window options hold them: an optional leading "+",
// digits only, no trimming, in range.
std::optional<std::uint16_t> parse_u16_option(std::string_view text);
std::optional<std::uint64_t> parse_u64_option(std::string_view text);

// One pass's view of the window. Option fields are trimmed; an unset or empty
// option is absent.
struct WindowSnapshot {
  std::optional<std::string> visibility;
  std::optional<std::string> layout;
  std::optional<std::string> control_entry;
  std::optional<std::string> toggle_key;
  std::optional<std::string> snooze_until;
  std::optional<std::string> active_rows;
  std::optional<std::uint16_t> pane_height;
  std::optional<std::uint32_t> window_panes;
  bool operator==(const WindowSnapshot&) const = default;
};

// The display-message format: the pane id first (empty when tmux did not
// resolve the target), then the fields above, joined by the field separator.
std::string window_snapshot_format();
// Nothing unless the output has exactly the format's fields and a pane id.
std::optional<WindowSnapshot> parse_window_snapshot(std::string_view output);
// "display-message -p -t PANE FORMAT"; nothing when tmux fails.
std::optional<WindowSnapshot> read_window_snapshot(const TmuxRunner& tmux, std::string_view pane);

// What the loop takes over from the options in one pass.
struct AdoptedWindowOptions {
  Visibility visibility = Visibility::automatic;
  // The user expanded the pane with a control key since the last pass.
  bool manual_expand = false;
  // A preset different from the current one; set with drop_full_mode_restore
  // unless it is full.
  std::optional<config::LayoutPreset> layout;
  bool drop_full_mode_restore = false;
  // Outer absent: leave the key unchanged; inner absent: "manual", no key.
  std::optional<std::optional<std::string>> control_entry;
  std::optional<std::optional<std::string>> toggle_key;
  std::optional<std::uint64_t> snooze_until;
};

// A snapshot that could not be read counts as every option unset.
AdoptedWindowOptions adopt_window_options(const std::optional<WindowSnapshot>& snap,
                                          Visibility previous_visibility, config::LayoutPreset current_layout,
                                          std::int64_t now_unix);

// The agent's pane is still in the window: some pane other than ours is
// listed. Absent when tmux could not tell.
std::optional<bool> agent_pane_present(const std::optional<WindowSnapshot>& snap);

}  // namespace kelpyard::pane
