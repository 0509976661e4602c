// `kelpyard codex`, `status`, `tmux-visibility` and first-run setup run as a
// user would, against a private tmux server.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/process.h"
#include "support/cli_harness.h"

namespace fs = std::filesystem;
using namespace kelpyard::testing;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// The login-shell probe (sh -lc) resets PATH on Debian; the profile restores it.
void write_profile(const Sandbox& sb, const std::string& path) {
  std::ofstream(sb.home / ".profile") << "export PATH='" << path << "'\n";
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// A user's machine ready for `kelpyard codex`: a login profile that keeps the
// sandbox's PATH, a private tmux server, an agent that answers --version and
// then waits, and a project folder to launch from.
struct LaunchMachine {
  explicit LaunchMachine(const std::string& tmux_config = "") {
    write_profile(sb, sb.overrides().at("PATH"));
    tmux.emplace(sb, tmux_config);
    sb.write_script("codex", "#!/bin/sh\ncase \"$1\" in --version) echo 1; exit 0;; esac\nexec sleep 600\n");
    fs::create_directories(project);
  }
  // A launch needs a terminal to end in (`script` gives it one); what it
  // says comes back as its standard error, with the terminal's line ends
  // made plain again.
  RunResult launch(const std::vector<std::string>& args) {
    std::string cmd = kelpyard::process::shell_quote(kelpyard_bin().string());
    for (const auto& a : args) cmd += " " + kelpyard::process::shell_quote(a);
    RunResult r = run_in_sandbox(sb, {"script", "-qec", cmd, "/dev/null"}, std::nullopt, project);
    r.err.clear();
    for (char c : r.out)
      if (c != '\r') r.err += c;
    r.out.clear();
    return r;
  }
  // A launch whose sidecar fails at start-up: its deck file is missing.
  RunResult launch_failing_sidecar() {
    return launch({"codex", "--session", "demo", "--activity", "typing", "--deck-file",
                   (sb.root / "no-such-deck.txt").string()});
  }

  Sandbox sb;
  std::optional<PrivateTmux> tmux;
  fs::path project = sb.root / "proj";
};

TEST(LauncherCli, SidecarFailingAtStartupClosesTheNewSession) {
  LaunchMachine m("set -g base-index 1\n");
  ASSERT_TRUE(m.tmux->started()) << m.tmux->start_error();
  auto r = m.launch_failing_sidecar();
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: KelpYard sidecar did not start; the new tmux session was closed\n"));
  EXPECT_THAT(r.err, HasSubstr("KelpYard sidecar exited during startup with status"));
  EXPECT_THAT(r.err, HasSubstr("Captured output:\n"));
  EXPECT_NE(m.tmux->tmux({"has-session", "-t", "=demo"}).status, 0);
}

// The sidecar's exit status is reported even when tmux is slow to learn it:
// launches side by side (where tmux puts off reaping the dead pane's
// process) each name status 1.
TEST(LauncherCli, SidecarExitStatusIsKnownAtEveryLaunch) {
  constexpr int kLaunches = 24;
  std::vector<std::future<std::string>> runs;
  for (int i = 0; i < kLaunches; ++i) {
    runs.push_back(std::async(std::launch::async, [] {
      LaunchMachine m("set -g base-index 1\n");
      if (!m.tmux->started()) return "tmux did not start: " + m.tmux->start_error();
      return m.launch_failing_sidecar().err;
    }));
    // Eight at a time.
    if (runs.size() % 8 == 0)
      for (auto& run : runs)
        if (run.valid()) run.wait();
  }
  for (auto& run : runs) {
    const std::string err = run.get();
    EXPECT_THAT(err, HasSubstr("KelpYard sidecar exited during startup with status 1. ")) << err;
  }
}

// A tmux slow to take the launcher's commands (a loaded machine): the sidecar
// that fails within its start delay still leaves its exit and its output to
// report, since the capture is armed with the split itself.
TEST(LauncherCli, ASidecarFailingBeforeASlowTmuxArmsTheCaptureIsStillReported) {
  LaunchMachine m("set -g base-index 1\n");
  ASSERT_TRUE(m.tmux->started()) << m.tmux->start_error();
  const std::string real = trimmed(run_in_sandbox(m.sb, {"sh", "-c", "command -v tmux"}).out);
  ASSERT_FALSE(real.empty());
  // Every command that arms the capture reaches the server two seconds late.
  m.sb.write_script("tmux", "#!/bin/sh\ncase \"$*\" in *'remain-on-exit on'*) sleep 2;; esac\nexec '" + real +
                                "' \"$@\"\n");
  const RunResult r = m.launch_failing_sidecar();
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("KelpYard sidecar exited during startup with status 1. ")) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Captured output:\n")) << r.err;
}

