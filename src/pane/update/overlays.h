// The surfaces laid over the running drill (help, the activity browser, the
// settings) and their key handlers. Opening the first overlay over a drill
// stops its clock and its automatic step after a result; closing restarts
// the countdown from the moment of closing.
//
// The operations of the activity flow, the wait state and the jobs live with
// their owners; input reaches them through InputOps (pane/update/input_ops.h)
// so that keys and clicks can be driven in tests with recording fakes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "cli/enums.h"
#include "pane/app/app.h"
#include "pane/update/input_ops.h"
#include "pane/update/settings_overlay.h"
#include "tui/input.h"

namespace kelpyard::pane {

// ---- the activity browser
enum class BrowserTarget : std::uint8_t { typing, quiz, chess_tactics, live_lichess, poker };

struct BrowserEntry {
  std::string_view title, skill, time, kind;
  char key;
  BrowserTarget target;
};
const std::array<BrowserEntry, 5>& browser_entries();

inline constexpr std::string_view kChessOnlyNotice = "Fullscreen chess is chess-only | Esc returns";

void open_help(PaneApp& app, const InputOps& ops);
void toggle_help(PaneApp& app, const InputOps& ops);
void open_browser(PaneApp& app, const InputOps& ops);
void toggle_browser(PaneApp& app, const InputOps& ops);
void open_settings(PaneApp& app, const InputOps& ops);
void toggle_settings(PaneApp& app, const InputOps& ops);
void close_overlay(PaneApp& app, const InputOps& ops);
// The opening rule shared by every overlay (also the table profiles).
void note_overlay_opened(PaneApp& app, const InputOps& ops);
void switch_arcade_target(PaneApp& app, BrowserTarget target, const InputOps& ops);

// Chess in one mode, chosen from the browser, the recommendation or the
// activity screen: in this pane, or (agent-aware inside tmux) in a
// full-screen window of its own. A window that cannot be opened ends as
// chess here, in full layout, with the fallback notice.
void select_chess_target(PaneApp& app, cli::ChessModeArg mode, const InputOps& ops);
// The chess entry of the activity screen: a mate puzzle.
void select_activity_target(PaneApp& app, const InputOps& ops);
inline constexpr std::string_view kChessWindowFallbackNotice =
    "Opened chess here: fullscreen window failed (KLPYD-CHESS-001)";
// Help's way back: the activity screen through close_overlay, else the
// surface below help.
void close_help(PaneApp& app, const InputOps& ops);

// Overlay key handlers; true means leave. They never fail.
bool handle_arcade_key(PaneApp& app, const tui::KeyEvent& key, const InputOps& ops);
bool handle_help_key(PaneApp& app, const tui::KeyEvent& key, const InputOps& ops);
bool handle_settings_key(PaneApp& app, const tui::KeyEvent& key, const InputOps& ops);
bool handle_poker_profiles_key(PaneApp& app, const tui::KeyEvent& key, std::size_t table_count,
                               const InputOps& ops);

// Keeps the table-profile selection visible in a list of `rows` rows.
std::size_t keep_selection_visible(std::size_t scroll, std::size_t selection, std::size_t count, std::size_t rows);

SettingsEnv settings_env(const InputOps& ops);

}  // namespace kelpyard::pane
