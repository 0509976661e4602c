// The chess views: board texts, the general screen at its sizes, click
// targets, the dashboard and the showcase.
#include "pane/view/chess/view.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/unicode.h"
#include "pane/view/text_layout.h"

namespace kelpyard::pane {
namespace {

using chess_puzzle::ChessMode;
using chess_puzzle::ChessPiecesArg;
using chess_puzzle::Clock;
using chess_puzzle::MatePuzzle;
using chess_puzzle::mate_puzzles;
using chess_puzzle::SquareCoord;
using tui::Color;
using tui::Line;

// The normal starting position with White to move. Most sessions in these tests use it, so pieces
// and legal moves are the familiar ones.
constexpr const char* kStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Drops the styles and keeps the text, so whole screens can be compared as string lists. Colours
// are checked separately on single spans.
std::vector<std::string> texts(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const Line& l : lines) out.push_back(line_plain_text(l));
  return out;
}

// The solution has three half-moves, of which the player makes the first and the third; screens
// therefore show "move 0/2". The rating of 500 and the theme "opening" come back in the panel
// facts.
ChessSession start_puzzle(ChessPiecesArg style = ChessPiecesArg::Auto) {
  MatePuzzle p{"opening", kStartFen, "White", "", "Develop.", {"e2e4", "e7e5", "g1f3"}, 500, {"opening"}};
  ChessSession s = ChessSession::with_options(p, ChessMode::puzzle, style);
  s.started_at = Clock::now();
  return s;
}


// Turns a name into zero-based file and rank, so "e2" becomes {4, 1}. The name must have at least
// two characters, a lower-case file letter and then the rank digit.
SquareCoord sq(const char* name) { return {size_t(name[0] - 'a'), size_t(name[1] - '1')}; }

ChessSession local_bot(uint8_t level) {
  ChessSession s = ChessSession::with_local_bot(ChessPiecesArg::Auto, level);
  s.started_at = Clock::now();
  return s;
}

// The game state is filled in by hand, with the phase already at the player's move, so no
// connection is needed to draw the screen.
ChessSession lichess(uint8_t level) {
  MatePuzzle p{"lichess_ai", kStartFen, "White", "", "", {}, std::nullopt, {}};
  ChessSession s = ChessSession::with_options(p, ChessMode::lichess_ai, ChessPiecesArg::Auto);
  s.lichess = chess_puzzle::LichessAiState{};
  s.lichess->level = level;
  s.lichess->phase = chess_puzzle::LichessAiPhase::YourMove;
  return s;
}

// A session whose position can't be parsed. Tests use it to reach the fallback that prints the FEN
// instead of a board.
ChessSession broken_fen() {
  MatePuzzle p{"broken", "not a fen", "White", "Qh4#", "", {}, std::nullopt, {}};
  return ChessSession::with_options(p, ChessMode::puzzle, ChessPiecesArg::Auto);
}

void type(ChessSession& s, std::string_view text) {
  // Feeds the text byte by byte through the session's key handler, so it suits ASCII only. The
  // cast to unsigned char keeps a byte above 127 from turning into a huge code point.
  for (char c : text) s.handle_char(char32_t(static_cast<unsigned char>(c)));
}

// The session with its knight on g1 selected (targets f3 and h3).
ChessSession knight_selected(ChessPiecesArg style = ChessPiecesArg::Auto) {
  ChessSession s = start_puzzle(style);
  s.view.cursor = sq("g1");
  // On a piece of the side to move this call selects; it doesn't move. The legal targets are
  // filled in as part of the selection, so the tests can move the cursor away afterwards.
  s.select_or_move_cursor();
  return s;
}

// Expected form of a centred line: padding on the left only, rounded down. A 55-column title on
// 100 columns gets 22 spaces, and text wider than the screen gets none. Width is measured in
// terminal columns, because box and piece characters take several bytes.
std::string centred(std::string_view text, std::size_t width) {
  const std::size_t w = terminal_text_width(text);
  return std::string(w < width ? (width - w) / 2 : 0, ' ') + std::string(text);
}

// ---- board texts -----------------------------------------------------------------

TEST(ChessBoardText, RankRowsAtEachCellWidth) {
  ChessSession s = start_puzzle();
  // At five columns per square a row is 45 wide: three for the left label, 40 for the squares and
  // two for the right label. Light squares are drawn with the lighter shade, and the piece stands
  // in the middle between two spaces.
  auto rows5 = chess_lichess_rank_rows(s, 5);
  ASSERT_TRUE(rows5.has_value());
  ASSERT_EQ(rows5->size(), 8u);
  EXPECT_EQ((*rows5)[0], " 8 ░ ♜ ░▓ ♞ ▓░ ♝ ░▓ ♛ ▓░ ♚ ░▓ ♝ ▓░ ♞ ░▓ ♜ ▓ 8");
  EXPECT_EQ((*rows5)[2], " 6 ░░░░░▓▓▓▓▓░░░░░▓▓▓▓▓░░░░░▓▓▓▓▓░░░░░▓▓▓▓▓ 6");
  // The cursor starts on e2.
  EXPECT_EQ((*rows5)[6], " 2 ░ ♙ ░▓ ♙ ▓░ ♙ ░▓ ♙ ▓□ ♙ □▓ ♙ ▓░ ♙ ░▓ ♙ ▓ 2");
  EXPECT_EQ(terminal_text_width((*rows5)[0]), 45u);

  auto rows4 = chess_lichess_rank_rows(s, 4);
  EXPECT_EQ((*rows4)[0], " 8 ░░♜░▓▓♞▓░░♝░▓▓♛▓░░♚░▓▓♝▓░░♞░▓▓♜▓ 8");
  // Three columns is the smallest square drawn, so 0 and 2 give the same rows as 3, each 3 + 8 * 3
  // + 2 = 29 wide.
  for (std::size_t n : {0u, 2u, 3u}) {
    auto rows = chess_lichess_rank_rows(s, n);
    EXPECT_EQ((*rows)[0], " 8 ░♜░▓♞▓░♝░▓♛▓░♚░▓♝▓░♞░▓♜▓ 8") << n;
    EXPECT_EQ(terminal_text_width((*rows)[0]), 29u);
  }

  ChessSession ascii = start_puzzle(ChessPiecesArg::Ascii);
  // In ASCII style capitals are White's pieces. Only the piece characters change; the shading
  // around them stays.
  EXPECT_EQ((*chess_lichess_rank_rows(ascii, 3))[7], " 1 ▓R▓░N░▓B▓░Q░▓K▓░B░▓N▓░R░ 1");

  auto board = chess_lichess_board_rows(s, 3);
  // The eight ranks gain a line of file letters above and below, which must be the same.
  ASSERT_EQ(board->size(), 10u);
  EXPECT_EQ(board->front(), "    a  b  c  d  e  f  g  h ");
  EXPECT_EQ(board->back(), board->front());
  EXPECT_EQ((*chess_lichess_board_rows(s, 4))[0], "    a   b   c   d   e   f   g   h  ");

  // Flipping turns both axes: files run from h to a and rank 1 comes first. The king now stands to
  // the left of the queen.
  s.view.flipped = true;
  board = chess_lichess_board_rows(s, 5);
  EXPECT_EQ(board->front(), "     h    g    f    e    d    c    b    a  ");
  EXPECT_EQ((*board)[1], " 1 ░ ♖ ░▓ ♘ ▓░ ♗ ░▓ ♔ ▓░ ♕ ░▓ ♗ ▓░ ♘ ░▓ ♖ ▓ 1");

  // A position that can't be parsed gives no rows at all, and callers must check for that before
  // they index.
  EXPECT_FALSE(chess_lichess_rank_rows(broken_fen(), 5).has_value());
  EXPECT_FALSE(chess_lichess_board_rows(broken_fen(), 5).has_value());
}

TEST(ChessBoardText, AxisLine) {
  Line axis = chess_board_axis_line(false);
  ASSERT_EQ(axis.spans.size(), 1u);
  EXPECT_EQ(axis.spans[0].style, tui::fg(Color::dark_gray));
  // The dashboard draws squares nine columns wide: two for the left label, 72 for the squares and
  // two for the right label make 76. A letter sits in the middle of its square, so the first is at
  // column 2 + 4 = 6 and the next at 15.
  EXPECT_EQ(terminal_text_width(line_plain_text(axis)), 76u);
  EXPECT_EQ(line_plain_text(axis).substr(0, 16), "      a        b");
  EXPECT_EQ(line_plain_text(chess_board_axis_line(true)).substr(0, 16), "      h        g");
}

TEST(ChessBoardText, HighlightsInRankRowsAndTextRows) {
  ChessSession s = knight_selected();
  s.view.cursor = sq("f3");  // a cursor on a legal target
  auto ranks = chess_lichess_rank_rows(s, 5);
  // The selected square g1 is marked at both edges, so the knight stays readable.
  EXPECT_EQ((*ranks)[7], " 1 ▓ ♖ ▓░ ♘ ░▓ ♗ ▓░ ♕ ░▓ ♔ ▓░ ♗ ░◆ ♘ ◆░ ♖ ░ 1");
  // f3 is both cursor and legal target, and here the cursor's mark wins; h3 shows the plain target
  // mark.
  EXPECT_EQ((*ranks)[5], " 3 ▓▓▓▓▓░░░░░▓▓▓▓▓░░░░░▓▓▓▓▓□□□□□▓▓▓▓▓●●●●● 3");

  auto cells = s.board_cells();
  std::vector<std::string> rows = chess_board_text_rows(*cells, s);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[7], "1 ♖ ♘ ♗ ♕ ♔ ♗ ♘ ♖");
  // Text rows rank the marks the other way round: f3 shows the target dot although the cursor is
  // on it. The markers also carry a space of their own, so a row with empty squares is wider than
  // one full of pieces. Clicks must for that reason be matched against the drawn characters, not a
  // fixed grid.
  EXPECT_EQ(rows[5], "3 ▪  ·  ▪  ·  ▪  ●  ▪  ● ");
  EXPECT_EQ(rows[0], "8 ♜ ♞ ♝ ♛ ♚ ♝ ♞ ♜");

