#include "stats/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/files.h"
#include "support/scratch.h"
#include "support/wait.h"

namespace kelpyard::stats {
namespace {

namespace fs = std::filesystem;
using activity::ActivityKind;
using activity::ActivityResult;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class StoreTest : public ::testing::Test {
 protected:
  void write_file(const std::string& content) {
    fs::create_directories(dir_);
    std::ofstream(file_, std::ios::binary) << content;
  }
  static std::string read(const fs::path& p) { return testing::read_file(p); }
  static ActivityResult rec(uint64_t ts, ActivityKind kind = ActivityKind::Typing, int64_t score = 0) {
    ActivityResult r;
    r.ts_unix = ts;
    r.activity = kind;
    r.score = score;
    return r;
  }

  testing::TempDir root_{"ky-stats"};
  fs::path dir_ = root_.path / "data";
  testing::ScopedEnv data_dir_env_{"KELPYARD_DATA_DIR", dir_.string()};
  fs::path file_ = dir_ / "stats.jsonl";
};

TEST_F(StoreTest, AppendCreatesDirectoriesAndWritesWholeLines) {
  ASSERT_TRUE(append_result(rec(1)));
  ASSERT_TRUE(append_result(rec(2, ActivityKind::Quiz)));
  EXPECT_EQ(read(file_), rec(1).to_json() + "\n" + rec(2, ActivityKind::Quiz).to_json() + "\n");
  auto all = read_records(kAllLines);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].activity, ActivityKind::Quiz);
}

// The file keeps the default mode of its format; the directory it creates
// holds every typed prompt and answer, so it is private.
TEST_F(StoreTest, AppendUsesTheDefaultFileModeInAPrivateDirectory) {
  mode_t old = umask(022);
  ASSERT_TRUE(append_result(rec(1)));
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(StoreTest, AppendFailureNamesTheFile) {
  fs::create_directories(file_);  // a directory where the file should be
  auto r = append_result(rec(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to open stats file " + file_.string());
}

TEST_F(StoreTest, ConcurrentAppendersNeverShareALine) {
  // Records long enough that a split write would show.
  ActivityResult big = rec(7);
  big.prompt_text = std::string(3000, 'x');
  constexpr int kProcs = 4, kEach = 50;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int k = 0; k < kEach; ++k)
        if (!append_result(big)) _exit(1);
      _exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto all = read_records(kAllLines);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), static_cast<size_t>(kProcs * kEach));
}

TEST_F(StoreTest, MissingFileAndZeroWindow) {
  auto none = read_records(500);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto zero = read_records(0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "last must be greater than 0");
}

TEST_F(StoreTest, WindowCountsBlankAndBrokenLines) {
  std::string text;
  for (int k = 1; k <= 7; ++k) text += rec(k).to_json() + "\n";
  text += "\n   \t\n{\"ts_unix\":\n";
  write_file(text);
  auto five = read_records(5);
  ASSERT_TRUE(five);
  ASSERT_EQ(five->size(), 2u);
  EXPECT_EQ((*five)[0].ts_unix, 6u);
  EXPECT_EQ((*five)[1].ts_unix, 7u);
  auto all = read_records(kAllLines);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 7u);
}

TEST_F(StoreTest, LineCleaningRules) {
  struct Case {
    const char* name;
    std::string content;
    size_t records;
  };
  const std::string line = rec(3).to_json();
  const Case cases[] = {
      {"two byte order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + line + "\n", 1},
      {"crlf and surrounding blanks", "  " + line + "  \r\n", 1},
      {"no final newline", line, 1},
      {"unicode spaces around", "\xC2\xA0" + line + "\xE3\x80\x80\n", 1},
      {"record followed by text", line + " trailing\n", 0},
      {"two objects on one line", line + line + "\n", 0},
      {"leading empty line", "\n" + line + "\n", 1},
  };
  for (const auto& c : cases) {
    write_file(c.content);
    auto r = read_records(kAllLines);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->size(), c.records) << c.name;
  }
  // Window of one on a file whose last line has no newline.
  write_file(rec(1).to_json() + "\n" + rec(2).to_json());
  auto last = read_records(1);
  ASSERT_TRUE(last);
  ASSERT_EQ(last->size(), 1u);
  EXPECT_EQ((*last)[0].ts_unix, 2u);
}

