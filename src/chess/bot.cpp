/*
 * Plays each candidate move on a copy of the position and adds up integer terms for it, with
 * piece_value as the common scale. choose_local_bot_move gathers the legal moves, then either
 * indexes into them by hash or hands each one to local_bot_move_score and keeps the best. The
 * position passed in is never changed, so moves can be scored independently.
 */
#include "chess/bot.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace kelpyard::chess_puzzle {

using chess_rules::Color;
using chess_rules::GameStatus;
using chess_rules::Move;
using chess_rules::MoveList;
using chess_rules::PieceKind;
using chess_rules::Position;

int32_t piece_value(PieceKind kind) {
  switch (kind) {
    case PieceKind::Pawn: return 100;
    case PieceKind::Knight: return 320;
    case PieceKind::Bishop: return 330;
    case PieceKind::Rook: return 500;
    case PieceKind::Queen: return 900;
    case PieceKind::King: break;
  }
  return 0;
}

namespace {

int32_t material(const Position& p, Color c) {
  int32_t sum = 0;
  for (PieceKind k : {PieceKind::Pawn, PieceKind::Knight, PieceKind::Bishop, PieceKind::Rook, PieceKind::Queen})
    sum += piece_value(k) * std::popcount(p.pieces(c, k));
  return sum;
}

}  // namespace

int32_t exposed_piece_penalty(const Position& after, Color mover) {
  MoveList legal;
  // It is the opponent's turn in `after`, so these are the replies. A defended piece counts like a
  // loose one, since the recapture is not looked at.
  after.legal_moves(legal);
  int32_t worst = 0;
  for (const Move& m : legal) {
    auto pc = after.piece_at(m.to);
    if (pc && pc->color == mover) worst = std::max(worst, piece_value(pc->kind));
  }
  return worst;
}

int32_t local_bot_move_score(const Position& before, const Move& move, uint8_t level) {
  int32_t L = std::clamp<int32_t>(level, 2, 8);
  Color mover = before.side_to_move();
  Position after = before.after(move);
  int32_t from = move.from, to = move.to;
  // A spread of 0 to 16 that separates otherwise equal moves: squares 12 and 28 give (36 + 28) %
  // 17 = 13.
  int32_t score = (from * 3 + to) % 17;

  GameStatus st = after.status();
  if (st == GameStatus::Checkmate) score += 100000;
  if (st == GameStatus::Stalemate) score -= 10000;
  // Taking a pawn adds 1200 at level 2; taking a queen adds 16200 at level 8.
  if (auto captured = before.piece_at(to)) score += piece_value(captured->kind) * (L + 10);
  if (move.promotion) score += 8 * piece_value(*move.promotion);
  if (after.in_check()) score += 4 * L + 35;
  if (L >= 3) {
    int32_t df = std::abs(chess_rules::file_of(to) - 3), dr = std::abs(chess_rules::rank_of(to) - 3);
    // From 24 on file 3, rank 3 down to -8 on file 7, rank 7.
    score += 24 - 4 * (df + dr);
  }
  if (L >= 4) {
    auto pc = before.piece_at(from);
    int back = mover == Color::White ? 0 : 7;
    if (pc && (pc->kind == PieceKind::Knight || pc->kind == PieceKind::Bishop) &&
        chess_rules::rank_of(from) == back && chess_rules::rank_of(to) != back)
      score += 36;
  }
  if (L >= 5) score += L * (material(after, mover) - material(after, chess_rules::opposite(mover)));
  if (L >= 7) score -= 2 * exposed_piece_penalty(after, mover);
  return score;
}

uint64_t local_bot_text_hash(std::string_view text) {
  uint64_t h = 0;
  for (unsigned char b : text) h = h * 31 + b;
  return h;
}

std::optional<Move> choose_local_bot_move(const Position& position, uint8_t level) {
  MoveList legal;
  position.legal_moves(legal);
  if (legal.empty()) return std::nullopt;
  if (level <= 1) return legal[local_bot_text_hash(position.fen()) % legal.size()];
  uint8_t L = std::min<uint8_t>(level, 8);
  std::optional<Move> best;
  int32_t best_score = 0;
  for (const Move& m : legal) {
    int32_t s = local_bot_move_score(position, m, L);
    // Testing `best` first lets a negative score win when nothing is held yet.
    if (!best || s >= best_score) {
      best = m;
      best_score = s;
    }
  }
  return best;
}

}  // namespace kelpyard::chess_puzzle
