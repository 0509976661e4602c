// Placeholders until the chess and Lichess flows land; the proof fails at the
// first of them, after the flows before it have run.
#include "e2e/pending_proof_flows.h"

namespace kelpyard::e2e {

Status tmux_chess_ui_selection_flow(const std::filesystem::path&, const std::filesystem::path&,
                                    const std::filesystem::path&, const std::filesystem::path&) {
  return fail("the chess UI selection flow is not built in this version");
}

Status tmux_chess_window_lifecycle_flow(const std::filesystem::path&, const std::filesystem::path&, std::string_view,
                                        const std::filesystem::path&, const PaneSize&) {
  return fail("the chess window lifecycle flow is not built in this version");
}

}  // namespace kelpyard::e2e
