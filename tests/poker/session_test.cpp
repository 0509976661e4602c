/*
 * Drives quiz sessions through their life: start from a drill, pause, answer by key, retry, and
 * export as a result or an activity record. Time is passed in as arguments, a monotonic instant
 * for durations and Unix seconds for stamps, so nothing has to sleep. The first accepted key
 * freezes the evaluation, the elapsed time and the answer stamp until a retry opens a new attempt
 * in the same lineage. A session exported without an answer counts as a timeout. The content id is
 * a hash of what the drill asks, so it stays the same across sessions and retries.
 */
#include "poker/session.h"

#include <regex>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/json.h"
#include "poker/drill.h"
#include "poker/table.h"

namespace kelpyard::poker {
namespace {

using namespace std::chrono_literals;
using A = PokerAction;
using M = PokerMode;

// With no mode given, the counter picks it from the rotation; with a mode given, the counter only
// varies the drill within that mode. Errors are thrown so that they end the test with their text.
PokerDrill drill(std::optional<M> mode, uint64_t counter) {
  auto d = try_generate_drill_with_options(
      0, counter, PokerTrainerOptions{std::string(kBuiltinTableId), builtin_default_table(), mode});
  if (!d) throw std::runtime_error(d.error().to_string());
  return std::move(*d);
}

// Start instant for the sessions here. Other instants are written as offsets from it, so the
// expected durations can be read straight off the code.
const time::MonoInstant t0 = time::MonoInstant{} + 1000s;
// Wall-clock seconds, kept apart from the monotonic time: they end up in record stamps and play no
// part in durations.
constexpr uint64_t kNowUnix = 1'800'000'000;

// Returns a reference into the drill, so the drill has to outlive it; do not pass a temporary.
// Throws if no action has the grade, which shows that the chosen drill no longer suits the test.
const StrategyActionEvaluation& graded(const PokerDrill& d, PokerDecisionGrade grade) {
  for (const auto& ev : d.strategy.actions) {
    if (ev.grade == grade) return ev;
  }
  throw std::runtime_error("no action with that grade");
}

// Exploit drill on the flop facing a bet of 9 (counter 7 of the rotation).
PokerDrill flop_decision() { return drill(std::nullopt, 7); }

TEST(PokerSession, AnswerKeysAndFrozenEvaluation) {
  PokerSession s = PokerSession::start(flop_decision(), t0).value();
  // A key that matches no option gives no evaluation and does not count as an attempt.
  EXPECT_FALSE(s.submit_shortcut('x', t0 + 1s, kNowUnix).has_value());
  EXPECT_FALSE(s.answered());
  EXPECT_EQ(s.attempts(), 0u);

  // The upper-case form of a letter shortcut answers that option.
  auto first = s.submit_shortcut('F', t0 + 3s, kNowUnix);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->selected_answer, PokerAnswer::of_action(A::fold));
  EXPECT_TRUE(s.answered());
  EXPECT_EQ(s.attempts(), 1u);
  // Asked at 50 seconds, the session still reports the 3 seconds at which the answer came.
  EXPECT_EQ(s.elapsed(t0 + 50s), 3s);

