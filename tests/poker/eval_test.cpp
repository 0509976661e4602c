/*
 * Checks hand evaluation, board traits, draw classification and outs. A slow reference evaluator
 * ranks five cards from sorted ranks and rank groups, then takes the best of the five-card subsets
 * for larger hands. The product evaluator is compared with it on all five-card hands and on seeded
 * random hands of six and seven. The remaining tests use hand-written expectations: refused input,
 * concrete values and their order, traits, draws with the ranks or suit that complete them, and
 * the exact list of outs. The last test pins the mapping between cards and deck indexes.
 */
#include "poker/eval.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "support/poker_fixtures.h"

namespace kelpyard::poker {
namespace {

using testing::card;
using testing::cards;
using testing::hole;
using R = PokerRank;
using C = PokerHandCategory;

// ---------------------------------------------------------------------------
// The textbook evaluator, written step by step: rank one five-card hand from
// its sorted ranks and rank groups, and take the greatest of every five-card
// combination. The product evaluator must agree with it on every hand.

HandValue reference_five(const std::array<PokerCard, 5>& hand) {
  // Ranks are sorted from high to low. Both the removal of repeats and the grouping below look
  // only at neighbours, so they rely on this order.
  std::array<int, 5> ranks{};
  for (size_t i = 0; i < 5; ++i) ranks[i] = rank_value(hand[i].rank);
  std::sort(ranks.begin(), ranks.end(), std::greater<>());
  bool flush = std::all_of(hand.begin(), hand.end(),
                           [&](const PokerCard& c) { return c.suit == hand[0].suit; });
  std::vector<int> distinct(ranks.begin(), ranks.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  auto has = [&](int v) { return std::find(distinct.begin(), distinct.end(), v) != distinct.end(); };
  int straight = 0;
  // The ace plays low here, and the straight is valued at 5, not 14, which makes it the lowest
  // one. Testing it first is harmless, since five cards that are A 5 4 3 2 cannot form another
  // straight.
  if (has(14) && has(5) && has(4) && has(3) && has(2)) {
    straight = 5;
  } else {
    // Runs from ace high down to six high and stops at the first hit. The five-high straight was
    // handled above.
    for (int high = 14; high >= 6 && !straight; --high) {
      if (has(high) && has(high - 1) && has(high - 2) && has(high - 3) && has(high - 4)) straight = high;
    }
  }
  std::vector<std::pair<int, int>> groups;  // (rank, count)
  for (int r : ranks) {
    if (!groups.empty() && groups.back().first == r) {
      ++groups.back().second;
    } else {
      groups.push_back({r, 1});
    }
  }
  // Larger groups come first, and higher ranks break ties. For 3 3 3 K K this yields (3, 3) and
  // then (13, 2), so the trips lead although the king is the higher rank.
  std::stable_sort(groups.begin(), groups.end(), [](auto a, auto b) {
    return a.second != b.second ? a.second > b.second : a.first > b.first;
  });
  // Collects the kickers. The groups are already ordered, so these come out from high to low.
  std::vector<int> singles;
  for (auto [r, n] : groups) {
    if (n == 1) singles.push_back(r);
  }
  // Slots that a category does not use are filled with rank 2. Equality compares these slots too,
  // so the filler must match what the product evaluator leaves there.
  auto value = [](C c, std::vector<int> t) {
    HandValue v;
    v.category = c;
    for (size_t i = 0; i < 5; ++i) v.ranks[i] = static_cast<R>(i < t.size() ? t[i] : 2);
    return v;
  };
  auto g = [&](size_t i) { return groups[i]; };
  // Tests run from the strongest category down, and the first match wins. Moving the flush above
  // the full house would do no harm in five cards, but moving either flush or straight above the
  // straight flush would misreport it. Reading the second group is possible wherever it happens,
  // as four, three or two of a kind leave at least one more rank among five cards.
  if (flush && straight) return value(C::straight_flush, {straight});
  if (g(0).second == 4) return value(C::four_of_a_kind, {g(0).first, g(1).first});
  if (g(0).second == 3 && g(1).second == 2) return value(C::full_house, {g(0).first, g(1).first});
  if (flush) return value(C::flush, {ranks.begin(), ranks.end()});
  if (straight) return value(C::straight, {straight});
  if (g(0).second == 3) return value(C::three_of_a_kind, {g(0).first, singles[0], singles[1]});
  if (g(0).second == 2 && g(1).second == 2) {
    return value(C::two_pair, {g(0).first, g(1).first, singles[0]});
  }
  if (g(0).second == 2) return value(C::one_pair, {g(0).first, singles[0], singles[1], singles[2]});
  return value(C::high_card, {ranks.begin(), ranks.end()});
}

// Tries each five-card subset: 1 for five cards, 6 for six and 21 for seven. The hand must have at
// least five cards, because with fewer no subset is formed and the final dereference has no value
// to read.
HandValue reference_best(const std::vector<PokerCard>& hand) {
  size_t n = hand.size();
  std::optional<HandValue> best;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      for (size_t k = j + 1; k < n; ++k)
        for (size_t l = k + 1; l < n; ++l)
          for (size_t m = l + 1; m < n; ++m) {
            auto v = reference_five({hand[i], hand[j], hand[k], hand[l], hand[m]});
            if (!best || v > *best) best = v;
          }
  return *best;
}

// Uses EXPECT because the function returns a value. If evaluation fails, the failure is recorded
// and a default value is returned in place of reading an empty optional.
HandValue eval(std::string_view text) {
  auto v = evaluate_cards(cards(text));
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(HandValue{});
}

// Slots beyond the given ranks keep their defaults, so a straight is written with its high card
// alone.
HandValue value(C c, std::vector<R> ranks) {
  HandValue v;
  v.category = c;
  for (size_t i = 0; i < ranks.size(); ++i) v.ranks[i] = ranks[i];
  return v;
}

TEST(PokerEval, AgreesWithTheTextbookEvaluatorOnEveryFiveCardHand) {
  std::vector<PokerCard> hand(5);
  size_t mismatches = 0;
  // Each index starts one above the previous, so every set of five cards is visited once: 52
  // choose 5, or 2,598,960 hands.
  for (uint8_t a = 0; a < 52; ++a)
    for (uint8_t b = a + 1; b < 52; ++b)
      for (uint8_t c = b + 1; c < 52; ++c)
        for (uint8_t d = c + 1; d < 52; ++d)
          for (uint8_t e = d + 1; e < 52; ++e) {
            hand = {card_from_index(a), card_from_index(b), card_from_index(c), card_from_index(d),
                    card_from_index(e)};
            auto fast = evaluate_cards(hand);
            if (!fast || *fast != reference_best(hand)) {
              // Prints the first four mismatches and goes on counting, so a broad error does not
              // flood the log while the total still fails the test below.
              if (++mismatches < 5) ADD_FAILURE() << board_notation(hand);
            }
          }
  EXPECT_EQ(mismatches, 0u);
}

TEST(PokerEval, AgreesWithTheTextbookEvaluatorOnSixAndSevenCardHands) {
  // The fixed seed makes the run repeatable with a given standard library. The way
  // uniform_int_distribution maps engine output to numbers is left to the implementation, so
  // another library may deal other hands.
  std::mt19937_64 rng(20261216);
  for (size_t n : {6u, 7u}) {
    for (int trial = 0; trial < 100000; ++trial) {
      std::vector<uint8_t> deck(52);
      for (uint8_t i = 0; i < 52; ++i) deck[i] = i;
      std::vector<PokerCard> hand;
      for (size_t k = 0; k < n; ++k) {
        // A partial shuffle: position k is swapped with one from k to 51, so a card already dealt
        // cannot come up again.
        std::uniform_int_distribution<size_t> pick(k, 51);
        std::swap(deck[k], deck[pick(rng)]);
        hand.push_back(card_from_index(deck[k]));
      }
      auto fast = evaluate_cards(hand);
      ASSERT_TRUE(fast.has_value());
      ASSERT_EQ(*fast, reference_best(hand)) << board_notation(hand);
    }
  }
}

TEST(PokerEval, AgreesOnCrowdedSevenCardHands) {
  // Random draws rarely produce quads, full houses and straight flushes, so
  // walk hands built from few ranks and few suits as well.
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 100000; ++trial) {
    std::vector<PokerCard> hand;
    uint64_t used = 0;
    // The lowest rank index is 0 to 8, and five neighbouring ranks are used. The highest is 8 + 4
    // = 12, the ace, so the card index stays at or below 12 * 4 + 3 = 51.
    int low = static_cast<int>(rng() % 9);
    while (hand.size() < 7) {
      uint8_t rank = static_cast<uint8_t>(low + rng() % 5);
      // Odd trials use two suits and even ones four, which gives pools of 10 or 20 cards. Both are
      // larger than seven, so the redraw loop can finish.
      uint8_t suit = static_cast<uint8_t>(rng() % (trial % 2 ? 2 : 4));
      uint8_t index = static_cast<uint8_t>(rank * 4 + suit);
      // One bit per card index marks what is dealt, and a repeat is drawn again.
      if (used & (uint64_t{1} << index)) continue;
      used |= uint64_t{1} << index;
      hand.push_back(card_from_index(index));
    }
    auto fast = evaluate_cards(hand);
    ASSERT_TRUE(fast.has_value());
    ASSERT_EQ(*fast, reference_best(hand)) << board_notation(hand);
  }
}

TEST(PokerEval, RefusesWrongSizesAndRepeatedCards) {
  EXPECT_FALSE(evaluate_cards(cards("Ah Kh Qh Jh")));
  EXPECT_FALSE(evaluate_cards(cards("Ah Kh Qh Jh Th 9h 8h 7h")));
  // Seven cards is an accepted size, so the second Ah is what causes the refusal.
  EXPECT_FALSE(evaluate_cards(cards("Ah Kh Qh Jh Th 9h Ah")));
  EXPECT_FALSE(evaluate_cards(cards("")));
}

TEST(PokerEval, RanksConcreteHands) {
  struct Case {
    const char* hand;
    HandValue expected;
  };
  const Case cases[] = {
      {"As 2d 3c 4h 5s", value(C::straight, {R::five})},
      {"2c 3d 4h 5s 6c", value(C::straight, {R::six})},
      {"Ah 2h 3h 4h 5h", value(C::straight_flush, {R::five})},
      {"3c 3d 3h Kc Kd", value(C::full_house, {R::three, R::king})},
      // Flush and straight from different cards: the flush.
      {"2h 5h 9h Jh Kh Tc Qd", value(C::flush, {R::king, R::jack, R::nine, R::five, R::two})},
      // Two trips: the higher over a pair of the lower.
      {"9c 9d 9h 4c 4d 4h 2s", value(C::full_house, {R::nine, R::four})},
      // Three pairs: the third pair plays as the kicker.
      {"Kc Kd Qc Qd Jc Jd 2s", value(C::two_pair, {R::king, R::queen, R::jack})},
      {"7c 7d 7h 7s Ac Kd 2s", value(C::four_of_a_kind, {R::seven, R::ace})},
      {"Ac Kd 9h 7s 3c 2d 4s", value(C::high_card, {R::ace, R::king, R::nine, R::seven, R::four})},
      {"Ac Ad 9h 7s 3c", value(C::one_pair, {R::ace, R::nine, R::seven, R::three})},
      {"Ac Ad Ah 7s 3c 2d", value(C::three_of_a_kind, {R::ace, R::seven, R::three})},
      {"9s Ts Js Qs Ks As 2s", value(C::straight_flush, {R::ace})},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.hand), c.expected) << c.hand;
}

TEST(PokerEval, ComparesValuesByCategoryThenSlots) {
  EXPECT_LT(eval("As 2d 3c 4h 5s"), eval("2c 3d 4h 5s 6c"));  // the wheel is the lowest straight
  EXPECT_LT(eval("Ac Ad 9h 7s 3c"), eval("Ac Ad 9h 8s 3c"));
  // Suits do not break ties: the same ranks in other suits are equal.
  EXPECT_EQ(eval("Ac Ad 9h 7s 3c"), eval("Ah As 9d 7c 3d"));
  // The category is compared before the ranks, so a six-high straight flush beats four kings.
  EXPECT_LT(eval("Kc Kd Kh Ks 2c"), eval("2d 3d 4d 5d 6d"));
}

TEST(PokerEval, PostflopHandNeedsThreeToFiveBoardCards) {
  auto h = hole("Ah", "Kh");
  EXPECT_FALSE(evaluate_postflop_hand(h, cards("2c 3d")));
  EXPECT_FALSE(evaluate_postflop_hand(h, cards("2c 3d 4d 5d 6d 7d")));
  // The board size is right here, but Ah is also in the hero's hand. Duplicates are checked across
  // both.
  EXPECT_FALSE(evaluate_postflop_hand(h, cards("2c 3d Ah")));
  auto v = evaluate_postflop_hand(h, cards("Ad 7c 2s"));
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, value(C::one_pair, {R::ace, R::king, R::seven, R::two}));
}

