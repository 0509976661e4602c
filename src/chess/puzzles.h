// Mate puzzles: the record, the built-in ones, puzzle pack files (read,
// validated, written) and lines of the Lichess puzzle CSV turned into puzzles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelpyard::chess_puzzle {

struct MatePuzzle {
  std::string id;
  std::string fen;
  std::string side;
  std::string answer_san;
  std::string hint;
  std::vector<std::string> solution_moves;
  std::optional<uint16_t> rating;
  std::vector<std::string> themes;
  bool operator==(const MatePuzzle&) const = default;
};

// The solution line: `solution_moves`, or `answer_san` alone when that list is
// empty.
std::vector<std::string> puzzle_solution_moves(const MatePuzzle& puzzle);
// The three built-in puzzles.
std::vector<MatePuzzle> mate_puzzles();

struct PuzzlePack {
  std::vector<MatePuzzle> puzzles;
};

Status validate_puzzles(std::string_view label, const std::vector<MatePuzzle>& puzzles);
Result<std::vector<MatePuzzle>> load_puzzle_pack(const std::string& path);
// Reads a pack document (after any byte-order marks); errors are the JSON
// reader's or the pack format's.
Result<PuzzlePack> parse_puzzle_pack(std::string_view text);
// The written form: {"puzzles": [...]}, two-space indents, no final newline.
std::string puzzle_pack_json(const std::vector<MatePuzzle>& puzzles);

// One line of the Lichess puzzle CSV; nothing when the line is skipped.
Result<std::optional<MatePuzzle>> parse_lichess_puzzle_line(std::string_view line, uint64_t max_user_moves);

}  // namespace kelpyard::chess_puzzle
