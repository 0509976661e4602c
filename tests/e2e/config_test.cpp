// `kelpyard config` and `kelpyard stats reset`, run as a user would, each in a
// private data directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "support/cli_harness.h"
#include "support/file_owner.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Splits on newlines and keeps empty lines, so "a\n\n" gives "a" and "". A single closing newline
// adds no element, which is why a saved file counts 25 lines while the output of `config show`,
// with its extra newline, counts 26.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

// GoogleTest builds a new fixture object for each test, so every test has its own sandbox, and
// changes to `sb.env` or to files never carry over into another test.
class ConfigCli : public ::testing::Test {
 protected:
  // Worked out from the sandbox's data directory, not from `sb.env`; a test that changes the
  // environment has to build its expected path itself.
  fs::path config() const { return sb.data_dir / "config.toml"; }
  RunResult run(const std::vector<std::string>& args) { return run_kelpyard(sb, args); }
  Sandbox sb;
};

TEST_F(ConfigCli, PathAndShowWithoutAFile) {
  auto path = run({"config", "path"});
  EXPECT_EQ(path.status, 0) << path.err;
  EXPECT_EQ(path.out, config().string() + "\n");

  auto show = run({"config", "show"});
  ASSERT_EQ(show.status, 0) << show.err;
  auto lines = lines_of(show.out);
  // Asserted rather than expected, because the fixed indices below reach 25 and would read past
  // the end of a shorter vector.
  ASSERT_EQ(lines.size(), 26u);  // 25 keys and the closing empty line
  EXPECT_EQ(lines[0], "default_agent = \"auto\"");
  EXPECT_EQ(lines[4], "pane_height = 10");
  EXPECT_EQ(lines[7], "auto_hide = true");
  EXPECT_EQ(lines[24], "supabase_telemetry_table = \"kelpyard_telemetry_events\"");
  EXPECT_EQ(lines[25], "");
  EXPECT_FALSE(fs::exists(config())) << "show must not create the file";
}

// Choosing a layout also writes the pane height that goes with it, 14 for large. Setting the
// height afterwards changes only the height and leaves the layout alone.
TEST_F(ConfigCli, SetLayoutThenHeight) {
  auto set = run({"config", "set", "Layout", "large"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "Set Layout = large\n");
  std::string text = read_file(config());
  // The leading newline ties the match to the start of a line, so a longer key that merely ends in
  // "layout" cannot satisfy it.
  EXPECT_THAT(text, HasSubstr("\nlayout = \"large\"\n"));
  EXPECT_THAT(text, HasSubstr("\npane_height = 14\n"));

  ASSERT_EQ(run({"config", "set", "pane_height", "12"}).status, 0);
  text = read_file(config());
  EXPECT_THAT(text, HasSubstr("\nlayout = \"large\"\n"));
  EXPECT_THAT(text, HasSubstr("\npane_height = 12\n"));
  // One changed key still leaves a complete file: every setting is written out, one per line.
  EXPECT_EQ(lines_of(text).size(), 25u);

  auto show = run({"config", "show"});
  EXPECT_EQ(show.out, text + "\n");
}

// The key is matched without regard to outer spaces, case, or dash against underscore, and the
// value is stored trimmed and in lower case. The message echoes both raw arguments, hence the
// doubled spaces around the equals sign.
TEST_F(ConfigCli, SetPrintsTheArgumentsAsGiven) {
  auto set = run({"config", "set", " Color-Theme ", " Ocean "});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "Set  Color-Theme  =  Ocean \n");
  EXPECT_THAT(read_file(config()), HasSubstr("color_theme = \"ocean\"\n"));
}

