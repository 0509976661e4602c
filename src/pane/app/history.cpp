/*
 * Folds activity results one at a time into running figures: XP, success streak, per-day totals,
 * track tallies, quiz pack windows and the newest records. add() is the step that takes a result
 * in, and it depends on the order of results because the streak feeds the XP award.
 * progress_context() and reward_for() only read those figures, the second working on copies to
 * show what one more result would change. Days before fold_day_ shrink to fold_run_, the length of
 * the unbroken run ending there, so day streaks survive the loss of detail. encode() and decode()
 * carry the summary through a strict text form, and operator== compares two summaries even when
 * they are folded at different days.
 */
#include "pane/app/history.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/xp.h"
#include "pane/app/history_file.h"
#include "stats/store.h"
#include "base/strings.h"

namespace kelpyard::pane {

namespace {

constexpr std::int64_t kDaySeconds = 86400;
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// Times before 1970 count as day 0, so the result can index days without a sign.
std::uint64_t utc_day_of(std::int64_t now_unix) {
  return now_unix < 0 ? 0 : static_cast<std::uint64_t>(now_unix / kDaySeconds);
}

// No score stays nothing instead of turning into 0 percent.
std::optional<std::uint8_t> percent_opt(std::optional<double> v) {
  if (!v) return std::nullopt;
  return percent_byte(*v);
}

// The pack a quiz result counts toward: the part of its prompt id before the
// first '/', or nothing for an id without one.
std::optional<std::string_view> quiz_pack_of(const activity::ActivityResult& r) {
  // The returned view points into r.prompt_id, so it lasts only as long as the result does. An id
  // "git/rebase" gives "git".
  if (r.activity != activity::ActivityKind::Quiz) return std::nullopt;
  const auto slash = r.prompt_id.find('/');
  if (slash == std::string::npos) return std::nullopt;
  return std::string_view(r.prompt_id).substr(0, slash);
}

}  // namespace

// For 90000 the day is 1, so the range runs from 86400 to 172799, both ends included.
UtcDay UtcDay::of(std::int64_t now_unix) {
  const auto day = static_cast<std::int64_t>(utc_day_of(now_unix));
  UtcDay d;
  // Day 0 keeps the default start, since negative times fall in it too.
  if (day > 0) d.first = day * kDaySeconds;
  // The last whole day ends past the clock's range: it reaches to its end.
  if (day < std::numeric_limits<std::int64_t>::max() / kDaySeconds) d.last = (day + 1) * kDaySeconds - 1;
  return d;
}

// Keeps the newest kPackWindow outcomes, oldest first; encode writes them in this order.
void HistorySummary::PackWindow::add(bool success) {
  successes.push_back(success);
  if (successes.size() > kPackWindow) successes.erase(successes.begin());
}

// Percentage of successes in the window, such as 75.0 for three of four; an empty window has no
// score, which also avoids dividing by zero.
std::optional<double> HistorySummary::PackWindow::score() const {
  if (successes.empty()) return std::nullopt;
  const auto right = static_cast<std::uint64_t>(std::count(successes.begin(), successes.end(), true));
  return static_cast<double>(right) / static_cast<double>(successes.size()) * 100.0;
}

// Records must come in the order they happened, since streak and recent list follow the order of
// the calls.
HistorySummary HistorySummary::of(std::span<const activity::ActivityResult> records) {
  HistorySummary h;
  for (const auto& r : records) h.add(r);
  return h;
}

Result<HistorySummary> HistorySummary::from_store() {
  const std::filesystem::path results = KY_TRY(stats::stats_path());
  // The summary file is looked for in the same directory as the results file.
  HistoryLoad load = KY_TRY(load_history(results, results.parent_path() / kHistorySummaryFile));
  return std::move(load.history);
}

void HistorySummary::add(const activity::ActivityResult& r) {
  count_ = strings::saturating_add(count_, 1);
  // The streak is moved on before the award is computed, so a result earns XP for the streak it
  // extends, and one that breaks it is rated at 0.
  streak_ = r.counts_for_streak() ? strings::saturating_add(streak_, 1) : 0;
  const std::uint64_t award = xp::award_for_result(r, streak_).total;
  total_xp_ = strings::saturating_add(total_xp_, award);

  const std::uint64_t day_number = r.ts_unix / kDaySeconds;
  // The first result sets the day outright; later ones can only raise it, so a late record with an
  // older stamp changes nothing here.
  newest_day_ = count_ == 1 ? day_number : std::max(newest_day_, day_number);
  // Only days from the fold on have an entry, and an entry made here means the day had a result,
  // which is what the run count relies on.
  if (day_number >= fold_day_) {
    DayFigures& day = days_[day_number];
    day.results = strings::saturating_add(day.results, 1);
    day.by_activity.of(r.activity) = strings::saturating_add(day.by_activity.of(r.activity), 1);
    day.xp_by_activity.of(r.activity) = strings::saturating_add(day.xp_by_activity.of(r.activity), award);
    // Summed in 128 bits, so it needs no saturation.
    day.duration_ms += r.duration_ms;
  } else if (day_number + 1 + fold_run_ == fold_day_) {
    // Joins the kept run to whatever came before it, which is no longer known.
    days_doubtful_ = true;
  }
  // Any other folded day is neither today nor in the run back from any today
  // the kept figures answer for.

  tracks_.add(r);

  // Unfinished quizzes leave the pack's window alone; reward_for applies the same rule.
  if (r.completed)
    if (auto pack = quiz_pack_of(r)) {
      // Looked up by view first, so a string is built only for a pack not seen before.
      auto it = packs_.find(*pack);
      if (it == packs_.end()) it = packs_.emplace(std::string(*pack), PackWindow{}).first;
      it->second.add(r.counts_as_success());
    }

  // Trims in blocks: at 2 * kRecent the older half goes at once, so most adds move no elements and
  // at least the newest kRecent always remain for recent().
  if (recent_.size() == 2 * kRecent) recent_.erase(recent_.begin(), recent_.begin() + kRecent);
  recent_.push_back(r);
}

// Counts the consecutive days with results that end on day - 1. With fold_day_ 100, fold_run_ 3
// and entries for 100 and 101, asking for 102 counts 101 and 100, reaches the fold and adds 3,
// giving 5.
std::uint64_t HistorySummary::run_ending_before(std::uint64_t day) const {
  // At or before the fold only the run's length is known: with fold_day_ 100 and fold_run_ 3 (days
  // 97 to 99), day 99 gives 99 + 3 - 100 = 2, and day 97 or earlier gives 0.
  if (day <= fold_day_) return day + fold_run_ >= fold_day_ ? day + fold_run_ - fold_day_ : 0;
  std::uint64_t run = 0;
  std::uint64_t next = day;  // the oldest day counted so far
  for (auto it = days_.lower_bound(day); it != days_.begin();) {
    --it;
    // A gap ends the run. If the newest entry below `day` is not day - 1, the loop stops at once
    // with 0.
    if (it->first + 1 != next) break;
    ++run;
    next = it->first;
  }
  // Every kept day down to the fold had a result: the run goes on there.
  if (next == fold_day_) run = strings::saturating_add(run, fold_run_);
  return run;
}

// Drops the per-day figures before `day`, keeping only the run that ends there. The fold moves
// forward only, as erased days cannot be brought back.
void HistorySummary::fold_days_before(std::uint64_t day) {
  if (day <= fold_day_) return;
  // Must come before the next two lines: the count needs the old fold and the entries about to be
  // erased.
  fold_run_ = run_ending_before(day);
  fold_day_ = day;
  days_.erase(days_.begin(), days_.lower_bound(day));
}

// Day 0 is a real day, so an empty history is told apart by its count.
std::optional<std::uint64_t> HistorySummary::newest_day() const {
  if (count_ == 0) return std::nullopt;
  return newest_day_;
}

// The span points into recent_, so the next add() may invalidate it. It hides the extra older
// records kept between trims.
std::span<const activity::ActivityResult> HistorySummary::recent() const {
  std::span<const activity::ActivityResult> all(recent_);
  return all.size() > kRecent ? all.subspan(all.size() - kRecent) : all;
}

ProgressContext HistorySummary::progress_context(std::int64_t now_unix) const {
  ProgressContext c;
  const xp::LevelProgress lp = xp::level_progress_for_xp(total_xp_);
  c.total_xp = total_xp_;
  c.level = lp.level;
  c.level_floor_xp = lp.level_start_xp;
  c.next_level_xp = lp.next_level_xp;
  c.xp_into_level = total_xp_ - lp.level_start_xp;
  // At least 1, so a level whose two bounds are equal does not divide by zero. With bounds 100 and
  // 200, a total of 150 XP gives 50 percent.
  const double span = static_cast<double>(std::max<std::uint64_t>(1, c.next_level_xp - c.level_floor_xp));
  c.level_percent = percent_byte(std::min(1.0, static_cast<double>(c.xp_into_level) / span) * 100.0);
  c.rank_label = rank_label_for_tier(lp.tier);
  if (auto weakest = progress::weakest_skill_track(recent())) c.weakest_track_label = weakest->label;

  const std::uint64_t today = utc_day_of(now_unix);
  // A day without an entry, including one already folded, leaves today's figures at their
  // defaults.
  if (auto it = days_.find(today); it != days_.end()) {
    const DayFigures& d = it->second;
    c.today_results = d.results;
    c.today_by_activity = d.by_activity;
    c.today_xp_by_activity = d.xp_by_activity;
    // Divided after summing, so short drills add up: two of 45 seconds make 90000 ms, one full
    // minute.
    const unsigned __int128 minutes = d.duration_ms / 60000;
    c.today_minutes = minutes > std::numeric_limits<std::uint64_t>::max()
                          ? std::numeric_limits<std::uint64_t>::max()
                          : static_cast<std::uint64_t>(minutes);
  }
  // Asking for the run before tomorrow includes today, so the figure is 0 until today has a
  // result.
  c.day_streak = c.best_day_streak = c.longest_day_streak = run_ending_before(today + 1);
  return c;
}

// Call it before add() takes the same result: the award, the track and the pack are each put on
// top of the present figures, and would otherwise count twice.
ResultRewardSummary HistorySummary::reward_for(const activity::ActivityResult& result, std::uint64_t streak,
                                               std::string_view track_id, std::string_view track_label) const {
  ResultRewardSummary s;
  const xp::XpAward award = xp::award_for_result(result, streak);
  const xp::LevelProgress level = xp::level_progress_for_xp(strings::saturating_add(total_xp_, award.total));
  s.xp = award.total;
  s.level = level.level;
  s.level_percent = percent_byte(level.progress * 100.0);
  s.rank_label = rank_label_for_tier(level.tier);

  // A copy takes the result, so the scores before and after come from the same scoring code.
  progress::TrackTally with_result = tracks_;
  with_result.add(result);
  const auto before = tracks_.score(track_id);
  const auto after = with_result.score(track_id);
  s.track_before = percent_opt(before);
  s.track_after = percent_opt(after);

  if (auto pack = quiz_pack_of(result)) {
    // Also a copy. A pack not seen before starts empty and has no score before; an unfinished quiz
    // leaves both scores equal.
    PackWindow window;
    if (auto it = packs_.find(*pack); it != packs_.end()) window = it->second;
    s.pack_before = percent_opt(window.score());
    if (result.completed) window.add(result.counts_as_success());
    s.pack_after = percent_opt(window.score());
  }

  if (before && after) {
    // Compares the unrounded scores, so the trend can show a change that the two percent bytes
    // round away.
    if (*after > *before + kEpsilon)
      s.track_trend = TrackTrend::improved;
    else if (*before > *after + kEpsilon)
      s.track_trend = TrackTrend::lower;
    else
      s.track_trend = TrackTrend::held_steady;
  } else if (after) {
    // The first score on this track: there is nothing to compare it with.
    s.track_trend = TrackTrend::baseline_recorded;
  } else {
    // Even with this result the track has no score.
    s.track_trend = TrackTrend::not_measured;
  }
  s.streak = streak;
  s.track_label = track_label;
  return s;
}

// ---------------------------------------------------------------- text form
//
// Line by line, numbers in decimal separated by one space, doubles as the hex
// of their bits, 128-bit counters as two 64-bit halves:
//   n COUNT STREAK TOTAL_XP
//   t TRACK TALLY FIELDS
//   f FOLD_DAY FOLD_RUN NEWEST_DAY DOUBTFUL(0/1)
//   d DAYS, then per day: DAY RESULTS 4xBY_ACTIVITY 4xXP_BY_ACTIVITY DURATION_HI DURATION_LO
//   p PACKS, then per pack: NAME_BYTES SUCCESSES(0/1 each, "-" for none), then the name on a line of its own
//   r RECENT, then one record per line in the results file's own form

namespace {

// A new field in a tally must be stored too: these catch one added without.
static_assert(sizeof(progress::OutcomeTally) == 80, "store the new field in the summary's text form");
// Seven fields of 8 bytes. When a size changes, add the field at the same place in both encode and
// decode before updating the number.
static_assert(sizeof(progress::CommandTally) == 56, "store the new field in the summary's text form");
static_assert(sizeof(progress::TrackTally) == 592, "store the new field in the summary's text form");

// Appends to the caller's string. Each number brings its own leading space, so calls chain without
// separators and a line ends only at end_line().
class TextOut {
 public:
  explicit TextOut(std::string& out) : out_(out) {}
  TextOut& tag(std::string_view t) {
    out_ += t;
    return *this;
  }
  TextOut& u64(std::uint64_t v) {
    // Enough for the 20 digits of the largest 64-bit value; to_chars writes no terminator, so the
    // length comes from r.ptr.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_ += ' ';
    out_.append(buf, r.ptr);
    return *this;
  }
  // High half first: 2^64 + 5 is written as " 1 5".
  TextOut& u128(unsigned __int128 v) { return u64(static_cast<std::uint64_t>(v >> 64)).u64(static_cast<std::uint64_t>(v)); }
  // The bit pattern brings back exactly the same double, which decimal rounding might not; 1.0
  // becomes 3ff0000000000000.
  TextOut& f64(double v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, std::bit_cast<std::uint64_t>(v), 16);
    out_ += ' ';
    out_.append(buf, r.ptr);
    return *this;
  }
  // The field order here must match TextIn::outcome, as the text carries no field names.
  TextOut& outcome(const progress::OutcomeTally& t) {
    return u64(t.count).u64(t.successes).u64(t.completions).u64(t.error_free).f64(t.credit).u128(t.pace_sum).u128(
        t.pace_count);
  }
  TextOut& figures(const ActivityFigures& f) { return u64(f.typing).u64(f.quiz).u64(f.chess).u64(f.poker); }
  void end_line() { out_ += '\n'; }

