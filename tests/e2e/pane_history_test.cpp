// The live sidecar's progress figures over a stored history: three starts of
// `kelpyard pane` in a private tmux server, with results appended between the
// first two (through the summary it keeps beside stats.jsonl, and its tail)
// and `kelpyard stats reset` plus a history of the very same size before the
// third. Each start shows the level and streak of the whole file as it is,
// the day streak too when it reaches back past the days the summary folds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include <fmt/core.h>

#include "base/files.h"
#include "base/time.h"
#include "pane/app/history.h"
#include "pane/app/history_file.h"
#include "stats/store.h"
#include "support/cli_harness.h"
#include "support/record_builders.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

// Quiz answers padded to one line length, so another history can take the
// same number of bytes.
std::vector<ActivityResult> answers(std::size_t n, std::size_t first, bool right) {
  std::vector<ActivityResult> out;
  for (std::size_t i = 0; i < n; ++i) {
    ActivityResult r = quiz_answer(right, fmt::format("pack-a/q{:04}", first + i));
    r.ts_unix = 1'700'000'000 + (first + i) * 600;
    r.duration_ms = 4000;
    r.prompt_text = right ? "Which command lists the stashes?" : "Which command lists the stashes? ";
    out.push_back(r);
  }
  return out;
}

// The figures the recommendation's rail shows for the whole file.
std::vector<std::string> expected_rail(const fs::path& stats) {
  auto records = stats::read_records_from(stats, stats::kAllLines);
  EXPECT_TRUE(records) << records.error().message();
  const pane::HistorySummary h = pane::HistorySummary::of(*records);
  const pane::ProgressContext p = h.progress_context(1'700'000'000);
  // Each followed by the rail's padding, so "Streak 12" never matches "Streak 120".
  return {fmt::format("Level {} · {}% ", p.level, unsigned(p.level_percent)),
          fmt::format("Streak {} ", h.success_streak())};
}

std::string pane_command() {
  return "'" + kelpyard_bin().string() + "' pane --activity recommended; exec sleep 120";
}

bool shows_all(const PrivateTmux& tmux, const std::string& target, const std::vector<std::string>& texts) {
  return wait_until([&] {
    const std::string screen = tmux.capture(target);
    for (const auto& t : texts)
      if (screen.find(t) == std::string::npos) return false;
    return true;
  });
}

TEST(PaneHistory, StartsShowTheWholeHistoryAcrossAppendsAndAReset) {
  Sandbox sb;
  const fs::path stats = sb.data_dir / "stats.jsonl";
  const fs::path summary = sb.data_dir / std::string(pane::kHistorySummaryFile);
  fs::create_directories(sb.data_dir);
  {
    std::ofstream out(stats, std::ios::binary);
    for (const auto& r : answers(120, 0, true)) out << r.to_json() << "\n";
  }

  // First start: the whole pass, which leaves the summary (private) behind.
  const std::vector<std::string> first = expected_rail(stats);
  PrivateTmux tmux(sb, "", "one", pane_command(), 100, 30);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(shows_all(tmux, "one", first)) << tmux.capture("one");
  ASSERT_TRUE(wait_until([&] { return fs::exists(summary); }));
  struct stat st;
  ASSERT_EQ(::stat(summary.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Results arrive (one write cut short among them); the second start goes on
  // from the summary and shows the figures of everything.
  const std::string before = read_file(stats);
  {
    std::ofstream(stats, std::ios::binary | std::ios::app) << "{\"ts_unix\":1700900000,\"activ";
  }
  for (const auto& r : answers(40, 120, true)) ASSERT_TRUE(files::append_line(stats, r.to_json()));
  for (const auto& r : answers(3, 160, false)) ASSERT_TRUE(files::append_line(stats, r.to_json()));
  const std::vector<std::string> second = expected_rail(stats);
  ASSERT_NE(second, first);
  ASSERT_TRUE(tmux.tmux({"new-session", "-d", "-s", "two", "-x", "100", "-y", "30", pane_command()}).status == 0);
  ASSERT_TRUE(shows_all(tmux, "two", second)) << tmux.capture("two");
  ASSERT_TRUE(read_file(stats).starts_with(before));

  // A reset, then a history of exactly the old size whose figures differ: the
  // summary of the old bytes must not be taken for it.
  const std::uintmax_t size = fs::file_size(stats);
  RunResult reset = run_kelpyard(sb, {"stats", "reset"});
  ASSERT_EQ(reset.status, 0) << reset.err;
  ASSERT_EQ(fs::file_size(stats), 0u);
  EXPECT_FALSE(fs::exists(summary));
  std::size_t n = 0;
  while (fs::file_size(stats) + answers(1, n, false).front().to_json().size() + 1 <= size) {
    ASSERT_TRUE(files::append_line(stats, answers(1, n, false).front().to_json()));
    ++n;
  }
  if (fs::file_size(stats) < size) {
    // Pad the last line out with spaces, which readers ignore.
    std::ofstream(stats, std::ios::binary | std::ios::app) << std::string(size - fs::file_size(stats) - 1, ' ') << "\n";
  }
  ASSERT_EQ(fs::file_size(stats), size);
  const std::vector<std::string> third = expected_rail(stats);
  ASSERT_NE(third, second);
  ASSERT_TRUE(tmux.tmux({"new-session", "-d", "-s", "three", "-x", "100", "-y", "30", pane_command()}).status == 0);
  ASSERT_TRUE(shows_all(tmux, "three", third)) << tmux.capture("three");
}


// Two hundred days in a row up to tomorrow, so a start on either side of
// midnight sees an unbroken run, each with a right answer and then a wrong one:
// the quiz rail's streak is the day streak. The first start folds all but the last
// weeks into the summary; the next, after another result, goes on from it and
// still counts every day of the run.
TEST(PaneHistory, AWarmStartCountsADayStreakReachingBackPastTheFoldedDays) {
  Sandbox sb;
  const fs::path stats = sb.data_dir / "stats.jsonl";
  const fs::path summary = sb.data_dir / std::string(pane::kHistorySummaryFile);
  fs::create_directories(sb.data_dir);
  const auto today = static_cast<std::uint64_t>(time::now_unix()) / 86400;
  auto answer_on = [](std::uint64_t day, std::uint64_t second, bool right) {
    ActivityResult r = quiz_answer(right, "pack-a/q1");
    r.ts_unix = day * 86400 + second;
    return r;
  };
  for (std::uint64_t day = today - 198; day <= today + 1; ++day) {
    ASSERT_TRUE(files::append_line(stats, answer_on(day, 100, true).to_json()));
    ASSERT_TRUE(files::append_line(stats, answer_on(day, 200, false).to_json()));
  }
  // "Streak N" of the whole file, as today or as tomorrow.
  auto day_streak_shown = [&] {
    auto records = stats::read_records_from(stats, stats::kAllLines);
    EXPECT_TRUE(records) << records.error().message();
    const pane::HistorySummary h = pane::HistorySummary::of(*records);
    std::vector<std::string> out;
    for (std::uint64_t day : {today, today + 1}) {
      const std::uint64_t n = h.progress_context(static_cast<std::int64_t>(day * 86400 + 43200)).day_streak;
      EXPECT_GT(n, 190u);
      out.push_back(fmt::format("Streak {} ", std::max(n, h.success_streak())));
    }
    return out;
  };
  auto shows_one_of = [](const PrivateTmux& tmux, const std::string& target, const std::vector<std::string>& texts) {
    return wait_until([&] {
      const std::string screen = tmux.capture(target);
      for (const auto& t : texts)
        if (screen.find(t) != std::string::npos) return true;
      return false;
    });
  };

  const std::string quiz_pane = "'" + kelpyard_bin().string() + "' pane --activity quiz; exec sleep 120";
  const std::vector<std::string> first = day_streak_shown();
  PrivateTmux tmux(sb, "", "one", quiz_pane, 100, 30);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(shows_one_of(tmux, "one", first)) << tmux.capture("one");
  ASSERT_TRUE(wait_until([&] { return fs::exists(summary); }));

  ASSERT_TRUE(files::append_line(stats, answer_on(today, 300, false).to_json()));
  const std::vector<std::string> second = day_streak_shown();
  ASSERT_TRUE(tmux.tmux({"new-session", "-d", "-s", "two", "-x", "100", "-y", "30", quiz_pane}).status == 0);
  ASSERT_TRUE(shows_one_of(tmux, "two", second)) << tmux.capture("two");
}

// A sidecar left running across UTC midnight (its wall clock faked, the
// monotonic one left alone): the quiz rail's day streak, the answers all
// wrong so the streak shown is the day streak alone, becomes the new day's
// with no new result, and the earlier day's again once the clock is set back.
TEST(PaneHistory, TheDayStreakShownFollowsTheClockAcrossMidnight) {
  const auto library = faketime_library();
  if (!library) GTEST_SKIP() << "libfaketime is needed to set the wall clock";
  if (const char* why = preload_refused()) GTEST_SKIP() << why;
  Sandbox sb;
  const fs::path stats = sb.data_dir / "stats.jsonl";
  fs::create_directories(sb.data_dir);
  // A day well clear of the real one, so the real clock's own midnight never matters.
  const std::int64_t day = time::now_unix() / 86400 + 10;
  for (std::int64_t d = day - 2; d <= day; ++d) {
    ActivityResult r = quiz_answer(false, "pack-a/q1");
    r.ts_unix = static_cast<std::uint64_t>(d * 86400 + 3600);
    ASSERT_TRUE(files::append_line(stats, r.to_json()));
  }
  // The sidecar's clock reads `at` from now on: an offset from the real clock,
  // with minutes to spare either side of midnight.
  const fs::path offset = sb.root / "clock-offset";
  auto clock_at = [&](std::int64_t at) { set_faked_clock(offset, fmt::format("{:+}", at - time::now_unix())); };
  const std::int64_t noon = day * 86400 + 43200;
  const std::int64_t after_midnight = (day + 1) * 86400 + 600;
  clock_at(noon);

  const std::string command = fmt::format(
      "env LD_PRELOAD='{}' FAKETIME_TIMESTAMP_FILE='{}' FAKETIME_NO_CACHE=1 FAKETIME_DONT_FAKE_MONOTONIC=1 "
      "'{}' pane --activity quiz --max-seconds 86400; exec sleep 120",
      library->string(), offset.string(), kelpyard_bin().string());
  PrivateTmux tmux(sb, "", "one", command, 100, 30);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  // Each followed by the rail's padding, so "Streak 3" never matches "Streak 30".
  ASSERT_TRUE(shows_all(tmux, "one", {"TODAY", "Streak 3 "})) << tmux.capture("one");

  clock_at(after_midnight);
  EXPECT_TRUE(shows_all(tmux, "one", {"TODAY", "Streak 0 "})) << tmux.capture("one");

  clock_at(noon);
  EXPECT_TRUE(shows_all(tmux, "one", {"TODAY", "Streak 3 "})) << tmux.capture("one");
}

}  // namespace
}  // namespace kelpyard::testing
