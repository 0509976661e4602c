/*
 * Checks that poker drills follow from the seed, counter and trainer options alone, and that the
 * generated spots keep the betting rules. Helpers turn those inputs into a drill, and the tests
 * then read its spot, strategy, question and id. Other tests call the lower pieces directly: board
 * construction, the chip ledger, the random stream and option loading. The mode either rotates
 * with the counter or is fixed by the options, and that choice decides which occurrence, and so
 * which street or trait, a counter stands for. Validation is tested by taking good drills and
 * breaking them one at a time.
 */
#include "poker/drill.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/json.h"
#include "poker/eval.h"
#include "support/poker_fixtures.h"
#include "poker/question.h"
#include "poker/strategy.h"
#include "poker/table.h"
#include "poker/validate.h"

namespace kelpyard::poker {
namespace {

// Unwraps a Result or throws its error text. GoogleTest reports an exception that leaves a test
// body as a failure of that test, so helpers that return a value can use this where ASSERT macros,
// which need a void function, would not compile.
template <typename T>
T must(Result<T> r) {
  if (!r) throw std::runtime_error(r.error().to_string());
  return std::move(*r);
}

using testing::cards;
using testing::hole;
using A = PokerAction;
using M = PokerMode;
using P = PokerPosition;

// Without a mode the counter picks one from a cycle of seven, as the golden rows show: counters 0
// and 7 both give exploit drills, and 1234567 leaves remainder 5, the range-read slot. With a mode
// set, the counter no longer changes it.
PokerTrainerOptions builtin(std::optional<M> mode = std::nullopt) {
  return {std::string(kBuiltinTableId), builtin_default_table(), mode};
}

PokerDrill gen(uint64_t seed, uint64_t counter, const PokerTrainerOptions& options) {
  return must(try_generate_drill_with_options(seed, counter, options));
}

// The first drill (counters 0, 1, ...) that satisfies `pred`.
PokerDrill find_drill(const PokerTrainerOptions& options, const std::function<bool(const PokerDrill&)>& pred,
                      uint64_t limit = 2000) {
  // The seed stays 0 and counters are tried upwards, so repeated runs find the same drill. The
  // limit turns a condition that has stopped occurring into a thrown error instead of an endless
  // loop.
  for (uint64_t c = 0; c < limit; ++c) {
    PokerDrill d = gen(0, c, options);
    if (pred(d)) return d;
  }
  throw std::runtime_error("no drill satisfies the condition");
}

// Joins the compact JSON of spot, strategy and question, in that order, and hashes the bytes. The
// id, seed and counter are not passed in as such, so the golden test compares them on their own. A
// change in serialization alone, such as a renamed key, also changes the digest.
std::string content_digest(const PokerDrill& d) {
  return crypto::sha256_hex(compact_json(d.spot) + compact_json(d.strategy) +
                            compact_json(d.question)).value();
}

// Fixed drills: the same inputs must give these bytes on every machine.
TEST(PokerDrill, GoldenDrillsAtTheBuiltInTable) {
  // Prompt and answer stand in clear text beside the digest. If only the digest fails, the
  // difference lies elsewhere in the spot, strategy or question.
  struct Golden {
    uint64_t seed;
    uint64_t counter;
    const char* id;
    const char* prompt;
    const char* expected;
    const char* digest;
  };
  // Counters 0 to 6 visit seven modes once and 7 starts the second round. The pot-odds row can be
  // checked by hand: calling 9 into 46 needs 9 / (46 + 9) = 16.4%, which rounds to the expected
  // 16%.
  const std::vector<Golden> golden{
      {0, 0, "poker-exploit-d6993e1d84b70fb6-0000000000000000-000000",
       "Exploit decision | HJ 85o | facing UTG open | Nora nit", "fold",
       "1bea5499aa2cfd940564b34ef493830a7cbde8329d2ffff53d41c7a409cc9cf4"},
      {0, 1, "poker-preflop-d6993e1d84b70fb6-0000000000000000-000001",
       "Preflop baseline | UTG Q5o | unopened pot | profile-neutral baseline", "fold",
       "364509b401d960462b5a9155074ca6d8b132d67db263589788c4a750dfb3f5bf"},
      {0, 2, "poker-pot-odds-d6993e1d84b70fb6-0000000000000000-000002",
       "Pot odds | Pot 46, call 9. Required equity to nearest whole percent?", "16%",
       "c4fd4b67ef0d7d5114718bebc4a4be9501d8a1f055688b1bbb70960606151b54"},
      {0, 3, "poker-board-texture-d6993e1d84b70fb6-0000000000000000-000003",
       "Board texture | Is 2c 2d 2h paired?", "yes",
       "05e145bf726ed4634c3174e368b5405f5caee5448179b320aa20631c528f7a14"},
      {0, 4, "poker-outs-d6993e1d84b70fb6-0000000000000000-000004",
       "Outs | gutshot straight draw on Flop. How many visible-card clean category-upgrade outs?",
       "4", "bc0fd49348bd5f61632afc708fdded2075462cca8e55a02db6d9e046d655ec10"},
      {0, 5, "poker-range-read-d6993e1d84b70fb6-0000000000000000-000005",
       "Range read | Villain VPIP 52.00%. Choose the pre-action range-width bucket.", "wide",
       "b03248247c608cdc4b2affa29501b098d4fedd6e9aeaed12478e3f6fa4d116bf"},
      {0, 6, "poker-street-d6993e1d84b70fb6-0000000000000000-000006",
       "Street decision (profile-neutral snapshot) | Flop 84o | 6h Qs 2s | HJ checks Flop | "
       "profile-neutral baseline",
       "check", "ab25745b8dcc7c309bdf58074990570c431061aaf44d4f8b6f3f50e65e351b50"},
      {0, 7, "poker-exploit-d6993e1d84b70fb6-0000000000000000-000007",
       "Exploit decision | Flop K8o | Qs 2s 6d | SB bets 9 on Flop | Shorty short-stack gambler",
       "call", "47bf6eec85e9674f790179f8df50d24e6bfdcdd17e7e3bc34aa377f7840687ae"},
      {0, 1234567, "poker-range-read-d6993e1d84b70fb6-0000000000000000-1234567",
       "Range read | Villain VPIP 30.00%. Choose the pre-action range-width bucket.", "medium",
       "1a6a4afd7ac29555363be522031923673c15e1a397b8d8483f34775ee21775c7"},
      {0x5eed, 0, "poker-exploit-d6993e1d84b70fb6-0000000000005eed-000000",
       "Exploit decision | SB 66 | facing BB 3-bet | Max maniac", "fold",
       "bb9015020a5e3dec78583192f31c634b141aaea04547a2f6d68d4f168d664285"},
      {0x5eed, 4, "poker-outs-d6993e1d84b70fb6-0000000000005eed-000004",
       "Outs | open-ended straight draw on Flop. How many visible-card clean category-upgrade "
       "outs?",
       "8", "0dcf230a44c78e77fe5a922a5d5238848dd46d05e38b3eee20e7edd6a12700d0"},
      {0x5eed, 7, "poker-exploit-d6993e1d84b70fb6-0000000000005eed-000007",
       "Exploit decision | Flop J5o | Ks 3d Kc | BB bets 12 on Flop | Leo LAG", "call",
       "0e96402e23cd441a607203baa04893aec632ae3a1f6268a44e15a8dbecdea60d"},
  };
  for (const Golden& g : golden) {
    PokerDrill d = gen(g.seed, g.counter, builtin());
    EXPECT_EQ(d.id, g.id);
    EXPECT_EQ(d.question.prompt, g.prompt) << g.id;
    EXPECT_EQ(d.question.expected_answer.label(), g.expected) << g.id;
    EXPECT_EQ(content_digest(d), g.digest) << g.id;
    EXPECT_EQ(d.seed, g.seed);
    EXPECT_EQ(d.counter, g.counter);
    // Compares whole drills from two calls with equal inputs. This fails if generation carries
    // state from one call to the next, even when the first call matched the golden row.
    EXPECT_EQ(d, gen(g.seed, g.counter, builtin())) << "a second call differs for " << g.id;
  }
}

TEST(PokerDrill, ModesOccurrencesAndIds) {
  // The occurrence numbers the drills of one mode. In rotation it is the counter divided by seven:
  // counter 9 gives occurrence 1 with remainder 2, the pot-odds slot. With a fixed mode it is the
  // counter itself, so counter 5 gives occurrence 5.
  struct Case {
    std::optional<M> fixed;
    uint64_t counter;
    M mode;
    uint64_t occurrence;
    PokerStreet street;
    uint8_t target;
  };
  // The street follows from mode and occurrence together: at occurrence 1 an exploit drill is on
  // the flop, while pot odds, board texture and outs are on the turn. The target time goes with
  // the mode and not the street: exploit keeps 60 seconds preflop, on the flop and on the river.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, 0, M::exploit_decision, 0, PokerStreet::preflop, 60},
           {std::nullopt, 1, M::preflop_decision, 0, PokerStreet::preflop, 60},
           {std::nullopt, 7, M::exploit_decision, 1, PokerStreet::flop, 60},
           {std::nullopt, 9, M::pot_odds, 1, PokerStreet::turn, 30},
           {std::nullopt, 10, M::board_texture, 1, PokerStreet::turn, 25},
           {std::nullopt, 11, M::outs, 1, PokerStreet::turn, 30},
           {std::nullopt, 12, M::range_read, 1, PokerStreet::flop, 25},
           {M::street_by_street, 5, M::street_by_street, 5, PokerStreet::river, 60},
           {M::outs, 6, M::outs, 6, PokerStreet::flop, 30},
           {M::exploit_decision, 3, M::exploit_decision, 3, PokerStreet::river, 60},
       }) {
    PokerDrill d = gen(0, c.counter, builtin(c.fixed));
    EXPECT_EQ(d.mode, c.mode) << c.counter;
    EXPECT_EQ(d.occurrence, c.occurrence) << c.counter;
    EXPECT_EQ(d.spot.street, c.street) << c.counter;
    EXPECT_EQ(d.target_seconds, c.target) << c.counter;
    EXPECT_TRUE(d.id.starts_with("poker-" + std::string(mode_slug(c.mode)) + "-")) << d.id;
  }

