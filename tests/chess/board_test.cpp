// The session's board model (cells and text board) and its result record.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include "chess/session.h"

namespace kelpyard::chess_puzzle {

// Inline: the chess tests share one program, and gtest finds it beside the type.
inline void PrintTo(const SquareCoord& s, std::ostream* os) { *os << s.display(); }

namespace {

using activity::ChessOutcome;
using activity::ChessPlayerColor;
using activity::ChessResultMode;
using activity::ChessTerminalReason;

constexpr const char* kStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Turns a square name into zero-based file and rank, so "g1" becomes {6, 0}. The name is not
// checked: it must be a lower-case file letter followed by a digit from 1 to 8.
SquareCoord sq(const char* name) { return {size_t(name[0] - 'a'), size_t(name[1] - '1')}; }

// The side is White whatever the FEN says, so the tests that need Black to move in a puzzle use
// fools_mate instead.
MatePuzzle puzzle(std::string id, std::string fen, std::vector<std::string> line) {
  MatePuzzle p;
  p.id = std::move(id);
  p.fen = std::move(fen);
  p.side = "White";
  p.hint = "look";
  p.solution_moves = std::move(line);
  return p;
}

// A puzzle on the full starting position with a legal line. Tests change the returned session's
// public fields to reach the state they want.
ChessSession start_session() {
  ChessSession s = ChessSession::with_options(puzzle("start", kStartFen, {"e2e4", "e7e5", "g1f3"}), ChessMode::puzzle,
                                              ChessPiecesArg::Auto);
  return s;
}

// Relies on the first built-in puzzle being fools_mate_black, solved by the single move Qh4#.
// Putting another puzzle first would break the tests that use it.
ChessSession fools_mate() { return ChessSession::with_options(mate_puzzles()[0], ChessMode::puzzle, ChessPiecesArg::Auto); }

// Feeds the text to the session one byte at a time, like key presses, without submitting it. The
// cast keeps a byte above 0x7F from being sign-extended into a huge code point, but a multi-byte
// character would still arrive in pieces, so pass ASCII only.
void type(ChessSession& s, std::string_view text) {
  for (char c : text) s.handle_char(char32_t(static_cast<unsigned char>(c)));
}

// Squares whose cell has the flag, in screen order.
template <typename F>
std::vector<SquareCoord> flagged(const ChessBoardRows& rows, F flag) {
  // The result is not sorted, and tests depend on that: rows run from top to bottom and cells from
  // left to right, so flipping the board reverses the order of the squares found.
  std::vector<SquareCoord> out;
  for (const auto& row : rows)
    for (const auto& c : row)
      if (flag(c)) out.push_back(c.square);
  return out;
}

// ---- board cells -----------------------------------------------------------------

TEST(ChessBoardCells, StartPositionInBothOrientations) {
  ChessSession s = start_session();
  auto rows = s.board_cells();
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 8u);
  std::string top, bottom;
  // Dereferencing without a check needs both outer ranks to be full, as they are in this position.
  for (const auto& c : rows->front()) top += *c.piece_ascii;
  for (const auto& c : rows->back()) bottom += *c.piece_ascii;
  EXPECT_EQ(top, "rnbqkbnr");
  EXPECT_EQ(bottom, "RNBQKBNR");
  EXPECT_EQ(rows->front().front().square, sq("a8"));
  EXPECT_EQ(rows->front().back().square, sq("h8"));
  // A square is light when file plus rank, both from zero, is odd: a8 is 0 + 7 and light, h8 is 7
  // + 7 and dark.
  EXPECT_TRUE((*rows)[0][0].light);   // a8
  EXPECT_FALSE((*rows)[0][7].light);  // h8
  EXPECT_FALSE((*rows)[7][0].light);  // a1
  EXPECT_TRUE((*rows)[7][7].light);   // h1
  EXPECT_EQ((*rows)[0][3].piece_glyph, U'\u265B');  // black queen
  EXPECT_EQ((*rows)[7][4].piece_glyph, U'\u2654');  // white king
  // An empty square holds neither form of a piece; it is the text board that prints a dot for it.
  EXPECT_FALSE((*rows)[2][0].piece_ascii.has_value());
  EXPECT_FALSE((*rows)[2][0].piece_glyph.has_value());

