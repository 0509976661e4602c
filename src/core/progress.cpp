/*
 * Turns a history of activity results into six scored skill tracks, a poker breakdown and an
 * overall summary. Records pass one at a time through TrackTally::add(), which adds each to the
 * sums of every track it fits; the track methods then turn those sums into a score from 0 to 100,
 * a status and display text. The free functions build a fresh tally from a span and ask it for one
 * track or all of them. Streaks and recent windows take the end of the span as newest, so records
 * must come oldest first. Poker totals are likewise gathered per record, then finished with their
 * percentages.
 */
#include "core/progress.h"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>

#include "base/unicode.h"
#include "base/strings.h"

namespace kelpyard::progress {

using activity::ActivityKind;

// Constant tables behind spans: constant-initialised, so nothing here runs at
// process start.
namespace {
// Entries in the item lists must be lower case: item_id_matches() lowers the id but not the entry,
// so an entry with a capital would never match.
constexpr std::string_view kCommandItemsList[] = {"shell", "command", "cmd", "kiln", "git",
                                                  "rg",    "grep",    "tmux", "wsl"};
constexpr std::string_view kCodebaseItemsList[] = {"codebase", "repo", "module", "file",  "test",  "ferrite",
                                                   "pane",     "typing", "quiz", "chess", "stats", "config"};
constexpr std::string_view kAgentItemsList[] = {"agent", "codex", "approval", "tmux",
                                                "pane",  "wsl",   "session",  "wait"};
constexpr std::string_view kLogicItemsList[] = {"logic", "mate", "fork", "pin", "tactic"};
constexpr std::string_view kRiskItemsList[] = {"risk",   "sudo",  "rm",       "force",   "delete",
                                               "secret", "token", "approval", "rollback"};
// The trailing space makes the prefix a whole word: "git status" matches, "github" does not, and
// neither does a bare "git", because the prompt is trimmed first.
constexpr std::string_view kCommandPrefixesList[] = {"kiln ", "git ", "rg ",   "grep ", "tmux ",
                                                     "wsl ",  "npm ", "pnpm ", "yarn "};
}  // namespace

constinit const std::span<const std::string_view> kCommandItems{kCommandItemsList};
constinit const std::span<const std::string_view> kCodebaseItems{kCodebaseItemsList};
constinit const std::span<const std::string_view> kAgentItems{kAgentItemsList};
constinit const std::span<const std::string_view> kLogicItems{kLogicItemsList};
constinit const std::span<const std::string_view> kRiskItems{kRiskItemsList};
constinit const std::span<const std::string_view> kCommandPrefixes{kCommandPrefixesList};

namespace {

// The fixed texts of one track. no_data() and scored() find the row by the track's order number,
// so the numbers written in the track methods must stay in step with the rows of kTracks.
struct TrackInfo {
  std::string_view id;
  std::string_view label;
  std::string_view empty_headline;
  std::string_view empty_detail;
};

// In track order: the order of every track list.
constexpr TrackInfo kTracks[] = {
    {kCommandFluency, "Command Fluency", "No command drills yet",
     "Complete command typing drills to build command fluency."},
    {kCodebaseKnowledge, "Knowledge", "No knowledge drills yet",
     "Complete a shipped or private question pack to build this track."},
    {kAgentOps, "Agent Ops", "No agent-operation drills yet",
     "Complete Codex, tmux, approval, or WSL drills to build this track."},
    {kFocus, "Focus", "No drills completed yet", "Complete any drill to start a focus trail."},
    {kLogic, "Logic", "No logic drills yet", "Complete chess puzzles or quiz drills to build logic."},
    {kRisk, "Risk", "No risk signals yet",
     "Complete drills with accuracy or error data to build risk discipline."},
};

// Counts records of every kind, unlike the quiz window below, which counts only the records that
// qualify.
constexpr size_t kWeakestWindow = 50;
constexpr size_t kQuizPackWindow = 20;

// The score of 100 is a placeholder that keeps an empty track from ranking as weak. Code that
// reads a score must test the NoData status first, as TrackTally::score() and
// weakest_skill_track() do.
TrackEvaluation no_data(unsigned order) {
  const TrackInfo& info = kTracks[order];
  TrackEvaluation e;
  e.progress.id = info.id;
  e.progress.label = info.label;
  e.progress.headline = std::string(info.empty_headline);
  e.progress.detail = std::string(info.empty_detail);
  e.progress.status = TrackStatus::NoData;
  e.score = 100.0;
  e.order = order;
  return e;
}

TrackEvaluation scored(unsigned order, double raw, std::string headline, std::string detail) {
  const TrackInfo& info = kTracks[order];
  // NaN is handled apart because std::clamp would pass it through, and a NaN score would break the
  // ordering in compare_track_weakness().
  double score = std::isnan(raw) ? 0.0 : std::clamp(raw, 0.0, 100.0);
  TrackEvaluation e;
  e.progress.id = info.id;
  e.progress.label = info.label;
  e.progress.headline = std::move(headline);
  e.progress.detail = std::move(detail);
  // The status comes from the unrounded score, so 84.96 is Steady although it would print as 85.0.
  e.progress.status = score >= 85.0   ? TrackStatus::Sharp
                      : score >= 60.0 ? TrackStatus::Steady
                                      : TrackStatus::Building;
  e.score = score;
  e.order = order;
  return e;
}

// The run of streak-keeping records counted back from the newest.
uint64_t trailing_streak(std::span<const ActivityResult> records) {
  uint64_t streak = 0;
  for (auto it = records.rbegin(); it != records.rend() && it->counts_for_streak(); ++it) ++streak;
  return streak;
}

// Lets a typing drill into the command track by its text when its id says nothing: "  Git status"
// is trimmed and lowered, then matches "git ".
bool has_command_prefix(const ActivityResult& r) {
  if (r.activity != ActivityKind::Typing) return false;
  const std::string text = unicode::ascii_lower(unicode::trim(r.prompt_text));
  return std::any_of(kCommandPrefixes.begin(), kCommandPrefixes.end(),
                     [&](std::string_view p) { return text.starts_with(p); });
}

// The result holds pointers into the caller's records, in their order, so those records must
// outlive it and stay where they are.
RecordRefs select(std::span<const ActivityResult> records, auto pred) {
  RecordRefs refs;
  for (const ActivityResult& r : records) {
    if (pred(r)) refs.push_back(&r);
  }
  return refs;
}

bool absent_or_blank(const std::optional<std::string>& text) { return !text || strings::is_blank(*text); }

// The first use of a key creates its bucket. The percentage is worked out again on each call, so a
// bucket is current at any moment: 2 successes in 3 attempts give 66.7.
void count_in(PokerBuckets& buckets, const std::string& key, bool success) {
  PokerBucket& b = buckets[key];
  b.attempts += 1;
  b.successes += success ? 1 : 0;
  b.accuracy_pct = percent_to_tenth(b.successes, b.attempts);
}

}  // namespace

std::string_view status_text(TrackStatus status) {
  switch (status) {
    case TrackStatus::NoData:
      return "no data";
    case TrackStatus::Building:
      return "building";
    case TrackStatus::Steady:
      return "steady";
    case TrackStatus::Sharp:
      return "sharp";
  }
  // Reached only for a value outside the four enumerators.
  return "no data";
}

// An id matches when it contains an entry anywhere, ignoring ASCII case: "Daily-Git-01" contains
// "git". An id that is blank, longer than 96 bytes after trimming, or holds another character
// matches nothing. A slash is such a character, so an id of the form "pack/question" never matches
// an item list.
bool item_id_matches(std::string_view id, std::span<const std::string_view> items) {
  const auto allowed = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
  };
  // The usual id: allowed characters only, so nothing to trim; lowered on the
  // stack, since every record of a history passes here several times.
  if (!id.empty() && id.size() <= 96 && std::all_of(id.begin(), id.end(), allowed)) {
    // The buffer size equals the length limit tested above; raising one without the other would
    // let the loop write past the end.
    char buf[96];
    for (size_t i = 0; i < id.size(); ++i) buf[i] = (id[i] >= 'A' && id[i] <= 'Z') ? char(id[i] - 'A' + 'a') : id[i];
    const std::string_view lower(buf, id.size());
    return std::any_of(items.begin(), items.end(),
                       [&](std::string_view item) { return lower.find(item) != std::string_view::npos; });
  }
  // The slower path takes ids with surrounding space, such as " git-01 ", and rejects the rest.
  // Its character set and limit must stay the same as in the path above, or an id's result would
  // depend on its padding.
  const std::string trimmed = unicode::trim(id);
  if (trimmed.empty() || trimmed.size() > 96) return false;
  for (unsigned char c : trimmed) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == ':' || c == '_';
    if (!ok) return false;
  }
  const std::string lower = unicode::ascii_lower(trimmed);
  return std::any_of(items.begin(), items.end(), [&](std::string_view item) {
    return lower.find(item) != std::string::npos;
  });
}

