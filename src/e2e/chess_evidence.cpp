/*
 * Turns two screen captures into a comparable snapshot of the source sidecar, and turns evidence
 * records into checked JSON files. A snapshot is built only if the captures show the expected
 * overlay, drill, spot and timer; two of them are then compared field by field. For the records,
 * the type held by the variant selects both the file name and the JSON layout. The finished text
 * has to pass the public proof check before it is written.
 */
#include "e2e/chess_evidence.h"

#include <fmt/core.h>

#include "base/json.h"
#include "base/strings.h"
#include "e2e/capture.h"
#include "e2e/public_text.h"

namespace kelpyard::e2e {
namespace {

using strings::contains;

const char* flag(bool b) { return b ? "true" : "false"; }

// The keys are listed by hand, in the order they take in the file. A field added to the struct
// stays out of the JSON until it gets a line here.
json::Ordered to_json(const ChessReturnEvidence& e) {
  json::Ordered j = json::Ordered::object();
  j["schema_version"] = e.schema_version;
  j["fixture"] = e.fixture;
  j["source_window_equal"] = e.source_window_equal;
  j["source_pane_equal"] = e.source_pane_equal;
  j["source_layout_equal"] = e.source_layout_equal;
  j["source_overlay_equal"] = e.source_overlay_equal;
  j["source_menu_state_equal"] = e.source_menu_state_equal;
  j["source_active_drill_equal"] = e.source_active_drill_equal;
  j["source_timer_equal"] = e.source_timer_equal;
  j["source_presentation_equal"] = e.source_presentation_equal;
  j["source_focus_equal"] = e.source_focus_equal;
  j["source_timer_seconds_before"] = e.source_timer_seconds_before;
  j["source_timer_seconds_after"] = e.source_timer_seconds_after;
  j["source_scope_cleared"] = e.source_scope_cleared;
  j["owned_child_count_during"] = e.owned_child_count_during;
  j["owned_child_count_after_return"] = e.owned_child_count_after_return;
  return j;
}

json::Ordered to_json(const ChessRecoveryEvidence& e) {
  json::Ordered j = json::Ordered::object();
  j["schema_version"] = e.schema_version;
  j["fixture"] = e.fixture;
  j["first_launch_created_child"] = e.first_launch_created_child;
  j["repeated_launch_focused_same_child"] = e.repeated_launch_focused_same_child;
  j["normal_exit_restored_source"] = e.normal_exit_restored_source;
  j["forced_crash_detected"] = e.forced_crash_detected;
  j["crash_restored_source"] = e.crash_restored_source;
  j["source_scope_cleared"] = e.source_scope_cleared;
  j["owned_child_count_after_recovery"] = e.owned_child_count_after_recovery;
  return j;
}

json::Ordered to_json(const LichessRecoveryEvidence& e) {
  json::Ordered j = json::Ordered::object();
  j["schema_version"] = e.schema_version;
  j["fixture"] = e.fixture;
  j["network_request_succeeded"] = e.network_request_succeeded;
  j["recovery_choices_visible"] = e.recovery_choices_visible;
  j["same_resumable_game_retained"] = e.same_resumable_game_retained;
  j["source_restored_after_keep_active"] = e.source_restored_after_keep_active;
  j["reopened_single_owned_child"] = e.reopened_single_owned_child;
  j["owned_child_count_after_recovery"] = e.owned_child_count_after_recovery;
  return j;
}

}  // namespace

std::string debug_string(const ChessSourceSnapshot& s) {
  return fmt::format(
      "ChessSourceSnapshot {{ overlay: {}, menu_state: {}, active_drill_identity: {}, timer: {}, presentation: {}, "
      "focus_target: {} }}",
      debug_quote(s.overlay), debug_quote(s.menu_state), debug_quote(s.active_drill_identity), debug_string(s.timer),
      debug_quote(s.presentation), debug_quote(s.focus_target));
}

std::string debug_string(const ChessSourceComparison& c) {
  return fmt::format(
      "ChessSourceComparison {{ overlay_equal: {}, menu_state_equal: {}, active_drill_equal: {}, timer_equal: {}, "
      "presentation_equal: {}, focus_equal: {} }}",
      flag(c.overlay_equal), flag(c.menu_state_equal), flag(c.active_drill_equal), flag(c.timer_equal),
      flag(c.presentation_equal), flag(c.focus_equal));
}

// Checks the menu capture first, then the drill capture, and stops at the first thing not found.
// The drill's words are matched in any letter case, the Browse entries exactly as written. The
// spot and timer are read from the original capture, not from the lowered copy.
Result<ChessSourceSnapshot> chess_source_snapshot(std::string_view drill_capture, std::string_view menu_capture,
                                                  std::string_view focus_target) {
  if (!contains(menu_capture, "Browse activities") || !contains(menu_capture, "Chess Tactics") ||
      !contains(menu_capture, "Poker Trainer"))
    return failf("chess source snapshot did not contain the Browse overlay\n{}", menu_capture);
  const std::string lowered = ascii_lower(drill_capture);
  if (!contains(lowered, "poker") || !contains(lowered, "pot odds"))
    return failf("chess source snapshot did not contain the active pot-odds drill\n{}", drill_capture);
  auto spot = poker_spot_number(drill_capture);
  if (!spot) return fail("chess source snapshot did not expose its active poker spot");
  auto timer = poker_timer_state(drill_capture);
  if (!timer) return fail("chess source snapshot did not expose its active poker timer");
  // Rebuilds the timer text from the parsed numbers in order to find it on the screen. It must
  // match to the letter: 12 of 30 seconds is looked for as "Time 12/30s", and a timer drawn with
  // other spacing ends in the error below.
  const std::string shown = fmt::format("Time {}/{}s", timer->remaining_seconds, timer->limit_seconds);
  std::string presentation(strings::trim_white_space_end(drill_capture));
  size_t at = presentation.find(shown);
  if (at == std::string::npos) return fail("chess source snapshot could not normalize its timer presentation");
  // With the numbers replaced, a timer that ticked between two captures does not by itself make
  // the presentations differ. The numbers are kept in snapshot.timer and compared there.
  presentation.replace(at, shown.size(), "Time <remaining>/<limit>s");

  // The overlay keeps its default name, which the Browse check above has already backed up, so it
  // is equal in any two snapshots built here.
  ChessSourceSnapshot snapshot;
  snapshot.menu_state = std::string(strings::trim_white_space_end(menu_capture));
  snapshot.active_drill_identity = fmt::format("poker-pot-odds-spot-{}", *spot);
  snapshot.timer = *timer;
  snapshot.presentation = std::move(presentation);
  snapshot.focus_target = std::string(focus_target);
  return snapshot;
}

ChessSourceComparison compare_chess_source_snapshots(const ChessSourceSnapshot& before,
                                                     const ChessSourceSnapshot& after) {
  // The values are matched to the fields by position, and all of them are bool, so the compiler
  // would not notice two swapped lines. Keep the order of ChessSourceComparison's declaration.
  return ChessSourceComparison{
      before.overlay == after.overlay,
      before.menu_state == after.menu_state,
      before.active_drill_identity == after.active_drill_identity,
      before.timer == after.timer,
      before.presentation == after.presentation,
      before.focus_target == after.focus_target,
  };
}

std::string_view evidence_file_name(const ChessEvidence& evidence) {
  // There is one overload for each record type and no catch-all, so a type added to ChessEvidence
  // does not compile until it is given a file name here.
  struct Name {
    std::string_view operator()(const ChessReturnEvidence&) const { return "chess-return.json"; }
    std::string_view operator()(const ChessRecoveryEvidence&) const { return "chess-recovery.json"; }
    std::string_view operator()(const LichessRecoveryEvidence&) const { return "lichess-recovery.json"; }
  };
  return std::visit(Name{}, evidence);
}

std::string evidence_json_text(const ChessEvidence& evidence) {
  // The generic lambda lets overload resolution choose the to_json for the record held, so each
  // record type needs its own overload above.
  return json::dump_pretty(std::visit([](const auto& e) { return to_json(e); }, evidence)) + "\n";
}

Status write_public_json(const std::filesystem::path& output_dir, const ChessEvidence& evidence) {
  const std::string_view name = evidence_file_name(evidence);
  const std::string text = evidence_json_text(evidence);
  // The check runs on the very string that is written afterwards. If it fails, the function
  // returns before write_artifact, and a file already there under that name stays as it was.
  KY_TRY_VOID(assert_public_proof_text(name, text));
  return write_artifact(output_dir / name, text);
}

}  // namespace kelpyard::e2e
