/*
 * Tests for the agent hooks: recording lifecycle events to a tab-separated file and reading the
 * newest one back, merging the program's handlers into Codex and Claude Code settings, rewriting
 * those settings under a guard, and the install and uninstall commands on top. The settings path
 * runs from reading the file as bytes plus parsed root, through merge or remove on the root, to a
 * write that is given the same bytes again to detect a change in between. HooksEnv points the
 * home, data and settings variables into a scratch directory, so tests that use default paths must
 * run under it. Failures come back as values with messages, and many tests compare the exact
 * message or the exact bytes left on disk.
 */
#include "hooks/command.h"
#include "hooks/event_file.h"
#include "hooks/hooks.h"
#include "hooks/install.h"
#include "hooks/merge.h"
#include "hooks/rewrite.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <list>
#include <map>
#include <set>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "support/scratch.h"

namespace kelpyard::hooks {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Keeps the permission, set-id and sticky bits and drops the file type. A failed stat gives 0,
// which matches none of the modes expected below, so a missing file fails the comparison. stat
// follows symlinks, so a link reports its target's mode.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The placeholder makes a missing file differ from an empty one, and shows up readably when a
// comparison fails.
std::string read(const fs::path& p) { return files::read_file(p).value_or("<missing>"); }

// A final newline adds no empty last element: "a\nb\n" and "a\nb" both give two lines. Blank lines
// in the middle are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Creates missing parent directories and replaces old content. The stream is a temporary, so the
// data is flushed and the file closed before the function returns, and the next statement can read
// it.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A text that doesn't parse is reported without ending the test, and a default value takes its
// place, so later checks may fail as a consequence of the first.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// The error code overload makes a missing directory yield an empty list instead of an exception.
// Directory order is unspecified, so the paths are sorted.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Captures what a function prints.
struct Capture {
  // tmpfile gives a stream that has no name to clean up and goes away on fclose. The code under
  // test prints to it through the file member.
  Capture() { file = std::tmpfile(); }
  ~Capture() { std::fclose(file); }
  // Flushes pending output, then reads from the start up to end of file. The position ends up at
  // the end again, so later prints append and another call returns everything printed so far.
  std::string text() {
    std::fflush(file);
    std::rewind(file);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) s.append(buf, n);
    return s;
  }
  std::FILE* file;
};

// A sandbox with its own data and settings directories.
class HooksEnv : public ::testing::Test {
 protected:
  // Only the home directory is created. The data, codex and claude directories are left missing,
  // because several tests check that a call creates them, or that it doesn't.
  void SetUp() override {
    home = t.path / "home";
    fs::create_directories(home);
    env.emplace_back("HOME", home.string());
    env.emplace_back("KELPYARD_DATA_DIR", (t.path / "data").string());
    env.emplace_back("CODEX_HOME", (t.path / "codex").string());
    env.emplace_back("CLAUDE_CONFIG_DIR", (t.path / "claude").string());
    // Unset, because a value inherited from the surrounding shell would override the event paths
    // the tests expect.
    env.emplace_back("KELPYARD_EVENT_FILE", std::nullopt);
  }
  // These two mirror where the program looks for each agent's settings under the variables set
  // above: hooks.json for Codex, settings.json for Claude Code.
  fs::path codex_file() const { return t.path / "codex" / "hooks.json"; }
  fs::path claude_file() const { return t.path / "claude" / "settings.json"; }
  TempDir t;
  fs::path home;
  // Tests append further overrides that last until the fixture ends. A list doesn't move its
  // elements as it grows, and being declared after t it is destroyed before the scratch directory.
  std::list<ScopedEnv> env;
  const std::string exe = "/opt/kelpyard/bin/kelpyard";
};

using HooksEnvBounded = HooksEnv;

// ---------------------------------------------------------------- event file

TEST(HookEvents, Labels) {
  // Event names match exactly: a different case, a trailing space or an empty name all fall
  // through to the generic "hook event" label.
  std::map<std::string, std::string> cases = {
      {"Stop", "idle"},
      {"StopFailure", "idle"},
      {"SessionEnd", "idle"},
      {"UserPromptSubmit", "working"},
      {"PermissionDenied", "working"},
      {"PreToolUse", "using tool"},
      {"PostToolUse", "tool finished"},
      {"PostToolUseFailure", "tool failed"},
      {"PermissionRequest", "approval needed"},
      {"", "hook event"},
      {"stop", "hook event"},
      {"Stop ", "hook event"},
  };
  for (const auto& [event, label] : cases) EXPECT_EQ(event_label(event), label) << event;
}

TEST(HookEvents, LatestLine) {
  struct Case {
    std::string text;
    std::optional<HookEventEntry> want;
  };
  // The newest nonblank line wins. The part before the first tab is the time: one leading plus is
  // accepted, while a sign too many, a space, a letter or a value past 64 bits gives 0 and still
  // keeps the event. The rest is trimmed at the ends, so "Stop\textra" keeps its inner tab. A line
  // with no tab is used for both fields, which is why "42" gives time 42 and event "42".
  std::vector<Case> cases = {
      {"", std::nullopt},
      {"\n \n\t\n", std::nullopt},
      {"10\tStop\n", HookEventEntry{10, "Stop"}},
      {"10\tUserPromptSubmit\n20\tStop\n\n   \n", HookEventEntry{20, "Stop"}},
      {"10\tStop\r\n", HookEventEntry{10, "Stop"}},
      {"10\tStop", HookEventEntry{10, "Stop"}},  // no final line feed
      {"+15\tStop\n", HookEventEntry{15, "Stop"}},
      {"++15\tStop\n", HookEventEntry{0, "Stop"}},
      {"-15\tStop\n", HookEventEntry{0, "Stop"}},
      {" 15\tStop\n", HookEventEntry{0, "Stop"}},
      {"abc\tStop\n", HookEventEntry{0, "Stop"}},
      {"\tStop\n", HookEventEntry{0, "Stop"}},
      {"18446744073709551615\tStop\n", HookEventEntry{18446744073709551615ull, "Stop"}},
      {"18446744073709551616\tStop\n", HookEventEntry{0, "Stop"}},
      {"10\t  Stop \n", HookEventEntry{10, "Stop"}},
      {"10\tStop\textra\n", HookEventEntry{10, "Stop\textra"}},
      {"10\t\n", HookEventEntry{10, ""}},
      {"Stop\n", HookEventEntry{0, "Stop"}},
      {"  Stop  \n", HookEventEntry{0, "Stop"}},
      {"42\n", HookEventEntry{42, "42"}},
      {"1\tA\n2\tB", HookEventEntry{2, "B"}},
  };
  for (const auto& c : cases) EXPECT_EQ(latest_event_in(c.text), c.want) << c.text;
}

TEST(HookEvents, ReadFromPath) {
  TempDir t;
  // Two layers are checked here: the outer result says whether reading worked, the inner optional
  // whether there was an event. A missing file is a success with no event.
  auto missing = latest_event_from_path(t.path / "none.tsv");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  write(t.path / "ok.tsv", "5\tPreToolUse\n6\tPermissionRequest\n");
  auto ok = latest_event_from_path(t.path / "ok.tsv");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (HookEventEntry{6, "PermissionRequest"}));

  // The byte 0xFF can't occur in UTF-8, so the whole read fails instead of returning a damaged
  // event name.
  write(t.path / "bad.tsv", "5\tStop\xff\n");
  auto bad = latest_event_from_path(t.path / "bad.tsv");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "failed to read hook event file " + (t.path / "bad.tsv").string());

  // The path exists but is a directory, which must be an error and not be taken for a missing
  // file.
  auto dir = latest_event_from_path(t.path);
  ASSERT_FALSE(dir);
  EXPECT_THAT(dir.error().message(), StartsWith("failed to read hook event file "));
}

