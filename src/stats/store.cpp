#include "stats/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <limits>
#include <new>

#include <fmt/core.h>

#include "base/file_tail.h"
#include "base/files.h"
#include "base/lock_wait.h"
#include "base/out.h"
#include "base/unicode.h"
#include "core/storage.h"
#include "base/strings.h"

namespace kelpyard::stats {

namespace fs = std::filesystem;
using activity::ActivityResult;

namespace {

using files::Fd;

Error os_error_ctx(int err, std::string message) { return Error(files::os_error(err)).context(std::move(message)); }

using strings::is_ascii_space;

// Drops leading U+FEFF characters, then Unicode white space at both ends.
std::string_view clean_line(std::string_view line) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (line.starts_with(kBom)) line.remove_prefix(kBom.size());
  line = strings::trim_ascii_space(line);
  if (line.empty()) return line;
  // Rare: non-ASCII at an edge may be white space such as U+00A0 or U+3000.
  if (static_cast<unsigned char>(line.front()) >= 0x80 || static_cast<unsigned char>(line.back()) >= 0x80) {
    std::string trimmed = unicode::trim(line);
    if (trimmed.size() == line.size()) return line;
    size_t off = line.find(trimmed);
    if (off == std::string_view::npos) return line;
    return clean_line(line.substr(off, trimmed.size()));
  }
  return line;
}

// The local calendar date of a record, or nothing when its time is beyond any
// date the calendar code represents (the last second of year 262142).
std::optional<time::LocalDate> record_date(uint64_t ts) {
  constexpr uint64_t kLastRepresentable = 8210266876799;
  if (ts > kLastRepresentable) return std::nullopt;
  return time::local_date(static_cast<int64_t>(ts));
}

// stat(2) of the results file: nothing when nothing is there (no results
// yet). Any other failure, such as a directory above it that may not be
// searched, is an error: a history that cannot be looked at is not empty.
Result<std::optional<struct stat>> look_up(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) == 0) return std::optional<struct stat>(st);
  if (errno == ENOENT || errno == ENOTDIR) return std::optional<struct stat>();
  return fail(Error(files::os_error(errno)));
}

}  // namespace

Result<bool> results_file_present(const fs::path& file) {
  const std::optional<struct stat> st = KY_TRY_CTX(look_up(file), "failed to open {}", file.string());
  return st.has_value();
}

Result<fs::path> stats_path() {
  fs::path dir = KY_TRY(storage::data_dir());
  return dir / "stats.jsonl";
}

Status append_result(const ActivityResult& record) {
  fs::path path = KY_TRY(stats_path());
  fs::path dir = path.parent_path();
  if (auto made = files::create_dir_all(dir, files::kPrivateDir); !made)
    return fail(std::move(made.error()).context(fmt::format("failed to create stats directory {}", dir.string())));
  // Text and newline in one write: concurrent appenders never share a line.
  return files::append_line(path, record.to_json(), 0666,
                            {.open = "failed to open stats file",
                             .write = "failed to append to stats file",
                             .close = "failed to append to stats file"});
}

