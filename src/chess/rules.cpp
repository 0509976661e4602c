/*
 * Keeps a chess position as bitboards per colour and per piece kind beside a square-to-piece
 * array, and generates strictly legal moves from it. Text enters through from_fen, which returns a
 * position just when sound() accepts it, and the generator leans on those guarantees, above all on
 * one king per side. Gen is built anew for each query: it finds checkers and pinned pieces first
 * and masks piece moves with them, while king steps and en passant are tested one by one.
 * play_unchecked applies a move and must keep board, bitboards, rights and counters in step. SAN
 * is read by matching text against the legal moves.
 */
#include "chess/rules.h"

#include <bit>
#include <charconv>

namespace kelpyard::chess_rules {

namespace {

using Bb = uint64_t;

// Squares run from a1 = 0 along the rank to h8 = 63. The argument must stay in that range, since
// shifting a 64-bit value by 64 or more is undefined.
constexpr Bb bit(int sq) { return Bb{1} << sq; }
// An empty set gives 64, which is no square, so test the set before using the result as an index.
inline int lsb(Bb b) { return std::countr_zero(b); }
inline int popcount(Bb b) { return std::popcount(b); }

constexpr Bb kRank1 = 0xFFull, kRank8 = 0xFFull << 56;

// ---- Attack tables, built at compile time ----------------------------------

constexpr bool on_board(int f, int r) { return f >= 0 && f < 8 && r >= 0 && r < 8; }

// Steps are checked as file and rank, not as square numbers, so they cannot wrap round the board
// edge. A knight on h1 keeps just f2 and g3.
constexpr Bb step_attacks(int sq, const int (&df)[8], const int (&dr)[8]) {
  Bb b = 0;
  for (int i = 0; i < 8; ++i) {
    int f = file_of(sq) + df[i], r = rank_of(sq) + dr[i];
    if (on_board(f, r)) b |= bit(make_square(f, r));
  }
  return b;
}

constexpr int kKnightDf[8] = {1, 2, 2, 1, -1, -2, -2, -1};
constexpr int kKnightDr[8] = {2, 1, -1, -2, -2, -1, 1, 2};
constexpr int kKingDf[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kKingDr[8] = {0, 1, 1, 1, 0, -1, -1, -1};

struct Tables {
  std::array<Bb, 64> knight{};
  std::array<Bb, 64> king{};
  // The first index is the colour, 0 for White and 1 for Black.
  std::array<std::array<Bb, 64>, 2> pawn{};  // squares a pawn of that colour attacks
  std::array<Bb, 64> file_mask{};            // the square's file without the square
  std::array<Bb, 64> diag_mask{};
  std::array<Bb, 64> anti_mask{};
  std::array<std::array<uint8_t, 8>, 64> rank_attacks{};  // [inner occupancy][file]
  std::array<std::array<Bb, 64>, 64> between{};  // squares strictly between two aligned squares
  std::array<std::array<Bb, 64>, 64> line{};     // the whole line through two aligned squares
};

// Walks both ways from the square to the board edge and leaves the square itself out; make_tables
// adds it back where the full line is wanted.
constexpr Bb ray_line(int sq, int df, int dr) {
  Bb b = 0;
  for (int s = -1; s <= 1; s += 2) {
    int f = file_of(sq) + s * df, r = rank_of(sq) + s * dr;
    while (on_board(f, r)) {
      b |= bit(make_square(f, r));
      f += s * df;
      r += s * dr;
    }
  }
  return b;
}

constexpr Tables make_tables() {
  Tables t;
  for (int sq = 0; sq < 64; ++sq) {
    t.knight[sq] = step_attacks(sq, kKnightDf, kKnightDr);
    t.king[sq] = step_attacks(sq, kKingDf, kKingDr);
    int f = file_of(sq), r = rank_of(sq);
    // The file tests stop captures from wrapping: without them a white pawn on h2 (15) would
    // attack 15 + 9 = 24, which is a4. Pawns on their last rank get an empty set.
    if (r < 7) {
      if (f > 0) t.pawn[0][sq] |= bit(sq + 7);
      if (f < 7) t.pawn[0][sq] |= bit(sq + 9);
    }
    if (r > 0) {
      if (f > 0) t.pawn[1][sq] |= bit(sq - 9);
      if (f < 7) t.pawn[1][sq] |= bit(sq - 7);
    }
    t.file_mask[sq] = ray_line(sq, 0, 1);
    t.diag_mask[sq] = ray_line(sq, 1, 1);
    t.anti_mask[sq] = ray_line(sq, 1, -1);
  }
  for (int occ = 0; occ < 64; ++occ) {
    // The index covers files b to g only, because a piece on a or h cannot shorten a ray that ends
    // there anyway. The shift puts the six bits back on their files. For a rook on d with a piece
    // on f, occ is 16, o is 32, and the rays reach e, f, c, b and a.
    int o = occ << 1;
    for (int f = 0; f < 8; ++f) {
      uint8_t a = 0;
      for (int x = f + 1; x < 8; ++x) {
        a |= uint8_t(1u << x);
        if (o & (1 << x)) break;
      }
      for (int x = f - 1; x >= 0; --x) {
        a |= uint8_t(1u << x);
        if (o & (1 << x)) break;
      }
      t.rank_attacks[occ][f] = a;
    }
  }
  const int dirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
  for (int a = 0; a < 64; ++a) {
    for (const auto& d : dirs) {
      Bb between = 0;
      int f = file_of(a) + d[0], r = rank_of(a) + d[1];
      while (on_board(f, r)) {
        int b = make_square(f, r);
        // Stored before b joins the set, so both ends stay excluded. Pairs that share no line are
        // never visited and keep zero in both tables.
        t.between[a][b] = between;
        t.line[a][b] = ray_line(a, d[0], d[1]) | bit(a);
        between |= bit(b);
        f += d[0];
        r += d[1];
      }
    }
  }
  return t;
}

constexpr Tables kT = make_tables();

// Hyperbola quintessence: sliding attacks along a line with at most one
// square per rank.
inline Bb line_attacks(Bb occ, Bb mask, int sq) {
  Bb s = bit(sq);
  Bb o = occ & mask;
  // Subtracting 2 * s borrows through the empty squares above sq up to the first blocker. With sq
  // on a3 and a piece on a6, fwd gains a4 and a5 and loses a6, rev gains a2 and a1 and keeps a6,
  // so the xor yields all five squares.
  Bb fwd = o - 2 * s;
  // The byte swap turns the ranks upside down, so the same subtraction covers the downward
  // direction. It does not reverse files within a rank, which is why ranks need their own table.
  Bb rev = __builtin_bswap64(__builtin_bswap64(o) - 2 * __builtin_bswap64(s));
  return (fwd ^ rev) & mask;
}

inline Bb rank_attacks(Bb occ, int sq) {
  // The start of the rank, 0 to 56. The occupancy is shifted one further so that the b-file lands
  // on bit 0, and the table result is moved back to the rank.
  int shift = sq & 56;
  unsigned inner = unsigned(occ >> (shift + 1)) & 63;
  return Bb(kT.rank_attacks[inner][sq & 7]) << shift;
}

// The first blocker in each direction is part of the result whatever its colour, so callers must
// remove their own pieces.
inline Bb bishop_attacks(int sq, Bb occ) {
  return line_attacks(occ, kT.diag_mask[sq], sq) | line_attacks(occ, kT.anti_mask[sq], sq);
}
inline Bb rook_attacks(int sq, Bb occ) {
  return line_attacks(occ, kT.file_mask[sq], sq) | rank_attacks(occ, sq);
}

// play_unchecked ands the castling rights with the entries of both the from and the to square, so
// a rook that moves and a rook captured at home are covered alike. A rook going from h1 to h8
// clears the short right of both sides.
constexpr std::array<uint8_t, 64> make_castle_mask() {
  std::array<uint8_t, 64> m{};
  for (auto& x : m) x = 15;
  m[0] = 15 & ~kWhiteLong;
  m[7] = 15 & ~kWhiteShort;
  m[4] = 15 & ~(kWhiteShort | kWhiteLong);
  m[56] = 15 & ~kBlackLong;
  m[63] = 15 & ~kBlackShort;
  m[60] = 15 & ~(kBlackShort | kBlackLong);
  return m;
}
constexpr auto kCastleMask = make_castle_mask();

constexpr PieceKind kPromotionOrder[4] = {PieceKind::Queen, PieceKind::Rook, PieceKind::Bishop,
                                          PieceKind::Knight};

}  // namespace

// The generator works on the position's bitboards directly. `Count` selects
// counting (perft leaves) over listing; both walk the same masks.
struct Gen {
  // Held by reference: the position must outlive the generator and must not change while it is in
  // use, as the sets below are computed once.
  const Position& p;
  int us, them;
  Bb occ, own, enemy;
  int ksq;
  Bb checkers = 0, pinned = 0;

