// The commercial-proof mode's own pieces beside its entry (`run_commercial_proof`
// in modes.h): the fixtures its flows play.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace kelpyard::e2e {

// The typing text the proof's typing fixture holds and its typing plan types.
inline constexpr const char* kProofTypingText = "Small checks keep difficult work moving.";

struct ProofFixtures {
  std::filesystem::path typing;  // proof-typing.json
  std::filesystem::path quiz;    // proof-quiz.json
  std::filesystem::path chess;   // proof-chess.json
  std::filesystem::path events;  // proof-events.tsv
};

// Writes the four fixtures into the scratch directory (never the output
// directory), in the order typing, quiz, chess, events: compact JSON with the
// keys in the order the deck and puzzle readers name them, and one PreToolUse
// hook event stamped with the time of writing.
Result<ProofFixtures> write_proof_fixtures(const std::filesystem::path& scratch_dir);

}  // namespace kelpyard::e2e
