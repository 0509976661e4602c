// The control keys (a private key table, a prefix entry key and a root toggle
// key, each guarded by the window option @kelpyard-enabled) and the short-lived
// `tmux-visibility` command those keys run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cli/cli.h"

namespace kelpyard::tmux {

inline constexpr std::string_view kControlTable = "kelpyard-controls";

enum class KeyBindingState { Unbound, Owned, Foreign };

// A configurable key from its variable: "C-g" when unset; none when blank or "off".
std::optional<std::string> read_key_setting(const char* variable);
// The text that starts every bound action command: the quoted executable, or,
// when it runs from the temporary directory, the login shell's "kelpyard"
// if it finds one (a package tried there may be removed later).
Result<std::string> control_program_reference();
// "{program} tmux-visibility --target '#{window_id}' --mode {mode}"
std::string visibility_action_command(std::string_view program, std::string_view mode);
// "run-shell -b {quoted action}"
std::string bound_command(std::string_view action);

// (control entry key, direct toggle key), each absent when disabled or foreign.
Result<std::pair<std::optional<std::string>, std::optional<std::string>>> bind_kelpyard_control_table();
Status bind_kelpyard_key(std::string_view key, std::string_view command);
Result<std::optional<std::string>> bind_kelpyard_direct_toggle(std::string_view command);
std::vector<std::string> kelpyard_direct_toggle_args(std::string_view key, std::string_view command);
Result<std::optional<std::string>> bind_kelpyard_control_entry();
Result<KeyBindingState> tmux_key_binding_state(std::string_view key);
Result<KeyBindingState> tmux_direct_toggle_state(std::string_view key);
KeyBindingState classify_prefix_binding(std::string_view listing);
KeyBindingState classify_root_binding(std::string_view listing);
Result<bool> uninstall_tmux_control_entry(bool dry_run);

// ---- tmux-visibility
// What the control keys show, and all they do, in a window whose sidecar is gone.
inline constexpr std::string_view kSidecarGoneHint =
    "KelpYard is closed in this window. To bring it back, run `kelpyard codex` (or `kelpyard claude`) again "
    "in this project.";
// About 120 characters: tmux's usual 750 ms is gone before they are read.
inline constexpr unsigned kSidecarGoneHintMs = 8000;
Status run_visibility(const cli::TmuxVisibilityArgs& args);
Status select_non_kelpyard_pane(std::string_view target, std::string_view kelpyard_pane_id);
Result<uint16_t> resize_kelpyard_pane_and_record(std::string_view target, std::string_view pane_id, uint16_t rows);
// Rows of the full layout for a window height (none when unreadable).
uint16_t full_layout_rows(std::optional<uint16_t> window_height);
// Expanded rows from the stored "@kelpyard-active-rows" text.
uint16_t expanded_rows_from_option(std::string_view value);
// Next preset name and its rows (0 for the full rows) after the stored layout.
std::pair<std::string_view, uint16_t> next_layout_step(std::string_view current);
void record_visibility_telemetry(std::string_view action, std::optional<std::string_view> visibility);
void record_snooze_telemetry(std::string_view action, uint64_t minutes);
void record_layout_telemetry(std::string_view layout, uint16_t rows);

}  // namespace kelpyard::tmux
