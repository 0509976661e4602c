// The footer row of the full pane: key hints, the agent's state, the running
// drill's status and the offers of the moment, composed from what the pane
// knows and shortened to the body's width by fixed rules per screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/activity.h"
#include "cli/enums.h"
#include "pane/view/chrome.h"
#include "pane/app/state.h"

namespace kelpyard::pane {

// The chess game's modes as screens name them.
std::string_view chess_mode_name(ChessMode mode);
// "Typing Sprint", "Quick Quiz", "Chess Tactics", "Poker Trainer", "Recommended".
std::string_view activity_display_name(cli::ActivityArg selection);

// What the footer reads of the pane, gathered by PaneApp.
struct FooterInputs {
  PaneScreen screen = PaneScreen::activity;
  ProductFlow flow = ProductFlow::in_progress;
  activity::ActivityKind kind = activity::ActivityKind::Typing;
  cli::ActivityArg selection = cli::ActivityArg::Typing;
  ChessMode chess_mode = ChessMode::puzzle;
  std::string chess_compact_status;  // the chess status shortened for one row
  bool chess_over = false;
  bool local_bot_thinking = false;
  bool chess_window = false;  // this pane is the full-screen chess window
  bool wait_aware = false;
  bool layout_full = false;
  std::uint64_t success_streak = 0;
  std::string notice;
  AuthFooterState auth = AuthFooterState::other;
  bool github_waiting = false;
  // The Lichess exit dialog waits for the service: sending the request, or
  // confirming that the game ended (where R checks again).
  bool lichess_exit_sending = false;
  bool lichess_exit_confirming = false;
  ResultState result_state = ResultState::running;
  // The session has run its limit (the general footer's own test) and its
  // result-recorded flag.
  bool timed_out = false;
  bool result_recorded = false;
  double progress = 0.0;  // 0..1
  std::string active_status;
  std::optional<std::string> cloud_action;
  std::string agent_name = "Codex";
};

// The chess status shortened for one row: fixed short forms for the bot's
// turn and the opening prompts, otherwise the text before its key hints.
std::string compact_chess_status_text(std::string_view status);

// "[↓ collapse] Esc -> {agent}" with --wait-aware, else "Esc close".
std::string exit_hint(const FooterInputs& in);
// "F1 help | F2 browse | F3 full | F4 settings | " and the exit hint.
std::string active_footer_suffix_text(const FooterInputs& in);

// The footer for the current state, unfitted.
std::string footer_status_text(const FooterInputs& in, std::string_view lifecycle_label);
// The footer fitted to `width` columns.
std::string fitted_footer(const FooterInputs& in, std::string_view lifecycle_label, std::size_t width);

}  // namespace kelpyard::pane
