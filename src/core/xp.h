// Experience points and levels. XP is never stored: it is recomputed from the
// result records every time, so these are pure functions of the records.
#pragma once

#include <cstdint>
#include <span>

#include "core/activity.h"

namespace kelpyard::xp {

// The award of one record. `total` is the only part the totals use; the parts
// are kept for the result screen's breakdown.
struct XpAward {
  uint64_t total = 0;
  uint64_t base = 0;
  uint64_t completion_bonus = 0;
  uint64_t performance = 0;
  uint64_t activity_points = 0;
  uint64_t streak_bonus = 0;

  bool operator==(const XpAward&) const = default;
};

// Where a total XP figure sits on the level curve: level L begins at
// 100 * (L - 1)^2 XP.
struct LevelProgress {
  uint64_t total_xp = 0;
  uint64_t level = 1;
  uint64_t level_start_xp = 0;
  uint64_t next_level_xp = 100;
  uint64_t xp_into_level = 0;
  uint64_t xp_to_next_level = 100;
  double progress = 0.0;  // 0.0 ..= 1.0 through the current level
  uint8_t tier = 0;       // 0 Rookie, 1 Operator, 2 Specialist, 3 Expert, 4 Master
};

// `streak` is the number of consecutive streak-keeping results ending with
// this one; it only matters when this record keeps the streak itself.
XpAward award_for_result(const activity::ActivityResult& record, uint64_t streak);

// Sum of the awards of the records (oldest first) with the streak running over
// the list; saturates at the largest 64-bit value.
uint64_t total_xp_for_results(std::span<const activity::ActivityResult> records);

// The level after adding `award` to the XP of `records` (the records before
// the new result).
LevelProgress level_progress_after_award(std::span<const activity::ActivityResult> records,
                                         const XpAward& award);

// The level curve alone, for a total XP figure.
LevelProgress level_progress_for_xp(uint64_t total_xp);

// Largest r with r * r <= n, exact for every 64-bit n.
uint64_t isqrt(uint64_t n);

}  // namespace kelpyard::xp
