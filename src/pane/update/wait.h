// The tmux side of the wait operations: the visibility and snooze options on
// the pane's window and the pane's size and focus. Best effort, output
// discarded; the wait rules themselves are pane/app/wait.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "pane/app/wait.h"
#include "pane/platform/tmux_runner.h"

namespace kelpyard::pane {

// The option text as an unsigned decimal with an optional leading "+"; kept
// only when it lies in the future.
std::optional<std::uint64_t> snooze_until_from_option(std::optional<std::string_view> text, std::int64_t now_unix);

// Writes @kelpyard-visibility on the pane's window.
void persist_visibility_override(const TmuxRunner& tmux, std::string_view pane, std::string_view value);
// Persists "collapsed" or "auto", shrinks the pane to one row and gives the
// focus to the first other pane of the current window.
void collapse_and_focus_agent(const TmuxRunner& tmux, std::string_view pane, bool collapsed);
// Writes "expanded" and clears the snooze option.
void persist_shown_now(const TmuxRunner& tmux, std::string_view pane);

}  // namespace kelpyard::pane
