// The property builders for the chess-window and poker-table events.
#include <gtest/gtest.h>

#include "base/json.h"
#include "core/activity.h"
#include "core/telemetry.h"

using namespace kelpyard;
using namespace kelpyard::telemetry;

namespace {

// The parse result is dereferenced unchecked, so the text must be valid JSON.
json::Value obj(std::string_view text) { return *json::parse(text); }

// Leaves poker_decision unset; a test that needs a graded hand attaches one from decision(). The
// fixed 1500 ms reappears in the expected JSON.
activity::ActivityResult poker(bool completed, bool success, uint64_t attempts) {
  activity::ActivityResult r;
  r.activity = activity::ActivityKind::Poker;
  r.completed = completed;
  r.success = success;
  r.attempts = attempts;
  r.duration_ms = 1500;
  return r;
}

// An empty argument leaves out the retry lineage altogether, which is not the same input as a
// lineage whose last field is false.
activity::PokerDecisionRecord decision(std::optional<bool> revealed) {
  activity::PokerDecisionRecord d;
  d.mode = "pot_odds";
  d.street = "flop";
  d.quality_band = "optimal";
  if (revealed) d.retry_lineage = activity::PokerRetryLineage{"l", "a", 1, *revealed};
  return d;
}

}  // namespace

// A mode is reported only if it is a known one: "outs" stays, while "bluffing" leaves the key out
// without spoiling the rest. The error code likewise appears only when one is given.
TEST(TelemetryBuilders, PokerProfile) {
  EXPECT_EQ(poker_profile_properties(PokerProfileSource::installed, PokerProfileStatus::ready, "outs", std::nullopt),
            obj(R"({"mode":"outs","profile_source":"installed","profile_status":"ready"})"));
  EXPECT_EQ(poker_profile_properties(PokerProfileSource::builtin, PokerProfileStatus::ready, "bluffing", std::nullopt),
            obj(R"({"profile_source":"builtin","profile_status":"ready"})"));
  EXPECT_EQ(poker_profile_properties(PokerProfileSource::direct_file, PokerProfileStatus::invalid, std::nullopt,
                                     DiagnosticErrorCode::poker_profile_duplicate),
            obj(R"({"error_code":"poker_profile_duplicate","profile_source":"direct_file","profile_status":"invalid"})"));
}

// An error code passed in wins over the one derived from the reason: restore_failed alone gives
// chess_restore_failed, but together with chess_child_exit the latter is reported. The reason
// completed derives no code, and an absent reason leaves its key out.
TEST(TelemetryBuilders, ChessDiagnostic) {
  struct Case {
    ChessDiagnosticMode mode;
    std::optional<ChessDiagnosticReason> reason;
    std::optional<DiagnosticErrorCode> code;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {ChessDiagnosticMode::bot, ChessDiagnosticReason::restore_failed, std::nullopt,
            R"({"error_code":"chess_restore_failed","mode":"bot","reason":"restore_failed"})"},
           {ChessDiagnosticMode::puzzle, ChessDiagnosticReason::restore_failed, DiagnosticErrorCode::chess_child_exit,
            R"({"error_code":"chess_child_exit","mode":"puzzle","reason":"restore_failed"})"},
           {ChessDiagnosticMode::lichess_ai, ChessDiagnosticReason::completed, std::nullopt,
            R"({"mode":"lichess_ai","reason":"completed"})"},
           {ChessDiagnosticMode::unknown, std::nullopt, std::nullopt, R"({"mode":"unknown"})"},
           {ChessDiagnosticMode::bot, ChessDiagnosticReason::missing, std::nullopt,
            R"({"error_code":"chess_child_missing","mode":"bot","reason":"missing"})"},
       }) {
    EXPECT_EQ(chess_diagnostic_properties(c.mode, c.reason, c.code), obj(c.want)) << c.want;
  }
}

TEST(TelemetryBuilders, PokerCompletion) {
  activity::ActivityResult typing;
  typing.activity = activity::ActivityKind::Quiz;
  EXPECT_FALSE(poker_completion_properties(typing, PokerProfileSource::builtin));

  // With no decision attached the keys are still present, filled with "unknown" for mode and
  // street and "ungraded" for quality.
  auto bare = poker(true, true, 1);
  EXPECT_EQ(*poker_completion_properties(bare, PokerProfileSource::builtin),
            obj(R"({"activity":"poker","completed":true,"completion":"first_try_success","duration_ms":1500,)"
                R"("mode":"unknown","profile_source":"builtin","quality":"ungraded","street":"unknown","success":true})"));

  struct Case {
    activity::ActivityResult result;
    std::string completion;
  };
  auto revealed_win = poker(true, true, 1), revealed_miss = poker(true, false, 1), first_miss = poker(true, false, 1);
  revealed_win.poker_decision = decision(true);
  revealed_miss.poker_decision = decision(true);
  first_miss.poker_decision = decision(false);
  // An unfinished hand is a "timeout" with no attempts and "incomplete" with some. For a finished
  // one the lineage's flag picks revealed_retry or first_try, and success picks the ending:
  // revealed_miss has the flag set and success false, so it becomes "revealed_retry_review".
  for (const Case& c : std::vector<Case>{{poker(false, false, 0), "timeout"},
                                         {poker(false, false, 2), "incomplete"},
                                         {revealed_win, "revealed_retry_success"},
                                         {revealed_miss, "revealed_retry_review"},
                                         {first_miss, "first_try_review"}}) {
    auto p = poker_completion_properties(c.result, PokerProfileSource::installed);
    EXPECT_EQ((*p)["completion"], c.completion);
  }
  auto graded = *poker_completion_properties(revealed_win, PokerProfileSource::installed);
  EXPECT_EQ(graded["mode"], "pot_odds");
  EXPECT_EQ(graded["street"], "flop");
  EXPECT_EQ(graded["quality"], "optimal");

  // Works on a copy, so revealed_win keeps its values. The band is matched with its case, so
  // "Optimal" counts as ungraded, and 100,000,000 ms is cut to 86,400,000, which is 24 hours.
  auto capital = revealed_win;
  capital.poker_decision->quality_band = "Optimal";
  capital.duration_ms = 100'000'000;
  auto capped = *poker_completion_properties(capital, PokerProfileSource::unknown);
  EXPECT_EQ(capped["quality"], "ungraded");
  EXPECT_EQ(capped["duration_ms"], 86'400'000u);
}
