/*
 * Exercises the chess puzzle code from the outside: reading moves, querying positions, driving a
 * session through typed text or board cursor, and loading, checking and importing puzzle packs.
 * Session tests build a puzzle or bot game with the small helpers below, feed it keys or cursor
 * steps, submit, and compare status text, counters and view state. One session usually runs
 * through a whole scenario, so its assertions depend on the order of the steps before them. Bot
 * and Lichess tests write into the session's state directly to reach late stages in one move. Pack
 * and CSV tests write their inputs into a scratch directory and read results back through the
 * loader.
 */
#include "chess/command.h"
#include "chess/session.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <unordered_set>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "chess/bot.h"
#include "support/scratch.h"

namespace kelpyard::chess_puzzle {

// Readable squares in failure messages.
// Inline: the chess tests share one program, and gtest finds it beside the type.
inline void PrintTo(const SquareCoord& s, std::ostream* os) { *os << s.display(); }

namespace {

namespace fs = std::filesystem;
using chess_rules::parse_uci;
using chess_rules::to_uci;

// Serves as input and also as an expected value: boards and puzzles that begin a normal game must
// print exactly this text, including both move counters.
constexpr const char* kStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Uses EXPECT rather than ASSERT because a function that returns a value cannot use gtest's fatal
// assertions. A mistyped FEN is therefore recorded as a failure and the caller goes on with a
// default Position, so later failures in that test may be mere consequences.
Position fen(const char* text) {
  auto p = Position::from_fen(text);
  EXPECT_TRUE(p.has_value()) << text;
  return p ? *p : Position();
}

// Turns a name into zero-based file and rank: "e2" gives {4, 1}, which is index 1 * 8 + 4 = 12. It
// reads two characters without checking them, so pass a lowercase file a to h and a rank 1 to 8.
SquareCoord sq(const char* name) { return {size_t(name[0] - 'a'), size_t(name[1] - '1')}; }

// The side is "White" whatever the FEN says, and rating and themes keep their defaults; tests that
// care set them afterwards. The fixed hint "look" is what the hint test expects back.
MatePuzzle puzzle(std::string id, std::string fen_text, std::vector<std::string> line, std::string answer = "") {
  MatePuzzle p;
  p.id = std::move(id);
  p.fen = std::move(fen_text);
  p.side = "White";
  p.answer_san = std::move(answer);
  p.hint = "look";
  p.solution_moves = std::move(line);
  return p;
}

// Takes the puzzle by value, so a test can change its own copy first and start several sessions
// from it.
ChessSession puzzle_session(MatePuzzle p) { return ChessSession::with_options(std::move(p), ChessMode::puzzle, ChessPiecesArg::Auto); }

// Sends keys one at a time, as a terminal would, and does not submit. Text is appended to whatever
// the input already holds. The cast through unsigned char stops bytes above 0x7F from turning into
// huge code points; since each byte becomes its own character, pass ASCII only and use handle_char
// directly for others.
void type(ChessSession& s, std::string_view text) {
  for (char c : text) s.handle_char(char32_t(static_cast<unsigned char>(c)));
}

// ---- parse_move ---------------------------------------------------------------

TEST(ChessParseMove, AcceptedAndRefusedForms) {
  // The e7 pawn can only push here, so "e8" has a single destination and the cases can focus on
  // how the promotion piece is chosen.
  const char* e7 = "k7/4P3/8/8/8/8/8/4K3 w - - 0 1";
  // Rooks on d8 and f8 give the e7 pawn two captures. The f8 rook also looks down the open f-file
  // to f1, which forbids castling although the FEN still grants the right.
  const char* e7x = "k2r1r2/4P3/8/8/8/8/8/4K2R w K - 0 1";
  struct Case {
    const char* fen;
    const char* text;
    const char* want;  // UCI or nullptr for the error
  };
  // Covers both notations against one position at a time. A promotion without a piece letter
  // becomes a queen in either notation ("e7e8" and "e8" both give e7e8q), while a letter on a
  // non-promoting move such as "e2e4q" is refused. Castling reads with capital letters O or as the
  // king's move, not with zeros. Surrounding white space is dropped, including non-ASCII spaces,
  // but a space inside the text is an error.
  const Case cases[] = {
      {kStartFen, "  Nf3 \t", "g1f3"},
      {kStartFen, "\xC2\xA0Nf3\xE2\x80\x83", "g1f3"},  // no-break and em spaces
      {kStartFen, "g1f3", "g1f3"},
      {kStartFen, "e4", "e2e4"},
      {kStartFen, "e2e4", "e2e4"},
      {kStartFen, "e2-e4", nullptr},
      {kStartFen, "E2E4", nullptr},
      {kStartFen, "e2 e4", nullptr},
      {kStartFen, "", nullptr},
      {kStartFen, "   ", nullptr},
      {kStartFen, "e2e5", nullptr},  // well-formed, illegal, no promotion from e2 to e5
      {kStartFen, "e2e4q", nullptr},
      {e7, "e7e8", "e7e8q"},
      {e7, "e8", "e7e8q"},
      {e7, "e7e8n", "e7e8n"},
      {e7, "e8=N", "e7e8n"},
      {e7, "e8=Q+", "e7e8q"},
      {e7, "e8=X", nullptr},  // no second try with "=Q"
      {e7, "e8=", nullptr},
      {e7x, "exd8", "e7d8q"},
      {e7x, "exf8=R", "e7f8r"},
      {e7x, "O-O", nullptr},  // f1 is attacked by the f8 rook
      {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "O-O", "e1g1"},
      {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", "e1g1"},
      {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "0-0", nullptr},
      {"4k3/8/8/8/8/8/8/4K2R w - - 0 1", "O-O", nullptr},
      {"rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq g3 0 2", "Qh4#", "d8h4"},
      {"rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq g3 0 2", "d8h4", "d8h4"},
  };
  // The label joins position and text, because a failure inside the loop would otherwise not say
  // which row it came from.
  for (const auto& c : cases) {
    auto m = parse_move(fen(c.fen), c.text);
    std::string label = std::string(c.fen) + " / [" + c.text + "]";
    if (c.want) {
      ASSERT_TRUE(m.has_value()) << label;
      EXPECT_EQ(to_uci(*m), c.want) << label;
    } else {
      // The streamed part runs only when the assertion fails, which is exactly when m holds a
      // move, so dereferencing it there is valid.
      ASSERT_FALSE(m.has_value()) << label << " gave " << to_uci(*m);
      EXPECT_EQ(m.error().message(), "expected legal SAN or UCI-style move");
    }
  }
}

// Checks a property instead of fixed answers: whatever the text, the result is either a legal move
// in that position or the one standard error. The constant seed makes a failing string come back
// on the next run.
TEST(ChessParseMove, RandomTextNeverYieldsAnIllegalMove) {
  std::mt19937 rng(99);
  // Made of characters that occur in SAN and UCI, so that random strings often come close to real
  // moves instead of being rejected at the first letter.
  const std::string alphabet = "abcdefgh12345678KQRBNxO-=+#qrbn0 ";
  Position positions[] = {Position(), fen("k2r1r2/4P3/8/8/8/8/8/4K2R w K - 0 1"),
                          fen("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1")};
  for (int i = 0; i < 30000; ++i) {
    std::string s;
    // Lengths run from 0 to 7, so the empty string is tried too.
    size_t len = rng() % 8;
    for (size_t k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
    // About one string in sixteen ends in an arbitrary byte, which brings in NUL and broken UTF-8.
    if (rng() % 16 == 0) s += char(rng() % 256);
    // The same text goes to the start position, a promotion position and one with castling open to
    // both sides, since legality depends on the board.
    for (const Position& p : positions) {
      auto m = parse_move(p, s);
      if (m) {
        EXPECT_TRUE(p.is_legal(*m)) << s;
      } else {
        EXPECT_EQ(m.error().message(), "expected legal SAN or UCI-style move");
      }
    }
  }
}

// ---- Squares and queries ------------------------------------------------------

TEST(ChessQueries, SquareCoordDisplayAndIndex) {
  // The parentheses around the braces are required: the preprocessor would otherwise split the
  // macro's arguments at the comma inside them.
  EXPECT_EQ((SquareCoord{4, 3}).display(), "e4");
  EXPECT_EQ((SquareCoord{0, 0}).display(), "a1");
  EXPECT_EQ((SquareCoord{7, 7}).display(), "h8");
  // Index is rank times eight plus file, so 63 = 7 * 8 + 7 is h8 and 12 = 1 * 8 + 4 is e2.
  EXPECT_EQ(SquareCoord::from_index(63), (SquareCoord{7, 7}));
  EXPECT_EQ(SquareCoord::from_index(12), sq("e2"));
  EXPECT_EQ(sq("e2").index(), 12);
  // The repeated a1 must collapse into one entry, which needs hash and equality to agree.
  std::unordered_set<SquareCoord> set{sq("a1"), sq("a1"), sq("h8")};
  EXPECT_EQ(set.size(), 2u);
}

TEST(ChessQueries, InitialCursor) {
  struct Case {
    MatePuzzle p;
    SquareCoord want;
  };
  // The cursor starts on the origin square of the first expected move, taken from the line or else
  // from the answer. When that cannot be worked out it falls back to e4: an unreadable FEN, a
  // blank answer, or a move that is not legal, such as Qh5 with the queen still behind her own
  // pawns.
  const Case cases[] = {
      {puzzle("bad", "not a fen", {"e2e4"}), sq("e4")},
      {puzzle("blank", kStartFen, {}, "   "), sq("e4")},
      {puzzle("illegal", kStartFen, {}, "Qh5"), sq("e4")},
      {puzzle("line", kStartFen, {"e2e4", "e7e5"}), sq("e2")},
      {puzzle("answer", kStartFen, {}, "Nf3"), sq("g1")},
      {mate_puzzles()[0], sq("d8")},
  };
  for (const auto& c : cases) EXPECT_EQ(initial_cursor(c.p), c.want) << c.p.id;
}

TEST(ChessQueries, FirstPiecesDestinationsAndPromotions) {
  Position start;
  // The two queries differ. first_color_piece gives the lowest index of that colour, movable or
  // not: the blocked rook on a1, or a7 for Black. The side-to-move query wants a piece that can
  // move, and its order is not plain index order, because the b1 knight could move too, yet a2 is
  // expected.
  EXPECT_EQ(first_side_to_move_piece(start), sq("a2"));
  EXPECT_EQ(first_color_piece(start, Color::White), sq("a1"));
  EXPECT_EQ(first_color_piece(start, Color::Black), sq("a7"));
  // White is checkmated here and Black is stalemated in the next position; with no legal move for
  // the side to move there is no piece to offer.
  EXPECT_EQ(first_side_to_move_piece(fen("rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3")),
            std::nullopt);
  EXPECT_EQ(first_side_to_move_piece(fen("7k/5Q2/8/8/8/8/8/6K1 b - - 0 1")), std::nullopt);

  // The order of the list matters, not just its contents: the session puts the cursor on the first
  // entry and cycles in this order.
  EXPECT_EQ(legal_destinations_from(start, sq("g1").index()), (std::vector<SquareCoord>{sq("f3"), sq("h3")}));
  EXPECT_TRUE(legal_destinations_from(start, sq("e4").index()).empty());
  EXPECT_TRUE(legal_destinations_from(start, sq("e7").index()).empty());  // not the side to move

  // b8 is occupied by a knight here, so b7-b8 is no move: only captures.
  Position p = fen("rnr1k3/1P6/8/8/8/8/8/4K3 w - - 0 1");
  EXPECT_EQ(legal_destinations_from(p, sq("b7").index()), (std::vector<SquareCoord>{sq("a8"), sq("c8")}));
  // A pawn on b7 that can push and capture on both sides: three squares, not twelve.
  Position q = fen("r1r1k3/1P6/8/8/8/8/8/4K3 w - - 0 1");
  EXPECT_EQ(legal_destinations_from(q, sq("b7").index()),
            (std::vector<SquareCoord>{sq("a8"), sq("b8"), sq("c8")}));
  // Queen comes first because this list is also what the promotion dialogue offers, where queen is
  // the default.
  EXPECT_EQ(legal_promotion_choices(q, sq("b7"), sq("a8")),
            (std::vector<PieceKind>{PieceKind::Queen, PieceKind::Rook, PieceKind::Bishop, PieceKind::Knight}));
  // Both an ordinary move and a square the pawn cannot reach give an empty list rather than an
  // error.
  EXPECT_TRUE(legal_promotion_choices(start, sq("e2"), sq("e4")).empty());
  EXPECT_TRUE(legal_promotion_choices(q, sq("b7"), sq("d8")).empty());
  // En passant comes after the pawn's other destinations.
  Position ep = fen("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1");
  // d6 is index 43 and e6 is 44, so a caller must not assume the list is sorted by index.
  EXPECT_EQ(legal_destinations_from(ep, sq("e5").index()), (std::vector<SquareCoord>{sq("e6"), sq("d6")}));
}

// No position is passed, so this checks the form of the text and not legality. Files, ranks and
// the promotion letter must be valid: "z9z9" and "e2e4x" fail in the same way as text that is too
// short.
TEST(ChessQueries, MoveCoordsFromUci) {
  auto ok = move_coords_from_uci("e7e8q");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->first, sq("e7"));
  EXPECT_EQ(ok->second, sq("e8"));
  for (const char* bad : {"", "e2", "e2-e4", "E2E4", "e2e4x", "z9z9"}) {
    auto r = move_coords_from_uci(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().message(), "bad UCI move");
  }
}

// ---- Records --------------------------------------------------------------------

TEST(ChessRecords, BuiltInPuzzles) {
  // The order is part of the contract for the rest of these tests, which fetch the puzzles by
  // position: 0 is the mate by Black, 1 the back-rank mate, 2 the line with a forced reply.
  auto ps = mate_puzzles();
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(ps[0].id, "fools_mate_black");
  EXPECT_EQ(ps[1].id, "back_rank_white");
  EXPECT_EQ(ps[2].id, "opening_development_line");
  EXPECT_EQ(ps[2].answer_san, "");
  EXPECT_EQ(ps[2].solution_moves, (std::vector<std::string>{"e2e4", "e7e5", "g1f3"}));
  EXPECT_EQ(ps[0].rating, 600);
  EXPECT_EQ(ps[1].themes, (std::vector<std::string>{"mate", "backRankMate"}));
  EXPECT_TRUE(validate_puzzles("built-in", ps).has_value());

  EXPECT_EQ(puzzle_solution_moves(ps[0]), (std::vector<std::string>{"Qh4#"}));
  // With neither a line nor an answer the result is one empty string, not an empty list, so code
  // that tests for emptiness must look at the text.
  EXPECT_EQ(puzzle_solution_moves(puzzle("x", kStartFen, {})), (std::vector<std::string>{""}));
}

TEST(ChessRecords, LocalBotStateAndLabels) {
  // Levels are clamped into 1 to 8 instead of being refused: 0 becomes 1, while 9 and 255 become
  // 8.
  LocalBotState a = LocalBotState::create(0, Color::White);
  LocalBotState b = LocalBotState::create(9, Color::Black);
  EXPECT_EQ(a.level, 1);
  EXPECT_EQ(b.level, 8);
  EXPECT_EQ(LocalBotState::create(255, Color::White).level, 8);
  EXPECT_EQ(a.game_id.size(), 36u);
  // Ids must differ between games, because a late reply is told apart from the current game by its
  // id.
  EXPECT_NE(a.game_id, b.game_id);
  EXPECT_EQ(a.board.fen(), kStartFen);
  EXPECT_FALSE(a.thinking || a.dispatched || a.pending_work || a.terminal);

  // Scheduling raises the sequence from 0 to 1 and stamps the pending tag with the current
  // generation and the new sequence, {7, 1}. It also clears the dispatched mark, so the new work
  // counts as not yet handed out.
  a.generation = 7;
  a.dispatched = true;
  a.schedule_work();
  EXPECT_EQ(a.sequence, 1u);
  EXPECT_EQ(a.pending_work, (LocalBotWorkTag{7, 1}));
  EXPECT_TRUE(a.thinking);
  EXPECT_FALSE(a.dispatched);

  // At the largest value the counter stays where it is; wrapping to 0 would make tags from the
  // beginning of the game look current again.
  a.sequence = std::numeric_limits<uint64_t>::max();
  a.schedule_work();
  EXPECT_EQ(a.sequence, std::numeric_limits<uint64_t>::max());

  // On a board that is already mate, scheduling removes leftover thinking and pending marks and
  // does not consume a sequence number. The marks are set by hand first, so the test can tell
  // clearing from never having set them.
  LocalBotState mated = LocalBotState::create(3, Color::White);
  mated.board = fen("rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3");
  mated.thinking = true;
  mated.pending_work = LocalBotWorkTag{0, 0};
  mated.schedule_work();
  EXPECT_FALSE(mated.thinking);
  EXPECT_FALSE(mated.pending_work);
  EXPECT_EQ(mated.sequence, 0u);

  // The board here is still the start position, so it is the terminal record alone that keeps work
  // from being scheduled.
  LocalBotState over = LocalBotState::create(3, Color::White);
  over.terminal = LocalBotTerminal{};
  over.schedule_work();
  EXPECT_FALSE(over.thinking);

  // Labels clamp the level in the same way as create, so 0 and 200 still name the lowest and
  // highest levels.
  EXPECT_EQ(local_bot_level_label(0), "Bot L1 Learner");
  EXPECT_EQ(local_bot_level_label(3), "Bot L3 Casual");
  EXPECT_EQ(local_bot_level_label(200), "Bot L8 Top local tier");
}

// ---- Puzzle flow --------------------------------------------------------------

TEST(ChessPuzzleFlow, NewSessionFromBuiltInPuzzle) {
  // Black is to move in this puzzle, and the colour is taken from the FEN: the player becomes
  // Black, the board is flipped and the cursor waits on the queen that gives mate.
  ChessSession s = puzzle_session(mate_puzzles()[0]);
  EXPECT_EQ(s.status, "Solve tactic | type SAN/UCI or use cursor | ? help");
  EXPECT_TRUE(s.view.player_black);
  EXPECT_TRUE(s.view.flipped);
  EXPECT_EQ(s.view.cursor, sq("d8"));
  EXPECT_EQ(s.view.mode, ChessMode::puzzle);
  EXPECT_EQ(s.side_to_move_label(), "Black");
  EXPECT_EQ(s.puzzle_goal(), "Find mate in 1");
  EXPECT_EQ(s.step_label(), "move 0/1");
  EXPECT_EQ(s.metadata_label(), "rated 600 | mate, mateIn1");
  EXPECT_EQ(s.total_user_moves(), 1u);

  // A bad FEN falls back to the side text.
  MatePuzzle bad = puzzle("bad", "nonsense", {"e2e4"});
  // Upper case shows that the side is compared without regard to case, while the label repeats the
  // text as the puzzle gives it.
  bad.side = "BLACK";
  ChessSession b = puzzle_session(bad);
  EXPECT_TRUE(b.view.player_black);
  EXPECT_EQ(b.side_to_move_label(), "BLACK");
  EXPECT_EQ(b.view.cursor, sq("e4"));
}

// One session passes through the outcomes in turn: blank, legal but wrong, illegal, correct, and
// finished. The attempt counter carries over from one to the next, so the expected numbers depend
// on this order.
TEST(ChessPuzzleFlow, SubmitOutcomes) {
  ChessSession s = puzzle_session(mate_puzzles()[0]);
  // Blank text is not an attempt, so pressing Enter by mistake costs nothing.
  s.input = "   ";
  s.submit();
  EXPECT_EQ(s.attempts, 0u);

  // The e-pawn has left e7, so Qg5 is a legal move and merely not the answer. It counts as an
  // attempt, empties the input for the next try, and leaves the solution ply at 0.
  type(s, "Qg5");
  s.submit();
  EXPECT_EQ(s.status, "Not best | h hint | try again");
  EXPECT_EQ(s.input, "");
  EXPECT_EQ(s.attempts, 1u);
  EXPECT_EQ(s.last_submitted, "Qg5");
  EXPECT_EQ(s.solution_ply, 0u);

  // The queen's diagonal from d8 ends on h4, so Qh3 cannot be read as a move. An unreadable move
  // still counts as an attempt and also empties the input.
  type(s, "Qh3");
  s.submit();
  EXPECT_EQ(s.status, "Illegal move: expected legal SAN or UCI-style move | h hint");
  EXPECT_EQ(s.input, "");
  EXPECT_EQ(s.attempts, 2u);

  // The spaces are trimmed before the move is read, and after success the input keeps the trimmed
  // text rather than being emptied.
  type(s, " Qh4# ");
  s.submit();
  EXPECT_TRUE(s.finished);
  EXPECT_TRUE(s.solved);
  EXPECT_TRUE(s.view.reveal_solution);
  EXPECT_EQ(s.input, "Qh4#");
  EXPECT_EQ(s.status, "Mate found | n next | r retry | Esc quits");
  EXPECT_EQ(s.view.last_move, std::make_pair(sq("d8"), sq("h4")));
  EXPECT_EQ(s.attempts, 3u);

  // A finished session takes nothing more.
  s.input = "e2e4";
  s.submit();
  EXPECT_EQ(s.attempts, 3u);
  s.handle_char('x');
  EXPECT_EQ(s.input, "e2e4");
}

TEST(ChessPuzzleFlow, LineWithForcedReplies) {
  // The line has three plies, e2e4 e7e5 g1f3. The user plays plies 0 and 2 and the session plays
  // ply 1, hence (3 + 1) / 2 = 2 user moves.
  ChessSession s = puzzle_session(mate_puzzles()[2]);
  EXPECT_EQ(s.puzzle_goal(), "Solve tactic");
  EXPECT_EQ(s.total_user_moves(), 2u);
  type(s, "e4");
  s.submit();
  // solution_ply counts both sides: one correct move advances it by two, as the reply is played in
  // the same submit. The step label counts user moves only, so it shows 1/2 at this point.
  EXPECT_EQ(s.solution_ply, 2u);
  EXPECT_EQ(s.status, "Correct | move 1/2 | continue");
  EXPECT_EQ(s.view.last_move, std::make_pair(sq("e7"), sq("e5")));
  EXPECT_EQ(s.view.cursor, sq("g1"));  // the next expected move's square
  EXPECT_EQ(s.step_label(), "move 1/2");
  EXPECT_FALSE(s.finished);
  type(s, "Nf3");
  s.submit();
  EXPECT_TRUE(s.finished);
  EXPECT_EQ(s.status, "Puzzle solved | n next | r retry | Esc quits");
  EXPECT_EQ(s.step_label(), "move 2/2");
  EXPECT_EQ(s.side_to_move_label(), "Black");

  // A line of even length ends with the reply, played in the same submit.
  ChessSession even = puzzle_session(puzzle("even", kStartFen, {"e2e4", "e7e5"}));
  type(even, "e2e4");
  even.submit();
  EXPECT_TRUE(even.finished);
  EXPECT_TRUE(even.solved);
  EXPECT_EQ(even.solution_ply, 2u);
}

TEST(ChessPuzzleFlow, BrokenLinesAndUsedUpPuzzles) {
  // The stored reply repeats e2e4, which Black cannot play. The user's own move is accepted first,
  // so the ply stands at 1, and the failure is reported as a fault of the line with the typed text
  // left in place.
  ChessSession s = puzzle_session(puzzle("broken", kStartFen, {"e2e4", "e2e4", "g1f3"}));
  type(s, "e2e4");
  s.submit();
  EXPECT_EQ(s.status, "Puzzle line broke: expected legal SAN or UCI-style move");
  EXPECT_EQ(s.solution_ply, 1u);
  EXPECT_EQ(s.input, "e2e4");
  EXPECT_FALSE(s.solved);

  // The board then cannot be built past the broken reply.
  s.input.clear();
  type(s, "d7d5");
  s.submit();
  EXPECT_EQ(s.status, "Illegal move: expected legal SAN or UCI-style move | h hint");

  // Creating a session with an unreadable FEN does not fail; the error appears at the first
  // submit, which still counts as an attempt.
  ChessSession bad = puzzle_session(puzzle("bad", "garbage", {"e2e4"}));
  type(bad, "e2e4");
  bad.submit();
  EXPECT_EQ(bad.status, "Illegal move: bad FEN | h hint");
  EXPECT_EQ(bad.attempts, 1u);
}

TEST(ChessPuzzleFlow, ReplayedPuzzleBoard) {
  ChessSession s = puzzle_session(mate_puzzles()[2]);
  EXPECT_EQ(s.board_after_plies(0)->fen(), kStartFen);
  // The en passant field is "-" although e7e5 was a double step, so compare with this exact text
  // and not with a FEN that names e6.
  EXPECT_EQ(s.board_after_plies(2)->fen(), "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2");
  // A count past the end is cut to the length of the line: 99 gives the same board as 3.
  EXPECT_EQ(s.board_after_plies(99)->fen(), s.board_after_plies(3)->fen());
  ChessSession bad = puzzle_session(puzzle("bad", "garbage", {"e2e4"}));
  EXPECT_EQ(bad.current_board().error().message(), "bad FEN");
}

TEST(ChessPuzzleFlow, AnswerOnlyPuzzle) {
  ChessSession s = puzzle_session(mate_puzzles()[1]);
  EXPECT_EQ(s.total_user_moves(), 1u);
  s.cycle_hint();
  s.cycle_hint();
  s.cycle_hint();
  // Level 3 shows the answer in SAN while the user then types UCI, so the two must be compared as
  // moves and not as text.
  EXPECT_EQ(s.hint_text(), "Solution: Ra8#");
  type(s, "a1a8");
  s.submit();
  EXPECT_TRUE(s.solved);
  EXPECT_EQ(s.status, "Mate found | n next | r retry | Esc quits");
}

TEST(ChessPuzzleFlow, Hints) {
  // Hints open in steps: the puzzle's own text, then the piece and square to move, then the
  // solution. A further press stays at level 3 instead of starting over.
  ChessSession s = puzzle_session(mate_puzzles()[0]);
  EXPECT_EQ(s.hint_text(), "Hint: press h");
  s.cycle_hint();
  EXPECT_EQ(s.status, "Hint 1/3 | type SAN/UCI or select a piece");
  EXPECT_EQ(s.hint_text(), "Hint: The white king's diagonal is exposed.");
  s.cycle_hint();
  EXPECT_EQ(s.hint_text(), "Hint: move the queen on d8");
  s.cycle_hint();
  EXPECT_EQ(s.hint_text(), "Solution: Qh4#");
  s.cycle_hint();
  EXPECT_EQ(s.view.hint_level, 3u);
  EXPECT_EQ(s.status, "Hint 3/3 | type SAN/UCI or select a piece");

  // Not while text is typed or a piece is selected.
  ChessSession t = puzzle_session(mate_puzzles()[0]);
  // A single typed character is enough to block the hint key, because 'h' may be part of a move
  // such as h4.
  t.handle_char('Q');
  t.cycle_hint();
  EXPECT_EQ(t.view.hint_level, 0u);
  t.backspace();
  // Selecting a piece returns false, since true reports a move that solved the puzzle. The test
  // needs the selection to exist, as that is the second condition that blocks hints.
  EXPECT_TRUE(t.select_or_move_cursor() == false && t.view.selected.has_value());
  t.cycle_hint();
  EXPECT_EQ(t.view.hint_level, 0u);

  // Level 2 falls back to level 1 when the expected move does not read.
  ChessSession u = puzzle_session(puzzle("x", kStartFen, {}, "Qxh7"));
  u.cycle_hint();
  u.cycle_hint();
  EXPECT_EQ(u.hint_text(), "Hint: look");

  // No hints in bot games.
  ChessSession bot = ChessSession::with_local_bot(ChessPiecesArg::Ascii, 3);
  bot.cycle_hint();
  EXPECT_EQ(bot.view.hint_level, 0u);
  EXPECT_EQ(bot.hint_text(), "Bot: your move");
}

TEST(ChessPuzzleFlow, SkinsRetryAndClock) {
  ChessSession s = puzzle_session(mate_puzzles()[0]);
  // Zero skins must leave the index alone; a plain remainder by the count would divide by zero.
  s.cycle_skin(0);
  EXPECT_EQ(s.view.skin_index, 0u);
  // With three skins the index goes 0, 1, 2 and then back to 0.
  s.cycle_skin(3);
  s.cycle_skin(3);
  EXPECT_EQ(s.view.skin_index, 2u);
  EXPECT_EQ(s.status, "Skin changed | s cycles skin | ? help");
  s.cycle_skin(3);
  EXPECT_EQ(s.view.skin_index, 0u);
  // Moves the skin off 0 again, so that the later check for 0 really shows retry resetting it.
  s.cycle_skin(3);
  s.view.help_visible = true;
  // The hint has to be raised before anything is typed, because text in the input would block it
  // and the later check for level 0 would prove nothing.
  s.cycle_hint();
  type(s, "Qh4");
  s.submit();
  ASSERT_TRUE(s.finished);
  // Set by hand to show that retry clears this mark as well; otherwise a second solve would look
  // as if it had been recorded.
  s.result_recorded = true;

  s.retry();
  EXPECT_FALSE(s.finished || s.solved || s.result_recorded || s.view.help_visible || s.view.reveal_solution);
  EXPECT_EQ(s.view.skin_index, 0u);
  EXPECT_EQ(s.view.hint_level, 0u);
  EXPECT_EQ(s.attempts, 0u);
  EXPECT_EQ(s.solution_ply, 0u);
  EXPECT_EQ(s.view.cursor, sq("d8"));
  EXPECT_FALSE(s.view.last_move);
  EXPECT_FALSE(s.last_submitted);
  EXPECT_EQ(s.status, "Solve tactic | type SAN/UCI or use cursor | ? help");

  // Pausing longer than the session has run leaves zero, never negative.
  s.started_at = Clock::now() - std::chrono::seconds(5);
  s.pause_for(std::chrono::hours(1));
  EXPECT_LT(s.elapsed(), std::chrono::seconds(1));
  EXPECT_GE(s.elapsed(), Clock::duration::zero());
  EXPECT_LE(s.started_at, Clock::now());
  // 100 seconds since the start minus a 40 second pause leaves 60. The upper bound of 61 allows
  // for the time the test itself takes.
  s.started_at = Clock::now() - std::chrono::seconds(100);
  s.pause_for(std::chrono::seconds(40));
  EXPECT_GE(s.elapsed(), std::chrono::seconds(60));
  EXPECT_LT(s.elapsed(), std::chrono::seconds(61));
}

// The clock as of a given instant: whole time since the start, never negative.
TEST(ChessPuzzleFlow, ElapsedAsOfAnInstant) {
  ChessSession s = puzzle_session(mate_puzzles()[0]);
  // A fixed instant instead of the real clock, so the results can be compared exactly. The case
  // three seconds before the start must give zero, and 1500 ms shows that fractions of a second
  // are kept.
  s.started_at = Clock::time_point{} + std::chrono::hours(1);
  struct Case {
    Clock::duration after_start;
    Clock::duration want;
  };
  for (const Case& c : {Case{std::chrono::seconds(0), Clock::duration::zero()},
                        Case{std::chrono::milliseconds(1500), std::chrono::milliseconds(1500)},
                        Case{-std::chrono::seconds(3), Clock::duration::zero()},
                        Case{std::chrono::minutes(61), std::chrono::minutes(61)}})
    EXPECT_EQ(s.elapsed(s.started_at + c.after_start), c.want);
}

TEST(ChessPuzzleFlow, PuzzleGoal) {
  const char* fools = "rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq g3 0 2";
  struct Case {
    std::vector<std::string> themes;
    std::vector<std::string> line;
    const char* want;
  };
  // A mateIn theme with a number decides before the line is looked at: mateIn2 gives "Solve
  // tactic" even though Qh4# mates at once. Case and a plus sign are tolerated. With no such theme
  // the line is played out and must end in mate. A number too large to hold does not fall back to
  // the line, since that would give "Find mate in 1" here.
  const Case cases[] = {
      {{"MATEIN1"}, {"Qh4#"}, "Find mate in 1"},
      {{"mate", "mateIn+1"}, {"Qh4#"}, "Find mate in 1"},
      {{"mateIn2"}, {"Qh4#"}, "Solve tactic"},
      {{"mateIn2", "mateIn1"}, {"Qh4#"}, "Solve tactic"},  // the first such theme counts
      {{"mateInOne", "mateIn1"}, {"Qh4#"}, "Find mate in 1"},
      {{}, {"Qh4#"}, "Find mate in 1"},
      {{}, {"Qh5"}, "Solve tactic"},    // no mate at the end
      {{}, {"Qh9"}, "Solve tactic"},    // unreadable line
      {{"mateIn99999999999999999999999"}, {"Qh4#"}, "Solve tactic"},
  };
  for (const auto& c : cases) {
    MatePuzzle p = puzzle("g", fools, c.line);
    p.themes = c.themes;
    EXPECT_EQ(puzzle_session(p).puzzle_goal(), c.want);
  }
  // With no line and no answer there is nothing to play out, so the general goal is shown.
  MatePuzzle empty = puzzle("e", fools, {}, "");
  EXPECT_EQ(puzzle_session(empty).puzzle_goal(), "Solve tactic");
}

TEST(ChessPuzzleFlow, MetadataLabel) {
  MatePuzzle p = puzzle("m", kStartFen, {"e2e4"});
  // A puzzle without rating and themes has no label at all, which differs from an empty string.
  // Otherwise the parts that exist are shown, and the separator appears only between two of them.
  EXPECT_EQ(puzzle_session(p).metadata_label(), std::nullopt);
  p.themes = {"a", "b"};
  EXPECT_EQ(puzzle_session(p).metadata_label(), "a, b");
  p.rating = 1500;
  p.themes.clear();
  EXPECT_EQ(puzzle_session(p).metadata_label(), "rated 1500");
  EXPECT_EQ(ChessSession::with_local_bot(ChessPiecesArg::Auto, 5).metadata_label(), "bot level 5");
}

// ---- Cursor, selection, promotion ---------------------------------------------

TEST(ChessMoveEntry, SelectKnightAndMove) {
  ChessSession s = puzzle_session(puzzle("p", kStartFen, {"e2e4", "e7e5", "g1f3"}));
  // Placed by hand: the session would start on e2, the origin of the expected move, and this part
  // is about picking a different piece.
  s.view.cursor = sq("g1");
  EXPECT_FALSE(s.select_or_move_cursor());
  EXPECT_EQ(s.view.selected, sq("g1"));
  EXPECT_EQ(s.view.legal_targets, (std::vector<SquareCoord>{sq("f3"), sq("h3")}));
  // The knight on g1 is not the expected piece, so the cursor goes to the first target in the
  // list.
  EXPECT_EQ(s.view.cursor, sq("f3"));
  EXPECT_EQ(s.status, "g1 selected | Enter moves | arrows choose target");

  // Cycling: forward wraps, backwards from the first goes to the last.
  s.cycle_legal_destination(false);
  EXPECT_EQ(s.view.cursor, sq("h3"));
  s.cycle_legal_destination(false);
  EXPECT_EQ(s.view.cursor, sq("f3"));
  s.cycle_legal_destination(true);
  EXPECT_EQ(s.view.cursor, sq("h3"));
  s.view.cursor = sq("a5");  // on no target: forward goes to the second
  s.cycle_legal_destination(false);
  EXPECT_EQ(s.view.cursor, sq("h3"));
  // Off the targets the cursor is treated as if it stood on the first one, so backwards goes to
  // the last. With two targets that is h3 again, the same square as the forward step.
  s.view.cursor = sq("a5");
  s.cycle_legal_destination(true);
  EXPECT_EQ(s.view.cursor, sq("h3"));

  // A square that is not highlighted keeps the selection.
  s.view.cursor = sq("g3");
  s.select_or_move_cursor();
  EXPECT_EQ(s.status, "Illegal move | choose a highlighted square");
  EXPECT_EQ(s.view.selected, sq("g1"));
  // The selected square again clears it.
  s.view.cursor = sq("g1");
  s.select_or_move_cursor();
  EXPECT_EQ(s.status, "Selection cleared | type SAN/UCI or select a piece");
  EXPECT_FALSE(s.view.selected);
  EXPECT_TRUE(s.view.legal_targets.empty());

  // The right piece: the cursor jumps to the expected destination.
  s.view.cursor = sq("e2");
  s.select_or_move_cursor();
  // e3 is first in the list, so the cursor landing on e4 shows that the expected destination takes
  // precedence over the first target.
  EXPECT_EQ(s.view.legal_targets, (std::vector<SquareCoord>{sq("e3"), sq("e4")}));
  EXPECT_EQ(s.view.cursor, sq("e4"));
  EXPECT_FALSE(s.select_or_move_cursor());
  EXPECT_EQ(s.status, "Correct | move 1/2 | continue");
  EXPECT_FALSE(s.view.selected);

  // Empty squares and opponent pieces.
  s.view.cursor = sq("e5");
  s.select_or_move_cursor();
  EXPECT_EQ(s.status, "Select a white piece");
  // White's own pawn on e4 is blocked by that pawn and has nothing to capture, which is reported
  // differently from choosing the wrong colour.
  s.view.cursor = sq("e4");
  s.select_or_move_cursor();
  EXPECT_EQ(s.status, "e4 has no legal moves");
}

TEST(ChessMoveEntry, CursorMovement) {
  ChessSession s = puzzle_session(puzzle("p", kStartFen, {"e2e4"}));
  s.view.cursor = sq("h8");
  // The cursor stops at the edge and does not wrap to the other side.
  s.move_cursor(1, 0);
  s.move_cursor(0, 1);
  EXPECT_EQ(s.view.cursor, sq("h8"));
  s.move_cursor(-1, -1);
  EXPECT_EQ(s.view.cursor, sq("g7"));
  // On a flipped board the vertical step is reversed, so the same key moves up on the screen: from
  // g7 it now leads to g6, and from a1 it meets the edge.
  s.view.flipped = true;
  s.move_cursor(0, 1);
  EXPECT_EQ(s.view.cursor, sq("g6"));
  s.view.cursor = sq("a1");
  s.move_cursor(0, 1);
  EXPECT_EQ(s.view.cursor, sq("a1"));
  s.view.flipped = false;
  s.handle_char('e');
  s.move_cursor(1, 0);
  EXPECT_EQ(s.view.cursor, sq("a1"));  // typed text blocks the cursor
  s.backspace();
  s.begin_move_entry();
  s.move_cursor(1, 0);
  EXPECT_EQ(s.view.cursor, sq("a1"));  // so does open move entry
}

TEST(ChessMoveEntry, TypedEntryAndBackspace) {
  ChessSession s = puzzle_session(puzzle("p", kStartFen, {"e2e4"}));
  s.backspace();  // empty text, entry closed: nothing
  EXPECT_EQ(s.status, "Solve tactic | type SAN/UCI or use cursor | ? help");
  s.view.cursor = sq("g1");
  // A piece is selected first so that opening the move entry can be seen to drop it, while the
  // character typed before that is kept.
  s.select_or_move_cursor();
  s.handle_char('x');
  s.begin_move_entry();
  EXPECT_TRUE(s.view.move_entry);
  EXPECT_FALSE(s.view.selected);
  EXPECT_EQ(s.input, "x");
  EXPECT_EQ(s.status, "Move entry | type SAN/UCI | Enter submit | Backspace cancel");
  // This character takes two bytes in UTF-8, C3 A9. Backspace must remove both at once, or a
  // broken byte would remain in the input.
  s.handle_char(U'é');
  EXPECT_EQ(s.input, "x\xC3\xA9");
  s.backspace();
  EXPECT_EQ(s.input, "x");
  EXPECT_TRUE(s.view.move_entry);
  // Deleting the last character also closes the move entry, so one key both corrects and leaves
  // it.
  s.backspace();
  EXPECT_EQ(s.input, "");
  EXPECT_FALSE(s.view.move_entry);
  EXPECT_EQ(s.status, "Type / for move entry or use the board | h hint");

  s.begin_move_entry();
  s.handle_char('e');
  // Cancelling discards typed text together with the entry mode, unlike backspace, which removes
  // one character at a time.
  s.cancel_move_entry();
  EXPECT_EQ(s.input, "");
  EXPECT_FALSE(s.view.move_entry);
}

TEST(ChessMoveEntry, PromotionDialogue) {
  // The answer is a knight promotion, so accepting the default queen is legal but wrong. This lets
  // the test tell the chosen piece apart from the default.
  MatePuzzle p = puzzle("promo", "r1r1k3/1P6/8/8/8/8/8/4K3 w - - 0 1", {"b7a8n"});
  ChessSession s = puzzle_session(p);
  s.view.cursor = sq("b7");
  s.select_or_move_cursor();
  EXPECT_EQ(s.view.cursor, sq("a8"));  // the expected destination
  s.select_or_move_cursor();
  ASSERT_TRUE(s.view.pending_promotion);
  EXPECT_EQ(s.view.pending_promotion->choices,
            (std::vector<PieceKind>{PieceKind::Queen, PieceKind::Rook, PieceKind::Bishop, PieceKind::Knight}));
  EXPECT_EQ(s.status, "Promotion | Enter/Q queen (default) | R rook | B bishop | N knight");

  // A king is no promotion choice. The refusal leaves the dialogue open, so the pending move is
  // not lost.
  EXPECT_FALSE(s.choose_promotion(PieceKind::King));
  EXPECT_EQ(s.status, "Promotion requires Q, R, B, or N");
  EXPECT_TRUE(s.view.pending_promotion);

  // Cycling is refused while the dialogue is open.
  s.cycle_legal_destination(false);
  EXPECT_EQ(s.view.cursor, sq("a8"));

  // Moved away by hand so that cancelling has something to restore: the cursor must return to the
  // pending target while the pawn stays selected.
  s.view.cursor = sq("c8");
  s.cancel_promotion();
  EXPECT_FALSE(s.view.pending_promotion);
  EXPECT_EQ(s.view.cursor, sq("a8"));
  EXPECT_EQ(s.view.selected, sq("b7"));
  EXPECT_EQ(s.status, "Promotion cancelled for b7-a8 | choose another target or press Enter");

  // Enter reopens; Enter again promotes to a queen, which is not the answer.
  s.select_or_move_cursor();
  ASSERT_TRUE(s.view.pending_promotion);
  EXPECT_FALSE(s.select_or_move_cursor());
  EXPECT_EQ(s.status, "Not best | h hint | try again");
  EXPECT_FALSE(s.view.selected);
  EXPECT_FALSE(s.view.pending_promotion);

  // The wrong queen move cleared the selection, so the pawn has to be picked up again. The first
  // call selects it and jumps to a8, the second opens the dialogue.
  s.view.cursor = sq("b7");
  s.select_or_move_cursor();
  s.select_or_move_cursor();
  EXPECT_TRUE(s.choose_promotion(PieceKind::Knight));
  EXPECT_TRUE(s.solved);
  // Moves made on the board are submitted as UCI text with the promotion letter, so the input ends
  // up in that form.
  EXPECT_EQ(s.input, "b7a8n");
}

// ---- Local-bot game -----------------------------------------------------------

TEST(ChessLocalBot, NewGameAndPlayerMove) {
  ChessSession s = ChessSession::with_local_bot(ChessPiecesArg::Unicode, 0);
  ASSERT_TRUE(s.local_bot);
  EXPECT_EQ(s.view.mode, ChessMode::local_bot);
  EXPECT_EQ(s.local_bot->level, 1);
  EXPECT_EQ(s.puzzle.id, "local_bot");
  EXPECT_EQ(s.puzzle.fen, kStartFen);
  EXPECT_EQ(s.puzzle.themes, (std::vector<std::string>{"bot", "game"}));
  EXPECT_EQ(s.status, "Bot L1 Learner | your move | type SAN/UCI");
  EXPECT_EQ(s.view.cursor, sq("a1"));
  EXPECT_FALSE(s.view.flipped);
  EXPECT_EQ(s.step_label(), "ply 0");

  // Entered as SAN but stored as UCI, in the input and in the move list alike. An accepted move
  // raises the generation and schedules work, so the first pending tag is {1, 1}.
  type(s, "e4");
  s.submit();
  EXPECT_EQ(s.status, "Move sent | bot thinking | resume work");
  EXPECT_EQ(s.input, "e2e4");
  EXPECT_EQ(s.local_bot->moves, (std::vector<std::string>{"e2e4"}));
  EXPECT_EQ(s.local_bot->generation, 1u);
  EXPECT_TRUE(s.local_bot->thinking);
  EXPECT_EQ(s.local_bot->pending_work, (LocalBotWorkTag{1, 1}));
  EXPECT_EQ(s.hint_text(), "Bot: move sent, reply pending");

  // While the reply is pending the board is locked; typing still works.
  s.input.clear();
  s.view.cursor = sq("d2");
  EXPECT_FALSE(s.select_or_move_cursor());
  EXPECT_EQ(s.status, "Move sent | bot thinking | resume work");
  s.begin_move_entry();
  EXPECT_FALSE(s.view.move_entry);
  s.handle_char('d');
  EXPECT_EQ(s.input, "d");
  // A second submit while the reply is pending is refused, empties the text and is not counted as
  // an attempt.
  s.submit();
  EXPECT_EQ(s.status, "Move already sent | bot thinking");
  EXPECT_EQ(s.input, "");
  EXPECT_EQ(s.attempts, 1u);
}

TEST(ChessLocalBot, RepliesAreCheckedBeforeTheyApply) {
  ChessSession s = ChessSession::with_local_bot(ChessPiecesArg::Auto, 4);
  type(s, "e2e4");
  s.submit();
  LocalBotState& lb = *s.local_bot;
  // Copied, because applying a reply clears the pending tag and the test sends the same tag again
  // afterwards.
  LocalBotWorkTag tag = *lb.pending_work;
  // Stands in for the moment when the work is handed out, so the test can see which replies
  // release it.
  lb.dispatched = true;
  auto reply = [&](std::string id, LocalBotWorkTag t, std::optional<Move> m) {
    return s.apply_local_bot_response(LocalBotWorkResponse{std::move(id), t, m});
  };
  Move e5 = *parse_uci("e7e5");
  // A reply for another game, generation or sequence is not the answer to the current work, so it
  // must leave the dispatched mark untouched.
  EXPECT_EQ(reply("other", tag, e5).ignored, LocalBotIgnoreReason::OtherGame);
  EXPECT_EQ(reply(lb.game_id, {tag.generation - 1, tag.sequence}, e5).ignored, LocalBotIgnoreReason::OtherGeneration);
  EXPECT_EQ(reply(lb.game_id, {tag.generation, tag.sequence + 1}, e5).ignored, LocalBotIgnoreReason::OtherSequence);
  EXPECT_TRUE(lb.dispatched);
  // This reply does match, but carries no move. The dispatched mark is cleared while the pending
  // tag stays, so the same work can be answered again, as the accepted reply further down shows.
  EXPECT_EQ(reply(lb.game_id, tag, std::nullopt).ignored, LocalBotIgnoreReason::NoMove);
  EXPECT_FALSE(lb.dispatched);
  lb.dispatched = true;
  // Marked as dispatched again first, so clearing can be observed a second time. A pawn cannot go
  // from e7 to e4, and the illegal move must not reach the move list.
  EXPECT_EQ(reply(lb.game_id, tag, *parse_uci("e7e4")).ignored, LocalBotIgnoreReason::NotBotTurnOrIllegal);
  EXPECT_FALSE(lb.dispatched);
  EXPECT_EQ(lb.moves.size(), 1u);

  auto applied = reply(lb.game_id, tag, e5);
  EXPECT_TRUE(applied.applied);
  EXPECT_FALSE(applied.game_over);
  EXPECT_EQ(lb.moves, (std::vector<std::string>{"e2e4", "e7e5"}));
  // Applying a reply raises the generation just as the player's move did, so one full exchange
  // takes it from 0 to 2.
  EXPECT_EQ(lb.generation, 2u);
  EXPECT_FALSE(lb.thinking || lb.dispatched || lb.pending_work);
  EXPECT_EQ(s.view.last_move, std::make_pair(sq("e7"), sq("e5")));
  EXPECT_EQ(s.view.cursor, sq("a1"));
  EXPECT_EQ(s.input, "");
  EXPECT_EQ(s.status, "Bot L4 Developing | replied | your move | type SAN/UCI");
  // Sending the identical reply twice must not play it twice.
  EXPECT_EQ(reply(lb.game_id, tag, e5).ignored, LocalBotIgnoreReason::NothingPending);

  // A reply from before a retry is another game.
  std::string old_id = lb.game_id;
  // Read before the retry, which replaces the game id and advances the sequence. The sequence
  // continues instead of starting over, so an old tag does not match the new game by accident; the
  // level is kept.
  uint64_t old_sequence = lb.sequence;
  s.retry();
  EXPECT_NE(s.local_bot->game_id, old_id);
  EXPECT_EQ(s.local_bot->sequence, old_sequence + 1);
  EXPECT_EQ(s.status, "Bot L4 Developing | your move | type SAN/UCI");
  EXPECT_TRUE(s.local_bot->moves.empty());
}

TEST(ChessLocalBot, GameEnds) {
  // The player mates: a win.
  ChessSession win = ChessSession::with_local_bot(ChessPiecesArg::Auto, 2);
  // The board is replaced directly so that a single move ends the game. The move count starts from
  // the session's own list, which is why the terminal record says ply 1.
  win.local_bot->board = fen("6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1");
  type(win, "Ra8#");
  win.submit();
  EXPECT_TRUE(win.finished);
  EXPECT_TRUE(win.solved);
  EXPECT_EQ(win.status, "Bot game over | you won by checkmate | n next | r retry");
  ASSERT_TRUE(win.local_bot->terminal);
  EXPECT_EQ(win.local_bot->terminal->outcome, LocalBotOutcome::PlayerWin);
  EXPECT_EQ(win.local_bot->terminal->reason, LocalBotTerminalReason::Checkmate);
  EXPECT_EQ(win.local_bot->terminal->ply, 1u);
  // The index is zero-based: level 2 is index 1.
  EXPECT_EQ(win.local_bot->terminal->level_index, 1);
  EXPECT_FALSE(win.local_bot->thinking);
  EXPECT_FALSE(win.abort_local_bot_game());  // already over

  // The bot mates: a loss.
  ChessSession loss = ChessSession::with_local_bot(ChessPiecesArg::Auto, 8);
  loss.local_bot->board = fen("rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq - 0 2");
  // Black, the bot, is to move on this board and no player move came before it, so the work has to
  // be scheduled by hand to obtain a tag.
  loss.local_bot->schedule_work();
  auto tag = *loss.local_bot->pending_work;
  auto bot_move = choose_local_bot_move(loss.local_bot->board, 8);
  ASSERT_TRUE(bot_move);
  EXPECT_EQ(to_uci(*bot_move), "d8h4");
  auto r = loss.apply_local_bot_response({loss.local_bot->game_id, tag, bot_move});
  EXPECT_TRUE(r.applied && r.game_over);
  EXPECT_FALSE(loss.solved);
  EXPECT_EQ(loss.status, "Bot game over | bot won by checkmate | n next | r retry");
  EXPECT_EQ(loss.local_bot->terminal->outcome, LocalBotOutcome::PlayerLoss);
  // Once the game has ended, the reason given is that it is over, and not that nothing is pending.
  auto late = loss.apply_local_bot_response({loss.local_bot->game_id, tag, bot_move});
  EXPECT_EQ(late.ignored, LocalBotIgnoreReason::GameAlreadyOver);

  // Stalemate by the player: a draw.
  ChessSession draw = ChessSession::with_local_bot(ChessPiecesArg::Auto, 3);
  draw.local_bot->board = fen("7k/8/8/6Q1/8/8/8/5K2 w - - 0 1");
  // From g6 the queen covers g7, g8 and h7 but does not attack h8, so Black is not in check and
  // has no move.
  type(draw, "Qg6");
  draw.submit();
  EXPECT_EQ(draw.status, "Bot game over | draw by stalemate | n next | r retry");
  EXPECT_EQ(draw.local_bot->terminal->outcome, LocalBotOutcome::Draw);
  EXPECT_EQ(draw.local_bot->terminal->reason, LocalBotTerminalReason::Stalemate);

  // A mismatching status changes nothing.
  ChessSession running = ChessSession::with_local_bot(ChessPiecesArg::Auto, 3);
  // The start position is no checkmate, so the status passed in is compared with the board before
  // a result is recorded.
  running.finish_local_bot_board_terminal(GameStatus::Checkmate);
  EXPECT_FALSE(running.local_bot->terminal);

  // Abort while running.
  type(running, "d4");
  running.submit();
  // An abort keeps the moves played so far in the terminal record and drops the pending work. A
  // second abort has no running game to end and returns false.
  EXPECT_TRUE(running.abort_local_bot_game());
  EXPECT_EQ(running.status, "Bot game over | aborted | n next | r retry");
  EXPECT_EQ(running.local_bot->terminal->moves, (std::vector<std::string>{"d2d4"}));
  EXPECT_EQ(running.local_bot->terminal->outcome, LocalBotOutcome::Aborted);
  EXPECT_FALSE(running.local_bot->pending_work);
  EXPECT_FALSE(running.abort_local_bot_game());
}

TEST(ChessLichess, SubmitAndRetry) {
  MatePuzzle synthetic = puzzle("lichess_ai", kStartFen, {});
  ChessSession s = ChessSession::with_options(synthetic, ChessMode::lichess_ai, ChessPiecesArg::Auto);
  LichessAiState state;
  state.level = 5;
  state.requested_color = LichessColorArg::Black;
  s.lichess = state;
  // No game on the service yet (offline): the board takes no move.
  type(s, "e4");
  s.submit();
  EXPECT_EQ(s.status, "No Lichess game yet | moves wait for the game");
  EXPECT_FALSE(s.lichess->pending_uci);
  EXPECT_TRUE(s.lichess->moves.empty());
  // The offline reason is remembered: the next refused move shows it instead of the general
  // message about the missing game.
  s.set_lichess_offline_status("no token");
  type(s, "e4");
  s.submit();
  EXPECT_EQ(s.status, "Lichess offline: no token");
  EXPECT_TRUE(s.lichess->moves.empty());

  s.lichess->game_id = "g1";
  // With a game id the turn matters: the player is Black and White is to move, so the move has to
  // wait.
  type(s, "e4");
  s.submit();
  EXPECT_EQ(s.status, "Wait for the Lichess AI move");
  s.lichess->requested_color = LichessColorArg::Random;  // no colour known: the turn is not tested
  type(s, "e4");
  s.submit();
  EXPECT_EQ(s.status, "Move sent | bot thinking | resume work");
  // The typed e4 reads correctly only because the refused submits before it emptied the input;
  // otherwise the texts would have run together. The move is held as UCI while the reply is
  // awaited.
  EXPECT_EQ(s.lichess->pending_uci, "e2e4");
  EXPECT_EQ(s.lichess->phase, LichessAiPhase::AwaitingReply);
  EXPECT_EQ(s.hint_text(), "Lichess: move sent, bot thinking");
  EXPECT_EQ(s.metadata_label(), "lichess level 5 | game g1");

  // Black again, so that retry has to turn the board and mark the player as Black. The game id and
  // moves are dropped and the phase returns to the start, while the level survives.
  s.lichess->requested_color = LichessColorArg::Black;
  s.lichess->game_id = "abc";
  s.retry();
  EXPECT_EQ(s.status, "Lichess AI level 5 | waiting to start | run kelpyard lichess login");
  EXPECT_TRUE(s.view.flipped && s.view.player_black);
  EXPECT_EQ(s.view.cursor, sq("e2"));
  EXPECT_EQ(s.lichess->phase, LichessAiPhase::Starting);
  EXPECT_FALSE(s.lichess->game_id);
  EXPECT_TRUE(s.lichess->moves.empty());
  EXPECT_EQ(s.lichess->level, 5);
}

// ---- Puzzle packs -------------------------------------------------------------

// A scratch directory for pack files.
struct PackDir : testing::TempDir {
  PackDir() : TempDir("chess-puzzle") {}
  // Binary mode keeps bytes such as CRLF exactly as given. The stream is a temporary that closes
  // at the end of its statement, so the content is on disk before the path is returned. Writing
  // the same name again replaces the file.
  std::string write(const std::string& name, const std::string& content) const {
    std::ofstream(path / name, std::ios::binary) << content;
    return (path / name).string();
  }
};

TEST(ChessPacks, ValidationRules) {
  MatePuzzle ok = puzzle("ok", kStartFen, {"e2e4"});
  // Each faulty puzzle is a copy of the valid one with one thing changed, so the message can be
  // traced to that change.
  auto with = [&](auto change) {
    MatePuzzle p = ok;
    change(p);
    return p;
  };
  struct Case {
    std::vector<MatePuzzle> puzzles;
    const char* message;  // nullptr: valid
    const char* cause;
  };
  // Seven plies make (7 + 1) / 2 = 4 user moves, one over the limit. The moves are not playable
  // either, so the expected message also shows that the count is checked before the line is
  // played.
  std::vector<std::string> seven(7, "e2e4");
  // Six plies are still allowed, as (6 + 1) / 2 = 3. The second element of a row is the message
  // and the third the underlying cause, present where a FEN or move could not be read. In the last
  // control-character row the literal is split, because a hex escape would otherwise take in the
  // digits 31; the id itself is shown with a question mark so that the message does not carry the
  // control character either.
  const Case cases[] = {
      {{}, "pack.json has no puzzles", nullptr},
      {{with([](MatePuzzle& p) { p.id = " \t"; })}, "pack.json contains puzzle with empty id", nullptr},
      {{ok, ok}, "pack.json has duplicate puzzle id ok", nullptr},
      {{ok, with([](MatePuzzle& p) { p.id = " ok"; })}, nullptr, nullptr},  // ids compare untrimmed
      {{with([](MatePuzzle& p) { p.fen = "  "; })}, "pack.json puzzle ok has empty FEN", nullptr},
      {{with([](MatePuzzle& p) { p.solution_moves.clear(); p.answer_san = " "; })},
       "pack.json puzzle ok has empty answer", nullptr},
      {{with([&](MatePuzzle& p) { p.solution_moves = seven; })},
       "pack.json puzzle ok has 4 user moves; expected 1 to 3", nullptr},
      {{with([](MatePuzzle& p) { p.solution_moves = {"e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "g8f6"}; })},
       nullptr, nullptr},
      {{with([](MatePuzzle& p) { p.fen = "garbage"; })}, "pack.json puzzle ok has invalid solution", "bad FEN"},
      {{with([](MatePuzzle& p) { p.solution_moves = {"e2e4", "e2e4"}; })},
       "pack.json puzzle ok has invalid solution", "expected legal SAN or UCI-style move"},
      // Texts that reach the screen carry no control characters.
      {{with([](MatePuzzle& p) { p.hint = "mate \x1b]0;title\x07"; })},
       "pack.json puzzle ok must not contain control characters", nullptr},
      {{with([](MatePuzzle& p) { p.themes = {"mate\nIn1"}; })},
       "pack.json puzzle ok must not contain control characters", nullptr},
      {{with([](MatePuzzle& p) { p.id = "a\xc2\x9b" "31m"; })},
       "pack.json puzzle a?31m must not contain control characters", nullptr},
      // The first puzzle's fault is reported before the duplicate.
      {{with([](MatePuzzle& p) { p.fen = " "; }), ok, ok}, "pack.json puzzle ok has empty FEN", nullptr},
  };
  for (const auto& c : cases) {
    auto r = validate_puzzles("pack.json", c.puzzles);
    if (!c.message) {
      EXPECT_TRUE(r.has_value()) << r.error().to_string();
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    if (c.cause) {
      // The outer message names the pack and puzzle; the root is the reader's own error, so both
      // must survive the wrapping.
      EXPECT_EQ(r.error().root(), c.cause);
    } else {
      EXPECT_TRUE(r.error().causes().empty());
    }
  }
}

TEST(ChessPacks, LoadForms) {
  PackDir dir;
  // Unknown keys, both in the puzzle and beside the list, are ignored. Rating, themes and the line
  // may be absent and then stay empty.
  const std::string object = R"({"puzzles": [{"id": "a", "fen": "6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1",
      "side": "White", "hint": "h", "answer_san": "Ra8#", "extra": 1}], "note": "ignored"})";
  auto p1 = load_puzzle_pack(dir.write("a.json", object));
  ASSERT_TRUE(p1.has_value()) << p1.error().to_string();
  ASSERT_EQ(p1->size(), 1u);
  EXPECT_EQ((*p1)[0].answer_san, "Ra8#");
  EXPECT_FALSE((*p1)[0].rating);
  EXPECT_TRUE((*p1)[0].themes.empty());

  // Two byte order marks in a row must both be skipped, with the same result as the plain file.
  auto p2 = load_puzzle_pack(dir.write("b.json", "\xEF\xBB\xBF\xEF\xBB\xBF" + object));
  ASSERT_TRUE(p2.has_value()) << p2.error().to_string();
  EXPECT_EQ(*p1, *p2);

  // Arrays of values in field order; trailing defaults may be left out.
  const std::string arrays =
      R"([[["a", "6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1", "White", "Ra8#", "h"],
           ["b", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "White", "", "h", ["e4"], 1200, ["x"]]]])";
  // The outer array is the pack and its first element the list of puzzles. The first puzzle stops
  // after the hint, so line, rating and themes take their defaults; the second gives all eight
  // values.
  auto p3 = load_puzzle_pack(dir.write("c.json", arrays));
  ASSERT_TRUE(p3.has_value()) << p3.error().to_string();
  ASSERT_EQ(p3->size(), 2u);
  EXPECT_EQ((*p3)[1].rating, 1200);
  EXPECT_EQ((*p3)[1].solution_moves, (std::vector<std::string>{"e4"}));

