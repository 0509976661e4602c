// The board's text forms and the short texts the chess views are built from.
#include <algorithm>

#include <fmt/format.h>

#include "base/unicode.h"
#include "pane/view/chess/view.h"
#include "pane/view/chess/detail.h"

namespace kelpyard::pane {

namespace chess_detail {

// Turns a chess session and its cells into strings: board rows in several text forms, plus the
// labels, prompts and key hints that views place around them. Small helpers supply names and
// defaults, which the longer labels combine. The board forms walk the cells in the order given and
// pick one mark per empty cell by testing its flags in turn, and that order differs between forms.
// The state texts also return at the first match, so the order of their tests is part of their
// behaviour. Some states are recognised by the wording of the session's own messages.
std::string_view mode_name(const ChessSession& s) {
  switch (s.view.mode) {
    case ChessMode::local_bot: return "Local Bot";
    case ChessMode::lichess_ai: return "Lichess AI";
    default: return "Chess Tactics";
  }
}

unsigned bot_level(const ChessSession& s) { return s.local_bot ? s.local_bot->level : 1; }

std::string bot_level_name(const ChessSession& s) {
  if (!s.local_bot) return "casual preset";
  return std::string(chess_puzzle::local_bot_tier_name(s.local_bot->level));
}

std::string_view skin_name(std::size_t skin_index) {
  // Must keep the order of the dashboard's skin table; the same modulo there makes the name match
  // the colours drawn.
  static constexpr std::string_view kNames[] = {"Terminal", "Classic", "Neon"};
  return kNames[skin_index % 3];
}

std::string elapsed_clock(const ChessSession& s, time::MonoInstant now) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(s.elapsed(now)).count();
  // A negative elapsed time counts as zero, so the unsigned value cannot wrap. 3725 seconds show
  // as 62:05, since minutes do not roll over into hours.
  const std::uint64_t total = secs > 0 ? std::uint64_t(secs) : 0;
  return fmt::format("{:02}:{:02}", total / 60, total % 60);
}

std::string last_move_text(const ChessSession& s, std::string_view none) {
  if (!s.view.last_move) return std::string(none);
  return fmt::format("{}-{}", s.view.last_move->first.display(), s.view.last_move->second.display());
}

std::string fen_line(const ChessSession& s) { return fmt::format("FEN: {}", s.puzzle.fen); }

}  // namespace chess_detail

using namespace chess_detail;

