/*
 * Turns one line of the Lichess puzzle CSV into a puzzle. The line is cut at commas, the first
 * move is played on the given position, and the moves after it become the solution. The result has
 * three outcomes: an error for a malformed line, an empty optional for a puzzle to skip, or the
 * puzzle.
 */
#include "chess/puzzles.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "chess/detail.h"
#include "chess/session.h"

namespace kelpyard::chess_puzzle {

using detail::ceil_half;
using detail::color_name;

namespace {

std::vector<std::string> split_white_space(std::string_view s) {
  std::vector<std::string> out;
  std::u32string cps = unicode::decode(s);
  std::u32string cur;
  for (char32_t c : cps) {
    if (unicode::is_white_space(c)) {
      if (!cur.empty()) out.push_back(unicode::encode(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(unicode::encode(cur));
  return out;
}

std::optional<uint16_t> read_rating_text(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint32_t(c - '0');
    // Checked after each digit, so `v` never passes 655359 and cannot wrap. "65535" reads, "65536"
    // gives no rating.
    if (v > 65535) return std::nullopt;
  }
  return uint16_t(v);
}

}  // namespace

Result<std::optional<MatePuzzle>> parse_lichess_puzzle_line(std::string_view line, uint64_t max_user_moves) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (fields.size() < 9) return fail("expected at least 9 CSV fields");
  std::string id = unicode::trim(fields[0]);
  std::string fen = unicode::trim(fields[1]);
  std::vector<std::string> moves = split_white_space(fields[2]);
  std::vector<std::string> themes = split_white_space(fields[7]);
  std::optional<uint16_t> rating = read_rating_text(fields[3]);

  // Also keeps the `size() - 1` below from wrapping on an empty list.
  if (moves.size() < 2) return std::optional<MatePuzzle>();
  // The setup move is not the user's: 5 moves leave 4, of which the user plays 2.
  if (ceil_half(moves.size() - 1) > max_user_moves) return std::optional<MatePuzzle>();
  auto pos = Position::from_fen(fen);
  if (!pos) return fail("bad FEN");
  Move setup = KY_TRY(parse_move(*pos, moves[0]));
  Position after = pos->after(setup);

  MatePuzzle p;
  p.id = fmt::format("lichess_{}", id);
  // The position after the setup move, so that the first solution move is the user's.
  p.fen = after.fen();
  p.side = color_name(after.side_to_move());
  p.solution_moves.assign(moves.begin() + 1, moves.end());
  p.rating = rating;
  p.hint = themes.empty() ? fmt::format("Lichess puzzle rated {}", rating.value_or(0))
                          : fmt::format("Themes: {}", fmt::join(themes, ", "));
  // Moved only now, because the hint above still reads the themes.
  p.themes = std::move(themes);
  return std::optional<MatePuzzle>(std::move(p));
}


}  // namespace kelpyard::chess_puzzle
