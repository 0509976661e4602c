// The poker trainer proven through a real sidecar: every decision grade the
// strategy gives is the grade the review shows, retry keeps the spot and next
// moves on (the review matrix); the drill clock stops while the table overlay
// is open and locks the answers when it runs out (the timeout pause).
#pragma once

#include <filesystem>

#include "base/error.h"

namespace kelpyard::e2e {

Status tmux_poker_review_matrix_flow(const std::filesystem::path& exe, const std::filesystem::path& output_dir);
Status tmux_poker_timeout_pause_flow(const std::filesystem::path& exe, const std::filesystem::path& output_dir);

}  // namespace kelpyard::e2e