  // The side to move must have a king, because ksq indexes the attack tables and lsb of an empty
  // set would be 64.
  explicit Gen(const Position& pos) : p(pos) {
    us = static_cast<int>(p.side_);
    them = us ^ 1;
    own = p.by_color_[us];
    enemy = p.by_color_[them];
    occ = own | enemy;
    ksq = lsb(own & p.by_kind_[5]);
    checkers = attackers_to(ksq, occ) & enemy;
    Bb ebq = enemy & (p.by_kind_[2] | p.by_kind_[4]);
    Bb erq = enemy & (p.by_kind_[3] | p.by_kind_[4]);
    // Sliders are looked up from the king on an empty board, so that those hidden behind other
    // pieces are found as well.
    Bb snipers = (bishop_attacks(ksq, 0) & ebq) | (rook_attacks(ksq, 0) & erq);
    while (snipers) {
      int s = lsb(snipers);
      snipers &= snipers - 1;
      Bb b = kT.between[ksq][s] & occ;
      // A pin needs exactly one piece in between, and it must be our own. None means the slider
      // already gives check, and two or more block it even if one moves away.
      if (b && !(b & (b - 1)) && (b & own)) pinned |= b;
    }
  }

  // Returns attackers of both colours; callers mask with enemy. Pawns are found in reverse: a
  // black pawn attacks sq from the squares a white pawn on sq would attack. The argument o affects
  // slider rays alone, while the piece sets stay those of the position.
  Bb attackers_to(int sq, Bb o) const {
    const auto& k = p.by_kind_;
    return (kT.pawn[0][sq] & p.by_color_[1] & k[0]) | (kT.pawn[1][sq] & p.by_color_[0] & k[0]) |
           (kT.knight[sq] & k[1]) | (kT.king[sq] & k[5]) |
           (bishop_attacks(sq, o) & (k[2] | k[4])) | (rook_attacks(sq, o) & (k[3] | k[4]));
  }

