// The wait-aware sidecar in a real tmux window under a stand-in agent: the
// agent's hook events make it grow, shrink and hand the focus back, and it
// leaves when the agent's pane goes.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_processes.h"
#include "support/cli_harness.h"

namespace kelpyard::testing {
namespace {

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// A private tmux server whose one window holds a stand-in agent; sidecars are
// split under it, on an event file of their own that the test's hook events
// write.
class WaitAwareUnderAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.env["KELPYARD_EVENT_FILE"] = (sb.root / "events.tsv").string();
    tmux.emplace(sb, "", "main", std::string("exec sleep 600"), 100, 40);
    ASSERT_TRUE(tmux->started()) << tmux->start_error();
    agent = fmt("main", "#{pane_id}");
  }

  std::string fmt(const std::string& target, const std::string& format) const {
    return trimmed(tmux->tmux({"display-message", "-p", "-t", target, format}).out);
  }
  // A sidecar `kelpyard pane <args>` split ten rows under the agent; its pane id.
  std::string split(const std::string& args, const std::string& env = "") const {
    RunResult r = tmux->tmux({"split-window", "-v", "-l", "10", "-t", agent, "-P", "-F", "#{pane_id}",
                              env + "'" + kelpyard_bin().string() + "' pane " + args});
    EXPECT_EQ(r.status, 0) << r.err;
    return trimmed(r.out);
  }

  // A quiz sidecar that saw no hook event yet (one row), then the agent's
  // prompt (its ten rows), with the user's focus in it.
  void start_working_sidecar(std::string& sidecar) {
    sidecar = split("--wait-aware --activity quiz");
    auto height = [&] { return fmt(sidecar, "#{pane_height}"); };
    ASSERT_TRUE(wait_until([&] { return height() == "1"; })) << height();
    ASSERT_EQ(run_kelpyard(sb, {"hook-event", "--event", "UserPromptSubmit"}).status, 0);
    ASSERT_TRUE(wait_until([&] { return height() == "10"; })) << height();
    tmux->tmux({"select-pane", "-t", sidecar});
  }

  Sandbox sb;
  std::optional<PrivateTmux> tmux;
  std::string agent;
};

TEST_F(WaitAwareUnderAgent, FollowsTheAgentsHookEvents) {
  // No hook event yet: the agent counts as idle and the pane keeps one row; a
  // prompt goes in: the pane grows to its active height after the expand delay.
  std::string sidecar;
  ASSERT_NO_FATAL_FAILURE(start_working_sidecar(sidecar));
  auto height = [&] { return fmt(sidecar, "#{pane_height}"); };

  // The user works in the sidecar; the agent stops: one row, focus back on the agent.
  ASSERT_EQ(fmt(agent, "#{pane_active}"), "0");
  ASSERT_EQ(run_kelpyard(sb, {"hook-event", "--event", "Stop"}).status, 0);
  ASSERT_TRUE(wait_until([&] { return height() == "1" && fmt(agent, "#{pane_active}") == "1"; }))
      << height() << " " << fmt(agent, "#{pane_active}");
  EXPECT_EQ(fmt(sidecar, "#{@kelpyard-visibility}"), "auto");

  // A snooze written by the control keys keeps the pane down while the agent works.
  ASSERT_EQ(run_kelpyard(sb, {"hook-event", "--event", "UserPromptSubmit"}).status, 0);
  ASSERT_TRUE(wait_until([&] { return height() == "10"; })) << height();
  tmux->tmux({"set-window-option", "-t", sidecar, "@kelpyard-snooze-until", "+99999999999"});
  ASSERT_TRUE(wait_until([&] { return height() == "1"; })) << height();
  tmux->tmux({"set-window-option", "-t", sidecar, "@kelpyard-snooze-until", "0"});
  ASSERT_TRUE(wait_until([&] { return height() == "10"; })) << height();

  // The agent's pane goes: the sidecar ends and its pane with it.
  tmux->tmux({"kill-pane", "-t", agent});
  EXPECT_TRUE(wait_until([&] { return tmux->tmux({"display-message", "-p", "-t", sidecar, "x"}).status != 0; }));
}


