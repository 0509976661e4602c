// The two flows around the full-screen chess window: a user who picks Chess
// Tactics from Browse in the middle of a timed poker drill and comes back to
// exactly what was there, and the chess window's own lifecycle (launch, focus
// again, normal exit, forced crash) driven through the launcher directly.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "e2e/harness.h"

namespace kelpyard::e2e {

// Browse -> Chess Tactics -> mate -> Escape, from a pot-odds drill in an 80 x 24
// session; writes "chess-window", "chess-return", "chess-return.json" and the
// "chess-ui-selection" report. chess_file holds a mate in one answered by Qh4#.
// `reports_dir` takes the flow's interactive report (default: the output
// directory); the proof sends it elsewhere, since only public texts stay there.
Status tmux_chess_ui_selection_flow(const std::filesystem::path& exe, const std::filesystem::path& output_dir,
                                    const std::filesystem::path& chess_file, const std::filesystem::path& event_file,
                                    const std::optional<std::filesystem::path>& reports_dir = std::nullopt);

// Launches the chess window for a sidecar pane as that sidecar would (through
// TMUX_PANE), checks reuse, a normal exit and a forced crash, and the exact
// return after each. "chess-recovery" writes the public capture and
// "chess-recovery.json"; any other name the "{name}-interactive" report.
Status tmux_chess_window_lifecycle_flow(const std::filesystem::path& exe, const std::filesystem::path& output_dir,
                                        std::string_view name, const std::filesystem::path& chess_file,
                                        const PaneSize& size);

}  // namespace kelpyard::e2e