RecordRefs records_matching_items(std::span<const ActivityResult> records,
                                  std::span<const std::string_view> items) {
  return select(records, [&](const ActivityResult& r) { return item_id_matches(r.prompt_id, items); });
}

// A stored accuracy wins. Otherwise it is derived from the keys: 50 keypresses with 3 errors give
// 47 / 50, or 94. With no keypresses there is nothing to measure, and callers leave the record out
// of the average instead of counting it as 0.
std::optional<double> record_accuracy(const ActivityResult& r) {
  if (r.accuracy) return r.accuracy;
  if (r.keypresses && *r.keypresses != 0) {
    const uint64_t keys = *r.keypresses;
    // Errors can equal or exceed the keypresses; the test keeps the unsigned subtraction from
    // wrapping to a huge count.
    const uint64_t clean = r.errors >= keys ? 0 : keys - r.errors;
    return static_cast<double>(clean) / static_cast<double>(keys) * 100.0;
  }
  return std::nullopt;
}

// A nonzero score decides the credit, and a negative one earns 0. A score of 0 falls back to
// success, worth 1. Poker credit is divided by 3, so a poker score of 3 weighs as much as one
// plain success, and a successful poker record without a score earns a third.
double record_credit(const ActivityResult& r) {
  double credit = 0.0;
  if (r.score != 0) {
    credit = r.score > 0 ? static_cast<double>(r.score) : 0.0;
  } else {
    credit = r.counts_as_success() ? 1.0 : 0.0;
  }
  if (r.activity == ActivityKind::Poker) credit /= 3.0;
  return credit;
}

