// The folded history: every figure the sidecar shows from it agrees with the
// whole-list functions of the XP curve, the skill tracks and the
// recommendation for any history, and the day figures count what fixed
// histories hold.
#include "pane/app/history.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "base/unicode.h"
#include "core/progress.h"
#include "core/recommendation.h"
#include "core/xp.h"
#include "stats/store.h"
#include "support/record_builders.h"
#include "support/scratch.h"

namespace kelpyard::pane {
namespace {

using activity::ActivityKind;
using activity::ActivityResult;

// ---------------------------------------------------------------- what the figures must say

std::optional<std::uint8_t> percent_of(std::optional<double> v) {
  if (!v) return std::nullopt;
  return percent_byte(*v);
}

// The standing a history gives, stated through the whole-list functions of
// the XP curve and the skill tracks: the fold must agree with them. The day
// figures are checked on fixed histories below.
void expect_standing_of(const ProgressContext& got, std::span<const ActivityResult> records) {
  const std::uint64_t total = xp::total_xp_for_results(records);
  const xp::LevelProgress level = xp::level_progress_for_xp(total);
  EXPECT_EQ(got.total_xp, total);
  EXPECT_EQ(got.level, level.level);
  EXPECT_EQ(got.level_floor_xp, level.level_start_xp);
  EXPECT_EQ(got.next_level_xp, level.next_level_xp);
  EXPECT_EQ(got.xp_into_level, total - level.level_start_xp);
  EXPECT_EQ(got.rank_label, rank_label_for_tier(level.tier));
  const auto weakest = progress::weakest_skill_track(records);
  EXPECT_EQ(got.weakest_track_label, weakest ? std::string_view(weakest->label) : std::string_view("Focus"));
}

// What one more result earns after `records`, stated the same way: its award,
// the level after it, and the track and pack scores before and after it.
void expect_reward_of(const ResultRewardSummary& got, const ActivityResult& next, std::uint64_t streak,
                      std::span<const ActivityResult> records, std::string_view track) {
  const xp::XpAward award = xp::award_for_result(next, streak);
  const xp::LevelProgress level = xp::level_progress_after_award(records, award);
  EXPECT_EQ(got.xp, award.total);
  EXPECT_EQ(got.level, level.level);
  EXPECT_EQ(got.level_percent, percent_byte(level.progress * 100.0));
  EXPECT_EQ(got.rank_label, rank_label_for_tier(level.tier));
  EXPECT_EQ(got.streak, streak);
  EXPECT_EQ(got.track_label, "Label");

  std::vector<ActivityResult> with_next(records.begin(), records.end());
  with_next.push_back(next);
  EXPECT_EQ(got.track_before, percent_of(progress::skill_track_score(records, track)));
  EXPECT_EQ(got.track_after, percent_of(progress::skill_track_score(with_next, track)));
  if (got.track_before && got.track_after) {
    if (*got.track_after > *got.track_before) { EXPECT_EQ(got.track_trend, TrackTrend::improved); }
    if (*got.track_after < *got.track_before) { EXPECT_EQ(got.track_trend, TrackTrend::lower); }
  } else {
    EXPECT_EQ(got.track_trend, got.track_after ? TrackTrend::baseline_recorded : TrackTrend::not_measured);
  }

  const auto slash = next.prompt_id.find('/');
  if (next.activity == ActivityKind::Quiz && slash != std::string::npos) {
    const std::string_view pack = std::string_view(next.prompt_id).substr(0, slash);
    EXPECT_EQ(got.pack_before, percent_of(progress::quiz_pack_score(records, pack)));
    EXPECT_EQ(got.pack_after, percent_of(progress::quiz_pack_score(with_next, pack)));
  } else {
    EXPECT_FALSE(got.pack_before || got.pack_after);
  }
}

// ---------------------------------------------------------------- random histories

// Prompt ids that reach every track's item lists and a few quiz packs.
const std::vector<std::string> kIds = {"plain",     "git-status", "repo-map",   "agent-wait", "fork-2",
                                       "risk-rm",   "pack-a/q1",  "pack-a/q2",  "pack-b/q1",  "tmux-pane",
                                       "mate-in-1", "bad id!",    "codex/q9",   "",           "sudo-token"};

ActivityResult random_record(std::mt19937_64& rng, std::uint64_t base_day) {
  auto pick = [&](std::uint64_t n) { return static_cast<std::uint64_t>(rng() % n); };
  ActivityResult r;
  r.activity = static_cast<ActivityKind>(pick(4));
  r.prompt_id = kIds[pick(kIds.size())];
  if (pick(4) == 0) r.prompt_text = pick(2) ? "git status --short" : "  Tmux ls";
  // Mostly the last few days, in order or not, with a far past and a far future.
  const std::uint64_t day = pick(20) == 0 ? pick(3) * 9000 : base_day - pick(6) + (pick(10) == 0 ? 2 : 0);
  r.ts_unix = day * 86400 + pick(86400);
  r.duration_ms = pick(5) == 0 ? 0 : pick(6) == 0 ? std::numeric_limits<std::uint64_t>::max() - pick(9) : pick(90000);
  r.completed = pick(3) != 0;
  r.success = pick(2) == 0;
  r.attempts = pick(3);
  r.errors = pick(3) == 0 ? pick(4) : 0;
  const std::int64_t scores[] = {0, 0, 1, 3, -2, 40};
  r.score = scores[pick(6)];
  if (pick(2)) r.wpm = static_cast<double>(pick(1200)) / 10.0;
  if (pick(2)) r.accuracy = static_cast<double>(pick(1001)) / 10.0;
  if (pick(2)) r.keypresses = pick(80);
  if (pick(3) == 0) r.answer_text = "b";
  if (r.activity == ActivityKind::Poker && pick(2)) {
    activity::PokerDecisionRecord d = testing::poker_decision();
    if (pick(2)) {
      activity::PokerRetryLineage lineage;
      lineage.lineage_id = "lineage";
      lineage.attempt_id = "attempt";
      lineage.retry_index = static_cast<std::uint32_t>(pick(2));
      lineage.revealed_before_attempt = pick(2) == 0;
      d.retry_lineage = lineage;
    }
    r.poker_decision = d;
  }
  return r;
}

std::vector<ActivityResult> random_history(std::uint64_t seed, std::size_t n, std::uint64_t base_day) {
  std::mt19937_64 rng(seed);
  std::vector<ActivityResult> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(random_record(rng, base_day));
  return out;
}

constexpr std::uint64_t kBaseDay = 20000;
constexpr std::int64_t kNow = static_cast<std::int64_t>(kBaseDay) * 86400 + 43210;

recommendation::RecommendationInput input_over(std::span<const ActivityResult> records, std::uint64_t streak) {
  recommendation::RecommendationInput in;
  in.records.assign(records.begin(), records.end());
  in.current_streak = streak;
  in.wait_budget_seconds = 40;
  in.wait_samples = 2;
  return in;
}

void expect_same_recommendation(const recommendation::Recommendation& a, const recommendation::Recommendation& b) {
  EXPECT_EQ(a.reason, b.reason);
  EXPECT_EQ(a.title, b.title);
  EXPECT_EQ(a.skill_id, b.skill_id);
  EXPECT_EQ(a.skill_label, b.skill_label);
  EXPECT_EQ(a.activity, b.activity);
  EXPECT_EQ(a.expected_seconds, b.expected_seconds);
}

// Every figure of a history folded one record at a time agrees with the whole-list functions
// over the whole list, at every length along the way.
TEST(HistorySummary, FoldEqualsTheWholeListFunctionsOnRandomHistories) {
  const struct {
    std::uint64_t seed;
    std::size_t length;
  } cases[] = {{1, 0}, {2, 1}, {3, 7}, {4, 60}, {5, 140}, {6, 260}, {7, 400}};
  const std::string_view tracks[] = {"command_fluency", "codebase_knowledge", "agent_ops", "focus",
                                     "logic",           "risk",               "nonesuch"};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("seed {} length {}", c.seed, c.length));
    const std::vector<ActivityResult> all = random_history(c.seed, c.length, kBaseDay);
    const std::vector<ActivityResult> extra = random_history(c.seed + 1000, 8, kBaseDay);
    HistorySummary h;
    for (std::size_t i = 0; i <= all.size(); ++i) {
      const std::span<const ActivityResult> prefix(all.data(), i);
      // Checked at every step of short histories and every 37th of long ones.
      if (i < 70 || i % 37 == 0 || i == all.size()) {
        SCOPED_TRACE(fmt::format("after {} records", i));
        ASSERT_EQ(h.record_count(), i);
        EXPECT_EQ(h.total_xp(), xp::total_xp_for_results(prefix));
        EXPECT_EQ(h.success_streak(), trailing_success_streak(prefix));
        EXPECT_EQ(h.success_streak(), progress::ProgressSummary::from_records(prefix).current_streak);
        for (std::int64_t now : {kNow, kNow - 86400, kNow + 2 * 86400, std::int64_t{-5}, std::int64_t{0}})
          expect_standing_of(h.progress_context(now), prefix);
        EXPECT_EQ(HistorySummary::of(prefix), h);
        // The recommendation sees only the recent records and the streak.
        expect_same_recommendation(recommendation::recommend(input_over(h.recent(), h.success_streak())),
                                   recommendation::recommend(input_over(prefix, h.success_streak())));
        // The reward of each next result, for every track.
        for (const ActivityResult& next : extra) {
          const std::uint64_t streak = next.counts_for_streak() ? h.success_streak() + 1 : 0;
          for (std::string_view track : tracks) {
            SCOPED_TRACE(track);
            expect_reward_of(h.reward_for(next, streak, track, "Label"), next, streak, prefix, track);
          }
        }
      }
      if (i < all.size()) h.add(all[i]);
    }
  }
}

