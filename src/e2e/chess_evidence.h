// What the chess flows keep as evidence: the source sidecar's state around a
// trip to the full-screen chess window, in a form two snapshots can be
// compared in, and the machine-readable records of the public proof pack
// ("chess-return.json", "chess-recovery.json", "lichess-recovery.json").
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "e2e/predicates.h"

namespace kelpyard::e2e {

// The source sidecar as it showed itself: the Browse overlay over a pot-odds
// poker drill, and the tmux focus.
struct ChessSourceSnapshot {
  std::string_view overlay = "browse-activities";
  std::string menu_state;             // the Browse capture, trailing white space removed
  std::string active_drill_identity;  // "poker-pot-odds-spot-{n}"
  PokerTimerState timer;
  std::string presentation;  // the drill capture, its ticking timer text made neutral
  std::string focus_target;  // "{window id}|:kelpyard-field:|{pane id}"
  bool operator==(const ChessSourceSnapshot&) const = default;
};
std::string debug_string(const ChessSourceSnapshot& snapshot);

// One flag per snapshot field: equal in both snapshots.
struct ChessSourceComparison {
  bool overlay_equal = false;
  bool menu_state_equal = false;
  bool active_drill_equal = false;
  bool timer_equal = false;
  bool presentation_equal = false;
  bool focus_equal = false;
  bool all_equal() const {
    return overlay_equal && menu_state_equal && active_drill_equal && timer_equal && presentation_equal &&
           focus_equal;
  }
  bool operator==(const ChessSourceComparison&) const = default;
};
std::string debug_string(const ChessSourceComparison& comparison);

// Reads the snapshot off a drill capture and a Browse capture; errors name
// what the captures did not show.
Result<ChessSourceSnapshot> chess_source_snapshot(std::string_view drill_capture, std::string_view menu_capture,
                                                  std::string_view focus_target);
ChessSourceComparison compare_chess_source_snapshots(const ChessSourceSnapshot& before,
                                                     const ChessSourceSnapshot& after);

// "chess-return.json": the exact return from the chess window to the source.
struct ChessReturnEvidence {
  uint32_t schema_version = 2;
  std::string fixture = "offline-mate-in-one-qh4";
  bool source_window_equal = false;
  bool source_pane_equal = false;
  bool source_layout_equal = false;
  bool source_overlay_equal = false;
  bool source_menu_state_equal = false;
  bool source_active_drill_equal = false;
  bool source_timer_equal = false;
  bool source_presentation_equal = false;
  bool source_focus_equal = false;
  uint64_t source_timer_seconds_before = 0;
  uint64_t source_timer_seconds_after = 0;
  bool source_scope_cleared = true;
  uint64_t owned_child_count_during = 0;
  uint64_t owned_child_count_after_return = 0;
};

// "chess-recovery.json": the flow writes it only when every fact held.
struct ChessRecoveryEvidence {
  uint32_t schema_version = 1;
  std::string fixture = "offline-mate-in-one-forced-child-exit";
  bool first_launch_created_child = true;
  bool repeated_launch_focused_same_child = true;
  bool normal_exit_restored_source = true;
  bool forced_crash_detected = true;
  bool crash_restored_source = true;
  bool source_scope_cleared = true;
  uint64_t owned_child_count_after_recovery = 0;
};

// "lichess-recovery.json".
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

using ChessEvidence = std::variant<ChessReturnEvidence, ChessRecoveryEvidence, LichessRecoveryEvidence>;

// The record's file name and its text: pretty JSON, fields in declaration
// order, one final line feed.
std::string_view evidence_file_name(const ChessEvidence& evidence);
std::string evidence_json_text(const ChessEvidence& evidence);

// Writes the record into output_dir under its file name, only when its text
// passes the public proof rules.
Status write_public_json(const std::filesystem::path& output_dir, const ChessEvidence& evidence);

}  // namespace kelpyard::e2e
