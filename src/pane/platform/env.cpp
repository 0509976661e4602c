#include "pane/platform/env.h"

#include <cstdlib>

#include "base/unicode.h"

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

}  // namespace kelpyard::pane
