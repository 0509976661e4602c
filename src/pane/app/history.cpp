#include "pane/app/history.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/xp.h"
#include "stats/store.h"

namespace kelpyard::pane {

namespace {

constexpr std::int64_t kDaySeconds = 86400;
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

std::optional<std::uint8_t> percent_opt(std::optional<double> v) {
  if (!v) return std::nullopt;
  return percent_byte(*v);
}

// The pack a quiz result counts toward: the part of its prompt id before the
// first '/', or nothing for an id without one.
std::optional<std::string_view> quiz_pack_of(const activity::ActivityResult& r) {
  if (r.activity != activity::ActivityKind::Quiz) return std::nullopt;
  const auto slash = r.prompt_id.find('/');
  if (slash == std::string::npos) return std::nullopt;
  return std::string_view(r.prompt_id).substr(0, slash);
}

}  // namespace

void HistorySummary::PackWindow::add(bool success) {
  successes.push_back(success);
  if (successes.size() > kPackWindow) successes.erase(successes.begin());
}

std::optional<double> HistorySummary::PackWindow::score() const {
  if (successes.empty()) return std::nullopt;
  const auto right = static_cast<std::uint64_t>(std::count(successes.begin(), successes.end(), true));
  return static_cast<double>(right) / static_cast<double>(successes.size()) * 100.0;
}

HistorySummary HistorySummary::of(std::span<const activity::ActivityResult> records) {
  HistorySummary h;
  for (const auto& r : records) h.add(r);
  return h;
}

Result<HistorySummary> HistorySummary::from_store() {
  HistorySummary h;
  KY_TRY_VOID(stats::for_each_record([&h](const activity::ActivityResult& r) { h.add(r); }));
  return h;
}

void HistorySummary::add(const activity::ActivityResult& r) {
  count_ = sat_add(count_, 1);
  streak_ = r.counts_for_streak() ? sat_add(streak_, 1) : 0;
  const std::uint64_t award = xp::award_for_result(r, streak_).total;
  total_xp_ = sat_add(total_xp_, award);

  DayFigures& day = days_[r.ts_unix / kDaySeconds];
  day.results = sat_add(day.results, 1);
  day.by_activity.of(r.activity) = sat_add(day.by_activity.of(r.activity), 1);
  day.xp_by_activity.of(r.activity) = sat_add(day.xp_by_activity.of(r.activity), award);
  day.duration_ms += r.duration_ms;

  tracks_.add(r);

  if (r.completed)
    if (auto pack = quiz_pack_of(r)) {
      auto it = packs_.find(*pack);
      if (it == packs_.end()) it = packs_.emplace(std::string(*pack), PackWindow{}).first;
      it->second.add(r.counts_as_success());
    }

  if (recent_.size() == 2 * kRecent) recent_.erase(recent_.begin(), recent_.begin() + kRecent);
  recent_.push_back(r);
}

std::span<const activity::ActivityResult> HistorySummary::recent() const {
  std::span<const activity::ActivityResult> all(recent_);
  return all.size() > kRecent ? all.subspan(all.size() - kRecent) : all;
}

ProgressContext HistorySummary::progress_context(std::int64_t now_unix) const {
  ProgressContext c;
  const xp::LevelProgress lp = xp::level_progress_for_xp(total_xp_);
  c.total_xp = total_xp_;
  c.level = lp.level;
  c.level_floor_xp = lp.level_start_xp;
  c.next_level_xp = lp.next_level_xp;
  c.xp_into_level = total_xp_ - lp.level_start_xp;
  const double span = static_cast<double>(std::max<std::uint64_t>(1, c.next_level_xp - c.level_floor_xp));
  c.level_percent = percent_byte(std::min(1.0, static_cast<double>(c.xp_into_level) / span) * 100.0);
  c.rank_label = rank_label_for_tier(lp.tier);
  if (auto weakest = progress::weakest_skill_track(recent())) c.weakest_track_label = weakest->label;

  const std::uint64_t today = now_unix < 0 ? 0 : static_cast<std::uint64_t>(now_unix / kDaySeconds);
  if (auto it = days_.find(today); it != days_.end()) {
    const DayFigures& d = it->second;
    c.today_results = d.results;
    c.today_by_activity = d.by_activity;
    c.today_xp_by_activity = d.xp_by_activity;
    const unsigned __int128 minutes = d.duration_ms / 60000;
    c.today_minutes = minutes > std::numeric_limits<std::uint64_t>::max()
                          ? std::numeric_limits<std::uint64_t>::max()
                          : static_cast<std::uint64_t>(minutes);
  }
  std::uint64_t run = 0;
  for (std::uint64_t d = today; days_.contains(d); --d) {
    ++run;
    if (d == 0) break;
  }
  c.day_streak = c.best_day_streak = c.longest_day_streak = run;
  return c;
}

ResultRewardSummary HistorySummary::reward_for(const activity::ActivityResult& result, std::uint64_t streak,
                                               std::string_view track_id, std::string_view track_label) const {
  ResultRewardSummary s;
  const xp::XpAward award = xp::award_for_result(result, streak);
  const xp::LevelProgress level = xp::level_progress_for_xp(sat_add(total_xp_, award.total));
  s.xp = award.total;
  s.level = level.level;
  s.level_percent = percent_byte(level.progress * 100.0);
  s.rank_label = rank_label_for_tier(level.tier);

  progress::TrackTally with_result = tracks_;
  with_result.add(result);
  const auto before = tracks_.score(track_id);
  const auto after = with_result.score(track_id);
  s.track_before = percent_opt(before);
  s.track_after = percent_opt(after);

  if (auto pack = quiz_pack_of(result)) {
    PackWindow window;
    if (auto it = packs_.find(*pack); it != packs_.end()) window = it->second;
    s.pack_before = percent_opt(window.score());
    if (result.completed) window.add(result.counts_as_success());
    s.pack_after = percent_opt(window.score());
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

}  // namespace kelpyard::pane
