// `kelpyard uninstall` against a sandbox home: what the program installed goes,
// the user's own hooks, settings and profile lines stay.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "support/cli_harness.h"
#include "support/file_owner.h"

namespace fs = std::filesystem;
using namespace kelpyard;
using namespace kelpyard::testing;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Missing parent folders are made first, so a test can name a file anywhere in the sandbox. An
// existing file is replaced whole, and the temporary stream closes at the end of the statement, so
// the text is on disk before the next command runs.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
// A file that cannot be read gives "<missing>" instead of throwing, so an exact comparison against
// expected text fails and shows why.
std::string read(const fs::path& p) { return files::read_file(p).value_or("<missing>"); }

// A home in which the program looks fully installed, with the user's own entries mixed in beside
// its own. An uninstall consumes this state, so each test, and each case in a loop, builds a fresh
// one. The paths are derived from `sb`, which the constructor needs ready before its body runs.
struct Installed {
  Sandbox sb;
  fs::path data, exe, bashrc, zshrc, codex_hooks, claude_settings;

  Installed() {
    // The data directory sits inside ~/.codex and is passed through the environment. The backup
    // test relies on this place: once CODEX_HOME is ~/.codex, the data lies within the Codex
    // settings folder.
    data = sb.home / ".codex" / "kelpyard";
    sb.env["KELPYARD_DATA_DIR"] = data.string();
    exe = sb.root / "install" / "kelpyard";
    fs::create_directories(exe.parent_path());
    // The uninstall deletes the executable it is run from, so the tests run a copy and the built
    // binary survives for the others.
    fs::copy_file(kelpyard_bin(), exe);
    bashrc = sb.home / ".bashrc";
    zshrc = sb.home / ".zshrc";
    codex_hooks = sb.codex_home / "hooks.json";
    claude_settings = sb.claude_dir / "settings.json";

    // Only `default_agent` is to be cleared; `layout` is there to show that the file is edited
    // rather than deleted.
    write(data / "config.toml", "default_agent = \"claude\"\nlayout = \"compact\"\n");
    write(data / "stats.jsonl", "{}\n");
    write(bashrc, "alias ll='ls -l'\n# >>> kelpyard PATH >>>\nexport PATH=\"" + exe.parent_path().string() +
                      ":$PATH\"\n# <<< kelpyard PATH <<<\n");
    write(zshrc, "export EDITOR=vi\n");
    // One handler for each of five events, which is where the count of 5 in the dry run's report
    // comes from.
    json::Value codex = json::Value::object();
    for (std::string e : {"UserPromptSubmit", "PreToolUse", "PostToolUse", "PermissionRequest", "Stop"})
      codex["hooks"][e] = json::Value::array(
          {{{"hooks", json::Value::array({{{"type", "command"},
                                           {"command", "'" + exe.string() + "' hook-event --event " + e}}})}}});
    // The user's own handler goes in a second group under Stop, an event the program also uses, so
    // dropping the whole event would lose it.
    codex["hooks"]["Stop"].push_back(
        {{"hooks", json::Value::array({{{"type", "command"}, {"command", "notify-send done"}}})}});
    write(codex_hooks, json::dump_pretty(codex));
    json::Value claude = {{"permissions", {{"allow", {"Bash(ls)"}}}}};
    // Here the program's handler and the user's share one group, and the program's words are in
    // `args` rather than in `command`. Removal has to pick out single handlers, and has to
    // recognise this split form too.
    claude["hooks"]["Stop"] = json::Value::array(
        {{{"hooks", json::Value::array({{{"type", "command"},
                                         {"command", exe.string()},
                                         {"args", {"hook-event", "--agent", "claude", "--event", "Stop"}}},
                                        {{"type", "command"}, {"command", "say finished"}}})}}});
    write(claude_settings, json::dump_pretty(claude));
  }

  // Runs the installed copy, not the built binary: {"--dry-run"} becomes {exe, "uninstall",
  // "--dry-run"}.
  RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {exe.string(), "uninstall"});
    return run_in_sandbox(sb, args);
  }
};

