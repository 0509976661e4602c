// The built executable's own commands: help, version, usage errors, the error
// report and `package`, with their exit statuses and streams.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "support/cli_harness.h"
#include "support/spawn_attrs.h"
#include "setup/package.h"
#include "base/version.h"

// POSIX leaves it to the program to declare this. It is handed to posix_spawn below so that the
// child gets the test's own environment.
extern char** environ;

namespace kelpyard::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A missing directory counts as empty, since a command that touches nothing need not have created
// it.
bool dir_empty(const std::filesystem::path& p) {
  return !std::filesystem::exists(p) || std::filesystem::is_empty(p);
}

TEST(CommandLine, VersionAndHelpGoToStandardOutputWithStatusZero) {
  Sandbox sb;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"-V"}, {"--help"}, {"-h"}, {"help"}, {"pane", "--help"}, {"help", "stats", "reset"},
           {"hook-event", "-h"}, {"teach", "--help"}}) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    RunResult r = run_kelpyard(sb, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.out.empty());
  }
  // The loop only asks for some output; these two lines pin what the version and the main help
  // say.
  EXPECT_EQ(run_kelpyard(sb, {"--version"}).out, std::string("kelpyard ") + kelpyard::kVersion + "\n");
  EXPECT_THAT(run_kelpyard(sb, {"--help"}).out, HasSubstr("Usage: kelpyard [COMMAND]"));
}

TEST(CommandLine, UsageErrorsGoToStandardErrorWithStatusTwoAndTouchNothing) {
  Sandbox sb;
  // The mistakes differ in kind: an unknown command or option, a negative count, two options that
  // exclude each other, a missing argument or value, an option that belongs to the parent command
  // only, bytes that are not UTF-8, and an empty input.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"stat"}, {"stats", "--version"}, {"stats", "--last", "-1"}, {"pane", "--bogus"},
           {"codex", "--reuse-session", "--fresh-session"}, {"hook-event"}, {"stats", "reset", "--json"},
           {"config", "set", "layout"}, {"pane", "--prompt", "\xff\xfe"}, {"teachback", "submit", "--input="}}) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    RunResult r = run_kelpyard(sb, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("error: "));
    EXPECT_THAT(r.err, HasSubstr("\nUsage: kelpyard "));
  }
  // The cases share one sandbox, so checking once after the loop covers all the runs.
  EXPECT_TRUE(dir_empty(sb.data_dir));
  EXPECT_TRUE(dir_empty(sb.codex_home));
  EXPECT_TRUE(dir_empty(sb.claude_dir));
}

TEST(CommandLine, CommandGroupAlonePrintsItsHelpOnStandardError) {
  Sandbox sb;
  for (std::string group : {"init", "decks", "teachback", "mcp", "chess", "poker", "lichess", "auth", "config"}) {
    SCOPED_TRACE(group);
    RunResult r = run_kelpyard(sb, {group});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // The group's name in the usage line shows that its own help was printed and not the main one.
    EXPECT_THAT(r.err, HasSubstr("Usage: kelpyard " + group + " <COMMAND>"));
    EXPECT_THAT(r.err, HasSubstr("\nCommands:\n"));
  }
}