// Today's figures count the results of the current UTC day; the day streak
// counts the days with a result back from today, and stops at a gap.
TEST(HistorySummary, DayFiguresCountTodayAndTheDaysBackToAGap) {
  constexpr std::uint64_t kDay = 86400;
  auto at = [](ActivityResult r, std::uint64_t day, std::uint64_t second, std::uint64_t duration_ms) {
    r.ts_unix = day * kDay + second;
    r.duration_ms = duration_ms;
    return r;
  };
  const ActivityResult typing = testing::typing_sprint(60, 98, 0);
  const ActivityResult quiz = testing::quiz_answer(true, "pack-a/q1");
  ActivityResult chess = testing::quiz_answer(true);
  chess.activity = ActivityKind::Chess;
  const std::vector<ActivityResult> records = {
      at(typing, kBaseDay - 2, 100, 30'000), at(quiz, kBaseDay - 1, 100, 20'000),
      at(typing, kBaseDay, 100, 90'000),     at(chess, kBaseDay, 200, 45'000),
  };
  const ProgressContext c = HistorySummary::of(records).progress_context(kNow);
  EXPECT_EQ(c.today_results, 2u);
  EXPECT_EQ(c.today_by_activity, (ActivityFigures{1, 0, 1, 0}));
  // Each today result's XP as it was awarded, with the streak it kept.
  EXPECT_EQ(c.today_xp_by_activity,
            (ActivityFigures{xp::award_for_result(records[2], 3).total, 0,
                             xp::award_for_result(records[3], 4).total, 0}));
  EXPECT_EQ(c.today_minutes, 2u);  // 135 s
  EXPECT_EQ(c.day_streak, 3u);
  EXPECT_EQ(c.best_day_streak, 3u);
  EXPECT_EQ(c.longest_day_streak, 3u);

  // Tomorrow nothing is from today, and the streak still reaches back.
  const ProgressContext next_day = HistorySummary::of(records).progress_context(kNow + 86400);
  EXPECT_EQ(next_day.today_results, 0u);
  EXPECT_EQ(next_day.today_minutes, 0u);
  EXPECT_EQ(next_day.day_streak, 0u);

  // Without yesterday's result the run back from today stops at the gap.
  const std::vector<ActivityResult> gap = {records[0], records[2], records[3]};
  EXPECT_EQ(HistorySummary::of(gap).progress_context(kNow).day_streak, 1u);
  // A clock before 1970 reads as day 0.
  EXPECT_EQ(HistorySummary::of(records).progress_context(-5).today_results, 0u);
}

