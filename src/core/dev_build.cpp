/*
 * Decides whether an executable path belongs to a development build, and gives the reason as text.
 * reason() walks from the executable's folder up to the root, looking in each folder first for
 * this project's CMake cache and then for its sources. Only when no folder matches does it test
 * the path text itself.
 */
#include "core/dev_build.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "base/files.h"
#include "base/unicode.h"

namespace kelpyard::dev_build {

namespace fs = std::filesystem;

namespace {

// Build files are small; a larger one is not ours.
constexpr size_t kCap = 4 << 20;

bool file_holds(const fs::path& file, auto&& test) {
  // A missing file, a failed read or a file that isn't regular counts as no match, so the walk
  // goes on to the next folder.
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  auto text = files::read_regular_file(file, kCap);
  return text && test(*text);
}

bool our_cache(const fs::path& dir) {
  return file_holds(dir / "CMakeCache.txt", [](const std::string& text) {
    // The whole line has to match, at the start of the text or after a newline, so a name such as
    // kelpyard-tools is not taken for this project.
    return text.starts_with("CMAKE_PROJECT_NAME:STATIC=kelpyard\n") ||
           text.find("\nCMAKE_PROJECT_NAME:STATIC=kelpyard\n") != std::string::npos;
  });
}

// `project(kelpyard` with any spacing and letter case CMake accepts.
bool our_sources(const fs::path& dir) {
  return file_holds(dir / "CMakeLists.txt", [](const std::string& text) {
    std::string lower = unicode::ascii_lower(text);
    for (size_t at = lower.find("project"); at != std::string::npos; at = lower.find("project", at + 1)) {
      // Skips a hit that is the tail of a longer word, as in my_project(.
      if (at > 0 && (std::isalnum(static_cast<unsigned char>(lower[at - 1])) || lower[at - 1] == '_')) continue;
      size_t i = at + 7;
      while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
      if (i >= lower.size() || lower[i] != '(') continue;
      ++i;
      while (i < lower.size() && std::isspace(static_cast<unsigned char>(lower[i]))) ++i;
      std::string_view rest = std::string_view(lower).substr(i);
      // The name must end after its 8 letters: "kelpyard)" and "kelpyard VERSION" match,
      // "kelpyard_tools" does not.
      if (rest.starts_with("kelpyard") &&
          (rest.size() == 8 || std::isspace(static_cast<unsigned char>(rest[8])) || rest[8] == ')'))
        return true;
    }
    return false;
  });
}

}  // namespace

std::optional<std::string> reason(const fs::path& exe) {
  // Only a path from the root says where the executable lives; a relative
  // one would be read against whatever folder we run in.
  const fs::path absolute = exe.is_absolute() ? exe.lexically_normal() : fs::path();
  // A relative path gives an empty folder here, so the loop is skipped. The root is its own
  // parent, which is why the break is needed to end the walk.
  for (fs::path dir = absolute.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (our_cache(dir)) return fmt::format("inside the kelpyard build folder {}", dir.string());
    if (our_sources(dir)) return fmt::format("inside the kelpyard source checkout {}", dir.string());
    if (dir == dir.parent_path()) break;
  }
  std::string text = unicode::ascii_lower(unicode::sanitize_utf8(exe.string()));
  std::replace(text.begin(), text.end(), '\\', '/');
  for (std::string_view marker : {"target/debug", "target/release"})
    if (text.find(fmt::format("/{}/", marker)) != std::string::npos)
      return fmt::format("inside a {} build folder", marker);
  return std::nullopt;
}

}  // namespace kelpyard::dev_build