  ChessSession a = knight_selected(ChessPiecesArg::Ascii);
  a.view.cursor = sq("f3");
  a.view.last_move = std::pair{sq("a7"), sq("a6")};
  // With the targets gone, the cursor's own mark can show on f3. The last move is set by hand
  // without moving the pawn, so a7 still holds a piece and only a6 shows the last-move sign.
  a.view.legal_targets.clear();
  rows = chess_board_text_rows(*a.board_cells(), a);
  EXPECT_EQ(rows[0], "8 r n b q k b n r");
  EXPECT_EQ(rows[1], "7 p p p p p p p p");  // a piece shows, not the marker
  EXPECT_EQ(rows[2], "6 + . . . . . . .");
  EXPECT_EQ(rows[5], "3 . . . . . _ . .");

  // A bare cell tests the marker alone. Check on a light square still gives the light dot, while a
  // square on the solution path gets the diamond.
  ChessBoardCell check{};
  check.check = true;
  check.light = true;
  EXPECT_EQ(chess_cell_marker(check), "· ");  // check changes no text
  check.solution_path = true;
  EXPECT_EQ(chess_cell_marker(check), "◆ ");

  // Two ranks share a line, which brings the board down to four lines for low panes.
  EXPECT_EQ(compact_chess_board_lines({"8 a", "7 b", "6 c", "5 d", "4 e", "3 f", "2 g", "1 h"}),
            (std::vector<std::string>{"8 a | 7 b", "6 c | 5 d", "4 e | 3 f", "2 g | 1 h"}));
}

TEST(ChessBoardText, GoalOpponentAndTurn) {
  struct Case {
    ChessSession session;
    // The colour the player has; the opponent's label must name the other one.
    bool player_black;
    std::string goal, opponent;
  };
  // The mode is switched without creating the state that goes with it. The texts must still come
  // out, using level 1 with a general wording for the local bot and level 4 for Lichess.
  ChessSession no_state = start_puzzle();
  no_state.view.mode = ChessMode::local_bot;
  ChessSession lichess_no_state = start_puzzle();
  lichess_no_state.view.mode = ChessMode::lichess_ai;
  for (Case& c : std::vector<Case>{
           {local_bot(8), false, "Play vs local bot | Top local tier", "KelpYard bot L8 Top local tier (Black)"},
           {local_bot(3), false, "Play vs local bot | Casual", "KelpYard bot L3 Casual (Black)"},
           {no_state, true, "Play vs local bot | casual preset", "KelpYard bot L1 casual preset (White)"},
           {lichess(6), false, "Play vs Lichess AI", "Lichess AI level 6 (Black)"},
           {lichess_no_state, false, "Play vs Lichess AI", "Lichess AI level 4 (Black)"},
           {ChessSession::with_options(mate_puzzles()[0], ChessMode::puzzle, ChessPiecesArg::Auto), true, "Find mate in 1",
            "Puzzle trainer (White)"},
       }) {
    // The side is set after the session is built, so the table can pair a session with either
    // colour whatever its position says.
    c.session.view.player_black = c.player_black;
    EXPECT_EQ(lichess_goal_text(c.session), c.goal);
    EXPECT_EQ(lichess_opponent_label(c.session), c.opponent);
  }

  ChessSession bot = local_bot(2);
  EXPECT_FALSE(local_bot_is_thinking(bot));
  EXPECT_EQ(chess_turn_presentation(bot), "White to move");
  bot.local_bot->thinking = true;
  EXPECT_TRUE(local_bot_is_thinking(bot));
  // While the bot thinks, this text replaces the side to move, since the board takes no moves
  // then.
  EXPECT_EQ(chess_turn_presentation(bot), "Bot thinking | input locked");
  EXPECT_EQ(chess_turn_presentation(ChessSession::with_options(mate_puzzles()[0], ChessMode::puzzle, ChessPiecesArg::Auto)),
            "Black to move");
}

TEST(ChessBoardText, StatusTexts) {
  struct Case {
    // The same status is shortened in two ways. The compact form is for ordinary display; the
    // attention form gives up details such as the rejected move, so that the pointer to the hint
    // key is still seen.
    std::string status, compact, attention;
    bool needs_attention;
  };
  for (const Case& c : std::vector<Case>{
           {"Bot game | bot thinking | wait", "Bot thinking | input locked", "Bot thinking | input locked", false},
           {"Solve tactic | type SAN/UCI or use cursor | ? help", "Type move or use board", "Type move or use board",
            false},
           {"Solve mate in 1 now", "Type move or use board", "Type move or use board", false},
           {"Game mode foundation ready", "Puzzle trainer active", "Puzzle trainer active", false},
           {"Solved | Enter/n | Esc quits", "Solved", "Solved", false},
           {"Solved | Enter/n next | Esc quits", "Solved", "Solved", false},
           {"Solved in 2 | n next | r retry", "Solved in 2", "Solved in 2", false},
           {"Not best | h hint | try again", "Not best", "Not best | h hint", true},
           {"Illegal move: e9 | h hint", "Illegal move: e9", "Illegal move | h hint", true},
           {"Illegal move: Kx", "Illegal move: Kx", "Illegal move | h hint", true},
           {"Lichess offline: timeout | Retry | Back", "Lichess offline: timeout | Retry | Back",
            "Lichess offline: timeout | Retry | Back", true},
           {"Puzzle line broke: e5", "Puzzle line broke: e5", "Puzzle line broke: e5", true},
           {"Lichess error: 500", "Lichess error: 500", "Lichess error: 500", true},
           {"Lichess retrying: 2s", "Lichess retrying: 2s", "Lichess retrying: 2s", true},
           {"Lichess reconcile conflict | Retry", "Lichess reconcile conflict | Retry",
            "Lichess reconcile conflict | Retry", true},
           {"illegal move: lower case", "illegal move: lower case", "illegal move: lower case", false},
           {"", "", "", false},
       }) {
    EXPECT_EQ(compact_chess_status_text(c.status), c.compact) << c.status;
    // Attention depends on how the text begins, with case counted: "Illegal move: e9" needs it,
    // "illegal move: lower case" doesn't.
    EXPECT_EQ(chess_status_needs_attention(c.status), c.needs_attention) << c.status;
    EXPECT_EQ(compact_chess_attention_text(c.status), c.attention) << c.status;
  }
}

TEST(ChessBoardText, MoveInputText) {
  ChessSession s = start_puzzle();
  EXPECT_EQ(chess_move_input_text(s), "type SAN/UCI (/ for h-file)");
  s.begin_move_entry();
  // The slash shows that move entry is open, and the underscore stands for the empty input. It
  // goes away with the first character typed.
  EXPECT_EQ(chess_move_input_text(s), "/_");
  type(s, "e4");
  EXPECT_EQ(chess_move_input_text(s), "/e4");
  // Closing move entry directly leaves the typed text in place, and only the slash disappears.
  s.view.move_entry = false;
  EXPECT_EQ(chess_move_input_text(s), "e4");
  // A pending promotion outranks text that has been typed, because the piece has to be chosen
  // before the move is complete.
  s.view.pending_promotion = chess_puzzle::PendingPromotion{};
  EXPECT_EQ(chess_move_input_text(s), "choose Q/R/B/N (Enter = queen)");
}

// ---- the general chess screen -------------------------------------------------------