  auto text = s.ascii_board_lines();
  ASSERT_TRUE(text.has_value());
  // Nine lines: eight ranks led by their digit, then the file letters. With White at the bottom,
  // rank 1 is therefore at index 7.
  EXPECT_EQ(*text, (std::vector<std::string>{"8 r n b q k b n r", "7 p p p p p p p p", "6 . . . . . . . .",
                                             "5 . . . . . . . .", "4 . . . . . . . .", "3 . . . . . . . .",
                                             "2 P P P P P P P P", "1 R N B Q K B N R", "  a b c d e f g h"}));

  // Flipping is a half turn, not a mirror: rows and columns both reverse. Rank 1 moves to the top
  // and reads R N B K Q B N R, with the king now left of the queen.
  s.view.flipped = true;
  rows = s.board_cells();
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->front().front().square, sq("h1"));
  EXPECT_EQ(rows->front().back().square, sq("a1"));
  EXPECT_EQ(rows->back().front().square, sq("h8"));
  text = s.ascii_board_lines();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->front(), "1 R N B K Q B N R");
  EXPECT_EQ((*text)[2], "3 . . . . . . . .");
  EXPECT_EQ(text->back(), "  h g f e d c b a");
}

TEST(ChessBoardCells, SelectionCursorAndLastMove) {
  ChessSession s = start_session();
  s.view.cursor = sq("g1");
  // With nothing selected yet and the cursor on a White knight, this selects the piece instead of
  // moving it. Its targets are f3 and h3, since its own pawn holds e2.
  s.select_or_move_cursor();
  auto rows = s.board_cells();
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(flagged(*rows, [](const ChessBoardCell& c) { return c.selected; }), std::vector{sq("g1")});
  EXPECT_EQ(flagged(*rows, [](const ChessBoardCell& c) { return c.legal_target; }),
            (std::vector{sq("f3"), sq("h3")}));
  EXPECT_EQ(flagged(*rows, [](const ChessBoardCell& c) { return c.cursor; }).size(), 1u);
  EXPECT_TRUE(flagged(*rows, [](const ChessBoardCell& c) { return c.last_move || c.check; }).empty());

  // Written straight into the view with no move played, so e4 is still empty on the board: the
  // highlight follows this pair, not the pieces. In the result e4 precedes e2 because rank 4 is
  // drawn above rank 2.
  s.view.last_move = std::pair{sq("e2"), sq("e4")};
  rows = s.board_cells();
  EXPECT_EQ(flagged(*rows, [](const ChessBoardCell& c) { return c.last_move; }), (std::vector{sq("e4"), sq("e2")}));
  // The text board ignores every highlight.
  EXPECT_EQ((*s.ascii_board_lines())[7], "1 R N B Q K B N R");
}

TEST(ChessBoardCells, CheckAndRevealedSolution) {
  ChessSession s = fools_mate();
  auto before = s.board_cells();
  ASSERT_TRUE(before.has_value());
  // The session already holds the solution, but its path is not marked while the puzzle is
  // unsolved and not revealed.
  EXPECT_TRUE(flagged(*before, [](const ChessBoardCell& c) { return c.solution_path || c.check; }).empty());

  type(s, "Qh4#");
  s.submit();
  ASSERT_TRUE(s.solved);
  auto after = s.board_cells();
  ASSERT_TRUE(after.has_value());
  // Black plays this puzzle, so the board is flipped: h4 comes before d8.
  EXPECT_EQ(flagged(*after, [](const ChessBoardCell& c) { return c.solution_path; }), (std::vector{sq("h4"), sq("d8")}));
  // The mated White king is still marked.
  EXPECT_EQ(flagged(*after, [](const ChessBoardCell& c) { return c.check; }), std::vector{sq("e1")});
}

