// The Lichess failed-end recovery flow: a live game against the Lichess AI
// must survive a failed attempt to end it. The driver seeds a stored game for
// its own tmux session's project scope, opens it from Browse in the full-screen
// chess window of a sidecar that has no Lichess token, asks to end it, keeps it
// active and closes, and reopens the same game, checking the stored record at
// every step. No request reaches the Lichess service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "e2e/chess_evidence.h"
#include "lichess/state.h"
#include "lichess/store.h"

namespace kelpyard::e2e {

namespace fs = std::filesystem;

// The flow's evidence, "lichess-recovery.json", is a `LichessRecoveryEvidence`
// written through `write_public_json` (e2e/chess_evidence.h).

// The game the flow seeds: started 15 s before `now_ms`, white against level 4,
// two moves in, nothing else changed from a fresh record.
Result<lichess_state::LichessGameRecord> seeded_lichess_record(const lichess_state::LichessScope& scope,
                                                               std::string_view game_id, uint64_t now_ms);

// "None", "Retained", "RequestPending", ...
std::string_view debug_name(lichess_state::LichessSafeExitDisposition disposition);

// The stored record of `scope` still holds game `game_id` with its two seeded
// moves and no result, and its safe-exit disposition is `expected_safe_exit`.
Status assert_lichess_game_identity(const lichess_state::LichessStateStore& store,
                                    const lichess_state::LichessScope& scope, std::string_view game_id,
                                    lichess_state::LichessSafeExitDisposition expected_safe_exit);

// The flow's report: the checked facts, then the eight captures in order
// (source active, Browse before launch, first child, first safe-exit dialog,
// failed end recovery, first source return, reopened child, reopened dialog).
std::string lichess_recovery_report(const std::vector<std::string>& captures);

// The whole flow; see the header comment. The isolated data directory it makes
// under scratch_dir is left there with the record.
// `reports_dir` as for tmux_chess_ui_selection_flow.
Status tmux_lichess_failed_end_recovery_flow(const fs::path& exe, const fs::path& output_dir,
                                             const fs::path& scratch_dir, const fs::path& event_file,
                                             const std::optional<fs::path>& reports_dir = std::nullopt);

}  // namespace kelpyard::e2e