TEST_F(ConfigCli, RefusedSetsLeaveTheFileAsItWas) {
  // The value is unquoted and a comment line follows. A save writes strings in quotes, so even a
  // rewrite that kept the same settings would show up in the byte comparison below.
  write_file(config(), "layout = large\n# mine\n");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The first URL case carries a line break followed by a whole `key = "value"` line; written out
  // as given, it would add a second setting to the file. The refusal has to come before anything
  // is saved.
  const Case cases[] = {
      {{"config", "set", "theme", "ocean"}, "Error: unknown config key `theme`. Supported: default_agent,"},
      {{"config", "set", "auto_hide", "yes"}, "Error: auto_hide must be true or false"},
      {{"config", "set", "pane_height", "70000"},
       "Error: pane_height must be a positive integer\n\nCaused by:\n"},
      {{"config", "set", "supabase_url", "https://x\nsupabase_publishable_key = \"sb_secret_abc\""},
       "Error: supabase_url must not contain a line break or \"#\""},
      {{"config", "set", "supabase_activity_table", "rows # and more"},
       "Error: supabase_activity_table must not contain a line break or \"#\""},
      {{"config", "set", "supabase_publishable_key", "sb_secret_abc"},
       "Error: supabase_publishable_key must not be a Supabase secret/service-role key"},
      {{"config", "set", "default_poker_mode", "bluff"}, "Error: default_poker_mode must be none, pot-odds,"},
      {{"config", "set", "default_poker_table", "club!"}, "Error: default_poker_table must be none or a 1-48"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    // Index 2 is the key in every case, so a failure names the setting concerned. A new case must
    // keep the same four-word shape.
    EXPECT_EQ(r.status, 1) << c.args[2];
    EXPECT_THAT(r.err, StartsWith(c.error)) << c.args[2];
    EXPECT_EQ(r.out, "") << c.args[2];
    EXPECT_EQ(read_file(config()), "layout = large\n# mine\n") << c.args[2];
  }
}

// Table names are lowered to "club-1", and mode names take underscores for dashes. "NONE" is
// accepted in any case and stored as a plain value, and changing the table must not disturb the
// saved mode.
TEST_F(ConfigCli, PokerDefaults) {
  ASSERT_EQ(run({"config", "set", "default_poker_table", "Club-1"}).status, 0);
  ASSERT_EQ(run({"config", "set", "default_poker_mode", "street_by_street"}).status, 0);
  std::string text = read_file(config());
  EXPECT_THAT(text, HasSubstr("default_poker_table = \"club-1\"\n"));
  EXPECT_THAT(text, HasSubstr("default_poker_mode = \"street-by-street\"\n"));
  ASSERT_EQ(run({"config", "set", "default_poker_table", "NONE"}).status, 0);
  text = read_file(config());
  EXPECT_THAT(text, HasSubstr("default_poker_table = \"none\"\n"));
  EXPECT_THAT(text, HasSubstr("default_poker_mode = \"street-by-street\"\n"));
}

TEST_F(ConfigCli, BrokenFileRefusesSetAndResetRepairsIt) {
  // A section header is not a `key = value` line, so reading the file fails. `set` and `show` have
  // to read it first and stop there, while `reset` succeeds in spite of the content and writes the
  // full set of keys.
  write_file(config(), "[pane]\nlayout = large\n");
  auto set = run({"config", "set", "layout", "compact"});
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(set.err, "Error: failed to parse " + config().string() + "\n\nCaused by:\n    invalid config line `[pane]`\n");
  EXPECT_EQ(read_file(config()), "[pane]\nlayout = large\n");
  auto show = run({"config", "show"});
  EXPECT_EQ(show.status, 1);

  auto reset = run({"config", "reset"});
  ASSERT_EQ(reset.status, 0) << reset.err;
  EXPECT_EQ(reset.out, "Reset KelpYard config: " + config().string() + "\n");
  auto again = run({"config", "show"});
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(again.out, read_file(config()) + "\n");
  EXPECT_EQ(lines_of(read_file(config())).size(), 25u);
}

// `set` rewrites every key, so if it started from the settings in effect, saving `snooze_minutes`
// would also store the "ocean" override. The file's own "graphite" must come back, now in quotes.
TEST_F(ConfigCli, EnvironmentIsNotShownNorSaved) {
  write_file(config(), "color_theme = graphite\n");
  sb.env["KELPYARD_COLOR_THEME"] = "ocean";
  auto show = run({"config", "show"});
  EXPECT_THAT(show.out, HasSubstr("color_theme = \"graphite\"\n"));
  ASSERT_EQ(run({"config", "set", "snooze_minutes", "3"}).status, 0);
  EXPECT_THAT(read_file(config()), HasSubstr("color_theme = \"graphite\"\n"));
}

TEST_F(ConfigCli, WithoutAHomeEveryFormFails) {
  // Both variables have to go: with only the data directory unset, the path would still be found
  // from the home folder, as the next test shows.
  sb.env["KELPYARD_DATA_DIR"] = std::nullopt;
  sb.env["HOME"] = std::nullopt;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"config", "path"}, {"config", "show"}, {"config", "reset"}, {"config", "set", "layout", "large"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.err, "Error: could not determine home directory\n") << args[1];
  }
}

