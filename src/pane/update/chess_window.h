// The sidecar's side of the full-screen chess window: launching or focusing
// it when chess is chosen, and watching it once per pass until it ends, when
// the pane gets back the state it had at the launch.
//
// The tmux work goes through ChessWindowOps so that the lifecycle can be
// driven in tests with scripted outcomes.
#pragma once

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

// The window's outside work. Each is a pure virtual operation, so an
// implementation that leaves one out does not compile. The running pane's is
// TmuxChessWindowOps; tests script their own.
class ChessWindowOps {
 public:
  virtual ~ChessWindowOps() = default;
  virtual Result<tmux::ChessLaunch> launch(const cli::PaneArgs& child_args) const = 0;
  virtual Result<tmux::ChessChildStatus> poll(const tmux::ChessChildHandle& handle) const = 0;
  virtual Status restore(const tmux::ChessChildHandle& handle) const = 0;
  virtual Status clear(const tmux::ChessChildHandle& handle) const = 0;
  virtual time::MonoInstant mono_now() const = 0;
  // The stored history, read again when the window has ended.
  virtual Result<HistorySummary> stored_history() const = 0;
};

// The real operations, through the pane's tmux runner; `pane` is this
// sidecar's TMUX_PANE.
class TmuxChessWindowOps final : public ChessWindowOps {
 public:
  TmuxChessWindowOps(const TmuxRunner& runner, const std::optional<std::string>& pane);
  Result<tmux::ChessLaunch> launch(const cli::PaneArgs& child_args) const override;
  Result<tmux::ChessChildStatus> poll(const tmux::ChessChildHandle& handle) const override;
  Status restore(const tmux::ChessChildHandle& handle) const override;
  Status clear(const tmux::ChessChildHandle& handle) const override;
  time::MonoInstant mono_now() const override;
  Result<HistorySummary> stored_history() const override;

 private:
  tmux::TmuxCaller caller_;
  std::optional<std::string> pane_;
};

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