  // Whether the enemy attacks `sq` with occupancy `o`.
  bool attacked(int sq, Bb o) const { return (attackers_to(sq, o) & enemy) != 0; }

  Bb piece_dests(int kind, int sq) const {
    switch (kind) {
      case 1: return kT.knight[sq];
      case 2: return bishop_attacks(sq, occ);
      case 3: return rook_attacks(sq, occ);
      // Reached for the queen. Pawns go through pawn_dests and the king through its own block in
      // run.
      default: return bishop_attacks(sq, occ) | rook_attacks(sq, occ);
    }
  }

  Bb pawn_dests(int sq) const {
    // Diagonal steps need an enemy piece; en passant is handled apart. The square ahead must
    // exist, which holds because sound() refuses pawns on the first and last rank.
    Bb d = kT.pawn[us][sq] & enemy;
    int fwd = us == 0 ? 8 : -8;
    int one = sq + fwd;
    if (!(occ & bit(one))) {
      d |= bit(one);
      int start_rank = us == 0 ? 1 : 6;
      // Nested in the single-step test, since a pawn may not jump over a piece in front of it.
      if (rank_of(sq) == start_rank && !(occ & bit(one + fwd))) d |= bit(one + fwd);
    }
    return d;
  }

  // En passant is checked in full: the captured pawn leaves the board too,
  // which can open a line to the king that no pin test sees.
  bool ep_legal(int from) const {
    int ep = p.ep_;
    int cap = us == 0 ? ep - 8 : ep + 8;
    // The occupancy after the capture: the pawn and its victim are gone and ep is filled. With a
    // king on a5, our pawn on b5, the victim on c5 and an enemy rook on h5, both pawns leave the
    // rank and the rook reaches the king.
    Bb o = (occ ^ bit(from) ^ bit(cap)) | bit(ep);
    // The victim is masked out because the piece sets still contain it; otherwise a pawn giving
    // check could not be captured this way.
    return (attackers_to(ksq, o) & enemy & ~bit(cap)) == 0;
  }

  Bb ep_candidates() const {
    if (p.ep_ < 0) return 0;
    // Looks from the target square with the other side's pawn table, which gives the squares our
    // capturing pawns must stand on: for d6 these are c5 and e5.
    return kT.pawn[them][p.ep_] & own & p.by_kind_[0];
  }