// The reader goes on from its mark: what it finds after each change to the
// file, whether the file grew, lost its end, was replaced or came back.
TEST(HookEvents, ReadsOnlyWhatWasAppended) {
  TempDir t;
  const fs::path file = t.path / "events.tsv";
  auto append = [&](std::string_view text) { std::ofstream(file, std::ios::binary | std::ios::app) << text; };
  // The rename puts a different file under the same name, whereas truncate below rewrites the
  // existing file in place. A reader that resumes from a position has to notice both.
  auto replace = [&](std::string_view text) {
    const fs::path fresh = t.path / "fresh.tsv";
    std::ofstream(fresh, std::ios::binary) << text;
    fs::rename(fresh, file);
  };
  auto truncate = [&](std::string_view text) { std::ofstream(file, std::ios::binary | std::ios::trunc) << text; };
  struct Step {
    std::string what;
    std::function<void()> change;
    std::optional<HookEventEntry> want;
  };
  // The steps build on each other, so their order matters: each one changes the file the previous
  // step left. "4\tSto" followed by "p\n", for instance, must first read as Sto and then as Stop,
  // so an unfinished line can't be counted as consumed.
  const std::vector<Step> steps = {
      {"missing", [] {}, std::nullopt},
      {"first line", [&] { append("1\tUserPromptSubmit\n"); }, HookEventEntry{1, "UserPromptSubmit"}},
      {"appended", [&] { append("2\tPreToolUse\n3\tPostToolUse\n"); }, HookEventEntry{3, "PostToolUse"}},
      {"blank lines only keep the newest", [&] { append("\n  \n"); }, HookEventEntry{3, "PostToolUse"}},
      {"half a line", [&] { append("4\tSto"); }, HookEventEntry{4, "Sto"}},
      {"the half completed", [&] { append("p\n"); }, HookEventEntry{4, "Stop"}},
      {"cut short to an older event", [&] { truncate("9\tPermissionRequest\n"); }, HookEventEntry{9, "PermissionRequest"}},
      {"replaced by a new file of the same size", [&] { replace("8\tPermissionDenied\n"); },
       HookEventEntry{8, "PermissionDenied"}},
      {"emptied", [&] { truncate(""); }, std::nullopt},
      {"blank after emptied", [&] { append("\n"); }, std::nullopt},
      {"a long line past the first block", [&] { append("5\t" + std::string(9000, 'x') + "\n"); },
       HookEventEntry{5, std::string(9000, 'x')}},
      {"removed", [&] { fs::remove(file); }, std::nullopt},
      // Longer than the recorder ever lets the file grow: no line it wrote.
      {"a line past the file's bound", [&] { append("6\t" + std::string(kEventFileMaxBytes, 'x') + "\n"); },
       std::nullopt},
      {"an event after it", [&] { append("7\tStop\n"); }, HookEventEntry{7, "Stop"}},
  };
  // One mark is carried through all the steps. A new mark per step would read from the start each
  // time and test nothing about resuming.
  EventFileMark mark;
  for (const auto& step : steps) {
    step.change();
    auto got = latest_event_since(file, mark);
    ASSERT_TRUE(got) << step.what << ": " << got.error().message();
    EXPECT_EQ(*got, step.want) << step.what;
    // A fresh reader of the whole file agrees.
    auto whole = latest_event_from_path(file);
    // This reader keeps no mark, so a mismatch in the check above but not here points at the
    // resuming logic and not at the line parsing.
    ASSERT_TRUE(whole) << step.what;
    EXPECT_EQ(*whole, step.want) << step.what;
  }
}

// Appends past the bound keep the file small and its newest lines whole.
TEST_F(HooksEnvBounded, AppendsKeepTheFileBounded) {
  const fs::path file = t.path / "events.tsv";
  // Added to the fixture's list, so the recorder below writes to this file and not to the default
  // one in the data directory.
  env.emplace_back("KELPYARD_EVENT_FILE", file.string());
  // Ten bytes under the bound, in lines no event ever has.
  {
    std::ofstream out(file, std::ios::binary);
    // 64 bytes in all: five for the time, tab and Old, then 58 dots and the newline.
    const std::string line = "1\tOld" + std::string(58, '.') + "\n";
    uint64_t size = 0;
    // Stops while between 64 and 128 bytes are still free, which leaves room for the last filler
    // line without the dot count going below zero.
    for (; size + 2 * line.size() < kEventFileMaxBytes; size += line.size()) out << line;
    // The 6 stands for "1\tOld" and the newline, so the line takes up bound - size - 10 bytes and
    // the file ends exactly ten bytes under the bound.
    out << "1\tOld" << std::string(kEventFileMaxBytes - size - 10 - 6, '.') << "\n";
  }
  // With a ten-digit time each record is 16 bytes, so the first one already goes past the ten
  // bytes left: the three appends include the one that trims the file.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(record_event(Agent::codex, "Stop"));
  const std::string text = read(file);
  // Cut to the kept size at one of the appends, then grown by the rest.
  EXPECT_LE(text.size(), kEventFileKeepBytes + 64);
  // The cut has to fall on a line boundary, so up to one line less than the kept size may remain.
  // The longest filler line is 118 bytes, within the 128 allowed here; the 64 allowed above covers
  // the 48 bytes of three new records.
  EXPECT_GE(text.size(), kEventFileKeepBytes - 128);
  ASSERT_TRUE(text.ends_with("\n"));
  const auto lines = lines_of(text);
  ASSERT_GE(lines.size(), 3u);
  for (size_t i = 0; i < lines.size(); ++i) {
    // The three records must be the last three lines; anything earlier is filler.
    const bool recorded = i + 3 >= lines.size();
    const std::string event = lines[i].substr(lines[i].find('\t') + 1);
    if (recorded) {
      EXPECT_EQ(event, "Stop") << i;
    } else {
      // After Old there may be nothing but dots. A cut in the middle of a line, or two lines run
      // together, would break the pattern.
      EXPECT_TRUE(event.starts_with("Old...") && event.find_first_not_of('.', 3) == std::string::npos) << i;
    }
  }
}

