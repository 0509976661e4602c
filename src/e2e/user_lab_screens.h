// Where the user lab clicks on the chess board it drives: a pure reader of a
// captured pane text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace kelpyard::e2e::lab {

// The cell where the board draws h4: the column of "h" on the file-label row,
// the row that begins with the rank digit "4".
std::optional<std::pair<uint16_t, uint16_t>> chess_square_mouse_position(std::string_view capture);

}  // namespace kelpyard::e2e::lab