TEST_F(StoreTest, StreamedFileReadMatchesTheInMemoryRules) {
  // Several megabytes, so lines straddle read buffers, with one line longer
  // than any buffer, blank and broken lines, CRLF ends and no final newline.
  std::string text;
  for (int k = 0; k < 4000; ++k) {
    ActivityResult r = rec(static_cast<uint64_t>(k));
    r.prompt_text = std::string(static_cast<size_t>(300 + (k * 37) % 1500), 'a' + k % 26);
    if (k == 1234) r.prompt_text = std::string(3u << 20, 'L');
    text += r.to_json();
    text += k % 97 == 0 ? "\r\n" : "\n";
    if (k % 501 == 0) text += "\n";
    if (k % 333 == 0) text += "{\"ts_unix\":\n";
  }
  text += rec(99999).to_json();
  write_file(text);
  for (uint64_t last : {uint64_t{1}, uint64_t{2}, uint64_t{50}, uint64_t{2790}, uint64_t{4040}, uint64_t{4041},
                        uint64_t{100000}, kAllLines}) {
    auto from_file = read_records(last);
    auto from_text = parse_records(text, last);
    ASSERT_TRUE(from_file) << last;
    ASSERT_TRUE(from_text) << last;
    ASSERT_EQ(from_file->size(), from_text->size()) << last;
    EXPECT_TRUE(*from_file == *from_text) << last;
  }
  EXPECT_EQ(read_records(kAllLines)->size(), 4001u);
  EXPECT_EQ(read_records(1)->at(0).ts_unix, 99999u);
}

// The window of the newest lines is found from the end of the file: whatever
// the file's last bytes (blank lines, no final newline, a line longer than a
// read, a newline right at a read's edge), it holds the lines the in-memory
// rules give, with the same damaged count.
TEST_F(StoreTest, WindowFromTheEndMatchesTheInMemoryRules) {
  const std::string one = rec(1).to_json();
  const std::string two = rec(2).to_json();
  // A record whose line, newline included, is `bytes` long.
  auto line_of = [](uint64_t ts, size_t bytes) {
    ActivityResult r = rec(ts);
    r.prompt_text = std::string(bytes, 'p');
    const size_t over = r.to_json().size() + 1 - bytes;
    r.prompt_text.resize(bytes - over);
    return r.to_json() + "\n";
  };
  std::vector<std::pair<std::string, std::string>> files = {
      {"empty", ""},
      {"one newline", "\n"},
      {"only blank lines", "\n\n \n"},
      {"blank lines at the end", one + "\n" + two + "\n\n\n"},
      {"no final newline", one + "\n" + two},
      {"CRLF ends", one + "\r\n" + two + "\r\n"},
      {"damaged last line", one + "\n" + two + "\n{\"ts_unix\":"},
      {"last line longer than a read", one + "\n" + line_of(3, (size_t{3} << 16) + 17)},
  };
  // The newline before the last record at, just before and just after the
  // start of the last 64 KiB read.
  for (size_t bytes : {(size_t{1} << 16) - 1, size_t{1} << 16, (size_t{1} << 16) + 1})
    files.emplace_back(fmt::format("last line of {} bytes", bytes), one + "\n" + line_of(4, bytes));
  for (const auto& [name, content] : files) {
    write_file(content);
    for (uint64_t last : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{5}, uint64_t{100}}) {
      uint64_t from_file = 99, from_text = 99;
      auto r = read_records(last, &from_file);
      auto t = parse_records(content, last, &from_text);
      ASSERT_TRUE(r) << name << " " << last << ": " << r.error().message();
      ASSERT_TRUE(t) << name << " " << last;
      EXPECT_TRUE(*r == *t) << name << " " << last << ": " << r->size() << " against " << t->size();
      EXPECT_EQ(from_file, from_text) << name << " " << last;
    }
  }
}

