// The one question every drill asks about its spot, and the grading of an
// answer: typed questions (pot odds, board texture, outs, range width) have a
// single right answer; decision questions are graded by the strategy heuristic.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "poker/model.h"

namespace kelpyard::poker {

struct PokerChoiceEvaluation {
  std::string strategy_version;
  std::string review;
  uint64_t score = 0;  // optimal 3 ... major mistake 0
  uint16_t regret_points = 0;
  bool correct = false;
  bool acceptable = false;
  PokerDecisionGrade grade = PokerDecisionGrade::optimal;
  PokerAction recommended_action = PokerAction::check;
  PokerAction selected_action = PokerAction::check;
  bool operator==(const PokerChoiceEvaluation&) const = default;
};

struct PokerQuestionEvaluation {
  std::string method;
  std::string review;
  std::optional<PokerChoiceEvaluation> decision;  // action answers only
  uint64_t score = 0;
  bool correct = false;
  bool acceptable = false;
  PokerAnswer selected_answer;
  PokerAnswer expected_answer;
  bool operator==(const PokerQuestionEvaluation&) const = default;
};

Result<PokerQuestion> question_for_mode(PokerMode mode, uint64_t occurrence,
                                        const PokerSpot& spot, const StrategyDecision& strategy);

// Four answers around the right one, rotated by the occurrence so the right
// answer's key moves from drill to drill.
Result<std::vector<PokerShortcutOption>> numeric_shortcut_options(uint8_t answer, uint8_t max,
                                                                  uint8_t step,
                                                                  uint64_t occurrence,
                                                                  bool percent);

// Required equity of a call in whole percent, halves away from zero.
uint8_t required_equity_percent(uint32_t pot, uint32_t call);
// The villain's VPIP in basis points, and the range bucket it falls in.
uint16_t vpip_basis_points(double vpip);
PokerRangeBucket range_bucket_for(uint16_t basis_points);

// The board trait a board-texture drill of this occurrence asks about.
PokerBoardTrait board_trait_for_occurrence(uint64_t occurrence);

// Shortcut letter of an action: f, c, r, a.
char action_shortcut(PokerAction action);

// Ends the process on a broken invariant that only a programming error can
// cause (a session over an unvalidated drill, an action the strategy never
// graded).
[[noreturn]] void poker_invariant_failure(std::string_view message);

}  // namespace kelpyard::poker
