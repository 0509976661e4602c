// Stand-in for the command-line records that the `chess` command and the chess
// session use, for builds in which cli.h is not present yet. Same names,
// fields and value order as the command line's own.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace kelpyard::cli {

enum class ChessPiecesArg : uint8_t { Auto, Unicode, Ascii };
enum class LichessColorArg : uint8_t { White, Black, Random };

struct ChessValidateArgs {
  std::string path;
};
struct ChessImportLichessArgs {
  std::string csv_path;
  std::string out;
  uint64_t max_user_moves = 3;
  uint64_t limit = 1000;
};
struct ChessValidate : ChessValidateArgs {};
struct ChessImportLichess : ChessImportLichessArgs {};
using ChessCommand = std::variant<ChessValidate, ChessImportLichess>;
struct ChessArgs {
  ChessCommand command;
};

}  // namespace kelpyard::cli
