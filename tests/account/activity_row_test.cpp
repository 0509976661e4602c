// The backend activity row: its exact keys and values, the vocabulary and
// UUID checks, the caps, and that no free text of the result goes into it.
#include "account/activity_row.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "account/sync_queue.h"
#include "base/platform.h"
#include "base/version.h"

namespace kelpyard::supabase {
namespace {

using activity::ActivityKind;
using activity::ActivityResult;
using activity::ChessOutcome;
using activity::ChessResultMode;
using activity::ChessTerminalReason;

// The largest signed 64-bit number, 9223372036854775807, which is where the row caps its counters.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The install and session ids are fixed here, so two rows from this helper can differ only through
// the result or the user. Tests that vary the other ids call activity_result_row directly.
json::Value row_of(const ActivityResult& r, std::optional<std::string_view> user = std::nullopt) {
  return activity_result_row("install-1", "session-1", user, r);
}

// Apart from the mode, which the caller picks, these are values the row accepts as they are, so a
// test can spoil one field and know what caused the change. No retry lineage is set; tests that
// need one add it.
activity::PokerDecisionRecord decision(std::string mode) {
  activity::PokerDecisionRecord d;
  d.mode = std::move(mode);
  d.street = "flop";
  d.position = "button";
  d.quality_band = "optimal";
  d.strategy_version = "kelpyard-training-heuristic-v1";
  d.recommended_action = "call";
  d.selected_action = "raise";
  d.regret_points = 12;
  return d;
}

// Compares the whole serialised row, so a renamed key, an added column or a changed number format
// fails here. The success flag and score are not set on the result: the expected true and 1 follow
// from the completed typing run.
TEST(ActivityRow, TypingRowExactly) {
  ActivityResult r;
  r.ts_unix = 1'700'000'000;
  r.activity = ActivityKind::Typing;
  r.prompt_id = "typing/secret-prompt";
  r.prompt_text = "my private prompt text";
  r.answer_text = "my private answer";
  r.difficulty = typing::Difficulty::Medium;
  r.duration_ms = 31'250;
  r.chars = 120;
  r.keypresses = 130;
  r.errors = 3;
  r.attempts = 1;
  r.wpm = 48.5;
  r.raw_wpm = 51.0;
  r.accuracy = 97.25;
  r.backspaces = 4;
  // The counts are correct, incorrect, and two zeros for missed and extra: 117 + 3 gives the 120
  // characters above.
  r.typing_char_stats = typing::TypingCharStats{117, 3, 0, 0};
  // NaN has no JSON form, so the column has to come out as null.
  r.pace_consistency = std::numeric_limits<double>::quiet_NaN();
  r.completed = true;
  json::Value row = row_of(r);
  // The id is named by the result (its own test below).
  ASSERT_TRUE(row["result_id"].is_string());
  // valid_uuid returns the canonical spelling, so comparing its answer with the input checks that
  // the id is already lowercase and hyphenated, not merely readable as a UUID.
  EXPECT_EQ(valid_uuid(row["result_id"].get<std::string>()), row["result_id"].get<std::string>());
  // Cleared once checked, so the expected text below does not have to hold an id that depends on
  // the result's content.
  row["result_id"] = nullptr;
  EXPECT_EQ(json::dump_compact(row),
            std::string(R"({"accuracy":97.25,"activity":"typing","app_version":")") + kVersion + R"(","arch":")" +
                std::string(platform::kArch) +
                R"(","attempts":1,"backspaces":4,"chars":120,"completed":true,"difficulty":"medium",)"
                R"("duration_ms":31250,"errors":3,"install_id":"install-1","keypresses":130,"os":")" +
                std::string(platform::kOs) +
                R"(","pace_consistency":null,"poker_chosen_action":null,"poker_lineage_id":null,)"
                R"("poker_mode":null,"poker_position":null,"poker_quality_band":null,"poker_recommended_action":null,)"
                R"("poker_regret_points":null,"poker_retry_index":null,"poker_revealed_before_attempt":null,)"
                R"("poker_strategy_version":null,"poker_street":null,"raw_wpm":51.0,"result_id":null,"score":1,)"
                R"("session_id":"session-1","success":true,"ts_unix":1700000000,)"
                R"("typing_char_stats":{"correct":117,"extra":0,"incorrect":3,"missed":0},"wpm":48.5})");
  // The comparison above would already catch a leak; this search names the piece of prompt or
  // answer text that got out.
  const std::string text = json::dump_compact(row);
  for (const char* secret : {"secret-prompt", "private prompt", "private answer"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST(ActivityRow, KeysAreTheActivityColumns) {
  ActivityResult r;
  r.activity = ActivityKind::Poker;
  r.poker_decision = decision("preflop_decision");
  // A row without a user leaves the user_id key out altogether instead of sending null, hence 34
  // keys against 35.
  for (std::optional<std::string_view> user : {std::optional<std::string_view>(), std::optional<std::string_view>("u-1")}) {
    const json::Value row = row_of(r, user);
    EXPECT_EQ(row.size(), user ? 35u : 34u);
    EXPECT_EQ(row.contains("user_id"), user.has_value());
    for (const auto& [key, value] : row.items()) {
      const auto& columns = kind_columns(QueueKind::activity);
      // Checks one direction only: each key of the row must be a column the sync queue knows for
      // activities. A column missing from the row shows up in the key count instead.
      EXPECT_NE(std::find(columns.begin(), columns.end(), key), columns.end()) << key;
    }
  }
  EXPECT_EQ(row_of(r, "u-1")["user_id"], "u-1");
}

// The row's success and score are worked out from the result, not copied. In these cases a score
// other than 0 is kept, even a negative one, while a score of 0 becomes 1 on success and stays 0
// on failure.
TEST(ActivityRow, EffectiveSuccessAndScore) {
  struct Case {
    const char* name;
    ActivityResult result;
    bool success;
    std::int64_t score;
  };
  auto make = [](ActivityKind kind, bool success, std::int64_t score, bool completed = false) {
    ActivityResult r;
    r.activity = kind;
    r.success = success;
    r.score = score;
    r.completed = completed;
    return r;
  };
  // The score is left at 0, so the expected 1 or 0 shows the derived success. The flag is set
  // against the expected outcome in the bot games, to prove that outcome and reason decide there:
  // a checkmate win counts with the flag false, and an aborted draw does not count with it true.
  // For a solved puzzle the false flag stands, whereas a survived one counts regardless.
  auto chess = [&](ChessResultMode mode, ChessOutcome outcome, std::optional<ChessTerminalReason> reason, bool flag) {
    ActivityResult r = make(ActivityKind::Chess, flag, 0);
    r.chess_mode = mode;
    r.chess_outcome = outcome;
    r.chess_terminal_reason = reason;
    return r;
  };
  for (const Case& k : std::vector<Case>{
           {"completed typing", make(ActivityKind::Typing, false, 0, true), true, 1},
           {"wrong quiz", make(ActivityKind::Quiz, false, 0), false, 0},
           {"quiz score kept", make(ActivityKind::Quiz, false, 7), false, 7},
           {"negative score kept", make(ActivityKind::Poker, true, -3), true, -3},
           {"bot checkmate win", chess(ChessResultMode::LocalBot, ChessOutcome::CheckmateWin, ChessTerminalReason::Checkmate, false), true, 1},
           {"bot resignation win", chess(ChessResultMode::LocalBot, ChessOutcome::ResignationWin, std::nullopt, true), false, 0},
           {"bot stalemate draw", chess(ChessResultMode::LocalBot, ChessOutcome::Draw, ChessTerminalReason::Stalemate, false), true, 1},
           {"bot aborted draw", chess(ChessResultMode::LocalBot, ChessOutcome::Draw, ChessTerminalReason::Aborted, true), false, 0},
           {"puzzle solved flag false", chess(ChessResultMode::Puzzle, ChessOutcome::PuzzleSolved, std::nullopt, false), false, 0},
           {"puzzle survived", chess(ChessResultMode::Puzzle, ChessOutcome::Survived, std::nullopt, false), true, 1},
       }) {
    SCOPED_TRACE(k.name);
    const json::Value row = row_of(k.result);
    // Expectations rather than assertions, so one wrong case does not hide the ones after it; the
    // trace names the case.
    EXPECT_EQ(row["success"], k.success);
    EXPECT_EQ(row["score"].get<std::int64_t>(), k.score);
  }
}

TEST(ActivityRow, PokerColumns) {
  ActivityResult r;
  r.activity = ActivityKind::Poker;
  r.poker_decision = decision("preflop_decision");
  // The lineage id is given in braces and capitals and the attempt id without hyphens. Both must
  // reach the row in canonical form, and the attempt id becomes the row's result_id.
  r.poker_decision->retry_lineage =
      activity::PokerRetryLineage{"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}", "6BA7B8119DAD11D180B400C04FD430C8", 2, true};
  json::Value row = row_of(r);
  EXPECT_EQ(row["result_id"], "6ba7b811-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(row["poker_lineage_id"], "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(row["poker_retry_index"], 2);
  EXPECT_EQ(row["poker_revealed_before_attempt"], true);
  EXPECT_EQ(row["poker_mode"], "preflop_decision");
  EXPECT_EQ(row["poker_street"], "flop");
  EXPECT_EQ(row["poker_position"], "button");
  // The action the player selected fills the chosen column. It differs from the recommended one
  // here, so swapping the two would be noticed.
  EXPECT_EQ(row["poker_chosen_action"], "raise");
  EXPECT_EQ(row["poker_recommended_action"], "call");
  EXPECT_EQ(row["poker_quality_band"], "optimal");
  EXPECT_EQ(row["poker_regret_points"], 12);
  EXPECT_EQ(row["poker_strategy_version"], "kelpyard-training-heuristic-v1");

  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(activity::PokerDecisionRecord&);
    const char* column;
  };
  // Each case spoils one field and names the column that must turn null. A mode of "outs" blanks
  // both action columns although the actions themselves are valid, which is why it appears twice.
  // "Pot_odds" shows that the vocabulary is case-sensitive, and the v2 string that only the known
  // strategy version passes.
  for (const Case& k : std::vector<Case>{
           {"not an action mode", [](activity::PokerDecisionRecord& d) { d.mode = "outs"; }, "poker_chosen_action"},
           {"not an action mode (recommended)", [](activity::PokerDecisionRecord& d) { d.mode = "outs"; },
            "poker_recommended_action"},
           {"unknown mode", [](activity::PokerDecisionRecord& d) { d.mode = "Pot_odds"; }, "poker_mode"},
           {"unknown street", [](activity::PokerDecisionRecord& d) { d.street = "unknown"; }, "poker_street"},
           {"unknown position", [](activity::PokerDecisionRecord& d) { d.position = "dealer"; }, "poker_position"},
           {"unknown action", [](activity::PokerDecisionRecord& d) { d.selected_action = "bet"; }, "poker_chosen_action"},
           {"other version", [](activity::PokerDecisionRecord& d) { d.strategy_version = "kelpyard-training-heuristic-v2"; },
            "poker_strategy_version"},
           {"unknown band", [](activity::PokerDecisionRecord& d) { d.quality_band = "great"; }, "poker_quality_band"},
           {"no regret", [](activity::PokerDecisionRecord& d) { d.regret_points.reset(); }, "poker_regret_points"},
       }) {
    SCOPED_TRACE(k.name);
    // A fresh copy for each case, since changes carried over from earlier cases could blank the
    // column for the wrong reason.
    ActivityResult changed = r;
    k.change(*changed.poker_decision);
    json::Value out = row_of(changed);
    EXPECT_TRUE(out[k.column].is_null());
    // The lineage must survive: an unknown word costs its own column, not the rest of the poker
    // data.
    EXPECT_EQ(out["poker_lineage_id"], "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  }
}

// Every row carries an id the backend's conflict rule can drop a second copy
// by: the same result gives the same id whichever run builds its row (another
// session, user, version), a different result another id; a poker attempt
// keeps its own id, and one that is not a UUID falls back to the named id.
TEST(ActivityRow, EveryRowHasAStableResultId) {
  ActivityResult typing_result;
  typing_result.ts_unix = 1'700'000'000;
  typing_result.activity = ActivityKind::Typing;
  typing_result.duration_ms = 31'250;
  typing_result.completed = true;
  auto id_of = [](const json::Value& row) { return row["result_id"].get<std::string>(); };
  const json::Value first = row_of(typing_result);
  ASSERT_TRUE(first["result_id"].is_string());
  const std::string id = id_of(first);
  EXPECT_EQ(valid_uuid(id), id);
  // In the 8-4-4-4-12 layout the third group starts at index 8 + 1 + 4 + 1 = 14, and its first
  // digit is the UUID version.
  EXPECT_EQ(id[14], '8');  // version 8: named, not random
  // Session and user stay out of the id, so a row rebuilt after a restart or a sign-in matches the
  // first copy. The install id is part of it, so equal results from two installs stay apart.
  EXPECT_EQ(id_of(activity_result_row("install-1", "another-session", "user-9", typing_result)), id);
  EXPECT_NE(id_of(activity_result_row("install-2", "session-1", std::nullopt, typing_result)), id);
  ActivityResult later = typing_result;
  // One millisecond more, or another activity kind with all else equal, has to be enough for a new
  // id.
  later.duration_ms += 1;
  EXPECT_NE(id_of(row_of(later)), id);
  ActivityResult quiz = typing_result;
  quiz.activity = ActivityKind::Quiz;
  EXPECT_NE(id_of(row_of(quiz)), id);

  ActivityResult poker;
  poker.activity = ActivityKind::Poker;
  poker.poker_decision = decision("preflop_decision");
  // "attempt-1" is not a UUID, so it cannot serve as the row's id and the named one is used.
  // Building the row a second time must give the same fallback.
  poker.poker_decision->retry_lineage =
      activity::PokerRetryLineage{"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "attempt-1", 0, false};
  const std::string named = id_of(row_of(poker));
  EXPECT_EQ(valid_uuid(named), named);
  EXPECT_EQ(id_of(row_of(poker)), named);
  // Once the attempt id is a readable UUID it replaces the named id, lowercased.
  poker.poker_decision->retry_lineage->attempt_id = "6BA7B811-9DAD-11D1-80B4-00C04FD430C8";
  EXPECT_EQ(id_of(row_of(poker)), "6ba7b811-9dad-11d1-80b4-00c04fd430c8");
}

// Counters beyond the signed 64-bit range are capped rather than wrapped, and numbers that are not
// finite become null.
TEST(ActivityRow, CapsAndNonFiniteNumbers) {
  ActivityResult r;
  r.ts_unix = std::numeric_limits<std::uint64_t>::max();
  // The duration is wider than 64 bits. The low 64 bits of 2^100 are all zero, so a plain cast
  // would give 0 where the cap is expected.
  r.duration_ms = static_cast<unsigned __int128>(1) << 100;
  r.chars = std::numeric_limits<std::uint64_t>::max();
  // The two sides of the limit: 2^63 is one too many and is capped, while 2^63 - 1 on the next
  // line passes unchanged.
  r.errors = static_cast<std::uint64_t>(kMax) + 1;
  r.attempts = static_cast<std::uint64_t>(kMax);
  r.wpm = std::numeric_limits<double>::infinity();
  r.accuracy = 0.5;
  json::Value row = row_of(r);
  for (const char* column : {"ts_unix", "duration_ms", "chars", "errors", "attempts"}) {
    SCOPED_TRACE(column);
    // Compared as text, so a capped value written as a floating-point number would fail too.
    EXPECT_EQ(json::dump_compact(row[column]), "9223372036854775807");
  }
  EXPECT_TRUE(row["wpm"].is_null());
  // Never set on the result, so these are null for want of a value, unlike wpm, whose infinity was
  // dropped.
  EXPECT_TRUE(row["raw_wpm"].is_null());
  EXPECT_EQ(row["accuracy"], 0.5);
  EXPECT_TRUE(row["typing_char_stats"].is_null());
  EXPECT_TRUE(row["difficulty"].is_null());
}

TEST(ActivityRow, ValidUuid) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const std::string canonical = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  // Four spellings are read: hyphenated, 32 bare digits, hyphenated in braces and hyphenated
  // behind the urn prefix. The refused ones are a digit short, have a hyphen one place late, end
  // in a letter that is not hexadecimal, put bare digits in braces or behind the prefix, start
  // with a space, or are empty. Nothing is trimmed or repaired.
  for (const Case& k : std::vector<Case>{{"6ba7b810-9dad-11d1-80b4-00c04fd430c8", canonical},
                                         {"6BA7B8109DAD11D180B400C04FD430C8", canonical},
                                         {"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", canonical},
                                         {"urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8", canonical},
                                         {"6ba7b810-9dad-11d1-80b4-00c04fd430c", std::nullopt},
                                         {"6ba7b8109-dad-11d1-80b4-00c04fd430c8", std::nullopt},
                                         {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", std::nullopt},
                                         {"{6ba7b8109dad11d180b400c04fd430c8}", std::nullopt},
                                         // Behind the prefix only the hyphenated form, as the event log's
                                         // session id reads it: one recogniser for both.
                                         {"urn:uuid:6ba7b8109dad11d180b400c04fd430c8", std::nullopt},
                                         {" 6ba7b810-9dad-11d1-80b4-00c04fd430c8", std::nullopt},
                                         {"", std::nullopt}}) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(valid_uuid(k.text), k.expected);
  }
}

}  // namespace
}  // namespace kelpyard::supabase