  // Another option afterwards returns the first evaluation; nothing changes.
  auto second = s.submit_shortcut('c', t0 + 9s, kNowUnix + 6);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(s.attempts(), 1u);
  // The stamp is that of the first answer, neither the second key's six seconds later nor the time
  // of this call.
  EXPECT_EQ(s.result(t0 + 60s, kNowUnix + 60).answered_at_unix, kNowUnix);
  // An unknown key after the answer is still ignored.
  EXPECT_FALSE(s.submit_shortcut('z', t0 + 9s, kNowUnix).has_value());
}

// Nothing is answered here, so the export has to describe an attempt without a choice. The time
// keeps running up to the instant passed in: 61 s + 250 ms becomes 61250 ms.
TEST(PokerSession, TimedOutAttemptRecord) {
  PokerSession s = PokerSession::start(flop_decision(), t0).value();
  activity::ActivityResult a = s.activity_result(t0 + 61s + 250ms, kNowUnix);
  EXPECT_EQ(a.ts_unix, kNowUnix);
  EXPECT_EQ(a.activity, activity::ActivityKind::Poker);
  EXPECT_EQ(a.prompt_id, s.drill().id);
  EXPECT_EQ(a.prompt_text, s.drill().question.prompt);
  EXPECT_FALSE(a.answer_text.has_value());
  EXPECT_FALSE(a.difficulty.has_value());
  EXPECT_EQ(a.duration_ms, 61250u);
  EXPECT_FALSE(a.completed);
  EXPECT_FALSE(a.success);
  // A timeout is not a success, yet it is not counted as an error or an attempt either.
  EXPECT_EQ(a.errors, 0u);
  EXPECT_EQ(a.attempts, 0u);
  EXPECT_EQ(a.score, 0);
  ASSERT_TRUE(a.poker_decision.has_value());
  const auto& d = *a.poker_decision;
  EXPECT_EQ(d.quality_band, "timeout");
  // The fields about the choice stay empty, not zero, so a timeout cannot be mistaken for a real
  // action with no regret. The mode, street and strategy fields are still filled in.
  EXPECT_FALSE(d.selected_action.has_value());
  EXPECT_FALSE(d.selected_amount_kind.has_value());
  EXPECT_FALSE(d.selected_amount_chips.has_value());
  EXPECT_FALSE(d.grade.has_value());
  EXPECT_FALSE(d.regret_points.has_value());
  EXPECT_EQ(d.mode, "exploit_decision");
  EXPECT_EQ(d.street, "flop");
  EXPECT_EQ(d.strategy_version, "kelpyard-training-heuristic-v1");
  EXPECT_EQ(d.method, "training heuristic");
  // Just one second has passed and the outcome is already "timeout": it follows from the missing
  // answer, not from a time limit.
  PokerResult r = s.result(t0 + 1s, kNowUnix);
  EXPECT_EQ(r.outcome, "timeout");
  EXPECT_FALSE(r.review.has_value());
  EXPECT_EQ(r.hand_class, "K8o");
}

TEST(PokerSession, DecisionRecords) {
  const PokerDrill d = flop_decision();
  // The same grade is written in two spellings, the band with an underscore and the grade text
  // with a space, so the table carries both.
  struct Case {
    PokerDecisionGrade grade;
    const char* band;
    const char* grade_text;
    bool success;
    uint64_t errors;
  };
  for (const Case& c : std::vector<Case>{
           {PokerDecisionGrade::optimal, "optimal", "optimal", true, 0},
           {PokerDecisionGrade::major_mistake, "major_mistake", "major mistake", false, 1}}) {
    const StrategyActionEvaluation& ev = graded(d, c.grade);
    PokerSession s = PokerSession::start(d, t0).value();
    // Finds the letter for the graded action. Check and call share 'c', which is why it is the
    // fallback.
    char key = ev.option.action == A::fold     ? 'f'
               : ev.option.action == A::raise  ? 'r'
               : ev.option.action == A::all_in ? 'a'
                                               : 'c';
    ASSERT_TRUE(s.submit_shortcut(key, t0 + 2s, kNowUnix));
    activity::ActivityResult a = s.activity_result(t0 + 30s, kNowUnix + 30);
    // The export happens 28 seconds after the answer, but both the stamp and the 2000 ms belong to
    // the answer.
    EXPECT_EQ(a.ts_unix, kNowUnix);
    EXPECT_EQ(a.duration_ms, 2000u);
    EXPECT_TRUE(a.completed);
    EXPECT_EQ(a.success, c.success);
    EXPECT_EQ(a.errors, c.errors);
    EXPECT_EQ(a.attempts, 1u);
    EXPECT_EQ(a.score, 3 - static_cast<int64_t>(c.grade));
    // The readable answer uses the display name, while the decision record further down uses the
    // JSON name of the same action.
    EXPECT_EQ(a.answer_text, std::string(display(ev.option.action)));
    const auto& rec = *a.poker_decision;
    EXPECT_EQ(rec.quality_band, c.band);
    EXPECT_EQ(rec.grade, c.grade_text);
    EXPECT_EQ(rec.regret_points, ev.regret_points);
    EXPECT_EQ(rec.selected_action, std::string(json_name(ev.option.action)));
    const char* kind = ev.option.amount.kind == PokerActionAmount::Kind::none  ? "none"
                       : ev.option.amount.kind == PokerActionAmount::Kind::add ? "add"
                                                                               : "to";
    EXPECT_EQ(rec.selected_amount_kind, kind);
    // An action without an amount leaves the chip count empty; writing 0 would look like a real
    // amount.
    if (ev.option.amount.kind == PokerActionAmount::Kind::none) {
      EXPECT_FALSE(rec.selected_amount_chips.has_value());
    } else {
      EXPECT_EQ(rec.selected_amount_chips, ev.option.amount.chips);
    }
  }
}

TEST(PokerSession, RecordJsonLine) {
  PokerSession s = PokerSession::start(flop_decision(), t0).value();
  ASSERT_TRUE(s.submit_shortcut('c', t0 + 1500ms, kNowUnix));
  std::string line = s.activity_result(t0 + 5s, kNowUnix).to_json();
  const PokerDrill& d = s.drill();
  // The position is fixed by the order of the drill's actions, so the assertion below guards
  // against comparing the wrong action.
  const auto& call = d.strategy.actions[1];
  ASSERT_EQ(call.option.action, A::call);
  // Builds the inside of a JSON array: the first name gets an opening quote alone, later ones get
  // a comma before it, as in "call","raise".
  std::string acceptable;
  for (A act : d.strategy.acceptable_actions) {
    acceptable += (acceptable.empty() ? "\"" : ",\"") + std::string(json_name(act)) + "\"";
  }
  // Doubled braces print as single ones. The whole object is written out in order because it is
  // searched for as one piece of text, so a renamed, moved or added field inside it makes the
  // search fail. The band takes the JSON name of the grade, the grade field its display text.
  const std::string expected_decision = fmt::format(
      "\"poker_decision\":{{\"mode\":\"exploit_decision\",\"street\":\"flop\",\"position\":\"{}\","
      "\"quality_band\":\"{}\",\"content_id\":\"{}\",\"retry_lineage\":{{\"lineage_id\":\"{}\","
      "\"attempt_id\":\"{}\",\"retry_index\":0,\"revealed_before_attempt\":false}},"
      "\"strategy_version\":\"kelpyard-training-heuristic-v1\",\"method\":\"training heuristic\","
      "\"recommended_action\":\"{}\",\"acceptable_actions\":[{}],\"selected_action\":\"call\","
      "\"selected_amount_kind\":\"add\",\"selected_amount_chips\":{},\"grade\":\"{}\","
      "\"regret_points\":{},\"confidence\":\"{}\"}}",
      json_name(d.spot.hero_position), json_name(call.grade), drill_content_id(d).value(), s.lineage_id(),
      s.attempt_id(), json_name(d.strategy.recommended_action), acceptable, call.option.amount.chips,
      display(call.grade), call.regret_points, json_name(d.strategy.confidence));
  EXPECT_NE(line.find(expected_decision), std::string::npos) << line;
  EXPECT_NE(line.find("\"activity\":\"poker\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"duration_ms\":1500"), std::string::npos) << line;
}

TEST(PokerSession, TypedAnswerRecords) {
  PokerDrill d = drill(M::pot_odds, 0);
  const PokerAnswer right = d.question.expected_answer;
  // Runs the same drill twice, once answered rightly and once wrongly, each time in a fresh
  // session because an answer cannot be changed.
  for (bool correct : {true, false}) {
    PokerSession s = PokerSession::start(d, t0).value();
    char key = 0;
    for (const auto& o : d.question.options) {
      // Picks the first option whose rightness equals the wanted one: the right option when
      // correct is true, the first wrong one when it is false. If none fits, the key stays 0 and
      // the assertion on the submit stops the test.
      if ((o.answer == right) == correct) {
        key = o.shortcut;
        break;
      }
    }
    auto e = s.submit_shortcut(key, t0 + 1s, kNowUnix);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->correct, correct);
    activity::ActivityResult a = s.activity_result(t0 + 2s, kNowUnix);
    // Typed answers use their own two bands, and the action, grade and regret fields stay empty
    // although an answer was given.
    EXPECT_EQ(a.poker_decision->quality_band, correct ? "correct" : "incorrect");
    EXPECT_FALSE(a.poker_decision->selected_action.has_value());
    EXPECT_FALSE(a.poker_decision->selected_amount_kind.has_value());
    EXPECT_FALSE(a.poker_decision->grade.has_value());
    EXPECT_FALSE(a.poker_decision->regret_points.has_value());
    EXPECT_TRUE(a.answer_text->ends_with("%"));
    EXPECT_EQ(a.score, correct ? 3 : 0);
    EXPECT_EQ(a.errors, correct ? 0u : 1u);
    EXPECT_EQ(a.success, correct);
    PokerResult r = s.result(t0 + 2s, kNowUnix);
    EXPECT_EQ(r.expected_answer, right);
    EXPECT_EQ(r.review, e->review);
  }
}

