// Two projects side by side on one tmux server, each with its own session,
// sidecar and hook event file: project A gets lifecycle events and opens the
// full-screen chess window, and project B must not notice any of it, neither
// while A's chess child is open nor after A came back from it.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace kelpyard::e2e {

Status tmux_two_project_isolation_flow(const std::filesystem::path& exe, const std::filesystem::path& output_dir,
                                       const std::filesystem::path& scratch_dir, std::string_view chess_file);

}  // namespace kelpyard::e2e
