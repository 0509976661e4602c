// The `stats` command's reports over the results store: the text summary and
// the JSON document (keys sorted), with the option checks that come before
// any file is read.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/activity.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "cli/cli.h"
#include "core/progress.h"
#include "stats/store.h"

namespace kelpyard::stats {

// The summary's selections, as the command line gives them.
struct SummaryOptions {
  uint64_t last = 50;
  bool today = false;
  bool week = false;
  std::optional<activity::ActivityKind> activity;
  // `--activity recommended` (or its alias mixed): refused, it names no records.
  bool activity_recommended = false;
  bool json = false;
};

inline constexpr std::string_view kRecommendedNotSupported =
    "stats --activity recommended is not supported; omit --activity to include all activities";

// `kelpyard stats`: `reset`, `tui`, or the text or JSON summary on standard output.
Status print_summary(const cli::StatsArgs& args);
// The summary's selections from the parsed options.
SummaryOptions summary_options(const cli::StatsArgs& args);

// Reads the window, applies the filters and prints the text or JSON summary
// to `out`. Nothing is printed when it fails. Damaged lines in the window are
// skipped; `notes` (standard error for the command) is told how many.
Status run_summary(const SummaryOptions& options, std::ostream& out, std::ostream* notes = nullptr);
// The same at a given results file (run_summary resolves the data directory).
Status run_summary_at(const std::filesystem::path& stats_file, const SummaryOptions& options,
                      std::ostream& out, std::ostream* notes = nullptr);

// One prompt's figures in the JSON document's "by_item".
struct ItemFigures {
  std::string_view activity;
  int64_t records = 0, successful = 0, score = 0;  // saturating
};

// Every figure the reports show, folded one record at a time, oldest first,
// so the records themselves are never held: memory grows only with the
// distinct prompts and days.
struct ReportFigures {
  SummaryTally all;
  std::array<SummaryTally, 4> by_kind;  // typing, quiz, chess, poker
  std::unordered_map<std::string, ItemFigures> items;  // the document sorts them
  std::optional<double> best_wpm;
  uint64_t success_streak = 0;
  progress::TrackTally tracks;
  progress::PokerProgressSummary poker;  // unfinished: no percentages yet
  DayTally days;

  void add(const activity::ActivityResult& record);
  static ReportFigures of(std::span<const activity::ActivityResult> records);
};

// The text summary of the selected records (at least one).
std::string text_summary(const std::filesystem::path& stats_file,
                         std::span<const activity::ActivityResult> records);
std::string text_figures(const std::filesystem::path& stats_file, const ReportFigures& figures);

// The JSON document; every object in it has its keys sorted.
json::Value json_summary(const std::filesystem::path& stats_file,
                         std::span<const activity::ActivityResult> records);
json::Value json_figures(const std::filesystem::path& stats_file, const ReportFigures& figures);
Status print_json_summary(const std::filesystem::path& stats_file,
                          std::span<const activity::ActivityResult> records, std::ostream& out);
Status print_json_figures(const std::filesystem::path& stats_file, const ReportFigures& figures,
                          std::ostream& out);

// obj[key] = its integer value + delta; a missing key, a non-integer or an
// integer outside the signed 64-bit range counts as 0. The sum saturates.
void increment_json_number(json::Value& obj, std::string_view key, int64_t delta);

}  // namespace kelpyard::stats
