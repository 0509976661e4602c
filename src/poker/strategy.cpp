/*
 * Scores each legal action of a poker spot with fixed tables and formulas, then ranks them into a
 * decision. strategy_decision_for_mode picks the preflop or postflop scorer, which gives every
 * action a base, a profile and a risk part plus a rationale. The parts are rounded to points and
 * summed, and finalize_strategy_decision turns the gaps to the best sum into regret, grades and
 * confidence. Opponent tendencies reach the points only in the exploit mode. The tables are
 * indexed by enum value, so the order of those enums must match them.
 */
#include "poker/strategy.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "poker/eval.h"

namespace kelpyard::poker {

namespace {

// Indexed by rank minus two, so a pair of twos scores 54 and a pair of aces 100.
constexpr std::array<int, 13> kPairScore{54, 55, 56, 58, 61, 66, 72, 78, 84, 88, 92, 96, 100};
// Indexed by position: utg, hijack, cutoff, button, small_blind, big_blind.
constexpr std::array<int, 6> kPositionAdjustment{-8, -3, 1, 5, -1, 2};
// The position-adjusted hand score at which opening breaks even; a lower number means a wider
// opening range.
constexpr std::array<int, 6> kOpenThreshold{72, 66, 60, 54, 58, 60};
// Compared with the raw hand score, without the position adjustment, since these values already
// differ by seat.
constexpr std::array<int, 6> kDefendThreshold{70, 64, 62, 58, 68, 50};

// Postflop tables: by category (high_card .. straight_flush), by draw
// (none .. combo), by street (flop, turn, river).
constexpr std::array<double, 9> kEquityByCategory{0.16, 0.43, 0.68, 0.77, 0.84,
                                                  0.88, 0.94, 0.98, 0.99};
constexpr std::array<double, 7> kEquityByDraw{0, 0.04, 0.08, 0.08, 0.09, 0.10, 0.14};
constexpr std::array<double, 3> kEquityByStreet{0.02, 0, -0.03};
constexpr std::array<double, 9> kFoldByCategory{0.18, 0.14, 0.10, 0.08, 0.06,
                                                0.06, 0.06, 0.06, 0.06};
constexpr std::array<double, 7> kFoldByDraw{0, 0.035, 0.07, 0.07, 0.07, 0.105, 0.14};
constexpr std::array<double, 3> kFoldByStreet{0.11, 0.08, 0.04};
// What a raise or an all-in risks per chip put in: by hand category and by
// street, less relief for a draw, never below a floor.
struct BetRisk {
  std::array<double, 9> by_category;
  std::array<double, 3> by_street;
  std::array<double, 7> relief_by_draw;
  double floor;
};
constexpr BetRisk kRaiseRisk{{0.72, 0.45, 0.13, 0.08, 0.04, 0.04, 0.04, 0.04, 0.04},
                             {0.02, 0.08, 0.18},
                             {0, 0.08, 0.16, 0.16, 0.16, 0.22, 0.22},
                             0.02};
constexpr BetRisk kAllInRisk{{1.05, 0.82, 0.42, 0.25, 0.14, 0.14, 0.04, 0.04, 0.04},
                             {0.05, 0.12, 0.20},
                             {0, 0.05, 0.10, 0.10, 0.10, 0.14, 0.14},
                             0.03};

// Order must follow the hand category enum, as the tables above do.
constexpr std::array<std::string_view, 9> kCategoryLabels{
    "high card", "one pair",   "two pair",       "three of a kind", "straight",
    "flush",     "full house", "four of a kind", "straight flush"};
constexpr std::array<std::string_view, 7> kDrawLabels{
    "no primary draw",          "gutshot straight draw", "open-ended straight draw",
    "double-gutshot straight draw", "flush draw",        "nut flush draw",
    "combo draw"};

constexpr std::string_view kNeutralFact =
    "profile-neutral baseline; opponent tendencies are intentionally ignored";

// In neutral mode the profile is left out of the text because its points are left out of the score
// as well.
std::string profile_fact(const PokerSpot& spot, bool profile_aware) {
  if (!profile_aware) return std::string(kNeutralFact);
  return fmt::format("{} profile changes response utility, not card equity",
                     archetype_label(spot.villain.archetype));
}

// Only a flop, turn or river may reach this: an earlier street would wrap the unsigned result to a
// huge index.
size_t street_index(PokerStreet s) {
  // Postflop tables start at the flop.
  return static_cast<size_t>(s) - 1;
}

// With this argument order a NaN comes out as lo.
double clamp(double v, double lo, double hi) { return std::min(hi, std::max(lo, v)); }

// Round half to even, as the response percentage in the raise text is written.
long long round_half_even(double v) { return static_cast<long long>(std::nearbyint(v)); }

}  // namespace

std::string_view archetype_label(PlayerArchetype archetype) {
  static constexpr std::array<std::string_view, 10> kLabels{
      "nit",           "TAG",         "LAG",        "loose passive",     "calling station",
      "maniac",        "fit-or-fold", "sticky reg", "splashy home game", "short-stack gambler"};
  return kLabels[enum_index(archetype)];
}

// Follows the stored high and low fields and does not sort. A pair gets no suffix, since its two
// cards cannot share a suit.
std::string hand_class(const HoleCards& hole) {
  std::string out;
  out += display(hole.high.rank);
  out += display(hole.low.rank);
  if (hole.high.rank != hole.low.rank) out += hole.high.suit == hole.low.suit ? "s" : "o";
  return out;
}

// Both limits are inclusive, and regret of exactly 0 is the only way to be optimal, so tied best
// actions are all optimal.
PokerDecisionGrade grade_for_regret_points(uint16_t regret) {
  if (regret == 0) return PokerDecisionGrade::optimal;
  if (regret <= kAcceptableRegretMax) return PokerDecisionGrade::acceptable;
  if (regret <= kQuestionableRegretMax) return PokerDecisionGrade::questionable;
  return PokerDecisionGrade::major_mistake;
}

// Rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3. The limit is applied before
// the cast, because converting an out-of-range double to int16_t is undefined. Three parts of at
// most 200 also keep their sum within int16_t.
int16_t utility_component_points(double value) {
  double r = std::round(value);
  if (!(r >= -200.0)) r = -200.0;  // also catches NaN
  if (r > 200.0) r = 200.0;
  return static_cast<int16_t>(r);
}

// Pairs use the table; other hands add up rank, suit, ace, high-card and gap terms. Suited
// ace-king: 3*14 + 2*13 = 68, then +5 suited, +5 ace, +8 for a low card of ten or more and +5 for
// a gap of 1, giving 91. Offsuit seven-two: 25 - 4 - 4 = 17.
int preflop_hand_score(const HoleCards& hole) {
  int h = rank_value(hole.high.rank);
  int l = rank_value(hole.low.rank);
  if (h < l) std::swap(h, l);
  if (h == l) return kPairScore[static_cast<size_t>(h - 2)];
  int s = 3 * h + 2 * l;
  if (hole.high.suit == hole.low.suit) s += 5;
  if (h == 14) s += 5;
  if (l >= 10) s += 8;
  int g = h - l;
  static constexpr std::array<int, 5> kGapBonus{5, 3, 1, -1, -4};
  // The gap is at least 1 because pairs have already returned, so the index cannot go below 0;
  // gaps of 5 or more share the last entry.
  s += kGapBonus[static_cast<size_t>(std::min(g, 5) - 1)];
  if (g >= 4 && l < 6) s -= 4;
  return std::clamp(s, 0, 100);
}

namespace {

// What every preflop score is built from: the villain's tendencies, the hand
// score, the score after the position's adjustment, the position, the
// effective depth in big blinds, a small pair, and the shove's size.
struct PreflopInputs {
  // A reference into the spot, so these inputs must not outlive it.
  const PlayerTendencies& t;
  double S;
  double P;
  size_t pos;
  double dep;
  bool small_pair;
  double shove_bb;
};

// No one has opened: open, limp, check or fold, or jam.
void score_unopened(RawActionScore& a, PokerAction act, const PreflopInputs& in) {
  const PlayerTendencies& t = in.t;
  const double S = in.S, P = in.P, dep = in.dep;
  const size_t pos = in.pos;
  // The margin over the opening threshold drives both sides: 64 on the button gives 64 - 54 = 10,
  // so raising has base 10 and folding or checking -10.
  const double M = P - kOpenThreshold[pos];
  const double pOpen = 8 * t.limp_frequency - 10 * t.three_bet;
  if (act == PokerAction::check || act == PokerAction::fold) {
    a.base = -M;
    a.profile = -pOpen;
    a.rationale = "passive option gains value when the opening threshold is not met";
  } else if (act == PokerAction::call) {
    // The base peaks at -12 when the margin is 0 and falls on both sides. In base points limping
    // therefore trails the better of raising and passing, whose best is the margin's absolute
    // value.
    a.base = -12 - 0.25 * std::abs(M);
    a.profile = 10 * t.limp_frequency;
    a.rationale = "limping is retained as a legal but deliberately discounted training line";
  } else if (act == PokerAction::raise) {
    a.base = M;
    a.profile = pOpen;
    a.rationale = "open score uses hand class, position, and the exact raise-to size";
  } else {
    // The hand score is capped at 100, so this is never above 0. Depth costs nothing up to 20bb;
    // at 100bb the risk is -0.15 * 80 = -12.
    a.base = S - 100;
    a.profile = 3 * t.call_vs_raise;
    a.risk = -0.15 * std::max(dep - 20, 0.0);
    a.rationale = "open-jam utility is discounted as effective depth increases";
  }
}

// Facing an open: defend, three-bet, jam or fold.
void score_facing_open(RawActionScore& a, PokerAction act, const PreflopInputs& in) {
  const PlayerTendencies& t = in.t;
  const double S = in.S, P = in.P, dep = in.dep;
  const size_t pos = in.pos;
  // Calling margin. A pair of fives (58) in the big blind gives 0.6 * (58 - 50) + 8 = 12.8; the
  // extra 8 applies to small pairs only.
  const double D = 0.6 * (S - kDefendThreshold[pos]) + (in.small_pair ? 8 : 0);
  // Three-betting breaks even at an adjusted score of 84, and each point beyond it counts double.
  const double T = 2 * (P - 84);
  const double pT = 10 * t.fold_to_three_bet - 4 * t.call_vs_raise;
  const double pD = 8 * t.river_bluff - 5 * t.pfr;
  if (act == PokerAction::check) {
    // A floor that keeps an action this situation does not offer at the bottom of the ranking.
    a.base = -200;
    a.rationale = "check is not legal here";
  } else if (act == PokerAction::fold) {
    a.base = -std::max(T, D);
    // Chosen so that base plus profile equals minus the best continuation after the profile is
    // applied. With T = -10, D = 12, pT = 4 and pD = -3, the base is -12, the profile 12 - 9 = 3,
    // and the sum -9.
    a.profile = std::max(T, D) - std::max(T + pT, D + pD);
    a.rationale = "fold utility rises when every continuation scores below zero";
  } else if (act == PokerAction::call) {
    a.base = D;
    a.profile = pD;
    a.rationale = "call utility uses defense threshold and explicit opponent pressure";
  } else if (act == PokerAction::raise) {
    a.base = T;
    a.profile = pT;
    a.rationale = "three-bet utility separates hand/position from fold-response assumptions";
  } else {
    // The premium bonus is at most 10, so in base points a jam stays at least 5 below the
    // three-bet. Above 40bb the risk term widens that gap.
    a.base = T - 15 + std::max(S - 90, 0.0);
    a.profile = pT;
    a.risk = -0.1 * std::max(dep - 40, 0.0);
    a.rationale = "jam utility requires premium strength and is depth-discounted";
  }
}

// Facing a three-bet: call, four-bet, jam or fold.
void score_facing_three_bet(RawActionScore& a, PokerAction act, const PreflopInputs& in) {
  const PlayerTendencies& t = in.t;
  const double S = in.S;
  // A four-bet jam breaks even at a hand score of 94 and a call at 80: a score of 90 gives -8 for
  // the jam and 10 for the call. Position plays no part here.
  const double J = 2 * (S - 94);
  const double C = S - 80;
  const double pJ = 16 * t.three_bet;
  const double pC = 3 * t.vpip + 18 * t.three_bet;
  if (act == PokerAction::check) {
    a.base = -200;
    a.rationale = "check is not legal here";
  } else if (act == PokerAction::fold) {
    a.base = -std::max(J, C);
    // Same construction as in score_facing_open: the two parts add up to minus the best
    // profile-adjusted continuation.
    a.profile = std::max(J, C) - std::max(J + pJ, C + pC);
    a.rationale = "fold score reflects the best available continuation margin";
  } else if (act == PokerAction::call) {
    a.base = C;
    a.profile = pC;
    a.rationale = "call score widens transparently against looser three-bet profiles";
  } else if (act == PokerAction::raise) {
    // Shares the jam's profile part and sits a fixed 3 points below it.
    a.base = J - 3;
    a.profile = pJ;
    a.rationale = "non-all-in four-bet stays close only when premium pressure supports it";
  } else {
    a.base = J;
    a.profile = pJ;
    a.rationale = "jam score uses premium margin against the profile's three-bet pressure";
  }
}

// Facing a short stack's shove: call off or fold.
void score_facing_shove(RawActionScore& a, PokerAction act, const PreflopInputs& in) {
  const PlayerTendencies& t = in.t;
  const double S = in.S;
  const double Tc = std::max(70.0, 88.0 - std::min(in.shove_bb, 20.0));
  const double Tp = std::max(62.0, Tc - 10 * t.vpip - 12 * t.three_bet);
  if (act == PokerAction::fold) {
    // Folding mirrors calling in both parts, so their scores are exact opposites and only the sign
    // of the margin decides.
    a.base = -(S - Tc);
    a.profile = -(Tc - Tp);
    a.rationale = "fold score is the inverse of the call-off margin";
  } else if (act == PokerAction::call) {
    a.base = S - Tc;
    a.profile = Tc - Tp;
    a.rationale = "call score uses shove depth and a separately visible profile adjustment";
  } else {
    a.base = -200;
    a.rationale = "aggression is closed by the shove";
  }
}

}  // namespace

Result<RawStrategy> preflop_raw_strategy(const PokerSpot& spot, bool profile_aware) {
  const auto& t = spot.villain.tendencies;
  const HoleCards& hole = spot.hero_hole_cards;
  const double S = preflop_hand_score(hole);
  const size_t pos = enum_index(spot.hero_position);
  const double P = S + kPositionAdjustment[pos];

  const PokerSeat* hero = seat(spot.seats, spot.hero_position);
  const PokerSeat* villain = seat(spot.seats, spot.villain_position);
  if (hero == nullptr || villain == nullptr) {
    return fail("preflop strategy requires hero and villain seats");
  }
  // The shorter starting stack in whole big blinds, rounded down: 1,950 chips at a big blind of 20
  // is 97. A big blind of 0 is treated as 1 to avoid dividing by zero.
  uint64_t depth = std::min(hero->starting_stack, villain->starting_stack) /
                   std::max<uint32_t>(spot.blinds.big, 1);
  depth = std::min<uint64_t>(depth, 65535);
  const double dep = static_cast<double>(depth);

  RawStrategy out;
  // Sevens and lower, which earn the extra calling points against an open.
  const bool small_pair =
      hole.high.rank == hole.low.rank && rank_value(hole.high.rank) <= 7;
  const PreflopInputs in{t, S, P, pos, dep, small_pair, static_cast<double>(spot.situation.shove_bb)};

  // Scores keep the order of legal_actions, which decides ties later. The profile part is filled
  // in for every mode and dropped by strategy_decision_for_mode when it does not apply.
  for (const auto& option : spot.legal_actions) {
    RawActionScore a;
    a.option = option;
    const PokerAction act = option.action;
    switch (spot.situation.kind) {
      case PokerSituation::Kind::unopened: score_unopened(a, act, in); break;
      case PokerSituation::Kind::facing_open: score_facing_open(a, act, in); break;
      case PokerSituation::Kind::facing_three_bet: score_facing_three_bet(a, act, in); break;
      case PokerSituation::Kind::facing_short_stack_shove: score_facing_shove(a, act, in); break;
    }
    out.actions.push_back(std::move(a));
  }

  // Keep this fact first: StrategyDecision::explanation() quotes only the front one.
  out.facts.push_back(fmt::format("{} from {} in {}", hand_class(hole), display(spot.hero_position),
                                  spot.situation.label()));
  out.facts.push_back(profile_fact(spot, profile_aware));
  out.facts.push_back(fmt::format("effective depth {}bb", depth));
  return out;
}

namespace {

// Whether the hero's own cards make the hand or the board plays for everyone.
PokerHandSource postflop_hand_source(const HoleCards& hole, const std::vector<PokerCard>& board,
                                     PokerHandCategory c) {
  PokerHandSource source = PokerHandSource::hero_improves;
  bool decided = false;
  // With all five board cards out, the board alone can be evaluated. If it already makes the same
  // category the hand counts as the board's; only the category is compared, not the kickers.
  if (board.size() == 5) {
    auto board_only = evaluate_cards(board);
    if (board_only && board_only->category == c) {
      source = PokerHandSource::board_only;
      decided = true;
    }
  }
  // Covers boards of any size: on K-K-7 the hand A-Q has one pair, but it is the board's. A pocket
  // pair, or a hole card matching the board, keeps the hand as the hero's.
  if (!decided && c == PokerHandCategory::one_pair) {
    bool board_paired = false;
    for (size_t i = 0; i < board.size() && !board_paired; ++i) {
      for (size_t j = i + 1; j < board.size(); ++j) {
        if (board[i].rank == board[j].rank) {
          board_paired = true;
          break;
        }
      }
    }
    auto on_board = [&](PokerRank r) {
      return std::any_of(board.begin(), board.end(), [&](const PokerCard& b) { return b.rank == r; });
    };
    if (board_paired && !on_board(hole.high.rank) && !on_board(hole.low.rank) &&
        hole.high.rank != hole.low.rank) {
      source = PokerHandSource::board_only;
    }
  }
  return source;
}

// The hero's heuristic equity: a coin flip when the board plays, else by the
// made hand, the draw, the overcards and the street.
double postflop_equity(const HoleCards& hole, const std::vector<PokerCard>& board, PokerHandSource source,
                       PokerHandCategory c, size_t ci, size_t di, size_t si) {
  // Stays at 0.5 when the board plays; draw, overcards and street are then ignored.
  double E = 0.5;
  if (source == PokerHandSource::hero_improves) {
    E = kEquityByCategory[ci] + kEquityByDraw[di];
    if (c == PokerHandCategory::high_card) {
      int overcards = 0;
      for (const PokerCard& h : {hole.high, hole.low}) {
        // An overcard must beat every board card; equal rank is not enough.
        bool above = std::all_of(board.begin(), board.end(), [&](const PokerCard& b) {
          return rank_value(h.rank) > rank_value(b.rank);
        });
        if (above) ++overcards;
      }
      E = E + 0.025 * overcards;
    }
    E = E + kEquityByStreet[si];
    // Two overcards with a flush draw on the flop give 0.16 + 0.09 + 0.05 + 0.02 = 0.32. The
    // limits leave room for doubt at both ends: a straight flush on the flop adds up to 1.01 and
    // is cut to 0.95.
    E = clamp(E, 0.05, 0.95);
  }
  return E;
}

// How often the villain folds to one kind of bet, without (W) and with (F)
// the profile, and the risk relief a strong hand earns.
struct BetResponse {
  double W = 0;
  double F = 0;
  double relief = 0;
};

struct FoldResponse {
  BetResponse raise;
  BetResponse all_in;
};

FoldResponse postflop_fold_response(const PlayerTendencies& t, double E, size_t ci, size_t di, size_t si) {
  FoldResponse r;
  // No made hand and no draw on the flop gives 0 + 0.18 + 0.11 = 0.29.
  r.raise.W = clamp(kFoldByDraw[di] + kFoldByCategory[ci] + kFoldByStreet[si], 0.04, 0.58);
  // Starts from the limited neutral rate, so the profile shifts it rather than replacing it:
  // tendencies to fold raise it, tendencies to call or go to showdown lower it.
  r.raise.F = clamp(r.raise.W + 0.18 * t.fold_to_cbet + 0.06 * t.fold_to_three_bet -
                        0.16 * t.call_vs_raise - 0.1 * t.showdown_looseness,
                    0.02, 0.85);
  // An all-in is taken to win 8 percentage points more folds than a raise, up to 72%.
  r.all_in.W = std::min(0.72, r.raise.W + 0.08);
  r.all_in.F = std::min(0.72, r.raise.F + 0.08);
  // Relief starts above an equity of 0.62 for a raise and 0.74 for an all-in. At 0.80 it is 0.55 *
  // 0.18 = 0.099 and 0.75 * 0.06 = 0.045.
  r.raise.relief = std::min(0.16, 0.55 * std::max(E - 0.62, 0.0));
  r.all_in.relief = std::min(0.18, 0.75 * std::max(E - 0.74, 0.0));
  return r;
}

// A raise's or an all-in's scores; V is the hero's value when called, `cost`
// the chips the hero adds.
void score_bet(RawActionScore& a, const BetRisk& risk, const BetResponse& r, size_t ci, size_t di, size_t si,
               double pot, double V, double cost, double divisor) {
  // One pair with a flush draw raising on the flop: 0.45 + 0.02 - 0.16 = 0.31, when the equity is
  // too low for relief. The floor keeps strong hands with draws from getting a zero or negative
  // risk.
  const double K = std::max(risk.by_category[ci] + risk.by_street[si] - risk.relief_by_draw[di] - r.relief,
                            risk.floor);
  // When the villain folds the hero wins the pot, otherwise the hand is worth V; the result is in
  // percent of the pot. With a pot of 100, W = 0.29 and V = 20 it is 29 + 14.2 = 43.2.
  a.base = 100 * (r.W * pot + (1 - r.W) * V) / divisor;
  // The change from using F in place of W, which equals (F - W) * (pot - V). Adding it to the base
  // gives the same formula at the profile's fold rate.
  a.profile = 100 * ((r.F - r.W) * pot + (r.W - r.F) * V) / divisor;
  // Adding 50 chips to a pot of 100 at a risk of 0.31 costs 15.5 points.
  a.risk = -100 * cost * K / divisor;
}

// One legal action's score from the exact chips it moves.
Result<RawActionScore> postflop_action_score(const PokerSpot& spot, const PokerActionOption& option,
                                             const PokerSeat& hero, const PokerSeat& villain, double E,
                                             const FoldResponse& r, size_t ci, size_t di, size_t si,
                                             bool profile_aware) {
  const auto& t = spot.villain.tendencies;
  const double pot = spot.pot;
  // Scores are relative to the pot, so an empty pot is divided by 1 instead of 0.
  const double divisor = std::max<uint32_t>(spot.pot, 1);
  RawActionScore a;
  a.option = option;
  using K = PokerActionAmount::Kind;
  const K kind = option.amount.kind;
  switch (option.action) {
    case PokerAction::check:
      // Each action accepts one amount kind: none for check and fold, "add" for a call, "to" for a
      // raise or all-in. Reading a total as added chips would misprice the action, so a mismatch
      // fails the whole strategy.
      if (kind != K::none) return fail("legal action has an unsupported amount contract");
      a.base = 100 * E;
      a.rationale = "check takes the free continuation; no call price or fold claim is invented";
      break;
    case PokerAction::fold:
      if (kind != K::none) return fail("legal action has an unsupported amount contract");
      // Leaves the score parts at their defaults; the other actions are measured against this one.
      a.rationale = "fold invests no additional chips and is the zero-utility baseline";
      break;
    case PokerAction::call: {
      if (kind != K::add) return fail("legal action has an unsupported amount contract");
      const uint32_t chips = option.amount.chips;
      // Stops at the largest uint32_t instead of wrapping around to a small pot.
      const uint32_t after =
          spot.pot > std::numeric_limits<uint32_t>::max() - chips
              ? std::numeric_limits<uint32_t>::max()
              : spot.pot + chips;
      // The hero's share of the pot after calling, less the price. Calling 50 into 100 at equity
      // 0.4 gives 150 * 0.4 - 50 = 10 chips, or 10 points.
      a.base = 100 * (static_cast<double>(after) * E - chips) / divisor;
      a.profile = 6 * t.river_bluff - 3 * t.showdown_looseness;
      a.rationale = fmt::format("call uses exact inputs: {} chips into {} after calling", chips,
                                after);
      break;
    }
    case PokerAction::raise:
    case PokerAction::all_in: {
      if (kind != K::to) return fail("legal action has an unsupported amount contract");
      const uint32_t target = option.amount.chips;
      // The target is a street total, so chips already committed are not paid twice: raising to 60
      // with 20 in costs 40. A target at or below the commitment costs 0 rather than wrapping.
      const double cost =
          target > hero.street_committed ? double(target - hero.street_committed) : 0.0;
      // The villain cannot call for more than the stack left, which limits what a large bet can
      // win.
      const double villain_call =
          std::min<double>(villain.stack, target > villain.street_committed
                                              ? double(target - villain.street_committed)
                                              : 0.0);
      // With a pot of 100, 40 added by each side and equity 0.5, the hero is worth 180 * 0.5 - 40
      // = 50 when called.
      const double V = (pot + cost + villain_call) * E - cost;
      if (option.action == PokerAction::raise) {
        score_bet(a, kRaiseRisk, r.raise, ci, di, si, pot, V, cost, divisor);
        // Quotes the fold rate that matches the points in use: with the profile only when the mode
        // is profile-aware.
        a.rationale = fmt::format("raise-to {} uses exact stack cost and a {}% response assumption",
                                  target, round_half_even(100 * (profile_aware ? r.raise.F : r.raise.W)));
      } else {
        score_bet(a, kAllInRisk, r.all_in, ci, di, si, pot, V, cost, divisor);
        a.rationale =
            fmt::format("all-in to {} is stack-bounded and carries the largest risk discount",
                        target);
      }
      break;
    }
  }
  return a;
}

// The equity band, the hand and draw, and the facts shown beside the scores.
void describe_postflop(RawStrategy& out, const PokerSpot& spot, double E, PokerHandCategory c,
                       PokerHandSource source, PokerDrawKind d, bool profile_aware) {
  const size_t ci = enum_index(c);
  const size_t di = enum_index(d);
  // Rounds to the nearest 5 and shows 5 points either side: 0.32 becomes 30 and the band 25 to 35.
  // Limiting the centre to 5..95 keeps the band within 0..100, so the subtraction cannot go
  // negative.
  double centre = std::round(100 * E / 5) * 5;
  centre = clamp(centre, 5, 95);
  const auto c8 = static_cast<uint8_t>(centre);
  out.heuristic_equity = HeuristicEquityBand{static_cast<uint8_t>(c8 - 5),
                                             static_cast<uint8_t>(c8 + 5)};
  out.hand_category = c;
  out.hand_source = source;
  out.draw_kind = d;

  // Must stay the first fact, as in the preflop scorer, because the short explanation quotes it.
  out.facts.push_back(fmt::format("{} ({}) with {}", kCategoryLabels[ci],
                                  source == PokerHandSource::board_only ? "board-only"
                                                                        : "uses a hero card",
                                  kDrawLabels[di]));
  if (spot.amount_to_call > 0) {
    // The call as a share of the pot after it: 50 into 100 is 33%. The check above also keeps the
    // divisor from being zero.
    double pct = std::round(100.0 * spot.amount_to_call /
                            (static_cast<double>(spot.pot) + spot.amount_to_call));
    pct = clamp(pct, 0, 100);
    out.facts.push_back(fmt::format("exact call price {} into pot {} is {}%", spot.amount_to_call,
                                    spot.pot, static_cast<int>(pct)));
  } else {
    out.facts.push_back("checked to Hero; exact call price is zero");
  }
  out.facts.push_back(profile_fact(spot, profile_aware));
}

}  // namespace

Result<RawStrategy> postflop_raw_strategy(const PokerSpot& spot, bool profile_aware) {
  const HoleCards& hole = spot.hero_hole_cards;
  // The made hand comes first because the source, draw, equity and fold rates all depend on its
  // category.
  auto made = evaluate_postflop_hand(hole, spot.board);
  if (!made) return fail("postflop strategy requires a valid made-hand evaluation");
  const PokerHandCategory c = made->category;
  const size_t ci = enum_index(c);
  const size_t si = street_index(spot.street);
  const PokerHandSource source = postflop_hand_source(hole, spot.board, c);
  const PokerDrawKind d = classify_draw_and_targets(hole, spot.board, spot.street, c).first;
  const size_t di = enum_index(d);
  const double E = postflop_equity(hole, spot.board, source, c, ci, di, si);
  const FoldResponse response = postflop_fold_response(spot.villain.tendencies, E, ci, di, si);

  const PokerSeat* hero = seat(spot.seats, spot.hero_position);
  const PokerSeat* villain = seat(spot.seats, spot.villain_position);
  if (hero == nullptr || villain == nullptr) {
    return fail("postflop strategy requires hero and villain seats");
  }
  RawStrategy out;
  // The first action that fails to score ends the function, so a partly scored strategy is never
  // returned.
  for (const auto& option : spot.legal_actions)
    out.actions.push_back(
        KY_TRY(postflop_action_score(spot, option, *hero, *villain, E, response, ci, di, si, profile_aware)));
  describe_postflop(out, spot, E, c, source, d, profile_aware);
  return out;
}

Result<StrategyDecision> finalize_strategy_decision(
    uint32_t pot_before_action, uint32_t call_chips, bool profile_aware,
    std::vector<StrategyActionEvaluation> actions, std::vector<std::string> facts,
    std::optional<PokerHandCategory> hand_category, std::optional<PokerHandSource> hand_source,
    std::optional<PokerDrawKind> draw_kind, std::optional<HeuristicEquityBand> heuristic_equity) {
  if (actions.empty()) return fail("cannot finalize a strategy without legal actions");
  size_t best = 0;
  for (size_t i = 1; i < actions.size(); ++i) {
    // Strictly greater, so on a tie the action listed first is recommended.
    if (actions[i].utility_points > actions[best].utility_points) best = i;
  }
  const int best_utility = actions[best].utility_points;
  for (auto& ev : actions) {
    // Points lost against the best action: 31 against a best of 43 gives a regret of 12.
    const int regret = std::max(best_utility - int{ev.utility_points}, 0);
    ev.regret_points = static_cast<uint16_t>(regret);
    ev.grade = grade_for_regret_points(ev.regret_points);
  }
  StrategyDecision d;
  d.confidence = StrategyConfidence::medium;
  if (actions.size() > 1) {
    // Confidence is low when the second-best action is within 5 points, ties included. A single
    // legal action has no rival and stays medium; this function gives no higher level.
    int runner_up = std::numeric_limits<int>::min();
    for (size_t i = 0; i < actions.size(); ++i) {
      if (i != best) runner_up = std::max(runner_up, int{actions[i].utility_points});
    }
    if (best_utility - runner_up <= 5) d.confidence = StrategyConfidence::low;
  }
  d.recommended_action = actions[best].option.action;
  for (const auto& ev : actions) {
    // The recommended action has regret 0, so this list always holds at least that one.
    if (ev.grade == PokerDecisionGrade::optimal || ev.grade == PokerDecisionGrade::acceptable) {
      d.acceptable_actions.push_back(ev.option.action);
    }
  }
  d.strategy_version = std::string(kStrategyVersion);
  d.method_label = std::string(kStrategyMethodLabel);
  d.assumptions = {
      "Training heuristic only; not solver output or real-money advice.",
      "The validated heads-up decision snapshot is the complete sizing source.",
      "Hidden-card ranges are not simulated; equity is shown only as a coarse band.",
      profile_aware ? "Opponent tendencies adjust response assumptions, never card equity."
                    : "This baseline ignores opponent tendencies and uses only spot fundamentals.",
      fmt::format("Regret bands: 0 optimal, 1\u2013{} acceptable, {}\u2013{} questionable, above {} "
                  "major mistake.",
                  kAcceptableRegretMax, kAcceptableRegretMax + 1, kQuestionableRegretMax,
                  kQuestionableRegretMax),
  };
  // Moved only now, because the loops and the recommended action above still read from it.
  d.actions = std::move(actions);
  // Pot odds stay unset when there is nothing to call.
  if (call_chips > 0) d.pot_odds = StrategyPotOdds{pot_before_action, call_chips};
  d.explanation_facts = std::move(facts);
  d.hand_category = hand_category;
  d.hand_source = hand_source;
  d.draw_kind = draw_kind;
  d.heuristic_equity = heuristic_equity;
  return d;
}

Result<StrategyDecision> strategy_decision_for_mode(const PokerSpot& spot, PokerMode mode) {
  // In other modes the profile points are set to 0 below and the texts state the neutral baseline.
  const bool profile_aware = mode == PokerMode::exploit_decision;
  RawStrategy raw = spot.street == PokerStreet::preflop
                        ? KY_TRY(preflop_raw_strategy(spot, profile_aware))
                        : KY_TRY(postflop_raw_strategy(spot, profile_aware));
  std::vector<StrategyActionEvaluation> evaluations;
  evaluations.reserve(raw.actions.size());
  for (auto& a : raw.actions) {
    StrategyActionEvaluation ev;
    ev.option = a.option;
    // Each part is rounded before the sum, so the parts shown always add up to the total: 10.4 and
    // 3.4 give 10 + 3 = 13, though their plain sum would round to 14.
    ev.base_utility_points = utility_component_points(a.base);
    ev.profile_adjustment_points = profile_aware ? utility_component_points(a.profile) : 0;
    ev.risk_adjustment_points = utility_component_points(a.risk);
    ev.utility_points = static_cast<int16_t>(ev.base_utility_points + ev.profile_adjustment_points +
                                             ev.risk_adjustment_points);
    ev.rationale = std::move(a.rationale);
    evaluations.push_back(std::move(ev));
  }
  StrategyDecision d = KY_TRY(finalize_strategy_decision(
      spot.pot, spot.amount_to_call, profile_aware, std::move(evaluations), std::move(raw.facts),
      raw.hand_category, raw.hand_source, raw.draw_kind, raw.heuristic_equity));
  // The finished decision is checked against the spot's legal actions before any caller sees it; a
  // failure is returned, not ignored.
  KY_TRY_VOID(d.validate(spot.legal_actions));
  return d;
}

// Builds one line from the action, the first fact and the confidence. Text of up to 96 bytes is
// returned whole; with no facts a fixed phrase fills the gap.
std::string StrategyDecision::explanation() const {
  std::string_view fact = "ranked from the validated spot";
  if (!explanation_facts.empty()) fact = explanation_facts.front();
  std::string text = fmt::format("Training heuristic: {}. {}. {} confidence.",
                                 display(recommended_action), fact, json_name(confidence));
  if (text.size() <= 96) return text;
  // First 95 characters (UTF-8 aware), then a full stop.
  size_t i = 0;
  // Each pass takes one lead byte and then its continuation bytes (10xxxxxx), so the cut never
  // splits a character.
  for (int n = 0; n < 95 && i < text.size(); ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  text.resize(i);
  text += '.';
  return text;
}

}  // namespace kelpyard::poker