  struct Bad {
    std::string text;
    const char* message;
  };
  std::string path_prefix = (dir.path / "bad.json").string();
  // Repeated keys are refused at both levels, as are a missing id, a wrong type, and a rating
  // below 0 or beyond 65535. The last two rows parse correctly and fail in validation, which is
  // why their messages are built differently.
  const Bad bads[] = {
      {"{", "failed to parse puzzle pack "},
      {R"({"puzzles": [], "puzzles": []})", "failed to parse puzzle pack "},
      {R"({"puzzles": [{"id": "a", "id": "b", "fen": "x", "side": "w", "hint": "h"}]})",
       "failed to parse puzzle pack "},
      {R"({"puzzles": [{"fen": "x", "side": "w", "hint": "h"}]})", "failed to parse puzzle pack "},
      {R"({"puzzles": [{"id": "a", "fen": "x", "side": "w", "hint": "h", "rating": 70000}]})",
       "failed to parse puzzle pack "},
      {R"({"puzzles": [{"id": "a", "fen": "x", "side": "w", "hint": "h", "rating": -1}]})",
       "failed to parse puzzle pack "},
      {R"({"puzzles": [{"id": 5, "fen": "x", "side": "w", "hint": "h"}]})", "failed to parse puzzle pack "},
      {R"({"puzzles": {}})", "failed to parse puzzle pack "},
      {R"({})", "failed to parse puzzle pack "},
      {R"({"puzzles": []})", " has no puzzles"},
      {R"({"puzzles": [{"id": "a", "fen": "6k1/8/8/8/8/8/8/6K1 w - - 0 1", "side": "White", "hint": "h"}]})",
       " puzzle a has empty answer"},
  };
  for (const auto& b : bads) {
    std::string path = dir.write("bad.json", b.text);
    auto r = load_puzzle_pack(path);
    ASSERT_FALSE(r.has_value()) << b.text;
    std::string msg = r.error().message();
    // The two kinds of failure place the path differently: a parse error ends with it and carries
    // a cause, a validation error begins with it.
    if (std::string_view(b.message).starts_with("failed")) {
      EXPECT_EQ(msg, std::string(b.message) + path) << b.text;
      EXPECT_FALSE(r.error().causes().empty());
    } else {
      EXPECT_EQ(msg, path + b.message) << b.text;
    }
  }
  auto missing = load_puzzle_pack((dir.path / "none.json").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "failed to read puzzle pack " + (dir.path / "none.json").string());
}

TEST(ChessPacks, WrittenFormReadsBack) {
  MatePuzzle a = mate_puzzles()[0];
  MatePuzzle b = puzzle("b", kStartFen, {"e2e4"});
  std::string text = puzzle_pack_json({a, b});
  // The first 28 characters run into the indentation of the first field, enough to fix the
  // two-space layout without repeating the entire text.
  EXPECT_EQ(text.substr(0, 28), "{\n  \"puzzles\": [\n    {\n     ");
  // The ordered parser is needed because the test compares the sequence of the keys, which sorting
  // would hide.
  auto parsed = json::parse_ordered(text);
  ASSERT_TRUE(parsed.has_value());
  std::vector<std::string> keys;
  for (auto it = (*parsed)["puzzles"][1].begin(); it != (*parsed)["puzzles"][1].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "fen", "side", "answer_san", "hint", "solution_moves", "rating",
                                            "themes"}));
  // A puzzle without rating writes the key with null rather than leaving it out, and the reader
  // must turn that back into no rating for the comparison below to hold.
  EXPECT_TRUE((*parsed)["puzzles"][1]["rating"].is_null());
  auto back = parse_puzzle_pack(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->puzzles, (std::vector<MatePuzzle>{a, b}));
}