// The same comparison over generated files: every kind of line (records short
// and long, blank, CRLF, cut short, glued, not UTF-8) in random order and
// windows of random sizes.
TEST_F(StoreTest, WindowFromTheEndMatchesTheInMemoryRulesOnGeneratedFiles) {
  std::mt19937 rng(20261216);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  for (int file = 0; file < 60; ++file) {
    std::string content;
    const size_t lines = pick(120);
    for (size_t k = 0; k < lines; ++k) {
      ActivityResult r = rec(k + 1);
      r.prompt_text = std::string(pick(8) == 0 ? 40000 + pick(40000) : pick(400), static_cast<char>('a' + pick(26)));
      const std::string json = r.to_json();
      switch (pick(8)) {
        case 0: content += "\n"; break;
        case 1: content += " \t\n"; break;
        case 2: content += json + "\r\n"; break;
        case 3: content += json.substr(0, pick(json.size())) + "\n"; break;      // cut short
        case 4: content += json + json + "\n"; break;                            // glued
        case 5: content += json.substr(0, pick(json.size())) + "\xFF\n"; break;  // not UTF-8
        default: content += json + "\n"; break;
      }
    }
    if (pick(3) == 0 && !content.empty()) content.pop_back();  // no final newline
    write_file(content);
    for (uint64_t last : {uint64_t{1}, uint64_t{2}, uint64_t{1 + pick(lines + 2)}, uint64_t{lines},
                          uint64_t{lines + 1}}) {
      if (last == 0) continue;
      uint64_t from_file = 99, from_text = 99;
      auto r = read_records(last, &from_file);
      auto t = parse_records(content, last, &from_text);
      ASSERT_TRUE(r) << file << " " << last << ": " << r.error().message();
      ASSERT_TRUE(t) << file << " " << last;
      EXPECT_TRUE(*r == *t) << file << " " << last << ": " << r->size() << " against " << t->size();
      EXPECT_EQ(from_file, from_text) << file << " " << last;
    }
  }
}

// A line cut short (inside a multi-byte character or not), two records glued
// together, or bytes that are not UTF-8 cost only their own line: the read
// goes on, and the damaged lines inside the window are counted.
TEST_F(StoreTest, DamagedLinesAreSkippedAndCounted) {
  const std::string one = rec(1).to_json();
  const std::string two = rec(2).to_json();
  ActivityResult accented = rec(3);
  accented.prompt_text = "caf\xC3\xA9 cr\xC3\xA8me";
  const std::string three = accented.to_json();
  const std::string cut_in_char = three.substr(0, three.find("\xC3\xA9") + 1);  // first byte of é only
  struct Case {
    const char* name;
    std::string content;
    uint64_t last;
    std::vector<uint64_t> stamps;  // ts_unix of the records read
    uint64_t damaged;
  };
  const Case cases[] = {
      {"not UTF-8 in the middle", one + "\n{\"ts_unix\":9,\"prompt_id\":\"\xFF\"}\n" + two + "\n", kAllLines, {1, 2}, 1},
      {"not UTF-8 outside the window", "\xFF\xFE\n" + one + "\n" + two + "\n", 2, {1, 2}, 0},
      {"not UTF-8 inside the window", one + "\n\xFF\n" + two + "\n", 2, {2}, 1},
      {"cut inside a character, then glued", one + "\n" + cut_in_char + two + "\n", kAllLines, {1}, 1},
      {"cut inside a character, newline added", one + "\n" + cut_in_char + "\n" + two + "\n", kAllLines, {1, 2}, 1},
      {"cut at the very end", one + "\n" + two + "\n" + cut_in_char, kAllLines, {1, 2}, 1},
      {"cut at the very end, window of one", one + "\n" + two + "\n" + cut_in_char, 1, {}, 1},
      {"blank lines are not damage", "\n \n" + one + "\n\r\n", kAllLines, {1}, 0},
      {"every line damaged", "\xC3\n{\"ts_unix\":\n", kAllLines, {}, 2},
  };
  for (const auto& c : cases) {
    write_file(c.content);
    uint64_t from_file = 99, from_text = 99;
    auto r = read_records(c.last, &from_file);
    auto t = parse_records(c.content, c.last, &from_text);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    ASSERT_TRUE(t) << c.name;
    std::vector<uint64_t> stamps;
    for (const auto& record : *r) stamps.push_back(record.ts_unix);
    EXPECT_EQ(stamps, c.stamps) << c.name;
    EXPECT_TRUE(*r == *t) << c.name;
    EXPECT_EQ(from_file, c.damaged) << c.name;
    EXPECT_EQ(from_text, c.damaged) << c.name;
  }
}

