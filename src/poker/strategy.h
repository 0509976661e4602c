// The trainer's strategy heuristic: a fixed formula that scores every legal
// action of a spot (preflop by hand score and position, postflop by a coarse
// equity and fold-response estimate) and turns the scores into regrets, grades
// and a recommendation. Deterministic, so drill validation can recompute it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "poker/model.h"

namespace kelpyard::poker {

inline constexpr uint16_t kAcceptableRegretMax = 5;
inline constexpr uint16_t kQuestionableRegretMax = 20;

// The grading of every legal action of a validated spot. Only exploit_decision
// lets the villain's tendencies count.
Result<StrategyDecision> strategy_decision_for_mode(const PokerSpot& spot, PokerMode mode);

// Sets regrets, grades, the recommendation, confidence and the audit texts on
// evaluations whose points are already formed.
Result<StrategyDecision> finalize_strategy_decision(
    uint32_t pot_before_action, uint32_t call_chips, bool profile_aware,
    std::vector<StrategyActionEvaluation> actions, std::vector<std::string> facts,
    std::optional<PokerHandCategory> hand_category, std::optional<PokerHandSource> hand_source,
    std::optional<PokerDrawKind> draw_kind, std::optional<HeuristicEquityBand> heuristic_equity);

// Grade of an action by its regret.
PokerDecisionGrade grade_for_regret_points(uint16_t regret);

// Hand class of two hole cards: "AA", "AKs", "T9o".
std::string hand_class(const HoleCards& hole);
// Archetype display word: "nit", "TAG", "calling station" ...
std::string_view archetype_label(PlayerArchetype archetype);

// Half away from zero, clamped to -200..200.
int16_t utility_component_points(double value);

// Components of one action before rounding; exposed for the heuristic's tests.
struct RawActionScore {
  PokerActionOption option;
  double base = 0.0;
  double profile = 0.0;
  double risk = 0.0;
  std::string rationale;
};
struct RawStrategy {
  std::vector<RawActionScore> actions;
  std::vector<std::string> facts;
  std::optional<PokerHandCategory> hand_category;
  std::optional<PokerHandSource> hand_source;
  std::optional<PokerDrawKind> draw_kind;
  std::optional<HeuristicEquityBand> heuristic_equity;
};
// Preflop hand score 0..100.
int preflop_hand_score(const HoleCards& hole);
Result<RawStrategy> preflop_raw_strategy(const PokerSpot& spot, bool profile_aware);
Result<RawStrategy> postflop_raw_strategy(const PokerSpot& spot, bool profile_aware);

}  // namespace kelpyard::poker