  // In counting mode out is not touched and may be null. Listing pushes moves in a fixed order,
  // pawns through queens and the king last.
  template <bool Count>
  size_t run(MoveList* out) const {
    size_t n = 0;
    auto emit = [&](int from, Bb dests, bool pawn) {
      if constexpr (Count) {
        if (pawn) {
          Bb promo = dests & (kRank1 | kRank8);
          // Each destination on a last rank stands for four moves, one per promotion piece, to
          // agree with the listing branch.
          n += popcount(dests & ~promo) + 4 * popcount(promo);
        } else {
          n += popcount(dests);
        }
      } else {
        while (dests) {
          int to = lsb(dests);
          dests &= dests - 1;
          if (pawn && (bit(to) & (kRank1 | kRank8))) {
            for (PieceKind k : kPromotionOrder) out->push(Move{Square(from), Square(to), k});
          } else {
            out->push(Move{Square(from), Square(to), std::nullopt});
          }
        }
      }
    };

    // True for no checker or a single one. In double check this whole block is skipped, as just a
    // king move can answer both.
    if (!(checkers & (checkers - 1))) {
      Bb target = ~own;
      // Under a single check, other pieces may capture the checker or step between it and the
      // king. For a knight or pawn check the between set is empty or irrelevant to blocking,
      // leaving the capture.
      if (checkers) target &= kT.between[ksq][lsb(checkers)] | checkers;
      for (int kind = 0; kind < 5; ++kind) {
        Bb mine = own & p.by_kind_[kind];
        // Unpinned pieces first, then pinned ones, each by ascending square.
        for (int pass = 0; pass < 2; ++pass) {
          Bb set = pass == 0 ? mine & ~pinned : mine & pinned;
          while (set) {
            int sq = lsb(set);
            set &= set - 1;
            Bb d = (kind == 0 ? pawn_dests(sq) : piece_dests(kind, sq)) & target;
            // A pinned piece may move along the line through the king, up to and including the
            // capture of the pinning piece.
            if (pass == 1) d &= kT.line[ksq][sq];
            emit(sq, d, kind == 0);
          }
        }
        if (kind == 0) {
          Bb eps = ep_candidates();
          while (eps) {
            int sq = lsb(eps);
            eps &= eps - 1;
            // En passant skips the check and pin masks because ep_legal tests the resulting board
            // in full, including whether it answers a check.
            if (ep_legal(sq)) emit(sq, bit(p.ep_), false);
          }
        }
      }
    }

    // King moves, castling among them by destination square.
    Bb kd = kT.king[ksq] & ~own;
    Bb safe = 0;
    // The king is lifted off first, so it does not shield the square behind it. With a king on e2
    // checked by a rook on e8, e1 would otherwise look free.
    Bb occ_wo_king = occ ^ bit(ksq);
    while (kd) {
      int to = lsb(kd);
      kd &= kd - 1;
      if (!attacked(to, occ_wo_king)) safe |= bit(to);
    }
    if (!checkers) {
      // Moves the side's two bits to the bottom: 1 is short, 2 is long. Pieces on their home
      // squares are not checked here; sound() and the castling mask keep the rights true to them.
      uint8_t rights = p.castling_ >> (2 * us);
      int base = us == 0 ? 0 : 56;
      if ((rights & 1) && !(occ & (bit(base + 5) | bit(base + 6))) && !attacked(base + 5, occ) &&
          !attacked(base + 6, occ))
        safe |= bit(base + 6);
      // The b-file square must be empty for the rook to pass but may be attacked, since the king
      // does not cross it.
      if ((rights & 2) && !(occ & (bit(base + 1) | bit(base + 2) | bit(base + 3))) &&
          !attacked(base + 3, occ) && !attacked(base + 2, occ))
        safe |= bit(base + 2);
    }
    emit(ksq, safe, false);
    return n;
  }
};

// ---- Position ---------------------------------------------------------------

void Position::put(int sq, Piece pc) {
  // The code is the kind in the low three bits plus 8 for Black, so a black queen is 4 + 8 = 12,
  // and -1 marks an empty square. The square must be empty beforehand, because the bits of an
  // earlier piece are not cleared here.
  board_[sq] = int8_t(static_cast<int>(pc.kind) + 8 * static_cast<int>(pc.color));
  by_color_[static_cast<int>(pc.color)] |= bit(sq);
  by_kind_[static_cast<int>(pc.kind)] |= bit(sq);
}

void Position::remove(int sq) {
  int8_t v = board_[sq];
  if (v < 0) return;
  by_color_[v >> 3] &= ~bit(sq);
  by_kind_[v & 7] &= ~bit(sq);
  board_[sq] = -1;
}

std::optional<Piece> Position::piece_at(int sq) const {
  if (sq < 0 || sq >= 64 || board_[sq] < 0) return std::nullopt;
  return Piece{PieceKind(board_[sq] & 7), Color(board_[sq] >> 3)};
}

int Position::king_square(Color c) const {
  Bb k = pieces(c, PieceKind::King);
  // Without a king the answer is -1, not the 64 that lsb would give.
  return k ? lsb(k) : -1;
}

std::optional<int> Position::ep_square() const {
  if (ep_ < 0) return std::nullopt;
  return int(ep_);
}

// The start position is parsed once, on first use, and copied afterwards. from_fen begins from the
// Empty constructor, so it does not come back here while the static is being initialised.
Position::Position() {
  static const Position kStart =
      *from_fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  *this = kStart;
}

namespace {

std::optional<PieceKind> kind_from_letter(char c) {
  switch (c) {
    case 'P': return PieceKind::Pawn;
    case 'N': return PieceKind::Knight;
    case 'B': return PieceKind::Bishop;
    case 'R': return PieceKind::Rook;
    case 'Q': return PieceKind::Queen;
    case 'K': return PieceKind::King;
    default: return std::nullopt;
  }
}

// The largest move counter the reader takes. Playing a move stops the counters
// here too, so every position the generator writes reads back.
constexpr uint32_t kMaxMoveCounter = 100000;

bool read_unsigned(std::string_view s, uint32_t max, uint32_t& out) {
  // Nine digits at most, so the value stays below 2^32 and from_chars cannot overflow. On failure
  // out is left as it was.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  uint32_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  if (v > max) return false;
  out = v;
  return true;
}

}  // namespace

namespace {

// The fields of a FEN text, separated by single or repeated spaces; their
// count, or nothing for more than six.
std::optional<size_t> split_fen_fields(std::string_view fen, std::array<std::string_view, 6>& fields) {
  size_t count = 0;
  size_t i = 0;
  while (i < fen.size()) {
    while (i < fen.size() && fen[i] == ' ') ++i;
    if (i >= fen.size()) break;
    size_t j = i;
    while (j < fen.size() && fen[j] != ' ') ++j;
    // A seventh field is an error rather than ignored text. The stored fields are views into fen
    // and own nothing.
    if (count == fields.size()) return std::nullopt;
    fields[count++] = fen.substr(i, j - i);
    i = j;
  }
  return count;
}

}  // namespace

Result<Position> Position::from_fen(std::string_view fen) {
  auto bad = [] { return fail("bad FEN"); };
  std::array<std::string_view, 6> fields;
  const std::optional<size_t> split = split_fen_fields(fen, fields);
  // Four fields are required; the two counters may be missing and then default to 0 and 1.
  if (!split || *split < 4) return bad();
  const size_t count = *split;

  Position p{Empty{}};
  int rank = 7, file = 0;
  bool last_digit = false;
  for (char c : fields[0]) {
    if (c == '/') {
      // Each rank must fill exactly eight files before the slash, and no slash may follow the last
      // rank.
      if (file != 8 || rank == 0) return bad();
      --rank;
      file = 0;
      last_digit = false;
    } else if (c >= '1' && c <= '8') {
      // Adjacent digits are refused, so an empty rank is written 8 and not 44.
      if (last_digit) return bad();
      file += c - '0';
      if (file > 8) return bad();
      last_digit = true;
    } else {
      char upper = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
      auto kind = kind_from_letter(upper);
      if (!kind || file >= 8) return bad();
      p.put(make_square(file, rank), Piece{*kind, c == upper ? Color::White : Color::Black});
      ++file;
      last_digit = false;
    }
  }
  if (rank != 0 || file != 8) return bad();

  if (fields[1] == "w") p.side_ = Color::White;
  else if (fields[1] == "b") p.side_ = Color::Black;
  else return bad();

  if (fields[2] != "-") {
    for (char c : fields[2]) {
      uint8_t r = c == 'K' ? kWhiteShort : c == 'Q' ? kWhiteLong : c == 'k' ? kBlackShort
                : c == 'q' ? kBlackLong : 0;
      // A repeated letter is refused, but the order of the letters is free.
      if (!r || (p.castling_ & r)) return bad();
      p.castling_ |= r;
    }
  }

  if (fields[3] != "-") {
    const auto& e = fields[3];
    if (e.size() != 2 || e[0] < 'a' || e[0] > 'h' || e[1] < '1' || e[1] > '8') return bad();
    // Just the square's form is checked at this point; sound() tests it against the pawns once the
    // whole position is known.
    p.ep_ = int8_t(make_square(e[0] - 'a', e[1] - '1'));
  }

  p.halfmove_ = 0;
  p.fullmove_ = 1;
  if (count >= 5 && !read_unsigned(fields[4], kMaxMoveCounter, p.halfmove_)) return bad();
  if (count >= 6) {
    if (!read_unsigned(fields[5], kMaxMoveCounter, p.fullmove_)) return bad();
    if (p.fullmove_ == 0) p.fullmove_ = 1;
  }

  // The position must make sense before any move is generated from it.
  if (!p.sound()) return bad();
  return p;
}

bool Position::sound() const {
  for (int c = 0; c < 2; ++c) {
    // Exactly one king each: Gen takes the lowest king bit without testing for none.
    if (popcount(by_color_[c] & by_kind_[5]) != 1) return false;
    if (popcount(by_color_[c]) > 16) return false;
  }
  if (by_kind_[0] & (kRank1 | kRank8)) return false;
  auto has = [&](int sq, PieceKind k, Color c) {
    auto pc = piece_at(sq);
    return pc && pc->kind == k && pc->color == c;
  };
  // The generator trusts the rights when it adds castling moves, so a right without king and rook
  // at home must not get through.
  if ((castling_ & (kWhiteShort | kWhiteLong)) && !has(4, PieceKind::King, Color::White)) return false;
  if ((castling_ & (kBlackShort | kBlackLong)) && !has(60, PieceKind::King, Color::Black)) return false;
  if ((castling_ & kWhiteShort) && !has(7, PieceKind::Rook, Color::White)) return false;
  if ((castling_ & kWhiteLong) && !has(0, PieceKind::Rook, Color::White)) return false;
  if ((castling_ & kBlackShort) && !has(63, PieceKind::Rook, Color::Black)) return false;
  if ((castling_ & kBlackLong) && !has(56, PieceKind::Rook, Color::Black)) return false;
  if (ep_ >= 0) {
    int ep = ep_;
    bool white = side_ == Color::White;
    // The target lies behind a pawn that has just moved two squares. With White to move and target
    // e6, a black pawn must stand on e5, while e6 and e7 must be empty.
    if (rank_of(ep) != (white ? 5 : 2)) return false;
    int pawn_sq = white ? ep - 8 : ep + 8;
    int origin = white ? ep + 8 : ep - 8;
    if (!has(pawn_sq, PieceKind::Pawn, opposite(side_)) || piece_at(ep) || piece_at(origin)) return false;
  }
  // The side that just moved may not have left its king attacked.
  Position flipped = *this;
  // in_check looks at the side to move, so the turn is switched on a copy to test the other king.
  flipped.side_ = opposite(side_);
  flipped.ep_ = -1;
  return !flipped.in_check();
}

std::string Position::fen() const {
  std::string s;
  s.reserve(90);
  for (int rank = 7; rank >= 0; --rank) {
    int empty = 0;
    for (int file = 0; file < 8; ++file) {
      auto pc = piece_at(make_square(file, rank));
      if (!pc) {
        ++empty;
        continue;
      }
      if (empty) s += char('0' + empty);
      empty = 0;
      char c = piece_letter(pc->kind);
      s += pc->color == Color::White ? c : char(c + 32);
    }
    if (empty) s += char('0' + empty);
    if (rank) s += '/';
  }
  s += side_ == Color::White ? " w " : " b ";
  if (!castling_) {
    s += '-';
  } else {
    if (castling_ & kWhiteShort) s += 'K';
    if (castling_ & kWhiteLong) s += 'Q';
    if (castling_ & kBlackShort) s += 'k';
    if (castling_ & kBlackLong) s += 'q';
  }
  s += ' ';
  bool ep_written = false;
  // The square is written only if a pawn can legally capture there. After e4 from the start ep_ is
  // e3, but no black pawn reaches it and the field is "-". Under double check no capture can be
  // legal, so the search is skipped.
  if (ep_ >= 0) {
    Gen g(*this);
    if (!(g.checkers & (g.checkers - 1))) {
      Bb c = g.ep_candidates();
      while (c && !ep_written) {
        int sq = lsb(c);
        c &= c - 1;
        if (g.ep_legal(sq)) ep_written = true;
      }
    }
  }
  s += ep_written ? square_name(ep_) : "-";
  s += ' ';
  s += std::to_string(halfmove_);
  s += ' ';
  s += std::to_string(fullmove_);
  return s;
}

bool Position::in_check() const {
  int us = static_cast<int>(side_);
  Bb k = by_color_[us] & by_kind_[5];
  // Gen must not be built without a king, so such a board reports no check.
  if (!k) return false;
  Gen g(*this);
  return g.checkers != 0;
}

void Position::legal_moves(MoveList& out) const {
  out.clear();
  Gen(*this).run<false>(&out);
}

MoveList Position::legal_moves() const {
  MoveList l;
  legal_moves(l);
  return l;
}

bool Position::has_legal_move() const { return Gen(*this).run<true>(nullptr) > 0; }

bool Position::is_legal(const Move& m) const {
  MoveList l;
  legal_moves(l);
  for (const Move& x : l)
    if (x == m) return true;
  return false;
}

// Covers mate and stalemate alone; the halfmove counter and repetition play no part, so such draws
// still read as Ongoing.
GameStatus Position::status() const {
  Gen g(*this);
  if (g.run<true>(nullptr) > 0) return GameStatus::Ongoing;
  return g.checkers ? GameStatus::Checkmate : GameStatus::Stalemate;
}

// Applies the move without testing legality, which play() does beforehand. An empty from square
// leaves the position unchanged.
void Position::play_unchecked(const Move& m) {
  int from = m.from, to = m.to;
  int8_t v = board_[from];
  if (v < 0) return;
  Piece pc{PieceKind(v & 7), Color(v >> 3)};
  bool capture = board_[to] >= 0;
  if (halfmove_ < kMaxMoveCounter) ++halfmove_;
  int new_ep = -1;
  if (capture) remove(to);
  if (pc.kind == PieceKind::Pawn) {
    halfmove_ = 0;
    // ep_ still holds the target from the previous move here and is replaced further down. The
    // victim stands one rank behind the destination, so the capture test on to did not see it.
    if (to == ep_ && file_of(to) != file_of(from)) remove(pc.color == Color::White ? to - 8 : to + 8);
    // A double step records the square passed over: from 12 (e2) to 28 (e4) gives 20 (e3), whether
    // or not an enemy pawn could use it.
    if (to - from == 16 || from - to == 16) new_ep = (from + to) / 2;
  }
  if (capture) halfmove_ = 0;
  remove(from);
  put(to, m.promotion ? Piece{*m.promotion, pc.color} : pc);
  if (pc.kind == PieceKind::King && (to - from == 2 || from - to == 2)) {
    // The rook jumps to the king's other side. Short castling from 4 to 6 takes the rook from 7 to
    // 5, long castling from 4 to 2 takes it from 0 to 3.
    int rook_from = to > from ? from + 3 : from - 4;
    int rook_to = to > from ? from + 1 : from - 1;
    remove(rook_from);
    put(rook_to, Piece{PieceKind::Rook, pc.color});
  }
  castling_ &= kCastleMask[from] & kCastleMask[to];
  ep_ = int8_t(new_ep);
  // The number goes up after Black's move, so this must run before side_ changes.
  if (side_ == Color::Black && fullmove_ < kMaxMoveCounter) ++fullmove_;
  side_ = opposite(side_);
}

std::optional<Position> Position::play(const Move& m) const {
  if (!is_legal(m)) return std::nullopt;
  return after(m);
}

uint64_t perft(const Position& pos, int depth) {
  if (depth <= 0) return 1;
  Gen g(pos);
  // The last ply is counted from the move masks without playing each move. From the start position
  // depth 1 gives 20 and depth 2 gives 400.
  if (depth == 1) return g.run<true>(nullptr);
  MoveList l;
  g.run<false>(&l);
  uint64_t n = 0;
  for (const Move& m : l) n += perft(pos.after(m), depth - 1);
  return n;
}

// ---- Notation ---------------------------------------------------------------

char piece_letter(PieceKind k) {
  static constexpr char kLetters[] = {'P', 'N', 'B', 'R', 'Q', 'K'};
  return kLetters[static_cast<int>(k)];
}

std::string square_name(int sq) {
  std::string s(2, ' ');
  s[0] = char('a' + file_of(sq & 63));
  s[1] = char('1' + rank_of(sq & 63));
  return s;
}

std::string to_uci(const Move& m) {
  std::string s = square_name(m.from) + square_name(m.to);
  if (m.promotion) s += char(piece_letter(*m.promotion) + 32);
  return s;
}

namespace {

bool is_file(char c) { return c >= 'a' && c <= 'h'; }
bool is_rank(char c) { return c >= '1' && c <= '8'; }

std::optional<PieceKind> promotion_from_lower(char c) {
  switch (c) {
    case 'q': return PieceKind::Queen;
    case 'r': return PieceKind::Rook;
    case 'b': return PieceKind::Bishop;
    case 'n': return PieceKind::Knight;
    default: return std::nullopt;
  }
}

// A king otherwise moves one file at most, so a two-file step identifies castling without a flag
// in the move.
bool is_castle(const Position& pos, const Move& m) {
  auto pc = pos.piece_at(m.from);
  int df = file_of(m.to) - file_of(m.from);
  return pc && pc->kind == PieceKind::King && (df == 2 || df == -2);
}

}  // namespace

// Checks the form alone; whether the move is legal depends on a position and is left to the
// caller. A fifth character must be a lower-case promotion letter, as in e7e8q.
std::optional<Move> parse_uci(std::string_view t) {
  if (t.size() != 4 && t.size() != 5) return std::nullopt;
  if (!is_file(t[0]) || !is_rank(t[1]) || !is_file(t[2]) || !is_rank(t[3])) return std::nullopt;
  Move m;
  m.from = Square(make_square(t[0] - 'a', t[1] - '1'));
  m.to = Square(make_square(t[2] - 'a', t[3] - '1'));
  if (m.from == m.to) return std::nullopt;
  if (t.size() == 5) {
    m.promotion = promotion_from_lower(t[4]);
    if (!m.promotion) return std::nullopt;
  }
  return m;
}

std::optional<Move> parse_san(const Position& pos, std::string_view t) {
  MoveList legal;
  pos.legal_moves(legal);
  return parse_san(pos, legal, t);
}

// The list must be the legal moves of pos. A trailing + or # is dropped without checking that the
// move really gives check or mate.
std::optional<Move> parse_san(const Position& pos, const MoveList& legal, std::string_view t) {
  if (!t.empty() && (t.back() == '+' || t.back() == '#')) t.remove_suffix(1);
  if (t.empty()) return std::nullopt;

  if (t == "O-O" || t == "O-O-O") {
    int ksq = pos.king_square(pos.side_to_move());
    int to = t == "O-O" ? ksq + 2 : ksq - 2;
    for (const Move& m : legal)
      if (m.from == ksq && m.to == to && is_castle(pos, m)) return m;
    return std::nullopt;
  }

  PieceKind kind = PieceKind::Pawn;
  size_t i = 0;
  // Capitals alone name a piece, so a leading b is the file. P is not taken as a prefix, and "Pe4"
  // fails later as a bad origin.
  if (auto k = kind_from_letter(t[0]); k && t[0] != 'P') {
    kind = *k;
    i = 1;
  }
  std::optional<PieceKind> promotion;
  if (t.size() >= 2 && t[t.size() - 2] == '=') {
    switch (t.back()) {
      case 'Q': promotion = PieceKind::Queen; break;
      case 'R': promotion = PieceKind::Rook; break;
      case 'B': promotion = PieceKind::Bishop; break;
      case 'N': promotion = PieceKind::Knight; break;
      default: return std::nullopt;
    }
    if (kind != PieceKind::Pawn) return std::nullopt;
    t.remove_suffix(2);
  }
  if (t.size() < i + 2) return std::nullopt;
  char tf = t[t.size() - 2], tr = t.back();
  if (!is_file(tf) || !is_rank(tr)) return std::nullopt;
  int to = make_square(tf - 'a', tr - '1');
  // What remains between piece letter and destination is the origin hint: in "Nbxd7" it is "bx",
  // then "b". The x is optional and not compared with the board.
  std::string_view mid = t.substr(i, t.size() - 2 - i);
  if (!mid.empty() && mid.back() == 'x') mid.remove_suffix(1);
  int from_file = -1, from_rank = -1;
  if (mid.size() == 1) {
    if (is_file(mid[0])) from_file = mid[0] - 'a';
    else if (is_rank(mid[0])) from_rank = mid[0] - '1';
    else return std::nullopt;
  } else if (mid.size() == 2) {
    if (!is_file(mid[0]) || !is_rank(mid[1])) return std::nullopt;
    from_file = mid[0] - 'a';
    from_rank = mid[1] - '1';
  } else if (!mid.empty()) {
    return std::nullopt;
  }

  std::optional<Move> found;
  for (const Move& m : legal) {
    // Promotion must match exactly, so "e8" without a piece finds nothing when the pawn promotes
    // there.
    if (m.to != to || m.promotion != promotion) continue;
    auto pc = pos.piece_at(m.from);
    if (!pc || pc->kind != kind) continue;
    if (from_file >= 0 && file_of(m.from) != from_file) continue;
    if (from_rank >= 0 && rank_of(m.from) != from_rank) continue;
    if (is_castle(pos, m)) continue;  // castling is written O-O / O-O-O only
    if (found) return std::nullopt;   // ambiguous
    found = m;
  }
  return found;
}

std::string to_san(const Position& pos, const Move& m) {
  std::string s;
  auto pc = pos.piece_at(m.from);
  if (!pc) return to_uci(m);
  if (is_castle(pos, m)) {
    s = m.to > m.from ? "O-O" : "O-O-O";
  } else {
    bool capture = pos.piece_at(m.to).has_value();
    if (pc->kind == PieceKind::Pawn) {
      // A pawn that changes file captures, even when the destination is empty as in en passant,
      // and the notation then starts with its file.
      if (file_of(m.from) != file_of(m.to)) {
        capture = true;
        s += char('a' + file_of(m.from));
      }
    } else {
      s += piece_letter(pc->kind);
      MoveList legal;
      pos.legal_moves(legal);
      bool other = false, same_file = false, same_rank = false;
      // Rivals are taken from the legal moves, so a pinned piece of the same kind does not force a
      // longer notation.
      for (const Move& o : legal) {
        if (o.to != m.to || o.from == m.from) continue;
        auto opc = pos.piece_at(o.from);
        if (!opc || opc->kind != pc->kind) continue;
        other = true;
        if (file_of(o.from) == file_of(m.from)) same_file = true;
        if (rank_of(o.from) == rank_of(m.from)) same_rank = true;
      }
      if (other) {
        // The file is preferred, then the rank, then both. Rooks on a1 and h1 going to d1 give
        // "Rad1"; rooks on a1 and a5 going to a3 share the file and give "R1a3".
        if (!same_file) s += char('a' + file_of(m.from));
        else if (!same_rank) s += char('1' + rank_of(m.from));
        else s += square_name(m.from);
      }
    }
    if (capture) s += 'x';
    s += square_name(m.to);
    if (m.promotion) {
      s += '=';
      s += piece_letter(*m.promotion);
    }
  }
  Position next = pos.after(m);
  // After the move the opponent is to move, so in_check tests the opponent's king; check with no
  // reply is mate.
  if (next.in_check()) s += next.has_legal_move() ? '+' : '#';
  return s;
}

}  // namespace kelpyard::chess_rules
