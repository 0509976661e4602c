// The larger self-test modes that the entry hands over to. Each takes the
// executable to run (the tmux-safe copy for the tmux modes, the running
// executable for the proof), the output directory for artifacts and the run's
// scratch directory for fixtures, and returns success or its first error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelpyard::e2e {

namespace fs = std::filesystem;

// `--interactive`: the tmux input flows (typing, activities, hook states, chess
// windows, poker). exe is the tmux-safe copy.
Status run_tmux_input_flows(const fs::path& exe, const fs::path& output_dir, const fs::path& scratch_dir);

// `--user-lab`: the first-time-user lab and its friction report. exe is the
// tmux-safe copy.
Status run_user_lab_flows(const fs::path& exe, const fs::path& output_dir, const fs::path& scratch_dir);

// `--commercial-proof`: the public proof pack bound to one release candidate.
// exe is the running executable. The entry has already refused a missing
// archive or manifest, in that order.
Status run_commercial_proof(const fs::path& exe, const fs::path& output_dir, const fs::path& scratch_dir,
                            const std::optional<fs::path>& candidate_archive,
                            const std::optional<fs::path>& candidate_manifest);

// One artifact the public proof pack must hold.
struct RequiredProofArtifact {
  std::string filename;
  std::string role;
  std::string media_type;
  std::string terminal_dimensions;  // "140x44"
};

// The pack's artifacts in manifest order (the entry removes their stale copies).
std::vector<RequiredProofArtifact> required_proof_artifacts();

// Writes "{status}\nproof_manifest_sha256={sha}\n" to `marker_name` in the output
// directory, bound to "proof-manifest.json" there.
Status write_manifest_bound_marker(const fs::path& output_dir, std::string_view marker_name,
                                   std::string_view status);

// Built by the entry (step before any removal in proof mode): refuses an output
// directory at or below the source checkout's root.
Status assert_proof_output_outside_checkout(const fs::path& output_dir);

}  // namespace kelpyard::e2e
