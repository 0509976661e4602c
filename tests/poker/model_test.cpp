/*
 * Pins the text and JSON forms of the poker model values: enum names, screen labels, action labels
 * and summaries, drill hints and compact JSON, plus saturating 16-bit arithmetic. Several tests
 * take a spot or strategy from the shared fixtures, change a few fields on their own copy and
 * compare the complete output string, so a change to a fixture's stacks, pot or names shifts the
 * expected text here too. JSON is compared as exact text, which fixes key order, number spelling
 * and whether an absent value is dropped or written as null. No state passes from one test to the
 * next.
 */
#include "poker/model.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/poker_fixtures.h"

namespace kelpyard::poker {
namespace {

using testing::card;

TEST(PokerModel, EnumerationNamesRoundTrip) {
  // The value of `tag` is not used, just its type, so PokerRank::two serves as well as a
  // value-initialised enum. The count is written out by hand at each call, so adding an enumerator
  // means updating it here.
  auto check = [](auto tag, size_t count) {
    using E = decltype(tag);
    auto values = all_values<E>();
    EXPECT_EQ(values.size(), count);
    // The round trip also proves that names are distinct within an enum: if two values shared a
    // name, the lookup could return just one of them and the other would fail.
    for (E v : values) EXPECT_EQ(from_json_name<E>(json_name(v)), v) << json_name(v);
    // Differs from the real mode name pot_odds in letter case alone, so for PokerMode this shows
    // that lookup is case-sensitive.
    EXPECT_FALSE(from_json_name<E>("Pot_Odds"));
    EXPECT_FALSE(from_json_name<E>(""));
  };
  check(PokerMode{}, 7);
  check(PokerGame{}, 1);
  check(PokerStreet{}, 4);
  check(PokerPosition{}, 6);
  check(PokerSeatRole{}, 3);
  check(PokerRank::two, 13);
  check(PokerSuit{}, 4);
  check(PokerAction{}, 5);
  check(PokerActionKind{}, 9);
  check(PokerHandCategory{}, 9);
  check(PokerHandSource{}, 2);
  check(PokerDrawKind{}, 7);
  check(PokerBoardTrait{}, 4);
  check(PokerRangeBucket{}, 3);
  check(PokerDecisionGrade{}, 4);
  check(StrategyConfidence{}, 3);
  check(PlayerArchetype{}, 10);
  EXPECT_EQ(json_name(PokerRank::ten), "ten");
  // The ace is valued high, at 14 rather than 1. Code that compares rank values relies on this.
  EXPECT_EQ(rank_value(PokerRank::ace), 14);
  EXPECT_EQ(from_json_name<PokerRank>("two"), PokerRank::two);
  EXPECT_EQ(json_name(PlayerArchetype::short_stack_gambler), "short_stack_gambler");
}

// Cards print as rank then suit, two characters long even for the ten, which is T. The rank letter
// is upper case and the suit letter lower case.
TEST(PokerModel, DisplayTexts) {
  EXPECT_EQ(display(card("Ah")), "Ah");
  EXPECT_EQ(display(card("Td")), "Td");
  EXPECT_EQ(display(card("2c")), "2c");
  EXPECT_EQ(display(PokerPosition::utg), "UTG");
  EXPECT_EQ(display(PokerPosition::hijack), "HJ");
  EXPECT_EQ(display(PokerPosition::cutoff), "CO");
  EXPECT_EQ(display(PokerPosition::button), "BTN");
  EXPECT_EQ(display(PokerPosition::small_blind), "SB");
  EXPECT_EQ(display(PokerPosition::big_blind), "BB");
  // One value has two spellings: the screen text uses a hyphen or a space where the JSON name has
  // an underscore. Do not swap one for the other, since JSON output is compared byte for byte in
  // the tests below.
  EXPECT_EQ(display(PokerAction::all_in), "all-in");
  EXPECT_EQ(json_name(PokerAction::all_in), "all_in");
  EXPECT_EQ(display(PokerDecisionGrade::major_mistake), "major mistake");
  EXPECT_EQ(json_name(PokerDecisionGrade::major_mistake), "major_mistake");
  // Mode labels cannot be derived from the JSON names: street_by_street reads "Street decision"
  // and exploit_decision is cut to "Exploit". A new mode therefore needs its own label, and the
  // seven rows here match the seven modes counted above.
  const std::pair<PokerMode, std::string_view> labels[] = {
      {PokerMode::pot_odds, "Pot odds"},     {PokerMode::preflop_decision, "Preflop"},
      {PokerMode::board_texture, "Board texture"}, {PokerMode::outs, "Outs"},
      {PokerMode::range_read, "Range read"}, {PokerMode::exploit_decision, "Exploit"},
      {PokerMode::street_by_street, "Street decision"},
  };
  for (auto [mode, label] : labels) EXPECT_EQ(mode_label(mode), label);
  EXPECT_EQ(mode_target_seconds(PokerMode::board_texture), 25);
  EXPECT_EQ(mode_target_seconds(PokerMode::exploit_decision), 60);
}

TEST(PokerModel, AnswerAndSituationLabels) {
  EXPECT_EQ(PokerAnswer::of_action(PokerAction::all_in).label(), "all-in");
  EXPECT_EQ(PokerAnswer::percent(25).label(), "25%");
  EXPECT_EQ(PokerAnswer::count(7).label(), "7");
  EXPECT_EQ(PokerAnswer::yes_no(true).label(), "yes");
  EXPECT_EQ(PokerAnswer::yes_no(false).label(), "no");
  EXPECT_EQ(PokerAnswer::range_bucket(PokerRangeBucket::wide).label(), "wide");
  EXPECT_EQ(PokerSituation::unopened().label(), "unopened pot");
  // The position inside the label goes through the short display form, so cutoff appears as CO and
  // not as its JSON name.
  EXPECT_EQ(PokerSituation::facing_open(PokerPosition::cutoff).label(), "facing CO open");
  EXPECT_EQ(PokerSituation::facing_three_bet(PokerPosition::button).label(), "facing BTN 3-bet");
  EXPECT_EQ(PokerSituation::facing_short_stack_shove(12).label(), "facing 12bb shove");
  // Equality looks at the kind as well as the number: 25 percent and a count of 25 hold the same
  // number but are different answers. Without the kind, a count could pass for a percentage when
  // answers are compared.
  EXPECT_NE(PokerAnswer::percent(25), PokerAnswer::count(25));
  EXPECT_EQ(PokerAnswer::percent(25), PokerAnswer::percent(25));
}

TEST(PokerModel, ActionSummary) {
  auto pre = testing::preflop_spot();
  // Before the flop the summary is the situation's label. On later streets it is built from the
  // villain's position, the amount to call and the street.
  EXPECT_EQ(pre.action_summary(), "facing CO open");
  auto flop = testing::flop_spot();
  EXPECT_EQ(flop.action_summary(), "BB bets 9 on Flop");
  // The spot's fields are edited in place and the summary follows at once, so it is worked out on
  // each call rather than stored. An amount of 12 on the turn gives "BB bets 12 on Turn".
  flop.street = PokerStreet::turn;
  flop.amount_to_call = 12;
  EXPECT_EQ(flop.action_summary(), "BB bets 12 on Turn");
  flop.street = PokerStreet::flop;
  // Nothing to call means the villain checked. The wording also loses its "on": "BB checks Flop",
  // not "BB checks on Flop".
  flop.amount_to_call = 0;
  EXPECT_EQ(flop.action_summary(), "BB checks Flop");
  flop.street = PokerStreet::river;
  EXPECT_EQ(flop.action_summary(), "BB checks River");
}

TEST(PokerModel, ActionLabels) {
  auto spot = testing::preflop_spot();
  // Labels depend on the spot's legal_actions: an action missing from that list reads
  // "Unavailable". Here a bet of 12 is open, so check is not offered.
  EXPECT_EQ(spot.action_label(PokerAction::fold), "Fold");
  EXPECT_EQ(spot.action_label(PokerAction::call), "Call 12");
  EXPECT_EQ(spot.action_label(PokerAction::raise), "Raise to 36");
  EXPECT_EQ(spot.action_label(PokerAction::all_in), "All-in to 480");
  EXPECT_EQ(spot.action_label(PokerAction::check), "Unavailable");

  // A call of the hero's whole stack.
  auto short_call = spot;
  // seat() returns a pointer into the vector it is given, so this writes to short_call's own copy
  // and leaves `spot` as it was for the later cases. The button is the hero's seat, and with a
  // stack of 40 a call that adds 40 spends it all, which brings the " all-in" suffix.
  seat(short_call.seats, PokerPosition::button)->stack = 40;
  short_call.legal_actions[1].amount = PokerActionAmount::add(40);
  EXPECT_EQ(short_call.action_label(PokerAction::call), "Call 40 all-in");

  // Preflop in an unopened pot a call is a limp.
  auto limp = spot;
  // "Limp" needs both conditions, an unopened pot and the preflop street. Moving the same spot to
  // the flop, with the situation still unopened, turns "Limp 3" into "Call 3".
  limp.situation = PokerSituation::unopened();
  limp.legal_actions[1].amount = PokerActionAmount::add(3);
  EXPECT_EQ(limp.action_label(PokerAction::call), "Limp 3");
  limp.street = PokerStreet::flop;
  EXPECT_EQ(limp.action_label(PokerAction::call), "Call 3");

  // With no bet open a raise is a bet.
  auto checked = spot;
  // The verb follows current_bet, not the action's enum value: PokerAction::raise reads "Bet to 9"
  // when the bet is 0 and "Raise to 36" when a bet is open.
  checked.current_bet = 0;
  checked.legal_actions = {{PokerAction::check, PokerActionAmount::none()},
                           {PokerAction::raise, PokerActionAmount::to(9)}};
  EXPECT_EQ(checked.action_label(PokerAction::check), "Check");
  EXPECT_EQ(checked.action_label(PokerAction::raise), "Bet to 9");
  EXPECT_EQ(checked.action_label(PokerAction::fold), "Unavailable");
}

TEST(PokerModel, VisibleCardsAndSeatLookup) {
  auto spot = testing::flop_spot();
  auto visible = spot.visible_cards();
  // On the flop five cards are visible: two hole cards and three on the board. The size is
  // asserted first because the indexed reads below need it.
  ASSERT_EQ(visible.size(), 5u);
  EXPECT_EQ(visible[0], card("Ah"));
  EXPECT_EQ(visible[1], card("Kh"));
  EXPECT_EQ(visible[4], card("4s"));
  // Asserted so that a failed lookup ends the test here instead of dereferencing null on the next
  // line.
  ASSERT_NE(seat(spot.seats, PokerPosition::big_blind), nullptr);
  EXPECT_EQ(seat(spot.seats, PokerPosition::big_blind)->player_name, "Tara");
  // The big blind is the last seat in the fixture, so dropping the last element removes it. A
  // position with no seat then gives null, which callers must expect.
  spot.seats.pop_back();
  EXPECT_EQ(seat(spot.seats, PokerPosition::big_blind), nullptr);
}

TEST(PokerModel, DrillHintAndTableLabel) {
  PokerDrill drill;
  drill.spot = testing::preflop_spot();
  drill.question.options = {
      {'f', "Fold", PokerAnswer::of_action(PokerAction::fold)},
      {'c', "Call 12", PokerAnswer::of_action(PokerAction::call)},
      {'1', "25%", PokerAnswer::percent(25)},
  };
  // Shortcuts are stored in lower case but shown in upper case, with " | " between options and
  // none after the last. A digit shortcut is shown unchanged.
  EXPECT_EQ(drill.input_hint(), "F Fold | C Call 12 | 1 25%");
  EXPECT_EQ(drill.table_label(), "default_1_3_live | 1/3");
  // The label is built from the blinds rather than the stakes text, which reads "1/3 live" in this
  // fixture. An ante of 0 is left out, while 1 adds " ante 1".
  drill.spot.blinds.ante = 1;
  EXPECT_EQ(drill.table_label(), "default_1_3_live | 1/3 ante 1");
}

TEST(PokerModel, CompactJsonOfSmallRecords) {
  // `got` owns its string because it holds the result of a call, while `want` may be a view since
  // it refers to string literals, which live as long as the program.
  struct Case {
    std::string got;
    std::string_view want;
  };
  PokerDrawTargets no_suit;
  // The flush suit is left unset on purpose. It must appear as an explicit null, unlike the
  // optional parts of a strategy, whose keys disappear when unset.
  no_suit.straight_ranks = {PokerRank::four, PokerRank::nine};
  const Case cases[] = {
      {compact_json(card("Ah")), R"({"rank":"ace","suit":"hearts"})"},
      {compact_json(testing::hole("Td", "2c")),
       R"({"high":{"rank":"ten","suit":"diamonds"},"low":{"rank":"two","suit":"clubs"}})"},
      {compact_json(PokerBlinds{1, 3, 0}), R"({"small":1,"big":3,"ante":0})"},
      {compact_json(PokerActionAmount::none()), R"({"kind":"none"})"},
      {compact_json(PokerActionAmount::add(40)), R"({"kind":"add","chips":40})"},
      {compact_json(PokerActionOption{PokerAction::all_in, PokerActionAmount::to(480)}),
       R"({"action":"all_in","amount":{"kind":"to","chips":480}})"},
      {compact_json(PokerSituation::unopened()), R"({"kind":"unopened"})"},
      {compact_json(PokerSituation::facing_open(PokerPosition::cutoff)),
       R"({"kind":"facing_open","opener":"cutoff"})"},
      {compact_json(PokerSituation::facing_three_bet(PokerPosition::big_blind)),
       R"({"kind":"facing_three_bet","aggressor":"big_blind"})"},
      {compact_json(PokerSituation::facing_short_stack_shove(12)),
       R"({"kind":"facing_short_stack_shove","shove_bb":12})"},
      {compact_json(PokerAnswer::percent(25)), R"({"kind":"percent","value":25})"},
      {compact_json(PokerAnswer::of_action(PokerAction::fold)), R"({"kind":"action","value":"fold"})"},
      {compact_json(PokerAnswer::yes_no(false)), R"({"kind":"yes_no","value":false})"},
      {compact_json(PokerAnswer::range_bucket(PokerRangeBucket::medium)),
       R"({"kind":"range_bucket","value":"medium"})"},
      {compact_json(PokerExercise::decision()), R"({"kind":"decision"})"},
      {compact_json(PokerExercise::pot_odds()), R"({"kind":"pot_odds"})"},
      {compact_json(PokerExercise::board_texture(PokerBoardTrait::two_tone)),
       R"({"kind":"board_texture","board_trait":"two_tone"})"},
      {compact_json(PokerExercise::range_read(2200)), R"({"kind":"range_read","vpip_basis_points":2200})"},
      {compact_json(PokerExercise::outs(PokerDrawKind::combo,
                                        PokerDrawTargets{{PokerRank::five}, PokerSuit::hearts},
                                        {card("5c"), card("6h")})),
       R"({"kind":"outs","draw":"combo","targets":{"straight_ranks":["five"],"flush_suit":"hearts"},)"
       R"("clean_cards":[{"rank":"five","suit":"clubs"},{"rank":"six","suit":"hearts"}]})"},
      {compact_json(no_suit), R"({"straight_ranks":["four","nine"],"flush_suit":null})"},
      {compact_json(PokerShortcutOption{'f', "Fold", PokerAnswer::of_action(PokerAction::fold)}),
       R"({"shortcut":"f","label":"Fold","answer":{"kind":"action","value":"fold"}})"},
      {compact_json(PokerActionEvent{PokerPosition::small_blind, PokerStreet::preflop,
                                     PokerActionKind::post_small_blind, 1}),
       R"({"actor":"small_blind","street":"preflop","action":"post_small_blind","amount":1})"},
      {compact_json(PokerMode::street_by_street), R"("street_by_street")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(PokerModel, CompactJsonOfPlayersWritesShortestFloatsAndOmitsEmptyNotes) {
  PlayerProfile p;
  p.name = "Nora \"the rock\"";
  p.archetype = PlayerArchetype::nit;
  // The values are chosen for number spelling: 1.0 and 0.0 keep their fraction, 0.00001 stays in
  // decimal form, and 1e-6 switches to an exponent.
  p.tendencies = {0.14, 0.1, 1.0, 0.0, 0.00001, 1e-6, 0.3, 0.5, 0.25, 0.07, 0.72};
  EXPECT_EQ(compact_json(p),
            R"({"name":"Nora \"the rock\"","archetype":"nit","tendencies":{"vpip":0.14,"pfr":0.1,)"
            R"("three_bet":1.0,"limp_frequency":0.0,"call_vs_raise":0.00001,"fold_to_three_bet":1e-6,)"
            R"("cbet_flop":0.3,"fold_to_cbet":0.5,"turn_barrel":0.25,"river_bluff":0.07,)"
            R"("showdown_looseness":0.72}})");
  p.notes = "calls\tdown";
  std::string with_notes = compact_json(p);
  // In this raw literal \t is a backslash and a letter, the escaped form of the real tab in the
  // notes. The tail match also shows that notes come last, after the tendencies.
  const std::string_view tail = R"(0.72},"notes":"calls\tdown"})";
  EXPECT_TRUE(with_notes.ends_with(tail)) << with_notes;
}

TEST(PokerModel, CompactJsonOfASpot) {
  auto spot = testing::preflop_spot();
  // The lists are cut short to keep the expected text readable. Their order is kept, so the first
  // two seats and the first two legal actions are the ones written.
  spot.seats.resize(2);
  spot.action_history.resize(1);
  spot.legal_actions.resize(2);
  // Unset raise sizes are written as null and keep their keys, so a reader finds the same set of
  // spot keys whether or not a raise is possible.
  spot.min_raise_to.reset();
  spot.recommended_raise_to.reset();
  EXPECT_EQ(
      compact_json(spot),
      R"({"table_name":"default_1_3_live","game":"texas_holdem","stakes":"1/3 live",)"
      R"("blinds":{"small":1,"big":3,"ante":0},"seats":[)"
      R"({"position":"utg","role":"field","player_name":"UTG player","starting_stack":480,"stack":480,"committed":0,"street_committed":0},)"
      R"({"position":"hijack","role":"field","player_name":"HJ player","starting_stack":480,"stack":480,"committed":0,"street_committed":0}],)"
      R"("hero_position":"button","villain_position":"cutoff",)"
      R"("villain":{"name":"Tara","archetype":"tight_aggressive","tendencies":{"vpip":0.22,"pfr":0.17,)"
      R"("three_bet":0.07,"limp_frequency":0.04,"call_vs_raise":0.34,"fold_to_three_bet":0.58,"cbet_flop":0.62,)"
      R"("fold_to_cbet":0.48,"turn_barrel":0.36,"river_bluff":0.16,"showdown_looseness":0.4}},)"
      R"("street":"preflop","board":[],)"
      R"("hero_hole_cards":{"high":{"rank":"ace","suit":"hearts"},"low":{"rank":"king","suit":"diamonds"}},)"
      R"("situation":{"kind":"facing_open","opener":"cutoff"},"pot":16,"current_bet":12,"amount_to_call":12,)"
      R"("min_raise_to":null,"recommended_raise_to":null,"all_in_to":480,"raises_closed":false,)"
      R"("action_history":[{"actor":"small_blind","street":"preflop","action":"post_small_blind","amount":1}],)"
      R"("legal_actions":[{"action":"fold","amount":{"kind":"none"}},{"action":"call","amount":{"kind":"add","chips":12}}]})");
}

TEST(PokerModel, CompactJsonOfAStrategyLeavesOutAbsentAnalysis) {
  auto d = testing::preflop_strategy();
  d.actions.resize(1);
  // The adjustment changes but utility_points stays at -5 in the output, although -5 and -3 would
  // add up to -8. Serialising copies the stored fields and does not recompute totals.
  d.actions[0].profile_adjustment_points = -3;
  // The closing brace is left off so that the same head can be followed either by "}" or by the
  // optional keys.
  const std::string head =
      R"({"strategy_version":"kelpyard-training-heuristic-v1","method_label":"training heuristic",)"
      R"("assumptions":["villain opens a standard range"],)"
      R"("actions":[{"option":{"action":"fold","amount":{"kind":"none"}},"base_utility_points":-5,)"
      R"("profile_adjustment_points":-3,"risk_adjustment_points":0,"utility_points":-5,"regret_points":15,)"
      R"("grade":"questionable","rationale":"because"}],)"
      R"("recommended_action":"call","acceptable_actions":["call","raise"],"confidence":"medium",)"
      R"("explanation_facts":["call keeps the villain's bluffs in"])";
  EXPECT_EQ(compact_json(d), head + "}");
  d.hand_category = PokerHandCategory::two_pair;
  // PokerDrawKind::none is a value that was set, so it is written as "none". That is different
  // from an unset draw kind, whose key is missing in the check above.
  d.draw_kind = PokerDrawKind::none;
  d.pot_odds = StrategyPotOdds{16, 12};
  EXPECT_EQ(compact_json(d), head + R"(,"hand_category":"two_pair","draw_kind":"none",)"
                                    R"("pot_odds":{"pot_before_action":16,"call_chips":12}})");
  // Set after draw_kind and pot_odds, yet written between hand_category and draw_kind: key order
  // comes from the record, not from the order of assignment.
  d.hand_source = PokerHandSource::hero_improves;
  d.heuristic_equity = HeuristicEquityBand{30, 45};
  EXPECT_EQ(compact_json(d),
            head + R"(,"hand_category":"two_pair","hand_source":"hero_improves","draw_kind":"none",)"
                   R"("heuristic_equity":{"low_pct":30,"high_pct":45},)"
                   R"("pot_odds":{"pot_before_action":16,"call_chips":12}})");
}

TEST(PokerModel, CompactJsonOfAQuestion) {
  PokerQuestion q;
  q.exercise = PokerExercise::pot_odds();
  q.prompt = "Price?";
  q.method = "call over pot after call";
  q.options = {{'1', "25%", PokerAnswer::percent(25)}, {'2', "43%", PokerAnswer::percent(43)}};
  // Calling 12 makes the pot 28, and 12 / 28 is about 42.9%, rounded to 43.
  q.expected_answer = PokerAnswer::percent(43);
  q.feedback = "12 / 28";
  EXPECT_EQ(compact_json(q),
            R"({"exercise":{"kind":"pot_odds"},"prompt":"Price?","method":"call over pot after call",)"
            R"("options":[{"shortcut":"1","label":"25%","answer":{"kind":"percent","value":25}},)"
            R"({"shortcut":"2","label":"43%","answer":{"kind":"percent","value":43}}],)"
            R"("expected_answer":{"kind":"percent","value":43},"feedback":"12 / 28"})");
}

TEST(PokerModel, SaturatingSixteenBitArithmetic) {
  // 32000 + 1000 is 33000, above the 16-bit limit, so the result stays at 32767 instead of
  // wrapping to a negative number.
  EXPECT_EQ(saturating_add_i16(32000, 1000), 32767);
  EXPECT_EQ(saturating_add_i16(-32000, -1000), -32768);
  EXPECT_EQ(saturating_add_i16(-5, 3), -2);
  // The true difference is 65535. Subtraction cannot be written as adding the negated 16-bit
  // value, because +32768 does not fit in 16 bits.
  EXPECT_EQ(saturating_sub_i16(32767, -32768), 32767);
  EXPECT_EQ(saturating_sub_i16(-32768, 1), -32768);
}

}  // namespace
}  // namespace kelpyard::poker