TEST(ChessBoardCells, CheckInARunningGame) {
  // The position itself starts in check: the rook on e2 attacks the king on e1 with White to move.
  // The mark must appear without any move having been played.
  ChessSession s = ChessSession::with_options(puzzle("chk", "4k3/8/8/8/8/8/4r3/4K3 w - - 0 1", {"e1e2"}), ChessMode::puzzle,
                                              ChessPiecesArg::Auto);
  auto rows = s.board_cells();
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(flagged(*rows, [](const ChessBoardCell& c) { return c.check; }), std::vector{sq("e1")});
}

TEST(ChessBoardCells, UnreadableLineOrFen) {
  ChessSession s = start_session();
  // One unreadable move drops the whole path, so even the readable e2e4 before it gets no mark.
  s.puzzle.solution_moves = {"e2e4", "zz9"};
  s.view.reveal_solution = true;
  auto rows = s.board_cells();
  ASSERT_TRUE(rows.has_value());  // the current board (no moves played) still builds
  EXPECT_TRUE(flagged(*rows, [](const ChessBoardCell& c) { return c.solution_path; }).empty());

  // A bad FEN does not stop the session from being built; it is the two board views that come back
  // empty.
  ChessSession bad = ChessSession::with_options(puzzle("bad", "not a fen", {"e2e4"}), ChessMode::puzzle, ChessPiecesArg::Auto);
  EXPECT_FALSE(bad.board_cells().has_value());
  EXPECT_FALSE(bad.ascii_board_lines().has_value());
}

// ---- result ----------------------------------------------------------------------

TEST(ChessResult, Puzzle) {
  ChessSession s = fools_mate();
  activity::ActivityResult r = s.result();
  EXPECT_EQ(r.activity, activity::ActivityKind::Chess);
  EXPECT_EQ(r.prompt_id, "fools_mate_black");
  EXPECT_EQ(r.prompt_text, "black to move: " + mate_puzzles()[0].fen);
  EXPECT_FALSE(r.answer_text.has_value());  // nothing typed or submitted
  // Asked for before any attempt, the result already reads as a failed puzzle with one error. The
  // completed flag is what tells an open puzzle from a finished one.
  EXPECT_EQ(r.errors, 1u);
  EXPECT_EQ(r.score, 0);
  EXPECT_EQ(r.chess_mode, ChessResultMode::Puzzle);
  EXPECT_EQ(r.chess_outcome, ChessOutcome::PuzzleFailed);
  EXPECT_EQ(r.chess_ply, 0u);
  // An optional counts as true once it holds a value, even 0, so the chain requires fields of
  // other modes to be unset and not merely zero.
  EXPECT_FALSE(r.chess_player_color || r.chess_bot_level || r.chess_moves || r.chess_terminal_reason);
  EXPECT_FALSE(r.difficulty || r.chars || r.keypresses || r.backspaces || r.wpm || r.raw_wpm || r.accuracy ||
               r.pace_consistency || r.typing_char_stats || r.poker_decision);
  EXPECT_FALSE(r.local_only);
  EXPECT_FALSE(r.completed);
  EXPECT_GT(r.ts_unix, 1700000000u);

  type(s, "  Qf6 ");
  EXPECT_EQ(s.result().answer_text, "Qf6");  // typed text, trimmed
  s.submit();
  ASSERT_FALSE(s.solved);
  EXPECT_EQ(s.result().answer_text, "Qf6");  // the last submitted move
  EXPECT_EQ(s.result().attempts, 1u);

  type(s, "Qh4#");
  s.submit();
  r = s.result();
  EXPECT_EQ(r.answer_text, "Qh4#");
  EXPECT_EQ(r.errors, 0u);
  EXPECT_EQ(r.score, 1);
  EXPECT_EQ(r.attempts, 2u);
  EXPECT_EQ(r.chess_outcome, ChessOutcome::PuzzleSolved);
  // Only the right move counts as played. The rejected Qf6 shows up in the attempts, which stand
  // at 2.
  EXPECT_EQ(r.chess_ply, 1u);
  EXPECT_TRUE(r.completed);
  EXPECT_TRUE(r.success);

  // The prompt takes the FEN as plain text, so a session whose position cannot be read still
  // yields a result.
  ChessSession bad = ChessSession::with_options(puzzle("bad", "nope", {"e2e4"}), ChessMode::puzzle, ChessPiecesArg::Auto);
  EXPECT_EQ(bad.result().prompt_text, "white to move: nope");
}

