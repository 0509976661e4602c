// `kelpyard stats` run as a user would, over fixture results files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "support/cli_harness.h"
#include "support/scratch.h"
#include "support/wait.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

// Four records as the sidecar writes them, with a broken and a blank line.
const char* const kHistory =
    R"({"ts_unix":1700000000,"activity":"typing","prompt_id":"git-basics-1","prompt_text":"git status","duration_ms":8000,"chars":10,"keypresses":10,"errors":0,"attempts":0,"score":1,"wpm":60.0,"raw_wpm":60.0,"accuracy":100.0,"backspaces":0,"completed":true,"success":true})"
    "\n"
    R"({"ts_unix":1700000100,"activity":"quiz","prompt_id":"git/3","prompt_text":"Which command?","answer_text":"git log","difficulty":"easy","duration_ms":5000,"errors":0,"attempts":1,"score":1,"completed":true,"success":true})"
    "\n"
    "this line is not a record\n"
    "\n"
    R"({"ts_unix":1700000200,"activity":"chess","prompt_id":"mate-1","prompt_text":"fen\nWhite to move","duration_ms":20000,"errors":1,"attempts":1,"score":0,"chess_mode":"puzzle","chess_outcome":"puzzle_failed","completed":true,"success":false})"
    "\n"
    R"({"ts_unix":1700000300,"activity":"poker","prompt_id":"poker-1","prompt_text":"Call?","answer_text":"Call","duration_ms":30000,"errors":0,"attempts":1,"score":3,"poker_decision":{"mode":"pot_odds","street":"flop","position":"button","strategy_version":"kelpyard-training-heuristic-v1","method":"m","recommended_action":"call","acceptable_actions":["call"],"selected_action":"call","grade":"optimal","confidence":"high"},"completed":true,"success":true})"
    "\n";

std::string stats_file(const Sandbox& sb) { return (sb.data_dir / "stats.jsonl").string(); }

void write_stats(const Sandbox& sb, const std::string& text) {
  fs::create_directories(sb.data_dir);
  std::ofstream(sb.data_dir / "stats.jsonl", std::ios::binary) << text;
}

std::string quiz_line(int64_t ts, const std::string& id) {
  return fmt::format(
      R"({{"ts_unix":{},"activity":"quiz","prompt_id":"{}","prompt_text":"q","answer_text":"a","duration_ms":4000,"errors":0,"attempts":1,"score":1,"completed":true,"success":true}})",
      ts, id) + "\n";
}

// Object keys of the printed document, in the order they were printed.
void expect_sorted_keys(const json::Ordered& v, const std::string& where) {
  if (v.is_object()) {
    std::string previous;
    bool first = true;
    for (const auto& [key, value] : v.items()) {
      if (!first) {
        EXPECT_LT(previous, key) << "in " << where;
      }
      previous = key;
      first = false;
      expect_sorted_keys(value, where + "." + key);
    }
  } else if (v.is_array()) {
    for (const auto& e : v) expect_sorted_keys(e, where + "[]");
  }
}

