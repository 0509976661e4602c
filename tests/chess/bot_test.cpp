#include "chess/bot.h"

#include <string>

#include <gtest/gtest.h>

namespace kelpyard::chess_puzzle {
namespace {

using chess_rules::Move;
using chess_rules::parse_uci;
using chess_rules::PieceKind;
using chess_rules::Position;
using chess_rules::to_uci;

Position fen(const char* text) {
  auto p = Position::from_fen(text);
  EXPECT_TRUE(p.has_value()) << text;
  return p ? *p : Position();
}

Move uci(const char* text) { return *parse_uci(text); }

TEST(ChessBot, PieceValues) {
  EXPECT_EQ(piece_value(PieceKind::Pawn), 100);
  EXPECT_EQ(piece_value(PieceKind::Knight), 320);
  EXPECT_EQ(piece_value(PieceKind::Bishop), 330);
  EXPECT_EQ(piece_value(PieceKind::Rook), 500);
  EXPECT_EQ(piece_value(PieceKind::Queen), 900);
  EXPECT_EQ(piece_value(PieceKind::King), 0);
}

TEST(ChessBot, TextHash) {
  EXPECT_EQ(local_bot_text_hash("abc"), 96354u);
  EXPECT_EQ(local_bot_text_hash(""), 0u);
  EXPECT_EQ(local_bot_text_hash("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1") % 20, 12u);
}

// The start position's picks by level, as the level table scores them.
TEST(ChessBot, StartPositionPicksByLevel) {
  Position start;
  struct Case {
    uint8_t level;
    const char* want;
  };
  const Case cases[] = {
      {0, "g2g3"},   {1, "g2g3"},   // the FEN hash mod 20 is 12
      {2, "c2c3"},                  // only the order term differs; c2c3 ties a2a4 and comes later
      {3, "e2e4"},                  // d2d4 and e2e4 both 33; e2e4 later
      {4, "b1c3"},   {5, "b1c3"},   {6, "b1c3"}, {7, "b1c3"}, {8, "b1c3"},
      {9, "b1c3"},   {255, "b1c3"},
  };
  for (const auto& c : cases) {
    auto m = choose_local_bot_move(start, c.level);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(to_uci(*m), c.want) << "level " << int(c.level);
  }
  EXPECT_EQ(local_bot_move_score(start, uci("a2a4"), 2), 14);
  EXPECT_EQ(local_bot_move_score(start, uci("c2c3"), 2), 14);
  EXPECT_EQ(local_bot_move_score(start, uci("d2d4"), 3), 33);
  EXPECT_EQ(local_bot_move_score(start, uci("e2e4"), 3), 33);
  EXPECT_EQ(local_bot_move_score(start, uci("b1c3"), 4), 56);
  EXPECT_EQ(local_bot_move_score(start, uci("b1c3"), 8), 56);
}

TEST(ChessBot, NoLegalMoveGivesNothing) {
  Position mate = fen("rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3");
  Position stale = fen("7k/5Q2/8/8/8/8/8/6K1 b - - 0 1");
  for (uint8_t level : {0, 1, 2, 5, 8, 200}) {
    EXPECT_FALSE(choose_local_bot_move(mate, level).has_value());
    EXPECT_FALSE(choose_local_bot_move(stale, level).has_value());
  }
}

TEST(ChessBot, MateAndStalemateTerms) {
  // Ra8 mates; Qb6 would stalemate the h8 king... use separate positions.
  Position back_rank = fen("6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1");
  int32_t mate = local_bot_move_score(back_rank, uci("a1a8"), 2);
  int32_t quiet = local_bot_move_score(back_rank, uci("a1a7"), 2);
  // a1a8: order (0 + 56) % 17 = 5, check 4*2+35 = 43, mate 100000.
  EXPECT_EQ(mate, 5 + 43 + 100000);
  // a1a7: order (0 + 48) % 17 = 14.
  EXPECT_EQ(quiet, 14);
  for (uint8_t level = 2; level <= 8; ++level)
    EXPECT_EQ(to_uci(*choose_local_bot_move(back_rank, level)), "a1a8") << int(level);

  // Qg6 leaves the h8 king without a move and not in check.
  Position s = fen("7k/8/8/6Q1/8/8/8/5K2 w - - 0 1");
  int32_t stalemating = local_bot_move_score(s, uci("g5g6"), 2);
  // g5g6: order (38 * 3 + 46) % 17 = 7; stalemate -10000.
  EXPECT_EQ(stalemating, 7 - 10000);
  for (uint8_t level = 2; level <= 8; ++level)
    EXPECT_NE(to_uci(*choose_local_bot_move(s, level)), "g5g6") << int(level);
}

TEST(ChessBot, PromotionAndCaptureTerms) {
  // The a7 pawn promotes on a8 or takes the rook on b8; the black king on e8.
  Position p = fen("1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1");
  // Same from- and to-square: only the promotion term differs (8 x value).
  int32_t q = local_bot_move_score(p, uci("a7a8q"), 2);
  EXPECT_EQ(q - local_bot_move_score(p, uci("a7a8r"), 2), 7200 - 4000);
  EXPECT_EQ(q - local_bot_move_score(p, uci("a7a8b"), 2), 7200 - 2640);
  EXPECT_EQ(q - local_bot_move_score(p, uci("a7a8n"), 2), 7200 - 2560);
  // a7xb8=Q: order (48 * 3 + 57) % 17 = 14, capture 500 x 12, promotion
  // 7200, and the queen on b8 checks e8 along the rank: 4 x 2 + 35.
  EXPECT_EQ(local_bot_move_score(p, uci("a7b8q"), 2), 14 + 6000 + 7200 + 43);
  // a7-a8=Q: order (48 * 3 + 56) % 17 = 13, promotion 7200, no check (b8 blocks).
  EXPECT_EQ(q, 13 + 7200);
  EXPECT_EQ(to_uci(*choose_local_bot_move(p, 2)), "a7b8q");
}

TEST(ChessBot, LevelSevenAvoidsLeavingTheQueenEnPrise) {
  // White queen d1; Qd1-d5 walks into the c6 pawn... a pawn on e6 guards d5.
  Position p = fen("4k3/8/4p3/8/8/8/8/3QK3 w - - 0 1");
  Position after = p.after(uci("d1d5"));
  EXPECT_EQ(exposed_piece_penalty(after, chess_rules::Color::White), 900);
  int32_t l6 = local_bot_move_score(p, uci("d1d5"), 6);
  int32_t l7 = local_bot_move_score(p, uci("d1d5"), 7);
  // Level 7 adds 2 * 900 of penalty, plus the level's own larger factors.
  int32_t centre = 24 - 4 * (0 + 1);
  int32_t order = (3 * 3 + 35) % 17;
  int32_t material6 = 6 * (900 - 100), material7 = 7 * (900 - 100);
  EXPECT_EQ(l6, order + centre + material6);
  EXPECT_EQ(l7, order + centre + material7 - 1800);
  EXPECT_NE(to_uci(*choose_local_bot_move(p, 7)), "d1d5");
}

TEST(ChessBot, EnPassantEarnsNoCaptureTermButChangesMaterial) {
  Position p = fen("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1");
  Move ep = uci("e5d6");
  int32_t l2 = local_bot_move_score(p, ep, 2);
  EXPECT_EQ(l2, (36 * 3 + 43) % 17);  // order only: the d6 square was empty
  int32_t l5 = local_bot_move_score(p, ep, 5);
  int32_t centre = 24 - 4 * (0 + 2);
  EXPECT_EQ(l5, (36 * 3 + 43) % 17 + centre + 5 * 100);
}

TEST(ChessBot, SamePositionSameMove) {
  Position p = fen("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
  for (uint8_t level = 1; level <= 8; ++level) {
    auto a = choose_local_bot_move(p, level);
    auto b = choose_local_bot_move(p, level);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_TRUE(p.is_legal(*a));
  }
}

}  // namespace
}  // namespace kelpyard::chess_puzzle