TEST_F(ConfigCli, DataDirectoryFollowsHome) {
  // A value of nothing but spaces counts as unset, so the path falls back to the folder under the
  // home directory.
  sb.env["KELPYARD_DATA_DIR"] = "  ";
  auto r = run({"config", "path"});
  EXPECT_EQ(r.out, (sb.home / ".codex" / "kelpyard" / "config.toml").string() + "\n");
}

// Every acknowledged change survives writers that overlap: each process
// reads, changes one key and writes the whole file.
TEST_F(ConfigCli, ConcurrentSetsOfDifferentKeysAllSurvive) {
  // Setting `layout` to large also sets `pane_height` to 14, so the height here is 14 too:
  // whichever of the two processes runs last, the result is the same. Another height would make
  // the outcome depend on timing.
  const std::vector<std::pair<std::string, std::string>> sets = {
      {"completion_delay_ms", "1500"}, {"layout", "large"},           {"pane_height", "14"},
      {"snooze_minutes", "42"},    {"default_activity", "poker"}, {"chess_pieces", "ascii"},
      {"default_agent", "claude"}, {"training_goal", "focus"}};
  for (int round = 0; round < 3; ++round) {
    // Each round starts without a file, so a value left by an earlier round cannot hide a lost
    // change. Removing a missing file is not an error.
    fs::remove(config());
    std::vector<std::future<RunResult>> runs;
    // The async policy gives each run its own thread, so the processes can overlap; deferred runs
    // would go one by one inside `get()`. The key and value are copied because the loop's
    // references end with each iteration.
    for (const auto& [key, value] : sets)
      runs.push_back(std::async(std::launch::async, [&, key, value] { return run({"config", "set", key, value}); }));
    // Collecting every result first makes sure that all writers have finished before the file is
    // read.
    for (auto& r : runs) {
      const RunResult got = r.get();
      EXPECT_EQ(got.status, 0) << got.err;
    }
    const auto show = run({"config", "show"});
    ASSERT_EQ(show.status, 0) << show.err;
    for (const auto& [key, value] : sets) {
      // Strings are shown in quotes and numbers bare, so either form counts. The closing quote or
      // the newline ends the match, so 14 is not found in 140.
      const bool quoted = show.out.find(key + " = \"" + value + "\"") != std::string::npos;
      const bool bare = show.out.find(key + " = " + value + "\n") != std::string::npos;
      EXPECT_TRUE(quoted || bare) << "lost " << key << " in round " << round << ":\n" << show.out;
    }
  }
}

