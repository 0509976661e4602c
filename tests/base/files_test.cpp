#include "base/files.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "support/scratch.h"

namespace kelpyard::files {
namespace {

using testing::TempDir;

mode_t mode_of(const fs::path& p) {
  struct stat st;
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(Files, PrivateAtomicWriteReplacesAndLeavesNoTemp) {
  TempDir t;
  auto target = t.path / "sub" / "dir" / "x.json";
  ASSERT_TRUE(write_private_atomic(target, "one"));
  ASSERT_TRUE(write_private_atomic(target, "two"));
  EXPECT_EQ(*read_file(target), "two");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(t.path / "sub" / "dir"), 0700u);
  int entries = 0;
  for (auto& e : fs::directory_iterator(t.path / "sub" / "dir")) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(Files, AtomicWriteFailureRemovesTemp) {
  TempDir t;
  auto target = t.path / "d";
  fs::create_directory(target / "");
  fs::create_directory(target / "inner");  // renaming a file over a non-empty directory fails
  auto r = write_private_atomic(target, "x");
  EXPECT_FALSE(r);
  int entries = 0;
  for (auto& e : fs::directory_iterator(t.path)) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(Files, ConcurrentAppendsNeverInterleave) {
  TempDir t;
  auto file = t.path / "log.jsonl";
  const int kProcs = 8, kLines = 200;
  for (int p = 0; p < kProcs; ++p) {
    if (::fork() == 0) {
      std::string line(300, static_cast<char>('a' + p));
      for (int i = 0; i < kLines; ++i) (void)append_line(file, line);
      ::_exit(0);
    }
  }
  for (int p = 0; p < kProcs; ++p) ::wait(nullptr);
  auto text = *read_file(file);
  size_t count = 0, pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    std::string line = text.substr(pos, nl - pos);
    ASSERT_EQ(line.size(), 300u);
    EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos);
    ++count;
    pos = nl + 1;
  }
  EXPECT_EQ(count, static_cast<size_t>(kProcs * kLines));
}

TEST(Files, AppendFailuresCarryTheCallersContext) {
  TempDir t;
  fs::create_directory(t.path / "dir");
  const AppendContext mine{.open = "failed to open log", .write = "failed to write log"};
  struct Case {
    fs::path file;
    AppendContext context;
    std::string message;
  };
  const Case cases[] = {
      {t.path / "dir", {}, "failed to open " + (t.path / "dir").string()},
      {t.path / "dir", mine, "failed to open log " + (t.path / "dir").string()},
      {"/dev/full", {}, "failed to append to /dev/full"},
      {"/dev/full", mine, "failed to write log /dev/full"},
  };
  for (const auto& c : cases) {
    auto r = append_line(c.file, "x", kDefaultFile, c.context);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_THAT(r.error().root(), ::testing::EndsWith(")")) << "the operating system's error sits under the context";
    EXPECT_EQ(r.error().chain().size(), 2u);
  }
}

TEST(Files, CreateNewNeverClobbers) {
  TempDir t;
  auto f = t.path / "b";
  EXPECT_TRUE(*create_new(f, "first"));
  EXPECT_FALSE(*create_new(f, "second"));
  EXPECT_EQ(*read_file(f), "first");
}

TEST(Files, ReadCapAndMissing) {
  TempDir t;
  auto f = t.path / "big";
  ASSERT_TRUE(write_private_atomic(f, std::string(100, 'x')));
  EXPECT_FALSE(read_file(f, 99));
  EXPECT_TRUE(read_file(f, 100));
  EXPECT_FALSE(*read_file_if_exists(t.path / "none"));
  EXPECT_FALSE(read_file(t.path / "none"));
}

}  // namespace
}  // namespace kelpyard::files
