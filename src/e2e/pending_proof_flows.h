// The Lichess flow the proof pack runs, declared here until the flow itself
// lands (pending_proof_flows.cpp holds a placeholder that fails).
#pragma once

#include <filesystem>

#include "base/error.h"
#include "e2e/harness.h"

namespace kelpyard::e2e {

Status tmux_lichess_failed_end_recovery_flow(const std::filesystem::path& exe, const std::filesystem::path& output_dir,
                                             const std::filesystem::path& scratch_dir,
                                             const std::filesystem::path& event_file);

}  // namespace kelpyard::e2e
