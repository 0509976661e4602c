// The summary kept beside the results file: a start that goes on from it
// must give exactly the history of a whole pass over the file, and any change
// to the bytes it covers must send the start back to the whole pass.
#include "pane/app/history_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "stats/store.h"
#include "support/record_builders.h"
#include "support/scratch.h"

namespace kelpyard::pane {
namespace {

namespace fs = std::filesystem;
using activity::ActivityKind;
using activity::ActivityResult;
using kelpyard::testing::read_file;
using kelpyard::testing::ScopedEnv;
using kelpyard::testing::TempDir;

constexpr std::uint64_t kBaseDay = 20000;
constexpr std::int64_t kNow = static_cast<std::int64_t>(kBaseDay) * 86400 + 43210;

// The reference: every line of the file folded in one pass.
HistorySummary whole_pass(const fs::path& file) {
  HistorySummary h;
  const Status read = stats::for_each_record_in(file, [&h](const ActivityResult& r) { h.add(r); });
  EXPECT_TRUE(read) << read.error().message();
  return h;
}

void expect_same_history(const HistorySummary& got, const HistorySummary& want) {
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.record_count(), want.record_count());
  EXPECT_EQ(got.total_xp(), want.total_xp());
  EXPECT_EQ(got.success_streak(), want.success_streak());
  for (std::int64_t now : {kNow, kNow - 86400, kNow + 3 * 86400})
    EXPECT_EQ(got.progress_context(now), want.progress_context(now));
  const ActivityResult next = kelpyard::testing::quiz_answer(true, "pack a/q1");
  for (std::string_view track : {"codebase_knowledge", "focus", "logic"})
    EXPECT_EQ(got.reward_for(next, 1, track, "T"), want.reward_for(next, 1, track, "T"));
}

// Pack names with spaces, a line break and non-ASCII text, so the summary's
// own text form is tried on them too.
const std::vector<std::string> kIds = {"pack a/q1", "pack a/q2", "p\nb/q1", "パック/q3", "git-status", "risk-rm",
                                       "agent-wait", "mate-in-1", "plain", ""};

ActivityResult random_record(std::mt19937_64& rng) {
  auto pick = [&](std::uint64_t n) { return static_cast<std::uint64_t>(rng() % n); };
  ActivityResult r;
  r.activity = static_cast<ActivityKind>(pick(4));
  r.prompt_id = kIds[pick(kIds.size())];
  r.prompt_text = pick(3) == 0 ? "git status --short" : "words \"quoted\"";
  const std::uint64_t day = pick(25) == 0 ? pick(3) * 9000 : kBaseDay - pick(8);
  r.ts_unix = day * 86400 + pick(86400);
  r.duration_ms = pick(7) == 0 ? (static_cast<unsigned __int128>(pick(5)) << 64) + pick(1000) : pick(90000);
  r.completed = pick(3) != 0;
  r.success = pick(2) == 0;
  r.attempts = pick(3);
  r.errors = pick(3) == 0 ? pick(4) : 0;
  r.score = static_cast<std::int64_t>(pick(7)) - 2;
  // Doubles with every bit of their mantissa in use.
  if (pick(2)) r.wpm = std::ldexp(static_cast<double>(rng() >> 11), -46);
  if (pick(2)) r.accuracy = std::ldexp(static_cast<double>(rng() >> 11), -46);
  if (pick(2)) r.keypresses = pick(80);
  if (r.activity == ActivityKind::Poker && pick(2)) {
    activity::PokerDecisionRecord d = kelpyard::testing::poker_decision();
    if (pick(2)) d.retry_lineage = activity::PokerRetryLineage{"l", "a", static_cast<std::uint32_t>(pick(2)), pick(2) == 0};
    r.poker_decision = d;
  }
  return r;
}

// A line that is no record: blank, foreign, glued, not UTF-8, cut short.
std::string damaged_line(std::mt19937_64& rng) {
  const std::string record = random_record(rng).to_json();
  switch (rng() % 7) {
    case 0: return "";
    case 1: return "   \t";
    case 2: return "not json";
    case 3: return "{\"activity\":\"nope\"}";
    case 4: return "\xff\xfe" + record;
    case 5: return record + record;
    default: return record.substr(0, record.size() / 2);
  }
}

void append_raw(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
}

// The offset just past the last line break of the file.
std::uint64_t lines_end(const fs::path& file) {
  const std::string text = read_file(file);
  const std::size_t nl = text.rfind('\n');
  return nl == std::string::npos ? 0 : nl + 1;
}

HistoryLoad load(const fs::path& results, const fs::path& summary) {
  auto got = load_history(results, summary);
  EXPECT_TRUE(got) << got.error().message();
  return got ? std::move(*got) : HistoryLoad{};
}

// Random appends across several starts, with damaged lines, CRLF endings, a
// byte order mark and cut-short last lines (completed by a later append or
// glued to by a raw one): each start, through the summary and the tail, equals
// the whole pass in every figure, and goes on where the last one stopped.
TEST(HistoryFile, SummaryAndTailEqualTheWholePassAcrossStarts) {
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937_64 rng(seed);
    TempDir dir;
    const fs::path results = dir.path / "stats.jsonl";
    const fs::path summary = dir.path / std::string(kHistorySummaryFile);
    std::uint64_t covered = 0;
    bool summary_exists = false;
    for (int start = 0; start < 8; ++start) {
      SCOPED_TRACE(fmt::format("start {}", start));
      const std::uint64_t batch = rng() % 4 == 0 ? 0 : rng() % 120;
      for (std::uint64_t i = 0; i < batch; ++i) {
        const std::uint64_t kind = rng() % 12;
        if (kind == 0) {
          append_raw(results, damaged_line(rng) + "\n");
        } else if (kind == 1) {
          append_raw(results, random_record(rng).to_json() + "\r\n");
        } else if (kind == 2) {
          append_raw(results, "\xEF\xBB\xBF" + random_record(rng).to_json() + "\n");
        } else {
          // The sidecar's own append, which first ends a cut-short line.
          ASSERT_TRUE(files::append_line(results, random_record(rng).to_json()));
        }
      }
      if (rng() % 3 == 0) {
        // The start finds a last line without its newline: cut short, or a
        // whole record whose newline never came.
        const std::string record = random_record(rng).to_json();
        append_raw(results, rng() % 2 ? record : record.substr(0, record.size() - 1 - rng() % 20));
      }

      const HistoryLoad got = load(results, summary);
      expect_same_history(got.history, whole_pass(results));
      EXPECT_EQ(got.summary_used, summary_exists);
      EXPECT_EQ(got.folded_from, summary_exists ? covered : 0);
      const std::uint64_t end = fs::exists(results) ? lines_end(results) : 0;
      EXPECT_EQ(got.summary_written, end > got.folded_from);
      if (got.summary_written) {
        covered = end;
        summary_exists = true;
      }
      // Another start at once takes the summary and folds only the unended line.
      if (summary_exists) {
        const HistoryLoad again = load(results, summary);
        EXPECT_TRUE(again.summary_used);
        EXPECT_EQ(again.folded_from, covered);
        EXPECT_FALSE(again.summary_written);
        expect_same_history(again.history, got.history);
      }
    }
  }
}

