/*
 * Checks what happens to a drill once it ends: whether its result is stored, how it moves the
 * streak, history and XP, which status line and telemetry properties come out, and which activity
 * is offered next. The recording tests build a Kept, lend its fields to record_result through
 * book(), and pass a separate recorded flag that stands for one session. The store is a callback,
 * so a vector can take the place of stats::append_result; the typing road test near the end uses
 * the real one. Times are fixed values passed in, which keeps deadlines and durations exact.
 */
#include "pane/update/flow.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "support/record_builders.h"
#include "support/scratch.h"
#include "stats/store.h"
#include "core/xp.h"

namespace kelpyard::pane {
namespace {

using namespace std::chrono_literals;
using activity::ActivityKind;
using activity::ActivityResult;
using testing::poker_answer;
using testing::quiz_answer;
using testing::typing_sprint;

// One clock reading serves both record_result, through opts(), and the progress contexts the tests
// expect, so the two can be compared for equality.
constexpr std::int64_t kNow = 1'700'000'000;

// Takes the place of the results file. Accepted results pile up in call order, so a test can check
// both how often the callback ran and what it was given.
struct FakeStore {
  std::vector<ActivityResult> saved;
  bool fail = false;
  SaveResultFn fn() {
    // The lambda keeps a pointer to this store, so the store must outlive the callback and stay
    // where it is. It reads fail when called, so a change made after fn() still takes effect.
    return [this](const ActivityResult& r) -> Status {
      if (fail) return fail_status();
      saved.push_back(r);
      return {};
    };
  }
  static Status fail_status() { return kelpyard::fail("failed to append to results file /x/stats.jsonl"); }
};

RecordOptions opts(bool no_stats = false) {
  RecordOptions o;
  o.no_stats = no_stats;
  o.track_id = "focus";
  o.track_label = "Focus";
  o.now_unix = kNow;
  return o;
}

// The fractions show how the status line drops decimals: 61.25 appears as 61 and 87.4 as 87%. Both
// lie below one half, so they do not tell rounding from truncation.
ActivityResult finished_sprint() {
  ActivityResult r = typing_sprint(61.25, 96.0, 1);
  r.raw_wpm = 64.0;
  r.pace_consistency = 87.4;
  return r;
}

// What the pane keeps of the results it has seen, as record_result changes it.
struct Kept {
  HistoryState history;
  std::optional<ResultRewardSummary> result_reward;
  // Lends the fields instead of a snapshot: tests pass this temporary to record_result and then
  // read the changes from Kept itself. The Kept must therefore outlive any use of the returned
  // ResultBook.
  ResultBook book() { return {history, result_reward}; }
};

// ---------------------------------------------------------------- recording

TEST(RecordResult, SavesOnceUpdatesStreakRecordsAndReward) {
  Kept book;
  const std::vector<ActivityResult> earlier = {typing_sprint(40, 90, 2)};
  book.history.summary = HistorySummary::of(earlier);
  // Assigning the summary leaves the streak alone, so the matching start value is set by hand.
  book.history.success_streak = 1;
  FakeStore store;
  bool recorded = false;
  const ActivityResult r = finished_sprint();

  const RecordOutcome out = record_result(book.book(), recorded, r, opts(), store.fn());
  EXPECT_EQ(out.kind, RecordKind::recorded);
  EXPECT_TRUE(recorded);
  ASSERT_EQ(store.saved.size(), 1u);
  EXPECT_EQ(store.saved[0], r);
  EXPECT_EQ(book.history.success_streak, 2u);
  ASSERT_EQ(book.history.summary.record_count(), 2u);
  EXPECT_EQ(book.history.summary.recent().back(), r);
  // The expected award uses the streak that includes this success, 1 + 1 = 2, not the one the
  // session began with. Computing the total keeps the test independent of the exact XP formula.
  const uint64_t xp_total = xp::award_for_result(r, 2).total;
  EXPECT_EQ(out.status,
            fmt::format("61 wpm | raw 64 | acc 96% | pace 87% | +{} XP | Enter next | r retry", xp_total));
  EXPECT_EQ(out.xp, xp_total);
  ASSERT_TRUE(book.result_reward.has_value());
  EXPECT_EQ(book.result_reward->streak, 2u);
  EXPECT_EQ(book.result_reward->track_label, "Focus");
  EXPECT_EQ(book.history.progress_context, progress_context_from_records(std::vector<ActivityResult>{earlier[0], r}, kNow));
  EXPECT_EQ(out.flow, ProductFlow::result);
  EXPECT_TRUE(out.may_back_up);
  EXPECT_EQ(out.completed_reason, "completed");

  // A second call for the same session writes and changes nothing.
  const Kept before = book;
  // The flag is still true from the first call, and that is what stops this one; the same book
  // with a fresh flag would count the result again. Fields are compared one by one because Kept
  // defines no equality.
  const RecordOutcome again = record_result(book.book(), recorded, r, opts(), store.fn());
  EXPECT_EQ(again.kind, RecordKind::already_recorded);
  EXPECT_EQ(store.saved.size(), 1u);
  EXPECT_EQ(book.history.summary, before.history.summary);
  EXPECT_EQ(book.history.success_streak, before.history.success_streak);
  EXPECT_FALSE(again.completed_properties.has_value());
}

// A result the results file did not take is shown and said to be unsaved,
// and counts for nothing: no record, no streak, no XP, no level.
TEST(RecordResult, FailedAppendShowsTheResultAndCountsNothing) {
  Kept book;
  book.history.success_streak = 3;
  FakeStore store;
  // Must be set before record_result runs the callback. The error text then has to reach
  // save_error word for word.
  store.fail = true;
  bool recorded = false;
  const RecordOutcome out = record_result(book.book(), recorded, quiz_answer(true), opts(), store.fn());
  EXPECT_EQ(out.kind, RecordKind::recorded);
  EXPECT_EQ(out.status, "Done +1 | Enter/n | Progress not saved");
  ASSERT_TRUE(out.save_error.has_value());
  EXPECT_EQ(out.save_error->message(), "failed to append to results file /x/stats.jsonl");
  EXPECT_FALSE(out.may_back_up);  // never queued for backup
  EXPECT_EQ(book.history.summary.record_count(), 0u);
  EXPECT_EQ(book.history.success_streak, 3u);
  EXPECT_EQ(out.xp, 0u);
  ASSERT_TRUE(book.result_reward.has_value());
  EXPECT_EQ(book.result_reward->xp, 0u);
  // The answer was correct, yet the reward shows the old streak of 3 and not 4. Level 1 at 0
  // percent matches a history that still holds no records.
  EXPECT_EQ(book.result_reward->streak, 3u);
  EXPECT_EQ(book.result_reward->level, 1u);
  EXPECT_EQ(book.result_reward->level_percent, 0u);
  EXPECT_EQ(book.result_reward->track_trend, TrackTrend::not_measured);
  // The flag is set although the append failed, so another call for this session takes the
  // already_recorded path and does not try to save again.
  EXPECT_TRUE(recorded);
  // A typing result says so in its status too, with nothing earned.
  bool typed = false;
  // A fresh flag makes this a new session on the same book. The status is checked in pieces: the
  // zero award must stay visible, and the warning must come last.
  const RecordOutcome sprint = record_result(book.book(), typed, finished_sprint(), opts(), store.fn());
  EXPECT_NE(sprint.status.find("+0 XP"), std::string::npos) << sprint.status;
  EXPECT_TRUE(sprint.status.ends_with(" | Progress not saved")) << sprint.status;
  EXPECT_EQ(book.history.summary.record_count(), 0u);
}

TEST(RecordResult, NoStatsWritesNothingButStillCountsAndMayBackUp) {
  Kept book;
  FakeStore store;
  bool recorded = false;
  // With no_stats the callback is not run at all, which differs from a failed append: the history
  // still gains its record, backup stays allowed, and the status carries no warning.
  const RecordOutcome out = record_result(book.book(), recorded, finished_sprint(), opts(true), store.fn());
  EXPECT_TRUE(store.saved.empty());
  EXPECT_EQ(out.status.find("Progress not saved"), std::string::npos);
  EXPECT_TRUE(out.may_back_up);
  EXPECT_EQ(book.history.summary.record_count(), 1u);
}

TEST(RecordResult, UntouchedDrillIsSkipped) {
  Kept book;
  book.history.success_streak = 4;
  FakeStore store;
  bool recorded = false;
  ActivityResult idle;
  idle.activity = ActivityKind::Typing;
  // No characters and no keypresses mark a typing drill as idle. Skipping it uses up the session's
  // flag but leaves the streak at 4, neither extended nor broken, and telemetry gets the reason
  // timeout_skipped.
  idle.chars = 0;
  idle.keypresses = 0;
  const RecordOutcome out = record_result(book.book(), recorded, idle, opts(), store.fn());
  EXPECT_EQ(out.kind, RecordKind::skipped_empty);
  EXPECT_TRUE(recorded);
  EXPECT_EQ(out.status, "Skipped idle drill | Enter/n | Esc quits");
  EXPECT_EQ(out.flow, ProductFlow::recommended);
  EXPECT_TRUE(store.saved.empty());
  EXPECT_EQ(book.history.summary.record_count(), 0u);
  EXPECT_EQ(book.history.success_streak, 4u);
  EXPECT_FALSE(out.may_back_up);
  ASSERT_TRUE(out.completed_properties.has_value());
  EXPECT_EQ(json::dump_compact(*out.completed_properties),
            R"({"activity":"typing","completed":false,"duration_ms":0,"reason":"timeout_skipped",)"
            R"("score":0,"streak":4,"success":false})");
}

TEST(RecordResult, PokerIsNeverSkippedAndCountsTheRun) {
  Kept book;
  FakeStore store;
  bool recorded = false;
  // Only the kind is filled in, much like the idle typing drill that gets skipped, so here the
  // kind decides that the result counts. It adds an attempt without a success.
  ActivityResult timed_out;
  timed_out.activity = ActivityKind::Poker;  // no answer at all
  const RecordOutcome out = record_result(book.book(), recorded, timed_out, opts(), store.fn());
  EXPECT_EQ(out.kind, RecordKind::recorded);
  EXPECT_EQ(out.status, fmt::format("Q review | +{} XP | Enter/n next | r retry", out.xp));
  EXPECT_EQ(book.history.run_attempts, 1u);
  EXPECT_EQ(book.history.run_successes, 0u);

  bool again = false;
  ActivityResult good = poker_answer(true);
  good.poker_decision->quality_band = "strong";
  const RecordOutcome second = record_result(book.book(), again, good, opts(), store.fn());
  // The prefix "Q strong | " is exactly 11 characters long, so the check covers the quality band
  // and leaves the XP amount open. A result without an answer showed "review" in the same place.
  EXPECT_EQ(second.status.substr(0, 11), "Q strong | ");
  EXPECT_EQ(book.history.run_attempts, 2u);
  EXPECT_EQ(book.history.run_successes, 1u);
  EXPECT_EQ(store.saved.size(), 2u);
}

TEST(RecordResult, StreakBreaksOnAMiss) {
  Kept book;
  book.history.success_streak = 3;
  bool recorded = false;
  FakeStore store;
  const RecordOutcome out = record_result(book.book(), recorded, quiz_answer(false), opts(), store.fn());
  // A single miss takes the streak from 3 straight to 0; it is not lowered step by step.
  EXPECT_EQ(book.history.success_streak, 0u);
  EXPECT_EQ(out.status, "Review | Enter/n | answer");
}

TEST(RecordResult, LocalOnlyResultIsSavedWithoutTelemetry) {
  Kept book;
  bool recorded = false;
  FakeStore store;
  ActivityResult r = quiz_answer(true, "codebase/q1");
  // The mark cuts off telemetry, not storage: the callback still receives the result, while both
  // the completed and the started properties come back as an empty optional. A new event for
  // drills needs the same check.
  r.local_only = true;
  const RecordOutcome out = record_result(book.book(), recorded, r, opts(), store.fn());
  EXPECT_EQ(store.saved.size(), 1u);
  EXPECT_FALSE(out.completed_properties.has_value());
  EXPECT_FALSE(activity_started_properties(r, cli::ActivityArg::Quiz, "next", DrillContext::standalone,
                                           PaneScreen::activity, ProductFlow::in_progress)
                   .has_value());
}

TEST(ResultStatusText, Cases) {
  ActivityResult no_pace = finished_sprint();
  // Missing accuracy and pace print as -- and keep their labels, so the line holds its layout. The
  // expected XP comes from this same trimmed result.
  no_pace.pace_consistency.reset();
  no_pace.accuracy.reset();
  const auto xp0 = xp::award_for_result(no_pace, 1).total;
  EXPECT_EQ(result_status_text(no_pace, 1, false),
            fmt::format("61 wpm | raw 64 | acc -- | pace -- | +{} XP | Enter next | r retry", xp0));
  ActivityResult quiz = quiz_answer(true);
  quiz.score = 3;
  EXPECT_EQ(result_status_text(quiz, 1, false), "Done +3 | Enter/n");
  // A successful quiz with score 0 still reads +1, while score 3 reads +3, so the gain on display
  // does not drop below 1.
  quiz.score = 0;
  EXPECT_EQ(result_status_text(quiz, 1, true), "Done +1 | Enter/n | Progress not saved");
  ActivityResult half = typing_sprint(30, 80, 4);
  // An unfinished sprint loses the speed line altogether, despite its 30 wpm, and gets the same
  // text as a missed quiz.
  half.completed = half.success = false;
  half.score = 0;
  EXPECT_EQ(result_status_text(half, 0, false), "Review | Enter/n | answer");
}

// ---------------------------------------------------------------- telemetry

TEST(Telemetry, CompletedPropertiesForPokerAndDurationCap) {
  ActivityResult p = poker_answer(true, "range_read", "river");
  // 2^100 does not fit a signed 64-bit integer, so the duration is capped at 2^63 - 1 =
  // 9223372036854775807. A plain narrowing cast would keep the low 64 bits, which are all zero
  // here, and report 0 ms.
  p.duration_ms = static_cast<unsigned __int128>(1) << 100;
  EXPECT_EQ(json::dump_compact(*activity_completed_properties(p, "completed", 7)),
            R"({"activity":"poker","completed":true,"duration_ms":9223372036854775807,"mode":"range_read",)"
            R"("reason":"completed","score":1,"streak":7,"street":"river","success":true})");
  // A mode or street that is not recognised is left out of the properties instead of being passed
  // on as free text. The miss still sends a score of 0.
  ActivityResult odd = poker_answer(false, "unknown_mode", "showdown");
  const auto props = *activity_completed_properties(odd, "completed", 0);
  EXPECT_FALSE(props.contains("mode"));
  EXPECT_FALSE(props.contains("street"));
  EXPECT_EQ(props["score"], 0);
}

TEST(Telemetry, StartedProperties) {
  // The activity property follows the selection argument, "recommended", and not the kind held by
  // the default result. Keys are dumped in alphabetical order, so a new property belongs at its
  // sorted place in this string.
  EXPECT_EQ(json::dump_compact(*activity_started_properties(ActivityResult{}, cli::ActivityArg::Recommended,
                                                            "initial", DrillContext::agent_wait,
                                                            PaneScreen::activity, ProductFlow::in_progress)),
            R"({"activity":"recommended","drill_context":"agent_wait","product_flow":"in_progress",)"
            R"("screen":"activity","source":"initial"})");
}

TEST(CompletionDeadline, OnlyAfterTypingOrQuizOnTheActivityScreen) {
  const auto now = time::MonoInstant(std::chrono::hours(5));
  using A = config::CompletionAction;
  EXPECT_EQ(completion_deadline(PaneScreen::activity, ProductFlow::result, true, A::NextRecommendation, 2000, now),
            now + 2000ms);
  // A delay of 0 yields a deadline equal to now, which is due at once and is not the same as
  // having no deadline. The four refusals that follow each spoil one condition: the action, the
  // screen, the flow or the flag.
  EXPECT_EQ(completion_deadline(PaneScreen::activity, ProductFlow::result, true, A::ReturnToAgent, 0, now), now);
  EXPECT_FALSE(completion_deadline(PaneScreen::activity, ProductFlow::result, true, A::ShowResult, 2000, now));
  EXPECT_FALSE(completion_deadline(PaneScreen::help, ProductFlow::result, true, A::ReturnToAgent, 2000, now));
  EXPECT_FALSE(completion_deadline(PaneScreen::activity, ProductFlow::recommended, true, A::ReturnToAgent, 2000, now));
  EXPECT_FALSE(completion_deadline(PaneScreen::activity, ProductFlow::result, false, A::ReturnToAgent, 2000, now));
  // UINT64_MAX milliseconds do not fit a signed 64-bit count, so adding them directly would go
  // wrong. The test asks only that a deadline exists, not which instant it is.
  EXPECT_TRUE(completion_deadline(PaneScreen::activity, ProductFlow::result, true, A::ReturnToAgent, UINT64_MAX, now));
}

// ---------------------------------------------------------------- recommendations

TEST(Recommendations, AlternativesCycleAndCarryTheirReason) {
  EXPECT_EQ(alternative_activity(ActivityKind::Quiz), ActivityKind::Chess);
  EXPECT_EQ(alternative_activity(ActivityKind::Chess), ActivityKind::Typing);
  EXPECT_EQ(alternative_activity(ActivityKind::Typing), ActivityKind::Quiz);
  // Poker stands outside the cycle: it leads to Typing, and none of the other three leads back to
  // it.
  EXPECT_EQ(alternative_activity(ActivityKind::Poker), ActivityKind::Typing);

  recommendation::Recommendation card;
  card.activity = ActivityKind::Quiz;
  std::vector<ActivityKind> seen;
  for (int i = 0; i < 4; ++i) {
    // Feeding each card back in as the current one walks the cycle: Quiz gives Chess, then Typing,
    // then Quiz, and the fourth step gives Chess again. The selection stays at Typing throughout,
    // so a request for an alternative wins over it.
    card = prepare_recommendation(HistorySummary{}, WaitBudget{60, 3}, std::nullopt, card, true, false,
                                  cli::ActivityArg::Typing, config::TrainingGoal::Balanced);
    seen.push_back(card.activity);
    EXPECT_EQ(card.reason, kAlternativeReason);
  }
  EXPECT_EQ(seen, (std::vector<ActivityKind>{ActivityKind::Chess, ActivityKind::Typing, ActivityKind::Quiz,
                                             ActivityKind::Chess}));
}

TEST(Recommendations, PinnedActivityAndInput) {
  // A true first argument lifts the pin even though Chess is selected. With false there is always
  // an activity in these cases, and Recommended resolves to Typing.
  EXPECT_FALSE(pinned_activity(true, cli::ActivityArg::Chess).has_value());
  EXPECT_EQ(pinned_activity(false, cli::ActivityArg::Recommended), ActivityKind::Typing);
  EXPECT_EQ(pinned_activity(false, cli::ActivityArg::Poker), ActivityKind::Poker);
  EXPECT_EQ(goal_activity(config::TrainingGoal::Focus), ActivityKind::Typing);
  EXPECT_EQ(goal_activity(config::TrainingGoal::DeveloperKnowledge), ActivityKind::Quiz);
  EXPECT_FALSE(goal_activity(config::TrainingGoal::Balanced).has_value());

  // Records run from oldest to newest. Counting back from the end finds the correct quiz and the
  // sprint before it reaches the missed quiz, hence a streak of 2.
  const std::vector<ActivityResult> records = {quiz_answer(false), typing_sprint(50, 95, 0), quiz_answer(true)};
  const auto in = recommendation_input(HistorySummary::of(records), WaitBudget{45, 6}, ActivityKind::Quiz,
                                       ActivityKind::Chess, config::TrainingGoal::Focus);
  EXPECT_EQ(in.records.size(), 3u);
  EXPECT_EQ(in.current_streak, 2u);
  EXPECT_EQ(in.wait_budget_seconds, 45u);
  EXPECT_EQ(in.wait_samples, 6u);
  EXPECT_EQ(in.paused_activity, ActivityKind::Quiz);
  EXPECT_EQ(in.selected_activity, ActivityKind::Chess);
  EXPECT_EQ(in.goal_activity, ActivityKind::Typing);

  // A fixed selection pins an ordinary card to it.
  const auto pinned = prepare_recommendation(HistorySummary::of(records), WaitBudget{}, std::nullopt, {}, false, false,
                                             cli::ActivityArg::Quiz, config::TrainingGoal::Balanced);
  EXPECT_EQ(pinned.activity, ActivityKind::Quiz);
  EXPECT_NE(pinned.reason, kAlternativeReason);
  EXPECT_EQ(json::dump_compact(recommendation_accepted_properties(ActivityKind::Chess)), R"({"activity":"chess"})");
  EXPECT_EQ(recommendation_shown_properties(pinned)["activity"], "quiz");
}

// ---------------------------------------------------------------- activity flow

TEST(ActivityFlow, IndexesAndDrillContext) {
  // Stepping back from the first item stays at 0; with an unsigned index, 0 - 1 would wrap to a
  // huge number.
  EXPECT_EQ(previous_item_index(0), 0u);
  EXPECT_EQ(previous_item_index(5), 4u);
  EXPECT_EQ(drill_context_for(false, WaitState::idle), DrillContext::standalone);
  EXPECT_EQ(drill_context_for(true, WaitState::idle), DrillContext::optional_practice);
  // Waiting for an approval does not count as agent_wait. It gives optional_practice, just as idle
  // does when the first argument is true.
  EXPECT_EQ(drill_context_for(true, WaitState::approval_needed), DrillContext::optional_practice);
  EXPECT_EQ(drill_context_for(true, WaitState::active), DrillContext::agent_wait);
}

TEST(ActivityFlow, FitsOnlyAnUntouchedTypingPrompt) {
  const auto& deck = typing::speed_deck();
  typing::TypingSession fresh(deck[0]);
  // The new text is exactly 30 characters long, the limit passed in, and it comes from a different
  // prompt than deck[0], whose id is speed_soft_light.
  EXPECT_TRUE(fit_untouched_typing_prompt(fresh, deck, 0, 30));
  EXPECT_EQ(fresh.prompt_id, "speed_clear_focus__excerpt_30c");
  EXPECT_EQ(fresh.prompt_text, "clear focus beats rushed work.");

  typing::TypingSession custom("custom", "my own words", typing::Difficulty::Medium);
  // Returns true yet keeps the text whole, although its 12 characters exceed the limit of 1. So
  // true does not tell a caller that the prompt was replaced.
  EXPECT_TRUE(fit_untouched_typing_prompt(custom, deck, 0, 1));
  EXPECT_EQ(custom.prompt_text, "my own words");

  typing::TypingSession touched(deck[0]);
  // One key is enough to make the session touched. Swapping the prompt now would set the typed
  // character against a different text.
  touched.handle_char_at(U's', time::MonoInstant{});
  EXPECT_FALSE(fit_untouched_typing_prompt(touched, deck, 0, 30));
  EXPECT_EQ(touched.prompt_id, "speed_soft_light");
}

TEST(ActivityFlow, PreparedSessionTakesOverOnlyAnUntouchedSameKindDrill) {
  ActivityResult untouched;
  untouched.activity = ActivityKind::Typing;
  using cli::ActivityArg;
  EXPECT_TRUE(can_start_prepared_session(ActivityKind::Typing, ActivityArg::Typing, false, false, untouched));
  EXPECT_FALSE(can_start_prepared_session(ActivityKind::Quiz, ActivityArg::Typing, false, false, untouched));
  // A kind that agrees with the selection is not sufficient by itself: Chess and Poker are refused
  // here just like the mismatched Quiz.
  EXPECT_FALSE(can_start_prepared_session(ActivityKind::Chess, ActivityArg::Chess, false, false, untouched));
  EXPECT_FALSE(can_start_prepared_session(ActivityKind::Poker, ActivityArg::Poker, false, false, untouched));
  EXPECT_FALSE(can_start_prepared_session(ActivityKind::Typing, ActivityArg::Typing, true, false, untouched));
  ActivityResult one_key = untouched;
  one_key.keypresses = 1;
  EXPECT_FALSE(can_start_prepared_session(ActivityKind::Typing, ActivityArg::Typing, false, false, one_key));
}

TEST(ApplyProgressRecords, RebuildsStreakAndContext) {
  Kept book;
  const std::vector<ActivityResult> stored = {typing_sprint(50, 95, 0), quiz_answer(false), typing_sprint(50, 95, 0),
                                              quiz_answer(true)};
  // adopt replaces the summary and derives the streak and context from it. The last two records
  // are successes after a missed quiz, so the streak is 2; the sprint before the miss no longer
  // counts.
  book.history.adopt(HistorySummary::of(stored), kNow);
  EXPECT_EQ(book.history.success_streak, 2u);
  EXPECT_EQ(book.history.progress_context, progress_context_from_records(stored, kNow));
  EXPECT_EQ(book.history.summary, HistorySummary::of(stored));
}

// ---------------------------------------------------------------- whole road

// A sprint typed with one wrong key, recorded through the real results store:
// the exact line lands in stats.jsonl under the data directory.
TEST(TypingRoad, SprintIsAppendedToTheResultsFileExactly) {
  // A data directory that does not exist yet: the store creates it.
  const kelpyard::testing::TempDir scratch("ky-typing-road");
  const auto dir = scratch.path / "data";
  // Locals are destroyed in reverse order, so this guard goes before the scratch directory its
  // value points into.
  const kelpyard::testing::ScopedEnv env("KELPYARD_DATA_DIR", dir.string());

  typing::TypingSession s("speed_next_line__excerpt_27c", "next line same gentle flow.", typing::Difficulty::Easy);
  const time::MonoInstant t0(std::chrono::hours(7));
  time::MonoInstant at = t0;
  for (char32_t c : std::u32string(U"next linw")) {
    s.handle_char_at(c, at);
    at += 200ms;
  }
  // Taking back the w lets the text end with 27 correct characters and none incorrect, but the
  // press still counts: 9 + 19 = 28 keypresses with 1 error.
  s.backspace();
  for (char32_t c : std::u32string(U"e same gentle flow.")) {
    s.handle_char_at(c, at);
    at += 200ms;
  }
  ASSERT_TRUE(s.finished());
  // By now at is 28 * 200 = 5600 ms past t0, yet the expected duration is 5400 ms: the 27 gaps
  // between the first and last key. The idle step after the last key is left out.
  const ActivityResult r = s.result(s.finished(), at, 1'765'000'000);

  Kept book;
  const RecordOutcome out = record_result(book.book(), s.result_recorded, r, opts(), stats::append_result);
  EXPECT_FALSE(out.save_error.has_value());
  EXPECT_TRUE(s.result_recorded);
  // The second request for the same session appends nothing.
  record_result(book.book(), s.result_recorded, r, opts(), stats::append_result);

  // The speeds count five characters as a word over 5.4 s, or 0.09 min: 27 / 5 / 0.09 = 60.0 and
  // 28 / 5 / 0.09 = 62.2. Accuracy is 27 / 28 = 96.4%, and the even 200 ms gaps give a pace of
  // 100. The timestamp is the one handed to result(), not kNow.
  EXPECT_EQ(kelpyard::testing::read_file(dir / "stats.jsonl"),
            R"({"ts_unix":1765000000,"activity":"typing","prompt_id":"speed_next_line__excerpt_27c",)"
            R"("prompt_text":"next line same gentle flow.","difficulty":"easy","duration_ms":5400,"chars":27,)"
            R"("keypresses":28,"errors":1,"attempts":0,"score":1,"wpm":60.0,"raw_wpm":62.2,"accuracy":96.4,)"
            R"("backspaces":1,"typing_char_stats":{"correct":27,"incorrect":0,"extra":0,"missed":0},)"
            R"("pace_consistency":100.0,"completed":true,"success":true})"
            "\n");
}

}  // namespace
}  // namespace kelpyard::pane