namespace {

// The rules every reader shares for one line of the file (newline removed):
// its JSON text without a final "\r", byte-order marks and surrounding white
// space, empty for a blank line; nothing for a line that is not UTF-8 (a
// write cut inside a character), which is damaged like any other unreadable
// line: skipped and counted, never fatal to the history.
std::optional<std::string_view> line_text(std::string_view line) {
  if (!unicode::is_valid_utf8(line)) return std::nullopt;
  if (line.ends_with('\r')) line.remove_suffix(1);
  return clean_line(line);
}

// What one line of the file is.
enum class LineKind : std::uint8_t { record, blank, damaged };

LineKind read_line_kind(std::string_view line, ActivityResult& record) {
  const std::optional<std::string_view> text = line_text(line);
  if (!text) return LineKind::damaged;
  if (text->empty()) return LineKind::blank;
  return ActivityResult::read_json(*text, record) ? LineKind::record : LineKind::damaged;
}

// One line's record appended to `out`; 1 when the line was damaged (not
// blank, yet no record), else 0.
uint64_t parse_checked_line(std::string_view line, std::vector<ActivityResult>& out) {
  const std::optional<std::string_view> text = line_text(line);
  if (!text) return 1;
  if (text->empty()) return 0;
  // Read in place: a record is large, so it is built where it stays.
  if (ActivityResult::read_json(*text, out.emplace_back())) return 0;
  out.pop_back();
  return 1;
}

// Asks the kernel to back a large list just reserved with huge pages: one
// page fault per 2 MiB instead of one per 4 KiB. First touching the memory of
// 100,000 records is otherwise most of the cost of reading them. A hint only.
template <typename T>
void advise_huge_pages(const std::vector<T>& list) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  auto begin = reinterpret_cast<uintptr_t>(list.data());
  auto end = begin + list.capacity() * sizeof(T);
  begin = (begin + kHuge - 1) & ~(kHuge - 1);
  end &= ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)list;
#endif
}

// The shortest line that can hold a record: {"ts_unix":0}.
constexpr size_t kShortestRecord = 13;

// How many lines of the file could hold a record, counted through `buf`: an
// upper bound that sizes the result once. One more pass over pages the cache
// already holds costs far less than growing a vector of large records.
Result<size_t> count_record_lines(int fd, std::string& buf) {
  uint64_t offset = 0;
  size_t count = 0;
  uint64_t line_start = 0;
  while (true) {
    const size_t n = KY_TRY(files::read_full_at(fd, buf.data(), buf.size(), offset));
    if (n == 0) break;
    const char* p = buf.data();
    const char* end = p + n;
    while (const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) {
      uint64_t at = offset + static_cast<uint64_t>(nl - buf.data());
      if (at - line_start >= kShortestRecord) ++count;
      line_start = at + 1;
      p = nl + 1;
    }
    offset += n;
  }
  if (offset - line_start >= kShortestRecord) ++count;
  return count;
}

// Every line of `text` in order; returns the number of damaged lines.
uint64_t parse_all_lines(std::string_view text, std::vector<ActivityResult>& out) {
  if (text.empty()) return 0;
  if (text.ends_with('\n')) text.remove_suffix(1);
  uint64_t damaged = 0;
  size_t pos = 0;
  while (true) {
    size_t nl = text.find('\n', pos);
    damaged += parse_checked_line(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos), out);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return damaged;
}

// Reads up to `want` bytes at `offset`; fewer only at the end of the file.
Result<std::string> read_range(int fd, uint64_t offset, uint64_t want) {
  std::string text(static_cast<size_t>(want), '\0');
  text.resize(KY_TRY(files::read_full_at(fd, text.data(), text.size(), offset)));
  return text;
}

// Where the last whole line of the file's first `size` bytes ends (0: none),
// found by reading back from there a block at a time: the start of the newest
// line when no "\n" ends it. No line is held (every one is overlong).
Result<uint64_t> end_of_last_line(int fd, uint64_t size) {
  files::TailLines lines(fd, size, {.longest_line = 0, .first_block = 64 * 1024, .largest_block = 64 * 1024});
  const auto newest = KY_TRY(lines.next());
  if (!newest) return uint64_t{0};
  return newest->ended ? size : newest->offset;
}

// Copies the first `length` bytes of `from` to `to`; false with errno set on
// a failed read or write (a file that ends early is a failed read).
bool copy_range(int from, uint64_t length, int to) {
  std::string buffer(static_cast<size_t>(std::min<uint64_t>(length, 1 << 20)), '\0');
  uint64_t done = 0;
  while (done < length) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - done));
    // A failed read leaves its errno; an early end is an I/O error.
    const Result<size_t> n = files::read_full_at(from, buffer.data(), want, done);
    if (!n) return false;
    if (*n < want) {
      errno = EIO;
      return false;
    }
    for (size_t put = 0; put < want;) {
      const ssize_t w = ::write(to, buffer.data() + put, want - put);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      put += static_cast<size_t>(w);
    }
    done += want;
  }
  return true;
}

}  // namespace

