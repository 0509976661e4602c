// The agents' hooks: which agent, the events its hooks report, and the forms
// the command line calls. The event file is in hooks/event_file.h, the merge of
// the program's handlers into the agents' settings in hooks/merge.h, the guarded
// rewrite of those files in hooks/rewrite.h, installation in hooks/install.h and
// the `hooks` command in hooks/command.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/cli.h"

namespace kelpyard::hooks {

namespace fs = std::filesystem;

enum class Agent { codex, claude };
Agent from_cli(cli::AgentArg agent);

// "codex" / "claude".
std::string_view agent_id(Agent agent);
// "Codex" / "Claude Code", as messages name the agent.
std::string_view agent_word(Agent agent);
// The lifecycle events the agent's hooks report, in installation order.
std::span<const std::string_view> lifecycle_events(Agent agent);

// ---------------------------------------------------------------- command entries
// The forms the command line calls (`main`, first-run setup).
Status record_event(const cli::HookEventArgs& args);
Status install_agent(cli::AgentArg agent, bool dry_run, bool allow_dev_path);
Status uninstall_agent_hooks(cli::AgentArg agent, bool dry_run);
Result<bool> agent_hooks_ready(cli::AgentArg agent);
Status print_instructions(const cli::HooksArgs& args);

}  // namespace kelpyard::hooks
