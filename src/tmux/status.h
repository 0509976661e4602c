// `kelpyard status`: whether the project's agent session runs and has its
// sidecar pane, and how to attach to it or start it. Inspects tmux only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/cli.h"

namespace kelpyard::tmux {

struct SessionStatus {
  std::string session;
  std::string agent_id;
  std::string agent_name;
  std::string command;  // attach command when the session exists, else the start command
  std::optional<std::string> agent_command;
  std::optional<std::string> kelpyard_pane_id;
  std::optional<std::string> project_dir;
  uint64_t pane_count = 0;
  std::optional<uint16_t> kelpyard_height;
  bool exists = false;
};

Status run_status(const cli::StatusArgs& args);
Result<SessionStatus> inspect_session_status(const cli::StatusArgs& args);
std::string format_session_status(const SessionStatus& status, bool json);
std::string json_option_string(const std::optional<std::string>& text);
std::string json_escape(std::string_view text);

}  // namespace kelpyard::tmux