// The data directory holds every typed prompt, answer and move: whichever
// command makes it first makes it private, and so are the folders it makes
// inside, under the usual umask.
TEST(DataDirectory, EveryCommandCreatesItPrivate) {
  // The evidence names `lib.ts`, which the loop below writes into the sandbox's home; the two
  // names have to stay in step.
  const std::string batch =
      R"({"schema_version":1,"capsules":[{"concept":"Queue","claim":"Writes go through the queue",)"
      R"("common_confusion":"Writes hit the disk","why_it_matters":"Consistency","evidence":[{"path":"lib.ts"}]}]})";
  const std::string table =
      R"({"name":"Friday Night 1/2","game":"texas_holdem","stakes":"1/2 live","max_players":6,)"
      R"("effective_stack_bb":100,"default_open_size_bb":3,"players":[{"name":"Bob"}]})";
  struct Case {
    std::vector<std::string> args;
    std::string stdin_text;
    std::string made;  // a folder inside the data directory the command makes
  };
  const std::vector<Case> cases = {
      {{"config", "set", "layout", "large"}, "", ""},
      {{"hook-event", "--event", "Stop"}, "", ""},
      {{"decks", "public-domain", "init"}, "", "corpus/public-domain-books/raw"},
      {{"poker", "init"}, "", "poker/players"},
      {{"poker", "import", "friday.json"}, "", "poker/tables"},
      {{"teachback", "submit"}, batch, "codebases"},
      {{"support-bundle"}, "", "support"},
  };
  // Under this mask a plain mkdir asking for 0777 would give 0755, so 0700 appears only if the
  // program asks for it. The mask belongs to the whole process and is inherited by the commands
  // run below.
  const mode_t old_umask = ::umask(022);
  for (const auto& c : cases) {
    const std::string name = ::testing::PrintToString(c.args);
    Sandbox sb;
    // The directory is removed so that the command under test has to create it, rather than find
    // one the sandbox made.
    fs::remove_all(sb.data_dir);
    write_file(sb.home / "friday.json", table);
    write_file(sb.home / "lib.ts", "export function push() {}\n");
    const auto r = run_kelpyard(sb, c.args, c.stdin_text.empty() ? std::nullopt : std::optional(c.stdin_text));
    ASSERT_EQ(r.status, 0) << name << r.err;
    // The recursive iterator yields only what lies inside its starting folder, so the data
    // directory itself is added by hand.
    std::vector<fs::path> dirs{sb.data_dir};
    for (const auto& e : fs::recursive_directory_iterator(sb.data_dir))
      if (e.is_directory()) dirs.push_back(e.path());
    // The permission loop looks only at folders that exist; without this check a command that made
    // none of its own would pass unnoticed.
    if (!c.made.empty()) {
      EXPECT_TRUE(fs::is_directory(sb.data_dir / c.made)) << name;
    }
    for (const auto& d : dirs) {
      struct stat st;
      ASSERT_EQ(::stat(d.c_str(), &st), 0) << name << d;
      // The mask drops the file type bits that `st_mode` also holds, leaving the permissions
      // alone.
      EXPECT_EQ(st.st_mode & 0777, 0700u) << name << " " << d;
    }
  }
  ::umask(old_umask);
}

