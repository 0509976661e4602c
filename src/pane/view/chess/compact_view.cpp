// The general chess screen of the sidecar in its four sizes: compact (board
// as four two-rank lines), short (wide but low), medium (board beside plain
// side facts) and wide (board beside a boxed side panel).
#include <algorithm>

#include <fmt/core.h>

#include "base/unicode.h"
#include "pane/view/breakpoints.h"
#include "pane/view/chess/view.h"
#include "pane/view/chess/detail.h"
#include "pane/view/text_layout.h"

namespace kelpyard::pane {

using namespace chess_detail;
using tui::Color;
using tui::Line;
using tui::Span;
using tui::Style;
using time::MonoInstant;

namespace {

const Style kGreenBold = tui::fg(Color::light_green).bold();
const Style kYellowBold = tui::fg(Color::light_yellow).bold();
const Style kDim = tui::fg(Color::dark_gray);

std::string_view product_label(const ChessSession& s) {
  return s.view.mode == ChessMode::lichess_ai ? "lichess.org" : "KelpYard";
}

std::string_view side_title(const ChessSession& s) {
  switch (s.view.mode) {
    case ChessMode::local_bot: return "LOCAL BOT";
    case ChessMode::lichess_ai: return "LICHESS";
    default: return "CHESS TACTICS";
  }
}

std::string_view subtitle(const ChessSession& s) {
  switch (s.view.mode) {
    case ChessMode::local_bot: return "play  strength  review  board";
    case ChessMode::lichess_ai: return "play  games  analysis  board editor";
    default: return "train  puzzles  review  board";
  }
}

std::size_t width_of(std::string_view t) { return terminal_text_width(t); }

std::size_t widest(const std::vector<std::string>& texts) {
  std::size_t w = 0;
  for (const auto& t : texts) w = std::max(w, width_of(t));
  return w;
}

// The answer text of the session's result, when present and not empty.
std::optional<std::string> result_answer(const ChessSession& s, MonoInstant now) {
  auto a = s.result(now, 0).answer_text;
  if (a && !a->empty()) return a;
  return std::nullopt;
}

// The first matching state wins: help, then a finished game's result, then a status that needs
// attention, and only then the goal and whose turn it is. Help therefore hides even the result
// while it is open.
Line status_line(const ChessSession& s, MonoInstant now) {
  if (s.view.help_visible) return Line(s.hint_text(), kYellowBold);
  if (is_over(s)) {
    const std::string compact = compact_chess_status_text(s.status);
    if (auto answer = result_answer(s, now))
      return Line(fmt::format("{} | {} | {}", compact, *answer, s.step_label()), kYellowBold);
    return Line(fmt::format("{} | {}", compact, s.step_label()), kYellowBold);
  }
  if (chess_status_needs_attention(s.status)) return Line(compact_chess_attention_text(s.status), kYellowBold);
  return Line(std::vector<Span>{Span(lichess_goal_text(s), kYellowBold), Span(" | "),
                                Span(chess_turn_presentation(s), kGreenBold)});
}

// The words of a text, split at runs of white space.
// Candidate shortenings of a player label, most preferred first.
std::vector<std::string> label_candidates(std::string_view label) {
  // C: the text in the label's final brackets; c: its first character.
  std::optional<std::string> bracket;
  // The 3 in the length stands for the space and both brackets: "You (White)" has 11 characters
  // with the space at 3, so 5 characters from position 5 give "White".
  if (label.ends_with(")")) {
    const std::size_t open = label.rfind(" (");
    if (open != std::string_view::npos) bracket = std::string(label.substr(open + 2, label.size() - open - 3));
  }
  std::optional<std::string> initial;
  // Decoding first takes a whole character, where the first byte could be just part of one. The
  // empty check must come before front().
  if (bracket && !bracket->empty()) initial = unicode::encode(unicode::decode(*bracket).front());
  auto first_word = [](std::string_view rest) -> std::optional<std::string> {
    std::vector<std::string_view> words = split_words(rest);
    if (words.empty()) return std::nullopt;
    return unicode::encode(unicode::decode(words.front()));
  };
  std::vector<std::string> out;
  // The text is formatted before the call whatever `ok` says, which is why callers pass
  // value_or("") instead of dereferencing an optional that may be absent.
  auto add_if = [&](bool ok, std::string text) {
    if (ok) out.push_back(std::move(text));
  };
  constexpr std::string_view kBot = "KelpYard bot L", kAi = "Lichess AI level ", kTrainer = "Puzzle trainer",
                             kYou = "You (";
  if (label.starts_with(kBot)) {
    // The prefix ends in "L", so the next word is the level. "KelpYard bot L8 (Black)" yields "Bot
    // L8 (Black)", "L8 (Black)", "Bot L8 B", "L8 B", "L8" and last "Bot". The caller takes the
    // first that fits, so order is preference and not strictly width.
    if (auto l = first_word(label.substr(kBot.size()))) {
      add_if(bracket.has_value(), fmt::format("Bot L{} ({})", *l, bracket.value_or("")));
      add_if(bracket.has_value(), fmt::format("L{} ({})", *l, bracket.value_or("")));
      add_if(initial.has_value(), fmt::format("Bot L{} {}", *l, initial.value_or("")));
      add_if(initial.has_value(), fmt::format("L{} {}", *l, initial.value_or("")));
      out.push_back(fmt::format("L{}", *l));
    }
    out.push_back("Bot");
  } else if (label.starts_with(kAi)) {
    if (auto l = first_word(label.substr(kAi.size()))) {
      add_if(bracket.has_value(), fmt::format("AI L{} ({})", *l, bracket.value_or("")));
      add_if(initial.has_value(), fmt::format("AI L{} {}", *l, initial.value_or("")));
      out.push_back(fmt::format("AI L{}", *l));
    }
    out.push_back("AI");
  } else if (label.starts_with(kTrainer)) {
    add_if(bracket.has_value(), fmt::format("Trainer ({})", bracket.value_or("")));
    add_if(initial.has_value(), fmt::format("Trainer {}", initial.value_or("")));
    out.push_back("Trainer");
  } else if (label.starts_with(kYou)) {
    add_if(initial.has_value(), fmt::format("You {}", initial.value_or("")));
    out.push_back("You");
  }
  // A label with none of the known prefixes gives an empty list, and fitted_label then falls back
  // to its single words.
  return out;
}

// Tries the whole label, then the candidates in order, then the first single word that fits, and
// gives an empty string if none does. "You (White)" takes 11 columns; with room for 6 it becomes
// "You W". The result is never wider than `room`, which lichess_player_line relies on to place the
// clock.
std::string fitted_label(std::string_view label, std::size_t room) {
  if (width_of(label) <= room) return std::string(label);
  for (const std::string& c : label_candidates(label))
    if (width_of(c) <= room) return c;
  for (std::string_view w : split_words(label)) {
    std::string word = unicode::encode(unicode::decode(w));
    if (width_of(word) <= room) return word;
  }
  return "";
}

Line opponent_line(const ChessSession& s, std::size_t width) {
  return lichess_player_line(lichess_opponent_label(s), s.view.mode == ChessMode::puzzle ? "" : "no clock", width,
                             false);
}

Line user_line(const ChessSession& s, std::size_t width, MonoInstant now) {
  return lichess_player_line(fmt::format("You ({})", s.view.player_black ? "Black" : "White"),
                             lichess_user_clock(s, now), width, true);
}

// Both views point at string literals, so they stay valid after control_texts returns. A text
// built at run time would need owning strings here.
struct ControlTexts {
  std::string_view full, short_text;
};

// The order of the checks sets the priority: a timeout hides the other states, and a finished game
// hides a thinking bot or a pending promotion. lichess_controls_line repeats part of this order in
// its last fallback, so the two must change together.
ControlTexts control_texts(const ChessSession& s, bool timed_out) {
  if (timed_out) return {"r retry | n next | Esc close", "r retry | n next | Esc close"};
  if (is_over(s)) return {"? help | r retry | n next | Esc close", "? help | r retry | n next | Esc close"};
  if (local_bot_is_thinking(s))
    return {"bot thinking | input locked | ? help | s skin | F2 browse | Esc close",
            "bot thinking | locked | ? help | F2 browse | Esc close"};
  if (promotion_pending(s))
    return {"Enter/Q queen | R rook | B bishop | N knight | Backspace cancel", "Q/R/B/N promote | Backspace cancel"};
  if (s.view.mode == ChessMode::puzzle)
    return {"/ move | h hint | s skin | ? help | arrows/Space move | Esc close",
            "? help | h hint | s skin | arrows/Space | Esc close"};
  return {"/ move | s skin | ? help | arrows/Space move | Esc close", "? help | s skin | arrows/Space | Esc close"};
}

std::string sidebar_status(const ChessSession& s) {
  return local_bot_is_thinking(s) ? "Bot thinking | input locked" : compact_chess_status_text(s.status);
}

std::vector<Line> plain_lines(const std::vector<std::string>& texts) {
  std::vector<Line> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.emplace_back(t);
  return out;
}

std::vector<Line> compact_form(const ChessSession& s, bool timed_out, std::size_t h, std::size_t w, MonoInstant now) {
  // The input and controls lines are fitted to at most 72 columns even when the pane is wider.
  const std::size_t narrow = std::min<std::size_t>(w, 72);
  std::vector<Line> lines{lichess_nav_line(s), status_line(s, now)};
  std::vector<std::string> board;
  auto cells = s.board_cells();
  std::vector<std::string> rows;
  if (cells) rows = chess_board_text_rows(*cells, s);
  // Without board cells, or with fewer than eight rank rows, a single FEN line stands in for the
  // board, so the two-rank pairing is not given a partial board.
  if (!cells || rows.size() < 8)
    board = {fen_line(s)};
  else
    board = compact_chess_board_lines(rows);
  // The reserve covers the two lines already present plus the input line, and from 7 rows also the
  // controls. With four board lines, 6 rows show three of them and the input, 7 rows add the
  // controls, and 8 rows show all four. Comparing h with the reserve first keeps the unsigned
  // subtraction from wrapping.
  const std::size_t reserve = h < 7 ? 3 : 4;
  const std::size_t take = std::min(board.size(), h > reserve ? h - reserve : 0);
  for (std::size_t i = 0; i < take; ++i) lines.emplace_back(board[i]);
  if (lines.size() < h) lines.push_back(lichess_input_line(s, timed_out, narrow, now));
  if (lines.size() < h) lines.push_back(lichess_controls_line(s, timed_out, narrow));
  return lines;
}

std::vector<Line> short_form(const ChessSession& s, bool timed_out, std::size_t h, MonoInstant now) {
  // Below 12 rows the rank rows alone replace the full board. Either call may give nothing, in
  // which case the FEN line is shown.
  auto texts = h < kChessShortFullBoardMinHeight ? chess_lichess_rank_rows(s, 5) : chess_lichess_board_rows(s, 5);
  const std::vector<std::string> board = texts ? *texts : std::vector<std::string>{fen_line(s)};
  // The floor of 56 columns matters when the board is narrow, as with the FEN line: each short
  // text in control_texts fits in it, the longest being 54 columns for a thinking bot.
  const std::size_t bw = std::max<std::size_t>(widest(board), 56);
  const bool over = is_over(s);
  std::vector<Line> lines;
  // From 10 to 12 rows there is room for either the header or the status line: a running game
  // shows the header and a finished one its result. From 13 rows both appear.
  if (h >= kChessShortHeaderMinHeight && (h >= kChessShortStatusMinHeight || !over)) {
    Line header = lichess_nav_line(s);
    header.spans.emplace_back(" | ");
    header.spans.emplace_back(chess_turn_presentation(s), kGreenBold);
    lines.push_back(std::move(header));
  }
  if (over || h >= kChessShortStatusMinHeight) lines.push_back(status_line(s, now));
  for (const auto& t : board) lines.emplace_back(t);
  if (h >= kChessShortInputMinHeight) lines.push_back(lichess_input_line(s, timed_out, bw, now));
  if (h != kChessShortWithoutControlsHeight) lines.push_back(lichess_controls_line(s, timed_out, bw));
  // Lines are cut from the bottom, so a header or status line pushed first is kept at the cost of
  // what follows the board.
  if (lines.size() > h) lines.resize(h);
  return lines;
}

std::vector<Line> medium_form(const ChessSession& s, bool timed_out, std::size_t w, MonoInstant now) {
  auto texts = chess_lichess_board_rows(s, 3);
  const std::vector<std::string> board = texts ? *texts : std::vector<std::string>{fen_line(s)};
  const std::size_t bw = widest(board);
  // Six columns are set aside, four of them for the gap drawn between board and facts. At width 96
  // a board of 60 columns leaves 30 for the facts, while one of 50 leaves 40, which is capped at
  // 34. The comparison guards the unsigned subtraction when the board is too wide.
  const std::size_t side = std::clamp<std::size_t>(w > bw + 6 ? w - bw - 6 : 0, 26, 34);
  std::vector<std::string> facts = lichess_side_text_rows(lichess_sidebar_lines(s, timed_out), side);
  // The loop below reads facts[i] for each board row, so both lists must have the same length. A
  // short list gains empty rows; a long one loses its last facts.
  facts.resize(board.size());
  std::vector<Line> lines{lichess_nav_line(s), opponent_line(s, bw)};
  for (std::size_t i = 0; i < board.size(); ++i)
    lines.push_back(Line(std::vector<Span>{Span(pad_to_width(board[i], bw)), Span("    "),
                                           Span(pad_to_width(facts[i], side))}));
  lines.push_back(user_line(s, bw, now));
  lines.push_back(lichess_input_line(s, timed_out, bw + side + 4, now));
  lines.push_back(lichess_controls_line(s, timed_out, bw + side + 4));
  return lines;
}

// The side panel's lines (lichess_sidebar_lines) for the wide form in at
// most `rows` rows of `width` columns: the hint and the status wrap rather
// than losing their ends; where rows are short the blank spacers go first, then facts from the
// bottom of the list up, so the hint, the status and the controls are seen.
std::vector<Line> fit_sidebar(std::vector<Line> lines, std::size_t rows, std::size_t width) {
  // This relies on the order in which lichess_sidebar_lines ends its list. Adding or moving a line
  // there among the last four changes what is wrapped and protected here.
  constexpr std::size_t kTail = 4;  // hint, status, spacer, controls
  // A list without the full tail is returned as it is, even if it exceeds `rows`.
  if (lines.size() < kTail) return lines;
  std::vector<Line> head(lines.begin(), lines.end() - kTail);
  std::vector<Line> tail;
  std::size_t hint_rows = 0;
  for (std::size_t k : {kTail, kTail - 1}) {
    const Line& line = lines[lines.size() - k];
    // Wrapping works on plain text, so the pieces all take the style of the line's first span and
    // differences between spans are lost.
    const Style style = line.spans.empty() ? Style{} : line.spans.front().style;
    std::vector<std::string> pieces = wrap_words_complete(line_plain_text(line), std::max<std::size_t>(width, 1));
    // At most four pieces are kept for the hint and four for the status, so a very long text still
    // loses its end.
    if (pieces.size() > 4) pieces.resize(4);
    // An empty text still takes one row, so hint_rows starts at 1 or more. That blank row can be
    // removed by the trimming below.
    if (pieces.empty()) pieces.emplace_back();
    if (k == kTail) hint_rows = pieces.size();
    for (std::string& piece : pieces) tail.emplace_back(std::move(piece), style);
  }
  tail.insert(tail.end(), lines.end() - 2, lines.end());

  auto total = [&] { return head.size() + tail.size(); };
  auto blank = [](const Line& l) { return line_plain_text(l).empty(); };
  // Walking backwards keeps the indexes still to be visited valid after an erase, and the total is
  // checked again each time so that no more blanks go than needed.
  for (std::size_t i = tail.size(); i-- > 0 && total() > rows;)
    if (blank(tail[i])) tail.erase(tail.begin() + static_cast<std::ptrdiff_t>(i));
  for (std::size_t i = head.size(); i-- > 0 && total() > rows;)
    if (blank(head[i])) head.erase(head.begin() + static_cast<std::ptrdiff_t>(i));
  while (total() > rows && !head.empty()) head.pop_back();
  // Still too many: the hint's later lines, then the status's.
  while (total() > rows && hint_rows > 1) {
    // The hint's pieces lie at the front of `tail`, so the lowered count is the index of its last
    // piece: with three pieces, tail[2] goes first. The first piece is kept.
    tail.erase(tail.begin() + static_cast<std::ptrdiff_t>(--hint_rows));
  }
  while (total() > rows && tail.size() > hint_rows + 2) tail.erase(tail.end() - 2);
  // The trimming stops at a last few rows, so with a very small `rows` the result can still be
  // longer than asked.
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// What `?` shows under the board of the wide form.
Line chess_help_line(const ChessSession& s, std::size_t width) {
  const std::string text =
      s.view.mode == ChessMode::puzzle
          ? "help: / then SAN (Nf3) or UCI (g1f3) + Enter | click a piece, then its square | h hint | s skin | ? hide"
          : "help: / then SAN (Nf3) or UCI (g1f3) + Enter | click a piece, then its square | s skin | ? hide";
  // The text is cut, not wrapped, because wide_form gives the help exactly one row.
  return Line(truncate_to_width(text, width), kYellowBold);
}

std::vector<Line> wide_form(const ChessSession& s, bool timed_out, std::size_t h, std::size_t w, MonoInstant now) {
  auto texts = chess_lichess_board_rows(s, 5);
  const std::vector<std::string> board = texts ? *texts : std::vector<std::string>{fen_line(s)};
  const std::size_t bw = widest(board);
  // The left column is the opponent, a blank, the board, a blank and the user. It holds at least
  // four lines whatever the board, which keeps box_height - 2 below from wrapping.
  std::vector<Line> left{opponent_line(s, bw), Line()};
  for (Line& l : plain_lines(board)) left.push_back(std::move(l));
  left.emplace_back();
  left.push_back(user_line(s, bw, now));
  // The width is measured over all the left lines, since a player line can come out wider than the
  // board when its clock alone exceeds the board's width.
  std::size_t left_width = 0;
  for (const Line& l : left) left_width = std::max(left_width, spans_width(l.spans));
  // The box grows to hold its lines where the pane is tall enough (six rows
  // go to the lines above and below it), and is never lower than the board.
  constexpr std::size_t kBoxWidth = 38;
  // The six rows are the navigation line, subtitle and blank above, and the help row, input and
  // controls below. Adding a line to either group means changing this number.
  const std::size_t room = h > 6 ? h - 6 : 0;
  // The limit of 1000 rows switches trimming off, so this measures the height the panel would like
  // after wrapping; the 2 added are the box's top and bottom borders.
  const std::size_t wanted = fit_sidebar(lichess_sidebar_lines(s, timed_out), 1000, kBoxWidth - 2).size() + 2;
  // With 21 left lines, 24 wanted rows and a height of 26, room is 20 and the box gets max(21,
  // min(24, 20)) = 21 rows, leaving 19 for the panel. The sidebar is then fitted a second time to
  // that height.
  const std::size_t box_height = std::max(left.size(), std::min(wanted, room));
  const std::vector<Line> side = fit_sidebar(lichess_sidebar_lines(s, timed_out), box_height - 2, kBoxWidth - 2);
  const std::vector<Line> box = terminal_box_lines(side_title(s), kBoxWidth, box_height, side);

  std::vector<Line> lines{lichess_nav_line(s),
                          centered_line(subtitle(s), std::min<std::size_t>(w, 112), Color::gray), Line()};
  const std::size_t rows = std::max(left.size(), box.size());
  for (std::size_t i = 0; i < rows; ++i) {
    Line row;
    if (i < left.size())
      row.spans = pad_line_spans(left[i].spans, left_width);
    else
      row.spans.emplace_back(std::string(left_width, ' '));
    row.spans.emplace_back("    ");
    if (i < box.size())
      for (const Span& sp : box[i].spans) row.spans.push_back(sp);
    lines.push_back(std::move(row));
  }
  // `?` puts its help in the blank row under the box, so the move line stays.
  lines.push_back(s.view.help_visible ? chess_help_line(s, std::max<std::size_t>(w, bw + 42)) : Line());
  // The 42 is the four-column gap plus the 38 columns of kBoxWidth. It is written out here and in
  // the neighbouring lines, so a new box width must be carried over by hand.
  lines.push_back(lichess_input_line(s, timed_out, bw + 42, now));
  lines.push_back(lichess_controls_line(s, timed_out, bw + 42));
  return lines;
}

}  // namespace

// short_form appends the turn to this line's spans, so a change to how the line ends also shows
// there.
Line lichess_nav_line(const ChessSession& s) {
  return Line(std::vector<Span>{Span(std::string(product_label(s)), kGreenBold), Span(" | "),
                                Span(std::string(mode_name(s)), kYellowBold), Span(" | "),
                                Span(lichess_goal_text(s))});
}

// The label is shortened to what the clock leaves, with two columns kept between them, and the gap
// then pushes the clock to the right edge. At width 20 with the clock "01:05" the room is 13, so
// "You (White)" fits whole and 4 spaces follow. A clock wider than `width` is not cut and makes
// the line longer.
Line lichess_player_line(std::string_view label, std::string_view clock, std::size_t width, bool is_user) {
  const std::size_t cw = width_of(clock);
  const std::size_t room = width > cw + 2 ? width - cw - 2 : 0;
  const std::string shown = fitted_label(label, room);
  const std::size_t used = width_of(shown) + cw;
  return Line(std::vector<Span>{Span(shown, tui::fg(is_user ? Color::light_green : Color::gray).bold()),
                                Span(std::string(width > used ? width - used : 0, ' ')),
                                Span(std::string(clock), kYellowBold)});
}

// Outside puzzles the added word takes eight columns from the user's label, which may be shortened
// sooner as a result.
std::string lichess_user_clock(const ChessSession& s, MonoInstant now) {
  const std::string clock = elapsed_clock(s, now);
  return s.view.mode == ChessMode::puzzle ? clock : "elapsed " + clock;
}

// The states are checked in order of priority: timeout, finished game, thinking bot, pending
// promotion, and last the ordinary move prompt. Each picks a wording by width so that a narrow
// pane gets a shorter sentence instead of a cut one where possible.
Line lichess_input_line(const ChessSession& s, bool timed_out, std::size_t width, MonoInstant now) {
  if (timed_out) {
    // 48 is exactly the width of the longest text, so it is never cut when chosen.
    const char* text = width >= 48   ? "puzzle time expired | use next or retry controls"
                       : width >= 38 ? "Time expired | r retry | n next"
                                     : "Time expired | r retry";
    return Line(truncate_to_width(text, width), kDim);
  }
  if (is_over(s)) {
    const auto answer = result_answer(s, now);
    std::string text = answer ? fmt::format("review {} | n next | r retry", *answer) : "review board | n next | r retry";
    // The short wording drops the answer and is 25 columns wide; it is not truncated, so a
    // narrower width is exceeded.
    if (width_of(text) > width) text = "Review | n next | r retry";
    return Line(text, kDim);
  }
  if (s.view.mode == ChessMode::local_bot && local_bot_is_thinking(s))
    return Line(truncate_to_width(width >= 32 ? "Bot is thinking | input locked" : "Bot thinking | locked", width),
                kDim);
  // The bracketed labels need 48 columns and are the same strings that
  // chess_promotion_piece_from_line_click searches for, so a change to one must be made in the
  // other. The narrower text has no such labels, and a click on it yields no piece.
  if (promotion_pending(s))
    return Line(truncate_to_width(width >= 48 ? "promote [Q Queen] [R Rook] [B Bishop] [N Knight]"
                                              : "Promote: Q/R/B/N | Backspace cancel",
                                  width),
                kYellowBold);
  const std::string move = chess_move_input_text(s);
  std::string text = fmt::format("move {} | click board or type SAN/UCI", move);
  if (width_of(text) > width) {
    // With move entry open the typed text is kept as long as it fits; otherwise a general prompt
    // is used. The last wording shows no typed text at all, which bounds its width at 27 columns
    // however long the input is.
    text = s.view.move_entry ? fmt::format("Move: {} | Enter submit", move) : "move type SAN/UCI | click board";
    if (width_of(text) > width) text = "Move: SAN/UCI | click board";
  }
  return Line(text, kYellowBold);
}

Line lichess_controls_line(const ChessSession& s, bool timed_out, std::size_t width) {
  const ControlTexts t = control_texts(s, timed_out);
  std::string_view chosen;
  // The full and short texts are used only when they fit whole, so keys are not cut off in the
  // middle. Only the last fallback can be truncated.
  if (width_of(t.full) <= width)
    chosen = t.full;
  else if (width_of(t.short_text) <= width)
    chosen = t.short_text;
  else
    chosen = local_bot_is_thinking(s) && !timed_out && !is_over(s) ? "bot thinking | locked | F2 browse | Esc close"
                                                                   : "? help | arrows/Space | Esc close";
  return Line(truncate_to_width(chosen, width), kDim);
}

// The order is part of the contract: fit_sidebar treats the last four lines as hint, status,
// spacer and controls, and drops facts from the bottom of the lines before them. The status stands
// both among the facts and in the tail, so it remains visible after the fact is dropped.
std::vector<Line> lichess_sidebar_lines(const ChessSession& s, bool timed_out) {
  const Style white = tui::fg(Color::white);
  const std::string status = sidebar_status(s);
  const std::string rating = s.puzzle.rating ? std::to_string(*s.puzzle.rating) : "unrated";
  const std::string selected = s.view.selected ? s.view.selected->display() : "-";
  return {
      label_value_line("Mode", mode_name(s), kGreenBold),
      label_value_line("Board", skin_name(s.view.skin_index), white),
      label_value_line("Goal", lichess_goal_text(s), kYellowBold),
      label_value_line("Status", status, kYellowBold),
      label_value_line("Rating", rating, white),
      label_value_line("Moves", s.step_label(), white),
      label_value_line("Last", last_move_text(s, "..."), white),
      Line(),
      label_value_line("Cursor", s.view.cursor.display(), kGreenBold),
      label_value_line("Selected", selected, white),
      label_value_line("Legal", std::to_string(s.view.legal_targets.size()), white),
      Line(),
      Line(s.hint_text(), kYellowBold),
      Line(status),
      Line(),
      Line(std::string(control_texts(s, timed_out).full)),
  };
}

// Gives exactly one row per line and never wraps, unlike fit_sidebar, so medium_form can pair the
// rows with board rows by index. Styles are lost, as only the plain text is kept.
std::vector<std::string> lichess_side_text_rows(const std::vector<Line>& lines, std::size_t width) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  // A row of "|"-separated parts (the status, the controls) keeps whole parts.
  for (const Line& l : lines) {
    const std::string text = line_plain_text(l);
    out.push_back(text.find('|') == std::string::npos ? truncate_to_width(text, width) : fit_segments(text, width));
  }
  return out;
}

// The order of the tests matters: up to 7 rows are compact at any width, 8 to 16 rows are short
// from 96 columns, and narrower panes are compact at any height. `wide` therefore counts only from
// 17 rows and 96 columns, where it chooses between the boxed and the plain side panel.
std::vector<Line> lichess_chess_lines(const ChessSession& session, bool timed_out, std::size_t height,
                                      std::size_t width, bool wide, MonoInstant now) {
  if (height == 0) return {};
  std::vector<Line> lines;
  if (height <= kChessCompactMaxHeight)
    lines = compact_form(session, timed_out, height, width, now);
  else if (kChessShortBand.contains(width, height))
    lines = short_form(session, timed_out, height, now);
  else if (width < kChessShortBand.min_width)
    lines = compact_form(session, timed_out, height, width, now);
  else if (wide)
    lines = wide_form(session, timed_out, height, width, now);
  else
    lines = medium_form(session, timed_out, width, now);
  return center_lines_vertically(center_lines_horizontally(std::move(lines), width), height);
}

}  // namespace kelpyard::pane