namespace {

using U128 = unsigned __int128;

// The pace part of a score from the summed nonzero durations: the mean is
// compared exactly, sum <= limit * count, in 128 bits. A sum that saturates
// is far beyond every limit.
double pace_from(U128 sum, U128 count) {
  // With no timed record the pace part is a middle value, between the 6.5 and 8.5 steps.
  if (count == 0) return 7.0;
  // The limits are inclusive. Durations of 10000 and 10001 ms sum to 20001, just over 2 * 10000,
  // so they score 8.5; an integer mean would have truncated to 10000 and scored 10.
  if (sum <= 10000 * count) return 10.0;
  if (sum <= 30000 * count) return 8.5;
  if (sum <= 60000 * count) return 6.5;
  return 4.5;
}

}  // namespace

void OutcomeTally::add(const ActivityResult& r) {
  ++count;
  successes += r.counts_as_success() ? 1 : 0;
  completions += r.completed ? 1 : 0;
  error_free += r.errors == 0 ? 1 : 0;
  credit += record_credit(r);
  // A zero duration stays out of both the sum and the count, so it can't pull the mean down.
  if (r.duration_ms != 0) {
    constexpr U128 kMax = ~U128{0};
    // The room left is compared before adding, since a test after the addition would see a value
    // that had already wrapped.
    pace_sum = r.duration_ms > kMax - pace_sum ? kMax : pace_sum + r.duration_ms;
    ++pace_count;
  }
}

double OutcomeTally::pace() const { return pace_from(pace_sum, pace_count); }

// The weights are 50, 15, 15 and 10, plus a pace of at most 10, so the top is 100. Four records
// with 3 successes, 4 completions, 2 free of errors, credit 3 and pace 8.5 give 37.5 + 15 + 7.5 +
// 7.5 + 8.5 = 76. The count must not be zero, or the divisions give NaN; the track methods return
// no_data() before they get here. Credit is capped on its mean, so one high score can make up for
// weaker records.
double OutcomeTally::score() const {
  const double n = static_cast<double>(count);
  return 50.0 * static_cast<double>(successes) / n + 15.0 * static_cast<double>(completions) / n +
         15.0 * static_cast<double>(error_free) / n + 10.0 * std::min(1.0, credit / n) + pace();
}

