// The large chess screen: title, banner, three panels side by side with a big
// painted board in the middle, a move-input box, a shortcuts box and a tip.
#include <algorithm>
#include <cctype>
#include <array>

#include <fmt/format.h>

#include "base/unicode.h"
#include "pane/view/chess/view.h"
#include "pane/view/chess/detail.h"
#include "pane/view/text_layout.h"
#include "pane/view/theme.h"

namespace kelpyard::pane {

namespace chess_detail {

// Builds the whole chess dashboard as a list of styled lines, worked out afresh from the session
// on each call. The entry point asks the session for its cells and paints them nine columns wide
// and five lines high, or falls back to plain text when no cells come back. The board's line count
// and first-line width then size the frames around it. A cell's text and its colours are chosen
// separately, and the two rank the cell's flags in different orders. Skin colours pass through one
// converter, which turns 24-bit values into palette indexes for terminals without true colour. The
// logo table is shared with the showcase.
const std::array<std::string_view, 6>& logo_rows() {
  static constexpr std::array<std::string_view, 6> kRows = {
      R"( _  __       _        __   __                  _ )",
      R"(| |/ /  ___ | | _ __  \ \ / /  __ _  _ __   __| |)",
      R"(| ' /  / _ \| || '_ \  \ V /  / _` || '__| / _` |)",
      R"(| . \ |  __/| || |_) |  | |  | (_| || |   | (_| |)",
      R"(|_|\_\ \___||_|| .__/   |_|   \__,_||_|    \__,_|)",
      R"(               |_|                               )",
  };
  return kRows;
}

}  // namespace chess_detail

using namespace chess_detail;
using tui::Color;
using tui::Line;
using tui::Span;
using tui::Style;

namespace {

const Style kGreenBold = tui::fg(Color::light_green).bold();
const Style kYellowBold = tui::fg(Color::light_yellow).bold();
const Style kWhite = tui::fg(Color::white);

// The skin table fills these fields by position, so a field moved or inserted here shifts the
// colours of every skin.
struct BoardSkin {
  std::string_view name;
  std::uint32_t light, dark, white_piece, black_piece, marker, cursor, selected, legal, last, solution, check;
};

// The order must match the names in skin_name, because both places index by the skin number modulo
// 3. A fourth entry would not be picked until both divisors change.
constexpr BoardSkin kSkins[] = {
    {"Terminal", 0x2a2c30, 0x181a1e, 0xf5f5f5, 0x55dceb, 0x787c84, 0xffd760, 0x5096dc, 0x50b482, 0x786edc, 0xd26ee6,
     0xdc4646},
    {"Classic", 0xf0d9b5, 0xb58863, 0xffffff, 0x1e1e1e, 0x464646, 0x4682dc, 0x50aa5a, 0x46965f, 0x5a96d2, 0xaf50cd,
     0xd23c3c},
    {"Neon", 0x2a2a34, 0x12121a, 0xffb4ff, 0x78ffff, 0x6e738c, 0xffff96, 0xdc96dc, 0x78eba0, 0x96ff96, 0xff96ff,
     0xff5f5f},
};

using Art = std::vector<std::string_view>;

// Setting bit 0x20 lower-cases an ASCII letter, so 'N' (0x4e) and 'n' (0x6e) share one drawing and
// the side shows in the colour alone. Each drawing has three rows, a count that cell_text relies
// on.
const Art& ascii_art(char letter) {
  static const Art kPawn{"  o  ", R"( /|\ )", R"( /_\ )"};
  static const Art kKnight{R"( /N\ )", "|NN ", "/__/ "};
  static const Art kBishop{"  ^  ", R"( /B\ )", R"( /_\ )"};
  static const Art kRook{"|_|_|", "| R |", "|___|"};
  static const Art kQueen{" ^^^ ", R"(/ Q\ )", R"(\__/ )"};
  static const Art kKing{"  +  ", R"(/ K\ )", R"(\__/ )"};
  static const Art kOther{"     ", " ??? ", "     "};
  switch (letter | 0x20) {
    case 'p': return kPawn;
    case 'n': return kKnight;
    case 'b': return kBishop;
    case 'r': return kRook;
    case 'q': return kQueen;
    case 'k': return kKing;
    default: return kOther;
  }
}

// Five rows per piece, one for each line of a cell, so the line number indexes the drawing
// directly. Row widths differ, up to the king's nine characters, and centered9 evens them out. A
// wider row would push the rest of its rank to the right.
const Art& block_art(char letter) {
  static const Art kPawn{" ▄▇▄", " ▜█▛", "▄███▄", "▔▔▔▔▔", "▔▔▔▔▔"};
  static const Art kKnight{"  ▅ ▅", " ▟▛███▖", "▝▀▜███▊", " ▗███▛ ", " ▀▀▀▀▀ "};
  static const Art kBishop{"▗▅  ▖", "██▍ █", "███▍█", "▝███▘", "▀▀▀▀▀"};
  static const Art kRook{"▗▄ ▃ ▄▖", "▐█▄█▄█▌", "▝▜███▛▘", " ▟███▙ ", "▝▀▀▀▀▀▘"};
  static const Art kQueen{"▗  ▂  ▖", "▐▙▟█▙▟▌", " ▜███▛ ", " ▗███▖ ", "▝▀▀▀▀▀▘"};
  static const Art kKing{"  ▂▃╋▃▂  ", " ▐█████▋ ", "  ▜███▛  ", "   ▟█▙   ", "  ▀▀▀▀▀  "};
  static const Art kOther{"     ", " ??? ", "     ", "     ", "     "};
  switch (letter | 0x20) {
    case 'p': return kPawn;
    case 'n': return kKnight;
    case 'b': return kBishop;
    case 'r': return kRook;
    case 'q': return kQueen;
    case 'k': return kKing;
    default: return kOther;
  }
}

bool all_spaces(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// Centred in nine characters, the odd spare space on the right.
std::string centered9(std::string_view text) {
  // Counts characters, not bytes, since the block glyphs take three bytes each in UTF-8. The
  // four-character top row of the pawn leaves 5 spare: two spaces go left and three right. Text
  // longer than nine characters comes back uncut.
  const std::size_t n = unicode::char_count(text);
  const std::size_t spare = n < 9 ? 9 - n : 0;
  return std::string(spare / 2, ' ') + std::string(text) + std::string(spare - spare / 2, ' ');
}

// The first matching flag wins, so a legal target under the cursor keeps its target mark even
// though cell_style gives that cell the cursor's colours.
std::string_view empty_marker(const ChessBoardCell& c, bool ascii) {
  if (c.legal_target) return ascii ? " * " : " ● ";
  if (c.solution_path || c.last_move) return ascii ? " + " : " ◆ ";
  if (c.cursor) return ascii ? " _ " : " □ ";
  return "";
}

// The text of a cell on line `i` (0..4) of its rank.
std::string cell_text(const ChessBoardCell& c, std::size_t i, bool ascii) {
  std::string_view art;
  if (c.piece_ascii) {
    const char letter = *c.piece_ascii;
    const Art& rows = ascii ? ascii_art(letter) : block_art(letter);
    const bool has_row = ascii ? (i >= 1 && i <= 3) : true;
    if (has_row) {
      art = rows[ascii ? i - 1 : i];
      // In these tables only the fallback drawing has blank rows. They borrow its question-mark
      // row, so an unknown letter shows question marks on each line the drawing covers.
      if (all_spaces(art))
        for (std::string_view r : rows)
          if (!all_spaces(r)) {
            art = r;
            break;
          }
    }
  } else if (i == 2) {
    art = empty_marker(c, ascii);
  }
  // An empty string, unlike nine spaces, tells painted_board to fill this line of the cell as a
  // solid patch.
  return art.empty() ? std::string() : centered9(art);
}

// Scales 0..255 to the steps 0..5 of a colour cube; adding 127 rounds to the nearest step instead
// of down. For 217 this is (1085 + 127) / 255 = 4.
std::uint8_t cube(std::uint8_t x) { return std::uint8_t((5 * unsigned(x) + 127) / 255); }

Style cell_style(const ChessBoardCell& c, const BoardSkin& skin, bool true_color) {
  auto rgb = [&](std::uint32_t hex) { return chess_terminal_color(Color::from_hex(hex), true_color); };
  Style s;
  s.bg = rgb(c.light ? skin.light : skin.dark);
  // An upper-case letter means a white piece. The cast is needed because isupper has undefined
  // behaviour for negative char values.
  if (c.piece_ascii)
    s.fg = rgb(std::isupper(static_cast<unsigned char>(*c.piece_ascii)) ? skin.white_piece : skin.black_piece);
  else
    s.fg = rgb(skin.marker);
  // Later assignments override earlier ones, so priority rises from last move through solution
  // path, legal target, selection and check to the cursor. A piece keeps its side's colour on
  // last-move and solution squares, but turns white on a target, selected or checked square and
  // black under the cursor.
  if (c.last_move) s.bg = rgb(skin.last);
  if (c.solution_path) s.bg = rgb(skin.solution);
  if (c.legal_target) {
    s.bg = rgb(skin.legal);
    s.fg = Color::white;
  }
  if (c.selected) {
    s.bg = rgb(skin.selected);
    s.fg = Color::white;
  }
  if (c.check) {
    s.bg = rgb(skin.check);
    s.fg = Color::white;
  }
  if (c.cursor) {
    s.bg = rgb(skin.cursor);
    s.fg = Color::black;
  }
  if (c.piece_ascii || c.cursor) s = s.bold();
  return s;
}

// Turns each row of cells into five lines between two axis lines, so eight ranks give 42 lines.
// Rows and cells are drawn as they arrive, and the flipped flag reaches only the axis letters, so
// the cells must already be in screen order.
std::vector<Line> painted_board(const ChessSession& s, const ChessBoardRows& cells, bool true_color) {
  const BoardSkin& skin = kSkins[s.view.skin_index % 3];
  const bool ascii = ascii_pieces(s);
  const Style label = tui::fg(Color::dark_gray);
  std::vector<Line> lines{chess_board_axis_line(s.view.flipped)};
  for (const auto& row : cells) {
    const std::size_t rank = row.empty() ? 1 : row.front().square.rank + 1;
    for (std::size_t i = 0; i < 5; ++i) {
      Line line;
      // The rank number stands on the first of the five lines. The blanks on the other four keep
      // each line at 2 + 8 * 9 + 2 = 76 columns, the width of the axis line.
      line.spans.emplace_back(i == 0 ? fmt::format("{} ", rank) : "  ", label);
      for (const ChessBoardCell& c : row) {
        Style st = cell_style(c, skin, true_color);
        std::string text = cell_text(c, i, ascii);
        // Nine full blocks with the foreground set to the background give a solid patch as wide as
        // any other cell text.
        if (text.empty()) {
          for (int k = 0; k < 9; ++k) text += "█";
          st.fg = st.bg;
        }
        line.spans.emplace_back(std::move(text), st);
      }
      line.spans.emplace_back(i == 0 ? fmt::format(" {}", rank) : "  ", label);
      lines.push_back(std::move(line));
    }
  }
  lines.push_back(chess_board_axis_line(s.view.flipped));
  return lines;
}

// Stands in when the session yields no cells. The heading must come first, because the caller
// measures the first line to set the frame's width. Below it goes the session's plain board or, if
// that fails too, the FEN line.
std::vector<Line> fallback_board(const ChessSession& s) {
  std::string title;
  switch (s.view.mode) {
    case ChessMode::local_bot: title = fmt::format("Local Bot | L{} {}", bot_level(s), bot_level_name(s)); break;
    case ChessMode::lichess_ai: title = "Lichess AI"; break;
    default: title = "Chess Tactics"; break;
  }
  std::vector<Line> lines{Line(fmt::format("{} | {} to move", title, s.side_to_move_label()),
                               tui::fg(Color::cyan).bold())};
  if (auto text = s.ascii_board_lines())
    for (const std::string& t : *text) lines.emplace_back(t);
  else
    lines.emplace_back(fen_line(s));
  return lines;
}

std::vector<Line> game_info(const ChessSession& s) {
  const std::string rating = s.puzzle.rating ? std::to_string(*s.puzzle.rating) : "unrated";
  const std::string themes = s.puzzle.themes.empty() ? "tactics" : fmt::format("{}", fmt::join(s.puzzle.themes, ", "));
  return {
      label_value_line("Mode", mode_name(s), kGreenBold),
      label_value_line("Puzzle ID", s.puzzle.id, kWhite),
      label_value_line("Rating", rating, kWhite),
      label_value_line("Theme", themes, kWhite),
      label_value_line("Moves", s.step_label(), kWhite),
      Line(),
      Line(s.hint_text(), kYellowBold),
      Line(s.side_to_move_label() + " to move"),
  };
}

std::vector<Line> players(const ChessSession& s) {
  const std::string phase = s.view.reveal_solution ? "Review" : "Solving";
  std::vector<Line> lines{
      label_value_line("You", s.view.player_black ? "Black" : "White", kGreenBold),
      label_value_line("Opponent", lichess_opponent_label(s), kWhite),
      Line(),
      label_value_line("Last Move", last_move_text(s, "..."), kYellowBold),
      label_value_line("Cursor", s.view.cursor.display(), kGreenBold),
      label_value_line("Selected", s.view.selected ? s.view.selected->display() : "none", kWhite),
      label_value_line("Legal", std::to_string(s.view.legal_targets.size()), kWhite),
      Line(),
      label_value_line("Review", fmt::format("{} | {}", phase, s.step_label()), kWhite),
      label_value_line("Attempts", std::to_string(s.attempts), kWhite),
      Line(compact_chess_status_text(s.status)),
  };
  if (s.view.help_visible) lines.emplace_back("? hide | " + chess_controls_text(s));
  return lines;
}

void append_spans(Line& to, const Line& from) {
  for (const Span& sp : from.spans) to.spans.push_back(sp);
}

}  // namespace

Color chess_terminal_color(Color color, bool true_color) {
  if (true_color || color.kind() != Color::Kind::rgb) return color;
  const std::uint8_t r = color.r(), g = color.g(), b = color.b();
  // Equal channels use the grey ramp, indexes 232 to 255 in steps of 10, with the two ends sent to
  // the cube's black and white. For example, 30 gives 232 + 22 / 10 = 234. The cap matters for
  // 248, which would otherwise give 256 and wrap to 0 in eight bits.
  if (r == g && g == b) {
    if (r < 8) return Color::from_index(16);
    if (r > 248) return Color::from_index(231);
    return Color::from_index(std::uint8_t(std::min(232 + (r - 8) / 10, 255)));
  }
  // Red weighs 36, green 6 and blue 1, after the 16 basic colours. 0xf0d9b5 has the steps 5, 4 and
  // 4, so its index is 16 + 180 + 24 + 4 = 224.
  return Color::from_index(std::uint8_t(16 + 36 * cube(r) + 6 * cube(g) + cube(b)));
}

std::vector<Line> chess_dashboard_lines(const ChessSession& s, bool true_color) {
  auto cells = s.board_cells();
  const std::vector<Line> board = cells ? painted_board(s, *cells, true_color) : fallback_board(s);
  // A painted board gives b = 42 and w = 76, so the three upper frames are 44 lines high and the
  // middle one is 78 columns wide. The first line stands for the rest, so painted lines must not
  // differ from it in width.
  const std::size_t b = board.size();
  const std::size_t w = board.empty() ? 0 : spans_width(board.front().spans);

  const std::vector<Line> info = terminal_box_lines("GAME INFO", 32, b + 2, game_info(s));
  const std::vector<Line> board_box = terminal_box_lines("BOARD", w + 2, b + 2, board);
  const std::vector<Line> player_box = terminal_box_lines("PLAYERS & CLOCK", 32, b + 2, players(s));
  // The width spans the info frame, the gap and the board frame: 32 + 2 + (w + 2). The shortcuts
  // frame therefore starts right under the players frame, and both rows of frames end at the same
  // column.
  const std::vector<Line> move_box = terminal_box_lines(
      "MOVE INPUT", w + 36, 3,
      {Line(std::vector<Span>{Span("Move: ", tui::fg(Color::yellow).bold()), Span(chess_move_input_text(s))})});
  const std::vector<Line> keys_box = terminal_box_lines("SHORTCUTS", 32, 3, {Line(chess_controls_text(s))});

  std::vector<Line> lines;
  lines.emplace_back("KelpYard | Chess Tactics", kGreenBold);
  // Stops before the sixth logo row, which holds just the descender of the 'p'.
  for (std::size_t k = 0; k < 5; ++k)
    lines.emplace_back(std::string(12, ' ') + std::string(logo_rows()[k]), kGreenBold);
  lines.push_back(Line(std::vector<Span>{Span("                 --- ", kGreenBold),
                                         Span("KelpYard Chess: Tactics. Play. Improve.", kWhite),
                                         Span(" ---", kGreenBold)}));
  lines.emplace_back();
  // Indexes all three frames up to b + 2, so each must hold at least that many lines. That is why
  // they were requested with the same height.
  for (std::size_t j = 0; j < b + 2; ++j) {
    Line row;
    append_spans(row, info[j]);
    row.spans.emplace_back("  ");
    append_spans(row, board_box[j]);
    row.spans.emplace_back("  ");
    append_spans(row, player_box[j]);
    lines.push_back(std::move(row));
  }
  lines.emplace_back();
  for (std::size_t j = 0; j < 3; ++j) {
    Line row;
    append_spans(row, move_box[j]);
    row.spans.emplace_back("  ");
    append_spans(row, keys_box[j]);
    lines.push_back(std::move(row));
  }
  lines.push_back(Line(std::vector<Span>{Span("Tip: ", kYellowBold),
                                         Span("Use arrows or type moves in algebraic notation. "),
                                         Span("q", kGreenBold), Span(" quit | "), Span("F1", kGreenBold),
                                         Span(" help")}));
  return lines;
}

}  // namespace kelpyard::pane
