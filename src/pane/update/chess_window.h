// The sidecar's side of the full-screen chess window: launching or focusing
// it when chess is chosen, and watching it once per pass until it ends, when
// the pane gets back the state it had at the launch.
//
// The tmux work goes through ChessWindowOps so that the lifecycle can be
// driven in tests with scripted outcomes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "cli/enums.h"
#include "core/activity.h"
#include "pane/app/app.h"
#include "pane/platform/tmux_runner.h"
#include "tmux/chess_window.h"

namespace kelpyard::pane {

struct ChessWindowOps {
  std::function<Result<tmux::ChessLaunch>(const cli::PaneArgs& child_args)> launch;
  std::function<Result<tmux::ChessChildStatus>(const tmux::ChessChildHandle&)> poll;
  std::function<Status(const tmux::ChessChildHandle&)> restore;
  std::function<Status(const tmux::ChessChildHandle&)> clear;
  std::function<time::MonoInstant()> mono_now;
  // The stored history, read again when the window has ended.
  std::function<Result<HistorySummary>()> stored_history;
};

// The real operations, through the pane's tmux runner; `pane` is this
// sidecar's TMUX_PANE.
ChessWindowOps chess_window_ops(const TmuxRunner& runner, const std::optional<std::string>& pane);
// The pane's runner as the tmux layer's caller.
tmux::TmuxCaller tmux_caller_from(TmuxRunner runner);

// Opens or focuses the chess window in `mode`. True when a window took over
// (a runtime is tracked); false when the launch failed and the caller plays
// chess in the pane instead.
bool open_chess_window(PaneApp& app, cli::ChessModeArg mode, const ChessWindowOps& ops);

// One pass of supervision while a window is tracked: nothing while it runs;
// once it completed, crashed or stayed missing for four polls, focus back on
// this pane, the saved state restored and the windows' options cleared.
void supervise_chess_window(PaneApp& app, const ChessWindowOps& ops);
inline constexpr std::uint8_t kChessMissingPolls = 4;

// The return notices (kChessClosedNotice, kChessRestoreFailedNotice) are the
// chrome's, which draws them. A return notice left on the status line gives way to the session's status.
void clear_chess_child_return_notice(PaneApp& app);

}  // namespace kelpyard::pane
