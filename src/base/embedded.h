// Content compiled into the executable from data/ (see cmake/embed.cmake).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace kelpyard::embedded {

struct File {
  std::string_view path;  // relative to data/, with "/" separators
  std::string_view data;
};

// Every embedded file, sorted by path.
const std::vector<File>& files();
// The file at exactly this path, if embedded.
std::optional<std::string_view> find(std::string_view path);

}  // namespace kelpyard::embedded
