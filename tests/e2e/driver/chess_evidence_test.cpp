// The source snapshot around a trip to the chess window, its comparison, and
// the evidence files of the public proof pack, byte for byte.
#include "e2e/chess_evidence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace kelpyard::e2e {
namespace {

using testing::read_file;
using testing::TempDir;

// Checks how a pair of screen captures becomes a snapshot of the source, how two snapshots are
// compared, and how evidence records become public files. The snapshot tests start from the fixed
// drill, menu and focus texts here, and the comparison tests change one field of such a snapshot
// at a time. The evidence tests compare the JSON text with a literal and then with the written
// file, so a change of field order, spacing or defaults shows up. The last test covers a record
// that must leave no file behind.
constexpr std::string_view kMenu =
    "Browse activities\n1 Typing Sprint\n2 Quick Quiz\n3 Chess Tactics\n4 Poker Trainer   \n   \n";
// The last line ends in blanks on purpose: the expected presentation has neither them nor the
// final line feed.
constexpr std::string_view kDrill =
    "KelpYard | poker\nPoker: Pot odds | Turn | Spot 2 | Time 12/30s\nQuestion: Pot odds | Pot 46, call 9.  \n";
// A window id and a pane id joined by the tmux field separator. The snapshot carries this text
// unchanged.
constexpr std::string_view kFocus = "@1|:kelpyard-field:|%2";

// "Spot 2" ends up in the identity and "Time 12/30s" becomes the timer {12, 30}, remaining seconds
// first. The presentation keeps the rest of the screen but puts placeholders where the two numbers
// were, so the clock is compared only through the timer field.
TEST(ChessSourceSnapshot, ReadsTheDrillAndMakesItsTimerTextNeutral) {
  auto s = chess_source_snapshot(kDrill, kMenu, kFocus);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->overlay, "browse-activities");
  EXPECT_EQ(s->menu_state, "Browse activities\n1 Typing Sprint\n2 Quick Quiz\n3 Chess Tactics\n4 Poker Trainer");
  EXPECT_EQ(s->active_drill_identity, "poker-pot-odds-spot-2");
  EXPECT_EQ(s->timer, (PokerTimerState{12, 30}));
  EXPECT_EQ(s->presentation,
            "KelpYard | poker\nPoker: Pot odds | Turn | Spot 2 | Time <remaining>/<limit>s\n"
            "Question: Pot odds | Pot 46, call 9.");
  EXPECT_EQ(s->focus_target, kFocus);

  // Screens that differ only in the ticking timer present alike.
  std::string later(kDrill);
  // The replacement is as long as the text it replaces, so nothing else on the screen moves.
  later.replace(later.find("12/30"), 5, "11/30");
  auto t = chess_source_snapshot(later, kMenu, kFocus);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->presentation, s->presentation);
  EXPECT_EQ(t->timer.remaining_seconds, 11u);
}

// Each capture passes the checks before the one it is meant to fail. The upper-case drill is still
// recognised as pot odds and fails only because it has no spot; the next one has a spot but no
// timer. The first two messages append the capture itself, so a failed run shows what was on the
// screen.
TEST(ChessSourceSnapshot, NamesWhatTheCapturesDidNotShow) {
  struct Case {
    std::string drill;
    std::string menu;
    std::string message;
  };
  const std::string menu(kMenu);
  const std::vector<Case> cases = {
      {std::string(kDrill), "Browse activities\n3 Chess Tactics\n",
       "chess source snapshot did not contain the Browse overlay\nBrowse activities\n3 Chess Tactics\n"},
      {"Poker: Preflop | Spot 2 | Time 12/30s\n", menu,
       "chess source snapshot did not contain the active pot-odds drill\nPoker: Preflop | Spot 2 | Time 12/30s\n"},
      {"POKER: POT ODDS | Time 12/30s\n", menu, "chess source snapshot did not expose its active poker spot"},
      {"Poker: Pot odds | Spot 2\n", menu, "chess source snapshot did not expose its active poker timer"},
      // A timer with blanks around the slash reads, but is not the text to normalise.
      {"Poker: Pot odds | Spot 2 | Time 12 / 30s\n", menu,
       "chess source snapshot could not normalize its timer presentation"},
  };
  for (const Case& c : cases) {
    auto s = chess_source_snapshot(c.drill, c.menu, kFocus);
    ASSERT_FALSE(s) << c.message;
    EXPECT_EQ(s.error().message(), c.message);
  }
}

