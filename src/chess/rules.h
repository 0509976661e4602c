// The chess rules: positions read from and written to FEN, legal move
// generation in one fixed order, moves played on positions, check, mate and
// stalemate, and the two move notations (SAN read against a position, UCI
// read on its own).
//
// The order of the legal moves is part of the behaviour: it decides where the
// board cursor lands and which move the local bot plays on a tie. It is:
//   - piece kinds in the order pawn, knight, bishop, rook, queen, king;
//   - within a kind, pieces not pinned to their own king first, by ascending
//     square, then the pinned ones, by ascending square;
//   - within a piece, destinations by ascending square;
//   - the four promotions to one square in the order queen, rook, bishop,
//     knight;
//   - en-passant captures after every other pawn move (pinned pawns included),
//     by ascending from-square;
//   - castling is a king move to its destination square (g1/c1, g8/c8) and
//     takes its place among the king's destinations by that square;
//   - in double check only king moves exist.
// No draw rule (fifty moves, repetition, material) is judged here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelpyard::chess_rules {

enum class Color : uint8_t { White = 0, Black = 1 };
enum class PieceKind : uint8_t { Pawn = 0, Knight = 1, Bishop = 2, Rook = 3, Queen = 4, King = 5 };

constexpr Color opposite(Color c) { return c == Color::White ? Color::Black : Color::White; }

struct Piece {
  PieceKind kind;
  Color color;
  bool operator==(const Piece&) const = default;
};

// Squares are 0..63, index = rank * 8 + file: a1 = 0, h1 = 7, a8 = 56, h8 = 63.
using Square = uint8_t;
constexpr int file_of(int sq) { return sq & 7; }
constexpr int rank_of(int sq) { return sq >> 3; }
constexpr int make_square(int file, int rank) { return (rank << 3) | file; }
// "e4"
std::string square_name(int sq);

// A move as the generator gives it. Castling is the king's move (e1g1).
struct Move {
  Square from = 0;
  Square to = 0;
  std::optional<PieceKind> promotion;
  bool operator==(const Move&) const = default;
};

// A fixed-capacity list: generating moves never touches the heap. The
// capacity covers every position the FEN reader accepts (at most 16 pieces a
// side).
class MoveList {
 public:
  static constexpr size_t kCapacity = 512;
  void clear() { size_ = 0; }
  MoveList() {}
  MoveList(const MoveList& o) : size_(o.size_) {
    for (size_t i = 0; i < size_; ++i) slots_[i].m = o.slots_[i].m;
  }
  MoveList& operator=(const MoveList& o) {
    size_ = o.size_;
    for (size_t i = 0; i < size_; ++i) slots_[i].m = o.slots_[i].m;
    return *this;
  }
  void push(Move m) {
    if (size_ < kCapacity) slots_[size_++].m = m;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Move& operator[](size_t i) const { return slots_[i].m; }
  const Move* begin() const { return &slots_[0].m; }
  const Move* end() const { return &slots_[0].m + size_; }

 private:
  // Left uninitialised: only the first size_ slots are ever read.
  struct Slot {
    Slot() {}
    union {
      Move m;
    };
  };
  static_assert(sizeof(Slot) == sizeof(Move));
  std::array<Slot, kCapacity> slots_;
  size_t size_ = 0;
};

enum class GameStatus : uint8_t { Ongoing, Checkmate, Stalemate };

// Castling rights as bits.
inline constexpr uint8_t kWhiteShort = 1, kWhiteLong = 2, kBlackShort = 4, kBlackLong = 8;

class Position {
 public:
  // The standard start position.
  Position();
  static Position start() { return Position(); }
  // Reads FEN text: the board, side to move, castling rights, en-passant
  // square, then the half-move clock and the move number (both may be left
  // out, giving 0 and 1). Refuses anything malformed or impossible (a side
  // without exactly one king, more than 16 pieces a side, pawns on the first
  // or last rank, the side not to move in check, castling rights without
  // their king and rook, an en-passant square without the pawn that just
  // moved) with the error "bad FEN".
  static Result<Position> from_fen(std::string_view fen);

  // FEN text. The en-passant field names the square only when an en-passant
  // capture is legal, so equal positions write equal text.
  std::string fen() const;

  Color side_to_move() const { return side_; }
  std::optional<Piece> piece_at(int sq) const;
  uint64_t occupied() const { return by_color_[0] | by_color_[1]; }
  uint64_t pieces(Color c) const { return by_color_[static_cast<int>(c)]; }
  uint64_t pieces(Color c, PieceKind k) const {
    return by_color_[static_cast<int>(c)] & by_kind_[static_cast<int>(k)];
  }
  int king_square(Color c) const;
  uint8_t castling_rights() const { return castling_; }
  // The square a pawn skipped on the last move, when it was a double push.
  std::optional<int> ep_square() const;
  unsigned halfmove_clock() const { return halfmove_; }
  unsigned fullmove_number() const { return fullmove_; }

  bool in_check() const;
  // The legal moves in the fixed order described at the top of this file.
  void legal_moves(MoveList& out) const;
  MoveList legal_moves() const;
  bool has_legal_move() const;
  bool is_legal(const Move& m) const;
  GameStatus status() const;

  // Plays a move that must be legal in this position.
  void play_unchecked(const Move& m);
  Position after(const Move& m) const {
    Position p = *this;
    p.play_unchecked(m);
    return p;
  }
  // Plays a move when it is legal.
  std::optional<Position> play(const Move& m) const;

  bool operator==(const Position&) const = default;

 private:
  friend struct Gen;
  struct Empty {};
  explicit Position(Empty) { board_.fill(-1); }
  void put(int sq, Piece p);
  void remove(int sq);
  // A position read from FEN makes sense: one king a side, at most 16
  // pieces, no pawn on the back ranks, castling rights and the en-passant
  // square backed by the board, and the side that just moved not in check.
  bool sound() const;

  std::array<uint64_t, 2> by_color_{};
  std::array<uint64_t, 6> by_kind_{};
  std::array<int8_t, 64> board_{};  // -1 empty, else kind + 8 * color
  Color side_ = Color::White;
  uint8_t castling_ = 0;
  int8_t ep_ = -1;
  uint32_t halfmove_ = 0;
  uint32_t fullmove_ = 1;
};

// Leaf nodes of the legal-move tree to the given depth (perft).
uint64_t perft(const Position& pos, int depth);

// "e2e4", "e7e8q".
std::string to_uci(const Move& m);
// Reads coordinate notation without a position: two squares in lower case and
// an optional lower-case promotion letter q, r, b or n. No legality check.
std::optional<Move> parse_uci(std::string_view text);
// Reads standard algebraic notation against a position and gives the legal
// move it names, or nothing when the text is malformed, names no legal move
// or is ambiguous. Piece letters K Q R B N in capitals, files and ranks in
// lower case, optional disambiguation (file, rank or square), an optional "x",
// a promotion as "=" and Q, R, B or N, one optional trailing "+" or "#";
// castling exactly "O-O" or "O-O-O". Whether "x", "+" and "#" are true of the
// move is not checked.
std::optional<Move> parse_san(const Position& pos, std::string_view text);
// The same, matching against the position's legal moves already listed.
std::optional<Move> parse_san(const Position& pos, const MoveList& legal, std::string_view text);
// SAN of a legal move, with "+" or "#".
std::string to_san(const Position& pos, const Move& m);

char piece_letter(PieceKind k);  // 'P', 'N', 'B', 'R', 'Q', 'K'

}  // namespace kelpyard::chess_rules