Result<std::vector<ActivityResult>> parse_records(std::string_view text, uint64_t last, uint64_t* damaged) {
  if (last == 0) return fail("last must be greater than 0");
  if (damaged) *damaged = 0;
  if (text.empty()) return std::vector<ActivityResult>{};
  // Lines split at "\n"; a final "\n" ends the last line rather than starting
  // an empty one. Walk back from the end to the start of the window.
  std::string_view body = text;
  if (body.ends_with('\n')) body.remove_suffix(1);
  size_t start = 0;
  size_t end = body.size();  // end of the line being counted
  uint64_t lines = 0;
  for (uint64_t k = 0; k < last; ++k, ++lines) {
    if (end == 0) {
      start = 0;
      break;
    }
    size_t nl = body.rfind('\n', end - 1);
    if (nl == std::string_view::npos) {
      start = 0;
      break;
    }
    start = nl + 1;
    end = nl;
  }
  std::vector<ActivityResult> out;
  out.reserve(static_cast<size_t>(std::min<uint64_t>(lines + 1, last)));
  const uint64_t skipped = parse_all_lines(text.substr(start), out);
  if (damaged) *damaged = skipped;
  return out;
}

namespace {

// A line longer than this holds no record that was ever written: it is
// passed over as damaged without being held in memory.
constexpr size_t kLongestLine = files::kDefaultReadCap;

// What an over-long line is handed on as: damaged to every reader (not UTF-8).
constexpr std::string_view kOverlongLine = "\xff";

// Streams the file from its current offset, which is `from`, through one
// reused buffer rather than loading it whole, calling
// `on_line(offset, line, ended, after)` for every line (newline removed;
// `ended` is false only for a last line without one; `after` is the offset
// just past it and its newline). Gives the file offset just past the last
// byte read. Lines are not judged here: a damaged one is the caller's to
// skip. A line longer than kLongestLine comes as kOverlongLine.
template <typename OnLine>
Result<uint64_t> scan_lines(int fd, uint64_t from, OnLine&& on_line, std::string& buf,
                            uint64_t until = std::numeric_limits<uint64_t>::max()) {
  size_t filled = 0;     // bytes of buf holding file data
  uint64_t base = from;  // file offset of buf[0]
  bool overlong = false;  // the line being read is past kLongestLine: its bytes are let go
  uint64_t overlong_at = 0;  // where it began
  while (true) {
    if (filled == buf.size()) {
      if (buf.size() < kLongestLine) {
        buf.resize(std::min(buf.size() * 2, kLongestLine));  // one line longer than the buffer
      } else {
        if (!overlong) overlong_at = base;
        overlong = true;
        base += filled;
        filled = 0;
      }
    }
    const uint64_t left = until - (base + filled);
    if (left == 0) break;
    ssize_t n = ::read(fd, buf.data() + filled, static_cast<size_t>(std::min<uint64_t>(buf.size() - filled, left)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error(files::os_error(errno)));
    }
    if (n == 0) break;
    size_t scan_from = filled;
    filled += static_cast<size_t>(n);
    std::string_view view(buf.data(), filled);
    size_t line_start = 0;
    size_t nl;
    while ((nl = view.find('\n', scan_from)) != std::string_view::npos) {
      if (overlong) {
        on_line(overlong_at, kOverlongLine, true, base + nl + 1);
        overlong = false;
      } else {
        on_line(base + line_start, view.substr(line_start, nl - line_start), true, base + nl + 1);
      }
      line_start = nl + 1;
      scan_from = line_start;
    }
    // Keep the unfinished line at the front of the buffer.
    if (line_start > 0) {
      std::memmove(buf.data(), buf.data() + line_start, filled - line_start);
      filled -= line_start;
      base += line_start;
    }
  }
  if (overlong) {
    on_line(overlong_at, kOverlongLine, false, base + filled);
  } else if (filled > 0) {
    on_line(base, std::string_view(buf.data(), filled), false, base + filled);
  }
  return base + filled;
}

// The lines of [from, until) of the file streamed into `out`, as
// parse_all_lines does for text in memory; the number of damaged lines.
Result<uint64_t> parse_range(int fd, uint64_t from, uint64_t until, std::string& buf,
                             std::vector<ActivityResult>& out) {
  if (::lseek(fd, static_cast<off_t>(from), SEEK_SET) < 0) return fail(Error(files::os_error(errno)));
  uint64_t skipped = 0;
  auto on_line = [&](uint64_t, std::string_view line, bool, uint64_t) { skipped += parse_checked_line(line, out); };
  KY_TRY_VOID(scan_lines(fd, from, on_line, buf, until));
  return skipped;
}

// One line read into `record`: false for a damaged line (cut short, glued,
// not UTF-8), a blank one or one that is no record, all of which are skipped.
bool read_record_line(std::string_view line, ActivityResult& record) {
  return read_line_kind(line, record) == LineKind::record;
}

// 64 KiB: larger buffers only cost page faults; a longer line grows it.
constexpr size_t kReadBuffer = size_t{64} << 10;

// Where the last `last` lines of the first `size` bytes of a regular file
// begin, found by reading back from the end: the window of the newest records
// costs the same however long the history is. Lines end at "\n" as in
// scan_lines; a final "\n" ends the last line rather than starting an empty
// one. No line is held (every one is overlong). Nothing when the file turns
// out shorter than `size` (emptied by a reset meanwhile): the caller reads it
// forwards instead.
Result<std::optional<uint64_t>> window_start_from_end(int fd, uint64_t size, uint64_t last) {
  files::TailLines lines(fd, size, {.longest_line = 0, .first_block = kReadBuffer, .largest_block = kReadBuffer});
  for (uint64_t count = 0;;) {
    auto line = lines.next();
    if (!line) {
      if (lines.shrank()) return std::optional<uint64_t>();
      return fail(std::move(line.error()));
    }
    if (!*line) return std::optional<uint64_t>(0);
    if (++count == last) return std::optional<uint64_t>((*line)->offset);
  }
}

}  // namespace

