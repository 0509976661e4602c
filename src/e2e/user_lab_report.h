// The user lab's record of one run and its report: every step a synthetic
// first-time user takes becomes one event with a verdict and a friction
// severity, and the run ends with a JSON friction log, a JSON summary and a
// Markdown report. Everything here is pure except the two writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelpyard::e2e {

namespace fs = std::filesystem;

// One friction-log entry; the fields are in the order of the log's keys.
struct UserLabEvent {
  std::string scenario;
  size_t step = 0;  // 1-based position among all events of the run
  std::string task;
  std::string action;
  std::string expected;
  std::string actual;
  bool passed = false;
  uint8_t severity = 0;
  std::string capture_txt;    // relative to the output directory, with "/"
  std::string capture_ascii;
  std::string capture_svg;
  std::vector<std::string> notes;
  bool operator==(const UserLabEvent&) const = default;
};

// The content of "summary.json".
struct UserLabSummary {
  size_t total_steps = 0;
  size_t passed_steps = 0;
  size_t failed_steps = 0;
  uint8_t max_severity = 0;
  std::vector<std::string> artifacts;
  bool operator==(const UserLabSummary&) const = default;
};

inline constexpr std::string_view kUserLabCapturesDir = "user-lab-captures";

inline constexpr std::string_view kFrictionScale =
    "0 obvious, 1 minor hesitation, 2 needed help/retry, 3 typed command instead of clicking, "
    "4 stuck/wrong mode, 5 quit/broken/critical.";

// The scenarios whose latest capture the report links first, in this order.
inline constexpr std::string_view kGoldenLoopScenarios[] = {
    "standalone-typing-launch", "typing-first-play",  "typing-next-recommendation",
    "quiz-answer-click",        "chess-board-click", "minimized-sidecar",
};

// Lower-case ASCII letters and digits; every other run of characters is one
// "-", and none is left at either end ("Find Games!" -> "find-games").
std::string user_lab_slug(std::string_view scenario);
// The step number padded to three digits, "-", the slug: "007-find-games".
std::string user_lab_stem(size_t step, std::string_view scenario);
// The capture text with every character outside printable ASCII replaced by
// its plain look-alike (box lines, arrows, chess pieces, checks), "?" when it
// has none, so the capture reads in any viewer.
std::string ascii_transliteration(std::string_view text);

UserLabSummary summarize_user_lab(const std::vector<UserLabEvent>& events);

// The three report texts, each exactly as written to disk.
std::string friction_log_json(const std::vector<UserLabEvent>& events);
std::string summary_json(const UserLabSummary& summary);
std::string user_lab_markdown(const std::vector<UserLabEvent>& events, const UserLabSummary& summary);

// Writes (creating or replacing) a report or capture file.
Status write_user_lab_file(const fs::path& path, std::string_view content);

// Writes "friction-log.json", "summary.json" and "user-lab.md" into the
// output directory, then fails with "user-lab found {} failed step(s); see {}"
// when any step failed (the three files are on disk by then).
Status write_user_lab_artifacts(const fs::path& output_dir, const std::vector<UserLabEvent>& events);

}  // namespace kelpyard::e2e