// A command that fails, whether or not its module is built yet: the report
// goes to standard error after "Error: " and the status is 1.
TEST(CommandLine, CommandErrorsAreReportedWithStatusOne) {
  Sandbox sb;
  RunResult r = run_kelpyard(sb, {"chess", "validate", (sb.root / "no-such-pack.json").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error: "));
  EXPECT_THAT(r.err, EndsWith("\n"));
}

// A path named by the user is part of the error; its control characters must
// not reach the terminal (an OSC sequence would set the window title).
TEST(CommandLine, ErrorsNeverCarryControlCharacters) {
  Sandbox sb;
  // The file name holds three control characters: ESC before "]0;", BEL after "pwned", and ESC
  // before "[2J". The file is never created, so the command fails and has to quote the name.
  const std::string hostile = (sb.root / "pack\x1b]0;pwned\x07\x1b[2J.json").string();
  RunResult r = run_kelpyard(sb, {"chess", "validate", hostile});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: "));
  EXPECT_THAT(r.err, HasSubstr("pack?]0;pwned??[2J.json"));
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.err.find('\x07'), std::string::npos);
}

// Output into a pipe nobody reads (`kelpyard package | true`) must not kill the
// process with SIGPIPE: the read end is closed before the start, so the first
// write fails, and SIGPIPE starts at its default action in the child.
// Every `--json` command prints exactly one JSON document on standard output,
// on success and on failure; a failure's is {"error": {"causes", "message"}}
// with the message standard error reports.
TEST(CommandLine, EveryJsonCommandPrintsOneDocumentInEveryState) {
  struct Case {
    std::string name;
    std::vector<std::string> argv;  // empty program: the built kelpyard
    std::function<void(Sandbox&)> setup;
    int status;
    // Compared in the order in which items() yields them, so the order in these lists matters. An
    // empty list leaves the keys unchecked.
    std::vector<std::string> keys;  // of the document's top level
  };
  // A directory where a file is expected makes the read fail for root as well, which removing
  // permission bits would not do. The next lambda does the same to the stats file.
  auto session_dir = [](Sandbox& sb) {
    std::filesystem::create_directories(sb.data_dir / "supabase-session.json");
  };
  auto stats_dir = [](Sandbox& sb) { std::filesystem::create_directories(sb.data_dir / "stats.jsonl"); };
  // PATH shrinks to the sandbox's own bin directory. The link keeps sh within reach, so what the
  // command misses is tmux and not the shell.
  auto no_tmux = [](Sandbox& sb) {
    std::filesystem::create_symlink("/bin/sh", sb.bin / "sh");
    sb.env["PATH"] = sb.bin.string();
  };
  auto nothing = [](Sandbox&) {};
  const std::vector<std::string> error{"error"};
  const std::vector<std::string> account{"authenticated", "email", "supabase_url", "user_id", "username"};
  const std::vector<std::string> whoami{"authenticated", "email",   "expires_at_unix", "status",
                                        "supabase_url",  "user_id", "username"};
  // The update cases run this separate executable, whose path the build supplies; the others leave
  // the program empty and get the usual one.
  const std::string release = KELPYARD_RELEASE_TEST_BIN;
  // Status 1 does not always mean an error document. A failing doctor still prints its report, so
  // its keys are left empty and the check below demands that no "error" key is present.
  const std::vector<Case> cases = {
      {"stats", {"", "stats", "--json"}, nothing, 0, {}},
      {"stats unreadable", {"", "stats", "--json"}, stats_dir, 1, error},
      {"status no tmux", {"", "status", "--json"}, no_tmux, 1, error},
      {"hooks", {"", "hooks", "--json"}, nothing, 0, {"hooks"}},
      {"doctor failing", {"", "doctor", "--json"}, no_tmux, 1, {}},
      {"whoami signed out", {"", "auth", "whoami", "--json"}, nothing, 0, whoami},
      {"whoami unreadable", {"", "auth", "whoami", "--json"}, session_dir, 1, error},
      {"profile signed out", {"", "auth", "profile", "--json"}, nothing, 0, account},
      {"profile unreadable", {"", "auth", "profile", "--json"}, session_dir, 1, error},
      {"update unreachable", {release, "update", "--json"}, nothing, 1, error},
      {"update check unreachable", {release, "update", "--check", "--json"}, nothing, 1, error},
  };
  for (const Case& c : cases) {
    // A new sandbox for each case, because the setups leave directories, links and a changed PATH
    // behind.
    Sandbox sb;
    // Port 1 on the loopback address normally has no listener, so the update cases fail on a
    // refused connection without needing a network.
    sb.env["KELPYARD_TEST_RELEASE_BASE_URL"] = "http://127.0.0.1:1/kelpyard";
    sb.env["KELPYARD_TEST_RELEASE_PUBLIC_KEY"] = std::string(64, '0');
    c.setup(sb);
    std::vector<std::string> argv = c.argv;
    if (argv[0].empty()) argv[0] = kelpyard_bin().string();
    RunResult r = run_in_sandbox(sb, argv);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    auto doc = json::parse(r.out);
    // ASSERT and not EXPECT, since the lines below dereference doc. A failure here ends the whole
    // test, including the cases still to come.
    ASSERT_TRUE(doc) << c.name << ": " << r.out;
    EXPECT_TRUE(r.out.ends_with("\n")) << c.name;
    ASSERT_TRUE(doc->is_object()) << c.name;
    if (!c.keys.empty()) {
      std::vector<std::string> keys;
      for (const auto& [key, value] : doc->items()) keys.push_back(key);
      EXPECT_EQ(keys, c.keys) << c.name;
    }
    // The expected keys also choose the branch: a case listing exactly "error" must carry the
    // error object, any other must not have one.
    if (c.keys == error) {
      const json::Value& e = (*doc)["error"];
      EXPECT_TRUE(e["causes"].is_array()) << c.name;
      const std::string message = e["message"].get<std::string>();
      EXPECT_FALSE(message.empty()) << c.name;
      // The line end right after the message means that standard error must give the same text as
      // the JSON, with nothing added on that line.
      EXPECT_THAT(r.err, HasSubstr("Error: " + message + "\n")) << c.name;
    } else {
      EXPECT_FALSE(doc->contains("error")) << c.name;
    }
  }
}

TEST(CommandLine, WritingToAClosedPipeDoesNotKillTheProcess) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {"package"}, {"--help"}, {"package", "--completions", "zsh"}, {"pane", "--smoke"}}) {
    SCOPED_TRACE(args[0]);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    std::vector<std::string> argv_s = {kelpyard_bin().string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv_s, which must neither grow nor go away before
    // the spawn. posix_spawn wants a null pointer at the end.
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, and its standard error is
    // thrown away, so only the exit status is judged.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // An ignored signal stays ignored across exec. If the test runner ignored SIGPIPE, the child
    // would survive without doing anything about it, and the test would prove nothing.
    const DefaultSigpipeAttrs attrs;
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, &attrs.attr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    // A reader that went away is no failure: the status stays 0, unlike the full disk in the next
    // test, which gives 1.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// A report written onto a full disk never reached anyone: the command fails
// and says why, whatever road printed it (help, plain text, JSON).
TEST(CommandLine, AReportThatCannotBeWrittenFailsTheCommand) {
  // This Linux device fails each write with ENOSPC, which stands in for a full disk. Systems
  // without it skip the test.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  Sandbox sb;
  const std::string repo = sb.root.string();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"help"}, {"stats"}, {"decks", "list"}, {"config", "path"}, {"config", "show"},
           {"teachback", "status", "--root", repo}, {"support-bundle", "--preview"}, {"package"},
           {"package", "--completions", "bash"}, {"status"}, {"status", "--json"},
           {"init", "claude", "--allow-dev-path"}, {"init", "codex", "--allow-dev-path"},
           {"e2e", "--output-dir", (sb.root / "e2e-artifacts").string()}}) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    // With sh -c, the first word after the script becomes $0 and the others "$@", so the program
    // and its arguments pass through without any quoting. Only standard output is redirected;
    // standard error still reaches the test.
    std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", kelpyard_bin().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run_in_sandbox(sb, argv);
    EXPECT_EQ(r.status, 1);
    // StartsWith also demands that nothing else was written to standard error before the failure.
    // The system's reason may follow on a later line.
    EXPECT_THAT(r.err, StartsWith("Error: failed to write to standard output\n"));
    EXPECT_THAT(r.err, HasSubstr("No space left on device"));
  }
}

