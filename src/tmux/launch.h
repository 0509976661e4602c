// The agent session launcher: creates (or repairs) the project's tmux session
// with the agent in the top pane and the sidecar split below it, configures the
// window and attaches the terminal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/agent.h"
#include "base/error.h"
#include "cli/cli.h"
#include "tmux/tmux.h"

namespace kelpyard::tmux {

// Ordered (name, value) pairs; names unique.
using EnvList = std::vector<std::pair<std::string, std::string>>;

// Replaceable parts of a launch. Production leaves every field empty; tests use
// them to stand a fake sidecar in place and to skip attaching a terminal.
struct LaunchSeams {
  // Used in place of the running executable in the sidecar's command line.
  std::optional<std::filesystem::path> sidecar_program;
  // Used in place of tmux_attach.
  std::function<Status(std::string_view session)> attach;
  // Rows of the launcher's terminal, in place of asking the terminal.
  std::optional<std::optional<uint16_t>> terminal_rows;
};

// ---- launcher
Status run_codex(const cli::CodexArgs& args);
Status run_claude(const cli::ClaudeArgs& args);
cli::CodexArgs codex_args_from_claude(const cli::ClaudeArgs& args);
// Fills options that were not given on the command line from config.toml;
// `cli_args` are the process arguments to test for explicit options.
void apply_codex_config_defaults(cli::CodexArgs& args);
void apply_codex_config_defaults(cli::CodexArgs& args, std::span<const std::string> cli_args);
Status run_agent(const cli::CodexArgs& args, const agent::AgentAdapter& adapter, const LaunchSeams& seams = {});
Status run_tmux_new_session(std::string_view session, std::string_view command, const EnvList& environment,
                            const std::filesystem::path& project_dir);
std::string update_aware_agent_command(const agent::AgentAdapter& adapter);
// The one line that names the options of this launch an existing session
// keeps its own values for (`given`: the options on the command line): the
// sidecar's while one runs there, and the agent's command. None when every
// given option is taken.
std::optional<std::string> options_not_taken_note(std::string_view session, bool sidecar_running,
                                                  std::span<const std::string> given);
// Whether a pane's start command (#{pane_start_command}) is the wrapper of
// update_aware_agent_command, whose shell is all tmux names as the pane's
// current command while the agent runs under it.
bool is_agent_wrapper_start_command(std::string_view start_command);

// The first word of the launch command that is not a NAME=VALUE assignment.
std::optional<std::string> launch_program(std::string_view launch_command);
// The sidecar's rows for a requested height and the terminal's rows (none when
// the size can't be read).
uint16_t sidecar_height(uint16_t requested, std::optional<uint16_t> terminal_rows);
// Rows of the terminal on standard input/output/error, if any.
std::optional<uint16_t> terminal_rows();

// ---- sidecar command line and environments
Result<std::string> pane_command_with_height(const cli::CodexArgs& args, uint16_t height,
                                             const agent::AgentAdapter& adapter,
                                             const std::filesystem::path& event_file,
                                             const std::optional<std::filesystem::path>& program = std::nullopt);
EnvList agent_session_env(const agent::AgentAdapter& adapter, const std::filesystem::path& event_file);
Status scrub_agent_session_environment(std::string_view session, const agent::AgentAdapter& adapter,
                                       const EnvList& environment);
EnvList kelpyard_env_overrides();
EnvList agent_env_overrides(std::span<const std::string_view> names);
std::vector<std::string> agent_session_environment_to_scrub(const EnvList& environment);
std::string prefix_command_with_env(const EnvList& environment, std::string_view command);
// The executable as the program word of a command that prefix_command_with_env
// prefixes: `env` takes a word that holds "=" for one more assignment, so such
// a path is started through "sh -c 'exec ...'".
std::string env_program_word(const std::filesystem::path& exe);
void push_env_default(EnvList& list, std::string_view name, std::string_view value);
void upsert_env(EnvList& list, std::string_view name, std::string_view value);
// The Claude Code provider and credential variables, in their fixed order.
std::span<const std::string_view> claude_session_variables();
// "Codex", "Claude Code", or the display name for any other id.
std::string sidecar_agent_name(const agent::AgentAdapter& adapter);

// ---- window configuration and layout repair
// "sleep 0.2\nexec {command}" run by "sh -c".
std::string sidecar_start_wrapper(std::string_view sidecar_command);
Result<std::string> split_kelpyard_pane(std::string_view window_target, std::string_view height,
                                        std::string_view project_dir, std::string_view sidecar_command);
Status configure_kelpyard_window(std::string_view session, uint16_t height, const std::optional<std::string>& pane_id);
Status configure_tmux_session_chrome(std::string_view session);
void enable_mouse_for_session(std::string_view session);
Result<std::string> capture_tmux_pane_excerpt(std::string_view pane_id);
// The excerpt rules applied to captured text.
std::string pane_excerpt_from_text(std::string_view captured);
Status repair_existing_session_layout(std::string_view session, const cli::CodexArgs& args,
                                      const agent::AgentAdapter& adapter, const std::filesystem::path& project_dir,
                                      const std::filesystem::path& event_file, const LaunchSeams& seams = {});
// "compact", "normal", "large" or "full" for a sidecar height.
std::string_view layout_name_for_height(uint16_t height);
// The error of a tmux process that could not be started: `outer`, caused by
// the system error alone.
Error tmux_start_error(Error e, std::string outer);
// A pane's current command names the program's own executable.
bool is_kelpyard_command(std::string_view current_command);

}  // namespace kelpyard::tmux
