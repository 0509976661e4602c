// How a chess session is played. Its own header so that the sidecar's state
// enumerations can name it without pulling in the whole session model.
#pragma once

#include <cstdint>

namespace kelpyard::chess_puzzle {

enum class ChessMode : std::uint8_t { puzzle = 0, local_bot = 1, lichess_ai = 2 };

}  // namespace kelpyard::chess_puzzle