// ---- Lichess CSV ----------------------------------------------------------------

constexpr const char* kCsvHeader =
    "PuzzleId,FEN,Moves,Rating,RatingDeviation,Popularity,NbPlays,Themes,GameUrl,OpeningTags\n";
// Black plays e7e5 (setup), White mates... a short line from the start.
constexpr const char* kLine2 =
    "00001,rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1,e7e5 g1f3,1500,75,90,100,opening short,"
    "https://lichess.org/x,Open";
// The first of the four moves is the setup, which leaves three plies and so (3 + 1) / 2 = 2 user
// moves. The rating carries a plus sign to show that one is accepted.
constexpr const char* kLine4 =
    "00002,rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1,e7e5 g1f3 b8c6 f1c4,+1800,75,90,100,"
    "opening,https://lichess.org/y,Open";

TEST(ChessLichessCsv, ConvertsOneLine) {
  // The first move belongs to the opponent and is played before the puzzle begins. The stored FEN
  // is the board after e7e5, the side is the one then to move, and the solution is what remains of
  // the moves.
  auto r = parse_lichess_puzzle_line(kLine2, 3);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  ASSERT_TRUE(*r);
  const MatePuzzle& p = **r;
  EXPECT_EQ(p.id, "lichess_00001");
  EXPECT_EQ(p.fen, "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2");
  EXPECT_EQ(p.side, "White");
  EXPECT_EQ(p.answer_san, "");
  EXPECT_EQ(p.solution_moves, (std::vector<std::string>{"g1f3"}));
  EXPECT_EQ(p.rating, 1500);
  EXPECT_EQ(p.themes, (std::vector<std::string>{"opening", "short"}));
  EXPECT_EQ(p.hint, "Themes: opening, short");

  // The result has two layers: an error means a damaged line, an empty optional means a sound line
  // that does not fit the limit and is to be skipped.
  auto four = parse_lichess_puzzle_line(kLine4, 1);
  ASSERT_TRUE(four.has_value());
  EXPECT_FALSE(*four);  // two user moves > 1
  auto four2 = parse_lichess_puzzle_line(kLine4, 2);
  ASSERT_TRUE(four2.has_value() && *four2);
  EXPECT_EQ((*four2)->rating, 1800);

  struct Rating {
    const char* text;
    std::optional<uint16_t> want;
  };
  // The rating is held in 16 bits: 65535 fits and 65536 does not. A rating that cannot be read is
  // dropped and does not reject the line.
  for (const Rating& c : std::initializer_list<Rating>{{"65535", 65535},
                                                       {"65536", std::nullopt},
                                                       {"", std::nullopt},
                                                       {"+", std::nullopt},
                                                       {" 12", std::nullopt},
                                                       {"-5", std::nullopt},
                                                       {"0012", 12}}) {
    // Exactly nine fields, the minimum, with the themes left empty so that the hint has to be
    // built from the rating.
    std::string line = std::string("id,") + kStartFen + ",e2e4 e7e5," + c.text + ",0,0,0,,url";
    auto p = parse_lichess_puzzle_line(line, 3);
    ASSERT_TRUE(p.has_value() && *p) << c.text;
    EXPECT_EQ((*p)->rating, c.want) << c.text;
    if (!c.want) {
      EXPECT_EQ((*p)->hint, "Lichess puzzle rated 0");
    }
  }

  auto short_line = parse_lichess_puzzle_line("a,b,c", 3);
  ASSERT_FALSE(short_line.has_value());
  EXPECT_EQ(short_line.error().message(), "expected at least 9 CSV fields");
  // One move is only the setup and leaves nothing to solve, so the line is skipped without an
  // error.
  auto one_move = parse_lichess_puzzle_line(std::string("id,") + kStartFen + ",e2e4,1,0,0,0,,u", 3);
  ASSERT_TRUE(one_move.has_value());
  EXPECT_FALSE(*one_move);
  auto bad_fen = parse_lichess_puzzle_line("id,nonsense,e2e4 e7e5,1,0,0,0,,u", 3);
  ASSERT_FALSE(bad_fen.has_value());
  EXPECT_EQ(bad_fen.error().message(), "bad FEN");
  // The setup move has to be played to obtain the puzzle's board, so an illegal one makes the line
  // an error and not a skip.
  auto bad_setup = parse_lichess_puzzle_line(std::string("id,") + kStartFen + ",e2e5 e7e5,1,0,0,0,,u", 3);
  ASSERT_FALSE(bad_setup.has_value());
  EXPECT_EQ(bad_setup.error().message(), "expected legal SAN or UCI-style move");
}