TEST(PokerSession, RetriesFormOneLineage) {
  PokerSession s = PokerSession::start(flop_decision(), t0).value();
  const std::string lineage = s.lineage_id();
  const std::string first_attempt = s.attempt_id();
  // The layout of a random UUID: the third group starts with the version digit 4, the fourth with
  // one of 8, 9, a or b.
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  EXPECT_TRUE(std::regex_match(lineage, uuid)) << lineage;
  EXPECT_NE(lineage, first_attempt);
  // Taken before any answer, to show later that answers and retries leave the content id alone.
  const std::string content = s.result(t0, kNowUnix).content_id;
  ASSERT_TRUE(s.submit_shortcut('f', t0 + 1s, kNowUnix));
  // A retry clears the evaluation and the attempt count and restarts the clock at the given
  // instant, so at 12 seconds the elapsed time is 2 seconds. The lineage id is kept and the
  // attempt id replaced.
  s.retry(t0 + 10s);
  EXPECT_FALSE(s.answered());
  EXPECT_EQ(s.attempts(), 0u);
  EXPECT_FALSE(s.evaluation().has_value());
  EXPECT_EQ(s.elapsed(t0 + 12s), 2s);
  const std::string second_attempt = s.attempt_id();
  // This second retry follows an attempt that was never answered. The record still says the answer
  // was revealed, because the answer in the first attempt counts for the whole lineage.
  s.retry(t0 + 20s);
  PokerResult r = s.result(t0 + 21s, kNowUnix);
  EXPECT_EQ(r.retry_lineage.retry_index, 2u);
  EXPECT_TRUE(r.retry_lineage.revealed_before_attempt);
  EXPECT_EQ(r.retry_lineage.lineage_id, lineage);
  EXPECT_NE(r.retry_lineage.attempt_id, first_attempt);
  EXPECT_NE(r.retry_lineage.attempt_id, second_attempt);
  EXPECT_EQ(r.content_id, content);
  // A retry after the answer was revealed never keeps a streak going.
  ASSERT_TRUE(s.submit_shortcut('f', t0 + 22s, kNowUnix));
  EXPECT_FALSE(s.activity_result(t0 + 23s, kNowUnix).counts_for_streak());
}

