// The road a new user takes from a clone, run for real: `make install` into a
// prefix, first-run setup and `init` from the installed copy, the refusals of
// a build-folder executable and the commands they name, `make run` output,
// and the control keys once the sidecar is gone.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "base/files.h"
#include "base/json.h"
#include "support/cli_harness.h"

namespace fs = std::filesystem;
using namespace kelpyard;
using namespace kelpyard::testing;
using ::testing::HasSubstr;

namespace {

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The login-shell probe (sh -lc) resets PATH on Debian; the profile restores it.
void write_profile(const Sandbox& sb) {
  std::ofstream(sb.home / ".profile") << "export PATH='" << sb.overrides().at("PATH") << "'\n";
}

void write_fake_codex(const Sandbox& sb) {
  sb.write_script("codex", "#!/bin/sh\ncase \"$1\" in --version) echo 1; exit 0;; esac\nexec sleep 600\n");
}

// `make` in the source checkout, as the README says, against the build folder
// the tests were built in (already configured, so nothing is reconfigured).
// The variables of an outer make (`make test`) are not passed on.
RunResult make_in_checkout(Sandbox& sb, std::vector<std::string> args) {
  // These runs build in the suite's own build folder; two ninjas at once in
  // one folder trample each other's records and rebuild everything, so the
  // tests that run make take turns.
  const fs::path lock = kelpyard_bin().parent_path() / ".make-in-checkout.lock";
  files::Fd turn(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (turn.valid()) (void)::flock(turn.get(), LOCK_EX);
  for (const char* name : {"MAKEFLAGS", "MAKELEVEL", "MFLAGS", "MAKEOVERRIDES"}) sb.env[name] = std::nullopt;
  std::vector<std::string> argv = {"make", "BUILD=" + kelpyard_bin().parent_path().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_in_sandbox(sb, argv, std::nullopt, fs::path(KELPYARD_SOURCE_DIR));
}

// The terminal client (not a control-mode one) attached to a session.
std::string terminal_client(const PrivateTmux& tmux, const std::string& format) {
  std::string rows = tmux.tmux({"list-clients", "-F", "#{?client_control_mode,,T}" + format}).out;
  for (size_t start = 0; start < rows.size();) {
    size_t nl = rows.find('\n', start);
    std::string row = rows.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (row.starts_with("T")) return row.substr(1);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return "";
}

struct KillServerAtEnd {
  const PrivateTmux& t;
  ~KillServerAtEnd() { t.tmux({"kill-server"}); }  // ends a client left attached on failure
};

TEST(InstallRoad, MakeInstallThenFirstRunAndInitFromTheInstalledCopy) {
  Sandbox sb;
  write_profile(sb);
  write_fake_codex(sb);
  PrivateTmux tmux(sb, "set -g base-index 1\n");
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  KillServerAtEnd stop{tmux};

  const fs::path prefix = sb.root / "prefix";
  RunResult r = make_in_checkout(sb, {"install", "PREFIX=" + prefix.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const fs::path installed = prefix / "bin" / "kelpyard";
  EXPECT_EQ(r.out, "Installed " + installed.string() + "\nAdd " + (prefix / "bin").string() +
                       " to PATH to run kelpyard by name.\n");
  ASSERT_TRUE(fs::is_regular_file(installed));
  EXPECT_NE(fs::status(installed).permissions() & fs::perms::owner_exec, fs::perms::none);
  // Stripped: no symbol table, no debug information.
  RunResult sections = run_in_sandbox(sb, {"readelf", "-S", "-W", installed.string()});
  ASSERT_EQ(sections.status, 0) << sections.err;
  EXPECT_THAT(sections.out, HasSubstr(".text"));
  EXPECT_THAT(sections.out, ::testing::Not(HasSubstr(".symtab")));
  EXPECT_THAT(sections.out, ::testing::Not(HasSubstr(".debug_info")));
  EXPECT_EQ(run_in_sandbox(sb, {installed.string(), "--version"}).out, run_kelpyard(sb, {"--version"}).out);

  // A bare `kelpyard` on a terminal: consent, hooks for the installed copy,
  // then the agent above the sidecar.
  const fs::path project = sb.root / "proj";
  fs::create_directories(project);
  auto launcher = std::async(std::launch::async, [&] {
    return run_in_sandbox(sb, {"script", "-qec", installed.string(), "/dev/null"}, std::string("y\n"), project);
  });
  ASSERT_TRUE(wait_until([&] { return !terminal_client(tmux, "#{client_session}").empty(); }))
      << tmux.tmux({"list-sessions"}).out;
  const std::string session = terminal_client(tmux, "#{client_session}");
  const std::string window = "=" + session + ":^";
  ASSERT_TRUE(wait_until([&] {
    return tmux.tmux({"list-panes", "-t", window, "-F", "#{pane_current_command}"}).out.find("kelpyard") !=
           std::string::npos;
  }));
  json::Value hooks = *json::parse(read_file(sb.codex_home / "hooks.json"));
  EXPECT_EQ(hooks["hooks"]["Stop"][0]["hooks"][0]["command"], "'" + installed.string() + "' hook-event --event Stop");
  tmux.tmux({"detach-client", "-s", "=" + session});
  RunResult first_run = launcher.get();
  EXPECT_EQ(first_run.status, 0) << first_run.out;
  EXPECT_THAT(first_run.out, HasSubstr("Installed KelpYard Codex hooks into "));
  EXPECT_THAT(first_run.out, HasSubstr("Launching Codex for this project."));

  r = run_in_sandbox(sb, {installed.string(), "init", "claude"});
  EXPECT_EQ(r.status, 0) << r.err;
  json::Value claude = *json::parse(read_file(sb.claude_dir / "settings.json"));
  EXPECT_THAT(json::dump_compact(claude), HasSubstr(installed.string()));
}

// The executable in the build folder is refused for hooks, and each refusal
// names a command that takes the flag; that command then works.
TEST(InstallRoad, BuildFolderRefusalsNameACommandThatWorks) {
  Sandbox sb;
  write_profile(sb);
  write_fake_codex(sb);
  const std::string exe = kelpyard_bin().string();
  const std::string why = "refusing to install hooks pointing at development executable " + exe +
                          " (inside the kelpyard build folder ";

  // First-run setup takes no flag: it names `init`.
  RunResult r = run_in_sandbox(sb, {"script", "-qec", exe, "/dev/null"}, std::string("y\n"));
  EXPECT_THAT(r.out, HasSubstr(why));
  EXPECT_THAT(r.out, HasSubstr("Install KelpYard first (`make install` in the source checkout), or run `kelpyard init "
                               "codex --allow-dev-path` for local testing."));
  EXPECT_FALSE(fs::exists(sb.codex_home / "hooks.json"));

  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  for (const Case& c : {Case{{"init", "codex"}, "kelpyard init codex"},
                        Case{{"init", "claude"}, "kelpyard init claude"},
                        Case{{"hooks", "install", "--user"}, "kelpyard hooks install --user"}}) {
    r = run_kelpyard(sb, c.args);
    EXPECT_EQ(r.status, 1) << c.named;
    EXPECT_THAT(r.err, HasSubstr(why)) << c.named;
    EXPECT_THAT(r.err, HasSubstr("run `" + c.named + " --allow-dev-path` for local testing.")) << c.named;
    // The named command, word for word, is accepted and installs.
    std::vector<std::string> named = c.args;
    named.push_back("--allow-dev-path");
    r = run_kelpyard(sb, named);
    EXPECT_EQ(r.status, 0) << c.named << ": " << r.err;
  }
}

// `make run ARGS="stats --json"`: the build's lines stay off standard output.
TEST(InstallRoad, MakeRunPrintsOnlyTheProgramsOutput) {
  Sandbox sb;
  RunResult r = make_in_checkout(sb, {"run", "ARGS=stats --json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = json::parse(r.out);
  ASSERT_TRUE(doc) << r.out;
  EXPECT_EQ(r.out, run_kelpyard(sb, {"stats", "--json"}).out);
}

// A terminal for `kelpyard codex` whose keys the test types: `script` reads
// them from a FIFO the test holds open.
struct KeyedTerminal {
  explicit KeyedTerminal(const Sandbox& sb) : fifo(sb.root / "keys") {
    if (::mkfifo(fifo.c_str(), 0600) == 0) fd = ::open(fifo.c_str(), O_RDWR);
  }
  ~KeyedTerminal() {
    if (fd >= 0) ::close(fd);
  }
  std::future<RunResult> launch(const Sandbox& sb, const fs::path& exe, const std::string& args,
                                const fs::path& cwd) const {
    return std::async(std::launch::async, [&sb, exe, args, cwd, this] {
      return run_in_sandbox(sb,
                            {"sh", "-c", "exec script -qec \"'$0' " + args + "\" /dev/null < \"$1\"", exe.string(),
                             fifo.string()},
                            std::nullopt, cwd);
    });
  }
  bool press(std::string_view bytes) const {
    return fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  fs::path fifo;
  int fd = -1;
};

// A copy run from the temporary directory (a package unpacked there) whose
// name the login shell does not find binds its keys to its own path, so
// Ctrl+G runs it; a launch from another install takes the keys over.
TEST(InstallRoad, KeysOfACopyInTheTemporaryDirectoryRunIt) {
  Sandbox sb;
  // A login shell that finds tmux and the agent, and no `kelpyard`.
  std::ofstream(sb.home / ".profile") << "export PATH='" << sb.bin.string() << ":/usr/bin:/bin'\n";
  ASSERT_TRUE(run_in_sandbox(sb, {"sh", "-lc", "command -v kelpyard"}).out.empty());
  write_fake_codex(sb);
  auto unpack = [&](const std::string& folder) {
    const fs::path exe = sb.root / folder / "kelpyard";
    fs::create_directories(exe.parent_path());
    fs::copy_file(kelpyard_bin(), exe);
    return exe;
  };
  const fs::path first = unpack("unpacked");
  const fs::path second = unpack("other install");
  // Under the temporary directory, as the sandbox is.
  ASSERT_TRUE(first.string().starts_with(fs::temp_directory_path().string()));

  PrivateTmux tmux(sb, "set -g base-index 1\n");
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  KillServerAtEnd stop{tmux};
  const fs::path project = sb.root / "proj";
  fs::create_directories(project);
  KeyedTerminal terminal(sb);
  ASSERT_GE(terminal.fd, 0);
  const std::string window = "=keys:^";
  auto q = [&](std::vector<std::string> args) { return trimmed(tmux.tmux(args).out); };
  auto toggled_by_ctrl_g = [&] {
    const std::string before = q({"show-options", "-wqv", "-t", window, "@kelpyard-visibility"});
    if (!terminal.press("\x07")) return false;
    return wait_until([&] { return q({"show-options", "-wqv", "-t", window, "@kelpyard-visibility"}) != before; });
  };

  for (const fs::path& exe : {first, second}) {
    SCOPED_TRACE(exe.string());
    auto launcher = terminal.launch(sb, exe, "codex --session keys", project);
    ASSERT_TRUE(wait_until([&] { return terminal_client(tmux, "#{client_session}") == "keys"; }));
    const std::string root = q({"list-keys", "-T", "root", "C-g"});
    EXPECT_THAT(root, HasSubstr(exe.string() + "'")) << root;
    for (const char* key : {"g", "G", "s", "u", "+", "f"})
      EXPECT_THAT(q({"list-keys", "-T", "kelpyard-controls", key}), HasSubstr(exe.string() + "'"))
          << key;
    EXPECT_TRUE(toggled_by_ctrl_g());
    tmux.tmux({"detach-client", "-s", "=keys"});
    EXPECT_EQ(launcher.get().status, 0);
  }
}

// Once the sidecar's pane is gone (q, or the pane closed), the toggle key pressed on the
// attached terminal shows one line on how to bring it back and nothing else
// (before, tmux covered the agent's pane with the command's failure).
TEST(InstallRoad, ControlKeyAfterQuitShowsHowToBringTheSidecarBack) {
  Sandbox sb;
  write_profile(sb);
  write_fake_codex(sb);
  // An executable under the temporary directory (a checkout built there) is
  // bound to the keys as the `kelpyard` on PATH, as an installed one would be.
  sb.write_script("kelpyard", "#!/bin/sh\nexec '" + kelpyard_bin().string() + "' \"$@\"\n");
  // The tmux the keys' command runs notes the messages it is asked to show.
  const std::string real_tmux = trimmed(run_in_sandbox(sb, {"sh", "-c", "command -v tmux"}).out);
  ASSERT_FALSE(real_tmux.empty());
  const fs::path shown = sb.root / "messages.log";
  sb.write_script("tmux", "#!/bin/sh\n[ \"$1\" = display-message ] && printf '%s\\n' \"$*\" >> '" + shown.string() +
                              "'\nexec '" + real_tmux + "' \"$@\"\n");
  PrivateTmux tmux(sb, "set -g base-index 1\n");
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  KillServerAtEnd stop{tmux};
  const fs::path project = sb.root / "proj";
  fs::create_directories(project);
  // The terminal's keys come from a FIFO the test holds open.
  const fs::path keys = sb.root / "keys";
  ASSERT_EQ(::mkfifo(keys.c_str(), 0600), 0);
  const int key_fd = ::open(keys.c_str(), O_RDWR);
  ASSERT_GE(key_fd, 0);
  struct CloseAtEnd {
    int fd;
    ~CloseAtEnd() { ::close(fd); }
  } close_keys{key_fd};
  auto launcher = std::async(std::launch::async, [&] {
    return run_in_sandbox(sb,
                          {"sh", "-c", "exec script -qec \"$0 codex --session gone\" /dev/null < \"$1\"",
                           kelpyard_bin().string(), keys.string()},
                          std::nullopt, project);
  });
  ASSERT_TRUE(wait_until([&] { return terminal_client(tmux, "#{client_session}") == "gone"; }));
  const std::string window = "=gone:^";
  auto q = [&](std::vector<std::string> args) { return trimmed(tmux.tmux(args).out); };
  const std::string sidecar = q({"show-options", "-wqv", "-t", window, "@kelpyard-pane-id"});
  ASSERT_FALSE(sidecar.empty());
  const std::string panes = q({"list-panes", "-t", window, "-F", "#{pane_id}"});
  const std::string agent = panes.substr(0, panes.find('\n'));
  ASSERT_NE(agent, sidecar);
  ASSERT_TRUE(wait_until([&] { return tmux.capture(sidecar).find("KelpYard") != std::string::npos; }));

  // The sidecar ends (as after q): its pane closes, its id stays recorded.
  tmux.tmux({"kill-pane", "-t", sidecar});
  ASSERT_TRUE(wait_until([&] { return q({"list-panes", "-t", window, "-F", "#{pane_id}"}) == agent; }));

  const std::string client = terminal_client(tmux, "#{client_name}");
  auto hints = [&] {
    std::string log = tmux.tmux({"show-messages", "-t", client}).out;
    size_t n = 0;
    for (size_t at = log.find("KelpYard is closed in this window."); at != std::string::npos;
         at = log.find("KelpYard is closed in this window.", at + 1))
      ++n;
    return n;
  };
  // Pressed twice: once the second hint shows, the first key's command has
  // long ended, so whatever it would have shown is there.
  for (size_t press = 1; press <= 2; ++press) {
    ASSERT_EQ(::write(key_fd, "\x07", 1), 1);
    ASSERT_TRUE(wait_until([&] { return hints() >= press; })) << tmux.tmux({"show-messages", "-t", client}).out;
  }
  EXPECT_THAT(tmux.tmux({"show-messages", "-t", client}).out,
              HasSubstr("KelpYard is closed in this window. To bring it back, run `kelpyard codex` (or `kelpyard "
                        "claude`) again in this project."));
  EXPECT_EQ(q({"display-message", "-p", "-t", agent, "#{pane_in_mode}"}), "0");
  EXPECT_THAT(tmux.capture(agent), ::testing::Not(HasSubstr("returned")));
  // Shown long enough to read its 120 characters, not tmux's usual 750 ms.
  EXPECT_THAT(read_file(shown), HasSubstr("display-message -d 8000 KelpYard is closed in this window."));

  tmux.tmux({"detach-client", "-s", "=gone"});
  EXPECT_EQ(launcher.get().status, 0);
}

}  // namespace
