// The full-screen chess window as the self-test driver sees it from outside:
// the session's chess child windows (the windows whose "@kelpyard-role" is
// "chess-child"), the source window's four chess ownership options, which
// must all be empty again once a child has ended and been handled, the child's
// final status, the restored source, and where the board draws h4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "tmux/chess_window.h"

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
// Up to 40 reads of the source window's "@kelpyard-chess-child-id" until it
// holds a window id; else the last value read (possibly empty).
Result<std::string> wait_for_chess_child_id(std::string_view source_window);

// Sends SIGTERM to the program that the child window's wrapper runs (the
// wrapper's own child), as a crash would end it; the wrapper lives on to
// report it. Up to 20 looks 50 ms apart for that process.
Status terminate_chess_child_process(std::string_view child_window);

// The status as messages show it: "Running", "Completed { code: 0 }".
std::string debug_string(const tmux::ChessChildStatus& status);
// Up to 40 polls 100 ms apart until the child has completed or crashed. A
// failed poll or Missing is a miss; Running starts the count again; the fourth
// miss in a row gives Missing. After 40 polls: Running when the last poll said
// so, else Missing. Never fails.
Result<tmux::ChessChildStatus> wait_for_chess_child_terminal(const tmux::ChessChildHandle& handle);
// The same over any poll and pause, so the rule can be checked without tmux.
tmux::ChessChildStatus settle_chess_child_status(const std::function<Result<tmux::ChessChildStatus>()>& poll,
                                                 const std::function<void()>& pause);

// Puts the focus back on the handle's source and checks that the session's
// active window and pane are exactly the source, with the layout unchanged.
Status assert_chess_source_restored(std::string_view name, std::string_view session, std::string_view source_pane,
                                    std::string_view source_window, std::string_view source_layout,
                                    const tmux::ChessChildHandle& handle);
// One read of the source scope; "{name} left scoped chess source state behind: {state}".
Status assert_chess_source_scope_cleared(std::string_view name, std::string_view source_window);

// The 1-based cell where the board draws h4: the column of "h" on the first
// line of eight file letters, the first line whose text begins "4" and a blank.
std::optional<std::pair<uint16_t, uint16_t>> chess_square_mouse_position(std::string_view capture);

}  // namespace kelpyard::e2e