TEST(PokerEval, BoardTraits) {
  using T = PokerBoardTrait;
  struct Case {
    const char* board;
    bool paired, monotone, two_tone, connected;
  };
  // In the connected rows three distinct ranks fit within five neighbouring ones, with the ace
  // also low: K Q 9 fits in K to 9, while 2 6 T spans nine ranks. Two-tone needs exactly two
  // suits, so the row with clubs, diamonds and a spade is false. An empty board has no trait.
  const Case cases[] = {
      {"9h 9d 9c", true, false, false, false},
      {"2h 7h Kh 3s", false, false, true, false},  // three of a suit and one other
      {"2h 7h Kh", false, true, false, false},
      {"Ac 3d 5h", false, false, false, true},
      {"Kc Qd 9h", false, false, false, true},
      {"Ac 2d 9h", false, false, false, false},
      {"2c 6d Th", false, false, false, false},
      {"Jc Jd 2c 2d 5s", true, false, false, false},
      {"", false, false, false, false},
  };
  for (const auto& c : cases) {
    auto board = cards(c.board);
    EXPECT_EQ(board_has_trait(board, T::paired), c.paired) << c.board;
    EXPECT_EQ(board_has_trait(board, T::monotone), c.monotone) << c.board;
    EXPECT_EQ(board_has_trait(board, T::two_tone), c.two_tone) << c.board;
    EXPECT_EQ(board_has_trait(board, T::connected), c.connected) << c.board;
  }
}

