// The card offering the one next drill between drills: what, why, how long,
// the keys, and a progress rail beside it on large panes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pane/app/reward.h"
#include "drills/quiz.h"
#include "core/recommendation.h"
#include "tui/style.h"

namespace kelpyard::pane {

struct RecommendationCardInputs {
  const recommendation::Recommendation* rec = nullptr;
  // The running quiz's source label when the running session is a quiz.
  std::optional<std::string> running_quiz_source;
  bool can_start_prepared_quiz = false;
  std::span<const quiz::QuizQuestion> quiz_questions;
  std::size_t next_quiz_index = 0;
  std::string_view notice;
  bool wait_aware = false;
  std::string agent_name = "Codex";
  ProgressContext progress;
  std::uint64_t success_streak = 0;
};

std::string_view recommendation_timing_phrase(std::uint64_t wait_samples);
std::vector<tui::Line> recommendation_card_lines(const RecommendationCardInputs& in, std::size_t height,
                                                 std::size_t width);

}  // namespace kelpyard::pane
