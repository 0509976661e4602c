// The built-in table and its roster of ten opponents, the mode rotation of a
// table, and the table identity that goes into every drill id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "poker/model.h"

namespace kelpyard::poker {

// The table used when the user has chosen none: "default_1_3_live".
PokerTableProfile builtin_default_table();
// Nora, Tara, Leo, Dave, Cal, Max, Finn, Rina, Sam, Shorty: one per archetype.
std::vector<PlayerProfile> builtin_players();
// Exploit first, then preflop, pot odds, board texture, outs, range read, street.
std::vector<PokerMode> default_enabled_modes();
// The eleven frequencies that belong to an archetype.
PlayerTendencies archetype_tendencies(PlayerArchetype archetype);

// The table's compact JSON text, as hashed for its identity.
std::string table_contract_json(const PokerTableProfile& table);
// 64-bit FNV-1a of the table's compact JSON.
Result<uint64_t> stable_table_contract_identity(const PokerTableProfile& table);

}  // namespace kelpyard::poker