TEST(PokerEval, ClassifiesDrawsAndTargets) {
  using D = PokerDrawKind;
  // The ranks and suit that complete the draw are checked along with its kind. Straight ranks are
  // listed from low to high, as in four and nine for 5 6 7 8, and the suit is empty unless a flush
  // is being drawn to.
  struct Case {
    const char* high;
    const char* low;
    const char* board;
    PokerStreet street;
    D kind;
    std::vector<R> straight_ranks;
    std::optional<PokerSuit> flush_suit;
  };
  const Case cases[] = {
      {"Kc", "8h", "5d 6s 7c Jh", PokerStreet::turn, D::open_ended_straight, {R::four, R::nine}, {}},
      {"Ah", "Kh", "2h 3h 4s", PokerStreet::flop, D::combo, {R::five}, PokerSuit::hearts},
      {"Ac", "Kd", "5d 6s 7c 8h", PokerStreet::turn, D::none, {}, {}},
      {"Kh", "9h", "2h 7h Jc", PokerStreet::flop, D::flush, {}, PokerSuit::hearts},
      {"Ah", "9c", "2h 7h Jh", PokerStreet::flop, D::nut_flush, {}, PokerSuit::hearts},
      // Ace-two-three-four completes only with a five.
      {"Ac", "2d", "3h 4s Kc", PokerStreet::flop, D::gutshot_straight, {R::five}, {}},
      // Jack-queen-king-ace completes only with a ten.
      {"Ac", "Kd", "Qh Js 2c", PokerStreet::flop, D::gutshot_straight, {R::ten}, {}},
      {"9c", "7d", "5h 6s 2c", PokerStreet::flop, D::gutshot_straight, {R::eight}, {}},
      // 6 and T each complete a window but no four-card run: a double gutshot.
      {"9c", "7d", "5h Js 8c", PokerStreet::flop, D::double_gutshot_straight, {R::six, R::ten}, {}},
      // Same hand on the river: no draw.
      {"Kc", "8h", "5d 6s 7c Jh 2c", PokerStreet::river, D::none, {}, {}},
      // Already a straight: no draw.
      {"8h", "4c", "5d 6s 7c", PokerStreet::flop, D::none, {}, {}},
      // The board alone holds the four-card run: the hero adds nothing.
      {"Ac", "2d", "5d 6s 7c 8h", PokerStreet::turn, D::none, {}, {}},
      // Four suited cards on the board with no hero card of that suit.
      {"Ac", "2d", "5h 6h 9h Kh", PokerStreet::turn, D::none, {}, {}},
  };
  for (const auto& c : cases) {
    auto h = hole(c.high, c.low);
    auto board = cards(c.board);
    auto made = evaluate_postflop_hand(h, board);
    ASSERT_TRUE(made) << c.board;
    // The made category is passed in because a hand that is already a straight has nothing left to
    // draw to, as the 8h 4c row shows.
    auto [kind, targets] = classify_draw_and_targets(h, board, c.street, made->category);
    EXPECT_EQ(kind, c.kind) << c.high << c.low << " " << c.board;
    EXPECT_EQ(targets.straight_ranks, c.straight_ranks) << c.high << c.low << " " << c.board;
    EXPECT_EQ(targets.flush_suit, c.flush_suit) << c.high << c.low << " " << c.board;
  }
  auto [kind, targets] = classify_draw_and_targets(hole("Ah", "Kh"), {}, PokerStreet::preflop,
                                                   PokerHandCategory::high_card);
  EXPECT_EQ(kind, D::none);
  EXPECT_EQ(targets, PokerDrawTargets{});
}