TEST(ChessResult, LocalBotRunningAndAborted) {
  ChessSession s = ChessSession::with_local_bot(ChessPiecesArg::Auto, 3);
  // Moving the start back gives a known minimum duration without sleeping. The check below is a
  // lower bound because the clock runs on.
  s.started_at = Clock::now() - std::chrono::seconds(5);
  activity::ActivityResult r = s.result();
  EXPECT_EQ(r.prompt_id, s.local_bot->game_id);
  EXPECT_EQ(r.prompt_text, "local bot level 3 (Casual) as white");
  EXPECT_FALSE(r.answer_text.has_value());
  EXPECT_EQ(r.chess_mode, ChessResultMode::LocalBot);
  EXPECT_FALSE(r.chess_outcome.has_value());
  EXPECT_EQ(r.chess_player_color, ChessPlayerColor::White);
  EXPECT_EQ(r.chess_bot_level, 3);
  EXPECT_EQ(r.chess_ply, 0u);
  // This needs a list that is present but empty: a bot game reports its moves from the start,
  // while a puzzle leaves the field unset.
  EXPECT_EQ(r.chess_moves, std::vector<std::string>{});
  EXPECT_GE(r.duration_ms, 5000u);
  EXPECT_FALSE(r.completed);

  // Both values below derive from this list: the ply is its length and the answer is its moves
  // joined by spaces.
  s.local_bot->moves = {"e2e4", "e7e5"};
  r = s.result();
  EXPECT_EQ(r.answer_text, "e2e4 e7e5");
  EXPECT_EQ(r.chess_ply, 2u);

  // Aborting creates the terminal record that the next line writes through, so the test must stop
  // here if it fails.
  ASSERT_TRUE(s.abort_local_bot_game());
  s.local_bot->terminal->elapsed_ms = 1234;
  r = s.result();
  EXPECT_EQ(r.chess_outcome, ChessOutcome::Aborted);
  EXPECT_EQ(r.chess_terminal_reason, ChessTerminalReason::Aborted);
  // An abort counts as an error in a local game, whereas the Lichess table below expects 0 errors
  // for one.
  EXPECT_EQ(r.errors, 1u);
  EXPECT_EQ(r.score, 0);
  // Once a terminal record exists, its elapsed time replaces the running clock, so the value is
  // exact although the start lies five seconds back.
  EXPECT_EQ(r.duration_ms, 1234u);
  EXPECT_EQ(r.chess_ply, 2u);
  EXPECT_TRUE(r.completed);
  EXPECT_FALSE(r.success);
}

