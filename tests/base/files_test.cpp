#include "base/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <vector>

#include "base/lock_wait.h"
#include "base/process.h"
#include "support/bounded_child.h"
#include "support/scratch.h"

namespace kelpyard::files {
namespace {

using testing::names_in;
using testing::TempDir;

mode_t mode_of(const fs::path& p) {
  struct stat st;
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(Files, PrivateAtomicWriteReplacesAndLeavesNoTemp) {
  TempDir t;
  auto target = t.path / "sub" / "dir" / "x.json";
  ASSERT_TRUE(write_private_atomic(target, "one"));
  ASSERT_TRUE(write_private_atomic(target, "two"));
  EXPECT_EQ(*read_file(target), "two");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(t.path / "sub" / "dir"), 0700u);
  int entries = 0;
  for (auto& e : fs::directory_iterator(t.path / "sub" / "dir")) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(Files, AtomicWriteFailureRemovesTemp) {
  TempDir t;
  auto target = t.path / "d";
  fs::create_directory(target / "");
  fs::create_directory(target / "inner");  // renaming a file over a non-empty directory fails
  auto r = write_private_atomic(target, "x");
  EXPECT_FALSE(r);
  int entries = 0;
  for (auto& e : fs::directory_iterator(t.path)) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
}

// A writer killed before its rename leaves its temporary file; the next
// successful write of the same target removes it, while a live writer's
// temporary file (and other files' ones) stay. Names with spaces, newlines
// and glob characters are matched literally.
TEST(Files, NextWriteRemovesTempsOfKilledWriters) {
  for (const std::string name : {"config.toml", "we ird\n*?.json"}) {
    TempDir t;
    const fs::path target = t.path / name;
    const fs::path other = t.path / "other.json";
    ASSERT_TRUE(write_private_atomic(other, "o"));
    int to_parent[2], to_child[2];
    ASSERT_EQ(::pipe(to_parent), 0);
    ASSERT_EQ(::pipe(to_child), 0);
    // Writer 1 stops just before its rename and is killed there; writer 2
    // waits at the same point while the parent writes.
    auto writer = [&](const std::string& content) {
      pid_t pid = ::fork();
      if (pid == 0) {
        WriteOptions o;
        o.before_replace = [&]() -> Status {
          char c = 'r';
          (void)!::write(to_parent[1], &c, 1);
          (void)!::read(to_child[0], &c, 1);
          return {};
        };
        ::_exit(write_atomic(target, content, o) ? 0 : 1);
      }
      char c;
      EXPECT_EQ(::read(to_parent[0], &c, 1), 1);  // the temporary file is complete
      return pid;
    };
    const pid_t killed = writer(std::string(1 << 20, 'k'));
    ::kill(killed, SIGKILL);
    ::waitpid(killed, nullptr, 0);
    const pid_t live = writer("live");
    ASSERT_EQ(names_in(t.path).size(), 3u);  // other.json and the two temporary files
    ASSERT_TRUE(write_private_atomic(other, "o2"));
    EXPECT_EQ(names_in(t.path).size(), 3u) << "another target's write leaves them";

    ASSERT_TRUE(write_private_atomic(target, "mine"));
    auto names = names_in(t.path);
    ASSERT_EQ(names.size(), 3u) << "the killed writer's file is gone, the live one's stays";
    char go = 'g';
    ASSERT_EQ(::write(to_child[1], &go, 1), 1);
    int status = 0;
    ::waitpid(live, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the live writer still succeeds";
    EXPECT_EQ(*read_file(target), "live");
    std::vector<std::string> want{name, "other.json"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(t.path), want);
    for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) ::close(fd);
  }
}

// A child started while a write is under way (the sidecar's other threads
// start tmux and openers at any moment) holds none of its descriptors: a
// long-lived child would otherwise keep the new file open for writing and
// hold its lock, so the file could not be run and its temporary file would
// pass for a live writer's.
TEST(Files, ChildrenStartedDuringAnAtomicWriteInheritNothingOfIt) {
  TempDir t;
  const fs::path target = t.path / "state.json";
  std::string held;
  WriteOptions o;
  o.before_replace = [&]() -> Status {
    auto listed = process::run(process::make_command({"sh", "-c", "ls -l /proc/$$/fd"}));
    if (!listed) return fail(listed.error().message());
    held = listed->out;
    return {};
  };
  ASSERT_TRUE(write_atomic(target, "content", o));
  EXPECT_THAT(held, ::testing::Not(::testing::HasSubstr(t.path.string()))) << held;
}

// Backups are each written once under a fresh name, so no later write of the
// same target would take a killed writer's temporary file: a write that
// sweeps its folder takes every abandoned one, keeps a live writer's (its
// lock) and names that are not temporary files.
TEST(Files, FolderSweepTakesAbandonedTempsOfEveryTarget) {
  TempDir t;
  const std::vector<std::string> abandoned = {".tmp-settings-1.json-0123456789abcdef",
                                              ".tmp-a b\n*.json-fedcba9876543210"};
  const std::string live = ".tmp-settings-2.json-00000000000000ff";
  const std::vector<std::string> others = {".tmp-settings-3.json-notahexsuffix000", "settings-0.json"};
  for (const auto& n : abandoned) ASSERT_TRUE(files::create_new(t.path / n, "x"));
  for (const auto& n : others) ASSERT_TRUE(files::create_new(t.path / n, "x"));
  ASSERT_TRUE(files::create_new(t.path / live, "x"));
  const int held = ::open((t.path / live).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  ASSERT_TRUE(files::write_atomic(t.path / "settings-4.json", "{}", {.sweep_folder = true}));
  ::close(held);
  std::vector<std::string> want = others;
  want.push_back(live);
  want.push_back("settings-4.json");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(t.path), want);
}

TEST(Files, AtomicWriteModes) {
  TempDir t;
  const mode_t saved = ::umask(027);
  struct Case {
    const char* name;
    std::optional<mode_t> existing;  // the target's mode before the write
    WriteOptions options;
    mode_t want;
  };
  const Case cases[] = {
      {"exact mode, umask ignored", std::nullopt, {.mode = 0664}, 0664},
      {"exact mode replaces an existing file's", 0604, {.mode = 0600}, 0600},
      {"umask applies", std::nullopt, {.mode = 0666, .umask_applies = true}, 0640},
      {"existing mode kept", 0604, {.mode = 0600, .keep_target_mode = true}, 0604},
      {"kept mode wins over the umask", 0666, {.mode = 0666, .umask_applies = true, .keep_target_mode = true}, 0666},
      {"nothing to keep: mode", std::nullopt, {.mode = 0640, .keep_target_mode = true}, 0640},
  };
  for (const auto& c : cases) {
    fs::path dir = t.path / c.name;
    fs::create_directory(dir);
    fs::path target = dir / "f";
    if (c.existing) {
      ASSERT_TRUE(write_atomic(target, "old", {.mode = *c.existing})) << c.name;
    }
    ASSERT_TRUE(write_atomic(target, "new", c.options)) << c.name;
    EXPECT_EQ(*read_file(target), "new") << c.name;
    EXPECT_EQ(mode_of(target), c.want) << c.name;
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"f"}) << c.name;
  }
  ::umask(saved);
}

TEST(Files, AtomicWriteRefusalsKeepTheTargetAndLeaveNoTemp) {
  TempDir t;
  fs::path target = t.path / "f";
  std::vector<std::string> seen_during_check;
  const WriteOptions refuse{.before_replace = [&]() -> Status {
    // The new content is complete on disk before the check runs.
    for (const auto& name : names_in(t.path))
      if (name != "f") seen_during_check.push_back(*read_file(t.path / name));
    return fail("changed meanwhile");
  }};
  struct Case {
    const char* name;
    WriteOptions options;
    std::string message;
  };
  const Case cases[] = {
      {"no clobber", {.no_clobber = true}, "failed to replace " + target.string() + ": File exists (os error 17)"},
      {"check refuses", refuse, "changed meanwhile"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(write_private_atomic(target, "old"));
    auto r = write_atomic(target, "new", c.options);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    EXPECT_EQ(r.error().chain().size(), 1u) << c.name;
    EXPECT_EQ(*read_file(target), "old") << c.name;
    EXPECT_EQ(names_in(t.path), std::vector<std::string>{"f"}) << c.name;
  }
  EXPECT_EQ(seen_during_check, std::vector<std::string>{"new"});

  // Without a file in the way, no-clobber creates it.
  fs::path fresh = t.path / "g";
  ASSERT_TRUE(write_atomic(fresh, "made", {.no_clobber = true}));
  EXPECT_EQ(*read_file(fresh), "made");
  EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"f", "g"}));
}