TEST(PokerEval, CleanOutsListTheCompletingCardsInDeckOrder) {
  auto spot = testing::flop_spot();  // Ah Kh on 2h 3h 4s: nut flush draw and a gutshot to the five
  auto outs = clean_category_outs(spot);
  ASSERT_TRUE(outs);
  EXPECT_EQ(outs->draw, PokerDrawKind::combo);
  EXPECT_EQ(outs->targets.straight_ranks, std::vector<R>{R::five});
  EXPECT_EQ(outs->targets.flush_suit, PokerSuit::hearts);
  // Kings and aces pair the hero but are no outs.
  EXPECT_EQ(board_notation(outs->clean_cards), "4h 5c 5d 5h 5s 6h 7h 8h 9h Th Jh Qh");
}

TEST(PokerEval, CleanOutsNeedADrawOnTheFlopOrTurn) {
  auto spot = testing::flop_spot();
  auto river = spot;
  river.street = PokerStreet::river;
  river.board = cards("2h 3h 4s 9c Td");
  EXPECT_FALSE(clean_category_outs(river));

  // The hero still holds a four-heart draw here, but the ace to five already makes a straight, so
  // no outs are given.
  auto made_straight = spot;
  made_straight.board = cards("2h 3h 4s 5c");
  made_straight.street = PokerStreet::turn;
  EXPECT_FALSE(clean_category_outs(made_straight));

  auto no_draw = spot;
  no_draw.hero_hole_cards = hole("Kc", "Qd");
  no_draw.board = cards("2h 7h 9s");
  EXPECT_FALSE(clean_category_outs(no_draw));

  auto preflop = testing::preflop_spot();
  EXPECT_FALSE(clean_category_outs(preflop));
}

