// Small helpers the hooks files share (not part of their interface).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "base/error.h"
#include "base/files.h"
#include "base/json_fwd.h"
#include "base/out.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "hooks/hooks.h"

namespace kelpyard::hooks::detail {

namespace fs = std::filesystem;

inline std::string lossy(std::string_view s) { return unicode::sanitize_utf8(s); }
inline std::string path_text(const fs::path& p) { return lossy(p.native()); }

inline Error os_err(int err) { return Error(files::os_error(err)); }

inline std::unexpected<Error> fail_os(int err, std::string message) {
  return std::unexpected<Error>(os_err(err).context(std::move(message)));
}

// Messages name settings paths and the executable's path: filtered for the
// terminal. JSON documents go out through print_raw. Standard output goes
// through `out`, which keeps a failed write for the dispatch to report: a
// report that never arrived is no success.
inline void print(std::FILE* out, std::string_view text) {
  if (out == stdout) return out::print_text(text);
  const std::string safe = strings::terminal_safe(text);
  std::fwrite(safe.data(), 1, safe.size(), out);
}
inline void print_raw(std::FILE* out, std::string_view text) {
  if (out == stdout) return out::print_raw(text);
  std::fwrite(text.data(), 1, text.size(), out);
}

// A settings document with an empty "hooks" object.
json::Value empty_document();

// Printed when the user has disabled all hooks in the agent's settings.
inline std::string disabled_warning(Agent agent) {
  return fmt::format(
      "Warning: disableAllHooks is true. KelpYard preserved that preference, so {} hooks will not run until you "
      "re-enable hooks.\n",
      agent_word(agent));
}

}  // namespace kelpyard::hooks::detail