TEST(ChessSourceComparison, FlagsExactlyTheFieldsThatDiffer) {
  // The result is dereferenced without a check, which relies on the fixed captures giving a valid
  // snapshot, as the first test establishes.
  const ChessSourceSnapshot base = *chess_source_snapshot(kDrill, kMenu, kFocus);
  EXPECT_EQ(compare_chess_source_snapshots(base, base), (ChessSourceComparison{true, true, true, true, true, true}));
  EXPECT_TRUE(compare_chess_source_snapshots(base, base).all_equal());

  struct Case {
    // A plain function pointer is enough because none of the lambdas captures anything.
    void (*change)(ChessSourceSnapshot&);
    ChessSourceComparison expected;
  };
  // Either half of the timer clears the one timer flag: 11/30 and 12/31 both differ from 12/30. A
  // single blank added to the presentation counts too, since trimming happens when the snapshot is
  // taken and not when it is compared.
  const std::vector<Case> cases = {
      {[](ChessSourceSnapshot& s) { s.overlay = "settings"; }, {false, true, true, true, true, true}},
      {[](ChessSourceSnapshot& s) { s.menu_state += "x"; }, {true, false, true, true, true, true}},
      {[](ChessSourceSnapshot& s) { s.active_drill_identity = "poker-pot-odds-spot-3"; },
       {true, true, false, true, true, true}},
      {[](ChessSourceSnapshot& s) { s.timer.remaining_seconds -= 1; }, {true, true, true, false, true, true}},
      {[](ChessSourceSnapshot& s) { s.timer.limit_seconds += 1; }, {true, true, true, false, true, true}},
      {[](ChessSourceSnapshot& s) { s.presentation += " "; }, {true, true, true, true, false, true}},
      {[](ChessSourceSnapshot& s) { s.focus_target = "@1|:kelpyard-field:|%1"; }, {true, true, true, true, true, false}},
  };
  for (const Case& c : cases) {
    // Starts from a fresh copy for each case. Changes would otherwise pile up and more than one
    // flag would turn false.
    ChessSourceSnapshot after = base;
    c.change(after);
    ChessSourceComparison cmp = compare_chess_source_snapshots(base, after);
    EXPECT_EQ(cmp, c.expected) << debug_string(cmp);
    EXPECT_FALSE(cmp.all_equal());
  }
}

// Line feeds and quotes inside a value are escaped, so a menu of several lines stays on one line
// of a failure message. The overlay is left at its default, which the expected text shows as
// "browse-activities".
TEST(ChessSourceComparison, DebugFormsNameEveryField) {
  EXPECT_EQ(debug_string(ChessSourceComparison{true, true, true, false, true, true}),
            "ChessSourceComparison { overlay_equal: true, menu_state_equal: true, active_drill_equal: true, "
            "timer_equal: false, presentation_equal: true, focus_equal: true }");
  ChessSourceSnapshot s;
  s.menu_state = "Browse\n\"x\"";
  s.active_drill_identity = "poker-pot-odds-spot-2";
  s.timer = {12, 30};
  s.presentation = "p";
  s.focus_target = "@1|:kelpyard-field:|%2";
  EXPECT_EQ(debug_string(s),
            "ChessSourceSnapshot { overlay: \"browse-activities\", menu_state: \"Browse\\n\\\"x\\\"\", "
            "active_drill_identity: \"poker-pot-odds-spot-2\", timer: PokerTimerState { remaining_seconds: 12, "
            "limit_seconds: 30 }, presentation: \"p\", focus_target: \"@1|:kelpyard-field:|%2\" }");
}