TEST(ChessScreen, ShortFormRows) {
  ChessSession s = start_puzzle();
  // A rank row is 45 columns wide, so centring on 100 leaves (100 - 45) / 2 = 27 spaces, rounded
  // down.
  const std::string pad(27, ' ');
  const std::vector<std::string> ranks = *chess_lichess_rank_rows(s, 5);
  std::vector<std::string> want;
  for (const auto& r : ranks) want.push_back(pad + r);
  // At height 8 the eight ranks take the whole screen, and header, letters and controls are left
  // out.
  EXPECT_EQ(texts(lichess_chess_lines(s, false, 8, 100, false, Clock::now())), want);

  // Height 12: header, file letters and ranks, controls (the short text at 56 columns).
  std::vector<Line> lines = lichess_chess_lines(s, false, 12, 100, false, Clock::now());
  // The twelve rows are the header, the file letters, eight ranks, the letters again and the
  // controls.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(texts(lines)[0], centred("KelpYard | Chess Tactics | Solve tactic | White to move", 100));
  EXPECT_EQ(texts(lines)[1], centred("   " + std::string("  a    b    c    d    e    f    g    h  "), 100));
  EXPECT_EQ(texts(lines)[2], pad + ranks[0]);
  EXPECT_EQ(texts(lines)[11], centred("? help | h hint | s skin | arrows/Space | Esc close", 100));
  EXPECT_EQ(lines[11].spans.back().style, tui::fg(Color::dark_gray));

  // 13 adds the status line, 14 the input line.
  lines = lichess_chess_lines(s, false, 14, 100, false, Clock::now());
  EXPECT_EQ(texts(lines)[1], centred("Solve tactic | White to move", 100));
  // Span 0 is the centring space. The goal and the side to move have styles of their own on either
  // side of the separator.
  EXPECT_EQ(lines[1].spans[1].style, tui::fg(Color::light_yellow).bold());
  EXPECT_EQ(lines[1].spans[3].style, tui::fg(Color::light_green).bold());
  EXPECT_EQ(texts(lines)[12], centred("move type SAN/UCI | click board", 100));
  EXPECT_EQ(texts(lichess_chess_lines(s, false, 13, 100, false, Clock::now()))[1], texts(lines)[1]);

  // Over at height 8: the status first, the last rank row dropped.
  s.finished = true;
  s.view.reveal_solution = true;
  s.status = "Solved | n next | r retry";
  lines = lichess_chess_lines(s, false, 8, 100, false, Clock::now());
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(texts(lines)[0], centred("Solved | move 0/2", 100));
  // The status takes one of the eight rows, so the list ends with the seventh rank row and the
  // last one isn't drawn.
  EXPECT_EQ(texts(lines)[7], pad + ranks[6]);
}

TEST(ChessScreen, CompactFormRows) {
  ChessSession s = start_puzzle(ChessPiecesArg::Ascii);
  const std::vector<std::string> board{"8 r n b q k b n r | 7 p p p p p p p p", "6 . . . . . . . . | 5 . . . . . . . .",
                                       "4 . . . . . . . . | 3 . . . . . . . .", "2 P P P P P _ P P | 1 R N B Q K B N R"};
  // The cursor starts on e2 ("_" on an empty square only: e2 holds a pawn).
  const std::string nav = "KelpYard | Chess Tactics | Solve tactic";
  const std::string status = "Solve tactic | White to move";
  const std::string input = "move type SAN/UCI (/ for h-file) | click board or type SAN/UCI";
  const std::string controls = "/ move | h hint | s skin | ? help | arrows/Space move | Esc close";
  // Six rows can't hold everything: title, status and input stay, and the fourth board line is
  // given up. That hides the two ranks nearest to the player.
  std::vector<std::string> got = texts(lichess_chess_lines(s, false, 6, 80, false, Clock::now()));
  std::vector<std::string> board_rows = compact_chess_board_lines(chess_board_text_rows(*s.board_cells(), s));
  EXPECT_EQ(board_rows[3], "2 P P P P P P P P | 1 R N B Q K B N R");
  EXPECT_EQ(got, (std::vector<std::string>{centred(nav, 80), centred(status, 80), centred(board_rows[0], 80),
                                           centred(board_rows[1], 80), centred(board_rows[2], 80),
                                           centred(input, 80)}));
  // With fewer rows still, the title is the last thing to go, and height 0 gives no line at all
  // instead of a blank one.
  EXPECT_EQ(texts(lichess_chess_lines(s, false, 2, 80, false, Clock::now())),
            (std::vector<std::string>{centred(nav, 80), centred(status, 80)}));
  EXPECT_EQ(texts(lichess_chess_lines(s, false, 1, 80, false, Clock::now())), std::vector<std::string>{centred(nav, 80)});
  EXPECT_TRUE(lichess_chess_lines(s, false, 0, 80, false, Clock::now()).empty());

  // Width 95, height 40: the four board lines between blank rows, input and
  // controls at most 72 columns.
  got = texts(lichess_chess_lines(s, false, 40, 95, false, Clock::now()));
  ASSERT_EQ(got.size(), 40u);
  // The content is eight lines, so (40 - 8) / 2 = 16 blank rows come before it, and it fills rows
  // 16 to 23.
  std::vector<std::string> content(got.begin() + 16, got.begin() + 24);
  EXPECT_EQ(content, (std::vector<std::string>{centred(nav, 95), centred(status, 95), centred(board_rows[0], 95),
                                               centred(board_rows[1], 95), centred(board_rows[2], 95),
                                               centred(board_rows[3], 95), centred(input, 95),
                                               centred(controls, 95)}));
  EXPECT_EQ(got[15], "");
  EXPECT_EQ(got[24], "");
}

TEST(ChessScreen, MediumFormRows) {
  ChessSession s = start_puzzle();
  // 65.2 seconds show as 01:05. The fraction leaves 0.8 seconds before the display would change,
  // which is ample for the calls that follow.
  s.started_at = Clock::now() - std::chrono::milliseconds(65200);
  std::vector<std::string> got = texts(lichess_chess_lines(s, false, 18, 120, false, Clock::now()));
  ASSERT_EQ(got.size(), 18u);
  const std::vector<std::string> board = *chess_lichess_board_rows(s, 3);
  // W = 29 (the rank rows); side width 120 - 29 - 6 = 85, lowered to 34.
  auto row = [&](std::size_t i, std::string_view fact) {
    // One screen row: the board row padded to 29 columns, a gap of four and a fact padded to 34,
    // together 67 columns centred on 120.
    return centred(pad_to_width(board[i], 29) + "    " + pad_to_width(fact, 34), 120);
  };
  // Fifteen lines of content in 18 rows leave three blank, one above and two below. The facts stop
  // at "Selected" because the side column is no taller than the ten board rows.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "",
                     centred("KelpYard | Chess Tactics | Solve tactic", 120),
                     centred("Puzzle trainer (Black)       ", 120),
                     row(0, "Mode: Chess Tactics"),
                     row(1, "Board: Terminal"),
                     row(2, "Goal: Solve tactic"),
                     row(3, "Status: Type move or use board"),
                     row(4, "Rating: 500"),
                     row(5, "Moves: move 0/2"),
                     row(6, "Last: ..."),
                     row(7, ""),
                     row(8, "Cursor: e2"),
                     row(9, "Selected: -"),
                     centred("You (White)             01:05", 120),
                     centred("move type SAN/UCI (/ for h-file) | click board or type SAN/UCI", 120),
                     centred("/ move | h hint | s skin | ? help | arrows/Space move | Esc close", 120),
                     "",
                     "",
                 }));
}

// std::string's own repeat constructor takes a single byte, but a box or block character is
// several bytes in UTF-8, so the text is appended as a whole.
std::string repeat(std::string_view t, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += t;
  return out;
}

TEST(ChessScreen, WideFormRows) {
  // A local bot game fills the box with more lines than a puzzle: an extra line for the bot, and a
  // status that is long enough to wrap.
  ChessSession s = local_bot(3);
  std::vector<Line> lines = lichess_chess_lines(s, false, 22, 120, true, Clock::now());
  std::vector<std::string> got = texts(lines);
  ASSERT_EQ(got.size(), 22u);
  const std::vector<std::string> board = *chess_lichess_board_rows(s, 5);
  // Left column 45 wide (the rank rows), four spaces, the 38-column box.
  auto row = [&](std::string_view left, std::string_view box) {
    // Left column, gap and box make 45 + 4 + 38 = 87 columns, so a row starts after 16 spaces. A
    // row without box or text is the centring of an empty string on 120 columns, which is why the
    // blank lines below are 60 spaces.
    return centred(pad_to_width(left, 45) + "    " + std::string(box), 120);
  };
  // A line inside the box: 36 columns of text between two border characters, which gives the box
  // its 38 columns.
  auto fact = [](std::string_view t) { return "│" + pad_to_width(t, 36) + "│"; };
  // The box grows past the board to hold its lines in the rows the pane has:
  // the blank spacers give way, so the hint, the status (wrapped) and the
  // controls are all seen.
  const std::vector<std::string> want{
                     centred("KelpYard | Local Bot | Play vs local bot | Casual", 120),
                     centred(centred("play  strength  review  board", 112), 120),
                     std::string(60, ' '),
                     row(pad_to_width("KelpYard bot L3 Casual (Black)", 37) + "no clock", "┌ LOCAL BOT " + repeat("─", 25) + "┐"),
                     row("", fact("Mode: Local Bot")),
                     row(board[0], fact("Board: Terminal")),
                     row(board[1], fact("Goal: Play vs local bot | Casual")),
                     row(board[2], fact("Status: Bot L3 Casual | your move |")),
                     row(board[3], fact("Rating: unrated")),
                     row(board[4], fact("Moves: ply 0")),
                     row(board[5], fact("Last: ...")),
                     row(board[6], fact("Cursor: a1")),
                     row(board[7], fact("Selected: -")),
                     row(board[8], fact("Legal: 0")),
                     row(board[9], fact("Bot: your move")),
                     row("", fact("Bot L3 Casual | your move | type")),
                     row(pad_to_width("You (White)", 32) + "elapsed 00:00", fact("SAN/UCI")),
                     row("", fact("/ move | s skin | ? help | arrows/Sp")),
                     row("", "└" + repeat("─", 36) + "┘"),
                     std::string(60, ' '),
                     centred("move type SAN/UCI (/ for h-file) | click board or type SAN/UCI", 120),
                     centred("/ move | s skin | ? help | arrows/Space move | Esc close", 120),
                 };
  // The count must hold before the loop, which uses one index for both lists. Comparing line by
  // line names the row that differs.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i;
  // The side box keeps the facts' colours: "Mode: " grey, then its value
  // (the Mode row is the fifth, under the three title rows and the box's top).
  ASSERT_GE(lines[4].spans.size(), 6u);
  // The value is looked up by its content, so the test doesn't depend on how many spans the title
  // column or the padding uses.
  bool green = false;
  for (const auto& sp : lines[4].spans)
    if (sp.content == "Local Bot") green = sp.style == tui::fg(Color::light_green).bold();
  EXPECT_TRUE(green);
}