TEST(PokerEval, CleanOutsOnTheTurn) {
  auto spot = testing::flop_spot();
  spot.street = PokerStreet::turn;
  spot.hero_hole_cards = hole("Kc", "8h");
  spot.board = cards("5d 6s 7c Jh");
  auto outs = clean_category_outs(spot);
  ASSERT_TRUE(outs);
  EXPECT_EQ(outs->draw, PokerDrawKind::open_ended_straight);
  // Two ranks complete the run 5 6 7 8, and all four suits of each are unseen, so there are 4 x 2
  // = 8 outs.
  EXPECT_EQ(board_notation(outs->clean_cards), "4c 4d 4h 4s 9c 9d 9h 9s");
}

TEST(PokerEval, DuplicatesNotationAndCardIndex) {
  EXPECT_FALSE(has_duplicate_cards({}));
  EXPECT_FALSE(has_duplicate_cards(cards("Ah Ad")));
  // The repeated card is not next to its twin, so comparing neighbours alone would miss it.
  EXPECT_TRUE(has_duplicate_cards(cards("Ah Kd Ah")));
  EXPECT_EQ(board_notation(cards("Ah Kd 7c")), "Ah Kd 7c");
  EXPECT_EQ(board_notation({}), "");
  // The index is the rank offset times four plus the suit, in the order clubs, diamonds, hearts,
  // spades. Index 5 is 1 * 4 + 1, the three of diamonds, and 51 is 12 * 4 + 3, the ace of spades.
  EXPECT_EQ(card_from_index(0), card("2c"));
  EXPECT_EQ(card_from_index(5), card("3d"));
  EXPECT_EQ(card_from_index(51), card("As"));
  for (uint8_t i = 0; i < 52; ++i) EXPECT_EQ(card_index(card_from_index(i)), i);
}

}  // namespace
}  // namespace kelpyard::poker
