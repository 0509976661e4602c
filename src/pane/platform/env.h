// The two environment readings the sidecar's texts depend on: on/off
// switches and the agent's display name.
#pragma once

#include <string>
#include <string_view>

namespace kelpyard::pane {

// True only when the variable is set to exactly "1", "on", "yes" or "true".
bool env_bool(const char* name);
// KELPYARD_AGENT_NAME as set (untrimmed) when it is valid UTF-8 and not blank,
// otherwise "Codex".
std::string agent_display_name();
// The same rule over a given value (absent when unset), for tests.
std::string agent_display_name_from(const char* value);

}  // namespace kelpyard::pane