// The wide form's side box at every height it is drawn at: the hint, the
// status and the controls are always in it; the blank spacers are given up
// first, facts only when the rows are fewer still; `?` puts its help under
// the board.
TEST(ChessScreen, WideFormSideBoxKeepsHintStatusAndControls) {
  ChessSession s = local_bot(3);
  struct Case {
    std::size_t height;
    bool spacers;  // the three blank spacers are kept
    bool facts;    // every fact is kept
  };
  // The box holds 17 lines (the status takes two); six rows go to the lines
  // above and below it, and it is never lower than the board's 14 rows.
  for (const Case& c : {Case{30, true, true}, Case{24, false, true}, Case{22, false, true}, Case{20, false, false}}) {
    // Six rows lie outside the box, and its borders take two more. Height 30 leaves 22 lines,
    // enough for all 17. Height 24 leaves 16, so the three spacers can't all stay. Height 22
    // leaves 14, exactly the lines without spacers. Height 20 leaves 12, and facts are lost as
    // well.
    SCOPED_TRACE(c.height);
    const std::vector<std::string> got = texts(lichess_chess_lines(s, false, c.height, 120, true, Clock::now()));
    ASSERT_EQ(got.size(), c.height);
    std::vector<std::string> inside;  // the box's rows, between its borders
    for (const std::string& row : got) {
      // Only the box's inner rows contain the vertical bar; its top and bottom begin with corners,
      // and the board has none. The bar is three bytes in UTF-8, hence the offset of 3 and its
      // subtraction from the length.
      const auto at = row.find("│");
      if (at != std::string::npos) inside.push_back(row.substr(at + 3, row.rfind("│") - at - 3));
    }
    auto has = [&](std::string_view t) {
      return std::any_of(inside.begin(), inside.end(), [&](const std::string& r) { return r.starts_with(t); });
    };
    EXPECT_TRUE(has("Bot: your move"));
    EXPECT_TRUE(has("Bot L3 Casual | your move | type"));
    EXPECT_TRUE(has("/ move | s skin | ? help"));
    // The two facts are tested together: at height 20 it is enough that one of them is gone.
    EXPECT_EQ(has("Legal: 0") && has("Rating: unrated"), c.facts);
    // A row counts as a spacer when it holds nothing but spaces. With full room there may be more
    // than three, because the box can also be filled up to the board's height.
    const auto blanks = std::count_if(inside.begin(), inside.end(),
                                      [](const std::string& r) { return r.find_first_not_of(' ') == std::string::npos; });
    EXPECT_EQ(blanks >= 3, c.spacers) << blanks;
  }

  s.view.help_visible = true;
  const std::vector<std::string> help = texts(lichess_chess_lines(s, false, 30, 120, true, Clock::now()));
  EXPECT_TRUE(std::any_of(help.begin(), help.end(), [](const std::string& r) {
    // The help is searched for as one unbroken text, so it has to fit on a single line of the 120
    // columns.
    return r.find("help: / then SAN (Nf3) or UCI (g1f3) + Enter | click a piece, then its square") != std::string::npos;
  }));
}

TEST(ChessScreen, BoardThatCannotBeBuilt) {
  ChessSession s = broken_fen();
  // The four sizes lead to the compact, short, medium and wide forms in turn, so each has to cope
  // with a missing board.
  for (auto [h, w, wide] : {std::tuple{6, 80, false}, {12, 100, false}, {18, 120, false}, {24, 120, true}}) {
    std::vector<std::string> got = texts(lichess_chess_lines(s, false, h, w, wide, Clock::now()));
    // The fallback still fills the height asked for, so the rest of the pane isn't shifted.
    ASSERT_EQ(got.size(), std::size_t(h));
    EXPECT_TRUE(std::any_of(got.begin(), got.end(),
                            [](const std::string& t) { return t.find("FEN: not a fen") != std::string::npos; }))
        << h << "x" << w;
    for (const auto& t : got) EXPECT_EQ(t.find("░"), std::string::npos);
  }
}

TEST(ChessScreen, PlayerLabelsShorten) {
  struct Case {
    std::string label, clock;
    std::size_t width;
    std::string shown;
  };
  // The label is shortened step by step until it fits with the clock and two spare columns. At
  // width 24, "Bot L3 (Black)" needs 14 + 8 + 2 = 24 and is used; at 22 it is too long, and "L3
  // (Black)" with 20 takes its place. The two columns are kept even without a clock, so "L3" needs
  // width 4 and nothing is shown at 2.
  for (const Case& c : std::vector<Case>{
           {"KelpYard bot L3 Casual (Black)", "no clock", 40, "KelpYard bot L3 Casual (Black)"},
           {"KelpYard bot L3 Casual (Black)", "no clock", 24, "Bot L3 (Black)"},
           {"KelpYard bot L3 Casual (Black)", "no clock", 22, "L3 (Black)"},
           {"KelpYard bot L3 Casual (Black)", "no clock", 18, "Bot L3 B"},
           {"KelpYard bot L3 Casual (Black)", "no clock", 15, "L3 B"},
           {"KelpYard bot L3 Casual (Black)", "no clock", 13, "L3"},
           {"KelpYard bot L3 Casual (Black)", "", 4, "L3"},
           {"KelpYard bot L3 Casual (Black)", "", 2, ""},
           {"Lichess AI level 6 (Black)", "no clock", 23, "AI L6 (Black)"},
           {"Lichess AI level 6 (Black)", "no clock", 17, "AI L6 B"},
           {"Lichess AI level 6 (Black)", "no clock", 15, "AI L6"},
           {"Lichess AI level 6 (Black)", "no clock", 12, "AI"},
           {"Puzzle trainer (White)", "", 17, "Trainer (White)"},
           {"Puzzle trainer (White)", "", 11, "Trainer W"},
           {"Puzzle trainer (White)", "", 9, "Trainer"},
           {"You (White)", "00:00", 12, "You W"},
           {"You (White)", "00:00", 10, "You"},
           {"Someone else entirely", "", 10, "Someone"},
           {"KelpYard bot L", "", 8, "Bot"},
       }) {
    Line l = lichess_player_line(c.label, c.clock, c.width, false);
    // The spans are label, gap and clock. The label's span exists even when its text is empty, so
    // the clock can be found at index 2.
    ASSERT_EQ(l.spans.size(), 3u);
    EXPECT_EQ(l.spans[0].content, c.shown) << c.label << " @" << c.width;
    if (terminal_text_width(c.shown) + terminal_text_width(c.clock) <= c.width) {
      // When label and clock fit, the gap takes up the rest, which keeps the clock at the right
      // edge.
      EXPECT_EQ(terminal_text_width(line_plain_text(l)), c.width) << c.label << " @" << c.width;
    }
  }
  // The last argument marks the player's own line, which is drawn in green; the opponent's label
  // is grey.
  Line user = lichess_player_line("You (White)", "01:05", 20, true);
  EXPECT_EQ(user.spans[0].style, tui::fg(Color::light_green).bold());
  EXPECT_EQ(user.spans[2].style, tui::fg(Color::light_yellow).bold());
  EXPECT_EQ(lichess_player_line("Puzzle trainer (Black)", "", 30, false).spans[0].style,
            tui::fg(Color::gray).bold());
}

