// Small hand-built poker values shared by the poker tests: card parsing and two
// consistent spots (one preflop, one on the flop) with a strategy for the first.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "poker/model.h"

namespace kelpyard::poker::testing {

// "Ah" -> ace of hearts.
inline PokerCard card(std::string_view text) {
  // The position in each string is the value to cast, so the order matters: PokerRank must number
  // two to ace as 2 to 14, and PokerSuit must number clubs, diamonds, hearts, spades as 0 to 3.
  static constexpr std::string_view kRanks = "23456789TJQKA";
  static constexpr std::string_view kSuits = "cdhs";
  // Checked before text[0] and text[1] are read. Ten is written "T", so "10h" has three characters
  // and throws.
  if (text.size() != 2) throw std::invalid_argument(std::string(text));
  auto r = kRanks.find(text[0]);
  auto s = kSuits.find(text[1]);
  // Matching is case-sensitive: "ah" and "AH" both throw.
  if (r == std::string_view::npos || s == std::string_view::npos) {
    throw std::invalid_argument(std::string(text));
  }
  // For "Ah", A is at index 12, giving rank 14, and h is at index 2.
  return PokerCard{static_cast<PokerRank>(r + 2), static_cast<PokerSuit>(s)};
}

// "Ah Kd 7c" -> three cards.
inline std::vector<PokerCard> cards(std::string_view text) {
  // Empty or all-space text gives an empty vector. Repeated cards are not detected.
  std::vector<PokerCard> out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    // Spaces are optional between cards, so "2h3h4s" also works. substr stops at the end of the
    // text, so a trailing "K" arrives as one character and card() throws.
    out.push_back(card(text.substr(i, 2)));
    i += 2;
  }
  return out;
}

// The order is kept as given and the ranks are not compared, so the caller must put the higher
// card first.
inline HoleCards hole(std::string_view high, std::string_view low) {
  return HoleCards{card(high), card(low)};
}

// Both spots use this profile, and its name must match the name in their villain seat. The
// tendencies are filled by position, so reordering that struct's fields would silently change
// their meaning.
inline PlayerProfile villain_profile() {
  PlayerProfile p;
  p.name = "Tara";
  p.archetype = PlayerArchetype::tight_aggressive;
  p.tendencies = {0.22, 0.17, 0.07, 0.04, 0.34, 0.58, 0.62, 0.48, 0.36, 0.16, 0.40};
  return p;
}

// Six seats at 1/3 with 480 behind; the cutoff (villain) opened to 12 and the
// hero on the button faces it.
inline PokerSpot preflop_spot() {
  PokerSpot s;
  s.table_name = "default_1_3_live";
  s.stakes = "1/3 live";
  s.blinds = {1, 3, 0};
  // The numbers in a row are starting stack, chips behind, chips put in during the hand and chips
  // put in on this street. Behind plus hand total equals the start: for the cutoff, 468 + 12 =
  // 480.
  s.seats = {
      {PokerPosition::utg, PokerSeatRole::field, "UTG player", 480, 480, 0, 0},
      {PokerPosition::hijack, PokerSeatRole::field, "HJ player", 480, 480, 0, 0},
      {PokerPosition::cutoff, PokerSeatRole::villain, "Tara", 480, 468, 12, 12},
      {PokerPosition::button, PokerSeatRole::hero, "Hero", 480, 480, 0, 0},
      {PokerPosition::small_blind, PokerSeatRole::field, "SB player", 480, 479, 1, 1},
      {PokerPosition::big_blind, PokerSeatRole::field, "BB player", 480, 477, 3, 3},
  };
  s.hero_position = PokerPosition::button;
  s.villain_position = PokerPosition::cutoff;
  s.villain = villain_profile();
  s.street = PokerStreet::preflop;
  s.hero_hole_cards = hole("Ah", "Kd");
  s.situation = PokerSituation::facing_open(PokerPosition::cutoff);
  // The blinds plus the open: 1 + 3 + 12 = 16.
  s.pot = 16;
  s.current_bet = 12;
  s.amount_to_call = 12;
  // The open raised the big blind by 12 - 3 = 9, so the smallest reraise is to 12 + 9 = 21.
  s.min_raise_to = 21;
  s.recommended_raise_to = 36;
  s.all_in_to = 480;
  s.raises_closed = false;
  s.action_history = {
      {PokerPosition::small_blind, PokerStreet::preflop, PokerActionKind::post_small_blind, 1},
      {PokerPosition::big_blind, PokerStreet::preflop, PokerActionKind::post_big_blind, 3},
      {PokerPosition::utg, PokerStreet::preflop, PokerActionKind::fold, 0},
      {PokerPosition::hijack, PokerStreet::preflop, PokerActionKind::fold, 0},
      {PokerPosition::cutoff, PokerStreet::preflop, PokerActionKind::raise, 12},
  };
  // preflop_strategy() picks these by index, so their order must stay fold, call, raise, all-in. A
  // call is the amount added; raise and all-in are totals.
  s.legal_actions = {
      {PokerAction::fold, PokerActionAmount::none()},
      {PokerAction::call, PokerActionAmount::add(12)},
      {PokerAction::raise, PokerActionAmount::to(36)},
      {PokerAction::all_in, PokerActionAmount::to(480)},
  };
  return s;
}

