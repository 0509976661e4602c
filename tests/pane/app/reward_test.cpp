/*
 * Checks the figures derived from a list of activity records: level, XP, day streaks and today's
 * totals as of a given moment, and the summary of what one new result earned. Records are stamped
 * relative to a fixed time, so day counts do not depend on when the tests run. Expected XP and
 * track scores mostly come from the xp and progress modules, so these tests check agreement with
 * them rather than the scoring rules themselves.
 */
#include "pane/app/reward.h"

#include <vector>

#include <gtest/gtest.h>

#include "core/progress.h"
#include "support/record_builders.h"
#include "core/xp.h"

namespace kelpyard::pane {
namespace {

using activity::ActivityKind;
using activity::ActivityResult;
using testing::quiz_answer;
using testing::typing_sprint;

constexpr int64_t kDay = 86400;
// Every whole-day offset lands on the same hour of another UTC day, clear of midnight.
constexpr int64_t kNow = 20000 * kDay + 3600;  // an hour into UTC day 20000

// Works on its own copy and replaces only the timestamp; a negative offset lies in the past.
ActivityResult on_day(int64_t day_offset, ActivityResult r = typing_sprint(50, 98, 0)) {
  r.ts_unix = static_cast<uint64_t>(kNow + day_offset * kDay);
  return r;
}

// An empty list is valid input: the level starts at 1, not 0, and the daily goals are set although
// nothing has been done.
TEST(ProgressContext, NoRecords) {
  const ProgressContext c = progress_context_from_records({}, kNow);
  EXPECT_EQ(c.level, 1u);
  EXPECT_EQ(c.total_xp, 0u);
  EXPECT_EQ(c.level_floor_xp, 0u);
  EXPECT_EQ(c.next_level_xp, 100u);
  EXPECT_EQ(c.xp_into_level, 0u);
  EXPECT_EQ(c.level_percent, 0u);
  EXPECT_EQ(c.day_streak, 0u);
  EXPECT_EQ(c.rank_label, "Rookie");
  EXPECT_EQ(c.weakest_track_label, "Focus");
  EXPECT_EQ(c.daily_goal_results, 3u);
  EXPECT_EQ(c.daily_goal_xp, 300u);
}

TEST(ProgressContext, DayStreakCountsUtcDaysBackFromToday) {
  std::vector<ActivityResult> five;
  for (int64_t d = -4; d <= 0; ++d) five.push_back(on_day(d));
  // Day -5 has no record, so this one stays outside the run from day -4 to day 0 and the streak is
  // 5, not 6.
  five.push_back(on_day(-6));
  const ProgressContext c = progress_context_from_records(five, kNow);
  EXPECT_EQ(c.day_streak, 5u);
  EXPECT_EQ(c.best_day_streak, 5u);
  EXPECT_EQ(c.longest_day_streak, 5u);

  // Index 4 is day 0, as the loop pushed the days in ascending order. Four days in a row up to
  // yesterday then count as no current streak.
  five.erase(five.begin() + 4);  // nothing today
  EXPECT_EQ(progress_context_from_records(five, kNow).day_streak, 0u);
}

TEST(ProgressContext, TodayFiguresAndLevelAgreeWithXp) {
  ActivityResult sprint = on_day(0);
  sprint.duration_ms = 90'000;
  ActivityResult quiz = on_day(0, quiz_answer(true, "git/q1"));
  quiz.duration_ms = 45'000;
  const std::vector<ActivityResult> records = {on_day(-1), sprint, quiz};
  const ProgressContext c = progress_context_from_records(records, kNow);
  EXPECT_EQ(c.today_results, 2u);
  EXPECT_EQ(c.today_by_activity, (ActivityFigures{1, 1, 0, 0}));
  // The durations are added before conversion: 90 s + 45 s is 2.25 minutes, shown as 2. Rounding
  // each down first would give 1 + 0 = 1.
  EXPECT_EQ(c.today_minutes, 2u);  // 135 s
  EXPECT_EQ(c.total_xp, xp::total_xp_for_results(records));
  // Yesterday's sprint is the only record not from today, so the total less its award must equal
  // today's typing and quiz XP together.
  const uint64_t day1 = xp::award_for_result(records[0], 1).total;
  EXPECT_EQ(c.today_xp_by_activity.typing + c.today_xp_by_activity.quiz, c.total_xp - day1);
  const xp::LevelProgress lp = xp::level_progress_for_xp(c.total_xp);
  EXPECT_EQ(c.level, lp.level);
  EXPECT_EQ(c.xp_into_level, c.total_xp - lp.level_start_xp);
}

TEST(Reward, PercentAndRanks) {
  EXPECT_EQ(percent_byte(99.67), 100u);  // 299 of 300 rounds up
  // A half rounds up, and values outside 0 to 100 are clamped to the nearer end.
  EXPECT_EQ(percent_byte(0.5), 1u);
  EXPECT_EQ(percent_byte(-3.0), 0u);
  EXPECT_EQ(percent_byte(250.0), 100u);
  const std::vector<std::pair<uint8_t, std::string_view>> ranks = {
      {0, "Rookie"}, {1, "Operator"}, {2, "Specialist"}, {3, "Expert"}, {4, "Master"}};
  for (auto [tier, name] : ranks) EXPECT_EQ(rank_label_for_tier(tier), name);
}

TEST(Reward, SummaryTrendAndPackScores) {
  const ActivityResult sprint = typing_sprint(60, 97, 1);
  // First measurement of a track.
  const auto first = result_reward_summary_with_records(sprint, 1, {}, "focus", "Focus");
  // Without earlier records there is nothing to compare, so the score after the sprint is stored
  // as a baseline and the one before stays empty.
  EXPECT_EQ(first.track_trend, TrackTrend::baseline_recorded);
  EXPECT_FALSE(first.track_before.has_value());
  EXPECT_TRUE(first.track_after.has_value());
  EXPECT_EQ(first.xp, xp::award_for_result(sprint, 1).total);
  EXPECT_EQ(first.streak, 1u);
  EXPECT_EQ(first.track_label, "Focus");
  EXPECT_FALSE(first.pack_before.has_value());

  // A track the records never measure.
  const auto unmeasured = result_reward_summary_with_records(sprint, 0, {}, "no_such_track", "None");
  EXPECT_EQ(unmeasured.track_trend, TrackTrend::not_measured);

  // Against the unrounded scores of the progress module.
  const std::vector<ActivityResult> before = {typing_sprint(40, 90, 3)};
  const auto second = result_reward_summary_with_records(sprint, 2, before, "focus", "Focus");
  std::vector<ActivityResult> extended = before;
  extended.push_back(sprint);
  const double b = *progress::skill_track_score(before, "focus");
  const double a = *progress::skill_track_score(extended, "focus");
  // The trend follows the raw scores, not the rounded ones in the summary: a move from 70.1 to
  // 70.3 is an improvement although both show as 70.
  EXPECT_EQ(second.track_trend, a > b ? TrackTrend::improved : a < b ? TrackTrend::lower : TrackTrend::held_steady);
  EXPECT_EQ(second.track_before, percent_byte(b));

  // Quiz results carry the pack's recent accuracy when the id names a pack.
  const std::vector<ActivityResult> quizzes = {quiz_answer(false, "git/a"), quiz_answer(true, "git/b")};
  const auto pack = result_reward_summary_with_records(quiz_answer(true, "git/c"), 1, quizzes,
                                                       "codebase_knowledge", "Knowledge");
  // One of two earlier answers was right, 50 percent; with the new right answer it is two of
  // three, 66.7, rounded to 67.
  EXPECT_EQ(pack.pack_before, 50u);
  EXPECT_EQ(pack.pack_after, 67u);
  const auto deck = result_reward_summary_with_records(quiz_answer(true, "plain"), 1, quizzes,
                                                       "codebase_knowledge", "Knowledge");
  // The id has no pack part before a slash, so there is no pack score on either side.
  EXPECT_FALSE(deck.pack_before.has_value());
  EXPECT_FALSE(deck.pack_after.has_value());
}

TEST(Reward, UntouchedDrillEarnsNothing) {
  ActivityResult empty;
  empty.activity = ActivityKind::Typing;
  const std::vector<ActivityResult> records = {typing_sprint(50, 95, 0)};
  const auto s = result_reward_summary_with_records(empty, 0, records, "focus", "Focus");
  // An untouched result adds no XP, so the level is that of the earlier records alone.
  EXPECT_EQ(s.xp, 0u);
  EXPECT_EQ(s.level, xp::level_progress_for_xp(xp::total_xp_for_results(records)).level);
}

TEST(Reward, TrailingSuccessStreak) {
  EXPECT_EQ(trailing_success_streak({}), 0u);
  const std::vector<ActivityResult> records = {typing_sprint(50, 95, 0), quiz_answer(false), quiz_answer(true),
                                               typing_sprint(50, 95, 0)};
  // Counting runs from the newest record back and stops at the wrong answer, so the first sprint
  // is left out.
  EXPECT_EQ(trailing_success_streak(records), 2u);
}

}  // namespace
}  // namespace kelpyard::pane