TEST(ChessScreen, UserClock) {
  const auto now = Clock::now();
  ChessSession s = start_puzzle();
  s.started_at = now - std::chrono::milliseconds(65200);
  EXPECT_EQ(lichess_user_clock(s, now), "01:05");
  s.started_at = now - std::chrono::milliseconds(6000200);
  // 6000 seconds are 100 minutes. Minutes aren't carried into hours and the field simply grows, so
  // this isn't 40 minutes past one hour.
  EXPECT_EQ(lichess_user_clock(s, now), "100:00");
  ChessSession bot = local_bot(1);
  bot.started_at = now - std::chrono::milliseconds(65200);
  // A bot game has no clock to run down, so the same time is introduced by a word saying what it
  // counts.
  EXPECT_EQ(lichess_user_clock(bot, now), "elapsed 01:05");
}

TEST(ChessScreen, InputLine) {
  ChessSession s = start_puzzle();
  struct Case {
    std::size_t width;
    bool timed_out;
    std::string want;
  };
  // A text is used only where the pane has room for it. The long timeout text is 48 columns, so it
  // appears at 48 and gives way at 47. When even the shortest is too wide it is cut off.
  for (const Case& c : std::vector<Case>{
           {48, true, "puzzle time expired | use next or retry controls"},
           {47, true, "Time expired | r retry | n next"},
           {38, true, "Time expired | r retry | n next"},
           {37, true, "Time expired | r retry"},
           {10, true, "Time expire"},
           {80, false, "move type SAN/UCI (/ for h-file) | click board or type SAN/UCI"},
           {40, false, "move type SAN/UCI | click board"},
           {20, false, "Move: SAN/UCI | click board"},
       }) {
    Line l = lichess_input_line(s, c.timed_out, c.width, Clock::now());
    // The wanted text is cut only in the 10-column row, where "Time expire" becomes "Time expir".
    // In the other rows it is compared whole.
    EXPECT_EQ(line_plain_text(l), c.want.substr(0, std::min(c.want.size(), c.width > 10 ? c.want.size() : 10)))
        << c.width;
    EXPECT_EQ(l.spans[0].style,
              c.timed_out ? tui::fg(Color::dark_gray) : tui::fg(Color::light_yellow).bold());
  }
  s.begin_move_entry();
  type(s, "Nf3");
  // The long text is exactly 39 columns with this input, so it still appears at 39 and is replaced
  // at 38. The choice depends on the typed move, not on a fixed limit.
  EXPECT_EQ(line_plain_text(lichess_input_line(s, false, 39, Clock::now())), "move /Nf3 | click board or type SAN/UCI");
  EXPECT_EQ(line_plain_text(lichess_input_line(s, false, 38, Clock::now())), "Move: /Nf3 | Enter submit");

  s.view.move_entry = false;
  s.input.clear();
  s.view.pending_promotion = chess_puzzle::PendingPromotion{};
  // The four labelled buttons need all 48 columns. They are used whole or not at all, since a
  // click is matched against the labels as drawn.
  EXPECT_EQ(line_plain_text(lichess_input_line(s, false, 48, Clock::now())), "promote [Q Queen] [R Rook] [B Bishop] [N Knight]");
  EXPECT_EQ(line_plain_text(lichess_input_line(s, false, 47, Clock::now())), "Promote: Q/R/B/N | Backspace cancel");
  EXPECT_EQ(line_plain_text(lichess_input_line(s, false, 20, Clock::now())), "Promote: Q/R/B/N | B");

  ChessSession bot = local_bot(1);
  bot.local_bot->thinking = true;
  // The bot's turn replaces the prompt for a move, in a longer and a shorter wording depending on
  // the width.
  EXPECT_EQ(line_plain_text(lichess_input_line(bot, false, 32, Clock::now())), "Bot is thinking | input locked");
  EXPECT_EQ(line_plain_text(lichess_input_line(bot, false, 31, Clock::now())), "Bot thinking | locked");

  // Over: the review text with the result's answer, or the board.
  ChessSession done = start_puzzle();
  done.finished = true;
  // Nothing was submitted, as finished was set by hand, so the text speaks of the board. Once
  // last_submitted is set, the move takes that place.
  EXPECT_EQ(line_plain_text(lichess_input_line(done, false, 60, Clock::now())), "review board | n next | r retry");
  EXPECT_EQ(line_plain_text(lichess_input_line(done, false, 20, Clock::now())), "Review | n next | r retry");
  done.last_submitted = "e2e4";
  EXPECT_EQ(line_plain_text(lichess_input_line(done, false, 60, Clock::now())), "review e2e4 | n next | r retry");
}

TEST(ChessScreen, ControlsLine) {
  ChessSession s = start_puzzle();
  struct Case {
    std::size_t width;
    std::string want;
  };
  // The full list is 65 columns, so 60 gets the shorter one of 51, and 40 the shortest of 33. At
  // 10 the shortest is simply cut.
  for (const Case& c : std::vector<Case>{
           {80, "/ move | h hint | s skin | ? help | arrows/Space move | Esc close"},
           {60, "? help | h hint | s skin | arrows/Space | Esc close"},
           {40, "? help | arrows/Space | Esc close"},
           {10, "? help | a"},
       })
    EXPECT_EQ(line_plain_text(lichess_controls_line(s, false, c.width)), c.want) << c.width;
  EXPECT_EQ(line_plain_text(lichess_controls_line(s, true, 80)), "r retry | n next | Esc close");
  // The text for a finished game needs 28 columns. At 20 the line falls back to the general short
  // text, cut to the width.
  EXPECT_EQ(line_plain_text(lichess_controls_line(s, true, 20)), "? help | arrows/Spac");

  ChessSession bot = local_bot(1);
  // A bot game offers no hint key, which shortens the full list to 56 columns, so it still fits
  // into 60 where the puzzle's list doesn't.
  EXPECT_EQ(line_plain_text(lichess_controls_line(bot, false, 60)),
            "/ move | s skin | ? help | arrows/Space move | Esc close");
  bot.local_bot->thinking = true;
  // While the bot thinks, the keys for moving are left out. The help entry is the first to go when
  // the pane gets narrower: the text is 54 columns with it, so 50 has no room for it.
  EXPECT_EQ(line_plain_text(lichess_controls_line(bot, false, 60)),
            "bot thinking | locked | ? help | F2 browse | Esc close");
  EXPECT_EQ(line_plain_text(lichess_controls_line(bot, false, 50)), "bot thinking | locked | F2 browse | Esc close");

  ChessSession promo = start_puzzle();
  promo.view.pending_promotion = chess_puzzle::PendingPromotion{};
  EXPECT_EQ(line_plain_text(lichess_controls_line(promo, false, 40)), "Q/R/B/N promote | Backspace cancel");
}

TEST(ChessScreen, SidePanelFacts) {
  ChessSession s = knight_selected();
  // The last move is only set for display. It appears as "e2-e4" while the count stays at 0/2,
  // because no move was played through the session.
  s.view.last_move = std::pair{sq("e2"), sq("e4")};
  s.view.skin_index = 4;
  std::vector<Line> lines = lichess_sidebar_lines(s, false);
  // The sixteen lines include three blank spacers, and the status appears twice: once as a
  // labelled fact and once as plain text above the controls.
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lichess_side_text_rows(lines, 100),
            (std::vector<std::string>{"Mode: Chess Tactics", "Board: Classic", "Goal: Solve tactic",
                                      "Status: " + compact_chess_status_text(s.status), "Rating: 500",
                                      "Moves: move 0/2", "Last: e2-e4", "", "Cursor: f3", "Selected: g1",
                                      "Legal: 2", "", "Hint: press h", compact_chess_status_text(s.status), "",
                                      "/ move | h hint | s skin | ? help | arrows/Space move | Esc close"}));
  // A row is cut at the given width and doesn't run on into the next one, so the indexes stay the
  // same.
  EXPECT_EQ(lichess_side_text_rows(lines, 6)[0], "Mode: ");
  EXPECT_EQ(lines[0].spans[0].style, tui::fg(Color::gray));
}

TEST(ChessScreen, StatusLineStates) {
  ChessSession s = start_puzzle();
  // With two rows the screen is just title and status, so index 1 is the status line whatever else
  // the session contains.
  auto status_of = [](const ChessSession& c) { return texts(lichess_chess_lines(c, false, 2, 60, false, Clock::now()))[1]; };
  s.status = "Illegal move: e5e6 | h hint";
  EXPECT_EQ(status_of(s), centred("Illegal move | h hint", 60));
  s.view.help_visible = true;
  // Open help turns the attention text into the hint, though the status itself still reports the
  // illegal move.
  EXPECT_EQ(status_of(s), centred("Hint: press h", 60));
  s.view.help_visible = false;
  s.finished = true;
  s.last_submitted = "e4";
  s.status = "Solved | n next";
  // A finished puzzle puts the submitted move between the result and the move count. Compare the
  // earlier finished case, where nothing had been submitted.
  EXPECT_EQ(status_of(s), centred("Solved | e4 | move 0/2", 60));
}

// ---- click targets ----------------------------------------------------------------

