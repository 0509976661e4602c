// The help overlay (the keys that work now, in a form chosen by the pane's
// size) and the activity browser (five drills, one highlighted, with its
// details). Pure functions: the key dispatch and the click handlers render
// the same lines to hit-test them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/enums.h"
#include "core/config.h"
#include "tui/style.h"

namespace kelpyard::pane {

class PaneApp;

// What the help screen reads of the pane.
struct HelpScreenInputs {
  cli::ActivityArg activity = cli::ActivityArg::Typing;
  config::LayoutPreset layout = config::LayoutPreset::Normal;
  bool wait_aware = false;
  std::string agent_name = "Codex";  // named by the wait-aware hints
  bool chess_window = false;
  // The running session: a quiz's number of choices, whether it is a chess puzzle.
  std::optional<std::size_t> quiz_choice_count;
  bool chess_puzzle_running = false;
  std::optional<std::string> tmux_toggle_key;
  std::optional<std::string> tmux_control_entry;
  // The first line shown when the lines do not all fit (kept within range here).
  std::size_t scroll = 0;
};
// The agent name is the one the pane read at start.
HelpScreenInputs help_screen_inputs(const PaneApp& app);
std::vector<tui::Line> help_screen_lines(const HelpScreenInputs& in, std::size_t height, std::size_t width);
// The last row of a help taller than the pane, while lines stay below.
inline constexpr std::string_view kHelpMoreBelow = "j/k scroll · more below";
std::vector<tui::Line> help_screen_lines(const PaneApp& app, std::size_t height, std::size_t width);

// The drills the browser lists, in their fixed order.
enum class BrowserActivity : std::uint8_t { typing = 0, quiz = 1, chess = 2, poker = 3, lichess = 4 };
struct BrowserRow {
  std::string_view title;
  std::string_view duration;
  std::string_view track;
  std::string_view kind;
  char key;
  BrowserActivity activity;
};
inline constexpr std::size_t kBrowserRowCount = 5;
const std::array<BrowserRow, kBrowserRowCount>& browser_rows();
// The row marked " current": typing and recommended give typing, chess gives
// lichess when the chess mode is lichess-ai.
BrowserActivity current_browser_activity(cli::ActivityArg activity, cli::ChessModeArg chess_mode);
// One row's text, padded or cut to the row width min(max(width, 48), 96).
std::string browser_row_text(std::size_t row, bool highlighted, bool current, std::size_t width);

std::vector<tui::Line> activity_browser_lines(std::size_t highlight, BrowserActivity current, std::size_t height,
                                              std::size_t width);
// Reads the highlighted row of the menu or arcade screen, whichever is up.
std::vector<tui::Line> activity_browser_lines(const PaneApp& app, std::size_t height, std::size_t width);

}  // namespace kelpyard::pane