// The agent stops while the user works in another window of the session (a
// chess window, an editor split in two): the focus goes back to the agent in
// its own window, and the pane the user is in stays theirs.
// Something else in the event file's place: 4 GiB without a line break (a
// sparse file) is no line the recorder wrote, so the sidecar counts the agent
// as idle instead of reading it into memory, and the next hook event is seen.
TEST_F(WaitAwareUnderAgent, HugeEventFileWithoutLinesIsNoEvent) {
  {
    std::ofstream sparse(sb.root / "events.tsv", std::ios::binary);
    ASSERT_TRUE(sparse);
  }
  std::filesystem::resize_file(sb.root / "events.tsv", std::uintmax_t{4} << 30);
  const std::string sidecar = split("--wait-aware --activity quiz");
  auto height = [&] { return fmt(sidecar, "#{pane_height}"); };
  ASSERT_TRUE(wait_until([&] { return height() == "1"; })) << height();
  ASSERT_EQ(run_kelpyard(sb, {"hook-event", "--event", "UserPromptSubmit"}).status, 0);
  EXPECT_TRUE(wait_until([&] { return height() == "10"; })) << height();
}

TEST_F(WaitAwareUnderAgent, HandsTheFocusBackInItsOwnWindowOnly) {
  std::string sidecar;
  ASSERT_NO_FATAL_FAILURE(start_working_sidecar(sidecar));
  auto height = [&] { return fmt(sidecar, "#{pane_height}"); };

  RunResult other = tmux->tmux({"new-window", "-P", "-F", "#{pane_id}", "-t", "=main:", "exec sleep 600"});
  ASSERT_EQ(other.status, 0) << other.err;
  const std::string first = trimmed(other.out);
  RunResult second = tmux->tmux({"split-window", "-P", "-F", "#{pane_id}", "-t", first, "exec sleep 600"});
  ASSERT_EQ(second.status, 0) << second.err;
  const std::string in_use = trimmed(second.out);
  ASSERT_EQ(fmt(in_use, "#{pane_active}"), "1");

  ASSERT_EQ(run_kelpyard(sb, {"hook-event", "--event", "Stop"}).status, 0);
  ASSERT_TRUE(wait_until([&] { return height() == "1" && fmt(agent, "#{pane_active}") == "1"; }))
      << height() << " " << fmt(agent, "#{pane_active}");
  EXPECT_EQ(fmt(in_use, "#{pane_active}"), "1");
  EXPECT_EQ(fmt(first, "#{pane_active}"), "0");
  EXPECT_EQ(fmt("main", "#{pane_id}"), in_use);
}

// The snooze key pressed in the sidecar itself: the window option carries the
// snooze, the pane stays down while the agent works, and the key lifts it.
TEST_F(WaitAwareUnderAgent, SnoozeKeyCollapsesWhileTheAgentWorks) {
  const std::string sidecar = split("--wait-aware --activity quiz");
  auto height = [&] { return fmt(sidecar, "#{pane_height}"); };
  auto snooze = [&] { return fmt(sidecar, "#{@kelpyard-snooze-until}"); };

  ASSERT_EQ(run_kelpyard(sb, {"hook-event", "--event", "UserPromptSubmit"}).status, 0);
  ASSERT_TRUE(wait_until([&] { return height() == "10"; })) << height();
  // Keys pressed before the sidecar takes the terminal are discarded with the
  // rest of what was typed before it started: wait until its first frame is up.
  ASSERT_TRUE(wait_until([&] { return fmt(sidecar, "#{@kelpyard-ready}") == "1"; })) << tmux->capture(sidecar);

  const long long before = static_cast<long long>(std::time(nullptr));
  tmux->tmux({"select-pane", "-t", sidecar});
  tmux->send_keys(sidecar, {"F6"});
  ASSERT_TRUE(wait_until([&] { return !snooze().empty() && snooze() != "0"; })) << snooze();
  // The default snooze is 15 minutes from the key press.
  const long long until = std::stoll(snooze());
  EXPECT_GE(until, before + 15 * 60);
  EXPECT_LE(until, static_cast<long long>(std::time(nullptr)) + 15 * 60);
  EXPECT_TRUE(wait_until([&] { return height() == "1" && fmt(agent, "#{pane_active}") == "1"; }))
      << height() << " " << fmt(agent, "#{pane_active}");

  // The agent is still working; the one row says why the pane is down.
  EXPECT_TRUE(tmux->wait_for_text(sidecar, "KelpYard snoozed")) << tmux->capture(sidecar);
  EXPECT_EQ(height(), "1");

  // The key again lifts the snooze: the option is cleared and the pane grows.
  tmux->send_keys(sidecar, {"F6"});
  ASSERT_TRUE(wait_until([&] { return snooze() == "0"; })) << snooze();
  EXPECT_TRUE(wait_until([&] { return height() == "10"; })) << height();
}

