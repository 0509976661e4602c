// The self-test driver's non-interactive checks: off-screen smoke renders of the
// sidecar, the fake-agent tmux capture, the agent geometry capture through the
// real `codex` launcher, and the failure capture every flow keeps before it
// kills its session.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelpyard::e2e {

namespace fs = std::filesystem;

// The activities the entry renders, in order.
inline constexpr std::array<std::string_view, 6> kSmokeActivities = {"typing", "quiz",  "chess",
                                                                     "poker",  "mixed", "recommended"};

// Runs `exe` with `args` and KELPYARD_SMOKE_RENDER=100x14 and keeps the rendering
// as "{activity}-smoke.txt" and ".svg".
Status run_smoke(const fs::path& exe, const fs::path& output_dir, std::string_view activity,
                 const std::vector<std::string>& args);
// The six smoke renders in order, stopping at the first failure.
Status run_smoke_renders(const fs::path& exe, const fs::path& output_dir);

// exe is the tmux-safe copy's path (TmuxSafeExe::path()).
Status run_tmux_capture(const fs::path& exe, const fs::path& output_dir, const fs::path& scratch_dir);
Status run_codex_geometry_capture(const fs::path& exe, const fs::path& output_dir);

// Keeps "{name}-failure" captures of every window of the session when the
// outcome is an error and an output directory is given; never fails.
void persist_tmux_failure(const std::optional<fs::path>& output_dir, std::string_view name,
                          std::string_view session, const Status& outcome);

}  // namespace kelpyard::e2e