namespace {

// The results file opened for reading: nothing while it does not exist (no
// results yet). Only a regular file is opened, never waited on (a FIFO at its
// place is named in the error).
Result<std::optional<Fd>> open_results(const fs::path& file) {
  if (!KY_TRY(results_file_present(file))) return std::optional<Fd>();
  auto opened = files::open_regular(file);
  if (!opened) return fail(std::move(opened.error()).context(fmt::format("failed to open {}", file.string())));
  return std::optional<Fd>(std::move(*opened));
}

}  // namespace

// The file is streamed through one reused buffer rather than loaded whole:
// lines are parsed at once when every line is wanted. For a window of the last
// `last` lines, a regular file is searched from its end for where the window
// starts; anything else (a pipe) is streamed keeping only the start offsets of
// the last `last` lines. Either way that tail is then read and parsed, and
// memory stays proportional to the window.
Result<std::vector<ActivityResult>> read_records_from(const fs::path& file, uint64_t last, uint64_t* damaged) {
  if (last == 0) return fail("last must be greater than 0");
  if (damaged) *damaged = 0;
  const std::optional<Fd> guard = KY_TRY(open_results(file));
  if (!guard) return std::vector<ActivityResult>{};
  const int fd = guard->get();
  struct stat st;

  const bool all = last == kAllLines;
  std::vector<ActivityResult> out;
  std::string buf(kReadBuffer, '\0');
  if (!all && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (const std::optional<uint64_t> start = KY_TRY(window_start_from_end(fd, size, last))) {
      const uint64_t skipped = KY_TRY(parse_range(fd, *start, size, buf, out));
      if (damaged) *damaged = skipped;
      return out;
    }
  }
  // Start offsets of the most recent lines, a ring of at most `last` entries.
  std::vector<uint64_t> ring;
  size_t ring_next = 0;
  uint64_t skipped = 0;  // damaged lines met
  auto on_line = [&](uint64_t offset, std::string_view line, bool, uint64_t) {
    if (all) {
      skipped += parse_checked_line(line, out);
    } else if (ring.size() < last) {
      ring.push_back(offset);
    } else {
      ring[ring_next] = offset;
      ring_next = (ring_next + 1) % ring.size();
    }
  };

  if (all && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    size_t most = KY_TRY(count_record_lines(fd, buf));
    try {
      out.reserve(most);
      advise_huge_pages(out);
    } catch (const std::bad_alloc&) {
      // Only a hint: a file of countless long broken lines grows as it goes.
    }
  }
  const uint64_t end = KY_TRY(scan_lines(fd, 0, on_line, buf));
  if (all) {
    if (damaged) *damaged = skipped;
    return out;
  }

  if (ring.empty()) return out;
  uint64_t window_start = ring.size() < last ? ring.front() : ring[ring_next];
  out.reserve(ring.size());
  skipped = KY_TRY(parse_range(fd, window_start, end, buf, out));
  if (damaged) *damaged = skipped;
  return out;
}