  // The id ends with the seed as sixteen hex digits and the counter in decimal, padded to at least
  // six digits. Counter 5 becomes 000005, while the seven digits of 1234567 are kept whole.
  PokerDrill five = gen(0, 5, builtin(M::pot_odds));
  EXPECT_TRUE(five.id.ends_with("-0000000000000000-000005")) << five.id;
  PokerDrill big = gen(0xfedcba9876543210ULL, 1234567, builtin(M::pot_odds));
  EXPECT_TRUE(big.id.ends_with("-fedcba9876543210-1234567")) << big.id;
  // Another seed changes the id even if the spot were the same.
  EXPECT_NE(gen(1, 5, builtin(M::pot_odds)).id, five.id);
  // Under one seed, the next counter must give a different id too.
  EXPECT_NE(gen(0, 6, builtin(M::pot_odds)).id, five.id);
}

TEST(PokerDrill, BoardTextureDrillsBuildTheirTrait) {
  // Sixteen occurrences make two rounds of eight. In each round the first four want a board with
  // the trait and the last four want one without it, so o = 3 and o = 11 expect yes, and o = 4 and
  // o = 12 expect no. Board, answer and exercise must agree on the same trait.
  for (uint64_t o = 0; o < 16; ++o) {
    PokerDrill d = gen(0, o, builtin(M::board_texture));
    const PokerBoardTrait trait = board_trait_for_occurrence(o);
    const bool wanted = o % 8 < 4;
    EXPECT_EQ(board_has_trait(d.spot.board, trait), wanted) << o;
    EXPECT_EQ(d.question.expected_answer, PokerAnswer::yes_no(wanted)) << o;
    EXPECT_EQ(d.question.exercise, PokerExercise::board_texture(trait)) << o;
  }
  PokerDrill o0 = gen(0, 0, builtin(M::board_texture));
  EXPECT_EQ(o0.spot.street, PokerStreet::flop);
  EXPECT_TRUE(board_has_trait(o0.spot.board, PokerBoardTrait::paired));
  PokerDrill o4 = gen(0, 4, builtin(M::board_texture));
  EXPECT_EQ(o4.spot.board.size(), 4u);
  EXPECT_FALSE(board_has_trait(o4.spot.board, PokerBoardTrait::paired));
  PokerDrill o7 = gen(0, 7, builtin(M::board_texture));
  EXPECT_EQ(o7.spot.board.size(), 4u);
  EXPECT_FALSE(board_has_trait(o7.spot.board, PokerBoardTrait::connected));
  // Occurrence 6 is in the half that wants the trait missing. A flop of one suit is a valid way to
  // be not two-tone, which is why monotone is true here although the drill's answer is no.
  PokerDrill o6 = gen(0, 6, builtin(M::board_texture));
  EXPECT_EQ(o6.spot.board.size(), 3u);
  EXPECT_TRUE(board_has_trait(o6.spot.board, PokerBoardTrait::monotone));
  EXPECT_FALSE(board_has_trait(o6.spot.board, PokerBoardTrait::two_tone));
}