TEST(HookEvents, ScopedProjectId) {
  TempDir t;
  fs::create_directory(t.path / "real");
  fs::create_directory_symlink(t.path / "real", t.path / "link");
  // The id becomes part of a file name, so its form is checked too: 16 lowercase hex digits.
  auto real = scoped_project_id("codex", t.path / "real", "s").value();
  EXPECT_EQ(real.size(), 16u);
  EXPECT_EQ(real.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The symlink and its target give the same id, so a project reached by either path shares one
  // event file. Agent and session each change the id, as the next two checks show.
  EXPECT_EQ(scoped_project_id("codex", t.path / "link", "s").value(), real);
  EXPECT_NE(scoped_project_id("claude", t.path / "real", "s").value(), real);
  EXPECT_NE(scoped_project_id("codex", t.path / "real", "s2").value(), real);
  // A directory that doesn't exist is hashed as given: agent, NUL, path, NUL, session.
  EXPECT_EQ(scoped_project_id("codex", "/nonexistent/kelpyard-project", "kelpyard-codex-x").value(),
            "6ffd3ad60afd9b03");
}

TEST_F(HooksEnv, EventPaths) {
  fs::path data = t.path / "data";
  EXPECT_EQ(event_path_for_agent(Agent::codex), data / "codex-events.tsv");
  EXPECT_EQ(event_path_for_agent(Agent::claude), data / "claude-events.tsv");
  // The flag selects the agent, true for Claude Code, and the same name goes both into the file's
  // prefix and into the hash.
  auto project = event_path_for_project(true, "/nonexistent/p", "sess");
  ASSERT_TRUE(project);
  EXPECT_EQ(*project,
            data / "events" / ("claude-" + scoped_project_id("claude", "/nonexistent/p", "sess").value() + ".tsv"));

  {
    // A blank override is treated differently by the two functions: the per-agent path ignores it
    // and falls back to the data directory, while the per-project path returns it as it stands.
    ScopedEnv blank("KELPYARD_EVENT_FILE", "  ");
    EXPECT_EQ(event_path_for_agent(Agent::codex), data / "codex-events.tsv");
    EXPECT_EQ(event_path_for_project(false, "/p", "s"), fs::path("  "));
  }
  {
    // A value that isn't blank is used unchanged by both, including its leading space: blankness
    // is tested, but the path isn't trimmed.
    ScopedEnv set("KELPYARD_EVENT_FILE", " /x/events.tsv");
    EXPECT_EQ(event_path_for_agent(Agent::claude), fs::path(" /x/events.tsv"));
    EXPECT_EQ(event_path_for_project(false, "/p", "s"), fs::path(" /x/events.tsv"));
  }
  {
    // Both variables have to go: with the data directory set, the home directory wouldn't be
    // needed and no error would arise.
    ScopedEnv no_data("KELPYARD_DATA_DIR", std::nullopt);
    ScopedEnv no_home("HOME", std::nullopt);
    auto r = event_path_for_agent(Agent::codex);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "could not determine home directory");
  }
}

TEST_F(HooksEnv, RecordEvent) {
  fs::path data = t.path / "data";
  // An event outside the agent's own list counts as success but leaves no trace; not even the data
  // directory is made. The lower-case "stop" below is ignored the same way.
  ASSERT_TRUE(record_event(Agent::codex, "SessionEnd"));  // a Claude Code event only
  EXPECT_FALSE(fs::exists(data));
  ASSERT_TRUE(record_event(Agent::codex, "stop"));
  EXPECT_FALSE(fs::exists(data));

  // Surrounding whitespace and newlines are stripped before the name is looked up. Written as
  // given, the newlines would split the record over several lines.
  ASSERT_TRUE(record_event(Agent::codex, "\n  Stop \n"));
  // The data directory didn't exist: it is created private.
  EXPECT_EQ(mode_of(data), 0700u);
  std::string codex = read(data / "codex-events.tsv");
  auto entry = latest_event_in(codex);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event, "Stop");
  EXPECT_GT(entry->seconds, 1700000000u);
  // Rebuilds the whole file from the parsed time, which proves there is exactly one record:
  // seconds, a tab, the event and a newline.
  EXPECT_EQ(codex, std::to_string(entry->seconds) + "\tStop\n");

  // The event that was ignored for Codex above is recorded here, since it is in Claude Code's
  // list, and it goes to that agent's own file.
  ASSERT_TRUE(record_event(Agent::claude, "SessionEnd"));
  EXPECT_EQ(latest_event_in(read(data / "claude-events.tsv"))->event, "SessionEnd");

  // A per-project file in a missing events directory: created on first event.
  fs::path project_file = data / "events" / "codex-0123456789abcdef.tsv";
  {
    ScopedEnv exported("KELPYARD_EVENT_FILE", project_file.string());
    ASSERT_TRUE(record_event(Agent::codex, "PermissionRequest"));
  }
  EXPECT_EQ(latest_event_in(read(project_file))->event, "PermissionRequest");
  EXPECT_EQ(mode_of(data / "events"), 0700u);

  // A path longer than the recorder's stack buffer, in directories that do not
  // exist yet.
  fs::path deep = data / "events";
  // Twelve names of 40 characters with their separators add 492 bytes, and "/codex.tsv" ten more,
  // so the path exceeds 500 wherever the scratch directory lies.
  for (int i = 0; i < 12; ++i) deep /= std::string(40, static_cast<char>('a' + i));
  const fs::path deep_file = deep / "codex.tsv";
  ASSERT_GT(deep_file.string().size(), 500u);
  {
    ScopedEnv exported("KELPYARD_EVENT_FILE", deep_file.string());
    EXPECT_EQ(event_path_for_agent(Agent::codex), deep_file);
    ASSERT_TRUE(record_event(Agent::codex, "Stop"));
    // The second record takes the other route: the directories and the file now exist, so it has
    // to append. The newline count of 2 below shows that the first line survived.
    ASSERT_TRUE(record_event(Agent::codex, "PreToolUse"));
  }
  EXPECT_EQ(mode_of(deep), 0700u);
  const std::string deep_text = read(deep_file);
  EXPECT_EQ(std::count(deep_text.begin(), deep_text.end(), '\n'), 2);
  EXPECT_EQ(latest_event_in(deep_text)->event, "PreToolUse");

  // An event file that can't be opened still succeeds.
  fs::create_directories(data / "blocked.tsv");
  // A directory at the file's path makes opening it for writing fail for any user, root included,
  // which a permission bit wouldn't.
  ScopedEnv blocked("KELPYARD_EVENT_FILE", (data / "blocked.tsv").string());
  EXPECT_TRUE(record_event(Agent::codex, "Stop"));
}

// Sixteen processes append to one file whose directories don't exist at the start, so they compete
// over creating them as well as over writing. Each line must come out whole and none may be lost.
TEST_F(HooksEnv, ConcurrentRecordersNeverTearLines) {
  fs::path file = t.path / "data" / "events" / "shared.tsv";
  ScopedEnv exported("KELPYARD_EVENT_FILE", file.string());
  constexpr int kProcs = 16, kEach = 100;
  const auto events = lifecycle_events(Agent::claude);
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each process starts at a different event, so records of different lengths are written at
      // the same time and an overlap would show as an unknown name. _exit skips destructors and
      // the test framework's teardown; a normal exit path could remove the scratch directory under
      // the other processes.
      for (int i = 0; i < kEach; ++i) (void)record_event(Agent::claude, events[(p + i) % events.size()]);
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that crashed would also lower the line count; checking its status here tells the two
    // failures apart.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string text = read(file);
  // Holds views, so events has to stay alive as long as the set. The same goes for text and the
  // views cut from it below.
  std::set<std::string_view> known(events.begin(), events.end());
  size_t lines = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    // Fatal, because without a newline position the split below would have no valid length.
    ASSERT_NE(nl, std::string_view::npos) << "torn final line";
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string_view::npos) << line;
    EXPECT_EQ(line.substr(0, tab).find_first_not_of("0123456789"), std::string_view::npos) << line;
    EXPECT_TRUE(known.count(line.substr(tab + 1))) << line;
    ++lines;
  }
  // 16 times 100 gives 1600 lines. This count depends on their total size staying under the bound
  // at which appends cut the file; raising either constant far enough would drop old lines and
  // fail here.
  EXPECT_EQ(lines, size_t(kProcs * kEach));
}

// ---------------------------------------------------------------- merge

