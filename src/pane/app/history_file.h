// The folded history kept beside the results file ("stats.summary" next to
// "stats.jsonl"), so that a start with a long history parses only the lines
// appended since the last start instead of every line.
//
// The file holds a HistorySummary and what it covers: the results file's
// first `offset` bytes (always whole lines), named by the file's identity
// (device, inode) and a hash of sampled blocks of those bytes (the first
// block, the block just before `offset`, and blocks spread between). It is
// taken only when all of that still matches the results file, the file was
// written whole by this format and this program version, and the clock reads
// no day whose detail the summary folded away; anything else (no
// summary, a damaged or foreign one, a results file that shrank, was replaced,
// reset or rewritten) means the whole pass, so a figure is never taken from
// bytes that are gone. The summary is derived data: losing it costs one whole
// pass, and concurrent sidecars may each replace it (any complete summary is
// consistent with its own fingerprint).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "pane/app/history.h"
#include "stats/store.h"

namespace kelpyard::pane {

inline constexpr std::string_view kHistorySummaryFile = stats::kSummaryFileName;

struct HistoryLoad {
  HistorySummary history;
  // Whether the stored summary was taken, and the byte of the results file
  // where folding began (its offset, or 0 for the whole pass).
  bool summary_used = false;
  std::uint64_t folded_from = 0;
  // Whether a new summary was written for the lines folded.
  bool summary_written = false;
};

// The whole history of `results` (every figure exactly what the whole pass
// gives), through the summary at `summary` when it still describes the
// file's beginning. When the fold covered lines that the summary did not,
// and the file did not change while it was read, the summary is replaced
// (0600, atomically); a failure to write it only costs the next start its
// speed. A missing results file is an empty history.
// The days no figure reads from today on are folded (HistorySummary::
// fold_days_before), so the summary does not grow with the history's age.
// Fails only when the results file cannot be read.
// `after_fold` (for tests) runs once the lines are folded, before the summary
// is written; `now_unix` (for tests) stands for the clock.
Result<HistoryLoad> load_history(const std::filesystem::path& results, const std::filesystem::path& summary,
                                 const std::function<void()>& after_fold = {},
                                 std::optional<std::int64_t> now_unix = std::nullopt);

// `body` (a summary without its last line) followed by that last line, the
// hash of the body: how tests forge a summary whose other checks they test.
std::string seal_history_summary(std::string_view body);

}  // namespace kelpyard::pane