Status for_each_record_in(const fs::path& file, const std::function<void(const ActivityResult&)>& fn) {
  const std::optional<Fd> guard = KY_TRY(open_results(file));
  if (!guard) return {};
  const int fd = guard->get();
  std::string buf(kReadBuffer, '\0');
  auto on_line = [&](uint64_t, std::string_view line, bool, uint64_t) {
    if (ActivityResult record; read_record_line(line, record)) fn(record);
  };
  KY_TRY_VOID(scan_lines(fd, 0, on_line, buf));
  return {};
}

Status for_each_record(const std::function<void(const ActivityResult&)>& fn) {
  const fs::path file = KY_TRY(stats_path());
  return for_each_record_in(file, fn);
}

Result<uint64_t> for_each_record_from(int fd, uint64_t from,
                                      const std::function<void(const ActivityResult&, bool line_ended)>& fn) {
  if (::lseek(fd, static_cast<off_t>(from), SEEK_SET) < 0 && from != 0)
    return fail(Error(files::os_error(errno)));
  uint64_t lines_end = from;  // just past the last "\n" read
  std::string buf(kReadBuffer, '\0');
  auto on_line = [&](uint64_t, std::string_view line, bool ended, uint64_t after) {
    if (ended) lines_end = after;
    if (ActivityResult record; read_record_line(line, record)) fn(record, ended);
  };
  KY_TRY_VOID(scan_lines(fd, from, on_line, buf));
  return lines_end;
}

namespace {

// Where the `n`-th line with text, counted back from `end` (where a line
// begins, or the file's end), begins; 0 when there are fewer. A line of ASCII
// white space alone has no text; one too long to hold is taken to have some
// (it is damaged, so the window reaches past it anyway).
Result<uint64_t> start_of_text_lines(int fd, uint64_t end, uint64_t n) {
  files::TailLines lines(fd, end, {.longest_line = kLongestLine, .first_block = kReadBuffer, .largest_block = kReadBuffer});
  uint64_t count = 0;
  while (true) {
    auto line = lines.next();
    if (!line) {
      if (lines.shrank()) return fail("the results file shrank while it was read");
      return fail(std::move(line.error()));
    }
    if (!*line) return uint64_t{0};
    const std::string_view text = (*line)->text;
    const bool has_text = (*line)->overlong || std::any_of(text.rbegin(), text.rend(), [](char c) { return !is_ascii_space(c); });
    if (has_text && ++count == n) return (*line)->offset;
  }
}

}  // namespace

