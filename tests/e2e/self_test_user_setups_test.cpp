// `kelpyard e2e` on the machines users really have: a ~/.tmux.conf that moves
// window and pane numbers, changes the prefix and turns the mouse on; a login
// profile that prints a token and an e-mail address; a run started from "/";
// a long TMPDIR or one with a space; no tmux on PATH; and a run ended by a signal part-way. Each
// runs the real executable, its private tmux server and real sidecars.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/process.h"
#include "support/cli_harness.h"
#include "support/wait.h"

extern char** environ;

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kToken = "ghp_Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4zQ7";
constexpr const char* kAddress = "someone@example.com";

bool have(const char* tool) { return process::command_on_path(tool).has_value(); }

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

// A sandbox whose user has the set-up that broke the self-test: the tmux
// configuration, login profiles that print secrets, and a TMPDIR of 100
// characters (too long for a tmux socket under it).
struct UserSetup {
  Sandbox sb;
  fs::path tmp;
  fs::path out;

  UserSetup() {
    write(sb.home / ".tmux.conf",
          "set -g base-index 1\nset -g pane-base-index 1\nset -g prefix C-a\nunbind C-b\nset -g mouse on\n");
    const std::string greeting = std::string("echo 'token ") + kToken + "'\necho 'Signed in as " + kAddress + "'\n";
    for (const char* profile : {".profile", ".bash_profile", ".bashrc", ".zprofile"}) write(sb.home / profile, greeting);
    std::string name = "t";
    tmp = sb.root / name;
    while (tmp.string().size() < 100) tmp += "x";
    fs::create_directories(tmp);
    fs::permissions(tmp, fs::perms::owner_all, fs::perm_options::replace);
    sb.env["TMPDIR"] = tmp.string();
    sb.env["SHELL"] = "/bin/bash";
    out = sb.root / "artifacts";
  }

  // Nothing of a run may stay: no scratch folder, no executable copy, no tmux
  // socket folder, and no artifact that holds what the profiles print.
  void expect_clean_and_private() const {
    EXPECT_EQ(names_in(tmp), std::vector<std::string>{});
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (!e.is_regular_file()) continue;
      std::string text = read_file(e.path());
      EXPECT_EQ(text.find(kToken), std::string::npos) << e.path();
      EXPECT_EQ(text.find(kAddress), std::string::npos) << e.path();
    }
  }
};

class SelfTestUserSetup : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(SelfTestUserSetup, TheModePassesFromTheRootWithTheUsersConfigProfileAndLongTmpdir) {
  if (!have("tmux") || !have("script")) GTEST_SKIP() << "tmux and script are needed";
  UserSetup u;
  std::vector<std::string> args = {"e2e"};
  args.insert(args.end(), GetParam().begin(), GetParam().end());
  args.insert(args.end(), {"--output-dir", u.out.string()});
  RunResult r = run_kelpyard(u.sb, args, std::nullopt, fs::path("/"));
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(r.out, "E2E artifacts: " + u.out.string() + "\n");
  EXPECT_EQ(read_file(u.out / ".privacy-ok"), "privacy scan passed\n");
  u.expect_clean_and_private();
}

