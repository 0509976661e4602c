/*
 * Checks the strings the two adapters report about themselves and the rules that link a pane's
 * running command to a launch line. The first test reads the adapters through their common base,
 * the second calls the matching function directly, and the third shows how pane_role puts its
 * sidecar check ahead of the agent match. The case tables share no state between rows.
 */
#include "core/agent.h"

#include <gtest/gtest.h>

namespace kelpyard::agent {
namespace {

TEST(AgentAdapters, FixedFacts) {
  CodexAdapter codex("codex --model x");
  ClaudeAdapter claude("claude");
  const AgentAdapter& a = codex;
  const AgentAdapter& b = claude;
  EXPECT_EQ(a.id(), "codex");
  EXPECT_EQ(a.display_name(), "official Codex");
  EXPECT_EQ(a.default_session(), "kelpyard-codex");
  EXPECT_EQ(a.launch_command(), "codex --model x");
  EXPECT_EQ(a.lifecycle_events(),
            (std::vector<std::string>{"UserPromptSubmit", "PreToolUse", "PostToolUse", "PermissionRequest", "Stop"}));
  EXPECT_EQ(b.id(), "claude");
  EXPECT_EQ(b.display_name(), "Claude Code");
  EXPECT_EQ(b.default_session(), "kelpyard-claude");
  EXPECT_EQ(b.lifecycle_events(),
            (std::vector<std::string>{"UserPromptSubmit", "PreToolUse", "PostToolUse", "PostToolUseFailure",
                                      "PermissionRequest", "PermissionDenied", "Stop", "StopFailure",
                                      "SessionEnd"}));
}

TEST(AgentMatching, LaunchProgramRules) {
  struct Case {
    const char* launch;
    const char* command;
    bool match;
  };
  // Leading NAME=value words are skipped, then the last path component of the program word is
  // compared with that of the command, case included. So "FOO=1 /opt/bin/codex --model x" reduces
  // to codex, which matches /usr/bin/codex but not xcodex or Codex. A launch line that is blank or
  // holds only assignments names no program, so it does not even match an empty command.
  const Case cases[] = {
      {"FOO=1 /opt/bin/codex --model x", "codex", true},
      {"FOO=1 /opt/bin/codex --model x", "/opt/bin/codex", true},
      {"FOO=1 /opt/bin/codex --model x", "/usr/bin/codex", true},
      {"FOO=1 /opt/bin/codex --model x", "node", false},
      {"FOO=1 /opt/bin/codex --model x", "xcodex", false},
      {"FOO=1 /opt/bin/codex --model x", "Codex", false},
      {"FOO=1 /opt/bin/codex --model x", "FOO=1", false},
      {"codex", "codex", true},
      {"codex", "/anything/codex", true},
      {"codex", "/anything/xcodex", false},
      {"./codex", "codex", true},
      {"./codex", "./codex", true},
      {"bin/claude/ --x", "claude", true},
      {"..", "..", true},
      {"..", "x/..", true},
      {"  \t codex\u00a0--flag", "codex", true},  // no-break space separates words
      {"", "codex", false},
      {"   ", "", false},
      {"A=1 B=2", "A=1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(command_matches_launch_program(c.command, c.launch), c.match) << c.launch << " vs " << c.command;
}

TEST(AgentMatching, PaneRoles) {
  CodexAdapter codex("FOO=1 /opt/bin/codex --model x");
  ClaudeAdapter self_launch("kelpyard pane");
  ClaudeAdapter empty("");
  struct Case {
    const AgentAdapter* adapter;
    const char* command;
    PaneRole role;
  };
  // The self_launch row fixes the order of the checks: kelpyard is also its launch program, yet
  // the role is Sidecar. With an empty launch line codex is Other, while /kelpyard is still
  // recognised.
  const Case cases[] = {
      {&codex, "kelpyard", PaneRole::Sidecar},
      {&codex, "/usr/local/bin/kelpyard", PaneRole::Sidecar},
      {&self_launch, "kelpyard", PaneRole::Sidecar},
      {&codex, "kelpyard-dev", PaneRole::Other},
      {&codex, "xkelpyard", PaneRole::Other},
      {&codex, "codex", PaneRole::Agent},
      {&codex, "zsh", PaneRole::Other},
      {&empty, "codex", PaneRole::Other},
      {&empty, "/kelpyard", PaneRole::Sidecar},
  };
  for (const auto& c : cases) EXPECT_EQ(c.adapter->pane_role(c.command), c.role) << c.command;
}

}  // namespace
}  // namespace kelpyard::agent
