// The validators of the poker model (PlayerProfile::validate,
// PokerTableProfile::validate, PokerSpot::validate, StrategyDecision::validate
// are declared on the records) and the ledger helper they share with the drill
// generator.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "poker/model.h"

namespace kelpyard::poker {

// Chips a position put in before the flop by its own betting: the sum of its
// preflop event amounts other than antes. Fails with "preflop commitment
// overflow".
Result<uint32_t> preflop_betting_commitment(std::span<const PokerActionEvent> history,
                                            PokerPosition position);

}  // namespace kelpyard::poker
