#include "base/path_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kelpyard {
namespace {

namespace fs = std::filesystem;

// The text must be exactly what std::filesystem::path's operator/ builds from
// the same parts, since both name the same files.
TEST(PathText, JoinsAsFilesystemPathDoes) {
  const std::vector<std::vector<std::string>> cases = {
      {"/home/u", ".codex", "kelpyard"},
      {"/home/u/", ".codex"},
      {"/", ".codex"},
      {"", ".codex", "kelpyard"},
      {"rel/dir", "x.tsv"},
      {"/a//b//", "c"},
      {" /d x ", "events.tsv"},
      {"/data", "caf\xC3\xA9"},
  };
  for (const auto& parts : cases) {
    fs::path expected(parts[0]);
    for (size_t i = 1; i < parts.size(); ++i) expected /= parts[i];
    char buf[256];
    PathText text(buf);
    text.append(parts[0]);
    for (size_t i = 1; i < parts.size(); ++i) text.join(parts[i]);
    ASSERT_TRUE(text.fits()) << expected;
    EXPECT_EQ(std::string(text.c_str()), expected.native()) << expected;
    EXPECT_EQ(text.size(), expected.native().size());
  }
}

// A short buffer keeps counting, so a retry with the reported size holds the
// whole text; nothing is written past the buffer.
TEST(PathText, ShortBufferReportsTheSizeToRetryWith) {
  const std::string home(40, 'h');
  for (size_t capacity : {0u, 1u, 10u, 40u, 41u, 50u, 51u}) {
    std::string guard(capacity + 8, '#');
    PathText text(std::span<char>(guard.data(), capacity));
    text.append(home);
    text.join("kelpyard");
    EXPECT_EQ(text.size(), home.size() + 1 + 8) << capacity;
    EXPECT_EQ(text.fits(), capacity > text.size()) << capacity;
    EXPECT_EQ(guard.substr(capacity), std::string(8, '#')) << capacity;

    std::string large(text.size() + 1, '\0');
    PathText again(large);
    again.append(home);
    again.join("kelpyard");
    ASSERT_TRUE(again.fits());
    EXPECT_EQ(std::string(again.c_str()), home + "/kelpyard");
  }
}

}  // namespace
}  // namespace kelpyard
