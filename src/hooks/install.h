// Installing and removing the program's hooks in one agent's settings.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "hooks/hooks.h"

namespace kelpyard::hooks {

namespace fs = std::filesystem;

struct InstallOutcome {
  std::optional<fs::path> backup;
  bool hooks_disabled = false;
};

// "hooks.json" in the Codex settings directory or "settings.json" in the
// Claude Code one. An empty settings directory is refused.
Result<fs::path> user_hooks_path(Agent agent);
// Refuses a development build (dev_build::reason); the message says which rule
// matched and names `retry_command` with --allow-dev-path as the way round.
Status ensure_stable_executable(const fs::path& exe, bool allow_dev_path, std::string_view retry_command);
// The path of the running executable: the path it was started from, also
// after an update has replaced the file there.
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

}  // namespace kelpyard::hooks
