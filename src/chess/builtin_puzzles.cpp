/*
 * Supplies the built-in puzzles and the one rule for reading a puzzle's line, whichever field
 * holds it.
 */
#include "chess/puzzles.h"

#include "chess/detail.h"

namespace kelpyard::chess_puzzle {

using detail::kStartFen;

// The move list wins when both fields are set; the two mates leave it empty and so become one-move
// lines. The opening puzzle's three entries are two user moves around one reply.
std::vector<std::string> puzzle_solution_moves(const MatePuzzle& puzzle) {
  if (!puzzle.solution_moves.empty()) return puzzle.solution_moves;
  return {puzzle.answer_san};
}

std::vector<MatePuzzle> mate_puzzles() {
  return {
      MatePuzzle{"fools_mate_black", "rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq g3 0 2", "Black",
                 "Qh4#", "The white king's diagonal is exposed.", {}, 600, {"mate", "mateIn1"}},
      MatePuzzle{"back_rank_white", "6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1", "White", "Ra8#",
                 "Use the open back rank.", {}, 700, {"mate", "backRankMate"}},
      MatePuzzle{"opening_development_line", kStartFen, "White", "",
                 "Claim the center, then develop a knight after Black replies.",
                 {"e2e4", "e7e5", "g1f3"}, 500, {"opening", "development"}},
  };
}


}  // namespace kelpyard::chess_puzzle
