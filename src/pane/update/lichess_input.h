// The keys and clicks of a game against the Lichess AI: the recovery keys r,
// o and b while the game is offline, retrying or waiting for a login, and the
// operations the safe-exit dialog's keys and clicks call. The runtime itself
// is PaneApp's (pane/app/lichess_runtime.cpp).
#pragma once

#include <optional>

#include "base/error.h"
#include "pane/app/app.h"
#include "pane/update/overlays.h"
#include "tui/input.h"

namespace kelpyard::pane {

// r retries at once, o leaves for the offline puzzles, b goes back to the
// activity browser (in the chess window: closes it). Absent: not a recovery
// key; otherwise whether the sidecar leaves.
Result<std::optional<bool>> handle_lichess_recovery_key(PaneApp& app, const tui::KeyEvent& key, const InputOps& ops);

}  // namespace kelpyard::pane