TEST(ChessClick, Squares) {
  // In the text row the pieces stand at columns 2, 4, 6 and so on. A click reaches a piece one
  // column away at most: 17 is still h8, but 18 and the label at 0 are two columns off and give
  // nothing. Column 9 lies between d8 and e8 and goes to the left.
  const std::string text_row = "8 r n b q k b n r";
  // Shaded squares are five columns wide from column 3 on, so 3 to 7 are a8 and 8 begins b8. The
  // squares end at 42; column 43 still reaches h8, while 44 is the right label.
  const std::string shaded = " 8 ░ ♜ ░▓ ♞ ▓░ ♝ ░▓ ♛ ▓░ ♚ ░▓ ♝ ▓░ ♞ ░▓ ♜ ▓ 8";
  // The second rank of the pair starts after the bar at column 18: its label is at 20 and its
  // first piece at 22. Column 21 is next to that piece and gives a7, and 28 is the fourth piece,
  // d7.
  const std::string compact = "8 r n b q k b n r | 7 p p p p p p p p";
  struct Case {
    std::string text;
    bool flipped;
    std::size_t column;
    std::optional<SquareCoord> want;
  };
  const std::optional<SquareCoord> none;
  for (const Case& c : std::vector<Case>{
           {text_row, false, 8, sq("d8")},
           {text_row, false, 9, sq("d8")},  // a tie goes to the left cell
           {text_row, true, 8, sq("e8")},
           {text_row, false, 2, sq("a8")},
           {text_row, false, 16, sq("h8")},
           {text_row, false, 17, sq("h8")},
           {text_row, false, 18, none},
           {text_row, false, 0, none},  // the label, two columns from a8
           {shaded, false, 3, sq("a8")},
           {shaded, false, 7, sq("a8")},
           {shaded, false, 8, sq("b8")},
           {shaded, false, 38, sq("h8")},
           {shaded, false, 43, sq("h8")},
           {shaded, true, 3, sq("h8")},
           {shaded, false, 44, none},  // on the right label: no cell column near
           {"  " + shaded, false, 5, sq("a8")},
           {compact, false, 18, none},  // the bar itself
           {compact, false, 8, sq("d8")},
           {compact, false, 21, sq("a7")},
           {compact, false, 28, sq("d7")},
           {compact, false, 19, none},  // the second label's space
           {"8", false, 0, none},
           {"8    ", false, 2, none},
           {"no digits here 9 0", false, 3, none},
           {"", false, 0, none},
       }) {
    // The flipped flag only changes which file and rank a column stands for; the drawn text of a
    // row isn't compared with the session.
    EXPECT_EQ(chess_square_from_line_click(c.flipped, c.text, c.column), c.want)
        << c.text << " @" << c.column << (c.flipped ? " flipped" : "");
  }
}

// Columns of the visible characters of a drawn line that are neither rank
// labels nor the pair separator.
std::vector<std::size_t> cell_columns(std::string_view text) {
  // Columns advance by display width for the characters that are skipped as well, so the result
  // can be passed directly as a click position.
  std::vector<std::size_t> out;
  std::size_t col = 0;
  for (char32_t c : unicode::decode(text)) {
    if (!unicode::is_white_space(c) && !(c >= U'1' && c <= U'8') && c != U'|') out.push_back(col);
    col += unicode::codepoint_width(c);
  }
  return out;
}

TEST(ChessClick, EveryDrawnFormRoundTrips) {
  // Clicking the middle of each drawn cell gives that cell's square, in both
  // orientations and at every cell width the views draw.
  for (bool flipped : {false, true}) {
    // board_cells lists squares in drawing order, so the cell at row r and file f is the one on
    // screen there, flipped or not. The expected square therefore needs no turning round.
    ChessSession s = start_puzzle();
    s.view.flipped = flipped;
    auto cells = *s.board_cells();
    for (std::size_t n : {3u, 5u}) {
      // The middle of a square is at 3 + f * n + n / 2: after the left label, f whole squares and
      // half of one. For n = 5 and f = 3 that is column 20.
      auto rows = *chess_lichess_rank_rows(s, n);
      for (std::size_t r = 0; r < 8; ++r)
        for (std::size_t f = 0; f < 8; ++f)
          EXPECT_EQ(chess_square_from_line_click(flipped, rows[r], 3 + f * n + n / 2), cells[r][f].square)
              << n << " " << rows[r] << " file " << f;
    }
    // Text rows and compact lines: the column of each visible cell character.
    auto text = chess_board_text_rows(cells, s);
    auto compact = compact_chess_board_lines(text);
    for (std::size_t r = 0; r < 8; ++r) {
      // Text rows have no fixed square width, so the columns are taken from the drawn line. The
      // count of eight guards the index below.
      const auto cols = cell_columns(text[r]);
      ASSERT_EQ(cols.size(), 8u) << text[r];
      for (std::size_t f = 0; f < 8; ++f)
        EXPECT_EQ(chess_square_from_line_click(flipped, text[r], cols[f]), cells[r][f].square) << text[r];
      // Ranks r and r + 1 share a line when r is even. The line holds 16 pieces, and those of the
      // second rank start at index 8.
      const auto pair_cols = cell_columns(compact[r / 2]);
      ASSERT_EQ(pair_cols.size(), 16u) << compact[r / 2];
      for (std::size_t f = 0; f < 8; ++f)
        EXPECT_EQ(chess_square_from_line_click(flipped, compact[r / 2], pair_cols[(r % 2) * 8 + f]),
                  cells[r][f].square)
            << compact[r / 2];
    }
  }
}

TEST(ChessClick, PromotionPieces) {
  // The buttons take columns 8 to 16, 18 to 25, 27 to 36 and 38 to 47, with one blank between
  // them. A bracket belongs to its button, so 8 and 47 count, while 17 and 48 lie outside.
  const std::string line = "promote [Q Queen] [R Rook] [B Bishop] [N Knight]";
  struct Case {
    std::size_t column;
    std::optional<chess_puzzle::PieceKind> want;
  };
  using chess_puzzle::PieceKind;
  for (const Case& c : std::vector<Case>{{8, PieceKind::Queen},
                                         {16, PieceKind::Queen},
                                         {17, std::nullopt},
                                         {18, PieceKind::Rook},
                                         {21, PieceKind::Rook},
                                         {25, PieceKind::Rook},
                                         {30, PieceKind::Bishop},
                                         {47, PieceKind::Knight},
                                         {48, std::nullopt},
                                         {0, std::nullopt}})
    EXPECT_EQ(chess_promotion_piece_from_line_click(line, c.column), c.want) << c.column;
  // Columns count display width, so centring spaces and wide characters shift the labels.
  EXPECT_EQ(chess_promotion_piece_from_line_click("日 [Q Queen]", 3), PieceKind::Queen);
  // The wide character takes two columns and the space a third, so the opening bracket is at
  // column 3 and column 2 is still the space.
  EXPECT_EQ(chess_promotion_piece_from_line_click("日 [Q Queen]", 2), std::nullopt);
  EXPECT_EQ(chess_promotion_piece_from_line_click("no labels", 2), std::nullopt);
}

// ---- the dashboard ---------------------------------------------------------------

TEST(ChessDashboard, ColourReduction) {
  struct Case {
    std::uint32_t rgb;
    std::uint8_t index;
  };
  // Unequal channels go to the 6 x 6 x 6 colour cube, which starts at 16: 0x2a2c30 rounds to step
  // 1 in each channel, so 16 + 36 + 6 + 1 = 59, and full red is 16 + 5 * 36 = 196. Equal channels
  // use the grey ramp from 232 to 255, except near the ends, where 0x070707 becomes the cube's
  // black, 16, and 0xf9f9f9 its white, 231.
  for (const Case& c : std::vector<Case>{{0x2a2c30, 59},
                                         {0xf5f5f5, 255},
                                         {0xffffff, 231},
                                         {0x1e1e1e, 234},
                                         {0x070707, 16},
                                         {0x080808, 232},
                                         {0x121212, 233},
                                         {0xf9f9f9, 231},
                                         {0xff0000, 196},
                                         {0x000001, 16}}) {
    EXPECT_EQ(chess_terminal_color(Color::from_hex(c.rgb), false), Color::from_index(c.index)) << std::hex << c.rgb;
    // With true colour the value passes through unchanged, and a named colour does so even without
    // it.
    EXPECT_EQ(chess_terminal_color(Color::from_hex(c.rgb), true), Color::from_hex(c.rgb));
  }
  EXPECT_EQ(chess_terminal_color(Color::light_green, false), Color::light_green);
}