Status for_each_recent_record(const fs::path& file, uint64_t last,
                              const std::function<void(const ActivityResult&)>& fn,
                              const std::function<void()>& start_over, uint64_t* damaged) {
  if (last == 0) return fail("last must be greater than 0");
  if (damaged) *damaged = 0;
  const std::optional<Fd> guard = KY_TRY(open_results(file));
  if (!guard) return {};
  const int fd = guard->get();
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(os_error_ctx(errno, fmt::format("failed to read {}", file.string())));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::string buf(kReadBuffer, '\0');
  // The newest `last` lines with text are the window unless some of them are
  // damaged; then the window reaches further back by as many records.
  uint64_t start = KY_TRY(start_of_text_lines(fd, size, last));
  for (bool first_pass = true;; first_pass = false) {
    if (!first_pass && start_over) start_over();
    uint64_t records = 0, skipped = 0;
    auto on_line = [&](uint64_t, std::string_view line, bool, uint64_t) {
      ActivityResult record;
      switch (read_line_kind(line, record)) {
        case LineKind::record:
          ++records;
          fn(record);
          break;
        case LineKind::damaged: ++skipped; break;
        case LineKind::blank: break;
      }
    };
    if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return fail(Error(files::os_error(errno)));
    KY_TRY_VOID(scan_lines(fd, start, on_line, buf, size));
    if (damaged) *damaged = skipped;
    if (records >= last || start == 0) return {};
    // Count the records of the lines just before the window until enough.
    uint64_t need = last - records;
    while (need > 0 && start > 0) {
      const uint64_t earlier = KY_TRY(start_of_text_lines(fd, start, need));
      uint64_t found = 0;
      auto count = [&](uint64_t, std::string_view line, bool, uint64_t) {
        if (ActivityResult record; read_line_kind(line, record) == LineKind::record) ++found;
      };
      if (::lseek(fd, static_cast<off_t>(earlier), SEEK_SET) < 0) return fail(Error(files::os_error(errno)));
      KY_TRY_VOID(scan_lines(fd, earlier, count, buf, start));
      need -= std::min(need, found);
      start = earlier;
    }
  }
}

Result<std::vector<ActivityResult>> read_records(uint64_t last, uint64_t* damaged) {
  if (last == 0) return fail("last must be greater than 0");
  fs::path path = KY_TRY(stats_path());
  return read_records_from(path, last, damaged);
}

// ---------------------------------------------------------------- filters

RecordFilter::RecordFilter(std::optional<activity::ActivityKind> kind, bool today, bool week, int64_t now)
    : kind_(kind), today_(today), week_(week && !today) {
  if (today_) day_ = time::local_date(now);
  if (week_) cutoff_ = now < static_cast<int64_t>(kWeekSeconds) ? 0 : static_cast<uint64_t>(now) - kWeekSeconds;
}

bool RecordFilter::passes(const ActivityResult& r) const {
  if (kind_ && r.activity != *kind_) return false;
  if (today_) return record_date(r.ts_unix) == day_;
  if (week_) return r.ts_unix >= cutoff_;
  return true;
}

void apply_filters(std::vector<ActivityResult>& records, std::optional<activity::ActivityKind> kind, bool today,
                   bool week, int64_t now) {
  const RecordFilter filter(kind, today, week, now);
  std::erase_if(records, [&](const ActivityResult& r) { return !filter.passes(r); });
}

void apply_filters(std::vector<ActivityResult>& records, std::optional<activity::ActivityKind> kind, bool today,
                   bool week) {
  apply_filters(records, kind, today, week, time::now_unix());
}

void DayTally::add(const ActivityResult& r) {
  auto day = record_date(r.ts_unix);
  // Records come mostly in time order: a day like the last one adds nothing.
  if (day && (days_.empty() || days_.back() != *day)) days_.push_back(*day);
}

