// Deterministic drill generation: a table, an optional fixed mode, a seed and a
// counter give one complete hold'em decision drill, byte for byte the same on
// every machine. Also the trainer options the sidecar builds once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "poker/model.h"

namespace kelpyard::poker {

inline constexpr uint32_t kMaxGenerationAttempts = 4096;

Result<PokerDrill> try_generate_drill_with_options(uint64_t seed, uint64_t counter,
                                                   const PokerTrainerOptions& options);
// For callers holding validated options; a failure ends the process.
PokerDrill generate_drill_with_options(uint64_t seed, uint64_t counter,
                                       const PokerTrainerOptions& options);

// The word of a mode inside a drill id: "pot-odds", "preflop", ...
std::string_view mode_slug(PokerMode mode);
// Occurrence of a drill: the counter when the mode is fixed, else counter
// divided by the number of enabled modes.
uint64_t drill_occurrence(const PokerTableProfile& table, std::optional<PokerMode> fixed,
                          uint64_t counter);
// Street of a drill of this mode and occurrence.
PokerStreet street_for_mode(PokerMode mode, uint64_t occurrence);
// Positions seated at a table of 2..6 players, in preflop acting order.
std::vector<PokerPosition> seat_layout(uint8_t max_players);

// The SplitMix64 stream every random choice of a drill comes from.
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t state) : state_(state) {}
  uint64_t next();

 private:
  uint64_t state_;
};

// Ledger steps of a spot under construction.
Status record_commitment(std::vector<PokerSeat>& seats, std::vector<PokerActionEvent>& history,
                         PokerStreet current_street, PokerPosition position,
                         PokerStreet event_street, PokerActionKind kind, uint32_t amount);
Status record_to(std::vector<PokerSeat>& seats, std::vector<PokerActionEvent>& history,
                 PokerPosition position, uint32_t target);
Status record_folds(std::vector<PokerSeat>& seats, std::vector<PokerActionEvent>& history,
                    const std::vector<PokerPosition>& positions);

std::optional<std::vector<PokerCard>> fill_board_from_pool(std::vector<PokerCard> board,
                                                           const std::vector<PokerCard>& pool,
                                                           size_t n);
// A board of n cards (3..5) that has the trait exactly when `present`, built
// from the cards not in the hero's hand in a fixed order.
Result<std::vector<PokerCard>> deterministic_board_for_trait(PokerBoardTrait trait, bool present,
                                                             const HoleCards& hero, size_t n);

// Trainer options: the built-in table unless a table is chosen. Profile
// tables (a catalog id or a profile file) are refused until the profile
// catalog exists.
Result<PokerTrainerOptions> load_options(std::optional<std::string_view> table_id,
                                         std::optional<PokerMode> mode,
                                         std::optional<std::filesystem::path> profile_file);

inline constexpr std::string_view kBuiltinTableId = "default_1_3_live";

}  // namespace kelpyard::poker
