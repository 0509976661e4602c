/*
 * Checks how an ActivityResult is written as one line of JSON, read back, and judged as a success
 * or as part of a streak. Small builders return a fresh typing, poker or chess record on each
 * call, so a test can change its copy without touching another test. The write tests pin the exact
 * text, the round-trip test feeds that text to the reader, and the read tests cover defaults,
 * skipped keys and refusals. The later tests work on records in memory and need no JSON. Changing
 * a builder's value also means changing the literal text expected from it.
 */
#include "core/activity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace kelpyard::activity {
namespace {

using ::testing::HasSubstr;

// accuracy, pace_consistency and answer_text are left unset on purpose: the expected JSON has no
// keys for them, which shows that absent optionals are omitted rather than written as null.
ActivityResult typing_record() {
  ActivityResult r;
  r.ts_unix = 1700000000;
  r.activity = ActivityKind::Typing;
  r.prompt_id = "p-1";
  r.prompt_text = "fix the bug";
  r.difficulty = typing::Difficulty::Medium;
  r.duration_ms = 12345;
  r.chars = 11;
  r.keypresses = 13;
  r.errors = 2;
  r.score = 1;
  r.wpm = 52.3;
  // A whole number held in a float field. The expected text is 100.0, so the writer must keep the
  // fraction.
  r.raw_wpm = 100.0;
  r.backspaces = 1;
  // The counts agree with the rest of the record: 10 correct and 1 incorrect make the 11 in chars.
  r.typing_char_stats = typing::TypingCharStats{10, 1, 0, 0};
  r.completed = true;
  r.success = true;
  return r;
}

// difficulty stays unset, so the poker line has no such key, unlike the typing one.
ActivityResult poker_record() {
  ActivityResult r;
  r.ts_unix = 1700000100;
  r.activity = ActivityKind::Poker;
  r.prompt_id = "drill-7";
  r.prompt_text = "Hero on the button";
  r.answer_text = "Call";
  r.duration_ms = 800;
  r.attempts = 1;
  r.score = 3;
  PokerDecisionRecord d;
  d.mode = "pot_odds";
  d.street = "flop";
  d.position = "button";
  d.quality_band = "optimal";
  d.content_id = "poker-content-v1:abc";
  // Retry number 2, with the answer revealed beforehand. The last value matters to the streak
  // test, where this record counts as a success but not for the streak.
  d.retry_lineage = PokerRetryLineage{"lin", "att", 2, true};
  d.strategy_version = "kelpyard-training-heuristic-v1";
  d.method = "pot odds";
  d.recommended_action = "call";
  d.acceptable_actions = {"call", "raise"};
  d.selected_action = "call";
  d.selected_amount_kind = "none";
  d.grade = "optimal";
  // Zero, but set: the optional has a value, so the key is still written.
  d.regret_points = 0;
  d.confidence = "high";
  r.poker_decision = d;
  r.completed = true;
  r.success = true;
  return r;
}

ActivityResult chess_record() {
  ActivityResult r;
  r.ts_unix = 1700000200;
  r.activity = ActivityKind::Chess;
  r.prompt_id = "game";
  // The line break is there for the escaping test; written raw it would split the record over two
  // lines of the file.
  r.prompt_text = "Local bot\nlevel 3";
  r.answer_text = "e4 e5";
  r.duration_ms = 60000;
  r.chess_mode = ChessResultMode::LocalBot;
  r.chess_outcome = ChessOutcome::CheckmateWin;
  r.chess_player_color = ChessPlayerColor::White;
  r.chess_ply = 2;
  // The highest value the field's u8 can hold; the refusal table tries 256.
  r.chess_bot_level = 255;
  r.chess_moves = std::vector<std::string>{"e4", "e5"};
  r.chess_terminal_reason = ChessTerminalReason::Checkmate;
  r.completed = true;
  r.success = true;
  return r;
}

// Compares the whole line, so a moved, renamed or added key fails. attempts was never set and
// still appears as 0: plain numbers are always written, while unset optionals are left out.
TEST(ActivityWrite, TypingRecordKeysInDeclarationOrder) {
  EXPECT_EQ(typing_record().to_json(),
            R"({"ts_unix":1700000000,"activity":"typing","prompt_id":"p-1","prompt_text":"fix the bug",)"
            R"("difficulty":"medium","duration_ms":12345,"chars":11,"keypresses":13,"errors":2,"attempts":0,)"
            R"("score":1,"wpm":52.3,"raw_wpm":100.0,"backspaces":1,)"
            R"("typing_char_stats":{"correct":10,"incorrect":1,"extra":0,"missed":0},)"
            R"("completed":true,"success":true})");
}

// local_only is written only when true, right after difficulty; false leaves no trace in the line.
// The poker half checks that nested objects keep a fixed key order too, with retry_lineage inside
// poker_decision.
TEST(ActivityWrite, LocalOnlyQuizAndNestedPokerRecord) {
  ActivityResult q;
  q.ts_unix = 9;
  q.activity = ActivityKind::Quiz;
  q.prompt_id = "pack/q1";
  q.difficulty = typing::Difficulty::Hard;
  q.local_only = true;
  EXPECT_THAT(q.to_json(), HasSubstr(R"("difficulty":"hard","local_only":true,"duration_ms":0,)"));
  q.local_only = false;
  EXPECT_THAT(q.to_json(), Not(HasSubstr("local_only")));

  EXPECT_EQ(poker_record().to_json(),
            R"({"ts_unix":1700000100,"activity":"poker","prompt_id":"drill-7","prompt_text":"Hero on the button",)"
            R"("answer_text":"Call","duration_ms":800,"errors":0,"attempts":1,"score":3,"poker_decision":{)"
            R"("mode":"pot_odds","street":"flop","position":"button","quality_band":"optimal",)"
            R"("content_id":"poker-content-v1:abc","retry_lineage":{"lineage_id":"lin","attempt_id":"att",)"
            R"("retry_index":2,"revealed_before_attempt":true},"strategy_version":"kelpyard-training-heuristic-v1",)"
            R"("method":"pot odds","recommended_action":"call","acceptable_actions":["call","raise"],)"
            R"("selected_action":"call","selected_amount_kind":"none","grade":"optimal","regret_points":0,)"
            R"("confidence":"high"},"completed":true,"success":true})");
}

TEST(ActivityWrite, LineBreaksEscapedAndNonFiniteIsNull) {
  ActivityResult c = chess_record();
  std::string line = c.to_json();
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // In a raw string \n is a backslash and the letter n, which is the escaped form expected in the
  // file.
  EXPECT_THAT(line, HasSubstr(R"("prompt_text":"Local bot\nlevel 3")"));
  EXPECT_THAT(line, HasSubstr(R"("chess_bot_level":255,"chess_moves":["e4","e5"],"chess_terminal_reason":"checkmate")"));

  ActivityResult t = typing_record();
  // JSON has no spelling for infinity, so the writer puts null, and the reader takes null as
  // absent. Such a record therefore doesn't come back equal to the one written.
  t.wpm = std::numeric_limits<double>::infinity();
  std::string text = t.to_json();
  EXPECT_THAT(text, HasSubstr(R"("wpm":null)"));
  auto back = ActivityResult::from_json(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_FALSE(back->wpm.has_value());
}

TEST(ActivityRoundTrip, WriteReadWriteIsIdentical) {
  ActivityResult big = typing_record();
  // All 128 bits set, 340282366920938463463374607431768211455. One more is refused in the error
  // table below.
  big.duration_ms = ~static_cast<unsigned __int128>(0);
  big.score = std::numeric_limits<int64_t>::min();
  // A tab, quotes, a backslash, a control byte, and characters of two and four UTF-8 bytes. The
  // space after \x01 also matters to C++: a hex escape takes in every hex digit that follows, and
  // "caf" starts with two of them.
  big.prompt_text = "tab\there \"quoted\" back\\slash \x01 caf\xC3\xA9 \xF0\x9F\x90\x99";
  // 0.1 has no exact binary form, so the writer must print enough digits for the reader to arrive
  // at the same double.
  big.accuracy = 0.1;
  big.pace_consistency = 1e-7;
  for (const ActivityResult& r : {typing_record(), poker_record(), chess_record(), big, ActivityResult{}}) {
    std::string first = r.to_json();
    auto back = ActivityResult::from_json(first);
    ASSERT_TRUE(back) << first << ": " << back.error().message();
    // Equal values show that no field was lost or changed. The next check, on the text, shows that
    // saving a record again doesn't alter its line.
    EXPECT_EQ(*back, r) << first;
    EXPECT_EQ(back->to_json(), first);
  }
}

TEST(ActivityWrite, InvalidUtf8NeverReachesTheLine) {
  // One bad byte in a stored line would make every later read of the file fail.
  ActivityResult r = typing_record();
  // The byte 0xFF can't occur in valid UTF-8. The writer puts U+FFFD, the bytes EF BF BD, in its
  // place, so the original byte is lost but the line stays readable. The reader itself refuses
  // such a byte, as the last entry of the refusal table shows.
  r.prompt_text = "bad \xff byte";
  std::string line = r.to_json();
  EXPECT_THAT(line, HasSubstr("\"prompt_text\":\"bad \xEF\xBF\xBD byte\""));
  auto back = ActivityResult::from_json(line);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->prompt_text, "bad \xEF\xBF\xBD byte");
}

// ts_unix alone makes a valid line, and spaces around the object are allowed. A line without an
// activity reads as typing.
TEST(ActivityRead, MinimalLineTakesDefaults) {
  auto r = ActivityResult::from_json(R"(  {"ts_unix":5}  )");
  ASSERT_TRUE(r) << r.error().message();
  ActivityResult expected;
  expected.ts_unix = 5;
  EXPECT_EQ(*r, expected);
  EXPECT_EQ(r->activity, ActivityKind::Typing);
}

TEST(ActivityRead, UnknownKeysSkippedNullOptionalsAbsentEscapedKeysMatch) {
  auto r = ActivityResult::from_json(
      R"({"ts_unix":5,"future":{"a":[1,{"b":null}],"c":-1.5e3},"answer_text":null,"pr\u006fmpt_id":"x",)"
      R"("chess_moves":null,"poker_decision":null,"wpm":7})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->answer_text);
  EXPECT_EQ(r->prompt_id, "x");
  EXPECT_EQ(r->wpm, 7.0);  // a float field takes an integer
}

TEST(ActivityRead, RefusesBadLinesWithNamedErrors) {
  // error need only be a part of the message, so an entry may leave out the position or the list
  // of variants.
  struct Case {
    const char* line;
    const char* error;
  };
  // Columns count from 1 and point at where the fault is found: 35 is the closing brace, where
  // ts_unix is known to be missing, and 22 is the last quote of the second ts_unix key. The range
  // entries sit one above each type's maximum: 256 for u8, 65536 for u16, 4294967296 for u32,
  // 9223372036854775808 for i64.
  const Case cases[] = {
      {R"({"activity":"quiz","prompt_id":"p"})", "missing field `ts_unix` at line 1 column 35"},
      {R"({"ts_unix":5.0})", "invalid type: floating point `5.0`, expected u64"},
      {R"({"ts_unix":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"ts_unix":"5"})", "invalid type: string \"5\", expected u64"},
      {R"({"ts_unix":5,"ts_unix":6})", "duplicate field `ts_unix` at line 1 column 22"},
      {R"({"ts_unix":5,"activity":"golf"})",
       "unknown variant `golf`, expected one of `typing`, `quiz`, `chess`, `poker`"},
      {R"({"ts_unix":5,"chess_outcome":"won"})", "unknown variant `won`"},
      {R"({"ts_unix":5,"activity":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"ts_unix":5,"chess_bot_level":256})", "invalid value: integer `256`, expected u8"},
      {R"({"ts_unix":5,"prompt_id":null})", "invalid type: null, expected a string"},
      {R"({"ts_unix":5,"completed":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"ts_unix":5,"duration_ms":340282366920938463463374607431768211456})",
       "invalid value: integer `340282366920938463463374607431768211456`, expected u128"},
      {R"({"ts_unix":5,"score":9223372036854775808})", "expected i64"},
      {R"([{"ts_unix":5}])", "invalid type: sequence, expected struct ActivityResult"},
      {R"({"ts_unix":5}{"ts_unix":6})", "trailing characters"},
      {R"({"ts_unix":5} x)", "trailing characters"},
      {R"({"ts_unix":5,)", "EOF while parsing"},
      {R"({"ts_unix":5,"typing_char_stats":{"correct":1,"incorrect":2,"extra":3}})", "missing field `missed`"},
      {R"({"ts_unix":5,"typing_char_stats":[]})", "expected struct TypingCharStats"},
      {R"({"ts_unix":5,"typing_char_stats":{"correct":1,"correct":1}})", "duplicate field `correct`"},
      {R"({"ts_unix":5,"poker_decision":{"strategy_version":"v","method":"m","recommended_action":"call",)"
       R"("acceptable_actions":[]}})",
       "missing field `confidence`"},
      {R"({"ts_unix":5,"poker_decision":{"strategy_version":"v","method":"m","recommended_action":"call",)"
       R"("acceptable_actions":["call",3],"confidence":"low"}})",
       "invalid type: integer `3`, expected a string"},
      {R"({"ts_unix":5,"poker_decision":{"strategy_version":"v","method":"m","recommended_action":"call",)"
       R"("acceptable_actions":[],"confidence":"low","regret_points":65536}})",
       "expected u16"},
      {R"({"ts_unix":5,"poker_decision":{"strategy_version":"v","method":"m","recommended_action":"call",)"
       R"("acceptable_actions":[],"confidence":"low","retry_lineage":{"lineage_id":"l","attempt_id":"a",)"
       R"("retry_index":4294967296,"revealed_before_attempt":false}}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"ts_unix":5,"poker_decision":{"strategy_version":"v","method":"m","recommended_action":"call",)"
       R"("acceptable_actions":[],"confidence":"low","retry_lineage":{"lineage_id":"l","attempt_id":"a"}}})",
       "missing field `retry_index`"},
      {R"({"ts_unix":5,"poker_decision":"x"})", "expected struct PokerDecisionRecord"},
      {"{\"ts_unix\":5,\"prompt_id\":\"a\xFF\"}", "invalid unicode code point"},
  };
  for (const auto& c : cases) {
    auto r = ActivityResult::from_json(c.line);
    // Must stop the test if a line is accepted, since error() below is only meaningful on a failed
    // result. The entries after it are then not run.
    ASSERT_FALSE(r) << c.line;
    EXPECT_THAT(r.error().message(), HasSubstr(c.error)) << c.line;
  }
}

// The five keys given inside poker_decision are enough for it to be read; grade and retry_lineage
// must then come back empty rather than with a default value.
TEST(ActivityRead, PokerDecisionOptionalsMayBeMissing) {
  auto r = ActivityResult::from_json(
      R"({"ts_unix":5,"activity":"poker","poker_decision":{"strategy_version":"v","method":"m",)"
      R"("recommended_action":"fold","acceptable_actions":["fold"],"confidence":"medium"}})");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->poker_decision);
  EXPECT_FALSE(r->poker_decision->grade);
  EXPECT_FALSE(r->poker_decision->retry_lineage);
  EXPECT_EQ(r->poker_decision->acceptable_actions, std::vector<std::string>{"fold"});
}

// success and streak are the expected answers, not inputs; the stored flag under test is inside
// record.
struct SuccessCase {
  const char* name;
  ActivityResult record;
  bool success;
  bool streak;
};

// The success argument sets the stored flag, which the table deliberately lets disagree with the
// outcome to see which of the two wins.
ActivityResult chess(ChessResultMode mode, std::optional<ChessOutcome> outcome,
                     std::optional<ChessTerminalReason> reason, bool success) {
  ActivityResult r;
  r.activity = ActivityKind::Chess;
  r.chess_mode = mode;
  r.chess_outcome = outcome;
  r.chess_terminal_reason = reason;
  r.success = success;
  return r;
}

TEST(ActivitySuccess, SharedSuccessAndStreakRules) {
  using M = ChessResultMode;
  using O = ChessOutcome;
  using R = ChessTerminalReason;
  ActivityResult typing_done;
  typing_done.completed = true;
  ActivityResult typing_open;
  ActivityResult quiz_wrong_but_completed;
  // Only completed is set. For typing that is enough to count, for a quiz it is not.
  quiz_wrong_but_completed.activity = ActivityKind::Quiz;
  quiz_wrong_but_completed.completed = true;
  ActivityResult revealed_retry = poker_record();  // success, lineage revealed
  ActivityResult fresh_poker = poker_record();
  // The record was returned by value, so this changes its own lineage and leaves revealed_retry as
  // it is.
  fresh_poker.poker_decision->retry_lineage->revealed_before_attempt = false;
  ActivityResult no_lineage_poker = poker_record();
  no_lineage_poker.poker_decision->retry_lineage.reset();

  // A local bot game goes by outcome and reason together: a checkmate win needs the reason
  // Checkmate, a draw needs one such as Stalemate, and the flag is ignored both ways. A lichess
  // game goes by the outcome alone, and WaitingForBot counts. A puzzle goes by the flag, even
  // against its outcome. Poker with a revealed answer is the one case where the two results
  // differ.
  const SuccessCase cases[] = {
      {"local bot success flag but lost", chess(M::LocalBot, O::CheckmateLoss, R::Checkmate, true), false, false},
      {"local bot checkmate win", chess(M::LocalBot, O::CheckmateWin, R::Checkmate, false), true, true},
      {"local bot win without reason", chess(M::LocalBot, O::CheckmateWin, std::nullopt, true), false, false},
      {"local bot win with odd reason", chess(M::LocalBot, O::CheckmateWin, R::Stalemate, true), false, false},
      {"local bot stalemate draw", chess(M::LocalBot, O::Draw, R::Stalemate, false), true, true},
      {"local bot insufficient draw", chess(M::LocalBot, O::Draw, R::InsufficientMaterial, false), true, true},
      {"local bot aborted draw", chess(M::LocalBot, O::Draw, R::Aborted, true), false, false},
      {"local bot resignation win", chess(M::LocalBot, O::ResignationWin, R::Checkmate, true), false, false},
      {"lichess draw without flag", chess(M::LichessAi, O::Draw, std::nullopt, false), true, true},
      {"lichess resignation win", chess(M::LichessAi, O::ResignationWin, std::nullopt, false), true, true},
      {"lichess waiting for bot", chess(M::LichessAi, O::WaitingForBot, std::nullopt, false), true, true},
      {"lichess timeout loss", chess(M::LichessAi, O::TimeoutLoss, std::nullopt, false), false, false},
      {"lichess move submitted", chess(M::LichessAi, O::MoveSubmitted, std::nullopt, false), false, false},
      {"puzzle failed but flagged", chess(M::Puzzle, O::PuzzleFailed, std::nullopt, true), true, true},
      {"puzzle solved without flag", chess(M::Puzzle, O::PuzzleSolved, std::nullopt, false), false, false},
      {"completed typing", typing_done, true, true},
      {"unfinished typing", typing_open, false, false},
      {"completed quiz answered wrongly", quiz_wrong_but_completed, false, false},
      {"revealed poker retry", revealed_retry, true, false},
      {"fresh poker attempt", fresh_poker, true, true},
      {"poker without lineage", no_lineage_poker, true, true},
  };
  for (const auto& c : cases) {
    // The case name is printed on failure, because the loop reports the same source line for every
    // entry.
    EXPECT_EQ(c.record.counts_as_success(), c.success) << c.name;
    EXPECT_EQ(c.record.counts_for_streak(), c.streak) << c.name;
  }
}

TEST(ActivityRecord, PokerDetailsBehaveAsAValue) {
  ActivityResult a = poker_record();
  ActivityResult copy = a;
  EXPECT_EQ(copy, a);
  copy.poker_decision->grade = "blunder";  // a copy owns its own details
  EXPECT_NE(copy, a);
  // A fresh record serves as the reference, which shows that the edit made through the copy did
  // not reach the original.
  EXPECT_EQ(a.poker_decision->grade, poker_record().poker_decision->grade);
  ActivityResult moved = std::move(copy);
  EXPECT_EQ(moved.poker_decision->grade, "blunder");
  std::optional<PokerDecisionRecord> none;
  // Assigning an empty optional object and assigning std::nullopt are different expressions in
  // C++, so both are tried; each must clear the details.
  moved.poker_decision = none;
  EXPECT_FALSE(moved.poker_decision);
  EXPECT_NE(moved, a);
  // Assigns a plain record, not an optional, to a field that is empty at this point, so the
  // assignment has to create the details again.
  moved.poker_decision = *a.poker_decision;
  EXPECT_EQ(moved.poker_decision, a.poker_decision);
  moved.poker_decision = std::nullopt;
  EXPECT_EQ(moved.poker_decision, std::nullopt);
}

TEST(ActivityEnums, SpellingsRoundTripInOrder) {
  EXPECT_EQ(to_string(ChessOutcome::NetworkError), "network_error");
  // Pins the enumerator's position as well as its spelling: adding a value ahead of TimeoutWin
  // shifts its number and fails here.
  EXPECT_EQ(static_cast<int>(ChessOutcome::TimeoutWin), 10);
  EXPECT_EQ(from_string<ChessResultMode>("lichess_ai"), ChessResultMode::LichessAi);
  EXPECT_EQ(from_string<ChessTerminalReason>("fifty_move_rule"), ChessTerminalReason::FiftyMoveRule);
  // Matching is case-sensitive, and an unknown spelling gives an empty result instead of a
  // fallback value.
  EXPECT_EQ(from_string<typing::Difficulty>("Easy"), std::nullopt);
  EXPECT_EQ(typing::to_string(typing::Difficulty::Hard), "hard");
}

// The bound is the typing builder's ts_unix. The test relies on the machine's clock being set: one
// that restarted from zero would fail it.
TEST(ActivityClock, NowIsAfterTheRecordsOfThisCentury) { EXPECT_GT(now_unix(), 1700000000u); }

}  // namespace
}  // namespace kelpyard::activity
