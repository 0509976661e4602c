#include "base/file_tail.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace kelpyard::files {
namespace {

// A file in memory whose reads are as awkward as the kernel may make them:
// every other call is interrupted, and none gives more than `most` bytes.
class Stuttering final : public ReadAt {
 public:
  Stuttering(std::string bytes, size_t most) : bytes_(std::move(bytes)), most_(most) {}
  ssize_t read_at(char* into, size_t n, uint64_t offset) const override {
    ++calls_;
    if (calls_ % 2 == 1) {
      errno = EINTR;
      return -1;
    }
    largest_ask_ = std::max(largest_ask_, n);
    if (offset >= bytes_.size()) return 0;
    const size_t k = std::min({n, most_, bytes_.size() - static_cast<size_t>(offset)});
    std::memcpy(into, bytes_.data() + offset, k);
    return static_cast<ssize_t>(k);
  }
  size_t largest_ask() const { return largest_ask_; }

 private:
  std::string bytes_;
  size_t most_;
  mutable size_t calls_ = 0;
  mutable size_t largest_ask_ = 0;
};

class Failing final : public ReadAt {
 public:
  ssize_t read_at(char*, size_t, uint64_t) const override {
    errno = EIO;
    return -1;
  }
};

struct Got {
  std::string text;
  uint64_t offset;
  bool ended;
  bool overlong;
  bool operator==(const Got&) const = default;
};

void PrintTo(const Got& g, std::ostream* os) {
  *os << ::testing::PrintToString(g.text) << "@" << g.offset << (g.ended ? "" : " unended")
      << (g.overlong ? " overlong" : "");
}

std::vector<Got> all_lines(TailLines& tail) {
  std::vector<Got> out;
  while (true) {
    auto line = tail.next();
    EXPECT_TRUE(line.has_value()) << line.error().message();
    if (!line || !*line) return out;
    out.push_back({std::string((*line)->text), (*line)->offset, (*line)->ended, (*line)->overlong});
  }
}

// The lines of text[begin..] split forwards, newest first: what the reader
// must find walking backwards.
std::vector<Got> split_forwards(std::string_view text, size_t begin, bool starts, size_t longest) {
  std::vector<Got> out;
  size_t pos = begin;
  if (!starts) {
    const size_t nl = text.find('\n', begin);
    if (nl == std::string_view::npos) return out;
    pos = nl + 1;
  }
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const size_t stop = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(pos, stop - pos);
    const bool overlong = line.size() > longest;
    out.push_back({overlong ? std::string() : std::string(line), pos, nl != std::string_view::npos, overlong});
    pos = stop + 1;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Every range of every file, read in blocks of every size through reads cut
// short and interrupted, gives the lines a forward split gives: whole lines
// only, the last one unended when no "\n" follows it, an empty file none.
TEST(FileTail, GivesTheLinesOfAForwardSplitNewestFirst) {
  const std::vector<std::string> files = {"",          "\n",          "\n\n",         "a",
                                          "a\n",       "ab\ncd",      "ab\ncd\n",     "\nab\n\ncd\n\n",
                                          "one\r\ntwo\r\n", "x\nyy\nzzz\nwwww\nvvvvv\n", "long line without end"};
  for (const std::string& file : files) {
    for (size_t begin = 0; begin <= file.size(); ++begin) {
      for (bool starts : {true, false}) {
        for (size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{4096}}) {
          for (size_t most : {size_t{1}, size_t{7}}) {
            SCOPED_TRACE(::testing::PrintToString(file) + " begin=" + std::to_string(begin) + " starts=" +
                         std::to_string(starts) + " block=" + std::to_string(block) + " most=" + std::to_string(most));
            const Stuttering source(file, most);
            TailLines tail(source, file.size(),
                           {.begin = begin, .begin_starts_line = starts, .first_block = block, .largest_block = block * 2});
            EXPECT_EQ(all_lines(tail), split_forwards(file, begin, starts, size_t{64} << 20));
            EXPECT_FALSE(tail.shrank());
          }
        }
      }
    }
  }
}

// A line longer than the longest is given as one, at its offset, without its
// text, and the reader never asks for more than a block at a time.
TEST(FileTail, PassesOverAnOverlongLineWithoutHoldingIt) {
  const std::string huge(1000, 'h');
  for (const std::string& file : {"a\n" + huge + "\nb\n", huge + "\nb", "a\n" + huge, huge, "tiny\nsmall\n" + huge + "\n"}) {
    for (size_t block : {size_t{3}, size_t{64}, size_t{4096}}) {
      SCOPED_TRACE(std::to_string(file.size()) + " block=" + std::to_string(block));
      const Stuttering source(file, 4096);
      TailLines tail(source, file.size(), {.longest_line = 10, .first_block = block, .largest_block = block});
      EXPECT_EQ(all_lines(tail), split_forwards(file, 0, true, 10));
      EXPECT_LE(source.largest_ask(), block);
    }
  }
}

// A real descriptor gives the same, and a file that shrinks under the reader
// (emptied by a reset meanwhile) is an error that says so.
TEST(FileTail, ReadsADescriptorAndNoticesAFileThatShrank) {
  const testing::TempDir dir;
  const auto path = dir.path / "log";
  const std::string text = "first\nsecond\nthird";
  testing::write_file(path, text);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    TailLines tail(fd, text.size(), {.first_block = 4});
    EXPECT_EQ(all_lines(tail), split_forwards(text, 0, true, 100));
  }
  {
    // Told of more bytes than the file holds.
    TailLines tail(fd, text.size() + 10, {.first_block = 4});
    auto line = tail.next();
    ASSERT_FALSE(line.has_value());
    EXPECT_TRUE(tail.shrank());
    EXPECT_NE(line.error().message().find("shrank"), std::string::npos);
    auto after = tail.next();  // done after an error
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(after->has_value());
  }
  ::close(fd);
}

TEST(FileTail, AFailedReadIsAnErrorThatIsNoShrinking) {
  const Failing source;
  TailLines tail(source, 100, {});
  auto line = tail.next();
  ASSERT_FALSE(line.has_value());
  EXPECT_FALSE(tail.shrank());
  char buf[4];
  EXPECT_FALSE(read_full_at(source, buf, sizeof buf, 0).has_value());
}

// The positioned read completes short and interrupted reads, and gives fewer
// bytes only where the file ends.
TEST(FileTail, ReadFullAtCompletesShortReadsUpToTheEnd) {
  const Stuttering source("0123456789", 1);
  std::string buf(6, '\0');
  auto got = read_full_at(source, buf.data(), buf.size(), 2);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 6u);
  EXPECT_EQ(buf, "234567");
  got = read_full_at(source, buf.data(), buf.size(), 7);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 3u);
  EXPECT_EQ(buf.substr(0, 3), "789");
  got = read_full_at(source, buf.data(), buf.size(), 10);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 0u);
}

}  // namespace
}  // namespace kelpyard::files
