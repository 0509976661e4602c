// The value text of each settings row, read from the pane without touching
// a file, and the small formats it shares with the settings overlay's notices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pane/app/app.h"

namespace kelpyard::pane {

// The value text of one row; no file access. The first form reads the
// switches the pane read at start.
std::string setting_value(const PaneApp& app, std::size_t id);
std::string setting_value(const PaneApp& app, std::size_t id, const ViewSwitches& switches);

std::string format_delay(std::uint64_t ms);
std::string display_settings_shortcut(std::string_view key);
std::string hook_status_label(HookReadiness status, std::string_view command);

}  // namespace kelpyard::pane