TEST(Files, AtomicWriteFailuresUseTheCallersWording) {
  TempDir t;
  fs::path target = t.path / "d";
  fs::create_directories(target / "inner");  // renaming a file over a non-empty directory fails
  std::vector<WriteStep> steps;
  bool temp_gone = false;
  auto r = write_atomic(target, "x", {.describe = [&](const WriteFailure& f) {
                                        steps.push_back(f.step);
                                        temp_gone = !f.temp.empty() && !fs::exists(f.temp);
                                        return Error(os_error(f.err)).context("could not save " + f.target.string());
                                      }});
  ASSERT_FALSE(r);
  EXPECT_EQ(steps, std::vector<WriteStep>{WriteStep::replace});
  EXPECT_TRUE(temp_gone);
  EXPECT_EQ(r.error().message(), "could not save " + target.string());
  EXPECT_THAT(r.error().root(), ::testing::EndsWith(")"));
  EXPECT_EQ(names_in(t.path), std::vector<std::string>{"d"});

  // The default wording names the step and the target, with the OS error.
  auto plain = write_atomic(target, "x");
  ASSERT_FALSE(plain);
  EXPECT_THAT(plain.error().message(), ::testing::StartsWith("failed to replace " + target.string() + ": "));
}

TEST(Files, ConcurrentAppendsNeverInterleave) {
  TempDir t;
  auto file = t.path / "log.jsonl";
  const int kProcs = 8, kLines = 200;
  for (int p = 0; p < kProcs; ++p) {
    if (::fork() == 0) {
      std::string line(300, static_cast<char>('a' + p));
      for (int i = 0; i < kLines; ++i) (void)append_line(file, line);
      ::_exit(0);
    }
  }
  for (int p = 0; p < kProcs; ++p) ::wait(nullptr);
  auto text = *read_file(file);
  size_t count = 0, pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    std::string line = text.substr(pos, nl - pos);
    ASSERT_EQ(line.size(), 300u);
    EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos);
    ++count;
    pos = nl + 1;
  }
  EXPECT_EQ(count, static_cast<size_t>(kProcs * kLines));
}

