// What one finished drill earned (XP, level, how it moved a skill track and a
// question pack) and where the pane's user stands overall (rank, level, day
// streak, today's figures). Pure functions of result records.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/activity.h"

namespace kelpyard::pane {

enum class TrackTrend : std::uint8_t {
  baseline_recorded = 0,
  improved = 1,
  held_steady = 2,
  lower = 3,
  not_measured = 4,
};

struct ResultRewardSummary {
  std::string_view rank_label;
  std::string_view track_label;
  std::uint64_t xp = 0;
  std::uint64_t streak = 0;
  std::uint64_t level = 1;
  std::uint8_t level_percent = 0;
  TrackTrend track_trend = TrackTrend::not_measured;
  std::optional<std::uint8_t> track_before;
  std::optional<std::uint8_t> track_after;
  std::optional<std::uint8_t> pack_before;
  std::optional<std::uint8_t> pack_after;

  bool operator==(const ResultRewardSummary&) const = default;
};

// Per-activity counters in the order typing, quiz, chess, poker.
struct ActivityFigures {
  std::uint64_t typing = 0;
  std::uint64_t quiz = 0;
  std::uint64_t chess = 0;
  std::uint64_t poker = 0;

  std::uint64_t& of(activity::ActivityKind kind);
  bool operator==(const ActivityFigures&) const = default;
};

// The pane's standing. Days are whole UTC days (unix seconds / 86400).
struct ProgressContext {
  std::string_view rank_label = "Rookie";
  std::string_view weakest_track_label = "Focus";
  std::uint64_t level = 1;
  std::uint64_t total_xp = 0;
  std::uint64_t level_floor_xp = 0;
  std::uint64_t next_level_xp = 100;
  std::uint64_t xp_into_level = 0;
  std::uint64_t today_results = 0;
  std::uint64_t daily_goal_results = 3;
  std::uint64_t daily_goal_xp = 300;
  // Three day-streak figures; the records give all three the same value
  // (consecutive UTC days up to today with a result); demo screens set them apart.
  std::uint64_t day_streak = 0;
  std::uint64_t best_day_streak = 0;
  std::uint64_t longest_day_streak = 0;
  ActivityFigures today_by_activity;
  ActivityFigures today_xp_by_activity;
  std::uint64_t today_minutes = 0;
  std::uint8_t level_percent = 0;

  bool operator==(const ProgressContext&) const = default;
};

// "Rookie", "Operator", "Specialist", "Expert", "Master" for tiers 0..4.
std::string_view rank_label_for_tier(std::uint8_t tier);
// Round half away from zero, clamp to 0..100.
std::uint8_t percent_byte(double percent);

// `records` precede `result` (oldest first); `streak` already counts the result.
ResultRewardSummary result_reward_summary_with_records(const activity::ActivityResult& result,
                                                       std::uint64_t streak,
                                                       std::span<const activity::ActivityResult> records,
                                                       std::string_view track_id,
                                                       std::string_view track_label);

ProgressContext progress_context_from_records(std::span<const activity::ActivityResult> records);
// The same with "now" given as unix seconds, for tests.
ProgressContext progress_context_from_records(std::span<const activity::ActivityResult> records,
                                              std::int64_t now_unix);

// Consecutive streak-keeping records counted back from the newest.
std::uint64_t trailing_success_streak(std::span<const activity::ActivityResult> records);

}  // namespace kelpyard::pane