// The append after a cut-short one starts on a line of its own, so only the
// cut record is lost; a file that already ends with its newline gets no blank
// line.
TEST_F(StoreTest, AppendAfterACutRecordStartsANewLine) {
  ActivityResult accented = rec(3);
  accented.prompt_text = "caf\xC3\xA9";
  const std::string three = accented.to_json();
  write_file(rec(1).to_json() + "\n" + three.substr(0, three.find("\xC3\xA9") + 1));
  ASSERT_TRUE(append_result(rec(2)));
  ASSERT_TRUE(append_result(rec(4)));
  EXPECT_EQ(read(file_), rec(1).to_json() + "\n" + three.substr(0, three.find("\xC3\xA9") + 1) + "\n" +
                             rec(2).to_json() + "\n" + rec(4).to_json() + "\n");
  uint64_t damaged = 0;
  auto all = read_records(kAllLines, &damaged);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[1].ts_unix, 2u);
  EXPECT_EQ(damaged, 1u);
}

// Writers killed while they copy a large record: whatever point the kill
// lands on, the next append starts a new line, every whole record is read
// back, and at most the one cut record is lost.
TEST_F(StoreTest, WritersKilledDuringLargeRecordsCostOnlyTheirOwnRecord) {
  ActivityResult big = rec(7);
  std::string text;
  for (int k = 0; k < (4 << 20); ++k) text += "\xC3\xA9";  // 8 MiB of two-byte characters
  big.prompt_text = text;
  const uint64_t record_size = big.to_json().size() + 1;
  // Kill points: part way into the first, second and third record.
  for (uint64_t kill_at : {record_size / 3, record_size + record_size / 2, 2 * record_size + 5}) {
    fs::remove_all(dir_);
    ASSERT_TRUE(append_result(rec(1)));
    const uint64_t start = fs::file_size(file_);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      while (true)
        if (!append_result(big)) ::_exit(3);
    }
    const bool reached = testing::wait_until([&] { return fs::file_size(file_) >= start + kill_at; });
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(reached);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    const uint64_t killed_size = fs::file_size(file_);
    ASSERT_TRUE(append_result(rec(2)));

    uint64_t damaged = 0;
    auto all = read_records(kAllLines, &damaged);
    ASSERT_TRUE(all) << all.error().message();
    const uint64_t whole = (killed_size - start) / record_size;  // big records that landed complete
    const bool cut = (killed_size - start) % record_size != 0;
    ASSERT_EQ(all->size(), 2 + whole) << kill_at;
    EXPECT_EQ(all->front().ts_unix, 1u);
    EXPECT_EQ(all->back().ts_unix, 2u);
    for (size_t k = 1; k + 1 < all->size(); ++k) EXPECT_TRUE((*all)[k] == big) << k;
    EXPECT_EQ(damaged, cut ? 1u : 0u) << kill_at;
    auto last = read_records(1);
    ASSERT_TRUE(last);
    ASSERT_EQ(last->size(), 1u);
    EXPECT_EQ(last->front().ts_unix, 2u);
  }
}

// Runs `body` in a child that has a 64 KiB tmpfs of its own mounted at
// `mount_point` (a user and mount namespace, so no root is needed). Returns
// the child's exit code, or nullopt when this system does not allow the
// namespaces.
std::optional<int> with_small_filesystem(const fs::path& mount_point, const std::function<int()>& body) {
  pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
    auto put = [](const char* file, const std::string& text) {
      std::ofstream(file) << text;
    };
    put("/proc/self/setgroups", "deny");
    put("/proc/self/uid_map", fmt::format("0 {} 1\n", uid));
    put("/proc/self/gid_map", fmt::format("0 {} 1\n", gid));
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) ::_exit(77);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return -1;
  if (WEXITSTATUS(status) == 77) return std::nullopt;
  return WEXITSTATUS(status);
}