TEST(HookMerge, Recognition) {
  struct Case {
    std::string handler;
    bool want;
  };
  std::string codex_cmd = hook_command("/usr/local/bin/kelpyard", "Stop");
  // A handler with args needs a command whose base name, ignoring case and an .exe ending, is
  // exactly kelpyard or mossgrove, and an args array holding both hook-event and --event in any
  // order. So notkelpyard and kelpyard-dev don't match. Without args the command string itself
  // must name the program and hook-event. Other shapes, such as a number for the command or a bare
  // string as handler, are false and not an error.
  std::vector<Case> cases = {
      {json::dump_compact(json::Value{{"type", "command"}, {"command", codex_cmd}}), true},
      {R"({"command": "'/Users/me/bin/mossgrove' hook-event --event Stop"})", true},
      {R"({"command": "\"/opt/KELPYARD\" HOOK-EVENT --event Stop"})", true},
      {R"({"command": "/x/kelpyard", "args": ["hook-event", "--agent", "claude", "--event", "Stop"]})", true},
      {R"({"command": "C:\\Tools\\MOSSGROVE.EXE", "args": ["--event", "Stop", "hook-event"]})", true},
      {R"({"command": "kelpyard", "args": ["hook-event", "--event", "x"]})", true},
      {R"({"command": "/x/kelpyard", "args": ["hook-event", "--agent", "claude"]})", false},
      {R"({"command": "/x/kelpyard", "args": []})", false},
      {R"({"command": "/x/kelpyard", "args": "hook-event --event"})", false},
      {R"({"command": "/x/notkelpyard", "args": ["hook-event", "--event", "Stop"]})", false},
      {R"({"command": "/x/kelpyard-dev", "args": ["hook-event", "--event", "Stop"]})", false},
      {R"({"command": "echo kelpyard hookevent"})", false},
      {R"({"command": "my-linter --fix"})", false},
      {R"({"args": ["hook-event", "--event"]})", false},
      {R"({"command": 5})", false},
      {R"("kelpyard hook-event")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(handler_is_kelpyard(parse(c.handler)), c.want) << c.handler;
}

TEST(HookMerge, CodexCommandSurvivesTheShell) {
  // The paths hold a single quote, a space, and both forms of command substitution: whatever a
  // shell would split or execute if the quoting let it through.
  for (std::string exe : {"/Users/o'neil/bin/kelpyard", "/opt/my tools/kelpyard", "/x/$(id)/`k`/kelpyard"}) {
    std::string command = hook_command(exe, "Stop");
    EXPECT_TRUE(handler_is_kelpyard(json::Value{{"command", command}})) << command;
    // The shell must hand the recorder the path unchanged, and the event.
    process::Command c;
    // Cuts the command before its last " hook-event", leaving just the quoted path, and lets a
    // real shell make it the first positional parameter. Were the quoting lost, "/opt/my
    // tools/kelpyard" would arrive as "/opt/my".
    c.argv = {"sh", "-c", "set -- " + command.substr(0, command.rfind(" hook-event")) + "; printf '%s' \"$1\""};
    auto out = process::run(c);
    ASSERT_TRUE(out && out->success());
    EXPECT_EQ(out->out, exe);
    EXPECT_THAT(command, ::testing::EndsWith(" hook-event --event Stop"));
  }
}

TEST(HookMerge, InstalledGroups) {
  json::Value codex = json::Value::object();
  // Starts from an object with no hooks member, which the merge has to add. The Claude Code case
  // below starts from an empty one; both are valid input.
  ASSERT_TRUE(merge_kelpyard_hooks(codex, "/opt/kelpyard", Agent::codex));
  EXPECT_EQ(codex["hooks"].size(), 5u);
  EXPECT_EQ(codex["hooks"]["UserPromptSubmit"],
            parse(R"([{"matcher": "*", "hooks": [{"type": "command",
                 "command": "'/opt/kelpyard' hook-event --event UserPromptSubmit",
                 "statusMessage": "KelpYard noticed Codex is working"}]}])"));

  json::Value claude = parse(R"({"hooks": {}})");
  // Claude Code handlers carry the executable and its arguments as separate fields, so the path
  // needs no shell quoting, unlike the single command string used for Codex.
  ASSERT_TRUE(merge_kelpyard_hooks(claude, "/opt/kelpyard", Agent::claude));
  EXPECT_EQ(claude["hooks"].size(), 9u);
  EXPECT_EQ(claude["hooks"]["StopFailure"],
            parse(R"([{"hooks": [{"type": "command", "command": "/opt/kelpyard",
                 "args": ["hook-event", "--agent", "claude", "--event", "StopFailure"], "timeout": 5,
                 "statusMessage": "KelpYard noticed Claude Code stopped after an API error"}]}])"));
  // One handler per event, so the number of handlers equals the number of events.
  EXPECT_EQ(count_kelpyard_handlers(claude), 9u);

  // "Other" is no known event and shows the fallback text.
  std::map<std::string, std::string> messages = {
      {"PreToolUse", "is using a tool"},          {"PostToolUse", "finished a tool"},
      {"PostToolUseFailure", "finished a failed tool"}, {"PermissionRequest", "needs approval"},
      {"PermissionDenied", "resumed after a denied tool"}, {"Stop", "stopped"},
      {"SessionEnd", "ended the session"},        {"Other", "changed state"},
  };
  for (const auto& [event, what] : messages)
    EXPECT_EQ(status_message(Agent::claude, event), "KelpYard noticed Claude Code " + what);
}

TEST(HookMerge, ShapeErrors) {
  struct Case {
    std::string doc;
    std::string error;
  };
  std::vector<Case> cases = {
      {"[]", "hooks file root must be a JSON object"},
      {"\"x\"", "hooks file root must be a JSON object"},
      {R"({"hooks": "x"})", "hooks field must be a JSON object"},
      {R"({"hooks": []})", "hooks field must be a JSON object"},
      {R"({"hooks": {"Stop": {}}})", "hook event Stop must be an array"},
  };
  for (const auto& c : cases) {
    json::Value root = parse(c.doc);
    // The merge works on root in place, so the untouched copy is what the remove and count checks
    // need.
    json::Value before = root;
    auto r = merge_kelpyard_hooks(root, "/k/kelpyard", Agent::codex);
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error().message(), c.error);
    // Remove and count take anything.
    if (!before.is_object() || !before["hooks"].is_object()) {
      // Reached for the documents whose root or hooks member isn't an object. The Stop case has a
      // proper hooks object and is skipped here.
      json::Value removed = before;
      remove_kelpyard_hooks(removed);
      EXPECT_EQ(removed, before);
      EXPECT_EQ(count_kelpyard_handlers(before), 0u);
    }
  }
  // The failing event comes last: the events before it were already appended.
  json::Value root = parse(R"({"hooks": {"Stop": {}}})");
  (void)merge_kelpyard_hooks(root, "/k/kelpyard", Agent::codex);
  // A failed merge isn't rolled back: four events already have their group when Stop is rejected.
  // A caller must therefore discard the root after an error and not write it.
  for (auto e : {"UserPromptSubmit", "PreToolUse", "PostToolUse", "PermissionRequest"})
    EXPECT_EQ(root["hooks"][e].size(), 1u) << e;
}

