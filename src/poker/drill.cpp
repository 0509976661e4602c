/*
 * Generates poker drills that depend only on the seed, the counter and the trainer options.
 * try_generate_drill_with_options picks mode and street, then builds spots from one random stream
 * until one suits the mode, and finally adds the strategy, the question and an id. A spot is built
 * by replaying its betting: forced bets, folds, raises and calls go through record_commitment,
 * which updates the seats and the action history together. The pot, the call and the legal actions
 * are then read off the seats, so the betting must be complete before decision_numbers runs. The
 * order of the random draws is part of the result, and moving one changes the spots that a seed
 * gives.
 */
#include "poker/drill.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/core.h>

#include "base/strings.h"
#include "poker/eval.h"
#include "poker/profiles/command.h"
#include "poker/profiles/profiles.h"
#include "core/storage.h"
#include "poker/question.h"
#include "poker/strategy.h"
#include "poker/table.h"
#include "poker/validate.h"

namespace kelpyard::poker {

namespace {

// Used twice, as the step of the generator and to spread the counter over the seed, so a new value
// would change the drills behind existing seeds.
constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
constexpr uint32_t kMaxChips = std::numeric_limits<uint32_t>::max();
// In big blinds: the starting stack a short-stack shover may have.
constexpr std::array<uint8_t, 5> kShoveSizesBb{8, 10, 12, 15, 18};
constexpr std::array<uint32_t, 3> kPostflopBetSizesBb{2, 3, 4};

// Multiplies in 64 bits, where two 32-bit factors cannot overflow, and stops at the largest chip
// count instead of wrapping to a small one.
uint32_t sat_mul(uint32_t a, uint32_t b) {
  uint64_t p = uint64_t{a} * uint64_t{b};
  return p > kMaxChips ? kMaxChips : static_cast<uint32_t>(p);
}

// One attempt's card draws: rejects cards already dealt in the attempt.
class Dealer {
 public:
  explicit Dealer(SplitMix64& rng) : rng_(rng) {}
  // Draws again until the card is unused, so a repeat costs an extra step of the generator. An
  // attempt takes at most two hole cards and five board cards, so free cards remain.
  PokerCard draw() {
    for (;;) {
      auto index = static_cast<uint8_t>(rng_.next() % 52);
      if (!used_[index]) {
        used_[index] = true;
        return card_from_index(index);
      }
    }
  }