// A full disk cuts an append inside a two-byte character. The append fails
// and takes back the part that fitted, so the file holds only whole records;
// once space is freed the next append follows them, and the history reads
// back whole with nothing damaged.
TEST(StoreFullDisk, CutAppendCostsOnlyItsOwnRecord) {
  testing::TempDir root{"ky-full"};
  const fs::path mount_point = root.path / "small";
  const fs::path copy = root.path / "stats-copy.jsonl";
  fs::create_directories(mount_point);
  ActivityResult small;
  small.ts_unix = 1;
  ActivityResult big;
  big.ts_unix = 2;
  for (int k = 0; k < 40000; ++k) big.prompt_text += "\xC3\xA9";  // more than the disk holds
  const std::string big_line = big.to_json();
  const size_t first_char = big_line.find("\xC3\xA9");
  // tmpfs fills whole pages, so the cut falls on a page boundary of the file:
  // an odd offset into the characters puts it inside one.
  if ((small.to_json().size() + 1 + first_char) % 2 == 0) small.prompt_id = "x";
  const std::string small_line = small.to_json();
  ASSERT_EQ((small_line.size() + 1 + first_char) % 2, 1u);

  auto code = with_small_filesystem(mount_point, [&]() -> int {
    testing::ScopedEnv data("KELPYARD_DATA_DIR", (mount_point / "data").string());
    auto path = stats_path();
    if (!path) return 10;
    if (!append_result(small)) return 11;
    auto failed = append_result(big);
    if (failed) return 12;  // the disk was to be full
    if (failed.error().to_string().find("No space left on device") == std::string::npos) return 13;
    if (testing::read_file(*path) != small_line + "\n") return 14;  // nothing of the cut record stays
    // Room again, as after the user cleared the disk.
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", MS_REMOUNT, "size=1m") != 0) return 15;
    ActivityResult after;
    after.ts_unix = 3;
    if (!append_result(after)) return 16;
    std::ofstream(copy, std::ios::binary) << testing::read_file(*path);
    return 0;
  });
  if (!code) GTEST_SKIP() << "user and mount namespaces are not available here";
  ASSERT_EQ(*code, 0);
  uint64_t damaged = 0;
  auto all = read_records_from(copy, kAllLines, &damaged);
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].ts_unix, 1u);
  EXPECT_EQ((*all)[1].ts_unix, 3u);
  EXPECT_EQ(damaged, 0u);
  ActivityResult after;
  after.ts_unix = 3;
  EXPECT_EQ(testing::read_file(copy), small_line + "\n" + after.to_json() + "\n");
}

TEST(StoreFilters, ActivityTodayAndWeek) {
  testing::ScopedEnv tz("TZ", "UTC");
  const int64_t now = 1750000000;  // 2025-06-15 15:06:40 UTC
  const int64_t midnight = now - (now % 86400);
  auto make = [](uint64_t ts, ActivityKind k) {
    ActivityResult r;
    r.ts_unix = ts;
    r.activity = k;
    return r;
  };
  std::vector<ActivityResult> base = {
      make(midnight - 60, ActivityKind::Typing),        // 23:59 yesterday
      make(midnight + 60, ActivityKind::Quiz),          // 00:01 today
      make(now - 604800, ActivityKind::Typing),         // exactly a week old
      make(now - 604801, ActivityKind::Chess),          // a second older
      make(now + 86400 * 3, ActivityKind::Typing),      // in the future
  };
  auto run = [&](std::optional<ActivityKind> k, bool today, bool week) {
    auto v = base;
    apply_filters(v, k, today, week, now);
    std::vector<uint64_t> ts;
    for (auto& r : v) ts.push_back(r.ts_unix);
    return ts;
  };
  using V = std::vector<uint64_t>;
  EXPECT_EQ(run(std::nullopt, true, false), V{static_cast<uint64_t>(midnight + 60)});
  EXPECT_EQ(run(std::nullopt, true, true), V{static_cast<uint64_t>(midnight + 60)});
  EXPECT_EQ(run(std::nullopt, false, true),
            (V{static_cast<uint64_t>(midnight - 60), static_cast<uint64_t>(midnight + 60),
               static_cast<uint64_t>(now - 604800), static_cast<uint64_t>(now + 86400 * 3)}));
  EXPECT_EQ(run(ActivityKind::Typing, false, false),
            (V{static_cast<uint64_t>(midnight - 60), static_cast<uint64_t>(now - 604800),
               static_cast<uint64_t>(now + 86400 * 3)}));
  EXPECT_EQ(run(std::nullopt, false, false).size(), base.size());
}