TEST(HookMerge, RemoveKeepsTheUsersHooks) {
  // Serialized once and spliced into the document below, to place the program's handler both alone
  // in a group and next to one of the user's.
  std::string ours = json::dump_compact(json::Value{{"type", "command"}, {"command", hook_command("/k/kelpyard", "PreToolUse")}});
  json::Value root = parse(R"({
    "disableAllHooks": "true",
    "model": "x",
    "hooks": {
      "PreToolUse": [
        {"matcher": "Bash", "hooks": [{"type": "command", "command": "lint"}, {"type": "command", "command": "fmt"}]},
        {"matcher": "*", "hooks": [)" + ours + R"(]},
        {"matcher": "Edit", "hooks": [{"type": "command", "command": "audit"}, )" + ours + R"(]},
        {"matcher": "none", "hooks": []},
        {"matcher": "odd"},
        "not a group"
      ],
      "Stop": [{"hooks": [)" + ours + R"(]}],
      "Empty": [],
      "Custom": {"keep": true}
    }
  })");
  // Two under PreToolUse and one under Stop.
  EXPECT_EQ(count_kelpyard_handlers(root), 3u);
  // The flag here is the string "true", which doesn't count; the last checks of this test show
  // that the boolean is required and the number 1 isn't enough.
  EXPECT_FALSE(hooks_disabled(root));
  remove_kelpyard_hooks(root);
  // Removal works from the inside out: the handler goes, then a group whose hooks array is empty,
  // then an event whose array is empty. This also drops the "none" group and the Empty event,
  // which were empty beforehand. Entries of an unexpected shape stay: a group without hooks, a
  // plain string, and the object under Custom.
  EXPECT_EQ(root, parse(R"({
    "disableAllHooks": "true",
    "model": "x",
    "hooks": {
      "PreToolUse": [
        {"matcher": "Bash", "hooks": [{"type": "command", "command": "lint"}, {"type": "command", "command": "fmt"}]},
        {"matcher": "Edit", "hooks": [{"type": "command", "command": "audit"}]},
        {"matcher": "odd"},
        "not a group"
      ],
      "Custom": {"keep": true}
    }
  })"));
  EXPECT_EQ(count_kelpyard_handlers(root), 0u);

  // A fresh merge puts the program's group after the user's.
  ASSERT_TRUE(merge_kelpyard_hooks(root, "/k/kelpyard", Agent::codex));
  // Four entries were left after the removal, so the new group is the fifth, at index 4. The
  // user's entries keep their positions.
  EXPECT_EQ(root["hooks"]["PreToolUse"].size(), 5u);
  EXPECT_TRUE(handler_is_kelpyard(root["hooks"]["PreToolUse"][4]["hooks"][0]));
  EXPECT_EQ(root["disableAllHooks"], "true");

  json::Value all_ours = json::Value::object();
  ASSERT_TRUE(merge_kelpyard_hooks(all_ours, "/k/kelpyard", Agent::claude));
  remove_kelpyard_hooks(all_ours);
  // Not a full round trip: the document began as {} and keeps an empty hooks object.
  EXPECT_EQ(all_ours, parse(R"({"hooks": {}})"));

  EXPECT_TRUE(hooks_disabled(parse(R"({"disableAllHooks": true})")));
  EXPECT_FALSE(hooks_disabled(parse(R"({"disableAllHooks": 1})")));
}

// ---------------------------------------------------------------- guarded rewrite

TEST(GuardedRewrite, Reading) {
  TempDir t;
  auto none = read_hooks_file(t.path / "missing.json");
  ASSERT_TRUE(none);
  const auto& [none_bytes, none_root] = *none;
  // No bytes means that there was no file, and the write compares against that later. The root
  // still comes back ready for merging, with an empty hooks object.
  EXPECT_FALSE(none_bytes);
  EXPECT_EQ(none_root, parse(R"({"hooks": {}})"));

  write(t.path / "bom.json", "\xEF\xBB\xBF\xEF\xBB\xBF\n  \n");
  auto bom = read_hooks_file(t.path / "bom.json");
  ASSERT_TRUE(bom);
  const auto& [bom_bytes, bom_root] = *bom;
  // Repeated byte order marks and whitespace count as an empty document, but the bytes are
  // returned unstripped. They have to equal the file's content when the write checks for changes.
  EXPECT_EQ(bom_bytes, "\xEF\xBB\xBF\xEF\xBB\xBF\n  \n");
  EXPECT_EQ(bom_root, parse(R"({"hooks": {}})"));

  write(t.path / "arr.json", "\xEF\xBB\xBF[1]");
  // Reading accepts any valid JSON after the mark. That the root must be an object is left to the
  // merge to check.
  EXPECT_EQ(read_hooks_file(t.path / "arr.json")->second, parse("[1]"));

  struct Bad {
    std::string name, text, message;
  };
  // A duplicate key is refused as well as broken syntax: an object holding one value per key would
  // lose the other on a rewrite.
  std::vector<Bad> bad = {
      {"latin1.json", "{\"a\": \"\xE9\"}", (t.path / "latin1.json").string() + " is not valid UTF-8"},
      {"comma.json", "{\"a\": 1,}", "failed to parse " + (t.path / "comma.json").string()},
      {"dup.json", "{\"a\": 1, \"a\": 2}", "failed to parse " + (t.path / "dup.json").string()},
  };
  for (const auto& b : bad) {
    write(t.path / b.name, b.text);
    auto r = read_hooks_file(t.path / b.name);
    ASSERT_FALSE(r) << b.name;
    EXPECT_EQ(r.error().message(), b.message);
  }
  // The message names just the file; the parser's own detail is attached as a cause.
  EXPECT_FALSE(read_hooks_file(t.path / "comma.json").error().causes().empty());
  auto dir = read_hooks_file(t.path);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "failed to read hooks file " + t.path.string());
}

TEST(GuardedRewrite, NewFileIsPrivateAndSorted) {
  TempDir t;
  fs::path file = t.path / "agent" / "hooks.json";
  json::Value root = parse(R"({"zeta": 1, "hooks": {"B": [], "A": [true]}, "alpha": [1.5, {"y": null, "x": "s"}]})");
  // The arguments after the root are whether to back up, the bytes seen when reading, and the path
  // that decides where backups go. A backup is asked for here, but with no earlier bytes there is
  // nothing to copy.
  auto r = write_hooks_file(file, root, true, std::nullopt, file);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(*r);  // nothing to back up
  EXPECT_EQ(mode_of(file), 0600u);
  // Keys are sorted at every depth, as x before y inside the array shows, while array elements
  // keep their order. The text ends in a newline.
  EXPECT_EQ(read(file),
            "{\n  \"alpha\": [\n    1.5,\n    {\n      \"x\": \"s\",\n      \"y\": null\n    }\n  ],\n"
            "  \"hooks\": {\n    \"A\": [\n      true\n    ],\n    \"B\": []\n  },\n  \"zeta\": 1\n}\n");
  EXPECT_FALSE(fs::exists(t.path / "agent" / "kelpyard"));
  EXPECT_EQ(entries(t.path / "agent").size(), 1u);  // no temporary left behind
}

