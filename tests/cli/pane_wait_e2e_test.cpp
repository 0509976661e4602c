// The wait-aware sidecar in a real tmux window under a stand-in agent: the
// agent's hook events make it grow, shrink and hand the focus back, and it
// leaves when the agent's pane goes.
#include <gtest/gtest.h>

#include "cli/cli_harness.h"

namespace kelpyard::testing {
namespace {

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

TEST(PaneWaitAware, FollowsTheAgentsHookEvents) {
  Sandbox sb;
  sb.env["KELPYARD_EVENT_FILE"] = (sb.root / "events.tsv").string();
  PrivateTmux tmux(sb, "", "main", std::string("exec sleep 600"), 100, 40);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  auto fmt = [&](const std::string& target, const std::string& format) {
    return trimmed(tmux.tmux({"display-message", "-p", "-t", target, format}).out);
  };
  std::string agent = fmt("main", "#{pane_id}");
  RunResult split = tmux.tmux({"split-window", "-v", "-l", "10", "-t", agent, "-P", "-F", "#{pane_id}",
                               "'" + kelpyard_bin().string() + "' pane --wait-aware --activity quiz"});
  ASSERT_EQ(split.status, 0) << split.err;
  std::string sidecar = trimmed(split.out);
  auto height = [&] { return fmt(sidecar, "#{pane_height}"); };

  // No hook event yet: the agent counts as idle and the pane keeps one row.
  ASSERT_TRUE(wait_until([&] { return height() == "1"; })) << height();

  // A prompt goes in: the pane grows to its active height after the expand delay.
  ASSERT_EQ(run_kelpyard(sb, {"hook-event", "--event", "UserPromptSubmit"}).status, 0);
  ASSERT_TRUE(wait_until([&] { return height() == "10"; })) << height();

  // The user works in the sidecar; the agent stops: one row, focus back on the agent.
  tmux.tmux({"select-pane", "-t", sidecar});
  ASSERT_EQ(fmt(agent, "#{pane_active}"), "0");
  ASSERT_EQ(run_kelpyard(sb, {"hook-event", "--event", "Stop"}).status, 0);
  ASSERT_TRUE(wait_until([&] { return height() == "1" && fmt(agent, "#{pane_active}") == "1"; }))
      << height() << " " << fmt(agent, "#{pane_active}");
  EXPECT_EQ(fmt(sidecar, "#{@kelpyard-visibility}"), "auto");

  // A snooze written by the control keys keeps the pane down while the agent works.
  ASSERT_EQ(run_kelpyard(sb, {"hook-event", "--event", "UserPromptSubmit"}).status, 0);
  ASSERT_TRUE(wait_until([&] { return height() == "10"; })) << height();
  tmux.tmux({"set-window-option", "-t", sidecar, "@kelpyard-snooze-until", "+99999999999"});
  ASSERT_TRUE(wait_until([&] { return height() == "1"; })) << height();
  tmux.tmux({"set-window-option", "-t", sidecar, "@kelpyard-snooze-until", "0"});
  ASSERT_TRUE(wait_until([&] { return height() == "10"; })) << height();

  // The agent's pane goes: the sidecar ends and its pane with it.
  tmux.tmux({"kill-pane", "-t", agent});
  EXPECT_TRUE(wait_until([&] { return tmux.tmux({"display-message", "-p", "-t", sidecar, "x"}).status != 0; }));
}

}  // namespace
}  // namespace kelpyard::testing