uint64_t DayTally::streak(time::LocalDate today) const {
  std::vector<time::LocalDate> days = days_;
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  uint64_t count = 0;
  time::LocalDate d = today;
  while (std::binary_search(days.begin(), days.end(), d)) {
    ++count;
    d = time::previous_day(d);
  }
  return count;
}

uint64_t daily_streak(std::span<const ActivityResult> records, time::LocalDate today) {
  DayTally t;
  for (const auto& r : records) t.add(r);
  return t.streak(today);
}

uint64_t daily_streak(std::span<const ActivityResult> records) {
  return daily_streak(records, time::local_date(time::now_unix()));
}

// ---------------------------------------------------------------- summary

int64_t record_points(const ActivityResult& r) {
  if (r.score != 0) return r.score;
  return r.counts_as_success() ? 1 : 0;
}

void SummaryTally::add(const ActivityResult& r) {
  ++counts.record_count;
  if (r.completed) ++counts.completed_count;
  if (r.counts_as_success()) ++counts.success_count;
  counts.total_score = strings::saturating_add(counts.total_score, record_points(r));
  if (r.wpm) {
    wpm_sum += *r.wpm;
    ++wpm_n;
  }
  if (r.accuracy) {
    acc_sum += *r.accuracy;
    ++acc_n;
  }
}

Summary SummaryTally::summary() const {
  Summary s = counts;
  if (wpm_n) s.average_wpm = wpm_sum / static_cast<double>(wpm_n);
  if (acc_n) s.average_accuracy = acc_sum / static_cast<double>(acc_n);
  return s;
}

Summary Summary::from_records(std::span<const ActivityResult> records) {
  SummaryTally t;
  for (const auto& r : records) t.add(r);
  return t.summary();
}

// ---------------------------------------------------------------- reset