// The day a clock reading's figures answer for: every reading in it gives the
// same figures, the readings either side of it do not belong to it, and the
// clock's extremes stay inside their own day (a sidecar there would otherwise
// recompute on every pass).
TEST(HistorySummary, TheDayOfAReadingSpansItsUtcDay) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t midnight = static_cast<std::int64_t>(kBaseDay) * 86400;
  struct Case {
    std::int64_t reading, first, last;
  };
  const std::vector<Case> cases = {
      {kNow, midnight, midnight + 86399},
      {midnight, midnight, midnight + 86399},
      {midnight - 1, midnight - 86400, midnight - 1},
      {-5, kMin, 86399},  // before 1970: day 0
      {kMax, kMax / 86400 * 86400, kMax},
  };
  std::vector<ActivityResult> records;
  for (std::uint64_t day : {kBaseDay - 1, kBaseDay}) {
    records.push_back(testing::quiz_answer(true));
    records.back().ts_unix = day * 86400 + 60;
  }
  const HistorySummary h = HistorySummary::of(records);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reading);
    const UtcDay day = UtcDay::of(c.reading);
    EXPECT_EQ(day.first, c.first);
    EXPECT_EQ(day.last, c.last);
    EXPECT_TRUE(day.holds(c.reading));
    if (c.first != kMin) {
      EXPECT_FALSE(day.holds(c.first - 1));
    }
    if (c.last != kMax) {
      EXPECT_FALSE(day.holds(c.last + 1));
    }
    EXPECT_EQ(h.progress_context(c.first), h.progress_context(c.reading));
    EXPECT_EQ(h.progress_context(c.last), h.progress_context(c.reading));
  }
  EXPECT_NE(h.progress_context(midnight), h.progress_context(midnight - 1));
}

