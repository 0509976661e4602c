// The sidecar's layers include only downward: platform < app < view < update,
// and none of them includes the command's body (pane/run.h) above them. The
// state changes only in the update step: below it PaneApp's members are const
// (construction aside).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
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

// Each definition "PaneApp::name(...)" of a file: the name, and whether the
// signature up to its body is const.
std::vector<std::pair<std::string, bool>> member_definitions(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  std::vector<std::pair<std::string, bool>> out;
  const std::string marker = " PaneApp::";
  for (std::size_t at = all.find(marker); at != std::string::npos; at = all.find(marker, at + 1)) {
    const std::size_t line_start = all.rfind('\n', at) + 1;
    // A definition starts its line with its return type; calls are indented.
    if (line_start == at || all[line_start] == ' ') continue;
    const std::size_t name_start = at + marker.size();
    const std::size_t open = all.find('(', name_start);
    const std::size_t body = all.find('{', open);
    const std::size_t semicolon = all.find(';', open);
    if (open == std::string::npos || body == std::string::npos || semicolon < body) continue;
    const std::string signature = all.substr(open, body - open);
    const std::size_t close = signature.rfind(')');
    out.emplace_back(all.substr(name_start, open - name_start),
                     signature.find("const", close) != std::string::npos);
  }
  return out;
}

TEST(PaneLayers, OnlyTheUpdateStepDefinesMembersThatChangeTheState) {
  const fs::path root = fs::path(KELPYARD_SOURCE_DIR) / "src" / "pane";
  std::size_t members = 0;
  for (const char* layer : {"platform", "app", "view"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
      if (entry.path().extension() != ".cpp") continue;
      for (const auto& [name, is_const] : member_definitions(entry.path())) {
        ++members;
        EXPECT_TRUE(is_const || name == "new_with_backend") << entry.path() << " defines PaneApp::" << name;
      }
    }
  }
  EXPECT_GT(members, 0u);
}

}  // namespace
}  // namespace kelpyard::pane
