// Which drill the sidecar should offer next, and why, in one short clause.
// A pure function of a small input: recent results, the current streak, the
// usual wait and the user's explicit wishes. Nothing here fails or reads a file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/activity.h"

namespace kelpyard::recommendation {

// One row of the fixed candidate table.
struct Candidate {
  std::string_view title;
  std::string_view skill_id;
  std::string_view skill_label;
  uint64_t base_seconds;
  activity::ActivityKind activity;
  uint8_t duration_kind;  // 2: told in minutes and never shortened
  bool auto_pick;
};

// Typing, quiz, chess, poker: the table order decides ties.
std::span<const Candidate> candidates();

struct RecommendationInput {
  std::vector<activity::ActivityResult> records;  // oldest first
  uint64_t current_streak = 0;
  uint64_t wait_budget_seconds = 0;
  uint64_t wait_samples = 0;
  std::optional<activity::ActivityKind> paused_activity;
  std::optional<activity::ActivityKind> selected_activity;
  std::optional<activity::ActivityKind> goal_activity;
};

struct Recommendation {
  std::string reason;
  std::string_view title;
  std::string_view skill_id;
  std::string_view skill_label;
  uint64_t expected_seconds = 0;
  uint64_t wait_samples = 0;
  bool paused_rep = false;
  uint8_t duration_kind = 0;
  activity::ActivityKind activity = activity::ActivityKind::Typing;

  // "2-5 minutes" for drills told in minutes, else "~{} seconds".
  std::string duration_label() const;
};

Recommendation recommend(const RecommendationInput& input);

// The activity that trains a skill track; typing for any unknown id.
activity::ActivityKind activity_for_skill(std::string_view skill_id);

}  // namespace kelpyard::recommendation
