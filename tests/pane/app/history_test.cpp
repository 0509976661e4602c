// The folded history against the plain functions over the whole record list
// that it replaces (kept here, as they were, as the reference): every figure
// the sidecar shows must come out the same for any history.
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

// ---------------------------------------------------------------- reference

namespace reference {

using progress::ActivityResult;
using progress::kAgentItems;
using progress::kCodebaseItems;
using progress::kCommandFluency;
using progress::kCodebaseKnowledge;
using progress::kAgentOps;
using progress::kFocus;
using progress::kLogic;
using progress::kRisk;
using progress::kCommandItems;
using progress::kCommandPrefixes;
using progress::kLogicItems;
using progress::kRiskItems;
using progress::item_id_matches;
using progress::record_accuracy;
using progress::record_credit;
using progress::records_matching_items;
using progress::RecordRefs;
using progress::SkillTrackProgress;
using progress::TrackEvaluation;
using progress::TrackStatus;

namespace {

struct TrackInfo {
  std::string_view id;
  std::string_view label;
  std::string_view empty_headline;
  std::string_view empty_detail;
};

// In track order: the order of every track list.
constexpr TrackInfo kTracks[] = {
    {kCommandFluency, "Command Fluency", "No command drills yet",
     "Complete command typing drills to build command fluency."},
    {kCodebaseKnowledge, "Knowledge", "No knowledge drills yet",
     "Complete a shipped or private question pack to build this track."},
    {kAgentOps, "Agent Ops", "No agent-operation drills yet",
     "Complete Codex, tmux, approval, or WSL drills to build this track."},
    {kFocus, "Focus", "No drills completed yet", "Complete any drill to start a focus trail."},
    {kLogic, "Logic", "No logic drills yet", "Complete chess puzzles or quiz drills to build logic."},
    {kRisk, "Risk", "No risk signals yet",
     "Complete drills with accuracy or error data to build risk discipline."},
};

constexpr size_t kWeakestWindow = 50;
constexpr size_t kQuizPackWindow = 20;

TrackEvaluation no_data(unsigned order) {
  const TrackInfo& info = kTracks[order];
  TrackEvaluation e;
  e.progress.id = info.id;
  e.progress.label = info.label;
  e.progress.headline = std::string(info.empty_headline);
  e.progress.detail = std::string(info.empty_detail);
  e.progress.status = TrackStatus::NoData;
  e.score = 100.0;
  e.order = order;
  return e;
}

TrackEvaluation scored(unsigned order, double raw, std::string headline, std::string detail) {
  const TrackInfo& info = kTracks[order];
  double score = std::isnan(raw) ? 0.0 : std::clamp(raw, 0.0, 100.0);
  TrackEvaluation e;
  e.progress.id = info.id;
  e.progress.label = info.label;
  e.progress.headline = std::move(headline);
  e.progress.detail = std::move(detail);
  e.progress.status = score >= 85.0   ? TrackStatus::Sharp
                      : score >= 60.0 ? TrackStatus::Steady
                                      : TrackStatus::Building;
  e.score = score;
  e.order = order;
  return e;
}

RecordRefs all_refs(std::span<const ActivityResult> records) {
  RecordRefs refs;
  refs.reserve(records.size());
  for (const ActivityResult& r : records) refs.push_back(&r);
  return refs;
}

uint64_t count_if(const RecordRefs& refs, auto pred) {
  uint64_t n = 0;
  for (const ActivityResult* r : refs) n += pred(*r) ? 1 : 0;
  return n;
}

uint64_t successes(const RecordRefs& refs) {
  return count_if(refs, [](const ActivityResult& r) { return r.counts_as_success(); });
}
uint64_t completions(const RecordRefs& refs) {
  return count_if(refs, [](const ActivityResult& r) { return r.completed; });
}
uint64_t error_free(const RecordRefs& refs) {
  return count_if(refs, [](const ActivityResult& r) { return r.errors == 0; });
}

double credit_sum(const RecordRefs& refs) {
  double sum = 0.0;
  for (const ActivityResult* r : refs) sum += record_credit(*r);
  return sum;
}

// The run of streak-keeping records counted back from the newest.
uint64_t trailing_streak(std::span<const ActivityResult> records) {
  uint64_t streak = 0;
  for (auto it = records.rbegin(); it != records.rend() && it->counts_for_streak(); ++it) ++streak;
  return streak;
}

bool has_command_prefix(const ActivityResult& r) {
  if (r.activity != ActivityKind::Typing) return false;
  const std::string text = unicode::ascii_lower(unicode::trim(r.prompt_text));
  return std::any_of(kCommandPrefixes.begin(), kCommandPrefixes.end(),
                     [&](std::string_view p) { return text.starts_with(p); });
}

RecordRefs select(std::span<const ActivityResult> records, auto pred) {
  RecordRefs refs;
  for (const ActivityResult& r : records) {
    if (pred(r)) refs.push_back(&r);
  }
  return refs;
}

}  // namespace


double duration_pace_score(const RecordRefs& records) {
  // The mean is compared exactly: sum <= limit * count, in 128 bits. A sum
  // that saturates is far beyond every limit.
  using U128 = unsigned __int128;
  constexpr U128 kMax = ~U128{0};
  U128 sum = 0;
  U128 count = 0;
  for (const ActivityResult* r : records) {
    if (r->duration_ms == 0) continue;
    sum = r->duration_ms > kMax - sum ? kMax : sum + r->duration_ms;
    ++count;
  }
  if (count == 0) return 7.0;
  if (sum <= 10000 * count) return 10.0;
  if (sum <= 30000 * count) return 8.5;
  if (sum <= 60000 * count) return 6.5;
  return 4.5;
}

double outcome_score(const RecordRefs& records) {
  const double n = static_cast<double>(records.size());
  return 50.0 * static_cast<double>(successes(records)) / n +
         15.0 * static_cast<double>(completions(records)) / n +
         15.0 * static_cast<double>(error_free(records)) / n +
         10.0 * std::min(1.0, credit_sum(records) / n) + duration_pace_score(records);
}

std::weak_ordering compare_track_weakness(const TrackEvaluation& a, const TrackEvaluation& b) {
  if (a.score < b.score) return std::weak_ordering::less;
  if (a.score > b.score) return std::weak_ordering::greater;
  return a.order <=> b.order;
}

TrackEvaluation command_fluency_track(std::span<const ActivityResult> records) {
  const RecordRefs selected = select(records, [](const ActivityResult& r) {
    return item_id_matches(r.prompt_id, kCommandItems) || has_command_prefix(r);
  });
  if (selected.empty()) return no_data(0);
  const uint64_t n = selected.size();
  double wpm_sum = 0.0, best = 0.0, accuracy_sum = 0.0;
  uint64_t wpm_count = 0, accuracy_count = 0;
  for (const ActivityResult* r : selected) {
    if (r->wpm) {
      best = wpm_count == 0 ? *r->wpm : std::max(best, *r->wpm);
      wpm_sum += *r->wpm;
      ++wpm_count;
    }
    if (auto a = record_accuracy(*r)) {
      accuracy_sum += *a;
      ++accuracy_count;
    }
  }
  const double w = wpm_count ? wpm_sum / static_cast<double>(wpm_count) : 0.0;
  const double a = accuracy_count ? accuracy_sum / static_cast<double>(accuracy_count) : 0.0;
  const double speed = wpm_count ? std::min(55.0, w / 60.0 * 55.0) : 35.0;
  const double accuracy = accuracy_count ? a / 100.0 * 35.0 : 25.0;
  const double clean = 10.0 * static_cast<double>(error_free(selected)) / static_cast<double>(n);

  std::string headline;
  if (wpm_count && accuracy_count) {
    headline = fmt::format("{:.1f} WPM @ {:.1f}% accuracy", w, a);
  } else if (wpm_count) {
    headline = fmt::format("{:.1f} WPM average", w);
  } else if (accuracy_count) {
    headline = fmt::format("{:.1f}% accuracy", a);
  } else {
    headline = fmt::format("{} command drill(s)", n);
  }
  std::string detail = wpm_count
                           ? fmt::format("Best {:.1f} WPM across {} command drill(s).", best, n)
                           : fmt::format("{} command drill(s), WPM not recorded yet.", n);
  return scored(0, speed + accuracy + clean, std::move(headline), std::move(detail));
}

TrackEvaluation codebase_knowledge_track(std::span<const ActivityResult> records) {
  const RecordRefs selected = select(records, [](const ActivityResult& r) {
    return r.activity == ActivityKind::Quiz || item_id_matches(r.prompt_id, kCodebaseItems);
  });
  if (selected.empty()) return no_data(1);
  return scored(1, outcome_score(selected),
                fmt::format("{}/{} knowledge drill(s) successful", successes(selected),
                            selected.size()),
                "Tracks recall from shipped quiz packs and safe local result IDs.");
}

TrackEvaluation agent_ops_track(std::span<const ActivityResult> records) {
  const RecordRefs selected = records_matching_items(records, kAgentItems);
  if (selected.empty()) return no_data(2);
  return scored(2, outcome_score(selected),
                fmt::format("{}/{} agent drill(s) successful", successes(selected), selected.size()),
                "Measures AI-agent workflow fluency without reading prompts or terminal output.");
}

TrackEvaluation focus_track(std::span<const ActivityResult> records) {
  if (records.empty()) return no_data(3);
  const RecordRefs all = all_refs(records);
  const double n = static_cast<double>(records.size());
  const uint64_t completed = completions(all);
  const double c = static_cast<double>(completed) / n;
  const double s = static_cast<double>(successes(all)) / n;
  const uint64_t k = trailing_streak(records);
  const double raw = 25.0 * std::min(1.0, static_cast<double>(k) / 5.0) + 40.0 * c + 35.0 * s;
  return scored(3, raw, fmt::format("{:.0f}% completion | {} streak", c * 100.0, k),
                fmt::format("{}/{} drill(s) completed across all activities.", completed,
                            records.size()));
}

TrackEvaluation logic_track(std::span<const ActivityResult> records) {
  const RecordRefs selected = select(records, [](const ActivityResult& r) {
    return r.activity == ActivityKind::Quiz || r.activity == ActivityKind::Chess ||
           item_id_matches(r.prompt_id, kLogicItems);
  });
  if (selected.empty()) return no_data(4);
  const uint64_t solved = successes(selected);
  const uint64_t chess =
      count_if(selected, [](const ActivityResult& r) { return r.activity == ActivityKind::Chess; });
  const uint64_t quiz =
      count_if(selected, [](const ActivityResult& r) { return r.activity == ActivityKind::Quiz; });
  const double rate =
      static_cast<double>(solved) / static_cast<double>(selected.size()) * 100.0;
  return scored(4, outcome_score(selected), fmt::format("{:.0f}% logic success", rate),
                fmt::format("{}/{} logic drill(s) solved: {} chess, {} quiz.", solved,
                            selected.size(), chess, quiz));
}

TrackEvaluation risk_track(std::span<const ActivityResult> records) {
  if (records.empty()) return no_data(5);
  const RecordRefs all = all_refs(records);
  const double n = static_cast<double>(records.size());
  const uint64_t wins = successes(all);

  double accuracy_sum = 0.0;
  uint64_t accuracy_count = 0;
  for (const ActivityResult& r : records) {
    if (auto a = record_accuracy(r)) {
      accuracy_sum += *a;
      ++accuracy_count;
    }
  }
  const double q = accuracy_count
                       ? accuracy_sum / static_cast<double>(accuracy_count) / 100.0
                       : static_cast<double>(wins) / n;
  const uint64_t clean = error_free(all);
  const double e = static_cast<double>(clean) / n;

  RecordRefs sample =
      select(records, [](const ActivityResult& r) { return r.activity == ActivityKind::Poker; });
  if (sample.empty()) sample = records_matching_items(records, kRiskItems);
  if (sample.empty()) sample = all;
  const double r = static_cast<double>(successes(sample)) / static_cast<double>(sample.size());

  const double d = std::min(1.0, credit_sum(all) / n);
  const double p = duration_pace_score(all);
  const double raw = 35.0 * q + 25.0 * e + 20.0 * r + 10.0 * d + p;
  return scored(5, raw, fmt::format("{:.0f}% safe execution", std::round(raw)),
                fmt::format("{}/{} drill(s) finished without recorded errors.", clean,
                            records.size()));
}

std::vector<TrackEvaluation> track_evaluations(std::span<const ActivityResult> records) {
  return {command_fluency_track(records), codebase_knowledge_track(records),
          agent_ops_track(records),       focus_track(records),
          logic_track(records),           risk_track(records)};
}


std::optional<SkillTrackProgress> weakest_skill_track(std::span<const ActivityResult> records) {
  const auto recent =
      records.size() > kWeakestWindow ? records.subspan(records.size() - kWeakestWindow) : records;
  std::optional<TrackEvaluation> weakest;
  for (TrackEvaluation& e : track_evaluations(recent)) {
    if (e.progress.status == TrackStatus::NoData) continue;
    if (!weakest || reference::compare_track_weakness(e, *weakest) < 0) weakest = std::move(e);
  }
  if (!weakest) return std::nullopt;
  return weakest->progress;
}

std::optional<double> skill_track_score(std::span<const ActivityResult> records,
                                        std::string_view track_id) {
  for (const TrackEvaluation& e : track_evaluations(records)) {
    if (e.progress.id == track_id) {
      if (e.progress.status == TrackStatus::NoData) return std::nullopt;
      return e.score;
    }
  }
  return std::nullopt;
}

std::optional<double> quiz_pack_score(std::span<const ActivityResult> records,
                                      std::string_view pack_id) {
  uint64_t kept = 0, right = 0;
  for (auto it = records.rbegin(); it != records.rend() && kept < kQuizPackWindow; ++it) {
    if (it->activity != ActivityKind::Quiz || !it->completed) continue;
    const size_t slash = it->prompt_id.find('/');
    if (slash == std::string::npos || std::string_view(it->prompt_id).substr(0, slash) != pack_id) {
      continue;
    }
    ++kept;
    right += it->counts_as_success() ? 1 : 0;
  }
  if (kept == 0) return std::nullopt;
  return static_cast<double>(right) / static_cast<double>(kept) * 100.0;
}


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
  const auto before = skill_track_score(records, track_id);
  const auto after = skill_track_score(extended, track_id);
  s.track_before = percent_opt(before);
  s.track_after = percent_opt(after);

