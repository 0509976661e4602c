// The two coding agents the program works beside, behind one interface, and
// the rule that tells the agent's tmux pane and the sidecar's pane apart.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelpyard::agent {

enum class PaneRole { Agent, Sidecar, Other };

// Whether a pane's current command is the program that `launch_command`
// starts: leading NAME=VALUE words are skipped, then the program word's last
// path component (or the whole word) must equal the command, or the command
// must end with "/" and that name. Exact, case-sensitive.
bool command_matches_launch_program(std::string_view command, std::string_view launch_command);

class AgentAdapter {
 public:
  explicit AgentAdapter(std::string launch_command) : launch_command_(std::move(launch_command)) {}
  virtual ~AgentAdapter() = default;

  virtual std::string id() const = 0;
  virtual std::string display_name() const = 0;
  // The command line as the launcher received it.
  std::string launch_command() const { return launch_command_; }
  // Prefix of the project-scoped tmux session name.
  virtual std::string default_session() const = 0;
  // The agent's hook event names, in the order the hook installer uses.
  virtual std::vector<std::string> lifecycle_events() const = 0;
  // The sidecar test comes first: "kelpyard" or ".../kelpyard" is always the
  // sidecar, even when the launch command itself starts with kelpyard.
  PaneRole pane_role(std::string_view current_command) const;

 private:
  std::string launch_command_;
};

class CodexAdapter final : public AgentAdapter {
 public:
  using AgentAdapter::AgentAdapter;
  std::string id() const override { return "codex"; }
  std::string display_name() const override { return "official Codex"; }
  std::string default_session() const override { return "kelpyard-codex"; }
  std::vector<std::string> lifecycle_events() const override;
};

class ClaudeAdapter final : public AgentAdapter {
 public:
  using AgentAdapter::AgentAdapter;
  std::string id() const override { return "claude"; }
  std::string display_name() const override { return "Claude Code"; }
  std::string default_session() const override { return "kelpyard-claude"; }
  std::vector<std::string> lifecycle_events() const override;
};

}  // namespace kelpyard::agent