TEST(ChessResult, LocalBotOutcomes) {
  struct Case {
    LocalBotOutcome outcome;
    LocalBotTerminalReason reason;
    ChessOutcome want;
    ChessTerminalReason want_reason;
    uint64_t errors;
    int64_t score;
  };
  for (const Case& c : {
           Case{LocalBotOutcome::PlayerWin, LocalBotTerminalReason::Checkmate, ChessOutcome::CheckmateWin,
                ChessTerminalReason::Checkmate, 0, 1},
           Case{LocalBotOutcome::PlayerLoss, LocalBotTerminalReason::Checkmate, ChessOutcome::CheckmateLoss,
                ChessTerminalReason::Checkmate, 1, 0},
           Case{LocalBotOutcome::Draw, LocalBotTerminalReason::Stalemate, ChessOutcome::Draw,
                ChessTerminalReason::Stalemate, 0, 0},
       }) {
    // Level 9 is above the highest tier and is brought down to 8, as the prompt below shows.
    ChessSession s = ChessSession::with_local_bot(ChessPiecesArg::Auto, 9);
    s.local_bot->player_color = Color::Black;
    LocalBotTerminal t;
    // The same Black mate serves the win, the loss and the stalemate, so the outcome has to come
    // from the record and not from replaying the moves.
    t.moves = {"f2f3", "e7e5", "g2g4", "d8h4"};
    t.ply = 4;
    t.outcome = c.outcome;
    t.reason = c.reason;
    s.local_bot->terminal = t;
    activity::ActivityResult r = s.result();
    SCOPED_TRACE(static_cast<int>(c.outcome));
    EXPECT_EQ(r.prompt_text, "local bot level 8 (Top local tier) as black");
    EXPECT_EQ(r.chess_outcome, c.want);
    EXPECT_EQ(r.chess_terminal_reason, c.want_reason);
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_EQ(r.score, c.score);
    // A draw has no error but no score either, and so is not a success.
    EXPECT_EQ(r.success, c.score == 1);
    EXPECT_EQ(r.chess_moves, t.moves);
    EXPECT_EQ(r.chess_ply, 4u);
    EXPECT_EQ(r.chess_player_color, ChessPlayerColor::Black);
  }
}

// The Lichess state is put in by hand with just the level set; each test adds the moves, phase or
// terminal snapshot it needs. The puzzle id serves as the prompt id until there is a game id.
ChessSession lichess_session() {
  ChessSession s = ChessSession::with_options(puzzle("lichess_ai", kStartFen, {}), ChessMode::lichess_ai, ChessPiecesArg::Auto);
  s.lichess = LichessAiState{};
  s.lichess->level = 5;
  return s;
}

TEST(ChessResult, LichessFinishedGame) {
  ChessSession s = lichess_session();
  // Set to differ from the snapshot's id, to show that the snapshot's wins once the game is over.
  s.lichess->game_id = "live-id";
  LichessTerminalSnapshot snap;
  snap.game_id = "abcd1234";
  snap.moves = {"e2e4", "e7e5", "d1h5", "b8c6", "f1c4", "g8f6", "h5f7"};
  snap.ply = 7;
  snap.outcome = LichessAiOutcome::PlayerWin;
  snap.reason = LichessAiEndReason::Checkmate;
  snap.player_color = Color::White;
  snap.remote_status = "mate";
  snap.as_of_unix_s = 1700000123;
  snap.elapsed_ms = 65000;
  snap.attempts = 2;
  s.lichess->terminal = snap;
  activity::ActivityResult r = s.result();
  EXPECT_EQ(r.prompt_id, "abcd1234");
  // The FEN in the prompt stays the starting position, not the one reached after the seven moves.
  EXPECT_EQ(r.prompt_text, fmt::format("lichess ai level 5 as white | status mate | {}", kStartFen));
  EXPECT_EQ(r.answer_text, "e2e4 e7e5 d1h5 b8c6 f1c4 g8f6 h5f7");
  EXPECT_EQ(r.ts_unix, 1700000123u);
  EXPECT_EQ(r.duration_ms, 65000u);
  // White played moves 1, 3, 5 and 7, so the snapshot's count of 2 is raised to 4.
  EXPECT_EQ(r.attempts, 4u);  // never below the player's 4 moves
  // The player's 4 moves plus 3 for winning by mate.
  EXPECT_EQ(r.score, 7);
  EXPECT_EQ(r.errors, 0u);
  EXPECT_EQ(r.chess_outcome, ChessOutcome::CheckmateWin);
  EXPECT_EQ(r.chess_terminal_reason, ChessTerminalReason::Checkmate);
  EXPECT_EQ(r.chess_ply, 7u);
  EXPECT_EQ(r.chess_bot_level, 5);
  EXPECT_EQ(r.chess_player_color, ChessPlayerColor::White);
  EXPECT_EQ(r.chess_mode, ChessResultMode::LichessAi);
  EXPECT_TRUE(r.completed);
  EXPECT_TRUE(r.success);
}