TEST(GuardedRewrite, BackupKeepsModeInPrivateDirectory) {
  TempDir t;
  fs::path file = t.path / "codex" / "hooks.json";
  write(file, "{\"token\": \"secret\"}");
  // A mode different from the 0600 given to new files, so the checks below can tell a kept mode
  // from a default one.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  auto doc = read_hooks_file(file);
  ASSERT_TRUE(doc);
  auto backup = write_hooks_file(file, parse(R"({"hooks": {}})"), true, doc->first, file);
  ASSERT_TRUE(backup) << backup.error().message();
  ASSERT_TRUE(*backup);
  EXPECT_EQ((*backup)->parent_path(), t.path / "codex" / "kelpyard" / "backups");
  EXPECT_THAT((*backup)->filename().string(), ::testing::MatchesRegex("hooks-[0-9]{8}T[0-9]{9}Z\\.json"));
  // The backup holds the original bytes, not a reformatted version of the parsed document.
  EXPECT_EQ(read(**backup), "{\"token\": \"secret\"}");
  EXPECT_EQ(mode_of(**backup), 0640u);
  EXPECT_EQ(mode_of(t.path / "codex" / "kelpyard" / "backups"), 0700u);
  EXPECT_EQ(mode_of(file), 0640u);  // the rewrite keeps the target's mode too

  // An existing, looser backup directory is made private.
  ASSERT_EQ(::chmod((t.path / "codex" / "kelpyard" / "backups").c_str(), 0755), 0);
  // Read again because the write above changed the file; the old bytes would now be refused as a
  // concurrent change.
  doc = read_hooks_file(file);
  ASSERT_TRUE(write_hooks_file(file, doc->second, true, doc->first, file));
  EXPECT_EQ(mode_of(t.path / "codex" / "kelpyard" / "backups"), 0700u);

  // No backup asked: none made.
  doc = read_hooks_file(file);
  auto none = write_hooks_file(file, doc->second, false, doc->first, file);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(GuardedRewrite, FollowsSymlinks) {
  TempDir t;
  fs::path target = t.path / "dotfiles" / "settings.json";
  write(target, "{\"a\": 1}");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  fs::path link = t.path / "claude" / "settings.json";
  fs::create_directories(link.parent_path());
  fs::create_symlink(target, link);

  auto resolved = resolved_config_path(link);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, fs::canonical(target));
  auto doc = read_hooks_file(*resolved);
  // The caller resolves the link first and writes to the target, because a rename onto the link
  // itself would replace it with a regular file. The link's own path goes in last, so backups land
  // beside it and not in the dotfiles directory.
  auto backup = write_hooks_file(*resolved, parse(R"({"b": 2})"), true, doc->first, link);
  ASSERT_TRUE(backup) << backup.error().message();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(target), "{\n  \"b\": 2\n}\n");
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_EQ((*backup)->parent_path(), t.path / "claude" / "kelpyard" / "backups");
  EXPECT_THAT((*backup)->filename().string(), StartsWith("settings-"));

  // A path that doesn't exist comes back unchanged, so a first install can create the file there.
  // A link whose target is gone is an error instead.
  EXPECT_EQ(resolved_config_path(t.path / "nothing.json"), t.path / "nothing.json");
  fs::create_symlink(t.path / "gone.json", t.path / "dangling.json");
  auto dangling = resolved_config_path(t.path / "dangling.json");
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().message(), "failed to resolve settings symlink " + (t.path / "dangling.json").string());

  // A bare file name has no directory part under which a backup directory could be placed.
  EXPECT_EQ(hook_backup_dir("hooks.json").error().message(), "hooks path has no parent: hooks.json");

  // Only a missing file counts as absent: a path through a regular file is an error.
  write(t.path / "plain", "x");
  auto through = resolved_config_path(t.path / "plain" / "hooks.json");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().message(), "failed to inspect " + (t.path / "plain" / "hooks.json").string());
}

TEST(GuardedRewrite, RefusesConcurrentChanges) {
  TempDir t;
  fs::path file = t.path / "hooks.json";
  std::string changed_msg =
      file.string() + " changed while KelpYard was preparing hooks; no settings were overwritten. Rerun the command.";

  // Edited between read and write.
  write(file, "{\"v\": 1}");
  auto doc = read_hooks_file(file);
  write(file, "{\"v\": 2}");
  // The bytes in doc say version 1 while the file holds version 2, so the write is refused and the
  // other edit stays.
  auto r = write_hooks_file(file, doc->second, true, doc->first, file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), changed_msg);
  EXPECT_EQ(read(file), "{\"v\": 2}");
  EXPECT_FALSE(fs::exists(t.path / "kelpyard"));  // refused before the backup

  // Created by someone else after a read that found nothing.
  fs::path fresh = t.path / "fresh.json";
  auto none = read_hooks_file(fresh);
  write(fresh, "{\"theirs\": true}");
  // The earlier read returned no bytes, so the write expects that no file exists; the one that has
  // appeared makes it refuse even without a backup.
  r = write_hooks_file(fresh, none->second, false, none->first, fresh);
  ASSERT_FALSE(r);
  EXPECT_EQ(read(fresh), "{\"theirs\": true}");

  // Deleted after it was read.
  write(file, "{\"v\": 3}");
  doc = read_hooks_file(file);
  fs::remove(file);
  // A deletion is a change too: the file isn't brought back from what was read earlier.
  r = write_hooks_file(file, doc->second, false, doc->first, file);
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(file));

  // Changed while the new file was being prepared: the second guard refuses
  // the rename and the temporary file goes away.
  write(file, "{\"v\": 4}");
  doc = read_hooks_file(file);
  // The callback runs after the first check and the backup, but before the final rename. Writing
  // version 5 there gets past the first guard and reaches the second.
  r = write_hooks_file(file, parse("{}"), true, doc->first, file, [&] { write(file, "{\"v\": 5}"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), changed_msg);
  EXPECT_EQ(read(file), "{\"v\": 5}");
  for (const auto& e : entries(t.path)) EXPECT_THAT(e.filename().string(), ::testing::Not(HasSubstr(".tmp")));
  // The backup made before the change stays.
  EXPECT_EQ(entries(t.path / "kelpyard" / "backups").size(), 1u);
}

// ---------------------------------------------------------------- install

TEST_F(HooksEnv, InstallBothAgentsKeepsUserHooks) {
  write(codex_file(), R"({"hooks": {"PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "lint"}]}]}})");
  write(claude_file(), R"({"model": "opus", "env": {"X": "1"}, "hooks": {"Stop": [{"hooks": [{"type": "command", "command": "notify"}]}]}})");

  for (Agent agent : {Agent::codex, Agent::claude}) {
    fs::path file = agent == Agent::codex ? codex_file() : claude_file();
    // The second run must replace the program's handlers and not add to them; the count of one per
    // event below would be 2 otherwise.
    for (int run = 1; run <= 2; ++run) {
      Capture out;
      auto r = install_hooks_to_path(file, exe, agent, false, out.file);
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_TRUE(r->backup);
      EXPECT_FALSE(r->hooks_disabled);
      EXPECT_EQ(out.text(), "");
      // Each run makes its own backup, so the second may not overwrite the first.
      EXPECT_EQ(entries(file.parent_path() / "kelpyard" / "backups").size(), size_t(run));
    }
    json::Value doc = parse(read(file));
    EXPECT_EQ(count_kelpyard_handlers(doc), lifecycle_events(agent).size());
    for (auto event : lifecycle_events(agent)) {
      size_t ours = 0;
      // Looks at the first handler of each group, which is enough here because the groups in these
      // documents hold one handler each.
      for (const auto& g : doc["hooks"][std::string(event)]) ours += handler_is_kelpyard(g["hooks"][0]);
      EXPECT_EQ(ours, 1u) << event;
    }
  }
  json::Value codex = parse(read(codex_file()));
  // The user's group stays first and unchanged; the program's own comes after it.
  EXPECT_EQ(codex["hooks"]["PreToolUse"][0], parse(R"({"matcher": "Bash", "hooks": [{"type": "command", "command": "lint"}]})"));
  json::Value claude = parse(read(claude_file()));
  EXPECT_EQ(claude["model"], "opus");
  EXPECT_EQ(claude["env"], parse(R"({"X": "1"})"));
  EXPECT_EQ(claude["hooks"]["Stop"][0], parse(R"({"hooks": [{"type": "command", "command": "notify"}]})"));

  EXPECT_EQ(agent_hooks_ready(Agent::codex), true);
  EXPECT_EQ(agent_hooks_ready(Agent::claude), true);
}

