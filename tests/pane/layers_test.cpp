// The sidecar's layers include only downward: platform < app < view < update,
// and none of them includes the command's body (pane/run.h) above them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelpyard::pane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLayers[] = {"platform", "app", "view", "update"};

// The layer's rank, or -1 for anything else.
int rank_of(std::string_view layer) {
  for (int i = 0; i < 4; ++i)
    if (layer == kLayers[i]) return i;
  return -1;
}

// Each "#include "pane/..."" line of a file: the path after "pane/".
std::vector<std::string> pane_includes(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  const std::string prefix = "#include \"pane/";
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size(), line.find('"', prefix.size()) - prefix.size()));
  return out;
}

TEST(PaneLayers, NoLayerIncludesAHigherOne) {
  const fs::path root = fs::path(KELPYARD_SOURCE_DIR) / "src" / "pane";
  ASSERT_TRUE(fs::is_directory(root)) << root;
  std::size_t files = 0;
  for (const char* layer : kLayers) {
    for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
      const fs::path& file = entry.path();
      if (file.extension() != ".h" && file.extension() != ".cpp") continue;
      ++files;
      for (const std::string& included : pane_includes(file)) {
        const std::string target = included.substr(0, included.find('/'));
        EXPECT_NE(included, "run.h") << file << " includes the command's body";
        EXPECT_LE(rank_of(target), rank_of(layer)) << file << " includes pane/" << included;
      }
    }
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace kelpyard::pane