TEST(ChessResult, LichessOutcomeTable) {
  using O = LichessAiOutcome;
  using R = LichessAiEndReason;
  struct Case {
    O outcome;
    R reason;
    // A win adds to W: 3 by mate, 2 by resignation or timeout, 1 for other reasons. Losses, draws
    // and unknown outcomes score W alone, and an abort scores 0.
    int64_t score;  // with W = 2 (Black, five moves)
    ChessOutcome want;
    // Outcome and reason decide this together: stalemate is reported for a draw but not for a win
    // or loss. An abort reports its own reason even though the input says Other.
    std::optional<ChessTerminalReason> reason_out;
    uint64_t errors;
  };
  const std::optional<ChessTerminalReason> none;
  // Pairs that make little sense in chess are covered too, because each needs a defined fallback:
  // a win by stalemate becomes Survived and a loss by stalemate becomes Resigned.
  for (const Case& c : {
           Case{O::PlayerWin, R::Checkmate, 5, ChessOutcome::CheckmateWin, ChessTerminalReason::Checkmate, 0},
           Case{O::PlayerWin, R::Stalemate, 3, ChessOutcome::Survived, none, 0},
           Case{O::PlayerWin, R::Resignation, 4, ChessOutcome::ResignationWin, none, 0},
           Case{O::PlayerWin, R::Timeout, 4, ChessOutcome::TimeoutWin, none, 0},
           Case{O::PlayerWin, R::Draw, 3, ChessOutcome::Survived, none, 0},
           Case{O::PlayerWin, R::Other, 3, ChessOutcome::Survived, none, 0},
           Case{O::PlayerLoss, R::Checkmate, 2, ChessOutcome::CheckmateLoss, ChessTerminalReason::Checkmate, 1},
           Case{O::PlayerLoss, R::Stalemate, 2, ChessOutcome::Resigned, none, 1},
           Case{O::PlayerLoss, R::Resignation, 2, ChessOutcome::ResignationLoss, none, 1},
           Case{O::PlayerLoss, R::Timeout, 2, ChessOutcome::TimeoutLoss, none, 1},
           Case{O::PlayerLoss, R::Other, 2, ChessOutcome::Resigned, none, 1},
           Case{O::Draw, R::Stalemate, 2, ChessOutcome::Draw, ChessTerminalReason::Stalemate, 0},
           Case{O::Draw, R::Draw, 2, ChessOutcome::Draw, none, 0},
           Case{O::Aborted, R::Other, 0, ChessOutcome::Aborted, ChessTerminalReason::Aborted, 0},
           Case{O::Unknown, R::Resignation, 2, ChessOutcome::Resigned, none, 0},
           Case{O::Unknown, R::Timeout, 2, ChessOutcome::Survived, none, 0},
       }) {
    SCOPED_TRACE(fmt::format("outcome {} reason {}", int(c.outcome), int(c.reason)));
    ChessSession s = lichess_session();
    LichessTerminalSnapshot snap;
    // White has moves 1, 3 and 5 and Black has 2 and 4, so W = 5 / 2 = 2, rounded down for the
    // side that moves second.
    snap.moves = {"e2e4", "e7e5", "g1f3", "b8c6", "f1c4"};
    snap.player_color = Color::Black;
    snap.outcome = c.outcome;
    snap.reason = c.reason;
    s.lichess->terminal = snap;
    activity::ActivityResult r = s.result();
    EXPECT_EQ(r.score, c.score);
    EXPECT_EQ(r.chess_outcome, c.want);
    EXPECT_EQ(r.chess_terminal_reason, c.reason_out);
    EXPECT_EQ(r.errors, c.errors);
    // The aborted row is included: its score is 0, but the two moves still count as attempts.
    EXPECT_EQ(r.attempts, 2u);
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.success, c.outcome == O::PlayerWin);
  }
}

