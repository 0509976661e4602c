// The settings overlay: 33 rows in five sections, eleven of them changeable
// in place. A change takes effect at once and is saved to config.toml one key
// at a time; an environment override that would win on the next start is
// reported in the notice, not fought.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/time.h"
#include "pane/app/app.h"
#include "pane/view/screen_settings.h"
#include "pane/view/setting_values.h"
#include "pane/platform/tmux_runner.h"

namespace kelpyard::pane {

// The sections and their rows are the screen's (settings_sections()).
inline constexpr std::size_t kSettingsSections = kSettingsSectionCount;

std::string_view setting_label(std::size_t id);
std::string_view setting_description(std::size_t id);
bool setting_changeable(std::size_t id);

// The selection as every operation reads it: section clamped to the last
// section, row clamped to the section's last row.
std::size_t selected_settings_section(const PaneApp& app);
std::size_t selected_settings_row(const PaneApp& app);
std::size_t selected_setting_id(const PaneApp& app);
// First changeable row of a section; 0 when it has none.
std::size_t first_changeable_row(std::size_t section);

// What a change needs from outside the record: the clock for the completion
// countdown and tmux for resizing the pane when the layout changes.
struct SettingsEnv {
  time::MonoInstant now{};
  std::optional<std::string> tmux_pane;  // TMUX_PANE
  TmuxRunner tmux;                        // unset: no resize
  static SettingsEnv from_process();
};

void move_settings_selection(PaneApp& app, int step);
void change_settings_category(PaneApp& app, int step);
void change_selected_setting(PaneApp& app, int direction, const SettingsEnv& env);
// Saves one key (when the backend has local files) and sets the notice.
void persist_setting(PaneApp& app, std::string_view key, std::string_view value, std::string_view label);

bool setting_env_conflicts(std::string_view key, std::string_view value);
bool env_u64_differs(const char* name, std::string_view value);

// The theme key and the theme labels: the next theme in the cycle is drawn
// at once and its file value saved when the pane keeps local files. A failed
// save is ignored: the theme stays for this run.
void cycle_color_theme(PaneApp& app);

}  // namespace kelpyard::pane