 private:
  // Shared with the caller, so card draws and the other draws of an attempt come from one
  // sequence.
  SplitMix64& rng_;
  std::array<bool, 52> used_{};
};

// Returns the layout's size if the position is absent; callers must compare with that before using
// the index.
size_t index_in(const std::vector<PokerPosition>& layout, PokerPosition p) {
  return static_cast<size_t>(std::find(layout.begin(), layout.end(), p) - layout.begin());
}

// Half-open range. An empty or reversed one gives no seats, which is the normal case when nobody
// sits between two players.
std::vector<PokerPosition> slice(const std::vector<PokerPosition>& layout, size_t from, size_t to) {
  if (from >= to) return {};
  return {layout.begin() + static_cast<long>(from), layout.begin() + static_cast<long>(to)};
}

// The table's bet sizes in chips, worked out once per drill and shared by its attempts.
struct TableAmounts {
  uint32_t bb = 0;
  uint32_t default_stack = 0;
  uint32_t open_size = 0;
  uint32_t postflop_raise = 0;
  uint32_t min_unopened_raise = 0;
};

// The table's identity, hashed once per table rather than once per drill: the
// encoding is most of a drill's generation time, and a sidecar generates every
// drill at the same table.
Result<uint64_t> table_identity(const PokerTableProfile& table) {
  // Each thread keeps its own last table, so no lock is needed. The whole profile is compared, not
  // just its name, so an edited table is hashed again.
  thread_local std::optional<std::pair<PokerTableProfile, uint64_t>> last;
  if (last && last->first == table) return last->second;
  const uint64_t identity = KY_TRY(stable_table_contract_identity(table));
  last.emplace(table, identity);
  return identity;
}

Result<TableAmounts> table_amounts(const PokerTableProfile& table) {
  TableAmounts a;
  a.bb = table.big_blind;
  // The product is taken in 64 bits so that an oversized stack is reported instead of wrapping.
  uint64_t stack = uint64_t{a.bb} * uint64_t{table.effective_stack_bb};
  if (stack > kMaxChips) return fail("effective poker stack overflows chip representation");
  a.default_stack = static_cast<uint32_t>(stack);
  // With a big blind of 2 and an open of 2.25 big blinds this is 4.5, rounded to 5 chips. The
  // clamp has to come before the cast, since converting an out-of-range double is undefined.
  double open = std::round(static_cast<double>(a.bb) * table.default_open_size_bb);
  open = std::clamp(open, 0.0, static_cast<double>(kMaxChips));
  // An open is at least two big blinds: with a big blind of 3 and a size of 1.5 the rounded 5 is
  // lifted to 6.
  a.open_size = std::max(sat_mul(2, a.bb), static_cast<uint32_t>(open));
  // The preflop total that hero and villain each reach when the drill takes place on a later
  // street.
  a.postflop_raise = sat_mul(6, a.bb);
  a.min_unopened_raise = sat_mul(2, a.bb);
  return a;
}

struct Situation {
  PokerPosition villain = PokerPosition::utg;
  PokerSituation situation;
};

struct AttemptInput {
  uint64_t attempt = 0;
  uint64_t occurrence = 0;
  PokerMode mode = PokerMode::pot_odds;
  PokerStreet street = PokerStreet::preflop;
};

// Who the villain is and what the hero faces: on later streets the villain
// opened and the hero called; preflop the villain's tendencies weigh the draw.
Situation draw_situation(const std::vector<PokerPosition>& layout, PokerPosition hero, size_t h,
                         const PlayerProfile& villain_profile, PokerStreet street, SplitMix64& rng) {
  const size_t seats_n = layout.size();
  Situation sit;
  if (street != PokerStreet::preflop) {
    // Any seat but the hero's will do, before or after him, because the later-street betting does
    // not depend on who sat first. The redraw needs a layout of at least two seats to end.
    PokerPosition v = layout[rng.next() % seats_n];
    while (v == hero) v = layout[rng.next() % seats_n];
    sit.villain = v;
    sit.situation = PokerSituation::facing_open(v);
  } else {
    const size_t last = seats_n - 1;
    // Here r chooses the kind of situation and d the villain's seat within it.
    const double r = static_cast<double>(rng.next() % 100) / 100.0;
    const uint64_t d = rng.next();
    const auto& t = villain_profile.tendencies;
    // Three rising limits split the range of r. For a limp frequency of 0.1, a pfr of 0.2 and a
    // three_bet of 0.08 they are 0.368, 0.788 and 0.948: below the first the pot is unopened, then
    // comes an open, then a three-bet, and the rest is a shove. The clamps keep any profile from
    // squeezing out a kind; the cap of 0.95 leaves shoves at least a twentieth.
    const double p1 = std::min(0.5, std::max(0.2, t.limp_frequency * -0.12 + 0.38));
    const double p2 = std::min(0.84, std::max(0.48, (t.pfr + p1) + 0.22));
    const double p3 = std::min(0.95, std::max(0.7, (t.three_bet + p2) + 0.08));
    // In the first seat nobody can have acted before the hero, so the pot is unopened whatever r
    // says. This also makes h at least 1 for the d % h in the branches below.
    if (h == 0 || r < p1) {
      sit.situation = PokerSituation::unopened();
      // Nobody acts after the last seat, so the villain is drawn from the other seats. Otherwise
      // he sits behind the hero: with six seats and h = 2 the formula gives indexes 3 to 5.
      if (h == last) {
        uint64_t draw = d;
        while (layout[draw % seats_n] == hero) draw = rng.next();
        sit.villain = layout[draw % seats_n];
      } else {
        sit.villain = layout[h + 1 + d % (last - h)];
      }
    } else if (r < p2) {
      sit.villain = layout[d % h];
      sit.situation = PokerSituation::facing_open(sit.villain);
    } else if (h != last && r < p3) {
      sit.villain = layout[h + 1 + d % (last - h)];
      sit.situation = PokerSituation::facing_three_bet(sit.villain);
    } else {
      const uint8_t shove = kShoveSizesBb[rng.next() % kShoveSizesBb.size()];
      sit.villain = layout[d % h];
      sit.situation = PokerSituation::facing_short_stack_shove(shove);
    }
  }
  return sit;
}

// Every seat with its role, name and starting stack; a short-stack shover sits with its shove.
std::vector<PokerSeat> seat_players(const std::vector<PokerPosition>& layout, PokerPosition hero,
                                    const Situation& sit, const PlayerProfile& villain_profile,
                                    const TableAmounts& amounts) {
  const PokerPosition villain = sit.villain;
  const bool shove = sit.situation.kind == PokerSituation::Kind::facing_short_stack_shove;
  std::vector<PokerSeat> seats;
  seats.reserve(layout.size());
  for (PokerPosition p : layout) {
    PokerSeat s;
    s.position = p;
    if (p == hero) {
      s.role = PokerSeatRole::hero;
      s.player_name = "Hero";
    } else if (p == villain) {
      s.role = PokerSeatRole::villain;
      s.player_name = villain_profile.name;
    } else {
      s.role = PokerSeatRole::field;
      s.player_name = fmt::format("{} player", display(p));
    }
    s.starting_stack = amounts.default_stack;
    // The shover starts with the shove's size instead of the table's stack, so 10 big blinds of
    // 100 sit down as 1000 chips. Antes and blinds are still taken from it.
    if (p == villain && shove) s.starting_stack = sat_mul(sit.situation.shove_bb, amounts.bb);
    s.stack = s.starting_stack;
    seats.push_back(std::move(s));
  }
  return seats;
}

// The antes and blinds.
Status post_forced_bets(const PokerTableProfile& table, const std::vector<PokerPosition>& layout,
                        std::vector<PokerSeat>& seats, std::vector<PokerActionEvent>& history, PokerStreet street) {
  const auto pre = PokerStreet::preflop;
  // Antes go in before the blinds and are recorded as preflop events even if the drill is on a
  // later street; record_commitment uses that to keep them out of the current street's bets.
  if (table.ante > 0) {
    for (PokerPosition p : layout) {
      KY_TRY_VOID(record_commitment(seats, history, street, p, pre, PokerActionKind::post_ante,
                                    table.ante));
    }
  }
  // With two players the button posts the small blind, and their layout has no small blind seat at
  // all.
  const PokerPosition sb_poster = layout.size() == 2 ? PokerPosition::button : PokerPosition::small_blind;
  KY_TRY_VOID(record_commitment(seats, history, street, sb_poster, pre,
                                PokerActionKind::post_small_blind, table.small_blind));
  KY_TRY_VOID(record_commitment(seats, history, street, PokerPosition::big_blind, pre,
                                PokerActionKind::post_big_blind, table.big_blind));
  return {};
}

// What the betting so far leaves for the hero's decision.
struct BettingSoFar {
  // Set when the villain is all in; the hero is then offered neither a raise nor an all-in.
  bool raises_closed = false;
  // The smallest total the hero may raise to on this street, not the chips he has to add.
  uint32_t min_raise_base = 0;
  // Stays empty preflop.
  std::vector<PokerCard> board;
};

// The preflop betting up to the hero's turn, by the situation.
Result<BettingSoFar> preflop_betting(const std::vector<PokerPosition>& layout, PokerPosition hero, size_t h,
                                     const Situation& sit, const TableAmounts& amounts,
                                     std::vector<PokerSeat>& seats, std::vector<PokerActionEvent>& history) {
  const size_t seats_n = layout.size();
  const PokerStreet street = PokerStreet::preflop;
  const auto pre = PokerStreet::preflop;
  const PokerPosition villain = sit.villain;
  const uint32_t bb = amounts.bb;
  BettingSoFar out;
  const size_t v = index_in(layout, villain);
  switch (sit.situation.kind) {
    case PokerSituation::Kind::unopened:
      // In each case the folds are recorded in seat order around the bets, so the history reads as
      // the hand was played.
      KY_TRY_VOID(record_folds(seats, history, slice(layout, 0, h)));
      out.min_raise_base = amounts.min_unopened_raise;
      break;
    case PokerSituation::Kind::facing_open: {
      if (v >= seats_n) return fail("opener is missing from the table layout");
      if (v >= h) return fail("opener must act before the hero");
      KY_TRY_VOID(record_folds(seats, history, slice(layout, 0, v)));
      const PokerSeat& vs = *seat(seats, villain);
      // The open is capped at the most the villain can reach, which is what he has already posted
      // plus his stack.
      const uint32_t open_to = std::min(amounts.open_size, strings::saturating_add(vs.street_committed, vs.stack));
      KY_TRY_VOID(record_to(seats, history, villain, open_to));
      KY_TRY_VOID(record_folds(seats, history, slice(layout, v + 1, h)));
      if (seat(seats, villain)->stack > 0) {
        // A raise must be at least as big as the last one, and at least one big blind. With a big
        // blind of 2 and an open to 5 the last raise was 3, so the next must reach 8.
        out.min_raise_base = strings::saturating_add(open_to, std::max(strings::saturating_sub(open_to, bb), bb));
      } else {
        out.raises_closed = true;
      }
      break;
    }
    case PokerSituation::Kind::facing_three_bet: {
      if (v >= seats_n) return fail("three-bettor is missing from the table layout");
      if (v <= h) return fail("three-bettor must act after the hero opens");
      // The hero opens here, so the order is: earlier seats fold, hero raises, the seats up to the
      // villain fold, the villain raises, the rest fold. When the action returns to the hero, only
      // these two are left.
      KY_TRY_VOID(record_folds(seats, history, slice(layout, 0, h)));
      const PokerSeat& hs = *seat(seats, hero);
      const uint32_t open_to = std::min(amounts.open_size, strings::saturating_add(hs.street_committed, hs.stack));
      KY_TRY_VOID(record_to(seats, history, hero, open_to));
      KY_TRY_VOID(record_folds(seats, history, slice(layout, h + 1, v)));
      const PokerSeat& vs = *seat(seats, villain);
      // Three times the open, again limited to what the villain can reach.
      const uint32_t three_to =
          std::min(sat_mul(3, open_to), strings::saturating_add(vs.street_committed, vs.stack));
      KY_TRY_VOID(record_to(seats, history, villain, three_to));
      KY_TRY_VOID(record_folds(seats, history, slice(layout, v + 1, seats_n)));
      if (seat(seats, villain)->stack > 0) {
        // Guards the unsigned subtraction in the other branch, which would wrap if the three-bet
        // were below the open.
        if (three_to < open_to) {
          out.min_raise_base = three_to;
        } else {
          // The three-bet plus its raise over the open: after an open to 5 and a three-bet to 15
          // the next raise must reach 25.
          uint64_t base = 2 * uint64_t{three_to} - open_to;
          out.min_raise_base = base > kMaxChips ? kMaxChips : static_cast<uint32_t>(base);
        }
      } else {
        out.raises_closed = true;
      }
      break;
    }
    case PokerSituation::Kind::facing_short_stack_shove: {
      if (v >= seats_n) return fail("shover is missing from the table layout");
      if (v >= h) return fail("short-stack shover must act before the hero");
      KY_TRY_VOID(record_folds(seats, history, slice(layout, 0, v)));
      // What is left after any ante and blind, so the shove empties the stack exactly.
      const uint32_t all = seat(seats, villain)->stack;
      KY_TRY_VOID(record_commitment(seats, history, street, villain, pre, PokerActionKind::all_in,
                                    all));
      KY_TRY_VOID(record_folds(seats, history, slice(layout, v + 1, h)));
      out.raises_closed = true;
      break;
    }
  }
  return out;
}

// A later street: the field folded, the hero raised and the villain called
// preflop, the board is dealt and the villain checks, shoves or bets.
Result<BettingSoFar> postflop_betting(const std::vector<PokerPosition>& layout, PokerPosition hero,
                                      PokerPosition villain, const TableAmounts& amounts, const AttemptInput& in,
                                      std::vector<PokerSeat>& seats, std::vector<PokerActionEvent>& history,
                                      Dealer& dealer, SplitMix64& rng) {
  const PokerStreet street = in.street;
  const auto pre = PokerStreet::preflop;
  const uint32_t bb = amounts.bb;
  BettingSoFar out;
  // The other seats' folds go into the history in layout order, before the raise and the call.
  std::vector<PokerPosition> field;
  for (PokerPosition p : layout) {
    if (p != hero && p != villain) field.push_back(p);
  }
  KY_TRY_VOID(record_folds(seats, history, field));
  const uint32_t target = amounts.postflop_raise;
  // Only the difference to the target is added, so chips the history already counts for the hero,
  // such as a blind, are not paid twice. The villain's call below works the same way and both end
  // on the same total.
  const uint32_t hero_in = KY_TRY(preflop_betting_commitment(history, hero));
  KY_TRY_VOID(record_commitment(seats, history, street, hero, pre, PokerActionKind::raise,
                                strings::saturating_sub(target, hero_in)));
  const uint32_t villain_in = KY_TRY(preflop_betting_commitment(history, villain));
  KY_TRY_VOID(record_commitment(seats, history, street, villain, pre, PokerActionKind::call,
                                strings::saturating_sub(target, villain_in)));
  // Dealt by the same dealer as the hole cards, so the board cannot repeat them.
  const size_t n = street == PokerStreet::flop ? 3 : street == PokerStreet::turn ? 4 : 5;
  for (size_t i = 0; i < n; ++i) out.board.push_back(dealer.draw());
  // Pot odds need a bet to call, so for them c has the form 4k + 1 and never reaches the check. In
  // the other modes c is k itself, and one value in four is a check. A new attempt changes c, so a
  // retry can bring another action.
  const uint64_t c = in.mode == PokerMode::pot_odds ? 4 * (in.attempt + in.occurrence) + 1
                                                    : in.attempt + in.occurrence;
  if (c % 4 == 0) {
    KY_TRY_VOID(record_commitment(seats, history, street, villain, street, PokerActionKind::check,
                                  0));
    out.min_raise_base = bb;
  } else if (c % 17 == 16) {
    const uint32_t all = seat(seats, villain)->stack;
    KY_TRY_VOID(record_commitment(seats, history, street, villain, street,
                                  PokerActionKind::all_in, all));
    out.raises_closed = true;
    out.min_raise_base = sat_mul(2, all);
  } else {
    const uint32_t size = kPostflopBetSizesBb[rng.next() % kPostflopBetSizesBb.size()];
    const uint32_t bet = sat_mul(size, bb);
    KY_TRY_VOID(record_commitment(seats, history, street, villain, street, PokerActionKind::bet,
                                  bet));
    // The next raise must at least double the bet: after a bet of 6 it goes to 12.
    out.min_raise_base = sat_mul(2, bet);
  }
  return out;
}

// The numbers of the hero's decision: pot, bet, amount to call, raise sizes
// and the legal actions.
Result<PokerSpot> decision_numbers(const std::vector<PokerSeat>& seats, PokerPosition hero, uint32_t bb,
                                   const BettingSoFar& betting) {
  const bool raises_closed = betting.raises_closed;
  const uint32_t min_raise_base = betting.min_raise_base;
  PokerSpot spot;
  uint32_t pot = 0;
  uint32_t current_bet = 0;
  for (const auto& s : seats) {
    // Compares before adding, because afterwards the sum could already have wrapped.
    if (s.committed > kMaxChips - pot) {
      return fail("generated poker pot exceeds the chip representation");
    }
    pot += s.committed;
    // The bet to match is the highest amount on this street. Antes add to the pot but not to this,
    // since they do not count as street commitments.
    current_bet = std::max(current_bet, s.street_committed);
  }
  const PokerSeat& hs = *seat(seats, hero);
  const uint32_t to_call = current_bet > hs.street_committed ? current_bet - hs.street_committed : 0;
  // A hero with less than the full bet can only call with his stack.
  spot.amount_to_call = std::min(to_call, hs.stack);
  spot.all_in_to = strings::saturating_add(hs.street_committed, hs.stack);
  spot.pot = pot;
  spot.current_bet = current_bet;
  spot.raises_closed = raises_closed;
  // The raise must leave the hero some chips; one that takes them all is offered as all-in
  // instead.
  const bool can_raise =
      !raises_closed && min_raise_base > current_bet && min_raise_base < spot.all_in_to;
  if (can_raise) {
    spot.min_raise_to = min_raise_base;
    // Three times the bet, or half the pot and at least a big blind if there is no bet. Facing a
    // bet of 6 with a minimum of 12 this suggests 18. The result is then kept between the minimum
    // raise and one chip short of all-in.
    const uint32_t candidate = current_bet > 0 ? sat_mul(3, current_bet) : std::max(pot / 2, bb);
    spot.recommended_raise_to =
        candidate < min_raise_base ? min_raise_base : std::min(candidate, spot.all_in_to - 1);
  }
  if (spot.amount_to_call > 0) {
    spot.legal_actions.push_back({PokerAction::fold, PokerActionAmount::none()});
    spot.legal_actions.push_back({PokerAction::call, PokerActionAmount::add(spot.amount_to_call)});
  } else {
    spot.legal_actions.push_back({PokerAction::check, PokerActionAmount::none()});
  }
  if (!raises_closed) {
    if (can_raise) {
      spot.legal_actions.push_back(
          {PokerAction::raise, PokerActionAmount::to(*spot.recommended_raise_to)});
    }
    // If calling already takes the whole stack, an extra all-in would repeat the call.
    if (to_call < hs.stack && spot.all_in_to > current_bet) {
      spot.legal_actions.push_back({PokerAction::all_in, PokerActionAmount::to(spot.all_in_to)});
    }
  }
  return spot;
}

// Draws and builds the spot of one attempt.
Result<PokerSpot> build_generated_spot(const PokerTableProfile& table, const TableAmounts& amounts,
                                       const std::vector<PokerPosition>& layout,
                                       const AttemptInput& in, SplitMix64& rng) {
  const size_t seats_n = layout.size();
  Dealer dealer(rng);

  // Hero seat, villain profile, hole cards, situation and then any board and bet are drawn in this
  // fixed order.
  const PokerPosition hero = layout[rng.next() % seats_n];
  const PlayerProfile& villain_profile = table.players[rng.next() % table.players.size()];
  PokerCard first = dealer.draw();
  PokerCard second = dealer.draw();
  // Puts the card with the higher index first, so the same two cards give the same hand in
  // whichever order they were drawn.
  if (card_index(first) < card_index(second)) std::swap(first, second);
  const HoleCards hole{first, second};

  const size_t h = index_in(layout, hero);
  if (h >= seats_n) return fail("hero is missing from the table layout");

  const Situation sit = draw_situation(layout, hero, h, villain_profile, in.street, rng);
  const PokerPosition villain = sit.villain;
  std::vector<PokerSeat> seats = seat_players(layout, hero, sit, villain_profile, amounts);
  std::vector<PokerActionEvent> history;
  // Has to come before the betting: the raises below count the blinds already posted and the
  // stacks that remain after them.
  KY_TRY_VOID(post_forced_bets(table, layout, seats, history, in.street));
  BettingSoFar betting;
  if (in.street == PokerStreet::preflop)
    betting = KY_TRY(preflop_betting(layout, hero, h, sit, amounts, seats, history));
  else
    betting = KY_TRY(postflop_betting(layout, hero, villain, amounts, in, seats, history, dealer, rng));

  // Reads the seats and so must come before they are moved into the spot.
  PokerSpot spot = KY_TRY(decision_numbers(seats, hero, amounts.bb, betting));
  spot.table_name = table.name;
  spot.stakes = table.stakes;
  spot.game = PokerGame::texas_holdem;
  spot.blinds = {table.small_blind, table.big_blind, table.ante};
  spot.hero_position = hero;
  spot.villain_position = villain;
  spot.villain = villain_profile;
  spot.street = in.street;
  spot.board = std::move(betting.board);
  spot.hero_hole_cards = hole;
  spot.situation = sit.situation;
  spot.action_history = std::move(history);
  spot.seats = std::move(seats);
  return spot;
}

}  // namespace

// The state moves on by a constant and the output is a mixed copy of it, so equal starting states
// give equal sequences. Overflow is intended and well defined for unsigned numbers.
uint64_t SplitMix64::next() {
  state_ += kGolden;
  uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::string_view mode_slug(PokerMode mode) {
  // Indexed by the enum's value, so the order must match PokerMode. The slugs are part of drill
  // ids, and renaming one changes them.
  static constexpr std::array<std::string_view, 7> kSlugs{
      "pot-odds", "preflop", "board-texture", "outs", "range-read", "exploit", "street"};
  return kSlugs[enum_index(mode)];
}

// Counts how often a mode has had its turn. With a fixed mode that is the counter; with three
// enabled modes the counters 6, 7 and 8 all give 2. Street and board trait are chosen from this
// number and not from the counter, so they vary within a mode.
uint64_t drill_occurrence(const PokerTableProfile& table, std::optional<PokerMode> fixed,
                          uint64_t counter) {
  if (fixed || table.enabled_modes.empty()) return counter;
  return counter / table.enabled_modes.size();
}

PokerStreet street_for_mode(PokerMode mode, uint64_t o) {
  static constexpr std::array<PokerStreet, 3> kPostflop{PokerStreet::flop, PokerStreet::turn,
                                                        PokerStreet::river};
  static constexpr std::array<PokerStreet, 4> kAll{PokerStreet::preflop, PokerStreet::flop,
                                                   PokerStreet::turn, PokerStreet::river};
  switch (mode) {
    case PokerMode::pot_odds:
    case PokerMode::board_texture:
    case PokerMode::street_by_street: return kPostflop[o % 3];
    case PokerMode::preflop_decision: return PokerStreet::preflop;
    // Only flop and turn, because on the river no card is left to come.
    case PokerMode::outs: return o % 2 == 0 ? PokerStreet::flop : PokerStreet::turn;
    case PokerMode::range_read:
    case PokerMode::exploit_decision: return kAll[o % 4];
  }
  return PokerStreet::preflop;
}

// Seats are in preflop acting order, and the index comparisons and fold ranges in this code depend
// on that. Callers need a count from 2 to 6: for others the layout is empty, and drawing a seat
// would take a remainder by zero.
std::vector<PokerPosition> seat_layout(uint8_t max_players) {
  using P = PokerPosition;
  switch (max_players) {
    case 2: return {P::button, P::big_blind};
    case 3: return {P::button, P::small_blind, P::big_blind};
    case 4: return {P::cutoff, P::button, P::small_blind, P::big_blind};
    case 5: return {P::hijack, P::cutoff, P::button, P::small_blind, P::big_blind};
    case 6: return {P::utg, P::hijack, P::cutoff, P::button, P::small_blind, P::big_blind};
    default: return {};
  }
}

// The one place where chips move: the amount goes from the stack to the committed total and the
// action into the history. The checks all come before the first change, so a failed call leaves
// seats and history as they were.
Status record_commitment(std::vector<PokerSeat>& seats, std::vector<PokerActionEvent>& history,
                         PokerStreet current_street, PokerPosition position,
                         PokerStreet event_street, PokerActionKind kind, uint32_t amount) {
  PokerSeat* s = seat(seats, position);
  if (s == nullptr) return failf("table does not contain {}", display(position));
  if (s->stack < amount) return failf("{} cannot commit {} chips", display(position), amount);
  if (s->committed > kMaxChips - amount) return fail("poker commitment overflow");
  // Only bets of the street being played count towards the amount to match. Preflop raises in a
  // flop drill therefore add to the pot but leave the flop's bets at zero, and antes do not count
  // on any street.
  const bool counts = event_street == current_street && kind != PokerActionKind::post_ante;
  if (counts && s->street_committed > kMaxChips - amount) {
    return fail("poker street commitment overflow");
  }
  s->stack -= amount;
  s->committed += amount;
  if (counts) s->street_committed += amount;
  history.push_back({position, event_street, kind, amount});
  return {};
}

// The target is the total for the street, not the chips to add: a big blind of 2 already posted
// and a target of 6 commits 4 more. The event is recorded as a preflop raise.
Status record_to(std::vector<PokerSeat>& seats, std::vector<PokerActionEvent>& history,
                 PokerPosition position, uint32_t target) {
  PokerSeat* s = seat(seats, position);
  if (s == nullptr) return failf("table does not contain {}", display(position));
  // Without this check the unsigned subtraction below would wrap to an enormous amount.
  if (target < s->street_committed) {
    return failf("{} target {} is below its current commitment {}", display(position), target,
                 s->street_committed);
  }
  return record_commitment(seats, history, PokerStreet::preflop, position, PokerStreet::preflop,
                           PokerActionKind::raise, target - s->street_committed);
}

// A fold is an event of zero chips, so the seat's numbers stay the same and only the history shows
// it.
Status record_folds(std::vector<PokerSeat>& seats, std::vector<PokerActionEvent>& history,
                    const std::vector<PokerPosition>& positions) {
  for (PokerPosition p : positions) {
    KY_TRY_VOID(record_commitment(seats, history, PokerStreet::preflop, p, PokerStreet::preflop,
                                  PokerActionKind::fold, 0));
  }
  return {};
}

// Keeps the given cards and adds the pool's first cards that are not yet on the board. There is no
// result if the pool runs out or if the board already has more than n cards.
std::optional<std::vector<PokerCard>> fill_board_from_pool(std::vector<PokerCard> board,
                                                           const std::vector<PokerCard>& pool,
                                                           size_t n) {
  for (const PokerCard& c : pool) {
    if (board.size() >= n) break;
    if (std::find(board.begin(), board.end(), c) == board.end()) board.push_back(c);
  }
  if (board.size() == n) return board;
  return std::nullopt;
}

namespace {

// The deck without the hero's cards, in index order, and its first cards
// that pass a test.
struct CardPool {
  // The index order makes each search below give the same cards for the same hero hand.
  std::vector<PokerCard> cards;

  template <typename Pred>
  std::vector<PokerCard> first_n_where(Pred pred, size_t count) const {
    std::vector<PokerCard> out;
    for (const PokerCard& c : cards) {
      if (out.size() == count) break;
      if (pred(c)) out.push_back(c);
    }
    return out;
  }
  template <typename Pred>
  std::optional<PokerCard> first_where(Pred pred) const {
    for (const PokerCard& c : cards) {
      if (pred(c)) return c;
    }
    return std::nullopt;
  }
};

using MaybeBoard = std::optional<std::vector<PokerCard>>;

// A pair, then the pool's first other cards.
MaybeBoard paired_board(const CardPool& pool, size_t n) {
  for (PokerRank r : all_values<PokerRank>()) {
    auto two = pool.first_n_where([&](const PokerCard& c) { return c.rank == r; }, 2);
    // The hero's cards may have left fewer than two of this rank, in which case the next rank is
    // tried.
    if (two.size() < 2) continue;
    if (auto board = fill_board_from_pool(two, pool.cards, n)) return board;
  }
  return std::nullopt;
}

// One card of each rank, lowest ranks first.
MaybeBoard unpaired_board(const CardPool& pool, size_t n) {
  // The hero holds two cards at most of a rank's four, so each rank can still give one and a board
  // of five can be filled.
  std::vector<PokerCard> one_each;
  for (PokerRank r : all_values<PokerRank>()) {
    if (auto c = pool.first_where([&](const PokerCard& x) { return x.rank == r; })) {
      one_each.push_back(*c);
    }
  }
  if (one_each.size() >= n) return std::vector<PokerCard>(one_each.begin(), one_each.begin() + static_cast<long>(n));
  return std::nullopt;
}

// Every card of one suit.
MaybeBoard one_suit_board(const CardPool& pool, size_t n) {
  for (PokerSuit s : all_values<PokerSuit>()) {
    // Even if both hero cards are of this suit, 11 of its 13 remain, enough for five board cards.
    auto cards = pool.first_n_where([&](const PokerCard& c) { return c.suit == s; }, n);
    if (cards.size() == n) return cards;
  }
  return std::nullopt;
}

// The first card and one of another suit, then the pool's first others.
MaybeBoard two_suits_at_least_board(const CardPool& pool, size_t n) {
  if (pool.cards.empty()) return std::nullopt;
  const PokerCard first = pool.cards.front();
  // A second suit is all it takes for a board not to be monotone, so the remaining cards may be of
  // any suit.
  if (auto other = pool.first_where([&](const PokerCard& c) { return c.suit != first.suit; }))
    return fill_board_from_pool({first, *other}, pool.cards, n);
  return std::nullopt;
}

// Cards of exactly two suits, one of each first.
MaybeBoard two_suits_board(const CardPool& pool, size_t n) {
  const auto suits = all_values<PokerSuit>();
  MaybeBoard board;
  for (size_t i = 0; i < suits.size() && !board; ++i) {
    for (size_t j = i + 1; j < suits.size() && !board; ++j) {
      const PokerSuit a = suits[i];
      const PokerSuit b = suits[j];
      auto ca = pool.first_where([&](const PokerCard& c) { return c.suit == a; });
      auto cb = pool.first_where([&](const PokerCard& c) { return c.suit == b; });
      if (!ca || !cb) continue;
      std::vector<PokerCard> two_suits;
      for (const PokerCard& c : pool.cards) {
        if (c.suit == a || c.suit == b) two_suits.push_back(c);
      }
      // Starting with one card of each suit makes sure both appear, and filling only from these
      // two keeps a third one out.
      board = fill_board_from_pool({*ca, *cb}, two_suits, n);
    }
  }
  return board;
}

// Three ranks in a row (the ace low in A-2-3 too), then the pool's first others.
MaybeBoard connected_board(const CardPool& pool, size_t n) {
  MaybeBoard board;
  // Tries windows by their lowest value, from A-2-3 up to the one that starts at 10.
  for (int low = 1; low <= 10 && !board; ++low) {
    std::vector<PokerCard> window;
    bool complete = true;
    for (int k = 0; k < 3; ++k) {
      int value = low + k;
      if (value == 1) value = 14;  // the ace plays low in A-2-3
      auto c = pool.first_where([&](const PokerCard& x) { return rank_value(x.rank) == value; });
      if (!c) {
        complete = false;
        break;
      }
      window.push_back(*c);
    }
    // Only three cards need to be in a row; the fourth and fifth are whatever comes first in the
    // pool.
    if (complete) board = fill_board_from_pool(window, pool.cards, n);
  }
  return board;
}

// Cards of two ranks only.
MaybeBoard unconnected_board(const CardPool& pool, size_t n) {
  // Two ranks can never make three in a row. They have eight cards, and at least six remain beside
  // the hero's two, so a board of five fits.
  const auto ranks = all_values<PokerRank>();
  for (size_t i = 0; i < ranks.size(); ++i) {
    for (size_t j = i + 1; j < ranks.size(); ++j) {
      const PokerRank r1 = ranks[i];
      const PokerRank r2 = ranks[j];
      auto cards = pool.first_n_where([&](const PokerCard& c) { return c.rank == r1 || c.rank == r2; }, n);
      if (cards.size() == n) return cards;
    }
  }
  return std::nullopt;
}

}  // namespace

// Builds a board that has or lacks a trait without any random draw: the same trait, hero hand and
// size give the same board.
Result<std::vector<PokerCard>> deterministic_board_for_trait(PokerBoardTrait trait, bool present,
                                                             const HoleCards& hero, size_t n) {
  if (n < 3 || n > 5) return fail("board-texture construction requires three to five cards");
  CardPool pool;
  for (uint8_t i = 0; i < 52; ++i) {
    PokerCard c = card_from_index(i);
    if (c != hero.high && c != hero.low) pool.cards.push_back(c);
  }

  MaybeBoard board;
  // A board of one suit answers two requests: monotone present and two-tone absent.
  const bool monotone_build =
      (trait == PokerBoardTrait::monotone && present) || (trait == PokerBoardTrait::two_tone && !present);
  if (trait == PokerBoardTrait::paired) board = present ? paired_board(pool, n) : unpaired_board(pool, n);
  else if (monotone_build) board = one_suit_board(pool, n);
  else if (trait == PokerBoardTrait::monotone) board = two_suits_at_least_board(pool, n);
  else if (trait == PokerBoardTrait::two_tone) board = two_suits_board(pool, n);
  else board = present ? connected_board(pool, n) : unconnected_board(pool, n);  // connected or not

  if (!board) return fail("could not construct the requested deterministic board texture");
  std::vector<PokerCard> all = *board;
  all.push_back(hero.high);
  all.push_back(hero.low);
  // The finished board goes through the same trait test that the generator uses, because the
  // filler cards were not chosen with the trait in mind. A mismatch is an error, not a reason to
  // try another board.
  if (board_has_trait(*board, trait) != present || has_duplicate_cards(all)) {
    return fail("constructed board does not satisfy the requested texture contract");
  }
  return *board;
}

Result<PokerDrill> try_generate_drill_with_options(uint64_t seed, uint64_t counter,
                                                   const PokerTrainerOptions& options) {
  const PokerTableProfile& table = options.table;
  // Comes first because the steps below divide by table values, such as the number of seats and of
  // players.
  KY_TRY_VOID(table.validate());
  const PokerMode mode = KY_TRY(table.mode_for_counter(options.mode, counter));
  const uint64_t o = drill_occurrence(table, options.mode, counter);
  const PokerStreet street = street_for_mode(mode, o);
  const std::vector<PokerPosition> layout = seat_layout(table.max_players);
  const TableAmounts amounts = KY_TRY(table_amounts(table));
  // Mixes the counter in so that neighbouring drills of one seed start from different states;
  // counter 0 uses the seed as it is. Attempts share this generator, so a retry continues the
  // sequence instead of repeating the same spot.
  SplitMix64 rng(seed ^ (counter * kGolden));

  const PokerBoardTrait trait = board_trait_for_occurrence(o);
  // Switches every four occurrences: 0 to 3 ask for the trait to be present, 4 to 7 for it to be
  // absent, and so on.
  const bool wanted = ((o / 4) % 2) == 0;

  std::optional<PokerSpot> accepted;
  for (uint64_t a = 0; a < kMaxGenerationAttempts; ++a) {
    AttemptInput in{a, o, mode, street};
    PokerSpot spot = KY_TRY(build_generated_spot(table, amounts, layout, in, rng));
    // An invalid spot ends the generation with an error; only a valid one that does not suit the
    // mode leads to another attempt.
    KY_TRY_VOID(spot.validate());
    bool accept = true;
    switch (mode) {
      case PokerMode::pot_odds: accept = spot.amount_to_call > 0; break;
      case PokerMode::board_texture: {
        const size_t n = street == PokerStreet::flop   ? 3
                         : street == PokerStreet::turn ? 4
                         : street == PokerStreet::river ? 5
                                                        : 0;
        // The drawn board is replaced by a constructed one that avoids the hero's cards. The spot
        // was validated with the old board, so it has to be validated again.
        spot.board = KY_TRY(deterministic_board_for_trait(trait, wanted, spot.hero_hole_cards, n));
        KY_TRY_VOID(spot.validate());
        accept = board_has_trait(spot.board, trait) == wanted;
        break;
      }
      case PokerMode::outs: {
        auto outs = clean_category_outs(spot);
        // The question needs at least one clean card to count, so a spot with none, or without a
        // result, is drawn again.
        accept = outs && !outs->clean_cards.empty();
        break;
      }
      default: break;
    }
    if (accept) {
      accepted = std::move(spot);
      break;
    }
  }
  if (!accepted) {
    return failf("could not generate a {} spot after {} deterministic attempts", mode_label(mode),
                 kMaxGenerationAttempts);
  }

  PokerDrill drill;
  // The strategy comes first because the question is built from it. Both read the accepted spot,
  // which is moved into the drill further down.
  drill.strategy = KY_TRY(strategy_decision_for_mode(*accepted, mode));
  drill.question = KY_TRY(question_for_mode(mode, o, *accepted, drill.strategy));
  const uint64_t identity =
      KY_TRY_CTX(table_identity(table), "failed to encode poker table identity");
  // Mode, table identity, seed and counter, the middle two as 16 hex digits and the counter padded
  // to six digits, so counter 7 ends in 000007. The occurrence is left out because it follows from
  // the table, the mode choice and the counter.
  drill.id = fmt::format("poker-{}-{:016x}-{:016x}-{:06}", mode_slug(mode), identity, seed, counter);
  drill.seed = seed;
  drill.counter = counter;
  drill.occurrence = o;
  drill.mode = mode;
  drill.target_seconds = mode_target_seconds(mode);
  drill.spot = std::move(*accepted);
  KY_TRY_VOID(drill.validate());
  return drill;
}

// For callers whose options have already passed validation: an error here counts as a broken
// invariant and is not returned. The last line needs a value, so the failure call must not come
// back.
PokerDrill generate_drill_with_options(uint64_t seed, uint64_t counter,
                                       const PokerTrainerOptions& options) {
  auto drill = try_generate_drill_with_options(seed, counter, options);
  if (!drill) {
    poker_invariant_failure("internal poker generation requires validated trainer options");
  }
  return std::move(*drill);
}

// Takes the table from one of three sources: an installed id, a profile file or the built-in
// default.
Result<PokerTrainerOptions> load_options(std::optional<std::string_view> table_id,
                                         std::optional<PokerMode> mode,
                                         std::optional<std::filesystem::path> profile_file) {
  if (table_id && profile_file) {
    return fail("--poker-table cannot be combined with --poker-profile-file");
  }
  // Looked up before the source is known, so a failure here also stops the built-in table from
  // loading.
  const std::filesystem::path catalog_dir = KY_TRY(profile_catalog_dir());
  PokerTrainerOptions options;
  if (table_id) {
    const poker_profiles::ProfileId id = KY_TRY(poker_profiles::ProfileId::create(std::string(*table_id)));
    const poker_profiles::PokerCatalog catalog = poker_profiles::load_catalog(catalog_dir);
    options.table = KY_TRY(catalog.resolve_installed_table(id.str()));
    options.table_id = std::string(*table_id);
  } else if (profile_file) {
    auto [id, table] = KY_TRY(poker_profiles::resolve_table_file(catalog_dir, *profile_file));
    options.table_id = id.str();
    options.table = std::move(table);
  } else {
    options.table_id = std::string(kBuiltinTableId);
    options.table = builtin_default_table();
  }
  // The chosen table is checked here whatever its source, so the three paths leave with the same
  // guarantee.
  KY_TRY_VOID(options.table.validate());
  // Called only for its error: a mode this table does not accept is reported at loading time and
  // not at the first drill.
  if (mode) KY_TRY(options.table.mode_for_counter(mode, 0));
  options.mode = mode;
  return options;
}

}  // namespace kelpyard::poker
