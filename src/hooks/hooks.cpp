/*
 * Turns parsed command-line arguments into calls on the hook functions, and holds the agent names
 * and event lists those functions share. The overloads that take an agent argument convert it with
 * from_cli, and passing on an Agent is what reaches the working overload instead of the same one
 * again.
 */
#include "hooks/hooks.h"

#include <array>

#include "base/hook_path.h"
#include "hooks/command.h"
#include "hooks/event_file.h"
#include "hooks/install.h"

namespace kelpyard::hooks {

namespace {

constexpr std::array<std::string_view, 5> kCodexEvents = {"UserPromptSubmit", "PreToolUse", "PostToolUse",
                                                          "PermissionRequest", "Stop"};
// The recorder matches these names exactly and builds its line in a 64-byte buffer: 20 digits, a
// tab and the longest name here, PostToolUseFailure with 18 bytes, make 39. A name over 43 bytes
// could overrun it.
constexpr std::array<std::string_view, 9> kClaudeEvents = {
    "UserPromptSubmit", "PreToolUse", "PostToolUse", "PostToolUseFailure", "PermissionRequest",
    "PermissionDenied", "Stop",       "StopFailure", "SessionEnd"};

}  // namespace

Agent from_cli(cli::AgentArg agent) { return agent == cli::AgentArg::Claude ? Agent::claude : Agent::codex; }

Status record_event(const cli::HookEventArgs& args) { return record_event(from_cli(args.agent), args.event); }
Status install_agent(cli::AgentArg agent, bool dry_run, bool allow_dev_path) {
  return install_agent(from_cli(agent), dry_run, allow_dev_path);
}
Status uninstall_agent_hooks(cli::AgentArg agent, bool dry_run) { return uninstall_agent_hooks(from_cli(agent), dry_run); }
Result<bool> agent_hooks_ready(cli::AgentArg agent) { return agent_hooks_ready(from_cli(agent)); }

Status print_instructions(const cli::HooksArgs& args) {
  InstructionsOptions opts;
  opts.json = args.json;
  // Without a subcommand, sub stays none and the instructions are printed.
  if (args.command) {
    if (const auto* install = std::get_if<cli::HooksInstall>(&*args.command)) {
      opts.sub = InstructionsOptions::Sub::install;
      opts.user = install->user;
      opts.dry_run = install->dry_run;
      opts.allow_dev_path = install->allow_dev_path;
    } else if (const auto* uninstall = std::get_if<cli::HooksUninstall>(&*args.command)) {
      opts.sub = InstructionsOptions::Sub::uninstall;
      opts.user = uninstall->user;
      opts.dry_run = uninstall->dry_run;
    }
  }
  return print_instructions(opts);
}

std::string_view agent_id(Agent agent) { return agent == Agent::claude ? "claude" : "codex"; }
std::string_view agent_word(Agent agent) { return agent == Agent::claude ? "Claude Code" : "Codex"; }

// The span points into constexpr arrays, which need no runtime initialisation, so
// record_event_before_main can read them before main starts.
KY_HOOK_PATH std::span<const std::string_view> lifecycle_events(Agent agent) {
  if (agent == Agent::claude) return kClaudeEvents;
  return kCodexEvents;
}

}  // namespace kelpyard::hooks