// An empty list gives 7.0, the pace of a tally without durations.
double duration_pace_score(const RecordRefs& records) {
  OutcomeTally t;
  for (const ActivityResult* r : records) t.add(*r);
  return t.pace();
}

// Needs at least one record, as OutcomeTally::score() divides by the count.
double outcome_score(const RecordRefs& records) {
  OutcomeTally t;
  for (const ActivityResult* r : records) t.add(*r);
  return t.score();
}

// "Less" means weaker. Equal scores fall back to track order, so the earlier track counts as the
// weaker one and the choice stays stable.
std::weak_ordering compare_track_weakness(const TrackEvaluation& a, const TrackEvaluation& b) {
  if (a.score < b.score) return std::weak_ordering::less;
  if (a.score > b.score) return std::weak_ordering::greater;
  return a.order <=> b.order;
}

namespace {

// The tracks overlap on purpose of these tests: a quiz counts for both the codebase and the logic
// track, and an id containing "tmux" for both the command and the agent track. Track counts
// therefore don't add up to the number of records.
bool in_command_track(const ActivityResult& r) {
  return item_id_matches(r.prompt_id, kCommandItems) || has_command_prefix(r);
}
bool in_codebase_track(const ActivityResult& r) {
  return r.activity == ActivityKind::Quiz || item_id_matches(r.prompt_id, kCodebaseItems);
}
bool in_agent_track(const ActivityResult& r) { return item_id_matches(r.prompt_id, kAgentItems); }
bool in_logic_track(const ActivityResult& r) {
  return r.activity == ActivityKind::Quiz || r.activity == ActivityKind::Chess ||
         item_id_matches(r.prompt_id, kLogicItems);
}

}  // namespace

void CommandTally::add(const ActivityResult& r) {
  ++count;
  // Speed and accuracy each keep their own count because a record may lack either one; their means
  // cover only the records that have the value.
  if (r.wpm) {
    // The first speed is taken as it is, so the field's starting value never enters the maximum.
    best_wpm = wpm_count == 0 ? *r.wpm : std::max(best_wpm, *r.wpm);
    wpm_sum += *r.wpm;
    ++wpm_count;
  }
  if (auto a = record_accuracy(r)) {
    accuracy_sum += *a;
    ++accuracy_count;
  }
  error_free += r.errors == 0 ? 1 : 0;
}

// Call once per record, oldest first. The sums don't depend on the order, but the streak does.
void TrackTally::add(const ActivityResult& r) {
  if (in_command_track(r)) command.add(r);
  if (in_codebase_track(r)) codebase.add(r);
  if (in_agent_track(r)) agent.add(r);
  if (in_logic_track(r)) {
    // An item id can bring in other activities, so the chess and quiz counts may add up to less
    // than the track's count.
    logic.add(r);
    logic_chess += r.activity == ActivityKind::Chess ? 1 : 0;
    logic_quiz += r.activity == ActivityKind::Quiz ? 1 : 0;
  }
  all.add(r);
  // Builds the streak going forward: a record that doesn't count resets it to 0, so after the last
  // record it equals what the free trailing_streak() finds from the end.
  trailing_streak = r.counts_for_streak() ? trailing_streak + 1 : 0;
  if (auto a = record_accuracy(r)) {
    accuracy_sum += *a;
    ++accuracy_count;
  }
  if (r.activity == ActivityKind::Poker) poker.add(r);
  if (item_id_matches(r.prompt_id, kRiskItems)) risk_items.add(r);
}

// Adds up to 55 points for speed, 35 for accuracy and 10 for records without errors. A mean of 45
// WPM at 96% with half the drills free of errors gives 41.25 + 33.6 + 5 = 79.85, which is Steady.
TrackEvaluation TrackTally::command_fluency() const {
  const CommandTally& t = command;
  if (t.count == 0) return no_data(0);
  const uint64_t n = t.count;
  const double w = t.wpm_count ? t.wpm_sum / static_cast<double>(t.wpm_count) : 0.0;
  const double a = t.accuracy_count ? t.accuracy_sum / static_cast<double>(t.accuracy_count) : 0.0;
  // Speed earns its full 55 points at 60 WPM. Without any recorded speed it gets a flat 35, and
  // accuracy likewise 25, so such a history can reach 70 at best when both are missing.
  const double speed = t.wpm_count ? std::min(55.0, w / 60.0 * 55.0) : 35.0;
  const double accuracy = t.accuracy_count ? a / 100.0 * 35.0 : 25.0;
  const double clean = 10.0 * static_cast<double>(t.error_free) / static_cast<double>(n);

  std::string headline;
  if (t.wpm_count && t.accuracy_count) {
    headline = fmt::format("{:.1f} WPM @ {:.1f}% accuracy", w, a);
  } else if (t.wpm_count) {
    headline = fmt::format("{:.1f} WPM average", w);
  } else if (t.accuracy_count) {
    headline = fmt::format("{:.1f}% accuracy", a);
  } else {
    headline = fmt::format("{} command drill(s)", n);
  }
  std::string detail = t.wpm_count
                           ? fmt::format("Best {:.1f} WPM across {} command drill(s).", t.best_wpm, n)
                           : fmt::format("{} command drill(s), WPM not recorded yet.", n);
  return scored(0, speed + accuracy + clean, std::move(headline), std::move(detail));
}