// Records on each of `days` (one to three a day, oldest day first), with the
// other fields of random records.
std::vector<ActivityResult> records_on_days(std::uint64_t seed, const std::vector<std::uint64_t>& days) {
  std::mt19937_64 rng(seed);
  std::vector<ActivityResult> out;
  for (std::uint64_t day : days) {
    for (std::uint64_t n = 1 + rng() % 3; n > 0; --n) {
      ActivityResult r = random_record(rng, kBaseDay);
      r.ts_unix = day * 86400 + rng() % 86400;
      out.push_back(r);
    }
  }
  return out;
}

// Days with a result over three years up to today (kBaseDay): every day, or
// with gaps near today where the folds below fall, or now and then.
std::vector<std::uint64_t> multi_year_days(std::string_view pattern) {
  std::vector<std::uint64_t> days;
  std::mt19937_64 rng(pattern.size());
  for (std::uint64_t d = kBaseDay - 3 * 365; d <= kBaseDay; ++d) {
    const std::uint64_t back = kBaseDay - d;
    if (pattern == "gaps near today" && (back == 35 || back == 20 || back == 19 || back == 6 || back == 2)) continue;
    if (pattern == "now and then" && rng() % 3 == 0) continue;
    days.push_back(d);
  }
  return days;
}

// Folding the days before any day keeps every figure, the day streaks
// across the fold included, for every today from that day on, while records
// of newer days and of long-past days keep coming; and the folded summary's
// text form goes on as the summary itself.
TEST(HistorySummary, FoldedDaysKeepEveryFigureFromTheFoldOn) {
  for (std::string_view pattern : {"every day", "gaps near today", "now and then"}) {
    SCOPED_TRACE(pattern);
    const std::vector<ActivityResult> all = records_on_days(pattern.size(), multi_year_days(pattern));
    // Results still to come: today's and tomorrow's, and some dated long ago
    // (a clock that was wrong), none on the day just before a kept run.
    std::vector<ActivityResult> later = records_on_days(7, {kBaseDay, kBaseDay + 1});
    for (std::uint64_t day : {std::uint64_t{0}, kBaseDay - 900}) later.push_back(records_on_days(8, {day}).front());

    HistorySummary whole = HistorySummary::of(all);
    for (const ActivityResult& r : later) whole.add(r);

    std::vector<std::uint64_t> folds = {2, kBaseDay - 3 * 365, kBaseDay - 400};
    for (std::uint64_t d = kBaseDay - 40; d <= kBaseDay; ++d) folds.push_back(d);
    for (std::uint64_t fold : folds) {
      SCOPED_TRACE(fmt::format("folded before day {} (today {})", fold, kBaseDay));
      // Folded once part of the history is in (as a start folds), then again
      // later, then the rest added.
      HistorySummary h;
      std::size_t i = 0;
      for (; i < all.size() && all[i].ts_unix / 86400 < fold + 3; ++i) h.add(all[i]);
      h.fold_days_before(fold > 10 ? fold - 10 : fold);
      h.fold_days_before(fold);
      h.fold_days_before(fold - 1);  // never back
      EXPECT_EQ(h.folded_before(), fold);
      for (; i < all.size(); ++i) h.add(all[i]);
      for (const ActivityResult& r : later) h.add(r);
      EXPECT_FALSE(h.days_doubtful());
      EXPECT_EQ(h, whole);

      std::string text;
      h.encode(text);
      const auto decoded = HistorySummary::decode(text);
      ASSERT_TRUE(decoded);
      EXPECT_EQ(*decoded, h);
      EXPECT_EQ(decoded->folded_before(), fold);

      for (std::int64_t day = static_cast<std::int64_t>(fold); day <= static_cast<std::int64_t>(kBaseDay) + 3; ++day) {
        const std::int64_t now = day * 86400 + 600;
        const ProgressContext want = whole.progress_context(now);
        EXPECT_EQ(h.progress_context(now), want) << "today " << day;
        EXPECT_EQ(decoded->progress_context(now), want) << "today " << day;
      }
    }
    // The streak today reaches back over the fold.
    if (pattern == "every day") { EXPECT_EQ(whole.progress_context(kNow).day_streak, 3 * 365 + 1); }
  }
}

