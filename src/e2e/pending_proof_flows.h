// The chess and Lichess flows the proof pack runs, declared here until the
// flows themselves land (pending_proof_flows.cpp holds placeholders that fail).
#pragma once

#include <filesystem>

#include "base/error.h"
#include "e2e/harness.h"

namespace kelpyard::e2e {

Status tmux_chess_ui_selection_flow(const std::filesystem::path& exe, const std::filesystem::path& output_dir,
                                    const std::filesystem::path& chess_file, const std::filesystem::path& event_file);

Status tmux_chess_window_lifecycle_flow(const std::filesystem::path& exe, const std::filesystem::path& output_dir,
                                        std::string_view name, const std::filesystem::path& chess_file,
                                        const PaneSize& size);

Status tmux_lichess_failed_end_recovery_flow(const std::filesystem::path& exe, const std::filesystem::path& output_dir,
                                             const std::filesystem::path& scratch_dir,
                                             const std::filesystem::path& event_file);

}  // namespace kelpyard::e2e