TrackEvaluation TrackTally::codebase_knowledge() const {
  if (codebase.count == 0) return no_data(1);
  return scored(1, codebase.score(),
                fmt::format("{}/{} knowledge drill(s) successful", codebase.successes, codebase.count),
                "Tracks recall from shipped quiz packs and safe local result IDs.");
}

TrackEvaluation TrackTally::agent_ops() const {
  if (agent.count == 0) return no_data(2);
  return scored(2, agent.score(),
                fmt::format("{}/{} agent drill(s) successful", agent.successes, agent.count),
                "Measures AI-agent workflow fluency without reading prompts or terminal output.");
}

// Weighs the streak at 25, completion at 40 and success at 35, with the streak full at 5. A streak
// of 3, with 8 of 10 drills completed and 7 successful, gives 15 + 32 + 24.5 = 71.5.
TrackEvaluation TrackTally::focus() const {
  if (all.count == 0) return no_data(3);
  const double n = static_cast<double>(all.count);
  const double c = static_cast<double>(all.completions) / n;
  const double s = static_cast<double>(all.successes) / n;
  const uint64_t k = trailing_streak;
  const double raw = 25.0 * std::min(1.0, static_cast<double>(k) / 5.0) + 40.0 * c + 35.0 * s;
  return scored(3, raw, fmt::format("{:.0f}% completion | {} streak", c * 100.0, k),
                fmt::format("{}/{} drill(s) completed across all activities.", all.completions, all.count));
}

TrackEvaluation TrackTally::logic_track() const {
  if (logic.count == 0) return no_data(4);
  // This plain success rate is for the headline only; the track's score is the weighted one from
  // OutcomeTally.
  const double rate = static_cast<double>(logic.successes) / static_cast<double>(logic.count) * 100.0;
  return scored(4, logic.score(), fmt::format("{:.0f}% logic success", rate),
                fmt::format("{}/{} logic drill(s) solved: {} chess, {} quiz.", logic.successes, logic.count,
                            logic_chess, logic_quiz));
}

// Weighs accuracy at 35, error-free drills at 25, the sample's success rate at 20, credit at 10
// and pace at up to 10. Accuracy 90%, 8 of 10 error-free, 3 of 4 sample successes, full credit and
// pace 6.5 give 31.5 + 20 + 15 + 10 + 6.5 = 83.
TrackEvaluation TrackTally::risk() const {
  if (all.count == 0) return no_data(5);
  const double n = static_cast<double>(all.count);
  const uint64_t wins = all.successes;
  // When no record yields an accuracy, the success rate takes its place, so the 35 points aren't
  // simply lost.
  const double q = accuracy_count ? accuracy_sum / static_cast<double>(accuracy_count) / 100.0
                                  : static_cast<double>(wins) / n;
  const uint64_t clean = all.error_free;
  const double e = static_cast<double>(clean) / n;

  // The sample: poker results, else risk items, else everything.
  const OutcomeTally& sample = poker.count ? poker : risk_items.count ? risk_items : all;
  // The division is defined because the last choice of sample is the full tally, whose count was
  // tested above.
  const double r = static_cast<double>(sample.successes) / static_cast<double>(sample.count);

  const double d = std::min(1.0, all.credit / n);
  const double p = all.pace();
  const double raw = 35.0 * q + 25.0 * e + 20.0 * r + 10.0 * d + p;
  // std::round takes a half away from zero, so 82.5 shows as 83, where rounding halves to even
  // would show 82.
  return scored(5, raw, fmt::format("{:.0f}% safe execution", std::round(raw)),
                fmt::format("{}/{} drill(s) finished without recorded errors.", clean, all.count));
}