 private:
  std::string& out_;
};

// Reads what TextOut wrote; any other byte sequence turns `ok` false for good.
class TextIn {
 public:
  explicit TextIn(std::string_view text) : rest_(text) {}
  bool ok() const { return ok_; }
  bool done() const { return ok_ && rest_.empty(); }

  // After a failure nothing more is consumed, so a long chain of reads can be checked once at its
  // end.
  TextIn& tag(std::string_view t) {
    if (!rest_.starts_with(t)) ok_ = false;
    if (ok_) rest_.remove_prefix(t.size());
    return *this;
  }
  // Stops at the first character that is not a digit and leaves it for the next read, which checks
  // the separator. "0" passes, "07" fails, and a value too large for 64 bits fails through
  // from_chars.
  TextIn& u64(std::uint64_t& v, int base = 10) {
    if (!rest_.starts_with(' ')) ok_ = false;
    if (!ok_) return *this;
    const char* first = rest_.data() + 1;
    const char* last = rest_.data() + rest_.size();
    // One canonical spelling only: no sign, no leading zero.
    if (first == last || *first == '-' || *first == '+' || (*first == '0' && first + 1 != last && first[1] != ' ' &&
                                                            first[1] != '\n')) {
      ok_ = false;
      return *this;
    }
    auto r = std::from_chars(first, last, v, base);
    if (r.ec != std::errc()) {
      ok_ = false;
      return *this;
    }
    rest_.remove_prefix(static_cast<std::size_t>(r.ptr - rest_.data()));
    return *this;
  }
  TextIn& u128(unsigned __int128& v) {
    std::uint64_t hi = 0, lo = 0;
    u64(hi).u64(lo);
    v = (static_cast<unsigned __int128>(hi) << 64) | lo;
    return *this;
  }
  TextIn& f64(double& v) {
    std::uint64_t bits = 0;
    u64(bits, 16);
    v = std::bit_cast<double>(bits);
    return *this;
  }
  TextIn& outcome(progress::OutcomeTally& t) {
    return u64(t.count).u64(t.successes).u64(t.completions).u64(t.error_free).f64(t.credit).u128(t.pace_sum).u128(
        t.pace_count);
  }
  TextIn& figures(ActivityFigures& f) { return u64(f.typing).u64(f.quiz).u64(f.chess).u64(f.poker); }
  void end_line() { tag("\n"); }
  // The rest of the line, its newline consumed.
  std::string_view line() {
    // A last line without its newline fails, so text cut off in the middle of a line is refused.
    const std::size_t nl = rest_.find('\n');
    if (!ok_ || nl == std::string_view::npos) {
      ok_ = false;
      return {};
    }
    std::string_view out = rest_.substr(0, nl);
    rest_.remove_prefix(nl + 1);
    return out;
  }
  // Reads by length, not up to a newline, so a pack name may hold any byte. The view points into
  // the decoded text.
  std::string_view bytes(std::uint64_t n) {
    if (!ok_ || n > rest_.size()) {
      ok_ = false;
      return {};
    }
    std::string_view out = rest_.substr(0, static_cast<std::size_t>(n));
    rest_.remove_prefix(static_cast<std::size_t>(n));
    return out;
  }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

}  // namespace

// Appends to `out` without clearing it. The order of fields is the format: decode reads the same
// sequence, so the two change together.
void HistorySummary::encode(std::string& out) const {
  static_assert(sizeof(DayFigures) == 96 && sizeof(ActivityFigures) == 32,
                "store the new field in the summary's text form");
  TextOut w(out);
  w.tag("n").u64(count_).u64(streak_).u64(total_xp_).end_line();

  const progress::TrackTally& t = tracks_;
  const progress::CommandTally& c = t.command;
  w.tag("t").u64(c.count).f64(c.wpm_sum).f64(c.best_wpm).u64(c.wpm_count).f64(c.accuracy_sum).u64(c.accuracy_count);
  w.u64(c.error_free).outcome(t.codebase).outcome(t.agent).outcome(t.logic).u64(t.logic_chess).u64(t.logic_quiz);
  w.outcome(t.all).u64(t.trailing_streak).f64(t.accuracy_sum).u64(t.accuracy_count).outcome(t.poker);
  w.outcome(t.risk_items).end_line();

  w.tag("f").u64(fold_day_).u64(fold_run_).u64(newest_day_).u64(days_doubtful_ ? 1 : 0).end_line();
  w.tag("d").u64(days_.size()).end_line();
  for (const auto& [day, f] : days_) {
    w.tag("-").u64(day).u64(f.results).figures(f.by_activity).figures(f.xp_by_activity).u128(f.duration_ms).end_line();
  }

  w.tag("p").u64(packs_.size()).end_line();
  // The byte count comes before the marks because decode needs it to know where the name ends.
  for (const auto& [name, window] : packs_) {
    w.tag("-").u64(name.size()).tag(" ");
    if (window.successes.empty()) w.tag("-");
    for (bool right : window.successes) w.tag(right ? "1" : "0");
    w.end_line();
    w.tag(name).end_line();
  }

  // Writes recent(), not recent_, so the count is the one decode expects: the smaller of count_
  // and kRecent.
  const auto newest = recent();
  w.tag("r").u64(newest.size()).end_line();
  for (const auto& r : newest) w.tag(r.to_json()).end_line();
}

// Returns nothing for text that breaks the form or the summary's own rules; the partly filled
// summary is dropped, so callers get a whole one or none.
std::optional<HistorySummary> HistorySummary::decode(std::string_view text) {
  HistorySummary h;
  TextIn in(text);
  in.tag("n").u64(h.count_).u64(h.streak_).u64(h.total_xp_).end_line();

  progress::TrackTally& t = h.tracks_;
  progress::CommandTally& c = t.command;
  in.tag("t").u64(c.count).f64(c.wpm_sum).f64(c.best_wpm).u64(c.wpm_count).f64(c.accuracy_sum).u64(c.accuracy_count);
  in.u64(c.error_free).outcome(t.codebase).outcome(t.agent).outcome(t.logic).u64(t.logic_chess).u64(t.logic_quiz);
  in.outcome(t.all).u64(t.trailing_streak).f64(t.accuracy_sum).u64(t.accuracy_count).outcome(t.poker);
  in.outcome(t.risk_items).end_line();

  std::uint64_t doubtful = 0;
  in.tag("f").u64(h.fold_day_).u64(h.fold_run_).u64(h.newest_day_).u64(doubtful).end_line();
  // A run cannot reach back past day 0: before fold day 3 there are only days 0, 1 and 2, so a
  // longer run is refused.
  if (!in.ok() || h.fold_run_ > h.fold_day_ || doubtful > 1 || (h.count_ == 0 && h.newest_day_ != 0))
    return std::nullopt;
  h.days_doubtful_ = doubtful == 1;

  std::uint64_t days = 0;
  in.tag("d").u64(days).end_line();
  // The stated count reserves no memory; a count larger than the text ends at the first line that
  // fails to read.
  for (std::uint64_t i = 0; i < days && in.ok(); ++i) {
    std::uint64_t day = 0;
    DayFigures f;
    in.tag("-").u64(day).u64(f.results).figures(f.by_activity).figures(f.xp_by_activity).u128(f.duration_ms).end_line();
    // Strictly ascending, as written from the map, and none folded or past the newest.
    if (!in.ok() || (!h.days_.empty() && h.days_.rbegin()->first >= day) || day < h.fold_day_ ||
        day > h.newest_day_)
      return std::nullopt;
    // The check above puts each day after the last, so the end is the right hint and no search is
    // needed.
    h.days_.emplace_hint(h.days_.end(), day, f);
  }

  std::uint64_t packs = 0;
  in.tag("p").u64(packs).end_line();
  for (std::uint64_t i = 0; i < packs && in.ok(); ++i) {
    std::uint64_t name_size = 0;
    in.tag("-").u64(name_size).tag(" ");
    const std::string_view marks = in.line();
    const std::string_view name = in.bytes(name_size);
    in.end_line();
    // A window without outcomes is written as "-", so an empty mark line is malformed.
    if (!in.ok() || marks.empty() || marks.size() > kPackWindow) return std::nullopt;
    PackWindow window;
    if (marks != "-") {
      for (char m : marks) {
        if (m != '0' && m != '1') return std::nullopt;
        window.successes.push_back(m == '1');
      }
    }
    // Names must rise strictly, as the map wrote them, which also refuses duplicates.
    if (!h.packs_.empty() && !(h.packs_.rbegin()->first < name)) return std::nullopt;
    h.packs_.emplace_hint(h.packs_.end(), std::string(name), std::move(window));
  }

  std::uint64_t recent = 0;
  in.tag("r").u64(recent).end_line();
  // Checked before the loop, so at most kRecent records are read whatever number the text gives.
  if (!in.ok() || recent != std::min<std::uint64_t>(h.count_, kRecent)) return std::nullopt;
  // Room up to the size at which add() trims.
  h.recent_.reserve(2 * kRecent);
  for (std::uint64_t i = 0; i < recent; ++i) {
    const std::string_view line = in.line();
    if (!in.ok() || !activity::ActivityResult::read_json(line, h.recent_.emplace_back())) return std::nullopt;
  }
  // Anything left after the last record makes the whole text invalid.
  if (!in.done()) return std::nullopt;
  return h;
}

// Two summaries of the same results are equal even if one has folded more days. Both sides are
// copied and folded to the later day, so the inner comparison finds equal folds and recurses no
// further.
bool HistorySummary::operator==(const HistorySummary& o) const {
  if (fold_day_ != o.fold_day_) {
    // The same days seen from the later fold.
    const std::uint64_t later = std::max(fold_day_, o.fold_day_);
    HistorySummary a = *this, b = o;
    a.fold_days_before(later);
    b.fold_days_before(later);
    return a == b;
  }
  // Compares recent() because recent_ may hold a different number of older records on each side,
  // for example after a decode.
  return count_ == o.count_ && streak_ == o.streak_ && total_xp_ == o.total_xp_ && days_ == o.days_ &&
         fold_run_ == o.fold_run_ && newest_day() == o.newest_day() && days_doubtful_ == o.days_doubtful_ &&
         tracks_ == o.tracks_ && packs_ == o.packs_ && std::ranges::equal(recent(), o.recent());
}

}  // namespace kelpyard::pane
