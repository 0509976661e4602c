#include "pane/app/history_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "base/files.h"
#include "base/sys.h"
#include "base/time.h"
#include "base/version.h"
#include "stats/store.h"

namespace kelpyard::pane {

namespace fs = std::filesystem;

namespace {

// Bumped whenever the text form or the fold's arithmetic changes; the program
// version is checked too, so a summary from any other version of the program is never taken.
// An older summary is not read but rebuilt by the whole pass.
constexpr int kFormat = 2;

// Days of per-day detail kept behind the newest result and the clock: only
// today's figures and the day streak read days, and both read today first, so
// this is only room for a clock set back while the sidecar runs. A start whose
// clock is behind the stored fold takes the whole pass instead.
constexpr std::uint64_t kDaysKept = 31;
constexpr std::int64_t kDaySeconds = 86400;

// Folds the days no figure will read: those more than kDaysKept before both
// the newest result and today.
void fold_old_days(HistorySummary& h, std::uint64_t today) {
  const auto newest = h.newest_day();
  if (!newest) return;
  const std::uint64_t from = std::min(*newest, today);
  if (from > kDaysKept) h.fold_days_before(from - kDaysKept);
}

// A 64-bit hash of the sampled blocks and of the summary's own text. Nothing
// here is adversarial (whoever can write the summary can write the results
// file too); it has only to tell different bytes apart, and to be cheap.
class Hash {
 public:
  void u64(std::uint64_t w) { h_ = mix(h_ ^ w) + 0x9E3779B97F4A7C15ULL; }
  void bytes(std::string_view b) {
    u64(b.size());
    std::size_t i = 0;
    for (; i + 8 <= b.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, b.data() + i, 8);
      u64(w);
    }
    std::uint64_t last = 0;
    if (i < b.size()) std::memcpy(&last, b.data() + i, b.size() - i);
    u64(last);
  }
  std::uint64_t digest() const { return mix(h_); }

 private:
  static std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 32;
    x *= 0xD6E8FEB86659FD93ULL;
    x ^= x >> 32;
    x *= 0xD6E8FEB86659FD93ULL;
    x ^= x >> 32;
    return x;
  }
  std::uint64_t h_ = 0x243F6A8885A308D3ULL;
};

constexpr std::uint64_t kBlock = 4096;
constexpr std::uint64_t kSamples = 16;

// The hash of the first `offset` bytes' sampled blocks: the first, the last,
// and the rest spread evenly between. Nothing when the file holds fewer bytes.
std::optional<std::uint64_t> fingerprint(int fd, std::uint64_t offset) {
  Hash h;
  h.u64(offset);
  if (offset == 0) return h.digest();
  const std::uint64_t len = std::min(kBlock, offset);
  std::string block(static_cast<std::size_t>(len), '\0');
  for (std::uint64_t i = 0; i < kSamples; ++i) {
    const auto at = static_cast<std::uint64_t>(static_cast<unsigned __int128>(offset - len) * i / (kSamples - 1));
    std::size_t got = 0;
    while (got < block.size()) {
      ssize_t n = ::pread(fd, block.data() + got, block.size() - got, static_cast<off_t>(at + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    h.u64(at);
    h.bytes(block);
  }
  return h.digest();
}

std::string header() { return fmt::format("kelpyard history summary {} {}\n", kFormat, kVersion); }

struct Covered {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t offset = 0;
  std::uint64_t fingerprint = 0;
};

std::string hex(std::uint64_t v) { return fmt::format("{:016x}", v); }

std::string summary_text(const HistorySummary& h, const Covered& c) {
  std::string text = header();
  text += fmt::format("covers {} {} {} {}\n", c.device, c.inode, c.offset, hex(c.fingerprint));
  h.encode(text);
  return seal_history_summary(text);
}

bool read_number(std::string_view& text, std::uint64_t& v, int base, char after) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (r.ec != std::errc() || r.ptr == text.data() || r.ptr == text.data() + text.size() || *r.ptr != after)
    return false;
  text.remove_prefix(static_cast<std::size_t>(r.ptr - text.data()) + 1);
  return true;
}

struct Stored {
  Covered covered;
  HistorySummary history;
};

// The summary as written, or nothing for any file that is not one whole
// summary of this format and program version.
std::optional<Stored> parse_summary(std::string_view text) {
  // The last line holds the hash of everything before it.
  constexpr std::size_t kEndLine = 4 + 16 + 1;  // "end " HASH "\n"
  if (text.size() < kEndLine) return std::nullopt;
  const std::size_t end_at = text.size() - kEndLine;
  std::string_view sum_text = text.substr(end_at);
  std::uint64_t sum = 0;
  if (!sum_text.starts_with("end ")) return std::nullopt;
  sum_text.remove_prefix(4);
  if (!read_number(sum_text, sum, 16, '\n')) return std::nullopt;
  std::string_view body = text.substr(0, end_at);
  Hash h;
  h.bytes(body);
  if (h.digest() != sum) return std::nullopt;

  const std::string head = header();
  if (!body.starts_with(head)) return std::nullopt;
  body.remove_prefix(head.size());
  if (!body.starts_with("covers ")) return std::nullopt;
  body.remove_prefix(7);
  Stored s;
  if (!read_number(body, s.covered.device, 10, ' ') || !read_number(body, s.covered.inode, 10, ' ') ||
      !read_number(body, s.covered.offset, 10, ' ') || !read_number(body, s.covered.fingerprint, 16, '\n'))
    return std::nullopt;
  auto history = HistorySummary::decode(body);
  if (!history) return std::nullopt;
  s.history = std::move(*history);
  return s;
}

std::optional<Stored> read_summary(const fs::path& file) {
  // Only a regular file is read, and without waiting on anything else.
  auto text = files::read_regular_file(file);
  if (!text) return std::nullopt;
  return parse_summary(*text);
}

using files::Fd;

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && same_time(sys::modified_time(a), sys::modified_time(b)) &&
         same_time(sys::changed_time(a), sys::changed_time(b));
}

}  // namespace