std::vector<TrackEvaluation> TrackTally::evaluations() const {
  return {command_fluency(), codebase_knowledge(), agent_ops(), focus(), logic_track(), risk()};
}

// Gives nothing both for an unknown id and for a track without data, so the placeholder score of
// 100 never reaches the caller.
std::optional<double> TrackTally::score(std::string_view track_id) const {
  for (const TrackEvaluation& e : evaluations()) {
    if (e.progress.id == track_id) {
      if (e.progress.status == TrackStatus::NoData) return std::nullopt;
      return e.score;
    }
  }
  return std::nullopt;
}

namespace {

TrackTally tally_of(std::span<const ActivityResult> records) {
  TrackTally t;
  for (const ActivityResult& r : records) t.add(r);
  return t;
}

}  // namespace

// Each of these wrappers walks the whole history and fills every tally. A caller that needs
// several tracks does one pass with track_evaluations() instead.
TrackEvaluation command_fluency_track(std::span<const ActivityResult> records) {
  return tally_of(records).command_fluency();
}
TrackEvaluation codebase_knowledge_track(std::span<const ActivityResult> records) {
  return tally_of(records).codebase_knowledge();
}
TrackEvaluation agent_ops_track(std::span<const ActivityResult> records) { return tally_of(records).agent_ops(); }
TrackEvaluation focus_track(std::span<const ActivityResult> records) { return tally_of(records).focus(); }
TrackEvaluation logic_track(std::span<const ActivityResult> records) { return tally_of(records).logic_track(); }
TrackEvaluation risk_track(std::span<const ActivityResult> records) { return tally_of(records).risk(); }

std::vector<TrackEvaluation> track_evaluations(std::span<const ActivityResult> records) {
  return tally_of(records).evaluations();
}

// Keeps tracks without data, so the result has six entries in track order even for an empty
// history.
std::vector<SkillTrackProgress> skill_tracks(std::span<const ActivityResult> records) {
  std::vector<SkillTrackProgress> out;
  for (TrackEvaluation& e : track_evaluations(records)) out.push_back(std::move(e.progress));
  return out;
}

std::optional<SkillTrackProgress> weakest_skill_track(std::span<const ActivityResult> records) {
  // With 120 records this is the span from index 70 on; the tracks are then scored on those 50
  // alone, streak included.
  const auto recent =
      records.size() > kWeakestWindow ? records.subspan(records.size() - kWeakestWindow) : records;
  std::optional<TrackEvaluation> weakest;
  for (TrackEvaluation& e : track_evaluations(recent)) {
    if (e.progress.status == TrackStatus::NoData) continue;
    // The comparison is strict, so on a full tie the track already held stays.
    if (!weakest || compare_track_weakness(e, *weakest) < 0) weakest = std::move(e);
  }
  // Happens only for an empty history, since any record at all gives the focus and risk tracks
  // data.
  if (!weakest) return std::nullopt;
  return weakest->progress;
}

std::optional<double> skill_track_score(std::span<const ActivityResult> records,
                                        std::string_view track_id) {
  return tally_of(records).score(track_id);
}

// Walks back from the newest record and takes up to 20 completed quizzes of the pack; records that
// don't qualify are passed over without using up the window. With 15 of 20 right the result is 75.
std::optional<double> quiz_pack_score(std::span<const ActivityResult> records,
                                      std::string_view pack_id) {
  uint64_t kept = 0, right = 0;
  for (auto it = records.rbegin(); it != records.rend() && kept < kQuizPackWindow; ++it) {
    if (it->activity != ActivityKind::Quiz || !it->completed) continue;
    // The pack is the text before the first slash, so "a/b/3" belongs to "a", and an id without a
    // slash belongs to no pack.
    const size_t slash = it->prompt_id.find('/');
    if (slash == std::string::npos || std::string_view(it->prompt_id).substr(0, slash) != pack_id) {
      continue;
    }
    ++kept;
    right += it->counts_as_success() ? 1 : 0;
  }
  if (kept == 0) return std::nullopt;
  return static_cast<double>(right) / static_cast<double>(kept) * 100.0;
}

