// Small facts of a chess session that several chess views share.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "chess/session.h"
#include "pane/app/session.h"

namespace kelpyard::pane::chess_detail {

// A finished session, or one whose solution is revealed.
inline bool is_over(const chess_puzzle::ChessSession& s) { return s.finished || s.view.reveal_solution; }
inline bool promotion_pending(const chess_puzzle::ChessSession& s) { return s.view.pending_promotion.has_value(); }
inline bool ascii_pieces(const chess_puzzle::ChessSession& s) {
  return s.view.piece_style == cli::ChessPiecesArg::Ascii;
}

// "Chess Tactics", "Local Bot", "Lichess AI".
std::string_view mode_name(const chess_puzzle::ChessSession& s);
// The local bot's level as shown (1 without a local-bot state) and its name
// ("casual preset" without a state).
unsigned bot_level(const chess_puzzle::ChessSession& s);
std::string bot_level_name(const chess_puzzle::ChessSession& s);
// "Terminal", "Classic", "Neon".
std::string_view skin_name(std::size_t skin_index);
// "mm:ss" of the session's whole elapsed seconds; minutes are not capped.
std::string elapsed_clock(const chess_puzzle::ChessSession& s, time::MonoInstant now);
// "e4-e5" of the last move, or `none`.
std::string last_move_text(const chess_puzzle::ChessSession& s, std::string_view none);
// The product name in six rows of letters (the last holds only descenders),
// all rows of one width.
const std::array<std::string_view, 6>& logo_rows();
// The puzzle's FEN line shown when the board cannot be built.
std::string fen_line(const chess_puzzle::ChessSession& s);

}  // namespace kelpyard::pane::chess_detail