TEST(ChessResult, LichessRunningGame) {
  using P = LichessAiPhase;
  struct Case {
    P phase;
    std::vector<std::string> moves;
    ChessOutcome want;
  };
  // Without a terminal snapshot the outcome follows the phase, and in YourMove also whether a move
  // has been played. A GameOver phase alone does not complete the game: it falls back to
  // MoveSubmitted.
  for (const Case& c : {
           Case{P::YourMove, {"e2e4", "e7e5"}, ChessOutcome::Survived},
           Case{P::YourMove, {}, ChessOutcome::MoveSubmitted},
           Case{P::AwaitingReply, {"e2e4"}, ChessOutcome::WaitingForBot},
           Case{P::NeedsAttention, {"e2e4"}, ChessOutcome::NetworkError},
           Case{P::Starting, {}, ChessOutcome::MoveSubmitted},
           Case{P::GameOver, {"e2e4"}, ChessOutcome::MoveSubmitted},
       }) {
    SCOPED_TRACE(int(c.phase));
    ChessSession s = lichess_session();
    s.lichess->assigned_color = Color::White;
    s.lichess->phase = c.phase;
    s.lichess->moves = c.moves;
    // Cleared so that the attempts checked below can come only from the move count.
    s.attempts = 0;
    activity::ActivityResult r = s.result();
    // White moves first, so its share is rounded up: two moves give 1, one move gives 1 and none
    // gives 0.
    const uint64_t w = (c.moves.size() + 1) / 2;
    EXPECT_EQ(r.chess_outcome, c.want);
    EXPECT_EQ(r.score, int64_t(w));
    EXPECT_EQ(r.attempts, w);
    EXPECT_EQ(r.chess_ply, c.moves.size());
    EXPECT_FALSE(r.chess_terminal_reason.has_value());
    EXPECT_FALSE(r.completed);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.prompt_id, "lichess_ai");  // no game id yet
  }
}

TEST(ChessResult, LichessWithoutColour) {
  ChessSession s = lichess_session();
  // A requested colour is not an assigned one. Until the side is known, the prompt says random,
  // the player colour stays unset and none of the three moves can be credited, so W is 0.
  s.lichess->requested_color = LichessColorArg::Random;
  s.lichess->moves = {"e2e4", "e7e5", "g1f3"};
  s.lichess->game_id = "g1";
  s.lichess->remote_status = "started";
  s.attempts = 1;
  // Typed but not submitted, so it loses to the move list as long as that has entries.
  type(s, "Nc3");
  activity::ActivityResult r = s.result();
  EXPECT_EQ(r.prompt_id, "g1");
  EXPECT_EQ(r.prompt_text, fmt::format("lichess ai level 5 as random | status started | {}", kStartFen));
  EXPECT_FALSE(r.chess_player_color.has_value());
  EXPECT_EQ(r.score, 0);    // W = 0
  // With W at 0 nothing raises the count, and the session's own value stands.
  EXPECT_EQ(r.attempts, 1u);
  EXPECT_EQ(r.answer_text, "e2e4 e7e5 g1f3");

  s.lichess->moves.clear();
  EXPECT_EQ(s.result().answer_text, "Nc3");  // the typed text when no move was played
  // The typed text and the last submitted move are both fallbacks for the answer, so both are
  // emptied before it can be expected to be unset.
  s.input.clear();
  s.last_submitted.reset();
  EXPECT_FALSE(s.result().answer_text.has_value());
}

}  // namespace
}  // namespace kelpyard::chess_puzzle