double percent_to_tenth(uint64_t hits, uint64_t attempts) {
  if (attempts == 0) return 0.0;
  // Exact rational rounding, halves away from zero, of hits / attempts * 1000.
  using U128 = unsigned __int128;
  const U128 scaled = static_cast<U128>(hits) * 1000;
  // Adding attempts, half of the divisor, before the truncating division rounds to the nearest
  // tenth. For 1 of 16, or 6.25%, it is (2000 + 16) / 32 = 63, which gives 6.3. The 128-bit type
  // keeps hits * 1000 from overflowing.
  const U128 rounded = (2 * scaled + attempts) / (2 * static_cast<U128>(attempts));
  return static_cast<double>(rounded) / 10.0;
}

// Limits what can become a bucket key: " Button " becomes "button", while a missing, blank,
// overlong or oddly spelled value such as "utg+1" goes under "unknown". Spellings that differ only
// in ASCII case share a bucket.
std::string optional_poker_dimension(const std::optional<std::string>& value) {
  if (!value) return "unknown";
  const std::string trimmed = unicode::trim(*value);
  if (trimmed.empty() || trimmed.size() > 64) return "unknown";
  for (unsigned char c : trimmed) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == ' ' || c == '-' || c == '_';
    if (!ok) return "unknown";
  }
  return unicode::ascii_lower(trimmed);
}

// Every poker record raises the total, but one with no attempt, answer text or chosen action stops
// there and enters no percentage.
void add_poker_record(PokerProgressSummary& p, const ActivityResult& r) {
  if (r.activity != ActivityKind::Poker) return;
  ++p.total;
  const auto& decision = r.poker_decision;
  const bool chose_action = decision && !absent_or_blank(decision->selected_action);
  const bool answered = r.attempts != 0 || !absent_or_blank(r.answer_text) || chose_action;
  if (!answered) return;
  const bool success = r.counts_as_success();
  ++p.attempted;
  p.successful += success ? 1 : 0;
  // A record without retry details counts as a first try. With them, it must have retry index 0
  // and no answer revealed beforehand.
  const bool first_try = !decision || !decision->retry_lineage ||
                         (decision->retry_lineage->retry_index == 0 &&
                          !decision->retry_lineage->revealed_before_attempt);
  if (first_try) {
    ++p.first_try_attempted;
    p.first_try_successful += success ? 1 : 0;
  }
  // Stands in for the fields of a missing decision, so each answered record still lands in a mode,
  // a street and a position bucket, under "unknown" if need be.
  const std::optional<std::string> none;
  count_in(p.by_mode, optional_poker_dimension(decision ? decision->mode : none), success);
  count_in(p.by_street, optional_poker_dimension(decision ? decision->street : none), success);
  count_in(p.by_position, optional_poker_dimension(decision ? decision->position : none), success);
  // Unlike the three breakdowns above, this one skips records without a chosen action, so its
  // attempts may sum to less than the attempted count.
  if (chose_action) {
    count_in(p.by_chosen_action, optional_poker_dimension(decision->selected_action), success);
  }
}

// Call after the last add_poker_record(); a record added later would leave these two percentages
// out of date, though the buckets stay current.
void finish_poker_progress(PokerProgressSummary& p) {
  p.accuracy_pct = percent_to_tenth(p.successful, p.attempted);
  p.first_try_accuracy_pct = percent_to_tenth(p.first_try_successful, p.first_try_attempted);
}

PokerProgressSummary poker_progress(std::span<const ActivityResult> records) {
  PokerProgressSummary p;
  for (const ActivityResult& r : records) add_poker_record(p, r);
  finish_poker_progress(p);
  return p;
}

ProgressSummary ProgressSummary::from_records(std::span<const ActivityResult> records) {
  ProgressSummary s;
  for (const ActivityResult& r : records) {
    if (r.counts_as_success()) ++s.success_count;
    if (r.wpm && (!s.best_wpm || *r.wpm > *s.best_wpm)) s.best_wpm = r.wpm;
    ++s.by_activity[std::string(activity::to_string(r.activity))];
  }
  // The qualifier is needed because the plain name would find the member of this struct instead of
  // the function.
  s.skill_tracks = progress::skill_tracks(records);
  s.poker = poker_progress(records);
  s.record_count = records.size();
  s.current_streak = trailing_streak(records);
  return s;
}

}  // namespace kelpyard::progress
