// Every key press of the sidecar goes through handle_key, in a fixed order:
// the Lichess exit dialog, Ctrl-C, the chess window's own keys, the update
// key, the sign-in screen, the function keys, the overlay handlers and last
// the running activity. A key taken by an earlier step never reaches a later
// one. Clicks that stand for keys come through here too.
#pragma once

#include "base/error.h"
#include "pane/app/app.h"
#include "pane/update/overlays.h"
#include "tui/input.h"

namespace kelpyard::pane {

inline constexpr std::string_view kUsernameCharsNotice = "Use lowercase letters, numbers, or underscore";
inline constexpr std::size_t kUsernameMaxChars = 24;

// An error, or whether the sidecar leaves.
Result<bool> handle_key(PaneApp& app, const tui::KeyEvent& key, const InputOps& ops);

// F6: snoozes for the configured minutes, or lifts a snooze still in force.
void toggle_snooze(PaneApp& app, const InputOps& ops);

// The sign-in screen's keys; true means leave.
bool handle_auth_key(PaneApp& app, const tui::KeyEvent& key, const InputOps& ops);
// Re-reads the sign-in state from files; a state that needs the user keeps
// (or puts) the sign-in screen up.
void refresh_auth_gate(PaneApp& app, const InputOps& ops);

}  // namespace kelpyard::pane