// The first successful install records the setup milestone; later installs,
// dry runs and other agents add nothing.
TEST_F(HooksEnv, FirstInstallRecordsSetupReady) {
  // Cleared so that the recorded properties are predictable: the campaign is then reported as
  // "unknown".
  env.emplace_back("KELPYARD_AGENT_NAME", std::nullopt);
  env.emplace_back("KELPYARD_CAMPAIGN_BUCKET", std::nullopt);
  fs::path log = t.path / "data" / "telemetry.jsonl";
  // Reads the log afresh on each call and takes a missing file as empty, so it can be used before
  // anything was recorded. Lines of other events are left out.
  auto setup_lines = [&] {
    std::vector<std::string> out;
    std::istringstream in(files::read_file(log).value_or(""));
    for (std::string line; std::getline(in, line);)
      if (line.find("\"event_name\":\"setup_ready\"") != std::string::npos) out.push_back(line);
    return out;
  };
  Capture out;
  ASSERT_TRUE(install_agent(Agent::codex, true, true, out.file));
  EXPECT_TRUE(setup_lines().empty()) << "a dry run records nothing";

  ASSERT_TRUE(install_agent(Agent::codex, false, true, out.file));
  auto lines = setup_lines();
  ASSERT_EQ(lines.size(), 1u);
  json::Value event = parse(lines[0]);
  EXPECT_EQ(event["properties"], parse(R"({"agent": "codex", "campaign": "unknown"})"));
  // The marker file exists from the first successful install on.
  EXPECT_TRUE(fs::exists(t.path / "data" / "milestones" / "setup_ready.recorded"));

  ASSERT_TRUE(install_agent(Agent::codex, false, true, out.file));
  ASSERT_TRUE(install_agent(Agent::claude, false, true, out.file));
  // Still one line after another Codex install and a first one for Claude Code: the milestone
  // belongs to the data directory, not to each agent.
  EXPECT_EQ(setup_lines().size(), 1u);
}

TEST_F(HooksEnv, InstallRecordsNothingWithTelemetryOff) {
  write(t.path / "data" / "config.toml", "telemetry_mode = \"off\"\n");
  Capture out;
  // The install itself must still succeed; the setting affects just the recording.
  ASSERT_TRUE(install_agent(Agent::codex, false, true, out.file));
  EXPECT_FALSE(fs::exists(t.path / "data" / "telemetry.jsonl"));
  // No marker is left either, so the milestone isn't used up while recording is off.
  EXPECT_FALSE(fs::exists(t.path / "data" / "milestones"));
}

// A dry run prints what the write would write: with no settings yet, the very
// bytes of the file the real run then makes.
TEST_F(HooksEnv, DryRunPrintsWhatTheWriteWritesAndWritesNothing) {
  Capture out;
  auto r = install_hooks_to_path(codex_file(), exe, Agent::codex, true, out.file);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->backup);
  // Not even the settings directory may be created by a dry run.
  EXPECT_FALSE(fs::exists(t.path / "codex"));
  const std::string preview = out.text();
  EXPECT_EQ(parse(preview)["hooks"].size(), 5u);
  ASSERT_TRUE(install_hooks_to_path(codex_file(), exe, Agent::codex, false));
  EXPECT_EQ(read(codex_file()), preview);

  // Settings of the user's own: the "hooks" member as the write leaves it,
  // their handler kept beside the program's; the other members, which the
  // write keeps as they are, are not shown.
  write(claude_file(), R"({"disableAllHooks": true, "env": {"ANTHROPIC_API_KEY": "sk-secret"},
                          "hooks": {"Stop": [{"hooks": [{"type": "command", "command": "n"}]}]}})");
  // Kept as raw text, because a rewrite that merely sorted keys would pass a comparison of parsed
  // documents.
  std::string before = read(claude_file());
  Capture out2;
  r = install_hooks_to_path(claude_file(), exe, Agent::claude, true, out2.file);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->hooks_disabled);
  EXPECT_EQ(read(claude_file()), before);
  const std::string claude_preview = out2.text();
  // The settings may hold credentials, and the preview can end up in a terminal or log, so members
  // other than hooks mustn't be printed.
  EXPECT_EQ(claude_preview.find("sk-secret"), std::string::npos);
  json::Value shown = parse(claude_preview);
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown["hooks"]["Stop"].size(), 2u);
  ASSERT_TRUE(install_hooks_to_path(claude_file(), exe, Agent::claude, false));
  // Compared after parsing, and just the hooks member: the file also holds the members that the
  // preview leaves out.
  EXPECT_EQ(shown["hooks"], parse(read(claude_file()))["hooks"]);
}

TEST_F(HooksEnv, BadSettingsAreLeftUntouched) {
  // Each text is rejected for a different reason: no JSON, a trailing comma, an array as root,
  // hooks as a string, Stop as an object, and invalid UTF-8. Stop matters most, since the merge
  // has by then already changed the root in memory, and none of that may reach the file.
  std::vector<std::string> bad = {
      "not json",
      "{\"hooks\": {},}",
      "[1, 2]",
      "{\"hooks\": \"all\"}",
      "{\"hooks\": {\"Stop\": {\"hooks\": []}}}",
      "{\"hooks\": {}, \"x\": \"\xC3\x28\"}",
  };
  for (const auto& text : bad) {
    write(codex_file(), text);
    auto r = install_hooks_to_path(codex_file(), exe, Agent::codex, false);
    EXPECT_FALSE(r) << text;
    EXPECT_EQ(read(codex_file()), text);
    // The backup directory is absent too, so the failure came before any write.
    EXPECT_FALSE(fs::exists(t.path / "codex" / "kelpyard")) << text;
  }
}

TEST_F(HooksEnv, Readiness) {
  EXPECT_EQ(agent_hooks_ready(Agent::codex), false);  // no file

  // The Codex events alone don't make Claude Code ready.
  json::Value partial = json::Value::object();
  // Codex has five events and Claude Code nine, so four required handlers are missing and the
  // result is false.
  ASSERT_TRUE(merge_kelpyard_hooks(partial, exe, Agent::codex));
  write(claude_file(), json::dump_compact(partial));
  EXPECT_EQ(agent_hooks_ready(Agent::claude), false);

  // Handlers pointing at another copy still count.
  json::Value codex = json::Value::object();
  ASSERT_TRUE(merge_kelpyard_hooks(codex, "/elsewhere/kelpyard", Agent::codex));
  write(codex_file(), json::dump_compact(codex));
  EXPECT_EQ(agent_hooks_ready(Agent::codex), true);

  codex["disableAllHooks"] = true;
  write(codex_file(), json::dump_compact(codex));
  EXPECT_EQ(agent_hooks_ready(Agent::codex), false);

  codex.erase("disableAllHooks");
  // The other four events still have their handlers; one gap is enough to lose readiness.
  codex["hooks"]["Stop"] = json::Value::array();
  write(codex_file(), json::dump_compact(codex));
  EXPECT_EQ(agent_hooks_ready(Agent::codex), false);

  // Valid JSON of the wrong shape is simply not ready. The next case can't be parsed at all and
  // gives an error.
  write(codex_file(), "{\"hooks\": []}");
  EXPECT_EQ(agent_hooks_ready(Agent::codex), false);

  write(codex_file(), "{oops");
  // Tests the result object itself, not the boolean in it: false here means that the check failed
  // with an error.
  EXPECT_FALSE(agent_hooks_ready(Agent::codex));

  fs::remove(codex_file());
  fs::create_directories(codex_file());
  auto dir = agent_hooks_ready(Agent::codex);
  ASSERT_FALSE(dir);  // an error, not false
}

