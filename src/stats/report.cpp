/*
 * Folds activity records into one ReportFigures and renders it as JSON or as text. add() takes
 * records one at a time, and both renderers read only the folded figures, so they agree whether
 * the records came from a span or were streamed from the stats file. run_summary_at does the
 * streaming: it checks the options, filters the recent records, folds those that pass and then
 * picks the form. print_summary sits above it and first turns subcommands over to the reset or the
 * interactive view. Records must be added oldest first, because the current success streak depends
 * on their order.
 */
#include "stats/report.h"

#include <ostream>
#include <limits>
#include <vector>

#include <fmt/core.h>

#include "base/json.h"
#include "base/out.h"
#include "base/unicode.h"
#include "base/time.h"
#include "core/progress.h"
#include "stats/store.h"
#include "stats/tui.h"
#include "base/strings.h"

namespace kelpyard::stats {

namespace fs = std::filesystem;
using activity::ActivityKind;
using activity::ActivityResult;

namespace {

// A kind's position here is its slot in ReportFigures::by_kind. Both renderers read the name back
// by the same index, so this list must cover every slot, and its order is the order of the text
// report's activity lines.
constexpr ActivityKind kKinds[] = {ActivityKind::Typing, ActivityKind::Quiz, ActivityKind::Chess,
                                   ActivityKind::Poker};

// Paths are shown as text; bytes that are not UTF-8 become U+FFFD.
std::string display_path(const fs::path& p) { return unicode::sanitize_utf8(p.native()); }

// A missing figure becomes null, so the key stays in the document and "no data" can be told from a
// real zero.
json::Value optional_number(const std::optional<double>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

json::Value bucket_map(const progress::PokerBuckets& buckets) {
  // Starting from an object makes an empty set of buckets print as {} and not as null.
  json::Value out = json::Value::object();
  for (const auto& [key, b] : buckets) {
    out[key] = {{"accuracy_pct", b.accuracy_pct},
                {"attempts", b.attempts},
                {"successes", b.successes}};
  }
  return out;
}

json::Value poker_json(const progress::PokerProgressSummary& p) {
  json::Value out = json::Value::object();
  out["total"] = p.total;
  out["attempted"] = p.attempted;
  out["successful"] = p.successful;
  out["accuracy_pct"] = p.accuracy_pct;
  out["first_try_attempted"] = p.first_try_attempted;
  out["first_try_successful"] = p.first_try_successful;
  out["first_try_accuracy_pct"] = p.first_try_accuracy_pct;
  out["by_mode"] = bucket_map(p.by_mode);
  out["by_street"] = bucket_map(p.by_street);
  out["by_position"] = bucket_map(p.by_position);
  out["by_chosen_action"] = bucket_map(p.by_chosen_action);
  return out;
}


}  // namespace

// Adds delta to the integer stored under key and writes the sum back. A missing key, or a value
// that is not an integer, counts as 0: adding 3 to 4 stores 7, while adding 3 to the string "4"
// stores 3.
void increment_json_number(json::Value& obj, std::string_view key, int64_t delta) {
  int64_t current = 0;
  if (auto it = obj.find(key); it != obj.end()) {
    // Has to be tested before the general integer case, which is also true for unsigned values. A
    // value above the int64_t maximum would not survive the conversion, so it starts again from 0.
    if (it->is_number_unsigned()) {
      const uint64_t u = it->get<uint64_t>();
      current = u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                    ? static_cast<int64_t>(u)
                    : 0;
    } else if (it->is_number_integer()) {
      current = it->get<int64_t>();
    }
  }
  // The sum stops at the limit of int64_t, where a plain addition would overflow.
  obj[std::string(key)] = strings::saturating_add(current, delta);
}

namespace {

size_t kind_index(ActivityKind kind) {
  for (size_t i = 0; i < std::size(kKinds); ++i)
    if (kKinds[i] == kind) return i;
  // One past the last slot means "not listed". add() then leaves out the per-kind tally, but the
  // record still counts in the overall figures.
  return std::size(kKinds);
}

}  // namespace

void ReportFigures::add(const ActivityResult& r) {
  all.add(r);
  if (const size_t k = kind_index(r.activity); k < by_kind.size()) by_kind[k].add(r);
  // The first record with a prompt_id creates the item and fixes its activity name; later ones
  // find it and only raise its numbers.
  auto item = items.try_emplace(r.prompt_id, ItemFigures{activity::to_string(r.activity)}).first;
  item->second.records = strings::saturating_add(item->second.records, 1);
  if (r.counts_as_success()) item->second.successful = strings::saturating_add(item->second.successful, 1);
  item->second.score = strings::saturating_add(item->second.score, record_points(r));
  // Records without a speed are passed over, so best_wpm stays empty until one has a value.
  if (r.wpm && (!best_wpm || *r.wpm > *best_wpm)) best_wpm = r.wpm;
  // One record that does not count sets the run back to zero: yes, yes, no, yes ends at 1. The
  // result is the current streak only if the newest record is added last.
  success_streak = r.counts_for_streak() ? success_streak + 1 : 0;
  tracks.add(r);
  progress::add_poker_record(poker, r);
  days.add(r);
}

ReportFigures ReportFigures::of(std::span<const ActivityResult> records) {
  ReportFigures f;
  for (const ActivityResult& r : records) f.add(r);
  return f;
}

namespace {

std::vector<progress::SkillTrackProgress> skill_tracks_of(const ReportFigures& f) {
  std::vector<progress::SkillTrackProgress> out;
  for (progress::TrackEvaluation& e : f.tracks.evaluations()) out.push_back(std::move(e.progress));
  return out;
}

progress::PokerProgressSummary poker_of(const ReportFigures& f) {
  // Finishing works on a copy, so the running tallies in the figures stay as add() left them and
  // the summary can be asked for more than once.
  progress::PokerProgressSummary p = f.poker;
  progress::finish_poker_progress(p);
  return p;
}

// Measured against today's local date at the time of the call, so the same figures can give a
// different streak on another day.
uint64_t daily_streak_of(const ReportFigures& f) { return f.days.streak(time::local_date(time::now_unix())); }

}  // namespace

json::Value json_figures(const fs::path& stats_file, const ReportFigures& f) {
  const Summary summary = f.all.summary();

  json::Value by_activity = json::Value::object();
  for (size_t k = 0; k < f.by_kind.size(); ++k) {
    const Summary s = f.by_kind[k].summary();
    // A kind without records gets no entry at all, in contrast to the averages, which appear as
    // null.
    if (s.record_count == 0) continue;
    by_activity[std::string(activity::to_string(kKinds[k]))] = {{"completed", s.completed_count},
                                                                {"records", s.record_count},
                                                                {"score", s.total_score},
                                                                {"successful", s.success_count}};
  }

  json::Value by_item = json::Value::object();
  for (const auto& [id, item] : f.items) {
    by_item[id] = {{"activity", item.activity},
                   {"records", item.records},
                   {"successful", item.successful},
                   {"score", item.score}};
  }

  json::Value tracks = json::Value::array();
  for (const progress::SkillTrackProgress& t : skill_tracks_of(f)) {
    tracks.push_back({{"detail", t.detail},
                      {"headline", t.headline},
                      {"id", t.id},
                      {"label", t.label},
                      {"status", progress::status_text(t.status)}});
  }

  json::Value doc = json::Value::object();
  doc["average_accuracy"] = optional_number(summary.average_accuracy);
  doc["average_wpm"] = optional_number(summary.average_wpm);
  doc["best_wpm"] = optional_number(f.best_wpm);
  doc["by_activity"] = std::move(by_activity);
  doc["by_item"] = std::move(by_item);
  doc["completed"] = summary.completed_count;
  doc["current_success_streak"] = f.success_streak;
  doc["daily_streak"] = daily_streak_of(f);
  doc["poker"] = poker_json(poker_of(f));
  doc["records"] = summary.record_count;
  doc["skill_tracks"] = std::move(tracks);
  // Not valid UTF-8 cannot be a JSON string: such bytes are shown as U+FFFD,
  // as in the text report.
  doc["stats_file"] = display_path(stats_file);
  doc["successful"] = summary.success_count;
  doc["total_score"] = summary.total_score;
  return doc;
}

json::Value json_summary(const fs::path& stats_file, std::span<const ActivityResult> records) {
  return json_figures(stats_file, ReportFigures::of(records));
}

Status print_json_figures(const fs::path& stats_file, const ReportFigures& figures, std::ostream& out) {
  // The whole document is built before the first byte is written.
  const std::string text = json::dump_pretty(json_figures(stats_file, figures));
  out << text << '\n';
  // Flushed before the check, because a write can fail only when the buffer is emptied; without
  // this, success could be returned for output that was never written.
  out.flush();
  if (!out) return fail("failed to write stats summary");
  return {};
}

Status print_json_summary(const fs::path& stats_file, std::span<const ActivityResult> records,
                          std::ostream& out) {
  return print_json_figures(stats_file, ReportFigures::of(records), out);
}

// Figures without a value lose their line here, where the JSON form keeps the key with null. The
// skill tracks are listed even when no activity has records.
std::string text_figures(const fs::path& stats_file, const ReportFigures& f) {
  const Summary summary = f.all.summary();
  std::string out;
  auto line = [&out](std::string text) {
    out += text;
    out += '\n';
  };
  line(fmt::format("Stats file: {}", display_path(stats_file)));
  line(fmt::format("Recent records: {}", summary.record_count));
  line(fmt::format("Completed: {}/{}", summary.completed_count, summary.record_count));
  line(fmt::format("Successful: {}/{}", summary.success_count, summary.record_count));
  line(fmt::format("Total score: {}", summary.total_score));
  line(fmt::format("Current success streak: {}", f.success_streak));
  if (summary.average_wpm) line(fmt::format("Average WPM: {:.1f}", *summary.average_wpm));
  if (f.best_wpm) line(fmt::format("Best WPM: {:.1f}", *f.best_wpm));
  if (summary.average_accuracy) {
    line(fmt::format("Average accuracy: {:.1f}%", *summary.average_accuracy));
  }
  line(fmt::format("Daily streak: {} day(s)", daily_streak_of(f)));
  line("");
  line("Skill tracks:");
  for (const progress::SkillTrackProgress& t : skill_tracks_of(f)) {
    line(fmt::format("- {} [{}]: {} ({})", t.label, progress::status_text(t.status), t.headline,
                     t.detail));
  }
  line("");
  line("By activity:");
  for (size_t k = 0; k < f.by_kind.size(); ++k) {
    const Summary s = f.by_kind[k].summary();
    if (s.record_count == 0) continue;
    // Poker is described by decision attempts and first tries, followed by one indented line per
    // mode. The continue below keeps it from also getting the general line.
    if (kKinds[k] == ActivityKind::Poker) {
      const progress::PokerProgressSummary p = poker_of(f);
      line(fmt::format("- poker: {} decision attempt(s), {}/{} first try ({:.1f}%)", p.attempted,
                       p.first_try_successful, p.first_try_attempted, p.first_try_accuracy_pct));
      for (const auto& [mode, b] : p.by_mode) {
        line(fmt::format("  - {}: {}/{} correct ({:.1f}%)", mode, b.successes, b.attempts,
                         b.accuracy_pct));
      }
      continue;
    }
    line(fmt::format("- {}: {} record(s), {} success, score {}", activity::to_string(kKinds[k]),
                     s.record_count, s.success_count, s.total_score));
  }
  return out;
}

std::string text_summary(const fs::path& stats_file, std::span<const ActivityResult> records) {
  return text_figures(stats_file, ReportFigures::of(records));
}

Status run_summary_at(const fs::path& stats_file, const SummaryOptions& options,
                      std::ostream& out, std::ostream* notes) {
  if (options.last == 0) return fail("--last must be greater than 0");
  if (options.activity_recommended) return fail(std::string(kRecommendedNotSupported));
  // Only a file that is not there means "no stats yet"; one that cannot be
  // looked at is an error.
  if (!KY_TRY(results_file_present(stats_file))) {
    // A missing file still yields a full JSON document with empty figures, so a program reading
    // the output need not handle a sentence. Both forms return success.
    if (options.json) return print_json_summary(stats_file, {}, out);
    out << fmt::format("No stats yet. Expected stats file: {}\n", display_path(stats_file));
    return {};
  }
  // The window's records are folded into the figures as they are read, so
  // memory does not grow with the window.
  uint64_t damaged = 0;
  // The clock is read once, so every record is held against the same moment even if midnight
  // passes during the read.
  const RecordFilter filter(options.activity, options.today, options.week, time::now_unix());
  ReportFigures figures;
  KY_TRY_VOID(for_each_recent_record(
      stats_file, options.last,
      [&](const ActivityResult& r) {
        // The filter runs after the window is chosen: with a window of 10 that holds 3 quiz
        // records, a quiz report covers those 3 and does not look further back. The second
        // callback empties the figures, so whatever was folded before it is not counted.
        if (filter.passes(r)) figures.add(r);
      },
      [&] { figures = ReportFigures{}; }, &damaged));
  // Damaged lines do not fail the report. The count goes to the separate notes stream, which keeps
  // it out of the report itself, and is dropped when the caller passes none.
  if (damaged > 0 && notes) {
    *notes << fmt::format("Skipped {} damaged {} in {}\n", damaged, damaged == 1 ? "line" : "lines",
                          display_path(stats_file));
    notes->flush();
  }
  // Comes before the empty check so that JSON output stays a document even when no record passed.
  // The text form gets the sentence below, also when the filter removed every record.
  if (options.json) return print_json_figures(stats_file, figures, out);
  if (figures.all.counts.record_count == 0) {
    out << fmt::format("No readable stats in {}\n", display_path(stats_file));
    return {};
  }
  out << text_figures(stats_file, figures);
  return {};
}

Status run_summary(const SummaryOptions& options, std::ostream& out, std::ostream* notes) {
  // The option checks come before the data directory is looked at.
  if (options.last == 0) return fail("--last must be greater than 0");
  // run_summary_at makes the same two checks again, since it can be called directly with a path.
  if (options.activity_recommended) return fail(std::string(kRecommendedNotSupported));
  const fs::path stats_file = KY_TRY(stats_path());
  return run_summary_at(stats_file, options, out, notes);
}

namespace {

std::optional<activity::ActivityKind> kind_of(cli::ActivityArg arg) {
  switch (arg) {
    case cli::ActivityArg::Typing:
      return activity::ActivityKind::Typing;
    case cli::ActivityArg::Quiz:
      return activity::ActivityKind::Quiz;
    case cli::ActivityArg::Chess:
      return activity::ActivityKind::Chess;
    case cli::ActivityArg::Poker:
      return activity::ActivityKind::Poker;
    // Recommended has no ActivityKind of its own, so it leaves the switch and gives an empty
    // result, which summary_options turns into a flag.
    case cli::ActivityArg::Recommended:
      break;
  }
  return std::nullopt;
}

}  // namespace

SummaryOptions summary_options(const cli::StatsArgs& args) {
  SummaryOptions o;
  o.last = args.last;
  o.today = args.today;
  o.week = args.week;
  o.json = args.json;
  if (args.activity) {
    o.activity = kind_of(*args.activity);
    // An empty activity also means "no filter", so Recommended needs this flag. Without it the
    // request would pass as a report on all activities instead of being refused.
    o.activity_recommended = !o.activity.has_value();
  }
  return o;
}

Status print_summary(const cli::StatsArgs& args) {
  if (args.command) {
    // Reset is handled before the activity check, so an activity argument has no influence on it.
    // Any other subcommand opens the interactive view.
    if (const auto* reset = std::get_if<cli::StatsReset>(&*args.command)) {
      return reset_stats(reset->backup);
    }
    // An absent activity compares unequal to Recommended and goes on to the view.
    if (args.activity == cli::ActivityArg::Recommended) {
      return fail(std::string(kRecommendedNotSupported));
    }
    return run_tui(args);
  }
  // The JSON form escapes what it carries; the text form is filtered.
  if (args.json) return run_summary(summary_options(args), out::stdout_stream(), &out::text_stderr());
  return run_summary(summary_options(args), out::text_stdout(), &out::text_stderr());
}

}  // namespace kelpyard::stats