// The whole road: a shell outside tmux runs `kelpyard codex`, which creates the
// session, starts the real sidecar below the agent and attaches the terminal.
TEST(LauncherCli, FreshShellGetsAgentAboveSidecar) {
  LaunchMachine m("set -g base-index 1\n");
  const Sandbox& sb = m.sb;
  const PrivateTmux& tmux = *m.tmux;
  const fs::path& project = m.project;
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  // `script` gives the launcher a terminal to attach.
  std::string cmd = kelpyard_bin().string() + " codex --session e2e";
  auto launcher = std::async(std::launch::async, [&] {
    return run_in_sandbox(sb, {"script", "-qec", cmd, "/dev/null"}, std::nullopt, project);
  });
  struct Stop {
    const PrivateTmux& t;
    ~Stop() { t.tmux({"kill-server"}); }  // ends a client left attached on failure
  } stop{tmux};
  auto q = [&](std::vector<std::string> args) { return trimmed(tmux.tmux(args).out); };
  // The launcher's terminal, not the sidecar's control-mode client.
  ASSERT_TRUE(wait_until(
      [&] { return !q({"list-clients", "-t", "=e2e", "-F", "#{?client_control_mode,,terminal}"}).empty(); }));

  std::string window = "=e2e:^";
  EXPECT_EQ(q({"display-message", "-p", "-t", window, "#{window_index}"}), "1");
  std::string rows = q({"list-panes", "-t", window, "-F", "#{pane_id} #{pane_current_command} #{pane_active}"});
  auto nl = rows.find('\n');
  ASSERT_NE(nl, std::string::npos) << rows;
  std::string sidecar = rows.substr(nl + 1);
  EXPECT_THAT(rows.substr(0, nl), ::testing::EndsWith(" 1")) << rows;  // the agent has the focus
  EXPECT_THAT(sidecar, ::testing::EndsWith(" kelpyard 0")) << rows;
  EXPECT_EQ(q({"show-options", "-wqv", "-t", window, "@kelpyard-pane-id"}), sidecar.substr(0, sidecar.find(' ')));
  EXPECT_EQ(q({"show-options", "-wqv", "-t", window, "@kelpyard-enabled"}), "1");
  EXPECT_EQ(q({"show-options", "-wqv", "-t", window, "@kelpyard-toggle-key"}), "C-g");
  EXPECT_EQ(q({"show-options", "-v", "-t", "=e2e:", "status"}), "off");
  EXPECT_THAT(q({"list-keys", "-T", "root", "C-g"}), HasSubstr("tmux-visibility"));

  tmux.tmux({"detach-client", "-s", "=e2e"});
  auto r = launcher.get();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tmux.tmux({"has-session", "-t", "=e2e"}).status, 0);
}

// The launcher's terminal client suspended with tmux's own key (prefix
// Ctrl-Z) stops the launcher with it, so the user's job-control shell gets
// its prompt back instead of a terminal that answers nobody; fg brings the
// client back, and its end is the launcher's.
TEST(LauncherCli, ASuspendedClientHandsTheTerminalToTheShell) {
  Sandbox sb;
  write_profile(sb, sb.overrides().at("PATH"));
  sb.write_script("codex", "#!/bin/sh\ncase \"$1\" in --version) echo 1; exit 0;; esac\nexec sleep 600\n");
  const fs::path project = sb.root / "proj";
  fs::create_directories(project);
  // The user's shell, outside tmux, in a terminal that the same server shows.
  PrivateTmux tmux(sb, "", "main", "exec bash --norc --noprofile -i", 100, 30);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  auto q = [&](std::vector<std::string> args) { return trimmed(tmux.tmux(args).out); };
  tmux.send_text("main", "unset TMUX TMUX_PANE; cd '" + project.string() + "'");
  tmux.send_keys("main", {"Enter"});
  tmux.send_text("main", "'" + kelpyard_bin().string() + "' codex --session e2e");
  tmux.send_keys("main", {"Enter"});
  auto attached = [&] {
    return !q({"list-clients", "-t", "=e2e", "-F", "#{?client_control_mode,,terminal}"}).empty();
  };
  ASSERT_TRUE(wait_until(attached)) << tmux.capture("main");
  ASSERT_TRUE(tmux.wait_for_text("main", "Ctrl+G toggle")) << tmux.capture("main");

  tmux.send_keys("main", {"C-b", "C-z"});  // typed into the attached client
  ASSERT_TRUE(tmux.wait_for_text("main", "Stopped")) << tmux.capture("main");

  tmux.send_text("main", "fg");
  tmux.send_keys("main", {"Enter"});
  ASSERT_TRUE(tmux.wait_for_text_gone("main", "Stopped")) << tmux.capture("main");
  ASSERT_TRUE(tmux.wait_for_text("main", "Ctrl+G toggle")) << tmux.capture("main");
  tmux.tmux({"detach-client", "-s", "=e2e"});
  ASSERT_TRUE(wait_until([&] { return !attached(); }));
  tmux.send_text("main", "echo \"launcher=$?\"");
  tmux.send_keys("main", {"Enter"});
  EXPECT_TRUE(tmux.wait_for_text("main", "launcher=0")) << tmux.capture("main");
}