TEST(ChessDashboard, StartPositionLayout) {
  ChessSession s = start_puzzle();
  std::vector<Line> lines = chess_dashboard_lines(s, true);
  std::vector<std::string> got = texts(lines);
  // Eight title rows, panels 44 high, a blank row, three rows of input box and the tip make 57.
  // The panels hold 8 * 5 rank lines, two lines of file letters and two borders.
  ASSERT_EQ(got.size(), 57u);
  EXPECT_EQ(got[0], "KelpYard | Chess Tactics");
  EXPECT_EQ(got[1].substr(0, 12), std::string(12, ' '));
  EXPECT_EQ(got[6], "                 --- KelpYard Chess: Tactics. Play. Improve. ---");
  EXPECT_EQ(got[7], "");
  EXPECT_TRUE(got[8].starts_with("┌ GAME INFO ─"));
  EXPECT_NE(got[8].find("┐  ┌ BOARD ─"), std::string::npos);
  EXPECT_NE(got[8].find("┐  ┌ PLAYERS & CLOCK ─"), std::string::npos);
  // The panels are 32, 78 and 32 columns wide with two gaps of two: 146. The blank row between the
  // panels and the input box is the exception and is checked on its own.
  for (std::size_t i = 8; i < 52; ++i) EXPECT_EQ(terminal_text_width(got[i]), 146u) << i;
  for (std::size_t i = 53; i < 56; ++i) EXPECT_EQ(terminal_text_width(got[i]), 146u) << i;
  EXPECT_EQ(got[52], "");
  EXPECT_EQ(got[56], "Tip: Use arrows or type moves in algebraic notation. q quit | F1 help");

  // The board panel: the file letters, then rank 8 with its digit on line 0 only.
  auto board_part = [&](std::size_t i) {
    // 32 columns of GAME INFO, two spaces, "│", 76 columns of board, "│".
    std::u32string u = unicode::decode(got[i]);
    // The row is decoded first so that 35 and 76 count characters instead of bytes. 35 is the
    // width of the first panel, the gap and the board's left border.
    return unicode::encode(u.substr(35, 76));
  };
  EXPECT_EQ(board_part(9), line_plain_text(chess_board_axis_line(false)));
  EXPECT_TRUE(board_part(10).starts_with("8 ") && board_part(10).ends_with(" 8"));
  for (std::size_t i = 11; i < 15; ++i) EXPECT_TRUE(board_part(i).starts_with("  ") && board_part(i).ends_with("  "));
  EXPECT_EQ(board_part(50), line_plain_text(chess_board_axis_line(false)));
  // Rank 6 is empty: nine full blocks per square on every line.
  std::string blocks;
  for (int i = 0; i < 72; ++i) blocks += "█";
  // Rank 6 is the third rank, so its first line is 10 + 2 * 5 = 20. Its 72 blocks are eight
  // squares of nine columns.
  EXPECT_EQ(board_part(20), "6 " + blocks + " 6");

  // Panel facts.
  EXPECT_NE(got[9].find("│Mode: Chess Tactics"), std::string::npos);
  EXPECT_NE(got[10].find("│Puzzle ID: opening"), std::string::npos);
  EXPECT_NE(got[12].find("│Theme: opening"), std::string::npos);
  EXPECT_NE(got[15].find("│Hint: press h"), std::string::npos);
  EXPECT_NE(got[9].find("│You: White"), std::string::npos);
  // A panel that is 32 columns wide leaves 30 for text. A longer fact is cut there and isn't
  // wrapped, so the facts below keep their rows.
  EXPECT_NE(got[10].find("│Opponent: Puzzle trainer (Blac│"), std::string::npos);  // cut at 30
  EXPECT_NE(got[12].find("│Last Move: ...") , std::string::npos);
  EXPECT_NE(got[14].find("│Selected: none"), std::string::npos);
  EXPECT_NE(got[17].find("│Review: Solving | move 0/2"), std::string::npos);
  EXPECT_NE(got[54].find("│Move: type SAN/UCI (/ for h-file)"), std::string::npos);
  EXPECT_NE(got[54].find("│/ move | h hint | s skin | ? h│"), std::string::npos);
}

// The span of the board cell at screen row r, file f, line i of its rank.
const tui::Span& board_cell_span(const std::vector<Line>& lines, std::size_t r, std::size_t f, std::size_t i) {
  // Row 10 is the first rank line; GAME INFO's row, two spaces and the box's
  // left border come before the rank label.
  const Line& line = lines[10 + r * 5 + i];
  std::size_t k = 0, idx = 0;
  // Skip the GAME INFO spans: find the span that is the board's left rank label.
  for (; idx < line.spans.size(); ++idx) {
    // The first dark grey span of two bytes is taken as the rank label, either a digit and a space
    // or two spaces. This relies on the first panel having no such span of its own in that row.
    if (line.spans[idx].style == tui::fg(Color::dark_gray) &&
        (line.spans[idx].content == "  " || line.spans[idx].content.size() == 2) && k++ == 0)
      break;
  }
  // The squares follow the label in screen order, one span to a square, so the file is added
  // directly. On a flipped board f would count from the h file.
  return line.spans[idx + 1 + f];
}

TEST(ChessDashboard, SquareStylesAndMarkers) {
  ChessSession s = knight_selected();
  s.view.cursor = sq("f3");
  std::vector<Line> lines = chess_dashboard_lines(s, true);
  // f3 (row 5, file 5): cursor over legal target, empty: cursor colours, the
  // legal-target marker.
  const tui::Span& f3 = board_cell_span(lines, 5, 5, 2);
  // The marker sits on the middle one of the five lines, with four spaces on either side in the
  // nine columns.
  EXPECT_EQ(f3.content, "    ●    ");
  EXPECT_EQ(f3.style.bg, Color::from_hex(0xffd760));
  EXPECT_EQ(f3.style.fg, Color::black);
  EXPECT_TRUE(f3.style.add_modifier.contains(tui::Modifier::bold));
  // h3 legal target: its other lines are blocks in the square's colour.
  const tui::Span& h3 = board_cell_span(lines, 5, 7, 0);
  EXPECT_EQ(h3.style.bg, Color::from_hex(0x50b482));
  // With equal text and background colours the block characters fill the square without a visible
  // edge.
  EXPECT_EQ(h3.style.fg, h3.style.bg);
  // g1 selected knight: white on the selected colour, bold.
  const tui::Span& g1 = board_cell_span(lines, 7, 6, 1);
  EXPECT_EQ(g1.content, "  ▟▛███▖ ");
  // Selection overrides the piece's own colour with white, so the piece stays visible against the
  // selection colour.
  EXPECT_EQ(g1.style, tui::Style{}.with_fg(Color::white).with_bg(Color::from_hex(0x5096dc)).bold());
  // a8 black rook on a light square.
  const tui::Span& a8 = board_cell_span(lines, 0, 0, 0);
  EXPECT_EQ(a8.style, tui::Style{}.with_fg(Color::from_hex(0x55dceb)).with_bg(Color::from_hex(0x2a2c30)).bold());

  // Without true colour every skin colour becomes a palette index.
  lines = chess_dashboard_lines(s, false);
  const tui::Span& a8i = board_cell_span(lines, 0, 0, 0);
  // 59 is what the reduction gives for 0x2a2c30, the light square's colour in the true-colour
  // check above.
  EXPECT_EQ(a8i.style.bg, Color::from_index(59));
  const tui::Span& a1i = board_cell_span(lines, 7, 0, 0);
  EXPECT_EQ(a1i.style.fg, Color::from_index(255));

  // Classic skin, ASCII pieces: lines 0 and 4 are blocks, the knight's middle row padded 2/3.
  ChessSession a = start_puzzle(ChessPiecesArg::Ascii);
  a.view.skin_index = 1;
  lines = chess_dashboard_lines(a, false);
  const tui::Span& b1 = board_cell_span(lines, 7, 1, 2);
  EXPECT_EQ(b1.content, "  |NN    ");
  EXPECT_EQ(b1.style.fg, Color::from_index(231));
  std::string blocks;
  for (int i = 0; i < 9; ++i) blocks += "█";
  EXPECT_EQ(board_cell_span(lines, 7, 1, 0).content, blocks);
  EXPECT_EQ(board_cell_span(lines, 7, 1, 4).content, blocks);
  // The black rook on a8 has its own drawing and a dark colour, where the white knight above is
  // drawn in 231.
  EXPECT_EQ(board_cell_span(lines, 0, 0, 1).content, "  |_|_|  ");
  EXPECT_EQ(board_cell_span(lines, 0, 0, 1).style.fg, Color::from_index(234));
}

TEST(ChessDashboard, FallbackBoardAndHelp) {
  ChessSession s = broken_fen();
  std::vector<std::string> got = texts(chess_dashboard_lines(s, true));
  // Header + "FEN: ..." = 2 content lines; panels 4 tall.
  ASSERT_EQ(got.size(), 8u + 4 + 1 + 3 + 1);
  EXPECT_NE(got[9].find("Chess Tactics | White to move"), std::string::npos);
  EXPECT_NE(got[10].find("FEN: not a fen"), std::string::npos);
  EXPECT_NE(got[9].find("│Mode: Chess Tactics"), std::string::npos);
  EXPECT_NE(got[9].find("│You: White"), std::string::npos);
  EXPECT_NE(got[10].find("│Opponent: Puzzle trainer (Blac│"), std::string::npos);

  // A local-bot game whose board does not build falls back with its level.
  ChessSession bot = local_bot(3);
  bot.view.help_visible = true;
  got = texts(chess_dashboard_lines(bot, true));
  // The position of this session is valid, so the screen has its full 57 rows. Open help shows in
  // the first entry of the controls, which now offers to hide it.
  ASSERT_EQ(got.size(), 57u);
  EXPECT_NE(got[20].find("│? hide | / move | s skin | ? h│"), std::string::npos);
}

