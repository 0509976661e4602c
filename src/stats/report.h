// The `stats` command's reports over the results store: the text summary and
// the JSON document (keys sorted), with the option checks that come before
// any file is read.
#pragma once

#include <cstdint>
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

// The text summary of the selected records (at least one).
std::string text_summary(const std::filesystem::path& stats_file,
                         std::span<const activity::ActivityResult> records);

// The JSON document; every object in it has its keys sorted.
json::Value json_summary(const std::filesystem::path& stats_file,
                         std::span<const activity::ActivityResult> records);
Status print_json_summary(const std::filesystem::path& stats_file,
                          std::span<const activity::ActivityResult> records, std::ostream& out);

// obj[key] = its integer value + delta; a missing key, a non-integer or an
// integer outside the signed 64-bit range counts as 0. The sum saturates.
void increment_json_number(json::Value& obj, std::string_view key, int64_t delta);

}  // namespace kelpyard::stats