TEST(PokerDrill, DeterministicBoards) {
  using T = PokerBoardTrait;
  struct Case {
    T trait;
    bool present;
    size_t n;
    const char* board;
  };
  const HoleCards hero = hole("Ah", "Kd");
  // Boards are compared card by card in order, so a new construction order fails even if the trait
  // still holds. The ace counts low in Ac 2c 3c. Four twos and a three are not connected, because
  // they hold just two distinct ranks.
  for (const Case& c : std::vector<Case>{
           {T::paired, true, 3, "2c 2d 2h"},
           {T::paired, false, 5, "2c 3c 4c 5c 6c"},
           {T::monotone, true, 4, "2c 3c 4c 5c"},
           {T::monotone, false, 3, "2c 2d 2h"},
           {T::two_tone, true, 3, "2c 2d 3c"},
           {T::two_tone, false, 3, "2c 3c 4c"},
           {T::connected, true, 3, "Ac 2c 3c"},
           {T::connected, false, 5, "2c 2d 2h 2s 3c"},
       }) {
    auto board = must(deterministic_board_for_trait(c.trait, c.present, hero, c.n));
    EXPECT_EQ(board, cards(c.board)) << json_name(c.trait) << " " << c.present;
  }
  // The hero's cards are never used.
  auto clubs = must(deterministic_board_for_trait(T::monotone, true, hole("3c", "2c"), 3));
  // For the hero above, a club board starts at 2c. Here 2c and 3c are in the hero's hand, so the
  // run moves up to 4c 5c 6c.
  EXPECT_EQ(clubs, cards("4c 5c 6c"));
  EXPECT_EQ(deterministic_board_for_trait(T::paired, true, hero, 2).error().message(),
            "board-texture construction requires three to five cards");

  // Cards already on the board stay in front, and the pool fills up behind them in order. The 2c
  // in the pool is skipped as a duplicate. A board that is already full needs no pool at all. In
  // the last case the two sources hold only two distinct cards, so the result is empty rather than
  // a short board.
  EXPECT_EQ(fill_board_from_pool(cards("2c"), cards("2c 3d 4h"), 3), cards("2c 3d 4h"));
  EXPECT_EQ(fill_board_from_pool(cards("2c 3d 4h"), {}, 3), cards("2c 3d 4h"));
  EXPECT_EQ(fill_board_from_pool(cards("2c"), cards("2c 3d"), 3), std::nullopt);
}