// The mode is narrower than a new file would get under the usual umask, so a save that replaced
// the file without copying its permissions would be noticed.
TEST_F(ConfigCli, SavingKeepsTheFilePermissions) {
  write_file(config(), "layout = large\n");
  ::chmod(config().c_str(), 0600);
  ASSERT_EQ(run({"config", "set", "auto_hide", "false"}).status, 0);
  struct stat st;
  ASSERT_EQ(::stat(config().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A settings file kept elsewhere (a dotfiles checkout) is edited through its
// link; a link whose file is missing is reported, never replaced by a file.
TEST_F(ConfigCli, SymlinkedFileStaysALink) {
  // The link's target is relative and is resolved from the folder holding the link, so "dots" has
  // to sit beside the data directory.
  const fs::path dots = sb.data_dir.parent_path() / "dots";
  fs::create_directories(dots);
  fs::create_symlink("../dots/kelpyard.toml", config());

  auto dangling = run({"config", "set", "layout", "large"});
  EXPECT_EQ(dangling.status, 1);
  EXPECT_THAT(dangling.err, StartsWith("Error: failed to write " + config().string() + "\n"));
  // `is_symlink` looks at the link itself while `exists` follows it, so together they show that
  // the link stayed and no target was created.
  EXPECT_TRUE(fs::is_symlink(config()));
  EXPECT_FALSE(fs::exists(dots / "kelpyard.toml"));

  write_file(dots / "kelpyard.toml", "layout = compact\n");
  auto set = run({"config", "set", "color_theme", "ocean"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_TRUE(fs::is_symlink(config()));
  const std::string text = read_file(dots / "kelpyard.toml");
  EXPECT_THAT(text, HasSubstr("layout = \"compact\"\n"));
  EXPECT_THAT(text, HasSubstr("color_theme = \"ocean\"\n"));
}

// A settings file the user made read-only stays as it is: saving it fails as
// writing to it would. Root runs the command without the capability that lets
// it write anywhere, so the file's permissions bind it too.
TEST_F(ConfigCli, ReadOnlyFileIsNotReplaced) {
  std::vector<std::string> prefix;
  // Root passes permission checks through capabilities. Taking them out of the bounding set keeps
  // the started program from regaining them, so mode 0444 is enforced although the user is still
  // root.
  if (::geteuid() == 0) {
    if (run_in_sandbox(sb, {"setpriv", "--version"}).status != 0) GTEST_SKIP() << "setpriv is needed to drop root's rights";
    prefix = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search", kelpyard_bin().string()};
  } else {
    prefix = {kelpyard_bin().string()};
  }
  const std::string mine = "layout = large\n# mine\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"config", "set", "layout", "compact"},
                                              std::vector<std::string>{"config", "reset"}}) {
    SCOPED_TRACE(args[1]);
    // The previous round leaves a 0444 file, which an ordinary user could not open for writing
    // again, so it is removed before the new one is written.
    fs::remove(config());
    write_file(config(), mine);
    ::chmod(config().c_str(), 0444);
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_in_sandbox(sb, argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("Error: failed to write " + config().string() + "\n\nCaused by:\n    Permission denied"));
    EXPECT_EQ(read_file(config()), mine);
    struct stat st;
    ASSERT_EQ(::stat(config().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
  }
}

// Saved by root on a user's home (sudo keeping HOME), the settings file stays
// the user's, as a write into the file itself would leave it.
TEST_F(ConfigCli, SavedFileKeepsItsOwner) {
  const auto owner = other_owner();
  // Giving a file to someone else needs rights that an ordinary run may lack, so the test is
  // skipped rather than failed.
  if (!owner) GTEST_SKIP() << "no other owner to give a file";
  write_file(config(), "layout = large\n");
  ASSERT_EQ(::chown(config().c_str(), owner->first, owner->second), 0);
  ASSERT_EQ(::chmod(config().c_str(), 0640), 0);
  auto r = run({"config", "set", "layout", "compact"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(read_file(config()), HasSubstr("layout = \"compact\""));
  struct stat st {};
  ASSERT_EQ(::stat(config().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, owner->first);
  EXPECT_EQ(st.st_gid, owner->second);
  // The wider mask takes in the setuid, setgid and sticky bits too, so none of them may appear on
  // the saved file.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// With nothing to reset the command still succeeds. Once a file exists, reset empties it rather
// than deleting it, and `--backup` first copies the old content aside.
TEST_F(ConfigCli, StatsReset) {
  fs::path stats = sb.data_dir / "stats.jsonl";
  auto none = run({"stats", "reset"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "No stats file to reset: " + stats.string() + "\n");

  const std::string content = "{\"ts_unix\":5,\"activity\":\"quiz\"}\n";
  write_file(stats, content);
  auto reset = run({"stats", "reset", "--backup"});
  ASSERT_EQ(reset.status, 0) << reset.err;
  auto out = lines_of(reset.out);
  // Asserted because both lines are indexed next, and the backup's path is then cut out of the
  // first one.
  ASSERT_EQ(out.size(), 2u) << reset.out;
  // Only the start of the backup's name is fixed here; the full path is read back from the
  // message.
  EXPECT_THAT(out[0], StartsWith("Backed up stats to " + (sb.data_dir / "backups" / "stats-").string()));
  EXPECT_EQ(out[1], "Reset stats file: " + stats.string());
  fs::path backup = out[0].substr(std::string("Backed up stats to ").size());
  EXPECT_EQ(read_file(backup), content);
  EXPECT_EQ(read_file(stats), "");
  EXPECT_TRUE(fs::exists(stats));

  // The emptied file still exists, so this run reports a reset rather than a missing file, and
  // without `--backup` it prints a single line.
  auto plain = run({"stats", "reset"});
  EXPECT_EQ(plain.out, "Reset stats file: " + stats.string() + "\n");
}

}  // namespace
}  // namespace kelpyard::testing