// The hero raised the button to 18, the big blind called; on the flop the big
// blind (villain) bets 9.
inline PokerSpot flop_spot() {
  PokerSpot s;
  s.table_name = "default_1_3_live";
  s.stakes = "1/3 live";
  s.blinds = {1, 3, 0};
  // For the big blind, the 27 put in over the hand is 18 preflop plus the 9 bet now, leaving 480 -
  // 27 = 453.
  s.seats = {
      {PokerPosition::utg, PokerSeatRole::field, "UTG player", 480, 480, 0, 0},
      {PokerPosition::hijack, PokerSeatRole::field, "HJ player", 480, 480, 0, 0},
      {PokerPosition::cutoff, PokerSeatRole::field, "CO player", 480, 480, 0, 0},
      {PokerPosition::button, PokerSeatRole::hero, "Hero", 480, 462, 18, 0},
      {PokerPosition::small_blind, PokerSeatRole::field, "SB player", 480, 479, 1, 0},
      {PokerPosition::big_blind, PokerSeatRole::villain, "Tara", 480, 453, 27, 9},
  };
  s.hero_position = PokerPosition::button;
  s.villain_position = PokerPosition::big_blind;
  s.villain = villain_profile();
  s.street = PokerStreet::flop;
  // With the hero's Ah Kh this gives four hearts, a flush draw, and no card appears twice.
  s.board = cards("2h 3h 4s");
  s.hero_hole_cards = hole("Ah", "Kh");
  s.situation = PokerSituation::facing_open(PokerPosition::big_blind);
  // Hand totals of the three seats that paid in: 18 + 27 + 1 = 46.
  s.pot = 46;
  s.current_bet = 9;
  s.amount_to_call = 9;
  s.min_raise_to = 18;
  s.recommended_raise_to = 27;
  // The hero's remaining 462, not 480, because 18 went in before the flop.
  s.all_in_to = 462;
  // A raise records the total reached, a call only the chips added: the big blind's 15 on top of
  // its 3 matches the raise to 18.
  s.action_history = {
      {PokerPosition::small_blind, PokerStreet::preflop, PokerActionKind::post_small_blind, 1},
      {PokerPosition::big_blind, PokerStreet::preflop, PokerActionKind::post_big_blind, 3},
      {PokerPosition::utg, PokerStreet::preflop, PokerActionKind::fold, 0},
      {PokerPosition::hijack, PokerStreet::preflop, PokerActionKind::fold, 0},
      {PokerPosition::cutoff, PokerStreet::preflop, PokerActionKind::fold, 0},
      {PokerPosition::small_blind, PokerStreet::preflop, PokerActionKind::fold, 0},
      {PokerPosition::button, PokerStreet::preflop, PokerActionKind::raise, 18},
      {PokerPosition::big_blind, PokerStreet::preflop, PokerActionKind::call, 15},
      {PokerPosition::big_blind, PokerStreet::flop, PokerActionKind::bet, 9},
  };
  s.legal_actions = {
      {PokerAction::fold, PokerActionAmount::none()},
      {PokerAction::call, PokerActionAmount::add(9)},
      {PokerAction::raise, PokerActionAmount::to(27)},
      {PokerAction::all_in, PokerActionAmount::to(462)},
  };
  return s;
}

// `regret` and `grade` are stored as given, so the caller must keep them consistent with the
// utilities of the other options.
inline StrategyActionEvaluation evaluation(PokerActionOption option, int16_t base, int16_t profile,
                                           int16_t risk, uint16_t regret, PokerDecisionGrade grade) {
  StrategyActionEvaluation e;
  e.option = option;
  e.base_utility_points = base;
  e.profile_adjustment_points = profile;
  e.risk_adjustment_points = risk;
  // `risk` is added, so a penalty is passed as a negative: 9 + 1 - 2 = 8. The sum is computed as
  // int and must fit int16_t.
  e.utility_points = static_cast<int16_t>(base + profile + risk);
  e.regret_points = regret;
  e.grade = grade;
  e.rationale = "because";
  return e;
}

// A consistent decision over preflop_spot()'s legal actions: call is best
// (10), raise 2 behind, fold 15 behind, all-in 40 behind.
inline StrategyDecision preflop_strategy() {
  StrategyDecision d;
  d.strategy_version = "kelpyard-training-heuristic-v1";
  d.method_label = "training heuristic";
  d.assumptions = {"villain opens a standard range"};
  auto legal = preflop_spot().legal_actions;
  // The totals are -5, 10, 8 and -30; each regret is the best total, 10, minus the option's own,
  // such as 10 - (-30) = 40.
  d.actions = {
      evaluation(legal[0], -5, 0, 0, 15, PokerDecisionGrade::questionable),
      evaluation(legal[1], 8, 2, 0, 0, PokerDecisionGrade::optimal),
      evaluation(legal[2], 9, 1, -2, 2, PokerDecisionGrade::acceptable),
      evaluation(legal[3], -20, 0, -10, 40, PokerDecisionGrade::major_mistake),
  };
  // Must name the option with zero regret; the acceptable list adds the raise, which is graded
  // acceptable.
  d.recommended_action = PokerAction::call;
  d.acceptable_actions = {PokerAction::call, PokerAction::raise};
  d.confidence = StrategyConfidence::medium;
  d.explanation_facts = {"call keeps the villain's bluffs in"};
  return d;
}

}  // namespace kelpyard::poker::testing