TEST(PokerDrill, PostflopVillainActions) {
  // Pot-odds drills always face a bet; with attempt + occurrence = 8 the
  // villain moves all-in.
  for (uint64_t c = 0; c < 40; ++c) {
    PokerDrill d = gen(0, c, builtin(M::pot_odds));
    EXPECT_GT(d.spot.amount_to_call, 0u) << c;
    EXPECT_NE(d.spot.action_history.back().action, PokerActionKind::check) << c;
  }
  // With a fixed mode, counter 8 is also occurrence 8, so the sum of 8 is reached on the first
  // attempt, numbered 0. The all-in closes raising, which leaves two legal actions.
  PokerDrill shove = gen(0, 8, builtin(M::pot_odds));
  EXPECT_EQ(shove.spot.action_history.back().action, PokerActionKind::all_in);
  EXPECT_TRUE(shove.spot.raises_closed);
  EXPECT_EQ(shove.spot.legal_actions.size(), 2u);

  // A street drill whose attempt + occurrence is a multiple of 4 is checked to.
  PokerDrill checked = gen(0, 0, builtin(M::street_by_street));
  EXPECT_EQ(checked.spot.action_history.back().action, PokerActionKind::check);
  EXPECT_EQ(checked.spot.amount_to_call, 0u);
  EXPECT_EQ(checked.spot.legal_actions.front().action, A::check);
  // When nobody has bet on the street, the smallest raise target is one big blind, 3 chips. With
  // nothing to call there is no price either, so the strategy's pot odds stay empty instead of
  // holding zero.
  EXPECT_EQ(checked.spot.min_raise_to, 3u);
  EXPECT_FALSE(checked.strategy.pot_odds.has_value());
  // Both players put exactly six big blinds in before the flop.
  for (P p : {checked.spot.hero_position, checked.spot.villain_position}) {
    // Six big blinds of 3 chips make 18. The sum is taken from the action history, so it also
    // checks that the recorded preflop events add up.
    EXPECT_EQ(must(preflop_betting_commitment(checked.spot.action_history, p)), 18u);
  }
}

