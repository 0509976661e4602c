// The results store: "stats.jsonl" in the data directory, one ActivityResult
// per line, oldest first. The sidecar appends; the stats command, the sidecar
// and the dashboard read it afresh each time. The store keeps no index or
// cache (the sidecar keeps its own derived summary beside the file, checked
// against the bytes it covers: pane/app/history_file.h); appends hold a short
// flock (files::append_line), readers take none.
//
// Store API (this header): append_result, read_records, apply_filters,
// daily_streak, Summary, record_points, reset_stats. The stats reports are
// built on top of these elsewhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/activity.h"
#include "base/error.h"
#include "base/time.h"

namespace kelpyard::stats {

// `last` value for read_records that means every line of the file.
inline constexpr uint64_t kAllLines = std::numeric_limits<uint64_t>::max();
// Seconds kept by the week filter: a rolling window, not calendar days.
inline constexpr uint64_t kWeekSeconds = 604800;

// data_dir/stats.jsonl.
Result<std::filesystem::path> stats_path();
// Whether anything is at the results file's path. Nothing there means no
// results yet; a path that cannot be looked at (a directory above it that may
// not be searched) fails with "failed to open {}", as the readers do, rather
// than passing for an empty history.
Result<bool> results_file_present(const std::filesystem::path& file);
// The sidecar's folded history kept beside stats.jsonl (pane/app/history_file.h).
inline constexpr std::string_view kSummaryFileName = "stats.summary";

// Appends one record as a single line. The line and its newline go out in one
// write on an O_APPEND descriptor, so sidecars appending at the same moment
// never interleave; a file left without its final newline by a cut-short
// append gets one first, so the new record starts a line of its own. The file (0666) and its directories (0777) take the
// process's umask.
Status append_result(const activity::ActivityResult& record);

// Records of the last `last` lines of the results file, in file order. Blank
// and unparsable lines inside the window count toward `last` and are skipped.
// A missing file gives an empty list (one that cannot be looked at fails). `last` == 0 fails with
// "last must be greater than 0". A damaged line inside the window (not blank
// yet no record: cut short by a full disk or a killed writer, glued to the
// next record, or not UTF-8) is skipped too, and counted into `*damaged` when
// given, so callers can say so.
Result<std::vector<activity::ActivityResult>> read_records(uint64_t last, uint64_t* damaged = nullptr);
// The same over a given file (the path-free form above resolves data_dir).
Result<std::vector<activity::ActivityResult>> read_records_from(const std::filesystem::path& file,
                                                                uint64_t last, uint64_t* damaged = nullptr);
// Every record of the results file in file order, one at a time, under the
// same rules as read_records(kAllLines) (blank, unparsable and damaged lines
// skipped, a missing file has none), keeping only one line in memory.
Status for_each_record(const std::function<void(const activity::ActivityResult&)>& fn);
Status for_each_record_in(const std::filesystem::path& file,
                          const std::function<void(const activity::ActivityResult&)>& fn);
// The records of the lines of an open results file that begin at byte `from`
// or later, in file order, under the rules of for_each_record. `from` must be
// where a line begins (0, or just past a "\n"), so a caller that folded the
// lines before it goes on exactly where it stopped. `fn` also learns whether
// the record's line ended with "\n": only the last line of the file can lack
// it, and an append may still complete it. Gives the offset just past the last
// "\n" read, or `from` when there was none. Reads through the descriptor's
// own offset, which it moves.
Result<uint64_t> for_each_record_from(int fd, uint64_t from,
                                      const std::function<void(const activity::ActivityResult&, bool line_ended)>& fn);
// The same rules over text already in memory.
Result<std::vector<activity::ActivityResult>> parse_records(std::string_view text, uint64_t last,
                                                            uint64_t* damaged = nullptr);

// The records of the newest `last` readable lines of the results file, oldest
// first, one at a time, keeping only one line in memory: blank lines do not
// count toward `last`, and neither do damaged ones (not blank, yet no
// record), which are counted into `*damaged` when they lie inside the window.
// Usually one pass; when damaged lines make the window reach further back,
// `start_over` is called and the window's records come again from its new
// beginning. A missing file has none; `last` == 0 fails.
Status for_each_recent_record(const std::filesystem::path& file, uint64_t last,
                              const std::function<void(const activity::ActivityResult&)>& fn,
                              const std::function<void()>& start_over, uint64_t* damaged = nullptr);

// The stats command's filters, applied in place, order kept:
// activity when set; then `today` (local calendar day of ts_unix equals
// today's); or, only without `today`, `week` (ts_unix >= now - 604800,
// future records pass).
void apply_filters(std::vector<activity::ActivityResult>& records,
                   std::optional<activity::ActivityKind> activity, bool today, bool week);
// Same, with the clock given (unix seconds) for tests.
void apply_filters(std::vector<activity::ActivityResult>& records,
                   std::optional<activity::ActivityKind> activity, bool today, bool week, int64_t now_unix);

// The same filters for one record at a time.
class RecordFilter {
 public:
  RecordFilter(std::optional<activity::ActivityKind> kind, bool today, bool week, int64_t now_unix);
  bool passes(const activity::ActivityResult& record) const;

 private:
  std::optional<activity::ActivityKind> kind_;
  bool today_ = false;
  bool week_ = false;
  std::optional<time::LocalDate> day_;
  uint64_t cutoff_ = 0;
};

// Consecutive local calendar days with at least one record, ending today;
// 0 when today has none.
uint64_t daily_streak(std::span<const activity::ActivityResult> records);
// The same one record at a time.
class DayTally {
 public:
  void add(const activity::ActivityResult& record);
  uint64_t streak(time::LocalDate today) const;

 private:
  std::vector<time::LocalDate> days_;  // in the order met, neighbours distinct
};
uint64_t daily_streak(std::span<const activity::ActivityResult> records, time::LocalDate today);

// Points of one record: its score when non-zero, else 1 for a success
// (ActivityResult::counts_as_success) and 0 otherwise.
int64_t record_points(const activity::ActivityResult& record);


struct Summary {
  std::optional<double> average_wpm;       // mean over records that carry wpm
  std::optional<double> average_accuracy;  // mean over records that carry accuracy
  uint64_t record_count = 0;
  uint64_t completed_count = 0;
  uint64_t success_count = 0;
  int64_t total_score = 0;  // sum of record_points, saturating

  static Summary from_records(std::span<const activity::ActivityResult> records);
};

// Summary::from_records one record at a time.
struct SummaryTally {
  Summary counts;
  double wpm_sum = 0, acc_sum = 0;
  uint64_t wpm_n = 0, acc_n = 0;
  void add(const activity::ActivityResult& record);
  Summary summary() const;
};

// `stats reset`: with `backup`, first copies the file to
// data_dir/backups/stats-<UTC stamp>.jsonl (never over an existing backup),
// then empties the file in place and removes the folded history kept beside
// it. Messages go to `out`.
Status reset_stats(bool backup, std::ostream& out);
Status reset_stats(bool backup);  // messages to standard output

}  // namespace kelpyard::stats
