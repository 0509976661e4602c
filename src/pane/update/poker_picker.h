// The poker table picker's operations: open it on a freshly read catalog,
// and choose a table (rebuilding the poker options and session and saving it
// as the default table).
#pragma once

#include <cstdint>
#include <vector>

#include "pane/app/app.h"
#include "pane/update/input_ops.h"

// Declared here without core/telemetry.h, which brings the whole JSON library.
namespace kelpyard::telemetry {
enum class DiagnosticErrorCode : uint8_t;
}  // namespace kelpyard::telemetry

namespace kelpyard::pane {

// Reloads the catalog (the old list stays when it cannot be read), puts the
// selection on the table in use and opens the picker.
void open_poker_profiles(PaneApp& app, const InputOps& ops);
// Plays the selected table from now on, or says why it cannot be chosen and
// leaves everything as it was.
void select_poker_profile(PaneApp& app, const InputOps& ops);
void reject_poker_profile_selection(PaneApp& app, telemetry::DiagnosticErrorCode code);

}  // namespace kelpyard::pane
