// A placeholder until the Lichess flow lands; the proof fails there, after
// the flows before it have run.
#include "e2e/pending_proof_flows.h"

namespace kelpyard::e2e {

Status tmux_lichess_failed_end_recovery_flow(const std::filesystem::path&, const std::filesystem::path&,
                                             const std::filesystem::path&, const std::filesystem::path&) {
  return fail("the Lichess failed-end recovery flow is not built in this version");
}

}  // namespace kelpyard::e2e
