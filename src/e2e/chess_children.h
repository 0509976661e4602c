// The full-screen chess window as the self-test driver sees it from outside:
// the session's chess child windows (the windows whose "@kelpyard-role" is
// "chess-child") and the source window's four chess ownership options, which
// must all be empty again once a child has ended and been handled.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelpyard::e2e {

// The four ownership options of a source window, read as one display value.
inline constexpr std::string_view kChessSourceScopeFormat =
    "#{@kelpyard-chess-child-id}|:kelpyard-field:|#{@kelpyard-chess-correlation-id}|:kelpyard-field:|"
    "#{@kelpyard-chess-child-state}|:kelpyard-field:|#{@kelpyard-chess-child-exit-code}";

// The window ids of the session's chess child windows, in tmux's order.
Result<std::vector<std::string>> tmux_chess_child_windows(std::string_view session);
// Up to 40 listings 100 ms apart until there are `expected_count`; else the
// 40th listing, whatever its length.
Result<std::vector<std::string>> wait_for_chess_child_windows(std::string_view session, size_t expected_count);
// Four fields, all empty.
bool chess_source_scope_is_clear(std::string_view scope_state);
// Up to 40 reads 100 ms apart until the scope is clear; else the 40th read.
Result<std::string> wait_for_chess_source_scope_clear(std::string_view source_window);
// A child window id as tmux writes it: "@" first.
bool is_chess_child_id(const std::string& value);
// ["@3", "@4"], as messages list window ids.
std::string debug_list(const std::vector<std::string>& items);

}  // namespace kelpyard::e2e
