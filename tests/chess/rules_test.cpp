#include "chess/rules.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelpyard::chess_rules {
namespace {

Position fen(std::string_view text) {
  auto p = Position::from_fen(text);
  EXPECT_TRUE(p.has_value()) << text;
  return p ? *p : Position();
}

std::vector<std::string> uci_list(const Position& p) {
  std::vector<std::string> out;
  for (const Move& m : p.legal_moves()) out.push_back(to_uci(m));
  return out;
}

constexpr const char* kStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
constexpr const char* kKiwipete = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";

// Published node counts of the standard perft positions.
struct PerftCase {
  const char* name;
  const char* fen;
  std::vector<uint64_t> counts;  // depth 1, 2, ...
};

const std::vector<PerftCase>& perft_cases() {
  static const std::vector<PerftCase> cases = {
      {"start", kStartFen, {20, 400, 8902, 197281, 4865609}},
      {"kiwipete", kKiwipete, {48, 2039, 97862, 4085603}},
      {"position3", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", {14, 191, 2812, 43238, 674624}},
      {"position4", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
       {6, 264, 9467, 422333}},
      {"position4_mirrored", "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1",
       {6, 264, 9467, 422333}},
      {"position5", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", {44, 1486, 62379, 2103487}},
      {"position6", "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
       {46, 2079, 89890, 3894594}},
      // Small positions that stress en passant, castling through check and
      // promotion corner cases.
      // The capturing pawn is pinned along the rank once both pawns leave it.
      {"ep_rank_pin", "8/8/8/K2pP2r/8/8/8/7k w - d6 0 1", {6, 0, 0, 0, 55203}},
      // The en-passant capture removes the pawn that gives check.
      {"ep_captures_checker", "8/8/8/3k4/3pP3/8/8/4K3 b - e3 0 1", {8, 0, 0, 0, 15172}},
      {"promotion_race", "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", {24, 496, 9483, 182838, 3605103}},
      {"castling_rights", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", {26, 568, 13744, 314346}},
      // Kiwipete with the e5 knight, f3 queen and h3 pawn moved away.
      {"kiwipete_variant", "r3k2r/p1ppqpb1/bn2pnp1/3P4/1p3p2/P1N2N2/1PPBQPPP/R3K2R w KQkq - 0 1",
       {43, 0, 0, 3600428}},
  };
  return cases;
}

TEST(ChessPerft, MatchesPublishedCounts) {
  for (const auto& c : perft_cases()) {
    Position p = fen(c.fen);
    for (size_t d = 0; d < c.counts.size(); ++d)
      if (c.counts[d] != 0) {  // 0: depth not checked
        EXPECT_EQ(perft(p, int(d + 1)), c.counts[d]) << c.name << " depth " << d + 1;
      }
  }
}

// The counting shortcut at the leaves must agree with the listed moves.
TEST(ChessPerft, ListedMovesAgreeWithCount) {
  for (const auto& c : perft_cases()) {
    Position p = fen(c.fen);
    uint64_t n = 0;
    for (const Move& m : p.legal_moves()) n += perft(p.after(m), 1);
    if (c.counts.size() >= 2 && c.counts[1] != 0) {
      EXPECT_EQ(n, c.counts[1]) << c.name;
    }
  }
}

TEST(ChessFen, RoundTrips) {
  const char* cases[] = {
      kStartFen,
      kKiwipete,
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
      "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
      "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
      "4k3/8/8/8/8/8/8/4K3 b - - 99 120",
  };
  for (const char* f : cases) EXPECT_EQ(fen(f).fen(), f);
}

TEST(ChessFen, MoveCountersMayBeLeftOut) {
  EXPECT_EQ(fen("4k3/8/8/8/8/8/8/4K3 w - -").fen(), "4k3/8/8/8/8/8/8/4K3 w - - 0 1");
  EXPECT_EQ(fen("4k3/8/8/8/8/8/8/4K3 w - - 3").fen(), "4k3/8/8/8/8/8/8/4K3 w - - 3 1");
  EXPECT_EQ(fen("4k3/8/8/8/8/8/8/4K3 w - - 0 0").fen(), "4k3/8/8/8/8/8/8/4K3 w - - 0 1");
  EXPECT_EQ(fen("  4k3/8/8/8/8/8/8/4K3   w  -  -  0  1 ").fen(), "4k3/8/8/8/8/8/8/4K3 w - - 0 1");
}

// The en-passant field is written only when a capture there is legal; a
// square after a double push that no pawn can use is read but not written.
TEST(ChessFen, EnPassantFieldWrittenOnlyWhenCapturable) {
  Position p = fen("rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq g3 0 2");
  EXPECT_EQ(p.fen(), "rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq - 0 2");
  EXPECT_EQ(p.ep_square(), make_square(6, 2));

  Position s;
  Position after_e4 = s.after(*parse_uci("e2e4"));
  EXPECT_EQ(after_e4.fen(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
  // Pinned capturer: the field stays empty.
  EXPECT_EQ(fen("8/8/8/K2pP2r/8/8/8/7k w - d6 0 1").fen(), "8/8/8/K2pP2r/8/8/8/7k w - - 0 1");
  Position ep = fen("rnbqkbnr/pppppppp/8/4P3/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 2").after(*parse_uci("d7d5"));
  EXPECT_EQ(ep.fen(), "rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3");
}

TEST(ChessFen, RefusesBadText) {
  const char* cases[] = {
      "",
      "   ",
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR",               // no side
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w",             // no castling
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq",        // no en passant
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1",  // side
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 7",
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP w KQkq - 0 1",           // 7 ranks
      "rnbqkbnr/pppppppp/8/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",  // 9 ranks
      "rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",   // short rank
      "rnbqkbnr/ppppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", // long rank
      "rnbqkbnr/pppppppp/44/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", // adjacent digits
      "rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
      "rnbqkbnr/pppppppp/0/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
      "rnbqkbnr/ppppxppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",  // unknown piece
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkqK - 0 1", // repeated right
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KX - 0 1",
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e9 0 1",
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e3 0 1", // wrong rank for White to move
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e6 0 1", // no pawn that just moved
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - x 1",
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - -1 1",
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 99999999999",
      "rnbq1bnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQ - 0 1",    // no black king
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKKNR w KQkq - 0 1",  // two white kings
      "4k3/8/8/8/8/8/8/P3K3 w - - 0 1",                            // pawn on rank 1
      "P3k3/8/8/8/8/8/8/4K3 w - - 0 1",                            // pawn on rank 8
      "4k3/8/8/8/8/8/8/4K2R b - - 0 1",                            // white to have moved into... fine
      "4k3/4R3/8/8/8/8/8/4K3 w - - 0 1",                           // side not to move in check
      "4k3/8/8/8/8/8/8/4K3 w K - 0 1",                             // castling right without rook
      "4k3/8/8/8/8/8/8/3K3R w K - 0 1",                            // castling right without king
      "QQQQQQQQ/QQQQQQQQ/k7/8/8/8/8/K7 w - - 0 1",                 // 17 white pieces
  };
  for (const char* f : cases) {
    if (std::string_view(f) == "4k3/8/8/8/8/8/8/4K2R b - - 0 1") continue;  // legal, kept as a contrast
    auto p = Position::from_fen(f);
    ASSERT_FALSE(p.has_value()) << f;
    EXPECT_EQ(p.error().message(), "bad FEN") << f;
  }
  EXPECT_TRUE(Position::from_fen("4k3/8/8/8/8/8/8/4K2R b - - 0 1").has_value());
}

// The order of legal moves: kinds pawn..king, ascending from-square, pinned
// pieces after unpinned ones, destinations ascending, promotions Q R B N, en
// passant after all other pawn moves, castling among king moves by square.
TEST(ChessOrder, StartPosition) {
  std::vector<std::string> want = {"a2a3", "a2a4", "b2b3", "b2b4", "c2c3", "c2c4", "d2d3",
                                   "d2d4", "e2e3", "e2e4", "f2f3", "f2f4", "g2g3", "g2g4",
                                   "h2h3", "h2h4", "b1a3", "b1c3", "g1f3", "g1h3"};
  EXPECT_EQ(uci_list(Position()), want);
}

TEST(ChessOrder, BlackPawnDestinationsAscend) {
  // Black pawn on e7 with captures on d6 and f6: destinations by ascending
  // square are e5, d6, e6, f6.
  Position p = fen("4k3/4p3/3R1R2/8/8/8/8/4K3 b - - 0 1");
  auto moves = uci_list(p);
  ASSERT_GE(moves.size(), 4u);
  std::vector<std::string> pawn(moves.begin(), moves.begin() + 4);
  EXPECT_EQ(pawn, (std::vector<std::string>{"e7e5", "e7d6", "e7e6", "e7f6"}));
}

TEST(ChessOrder, PromotionsEnPassantAndCastling) {
  // White pawns e5 (may take d6 en passant) and b7 (promotes by push and by
  // capture on a8); rooks a1 and h1 with both castling rights.
  Position p = fen("r3k3/1P6/8/3pP3/8/8/8/R3K2R w KQ d6 0 1");
  std::vector<std::string> want = {
      "e5e6",  // pawns by square: e5 (36) before b7 (49)
      "b7a8q", "b7a8r", "b7a8b", "b7a8n", "b7b8q", "b7b8r", "b7b8b", "b7b8n",
      "e5d6",  // en passant after every other pawn move
      "a1b1", "a1c1", "a1d1", "a1a2", "a1a3", "a1a4", "a1a5", "a1a6", "a1a7", "a1a8",
      "h1f1", "h1g1", "h1h2", "h1h3", "h1h4", "h1h5", "h1h6", "h1h7", "h1h8",
      // castling to c1 and g1 sits among the king's destinations by square
      "e1c1", "e1d1", "e1f1", "e1g1", "e1d2", "e1e2", "e1f2"};
  EXPECT_EQ(uci_list(p), want);
}

TEST(ChessOrder, PinnedPiecesComeAfterUnpinned) {
  // Bishops b2 (free), d2 (pinned by the a5 queen, may slide along the pin)
  // and e2 (pinned by the e8 rook, no move).
  Position p = fen("4r1k1/8/8/q7/8/8/1B1BB3/4K3 w - - 0 1");
  std::vector<std::string> bishops;
  for (const auto& m : uci_list(p))
    if (m.substr(0, 2) != "e1") bishops.push_back(m);
  std::vector<std::string> want = {"b2a1", "b2c1", "b2a3", "b2c3", "b2d4", "b2e5", "b2f6", "b2g7",
                                   "b2h8", "d2c3", "d2b4", "d2a5"};
  EXPECT_EQ(bishops, want);

  // A pinned pawn (d2, pinned by the b4 bishop) comes after an unpinned pawn
  // on a higher square (h2); it has no move here, the h-pawn goes first.
  Position r = fen("4k3/8/8/8/1b6/8/3P3P/4K3 w - - 0 1");
  auto rm = uci_list(r);
  ASSERT_GE(rm.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(rm.begin(), rm.begin() + 2),
            (std::vector<std::string>{"h2h3", "h2h4"}));
  // A pinned pawn that can capture its pinner is listed after the free pawn.
  Position s = fen("4k3/8/8/8/8/2b5/3P3P/4K3 w - - 0 1");
  EXPECT_EQ(uci_list(s), (std::vector<std::string>{"h2h3", "h2h4", "d2c3", "e1d1", "e1f1", "e1e2",
                                                   "e1f2"}));
}

TEST(ChessOrder, DoubleCheckGivesOnlyKingMoves) {
  Position p = fen("4k3/8/8/8/1b6/8/3P4/r3K3 w - - 0 1");  // rook a1 and bishop b4 both check
  for (const auto& m : uci_list(p)) EXPECT_EQ(m.substr(0, 2), "e1") << m;
  EXPECT_EQ(uci_list(p), (std::vector<std::string>{"e1e2", "e1f2"}));
}

TEST(ChessStatus, CheckMateAndStalemate) {
  Position mate = fen("rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3");
  EXPECT_TRUE(mate.in_check());
  EXPECT_EQ(mate.status(), GameStatus::Checkmate);
  EXPECT_EQ(mate.king_square(Color::White), 4);
  EXPECT_TRUE(mate.legal_moves().empty());

  Position stale = fen("7k/5Q2/8/8/8/8/8/6K1 b - - 0 1");
  EXPECT_FALSE(stale.in_check());
  EXPECT_EQ(stale.status(), GameStatus::Stalemate);

  EXPECT_EQ(Position().status(), GameStatus::Ongoing);
  EXPECT_FALSE(Position().in_check());
}

TEST(ChessPlay, CastlingMovesRookAndClearsRights) {
  Position p = fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
  Position a = p.after(*parse_uci("e1g1"));
  EXPECT_EQ(a.fen(), "r3k2r/8/8/8/8/8/8/R4RK1 b kq - 1 1");
  Position b = a.after(*parse_uci("e8c8"));
  EXPECT_EQ(b.fen(), "2kr3r/8/8/8/8/8/8/R4RK1 w - - 2 2");
  // Capturing a rook on its square removes the other side's right.
  Position c = fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1").after(*parse_uci("a1a8"));
  EXPECT_EQ(c.fen(), "R3k2r/8/8/8/8/8/8/4K2R b Kk - 0 1");
}

TEST(ChessPlay, EnPassantAndPromotion) {
  Position p = fen("rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3");
  EXPECT_EQ(p.after(*parse_uci("e5d6")).fen(), "rnbqkbnr/ppp1pppp/3P4/8/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 3");
  Position q = fen("4k3/1P6/8/8/8/8/8/4K3 w - - 5 40");
  EXPECT_EQ(q.after(*parse_uci("b7b8n")).fen(), "1N2k3/8/8/8/8/8/8/4K3 b - - 0 40");
  EXPECT_FALSE(q.play(*parse_uci("b7b8")).has_value());  // a promotion must name its piece
  EXPECT_FALSE(q.play(*parse_uci("e1e3")).has_value());
}

// A move from a position whose counters are at the largest the reader takes
// keeps them there, so the position it gives still reads back.
TEST(ChessPlay, MoveCountersStopAtTheLargestTheReaderTakes) {
  Position p = fen("6k1/5ppp/8/8/8/8/5PPP/R5K1 b - - 100000 100000");
  Position a = p.after(*parse_uci("g8f8"));
  EXPECT_EQ(a.fen(), "5k2/5ppp/8/8/8/8/5PPP/R5K1 w - - 100000 100000");
  EXPECT_TRUE(Position::from_fen(a.fen()).has_value());
  Position b = fen("6k1/5ppp/8/8/8/8/5PPP/R5K1 b - - 99999 99999").after(*parse_uci("g8f8"));
  EXPECT_EQ(b.fen(), "5k2/5ppp/8/8/8/8/5PPP/R5K1 w - - 100000 100000");
}

TEST(ChessNotation, UciReader) {
  struct Case {
    const char* text;
    const char* want;  // nullptr: refused
  };
  const Case cases[] = {
      {"e2e4", "e2e4"}, {"e7e8q", "e7e8q"}, {"a7b8n", "a7b8n"}, {"h1a8", "h1a8"},
      {"e2-e4", nullptr}, {"E2E4", nullptr}, {"e2e4Q", nullptr}, {"e7e8k", nullptr},
      {"e2e9", nullptr}, {"i2e4", nullptr}, {"e2e2", nullptr}, {"0000", nullptr},
      {"e2e", nullptr}, {"e2e4qq", nullptr}, {"", nullptr}, {" e2e4", nullptr},
  };
  for (const auto& c : cases) {
    auto m = parse_uci(c.text);
    if (c.want) {
      ASSERT_TRUE(m.has_value()) << c.text;
      EXPECT_EQ(to_uci(*m), c.want);
    } else {
      EXPECT_FALSE(m.has_value()) << c.text;
    }
  }
}

TEST(ChessNotation, SanReader) {
  struct Case {
    const char* fen;
    const char* text;
    const char* want;  // UCI, or nullptr when refused
  };
  const char* promo = "r3k3/1P6/8/8/8/8/8/4K2R w K - 0 1";
  const char* knights = "4k3/8/8/8/8/2N3N1/8/N3K3 w - - 0 1";
  const Case cases[] = {
      {kStartFen, "Nf3", "g1f3"},
      {kStartFen, "e4", "e2e4"},
      {kStartFen, "e4+", "e2e4"},  // markers are not checked
      {kStartFen, "Ng1f3", "g1f3"},
      {kStartFen, "Ngf3", "g1f3"},
      {kStartFen, "N1f3", "g1f3"},
      {kStartFen, "Nxf3", "g1f3"},
      {kStartFen, "nf3", nullptr},
      {kStartFen, "Pe4", nullptr},
      {kStartFen, "e5", nullptr},
      {kStartFen, "Nf3!", nullptr},
      {kStartFen, "Nf3++", nullptr},
      {kStartFen, "O-O", nullptr},
      {kStartFen, "", nullptr},
      {kStartFen, "Kf1", nullptr},
      {promo, "b8=Q", "b7b8q"},
      {promo, "b8=N", "b7b8n"},
      {promo, "bxa8=R+", "b7a8r"},
      {promo, "b8", nullptr},  // the reader needs "="; move entry adds it
      {promo, "b8=K", nullptr},
      {promo, "b8=X", nullptr},
      {promo, "b8Q", nullptr},
      {promo, "O-O", "e1g1"},
      {promo, "0-0", nullptr},
      {promo, "o-o", nullptr},
      {promo, "O-O-O", nullptr},
      {promo, "Kg1", nullptr},  // castling only as O-O
      {knights, "Ne4", nullptr},  // ambiguous: c3 and g3
      {knights, "Nb5", "c3b5"},
      {knights, "Ne2", nullptr},  // ambiguous: c3 and g3
      {knights, "Nce2", "c3e2"},
      {knights, "Ng3e4", "g3e4"},
      {knights, "Nb3", "a1b3"},
      {"4k3/8/8/8/8/N7/8/N3K3 w - - 0 1", "Nb1", "a3b1"},
      {"4k3/8/8/8/8/N7/8/N3K3 w - - 0 1", "Nc2", nullptr},   // a1 and a3 both reach c2
      {"4k3/8/8/8/8/N7/8/N3K3 w - - 0 1", "Nac2", nullptr},  // the file does not separate them
      {"4k3/8/8/8/8/N7/8/N3K3 w - - 0 1", "N1c2", "a1c2"},
      {"4k3/8/8/8/8/N7/8/N3K3 w - - 0 1", "N3b1", "a3b1"},
      {"rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3", "exd6", "e5d6"},
      {"rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3", "ed6", "e5d6"},
  };
  for (const auto& c : cases) {
    Position p = fen(c.fen);
    auto m = parse_san(p, c.text);
    std::string label = std::string(c.fen) + " / " + c.text;
    if (c.want) {
      ASSERT_TRUE(m.has_value()) << label;
      EXPECT_EQ(to_uci(*m), c.want) << label;
    } else {
      EXPECT_FALSE(m.has_value()) << label << " gave " << (m ? to_uci(*m) : "");
    }
  }
}

TEST(ChessNotation, SanWriterReadsBack) {
  // Every legal move's SAN reads back as the same move, in positions full of
  // ambiguity, promotions, castling and en passant.
  const char* fens[] = {kStartFen, kKiwipete, "r3k3/1P6/8/8/8/8/8/4K2R w K - 0 1",
                        "4k3/8/8/8/8/N7/8/N3K3 w - - 0 1",
                        "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
                        "rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3",
                        "1k6/8/8/8/Q2Q4/8/8/Q3K3 w - - 0 1"};
  for (const char* f : fens) {
    Position p = fen(f);
    for (const Move& m : p.legal_moves()) {
      std::string san = to_san(p, m);
      auto back = parse_san(p, san);
      ASSERT_TRUE(back.has_value()) << f << " " << san;
      EXPECT_EQ(*back, m) << f << " " << san;
    }
  }
  EXPECT_EQ(to_san(fen("rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq g3 0 2"),
                   *parse_uci("d8h4")),
            "Qh4#");
  // a4-d1: d4 and a1 reach d1 too, sharing the rank and the file.
  EXPECT_EQ(to_san(fen("1k6/8/8/8/Q2Q4/8/8/Q3K3 w - - 0 1"), *parse_uci("a4d1")), "Qa4d1");
  EXPECT_EQ(to_san(fen("1k6/8/8/8/Q2Q4/8/8/Q3K3 w - - 0 1"), *parse_uci("a1c3")), "Qac3");
  EXPECT_EQ(to_san(fen("1k6/8/8/8/Q2Q4/8/8/Q3K3 w - - 0 1"), *parse_uci("a1a2")), "Q1a2");
}

// Random games from the test positions: every reachable position must write a
// FEN that reads back to the same position, and its move lists must agree.
TEST(ChessRandomised, PlayoutsKeepPositionsConsistent) {
  std::mt19937_64 rng(12345);
  for (const auto& c : perft_cases()) {
    for (int game = 0; game < 40; ++game) {
      Position p = fen(c.fen);
      for (int ply = 0; ply < 120; ++ply) {
        MoveList l = p.legal_moves();
        auto back = Position::from_fen(p.fen());
        ASSERT_TRUE(back.has_value()) << p.fen();
        EXPECT_EQ(back->fen(), p.fen());
        EXPECT_EQ(back->legal_moves().size(), l.size()) << p.fen();
        EXPECT_EQ(perft(p, 1), l.size());
        if (l.empty()) break;
        p = p.after(l[rng() % l.size()]);
      }
    }
  }
}

// Random text must never crash the readers and anything accepted must be
// sound: a FEN that reads writes text that reads again.
TEST(ChessRandomised, ReadersSurviveGarbage) {
  std::mt19937_64 rng(777);
  const std::string alphabet = "rnbqkpRNBQKP12345678/ wb-KQkqabcdefgh0123456789x=+#O";
  std::vector<std::string> seeds = {kStartFen, kKiwipete, "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"};
  for (int i = 0; i < 20000; ++i) {
    std::string s = seeds[rng() % seeds.size()];
    int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      size_t pos = s.empty() ? 0 : rng() % s.size();
      switch (rng() % 4) {
        case 0: if (!s.empty()) s[pos] = alphabet[rng() % alphabet.size()]; break;
        case 1: s.insert(s.begin() + pos, alphabet[rng() % alphabet.size()]); break;
        case 2: if (!s.empty()) s.erase(s.begin() + pos); break;
        case 3: s.insert(s.begin() + pos, char(rng() % 256)); break;
      }
    }
    auto p = Position::from_fen(s);
    if (!p) continue;
    auto again = Position::from_fen(p->fen());
    ASSERT_TRUE(again.has_value()) << s;
    EXPECT_EQ(again->fen(), p->fen());
    MoveList l = p->legal_moves();
    for (const Move& m : l) (void)p->after(m).fen();
    (void)perft(*p, 2);
  }
  Position start;
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    size_t len = rng() % 9;
    for (size_t k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
    if (auto m = parse_san(start, s)) {
      EXPECT_TRUE(start.is_legal(*m)) << s;
    }
    (void)parse_uci(s);
  }
}

}  // namespace
}  // namespace kelpyard::chess_rules