// Pauses work by moving the start forward. Ten seconds at the 4-second mark would put it at 10, so
// it stops at 4 and the elapsed time is 0. One more second at mark 7 moves it to 5, leaving 2.
// Answering at 9 then freezes 4 seconds.
TEST(PokerSession, PausesAndElapsedTime) {
  PokerSession s = PokerSession::start(flop_decision(), t0).value();
  EXPECT_EQ(s.elapsed(t0 + 4s), 4s);
  s.pause_for(10s, t0 + 4s);  // never moves the start into the future
  EXPECT_EQ(s.elapsed(t0 + 4s), 0s);
  EXPECT_EQ(s.elapsed(t0 + 7s), 3s);
  s.pause_for(1s, t0 + 7s);
  EXPECT_EQ(s.elapsed(t0 + 7s), 2s);
  s.pause_for(0s, t0 + 7s);
  EXPECT_EQ(s.elapsed(t0 + 7s), 2s);
  // A clock reading before the start gives zero, not a negative time.
  EXPECT_EQ(s.elapsed(t0), 0s);
  ASSERT_TRUE(s.submit_shortcut('f', t0 + 9s, kNowUnix));
  s.pause_for(5s, t0 + 20s);  // answered: frozen
  EXPECT_EQ(s.elapsed(t0 + 20s), 4s);
  EXPECT_EQ(s.result(t0 + 99s, kNowUnix).elapsed_ms, 4000u);
}

TEST(PokerSession, ContentId) {
  PokerDrill d = drill(M::range_read, 3);
  PokerSession a = PokerSession::start(d, t0).value();
  PokerSession b = PokerSession::start(d, t0).value();
  const std::string id = a.result(t0, kNowUnix).content_id;
  EXPECT_EQ(id, b.result(t0, kNowUnix).content_id);
  // An ordered object keeps the keys as inserted. The hash covers the compact text, so the same
  // fields in another order would give a different id.
  json::Ordered record = json::Ordered::object();
  record["version"] = "poker-content-v1";
  record["spot"] = to_json(d.spot);
  record["strategy"] = to_json(d.strategy);
  record["question"] = to_json(d.question);
  record["target_seconds"] = d.target_seconds;
  // The version is in the hashed text and also in front of the hash.
  EXPECT_EQ(id, "poker-content-v1:" + crypto::sha256_hex(json::dump_compact(record)).value());
  EXPECT_TRUE(json::dump_compact(record).starts_with("{\"version\":\"poker-content-v1\",\"spot\":{"));
  // Ids, seeds and counters are not content.
  PokerDrill renamed = d;
  renamed.id = "poker-range-read-other";
  renamed.seed = 99;
  renamed.counter = 42;
  EXPECT_EQ(PokerSession::start(renamed, t0).value().result(t0, kNowUnix).content_id, id);
  // Another counter in the same mode gives different content and so a different id, which shows
  // that the hash does depend on the drill.
  EXPECT_NE(drill_content_id(drill(M::range_read, 4)).value(), id);
}

TEST(PokerSessionDeathTest, RefusesAnUnvalidatedDrill) {
  PokerDrill d = flop_decision();
  // Breaks the match between mode and target time. The session ends the process here instead of
  // returning an error, so the check needs a death test, which runs the statement in a child
  // process and matches its error output.
  d.target_seconds = 1;
  EXPECT_DEATH((void)PokerSession::start(d, t0), "poker session requires a validated drill: poker drill target "
                                    "does not match its mode");
}

}  // namespace
}  // namespace kelpyard::poker