TEST(Package, PrintsTheInstallText) {
  Sandbox sb;
  RunResult r = run_kelpyard(sb, {"package"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t nl = r.out.find('\n', start);
    // Has to stop the test: npos + 1 wraps round to 0, so without it the loop would start again
    // from the first line and never end.
    ASSERT_NE(nl, std::string::npos) << "every line ends with a line end";
    lines.push_back(r.out.substr(start, nl - start));
    start = nl + 1;
  }
  // Checked before any indexing, as lines[3], lines[10], lines[11] and the comparison with the 31
  // entries of fixed rely on it.
  ASSERT_EQ(lines.size(), 31u);
  // The installer lines carry the build's addresses, which tests do not fix.
  for (size_t i : {3, 10, 11}) {
    EXPECT_THAT(lines[i], StartsWith("  curl -fsSL "));
    EXPECT_THAT(lines[i], EndsWith(" | sh"));
  }
  EXPECT_THAT(lines[3], EndsWith("/install.sh | sh"));
  // The WSL section repeats the installer line of the binary section, so the two must be
  // identical.
  EXPECT_EQ(lines[11], lines[3]);
  // Entries 3, 10 and 11 are empty only to keep the indexes in step with the output; the loop
  // skips them. The other empty entries, such as 1 and 12, are real blank lines.
  const std::vector<std::string> fixed = {
      "KelpYard packaging", "", "Binary install:", "", "  kelpyard", "  kelpyard doctor --product", "",
      "WSL setup:", "  sudo apt update",
      "  sudo apt install -y tmux bubblewrap build-essential curl ca-certificates pkg-config", "", "", "",
      "Run:", "  kelpyard", "  kelpyard doctor --product", "  kelpyard init codex --dry-run",
      "  kelpyard init codex", "  kelpyard codex", "  # Or, for Claude Code:",
      "  kelpyard doctor --product --agent claude", "  kelpyard init claude --dry-run", "  kelpyard init claude",
      "  kelpyard claude", "  kelpyard decks validate", "", "Completions:",
      "  kelpyard package --completions bash > kelpyard.bash", "  kelpyard package --completions zsh > _kelpyard",
      "  kelpyard package --completions fish > kelpyard.fish",
      "  kelpyard package --completions powershell > kelpyard.ps1"};
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == 3 || i == 10 || i == 11) continue;
    EXPECT_EQ(lines[i], fixed[i]) << "line " << i + 1;
  }
  EXPECT_TRUE(dir_empty(sb.data_dir));
}

