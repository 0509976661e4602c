// The settings overlay: five sections of the pane's preferences and status,
// one section at a time, in a compact form for small panes and a wide form
// with a section column. Editing the values belongs to the overlay's key
// handlers; this only draws them.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tui/style.h"

namespace kelpyard::pane {

inline constexpr std::size_t kSettingsCount = 33;
inline constexpr std::size_t kSettingsSectionCount = 5;

struct SettingsSection {
  std::string_view name;
  std::string_view description;
  std::span<const std::size_t> rows;  // settings numbers, in display order
};
const std::array<SettingsSection, kSettingsSectionCount>& settings_sections();
// Settings 0, 1, 3, 4, 5, 7, 8, 14, 15, 18 and 28 can be changed; the rest report status.
bool setting_is_control(std::size_t setting);
std::string_view setting_explanation(std::size_t setting);
// Green for "Saved locally...", else red when it mentions "failed", else gray.
tui::Color settings_notice_color(std::string_view notice);

struct SettingsScreenInputs {
  std::size_t section = 0;
  std::size_t highlight = 0;  // row within the section
  std::string_view notice;
  // The value text of a setting (0..32), as the pane shows it.
  std::function<std::string(std::size_t)> value;
};
// Width below 96 or height below 16: the compact form; otherwise the wide
// form with the section column in front.
std::vector<tui::Line> settings_screen_lines(const SettingsScreenInputs& in, std::size_t height, std::size_t width);
// The 22-column section list and "│ " laid in front of every wide-form line.
std::vector<tui::Line> settings_wide_lines(std::vector<tui::Line> lines, std::size_t section);

}  // namespace kelpyard::pane
