// The full-screen chess window: a second sidecar process in a new window of
// the agent's session, under a small shell wrapper that reports how it ended.
//
// The sidecar that asks for it (the source pane, in the source window) and
// the chess window meet only through window options. Each launch carries a
// fresh correlation id; every reader compares it before trusting or clearing
// a value, so what an earlier window left behind is never taken for the
// current one.
//
// Every tmux command goes through a TmuxCaller, so the sidecar can route its
// commands through its own runner and tests can answer from a script.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/cli.h"
#include "tmux/launch.h"

namespace kelpyard::tmux {

// ---- the tmux seam
struct TmuxCallOutput {
  int status = -1;  // exit status; -1 when killed by a signal
  std::string out;
  std::string err;
  bool ok() const { return status == 0; }
};
// Arguments after "tmux"; an error only when tmux could not be started.
using TmuxCaller = std::function<Result<TmuxCallOutput>(const std::vector<std::string>& args)>;
// One captured tmux process per call.
TmuxCaller process_tmux_caller();

// ---- records
// The project scope of a chess window.
struct ProjectSessionIdentity {
  std::string session_name;
  std::filesystem::path project_dir;
  std::string project_id;  // 16 lowercase hex digits
  std::filesystem::path event_file;
  std::string agent_id;  // "claude" or "codex"
  bool operator==(const ProjectSessionIdentity&) const = default;
};

// What the source pane keeps for one chess window.
struct ChessChildHandle {
  std::string child_window_id;   // "@N"
  std::string source_window_id;  // "@N"
  std::string source_pane_id;    // "%N"
  ProjectSessionIdentity identity;
  std::string correlation_id;
  bool operator==(const ChessChildHandle&) const = default;
};

// One chess window of the project, as the session's window list shows it.
struct ChessWindowRecord {
  std::string window_id;
  std::optional<std::string> correlation_id;
  bool pane_dead = false;
  std::optional<cli::ChessModeArg> chess_mode;
  bool operator==(const ChessWindowRecord&) const = default;
};

// What a launch returns.
struct ChessLaunch {
  ChessChildHandle handle;
  bool reused = false;
  cli::ChessModeArg mode = cli::ChessModeArg::Puzzle;  // the mode of the window in use
};

// The outcome a poll sees.
struct ChessChildStatus {
  enum class Kind : std::uint8_t { Running, Completed, Crashed, Missing };
  Kind kind = Kind::Running;
  std::uint8_t code = 0;  // Completed and Crashed only
  bool operator==(const ChessChildStatus&) const = default;
  static ChessChildStatus running() { return {Kind::Running, 0}; }
  static ChessChildStatus completed(std::uint8_t c) { return {Kind::Completed, c}; }
  static ChessChildStatus crashed(std::uint8_t c) { return {Kind::Crashed, c}; }
  static ChessChildStatus missing() { return {Kind::Missing, 0}; }
};

// The outcome as the source window records it; texts as tmux prints them.
struct ChessSourceSignal {
  std::string correlation_id;
  std::string state;
  std::string exit_code;
};

enum class ChessWindowPresence : std::uint8_t { Alive, Dead, Gone };

// ---- option names
inline constexpr std::string_view kChessChildIdOption = "@kelpyard-chess-child-id";
inline constexpr std::string_view kChessCorrelationOption = "@kelpyard-chess-correlation-id";
inline constexpr std::string_view kChessChildStateOption = "@kelpyard-chess-child-state";
inline constexpr std::string_view kChessChildExitCodeOption = "@kelpyard-chess-child-exit-code";
inline constexpr std::string_view kChildCorrelationOption = "@kelpyard-correlation-id";
// Removed from each window when its launch is done, in this order.
const std::vector<std::string>& chess_source_options();
const std::vector<std::string>& chess_child_options();

// ---- text and checks
// "kelpyard-chess-" and the project id's first 8 characters.
std::string chess_window_name(std::string_view project_id);
// "@" followed by digits only (at least one).
bool valid_tmux_id(std::string_view id);
// The same with "%".
bool valid_tmux_pane_id(std::string_view id);
std::vector<ChessWindowRecord> parse_chess_window_records(std::string_view output, std::string_view project_id);
// The text as an unsigned 8-bit decimal (an optional "+"), else the fallback.
std::uint8_t bounded_child_exit_code(std::string_view text, std::uint8_t fallback);
// "claude" when KELPYARD_AGENT_ID is exactly that, else "codex".
std::string chess_agent_id();

// ---- the chess window's command line
// `kelpyard pane --activity chess ...` with the chess options of `args`.
std::string chess_child_program(const std::filesystem::path& executable, const cli::PaneArgs& args);
// The variables the chess program needs as a child of this project, in order.
Result<EnvList> chess_child_environment(const ProjectSessionIdentity& identity, std::string_view correlation_id);
// "sh -c '...'": waits for the launcher, runs the program, reports its exit.
std::string chess_child_wrapper(std::string_view source_window_id, std::string_view program_with_env,
                                std::string_view correlation_id);
Result<std::string> chess_child_command_for_exe(const std::filesystem::path& executable, const cli::PaneArgs& args,
                                                std::string_view source_window_id,
                                                const ProjectSessionIdentity& identity,
                                                std::string_view correlation_id);

// ---- launch
// The source context is the pane in TMUX_PANE. Reuses a live chess window of
// the project (removing dead and surplus ones) or opens a new one; either way
// it ends as the session's current window.
Result<ChessLaunch> launch_or_focus_chess_window(const cli::PaneArgs& args);
Result<ChessLaunch> launch_or_focus_chess_window(const cli::PaneArgs& args, const TmuxCaller& tmux);
// The same from a caller that read TMUX_PANE already (none: it was not set
// or not valid UTF-8).
Result<ChessLaunch> launch_or_focus_chess_window(const cli::PaneArgs& args, const TmuxCaller& tmux,
                                                 const std::optional<std::string>& source_pane);
Status configure_chess_child_window(const TmuxCaller& tmux, std::string_view child_window_id,
                                    std::string_view source_window_id, std::string_view source_pane_id,
                                    std::string_view project_id, cli::ChessModeArg mode,
                                    std::string_view correlation_id);
Status set_chess_source_launch_state(const TmuxCaller& tmux, std::string_view source_window_id,
                                     std::string_view child_window_id, std::string_view correlation_id);

// ---- lifecycle
Status validate_chess_child_handle(const ChessChildHandle& handle);
// What a poll decides from the source window's record (none when unreadable)
// and the chess window's presence.
ChessChildStatus chess_child_status_from(const std::optional<ChessSourceSignal>& signal,
                                         std::string_view correlation_id, ChessWindowPresence presence);
Result<ChessChildStatus> poll_chess_child(const ChessChildHandle& handle, const TmuxCaller& tmux);
Result<ChessWindowPresence> read_chess_window_presence(std::string_view window_id, const TmuxCaller& tmux);
// Focus back on the source window and pane.
Status restore_chess_child_source(const ChessChildHandle& handle, const TmuxCaller& tmux);
// Removes `options` from the window while its `correlation_option` still
// holds `correlation_id`; a window that is gone counts as done.
Status clear_correlated_chess_options(std::string_view window_id, std::string_view correlation_option,
                                      std::string_view correlation_id, const std::vector<std::string>& options,
                                      const TmuxCaller& tmux);
// Both windows: the source first, then (when that worked) the chess window.
Status clear_chess_child_scope(const ChessChildHandle& handle, const TmuxCaller& tmux);

}  // namespace kelpyard::tmux
