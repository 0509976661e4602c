#include "base/file_tail.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/files.h"
#include "base/sys.h"

namespace kelpyard::files {

ssize_t FdReadAt::read_at(char* into, size_t n, uint64_t offset) const {
  return ::pread(fd_, into, n, static_cast<off_t>(offset));
}

Result<size_t> read_full_at(const ReadAt& source, char* into, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = source.read_at(into + got, n - got, offset + got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(Error(os_error(errno)));
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

Result<size_t> read_full_at(int fd, char* into, size_t n, uint64_t offset) {
  return read_full_at(FdReadAt(fd), into, n, offset);
}

TailLines::TailLines(const ReadAt& source, uint64_t end, Options options)
    : fd_source_(-1), source_(source), options_(options), end_(end), lo_(end), cut_(end),
      block_(std::max<size_t>(options.first_block, 1)) {
  options_.largest_block = std::max(options_.largest_block, block_);
}

TailLines::TailLines(int fd, uint64_t end, Options options)
    : fd_source_(fd), source_(fd_source_), options_(options), end_(end), lo_(end), cut_(end),
      block_(std::max<size_t>(options.first_block, 1)) {
  options_.largest_block = std::max(options_.largest_block, block_);
}

// Reads the block before lo_ in front of the bytes still held. Only the
// bytes [lo_, cut_) are kept, at the front of buf_: the lines after cut_ were
// given already. One buffer, grown only when a block and what is held outgrow
// it; its bytes are overwritten, never zeroed.
Status TailLines::read_block() {
  const size_t n = static_cast<size_t>(std::min<uint64_t>(block_, lo_ - options_.begin));
  const size_t carry = static_cast<size_t>(cut_ - lo_);
  // Room for a held line of up to an eighth of a block beside the next one,
  // so a file of short lines does not grow the buffer at every block.
  if (buf_.capacity() < n + carry) {
    buf_.resize_and_overwrite(carry, [](char*, size_t size) { return size; });  // only what is held is moved
    buf_.reserve(n + std::max(carry, n / 8));
  }
  buf_.resize_and_overwrite(n + carry, [](char*, size_t size) { return size; });
  if (carry > 0) std::memmove(buf_.data() + n, buf_.data(), carry);
  Result<size_t> got = read_full_at(source_, buf_.data(), n, lo_ - n);
  if (!got) {
    done_ = true;
    return fail(std::move(got.error()));
  }
  if (*got < n) {
    done_ = true;
    shrank_ = true;
    return fail("the file shrank while it was read");
  }
  lo_ -= n;
  block_ = std::min(block_ * 2, options_.largest_block);
  return {};
}

Result<std::optional<TailLines::Line>> TailLines::next() {
  using Found = std::optional<Line>;
  if (done_) return Found();
  if (!started_) {
    started_ = true;
    if (end_ <= options_.begin) {
      done_ = true;
      return Found();
    }
    KY_TRY_VOID(read_block());
    // A final "\n" ends the last line.
    ended_next_ = buf_[static_cast<size_t>(cut_ - lo_) - 1] == '\n';
    if (ended_next_) --cut_;
  }
  while (true) {
    const size_t held = static_cast<size_t>(cut_ - lo_);
    if (const char* nl = sys::last_byte(buf_.data(), '\n', held)) {
      const size_t at = static_cast<size_t>(nl - buf_.data());
      Line line{std::string_view(nl + 1, held - at - 1), lo_ + at + 1, ended_next_, overlong_};
      if (line.text.size() > options_.longest_line) line.overlong = true;
      if (line.overlong) line.text = {};
      cut_ = lo_ + at;
      ended_next_ = true;
      overlong_ = false;
      return Found(line);
    }
    // No line starts among the bytes held: the one being gathered began
    // earlier. Past the longest line its bytes are let go.
    if (overlong_ || held > options_.longest_line) {
      overlong_ = true;
      cut_ = lo_;
    }
    if (lo_ == options_.begin) {
      done_ = true;
      if (!options_.begin_starts_line) return Found();
      Line line{std::string_view(buf_.data(), static_cast<size_t>(cut_ - lo_)), lo_, ended_next_, overlong_};
      if (line.overlong) line.text = {};
      return Found(line);
    }
    KY_TRY_VOID(read_block());
  }
}

}  // namespace kelpyard::files
