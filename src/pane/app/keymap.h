// Every shortcut the sidecar advertises, as constant tables, and the builders
// that turn them into footer hints, help lines and the collapsed line's hint.
// Plain texts only: the screens place and colour them, the key dispatch
// implements the keys. Nothing here reads files or changes state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/enums.h"

namespace kelpyard::pane::keymap {

enum class ShortcutAction : std::uint8_t {
  help = 0, browse = 1, full = 2, settings = 3, snooze = 4, theme = 5, close = 6, close_quit = 7,
  quit = 8, move = 9, select = 10, play = 11, switch_ = 12, profiles = 13, retry = 14, next = 15,
  prompt = 16, backspace = 17, clear = 18, answer = 19, move_entry = 20, board = 21, mode_help = 22,
  another = 23,
};

struct Shortcut {
  std::string_view keys;   // "F1", "Enter/n", "j/k/arrows"
  std::string_view label;  // may be empty when the keys say it all
  ShortcutAction action;
};

// The tables, in their fixed order.
std::span<const Shortcut> games();
std::span<const Shortcut> full_entry();        // F3 full
std::span<const Shortcut> windowed_entry();    // F3 windowed
std::span<const Shortcut> help_entry();        // F1 help
std::span<const Shortcut> browse_entry();      // F2 browse
std::span<const Shortcut> settings_entry();    // F4 settings
std::span<const Shortcut> snooze_entry();      // F6 snooze
std::span<const Shortcut> close_help();        // F1 close
std::span<const Shortcut> theme_entry();       // F7 theme
std::span<const Shortcut> quit_entry();        // Ctrl-C quit
std::span<const Shortcut> close_help_or_escape();  // F1/Esc close
std::span<const Shortcut> menu_navigation();
std::span<const Shortcut> typing_help();
std::span<const Shortcut> quiz_help();
std::span<const Shortcut> chess_help();
std::span<const Shortcut> browser_navigation();
std::span<const Shortcut> completion_next();
std::span<const Shortcut> completion_close();
std::span<const Shortcut> poker_active();
std::span<const Shortcut> poker_review();
std::span<const Shortcut> recommendation();

inline constexpr std::string_view kCollapseMarker = "[↓ collapse]";
inline constexpr std::string_view kCollapseEscSuffix = "[↓ collapse] Esc";
inline constexpr std::string_view kCtrlCQuitSuffix = "Ctrl-C quit";

// "keys label", or the keys alone for an empty label.
std::string shortcut_text(const Shortcut& s);
std::vector<std::string> shortcut_texts(std::span<const Shortcut> shortcuts);
// The shortcut texts joined by " | ".
std::string format_shortcuts(std::span<const Shortcut> shortcuts);

// `full`: the layout preset is full (F3 then leaves full mode).
// `wait_aware`: the pane runs with --wait-aware.
std::string games_help_line();
std::string global_help_line(bool full);
std::vector<std::string> help_command_hints(bool full, bool wait_aware);
std::string help_status_footer(bool full, bool wait_aware);
std::vector<std::string> active_command_hints(bool wait_aware, bool full);
std::string active_footer_suffix(bool wait_aware, bool full);
// The forms above without an agent name read it from the environment; the
// views pass the one read at start.
std::string active_footer_suffix(bool wait_aware, bool full, std::string_view agent_name);
std::string completion_help_line(bool wait_aware);
std::string completion_help_line(bool wait_aware, std::string_view agent_name);
std::string collapse_control_hint(bool wait_aware);
std::string collapse_control_hint(bool wait_aware, std::string_view agent_name);
std::vector<std::string> settings_command_hints();
std::vector<std::string> recommendation_command_hints(bool wait_aware);
std::vector<std::string> activity_help_lines(cli::ActivityArg activity);
std::vector<std::string> tmux_control_help_lines(const std::optional<std::string>& toggle_key,
                                                 const std::optional<std::string>& control_entry);
std::string tmux_primary_toggle_hint(const std::optional<std::string>& toggle_key, std::string_view fallback);
// "C-g" is shown as "Ctrl+G", "M-t" as "Alt+T"; other names unchanged.
std::string display_tmux_key(std::string_view key);
// KELPYARD_TMUX_TOGGLE_KEY / KELPYARD_TMUX_CONTROL_KEY: "C-g" when unset,
// none when blank or "off" in any case, else the trimmed value.
std::optional<std::string> configured_tmux_toggle_key();
std::optional<std::string> configured_tmux_control_entry();
// The same rule over a given value (absent when unset), for tests.
std::optional<std::string> configured_tmux_key_from(const char* value);

}  // namespace kelpyard::pane::keymap

namespace kelpyard::pane {
// The quiz help line names the last answer letter of the running question
// ("A-B" for two choices, at most "A-D"); other activities as the key map has them.
std::vector<std::string> dynamic_activity_help_lines(cli::ActivityArg activity,
                                                     std::optional<size_t> quiz_choice_count);
}  // namespace kelpyard::pane
