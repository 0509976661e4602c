// The sidecar's small state enumerations: which screen is up, where the pane
// is in the wait cycle, why the current drill runs, the effective wait state,
// and the wait class, visibility override and hook readiness PaneApp keeps.
// Their names are also the values telemetry records.
#pragma once

#include <cstdint>
#include <string_view>

#include "chess/mode.h"

namespace kelpyard::pane {

enum class PaneScreen : std::uint8_t {
  auth = 0,
  activity = 1,
  menu = 2,
  arcade = 3,
  poker_profiles = 4,
  help = 5,
  lichess_exit = 6,
  settings = 7,
};

enum class ProductFlow : std::uint8_t {
  waiting_for_codex = 0,
  recommended = 1,
  in_progress = 2,
  result = 3,
  returning_to_codex = 4,
};

enum class DrillContext : std::uint8_t { agent_wait = 0, optional_practice = 1, standalone = 2 };

enum class WaitState : std::uint8_t { active = 0, approval_needed = 1, idle = 2, hidden = 3, snoozed = 4 };

// The class of the latest hook label, raw and settled.
enum class WaitClass : std::uint8_t { working = 0, approval = 1, idle = 2 };

// The visibility override the user or the tmux controls set.
enum class Visibility : std::uint8_t { automatic = 0, expanded = 1, collapsed = 2 };

// The chess game's modes are the chess session's own.
using chess_puzzle::ChessMode;

// Where a self-update stands, as the collapsed line reports it.
enum class UpdateStatus : std::uint8_t {
  none = 0,
  available = 1,
  installing = 2,
  failed = 3,
  installed_restarting = 4,
  installed_restart_needed = 5,
};

// The small outcome code of the running session.
enum class ResultState : std::uint8_t {
  running = 0,         // not finished, not recorded
  finished = 1,        // finished, result not yet recorded
  recorded = 2,        // recorded, and not past its limit unfinished
  timed_out = 3,       // unfinished and at its time limit
};

// An agent's hook readiness as settings show it; unknown also when unreadable.
enum class HookReadiness : std::uint8_t { not_ready = 0, ready = 1, unknown = 2 };

// "activity", "in_progress", "agent_wait", ...: the enumerator names.
std::string_view to_string(PaneScreen v);
std::string_view to_string(ProductFlow v);
std::string_view to_string(DrillContext v);
std::string_view to_string(WaitState v);

}  // namespace kelpyard::pane