TEST(PokerDrill, PreflopSituations) {
  // The big blind in an unopened pot: everyone else folded.
  PokerDrill bb = find_drill(builtin(M::preflop_decision), [](const PokerDrill& d) {
    return d.spot.hero_position == P::big_blind &&
           d.spot.situation.kind == PokerSituation::Kind::unopened;
  });
  // The posted blind already matches the current bet. The action list therefore has check in place
  // of call, and it leaves out fold.
  EXPECT_EQ(bb.spot.amount_to_call, 0u);
  std::vector<A> actions;
  for (const auto& o : bb.spot.legal_actions) actions.push_back(o.action);
  EXPECT_EQ(actions, (std::vector<A>{A::check, A::raise, A::all_in}));
  bool villain_folded = false;
  for (const auto& e : bb.spot.action_history) {
    // The villain seat is still named in an unopened spot, but its fold must appear in the
    // history. The flag gathers over the entire history because the position of that fold is not
    // fixed here.
    villain_folded |= e.actor == bb.spot.villain_position && e.action == PokerActionKind::fold;
  }
  EXPECT_TRUE(villain_folded);

  // A short-stack shove: the shover's stack is shove_bb big blinds, raises are closed.
  PokerDrill shove = find_drill(builtin(M::preflop_decision), [](const PokerDrill& d) {
    return d.spot.situation.kind == PokerSituation::Kind::facing_short_stack_shove &&
           d.spot.villain_position == P::small_blind;
  });
  // The lookup returns a pointer, so the ASSERT has to come before the stack fields are read.
  const PokerSeat* shover = seat(shove.spot.seats, shove.spot.villain_position);
  ASSERT_NE(shover, nullptr);
  EXPECT_EQ(shover->starting_stack, 3u * shove.spot.situation.shove_bb);
  EXPECT_EQ(shover->stack, 0u);
  // If the last event is not the villain's, the first all-in in the history is taken instead.
  // Events record the chips added, not the total: a 10bb shove from the small blind would put in
  // 30 chips, but the event would say 29 because 1 was already posted.
  const auto& all_in = shove.spot.action_history.back().actor == shove.spot.villain_position
                           ? shove.spot.action_history.back()
                           : *std::find_if(shove.spot.action_history.begin(),
                                           shove.spot.action_history.end(), [](const auto& e) {
                                             return e.action == PokerActionKind::all_in;
                                           });
  EXPECT_EQ(all_in.action, PokerActionKind::all_in);
  EXPECT_EQ(all_in.amount, shover->starting_stack - 1);  // less the small blind it posted
  EXPECT_TRUE(shove.spot.raises_closed);
  // With raises closed, both raise targets are absent, not zero. Code that reads them must test
  // for a value first.
  EXPECT_FALSE(shove.spot.min_raise_to.has_value());
  EXPECT_FALSE(shove.spot.recommended_raise_to.has_value());
  ASSERT_EQ(shove.spot.legal_actions.size(), 2u);
  EXPECT_EQ(shove.spot.legal_actions[0].action, A::fold);
  EXPECT_EQ(shove.spot.legal_actions[1].action, A::call);

  // Facing an open: the opener raises to 12 (4bb), the raise is reopened.
  PokerDrill open = find_drill(builtin(M::preflop_decision), [](const PokerDrill& d) {
    return d.spot.situation.kind == PokerSituation::Kind::facing_open &&
           d.spot.hero_position == P::button;
  });
  EXPECT_EQ(open.spot.current_bet, 12u);
  EXPECT_EQ(open.spot.min_raise_to, 21u);  // 12 + max(12 - 3, 3)
  // The recommended size is three times the open: 3 x 12 = 36.
  EXPECT_EQ(open.spot.recommended_raise_to, 36u);

  // Facing a three-bet: the hero opened to 12, the villain raised to 36.
  PokerDrill three = find_drill(builtin(M::preflop_decision), [](const PokerDrill& d) {
    return d.spot.situation.kind == PokerSituation::Kind::facing_three_bet;
  });
  EXPECT_EQ(three.spot.current_bet, 36u);
  // Chips already in front of the hero reduce the call. After an open to 12, the raise to 36 costs
  // 36 - 12 = 24 more.
  EXPECT_EQ(three.spot.amount_to_call, 36u - seat(three.spot.seats, three.spot.hero_position)->street_committed);
  EXPECT_EQ(three.spot.min_raise_to, 60u);  // 2 x 36 - 12
}