namespace {

// The backup of a reset: the results file copied beside the appenders, then,
// under their lock, what they added meanwhile. Returns the results file with
// the lock held.
Result<Fd> back_up_then_lock(const fs::path& path, const struct stat& st, std::ostream& out) {
  fs::path data = KY_TRY(storage::data_dir());
  fs::path dir = data / "backups";
  if (auto made = files::create_dir_all(dir, files::kPrivateDir); !made)
    return fail(std::move(made.error()).context(fmt::format("failed to create backup directory {}", dir.string())));
  std::string stamp = time::file_stamp_utc(time::now_unix_ms());
  fs::path target = dir / fmt::format("stats-{}.jsonl", stamp);
  auto backup_failed = [&](Error e) {
    return fail(std::move(e).context(fmt::format("failed to back up stats from {} to {}", path.string(), target.string())));
  };
  Result<Fd> opened = files::open_regular(path);
  if (!opened) return backup_failed(std::move(opened.error()));
  const int fd = opened->get();
  struct stat now;
  if (::fstat(fd, &now) != 0) return backup_failed(Error(files::os_error(errno)));
  // The copy is made beside the appenders, who are not kept waiting for it,
  // and streamed: a history of any size costs a buffer. Whole lines only: a
  // record caught half written is copied with the rest, under the lock.
  Result<uint64_t> whole = end_of_last_line(fd, static_cast<uint64_t>(now.st_size));
  if (!whole) return backup_failed(std::move(whole.error()));
  const uint64_t copied = *whole;
  // A backup never replaces another: a taken name gets a counter. Written
  // whole before it takes its name, so a reset killed meanwhile leaves no
  // empty or partial backup, and the next backup sweeps its temporary file.
  mode_t mode = st.st_mode & 07777;
  for (int n = 1;; ++n) {
    bool taken = false;
    Status made = files::write_atomic_from(target, [&](int to) { return copy_range(fd, copied, to); },
                                        {.mode = mode,
                                         .no_clobber = true,
                                         .sweep_folder = true,
                                         .describe = [&](const files::WriteFailure& f) {
                                           taken = f.step == files::WriteStep::replace && f.err == EEXIST;
                                           return Error(files::os_error(f.err)).context(
                                               fmt::format("failed to write {}", f.target.string()));
                                         }});
    if (made) break;
    if (!taken) return backup_failed(std::move(made.error()));
    target = dir / fmt::format("stats-{}-{}.jsonl", stamp, n);
  }
  // Results appended while the copy was written would be in neither the
  // backup nor the emptied file: under the appenders' lock they join the
  // backup, and the file is emptied before the lock is let go.
  if (const int err = files::lock_within(fd); err != 0)
    return backup_failed(Error(files::lock_wait_error(err)).context(fmt::format("failed to lock {}", path.string())));
  if (::fstat(fd, &now) != 0) return backup_failed(Error(files::os_error(errno)));
  const uint64_t size = static_cast<uint64_t>(now.st_size);
  // A file shorter than the copy was emptied by someone else meanwhile:
  // everything in it is new.
  const uint64_t from = size >= copied ? copied : 0;
  if (size > from) {
    Result<std::string> tail = read_range(fd, from, size - from);
    if (!tail) return backup_failed(std::move(tail.error()));
    std::string_view lines = *tail;
    if (lines.ends_with('\n')) lines.remove_suffix(1);
    if (!lines.empty()) {
      if (Status added = files::append_line(target, lines, mode); !added)
        return backup_failed(std::move(added.error()));
      if (const Fd synced(::open(target.c_str(), O_RDONLY | O_CLOEXEC)); !synced.valid() || ::fsync(synced.get()) != 0)
        return backup_failed(Error(files::os_error(errno)));
    }
  }
  out << fmt::format("Backed up stats to {}\n", target.string());
  return std::move(*opened);
}

// A reset without a backup: the results file with the appenders' lock held.
Result<Fd> lock_for_reset(const fs::path& path) {
  // Emptied under the appenders' lock too: an append that a full disk cuts
  // short puts the file back to the length it had before, which, after an
  // emptying in between, would fill the file with zero bytes to that length.
  Result<Fd> opened = files::open_regular(path);
  if (!opened) return fail(std::move(opened.error()).context(fmt::format("failed to reset {}", path.string())));
  if (const int err = files::lock_within(opened->get()); err != 0)
    return fail(Error(files::lock_wait_error(err))
                    .context(fmt::format("failed to lock {}", path.string()))
                    .context(fmt::format("failed to reset {}", path.string())));
  return std::move(*opened);
}

}  // namespace

Status reset_stats(bool backup, std::ostream& out) {
  fs::path path = KY_TRY(stats_path());
  const std::optional<struct stat> found = KY_TRY_CTX(look_up(path), "failed to reset {}", path.string());
  if (!found) {
    out << fmt::format("No stats file to reset: {}\n", path.string());
    return {};
  }
  const struct stat& st = *found;
  // Neither copied nor emptied: a link of another user's to a file not theirs.
  if (!files::may_write_through(path.c_str()))
    return fail(Error(std::string(files::kForeignLink)).context(fmt::format("failed to reset {}", path.string())));
  // Held from the end of the backup until the file is emptied: the
  // appenders' lock, so no result lands between the two.
  Fd locked;
  if (backup) locked = KY_TRY(back_up_then_lock(path, st, out));
  else locked = KY_TRY(lock_for_reset(path));
  if (!files::may_write_through(path.c_str(), locked.get()))
    return fail(Error(std::string(files::kForeignLink)).context(fmt::format("failed to reset {}", path.string())));
  if (::truncate(path.c_str(), 0) != 0)
    return fail(os_error_ctx(errno, fmt::format("failed to reset {}", path.string())));
  locked.reset();
  // The summary describes the history just emptied: no start should decode it
  // again. It is checked against the file before use, so one left behind (no
  // permission) costs only time.
  (void)::unlink((path.parent_path() / kSummaryFileName).c_str());
  out << fmt::format("Reset stats file: {}\n", path.string());
  return {};
}

Status reset_stats(bool backup) { return reset_stats(backup, out::text_stdout()); }

}  // namespace kelpyard::stats