// ---- the showcase ------------------------------------------------------------------

TEST(ChessShowcase, FramePieces) {
  // Ten columns lie between the corners. The title with its spaces takes seven, and the other
  // three are split into one dash on the left and two on the right.
  EXPECT_EQ(showcase_top("BOARD", 12), "┌─ BOARD ──┐");  // the odd dash goes right
  // A title that is too long isn't cut, so the frame becomes wider than asked. Contents behave
  // differently: the rows below are padded or cut to the width less two borders.
  EXPECT_EQ(showcase_top("A VERY LONG TITLE", 10), "┌ A VERY LONG TITLE ┐");
  EXPECT_EQ(showcase_row("abc", 6), "│abc │");
  EXPECT_EQ(showcase_row("abcdef", 6), "│abcd│");
  EXPECT_EQ(showcase_rule(4), "├──┤");
  EXPECT_EQ(showcase_bottom(4), "└──┘");
  std::vector<std::vector<Line>> lists{{Line("a1"), Line("a2")}, {Line("b1")}, {Line("c1"), Line("c2"), Line("c3")}};
  // A column that has run out of lines adds nothing, not even blanks, so later ones move left:
  // "c2" follows "a2" directly. Columns after the first bring their own two spaces, which is why
  // "c3" stands behind the indent of two plus two more.
  EXPECT_EQ(texts(join_showcase_columns(2, lists, 3)),
            (std::vector<std::string>{"  a1  b1  c1", "  a2  c2", "    c3"}));
  // The last argument is the number of columns to join, not of rows. With 2 the third list is left
  // out, and with it the third row.
  EXPECT_EQ(texts(join_showcase_columns(0, lists, 2)), (std::vector<std::string>{"a1  b1", "a2"}));
}

TEST(ChessShowcase, UnfinishedPuzzle) {
  // The id is longer than the panel shows, and rating and themes are missing on purpose: the panel
  // must cut the id after ten letters and fall back to "-" and "Tactic".
  MatePuzzle p{"abcdefghijklmn", kStartFen, "White", "", "", {"e2e4"}, std::nullopt, {}};
  ChessSession s = ChessSession::with_options(p, ChessMode::puzzle, ChessPiecesArg::Auto);
  // 3725 seconds give 62:05, so this view, too, counts minutes past 60.
  s.started_at = Clock::now() - std::chrono::milliseconds(3725200);
  std::vector<std::string> got = texts(old_fullscreen_chess_lines(s, 100, 150, Clock::now()));
  // The view has a fixed height of 32 rows, however tall the pane is. Only a lower pane changes
  // the count.
  ASSERT_EQ(got.size(), 32u);
  // The layout is 112 columns wide, so 150 columns leave (150 - 112) / 2 = 19 on the left.
  const std::string indent(19, ' ');
  EXPECT_TRUE(got[0].starts_with(indent) && got[0].ends_with("kelpyard"));
  // Logo rows centred within columns 19 to 130 by their character count.
  const auto logo = kelpyard_logo_lines();
  ASSERT_EQ(logo.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(got[1 + i], indent + line_plain_text(logo[i]));
    EXPECT_EQ(logo[i].spans[1].style, tui::fg(Color::light_green));
  }
  EXPECT_EQ(got[7], indent + centred("────── KelpYard Chess: Tactics. Play. Improve. ──────", 112));
  EXPECT_EQ(got[8], "");
  // The panels take 17 rows, from 9 to 25, and a blank row follows.
  std::vector<std::string> rows(got.begin() + 9, got.begin() + 26);
  EXPECT_EQ(rows[0], indent + "┌───── GAME INFO ──────┐  ┌────────────── BOARD ───────────────┐  ┌─── PLAYERS & CLOCK ────┐");
  EXPECT_EQ(rows[2], indent + "│Puzzle ID: abcdefghij │  │ 8 ░♜░▓♞▓░♝░▓♛▓░♚░▓♝▓░♞░▓♜▓ 8       │  │  elapsed 62:05         │");
  EXPECT_EQ(rows[3], indent + "│Rating: -             │  │ 7 ▓♟▓░♟░▓♟▓░♟░▓♟▓░♟░▓♟▓░♟░ 7       │  ├────────────────────────┤");
  EXPECT_EQ(rows[4], indent + "│Theme: Tactic         │  │ 6 ░░░▓▓▓░░░▓▓▓░░░▓▓▓░░░▓▓▓ 6       │  │Puzzle trainer (Black)  │");
  EXPECT_EQ(rows[9], indent + "│                      │  │ 1 ▓♖▓░♘░▓♗▓░♕░▓♔▓░♗░▓♘▓░♖░ 1       │  ├────────────────────────┤");
  EXPECT_EQ(rows[16], indent + "└──────────────────────┘  └────────────────────────────────────┘  └────────────────────────┘");
  // The three panels are 24, 38 and 26 columns wide with gaps of two, 92 together. The input rows
  // below use the full 112.
  for (const auto& r : rows) EXPECT_EQ(terminal_text_width(r), 19u + 92);
  EXPECT_EQ(got[26], "");
  EXPECT_EQ(got[28], indent + "│Your move (e.g. e2e4, Nf3, O-O): ▌" + std::string(42, ' ') + "│  │/ move | h hint | s skin | ? h│");
  EXPECT_EQ(got[31], indent + "Tip: Use arrows or type moves in algebraic notation." + std::string(33, ' ') +
                         "v0.1.0 | Press 'h' for help");
  for (std::size_t i = 27; i < 32; ++i) EXPECT_EQ(terminal_text_width(got[i]), 19u + 112);

  EXPECT_EQ(old_fullscreen_chess_lines(s, 30, 150, Clock::now()).size(), 30u);
  // A pane that is too low loses rows at the bottom, and what remains is the same as in the full
  // view.
  EXPECT_EQ(texts(old_fullscreen_chess_lines(s, 30, 150, Clock::now())), std::vector<std::string>(got.begin(), got.begin() + 30));
}

TEST(ChessShowcase, FinishedPuzzleAndBrokenBoard) {
  ChessSession s = ChessSession::with_options(mate_puzzles()[0], ChessMode::puzzle, ChessPiecesArg::Auto);
  // The move is typed and submitted through the session, so the attempt count and the submitted
  // move in the panel come from real play, not from fields set by hand.
  type(s, "Qh4#");
  s.submit();
  ASSERT_TRUE(s.finished);
  std::vector<std::string> got = texts(old_fullscreen_chess_lines(s, 40, 112, Clock::now()));
  std::vector<std::string> info;
  // At 112 columns there is no indent, so the first 24 characters are the first panel. Decoding
  // comes first, as the borders are several bytes each.
  for (std::size_t i = 9; i < 26; ++i) info.push_back(unicode::encode(unicode::decode(got[i]).substr(0, 24)));
  // Two different counts appear: "Moves: 0" in the upper part stays at zero, while the lower part
  // reports move 1/1 with one attempt.
  EXPECT_EQ(info, (std::vector<std::string>{
                      "┌───── GAME INFO ──────┐", "│Mode: Puzzle          │", "│Puzzle ID: fools_mate │",
                      "│Rating: 600           │", "│Theme: mate,mateIn1   │", "│Moves: 0              │",
                      "├──────────────────────┤", "│Find mate in 1        │", "│White to move         │",
                      "├──────────────────────┤", "│Review | move 1/1     │", "│attempts 1            │",
                      "│Move: Qh4#            │", "│" + pad_to_width(compact_chess_status_text(s.status), 22) + "│",
                      "│Done +1 | Enter/n     │", "│                      │", "└──────────────────────┘"}));
  EXPECT_NE(got[28].find("│? help | r retry | n next | Es│"), std::string::npos);

  ChessSession broken = broken_fen();
  got = texts(old_fullscreen_chess_lines(broken, 40, 112, Clock::now()));
  std::vector<std::string> board;
  // The board panel starts after the first panel and its gap, at 24 + 2 = 26, and is 38 columns
  // wide.
  for (std::size_t i = 9; i < 26; ++i) board.push_back(unicode::encode(unicode::decode(got[i]).substr(26, 38)));
  EXPECT_EQ(board[1], "│FEN: not a fen                      │");
  // The panel keeps its height when there is no board; the rows below the FEN are blank, so the
  // frame still closes on the last row.
  for (std::size_t i = 2; i < 16; ++i) EXPECT_EQ(board[i], "│" + std::string(36, ' ') + "│");
  EXPECT_TRUE(board[16].starts_with("└"));
}

}  // namespace
}  // namespace kelpyard::pane