// Changes three fields of the built-in table and keeps the rest, including blinds of 1 and 3
// chips. An open size given in big blinds is thus multiplied by 3 to get chips.
PokerTableProfile table_variant(uint8_t seats, uint32_t ante, double open_bb) {
  PokerTableProfile t = builtin_default_table();
  t.max_players = seats;
  t.ante = ante;
  t.default_open_size_bb = open_bb;
  return t;
}

TEST(PokerDrill, TableVariants) {
  // Heads-up: the button posts the small blind and, first to act, is never
  // facing an open.
  PokerTrainerOptions heads_up{"hu", table_variant(2, 0, 4.0), M::preflop_decision};
  for (uint64_t c = 0; c < 40; ++c) {
    PokerDrill d = gen(0, c, heads_up);
    ASSERT_EQ(d.spot.seats.size(), 2u);
    EXPECT_EQ(d.spot.action_history[0].actor, P::button);
    EXPECT_EQ(d.spot.action_history[0].action, PokerActionKind::post_small_blind);
    // The situation is pinned for a button hero alone. A hero in the big blind acts second and may
    // face an open.
    if (d.spot.hero_position == P::button) {
      EXPECT_EQ(d.spot.situation.kind, PokerSituation::Kind::unopened) << c;
    }
  }

  // Antes come first for every seat and never count on the street.
  PokerTrainerOptions ante{"ante", table_variant(6, 1, 4.0), M::preflop_decision};
  PokerDrill d = gen(0, 3, ante);
  const auto layout = seat_layout(6);
  // Six antes take events 0 to 5 in layout order, which puts the small blind at index 6 below.
  for (size_t i = 0; i < layout.size(); ++i) {
    EXPECT_EQ(d.spot.action_history[i].actor, layout[i]);
    EXPECT_EQ(d.spot.action_history[i].action, PokerActionKind::post_ante);
    EXPECT_EQ(d.spot.action_history[i].amount, 1u);
  }
  EXPECT_EQ(d.spot.action_history[6].action, PokerActionKind::post_small_blind);
  const PokerSeat* bb = seat(d.spot.seats, P::big_blind);
  // The ante shows up in the total commitment but not in the street amount, so the two differ by
  // exactly that 1 chip.
  EXPECT_EQ(bb->committed, bb->street_committed + 1);
  // On the flop each player has 6 x 3 = 18 chips in from preflop betting plus the ante of 1,
  // together 19. Anything the villain has put in on the flop itself is subtracted first, and the
  // hero's total is compared as it stands.
  PokerDrill flop = gen(0, 0, PokerTrainerOptions{"ante", ante.table, M::street_by_street});
  for (P p : {flop.spot.hero_position, flop.spot.villain_position}) {
    const PokerSeat* s = seat(flop.spot.seats, p);
    EXPECT_EQ(s->committed - (p == flop.spot.villain_position ? s->street_committed : 0), 19u);
  }

  // Open sizes: 1.5bb rounds below two big blinds and opens to 6; 2.5bb at a
  // big blind of 3 rounds 7.5 up to 8.
  for (auto [open_bb, open_to] : std::vector<std::pair<double, uint32_t>>{{1.5, 6}, {2.5, 8}}) {
    PokerTrainerOptions o{"open", table_variant(6, 0, open_bb), M::preflop_decision};
    PokerDrill facing = find_drill(o, [](const PokerDrill& x) {
      return x.spot.situation.kind == PokerSituation::Kind::facing_open;
    });
    EXPECT_EQ(facing.spot.current_bet, open_to) << open_bb;
  }
}