// Run from a shell inside tmux, the launch moves that client to the new
// session; when the agent ends there (and the session with it), the client
// goes back to the session it came from instead of being detached.
TEST(LauncherCli, FromInsideTmuxTheClientReturnsWhenTheAgentEnds) {
  Sandbox sb;
  write_profile(sb, sb.overrides().at("PATH"));
  // The agent runs until the test writes a line to it.
  const fs::path agent_input = sb.root / "agent-input";
  ASSERT_EQ(::mkfifo(agent_input.c_str(), 0600), 0);
  const int agent_fd = ::open(agent_input.c_str(), O_RDWR);
  ASSERT_GE(agent_fd, 0);
  struct CloseAtEnd {
    int fd;
    ~CloseAtEnd() { ::close(fd); }
  } close_agent{agent_fd};
  sb.write_script("codex", "#!/bin/sh\ncase \"$1\" in --version) echo 1; exit 0;; esac\nread line < '" +
                               agent_input.string() + "'\nexit 0\n");
  const fs::path project = sb.root / "proj";
  fs::create_directories(project);
  // The user's shell in tmux, and a terminal attached to its session.
  PrivateTmux tmux(sb, "", "main", "exec bash --norc --noprofile -i", 100, 30);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  struct Stop {
    const PrivateTmux& t;
    ~Stop() { t.tmux({"kill-server"}); }
  } stop{tmux};
  const fs::path keys = sb.root / "keys";
  ASSERT_EQ(::mkfifo(keys.c_str(), 0600), 0);
  const int key_fd = ::open(keys.c_str(), O_RDWR);
  ASSERT_GE(key_fd, 0);
  CloseAtEnd close_keys{key_fd};
  auto terminal = std::async(std::launch::async, [&] {
    return run_in_sandbox(sb, {"sh", "-c", "exec script -qec 'tmux attach-session -t =main' /dev/null < \"$0\"",
                               keys.string()});
  });
  auto q = [&](std::vector<std::string> args) { return trimmed(tmux.tmux(args).out); };
  // The terminal's client, not a control-mode one the sidecar may hold.
  auto client_session = [&] {
    const std::string rows = q({"list-clients", "-F", "#{?client_control_mode,control,terminal} #{client_session}"});
    std::istringstream in(rows);
    for (std::string row; std::getline(in, row);)
      if (row.starts_with("terminal ")) return row.substr(9);
    return std::string();
  };
  ASSERT_TRUE(wait_until([&] { return client_session() == "main"; }));

  tmux.send_text("main", "cd '" + project.string() + "' && '" + kelpyard_bin().string() + "' codex --session inner");
  tmux.send_keys("main", {"Enter"});
  ASSERT_TRUE(wait_until([&] { return client_session() == "inner"; })) << tmux.capture("main");
  ASSERT_TRUE(wait_until([&] {
    return q({"list-panes", "-t", "=inner:^", "-F", "#{pane_current_command}"}).find("kelpyard") != std::string::npos;
  }));

  ASSERT_EQ(::write(agent_fd, "done\n", 5), 5);  // the agent ends
  EXPECT_TRUE(wait_until([&] { return tmux.tmux({"has-session", "-t", "=inner"}).status != 0; }));
  EXPECT_TRUE(wait_until([&] { return client_session() == "main"; })) << client_session();
  tmux.tmux({"detach-client", "-s", "=main"});
  terminal.get();
}

