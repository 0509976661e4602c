// The two environment readings the sidecar's texts depend on: on/off
// switches and the agent's display name.
#pragma once

#include <string>
#include <string_view>

#include "pane/view/frame_inputs.h"

namespace kelpyard::pane {

// True only when the variable is set to exactly "1", "on", "yes" or "true".
bool env_bool(const char* name);
// KELPYARD_AGENT_NAME as set (untrimmed) when it is valid UTF-8 and not blank,
// otherwise "Codex".
std::string agent_display_name();
// The same rule over a given value (absent when unset), for tests.
std::string agent_display_name_from(const char* value);

// Whether the terminal takes 24-bit colour: COLORTERM is exactly "truecolor"
// or "24bit". Read once per process.
bool has_true_color();

// The switches the views read, from the environment.
ViewSwitches view_switches_from_env();

}  // namespace kelpyard::pane