TEST(StatsCli, NoResultsFileYet) {
  Sandbox sb;
  RunResult r = run_kelpyard(sb, {"stats"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "No stats yet. Expected stats file: " + stats_file(sb) + "\n");

  r = run_kelpyard(sb, {"stats", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  const json::Value doc = json::parse(r.out).value();
  EXPECT_EQ(doc["records"], 0);
  EXPECT_EQ(doc["stats_file"], stats_file(sb));
  EXPECT_EQ(doc["by_item"], json::Value::object());
  EXPECT_TRUE(doc["average_wpm"].is_null());
  EXPECT_EQ(doc["skill_tracks"].size(), 6u);
  EXPECT_EQ(doc["poker"]["accuracy_pct"], 0.0);
  EXPECT_FALSE(fs::exists(sb.data_dir / "stats.jsonl"));  // reading creates nothing
}

// Only a results file that is not there is "no stats yet". One that cannot
// be looked at (a loop of links, a directory that may not be searched) is an
// error for every reader and for the reset, never an empty history or a
// reset that had nothing to do.
TEST(StatsCli, AResultsFileThatCannotBeLookedAtIsAnError) {
  struct Case {
    std::string what;
    std::function<void(const Sandbox&)> arrange;
    std::string cause;  // empty: nothing is there
  };
  std::vector<Case> cases = {
      {"a loop of links",
       [](const Sandbox& sb) {
         fs::create_directories(sb.data_dir);
         fs::create_symlink("stats.jsonl", sb.data_dir / "stats.jsonl");
       },
       "Too many levels of symbolic links"},
      {"a file where the data directory should be",
       [](const Sandbox& sb) {
         fs::create_directories(sb.data_dir.parent_path());
         std::ofstream(sb.data_dir) << "not a directory\n";
       },
       ""},
  };
  if (::geteuid() != 0) {  // permissions bind everyone but root
    cases.push_back({"a data directory that may not be searched",
                     [](const Sandbox& sb) {
                       write_stats(sb, kHistory);
                       fs::permissions(sb.data_dir, fs::perms::none);
                     },
                     "Permission denied"});
  }
  const std::vector<std::vector<std::string>> commands = {
      {"stats"}, {"stats", "--json"}, {"stats", "tui"}, {"stats", "reset"}, {"stats", "reset", "--backup"}};
  for (const Case& c : cases) {
    for (const auto& args : commands) {
      SCOPED_TRACE(c.what + ": " + args.back());
      Sandbox sb;
      c.arrange(sb);
      const RunResult r = run_kelpyard(sb, args);
      std::error_code ec;
      fs::permissions(sb.data_dir, fs::perms::owner_all, ec);  // the sandbox can be removed again
      if (c.cause.empty()) {
        if (args == commands[2]) continue;  // the dashboard then asks for a terminal
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with("No stats") || r.out.find("\"records\": 0") != std::string::npos) << r.out;
        continue;
      }
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(stats_file(sb)), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("No stats"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("\"records\""), std::string::npos) << r.out;
      EXPECT_FALSE(fs::exists(sb.data_dir / "backups")) << "a backup of nothing was made";
    }
  }
}

TEST(StatsCli, TextSummaryOfAHistory) {
  Sandbox sb;
  write_stats(sb, kHistory);
  const RunResult r = run_kelpyard(sb, {"stats"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Skipped 1 damaged line in " + stats_file(sb) + "\n");
  const std::string want =
      "Stats file: " + stats_file(sb) + "\n" +
      "Recent records: 4\n"
      "Completed: 4/4\n"
      "Successful: 3/4\n"
      "Total score: 5\n"
      "Current success streak: 1\n"
      "Average WPM: 60.0\n"
      "Best WPM: 60.0\n"
      "Average accuracy: 100.0%\n"
      "Daily streak: 0 day(s)\n"
      "\n"
      "Skill tracks:\n"
      "- Command Fluency [sharp]: 60.0 WPM @ 100.0% accuracy (Best 60.0 WPM across 1 command "
      "drill(s).)\n"
      "- Knowledge [sharp]: 1/1 knowledge drill(s) successful (Tracks recall from shipped quiz "
      "packs and safe local result IDs.)\n"
      "- Agent Ops [no data]: No agent-operation drills yet (Complete Codex, tmux, approval, or "
      "WSL drills to build this track.)\n"
      "- Focus [steady]: 100% completion | 1 streak (4/4 drill(s) completed across all "
      "activities.)\n"
      "- Logic [steady]: 50% logic success (1/2 logic drill(s) solved: 1 chess, 1 quiz.)\n"
      "- Risk [sharp]: 90% safe execution (3/4 drill(s) finished without recorded errors.)\n"
      "\n"
      "By activity:\n"
      "- typing: 1 record(s), 1 success, score 1\n"
      "- quiz: 1 record(s), 1 success, score 1\n"
      "- chess: 1 record(s), 0 success, score 0\n"
      "- poker: 1 decision attempt(s), 1/1 first try (100.0%)\n"
      "  - pot_odds: 1/1 correct (100.0%)\n";
  EXPECT_EQ(r.out, want);
}

TEST(StatsCli, JsonDocumentOfAHistory) {
  Sandbox sb;
  write_stats(sb, kHistory);
  const RunResult r = run_kelpyard(sb, {"stats", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(r.out.ends_with("}\n"));
  const json::Ordered printed = json::parse_ordered(r.out).value();
  expect_sorted_keys(printed, "$");

  const json::Value doc = json::parse(r.out).value();
  EXPECT_EQ(doc["records"], 4);
  EXPECT_EQ(doc["completed"], 4);
  EXPECT_EQ(doc["successful"], 3);
  EXPECT_EQ(doc["total_score"], 5);
  EXPECT_EQ(doc["current_success_streak"], 1);
  EXPECT_EQ(doc["daily_streak"], 0);
  EXPECT_EQ(doc["by_activity"]["chess"],
            json::Value({{"completed", 1}, {"records", 1}, {"score", 0}, {"successful", 0}}));
  EXPECT_EQ(doc["by_item"]["poker-1"],
            json::Value({{"activity", "poker"}, {"records", 1}, {"score", 3}, {"successful", 1}}));
  EXPECT_EQ(doc["poker"]["by_chosen_action"]["call"],
            json::Value({{"accuracy_pct", 100.0}, {"attempts", 1}, {"successes", 1}}));
  EXPECT_EQ(doc["skill_tracks"][5]["headline"], "90% safe execution");
  // Whole floats keep their decimal point; the document is indented by two.
  EXPECT_NE(r.out.find("\n  \"average_wpm\": 60.0,\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n  \"best_wpm\": 60.0,\n"), std::string::npos);
  EXPECT_NE(r.out.find("\"accuracy_pct\": 100.0"), std::string::npos);
}

TEST(StatsCli, ResetIsDispatchedWithoutTheSummaryOptions) {
  Sandbox sb;
  RunResult r = run_kelpyard(sb, {"stats", "--last", "0", "reset"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "No stats file to reset: " + stats_file(sb) + "\n");
  write_stats(sb, kHistory);
  r = run_kelpyard(sb, {"stats", "reset"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::file_size(sb.data_dir / "stats.jsonl"), 0u);
  r = run_kelpyard(sb, {"stats"});
  EXPECT_EQ(r.out, "No readable stats in " + stats_file(sb) + "\n");
}

// Far-future wall clocks: the backup's stamp carries the clock's own date,
// also past the year 2262 where a count of nanoseconds since 1970 runs out.
TEST(StatsCli, TheBackupStampFollowsAFarFutureClock) {
  const auto library = faketime_library();
  if (!library) GTEST_SKIP() << "libfaketime is needed to set the wall clock";
  if (const char* why = preload_refused()) GTEST_SKIP() << why;
  struct Case {
    const char* clock;
    const char* stamp;
  };
  for (const Case& c : {Case{"2038-01-19 03:14:08", "stats-20380119T031408"},
                        Case{"2300-01-01 00:00:00", "stats-23000101T000000"}}) {
    SCOPED_TRACE(c.clock);
    Sandbox sb;
    sb.env["LD_PRELOAD"] = library->string();
    sb.env["FAKETIME"] = std::string("@") + c.clock;
    sb.env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
    write_stats(sb, kHistory);
    const RunResult r = run_kelpyard(sb, {"stats", "reset", "--backup"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sb.data_dir / "backups")) names.push_back(e.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with(c.stamp)) << names[0];
    EXPECT_NE(r.out.find(names[0]), std::string::npos) << r.out;
  }
}

// A result that a sidecar records while `stats reset --backup` copies the
// history is kept in the backup, never lost between the copy and the
// emptying. The test appends as a sidecar does, under the appenders' lock,
// which it takes first and lets go only once the copy is on disk.
TEST(StatsCli, AResultRecordedWhileTheBackupIsWrittenIsKept) {
  Sandbox sb;
  const std::string before = quiz_line(1700000000, "before");
  const std::string during = quiz_line(1700000100, "during");
  write_stats(sb, before);
  std::future<RunResult> reset;  // joined after the lock below is let go
  files::Fd appender(::open(stats_file(sb).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(appender.valid());
  ASSERT_EQ(::flock(appender.get(), LOCK_EX), 0);
  reset = std::async(std::launch::async, [&sb] { return run_kelpyard(sb, {"stats", "reset", "--backup"}); });
  const fs::path backups = sb.data_dir / "backups";
  std::optional<fs::path> copy;
  ASSERT_TRUE(wait_until([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(backups, ec))
      if (e.path().filename().string().starts_with("stats-") && fs::file_size(e.path(), ec) == before.size())
        copy = e.path();
    return copy.has_value();
  }));
  ASSERT_EQ(::write(appender.get(), during.data(), during.size()), static_cast<ssize_t>(during.size()));
  ASSERT_EQ(::flock(appender.get(), LOCK_UN), 0);
  RunResult r = reset.get();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(*copy), before + during);
  EXPECT_EQ(read_file(stats_file(sb)), "");
}

// Whether some process waits for an flock on the file (a "->" line of
// /proc/locks names its inode).
bool someone_waits_to_lock(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return false;
  const std::string inode = fmt::format(":{} ", st.st_ino);
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

// A plain `stats reset` empties the file under the appenders' lock as well.
// An append that a full disk cut short puts the file back to its length from
// before the append; were the file emptied in between, that would leave it
// full of zero bytes. The test appends as a sidecar does: under the lock it
// notes the length, writes part of a record, and once the reset has either
// finished or is waiting for the lock, cuts the file back and lets go.
TEST(StatsCli, APlainResetWaitsForAnAppendUnderWay) {
  if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "no /proc/locks to see the reset wait";
  Sandbox sb;
  const std::string before = quiz_line(1700000000, "before");
  write_stats(sb, before);
  std::future<RunResult> reset;  // joined after the lock below is let go
  files::Fd appender(::open(stats_file(sb).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(appender.valid());
  ASSERT_EQ(::flock(appender.get(), LOCK_EX), 0);
  const std::string part = quiz_line(1700000100, "cut").substr(0, 20);
  ASSERT_EQ(::write(appender.get(), part.data(), part.size()), static_cast<ssize_t>(part.size()));
  reset = std::async(std::launch::async, [&sb] { return run_kelpyard(sb, {"stats", "reset"}); });
  ASSERT_TRUE(wait_until([&] {
    return reset.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
           someone_waits_to_lock(stats_file(sb));
  }));
  ASSERT_EQ(::ftruncate(appender.get(), static_cast<off_t>(before.size())), 0);
  ASSERT_EQ(::flock(appender.get(), LOCK_UN), 0);
  RunResult r = reset.get();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(stats_file(sb)), "");
}

TEST(StatsCli, OnlyUnreadableLines) {
  Sandbox sb;
  write_stats(sb, "\n  \nnot json\n{\"activity\":\"quiz\"}\n");
  RunResult r = run_kelpyard(sb, {"stats"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "No readable stats in " + stats_file(sb) + "\n");
  r = run_kelpyard(sb, {"stats", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out).value()["records"], 0);
}

TEST(StatsCli, RefusedOptions) {
  Sandbox sb;
  write_stats(sb, kHistory);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string unsupported =
      "stats --activity recommended is not supported; omit --activity to include all activities";
  const std::vector<Case> cases = {
      {{"stats", "--last", "0"}, "--last must be greater than 0"},
      {{"stats", "--last", "0", "--json"}, "--last must be greater than 0"},
      {{"stats", "--activity", "mixed"}, unsupported},
      {{"stats", "--activity", "recommended", "--json"}, unsupported},
      {{"stats", "--activity", "recommended", "tui"}, unsupported},
  };
  for (const Case& c : cases) {
    const RunResult r = run_kelpyard(sb, c.args);
    EXPECT_EQ(r.status, 1) << c.args.back();
    // With --json, standard output still carries one document: the error.
    const bool json = c.args.back() == "--json";
    EXPECT_EQ(r.out, json ? "{\"error\":{\"causes\":[],\"message\":\"" + c.message + "\"}}\n" : "") << c.args.back();
    EXPECT_EQ(r.err, "Error: " + c.message + "\n") << c.args.back();
  }
}

// A record cut inside a multi-byte character (a full disk, a killed writer)
// and another glued to it cost only their line: text and JSON summaries go on
// over the rest, and standard error says how many lines were skipped.
TEST(StatsCli, DamagedLinesAreSkippedAndNamed) {
  Sandbox sb;
  const std::string cut = "{\"ts_unix\":1700000400,\"activity\":\"quiz\",\"prompt_text\":\"caf\xc3";
  write_stats(sb, std::string(kHistory) + cut + quiz_line(1700000500, "glued") + cut + "\n" +
                      quiz_line(1700000600, "after"));
  // The last three readable records reach back past the two damaged lines.
  RunResult r = run_kelpyard(sb, {"stats", "--last", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Recent records: 3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("- quiz: 1 record(s)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("- chess: 1 record(s)"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "Skipped 2 damaged lines in " + stats_file(sb) + "\n");

  r = run_kelpyard(sb, {"stats", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto doc = json::parse(r.out);
  ASSERT_TRUE(doc) << r.out;
  EXPECT_EQ((*doc)["records"], 5);
  EXPECT_EQ(r.err, "Skipped 3 damaged lines in " + stats_file(sb) + "\n");

  // With every line whole there is nothing to say.
  write_stats(sb, quiz_line(1700000600, "after"));
  r = run_kelpyard(sb, {"stats", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// A line of 4 GiB (a sparse hole, no line break) is passed over as damaged
// without being held: the commands run within 1 GiB of address space.
TEST(StatsCli, AHugeLineIsSkippedWithoutBeingHeld) {
  if (const char* why = address_limit_refused()) GTEST_SKIP() << why;
  Sandbox sb;
  write_stats(sb, quiz_line(1700000000, "before"));
  fs::resize_file(stats_file(sb), std::uintmax_t{4} << 30);
  std::ofstream(stats_file(sb), std::ios::binary | std::ios::app) << "\n" << quiz_line(1700000100, "after");
  for (const std::string args : {"stats", "stats --json"}) {
    SCOPED_TRACE(args);
    RunResult r = run_in_sandbox(
        sb, {"bash", "-c", "ulimit -v 1048576 && exec " + process::shell_quote(kelpyard_bin().string()) + " " + args});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Skipped 1 damaged line in " + stats_file(sb) + "\n");
    EXPECT_NE(r.out.find(args == "stats" ? "Recent records: 2\n" : "\"records\": 2"), std::string::npos) << r.out;
  }
}

// The backup of a history larger than the memory the command may take is
// copied whole, not held.
TEST(StatsCli, AResetBackupCopiesAHistoryLargerThanItsMemory) {
  if (const char* why = address_limit_refused()) GTEST_SKIP() << why;
  Sandbox sb;
  const std::string first = quiz_line(1700000000, "first"), last = quiz_line(1700000100, "last");
  write_stats(sb, first);
  fs::resize_file(stats_file(sb), std::uintmax_t{384} << 20);
  std::ofstream(stats_file(sb), std::ios::binary | std::ios::app) << "\n" << last;
  const std::uintmax_t size = fs::file_size(stats_file(sb));
  RunResult r = run_in_sandbox(sb, {"bash", "-c", "ulimit -v 262144 && exec " +
                                                      process::shell_quote(kelpyard_bin().string()) +
                                                      " stats reset --backup"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<fs::path> backups;
  for (const auto& e : fs::directory_iterator(sb.data_dir / "backups")) backups.push_back(e.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(fs::file_size(backups[0]), size);
  std::ifstream copy(backups[0], std::ios::binary);
  std::string head(first.size(), '\0'), tail(last.size(), '\0');
  copy.read(head.data(), static_cast<std::streamsize>(head.size()));
  copy.seekg(-static_cast<std::streamoff>(last.size()), std::ios::end);
  copy.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  EXPECT_EQ(head, first);
  EXPECT_EQ(tail, last);
  EXPECT_EQ(fs::file_size(stats_file(sb)), 0u);
}

// `--last N` is the newest N readable records, whatever damaged or blank
// lines lie among or after them.
TEST(StatsCli, LastCountsReadableRecordsOnly) {
  struct Case {
    std::string what;
    std::string text;
    std::string last;
    std::string want_records;
    std::string want_err;
  };
  const std::string cut = "{\"ts_unix\":1700000400,\"activity\":\"quiz\",\"prompt_te";
  const std::vector<Case> cases = {
      {"a damaged last line", quiz_line(1700000100, "a") + cut + "\n", "1", "Recent records: 1\n", "Skipped 1 damaged line"},
      {"a cut last line without its newline", quiz_line(1700000100, "a") + cut, "1", "Recent records: 1\n",
       "Skipped 1 damaged line"},
      {"damaged lines among the window", quiz_line(1700000100, "a") + cut + "\n" + quiz_line(1700000200, "b") +
       "x\n\n  \n" + quiz_line(1700000300, "c"), "3", "Recent records: 3\n", "Skipped 2 damaged lines"},
      {"fewer records than asked", cut + "\n" + quiz_line(1700000100, "a"), "5", "Recent records: 1\n",
       "Skipped 1 damaged line"},
      {"the window ends before the damage", cut + "\n" + quiz_line(1700000100, "a") + quiz_line(1700000200, "b"), "2",
       "Recent records: 2\n", ""},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    write_stats(sb, c.text);
    const RunResult r = run_kelpyard(sb, {"stats", "--last", c.last});
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_NE(r.out.find(c.want_records), std::string::npos) << c.what << ": " << r.out;
    EXPECT_EQ(r.err.empty(), c.want_err.empty()) << c.what << ": " << r.err;
    EXPECT_TRUE(r.err.starts_with(c.want_err)) << c.what << ": " << r.err;
  }
}

TEST(StatsCli, WindowAndActivityFilter) {
  Sandbox sb;
  write_stats(sb, kHistory);
  // The window is taken first, of readable records: the broken and the blank
  // line between them do not count.
  RunResult r = run_kelpyard(sb, {"stats", "--last", "4", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out).value()["records"], 4);
  r = run_kelpyard(sb, {"stats", "--last", "2", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out).value()["by_activity"], json::parse(R"({
    "chess": {"completed": 1, "records": 1, "score": 0, "successful": 0},
    "poker": {"completed": 1, "records": 1, "score": 3, "successful": 1}})").value());

  r = run_kelpyard(sb, {"stats", "--activity", "quiz"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Recent records: 1\n"), std::string::npos);
  EXPECT_NE(r.out.find("By activity:\n- quiz: 1 record(s), 1 success, score 1\n"),
            std::string::npos);
  EXPECT_EQ(r.out.find("WPM"), std::string::npos);
}

TEST(StatsCli, TodayAndWeekCountLocalDays) {
  Sandbox sb;
  sb.tz = "XYZ-5";  // five hours east of UTC, no daylight saving
  const int64_t now = std::time(nullptr);
  const int64_t offset = 5 * 3600;
  const int64_t local_midnight = (now + offset) / 86400 * 86400 - offset;
  std::string text;
  text += quiz_line(local_midnight - 3 * 86400, "three-days-ago");
  text += quiz_line(local_midnight - 60, "yesterday-2359");
  text += quiz_line(local_midnight + 60, "today-0001");
  write_stats(sb, text);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"stats", "--today", "--json"},
        std::vector<std::string>{"stats", "--today", "--week", "--json"}}) {
    const RunResult r = run_kelpyard(sb, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const json::Value doc = json::parse(r.out).value();
    EXPECT_EQ(doc["records"], 1);
    EXPECT_TRUE(doc["by_item"].contains("today-0001"));
    EXPECT_EQ(doc["daily_streak"], 1);
  }

  RunResult r = run_kelpyard(sb, {"stats", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out).value()["daily_streak"], 2);  // today and yesterday

  r = run_kelpyard(sb, {"stats", "--week"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Recent records: 3\n"), std::string::npos);
  EXPECT_NE(r.out.find("Daily streak: 2 day(s)\n"), std::string::npos);
}

TEST(StatsCli, ExtremeValuesDoNotOverflow) {
  Sandbox sb;
  const std::string big =
      R"({"ts_unix":18446744073709551615,"activity":"quiz","prompt_id":"big","prompt_text":"q","duration_ms":340282366920938463463374607431768211455,"errors":18446744073709551615,"attempts":18446744073709551615,"score":9223372036854775807,"completed":true,"success":true})"
      "\n";
  const std::string low =
      R"({"ts_unix":0,"activity":"chess","prompt_id":"low","prompt_text":"p","duration_ms":0,"score":-9223372036854775808,"chess_mode":"lichess_ai","chess_ply":18446744073709551615,"chess_outcome":"survived","completed":true})"
      "\n";
  write_stats(sb, big + big + low + low);
  RunResult r = run_kelpyard(sb, {"stats"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Recent records: 4\n"), std::string::npos) << r.out;
  r = run_kelpyard(sb, {"stats", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json::Value doc = json::parse(r.out).value();
  EXPECT_EQ(doc["by_item"]["big"]["score"], INT64_MAX);
  EXPECT_EQ(doc["by_item"]["low"]["score"], INT64_MIN);
  EXPECT_EQ(doc["by_activity"]["quiz"]["score"], INT64_MAX);
}

}  // namespace
}  // namespace kelpyard::testing