TEST(UninstallCli, DryRunReportsEveryStepAndChangesNothing) {
  Installed in;
  // Taken before the run, so that the files can be compared byte for byte afterwards.
  const std::string config = read(in.data / "config.toml"), bashrc = read(in.bashrc),
                    codex = read(in.codex_hooks), claude = read(in.claude_settings);
  RunResult r = in.run({"--dry-run", "--remove-data"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, StartsWith("KelpYard uninstall (dry run)\n\n"));
  EXPECT_THAT(r.out, HasSubstr("Dry run: would remove 5 KelpYard-managed hook handler(s) from " +
                               in.codex_hooks.string() + ".\n"));
  // One unbroken string, so it fixes the order of these steps and that nothing is printed between
  // them, not just their wording.
  EXPECT_THAT(r.out, HasSubstr("Would clear the saved default coding agent\n"
                               "Would remove KelpYard PATH block from " + in.bashrc.string() + "\n"
                               "Would remove local progress, settings, auth, and support data at " +
                               in.data.string() + "\n"
                               "Would remove KelpYard binary at " + in.exe.string() + "\n"
                               "Dry run complete. No files were changed.\n"));
  EXPECT_TRUE(r.out.ends_with("Dry run complete. No files were changed.\n"));
  EXPECT_EQ(read(in.data / "config.toml"), config);
  EXPECT_EQ(read(in.bashrc), bashrc);
  EXPECT_EQ(read(in.codex_hooks), codex);
  EXPECT_EQ(read(in.claude_settings), claude);
  EXPECT_TRUE(fs::exists(in.exe));
}

TEST(UninstallCli, RemovesOwnedPiecesAndKeepsTheUsersOwn) {
  Installed in;
  const std::string zshrc = read(in.zshrc);
  RunResult r = in.run({});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Removed KelpYard hooks from " + in.codex_hooks.string() + "\n"));
  EXPECT_THAT(r.out, HasSubstr("Cleared the saved default coding agent\n"
                               "Removed KelpYard PATH block from " + in.bashrc.string() + "\n"
                               "Keeping local progress and settings. Use `kelpyard uninstall --remove-data` to "
                               "remove them.\n"
                               "Removed KelpYard binary at " + in.exe.string() + "\n"
                               "KelpYard was removed. Open a new terminal to refresh PATH.\n"));
  EXPECT_FALSE(fs::exists(in.exe));
  // Exact text rather than a substring: the cleared key leaves no blank line or remnant behind.
  EXPECT_EQ(read(in.data / "config.toml"), "layout = \"compact\"\n");
  // Both markers and the line between them are gone, and the line before the block is untouched.
  EXPECT_EQ(read(in.bashrc), "alias ll='ls -l'\n");
  EXPECT_EQ(read(in.zshrc), zshrc);
  EXPECT_TRUE(fs::exists(in.data / "stats.jsonl"));
  // Each file is checked both ways: the user's entries must still be there, so an emptied file
  // fails, and "hook-event", which only the program's handlers contain, must not.
  std::string codex = read(in.codex_hooks), claude = read(in.claude_settings);
  EXPECT_THAT(codex, HasSubstr("notify-send done"));
  EXPECT_THAT(codex, Not(HasSubstr("hook-event")));
  EXPECT_THAT(claude, HasSubstr("say finished"));
  EXPECT_THAT(claude, HasSubstr("Bash(ls)"));
  EXPECT_THAT(claude, Not(HasSubstr("hook-event")));

  // A second run finds nothing left to remove and may take the data.
  RunResult again = run_kelpyard(in.sb, {"uninstall", "--keep-binary", "--remove-data"});
  // The first run deleted `in.exe`, so this one could not go through `Installed::run`.
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_THAT(again.out, Not(HasSubstr("PATH block")));
  EXPECT_THAT(again.out, Not(HasSubstr("default coding agent")));
  EXPECT_THAT(again.out, HasSubstr("Removed local progress, settings, auth, and support data at " +
                                   in.data.string() + "\n"
                                   "Keeping the KelpYard binary (--keep-binary).\n"
                                   "KelpYard integrations and managed PATH entries were removed.\n"));
  EXPECT_FALSE(fs::exists(in.data));
  EXPECT_THAT(read(in.codex_hooks), HasSubstr("notify-send done"));
}

// A step that fails says so alone: no line claims a removal that did not
// happen. Root runs it without the capability that lets it write anywhere,
// so a read-only folder binds it too.
TEST(UninstallCli, AFailedStepClaimsNothing) {
  // Stays empty for an ordinary user, whom a read-only folder already stops.
  std::vector<std::string> prefix;
  if (::geteuid() == 0) {
    Sandbox probe;
    // The sandbox serves only to find out whether setpriv can be run; without it root would write
    // to the folder regardless and the cases could not fail as intended.
    if (run_in_sandbox(probe, {"setpriv", "--version"}).status != 0) GTEST_SKIP() << "setpriv is needed to drop root's rights";
    // dac_override lets root ignore write permissions and dac_read_search lets it ignore read and
    // search ones. Taken out of the bounding set, they are not regained when the program is
    // executed.
    prefix = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search"};
  }
  struct Case {
    const char* name;
    // A function, because the folder belongs to the `Installed` that the loop builds later for
    // each case.
    std::function<fs::path(const Installed&)> read_only;  // the folder the step cannot write
    std::string error;
    std::string claim;  // the line that must not be printed
  };
  // Both cases turn on the folder's permissions, not the file's: creating a staged file beside the
  // profile and deleting the binary each need write access to the folder that holds them.
  const std::vector<Case> cases = {
      {"PATH block", [](const Installed& in) { return in.sb.home; },
       "Error: failed to stage shell profile ", "Removed KelpYard PATH block"},
      {"binary", [](const Installed& in) { return in.exe.parent_path(); }, "Error: failed to remove binary at ",
       "Removed KelpYard binary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed in;
    const fs::path folder = c.read_only(in);
    // 0555 keeps reading and searching allowed, so the program can still be started from the
    // folder and only changes to its entries fail.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    std::vector<std::string> args = prefix;
    // `Installed::run` puts the executable first, which leaves no room for the setpriv prefix, so
    // the command is put together here.
    args.insert(args.end(), {in.exe.string(), "uninstall"});
    RunResult r = run_in_sandbox(in.sb, args);
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.err, StartsWith(c.error)) << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr(c.claim))) << r.out;
    EXPECT_THAT(r.out, HasSubstr("Cleared the saved default coding agent\n"));  // the steps before it did happen
  }
}