TEST_F(HooksEnv, EmptySettingsDirectoryIsRefused) {
  ScopedEnv empty("CODEX_HOME", "");
  fs::path cwd = fs::current_path();
  // With an empty directory setting, a joined path would be the relative "hooks.json". Working
  // from the scratch directory means such a file would appear where the last two checks look for
  // it.
  ASSERT_EQ(::chdir(t.path.c_str()), 0);
  auto path = user_hooks_path(Agent::codex);
  auto ready = agent_hooks_ready(Agent::codex);
  auto removed = uninstall_agent_hooks(Agent::codex, false);
  auto hooks_uninstall = print_instructions({.sub = InstructionsOptions::Sub::uninstall, .user = true});
  // Goes back before any check on the results. A fatal check returns at once and would leave the
  // whole test process in a directory that is about to be deleted.
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(), "the Codex settings directory is empty; set CODEX_HOME to a directory or unset it");
  EXPECT_FALSE(ready);
  EXPECT_FALSE(removed);
  EXPECT_FALSE(hooks_uninstall);
  EXPECT_FALSE(fs::exists(t.path / "hooks.json"));
  EXPECT_FALSE(fs::exists(t.path / "kelpyard"));
}

TEST(HookInstall, DevelopmentExecutables) {
  // Which paths count is the dev_build rule's (tests/core/dev_build_test.cpp);
  // here: the refusal says which rule matched and names a command that takes
  // the flag.
  struct Case {
    std::string exe;
    bool refused;
  };
  std::vector<Case> cases = {
      {"/home/me/src/kelpyard/target/debug/kelpyard", true},
      {fs::temp_directory_path().string() + "/kelpyard-copy/kelpyard", false},
      {"/opt/release/bin/kelpyard", false},
      {"/usr/local/bin/kelpyard", false},
      {"/home/me/.local/bin/kelpyard", false},
  };
  for (const auto& c : cases) {
    auto r = ensure_stable_executable(c.exe, false, "kelpyard init claude");
    // A refusal is an error result, so its negation is compared with the expected flag.
    EXPECT_EQ(!r, c.refused) << c.exe;
    if (!r) {
      EXPECT_EQ(r.error().message(), "refusing to install hooks pointing at development executable " + c.exe +
                                         " (inside a target/debug build folder). Install KelpYard first (`make "
                                         "install` in the source checkout), or run `kelpyard init claude "
                                         "--allow-dev-path` for local testing.");
    }
    // With the flag set each of the paths passes, the development build included.
    EXPECT_TRUE(ensure_stable_executable(c.exe, true, "kelpyard init claude"));
  }
}

TEST_F(HooksEnv, UninstallReports) {
  Capture none;
  ASSERT_TRUE(uninstall_agent_hooks(Agent::codex, false, none.file));
  // With no settings file there is nothing to remove, so the call succeeds with a message and
  // creates nothing. The hooks command tested further down behaves differently here.
  EXPECT_EQ(none.text(), "No Codex settings file exists at " + codex_file().string() + "\n");
  EXPECT_FALSE(fs::exists(codex_file()));

  ASSERT_TRUE(install_hooks_to_path(codex_file(), exe, Agent::codex, false));
  std::string installed = read(codex_file());
  Capture dry;
  ASSERT_TRUE(uninstall_agent_hooks(Agent::codex, true, dry.file));
  // The number is counted from the file just installed: one handler for each of the five Codex
  // events.
  EXPECT_EQ(dry.text(), "Dry run: would remove 5 KelpYard-managed hook handler(s) from " + codex_file().string() +
                            ".\nDry run only. No Codex settings were written.\n");
  EXPECT_EQ(read(codex_file()), installed);

  Capture real;
  ASSERT_TRUE(uninstall_agent_hooks(Agent::codex, false, real.file));
  std::string text = real.text();
  EXPECT_THAT(text, StartsWith("Backed up Codex settings to " + (t.path / "codex" / "kelpyard" / "backups").string()));
  EXPECT_THAT(text, ::testing::EndsWith("\nRemoved KelpYard hooks from " + codex_file().string() + "\n"));
  // The emptied events are gone but the hooks object stays, even though the install had created
  // the file.
  EXPECT_EQ(read(codex_file()), "{\n  \"hooks\": {}\n}\n");

  // Nothing of ours left: still rewritten (keys sorted) and backed up.
  write(claude_file(), R"({"z": 1, "a": 2})");
  Capture again;
  ASSERT_TRUE(uninstall_agent_hooks(Agent::claude, false, again.file));
  EXPECT_THAT(again.text(), StartsWith("Backed up Claude Code settings to "));
  EXPECT_EQ(read(claude_file()), "{\n  \"a\": 2,\n  \"z\": 1\n}\n");
}

TEST_F(HooksEnv, HooksCommandUserSubcommands) {
  Capture no_user;
  // Without the user flag both subcommands are refused, and the error is returned without anything
  // being printed.
  auto r = print_instructions({.sub = InstructionsOptions::Sub::install}, no_user.file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "only --user hook install is supported");
  r = print_instructions({.sub = InstructionsOptions::Sub::uninstall}, no_user.file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "only --user hook uninstall is supported");
  EXPECT_EQ(no_user.text(), "");

  Capture dry;
  ASSERT_TRUE(print_instructions({.sub = InstructionsOptions::Sub::uninstall, .user = true, .dry_run = true}, dry.file));
  // One line, without the closing "Dry run only" sentence that uninstall_agent_hooks prints, and a
  // missing file counts as zero handlers.
  EXPECT_EQ(dry.text(), "Dry run: would remove 0 KelpYard-managed hook handler(s) from " + codex_file().string() + ".\n");
  EXPECT_FALSE(fs::exists(codex_file()));

  Capture created;
  // Unlike uninstall_agent_hooks, this writes a settings file with an empty hooks object where
  // there was none, with the private mode of a new file. No agent is given, and the Codex file is
  // the one used.
  ASSERT_TRUE(print_instructions({.sub = InstructionsOptions::Sub::uninstall, .user = true}, created.file));
  EXPECT_EQ(created.text(), "Removed KelpYard hooks from " + codex_file().string() + "\n");
  EXPECT_EQ(read(codex_file()), "{\n  \"hooks\": {}\n}\n");
  EXPECT_EQ(mode_of(codex_file()), 0600u);
  EXPECT_FALSE(fs::exists(t.path / "codex" / "kelpyard"));  // there was nothing to back up
}

TEST(HookInstructions, JsonSnippet) {
  std::string exe = "/Users/o'neil/my tools/kelpyard";
  std::string text = instructions_json(exe);
  json::Value doc = parse(text);
  ASSERT_EQ(doc["hooks"].size(), 5u);
  // The parsed command equals what hook_command builds, so a snippet pasted by hand is recognized
  // like an installed handler.
  EXPECT_EQ(doc["hooks"]["Stop"][0]["hooks"][0]["command"], hook_command(exe, "Stop"));
  // The snippet keeps a fixed layout with one event per line, so the text is compared as well as
  // the parsed value. Doubled braces are fmt's escape for a literal brace.
  std::string first = fmt::format(
      "    \"UserPromptSubmit\": [{{\"matcher\": \"*\", \"hooks\": [{{\"type\": \"command\", \"command\": {}, "
      "\"statusMessage\": \"KelpYard noticed Codex is working\"}}]}}],\n",
      json::quote(hook_command(exe, "UserPromptSubmit")));
  EXPECT_THAT(text, StartsWith("{\n  \"hooks\": {\n" + first));
  // The quote in o'neil is escaped twice. The shell form closes the string, adds an escaped quote
  // and reopens it, o'\''neil; JSON then doubles the backslash, o'\\''neil. The C++ literal
  // doubles each of them once more.
  EXPECT_THAT(text, HasSubstr("'/Users/o'\\\\''neil/my tools/kelpyard' hook-event --event Stop"));
  // The last event has no trailing comma, which would make the snippet invalid JSON.
  EXPECT_THAT(text, ::testing::EndsWith("stopped\"}]}]\n  }\n}\n"));
}

}  // namespace
}  // namespace kelpyard::hooks
