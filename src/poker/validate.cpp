/*
 * Checks that player profiles, tables, spots and strategy decisions are consistent, and returns
 * the first violation as an error without changing anything. A spot stores many values that follow
 * from others, such as the pot, the amount to call and the legal actions, so its checks recompute
 * each from the seats and the action history and compare. They run from the seats outward, and
 * later steps rely on what earlier ones established. A decision is handled the same way:
 * utilities, recommendation, regrets and grades are derived again from the point components. Chip
 * sums are formed so that 32-bit overflow becomes an error instead of a wrapped total.
 */
#include "poker/validate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "base/unicode.h"
#include "base/strings.h"
#include "poker/eval.h"

namespace kelpyard::poker {

namespace {

// Held as 64 bits so that sums and products formed in 64 bits can be compared with it before they
// are narrowed.
constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();


// a + b, or nothing when it leaves 32 bits.
std::optional<uint32_t> checked_add(uint32_t a, uint32_t b) {
  // Widening one operand makes the whole addition 64-bit: 4294967295 + 1 becomes 4294967296, which
  // exceeds the limit, where a 32-bit sum would wrap to 0.
  uint64_t r = uint64_t{a} + b;
  if (r > kU32Max) return std::nullopt;
  return static_cast<uint32_t>(r);
}

bool has_action(std::span<const PokerActionOption> options, PokerAction a) {
  return std::any_of(options.begin(), options.end(),
                     [&](const PokerActionOption& o) { return o.action == a; });
}

// The limits 5 and 20 equal kAcceptableRegretMax and kQuestionableRegretMax in strategy.h and have
// to move together with them. Regret 5 is still acceptable, 6 to 20 questionable, 21 a major
// mistake.
PokerDecisionGrade grade_for_regret(int32_t regret) {
  if (regret <= 0) return PokerDecisionGrade::optimal;
  if (regret <= 5) return PokerDecisionGrade::acceptable;
  if (regret <= 20) return PokerDecisionGrade::questionable;
  return PokerDecisionGrade::major_mistake;
}

}  // namespace

// Event amounts are the chips added by that event, so they are summed. Antes are left out because
// they do not count towards matching a bet: an ante of 1, a blind of 3 and 9 more give 12.
Result<uint32_t> preflop_betting_commitment(std::span<const PokerActionEvent> history,
                                            PokerPosition position) {
  uint32_t total = 0;
  for (const auto& e : history) {
    if (e.actor != position || e.street != PokerStreet::preflop ||
        e.action == PokerActionKind::post_ante) {
      continue;
    }
    auto sum = checked_add(total, e.amount);
    if (!sum) return fail("preflop commitment overflow");
    total = *sum;
  }
  return total;
}

Status PlayerProfile::validate() const {
  if (strings::is_blank(name)) return fail("player name cannot be empty");
  // Walks the tendencies through member pointers, so one loop covers every listed field and the
  // error can name the one that failed.
  for (const auto& f : tendency_fields()) {
    double v = tendencies.*f.member;
    // The finiteness test is needed for NaN, which compares false against both bounds and would
    // otherwise pass.
    if (!std::isfinite(v) || v < 0.0 || v > 1.0) {
      return failf("{}.{} must be between 0.0 and 1.0", name, f.name);
    }
  }
  if (tendencies.pfr > tendencies.vpip) return failf("{}.pfr cannot exceed vpip", name);
  return {};
}

Status PokerTableProfile::validate() const {
  if (strings::is_blank(name)) return fail("table name cannot be empty");
  // Surrounding whitespace is tolerated in the comparison only; the stored text keeps it.
  if (unicode::trim(game) != "texas_holdem") {
    return fail("game must be texas_holdem for the v1 poker trainer");
  }
  if (max_players < 2 || max_players > 6) {
    return fail("max_players must be between 2 and 6 for the v1 poker trainer");
  }
  if (small_blind == 0 || big_blind == 0) return fail("small_blind and big_blind must be positive");
  if (small_blind >= big_blind) return fail("small_blind must be less than big_blind");
  if (effective_stack_bb < 20) return fail("effective_stack_bb must be at least 20bb");
  // The per-seat stack is bounded to 32 bits first, so multiplying it by at most six seats below
  // cannot wrap the 64-bit product. The seat product matters because a pot may hold everyone's
  // chips.
  uint64_t stack = uint64_t{effective_stack_bb} * big_blind;
  if (stack > kU32Max) return fail("effective_stack_bb * big_blind exceeds the chip representation");
  if (stack * max_players > kU32Max) {
    return fail("total table starting chips exceed the pot representation");
  }
  // Blind plus ante must stay strictly below eight big blinds. With a big blind of 3 the limit is
  // 24, so an ante of 20 passes with 23 and an ante of 21 fails.
  if (uint64_t{strings::saturating_add(big_blind, ante)} >= uint64_t{big_blind} * 8) {
    return fail("ante leaves too few chips for an 8bb short-stack blind");
  }
  if (!std::isfinite(default_open_size_bb) || default_open_size_bb < 1.0 ||
      default_open_size_bb > 20.0) {
    return fail("default_open_size_bb must be between 1.0 and 20.0");
  }
  // Four times the open has to fit in the stack, so at the minimum of 20 big blinds the largest
  // default open is 5.0, not the 20.0 allowed above.
  if (default_open_size_bb * 4.0 > static_cast<double>(effective_stack_bb)) {
    return fail("default_open_size_bb must leave room for a three-bet decision");
  }
  if (players.empty()) return fail("table must include at least one player");
  if (enabled_modes.empty()) return fail("enabled_modes must include at least one shipping poker mode");
  for (size_t i = 0; i < enabled_modes.size(); ++i) {
    // The search starts after entry i, so no entry finds itself. A repeated mode would also get
    // extra turns in the rotation of mode_for_counter.
    if (std::find(enabled_modes.begin() + static_cast<std::ptrdiff_t>(i) + 1, enabled_modes.end(),
                  enabled_modes[i]) != enabled_modes.end()) {
      return failf("enabled_modes contains duplicate {}", mode_label(enabled_modes[i]));
    }
  }
  for (const auto& p : players) KY_TRY_VOID(p.validate());
  return {};
}

namespace {

// Each seat once, named, with a stack and commitments that conserve chips and
// match its actions; the hero and villain positions name the one hero and the
// one villain.
Status validate_seats(const PokerSpot& spot, const PokerSeat& hero, const PokerSeat& villain_seat) {
  const auto& seats = spot.seats;
  for (size_t i = 0; i < seats.size(); ++i) {
    const PokerSeat& s = seats[i];
    auto label = display(s.position);
    for (size_t j = i + 1; j < seats.size(); ++j) {
      if (seats[j].position == s.position) return failf("poker spot contains duplicate seat {}", label);
    }
    if (strings::is_blank(s.player_name) || s.starting_stack == 0) {
      return failf("{} has invalid player metadata or stack", label);
    }
    // An overflowing sum is treated like a wrong one. A seat that started with 480 and committed
    // 10 must have exactly 470 left.
    auto conserved = checked_add(s.stack, s.committed);
    if (!conserved || *conserved != s.starting_stack) {
      return failf("{} stack and commitment do not conserve chips", label);
    }
    if (s.street_committed > s.committed) {
      return failf("{} street commitment exceeds total commitment", label);
    }
    // Unlike preflop_betting_commitment, this total covers all streets and includes antes, so a
    // seat's committed chips must include its ante as well.
    uint32_t history_total = 0;
    for (const auto& e : spot.action_history) {
      if (e.actor != s.position) continue;
      auto sum = checked_add(history_total, e.amount);
      if (!sum) return fail("seat action history overflow");
      history_total = *sum;
    }
    if (history_total != s.committed) {
      return failf("{} action history does not match commitment", label);
    }
  }

  // The seats were looked up by position, so their roles are checked here. The counts below then
  // rule out a further seat claiming either role.
  if (hero.role != PokerSeatRole::hero) return fail("hero_position does not identify the hero seat");
  if (villain_seat.role != PokerSeatRole::villain) {
    return fail("villain_position does not identify the villain seat");
  }
  auto heroes = std::count_if(seats.begin(), seats.end(),
                              [](const PokerSeat& s) { return s.role == PokerSeatRole::hero; });
  auto villains = std::count_if(seats.begin(), seats.end(),
                                [](const PokerSeat& s) { return s.role == PokerSeatRole::villain; });
  if (heroes != 1 || villains != 1) {
    return fail("poker spot must contain exactly one hero and one villain");
  }
  return {};
}

// The pot is the seats' commitments, and the action history, in order of
// streets and with nobody acting after a fold or all-in, adds up to it.
Status validate_pot_and_history(const PokerSpot& spot) {
  uint32_t committed_total = 0;
  for (const auto& s : spot.seats) {
    auto sum = checked_add(committed_total, s.committed);
    if (!sum) return fail("poker pot overflow");
    committed_total = *sum;
  }
  if (committed_total != spot.pot) return fail("poker spot pot does not match committed chips");

  // Starting at the first street lets the loop test every event, including the first, against its
  // predecessor.
  PokerStreet previous = PokerStreet::preflop;
  std::vector<PokerPosition> folded;
  std::vector<PokerPosition> all_in;
  uint32_t running = 0;
  for (const auto& e : spot.action_history) {
    if (!seat(spot.seats, e.actor)) return fail("action history references a missing seat");
    // Streets compare by enum order. Equal streets are fine, going back is not, and nothing may
    // lie beyond the spot's current street.
    if (e.street < previous || e.street > spot.street) {
      return fail("action history streets are not chronological");
    }
    // Tested before the event itself is recorded below, so the fold or all-in that ends a player's
    // action is accepted and only a later event fails.
    if (strings::list_contains(folded, e.actor) || strings::list_contains(all_in, e.actor)) {
      return fail("action history contains an action after a fold or all-in");
    }
    // Every other kind must move chips, posts included, so a table with no ante must not log an
    // ante event of 0.
    if (e.action == PokerActionKind::fold || e.action == PokerActionKind::check) {
      if (e.amount != 0) return fail("checks and folds cannot commit chips");
    } else if (e.amount == 0) {
      return fail("chip-committing action has zero amount");
    }
    if (e.action == PokerActionKind::fold) folded.push_back(e.actor);
    if (e.action == PokerActionKind::all_in) all_in.push_back(e.actor);
    auto sum = checked_add(running, e.amount);
    if (!sum) return fail("poker action history overflow");
    running = *sum;
    previous = e.street;
  }
  if (running != committed_total) return fail("poker action history does not add up to the pot");
  return {};
}

// A later street was reached with matched preflop commitments, and its board
// holds the street's cards, none repeated among the visible ones.
Status validate_street_and_board(const PokerSpot& spot) {
  // Only the hero and the villain are compared; other seats may have put in less before folding.
  // Antes do not affect the comparison, since the helper skips them.
  if (spot.street != PokerStreet::preflop) {
    uint32_t hero_preflop = KY_TRY(preflop_betting_commitment(spot.action_history, spot.hero_position));
    uint32_t villain_preflop = KY_TRY(preflop_betting_commitment(spot.action_history, spot.villain_position));
    if (hero_preflop != villain_preflop) {
      return fail("active players reached postflop with unmatched preflop commitments");
    }
  }

  // Indexed by the street's enum value, so the enum has to keep its order of play from 0 to 3.
  // Preflop requires an empty board, the last street five cards.
  static constexpr size_t kBoardLength[] = {0, 3, 4, 5};
  if (spot.board.size() != kBoardLength[static_cast<size_t>(spot.street)]) {
    return fail("poker spot board length does not match street");
  }
  if (has_duplicate_cards(spot.visible_cards())) return fail("poker spot contains duplicate visible cards");
  return {};
}

// The bet, the amount to call, the all-in and the raise sizes follow from the seats.
Status validate_amounts(const PokerSpot& spot, const PokerSeat& hero) {
  // The bet to match is the largest commitment on this street, not over the whole hand.
  uint32_t highest = 0;
  for (const auto& s : spot.seats) highest = std::max(highest, s.street_committed);
  if (highest != spot.current_bet) return fail("current_bet does not match seat commitments");

  // Facing 12 with 3 already in, the hero owes 9; with only 5 chips left, the amount to call is
  // capped at 5. The comparison keeps the unsigned subtraction from wrapping.
  uint32_t to_call = spot.current_bet > hero.street_committed ? spot.current_bet - hero.street_committed : 0;
  if (spot.amount_to_call != std::min(hero.stack, to_call)) {
    return fail("amount_to_call is inconsistent with the hero stack");
  }
  // A total for the street rather than chips to add: a stack of 470 with 10 already in on this
  // street gives 480. The raise sizes below use the same scale.
  if (spot.all_in_to != strings::saturating_add(hero.stack, hero.street_committed)) {
    return fail("all_in_to is inconsistent with the hero stack");
  }

  // Both sizes are present or both absent. When present, they must satisfy current bet < minimum
  // <= recommended <= all-in; with a bet of 10 and an all-in to 480, 18 and 30 pass.
  if (spot.min_raise_to && spot.recommended_raise_to) {
    if (!(spot.current_bet < *spot.min_raise_to && *spot.min_raise_to <= spot.all_in_to)) {
      return fail("min_raise_to is outside the legal range");
    }
    if (!(*spot.min_raise_to <= *spot.recommended_raise_to && *spot.recommended_raise_to <= spot.all_in_to)) {
      return fail("recommended_raise_to is outside the legal range");
    }
  } else if (spot.min_raise_to) {
    return fail("minimum and recommended raise sizes must be defined together");
  } else if (spot.recommended_raise_to) {
    return fail("recommended raise exists without a minimum raise");
  }
  return {};
}

// Each legal action once, with its amount, and exactly the actions the
// decision allows: fold and call facing a bet, check otherwise, raises only
// while open.
Status validate_legal_actions(const PokerSpot& spot, const PokerSeat& hero, const PokerSeat& villain_seat) {
  const auto& legal_actions = spot.legal_actions;
  for (size_t i = 0; i < legal_actions.size(); ++i) {
    const auto& o = legal_actions[i];
    for (size_t j = i + 1; j < legal_actions.size(); ++j) {
      if (legal_actions[j].action == o.action) return fail("poker spot contains duplicate legal actions");
    }
    // Starts false, so an action that matches no case is rejected. Calls carry chips to add, while
    // raises and all-ins carry the street total to reach.
    bool fits = false;
    switch (o.action) {
      case PokerAction::check:
      case PokerAction::fold: fits = o.amount.kind == PokerActionAmount::Kind::none; break;
      case PokerAction::call:
        fits = o.amount.kind == PokerActionAmount::Kind::add && o.amount.chips == spot.amount_to_call;
        break;
      case PokerAction::raise:
        // The optionals are tested before the dereference; a raise without sizing is an error
        // here.
        fits = o.amount.kind == PokerActionAmount::Kind::to && spot.min_raise_to &&
               spot.recommended_raise_to && o.amount.chips == *spot.recommended_raise_to;
        break;
      case PokerAction::all_in:
        fits = o.amount.kind == PokerActionAmount::Kind::to && o.amount.chips == spot.all_in_to;
        break;
    }
    if (!fits) return fail("poker spot contains an invalid action option");
  }

  // Compares commitments rather than amount_to_call, so the branch depends on the bet itself and
  // not on the hero's remaining stack.
  if (hero.street_committed < spot.current_bet) {
    if (!has_action(legal_actions, PokerAction::fold) || !has_action(legal_actions, PokerAction::call)) {
      return fail("facing-bet spot must allow fold and call");
    }
  } else if (!has_action(legal_actions, PokerAction::check) ||
             has_action(legal_actions, PokerAction::call) ||
             has_action(legal_actions, PokerAction::fold)) {
    return fail("checked-to spot has inconsistent passive actions");
  }

  const bool raise_legal = has_action(legal_actions, PokerAction::raise);
  const bool all_in_legal = has_action(legal_actions, PokerAction::all_in);
  // Closed raises require that neither aggressive action nor a raise size exists and that the
  // villain has no chips left. While raises are open, the raise action and its minimum size must
  // appear together.
  if (spot.raises_closed) {
    if (raise_legal || all_in_legal) return fail("raises are closed but an aggressive action is available");
    if (spot.min_raise_to || villain_seat.stack != 0) {
      return fail("raises may close only against an all-in villain");
    }
  } else if (raise_legal != spot.min_raise_to.has_value()) {
    return fail("raise sizing and legal actions disagree");
  }

  // All-in is offered only when calling would leave the hero chips. With 5 left against a debt of
  // 9, the call already takes the whole stack, so a separate all-in must be absent. An all-in may
  // exist without a raise, when the stack covers the call but no raise size is defined.
  bool all_in_expected =
      !spot.raises_closed && spot.current_bet < spot.all_in_to && spot.amount_to_call < hero.stack;
  if (all_in_legal != all_in_expected) {
    return fail("all-in availability is inconsistent with the decision state");
  }
  return {};
}

}  // namespace

Status PokerSpot::validate() const {
  if (strings::is_blank(table_name)) return fail("poker spot table_name cannot be empty");
  if (seats.size() < 2 || seats.size() > 6) {
    return fail("poker spot must contain between 2 and 6 seats");
  }
  if (blinds.small == 0 || blinds.small >= blinds.big) return fail("poker spot has invalid blinds");
  if (hero_position == villain_position) return fail("hero and villain positions must differ");
  // Both lookups are tested for null because the helpers below take the seats by reference.
  const PokerSeat* hero = seat(seats, hero_position);
  if (!hero) return fail("hero_position does not identify a seat");
  const PokerSeat* villain_seat = seat(seats, villain_position);
  if (!villain_seat) return fail("villain_position does not identify a seat");

  // The order matters: validate_legal_actions compares options with the call, raise and all-in
  // amounts, which validate_amounts has by then checked against the seats.
  KY_TRY_VOID(validate_seats(*this, *hero, *villain_seat));
  KY_TRY_VOID(validate_pot_and_history(*this));
  KY_TRY_VOID(validate_street_and_board(*this));
  KY_TRY_VOID(validate_amounts(*this, *hero));
  KY_TRY_VOID(validate_legal_actions(*this, *hero, *villain_seat));
  return {};
}

Status StrategyDecision::validate(std::span<const PokerActionOption> legal_actions) const {
  if (strategy_version != kStrategyVersion) return fail("strategy decision uses an unsupported version");
  if (method_label != kStrategyMethodLabel) {
    return fail("strategy method must be labeled training heuristic");
  }
  if (confidence == StrategyConfidence::high) {
    return fail("v1 training heuristic cannot claim high confidence");
  }
  // Equal counts, together with the legality and duplicate tests in the loop, prove full coverage,
  // provided the legal actions are themselves unique, as PokerSpot::validate requires. Rejecting
  // an empty list also makes actions[0] valid further down.
  if (actions.size() != legal_actions.size() || actions.empty()) {
    return fail("strategy evaluations must cover every legal action exactly once");
  }
  for (size_t i = 0; i < actions.size(); ++i) {
    const auto& ev = actions[i];
    // Looked up by action and then compared by amount, so the right action with the wrong size is
    // rejected too.
    auto legal = std::find_if(legal_actions.begin(), legal_actions.end(),
                              [&](const PokerActionOption& o) { return o.action == ev.option.action; });
    if (legal == legal_actions.end() || !(legal->amount == ev.option.amount)) {
      return fail("strategy contains an illegal or duplicate action");
    }
    for (size_t j = i + 1; j < actions.size(); ++j) {
      if (actions[j].option.action == ev.option.action) {
        return fail("strategy contains an illegal or duplicate action");
      }
    }
    // Added in a fixed order, base and profile first and then risk. Components of 120, 15 and -8
    // require a utility of 127.
    int16_t sum = saturating_add_i16(
        saturating_add_i16(ev.base_utility_points, ev.profile_adjustment_points),
        ev.risk_adjustment_points);
    if (ev.utility_points != sum) return fail("strategy action utility does not match its components");
  }

  size_t best = 0;
  for (size_t i = 1; i < actions.size(); ++i) {
    // The strict comparison keeps the earliest action on a tie: for utilities 40, 55, 55 the
    // recommendation must be the second action, so the order of actions matters.
    if (actions[i].utility_points > actions[best].utility_points) best = i;
  }
  if (recommended_action != actions[best].option.action) {
    return fail("strategy recommendation is not its highest-utility legal action");
  }
  const int16_t best_utility = actions[best].utility_points;
  for (const auto& ev : actions) {
    // Measured from the maximum, so it is not negative. With a best of 55, a utility of 52 has
    // regret 3 and is acceptable, 40 has 15 and is questionable, and 30 has 25 and is a major
    // mistake.
    int16_t regret = saturating_sub_i16(best_utility, ev.utility_points);
    if (int32_t{ev.regret_points} != int32_t{regret} || ev.grade != grade_for_regret(regret)) {
      return fail("strategy regret band is inconsistent");
    }
  }
  std::vector<PokerAction> acceptable;
  for (const auto& ev : actions) {
    if (ev.grade == PokerDecisionGrade::optimal || ev.grade == PokerDecisionGrade::acceptable) {
      acceptable.push_back(ev.option.action);
    }
  }
  // Vector equality also compares order, so acceptable_actions must list the actions in the same
  // sequence as the evaluations. The recommended action is among them, since its regret is 0.
  if (acceptable != acceptable_actions) {
    return fail("strategy acceptable actions do not match regret bands");
  }
  // Only presence is required; the wording of the texts is not checked.
  if (assumptions.empty() || explanation_facts.empty()) {
    return fail("strategy decision is missing its audit trail");
  }
  return {};
}

}  // namespace kelpyard::poker
