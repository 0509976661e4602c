// Placeholder until the public proof pack lands.
#include "e2e/modes.h"

namespace kelpyard::e2e {

// Fails without reading its arguments, so no proof file is written and the caller gets an error.
Status run_commercial_proof(const fs::path&, const fs::path&, const fs::path&, const std::optional<fs::path>&,
                            const std::optional<fs::path>&) {
  return fail("the commercial proof is not built in this version");
}

// An empty list leaves a loop over it nothing to do.
std::vector<ProofArtifactSpec> proof_artifact_specs() { return {}; }

Status write_manifest_bound_marker(const fs::path&, std::string_view, std::string_view) {
  return fail("the proof manifest marker is not built in this version");
}

}  // namespace kelpyard::e2e
