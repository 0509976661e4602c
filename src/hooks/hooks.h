// The agents' hooks: the event file that `kelpyard hook-event` appends to and
// the sidecar reads, the program's handlers merged into Codex "hooks.json" and
// Claude Code "settings.json", and the guarded rewrite of those files (they
// belong to the user: links are followed, the old file is backed up, and a file
// that changed since it was read is never overwritten).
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
#include "base/json.h"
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

// ---------------------------------------------------------------- event file

// The latest line of an event file.
struct HookEventEntry {
  uint64_t seconds = 0;
  std::string event;
  bool operator==(const HookEventEntry&) const = default;
};

// `kelpyard hook-event`: appends "{unix seconds}\t{event}\n" to the agent's
// event file when the trimmed name is one of its lifecycle events, then drains
// standard input. Never fails and prints nothing: a hook must not break the agent.
Status record_event(Agent agent, std::string_view event);

// KELPYARD_EVENT_FILE when set and not blank, else "{agent}-events.tsv" in the
// data directory.
Result<fs::path> event_path_for_agent(Agent agent);
// KELPYARD_EVENT_FILE when set and not empty, else
// "events/{agent}-{scoped id}.tsv" in the data directory.
Result<fs::path> event_path_for_project(bool is_claude, const fs::path& project_dir, std::string_view session);
// 16 hex digits naming one agent's session in one project.
std::string scoped_project_id(std::string_view agent_id, const fs::path& project_dir, std::string_view session);
// No entry for a missing file or one with only blank lines.
Result<std::optional<HookEventEntry>> latest_event_from_path(const fs::path& path);
// The same, over the file's text.
std::optional<HookEventEntry> latest_event_in(std::string_view text);
// "idle", "working", "using tool", "tool finished", "tool failed",
// "approval needed", or "hook event" for anything else.
std::string_view event_label(std::string_view event);

// ---------------------------------------------------------------- merge

// The Codex handler's command: the quoted executable, "hook-event --event", the event.
std::string hook_command(std::string_view exe, std::string_view event);
// "KelpYard noticed {agent word} {what the event means}".
std::string status_message(Agent agent, std::string_view event);
// True for a handler this program (or its former name) installed.
bool handler_is_kelpyard(const json::Value& handler);
// Appends one group per lifecycle event after the user's groups. On error the
// document is partly merged and must not be written.
Status merge_kelpyard_hooks(json::Value& root, std::string_view exe, Agent agent);
// Removes the program's handlers, then groups and events left empty.
void remove_kelpyard_hooks(json::Value& root);
// Handlers recognised in the root's "hooks" object (0 when it isn't one).
size_t count_kelpyard_handlers(const json::Value& root);
// True exactly when "disableAllHooks" is the JSON value true.
bool hooks_disabled(const json::Value& root);

// ---------------------------------------------------------------- guarded rewrite

struct HooksDocument {
  std::optional<std::string> bytes_as_read;  // absent when there was no file
  json::Value root;
};

// Follows a final symbolic link; a missing path is returned as is.
Result<fs::path> resolved_config_path(const fs::path& path);
Result<HooksDocument> read_hooks_file(const fs::path& resolved);
// Fails when the file on disk no longer holds `bytes_as_read`.
Status ensure_config_unchanged(const fs::path& resolved, const std::optional<std::string>& bytes_as_read);
// "{parent of the user-facing path}/kelpyard/backups".
Result<fs::path> hook_backup_dir(const fs::path& user_facing);
// Pretty JSON, keys sorted, two-space indent, final line feed.
std::string written_form(const json::Value& root);
// Backs up (when asked and the file exists), then replaces the file atomically,
// guarding against a concurrent change before the backup and before the
// rename. Returns the backup made. `before_final_guard` is a test seam that
// runs just before the second guard.
Result<std::optional<fs::path>> write_hooks_file(const fs::path& resolved, const json::Value& root, bool make_backup,
                                                 const std::optional<std::string>& bytes_as_read,
                                                 const fs::path& user_facing,
                                                 const std::function<void()>& before_final_guard = {});

// ---------------------------------------------------------------- install

struct InstallOutcome {
  std::optional<fs::path> backup;
  bool hooks_disabled = false;
};

// "hooks.json" in the Codex settings directory or "settings.json" in the
// Claude Code one. An empty settings directory is refused.
Result<fs::path> user_hooks_path(Agent agent);
// Refuses executables that look like a build tree or a temporary copy.
Status ensure_stable_executable(const fs::path& exe, bool allow_dev_path);
// The path of the running executable.
Result<fs::path> current_executable();
// Merges the program's handlers into one settings file; a dry run prints the
// preview document to `out` instead of writing.
Result<InstallOutcome> install_hooks_to_path(const fs::path& user_facing, const fs::path& exe, Agent agent,
                                             bool dry_run, std::FILE* out = stdout);
// `kelpyard init codex|claude`.
Status install_agent(Agent agent, bool dry_run, bool allow_dev_path, std::FILE* out = stdout);
// `kelpyard init codex|claude --uninstall`.
Status uninstall_agent_hooks(Agent agent, bool dry_run, std::FILE* out = stdout);
// True when every lifecycle event has one of the program's handlers and hooks
// are not disabled; false when there is no settings file.
Result<bool> agent_hooks_ready(Agent agent);

// `kelpyard hooks`: Codex instructions, or install/uninstall for the user.
struct InstructionsOptions {
  enum class Sub { none, install, uninstall };
  bool json = false;
  Sub sub = Sub::none;
  bool user = false;
  bool dry_run = false;
  bool allow_dev_path = false;
};
Status print_instructions(const InstructionsOptions& opts, std::FILE* out = stdout);
// The hand-laid JSON snippet of `hooks --json`.
std::string instructions_json(std::string_view exe);

}  // namespace kelpyard::hooks