// Dotfiles kept in a repository and linked into the home: the edits land in
// the real files and the links stay links.
TEST(UninstallCli, EditsTheFilesThatLinksLeadTo) {
  Installed in;
  const fs::path dotfiles = in.sb.home / "dotfiles";
  fs::create_directories(dotfiles);
  // One link is relative, resolved from the home folder, and the other absolute, so both ways of
  // following a link are covered.
  fs::rename(in.bashrc, dotfiles / "bashrc");
  fs::create_symlink("dotfiles/bashrc", in.bashrc);
  fs::rename(in.data / "config.toml", dotfiles / "kelpyard.toml");
  fs::create_symlink(dotfiles / "kelpyard.toml", in.data / "config.toml");

  RunResult r = in.run({"--keep-binary"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Removed KelpYard PATH block from " + in.bashrc.string() + "\n"));
  ASSERT_TRUE(fs::is_symlink(in.bashrc));
  // Compares the link's own text, which would differ if the link had been made anew with a
  // resolved path.
  EXPECT_EQ(fs::read_symlink(in.bashrc), "dotfiles/bashrc");
  EXPECT_EQ(read(dotfiles / "bashrc"), "alias ll='ls -l'\n");
  ASSERT_TRUE(fs::is_symlink(in.data / "config.toml"));
  EXPECT_EQ(read(dotfiles / "kelpyard.toml"), "layout = \"compact\"\n");
  // No staging file may be left beside the real files, where a dotfiles repository would pick it
  // up.
  for (const auto& e : fs::directory_iterator(dotfiles))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << e.path();
}

// Run by root on a user's home (sudo keeping HOME), the edited files stay the
// user's: a settings file turned root's and private would lock the agent out.
TEST(UninstallCli, EditedFilesKeepTheirOwner) {
  const auto owner = other_owner();
  if (!owner) GTEST_SKIP() << "no other owner to give a file";
  Installed in;
  // One file for each kind of edit: both hook files, the config and the shell profile.
  const std::vector<fs::path> edited = {in.codex_hooks, in.claude_settings, in.data / "config.toml", in.bashrc};
  for (const auto& f : edited) {
    ASSERT_EQ(::chown(f.c_str(), owner->first, owner->second), 0) << f;
    ASSERT_EQ(::chmod(f.c_str(), 0600), 0) << f;
  }
  RunResult r = in.run({"--keep-binary"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Removed KelpYard PATH block from " + in.bashrc.string() + "\n"));
  for (const auto& f : edited) {
    SCOPED_TRACE(f.string());
    // Each file held one of these three texts at the start, so together the checks prove that it
    // was really edited; an untouched file would keep its owner trivially.
    EXPECT_THAT(read(f), Not(HasSubstr("hook-event")));
    EXPECT_THAT(read(f), Not(HasSubstr("default_agent")));
    EXPECT_THAT(read(f), Not(HasSubstr("kelpyard PATH")));
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner->first);
    EXPECT_EQ(st.st_gid, owner->second);
    // The mask drops the file type bits from the mode: 0100600 becomes 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

// With Codex's settings in their default place the backup of its hooks file is
// made inside the data directory; removing the data moves the backups out
// first and says where they went.
TEST(UninstallCli, RemovingDataKeepsTheSettingsBackupItJustMade) {
  Installed in;
  const fs::path codex_home = in.sb.home / ".codex";
  // Moves Codex's settings to the folder above the data directory, so the hooks file is copied
  // there for the run to find.
  in.sb.env["CODEX_HOME"] = codex_home.string();
  write(codex_home / "hooks.json", read(in.codex_hooks));
  // A backup from an earlier run, to show that the whole folder is moved and not just the newest
  // file.
  write(in.data / "backups" / "hooks-older.json", "{}\n");

  RunResult r = in.run({"--keep-binary", "--remove-data"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::smatch m;
  // The dot does not match a newline, so the captured path ends with its line.
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Backed up Codex settings to (.*)\n"))) << r.out;
  const fs::path backup = m[1].str();
  EXPECT_EQ(backup.parent_path(), in.data / "backups");
  const fs::path kept = codex_home / "kelpyard-settings-backups";
  EXPECT_THAT(r.out, HasSubstr("Moved settings backups from " + (in.data / "backups").string() + " to " +
                               kept.string() + "\n"
                               "Removed local progress, settings, auth, and support data at " +
                               in.data.string() + "\n"));
  EXPECT_FALSE(fs::exists(in.data));
  // The backup still holds the hooks because it was taken before the edit, while the live file
  // below has lost them.
  EXPECT_THAT(read(kept / backup.filename()), HasSubstr("hook-event"));
  EXPECT_EQ(read(kept / "hooks-older.json"), "{}\n");
  EXPECT_THAT(read(codex_home / "hooks.json"), Not(HasSubstr("hook-event")));
}

TEST(UninstallCli, BrokenProfileStopsTheRunEvenInADryRun) {
  Installed in;
  // Replaces the fixture's .zshrc with a block that is opened and never closed; the block in
  // .bashrc stays well formed, so the error can only come from this file.
  write(in.zshrc, "# >>> kelpyard PATH >>>\nexport PATH=x\n");
  RunResult r = in.run({"--dry-run"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: KelpYard PATH block is missing its end marker"));
  EXPECT_THAT(r.out, Not(HasSubstr("Dry run complete")));
  EXPECT_TRUE(fs::exists(in.exe));
}

// A data directory that is a link to the real one is not removed by removing
// the link: the command refuses, in a dry run too, and every file stays where
// it was instead of a report that the data is gone.
TEST(UninstallCli, RefusesToRemoveADataDirectoryThatIsALink) {
  for (bool dry_run : {false, true}) {
    SCOPED_TRACE(dry_run ? "dry run" : "run");
    Installed in;
    const fs::path real = in.sb.home / "synced" / "kelpyard";
    fs::create_directories(real.parent_path());
    // The data keeps its contents under a new path, and a link takes over the path the program is
    // configured with.
    fs::rename(in.data, real);
    write(real / "supabase-session.json", "{}");
    fs::create_directory_symlink(real, in.data);
    std::vector<std::string> args = {"--keep-binary", "--remove-data"};
    if (dry_run) args.push_back("--dry-run");
    RunResult r = in.run(args);
    EXPECT_EQ(r.status, 1) << r.out;
    // The message names the link's path, the one configured, not the folder it leads to.
    EXPECT_THAT(r.err, HasSubstr("refusing to recursively remove data path " + in.data.string() +
                                 ": it is a symbolic link"));
    // These words are shared by the "Would remove" and "Removed" lines, so one check serves both
    // modes.
    EXPECT_THAT(r.out, Not(HasSubstr("local progress, settings, auth, and support data")));
    EXPECT_TRUE(fs::is_symlink(in.data));
    EXPECT_EQ(read(real / "supabase-session.json"), "{}");
    EXPECT_EQ(read(real / "stats.jsonl"), "{}\n");
  }
}

}  // namespace
