// The sidecar's record of the full-screen chess window it launched: the
// window's handle and what to put back when the window ends. The pane keeps
// its own session and screen while the window runs; these saved values win
// over whatever changed meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/time.h"
#include "cli/enums.h"
#include "core/config.h"
#include "core/recommendation.h"
#include "pane/app/state.h"
#include "tmux/chess_window.h"

namespace kelpyard::pane {

struct ChessChildRuntime {
  tmux::ChessChildHandle handle;
  bool reused = false;
  cli::ChessModeArg window_mode = cli::ChessModeArg::Puzzle;  // the mode of the window in use

  // The pane at the first launch.
  cli::ActivityArg saved_activity = cli::ActivityArg::Typing;
  cli::ChessModeArg saved_chess_mode = cli::ChessModeArg::Puzzle;
  ProductFlow saved_flow = ProductFlow::in_progress;
  recommendation::Recommendation saved_recommendation;
  std::optional<ProductFlow> saved_paused_flow;
  PaneScreen saved_screen = PaneScreen::activity;
  config::LayoutPreset saved_layout = config::LayoutPreset::Normal;
  Visibility saved_visibility = Visibility::automatic;
  std::string saved_status;
  bool overlay_was_open = false;

  time::MonoInstant launched_at{};
  // Failed or empty polls in a row; the window is given up at four.
  std::uint8_t poll_failures = 0;
};

}  // namespace kelpyard::pane
