#include "pane/platform/env.h"

#include <cstdlib>

#include "base/unicode.h"
#include "pane/view/theme.h"

namespace kelpyard::pane {

bool env_bool(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return false;
  const std::string_view s(v);
  return s == "1" || s == "on" || s == "yes" || s == "true";
}

std::string agent_display_name_from(const char* value) {
  if (value && unicode::is_valid_utf8(value) && !unicode::trim(value).empty()) return value;
  return "Codex";
}

std::string agent_display_name() { return agent_display_name_from(std::getenv("KELPYARD_AGENT_NAME")); }

bool has_true_color() {
  static const bool flag = [] {
    const char* v = std::getenv("COLORTERM");
    return true_color_from_colorterm(v ? std::optional<std::string_view>(v) : std::nullopt);
  }();
  return flag;
}

bool update_check_off_from(const char* value) {
  if (!value) return false;
  std::string t = value;
  auto b = t.find_first_not_of(" \t\r\n");
  auto e = t.find_last_not_of(" \t\r\n");
  t = b == std::string::npos ? "" : t.substr(b, e - b + 1);
  for (char& ch : t)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return t == "0" || t == "no" || t == "off" || t == "false";
}

ViewSwitches view_switches_from_env() {
  ViewSwitches s;
  s.agent_name = agent_display_name();
  s.smoke_typing_demo = env_bool("KELPYARD_SMOKE_TYPING_DEMO");
  s.smoke_combined = env_bool("KELPYARD_SMOKE_COMBINED");
  s.true_color = has_true_color();
  s.update_check_off = update_check_off_from(std::getenv("KELPYARD_UPDATE_CHECK"));
  return s;
}

}  // namespace kelpyard::pane
