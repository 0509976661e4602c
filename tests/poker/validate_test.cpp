/*
 * Checks the exact message that validation gives for players, tables, spots and strategy
 * decisions. Each table-driven test takes a valid object, applies one case's change, calls
 * validate() and compares the text, with "ok" standing for success. Since validate() reports a
 * single message, the cases also fix the order of the rules: where a change breaks several, the
 * expected text names the one checked first. Many spot cases therefore adjust stacks, history and
 * pot together, so that the earlier chip checks still pass and the intended rule is reached. When
 * adding a case, keep the rest of the object consistent in the same way.
 */
#include "poker/validate.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "support/poker_fixtures.h"
#include "poker/table.h"

namespace kelpyard::poker {
namespace {

using testing::cards;
constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();

// Folds success and failure into one string, so cases that should pass and cases that should fail
// share a single comparison.
std::string message_of(const Status& s) { return s ? std::string("ok") : s.error().message(); }

// The position has to be seated in the spot, as the result is dereferenced without a check. The
// reference points into s.seats, so do not keep it across an insert or erase there.
PokerSeat& seat_at(PokerSpot& s, PokerPosition p) { return *seat(s.seats, p); }

// The villain on the big blind checks the flop to the hero.
PokerSpot checked_flop_spot() {
  // Swapping the last event, a bet of 9, for a check means every figure derived from it has to
  // move too. The big blind keeps only its preflop 18, so 462 + 18 = 480 still conserves chips.
  PokerSpot s = testing::flop_spot();
  s.action_history.back() = {PokerPosition::big_blind, PokerStreet::flop, PokerActionKind::check, 0};
  PokerSeat& bb = seat_at(s, PokerPosition::big_blind);
  bb.stack = 462;
  bb.committed = 18;
  bb.street_committed = 0;
  // Both players have 18 in from preflop and the small blind left 1 behind: 18 + 18 + 1 = 37.
  s.pot = 37;
  s.current_bet = 0;
  s.amount_to_call = 0;
  s.min_raise_to = 3;
  s.recommended_raise_to = 18;
  // With nothing to call, check replaces fold and call. Raise and all-in amounts are targets for
  // the street, so the all-in is the 462 chips left behind.
  s.legal_actions = {{PokerAction::check, PokerActionAmount::none()},
                     {PokerAction::raise, PokerActionAmount::to(18)},
                     {PokerAction::all_in, PokerActionAmount::to(462)}};
  return s;
}

// The cutoff (villain) moves all in for 36 chips; raising is closed.
PokerSpot shove_spot() {
  PokerSpot s = testing::preflop_spot();
  // The stack is cut to exactly what goes in, 0 + 36 = 36, so chip conservation holds and the
  // villain really is all-in.
  PokerSeat& co = seat_at(s, PokerPosition::cutoff);
  co.starting_stack = 36;
  co.stack = 0;
  co.committed = 36;
  co.street_committed = 36;
  s.action_history.back() = {PokerPosition::cutoff, PokerStreet::preflop, PokerActionKind::all_in, 36};
  // 36 chips at a big blind of 3 are 12 big blinds.
  s.situation = PokerSituation::facing_short_stack_shove(12);
  // The blinds of 1 and 3 plus the shove of 36. The hero has put nothing in yet, so the call costs
  // the full 36.
  s.pot = 40;
  s.current_bet = 36;
  s.amount_to_call = 36;
  // Closed raising allows neither size to be set, and the legal actions below must then leave out
  // both raise and all-in.
  s.min_raise_to.reset();
  s.recommended_raise_to.reset();
  s.raises_closed = true;
  s.legal_actions = {{PokerAction::fold, PokerActionAmount::none()},
                     {PokerAction::call, PokerActionAmount::add(36)}};
  return s;
}

// The baseline for the other tests: if a fixture were invalid, their cases would report the
// fixture's problem instead of the one they introduce.
TEST(PokerValidate, FixturesAreValid) {
  EXPECT_EQ(message_of(testing::preflop_spot().validate()), "ok");
  EXPECT_EQ(message_of(testing::flop_spot().validate()), "ok");
  EXPECT_EQ(message_of(checked_flop_spot().validate()), "ok");
  EXPECT_EQ(message_of(shove_spot().validate()), "ok");
  EXPECT_EQ(message_of(builtin_default_table().validate()), "ok");
  EXPECT_EQ(message_of(testing::preflop_strategy().validate(testing::preflop_spot().legal_actions)), "ok");
}

// ---------------------------------------------------------------------------

TEST(PokerValidate, PlayerRules) {
  struct Case {
    const char* what;
    std::function<void(PlayerProfile&)> change;
    std::string message;
  };
  // NaN compares false with everything, so a range test written as "below 0 or above 1" would let
  // it through.
  const double nan = std::nan("");
  const Case cases[] = {
      {"blank name", [](auto& p) { p.name = " \t\u3000"; }, "player name cannot be empty"},
      {"vpip NaN", [&](auto& p) { p.name = " Nora "; p.tendencies.vpip = nan; },
       " Nora .vpip must be between 0.0 and 1.0"},
      {"negative", [](auto& p) { p.tendencies.fold_to_cbet = -0.01; },
       "Tara.fold_to_cbet must be between 0.0 and 1.0"},
      {"above one", [](auto& p) { p.tendencies.showdown_looseness = 1.0000001; },
       "Tara.showdown_looseness must be between 0.0 and 1.0"},
      {"infinite", [](auto& p) { p.tendencies.three_bet = INFINITY; },
       "Tara.three_bet must be between 0.0 and 1.0"},
      {"pfr above vpip", [](auto& p) { p.name = "Nora "; p.tendencies.vpip = 0.2; p.tendencies.pfr = 0.3; },
       "Nora .pfr cannot exceed vpip"},
      {"range before pfr rule", [](auto& p) { p.tendencies.pfr = 0.9; p.tendencies.river_bluff = 2.0; },
       "Tara.river_bluff must be between 0.0 and 1.0"},
      {"bounds are inclusive", [](auto& p) { p.tendencies.vpip = 1.0; p.tendencies.pfr = 1.0; p.tendencies.cbet_flop = 0.0; },
       "ok"},
  };
  for (const auto& c : cases) {
    PlayerProfile p = testing::villain_profile();
    c.change(p);
    EXPECT_EQ(message_of(p.validate()), c.message) << c.what;
  }
}

// The base table has six seats but ten player profiles, and the heads-up case keeps all ten, so
// the roster may be larger than max_players.
TEST(PokerValidate, TableRules) {
  struct Case {
    const char* what;
    std::function<void(PokerTableProfile&)> change;
    std::string message;
  };
  // The chip limits are those of a 32-bit count, 4294967295. One stack of 160 * 30000000 = 4.8
  // billion is already too big; 160 * 5000000 = 800 million fits, but six such stacks do not. For
  // the ante, 8bb is 24 chips: an ante of 21 leaves 3 and fails, 18 leaves 6 and passes. The
  // largest ante must not wrap, as 24 - 4294967295 in 32 bits would come out as a harmless-looking
  // 25.
  const Case cases[] = {
      {"blank name", [](auto& t) { t.name = "  "; }, "table name cannot be empty"},
      {"game", [](auto& t) { t.game = "omaha"; }, "game must be texas_holdem for the v1 poker trainer"},
      {"game is trimmed", [](auto& t) { t.game = " texas_holdem\n"; }, "ok"},
      {"one seat", [](auto& t) { t.max_players = 1; },
       "max_players must be between 2 and 6 for the v1 poker trainer"},
      {"seven seats", [](auto& t) { t.max_players = 7; },
       "max_players must be between 2 and 6 for the v1 poker trainer"},
      {"heads-up", [](auto& t) { t.max_players = 2; }, "ok"},
      {"zero small blind", [](auto& t) { t.small_blind = 0; }, "small_blind and big_blind must be positive"},
      {"zero big blind", [](auto& t) { t.big_blind = 0; }, "small_blind and big_blind must be positive"},
      {"equal blinds", [](auto& t) { t.small_blind = 3; }, "small_blind must be less than big_blind"},
      {"shallow", [](auto& t) { t.effective_stack_bb = 19; }, "effective_stack_bb must be at least 20bb"},
      {"stack overflows", [](auto& t) { t.big_blind = 30'000'000; },
       "effective_stack_bb * big_blind exceeds the chip representation"},
      {"table overflows", [](auto& t) { t.big_blind = 5'000'000; },
       "total table starting chips exceed the pot representation"},
      {"ante of 7bb", [](auto& t) { t.ante = 21; }, "ante leaves too few chips for an 8bb short-stack blind"},
      {"ante of 6bb", [](auto& t) { t.ante = 18; }, "ok"},
      {"huge ante saturates", [](auto& t) { t.ante = kMax; },
       "ante leaves too few chips for an 8bb short-stack blind"},
      {"open too small", [](auto& t) { t.default_open_size_bb = 0.99; },
       "default_open_size_bb must be between 1.0 and 20.0"},
      {"open too big", [](auto& t) { t.default_open_size_bb = 20.5; },
       "default_open_size_bb must be between 1.0 and 20.0"},
      {"open NaN", [](auto& t) { t.default_open_size_bb = std::nan(""); },
       "default_open_size_bb must be between 1.0 and 20.0"},
      {"open 5 at 20bb", [](auto& t) { t.effective_stack_bb = 20; t.default_open_size_bb = 5.0; }, "ok"},
      {"open 5.5 at 20bb", [](auto& t) { t.effective_stack_bb = 20; t.default_open_size_bb = 5.5; },
       "default_open_size_bb must leave room for a three-bet decision"},
      {"no players", [](auto& t) { t.players.clear(); }, "table must include at least one player"},
      {"no modes", [](auto& t) { t.enabled_modes.clear(); },
       "enabled_modes must include at least one shipping poker mode"},
      {"duplicate mode",
       [](auto& t) { t.enabled_modes = {PokerMode::pot_odds, PokerMode::outs, PokerMode::pot_odds}; },
       "enabled_modes contains duplicate Pot odds"},
      {"first duplicate in list order",
       [](auto& t) {
         // A scan that stops at the first repeat it meets would name range_read at index 2. The
         // expected answer is outs, the earliest entry that occurs again later.
         t.enabled_modes = {PokerMode::outs, PokerMode::range_read, PokerMode::range_read, PokerMode::outs};
       },
       "enabled_modes contains duplicate Outs"},
      {"bad player", [](auto& t) { t.players[3].tendencies.pfr = 0.9; }, "Dave.pfr cannot exceed vpip"},
  };
  for (const auto& c : cases) {
    PokerTableProfile t = builtin_default_table();
    c.change(t);
    EXPECT_EQ(message_of(t.validate()), c.message) << c.what;
  }
}

// ---------------------------------------------------------------------------

TEST(PokerValidate, SpotRules) {
  using P = PokerPosition;
  // Cases build their own spot, unlike the tests above, because they start from four different
  // bases.
  struct Case {
    const char* what;
    std::function<PokerSpot()> make;
    std::string message;
  };
  // Turns a change into a factory for an edited preflop spot, where the hero on the button faces
  // the cutoff's raise to 12. The inner lambda copies f because it is run after this call has
  // returned, when the parameter is gone.
  auto pre = [](std::function<void(PokerSpot&)> f) {
    return [f] {
      PokerSpot s = testing::preflop_spot();
      f(s);
      return s;
    };
  };
  // Here the big blind is the villain and has bet 9 on the flop, so there is a complete preflop
  // round in the history to disturb.
  auto flop = [](std::function<void(PokerSpot&)> f) {
    return [f] {
      PokerSpot s = testing::flop_spot();
      f(s);
      return s;
    };
  };
  // The one base with no bet to face, needed for the rules on check against fold and call.
  auto checked = [](std::function<void(PokerSpot&)> f) {
    return [f] {
      PokerSpot s = checked_flop_spot();
      f(s);
      return s;
    };
  };
  // The one base whose villain has no chips left, which is what permits raises_closed.
  auto shove = [](std::function<void(PokerSpot&)> f) {
    return [f] {
      PokerSpot s = shove_spot();
      f(s);
      return s;
    };
  };
  // Figures for the preflop base: the pot is 1 + 3 + 12 = 16, so 15 is a mismatch; the bet and the
  // call are both 12; the hero can go all-in to 480. A minimum raise must therefore lie above 12
  // and no higher than 480. A call must be an add() of the amount to call, a raise a to() of the
  // recommended size, an all-in a to() of all_in_to, and a fold has no amount, not even add(0).
  const Case cases[] = {
      {"blank table", pre([](auto& s) { s.table_name = " "; }), "poker spot table_name cannot be empty"},
      {"one seat", pre([](auto& s) { s.seats.resize(1); }), "poker spot must contain between 2 and 6 seats"},
      {"seven seats", pre([](auto& s) { s.seats.push_back(s.seats[0]); }),
       "poker spot must contain between 2 and 6 seats"},
      {"zero small blind", pre([](auto& s) { s.blinds.small = 0; }), "poker spot has invalid blinds"},
      {"small equals big", pre([](auto& s) { s.blinds.small = 3; }), "poker spot has invalid blinds"},
      {"hero is villain", pre([](auto& s) { s.villain_position = P::button; }),
       "hero and villain positions must differ"},
      {"no hero seat", pre([](auto& s) { s.seats.erase(s.seats.begin() + 3); }),
       "hero_position does not identify a seat"},
      {"no villain seat", pre([](auto& s) { s.seats.erase(s.seats.begin() + 2); }),
       "villain_position does not identify a seat"},
      {"duplicate seat", pre([](auto& s) { s.seats[1].position = P::utg; }),
       "poker spot contains duplicate seat UTG"},
      {"blank player", pre([](auto& s) { s.seats[0].player_name = "  "; }),
       "UTG has invalid player metadata or stack"},
      {"empty stack",
       pre([](auto& s) {
         // Zero on both sides still conserves chips (0 + 0 = 0), so the rule that a starting stack
         // must be positive is what fails.
         s.seats[0].starting_stack = 0;
         s.seats[0].stack = 0;
       }),
       "UTG has invalid player metadata or stack"},
      {"chips not conserved", pre([](auto& s) { s.seats[1].stack = 479; }),
       "HJ stack and commitment do not conserve chips"},
      {"conservation overflow",
       pre([](auto& s) {
         // The sum of stack and commitment does not fit in 32 bits. It is reported as an ordinary
         // conservation failure, without a message of its own.
         s.seats[0].stack = kMax;
         s.seats[0].committed = 1;
         s.seats[0].starting_stack = 5;
       }),
       "UTG stack and commitment do not conserve chips"},
      {"street above total", pre([](auto& s) { s.seats[0].street_committed = 1; }),
       "UTG street commitment exceeds total commitment"},
      {"history mismatch", pre([](auto& s) { s.action_history.back().amount = 11; }),
       "CO action history does not match commitment"},
      {"seat history overflow",
       pre([](auto& s) {
         // UTG has already folded, yet the overflow of kMax + 1 is what gets reported: each seat's
         // history is totalled before the order of actions is examined.
         s.action_history.push_back({P::utg, PokerStreet::preflop, PokerActionKind::raise, kMax});
         s.action_history.push_back({P::utg, PokerStreet::preflop, PokerActionKind::raise, 1});
       }),
       "seat action history overflow"},
      {"hero role", pre([](auto& s) { seat_at(s, P::button).role = PokerSeatRole::field; }),
       "hero_position does not identify the hero seat"},
      {"villain role", pre([](auto& s) { seat_at(s, P::cutoff).role = PokerSeatRole::field; }),
       "villain_position does not identify the villain seat"},
      {"second hero", pre([](auto& s) { s.seats[0].role = PokerSeatRole::hero; }),
       "poker spot must contain exactly one hero and one villain"},
      {"pot mismatch", pre([](auto& s) { s.pot = 15; }), "poker spot pot does not match committed chips"},
      {"pot overflow",
       pre([](auto& s) {
         // Each seat balances on its own, 0 + kMax = kMax, so the overflow appears only when the
         // commitments are added up across seats.
         for (int i = 0; i < 2; ++i) {
           s.seats[i].starting_stack = kMax;
           s.seats[i].stack = 0;
           s.seats[i].committed = kMax;
         }
         // The two folds become all-ins of the same size, as a history that disagreed with the
         // seats' commitments would be reported before the pot.
         s.action_history[2] = {P::utg, PokerStreet::preflop, PokerActionKind::all_in, kMax};
         s.action_history[3] = {P::hijack, PokerStreet::preflop, PokerActionKind::all_in, kMax};
       }),
       "poker pot overflow"},
      {"history actor not seated", pre([](auto& s) { s.seats.erase(s.seats.begin()); }),
       "action history references a missing seat"},
      {"history after the spot's street", pre([](auto& s) { s.action_history[2].street = PokerStreet::flop; }),
       "action history streets are not chronological"},
      {"history goes back a street",
       flop([](auto& s) { std::swap(s.action_history[7], s.action_history[8]); }),
       "action history streets are not chronological"},
      {"acts after folding",
       pre([](auto& s) {
         // A check of 0 leaves every total as it was, so only the order of actions is wrong.
         s.action_history.push_back({P::utg, PokerStreet::preflop, PokerActionKind::check, 0});
       }),
       "action history contains an action after a fold or all-in"},
      {"acts after all-in",
       shove([](auto& s) {
         // The same idea for the cutoff, whose previous event in this base is the all-in for 36.
         s.action_history.push_back({P::cutoff, PokerStreet::preflop, PokerActionKind::check, 0});
       }),
       "action history contains an action after a fold or all-in"},
      {"fold with chips",
       pre([](auto& s) {
         // The 5 chips are carried through everywhere, 480 - 5 = 475 and a pot of 16 + 5 = 21,
         // leaving the fold with an amount as the only fault.
         s.action_history[2].amount = 5;
         s.seats[0].stack = 475;
         s.seats[0].committed = 5;
         s.pot = 21;
       }),
       "checks and folds cannot commit chips"},
      {"call of nothing",
       pre([](auto& s) {
         // Inserted just before the hijack's fold. Appended at the end, it would be rejected as an
         // action after a fold instead.
         s.action_history.insert(s.action_history.begin() + 3,
                                 {P::hijack, PokerStreet::preflop, PokerActionKind::call, 0});
       }),
       "chip-committing action has zero amount"},
      {"unmatched preflop",
       flop([](auto& s) {
         // The big blind now calls 14 instead of 15, making 3 + 14 = 17 preflop against the
         // button's 18. Moving one chip back to the stack and out of the pot keeps the totals
         // right.
         s.action_history[7].amount = 14;
         seat_at(s, P::big_blind).stack = 454;
         seat_at(s, P::big_blind).committed = 26;
         s.pot = 45;
       }),
       "active players reached postflop with unmatched preflop commitments"},
      {"turn with a flop board", flop([](auto& s) { s.street = PokerStreet::turn; }),
       "poker spot board length does not match street"},
      {"preflop with a board", pre([](auto& s) { s.board = cards("2c 3c 4c"); }),
       "poker spot board length does not match street"},
      {"board repeats a hole card", flop([](auto& s) { s.board = cards("2h 3h Ah"); }),
       "poker spot contains duplicate visible cards"},
      {"current bet", pre([](auto& s) { s.current_bet = 10; }), "current_bet does not match seat commitments"},
      {"amount to call", pre([](auto& s) { s.amount_to_call = 11; }),
       "amount_to_call is inconsistent with the hero stack"},
      {"all-in target", pre([](auto& s) { s.all_in_to = 479; }), "all_in_to is inconsistent with the hero stack"},
      {"min raise at the bet", pre([](auto& s) { s.min_raise_to = 12; }), "min_raise_to is outside the legal range"},
      {"min raise above all-in", pre([](auto& s) { s.min_raise_to = 481; }),
       "min_raise_to is outside the legal range"},
      {"recommended below min", pre([](auto& s) { s.recommended_raise_to = 20; }),
       "recommended_raise_to is outside the legal range"},
      {"recommended above all-in", pre([](auto& s) { s.recommended_raise_to = 481; }),
       "recommended_raise_to is outside the legal range"},
      {"min alone", pre([](auto& s) { s.recommended_raise_to.reset(); }),
       "minimum and recommended raise sizes must be defined together"},
      {"recommended alone", pre([](auto& s) { s.min_raise_to.reset(); }),
       "recommended raise exists without a minimum raise"},
      {"duplicate legal action", pre([](auto& s) { s.legal_actions.push_back(s.legal_actions[0]); }),
       "poker spot contains duplicate legal actions"},
      {"call amount", pre([](auto& s) { s.legal_actions[1].amount = PokerActionAmount::add(11); }),
       "poker spot contains an invalid action option"},
      {"call as a target", pre([](auto& s) { s.legal_actions[1].amount = PokerActionAmount::to(12); }),
       "poker spot contains an invalid action option"},
      {"fold with an amount", pre([](auto& s) { s.legal_actions[0].amount = PokerActionAmount::add(0); }),
       "poker spot contains an invalid action option"},
      {"raise size", pre([](auto& s) { s.legal_actions[2].amount = PokerActionAmount::to(21); }),
       "poker spot contains an invalid action option"},
      {"all-in size", pre([](auto& s) { s.legal_actions[3].amount = PokerActionAmount::to(479); }),
       "poker spot contains an invalid action option"},
      {"facing a bet without fold", pre([](auto& s) { s.legal_actions.erase(s.legal_actions.begin()); }),
       "facing-bet spot must allow fold and call"},
      {"facing a bet with check",
       pre([](auto& s) { s.legal_actions[0] = {PokerAction::check, PokerActionAmount::none()}; }),
       "facing-bet spot must allow fold and call"},
      {"checked to with fold",
       checked([](auto& s) { s.legal_actions.push_back({PokerAction::fold, PokerActionAmount::none()}); }),
       "checked-to spot has inconsistent passive actions"},
      {"checked to without check", checked([](auto& s) { s.legal_actions.erase(s.legal_actions.begin()); }),
       "checked-to spot has inconsistent passive actions"},
      {"closed but raise offered", pre([](auto& s) { s.raises_closed = true; }),
       "raises are closed but an aggressive action is available"},
      {"closed against a villain with chips",
       shove([](auto& s) {
         // 4 + 36 = 40 conserves chips, but the 4 left behind mean the villain is not all-in, so
         // raises may not be closed.
         auto& co = seat_at(s, P::cutoff);
         co.starting_stack = 40;
         co.stack = 4;
       }),
       "raises may close only against an all-in villain"},
      {"closed with a minimum raise",
       pre([](auto& s) {
         // Cutting the list to fold and call avoids the earlier complaint about an aggressive
         // action. What remains wrong is a minimum raise, and a villain who still has chips.
         s.raises_closed = true;
         s.legal_actions.resize(2);
       }),
       "raises may close only against an all-in villain"},
      {"raise missing", pre([](auto& s) { s.legal_actions.erase(s.legal_actions.begin() + 2); }),
       "raise sizing and legal actions disagree"},
      {"raise without sizes",
       shove([](auto& s) {
         // Raises are open again and the all-in is present with the right target, so the fault
         // left is a raise to 100 with no recommended size to match it.
         s.raises_closed = false;
         s.legal_actions.push_back({PokerAction::all_in, PokerActionAmount::to(480)});
         s.legal_actions.push_back({PokerAction::raise, PokerActionAmount::to(100)});
       }),
       "poker spot contains an invalid action option"},
      {"all-in missing", pre([](auto& s) { s.legal_actions.pop_back(); }),
       "all-in availability is inconsistent with the decision state"},
      {"all-in while the call takes the stack",
       pre([](auto& s) {
         // The call of 12 uses up the hero's whole stack, so an all-in to 12 would be the same
         // move offered twice. The raise sizes have to go as well, since no target above 12 can be
         // reached.
         auto& hero = seat_at(s, P::button);
         hero.starting_stack = 12;
         hero.stack = 12;
         s.all_in_to = 12;
         s.min_raise_to.reset();
         s.recommended_raise_to.reset();
         s.legal_actions = {{PokerAction::fold, PokerActionAmount::none()},
                            {PokerAction::call, PokerActionAmount::add(12)},
                            {PokerAction::all_in, PokerActionAmount::to(12)}};
       }),
       "all-in availability is inconsistent with the decision state"},
      {"short hero may only call", pre([](auto& s) {
         // The valid counterpart of the previous case: the first two actions, fold and a call of
         // 12, are all that a hero with 12 chips may have.
         auto& hero = seat_at(s, P::button);
         hero.starting_stack = 12;
         hero.stack = 12;
         s.all_in_to = 12;
         s.min_raise_to.reset();
         s.recommended_raise_to.reset();
         s.legal_actions.resize(2);
       }),
       "ok"},
  };
  // The name is streamed into each failure, since many cases share one message and the text alone
  // would not tell them apart.
  for (const auto& c : cases) {
    PokerSpot s = c.make();
    EXPECT_EQ(message_of(s.validate()), c.message) << c.what;
  }
}

// This sum is what the unmatched-preflop rule needs: each player's betting before the flop, which
// must be equal among those still active.
TEST(PokerValidate, PreflopBettingCommitmentLeavesOutAntesAndLaterStreets) {
  std::vector<PokerActionEvent> h = {
      {PokerPosition::big_blind, PokerStreet::preflop, PokerActionKind::post_ante, 1},
      {PokerPosition::big_blind, PokerStreet::preflop, PokerActionKind::post_big_blind, 3},
      {PokerPosition::button, PokerStreet::preflop, PokerActionKind::raise, 18},
      {PokerPosition::big_blind, PokerStreet::preflop, PokerActionKind::call, 15},
      {PokerPosition::big_blind, PokerStreet::flop, PokerActionKind::bet, 9},
  };
  // 3 + 15 = 18, equal to the button's raise. Counting the ante would give 19 and counting the
  // flop bet 27, and either would look unmatched.
  EXPECT_EQ(preflop_betting_commitment(h, PokerPosition::big_blind).value(), 18u);
  EXPECT_EQ(preflop_betting_commitment(h, PokerPosition::button).value(), 18u);
  // A position with no events is worth 0 and is not an error.
  EXPECT_EQ(preflop_betting_commitment(h, PokerPosition::utg).value(), 0u);
  // The button already has 18 in, so adding kMax passes the 32-bit limit and must fail instead of
  // wrapping.
  h.push_back({PokerPosition::button, PokerStreet::preflop, PokerActionKind::raise, kMax});
  auto r = preflop_betting_commitment(h, PokerPosition::button);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "preflop commitment overflow");
}

// ---------------------------------------------------------------------------

TEST(PokerValidate, StrategyRules) {
  using G = PokerDecisionGrade;
  struct Case {
    const char* what;
    std::function<void(StrategyDecision&)> change;
    std::string message;
  };
  // The fixture lists fold, call, raise and all-in, worth -5, 10, 8 and -30 points. Call is
  // therefore recommended, and call and raise (regret 2) are acceptable, in that order.
  // Evaluations are matched on action and amount together, so a call of 11 is illegal. In the
  // duplicate case there are still four entries, but call appears twice and all-in is missing,
  // which a comparison of counts alone would accept.
  const Case cases[] = {
      {"version", [](auto& d) { d.strategy_version = "kelpyard-training-heuristic-v2"; },
       "strategy decision uses an unsupported version"},
      {"method", [](auto& d) { d.method_label = "solver"; }, "strategy method must be labeled training heuristic"},
      {"high confidence", [](auto& d) { d.confidence = StrategyConfidence::high; },
       "v1 training heuristic cannot claim high confidence"},
      {"missing evaluation", [](auto& d) { d.actions.pop_back(); },
       "strategy evaluations must cover every legal action exactly once"},
      {"wrong amount", [](auto& d) { d.actions[1].option.amount = PokerActionAmount::add(11); },
       "strategy contains an illegal or duplicate action"},
      {"illegal action", [](auto& d) { d.actions[0].option = {PokerAction::check, PokerActionAmount::none()}; },
       "strategy contains an illegal or duplicate action"},
      {"duplicate action", [](auto& d) { d.actions[3] = d.actions[1]; },
       "strategy contains an illegal or duplicate action"},
      {"utility sum", [](auto& d) { d.actions[2].utility_points = 9; },
       "strategy action utility does not match its components"},
      {"utility saturates",
       [](auto& d) {
         // Shows that the sum is clamped to 16 bits after each step, in the order base, profile,
         // risk: 30000 + 30000 stops at 32767 before the risk is taken off.
         auto& call = d.actions[1];
         call.base_utility_points = 30000;
         call.profile_adjustment_points = 30000;
         call.risk_adjustment_points = -30000;
         call.utility_points = 2767;  // 32767 - 30000, not 30000
         // Call is now worth 2767, so each regret is measured from there: 2767 + 5 for fold, 2767
         // - 8 for raise and 2767 + 30 for all-in. All three fall into the worst band, which
         // leaves call as the only acceptable action.
         d.actions[0].regret_points = 2772;
         d.actions[0].grade = G::major_mistake;
         d.actions[2].regret_points = 2759;
         d.actions[2].grade = G::major_mistake;
         d.actions[3].regret_points = 2797;
         d.actions[3].grade = G::major_mistake;
         d.acceptable_actions = {PokerAction::call};
       },
       "ok"},
      {"recommends a weaker action", [](auto& d) { d.recommended_action = PokerAction::raise; },
       "strategy recommendation is not its highest-utility legal action"},
      {"regret off by one", [](auto& d) { d.actions[0].regret_points = 14; }, "strategy regret band is inconsistent"},
      {"grade off its band", [](auto& d) { d.actions[2].grade = G::optimal; }, "strategy regret band is inconsistent"},
      {"acceptable order", [](auto& d) { d.acceptable_actions = {PokerAction::raise, PokerAction::call}; },
       "strategy acceptable actions do not match regret bands"},
      {"acceptable missing one", [](auto& d) { d.acceptable_actions = {PokerAction::call}; },
       "strategy acceptable actions do not match regret bands"},
      {"no assumptions", [](auto& d) { d.assumptions.clear(); }, "strategy decision is missing its audit trail"},
      {"no facts", [](auto& d) { d.explanation_facts.clear(); }, "strategy decision is missing its audit trail"},
  };
  // The legal actions come from the spot the fixture strategy was made for, and stay unchanged
  // while the decision is altered.
  auto legal = testing::preflop_spot().legal_actions;
  for (const auto& c : cases) {
    StrategyDecision d = testing::preflop_strategy();
    c.change(d);
    EXPECT_EQ(message_of(d.validate(legal)), c.message) << c.what;
  }
  // With no evaluations and no legal actions the counts agree at 0, but the decision is still
  // rejected, as there would be nothing to recommend.
  StrategyDecision none = testing::preflop_strategy();
  none.actions.clear();
  EXPECT_EQ(message_of(none.validate({})), "strategy evaluations must cover every legal action exactly once");
}

TEST(PokerValidate, StrategyRegretBandsAndTies) {
  using G = PokerDecisionGrade;
  struct Band {
    int regret;
    G grade;
  };
  // The values sit on both sides of each edge: 0 is optimal, 1 to 5 acceptable, 6 to 20
  // questionable, and 21 already a major mistake.
  const Band bands[] = {{0, G::optimal},       {1, G::acceptable},    {5, G::acceptable},
                        {6, G::questionable},  {20, G::questionable}, {21, G::major_mistake}};
  auto legal = testing::preflop_spot().legal_actions;
  for (const auto& b : bands) {
    StrategyDecision d = testing::preflop_strategy();
    auto& raise = d.actions[2];  // call is worth 10
    // Regret is the best utility minus the action's own, so a regret of 21 needs a raise worth 10
    // - 21 = -11. Raise never goes above 10, so call stays the best action, or ties for it.
    raise.base_utility_points = static_cast<int16_t>(10 - b.regret);
    // With both adjustments at zero, the utility has to equal the base, which keeps the component
    // check satisfied.
    raise.profile_adjustment_points = 0;
    raise.risk_adjustment_points = 0;
    raise.utility_points = static_cast<int16_t>(10 - b.regret);
    raise.regret_points = static_cast<uint16_t>(b.regret);
    raise.grade = b.grade;
    d.acceptable_actions = {PokerAction::call};
    // The acceptable list holds the optimal and acceptable grades in action order, so raise goes
    // after call.
    if (b.grade == G::optimal || b.grade == G::acceptable) d.acceptable_actions.push_back(PokerAction::raise);
    EXPECT_EQ(message_of(d.validate(legal)), "ok") << b.regret;
    if (b.regret == 0) {
      // A tie recommends the earlier action.
      d.recommended_action = PokerAction::raise;
      // Raise is worth 10 as well and is graded optimal, but call comes first in the list, so
      // recommending raise is refused. Equal utility is not enough; the choice must be the same
      // every time.
      EXPECT_EQ(message_of(d.validate(legal)), "strategy recommendation is not its highest-utility legal action");
    }
  }
}

}  // namespace
}  // namespace kelpyard::poker