// A summary written for the results file as it was.
struct Prepared {
  TempDir dir;
  fs::path results = dir.path / "stats.jsonl";
  fs::path summary = dir.path / std::string(kHistorySummaryFile);
  std::vector<ActivityResult> records;

  Prepared() {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 150; ++i) {
      ActivityResult r = random_record(rng);
      // Each from its own day, so that moving one changes a figure.
      r.ts_unix = (kBaseDay - 200 + static_cast<std::uint64_t>(i)) * 86400 + 1000;
      r.prompt_text = fmt::format("prompt {:04}", i);
      r.prompt_id = kIds[static_cast<std::size_t>(i) % 2];
      records.push_back(r);
    }
    write(records);
    const HistoryLoad first = load(results, summary);
    EXPECT_TRUE(first.summary_written);
  }
  std::string text(std::span<const ActivityResult> list) const {
    std::string out;
    for (const auto& r : list) out += r.to_json() + "\n";
    return out;
  }
  void write(std::span<const ActivityResult> list) const { std::ofstream(results, std::ios::binary) << text(list); }
  // Overwrites bytes in place: same file, same size.
  void overwrite_at(std::uint64_t offset, std::string_view bytes) const {
    const int fd = ::open(results.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  // The summary rewritten line by line, then sealed again so that only the
  // check under test can refuse it.
  void forge(const std::function<void(std::vector<std::string>&)>& edit) const {
    std::string body = read_file(summary);
    body.resize(body.size() - 21);  // "end " + 16 hex digits + "\n"
    std::vector<std::string> lines;
    std::istringstream in(body);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    edit(lines);
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    std::ofstream(summary, std::ios::binary | std::ios::trunc) << seal_history_summary(out);
  }
  // The results file as another history of exactly the same size: the day of
  // each record from `from` on moves (same number of digits).
  std::vector<ActivityResult> moved_from(std::size_t from) const {
    std::vector<ActivityResult> other = records;
    for (std::size_t i = from; i < other.size(); ++i) other[i].ts_unix += 300 * 86400;
    EXPECT_EQ(text(other).size(), text(records).size());
    return other;
  }
};

// The summary's first line with its format number moved by `by`.
std::function<void(std::vector<std::string>&)> format_moved_by(int by) {
  return [by](std::vector<std::string>& l) {
    constexpr std::string_view kHead = "kelpyard history summary ";
    ASSERT_TRUE(l[0].starts_with(kHead));
    const std::size_t end = l[0].find(' ', kHead.size());
    const int format = std::stoi(l[0].substr(kHead.size(), end - kHead.size()));
    ASSERT_GT(format + by, 0);
    l[0].replace(kHead.size(), end - kHead.size(), std::to_string(format + by));
  };
}

TEST(HistoryFile, AnyDoubtAboutTheCoveredBytesMeansTheWholePass) {
  const struct {
    std::string_view name;
    std::function<void(Prepared&)> change;
  } cases[] = {
      {"the file shrank to fewer lines",
       [](Prepared& p) { p.write(std::span(p.records).first(100)); }},
      {"the file was cut inside a covered line", [](Prepared& p) { fs::resize_file(p.results, lines_end(p.results) - 9); }},
      {"the file shrank, then grew past its old size",
       [](Prepared& p) {
         std::vector<ActivityResult> other = p.moved_from(0);
         other.push_back(p.records.front());
         p.write(other);
       }},
      {"the file was replaced by another of the same size",
       [](Prepared& p) {
         const fs::path other = p.dir.path / "other.jsonl";
         std::ofstream(other, std::ios::binary) << p.text(p.moved_from(140));
         fs::rename(other, p.results);
       }},
      {"its first line was rewritten in place",
       [](Prepared& p) { p.overwrite_at(0, p.records.front().to_json().replace(12, 1, "9").substr(0, 13)); }},
      {"the line just before the covered end was rewritten in place",
       [](Prepared& p) {
         const std::string last = p.moved_from(149).back().to_json();
         p.overwrite_at(lines_end(p.results) - last.size() - 1, last);
       }},
      {"it was reset, then grew back to the same size",
       [](Prepared& p) {
         ScopedEnv env;
         env.set("KELPYARD_DATA_DIR", p.dir.path.string());
         std::ostringstream said;
         ASSERT_TRUE(stats::reset_stats(false, said));
         // The same first records as before, then others.
         for (const auto& r : p.moved_from(120)) ASSERT_TRUE(stats::append_result(r));
         ASSERT_EQ(fs::file_size(p.results), p.text(p.records).size());
       }},
      {"the summary is damaged",
       [](Prepared& p) {
         std::string s = read_file(p.summary);
         s[s.size() / 2] ^= 1;
         std::ofstream(p.summary, std::ios::binary | std::ios::trunc) << s;
       }},
      {"the summary is cut short",
       [](Prepared& p) { fs::resize_file(p.summary, fs::file_size(p.summary) - 30); }},
      {"the summary is empty", [](Prepared& p) { fs::resize_file(p.summary, 0); }},
      {"the summary is of the older format, without folded days",
       [](Prepared& p) {
         p.forge([](std::vector<std::string>& l) {
           format_moved_by(-1)(l);
           std::erase_if(l, [](const std::string& line) { return line.starts_with("f "); });
         });
       }},
      {"the summary is of a newer format", [](Prepared& p) { p.forge(format_moved_by(1)); }},
      {"the summary is from another program version",
       [](Prepared& p) { p.forge([](std::vector<std::string>& l) { l[0] = l[0].substr(0, l[0].rfind(' ')) + " 99.0.0"; }); }},
      {"the summary covers bytes past the end",
       [](Prepared& p) {
         p.write(std::span(p.records).first(140));
         p.forge([&](std::vector<std::string>& l) {
           std::istringstream in(l[1]);
           std::string word, device, inode, offset, print;
           in >> word >> device >> inode >> offset >> print;
           l[1] = fmt::format("covers {} {} {} {}", device, inode, fs::file_size(p.results) + 4096, print);
         });
       }},
      {"the summary names another file",
       [](Prepared& p) {
         p.forge([](std::vector<std::string>& l) {
           std::istringstream in(l[1]);
           std::string word, device, inode, offset, print;
           in >> word >> device >> inode >> offset >> print;
           l[1] = fmt::format("covers {} {} {} {}", device, std::stoull(inode) + 1, offset, print);
         });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Prepared p;
    c.change(p);
    const HistoryLoad got = load(p.results, p.summary);
    EXPECT_FALSE(got.summary_used);
    EXPECT_EQ(got.folded_from, 0u);
    const HistorySummary want = whole_pass(p.results);
    expect_same_history(got.history, want);
    // The summary written in its place serves the next start.
    const HistoryLoad next = load(p.results, p.summary);
    EXPECT_EQ(next.summary_used, want.record_count() > 0);
    expect_same_history(next.history, want);
  }
}

HistoryLoad load_at(const fs::path& results, const fs::path& summary, std::int64_t now) {
  auto got = load_history(results, summary, {}, now);
  EXPECT_TRUE(got) << got.error().message();
  return got ? std::move(*got) : HistoryLoad{};
}

// Records on days `first` .. `last` (`skip` of every `of` days left out),
// two a day, in order.
std::vector<ActivityResult> daily_records(std::uint64_t first, std::uint64_t last, std::uint64_t skip_of = 0) {
  std::mt19937_64 rng(first ^ last);
  std::vector<ActivityResult> out;
  for (std::uint64_t day = first; day <= last; ++day) {
    if (skip_of != 0 && day % skip_of == 0) continue;
    for (int i = 0; i < 2; ++i) {
      ActivityResult r = random_record(rng);
      r.ts_unix = day * 86400 + 3600 * static_cast<std::uint64_t>(1 + i);
      out.push_back(r);
    }
  }
  return out;
}

// Three years of results, then a start a day for two months, each adding the
// day's results: every start, through the summary, gives exactly the whole
// pass's figures for today and the days after it (the day streak reaching
// back over the folded years), and the summary stays the size of a history
// of a few weeks.
TEST(HistoryFile, ALongHistoryFoldsIntoASummaryThatDoesNotGrowWithItsAge) {
  constexpr std::uint64_t kYears = 3 * 365;
  for (std::uint64_t skip_of : {std::uint64_t{0}, std::uint64_t{5}}) {
    SCOPED_TRACE(skip_of == 0 ? "every day" : "a day off in five");
    TempDir dir;
    const fs::path results = dir.path / "stats.jsonl";
    const fs::path summary = dir.path / std::string(kHistorySummaryFile);
    std::uint64_t today = kBaseDay - 60;
    const fs::path short_results = dir.path / "short.jsonl";
    for (const auto& r : daily_records(today - kYears, today, skip_of)) {
      ASSERT_TRUE(files::append_line(results, r.to_json()));
      // A history of only the last six weeks, for the size.
      if (r.ts_unix / 86400 >= today - 41) {
        ASSERT_TRUE(files::append_line(short_results, r.to_json()));
      }
    }
    const fs::path short_summary = dir.path / "short.summary";
    ASSERT_TRUE(load_at(short_results, short_summary, static_cast<std::int64_t>(today) * 86400).summary_written);
    std::uintmax_t first_size = 0;

    for (int start = 0; start < 60; ++start, ++today) {
      SCOPED_TRACE(fmt::format("start {}", start));
      if (start > 0) {
        for (const auto& r : daily_records(today, today, skip_of)) {
          ASSERT_TRUE(files::append_line(results, r.to_json()));
        }
      }
      const std::int64_t now = static_cast<std::int64_t>(today) * 86400 + 50000;
      const HistoryLoad got = load_at(results, summary, now);
      EXPECT_EQ(got.summary_used, start > 0);
      // The size of six weeks, for three years and more (its counts have a
      // digit more; before the fold each day took a line of some 60 bytes).
      if (start == 0) first_size = fs::file_size(summary);
      EXPECT_LT(fs::file_size(summary), fs::file_size(short_summary) + 1024);
      const HistorySummary want = whole_pass(results);
      EXPECT_EQ(got.history, want);
      for (std::int64_t later : {0, 1, 2}) {
        const ProgressContext c = got.history.progress_context(now + later * 86400);
        EXPECT_EQ(c, want.progress_context(now + later * 86400));
        if (later == 0 && skip_of == 0) {
          EXPECT_EQ(c.day_streak, kYears + 1 + static_cast<std::uint64_t>(start));
        }
      }
    }
    EXPECT_LT(fs::file_size(summary), first_size + 1024);
  }
}

// A summary folded for one clock is not taken by a start whose clock reads a
// day before the fold (it has no figures for that today), nor after a result
// dated just before the run of days it kept: the whole pass instead.
TEST(HistoryFile, AClockBeforeTheFoldOrAResultBeforeTheKeptRunMeansTheWholePass) {
  TempDir dir;
  const fs::path results = dir.path / "stats.jsonl";
  const fs::path summary = dir.path / std::string(kHistorySummaryFile);
  // Every day for a year, but for a gap 100 days back.
  std::vector<ActivityResult> records = daily_records(kBaseDay - 365, kBaseDay - 101);
  for (const auto& r : daily_records(kBaseDay - 99, kBaseDay)) records.push_back(r);
  for (const auto& r : records) ASSERT_TRUE(files::append_line(results, r.to_json()));
  ASSERT_TRUE(load_at(results, summary, kNow).summary_written);

  // The clock set back by two months: today is a folded day.
  const std::int64_t back = kNow - 60 * 86400;
  const HistoryLoad early = load_at(results, summary, back);
  EXPECT_FALSE(early.summary_used);
  EXPECT_EQ(early.history.progress_context(back), whole_pass(results).progress_context(back));
  EXPECT_EQ(early.history.progress_context(back).today_results, 2u);

  // Written again for the clock set right, then a result on the day of the gap.
  ASSERT_TRUE(files::append_line(results, records.back().to_json()));
  ASSERT_TRUE(load_at(results, summary, kNow).summary_used);
  ActivityResult in_gap = records.back();
  in_gap.ts_unix = (kBaseDay - 100) * 86400 + 5;
  ASSERT_TRUE(files::append_line(results, in_gap.to_json()));
  const HistoryLoad joined = load_at(results, summary, kNow);
  EXPECT_FALSE(joined.summary_used);
  EXPECT_FALSE(joined.history.days_doubtful());
  EXPECT_EQ(joined.history.progress_context(kNow).day_streak, 366u);
  expect_same_history(joined.history, whole_pass(results));

  // The same for a last line still without its newline, the day before the
  // whole year: the summary is taken, then the whole pass follows.
  ASSERT_TRUE(load_at(results, summary, kNow).summary_used);
  ActivityResult before_year = records.back();
  before_year.ts_unix = (kBaseDay - 366) * 86400 + 5;
  append_raw(results, before_year.to_json());
  const HistoryLoad unended = load_at(results, summary, kNow);
  EXPECT_FALSE(unended.summary_used);
  EXPECT_FALSE(unended.history.days_doubtful());
  EXPECT_EQ(unended.history.progress_context(kNow).day_streak, 367u);
  expect_same_history(unended.history, whole_pass(results));
}

// A reset and regrowth while the start reads the file: the figures of the old
// bytes are never stored as those of the new ones.
TEST(HistoryFile, NoSummaryIsWrittenForAFileThatChangedWhileItWasRead) {
  Prepared p;
  fs::remove(p.summary);
  std::vector<ActivityResult> other = p.moved_from(0);
  other.push_back(p.records.back());
  const HistoryLoad during = *load_history(p.results, p.summary, [&] { p.write(other); });
  EXPECT_FALSE(during.summary_written);
  const HistoryLoad next = load(p.results, p.summary);
  EXPECT_FALSE(next.summary_used);
  expect_same_history(next.history, whole_pass(p.results));
}

// Whatever stands at the summary's place, the start neither waits on it nor
// takes it, and the figures are the whole pass.
TEST(HistoryFile, ASummaryThatIsNoFileIsIgnored) {
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a directory");
    Prepared p;
    fs::remove(p.summary);
    if (fifo)
      ASSERT_EQ(::mkfifo(p.summary.c_str(), 0600), 0);
    else
      fs::create_directory(p.summary);
    const HistoryLoad got = load(p.results, p.summary);
    EXPECT_FALSE(got.summary_used);
    expect_same_history(got.history, whole_pass(p.results));
  }
}

// A missing results file is an empty history; one that cannot be looked at
// is a failure the caller sees, never an empty history that would replace the
// figures it holds.
TEST(HistoryFile, AResultsFileThatCannotBeLookedAtIsNoEmptyHistory) {
  TempDir dir;
  const fs::path summary = dir.path / "stats.summary";
  auto missing = load_history(dir.path / "stats.jsonl", summary);
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_EQ(missing->history.record_count(), 0u);
  std::ofstream(dir.path / "plain") << "a file\n";
  auto under_a_file = load_history(dir.path / "plain" / "stats.jsonl", summary);
  ASSERT_TRUE(under_a_file) << under_a_file.error().message();  // nothing can be there either

  const fs::path loop = dir.path / "loop.jsonl";
  fs::create_symlink(loop.filename(), loop);
  auto looped = load_history(loop, summary);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().message(), "failed to open " + loop.string());
}

TEST(HistoryFile, TheSummaryIsPrivateAndWrittenOnlyForNewLines) {
  TempDir dir;
  const fs::path results = dir.path / "stats.jsonl";
  const fs::path summary = dir.path / std::string(kHistorySummaryFile);

  // No results: an empty history, and nothing written.
  HistoryLoad none = load(dir.path / "missing" / "stats.jsonl", dir.path / "missing" / "stats.summary");
  EXPECT_EQ(none.history, HistorySummary{});
  EXPECT_FALSE(none.summary_written);
  EXPECT_FALSE(fs::exists(dir.path / "missing"));

  // Only a record without its newline: counted, but not covered.
  const ActivityResult a = kelpyard::testing::quiz_answer(true, "pack a/q1");
  append_raw(results, a.to_json());
  HistoryLoad only = load(results, summary);
  EXPECT_EQ(only.history.record_count(), 1u);
  EXPECT_FALSE(only.summary_written);
  EXPECT_FALSE(fs::exists(summary));

  // Its newline comes with the next append; the summary then covers both.
  const mode_t old_umask = ::umask(0);
  ASSERT_TRUE(files::append_line(results, kelpyard::testing::quiz_answer(false, "pack a/q2").to_json()));
  HistoryLoad both = load(results, summary);
  ::umask(old_umask);
  EXPECT_EQ(both.history.record_count(), 2u);
  EXPECT_TRUE(both.summary_written);
  struct stat st;
  ASSERT_EQ(::stat(summary.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string written = read_file(summary);

  HistoryLoad same = load(results, summary);
  EXPECT_TRUE(same.summary_used);
  EXPECT_EQ(same.folded_from, fs::file_size(results));
  EXPECT_FALSE(same.summary_written);
  EXPECT_EQ(read_file(summary), written);
  expect_same_history(same.history, both.history);
}

// The stats command's readers still skip and count damaged lines as before;
// the summary changes nothing there.
TEST(HistoryFile, DamagedLinesAreSkippedAndCountedAsBefore) {
  TempDir dir;
  ScopedEnv env;
  env.set("KELPYARD_DATA_DIR", dir.path.string());
  const fs::path results = dir.path / "stats.jsonl";
  append_raw(results, kelpyard::testing::quiz_answer(true).to_json() + "\n{\"ts_unix\":1,\"activ\n\xff\n");
  ASSERT_TRUE(HistorySummary::from_store());
  ASSERT_TRUE(fs::exists(dir.path / std::string(kHistorySummaryFile)));
  append_raw(results, kelpyard::testing::quiz_answer(false).to_json() + "\nnot json\n");
  const auto from_store = HistorySummary::from_store();
  ASSERT_TRUE(from_store);
  EXPECT_EQ(from_store->record_count(), 2u);
  std::uint64_t damaged = 0;
  const auto listed = stats::read_records(stats::kAllLines, &damaged);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);
  EXPECT_EQ(damaged, 3u);
  EXPECT_EQ(*from_store, HistorySummary::of(*listed));
}

// A line past the longest one kept in memory (a sparse hole without a line
// break) is one damaged line: the records around it count, and a start goes
// on from just after it.
TEST(HistoryFile, AnOverlongLineIsOneDamagedLine) {
  TempDir dir;
  ScopedEnv env;
  env.set("KELPYARD_DATA_DIR", dir.path.string());
  const fs::path results = dir.path / "stats.jsonl";
  const fs::path summary = dir.path / std::string(kHistorySummaryFile);
  append_raw(results, kelpyard::testing::quiz_answer(true).to_json() + "\n");
  fs::resize_file(results, fs::file_size(results) + files::kDefaultReadCap + 1);
  append_raw(results, "\n" + kelpyard::testing::quiz_answer(false).to_json() + "\n");

  const HistoryLoad first = load(results, summary);
  EXPECT_EQ(first.history.record_count(), 2u);
  EXPECT_TRUE(first.summary_written);
  const HistoryLoad again = load(results, summary);
  EXPECT_TRUE(again.summary_used);
  EXPECT_EQ(again.folded_from, lines_end(results));
  expect_same_history(again.history, whole_pass(results));

  for (const std::uint64_t last : {stats::kAllLines, std::uint64_t{2}}) {
    std::uint64_t damaged = 0;
    const auto listed = stats::read_records(last, &damaged);
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(listed->size(), last == 2 ? 1u : 2u) << last;
    EXPECT_EQ(damaged, 1u) << last;
  }
}

}  // namespace
}  // namespace kelpyard::pane
