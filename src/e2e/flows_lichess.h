// The Lichess failed-end recovery flow: a live game against the Lichess AI
// must survive a failed attempt to end it. The driver seeds a stored game for
// its own tmux session's project scope, opens it from Browse in the full-screen
// chess window of a sidecar that has no Lichess token, asks to end it, keeps it
// active and closes, and reopens the same game, checking the stored record at
// every step. No request reaches the Lichess service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "lichess/state.h"
#include "lichess/store.h"

namespace kelpyard::e2e {

namespace fs = std::filesystem;

// "lichess-recovery.json": what the flow proved, for the public proof pack.
// The flags are constant because the flow fails before writing when any of
// these facts does not hold.
struct LichessRecoveryEvidence {
  uint32_t schema_version = 1;
  std::string fixture = "no-network-resumable-live-game";
  bool network_request_succeeded = false;
  bool recovery_choices_visible = true;
  bool same_resumable_game_retained = true;
  bool source_restored_after_keep_active = true;
  bool reopened_single_owned_child = false;
  uint64_t owned_child_count_after_recovery = 0;
};

inline constexpr std::string_view kLichessRecoveryEvidenceName = "lichess-recovery.json";

// The evidence pretty-printed, fields in declaration order, one final line feed.
std::string lichess_recovery_evidence_text(const LichessRecoveryEvidence& evidence);

// Writes the evidence under its fixed name once the public text rules accept it;
// a rejected text writes nothing. (The chess evidence records share this writer's
// contract; they live with the chess window flows.)
Status write_public_json(const fs::path& output_dir, const LichessRecoveryEvidence& evidence);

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
Status tmux_lichess_failed_end_recovery_flow(const fs::path& exe, const fs::path& output_dir,
                                             const fs::path& scratch_dir, const fs::path& event_file);

}  // namespace kelpyard::e2e