// Calls the text builder directly with made-up addresses, which shows where each argument lands
// without depending on those of the build.
TEST(Package, InstallTextPlacesTheAddresses) {
  const std::string text = package::install_text("https://get.example", "https://agent.example/install.sh");
  // The first argument is a base address, to which "/install.sh" is added. The second is used as
  // it stands and appears only in the WSL section, ahead of the repeated binary installer.
  EXPECT_THAT(text, HasSubstr("Binary install:\n  curl -fsSL https://get.example/install.sh | sh\n  kelpyard\n"));
  EXPECT_THAT(text, HasSubstr("  curl -fsSL https://agent.example/install.sh | sh\n"
                              "  curl -fsSL https://get.example/install.sh | sh\n\nRun:\n"));
  EXPECT_THAT(text, EndsWith("kelpyard.ps1\n"));
}

TEST(Package, CompletionsPrintOnlyTheScript) {
  Sandbox sb;
  // Each shell with the first line of its script. For zsh the place matters: its completion system
  // looks for the #compdef tag on the first line. PowerShell likewise wants using statements ahead
  // of other code.
  const std::vector<std::pair<std::string, std::string>> shells = {
      {"bash", "# bash completion for kelpyard\n"},
      {"zsh", "#compdef kelpyard\n"},
      {"fish", "# fish completion for kelpyard\n"},
      {"powershell", "using namespace System.Management.Automation\n"},
  };
  for (const auto& [shell, first] : shells) {
    SCOPED_TRACE(shell);
    RunResult r = run_kelpyard(sb, {"package", "--completions", shell});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, StartsWith(first));
    // The output is meant to be redirected into a file that the shell loads, so the install text
    // must not be mixed in.
    EXPECT_THAT(r.out, Not(HasSubstr("KelpYard packaging")));
  }
  EXPECT_TRUE(dir_empty(sb.data_dir));
}

}  // namespace
}  // namespace kelpyard::testing