// A launch that attaches to the project's running session says, in one line,
// which of its options that session's sidecar and agent do not take, and how
// to start with them; a launch without such options says nothing.
TEST(LauncherCli, AnExistingSessionNamesTheOptionsItDoesNotTake) {
  LaunchMachine m;
  ASSERT_TRUE(m.tmux->started()) << m.tmux->start_error();
  struct Stop {
    const PrivateTmux& t;
    ~Stop() { t.tmux({"kill-server"}); }
  } stop{*m.tmux};
  auto attached = [&] {
    return !trimmed(m.tmux->tmux({"list-clients", "-t", "=reuse", "-F", "#{?client_control_mode,,terminal}"}).out)
                .empty();
  };
  auto launch = [&](const std::string& options) {
    const std::string cmd = kelpyard_bin().string() + " codex --session reuse" + options;
    auto run = std::async(std::launch::async, [&, cmd] {
      return run_in_sandbox(m.sb, {"script", "-qec", cmd, "/dev/null"}, std::nullopt, m.project);
    });
    EXPECT_TRUE(wait_until(attached));
    m.tmux->tmux({"detach-client", "-s", "=reuse"});
    RunResult r = run.get();
    EXPECT_TRUE(wait_until([&] { return !attached(); }));
    return r;
  };
  RunResult first = launch("");
  ASSERT_EQ(first.status, 0) << first.out;
  const std::string note = "KelpYard: session reuse is already running and keeps its own settings";
  EXPECT_THAT(first.out, Not(HasSubstr(note)));

  RunResult again = launch(" --chess-mode bot --bot-level 2 --pane-height 12");
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_THAT(again.out, HasSubstr(note + ", so --chess-mode, --bot-level did not apply; to start a fresh session "
                                          "with them, add --session and a new name (or close this one first)."))
      << again.out;
  EXPECT_THAT(launch("").out, Not(HasSubstr(note)));
}