TEST(ChessLichessCsv, ImportAction) {
  PackDir dir;
  std::string out = (dir.path / "pack.json").string();
  std::ostringstream printed;
  // The runs share one output path, so a test that expects no file must first remove what an
  // earlier run wrote.
  auto args = [&](std::string csv, uint64_t max_moves = 3, uint64_t limit = 1000) {
    cli::ChessImportLichessArgs a;
    a.csv_path = std::move(csv);
    a.out = out;
    a.max_user_moves = max_moves;
    a.limit = limit;
    return a;
  };

  // Range checks come before the file is opened.
  for (uint64_t bad : {0, 4}) {
    auto r = run_import_lichess(args("/nonexistent.csv", bad), printed);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "--max-user-moves must be between 1 and 3");
  }
  auto zero = run_import_lichess(args("/nonexistent.csv", 3, 0), printed);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().message(), "--limit must be greater than 0");
  auto missing = run_import_lichess(args("/nonexistent.csv"), printed);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "failed to read Lichess CSV /nonexistent.csv");

  // Mixes a CRLF ending, an empty line and a line of blanks. These must be passed over, and the
  // carriage return must not end up in the last field.
  std::string csv = dir.write("in.csv", std::string(kCsvHeader) + kLine2 + "\r\n\n   \n" + kLine4 + "\n");
  ASSERT_TRUE(run_import_lichess(args(csv), printed).has_value());
  EXPECT_EQ(printed.str(), "ok: wrote " + out + "\n");
  auto loaded = load_puzzle_pack(out);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  EXPECT_EQ(loaded->size(), 2u);
  auto text = files::read_file(out);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->back(), '\n');
  // The file is exactly the written form of the puzzles it loads as, plus a final line break, so
  // importing loses nothing on the way.
  EXPECT_EQ(*text, puzzle_pack_json(*loaded) + "\n");

  // --limit 1 takes only the first usable line.
  ASSERT_TRUE(run_import_lichess(args(csv, 3, 1), printed).has_value());
  EXPECT_EQ(load_puzzle_pack(out)->size(), 1u);

  // Everything skipped: no puzzles, and no file written.
  fs::remove(out);
  auto none = run_import_lichess(args(dir.write("skip.csv", std::string(kCsvHeader) + kLine4 + "\n"), 1), printed);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), out + " has no puzzles");
  EXPECT_FALSE(fs::exists(out));

  // A broken line names its number; nothing is written.
  auto broken = run_import_lichess(args(dir.write("broken.csv", std::string(kCsvHeader) + kLine2 + "\nx,y\n")),
                                   printed);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "failed to parse Lichess CSV line 3");
  EXPECT_EQ(broken.error().root(), "expected at least 9 CSV fields");
  EXPECT_FALSE(fs::exists(out));

  // Lines are read piece by piece: one far longer than a usual line comes
  // through whole; a damaged export without line breaks is refused at the
  // read limit instead of being held in memory whole.
  const std::string long_line = std::string(kLine2) + "," + std::string(10000, 'x');
  ASSERT_TRUE(run_import_lichess(args(dir.write("long.csv", long_line)), printed).has_value());
  EXPECT_EQ(load_puzzle_pack(out)->front().themes, (std::vector<std::string>{"opening", "short"}));
  fs::remove(out);
  const fs::path endless = dir.path / "endless.csv";
  // Creates the empty file first, since resize_file needs an existing one. It is then made one
  // byte longer than the read limit.
  std::ofstream(endless).close();
  fs::resize_file(endless, files::kDefaultReadCap + 1);  // sparse: zero bytes, no line break
  auto damaged = run_import_lichess(args(endless.string()), printed);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().message(), "failed to read Lichess CSV " + endless.string());
  EXPECT_EQ(damaged.error().root(), fmt::format("line 1 is longer than {} bytes", files::kDefaultReadCap));
  EXPECT_FALSE(fs::exists(out));

  // An illegal move inside a solution line fails validation for the whole import.
  std::string illegal = std::string("bad,") + kStartFen + ",e2e4 e7e5 e1e8,1,0,0,0,,u\n";
  auto invalid = run_import_lichess(args(dir.write("illegal.csv", kLine2 + std::string("\n") + illegal)), printed);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message(), out + " puzzle lichess_bad has invalid solution");
  EXPECT_FALSE(fs::exists(out));
}

TEST(ChessCommand, ValidatePrintsCount) {
  PackDir dir;
  // Uses the written form of the built-in puzzles as input, so the count of 3 follows from that
  // list.
  std::string path = dir.write("p.json", puzzle_pack_json(mate_puzzles()));
  std::ostringstream out;
  ASSERT_TRUE(run_validate(path, out).has_value());
  EXPECT_EQ(out.str(), "ok: 3 puzzle(s) in " + path + "\n");
}

}  // namespace
}  // namespace kelpyard::chess_puzzle
