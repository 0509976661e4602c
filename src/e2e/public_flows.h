// The flows that belong to the public proof pack alone: the responsive smoke
// renders, Browse, the approval-safe return and the profile-neutral poker
// review. Each runs the executable copy, checks that the screen shows what a
// public capture must show and writes it through the public text rules.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelpyard::e2e {

// `kelpyard pane --smoke --activity recommended` at `size` ("80x10"), kept as
// the public capture `stem`.
Status run_public_smoke_at(const std::filesystem::path& exe, const std::filesystem::path& output_dir,
                           std::string_view stem, std::string_view size);

Status tmux_public_browse_flow(const std::filesystem::path& exe, const std::filesystem::path& output_dir);

// Writes the approval event fixture into `scratch_dir`, so the sidecar starts
// while the agent waits for the user's approval.
Status tmux_public_approval_return_flow(const std::filesystem::path& exe, const std::filesystem::path& output_dir,
                                        const std::filesystem::path& scratch_dir);

Status tmux_public_poker_flow(const std::filesystem::path& exe, const std::filesystem::path& output_dir);

// The review capture without the personal progress lines (streak, session
// hands, accuracy, level), one line feed at the end.
std::string select_public_poker_frame(std::string_view capture);

}  // namespace kelpyard::e2e
