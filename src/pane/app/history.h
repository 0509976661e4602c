// What the sidecar keeps of the whole result history: every figure it shows
// (XP, level, streaks, today's figures, the skill tracks, pack scores, the
// recommendation's inputs) folded one record at a time, oldest first, so the
// history itself is never held in memory. Memory grows only with the number of
// distinct days (until they are folded, see fold_days_before) and quiz packs
// in the history, not with its records.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/activity.h"
#include "core/progress.h"
#include "pane/app/reward.h"

namespace kelpyard::pane {

// The seconds of one UTC day as the figures count days (a clock before 1970
// reads day 0), both ends included. The default holds every reading: figures
// not computed from the clock never go stale.
struct UtcDay {
  std::int64_t first = std::numeric_limits<std::int64_t>::min();
  std::int64_t last = std::numeric_limits<std::int64_t>::max();

  // The day `now_unix` falls on.
  static UtcDay of(std::int64_t now_unix);
  bool holds(std::int64_t now_unix) const { return first <= now_unix && now_unix <= last; }
};

class HistorySummary {
 public:
  // The newest records kept whole: the weakest track and the recent
  // activities of the recommendation look no further back.
  static constexpr std::size_t kRecent = 50;
  // Completed quiz results per pack that its score is made of.
  static constexpr std::size_t kPackWindow = 20;

  static HistorySummary of(std::span<const activity::ActivityResult> records);
  // The whole history of the results file: goes on from the summary kept
  // beside it when that still describes the file's beginning and folds only
  // the lines after it, else folds every line (history_file.h). Fails only
  // when the file cannot be read.
  static Result<HistorySummary> from_store();

  void add(const activity::ActivityResult& record);

  // Per-day detail is read only for today and for the unbroken run of days
  // with a result that ends at today (the day streak). This forgets the detail
  // of every UTC day before `day`, keeping of them only the length of the run
  // that ends the day before it, so that every figure stays exact for any
  // today from `day` on. Never moves back: an earlier `day` changes nothing.
  void fold_days_before(std::uint64_t day);
  // The first day whose detail is still kept (0 when nothing was folded). The
  // figures of a "today" before it are not known.
  std::uint64_t folded_before() const { return fold_day_; }
  // The newest day with a result, or nothing for an empty history.
  std::optional<std::uint64_t> newest_day() const;
  // Whether a record added after a fold fell on the folded day just before
  // the run kept, so the run may now reach back into days no longer known:
  // the day streak is then a lower bound, and only a pass over the whole
  // history gives it again.
  bool days_doubtful() const { return days_doubtful_; }

  std::uint64_t record_count() const { return count_; }
  // The newest records, at most kRecent, oldest first.
  std::span<const activity::ActivityResult> recent() const;
  // Streak-keeping records counted back from the newest.
  std::uint64_t success_streak() const { return streak_; }
  std::uint64_t total_xp() const { return total_xp_; }

  // The figures as of `now_unix`; today's and the day streak hold for the
  // whole of UtcDay::of(now_unix).
  ProgressContext progress_context(std::int64_t now_unix) const;
  // What `result`, not yet added, earns on top of this history; `streak`
  // already counts the result.
  ResultRewardSummary reward_for(const activity::ActivityResult& result, std::uint64_t streak,
                                 std::string_view track_id, std::string_view track_label) const;

  // The summary's own text form, kept beside the results file so that a
  // start folds only the lines appended since (pane/app/history_file.h).
  // Doubles are stored as their bits, so a decoded summary goes on exactly as
  // the one encoded. `decode` takes only text that `encode` wrote, whole.
  void encode(std::string& out) const;
  static std::optional<HistorySummary> decode(std::string_view text);

  // Every figure alike; the newest records compared as recent() gives them,
  // and the days as they stand once both are folded before the same day.
  bool operator==(const HistorySummary& other) const;

 private:
  struct DayFigures {
    std::uint64_t results = 0;
    ActivityFigures by_activity;
    ActivityFigures xp_by_activity;
    unsigned __int128 duration_ms = 0;
    bool operator==(const DayFigures&) const = default;
  };
  // Newest last; success of each completed quiz result, at most kPackWindow.
  struct PackWindow {
    std::vector<bool> successes;
    void add(bool success);
    std::optional<double> score() const;
    bool operator==(const PackWindow&) const = default;
  };

  // The length of the unbroken run of days with a result that ends the day
  // before `day`.
  std::uint64_t run_ending_before(std::uint64_t day) const;

  std::uint64_t count_ = 0;
  std::uint64_t streak_ = 0;
  std::uint64_t total_xp_ = 0;
  std::map<std::uint64_t, DayFigures> days_;  // by UTC day, none before fold_day_
  // Days before fold_day_ are folded: fold_run_ of them, ending the day before
  // it, had a result each, and the one before those had none.
  std::uint64_t fold_day_ = 0;
  std::uint64_t fold_run_ = 0;
  std::uint64_t newest_day_ = 0;  // meaningful only when count_ > 0
  bool days_doubtful_ = false;
  progress::TrackTally tracks_;
  // Grows to twice kRecent, then drops the older half: constant memory at
  // less than one move per record.
  std::vector<activity::ActivityResult> recent_;
  std::map<std::string, PackWindow, std::less<>> packs_;
};

}  // namespace kelpyard::pane
