/*
 * Scans the embedded files for an exact path match.
 */
#include "base/embedded.h"

namespace kelpyard::embedded {

std::optional<std::string_view> find(std::string_view path) {
  for (const auto& f : files())
    if (f.path == path) return f.data;
  // A matching empty file gives an empty view instead.
  return std::nullopt;
}

}  // namespace kelpyard::embedded