TEST(ChessEvidence, EachRecordIsPrettyJsonInDeclarationOrderWithOneLineFeed) {
  // The flags, seconds and child count set below are what a run has to fill in. Schema version,
  // fixture name, cleared scope and the final child count of 0 are left at their defaults, so the
  // literal pins those as well.
  ChessReturnEvidence r;
  r.source_window_equal = r.source_pane_equal = r.source_layout_equal = true;
  r.source_overlay_equal = r.source_menu_state_equal = r.source_active_drill_equal = true;
  r.source_timer_equal = r.source_presentation_equal = r.source_focus_equal = true;
  r.source_timer_seconds_before = r.source_timer_seconds_after = 29;
  r.owned_child_count_during = 1;
  struct Case {
    // Holds any of the three record types; the file name and the field list follow from the one it
    // holds.
    ChessEvidence evidence;
    std::string_view name;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {r, "chess-return.json",
       "{\n  \"schema_version\": 2,\n  \"fixture\": \"offline-mate-in-one-qh4\",\n  \"source_window_equal\": true,\n"
       "  \"source_pane_equal\": true,\n  \"source_layout_equal\": true,\n  \"source_overlay_equal\": true,\n"
       "  \"source_menu_state_equal\": true,\n  \"source_active_drill_equal\": true,\n"
       "  \"source_timer_equal\": true,\n  \"source_presentation_equal\": true,\n  \"source_focus_equal\": true,\n"
       "  \"source_timer_seconds_before\": 29,\n  \"source_timer_seconds_after\": 29,\n"
       "  \"source_scope_cleared\": true,\n  \"owned_child_count_during\": 1,\n"
       "  \"owned_child_count_after_return\": 0\n}\n"},
      {ChessRecoveryEvidence{}, "chess-recovery.json",
       "{\n  \"schema_version\": 1,\n  \"fixture\": \"offline-mate-in-one-forced-child-exit\",\n"
       "  \"first_launch_created_child\": true,\n  \"repeated_launch_focused_same_child\": true,\n"
       "  \"normal_exit_restored_source\": true,\n  \"forced_crash_detected\": true,\n"
       "  \"crash_restored_source\": true,\n  \"source_scope_cleared\": true,\n"
       "  \"owned_child_count_after_recovery\": 0\n}\n"},
      {LichessRecoveryEvidence{}, "lichess-recovery.json",
       "{\n  \"schema_version\": 1,\n  \"fixture\": \"no-network-resumable-live-game\",\n"
       "  \"network_request_succeeded\": false,\n  \"recovery_choices_visible\": true,\n"
       "  \"same_resumable_game_retained\": true,\n  \"source_restored_after_keep_active\": true,\n"
       "  \"reopened_single_owned_child\": false,\n  \"owned_child_count_after_recovery\": 0\n}\n"},
  };
  TempDir out("kelpyard-chess-evidence");
  for (const Case& c : cases) {
    EXPECT_EQ(evidence_file_name(c.evidence), c.name);
    EXPECT_EQ(evidence_json_text(c.evidence), c.text) << c.name;
    auto written = write_public_json(out.path, c.evidence);
    ASSERT_TRUE(written) << written.error().to_string();
    // The file must hold exactly the text that evidence_json_text returned, with nothing added on
    // the way to disk.
    EXPECT_EQ(read_file(out.path / c.name), c.text);
  }
}

// The text is checked before the file is created, so a refused record leaves neither a partial nor
// an empty file. The error names the file and the rule, not the text that broke it.
TEST(ChessEvidence, ARecordThePublicRulesRejectIsNotWritten) {
  TempDir out("kelpyard-chess-evidence");
  ChessRecoveryEvidence e;
  e.fixture = "game_id=abc";
  auto written = write_public_json(out.path, e);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "public proof rejected chess-recovery.json: contains a game identifier assignment");
  EXPECT_FALSE(std::filesystem::exists(out.path / "chess-recovery.json"));
}

}  // namespace
}  // namespace kelpyard::e2e
