/*
 * Turns environment variables into typed settings, with a fallback for unset or unusable values.
 * Two functions gather these readings into plain structs for the views and the smoke render. The
 * name and colour rules are kept apart from their getenv calls, so they can be run on given
 * values.
 */
#include "pane/platform/env.h"

#include <cstdlib>

#include "base/process.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "maintenance/update_notice.h"

namespace kelpyard::pane {

bool env_bool(const char* name) {
  const char* v = std::getenv(name);
  // Must come first: building a string_view from a null pointer is undefined.
  if (!v) return false;
  const std::string_view s(v);
  return s == "1" || s == "on" || s == "yes" || s == "true";
}

std::uint16_t env_u16(const char* name, std::uint16_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !unicode::is_valid_utf8(v)) return fallback;
  const auto value = strings::parse_unsigned<std::uint16_t>(v, strings::LeadingPlus::allowed);
  // "0" parses but still gives the fallback, so a caller never gets zero unless its fallback is
  // zero.
  return value && *value != 0 ? *value : fallback;
}

std::string agent_display_name_from(const char* value) {
  // Trimming only tests for blankness; " Bob " keeps its spaces.
  if (value && unicode::is_valid_utf8(value) && !unicode::trim(value).empty()) return value;
  return "Codex";
}

std::string agent_display_name() { return agent_display_name_from(std::getenv("KELPYARD_AGENT_NAME")); }

bool true_color_from_colorterm(std::optional<std::string_view> value) {
  if (!value || !unicode::is_valid_utf8(*value)) return false;
  return *value == "truecolor" || *value == "24bit";
}

bool has_true_color() {
  // Initialised on the first call; later changes to COLORTERM go unnoticed.
  static const bool flag = [] {
    const char* v = std::getenv("COLORTERM");
    return true_color_from_colorterm(v ? std::optional<std::string_view>(v) : std::nullopt);
  }();
  return flag;
}

ViewSwitches view_switches_from_env() {
  ViewSwitches s;
  s.agent_name = agent_display_name();
  s.smoke_typing_demo = env_bool("KELPYARD_SMOKE_TYPING_DEMO");
  s.smoke_combined = env_bool("KELPYARD_SMOKE_COMBINED");
  s.true_color = has_true_color();
  s.update_check_off = update::update_check_switched_off(std::getenv("KELPYARD_UPDATE_CHECK"));
  return s;
}

SmokeRequest smoke_request_from_env() {
  SmokeRequest r;
  // Kept as text; nothing here checks the size's form.
  r.render_size = process::env_utf8("KELPYARD_SMOKE_RENDER");
  r.dock_rows = process::env_utf8("KELPYARD_SMOKE_DOCK_ROWS");
  r.svg = env_bool("KELPYARD_SMOKE_SVG");
  r.combined = env_bool("KELPYARD_SMOKE_COMBINED");
  return r;
}

}  // namespace kelpyard::pane
