#include "poker/eval.h"

#include <algorithm>
#include <bit>

namespace kelpyard::poker {

namespace {

// Rank masks use bit (rank value - 2): two is bit 0, ace bit 12.
constexpr uint32_t kWheelMask = 0x100F;  // ace, two, three, four, five

int highest_bit(uint32_t m) { return 31 - std::countl_zero(m); }

// Value of the highest straight in a rank mask, the wheel being five; 0 if none.
uint32_t straight_high(uint32_t m) {
  uint32_t runs = m & (m << 1) & (m << 2) & (m << 3) & (m << 4);
  if (runs) return static_cast<uint32_t>(highest_bit(runs)) + 2;
  if ((m & kWheelMask) == kWheelMask) return 5;
  return 0;
}

// Packed hand value: category in bits 20..23, then five 4-bit rank values.
// Integer order is hand order, so the best hand is found without building the
// 21 five-card combinations: the best combination is read directly off the
// rank counts, which gives the same value as taking the greatest of them all.
uint32_t pack(PokerHandCategory c, uint32_t r0 = 2, uint32_t r1 = 2, uint32_t r2 = 2,
              uint32_t r3 = 2, uint32_t r4 = 2) {
  return (static_cast<uint32_t>(c) << 20) | (r0 << 16) | (r1 << 12) | (r2 << 8) | (r3 << 4) | r4;
}

// Up to five highest ranks of a mask, as values, descending; missing ones are two.
void top_ranks(uint32_t m, int n, uint32_t* out) {
  for (int i = 0; i < n; ++i) {
    if (m) {
      int b = highest_bit(m);
      out[i] = static_cast<uint32_t>(b) + 2;
      m &= ~(1u << b);
    } else {
      out[i] = 2;
    }
  }
}

// Best hand of 5 to 7 distinct cards given per suit rank masks.
uint32_t evaluate_masks(const uint32_t suits[4]) {
  // Per-rank counts as bit slices: c0 is the ones bit, c1 the twos, c2 the fours.
  uint32_t c0 = 0, c1 = 0, c2 = 0;
  for (int s = 0; s < 4; ++s) {
    uint32_t carry = c0 & suits[s];
    c0 ^= suits[s];
    uint32_t carry2 = c1 & carry;
    c1 ^= carry;
    c2 |= carry2;
  }
  const uint32_t any = suits[0] | suits[1] | suits[2] | suits[3];
  const uint32_t quads = c2;
  const uint32_t trips = c0 & c1;
  const uint32_t pairs = c1 & ~c0;
  const uint32_t singles = c0 & ~c1 & ~c2;

  // At most one suit can hold five of seven cards. A mask with five or more
  // bits keeps a bit after its lowest four are cleared.
  int flush_suit = -1;
  for (int s = 0; s < 4; ++s) {
    uint32_t m = suits[s];
    m &= m - 1;
    m &= m - 1;
    m &= m - 1;
    m &= m - 1;
    if (m) flush_suit = s;
  }
  if (flush_suit >= 0) {
    uint32_t sh = straight_high(suits[flush_suit]);
    if (sh) return pack(PokerHandCategory::straight_flush, sh);
  }
  if (quads) {
    int q = highest_bit(quads);
    uint32_t rest = any & ~(1u << q);
    return pack(PokerHandCategory::four_of_a_kind, static_cast<uint32_t>(q) + 2,
                rest ? static_cast<uint32_t>(highest_bit(rest)) + 2 : 2);
  }
  if (trips) {
    int t = highest_bit(trips);
    uint32_t others = (trips & ~(1u << t)) | pairs;
    if (others) {
      return pack(PokerHandCategory::full_house, static_cast<uint32_t>(t) + 2,
                  static_cast<uint32_t>(highest_bit(others)) + 2);
    }
  }
  if (flush_suit >= 0) {
    uint32_t r[5];
    top_ranks(suits[flush_suit], 5, r);
    return pack(PokerHandCategory::flush, r[0], r[1], r[2], r[3], r[4]);
  }
  if (uint32_t sh = straight_high(any)) return pack(PokerHandCategory::straight, sh);
  if (trips) {
    uint32_t r[2];
    top_ranks(singles, 2, r);
    return pack(PokerHandCategory::three_of_a_kind, static_cast<uint32_t>(highest_bit(trips)) + 2,
                r[0], r[1]);
  }
  if (pairs & (pairs - 1)) {  // two pairs or more
    uint32_t p[2];
    top_ranks(pairs, 2, p);
    uint32_t rest = any & ~(1u << (p[0] - 2)) & ~(1u << (p[1] - 2));
    return pack(PokerHandCategory::two_pair, p[0], p[1],
                rest ? static_cast<uint32_t>(highest_bit(rest)) + 2 : 2);
  }
  if (pairs) {
    uint32_t r[3];
    top_ranks(singles, 3, r);
    return pack(PokerHandCategory::one_pair, static_cast<uint32_t>(highest_bit(pairs)) + 2, r[0],
                r[1], r[2]);
  }
  uint32_t r[5];
  top_ranks(any, 5, r);
  return pack(PokerHandCategory::high_card, r[0], r[1], r[2], r[3], r[4]);
}

HandValue unpack(uint32_t key) {
  HandValue v;
  v.category = static_cast<PokerHandCategory>((key >> 20) & 0xF);
  for (int i = 0; i < 5; ++i) {
    v.ranks[static_cast<size_t>(i)] = static_cast<PokerRank>((key >> (16 - 4 * i)) & 0xF);
  }
  return v;
}

uint32_t rank_bit(PokerRank r) { return 1u << (rank_value(r) - 2); }

// Adds cards to per-suit masks; false when a card is already there.
bool add_cards(std::span<const PokerCard> cards, uint32_t suits[4]) {
  for (const auto& c : cards) {
    uint32_t& m = suits[static_cast<size_t>(c.suit)];
    uint32_t b = rank_bit(c.rank);
    if (m & b) return false;
    m |= b;
  }
  return true;
}

// Rank values with the low ace: bit v for value v, and bit 1 besides bit 14
// for an ace.
uint32_t low_ace_set(std::span<const PokerCard> cards) {
  uint32_t m = 0;
  for (const auto& c : cards) {
    uint32_t v = rank_value(c.rank);
    m |= 1u << v;
    if (v == 14) m |= 1u << 1;
  }
  return m;
}

}  // namespace

PokerCard card_from_index(uint8_t index) {
  return PokerCard{static_cast<PokerRank>(2 + index / 4), static_cast<PokerSuit>(index % 4)};
}

uint8_t card_index(PokerCard card) {
  return static_cast<uint8_t>((rank_value(card.rank) - 2) * 4 + static_cast<uint8_t>(card.suit));
}

std::optional<HandValue> evaluate_cards(std::span<const PokerCard> cards) {
  if (cards.size() < 5 || cards.size() > 7) return std::nullopt;
  uint32_t suits[4] = {0, 0, 0, 0};
  if (!add_cards(cards, suits)) return std::nullopt;
  return unpack(evaluate_masks(suits));
}

std::optional<HandValue> evaluate_postflop_hand(const HoleCards& hole,
                                                std::span<const PokerCard> board) {
  if (board.size() < 3 || board.size() > 5) return std::nullopt;
  PokerCard all[7];
  all[0] = hole.high;
  all[1] = hole.low;
  std::copy(board.begin(), board.end(), all + 2);
  return evaluate_cards(std::span<const PokerCard>(all, 2 + board.size()));
}

bool board_has_trait(std::span<const PokerCard> board, PokerBoardTrait trait) {
  if (board.empty()) return false;
  switch (trait) {
    case PokerBoardTrait::paired:
      for (size_t i = 0; i < board.size(); ++i) {
        for (size_t j = i + 1; j < board.size(); ++j) {
          if (board[i].rank == board[j].rank) return true;
        }
      }
      return false;
    case PokerBoardTrait::monotone:
      return std::all_of(board.begin(), board.end(),
                         [&](const PokerCard& c) { return c.suit == board[0].suit; });
    case PokerBoardTrait::two_tone: {
      uint32_t suits = 0;
      for (const auto& c : board) suits |= 1u << static_cast<uint32_t>(c.suit);
      return std::popcount(suits) == 2;
    }
    case PokerBoardTrait::connected: {
      uint32_t values = low_ace_set(board);
      for (uint32_t start = 1; start <= 10; ++start) {
        uint32_t window = 0x1Fu << start;
        if (std::popcount(values & window) >= 3) return true;
      }
      return false;
    }
  }
  return false;
}

std::pair<PokerDrawKind, PokerDrawTargets> classify_draw_and_targets(
    const HoleCards& hole, std::span<const PokerCard> board, PokerStreet street,
    PokerHandCategory made) {
  if (street == PokerStreet::river || made >= PokerHandCategory::straight || board.empty()) {
    return {PokerDrawKind::none, PokerDrawTargets{}};
  }
  const PokerCard hole_cards[2] = {hole.high, hole.low};

  // Flush draw: the first suit with exactly four cards, one of them the hero's.
  std::optional<PokerSuit> flush_suit;
  bool nut = false;
  for (int s = 0; s < 4; ++s) {
    auto suit = static_cast<PokerSuit>(s);
    auto of_suit = [&](const PokerCard& c) { return c.suit == suit; };
    auto n = std::count_if(board.begin(), board.end(), of_suit) + of_suit(hole.high) + of_suit(hole.low);
    bool hero_has = hole.high.suit == suit || hole.low.suit == suit;
    if (n == 4 && hero_has) {
      flush_suit = suit;
      nut = (hole.high.suit == suit && hole.high.rank == PokerRank::ace) ||
            (hole.low.suit == suit && hole.low.rank == PokerRank::ace);
      break;
    }
  }

  // Straight windows: four of five values present, the hero adding a rank the
  // board lacks; the missing value completes it.
  const uint32_t b = low_ace_set(board);
  const uint32_t h = low_ace_set(hole_cards);
  const uint32_t a = b | h;
  std::vector<uint32_t> completing;  // order of discovery
  uint32_t completing_set = 0;
  for (uint32_t start = 1; start <= 10; ++start) {
    uint32_t window = 0x1Fu << start;
    if (std::popcount(a & window) != 4) continue;
    if ((window & h & ~b) == 0) continue;
    uint32_t missing = static_cast<uint32_t>(std::countr_zero(window & ~a));
    if (!(completing_set & (1u << missing))) {
      completing.push_back(missing);
      completing_set |= 1u << missing;
    }
  }
  PokerDrawKind straight_kind = PokerDrawKind::none;
  if (completing.size() == 1) {
    straight_kind = PokerDrawKind::gutshot_straight;
  } else if (completing.size() >= 2) {
    straight_kind = PokerDrawKind::double_gutshot_straight;
    for (uint32_t start = 2; start <= 10; ++start) {
      uint32_t run = 0xFu << start;
      if ((a & run) == run && (completing_set & (1u << (start - 1))) &&
          (completing_set & (1u << (start + 4)))) {
        straight_kind = PokerDrawKind::open_ended_straight;
        break;
      }
    }
  }

  PokerDrawTargets targets;
  for (uint32_t v : completing) {
    targets.straight_ranks.push_back(static_cast<PokerRank>(v == 1 ? 14 : v));
  }
  std::sort(targets.straight_ranks.begin(), targets.straight_ranks.end());
  targets.straight_ranks.erase(
      std::unique(targets.straight_ranks.begin(), targets.straight_ranks.end()),
      targets.straight_ranks.end());
  targets.flush_suit = flush_suit;

  PokerDrawKind kind = straight_kind;
  if (flush_suit) {
    if (straight_kind != PokerDrawKind::none) {
      kind = PokerDrawKind::combo;
    } else {
      kind = nut ? PokerDrawKind::nut_flush : PokerDrawKind::flush;
    }
  }
  return {kind, std::move(targets)};
}

std::optional<CleanCategoryOuts> clean_category_outs(const PokerSpot& spot) {
  if (spot.street != PokerStreet::flop && spot.street != PokerStreet::turn) return std::nullopt;
  auto made = evaluate_postflop_hand(spot.hero_hole_cards, spot.board);
  if (!made) return std::nullopt;
  auto [draw, targets] =
      classify_draw_and_targets(spot.hero_hole_cards, spot.board, spot.street, made->category);
  if (draw == PokerDrawKind::none) return std::nullopt;

  // The known cards once as masks; each unseen card is one more bit.
  uint32_t suits[4] = {0, 0, 0, 0};
  add_cards(std::span<const PokerCard>(&spot.hero_hole_cards.high, 1), suits);
  add_cards(std::span<const PokerCard>(&spot.hero_hole_cards.low, 1), suits);
  add_cards(spot.board, suits);
  const uint32_t made_category = static_cast<uint32_t>(made->category);
  uint32_t target_ranks = 0;
  for (auto r : targets.straight_ranks) target_ranks |= rank_bit(r);

  CleanCategoryOuts out;
  for (uint8_t i = 0; i < 52; ++i) {
    PokerCard c = card_from_index(i);
    uint32_t bit = rank_bit(c.rank);
    size_t s = static_cast<size_t>(c.suit);
    if (suits[s] & bit) continue;  // visible
    bool on_target = (target_ranks & bit) || (targets.flush_suit && *targets.flush_suit == c.suit);
    if (!on_target) continue;
    suits[s] |= bit;
    uint32_t category = evaluate_masks(suits) >> 20;
    suits[s] &= ~bit;
    if (category > made_category) out.clean_cards.push_back(c);
  }
  out.draw = draw;
  out.targets = std::move(targets);
  return out;
}

bool has_duplicate_cards(std::span<const PokerCard> cards) {
  uint64_t seen = 0;
  for (const auto& c : cards) {
    uint64_t bit = uint64_t{1} << card_index(c);
    if (seen & bit) return true;
    seen |= bit;
  }
  return false;
}

std::string board_notation(std::span<const PokerCard> board) {
  std::string out;
  for (size_t i = 0; i < board.size(); ++i) {
    if (i > 0) out += ' ';
    out += display(board[i]);
  }
  return out;
}

}  // namespace kelpyard::poker