// A result dated on the folded day just before the run kept joins that run
// to days no longer known: the summary says so, and only then.
TEST(HistorySummary, AResultJustBeforeTheKeptRunMakesTheDaysDoubtful) {
  // Days back from today 10 .. 4 with results, 11 without: the fold before
  // day -5 keeps a run of two folded days (-7 and -6) after the gap at -8.
  std::vector<std::uint64_t> days = {kBaseDay - 12, kBaseDay - 7, kBaseDay - 6, kBaseDay - 5, kBaseDay};
  HistorySummary h = HistorySummary::of(records_on_days(3, days));
  h.fold_days_before(kBaseDay - 5);
  const auto on_day = [](std::uint64_t day) { return records_on_days(4, {day}).front(); };
  for (std::uint64_t day : {kBaseDay - 12, kBaseDay - 20, kBaseDay - 7, kBaseDay - 6, kBaseDay - 2}) {
    h.add(on_day(day));
    EXPECT_FALSE(h.days_doubtful()) << "day " << day;
  }
  EXPECT_EQ(h.progress_context(static_cast<std::int64_t>(kBaseDay - 5) * 86400).day_streak, 3u);
  h.add(on_day(kBaseDay - 8));
  EXPECT_TRUE(h.days_doubtful());
}

// A pack's window keeps its 20 newest completed results, however many came before.
TEST(HistorySummary, PackScoresFollowTheNewestTwentyCompletedResults) {
  std::vector<ActivityResult> records;
  for (int i = 0; i < 45; ++i) {
    ActivityResult r = testing::quiz_answer(i % 3 != 0, i % 2 ? "pack-a/q" : "pack-b/q");
    r.completed = i % 5 != 0;
    records.push_back(r);
  }
  const HistorySummary h = HistorySummary::of(records);
  for (bool right : {true, false}) {
    const ActivityResult next = testing::quiz_answer(right, "pack-a/q7");
    const ResultRewardSummary got = h.reward_for(next, 0, "codebase_knowledge", "Label");
    expect_reward_of(got, next, 0, records, "codebase_knowledge");
    // pack-a holds the odd results; the completed ones are all in the window,
    // 12 of their 18 answers right; the next answer makes 13 of 19 or 12 of 19.
    ASSERT_TRUE(got.pack_before && got.pack_after);
    EXPECT_EQ(*got.pack_before, 67);
    EXPECT_EQ(*got.pack_after, right ? 68 : 63);
  }
}

// The streaming read of the results file gives the same history as the list
// read, skipping the same lines, and a file that is not UTF-8 fails whole.
TEST(HistorySummary, FromTheStoreEqualsTheFoldOfTheListRead) {
  kelpyard::testing::TempDir dir;
  kelpyard::testing::ScopedEnv env;
  env.set("KELPYARD_DATA_DIR", dir.path.string());
  const std::vector<ActivityResult> records = random_history(99, 300, kBaseDay);
  {
    std::ofstream out(dir.path / "stats.jsonl", std::ios::binary);
    for (std::size_t i = 0; i < records.size(); ++i) {
      out << records[i].to_json() << (i % 7 == 0 ? "\r\n" : "\n");
      if (i % 50 == 0) out << "\n   \nnot json\n{\"activity\":\"nope\"}\n";
    }
    out << records.front().to_json();  // no final newline
  }
  const auto listed = stats::read_records(stats::kAllLines);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), records.size() + 1);
  const auto streamed = HistorySummary::from_store();
  ASSERT_TRUE(streamed) << streamed.error().message();
  EXPECT_EQ(*streamed, HistorySummary::of(*listed));
  EXPECT_EQ(streamed->progress_context(kNow), HistorySummary::of(*listed).progress_context(kNow));

  // A damaged line (not UTF-8) is skipped by both roads alike.
  uint64_t damaged_before = 0;
  ASSERT_TRUE(stats::read_records(stats::kAllLines, &damaged_before));
  std::ofstream(dir.path / "stats.jsonl", std::ios::app) << "\n\xff\xfe\n";
  uint64_t damaged = 0;
  const auto relisted = stats::read_records(stats::kAllLines, &damaged);
  ASSERT_TRUE(relisted) << relisted.error().message();
  EXPECT_EQ(damaged, damaged_before + 1);
  EXPECT_EQ(relisted->size(), listed->size());
  const auto restreamed = HistorySummary::from_store();
  ASSERT_TRUE(restreamed) << restreamed.error().message();
  EXPECT_EQ(*restreamed, HistorySummary::of(*relisted));
}

}  // namespace
}  // namespace kelpyard::pane
