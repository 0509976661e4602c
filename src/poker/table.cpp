/*
 * Supplies the built-in table and its opponents, picks the mode for a counter value, and hashes a
 * table into a 64-bit identity. The default table is assembled from the roster and the mode list,
 * with each player's frequencies looked up by archetype in one constant matrix. The mode list is
 * also what the rotation walks, so its order decides which mode a counter yields. Nothing here
 * holds mutable state.
 */
#include "poker/table.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/core.h>

#include "base/json.h"

namespace kelpyard::poker {

namespace {

// One row per archetype, in archetype order; columns in tendency order.
constexpr std::array<PlayerTendencies, 10> kArchetypeTendencies{{
    {0.14, 0.10, 0.04, 0.03, 0.26, 0.72, 0.45, 0.64, 0.18, 0.07, 0.30},  // nit
    {0.22, 0.17, 0.07, 0.04, 0.34, 0.58, 0.62, 0.48, 0.36, 0.16, 0.40},  // tight_aggressive
    {0.38, 0.27, 0.12, 0.07, 0.40, 0.45, 0.74, 0.38, 0.50, 0.32, 0.46},  // loose_aggressive
    {0.52, 0.08, 0.02, 0.42, 0.68, 0.24, 0.28, 0.32, 0.14, 0.05, 0.72},  // loose_passive
    {0.58, 0.11, 0.03, 0.34, 0.74, 0.18, 0.34, 0.18, 0.18, 0.04, 0.82},  // calling_station
    {0.64, 0.42, 0.20, 0.16, 0.52, 0.30, 0.82, 0.28, 0.66, 0.45, 0.58},  // maniac
    {0.30, 0.16, 0.05, 0.10, 0.36, 0.55, 0.38, 0.72, 0.18, 0.08, 0.28},  // fit_or_fold
    {0.31, 0.20, 0.08, 0.06, 0.48, 0.40, 0.56, 0.30, 0.38, 0.18, 0.62},  // sticky_reg
    {0.48, 0.18, 0.06, 0.26, 0.58, 0.30, 0.46, 0.34, 0.30, 0.22, 0.68},  // splashy_home_game
    {0.36, 0.24, 0.15, 0.12, 0.42, 0.28, 0.55, 0.40, 0.36, 0.24, 0.54},  // short_stack_gambler
}};

struct RosterEntry {
  std::string_view name;
  PlayerArchetype archetype;
};

// Ties a name to an archetype only; the numbers stay in the matrix above, so a frequency is
// changed in one place. The order here becomes the order of the table's players.
constexpr std::array<RosterEntry, 10> kRoster{{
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
}};

}  // namespace

// The enum value is the row number and the subscript is not bounds-checked, so a new archetype
// needs its row at the matching position.
PlayerTendencies archetype_tendencies(PlayerArchetype archetype) {
  return kArchetypeTendencies[enum_index(archetype)];
}

std::vector<PlayerProfile> builtin_players() {
  std::vector<PlayerProfile> players;
  players.reserve(kRoster.size());
  for (const auto& entry : kRoster) {
    players.push_back(PlayerProfile{std::string(entry.name), entry.archetype,
                                    archetype_tendencies(entry.archetype), std::string()});
  }
  return players;
}

std::vector<PokerMode> default_enabled_modes() {
  return {PokerMode::exploit_decision, PokerMode::preflop_decision, PokerMode::pot_odds,
          PokerMode::board_texture,    PokerMode::outs,             PokerMode::range_read,
          PokerMode::street_by_street};
}

// The numbers have to satisfy PokerTableProfile::validate: an open of 4.0 needs 16 of the 160 big
// blinds, and 160 * 3 = 480 chips a seat makes 2880 for six.
PokerTableProfile builtin_default_table() {
  PokerTableProfile t;
  t.name = "default_1_3_live";
  t.game = "texas_holdem";
  t.stakes = "1/3 live";
  t.max_players = 6;
  t.small_blind = 1;
  t.big_blind = 3;
  t.ante = 0;
  t.effective_stack_bb = 160;
  t.default_open_size_bb = 4.0;
  t.enabled_modes = default_enabled_modes();
  t.players = builtin_players();
  return t;
}

Result<PokerMode> PokerTableProfile::mode_for_counter(std::optional<PokerMode> requested,
                                                      uint64_t counter) const {
  if (!requested) {
    // Validated tables always enable a mode; an empty list is a caller's bug,
    // reported rather than divided by.
    if (enabled_modes.empty()) {
      return failf("poker table {} has no enabled modes", name);
    }
    // With the seven default modes, counter 9 gives 9 % 7 = 2, the third entry, pot_odds.
    return enabled_modes[static_cast<size_t>(counter % enabled_modes.size())];
  }
  // An explicit request ignores the counter and is not swapped for another mode: it is either
  // enabled or an error listing the choices.
  if (std::find(enabled_modes.begin(), enabled_modes.end(), *requested) != enabled_modes.end()) {
    return *requested;
  }
  std::string labels;
  for (size_t i = 0; i < enabled_modes.size(); ++i) {
    if (i > 0) labels += ", ";
    labels += mode_label(enabled_modes[i]);
  }
  return failf("poker mode {} is disabled for table {}; enabled modes: {}", mode_label(*requested),
               name, labels);
}

std::string table_contract_json(const PokerTableProfile& table) {
  return compact_json(table);
}

Result<uint64_t> stable_table_contract_identity(const PokerTableProfile& table) {
  std::string text;
  try {
    text = table_contract_json(table);
  } catch (const std::exception& e) {
    return fail(Error(e.what()).context("failed to encode poker table identity"));
  }
  uint64_t hash = 0xcbf29ce484222325ULL;
  // Read as unsigned char because a negative char would sign-extend and flip the upper hash bits
  // too. The multiplication wraps modulo 2^64, as the hash intends.
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace kelpyard::poker
