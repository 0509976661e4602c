// What the user lab reads off the chess screens it drives, and the chess child
// windows it counts: a pure reader of a captured pane text, plus the tmux
// readings the chess route is judged by.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kelpyard::e2e::lab {

// The cell where the board draws h4: the column of "h" on the file-label row,
// the row that begins with the rank digit "4".
std::optional<std::pair<uint16_t, uint16_t>> chess_square_mouse_position(std::string_view capture);

// The four chess-child options of a source window, read as one value.
inline constexpr std::string_view kChessSourceScopeFormat =
    "#{@kelpyard-chess-child-id}|:kelpyard-field:|#{@kelpyard-chess-correlation-id}|:kelpyard-field:|"
    "#{@kelpyard-chess-child-state}|:kelpyard-field:|#{@kelpyard-chess-child-exit-code}";
// Four fields, all empty.
bool chess_source_scope_is_clear(std::string_view state);

// The ids of the session's windows whose "@kelpyard-role" is "chess-child".
Result<std::vector<std::string>> tmux_chess_child_windows(std::string_view session);
// Lists up to 40 times, 100 ms apart, until the count is `expected`; the last
// listing otherwise (the caller judges it).
Result<std::vector<std::string>> wait_for_chess_child_windows(std::string_view session, size_t expected);
// Reads the source scope up to 40 times, 100 ms apart, until it is clear; the
// last reading otherwise.
Result<std::string> wait_for_chess_source_scope_clear(std::string_view source_window);

}  // namespace kelpyard::e2e::lab