TEST(PokerDrill, EveryTableShapeGeneratesValidDrills) {
  std::vector<PokerTableProfile> tables;
  // Covers two to six seats with an open of 2.5 big blinds. The four-seat table also gets an ante
  // of 2, so antes run through the same checks.
  for (uint8_t seats = 2; seats <= 6; ++seats) tables.push_back(table_variant(seats, seats == 4 ? 2 : 0, 2.5));
  for (const auto& table : tables) {
    for (M mode : all_values<M>()) {
      for (uint64_t c = 0; c < 24; ++c) {
        // Seed and counter change together. As the mode is fixed, the 24 counters are 24
        // occurrences, enough for three full rounds of the eight board-texture cases.
        auto d = try_generate_drill_with_options(c * 7919, c, PokerTrainerOptions{"t", table, mode});
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a result that holds a drill.
        ASSERT_TRUE(d) << int{table.max_players} << " seats, " << json_name(mode) << ", counter " << c
                       << ": " << d.error().to_string();
        EXPECT_TRUE(d->validate());
      }
    }
  }
}

TEST(PokerDrill, GenerationErrors) {
  PokerTableProfile bad = builtin_default_table();
  // Seven seats is one above the accepted range. The refusal comes back as an error value, not as
  // an exception.
  bad.max_players = 7;
  EXPECT_EQ(try_generate_drill_with_options(0, 0, {"bad", bad, std::nullopt}).error().message(),
            "max_players must be between 2 and 6 for the v1 poker trainer");
  PokerTableProfile few = builtin_default_table();
  // The message names the table by the id stored in the table, not by the "few" given in the
  // options, and it writes modes by display name. Both are part of the exact text compared here.
  few.enabled_modes = {M::pot_odds};
  EXPECT_EQ(try_generate_drill_with_options(0, 0, {"few", few, M::outs}).error().message(),
            "poker mode Outs is disabled for table default_1_3_live; enabled modes: Pot odds");
}

TEST(PokerDrill, LedgerSteps) {
  // One seat with ten chips serves the whole test. Later checks build on the chips moved by
  // earlier ones, so the order of the calls matters.
  std::vector<PokerSeat> seats{{P::button, PokerSeatRole::hero, "Hero", 10, 10, 0, 0}};
  std::vector<PokerActionEvent> history;
  // The first street argument is the one the spot is on, and the second is the street of the
  // event. Here the cutoff has no seat, so the call is refused.
  EXPECT_EQ(record_commitment(seats, history, PokerStreet::flop, P::cutoff, PokerStreet::preflop,
                              PokerActionKind::call, 1)
                .error()
                .message(),
            "table does not contain CO");
  EXPECT_EQ(record_commitment(seats, history, PokerStreet::flop, P::button, PokerStreet::preflop,
                              PokerActionKind::call, 11)
                .error()
                .message(),
            "BTN cannot commit 11 chips");
  // A preflop commitment in a flop spot counts in total, not on the street.
  ASSERT_TRUE(record_commitment(seats, history, PokerStreet::flop, P::button, PokerStreet::preflop,
                                PokerActionKind::call, 4));
  // 10 - 4 = 6 also shows that the two refused calls above took no chips.
  EXPECT_EQ(seats[0].stack, 6u);
  EXPECT_EQ(seats[0].committed, 4u);
  EXPECT_EQ(seats[0].street_committed, 0u);
  // Antes never count on the street.
  ASSERT_TRUE(record_commitment(seats, history, PokerStreet::preflop, P::button,
                                PokerStreet::preflop, PokerActionKind::post_ante, 1));
  EXPECT_EQ(seats[0].street_committed, 0u);
  // The target is a total for the street, not an amount to add. The seat has 5 chips in by now, 4
  // from the call and 1 ante, but its street amount is 0, so reaching 3 records a raise of 3.
  ASSERT_TRUE(record_to(seats, history, P::button, 3));
  EXPECT_EQ(seats[0].street_committed, 3u);
  EXPECT_EQ(history.back(), (PokerActionEvent{P::button, PokerStreet::preflop, PokerActionKind::raise, 3}));
  // A target below the street amount would mean taking chips back, so it is refused.
  EXPECT_EQ(record_to(seats, history, P::button, 2).error().message(),
            "BTN target 2 is below its current commitment 3");
  ASSERT_TRUE(record_folds(seats, history, {P::button}));
  EXPECT_EQ(history.back().action, PokerActionKind::fold);
}

