// The one reader of an append-only file's tail: its lines newest first, read
// back from a given end in blocks, so a reader that wants the last few lines
// pays for them and not for the file's length. Also the positioned read that
// rides out interrupted and short reads, for the forward readers beside it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelpyard::files {

// Where the bytes come from. A descriptor by default (FdReadAt); tests put a
// source that interrupts and shortens its reads.
class ReadAt {
 public:
  virtual ~ReadAt() = default;
  // One pread(2): the bytes read, 0 at the end, -1 with errno set.
  virtual ssize_t read_at(char* into, size_t n, uint64_t offset) const = 0;
};

class FdReadAt final : public ReadAt {
 public:
  explicit FdReadAt(int fd) : fd_(fd) {}
  ssize_t read_at(char* into, size_t n, uint64_t offset) const override;

 private:
  int fd_;
};

// Reads the bytes [offset, offset + n) into `into`, through interrupted and
// short reads: the count read, less than `n` only where the file ends.
Result<size_t> read_full_at(const ReadAt& source, char* into, size_t n, uint64_t offset);
Result<size_t> read_full_at(int fd, char* into, size_t n, uint64_t offset);

// The lines of the bytes [begin, end) of a file, newest first. A line ends at
// "\n", which its text leaves out ("\r" stays); a final "\n" ends the last
// line rather than starting an empty one, and text after the last "\n" is a
// line that is not `ended`. The first line of the range is whole only when a
// line starts at `begin` (`begin_starts_line`: 0, or a known line start);
// otherwise its piece is not given. A line longer than `longest_line` is
// given `overlong`, without its text, and its bytes are never held. A file
// found shorter than `end` is an error, and `shrank()` says so.
class TailLines {
 public:
  struct Line {
    std::string_view text;  // valid until the next call to next()
    uint64_t offset = 0;    // where the line begins
    bool ended = true;      // a "\n" follows it
    bool overlong = false;
  };
  struct Options {
    uint64_t begin = 0;
    bool begin_starts_line = true;
    size_t longest_line = size_t{64} << 20;
    // Blocks start at the first size and double up to the largest.
    size_t first_block = size_t{4} << 10;
    size_t largest_block = size_t{1} << 20;
  };

  TailLines(const ReadAt& source, uint64_t end, Options options);
  TailLines(int fd, uint64_t end, Options options);
  TailLines(const TailLines&) = delete;
  TailLines& operator=(const TailLines&) = delete;

  // The next older line; none once the range is done.
  Result<std::optional<Line>> next();
  bool shrank() const { return shrank_; }

 private:
  Status read_block();

  FdReadAt fd_source_;
  const ReadAt& source_;
  Options options_;
  uint64_t end_;
  uint64_t lo_;   // the file offset of buf_[0]
  uint64_t cut_;  // where the next line to give ends (its "\n", or the end)
  size_t block_;
  std::string buf_;  // from the bytes [lo_, cut_) on, those not yet given
  bool started_ = false;
  bool ended_next_ = true;  // whether the next line to give is ended
  bool overlong_ = false;   // the line being gathered is past longest_line
  bool done_ = false;
  bool shrank_ = false;
};

}  // namespace kelpyard::files