TEST(LauncherCli, MissingAgentProgram) {
  Sandbox sb;
  write_profile(sb, sb.overrides().at("PATH"));
  PrivateTmux tmux(sb);
  auto r = run_kelpyard(sb, {"claude", "--claude-command", "ANTHROPIC_MODEL=x no-such-claude"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Claude Code launch program `no-such-claude` was not found on PATH (searched " +
                       sb.overrides().at("PATH") + ")\n");
}

// A session name with "." (which tmux rewrites) launches the real sidecar
// under the name tmux keeps; a launch that then fails (here: tmux refuses to
// attach the terminal) closes its session instead of leaving the agent
// running unseen.
TEST(LauncherCli, DottedSessionNameAndNoAgentLeftBehind) {
  LaunchMachine m;
  Sandbox& sb = m.sb;
  const PrivateTmux& tmux = *m.tmux;
  const fs::path& project = m.project;
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  std::string cmd = kelpyard_bin().string() + " codex --session my.sess";
  {
    const std::string real = trimmed(run_in_sandbox(sb, {"sh", "-c", "command -v tmux"}).out);
    ASSERT_FALSE(real.empty());
    const fs::path refusing = sb.root / "refusing-tmux";
    fs::create_directories(refusing);
    std::ofstream(refusing / "tmux") << "#!/bin/sh\ncase \"$*\" in *attach-session*) echo 'no attaching' >&2; "
                                        "exit 1;; esac\nexec '" + real + "' \"$@\"\n";
    fs::permissions(refusing / "tmux", fs::perms::owner_all);
    sb.env["PATH"] = refusing.string() + ":" + sb.overrides().at("PATH");
    auto r = run_in_sandbox(sb, {"script", "-qec", cmd, "/dev/null"}, std::nullopt, project);
    sb.env.erase("PATH");
    EXPECT_THAT(r.out, HasSubstr("Error: tmux attach-session exited with status")) << r.out;
    EXPECT_NE(tmux.tmux({"has-session", "-t", "=my_sess"}).status, 0);
    EXPECT_NE(tmux.tmux({"has-session", "-t", "=my.sess"}).status, 0);
  }

  auto launcher = std::async(std::launch::async, [&] {
    return run_in_sandbox(sb, {"script", "-qec", cmd, "/dev/null"}, std::nullopt, project);
  });
  struct Stop {
    const PrivateTmux& t;
    ~Stop() { t.tmux({"kill-server"}); }
  } stop{tmux};
  ASSERT_TRUE(wait_until([&] {
    return !trimmed(tmux.tmux({"list-clients", "-t", "=my_sess", "-F", "#{?client_control_mode,,terminal}"}).out)
                .empty();
  }));
  std::string rows = trimmed(tmux.tmux({"list-panes", "-t", "=my_sess:^", "-F", "#{pane_current_command}"}).out);
  EXPECT_THAT(rows, ::testing::EndsWith("\nkelpyard")) << rows;
  tmux.tmux({"detach-client", "-s", "=my_sess"});
  auto done = launcher.get();
  EXPECT_EQ(done.status, 0) << done.out;
  EXPECT_EQ(tmux.tmux({"has-session", "-t", "=my_sess"}).status, 0);
}

// An agent that fails at start, but only once the sidecar's pane is there,
// is reported as the agent's exit, not as a sidecar that did not start.
TEST(LauncherCli, AgentEndingWhileTheSidecarStartsIsNamed) {
  LaunchMachine m;
  ASSERT_TRUE(m.tmux->started()) << m.tmux->start_error();
  m.sb.write_script("quitter",
                    "#!/bin/sh\ncase \"$1\" in --version) echo 1; exit 0;; esac\n"
                    "until [ \"$(tmux list-panes -t \"$TMUX_PANE\" | wc -l)\" -ge 2 ]; do sleep 0.05; done\n"
                    "echo 'quitter: not signed in' >&2\nexit 1\n");
  auto r = m.launch({"codex", "--session", "quits", "--codex-command", "quitter"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: official Codex command exited before KelpYard could attach a bottom pane. Command was: quitter\n");
  EXPECT_NE(m.tmux->tmux({"has-session", "-t", "=quits"}).status, 0);
}

// Two launches started together in one project end in one session with one
// sidecar, and both terminals attach to it.
TEST(LauncherCli, TwoLaunchesAtOnceShareOneSidecar) {
  LaunchMachine m;
  const PrivateTmux& tmux = *m.tmux;
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  std::string cmd = kelpyard_bin().string() + " codex --session both";
  auto start = [&] {
    return std::async(std::launch::async,
                      [&] { return run_in_sandbox(m.sb, {"script", "-qec", cmd, "/dev/null"}, std::nullopt, m.project); });
  };
  auto first = start();
  auto second = start();
  struct Stop {
    const PrivateTmux& t;
    ~Stop() { t.tmux({"kill-server"}); }
  } stop{tmux};
  auto ended = [](std::future<RunResult>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  auto terminals = [&] {
    std::string rows = trimmed(tmux.tmux({"list-clients", "-F", "#{?client_control_mode,,terminal}"}).out);
    return std::count(rows.begin(), rows.end(), 't');
  };
  // Both attached, or one launcher gave up.
  ASSERT_TRUE(wait_until([&] { return terminals() == 2 || ended(first) || ended(second); }));
  ASSERT_FALSE(ended(first)) << first.get().err;
  ASSERT_FALSE(ended(second)) << second.get().err;
  std::string rows = trimmed(tmux.tmux({"list-panes", "-t", "=both:^", "-F", "#{pane_id} #{pane_current_command}"}).out);
  auto nl = rows.find('\n');
  ASSERT_NE(nl, std::string::npos) << rows;
  EXPECT_EQ(rows.find('\n', nl + 1), std::string::npos) << rows;
  EXPECT_EQ(trimmed(tmux.tmux({"show-options", "-wqv", "-t", "=both:^", "@kelpyard-pane-id"}).out) + " kelpyard",
            rows.substr(nl + 1));
}

// A height set with `config set` while the session runs reaches the running
// sidecar at the next launch for the project, which reuses the session.
TEST(LauncherCli, RelaunchGivesTheRunningSidecarTheHeightSetMeanwhile) {
  LaunchMachine m;
  const PrivateTmux& tmux = *m.tmux;
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_EQ(m.launch({"config", "set", "auto_hide", "false"}).status, 0);
  ASSERT_EQ(m.launch({"config", "set", "pane_height", "7"}).status, 0);
  struct Stop {
    const PrivateTmux& t;
    ~Stop() { t.tmux({"kill-server"}); }
  } stop{tmux};
  const std::string cmd = kelpyard_bin().string() + " codex --session tall";
  auto q = [&](std::vector<std::string> args) { return trimmed(tmux.tmux(args).out); };
  auto sidecar_rows = [&] {
    const std::string id = q({"show-options", "-wqv", "-t", "=tall:^", "@kelpyard-pane-id"});
    return id.empty() ? std::string() : q({"display-message", "-p", "-t", id, "#{pane_height}"});
  };
  std::string sidecar;
  for (const std::string rows : {"7", "9"}) {
    SCOPED_TRACE(rows);
    if (rows == "9") {
      ASSERT_EQ(m.launch({"config", "set", "pane_height", "9"}).status, 0);
    }
    auto launcher = std::async(std::launch::async, [&] {
      return run_in_sandbox(m.sb, {"script", "-qec", cmd, "/dev/null"}, std::nullopt, m.project);
    });
    struct Detach {  // lets the launcher end, also when a check below fails
      const PrivateTmux& t;
      ~Detach() { t.tmux({"detach-client", "-s", "=tall"}); }
    } detach{tmux};
    ASSERT_TRUE(wait_until([&] { return !q({"list-clients", "-t", "=tall"}).empty(); }));
    EXPECT_EQ(q({"show-options", "-wqv", "-t", "=tall:^", "@kelpyard-active-rows"}), rows);
    // The agent at work (its hooks write the session's event file): the
    // sidecar opens to its active height.
    const std::string events = q({"show-environment", "-t", "=tall", "KELPYARD_EVENT_FILE"});
    ASSERT_THAT(events, StartsWith("KELPYARD_EVENT_FILE="));
    // Given through env(1), not the sandbox's variables: the launcher's
    // thread reads those while it runs.
    ASSERT_EQ(run_in_sandbox(m.sb,
                             {"env", "KELPYARD_EVENT_FILE=" + events.substr(events.find('=') + 1),
                              kelpyard_bin().string(), "hook-event", "--event", "UserPromptSubmit"},
                             std::nullopt, m.project)
                  .status,
              0);
    EXPECT_TRUE(wait_until([&] { return sidecar_rows() == rows; })) << sidecar_rows();
    const std::string id = q({"show-options", "-wqv", "-t", "=tall:^", "@kelpyard-pane-id"});
    if (sidecar.empty()) sidecar = id;
    EXPECT_EQ(id, sidecar) << "the same sidecar, still running";
    tmux.tmux({"detach-client", "-s", "=tall"});
    EXPECT_EQ(launcher.get().status, 0);
  }
}

TEST(StatusCli, NotRunningAndRunning) {
  Sandbox sb;
  write_profile(sb, sb.overrides().at("PATH"));
  PrivateTmux tmux(sb);
  ASSERT_TRUE(tmux.started());
  auto r = run_kelpyard(sb, {"status", "--session", "nope", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"session\":\"nope\",\"project_dir\":null,\"agent_id\":\"codex\",\"agent_name\":\"official Codex\","
            "\"exists\":false,\"pane_count\":0,\"agent_command\":null,\"codex_command\":null,"
            "\"kelpyard_pane_id\":null,\"kelpyard_height\":null,\"attach_command\":\"kelpyard codex --session "
            "'nope'\"}\n");

  r = run_kelpyard(sb, {"status", "--session", "main"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("KelpYard session: main\nagent: official Codex\nstatus: missing KelpYard pane\n"
                                "panes: 1\n"));
  EXPECT_THAT(r.out, HasSubstr("kelpyard pane: not found\nattach: tmux attach-session -t 'main'\n\n"));
}

// First-run finds the agent on this process's PATH; the launcher looks in the
// same place, whatever a login shell's profile makes of PATH.
TEST(LauncherCli, AgentFoundWhereFirstRunFoundIt) {
  Sandbox sb;
  std::ofstream(sb.home / ".profile") << "export PATH=/usr/bin:/bin\n";
  PrivateTmux tmux(sb);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  sb.write_script("codex", "#!/bin/sh\ncase \"$1\" in --version) echo 1; exit 0;; esac\nexec sleep 600\n");
  auto r = run_kelpyard(sb, {"codex", "--session", "found"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("not found on PATH"))) << r.err;
  // Past the lookup: only the missing terminal stops it.
  EXPECT_THAT(r.err, HasSubstr("`kelpyard codex` needs a terminal")) << r.err;
}

TEST(LauncherCli, TmuxMissing) {
  Sandbox sb;
  fs::create_symlink("/bin/sh", sb.bin / "sh");
  sb.write_script("codex", "#!/bin/sh\n");
  sb.env["PATH"] = sb.bin.string();
  write_profile(sb, sb.bin.string());
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {{"status"}, "Error: tmux is required to inspect KelpYard sessions\n"},
           {{"codex"}, "Error: tmux is required for the KelpYard sidecar layout\n"},
           {{"tmux-visibility", "--mode", "snooze"}, "Error: tmux is required for KelpYard visibility shortcuts\n"},
           {{"first-run"},
            "Error: The agent-aware KelpYard loop needs tmux 3.2 or newer. Install tmux, then run `kelpyard` again. "
            "Standalone drills remain available with `kelpyard pane`.\n"}}) {
    auto r = run_kelpyard(sb, c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    // (The system profile may complain about the bare PATH before that.)
    EXPECT_THAT(r.err, ::testing::EndsWith(c.error)) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
}

// A window of a private server whose options name a sidecar pane (a `sleep`
// in its place), as the control keys find it: the window's own pane, or one
// split below it.
class ControlledWindow : public ::testing::Test {
 protected:
  enum class Sidecar { own_pane, split_below };
  void arrange(Sidecar where) {
    write_profile(sb, sb.overrides().at("PATH"));
    server.emplace(sb, "", "main", "sleep 600", 80, 30);
    ASSERT_TRUE(server->started());
    window = ask({"display-message", "-p", "-t", "=main:", "#{window_id}"});
    pane = where == Sidecar::own_pane
               ? ask({"display-message", "-p", "-t", "=main:", "#{pane_id}"})
               : ask({"split-window", "-t", "=main:", "-l", "4", "-P", "-F", "#{pane_id}", "sleep 600"});
    server->tmux({"set-window-option", "-t", window, "@kelpyard-pane-id", pane});
  }
  std::string ask(const std::vector<std::string>& args) { return trimmed(server->tmux(args).out); }
  Sandbox sb;
  std::optional<PrivateTmux> server;
  std::string window;
  std::string pane;
};

TEST_F(ControlledWindow, ToggleByWindowId) {
  ASSERT_NO_FATAL_FAILURE(arrange(Sidecar::split_below));
  server->tmux({"set-window-option", "-t", window, "@kelpyard-active-rows", "11"});
  auto r = run_kelpyard(sb, {"tmux-visibility", "--target", window, "--mode", "toggle"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(trimmed(server->tmux({"display-message", "-p", "-t", pane, "#{pane_height}"}).out), "11");
  EXPECT_EQ(trimmed(server->tmux({"show-options", "-wqv", "-t", window, "@kelpyard-visibility"}).out), "expanded");

  server->tmux({"set-window-option", "-t", window, "@kelpyard-pane-id", ""});
  // No sidecar in the window: nothing to do and nothing to report but the
  // hint tmux shows on its message line.
  r = run_kelpyard(sb, {"tmux-visibility", "--target", window, "--mode", "full"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// Control keys pressed in several windows at once on a fresh data directory
// (with local telemetry) each make the installation's identity: every event
// carries the one that was kept, never an id of its own.
TEST_F(ControlledWindow, CommandsStartedTogetherShareOneInstallation) {
  ASSERT_NO_FATAL_FAILURE(arrange(Sidecar::own_pane));
  for (int round = 0; round < 4; ++round) {
    std::filesystem::remove_all(sb.data_dir);
    ASSERT_EQ(run_kelpyard(sb, {"config", "set", "telemetry_mode", "local"}).status, 0);
    std::vector<std::future<RunResult>> runs;
    for (int i = 0; i < 12; ++i)
      runs.push_back(std::async(std::launch::async, [&] {
        return run_kelpyard(sb, {"tmux-visibility", "--target", window, "--mode", "auto"});
      }));
    for (auto& r : runs) EXPECT_EQ(r.get().status, 0);
    const std::string kept = read_file(sb.data_dir / "installation.json");
    const auto at = kept.find("\"install_id\": \"");
    ASSERT_NE(at, std::string::npos) << kept;
    const std::string id = kept.substr(at + 15, 36);
    std::ifstream log(sb.data_dir / "telemetry.jsonl");
    int events = 0;
    for (std::string line; std::getline(log, line); ++events)
      EXPECT_THAT(line, HasSubstr("\"install_id\":\"" + id + "\"")) << "round " << round;
    EXPECT_EQ(events, 12);
  }
}

// The snooze key of a running sidecar's window reads the settings file at the
// press: a length set with `config set` a moment before applies, and a file
// that cannot be read gives the default 15 minutes.
TEST_F(ControlledWindow, SnoozeLastsTheMinutesSetMeanwhile) {
  ASSERT_NO_FATAL_FAILURE(arrange(Sidecar::split_below));
  struct Case {
    std::string name;
    std::optional<std::string> minutes;  // set with `config set`; otherwise the file is broken
    long long seconds;
  };
  const std::vector<Case> cases = {{"set to 3", "3", 180}, {"set to 0", "0", 0}, {"broken file", std::nullopt, 900}};
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.minutes) {
      ASSERT_EQ(run_kelpyard(sb, {"config", "set", "snooze_minutes", *c.minutes}).status, 0);
    } else {
      std::ofstream(sb.data_dir / "config.toml") << "snooze_minutes = soon\n";
    }
    const long long before = now();
    auto r = run_kelpyard(sb, {"tmux-visibility", "--target", window, "--mode", "snooze"});
    const long long after = now();
    ASSERT_EQ(r.status, 0) << r.err;
    const long long until =
        std::stoll(trimmed(server->tmux({"show-options", "-wqv", "-t", window, "@kelpyard-snooze-until"}).out));
    EXPECT_GE(until, before + c.seconds);
    EXPECT_LE(until, after + c.seconds);
    ASSERT_EQ(run_kelpyard(sb, {"tmux-visibility", "--target", window, "--mode", "unsnooze"}).status, 0);
  }

  // Telemetry turned off meanwhile: the key records nothing more.
  ASSERT_EQ(run_kelpyard(sb, {"config", "reset"}).status, 0);
  ASSERT_EQ(run_kelpyard(sb, {"config", "set", "telemetry_mode", "off"}).status, 0);
  const fs::path log = sb.data_dir / "telemetry.jsonl";
  ASSERT_THAT(read_file(log), HasSubstr("\"snooze_changed\""));
  const std::string before = read_file(log);
  ASSERT_EQ(run_kelpyard(sb, {"tmux-visibility", "--target", window, "--mode", "snooze"}).status, 0);
  EXPECT_NE(trimmed(server->tmux({"show-options", "-wqv", "-t", window, "@kelpyard-snooze-until"}).out), "0");
  EXPECT_EQ(read_file(log), before);
}

// Modes that write the window's options without changing the pane's size
// still wake the program in it (a resize signal), which reads the options
// then rather than on its next idle read: whether tmux started it as the
// pane's process or the user started it from the pane's shell, as a job of
// its own, like a resize of the pane's terminal would.
TEST(VisibilityCli, ModesThatKeepThePaneSizeWakeItsProgram) {
  Sandbox sb;
  write_profile(sb, sb.overrides().at("PATH"));
  PrivateTmux tmux(sb, "", "main", "sleep 600", 80, 30);
  ASSERT_TRUE(tmux.started());
  const std::string window = trimmed(tmux.tmux({"display-message", "-p", "-t", "=main:", "#{window_id}"}).out);
  struct Arrangement {
    const char* name;
    bool from_shell;
  };
  for (const Arrangement& arrangement : {Arrangement{"the pane's process", false}, Arrangement{"a shell's job", true}}) {
    SCOPED_TRACE(arrangement.name);
    const fs::path woke = sb.root / (std::string("woke-") + (arrangement.from_shell ? "job" : "pane"));
    // A stand-in for the sidecar that counts the resize signals it gets.
    const std::string stand_in = "trap 'echo w >> \"" + woke.string() + "\"' WINCH; : > '" + woke.string() +
                                 "'; while :; do sleep 1 & wait $!; done";
    // A shell with job control runs it in a process group of its own, which
    // it makes the terminal's foreground group.
    const std::string command =
        arrangement.from_shell
            ? "sh -mc " + kelpyard::process::shell_quote("sh -c " + kelpyard::process::shell_quote(stand_in) + "; :")
            : stand_in;
    const std::string pane = trimmed(
        tmux.tmux({"split-window", "-t", "=main:", "-l", "4", "-P", "-F", "#{pane_id}", command}).out);
    tmux.tmux({"set-window-option", "-t", window, "@kelpyard-pane-id", pane});
    ASSERT_TRUE(wait_until([&] { return fs::exists(woke); }));
    const auto signals = [&] {
      const std::string text = read_file(woke);
      return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    const size_t before = signals();
    const std::string height = trimmed(tmux.tmux({"display-message", "-p", "-t", pane, "#{pane_height}"}).out);
    size_t expected = before;
    for (const char* mode : {"auto", "unsnooze"}) {
      SCOPED_TRACE(mode);
      auto r = run_kelpyard(sb, {"tmux-visibility", "--target", window, "--mode", mode});
      ASSERT_EQ(r.status, 0) << r.err;
      ++expected;
      EXPECT_TRUE(wait_until([&] { return signals() >= expected; })) << signals() << " signals";
      expected = signals();
    }
    EXPECT_EQ(trimmed(tmux.tmux({"display-message", "-p", "-t", pane, "#{pane_height}"}).out), height);
  }
}

class FirstRunCli : public ::testing::Test {
 protected:
  void SetUp() override {
    sb_.write_script("codex", "#!/bin/sh\n");
    sb_.write_script("claude", "#!/bin/sh\n");
    write_profile(sb_, sb_.overrides().at("PATH"));
  }
  Sandbox sb_;
};

TEST_F(FirstRunCli, WithoutATerminalNothingIsAskedOrChanged) {
  for (auto args : std::vector<std::vector<std::string>>{{}, {"first-run"}}) {
    auto r = run_kelpyard(sb_, args, std::string("1\ny\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Error: KelpYard needs explicit consent before installing lifecycle hooks. Run `kelpyard init codex` or "
              "`kelpyard init claude`, review the changes, then run `kelpyard` again.\n");
  }
  EXPECT_FALSE(fs::exists(sb_.codex_home / "hooks.json"));
  EXPECT_FALSE(fs::exists(sb_.claude_dir / "settings.json"));
}

TEST_F(FirstRunCli, PromptsOnATerminal) {
  // `script` gives the setup a terminal; the answers arrive on it.
  std::string cmd = kelpyard_bin().string() + " first-run";
  auto r = run_in_sandbox(sb_, {"script", "-qec", cmd, "/dev/null"}, std::string("2\nno\n"));
  EXPECT_THAT(r.out, HasSubstr("KelpYard first run"));
  EXPECT_THAT(r.out, HasSubstr("  1. Codex"));
  EXPECT_THAT(r.out, HasSubstr("  2. Claude Code"));
  EXPECT_THAT(r.out, HasSubstr("Install KelpYard hooks for Claude Code? [y/N] "));
  EXPECT_THAT(r.out, HasSubstr("Setup canceled. Nothing was changed."));
  EXPECT_FALSE(fs::exists(sb_.claude_dir / "settings.json"));
}

}  // namespace
