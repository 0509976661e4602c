// The chess views of the sidecar: the board in its text forms and the short
// texts derived from a session, the general chess screen in its four sizes,
// the large dashboard, the fixed-width showcase, and the click targets that
// read a drawn board line back into a square or a promotion piece. All of
// them are pure reads of the session; none keeps anything between calls.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "chess/session.h"
#include "tui/style.h"

namespace kelpyard::pane {

using chess_puzzle::ChessBoardCell;
using chess_puzzle::ChessBoardRows;
using chess_puzzle::ChessSession;

// ---- board texts and session texts ----

// The eight shaded rank rows with cells `n` columns wide (at least 3).
Result<std::vector<std::string>> chess_lichess_rank_rows(const ChessSession& session, std::size_t n);
// File letters, the eight rank rows, file letters.
Result<std::vector<std::string>> chess_lichess_board_rows(const ChessSession& session, std::size_t n);
// The dashboard's file-letter line: 76 columns, dark grey.
tui::Line chess_board_axis_line(bool flipped);
// "8 r n b q k b n r": one text per row of cells.
std::vector<std::string> chess_board_text_rows(const ChessBoardRows& cells, const ChessSession& session);
// A cell's text in the Unicode piece styles.
std::string chess_cell_marker(const ChessBoardCell& cell);
// Rows paired as "{} | {}".
std::vector<std::string> compact_chess_board_lines(const std::vector<std::string>& rows);

std::string lichess_goal_text(const ChessSession& session);
std::string lichess_opponent_label(const ChessSession& session);
std::string chess_turn_presentation(const ChessSession& session);
bool local_bot_is_thinking(const ChessSession& session);
// The status shortened for one row (defined with the footer, which shares it).
std::string compact_chess_status_text(std::string_view status);
bool chess_status_needs_attention(std::string_view status);
std::string compact_chess_attention_text(std::string_view status);
std::string chess_move_input_text(const ChessSession& session);

// The key hints of the dashboard and the showcase for the session's state.
std::string chess_controls_text(const ChessSession& session);

// ---- the general chess screen ----

// The activity body: exactly `height` lines, with the clocks as of `now`.
std::vector<tui::Line> lichess_chess_lines(const ChessSession& session, bool timed_out, std::size_t height,
                                           std::size_t width, bool wide, time::MonoInstant now);
tui::Line lichess_nav_line(const ChessSession& session);
tui::Line lichess_player_line(std::string_view label, std::string_view clock, std::size_t width, bool is_user);
std::string lichess_user_clock(const ChessSession& session, time::MonoInstant now);
tui::Line lichess_input_line(const ChessSession& session, bool timed_out, std::size_t width,
                             time::MonoInstant now);
tui::Line lichess_controls_line(const ChessSession& session, bool timed_out, std::size_t width);
std::vector<tui::Line> lichess_sidebar_lines(const ChessSession& session, bool timed_out);
std::vector<std::string> lichess_side_text_rows(const std::vector<tui::Line>& lines, std::size_t width);

// ---- click targets ----

std::optional<chess_puzzle::SquareCoord> chess_square_from_line_click(bool flipped, std::string_view text,
                                                                      std::size_t column);
std::optional<chess_puzzle::SquareCoord> chess_square_from_segment_click(bool flipped, std::string_view text,
                                                                         std::size_t column);
std::optional<chess_puzzle::PieceKind> chess_promotion_piece_from_line_click(std::string_view text,
                                                                            std::size_t column);

// ---- the dashboard ----

// A 24-bit colour as drawn: unchanged on a true-colour terminal, else the
// nearest xterm 256-colour index. Named colours are never changed.
tui::Color chess_terminal_color(tui::Color color, bool true_color);
// The large screen: 57 lines when the board can be built, in 24-bit colour
// or the nearest 256-colour indexes.
std::vector<tui::Line> chess_dashboard_lines(const ChessSession& session, bool true_color);

// ---- the showcase ----

std::vector<tui::Line> old_fullscreen_chess_lines(const ChessSession& session, std::size_t height,
                                                  std::size_t width, time::MonoInstant now);
std::string showcase_top(std::string_view title, std::size_t width);
std::string showcase_row(std::string_view text, std::size_t width);
std::string showcase_rule(std::size_t width);
std::string showcase_bottom(std::size_t width);
std::vector<tui::Line> join_showcase_columns(std::size_t indent, const std::vector<std::vector<tui::Line>>& lists,
                                             std::size_t n);
// The product name in six rows of letters, each centred in 112 columns.
std::vector<tui::Line> kelpyard_logo_lines();

}  // namespace kelpyard::pane
