// Card arithmetic of the poker trainer: ranking hands of five to seven cards,
// board textures, straight and flush draws with the cards that complete them.
// Pure functions over the model's card types.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "poker/model.h"

namespace kelpyard::poker {

// A comparable hand: the category, then five tie-break ranks (unused slots hold
// two). Greater is stronger; equal values are equal hands.
struct HandValue {
  PokerHandCategory category = PokerHandCategory::high_card;
  std::array<PokerRank, 5> ranks{PokerRank::two, PokerRank::two, PokerRank::two, PokerRank::two,
                                 PokerRank::two};
  auto operator<=>(const HandValue&) const = default;
};

// The result of the outs search; the fields an outs exercise carries.
struct CleanCategoryOuts {
  PokerDrawKind draw = PokerDrawKind::none;
  PokerDrawTargets targets;
  std::vector<PokerCard> clean_cards;  // card-index order
  bool operator==(const CleanCategoryOuts&) const = default;
};

// The deck numbered 0..51: rank value 2 + i / 4, suit i % 4 (clubs, diamonds,
// hearts, spades).
PokerCard card_from_index(uint8_t index);
uint8_t card_index(PokerCard card);

// The best five-card hand among 5, 6 or 7 distinct cards; none otherwise.
std::optional<HandValue> evaluate_cards(std::span<const PokerCard> cards);
// The hero's two cards (high, then low) with a board of 3 to 5 cards.
std::optional<HandValue> evaluate_postflop_hand(const HoleCards& hole,
                                                std::span<const PokerCard> board);
bool board_has_trait(std::span<const PokerCard> board, PokerBoardTrait trait);
std::pair<PokerDrawKind, PokerDrawTargets> classify_draw_and_targets(
    const HoleCards& hole, std::span<const PokerCard> board, PokerStreet street,
    PokerHandCategory made);
// Unseen cards that complete the hero's draw and raise the hand's category;
// only for drawing hands on the flop or the turn.
std::optional<CleanCategoryOuts> clean_category_outs(const PokerSpot& spot);
bool has_duplicate_cards(std::span<const PokerCard> cards);
// "Ah Kd 7c"; empty for an empty board.
std::string board_notation(std::span<const PokerCard> board);

}  // namespace kelpyard::poker