TEST(PokerDrill, SplitMixStream) {
  // The reference SplitMix64 outputs for state 0.
  SplitMix64 rng(0);
  EXPECT_EQ(rng.next(), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(rng.next(), 0x6e789e6aa1b965f4ULL);
  EXPECT_EQ(rng.next(), 0x06c45d188009454fULL);
}

// One broken drill per validation rule, in rule order.
TEST(PokerDrill, ValidationRules) {
  const PokerDrill decision = gen(0, 7, builtin());  // exploit on the flop, facing a bet
  const PokerDrill pot_odds = gen(0, 2, builtin());
  const PokerDrill range = gen(0, 5, builtin());
  ASSERT_TRUE(decision.validate());
  // The base points at one of the drills above, and mutate edits a copy of it, so a case cannot
  // affect the next.
  struct Case {
    const char* message;
    const PokerDrill* base;
    std::function<void(PokerDrill&)> mutate;
  };
  // A mutation may break several rules, and the message expected is that of the first one
  // reported. Switching the decision drill to street_by_street also leaves it with another mode's
  // exercise, yet the strategy mismatch is what comes back. The range case that cuts the options
  // to one puts the expected answer into it, so that the count is what is wrong. An id of two
  // spaces counts as empty.
  const std::vector<Case> cases{
      {"poker drill id cannot be empty", &decision, [](PokerDrill& d) { d.id = "  "; }},
      {"poker spot pot does not match committed chips", &decision, [](PokerDrill& d) { d.spot.pot += 1; }},
      {"strategy method must be labeled training heuristic", &decision,
       [](PokerDrill& d) { d.strategy.method_label = "solver"; }},
      {"poker drill strategy does not match its mode and spot", &decision,
       [](PokerDrill& d) { d.strategy.explanation_facts[0] = "other"; }},
      {"poker drill strategy does not match its mode and spot", &decision,
       [](PokerDrill& d) { d.mode = M::street_by_street; }},
      {"poker question is missing prompt, method, or feedback", &decision,
       [](PokerDrill& d) { d.question.feedback = " "; }},
      {"poker question must expose between two and four shortcut options", &range,
       [](PokerDrill& d) { d.question.options.resize(1); d.question.options[0].answer = d.question.expected_answer; }},
      {"poker question options do not contain the expected answer", &pot_odds,
       [](PokerDrill& d) { d.question.options.erase(std::find_if(d.question.options.begin(), d.question.options.end(), [&](const auto& o) { return o.answer == d.question.expected_answer; })); }},
      {"poker question contains an empty option label", &decision,
       [](PokerDrill& d) { d.question.options[1].label = ""; }},
      {"poker question mixes incompatible answer types", &pot_odds,
       [](PokerDrill& d) { d.question.options.back().answer = PokerAnswer::count(99); }},
      {"poker question contains duplicate shortcuts or answers", &decision,
       [](PokerDrill& d) { d.question.options[1].shortcut = 'F'; }},
      {"poker question contains duplicate shortcuts or answers", &range,
       [](PokerDrill& d) { d.question.options[1].answer = d.question.options[0].answer; }},
      {"poker mode and typed exercise metadata do not match", &decision,
       [](PokerDrill& d) { d.question.exercise = PokerExercise::pot_odds(); }},
      {"poker drill question or display text is not canonical for its exercise", &decision,
       [](PokerDrill& d) { d.question.prompt += "!"; }},
      {"poker drill target does not match its mode", &decision, [](PokerDrill& d) { d.target_seconds = 30; }},
      {"poker drill street does not match its mode occurrence", &decision,
       [](PokerDrill& d) { d.occurrence = 2; }},
  };
  for (const Case& c : cases) {
    PokerDrill d = *c.base;
    c.mutate(d);
    auto status = d.validate();
    // Stops here if the broken drill passes, because the next line needs an error to read.
    ASSERT_FALSE(status) << c.message;
    EXPECT_EQ(status.error().message(), c.message);
  }
}

TEST(PokerDrill, TrainerOptions) {
  // Naming a table and a profile file together is a conflict, and the error names both flags.
  EXPECT_EQ(load_options("default_1_3_live", std::nullopt, std::filesystem::path("t.json"))
                .error()
                .message(),
            "--poker-table cannot be combined with --poker-profile-file");
  // With no arguments the built-in table is loaded and the mode stays unset, which means drills
  // rotate through the modes.
  auto options = must(load_options(std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(options.table_id, "default_1_3_live");
  EXPECT_EQ(options.table, builtin_default_table());
  EXPECT_FALSE(options.mode.has_value());
  EXPECT_EQ(must(load_options(std::nullopt, M::outs, std::nullopt)).mode, M::outs);
}

}  // namespace
}  // namespace kelpyard::poker
