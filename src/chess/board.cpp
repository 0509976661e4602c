// The board model every chess view draws: the current position with the
// cursor, selection, legal targets, last move, revealed solution squares and a
// king in check, in screen order.
#include <algorithm>

#include "chess/session.h"

namespace kelpyard::chess_puzzle {

namespace {

// Both tables are indexed by the numeric value of the piece kind, so their order (pawn, knight,
// bishop, rook, queen, king) has to match that enum; reordering either side draws the wrong
// pieces.
constexpr char32_t kWhiteGlyphs[] = {U'\u2659', U'\u2658', U'\u2657', U'\u2656', U'\u2655', U'\u2654'};
constexpr char32_t kBlackGlyphs[] = {U'\u265F', U'\u265E', U'\u265D', U'\u265C', U'\u265B', U'\u265A'};

// White keeps the capital from piece_letter and Black gets it in lower case, as in FEN: 'N'
// becomes 'n'.
char ascii_letter(chess_rules::Piece p) {
  char c = chess_rules::piece_letter(p.kind);
  return p.color == Color::White ? c : char(c - 'A' + 'a');
}

// The (from, to) squares of the player's moves in the puzzle line, read from
// its FEN; empty when the FEN or any move of the line does not read.
std::vector<std::pair<int, int>> solution_path(const MatePuzzle& puzzle) {
  auto start = Position::from_fen(puzzle.fen);
  if (!start) return {};
  Position pos = *start;
  std::vector<std::pair<int, int>> path;
  const std::vector<std::string> line = puzzle_solution_moves(puzzle);
  // Each move is parsed against the position left by the ones before it, so the opponent's replies
  // are played too, though not recorded. Indices 0, 2, 4... are the player's, since the player
  // moves first from the FEN.
  for (size_t i = 0; i < line.size(); ++i) {
    auto m = parse_move(pos, line[i]);
    // One unreadable move discards the pairs gathered so far, so a partial path is never shown.
    if (!m) return {};
    if (i % 2 == 0) path.emplace_back(m->from, m->to);
    pos.play_unchecked(*m);
  }
  return path;
}

// Ranks top to bottom and files left to right for the orientation.
std::array<int, 8> ranks_in_order(bool flipped) {
  std::array<int, 8> r{};
  for (int i = 0; i < 8; ++i) r[size_t(i)] = flipped ? i : 7 - i;
  return r;
}
// Runs opposite to the ranks: unflipped starts at file 0 and rank 7 (a8), flipped at file 7 and
// rank 0 (h1), which turns the board by 180 degrees.
std::array<int, 8> files_in_order(bool flipped) {
  std::array<int, 8> f{};
  for (int i = 0; i < 8; ++i) f[size_t(i)] = flipped ? 7 - i : i;
  return f;
}

}  // namespace

Result<ChessBoardRows> ChessSession::board_cells() const {
  const Position board = KY_TRY(current_board());
  // Worked out from the puzzle's starting FEN, not from `board`, so the revealed squares stay the
  // same as play advances.
  const auto path = solution_path(puzzle);
  const bool in_check = board.in_check();
  // Only the side to move can be marked as in check; -1 matches no square.
  const int king = in_check ? board.king_square(board.side_to_move()) : -1;

  ChessBoardRows rows;
  rows.reserve(8);
  for (int rank : ranks_in_order(view.flipped)) {
    std::vector<ChessBoardCell> row;
    row.reserve(8);
    for (int file : files_in_order(view.flipped)) {
      const int sq = chess_rules::make_square(file, rank);
      const SquareCoord coord{size_t(file), size_t(rank)};
      ChessBoardCell cell;
      cell.square = coord;
      if (auto p = board.piece_at(sq)) {
        cell.piece_ascii = ascii_letter(*p);
        const auto k = static_cast<size_t>(p->kind);
        cell.piece_glyph = p->color == Color::White ? kWhiteGlyphs[k] : kBlackGlyphs[k];
      }
      // a1 is 0 + 0, even and so dark; h1 is 7 + 0, odd and so light.
      cell.light = (file + rank) % 2 == 1;
      cell.cursor = view.cursor == coord;
      cell.selected = view.selected && *view.selected == coord;
      cell.legal_target = std::find(view.legal_targets.begin(), view.legal_targets.end(), coord) !=
                          view.legal_targets.end();
      cell.last_move = view.last_move && (view.last_move->first == coord || view.last_move->second == coord);
      cell.solution_path = view.reveal_solution &&
                           std::any_of(path.begin(), path.end(), [&](const std::pair<int, int>& fm) {
                             return fm.first == sq || fm.second == sq;
                           });
      cell.check = in_check && sq == king;
      row.push_back(cell);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::vector<std::string>> ChessSession::ascii_board_lines() const {
  const Position board = KY_TRY(current_board());
  std::vector<std::string> lines;
  // Eight ranks plus the line of file letters.
  lines.reserve(9);
  for (int rank : ranks_in_order(view.flipped)) {
    std::string line(1, char('1' + rank));
    line += ' ';
    for (int file : files_in_order(view.flipped)) {
      auto p = board.piece_at(chess_rules::make_square(file, rank));
      line += p ? ascii_letter(*p) : '.';
      line += ' ';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(std::move(line));
  }
  // This space and the one before each letter put the first file in column 2, under the first
  // piece after a rank label such as "8 ".
  std::string files = " ";
  for (int file : files_in_order(view.flipped)) {
    files += ' ';
    files += char('a' + file);
  }
  lines.push_back(std::move(files));
  return lines;
}

}  // namespace kelpyard::chess_puzzle