// A file left without its final newline (an append cut short) gets one before
// the next line, so the new line stands alone; nothing is added otherwise,
// and a file the user made write-only still takes appends.
TEST(Files, AppendStartsANewLineAfterACutOne) {
  TempDir t;
  struct Case {
    const char* name;
    std::string before;
    mode_t mode;
    std::string after;
  };
  const Case cases[] = {
      {"missing file", "", 0644, "new\n"},
      {"empty file", "", 0644, "new\n"},
      {"whole lines", "a\nb\n", 0644, "a\nb\nnew\n"},
      {"cut line", "a\n{\"b\":", 0644, "a\n{\"b\":\nnew\n"},
      {"cut inside a character", "caf\xC3", 0644, "caf\xC3\nnew\n"},
      {"write-only, cut line", "a\nb", 0200, "a\nb\nnew\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path file = t.path / fmt::format("log-{}", n++);
    if (std::string_view(c.name) != "missing file") {
      ASSERT_TRUE(create_new(file, c.before, 0600));
      ::chmod(file.c_str(), c.mode);
    }
    ASSERT_TRUE(append_line(file, "new")) << c.name;
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(*read_file(file), c.after) << c.name;
  }
}

TEST(Files, AppendsLinesLongerThanItsStackBuffer) {
  TempDir t;
  const fs::path file = t.path / "log";
  ASSERT_TRUE(create_new(file, "a\n{\"cut", 0600));
  const std::string line(5000, 'x');
  ASSERT_TRUE(append_line(file, line));
  ASSERT_TRUE(append_line(file, "short"));
  EXPECT_EQ(*read_file(file), "a\n{\"cut\n" + line + "\nshort\n");
}

// A disk that fills part-way through a record (a file-size limit stands in
// for it: the write stores what fits, then fails): the append fails and the
// file is left exactly as it was, with no half record for readers to trip on.
TEST(Files, AnAppendCutShortByAFullDiskLeavesTheFileAsItWas) {
  TempDir t;
  struct Case {
    const char* name;
    std::string before;
  };
  const Case cases[] = {
      {"whole lines", "a\nb\n"},
      {"after a cut line", "a\n{\"b\":"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path file = t.path / fmt::format("log-{}", n++);
    ASSERT_TRUE(create_new(file, c.before, 0600));
    const std::string outcome = testing::outcome_in_child([&]() -> std::string {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{c.before.size() + 8, c.before.size() + 8};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
      return append_line(file, std::string(100, 'x')) ? "appended" : "failed";
    });
    EXPECT_EQ(outcome, "failed") << c.name;
    EXPECT_EQ(*read_file(file), c.before) << c.name;
    // The next append that fits starts on a line of its own.
    ASSERT_TRUE(append_line(file, "next")) << c.name;
    EXPECT_THAT(*read_file(file), ::testing::EndsWith("\nnext\n")) << c.name;
  }
}

TEST(Files, AppendFailuresCarryTheCallersContext) {
  TempDir t;
  fs::create_directory(t.path / "dir");
  const AppendContext mine{.open = "failed to open log", .write = "failed to write log"};
  struct Case {
    fs::path file;
    AppendContext context;
    std::string message;
  };
  const Case cases[] = {
      {t.path / "dir", {}, "failed to open " + (t.path / "dir").string()},
      {t.path / "dir", mine, "failed to open log " + (t.path / "dir").string()},
      {"/dev/full", {}, "failed to append to /dev/full"},
      {"/dev/full", mine, "failed to write log /dev/full"},
  };
  for (const auto& c : cases) {
    auto r = append_line(c.file, "x", kDefaultFile, c.context);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_THAT(r.error().root(), ::testing::EndsWith(")")) << "the operating system's error sits under the context";
    EXPECT_EQ(r.error().chain().size(), 2u);
  }
}

TEST(Files, CreateNewNeverClobbers) {
  TempDir t;
  auto f = t.path / "b";
  EXPECT_TRUE(*create_new(f, "first"));
  EXPECT_FALSE(*create_new(f, "second"));
  EXPECT_EQ(*read_file(f), "first");
}

TEST(Files, ReadCapAndMissing) {
  TempDir t;
  auto f = t.path / "big";
  ASSERT_TRUE(write_private_atomic(f, std::string(100, 'x')));
  EXPECT_FALSE(read_file(f, 99));
  EXPECT_TRUE(read_file(f, 100));
  EXPECT_FALSE(*read_file_if_exists(t.path / "none"));
  EXPECT_FALSE(read_file(t.path / "none"));
}

std::string regular_outcome(const fs::path& p) {
  return testing::outcome_in_child([&] {
    auto r = read_regular_file(p, 64);
    if (r) return "ok:" + *r;
    std::string chain;
    for (const auto& m : r.error().chain()) chain += (chain.empty() ? "" : " | ") + m;
    return chain;
  });
}

// A folder of the user's files may hold anything under a ".json" name: only a
// regular file (or a link to one) is read, and nothing makes the read wait.
TEST(Files, ReadRegularFileRefusesWhatIsNotAFile) {
  TempDir t;
  ASSERT_TRUE(write_private_atomic(t.path / "plain.json", "{}"));
  fs::create_symlink("plain.json", t.path / "link.json");
  ASSERT_EQ(::mkfifo((t.path / "fifo.json").c_str(), 0600), 0);
  fs::create_directory(t.path / "dir.json");
  ASSERT_TRUE(write_private_atomic(t.path / "big.json", std::string(65, 'x')));
  const std::string at = "failed to read " + t.path.string() + "/";
  EXPECT_EQ(regular_outcome(t.path / "plain.json"), "ok:{}");
  EXPECT_EQ(regular_outcome(t.path / "link.json"), "ok:{}");
  EXPECT_EQ(regular_outcome(t.path / "fifo.json"), at + "fifo.json | not a regular file");
  EXPECT_EQ(regular_outcome(t.path / "dir.json"), at + "dir.json | not a regular file");
  EXPECT_EQ(regular_outcome("/dev/zero"), "failed to read /dev/zero | not a regular file");
  EXPECT_EQ(regular_outcome(t.path / "big.json"), at + "big.json | file is larger than 64 bytes");
  EXPECT_EQ(regular_outcome(t.path / "none.json"),
            at + "none.json | No such file or directory (os error 2)");
}

// A lock file is opened in one way everywhere: created private, never through
// a link, and a FIFO, device or folder at its path is refused at once rather
// than waited on (each run in a child that an alarm would end).
TEST(Files, LockFilesAreRegularFilesOpenedWithoutWaiting) {
  TempDir t;
  ASSERT_TRUE(write_private_atomic(t.path / "held.lock", "1234\n"));
  ASSERT_TRUE(write_private_atomic(t.path / "target", ""));
  fs::create_symlink("target", t.path / "link.lock");
  ASSERT_EQ(::mkfifo((t.path / "fifo.lock").c_str(), 0600), 0);
  fs::create_directory(t.path / "dir.lock");
  struct Case {
    fs::path path;
    std::string want;
  };
  const Case cases[] = {
      {t.path / "new.lock", "locked"},
      {t.path / "held.lock", "locked"},
      {t.path / "link.lock", "Too many levels of symbolic links (os error 40)"},
      {t.path / "fifo.lock", "not a regular file"},
      {t.path / "dir.lock", "Is a directory (os error 21)"},
      {"/dev/null", "not a regular file"},
      {t.path / "missing" / "x.lock", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    const std::string got = testing::outcome_in_child([&] {
      auto fd = lock_exclusive(c.path);
      if (!fd) return fd.error().chain().back();
      // The lock is the flock: another descriptor of the file cannot take it.
      Fd other(::open(c.path.c_str(), O_RDONLY | O_CLOEXEC));
      const bool exclusive = other.valid() && ::flock(other.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      return std::string(exclusive ? "locked" : "not locked");
    });
    EXPECT_EQ(got, c.want) << c.path;
  }
  EXPECT_EQ(mode_of(t.path / "new.lock"), 0600u);
  EXPECT_EQ(read_file(t.path / "held.lock").value_or(""), "1234\n");
  EXPECT_EQ(read_file(t.path / "target").value_or("?"), "");
}

// A lock another process holds (here a stopped one, as after Ctrl-Z) is
// waited for only so long: the wait ends with an error that names the lock
// file, or at once when the caller gives up; once the holder is gone the
// lock is taken. The holder is a real process: flock locks of one process
// never conflict with its own through the same descriptor.
TEST(Files, LockWaitsHaveALimitAndNameTheLock) {
  TempDir t;
  const fs::path lock = t.path / "held.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(ready[0]);
    Fd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    ::raise(SIGSTOP);
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);

  auto limited = lock_exclusive_within(lock, std::chrono::milliseconds(300));
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().message(), "failed to lock " + lock.string());
  EXPECT_EQ(limited.error().root(), "still held by another process after 0.3 s");

  const std::atomic<bool> ending{true};
  auto abandoned = lock_exclusive_within(lock, std::chrono::hours(1), &ending);
  ASSERT_FALSE(abandoned);
  EXPECT_EQ(abandoned.error().root(), "no longer waited for: the process is ending");

  // An append waits on the same kind of lock, with the same limit.
  Fd held_file(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held_file.valid());
  EXPECT_EQ(lock_within(held_file.get(), std::chrono::milliseconds(50)), ETIMEDOUT);

  ::kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  auto taken = lock_exclusive_within(lock, std::chrono::milliseconds(300));
  EXPECT_TRUE(taken) << taken.error().to_string();
}

}  // namespace
}  // namespace kelpyard::files
