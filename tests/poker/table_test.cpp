/*
 * Pins down the built-in poker table, how it picks a mode, and the exact JSON bytes behind its
 * identity hash. Tests start from a fresh builtin_default_table() or builtin_players(), change
 * what they need, and compare with literal values. For identity, table_contract_json supplies the
 * text, the local FNV-1a helper hashes it, and the result must equal
 * stable_table_contract_identity. Because the hash covers raw bytes, a change of key order, number
 * format or escaping alters the identity even when the table means the same.
 */
#include "poker/table.h"

#include <limits>

#include <gtest/gtest.h>

namespace kelpyard::poker {
namespace {

using M = PokerMode;

// Kept separate from the library so that the expected hash does not come from the code under test.
// Each byte is XORed in before the multiply, and the product wraps modulo 2^64. The unsigned char
// loop variable matters: a signed byte of 0x80 or above would sign-extend and flip the upper bits
// of h.
uint64_t fnv1a(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// A failed result is recorded by EXPECT_TRUE, then replaced by 0 so the caller can continue
// without reading a value that is not there.
uint64_t identity(const PokerTableProfile& t) {
  auto r = stable_table_contract_identity(t);
  EXPECT_TRUE(r);
  return r.value_or(0);
}

TEST(PokerTable, BuiltInTableValues) {
  PokerTableProfile t = builtin_default_table();
  EXPECT_EQ(t.name, "default_1_3_live");
  EXPECT_EQ(t.game, "texas_holdem");
  EXPECT_EQ(t.stakes, "1/3 live");
  EXPECT_EQ(t.max_players, 6);
  EXPECT_EQ(t.small_blind, 1u);
  EXPECT_EQ(t.big_blind, 3u);
  EXPECT_EQ(t.ante, 0u);
  EXPECT_EQ(t.effective_stack_bb, 160);
  EXPECT_EQ(t.default_open_size_bb, 4.0);
  // The order is part of the expectation, since mode_for_counter uses the counter to index into
  // this list.
  EXPECT_EQ(t.enabled_modes, (std::vector<M>{M::exploit_decision, M::preflop_decision, M::pot_odds,
                                             M::board_texture, M::outs, M::range_read, M::street_by_street}));
  EXPECT_EQ(t.enabled_modes, default_enabled_modes());
  EXPECT_EQ(t.players, builtin_players());
  EXPECT_TRUE(t.validate());
}

TEST(PokerTable, RosterPairsNamesWithArchetypeTendencies) {
  auto players = builtin_players();
  const std::pair<const char*, PlayerArchetype> roster[] = {
      {"Nora", PlayerArchetype::nit},
      {"Tara", PlayerArchetype::tight_aggressive},
      {"Leo", PlayerArchetype::loose_aggressive},
      {"Dave", PlayerArchetype::loose_passive},
      {"Cal", PlayerArchetype::calling_station},
      {"Max", PlayerArchetype::maniac},
      {"Finn", PlayerArchetype::fit_or_fold},
      {"Rina", PlayerArchetype::sticky_reg},
      {"Sam", PlayerArchetype::splashy_home_game},
      {"Shorty", PlayerArchetype::short_stack_gambler},
  };
  // Must stop the test on a mismatch, because the loop below indexes roster with positions taken
  // from players.
  ASSERT_EQ(players.size(), std::size(roster));
  for (size_t i = 0; i < players.size(); ++i) {
    EXPECT_EQ(players[i].name, roster[i].first);
    EXPECT_EQ(players[i].archetype, roster[i].second);
    EXPECT_EQ(players[i].notes, "");
    EXPECT_EQ(players[i].tendencies, archetype_tendencies(roster[i].second));
    EXPECT_TRUE(players[i].validate()) << players[i].name;
  }
  // Spot checks of the tendency table, first and last rows and a middle cell.
  EXPECT_EQ(players[0].tendencies,
            (PlayerTendencies{0.14, 0.10, 0.04, 0.03, 0.26, 0.72, 0.45, 0.64, 0.18, 0.07, 0.30}));
  // Literal numbers are needed here: the loop above compares players with archetype_tendencies
  // itself, so a wrong table entry would match on both sides.
  EXPECT_EQ(players[9].tendencies,
            (PlayerTendencies{0.36, 0.24, 0.15, 0.12, 0.42, 0.28, 0.55, 0.40, 0.36, 0.24, 0.54}));
  EXPECT_EQ(players[4].tendencies.showdown_looseness, 0.82);
  EXPECT_EQ(players[5].tendencies.river_bluff, 0.45);
}

TEST(PokerTable, ModeRotationWalksTheEnabledModes) {
  PokerTableProfile t = builtin_default_table();
  const M expected[] = {M::exploit_decision, M::preflop_decision, M::pot_odds,       M::board_texture,
                        M::outs,             M::range_read,       M::street_by_street, M::exploit_decision};
  // Eight expectations cover seven modes, so counter 7 shows the wrap back to index 0.
  for (uint64_t c = 0; c < std::size(expected); ++c) {
    EXPECT_EQ(t.mode_for_counter(std::nullopt, c).value(), expected[c]) << c;
  }
  // The largest counter shows that the index is the full 64-bit value modulo the list size. 2^64
  // leaves 2 when divided by 7, so 2^64 - 1 gives index 1; with three modes it gives 0, and with
  // two modes 1. Cutting the counter to a signed type first would turn it into -1.
  const uint64_t last = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(t.mode_for_counter(std::nullopt, last).value(), M::preflop_decision);  // index 1
  t.enabled_modes = {M::outs, M::pot_odds, M::range_read};
  EXPECT_EQ(t.mode_for_counter(std::nullopt, last).value(), M::outs);  // index 0
  t.enabled_modes = {M::outs, M::pot_odds};
  EXPECT_EQ(t.mode_for_counter(std::nullopt, last).value(), M::pot_odds);  // index 1
}

TEST(PokerTable, RequestedModeMustBeEnabled) {
  PokerTableProfile t = builtin_default_table();
  // An enabled request wins whatever the counter says; counter 0 alone would have picked
  // exploit_decision.
  for (uint64_t c : {uint64_t{0}, uint64_t{5}, std::numeric_limits<uint64_t>::max()}) {
    EXPECT_EQ(t.mode_for_counter(M::outs, c).value(), M::outs);
  }
  t.enabled_modes = {M::exploit_decision, M::preflop_decision};
  auto r = t.mode_for_counter(M::pot_odds, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "poker mode Pot odds is disabled for table default_1_3_live; enabled modes: Exploit, Preflop");
  // A second name and a one-entry list show that the message is built from the table, with no
  // separator after a lone mode.
  t.name = "home";
  t.enabled_modes = {M::outs};
  r = t.mode_for_counter(M::street_by_street, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "poker mode Street decision is disabled for table home; enabled modes: Outs");
}

TEST(PokerTable, ContractJsonBytes) {
  PokerTableProfile t = builtin_default_table();
  // The name mixes a two-byte UTF-8 letter with quotes: quotes must be escaped in the JSON, while
  // the letter must stay as it is.
  t.name = "h\u00f6me \"live\"";
  t.enabled_modes = {M::pot_odds, M::street_by_street};
  // One player keeps the expected text short. Its 0.10 tendency is written as 0.1, so trailing
  // zeros are dropped.
  t.players.resize(1);
  t.players[0].notes = "folds a lot";
  t.default_open_size_bb = 2.5;
  const std::string want =
      "{\"name\":\"h\u00f6me \\\"live\\\"\",\"game\":\"texas_holdem\",\"stakes\":\"1/3 live\","
      "\"max_players\":6,\"small_blind\":1,\"big_blind\":3,\"ante\":0,\"effective_stack_bb\":160,"
      "\"default_open_size_bb\":2.5,\"enabled_modes\":[\"pot_odds\",\"street_by_street\"],"
      "\"players\":[{\"name\":\"Nora\",\"archetype\":\"nit\",\"tendencies\":{\"vpip\":0.14,\"pfr\":0.1,"
      "\"three_bet\":0.04,\"limp_frequency\":0.03,\"call_vs_raise\":0.26,\"fold_to_three_bet\":0.72,"
      "\"cbet_flop\":0.45,\"fold_to_cbet\":0.64,\"turn_barrel\":0.18,\"river_bluff\":0.07,"
      "\"showdown_looseness\":0.3},\"notes\":\"folds a lot\"}]}";
  EXPECT_EQ(table_contract_json(t), want);
  // Non-ASCII is hashed as its UTF-8 bytes, unescaped.
  EXPECT_EQ(identity(t), fnv1a(want));

  PokerTableProfile b = builtin_default_table();
  std::string text = table_contract_json(b);
  EXPECT_TRUE(text.starts_with("{\"name\":\"default_1_3_live\",\"game\":\"texas_holdem\",\"stakes\":\"1/3 live\","
                               "\"max_players\":6,\"small_blind\":1,\"big_blind\":3,\"ante\":0,"
                               "\"effective_stack_bb\":160,\"default_open_size_bb\":4.0,\"enabled_modes\":["
                               "\"exploit_decision\",\"preflop_decision\",\"pot_odds\",\"board_texture\","
                               "\"outs\",\"range_read\",\"street_by_street\"],\"players\":[{\"name\":\"Nora\""));
  // Empty notes drop the key altogether, unlike the filled notes above. A whole number such as the
  // open size still prints as 4.0, not 4.
  EXPECT_EQ(text.find("notes"), std::string::npos);
  EXPECT_EQ(identity(b), fnv1a(text));
}

TEST(PokerTable, HashIsFnv1a) {
  // Published FNV-1a 64 test vectors, through the helper the tests use.
  EXPECT_EQ(fnv1a(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a("foobar"), 0x85944171f73967e8ULL);
}

TEST(PokerTable, IdentityFollowsEveryField) {
  const uint64_t base = identity(builtin_default_table());
  EXPECT_EQ(identity(builtin_default_table()), base);

  // The lambdas capture nothing, so they convert to plain function pointers.
  struct Change {
    const char* what;
    void (*apply)(PokerTableProfile&);
  };
  const Change changes[] = {
      {"one tendency", [](PokerTableProfile& t) { t.players[6].tendencies.turn_barrel = 0.19; }},
      {"notes", [](PokerTableProfile& t) { t.players[2].notes = "x"; }},
      {"mode order", [](PokerTableProfile& t) { std::swap(t.enabled_modes[0], t.enabled_modes[1]); }},
      {"player order", [](PokerTableProfile& t) { std::swap(t.players[0], t.players[1]); }},
      {"ante", [](PokerTableProfile& t) { t.ante = 1; }},
      {"open size", [](PokerTableProfile& t) { t.default_open_size_bb = 4.5; }},
      {"stakes", [](PokerTableProfile& t) { t.stakes = "1/3"; }},
  };
  // Each change goes onto a fresh table, so a differing hash can only come from that one edit. The
  // two swaps keep the same contents and show that list order counts.
  for (const auto& c : changes) {
    PokerTableProfile t = builtin_default_table();
    c.apply(t);
    EXPECT_NE(identity(t), base) << c.what;
  }
}

}  // namespace
}  // namespace kelpyard::poker
