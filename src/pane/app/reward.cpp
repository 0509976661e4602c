#include "pane/app/reward.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "base/time.h"
#include "core/progress.h"
#include "core/xp.h"

namespace kelpyard::pane {

namespace {

constexpr int64_t kDaySeconds = 86400;
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

std::optional<std::uint8_t> percent_opt(std::optional<double> v) {
  if (!v) return std::nullopt;
  return percent_byte(*v);
}

}  // namespace

std::uint64_t& ActivityFigures::of(activity::ActivityKind kind) {
  switch (kind) {
    case activity::ActivityKind::Typing: return typing;
    case activity::ActivityKind::Quiz: return quiz;
    case activity::ActivityKind::Chess: return chess;
    case activity::ActivityKind::Poker: return poker;
  }
  return typing;
}

std::string_view rank_label_for_tier(std::uint8_t tier) {
  switch (tier) {
    case 0: return "Rookie";
    case 1: return "Operator";
    case 2: return "Specialist";
    case 3: return "Expert";
    default: return "Master";
  }
}

std::uint8_t percent_byte(double percent) {
  if (std::isnan(percent)) return 0;
  const double r = std::round(percent);
  return static_cast<std::uint8_t>(std::clamp(r, 0.0, 100.0));
}

ResultRewardSummary result_reward_summary_with_records(const activity::ActivityResult& result,
                                                       std::uint64_t streak,
                                                       std::span<const activity::ActivityResult> records,
                                                       std::string_view track_id,
                                                       std::string_view track_label) {
  ResultRewardSummary s;
  const xp::XpAward award = xp::award_for_result(result, streak);
  const xp::LevelProgress level = xp::level_progress_after_award(records, award);
  s.xp = award.total;
  s.level = level.level;
  s.level_percent = percent_byte(level.progress * 100.0);
  s.rank_label = rank_label_for_tier(level.tier);

  std::vector<activity::ActivityResult> extended(records.begin(), records.end());
  extended.push_back(result);
  const auto before = progress::skill_track_score(records, track_id);
  const auto after = progress::skill_track_score(extended, track_id);
  s.track_before = percent_opt(before);
  s.track_after = percent_opt(after);

  if (result.activity == activity::ActivityKind::Quiz) {
    const auto slash = result.prompt_id.find('/');
    if (slash != std::string::npos) {
      const std::string_view pack = std::string_view(result.prompt_id).substr(0, slash);
      s.pack_before = percent_opt(progress::quiz_pack_score(records, pack));
      s.pack_after = percent_opt(progress::quiz_pack_score(extended, pack));
    }
  }

  if (before && after) {
    if (*after > *before + kEpsilon)
      s.track_trend = TrackTrend::improved;
    else if (*before > *after + kEpsilon)
      s.track_trend = TrackTrend::lower;
    else
      s.track_trend = TrackTrend::held_steady;
  } else if (after) {
    s.track_trend = TrackTrend::baseline_recorded;
  } else {
    s.track_trend = TrackTrend::not_measured;
  }
  s.streak = streak;
  s.track_label = track_label;
  return s;
}

ProgressContext progress_context_from_records(std::span<const activity::ActivityResult> records,
                                              std::int64_t now_unix) {
  ProgressContext c;
  const std::uint64_t total = xp::total_xp_for_results(records);
  const xp::LevelProgress lp = xp::level_progress_for_xp(total);
  c.total_xp = total;
  c.level = lp.level;
  c.level_floor_xp = lp.level_start_xp;
  c.next_level_xp = lp.next_level_xp;
  c.xp_into_level = total - lp.level_start_xp;
  const double span = static_cast<double>(std::max<std::uint64_t>(1, c.next_level_xp - c.level_floor_xp));
  c.level_percent = percent_byte(std::min(1.0, static_cast<double>(c.xp_into_level) / span) * 100.0);
  c.rank_label = rank_label_for_tier(lp.tier);
  if (auto weakest = progress::weakest_skill_track(records)) c.weakest_track_label = weakest->label;

  const std::uint64_t today = now_unix < 0 ? 0 : static_cast<std::uint64_t>(now_unix / kDaySeconds);
  std::set<std::uint64_t> days;
  std::uint64_t streak = 0;
  unsigned __int128 today_ms = 0;
  for (const auto& r : records) {
    streak = r.counts_for_streak() ? sat_add(streak, 1) : 0;
    const std::uint64_t day = r.ts_unix / kDaySeconds;
    days.insert(day);
    if (day != today) continue;
    c.today_results = sat_add(c.today_results, 1);
    c.today_by_activity.of(r.activity) = sat_add(c.today_by_activity.of(r.activity), 1);
    auto& xp_today = c.today_xp_by_activity.of(r.activity);
    xp_today = sat_add(xp_today, xp::award_for_result(r, streak).total);
    today_ms += r.duration_ms;
  }
  const unsigned __int128 minutes = today_ms / 60000;
  c.today_minutes = minutes > std::numeric_limits<std::uint64_t>::max()
                        ? std::numeric_limits<std::uint64_t>::max()
                        : static_cast<std::uint64_t>(minutes);
  std::uint64_t run = 0;
  for (std::uint64_t d = today; days.contains(d); --d) {
    ++run;
    if (d == 0) break;
  }
  c.day_streak = c.best_day_streak = c.longest_day_streak = run;
  return c;
}

ProgressContext progress_context_from_records(std::span<const activity::ActivityResult> records) {
  return progress_context_from_records(records, time::now_unix());
}

std::uint64_t trailing_success_streak(std::span<const activity::ActivityResult> records) {
  std::uint64_t n = 0;
  for (auto it = records.rbegin(); it != records.rend() && it->counts_for_streak(); ++it) ++n;
  return n;
}

}  // namespace kelpyard::pane
