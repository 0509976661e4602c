/*
 * Pins the arithmetic of a training heuristic that scores poker actions. The preflop and postflop
 * scorers give an action separate base, profile and risk parts in floating point; these become
 * whole points, and the finalizer turns totals into regret against the best action, a grade, a
 * recommendation and a confidence. The tests feed the scorers fixture spots with a few fields
 * replaced, compare the parts with numbers worked out by hand, and then give the finalizer
 * ready-made utilities. Several formulas are repeated here with their constants, so tuning the
 * heuristic means changing both places.
 */
#include "poker/strategy.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "support/poker_fixtures.h"

namespace kelpyard::poker {
namespace {

// The value of a result that must succeed; an error fails the test with its text.
template <typename T>
T must(Result<T> r) {
  if (!r) throw std::runtime_error(r.error().to_string());
  return std::move(*r);
}

using testing::cards;
using testing::hole;
using A = PokerAction;
using Amt = PokerActionAmount;

// A preflop spot reduced to what the preflop heuristic reads: cards, position,
// situation, stacks, blinds, legal actions and the villain.
PokerSpot preflop(HoleCards h, PokerPosition hero, PokerSituation situation,
                  std::vector<PokerActionOption> legal, uint32_t hero_stack = 480,
                  uint32_t villain_stack = 480) {
  PokerSpot s = testing::preflop_spot();
  s.hero_hole_cards = h;
  s.hero_position = hero;
  // The villain sits in the cutoff unless the hero does, then on the button, so the two never
  // share a position.
  s.villain_position = hero == PokerPosition::cutoff ? PokerPosition::button : PokerPosition::cutoff;
  s.situation = situation;
  // Replaces the whole table with two players. Each stack is given twice, as the full and the
  // remaining stack, with nothing put in yet, so the effective depth depends only on the two stack
  // arguments.
  s.seats = {{s.hero_position, PokerSeatRole::hero, "Hero", hero_stack, hero_stack, 0, 0},
             {s.villain_position, PokerSeatRole::villain, "Tara", villain_stack, villain_stack, 0, 0}};
  s.legal_actions = std::move(legal);
  return s;
}

// Check and call are never both legal at a real table. Offering everything at once lets a single
// scorer run show the formula for each action.
std::vector<PokerActionOption> all_actions() {
  return {{A::check, Amt::none()},
          {A::fold, Amt::none()},
          {A::call, Amt::add(3)},
          {A::raise, Amt::to(12)},
          {A::all_in, Amt::to(480)}};
}

// Finds an action by kind, so tests do not depend on the order of the scores. The reference points
// into the strategy passed in, which therefore has to be a named object that outlives it.
const RawActionScore& score(const RawStrategy& r, A a) {
  for (const auto& s : r.actions) {
    if (s.option.action == a) return s;
  }
  throw std::runtime_error("action not scored");
}

TEST(PokerStrategy, PreflopHandScores) {
  struct Case {
    const char* high;
    const char* low;
    int score;
  };
  // The last two rows spell out the sum for unpaired hands: three times the high rank plus twice
  // the low rank, then adjustments. Ten-nine suited is 30 + 18 + 5 + 5 = 58 and jack-seven offsuit
  // 33 + 14 - 1 = 46. Ace-king scores 91 suited and 86 offsuit, so being suited is worth 5 there.
  // Aces sit at 100.
  for (const Case& c : std::vector<Case>{{"As", "Ks", 91},
                                         {"As", "Kd", 86},
                                         {"7c", "2d", 17},
                                         {"Ah", "5h", 54},
                                         {"2c", "2d", 54},
                                         {"6c", "6d", 61},
                                         {"Ac", "Ad", 100},
                                         {"Th", "9h", 3 * 10 + 2 * 9 + 5 + 5},
                                         {"Jc", "7d", 3 * 11 + 2 * 7 - 1}}) {
    EXPECT_EQ(preflop_hand_score(hole(c.high, c.low)), c.score) << c.high << c.low;
  }
}

TEST(PokerStrategy, PreflopUnopenedNumbers) {
  // Aces on the button: S 100, P 105, M 51.
  auto aces = must(preflop_raw_strategy(
      preflop(hole("As", "Ah"), PokerPosition::button, PokerSituation::unopened(), all_actions()),
      false));
  // M is P minus a bar that depends on position. On the button the bar is 54, so 105 - 54 = 51. A
  // raise earns M, while check and fold earn its negative, so a strong hand makes passing cost as
  // much as raising gains.
  EXPECT_DOUBLE_EQ(score(aces, A::raise).base, 51);
  EXPECT_DOUBLE_EQ(score(aces, A::check).base, -51);
  EXPECT_DOUBLE_EQ(score(aces, A::fold).base, -51);
  EXPECT_DOUBLE_EQ(score(aces, A::call).base, -24.75);
  // Rounding happens outside the raw scorer, which keeps the fraction: -24.75 turns into -25
  // points.
  EXPECT_EQ(utility_component_points(score(aces, A::call).base), -25);
  EXPECT_DOUBLE_EQ(score(aces, A::all_in).base, 0);
  // Depth 160bb discounts the jam by 0.15 x 140.
  EXPECT_DOUBLE_EQ(score(aces, A::all_in).risk, -21);
  EXPECT_EQ(aces.facts,
            (std::vector<std::string>{
                "AA from BTN in unopened pot",
                "profile-neutral baseline; opponent tendencies are intentionally ignored",
                "effective depth 160bb"}));

  // Seven-deuce under the gun: S 17, P 9, M -63.
  auto trash = must(preflop_raw_strategy(
      preflop(hole("7c", "2d"), PokerPosition::utg, PokerSituation::unopened(), all_actions()),
      true));
  // Under the gun the position takes 8 off the score and the bar is higher: 17 - 8 = 9 and 9 - 72
  // = -63. The signs swap compared with the aces, so folding now leads.
  EXPECT_DOUBLE_EQ(score(trash, A::fold).base, 63);
  EXPECT_DOUBLE_EQ(score(trash, A::raise).base, -63);
  // This run passes true where the aces passed false; the flag changes the second fact line, while
  // the base values follow the same formula.
  EXPECT_EQ(trash.facts[1], "TAG profile changes response utility, not card equity");
}

TEST(PokerStrategy, PreflopFacingOpenAndThreeBet) {
  // Pocket sixes defending the big blind: D = 0.6 x (61 - 50) + 8.
  auto sixes = must(preflop_raw_strategy(
      preflop(hole("6c", "6d"), PokerPosition::big_blind,
              PokerSituation::facing_open(PokerPosition::cutoff), all_actions()),
      false));
  // 0.6 x 11 + 8 = 14.6. The product is not exact in binary, so the value is compared with a
  // tolerance; whole-number results elsewhere use the stricter comparison.
  EXPECT_NEAR(score(sixes, A::call).base, 14.6, 1e-9);
  // The big blind adds 2 to the score of 61, which is still 21 short of the re-raise bar of 84, so
  // T is -42.
  const double T = 2 * (61 + 2 - 84);
  EXPECT_DOUBLE_EQ(score(sixes, A::raise).base, T);
  // Folding is worth the negative of the better way to continue. Here that is the call with 14.6,
  // not the raise with -42.
  EXPECT_NEAR(score(sixes, A::fold).base, -14.6, 1e-9);
  // Checking is impossible when facing a bet, so it gets a value far below the other actions and
  // cannot win the ranking.
  EXPECT_DOUBLE_EQ(score(sixes, A::check).base, -200);

  // Facing a three-bet with AKs: J = 2 x (91 - 94), C = 11.
  auto ak = must(preflop_raw_strategy(
      preflop(hole("As", "Ks"), PokerPosition::button,
              PokerSituation::facing_three_bet(PokerPosition::big_blind), all_actions()),
      false));
  EXPECT_DOUBLE_EQ(score(ak, A::all_in).base, -6);
  // The raise sits 3 points below the all-in, at -6 - 3 = -9, so between the two the all-in is
  // preferred.
  EXPECT_DOUBLE_EQ(score(ak, A::raise).base, -9);
  EXPECT_DOUBLE_EQ(score(ak, A::call).base, 11);
  EXPECT_DOUBLE_EQ(score(ak, A::fold).base, -11);
  // The fold mirrors the better continuation including the profile.
  const auto& t = testing::villain_profile().tendencies;
  // The maximum has to be taken after the profile is added to each option, because the tendencies
  // can change which one is better. Mirroring the base and the profile separately could pick
  // different options. The profile part is filled in although this run passes false.
  EXPECT_NEAR(score(ak, A::fold).base + score(ak, A::fold).profile,
              -std::max(-6 + 16 * t.three_bet, 11 + 3 * t.vpip + 18 * t.three_bet), 1e-9);
}

TEST(PokerStrategy, PreflopShoveThresholds) {
  struct Case {
    uint8_t shove_bb;
    double vpip;
    double three_bet;
    double call_base;  // S - Tc with S = 72 (pocket eights)
    double call_profile;
  };
  // The calling bar falls by one point per blind, from 83 at 5 blinds to 80 at 8 and 70 at 18, and
  // stays at 70 for 20 and 30. Eights score 72, so they call by 2 points against a deep shove and
  // miss by 11 at 5 blinds. In the profile column, a vpip of 0.5 adds 5 points.
  for (const Case& c : std::vector<Case>{{30, 0, 0, 72 - 70, 0},
                                         {20, 0, 0, 72 - 70, 0},
                                         {5, 0, 0, 72 - 83, 0},
                                         {18, 1, 1, 72 - 70, 8},
                                         {8, 0.5, 0, 72 - 80, 5}}) {
    PokerSpot s = preflop(hole("8c", "8d"), PokerPosition::big_blind,
                          PokerSituation::facing_short_stack_shove(c.shove_bb),
                          {{A::fold, Amt::none()}, {A::call, Amt::add(24)}});
    s.villain.tendencies.vpip = c.vpip;
    s.villain.tendencies.three_bet = c.three_bet;
    auto r = must(preflop_raw_strategy(s, true));
    EXPECT_DOUBLE_EQ(score(r, A::call).base, c.call_base) << int{c.shove_bb};
    EXPECT_NEAR(score(r, A::call).profile, c.call_profile, 1e-9) << int{c.shove_bb};
    // With two choices, folding mirrors calling in both parts, so the gap between them is twice
    // the call's value.
    EXPECT_DOUBLE_EQ(score(r, A::fold).base, -c.call_base);
    EXPECT_NEAR(score(r, A::fold).profile, -c.call_profile, 1e-9);
  }
}

TEST(PokerStrategy, ProfileCountsOnlyInExploitMode) {
  PokerSpot s = testing::preflop_spot();
  auto neutral = must(strategy_decision_for_mode(s, PokerMode::preflop_decision));
  auto exploit = must(strategy_decision_for_mode(s, PokerMode::exploit_decision));
  bool any_profile = false;
  // Here the profile has to be zero for every action, but in exploit mode one nonzero adjustment
  // is enough, since a tendency need not affect each action.
  for (const auto& ev : neutral.actions) EXPECT_EQ(ev.profile_adjustment_points, 0);
  for (const auto& ev : exploit.actions) any_profile |= ev.profile_adjustment_points != 0;
  EXPECT_TRUE(any_profile);
  // The assumptions are read by position, so inserting a line before them shifts these checks.
  EXPECT_EQ(neutral.assumptions[3],
            "This baseline ignores opponent tendencies and uses only spot fundamentals.");
  EXPECT_EQ(exploit.assumptions[3],
            "Opponent tendencies adjust response assumptions, never card equity.");
  EXPECT_EQ(neutral.assumptions[4],
            "Regret bands: 0 optimal, 1\u20135 acceptable, 6\u201320 questionable, above 20 major "
            "mistake.");
  // Facing an open, a neutral fold is worth exactly -max(T, D) after rounding.
  for (const auto& ev : neutral.actions) {
    // T is 2 x (91 - 84) = 14, so D with 16.8 is the larger one. Its negative, -16.8, rounds to
    // -17.
    if (ev.option.action == A::fold) {
      // AKo on the button facing a CO open: S 86, P 91, T 14, D 16.8.
      EXPECT_EQ(ev.utility_points, -17);
    }
  }
  EXPECT_EQ(neutral.strategy_version, "kelpyard-training-heuristic-v1");
  EXPECT_EQ(neutral.method_label, "training heuristic");
  ASSERT_TRUE(neutral.pot_odds.has_value());
  // The price is the pot before the hero acts and the chips needed to call, here 12 into 16.
  EXPECT_EQ(neutral.pot_odds->pot_before_action, 16u);
  EXPECT_EQ(neutral.pot_odds->call_chips, 12u);
  // There is no board yet, so the fields for a made hand and its equity stay empty instead of
  // holding a default.
  EXPECT_FALSE(neutral.hand_category.has_value());
  EXPECT_FALSE(neutral.heuristic_equity.has_value());
}

// A postflop spot reduced to what the postflop heuristic reads.
PokerSpot postflop(HoleCards h, const char* board, uint32_t pot, uint32_t to_call,
                   std::vector<PokerActionOption> legal) {
  PokerSpot s = testing::flop_spot();
  s.hero_hole_cards = h;
  s.board = cards(board);
  // The street follows from the number of board cards, so the two cannot disagree. Any size other
  // than three or four counts as the river, so pass five cards for it.
  s.street = s.board.size() == 3   ? PokerStreet::flop
             : s.board.size() == 4 ? PokerStreet::turn
                                   : PokerStreet::river;
  s.pot = pot;
  s.amount_to_call = to_call;
  s.legal_actions = std::move(legal);
  return s;
}

TEST(PokerStrategy, PostflopEquityAndSource) {
  struct Case {
    const char* name;
    const char* high;
    const char* low;
    const char* board;
    PokerHandSource source;
    double equity;
    uint8_t band_low;
  };
  // A hand counts as board only when the hero's cards do not raise its category: king-queen on
  // 7-7-2 still has just the board's pair, until a king on the turn makes two pair. The expected
  // bands are ten points wide around the equity rounded to the nearest five: 0.68 goes to 70 and
  // gives 65 to 75, and 0.23 goes to 25 and gives 20 to 30.
  const std::vector<Case> cases{
      {"river straight on the board", "Kd", "2h", "5c 6d 7h 8s 9c", PokerHandSource::board_only,
       0.5, 45},
      {"paired board, no pair in hand", "Kc", "Qd", "7s 7h 2d", PokerHandSource::board_only, 0.5,
       45},
      {"the king pairs on the turn", "Kc", "Qd", "7s 7h 2d Kh", PokerHandSource::hero_improves,
       0.68 + 0.0, 65},
      {"two overcards, no draw", "Ac", "Kd", "2h 7s 9d", PokerHandSource::hero_improves, 0.23, 20},
      {"straight flush clamps", "9h", "8h", "7h 6h 5h", PokerHandSource::hero_improves, 0.95, 90},
  };
  for (const Case& c : cases) {
    // With nothing to call and check as the single action, the base is just the equity times 100,
    // so the equity can be tested without pot odds mixed in.
    PokerSpot s = postflop(hole(c.high, c.low), c.board, 30, 0, {{A::check, Amt::none()}});
    auto r = must(postflop_raw_strategy(s, false));
    EXPECT_EQ(r.hand_source, c.source) << c.name;
    ASSERT_TRUE(r.heuristic_equity) << c.name;
    EXPECT_EQ(r.heuristic_equity->low_pct, c.band_low) << c.name;
    EXPECT_EQ(r.heuristic_equity->high_pct, c.band_low + 10) << c.name;
    EXPECT_NEAR(score(r, A::check).base, 100 * c.equity, 1e-9) << c.name;
  }
}

TEST(PokerStrategy, PostflopFactsAndActionFormulas) {
  struct Price {
    uint32_t pot;
    uint32_t call;
    const char* fact;
  };
  // 10 / 40 is exactly 25%. 1 / 8 is 12.5% and rounds up to 13.
  for (const Price& p : std::vector<Price>{{30, 10, "exact call price 10 into pot 30 is 25%"},
                                           {7, 1, "exact call price 1 into pot 7 is 13%"}}) {
    PokerSpot s = postflop(hole("Ac", "Kd"), "2h 7s 9d", p.pot, p.call,
                           {{A::fold, Amt::none()}, {A::call, Amt::add(p.call)}});
    auto r = must(postflop_raw_strategy(s, false));
    EXPECT_EQ(r.facts[0], "high card (uses a hero card) with no primary draw");
    EXPECT_EQ(r.facts[1], p.fact);
  }

  // The fixture: AhKh on 2h 3h 4s (a combo draw), pot 46, facing a bet of 9.
  PokerSpot s = testing::flop_spot();
  auto r = must(postflop_raw_strategy(s, true));
  ASSERT_EQ(r.hand_category, PokerHandCategory::high_card);
  ASSERT_EQ(r.draw_kind, PokerDrawKind::combo);
  // The parts add up to 0.16 + 0.14 + 0.05 + 0.02 = 0.37.
  const double E = 0.16 + 0.14 + 0.025 * 2 + 0.02;
  // The call wins a share of the 55 chips in the pot after calling and costs 9: 55 x 0.37 - 9 =
  // 11.35. Dividing by the pot of 46 and multiplying by 100 gives about 24.7.
  EXPECT_NEAR(score(r, A::call).base, 100 * (55 * E - 9) / 46, 1e-9);
  EXPECT_EQ(score(r, A::call).rationale, "call uses exact inputs: 9 chips into 55 after calling");
  // After the flop folding is the fixed zero point that other actions are measured against, unlike
  // preflop, where it mirrors the best continuation.
  EXPECT_DOUBLE_EQ(score(r, A::fold).base, 0);
  const auto& t = s.villain.tendencies;
  // W is the assumed share of folds to the raise for a neutral opponent, 0.43. F is the same share
  // moved by the villain's tendencies.
  const double W = 0.14 + 0.18 + 0.11;
  const double F = W + 0.18 * t.fold_to_cbet + 0.06 * t.fold_to_three_bet - 0.16 * t.call_vs_raise -
                   0.1 * t.showdown_looseness;
  // Raise to 27: cost 27, the villain adds 18 to call.
  const double V = (46.0 + 27 + 18) * E - 27;
  // The discount rate for the raise is 0.74 - 0.22 = 0.52; the floor of 0.02 keeps it positive, so
  // a raise always carries some risk.
  const double Kr = std::max(0.72 + 0.02 - 0.22 - 0.0, 0.02);
  // Either the villain folds and the hero takes 46, or he calls and the hero is left with V = 91 x
  // 0.37 - 27 = 6.67. Weighted by 0.43 and 0.57 and divided by the pot, that is about 51.3.
  EXPECT_NEAR(score(r, A::raise).base, 100 * (W * 46 + (1 - W) * V) / 46, 1e-9);
  // The profile part is the difference made by using F instead of W, so base plus profile equals
  // the raise formula with F put in directly.
  EXPECT_NEAR(score(r, A::raise).profile, 100 * ((F - W) * 46 + (W - F) * V) / 46, 1e-9);
  // The risk grows with the chips at stake: 27 x 0.52 = 14.04, which is about -30.5 as a
  // percentage of the pot.
  EXPECT_NEAR(score(r, A::raise).risk, -100 * 27 * Kr / 46, 1e-9);
  // The text quotes the adjusted share F, not W, because this run uses the profile.
  EXPECT_EQ(score(r, A::raise).rationale,
            fmt::format("raise-to 27 uses exact stack cost and a {}% response assumption",
                        static_cast<int>(std::nearbyint(100 * F))));
  EXPECT_EQ(score(r, A::all_in).rationale,
            "all-in to 462 is stack-bounded and carries the largest risk discount");
  EXPECT_EQ(r.facts[2], "TAG profile changes response utility, not card equity");
}

TEST(PokerStrategy, PostflopFailures) {
  PokerSpot bad_amount = testing::flop_spot();
  // The amount kind has to suit its action. A total where added chips are needed is reported as an
  // error and not converted.
  bad_amount.legal_actions[1].amount = Amt::to(9);
  EXPECT_EQ(postflop_raw_strategy(bad_amount, false).error().message(),
            "legal action has an unsupported amount contract");
  PokerSpot no_hand = testing::flop_spot();
  no_hand.board = cards("Ah 3h 4s");  // the ace of hearts twice
  EXPECT_EQ(postflop_raw_strategy(no_hand, false).error().message(),
            "postflop strategy requires a valid made-hand evaluation");
}

// Builds an evaluation with a chosen total for the finalizer tests. Each action gets the kind of
// amount it needs, and the base equals the total because there is no profile or risk part.
StrategyActionEvaluation with_utility(A action, int16_t utility) {
  StrategyActionEvaluation e;
  e.option = {action, action == A::call ? Amt::add(3) : action == A::raise ? Amt::to(9)
                      : action == A::all_in                              ? Amt::to(480)
                                                                         : Amt::none()};
  e.base_utility_points = utility;
  e.utility_points = utility;
  e.rationale = "r";
  return e;
}

TEST(PokerStrategy, FinalizeRegretsGradesAndConfidence) {
  using G = PokerDecisionGrade;
  struct Case {
    const char* name;
    std::vector<int16_t> utilities;
    std::vector<uint16_t> regrets;
    std::vector<G> grades;
    A recommended;
    std::vector<A> acceptable;
    StrategyConfidence confidence;
  };
  // Utilities are matched to actions by position, so a case can list at most four.
  const std::vector<A> order{A::fold, A::call, A::raise, A::all_in};
  // The first case sits on the grade edges. With a best of 10, the values 5, 4 and -11 give
  // regrets of 5, 6 and 21: the last acceptable, the first questionable and the first major
  // mistake. On a tie the earlier action is recommended. Confidence is low when the runner-up
  // trails by 0 or 5, medium when it trails by 6, as with 30 against 24, and medium when there is
  // no runner-up.
  const std::vector<Case> cases{
      {"bands", {10, 5, 4, -11}, {0, 5, 6, 21},
       {G::optimal, G::acceptable, G::questionable, G::major_mistake}, A::fold,
       {A::fold, A::call}, StrategyConfidence::low},
      {"tie at the top", {7, 7}, {0, 0}, {G::optimal, G::optimal}, A::fold, {A::fold, A::call},
       StrategyConfidence::low},
      {"one action", {-3}, {0}, {G::optimal}, A::fold, {A::fold}, StrategyConfidence::medium},
      {"clear margin", {0, 30, 24}, {30, 0, 6}, {G::major_mistake, G::optimal, G::questionable},
       A::call, {A::call}, StrategyConfidence::medium},
  };
  for (const Case& c : cases) {
    std::vector<StrategyActionEvaluation> evs;
    for (size_t i = 0; i < c.utilities.size(); ++i) evs.push_back(with_utility(order[i], c.utilities[i]));
    // A pot of 40 with nothing to call, so no pot odds are expected in the decision even though
    // the pot is known.
    auto d = must(finalize_strategy_decision(40, 0, false, evs, {"fact"}, std::nullopt,
                                                       std::nullopt, std::nullopt, std::nullopt));
    for (size_t i = 0; i < c.utilities.size(); ++i) {
      EXPECT_EQ(d.actions[i].regret_points, c.regrets[i]) << c.name << " " << i;
      EXPECT_EQ(d.actions[i].grade, c.grades[i]) << c.name << " " << i;
    }
    EXPECT_EQ(d.recommended_action, c.recommended) << c.name;
    EXPECT_EQ(d.acceptable_actions, c.acceptable) << c.name;
    EXPECT_EQ(d.confidence, c.confidence) << c.name;
    EXPECT_FALSE(d.pot_odds.has_value()) << c.name;
  }
  // With no actions there is no best one to measure regret against, so the finalizer returns an
  // error instead of an empty decision.
  EXPECT_EQ(finalize_strategy_decision(0, 0, false, {}, {}, std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt)
                .error()
                .message(),
            "cannot finalize a strategy without legal actions");
}

TEST(PokerStrategy, ComponentRounding) {
  struct Case {
    double value;
    int16_t points;
  };
  // Halves round away from zero, so 0.5 gives 1 and -0.5 gives -1. Values are also limited to 200
  // either way: 200.5 gives 200, not 201, and -200.7 gives -200. This keeps a single part well
  // inside the 16-bit type.
  for (const Case& c : std::vector<Case>{
           {200.5, 200}, {-0.5, -1}, {0.49, 0}, {0.5, 1}, {-200.7, -200}, {14.6, 15}, {-24.75, -25}}) {
    EXPECT_EQ(utility_component_points(c.value), c.points) << c.value;
  }
}

TEST(PokerStrategy, Explanation) {
  StrategyDecision d;
  d.recommended_action = A::raise;
  d.confidence = StrategyConfidence::medium;
  d.explanation_facts = {"AKs from BTN in unopened pot"};
  EXPECT_EQ(d.explanation(),
            "Training heuristic: raise. AKs from BTN in unopened pot. medium confidence.");
  // Without facts a fixed phrase takes their place, so the sentence never has a gap.
  d.explanation_facts.clear();
  d.recommended_action = A::all_in;
  d.confidence = StrategyConfidence::low;
  EXPECT_EQ(d.explanation(),
            "Training heuristic: all-in. ranked from the validated spot. low confidence.");
  // The opening is 28 characters long, so with 80 more the text passes the limit of 96. It is cut
  // to 95 characters, which keeps 67 of the x's, and a full stop is added. The confidence at the
  // end is lost in the cut.
  d.explanation_facts = {std::string(80, 'x')};
  const std::string long_text = d.explanation();
  EXPECT_EQ(long_text.size(), 96u);
  EXPECT_EQ(long_text.back(), '.');
  EXPECT_EQ(long_text.substr(0, 95), ("Training heuristic: all-in. " + std::string(80, 'x')).substr(0, 95));
}

}  // namespace
}  // namespace kelpyard::poker
