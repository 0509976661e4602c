// The local bot's move chooser, part of the chess activity (namespace
// chess_puzzle). It looks one move ahead, is a pure function of the position
// and the level, and draws on no random source or clock: the same position at
// the same level always gives the same move. Level 1 picks a legal move by a
// hash of the position's FEN text; levels 2 to 8 score every legal move with
// terms that switch on as the level rises, and the last of equal best scores
// wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "chess/rules.h"

namespace kelpyard::chess_puzzle {

// pawn 100, knight 320, bishop 330, rook 500, queen 900, king 0.
int32_t piece_value(chess_rules::PieceKind kind);
// The largest value of a piece of `mover` that the side to move in `after`
// can capture with a legal move; 0 when none.
int32_t exposed_piece_penalty(const chess_rules::Position& after, chess_rules::Color mover);
// The score of a legal move at level 2..8 (clamped).
int32_t local_bot_move_score(const chess_rules::Position& before, const chess_rules::Move& move, uint8_t level);
// The bot's move, or nothing when the position has no legal move. Level 0
// reads as 1, above 8 as 8.
std::optional<chess_rules::Move> choose_local_bot_move(const chess_rules::Position& position, uint8_t level);
// h = h * 31 + byte over the text, wrapping: level 1's pick.
uint64_t local_bot_text_hash(std::string_view text);

}  // namespace kelpyard::chess_puzzle