TEST(StoreFilters, TodayFollowsTheLocalZone) {
  testing::ScopedEnv tz("TZ", "JST-9");  // UTC+9, a POSIX rule: no zone database needed
  const int64_t now = 1750000000;  // 2025-06-16 00:06:40 in Tokyo
  ActivityResult a, b;
  a.ts_unix = static_cast<uint64_t>(now - 600);  // 23:56 on the 15th in Tokyo
  b.ts_unix = static_cast<uint64_t>(now - 60);   // 00:05 on the 16th
  std::vector<ActivityResult> v = {a, b};
  apply_filters(v, std::nullopt, true, false, now);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].ts_unix, b.ts_unix);
}

TEST(StoreStreak, ConsecutiveLocalDaysEndingToday) {
  testing::ScopedEnv tz("TZ", "UTC");
  auto at = [](int y, unsigned m, unsigned d, int hour = 12) {
    ActivityResult r;
    r.ts_unix = static_cast<uint64_t>(time::local_midnight({y, m, d}) + hour * 3600);
    return r;
  };
  auto far = [](uint64_t ts) {
    ActivityResult r;
    r.ts_unix = ts;
    return r;
  };
  const time::LocalDate today{2025, 6, 15};
  struct Case {
    const char* name;
    std::vector<ActivityResult> records;
    time::LocalDate today;
    uint64_t streak;
  };
  const Case cases[] = {
      {"today, yesterday, three days ago", {at(2025, 6, 15), at(2025, 6, 14), at(2025, 6, 12)}, today, 2},
      {"nothing today", {at(2025, 6, 14), at(2025, 6, 13)}, today, 0},
      {"many on one day count once", {at(2025, 6, 15, 1), at(2025, 6, 15, 2), at(2025, 6, 15, 23)}, today, 1},
      {"across new year", {at(2025, 1, 1), at(2024, 12, 31), at(2024, 12, 30)}, {2025, 1, 1}, 3},
      {"unsorted input", {at(2025, 6, 13), at(2025, 6, 15), at(2025, 6, 14)}, today, 3},
      {"empty", {}, today, 0},
      {"times beyond the calendar are left out", {at(2025, 6, 15), far(UINT64_MAX), far(1'000'000'000'000'000)},
       today, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(daily_streak(c.records, c.today), c.streak) << c.name;
}

TEST(StoreSummary, PointsAveragesAndSaturation) {
  ActivityResult typing_fast, typing_slow, quiz_wrong, quiz_negative, bot_resigned;
  typing_fast.wpm = 60;
  typing_fast.accuracy = 90;
  typing_fast.completed = true;
  typing_slow.wpm = 40;
  typing_slow.completed = true;
  typing_slow.score = 1;
  quiz_wrong.activity = ActivityKind::Quiz;
  quiz_wrong.completed = true;
  quiz_negative.activity = ActivityKind::Quiz;
  quiz_negative.score = -2;
  quiz_negative.success = true;
  bot_resigned.activity = ActivityKind::Chess;
  bot_resigned.chess_mode = activity::ChessResultMode::LocalBot;
  bot_resigned.chess_outcome = activity::ChessOutcome::ResignationWin;
  bot_resigned.success = true;

  EXPECT_EQ(record_points(typing_fast), 1);  // completed typing counts as a success
  EXPECT_EQ(record_points(quiz_wrong), 0);
  EXPECT_EQ(record_points(quiz_negative), -2);
  EXPECT_EQ(record_points(bot_resigned), 0);

  std::vector<ActivityResult> all = {typing_fast, typing_slow, quiz_wrong, quiz_negative, bot_resigned};
  Summary s = Summary::from_records(all);
  EXPECT_EQ(s.record_count, 5u);
  EXPECT_EQ(s.completed_count, 3u);
  EXPECT_EQ(s.success_count, 3u);
  EXPECT_EQ(s.total_score, 1 + 1 + 0 - 2 + 0);
  EXPECT_EQ(s.average_wpm, 50.0);
  EXPECT_EQ(s.average_accuracy, 90.0);

  Summary empty = Summary::from_records({});
  EXPECT_EQ(empty.record_count, 0u);
  EXPECT_EQ(empty.total_score, 0);
  EXPECT_FALSE(empty.average_wpm);

  ActivityResult huge, tiny;
  huge.score = std::numeric_limits<int64_t>::max();
  tiny.score = std::numeric_limits<int64_t>::min();
  std::vector<ActivityResult> up = {huge, huge, huge};
  EXPECT_EQ(Summary::from_records(up).total_score, std::numeric_limits<int64_t>::max());
  std::vector<ActivityResult> down = {tiny, tiny};
  EXPECT_EQ(Summary::from_records(down).total_score, std::numeric_limits<int64_t>::min());
}

TEST_F(StoreTest, ResetWithoutFileTouchesNothing) {
  std::ostringstream out;
  ASSERT_TRUE(reset_stats(true, out));
  EXPECT_EQ(out.str(), "No stats file to reset: " + file_.string() + "\n");
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(StoreTest, ResetEmptiesInPlaceAndBackupsNeverClobber) {
  write_file(rec(1).to_json() + "\n");
  chmod(file_.c_str(), 0640);
  std::ostringstream out;
  ASSERT_TRUE(reset_stats(false, out));
  EXPECT_EQ(out.str(), "Reset stats file: " + file_.string() + "\n");
  EXPECT_EQ(read(file_), "");
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(fs::exists(dir_ / "backups"));

  // Backups made in quick succession (often the same millisecond) each keep
  // their own copy.
  std::vector<std::string> contents;
  for (int k = 0; k < 3; ++k) {
    std::string content = rec(static_cast<uint64_t>(k + 10)).to_json() + "\n";
    contents.push_back(content);
    std::ofstream(file_, std::ios::binary | std::ios::app) << content;
    std::ostringstream o;
    ASSERT_TRUE(reset_stats(true, o));
    EXPECT_THAT(o.str(), StartsWith("Backed up stats to " + (dir_ / "backups" / "stats-").string()));
    EXPECT_THAT(o.str(), HasSubstr("\nReset stats file: " + file_.string() + "\n"));
  }
  std::vector<std::string> found;
  for (auto& e : fs::directory_iterator(dir_ / "backups")) {
    EXPECT_THAT(e.path().filename().string(), StartsWith("stats-"));
    ASSERT_EQ(stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << e.path();
    found.push_back(read(e.path()));
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, contents);
}

TEST_F(StoreTest, FailedBackupEmptiesNothing) {
  const std::string content = rec(1).to_json() + "\n";
  write_file(content);
  std::ofstream(dir_ / "backups") << "a file where the directory should be";
  std::ostringstream out;
  auto r = reset_stats(true, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to create backup directory " + (dir_ / "backups").string());
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(read(file_), content);
}

TEST_F(StoreTest, BackupNameFollowsTheUtcStamp) {
  write_file(rec(1).to_json() + "\n");
  std::ostringstream out;
  ASSERT_TRUE(reset_stats(true, out));
  std::string first = out.str().substr(0, out.str().find('\n'));
  std::string name = fs::path(first.substr(std::string("Backed up stats to ").size())).filename().string();
  // stats-YYYYMMDDTHHMMSSmmmZ.jsonl
  ASSERT_EQ(name.size(), std::string("stats-20250102T030405678Z.jsonl").size()) << name;
  EXPECT_EQ(name[14], 'T');
  EXPECT_EQ(name[24], 'Z');
  EXPECT_THAT(name, ::testing::EndsWith(".jsonl"));
}

}  // namespace
}  // namespace kelpyard::stats
