// Small helpers the chess model's files share (not part of its interface).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "chess/rules.h"

namespace kelpyard::chess_puzzle::detail {

inline constexpr const char* kStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

inline uint64_t ceil_half(uint64_t n) { return n / 2 + n % 2; }

inline const char* color_name(chess_rules::Color c) { return c == chess_rules::Color::White ? "White" : "Black"; }

}  // namespace kelpyard::chess_puzzle::detail