  if (result.activity == activity::ActivityKind::Quiz) {
    const auto slash = result.prompt_id.find('/');
    if (slash != std::string::npos) {
      const std::string_view pack = std::string_view(result.prompt_id).substr(0, slash);
      s.pack_before = percent_opt(quiz_pack_score(records, pack));
      s.pack_after = percent_opt(quiz_pack_score(extended, pack));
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
  if (auto weakest = weakest_skill_track(records)) c.weakest_track_label = weakest->label;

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



}  // namespace reference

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

// Every figure of a history folded one record at a time equals the reference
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
          EXPECT_EQ(h.progress_context(now), reference::progress_context_from_records(prefix, now));
        EXPECT_EQ(HistorySummary::of(prefix), h);
        // The recommendation sees only the recent records and the streak.
        expect_same_recommendation(recommendation::recommend(input_over(h.recent(), h.success_streak())),
                                   recommendation::recommend(input_over(prefix, h.success_streak())));
        EXPECT_EQ(progress::weakest_skill_track(prefix), reference::weakest_skill_track(prefix));
        // The reward of each next result, for every track.
        for (const ActivityResult& next : extra) {
          const std::uint64_t streak = next.counts_for_streak() ? h.success_streak() + 1 : 0;
          for (std::string_view track : tracks)
            EXPECT_EQ(h.reward_for(next, streak, track, "Label"),
                      reference::result_reward_summary_with_records(next, streak, prefix, track, "Label"));
        }
      }
      if (i < all.size()) h.add(all[i]);
    }
    // The whole-list functions of the sidecar agree with the reference too.
    EXPECT_EQ(progress_context_from_records(all, kNow), reference::progress_context_from_records(all, kNow));
    for (std::string_view track : tracks) {
      EXPECT_EQ(progress::skill_track_score(all, track), reference::skill_track_score(all, track));
    }
    const auto got = progress::track_evaluations(all);
    const auto want = reference::track_evaluations(all);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].progress, want[k].progress);
      EXPECT_EQ(got[k].score, want[k].score);
      EXPECT_EQ(got[k].order, want[k].order);
    }
  }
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
    const ResultRewardSummary got = h.reward_for(next, 0, "codebase_knowledge", "Knowledge");
    const ResultRewardSummary want =
        reference::result_reward_summary_with_records(next, 0, records, "codebase_knowledge", "Knowledge");
    EXPECT_EQ(got, want);
    ASSERT_TRUE(got.pack_before && got.pack_after);
    EXPECT_EQ(*got.pack_before, percent_byte(*reference::quiz_pack_score(records, "pack-a")));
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
  EXPECT_EQ(streamed->progress_context(kNow), reference::progress_context_from_records(*listed, kNow));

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