// The whole road through the launcher: `kelpyard codex` with a stand-in agent,
// then the agent's hook events written for the project's session.
TEST(PaneWaitAware, LaunchedSidecarFollowsTheAgent) {
  Sandbox sb;
  std::ofstream(sb.home / ".profile") << "export PATH='" << sb.overrides().at("PATH") << "'\n";
  PrivateTmux tmux(sb, "");
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  sb.write_script("codex", "#!/bin/sh\ncase \"$1\" in --version) echo 1; exit 0;; esac\nexec sleep 600\n");
  std::filesystem::path project = sb.root / "proj";
  std::filesystem::create_directories(project);
  std::string cmd = kelpyard_bin().string() + " codex --session e2e";
  auto launcher = std::async(std::launch::async, [&] {
    return run_in_sandbox(sb, {"script", "-qec", cmd, "/dev/null"}, std::nullopt, project);
  });
  struct Stop {
    const PrivateTmux& t;
    ~Stop() { t.tmux({"kill-server"}); }
  } stop{tmux};
  auto q = [&](std::vector<std::string> args) { return trimmed(tmux.tmux(args).out); };
  ASSERT_TRUE(wait_until(
      [&] { return !q({"list-clients", "-t", "=e2e", "-F", "#{?client_control_mode,,terminal}"}).empty(); }));
  std::string panes = q({"list-panes", "-t", "=e2e:^", "-F", "#{pane_id}"});
  auto nl = panes.find('\n');
  ASSERT_NE(nl, std::string::npos) << panes;
  std::string agent = panes.substr(0, nl), sidecar = panes.substr(nl + 1);
  std::string event_file = q({"show-environment", "-t", "=e2e", "KELPYARD_EVENT_FILE"});
  ASSERT_TRUE(event_file.starts_with("KELPYARD_EVENT_FILE=")) << event_file;
  sb.env["KELPYARD_EVENT_FILE"] = event_file.substr(std::string("KELPYARD_EVENT_FILE=").size());
  auto height = [&] { return q({"display-message", "-p", "-t", sidecar, "#{pane_height}"}); };
  auto active = [&](const std::string& p) { return q({"display-message", "-p", "-t", p, "#{pane_active}"}); };

  ASSERT_TRUE(wait_until([&] { return height() == "1"; })) << height();
  ASSERT_EQ(run_kelpyard(sb, {"hook-event", "--event", "UserPromptSubmit"}).status, 0);
  ASSERT_TRUE(wait_until([&] { return height() == "10"; })) << height();
  tmux.tmux({"select-pane", "-t", sidecar});
  ASSERT_EQ(run_kelpyard(sb, {"hook-event", "--event", "Stop"}).status, 0);
  EXPECT_TRUE(wait_until([&] { return height() == "1" && active(agent) == "1"; }))
      << height() << " " << active(agent);

  tmux.tmux({"detach-client", "-s", "=e2e"});
  EXPECT_EQ(launcher.get().status, 0);
}

// Nothing is typed: a running drill's countdown still ticks on screen, and
// the agent's next hook event still shows.
TEST_F(WaitAwareUnderAgent, IdleScreenFollowsItsClockAndTheAgent) {

  // A standalone quiz's countdown on the border: each reading is followed by
  // a smaller one.
  const std::string standalone = split("--activity quiz --max-seconds 900");
  const std::regex countdown("([0-9]+)s remaining");
  auto remaining = [&]() -> std::optional<int> {
    std::smatch m;
    const std::string screen = tmux->capture(standalone);
    if (!std::regex_search(screen, m, countdown)) return std::nullopt;
    return std::stoi(m[1].str());
  };
  std::optional<int> shown;
  ASSERT_TRUE(wait_until([&] { return (shown = remaining()).has_value(); })) << tmux->capture(standalone);
  for (int tick = 0; tick < 2; ++tick) {
    std::optional<int> later;
    ASSERT_TRUE(wait_until([&] {
      later = remaining();
      return later && *later < *shown;
    })) << tmux->capture(standalone);
    shown = later;
  }
  tmux->tmux({"kill-pane", "-t", standalone});

  // The sidecar beside the working agent, its drill started, tall enough for
  // the footer: a hook event while nothing else happens shows there.
  const std::string sidecar = split("--wait-aware --activity quiz", "KELPYARD_ACTIVE_PANE_ROWS=24 ");
  ASSERT_TRUE(wait_until([&] { return fmt(sidecar, "#{pane_height}") == "1"; })) << tmux->capture(sidecar);
  ASSERT_EQ(run_kelpyard(sb, {"hook-event", "--event", "UserPromptSubmit"}).status, 0);
  ASSERT_TRUE(wait_until([&] { return fmt(sidecar, "#{pane_height}") == "24"; })) << tmux->capture(sidecar);
  ASSERT_TRUE(tmux->wait_for_text(sidecar, "Enter start")) << tmux->capture(sidecar);
  tmux->send_keys(sidecar, {"Enter"});
  ASSERT_TRUE(tmux->wait_for_text(sidecar, "Codex working |")) << tmux->capture(sidecar);
  ASSERT_EQ(run_kelpyard(sb, {"hook-event", "--event", "PreToolUse"}).status, 0);
  EXPECT_TRUE(tmux->wait_for_text(sidecar, "Codex using tool |")) << tmux->capture(sidecar);
}

