// Small helpers the hooks files share (not part of their interface).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include <fmt/core.h>

#include "base/files.h"
#include "base/json.h"
#include "base/unicode.h"
#include "hooks/hooks.h"

namespace kelpyard::hooks::detail {

namespace fs = std::filesystem;

// Unicode White_Space, decoded by hand: the recorder runs on every agent event
// and stays clear of anything heavier than the C library.
inline size_t white_space_len_at(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned c0 = b(0);
  if ((c0 >= 0x09 && c0 <= 0x0D) || c0 == 0x20) return 1;
  if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c0 == 0xE2 && b(1) == 0x80) {
    unsigned c2 = b(2);
    if ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// The length of the White_Space character that ends s, or 0.
inline size_t white_space_len_before(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    size_t at = s.size() - len;
    if (white_space_len_at(s, at) == len) return len;
  }
  return 0;
}

inline std::string_view trim_ws(std::string_view s) {
  while (size_t n = white_space_len_at(s, 0)) s.remove_prefix(n);
  while (size_t n = white_space_len_before(s)) s.remove_suffix(n);
  return s;
}

inline bool is_blank(std::string_view s) { return trim_ws(s).empty(); }

inline std::string lossy(std::string_view s) { return unicode::sanitize_utf8(s); }
inline std::string path_text(const fs::path& p) { return lossy(p.native()); }

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

inline Error os_err(int err) { return Error(files::os_error(err)); }

inline std::unexpected<Error> fail_os(int err, std::string message) {
  return std::unexpected<Error>(os_err(err).context(std::move(message)));
}

inline void print(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

// A settings document with an empty "hooks" object.
inline json::Value empty_document() {
  json::Value root = json::Value::object();
  root["hooks"] = json::Value::object();
  return root;
}

// Printed when the user has disabled all hooks in the agent's settings.
inline std::string disabled_warning(Agent agent) {
  return fmt::format(
      "Warning: disableAllHooks is true. KelpYard preserved that preference, so {} hooks will not run until you "
      "re-enable hooks.\n",
      agent_word(agent));
}

}  // namespace kelpyard::hooks::detail