std::string seal_history_summary(std::string_view body) {
  Hash sum;
  sum.bytes(body);
  return fmt::format("{}end {}\n", body, hex(sum.digest()));
}

Result<HistoryLoad> load_history(const fs::path& results, const fs::path& summary,
                                 const std::function<void()>& after_fold, std::optional<std::int64_t> now_unix) {
  const std::int64_t now = now_unix.value_or(time::now_unix());
  const std::uint64_t today = now < 0 ? 0 : static_cast<std::uint64_t>(now / kDaySeconds);
  HistoryLoad out;
  // Nothing there: no results yet. One that cannot be looked at is no empty history.
  if (!KY_TRY(stats::results_file_present(results))) return out;
  struct stat st;
  if (::stat(results.c_str(), &st) != 0)
    return fail(Error(files::os_error(errno)).context(fmt::format("failed to open {}", results.string())));
  if (!S_ISREG(st.st_mode)) {
    // Not a file whose bytes stay put: no summary can describe it.
    KY_TRY_VOID(stats::for_each_record_in(results, [&out](const activity::ActivityResult& r) { out.history.add(r); }));
    return out;
  }
  const int raw = ::open(results.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (raw < 0)
    return fail(Error(files::os_error(errno)).context(fmt::format("failed to open {}", results.string())));
  Fd fd(raw);
  if (::fstat(fd.get(), &st) != 0)
    return fail(Error(files::os_error(errno)).context(fmt::format("failed to open {}", results.string())));
  const auto device = static_cast<std::uint64_t>(st.st_dev);
  const auto inode = static_cast<std::uint64_t>(st.st_ino);

  if (auto stored = read_summary(summary)) {
    const Covered& c = stored->covered;
    // A clock now before the stored fold asks for a today whose figures it no longer holds.
    if (c.device == device && c.inode == inode && c.offset <= static_cast<std::uint64_t>(st.st_size) &&
        stored->history.folded_before() <= today && !stored->history.days_doubtful() &&
        fingerprint(fd.get(), c.offset) == c.fingerprint) {
      out.history = std::move(stored->history);
      out.folded_from = c.offset;
      out.summary_used = true;
    }
  }

  // A last line without its newline may still be completed by an append, so
  // the summary stops before it and it is folded on top afterwards.
  std::optional<activity::ActivityResult> unended;
  auto fold_lines = [&](std::uint64_t from) {
    unended.reset();
    return stats::for_each_record_from(fd.get(), from, [&](const activity::ActivityResult& r, bool line_ended) {
      if (line_ended)
        out.history.add(r);
      else
        unended = r;
    });
  };
  // A day streak the folded days can no longer tell (a result dated just
  // before the run they kept): the whole pass, which sees every day again.
  auto whole_pass = [&]() -> Result<std::uint64_t> {
    out.history = HistorySummary{};
    out.folded_from = 0;
    out.summary_used = false;
    return fold_lines(0);
  };
  std::uint64_t lines_end = KY_TRY(fold_lines(out.folded_from));
  if (out.history.days_doubtful()) lines_end = KY_TRY(whole_pass());

  if (after_fold) after_fold();
  fold_old_days(out.history, today);
  if (lines_end > out.folded_from) {
    // Written only when nothing touched the file while it was read, so the
    // figures and the fingerprint describe the same bytes (a reset and regrowth
    // in between would otherwise pair old figures with new bytes).
    auto print = fingerprint(fd.get(), lines_end);
    struct stat after;
    if (print && ::fstat(fd.get(), &after) == 0 && same_state(st, after)) {
      const std::string text = summary_text(out.history, {device, inode, lines_end, *print});
      // Derived data: the directory's fsync is not worth a start's time.
      out.summary_written = files::write_atomic(summary, text,
                                                {.mode = files::kPrivateFile, .dir_sync = files::DirSync::skip})
                                .has_value();
    }
  }
  if (unended) {
    out.history.add(*unended);
    if (out.history.days_doubtful()) {
      KY_TRY_VOID(whole_pass());
      if (unended) out.history.add(*unended);
    }
  }
  return out;
}

}  // namespace kelpyard::pane