// The sidecar reads its window through plain tmux commands: a control-mode
// client still introducing itself crashes the tmux server (the user's, with the
// agent in it) when a session comes or goes, a pane is selected or a client
// detaches meanwhile. Neither the server nor the sidecar's children ever hold
// one, while the sidecar follows the agent, the window and a detach.
// The wall clock set back an hour while the sidecar runs: the hooks stamp
// the agent's events with the earlier time, and the sidecar still follows them.
TEST_F(WaitAwareUnderAgent, FollowsTheAgentAfterTheWallClockIsSetBack) {
  const auto library = faketime_library();
  if (!library) GTEST_SKIP() << "libfaketime is needed to set the wall clock";
  if (const char* why = preload_refused()) GTEST_SKIP() << why;
  const std::filesystem::path offset = sb.root / "clock-offset";
  set_faked_clock(offset, "+0");
  const std::vector<std::pair<std::string, std::string>> vars = {{"LD_PRELOAD", library->string()},
                                                                  {"FAKETIME_TIMESTAMP_FILE", offset.string()},
                                                                  {"FAKETIME_NO_CACHE", "1"},
                                                                  {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}};
  std::string prefix;
  std::vector<std::string> clock;
  for (const auto& [name, value] : vars) {
    prefix += name + "='" + value + "' ";
    clock.push_back(name + "=" + value);
  }
  const std::string sidecar = split("--wait-aware --activity quiz", prefix);
  auto height = [&] { return fmt(sidecar, "#{pane_height}"); };
  ASSERT_TRUE(wait_until([&] { return height() == "1"; })) << height();

  set_faked_clock(offset, "-3600");
  auto hook = [&](const std::string& event) {
    std::vector<std::string> argv = {"env"};
    argv.insert(argv.end(), clock.begin(), clock.end());
    argv.insert(argv.end(), {kelpyard_bin().string(), "hook-event", "--event", event});
    return run_in_sandbox(sb, argv).status;
  };
  ASSERT_EQ(hook("UserPromptSubmit"), 0);
  ASSERT_TRUE(wait_until([&] { return height() == "10"; })) << height();
  ASSERT_EQ(hook("Stop"), 0);
  EXPECT_TRUE(wait_until([&] { return height() == "1"; })) << height();
}

TEST_F(WaitAwareUnderAgent, AttachesNoControlModeClientToTheServer) {
  const std::string sidecar = split("--wait-aware --activity quiz");
  ASSERT_TRUE(wait_until([&] { return fmt(sidecar, "#{@kelpyard-ready}") == "1"; })) << tmux->capture(sidecar);
  const std::string pid = fmt(sidecar, "#{pane_pid}");
  ASSERT_EQ(trimmed(read_file(std::filesystem::path("/proc") / pid / "comm")), "kelpyard");
  std::vector<std::string> seen;
  const auto no_control_client = [&] {
    RunResult clients = tmux->tmux({"list-clients", "-F", "#{client_control_mode}"});
    if (clients.status != 0 || clients.out.find('1') != std::string::npos) {
      seen.push_back("server: " + clients.out + clients.err);
      return false;
    }
    for (const auto& child : children_of(pid)) {
      const std::string cmdline = read_file(std::filesystem::path("/proc") / child.pid / "cmdline");
      if (cmdline.find(std::string("\0-C\0", 4)) != std::string::npos) {
        seen.push_back("child " + child.pid);
        return false;
      }
    }
    return true;
  };

  ASSERT_EQ(run_kelpyard(sb, {"hook-event", "--event", "UserPromptSubmit"}).status, 0);
  EXPECT_TRUE(wait_until([&] { return no_control_client() && fmt(sidecar, "#{pane_height}") == "10"; }))
      << fmt(sidecar, "#{pane_height}");
  // A toggle that only writes the window's option is still seen.
  ASSERT_EQ(tmux->tmux({"set-option", "-w", "-t", sidecar, "@kelpyard-visibility", "collapsed"}).status, 0);
  EXPECT_TRUE(wait_until([&] { return no_control_client() && fmt(sidecar, "#{pane_height}") == "1"; }))
      << fmt(sidecar, "#{pane_height}");
  EXPECT_TRUE(seen.empty()) << seen.front();
  for (const auto& child : children_of(pid)) EXPECT_NE(child.state, 'Z') << "unreaped child " << child.pid;
}

}  // namespace
}  // namespace kelpyard::testing