INSTANTIATE_TEST_SUITE_P(Modes, SelfTestUserSetup,
                         ::testing::Values(std::vector<std::string>{"--tmux"},
                                           std::vector<std::string>{"--tmux", "--interactive"},
                                           std::vector<std::string>{"--user-lab"}),
                         [](const auto& info) {
                           std::string name;
                           for (const auto& a : info.param)
                             for (char c : a)
                               if (std::isalpha(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

// What a login profile can print is rejected wherever it ends up in the output.
TEST(SelfTestScan, ATokenOrAddressLeftInTheOutputFailsTheScan) {
  struct Case {
    std::string text;
    std::string reason;
  } cases[] = {
      {std::string("token ") + kToken + "\n", "contains a GitHub token"},
      {std::string("Signed in as ") + kAddress + "\n", "contains an email-like user identifier"},
      {"AWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE\n", "contains an AWS access key"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    fs::path out = sb.root / "artifacts";
    ASSERT_EQ(run_kelpyard(sb, {"e2e", "--output-dir", out.string()}).status, 0);
    write(out / "notes.txt", c.text);
    RunResult r = run_kelpyard(sb, {"e2e", "--output-dir", out.string()});
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_NE(r.err.find("E2E artifact privacy scan rejected 1 file(s):\nnotes.txt: " + c.reason), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out / ".privacy-ok"));
  }
}

TEST(SelfTestTools, MissingTmuxIsReportedAsMissing) {
  Sandbox sb;
  // A PATH that holds no tmux, whatever a login profile would set.
  write(sb.home / ".profile", "PATH=/usr/bin:/bin; export PATH\n");
  sb.env["PATH"] = sb.bin.string();
  fs::path out = sb.root / "artifacts";
  RunResult r = run_kelpyard(sb, {"e2e", "--tmux", "--output-dir", out.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: tmux is required for --tmux E2E capture"), std::string::npos) << r.err;
}

// tmux names a pane's command after its program's path cut at the first space,
// so a temporary folder with a space in its path, given whole or relative to a
// current folder whose name has one, must not hide the sidecar's "kelpyard"
// from the agent geometry check; the folder is left as it was found.
TEST(SelfTestTools, ATemporaryFolderWithASpaceKeepsTheGeometryCheckTrue) {
  if (!have("tmux") || !have("script")) GTEST_SKIP() << "tmux and script are needed";
  Sandbox sb;
  const fs::path work = sb.root / "my work";
  struct Case {
    std::string name;
    std::string tmpdir;  // as TMPDIR holds it
    fs::path cwd;
    fs::path folder;  // the folder it names
  };
  for (const Case& c : std::vector<Case>{{"whole", (sb.root / "tmp dir").string(), sb.root, sb.root / "tmp dir"},
                                         {"relative", "tmp", work, work / "tmp"}}) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.folder);
    fs::permissions(c.folder, fs::perms::owner_all, fs::perm_options::replace);
    sb.env["TMPDIR"] = c.tmpdir;
    const fs::path out = sb.root / ("artifacts-" + c.name);
    RunResult r = run_kelpyard(sb, {"e2e", "--tmux", "--output-dir", out.string()}, std::nullopt, c.cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "E2E artifacts: " + out.string() + "\n");
    EXPECT_EQ(names_in(c.folder), std::vector<std::string>{});
  }
}

// --- a run ended by a signal --------------------------------------------

// Every process of one run carries this variable: the driver, its watcher, the
// private tmux server, and every pane (the server's environment is the one it
// was started with).
constexpr const char* kMarkerName = "KELPYARD_TEST_RUN_MARKER";

std::vector<pid_t> processes_with(const std::string& marker) {
  std::vector<pid_t> found;
  const std::string needle = std::string(kMarkerName) + "=" + marker;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "environ", std::ios::binary);
    std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at = 0; at < env.size();) {
      size_t end = env.find('\0', at);
      if (env.compare(at, (end == std::string::npos ? env.size() : end) - at, needle) == 0) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  return found;
}

// Starts the executable in the background with the sandbox's environment.
pid_t start_kelpyard(const Sandbox& sb, const std::vector<std::string>& args, const std::string& marker) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& name : sb.removals()) env.erase(name);
  for (const auto& [k, v] : sb.overrides()) env[k] = v;
  env[kMarkerName] = marker;
  std::vector<std::string> strings;
  for (const auto& [k, v] : env) strings.push_back(k + "=" + v);
  std::vector<char*> cenv;
  for (auto& s : strings) cenv.push_back(s.data());
  cenv.push_back(nullptr);
  std::vector<std::string> argv = {kelpyard_bin().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, sb.home.c_str());
  // The signals at their defaults, as in a terminal, whatever this test
  // program inherited (a background job ignores SIGINT).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// Each process's id, command line and state, for a failure's message: what
// was left behind, and where it waits.
std::string describe_processes(const std::vector<pid_t>& pids) {
  std::string out;
  for (pid_t p : pids) {
    const std::string proc = "/proc/" + std::to_string(p);
    std::string cmd = read_file(proc + "/cmdline");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    out += "\n" + std::to_string(p) + " [" + cmd + "] " + read_file(proc + "/stat").substr(0, 60) +
           " waits in " + read_file(proc + "/wchan");
  }
  return out;
}

struct Interruption {
  const char* written;  // the artifact whose appearance marks the moment
  int signal;
};

void PrintTo(const Interruption& i, std::ostream* os) { *os << i.written << " then signal " << i.signal; }

class SelfTestInterrupted : public ::testing::TestWithParam<Interruption> {};

TEST_P(SelfTestInterrupted, LeavesNoProcessServerOrScratchFileBehind) {
  if (!have("tmux") || !have("script")) GTEST_SKIP() << "tmux and script are needed";
  UserSetup u;
  const Interruption& at = GetParam();
  const std::string marker = fs::path(u.sb.root).filename().string() + "-" + std::to_string(::getpid());
  pid_t pid = start_kelpyard(u.sb, {"e2e", "--tmux", "--interactive", "--output-dir", u.out.string()}, marker);
  ASSERT_GT(pid, 0);
  int status = 0;
  bool reached = wait_until([&] { return fs::exists(u.out / at.written) || ::waitpid(pid, &status, WNOHANG) == pid; },
                            std::chrono::minutes(10));
  ASSERT_TRUE(reached && fs::exists(u.out / at.written)) << "the run ended before writing " << at.written;
  // The server, a sidecar and the scratch folder exist at this moment.
  EXPECT_GT(processes_with(marker).size(), 1u);
  ASSERT_EQ(::kill(pid, at.signal), 0);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == at.signal) << status;

  EXPECT_TRUE(wait_until([&] { return processes_with(marker).empty(); }, std::chrono::minutes(2)))
      << describe_processes(processes_with(marker));
  EXPECT_TRUE(wait_until([&] { return names_in(u.tmp).empty(); }, std::chrono::minutes(2)))
      << ::testing::PrintToString(names_in(u.tmp));
  // What was written stays.
  EXPECT_TRUE(fs::exists(u.out / at.written));
  for (pid_t left : processes_with(marker)) ::kill(left, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SelfTestInterrupted,
    ::testing::Values(Interruption{"typing-smoke.txt", SIGINT}, Interruption{"tmux-fake-codex-capture.txt", SIGINT},
                      Interruption{"codex-geometry-pane-ids.txt", SIGINT}, Interruption{"chess-window.txt", SIGINT},
                      Interruption{"lichess-recovery.txt", SIGINT},
                      Interruption{"codex-geometry-pane-ids.txt", SIGTERM},
                      Interruption{"chess-window.txt", SIGHUP}),
    [](const auto& info) {
      std::string name;
      for (char c : std::string(info.param.written))
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      return name + (info.param.signal == SIGINT ? "Sigint" : info.param.signal == SIGTERM ? "Sigterm" : "Sighup");
    });

}  // namespace
}  // namespace kelpyard::testing
