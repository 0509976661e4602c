/*
 * Derives progress figures from activity result records and keeps no state between calls. The
 * reward and standing calculations first fold the records into a HistorySummary and then ask it
 * for the answer, while the success streak is read straight off the newest end of the list. The
 * remaining functions turn a kind, a tier or a percentage into a counter, a label or a byte.
 */
#include "pane/app/reward.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/time.h"
#include "pane/app/history.h"

namespace kelpyard::pane {

// Returns a reference, so a caller can add to the matching counter in place.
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
    // Tier 4 and anything above it share the top label.
    default: return "Master";
  }
}

std::uint8_t percent_byte(double percent) {
  // NaN has to be caught first: clamp would pass it through, and converting it to an integer is
  // undefined.
  if (std::isnan(percent)) return 0;
  const double r = std::round(percent);
  // Clamping precedes the narrowing, so 100.6 rounds to 101 and gives 100 and -3 gives 0.
  return static_cast<std::uint8_t>(std::clamp(r, 0.0, 100.0));
}

ResultRewardSummary result_reward_summary_with_records(const activity::ActivityResult& result,
                                                       std::uint64_t streak,
                                                       std::span<const activity::ActivityResult> records,
                                                       std::string_view track_id,
                                                       std::string_view track_label) {
  return HistorySummary::of(records).reward_for(result, streak, track_id, track_label);
}

ProgressContext progress_context_from_records(std::span<const activity::ActivityResult> records,
                                              std::int64_t now_unix) {
  return HistorySummary::of(records).progress_context(now_unix);
}

ProgressContext progress_context_from_records(std::span<const activity::ActivityResult> records) {
  return progress_context_from_records(records, time::now_unix());
}

std::uint64_t trailing_success_streak(std::span<const activity::ActivityResult> records) {
  std::uint64_t n = 0;
  // Stops at the first record that breaks the streak: kept, broken, kept, kept gives 2, and an
  // empty list gives 0.
  for (auto it = records.rbegin(); it != records.rend() && it->counts_for_streak(); ++it) ++n;
  return n;
}

}  // namespace kelpyard::pane