namespace {

std::size_t rank_label(const std::vector<ChessBoardCell>& row) { return row.empty() ? 1 : row.front().square.rank + 1; }

// The cell must hold a piece, because the optionals are read without a test. The caller checks
// piece_ascii alone, so a cell with that set needs piece_glyph as well.
std::string piece_char(const ChessBoardCell& cell, bool ascii) {
  if (ascii) return std::string(1, *cell.piece_ascii);
  return unicode::encode(*cell.piece_glyph);
}

// Selection and cursor come before the move marks, so they stay visible on a legal target. The
// square's shade shows when no flag is set.
std::string_view fill_char(const ChessBoardCell& c) {
  if (c.selected) return "◆";
  if (c.cursor) return "□";
  if (c.legal_target) return "●";
  if (c.last_move || c.solution_path) return "◇";
  if (c.light) return "░";
  return "▓";
}

// Here the cursor comes last, the reverse of fill_char: a legal target under the cursor shows "*",
// not "_".
std::string ascii_marker(const ChessBoardCell& c) {
  if (c.legal_target) return "*";
  if (c.last_move || c.solution_path) return "+";
  if (c.cursor) return "_";
  return ".";
}

// The file letters in screen order, each centred in `n` columns.
std::string file_letters(bool flipped, std::size_t n) {
  std::string out;
  for (int i = 0; i < 8; ++i) {
    const char letter = char('a' + (flipped ? 7 - i : i));
    // The letter takes one column and the rest is split around it, an odd one going right. A width
    // of 9 gives four spaces on each side, and 4 gives one left and two right. A width of 0 still
    // yields the bare letter.
    const std::size_t spare = n > 0 ? n - 1 : 0;
    const std::size_t left = spare / 2;
    out.append(left, ' ');
    out += letter;
    out.append(spare - left, ' ');
  }
  return out;
}

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

Result<std::vector<std::string>> chess_lichess_rank_rows(const ChessSession& session, std::size_t n) {
  const std::size_t w = std::max<std::size_t>(n, 3);
  const ChessBoardRows cells = KY_TRY(session.board_cells());
  const bool ascii = ascii_pieces(session);
  std::vector<std::string> rows;
  rows.reserve(cells.size());
  for (const auto& row : cells) {
    const std::size_t label = rank_label(row);
    std::string text = fmt::format(" {} ", label);
    for (const ChessBoardCell& cell : row) {
      // One string per column, because the marks are multi-byte in UTF-8 and a single char could
      // not hold them.
      std::vector<std::string> chars(w, std::string(fill_char(cell)));
      if (cell.piece_ascii) {
        const std::size_t mid = w / 2;
        chars[mid] = piece_char(cell, ascii);
        // From five columns up the piece gets a blank on both sides: at width 5 it sits at index
        // 2, with blanks at 1 and 3 and the fill mark at 0 and 4. Narrower cells have no room, so
        // the fill touches the piece.
        if (n > 4) {
          chars[mid - 1] = " ";
          chars[mid + 1] = " ";
        }
      }
      for (const std::string& c : chars) text += c;
    }
    text += fmt::format(" {}", label);
    rows.push_back(std::move(text));
  }
  return rows;
}

Result<std::vector<std::string>> chess_lichess_board_rows(const ChessSession& session, std::size_t n) {
  std::vector<std::string> ranks = KY_TRY(chess_lichess_rank_rows(session, n));
  // The three spaces match the " 8 " label that opens a rank row. The letters use n as given while
  // rank rows use at least 3, so the two line up for n of 3 or more.
  const std::string header = "   " + file_letters(session.view.flipped, n);
  std::vector<std::string> rows;
  rows.reserve(ranks.size() + 2);
  rows.push_back(header);
  for (std::string& r : ranks) rows.push_back(std::move(r));
  rows.push_back(header);
  return rows;
}

// Nine columns per file and two on each side must match the cell and label widths of
// painted_board. The dashboard also measures this line to size its board frame.
tui::Line chess_board_axis_line(bool flipped) {
  return tui::Line("  " + file_letters(flipped, 9) + "  ", tui::fg(tui::Color::dark_gray));
}

// A piece hides any mark on its square, so this form does not show a legal capture or the cursor
// on an occupied square.
std::string chess_cell_marker(const ChessBoardCell& c) {
  if (c.piece_glyph) return unicode::encode(*c.piece_glyph);
  if (c.legal_target) return "● ";
  if (c.last_move || c.solution_path) return "◆ ";
  if (c.cursor) return "□ ";
  if (c.light) return "· ";
  return "▪ ";
}

std::vector<std::string> chess_board_text_rows(const ChessBoardRows& cells, const ChessSession& session) {
  const bool ascii = ascii_pieces(session);
  std::vector<std::string> rows;
  rows.reserve(cells.size());
  for (const auto& row : cells) {
    std::vector<std::string> texts;
    texts.reserve(row.size());
    for (const ChessBoardCell& cell : row) {
      if (ascii)
        texts.push_back(cell.piece_ascii ? std::string(1, *cell.piece_ascii) : ascii_marker(cell));
      else
        texts.push_back(chess_cell_marker(cell));
    }
    rows.push_back(fmt::format("{} {}", rank_label(row), fmt::join(texts, " ")));
  }
  return rows;
}

std::vector<std::string> compact_chess_board_lines(const std::vector<std::string>& rows) {
  std::vector<std::string> out;
  // Pairs rows 0 and 1, 2 and 3 and so on, so eight ranks become four lines. An odd last row is
  // dropped. Testing i + 1 rather than size() - 1 keeps an empty list from wrapping round.
  for (std::size_t i = 0; i + 1 < rows.size(); i += 2) out.push_back(fmt::format("{} | {}", rows[i], rows[i + 1]));
  return out;
}

std::string lichess_goal_text(const ChessSession& session) {
  switch (session.view.mode) {
    case ChessMode::local_bot: return fmt::format("Play vs local bot | {}", bot_level_name(session));
    case ChessMode::lichess_ai: return "Play vs Lichess AI";
    default: return session.puzzle_goal();
  }
}

std::string lichess_opponent_label(const ChessSession& session) {
  // The opponent has the colour the player does not.
  const char* color = session.view.player_black ? "White" : "Black";
  switch (session.view.mode) {
    case ChessMode::local_bot:
      return fmt::format("KelpYard bot L{} {} ({})", bot_level(session), bot_level_name(session), color);
    case ChessMode::lichess_ai:
      // Without Lichess state the label falls back to level 4.
      return fmt::format("Lichess AI level {} ({})", session.lichess ? unsigned(session.lichess->level) : 4u, color);
    default: return fmt::format("Puzzle trainer ({})", color);
  }
}

bool local_bot_is_thinking(const ChessSession& session) {
  // The state is read from the hint text, so the words "reply pending" there are a contract.
  // Rewording that hint would switch off the "input locked" texts built on this test.
  return session.view.mode == ChessMode::local_bot &&
         session.hint_text().find("reply pending") != std::string::npos;
}

std::string chess_turn_presentation(const ChessSession& session) {
  if (local_bot_is_thinking(session)) return "Bot thinking | input locked";
  return fmt::format("{} to move", session.side_to_move_label());
}

bool chess_status_needs_attention(std::string_view status) {
  // Matches count only at the start of the status and are case-sensitive, so these prefixes must
  // follow the wording of the messages they detect.
  for (std::string_view p : {"Illegal move:", "Not best", "Puzzle line broke:", "Lichess error:", "Lichess offline:",
                             "Lichess retrying:", "Lichess reconcile conflict"})
    if (starts_with(status, p)) return true;
  return false;
}

// Two move errors get a short text that points to the hint key. Other statuses take the general
// shortening, whether or not they need attention.
std::string compact_chess_attention_text(std::string_view status) {
  if (starts_with(status, "Illegal move:")) return "Illegal move | h hint";
  if (starts_with(status, "Not best")) return "Not best | h hint";
  return compact_chess_status_text(status);
}

std::string chess_move_input_text(const ChessSession& session) {
  // A pending promotion outranks typed text, since the next key has to choose a piece. In move
  // entry the text gets a leading slash, so "Nf3" shows as "/Nf3" and an empty entry as "/_".
  if (promotion_pending(session)) return "choose Q/R/B/N (Enter = queen)";
  if (session.view.move_entry) return session.input.empty() ? "/_" : "/" + session.input;
  if (!session.input.empty()) return session.input;
  return "type SAN/UCI (/ for h-file)";
}

std::string chess_controls_text(const ChessSession& session) {
  // The first matching state decides the hints. A finished or revealed session comes first, so its
  // retry and next keys replace the move keys, and a thinking bot comes before a pending
  // promotion. The hint key is listed for puzzles alone.
  if (is_over(session)) return "? help | r retry | n next | Esc close";
  if (session.view.mode == ChessMode::local_bot && local_bot_is_thinking(session))
    return "bot thinking | input locked | ? help | s skin | F2 browse | Esc close";
  if (promotion_pending(session)) return "Enter/Q queen | R rook | B bishop | N knight | Backspace cancel";
  if (session.view.mode == ChessMode::puzzle)
    return "/ move | h hint | s skin | ? help | arrows/Space move | Esc close";
  return "/ move | s skin | ? help | arrows/Space move | Esc close";
}

}  // namespace kelpyard::pane
