#include "hooks/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/time.h"
#include "base/unicode.h"
#include "core/config.h"
#include "core/dev_build.h"
#include "core/storage.h"
#include "core/telemetry.h"
#include "hooks/detail.h"
#include "hooks/event_file.h"
#include "hooks/merge.h"
#include "hooks/rewrite.h"

namespace kelpyard::hooks {

using unicode::ascii_lower;
using detail::disabled_warning;
using detail::fail_os;
using detail::path_text;
using detail::print;
using detail::print_raw;

Result<fs::path> user_hooks_path(Agent agent) {
  fs::path dir = KY_TRY(agent == Agent::claude ? storage::user_claude_dir() : storage::user_codex_dir());
  // An empty directory would put the file in whatever directory we run in.
  if (dir.empty())
    return failf("the {} settings directory is empty; set {} to a directory or unset it", agent_word(agent),
                 agent == Agent::claude ? "CLAUDE_CONFIG_DIR" : "CODEX_HOME");
  return dir / (agent == Agent::claude ? "settings.json" : "hooks.json");
}

Status ensure_stable_executable(const fs::path& exe, bool allow_dev_path, std::string_view retry_command) {
  if (allow_dev_path) return {};
  auto why = dev_build::reason(exe);
  if (!why) return {};
  // Name a command that takes the flag: first-run setup, for one, has none.
  return failf("refusing to install hooks pointing at development executable {} ({}). Install KelpYard first ({}), "
               "or run `{} --allow-dev-path` for local testing.",
               exe.string(), *why, dev_build::kInstallHint, retry_command);
}

Result<fs::path> current_executable() {
  fs::path p = KY_TRY(process::executable_path());
  std::error_code ec;
  // Once an update has put a new executable at the path this process was
  // started from, the kernel names the old one "{path} (deleted)"; the path
  // itself is what runs now.
  constexpr std::string_view kDeleted = " (deleted)";
  const std::string& text = p.native();
  if (text.ends_with(kDeleted) && !fs::exists(fs::symlink_status(p, ec)))
    return fs::path(text.substr(0, text.size() - kDeleted.size()));
  return p;
}

namespace {

// What a dry run shows: the "hooks" member exactly as the write would write
// it (the user's own handlers kept). The settings' other members, which the
// write leaves as they are, are not shown: they may hold credentials (an
// agent's "env").
std::string preview_document(const json::Value& merged) {
  json::Value doc = json::Value::object();
  doc["hooks"] = merged.at("hooks");
  return written_form(doc);
}


// Reads the path's metadata without following a final link: false when
// nothing is there.
Result<bool> settings_file_present(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return fail_os(errno, fmt::format("failed to inspect {}", path.string()));
}

// Remembers the agent as the default for the next start.
Status remember_default_agent(Agent agent) {
  // The file's own values, without environment overrides: an override must
  // not be written back as the user's choice.
  return config::update([&](config::KelpyardConfig& cfg) -> Status {
    cfg.default_agent = agent == Agent::claude ? cli::AgentArg::Claude : cli::AgentArg::Codex;
    return {};
  });
}

}  // namespace

Result<InstallOutcome> install_hooks_to_path(const fs::path& user_facing, const fs::path& exe, Agent agent,
                                             bool dry_run, std::FILE* out) {
  // The settings hold text: a path that is not UTF-8 would come out with
  // replacement characters, naming no file, and every hook would fail.
  if (!unicode::is_valid_utf8(exe.native()))
    return failf("the path of the KelpYard executable, {}, is not valid UTF-8, so the hooks could not name it. Move "
                 "KelpYard to a folder whose path is valid UTF-8, then run the command again.",
                 path_text(exe));
  fs::path resolved = KY_TRY(resolved_config_path(user_facing));
  auto [bytes_as_read, root] = KY_TRY(read_hooks_file(resolved));
  std::string exe_text = path_text(exe);
  remove_kelpyard_hooks(root);
  KY_TRY_VOID(merge_kelpyard_hooks(root, exe_text, agent));
  InstallOutcome outcome;
  outcome.hooks_disabled = hooks_disabled(root);
  if (dry_run) {
    print_raw(out, preview_document(root));
    return outcome;
  }
  outcome.backup = KY_TRY(write_hooks_file(resolved, root, true, bytes_as_read, user_facing));
  return outcome;
}

Status install_agent(Agent agent, bool dry_run, bool allow_dev_path, std::FILE* out) {
  fs::path exe = KY_TRY_CTX(current_executable(), "failed to resolve current kelpyard executable");
  KY_TRY_VOID(ensure_stable_executable(exe, allow_dev_path,
                                       agent == Agent::claude ? "kelpyard init claude" : "kelpyard init codex"));
  fs::path path = KY_TRY(user_hooks_path(agent));
  InstallOutcome outcome = KY_TRY(install_hooks_to_path(path, exe, agent, dry_run, out));
  if (outcome.hooks_disabled) print(out, disabled_warning(agent));
  bool claude = agent == Agent::claude;
  if (dry_run) {
    print(out, claude ? "Dry run only. No Claude Code settings were written.\n" : "Dry run only. No hooks were written.\n");
    return {};
  }
  if (outcome.backup)
    print(out, claude ? fmt::format("Backed up Claude Code settings to {}\n", outcome.backup->string())
                      : fmt::format("Backed up hooks to {}\n", outcome.backup->string()));
  print(out, fmt::format("Installed KelpYard {} hooks into {}\n", agent_word(agent), path.string()));
  print(out, claude ? "Next: start Claude Code and run /hooks to review the hook definitions.\n"
                    : "Next: start Codex and run /hooks to review and trust the new hook definitions.\n");
  std::fflush(out);
  KY_TRY_VOID(remember_default_agent(agent));
  // Best effort: a telemetry failure must not fail the install.
  (void)telemetry::record_milestone_once("setup_ready", telemetry::properties({{"agent", std::string(agent_id(agent))}}));
  return {};
}

Status uninstall_agent_hooks(Agent agent, bool dry_run, std::FILE* out) {
  fs::path path = KY_TRY(user_hooks_path(agent));
  if (!KY_TRY(settings_file_present(path))) {
    print(out, fmt::format("No {} settings file exists at {}\n", agent_word(agent), path.string()));
    return {};
  }
  fs::path resolved = KY_TRY(resolved_config_path(path));
  auto [bytes_as_read, root] = KY_TRY(read_hooks_file(resolved));
  size_t count = count_kelpyard_handlers(root);
  remove_kelpyard_hooks(root);
  if (dry_run) {
    print(out, fmt::format("Dry run: would remove {} KelpYard-managed hook handler(s) from {}.\n", count, path.string()));
    print(out, fmt::format("Dry run only. No {} settings were written.\n", agent_word(agent)));
    return {};
  }
  auto backup = KY_TRY(write_hooks_file(resolved, root, true, bytes_as_read, path));
  if (backup) print(out, fmt::format("Backed up {} settings to {}\n", agent_word(agent), backup->string()));
  print(out, fmt::format("Removed KelpYard hooks from {}\n", path.string()));
  return {};
}

Result<bool> agent_hooks_ready(Agent agent) {
  fs::path path = KY_TRY(user_hooks_path(agent));
  if (!KY_TRY(settings_file_present(path))) return false;
  fs::path resolved = KY_TRY(resolved_config_path(path));
  auto [bytes_as_read, root] = KY_TRY(read_hooks_file(resolved));
  if (hooks_disabled(root)) return false;
  if (!root.is_object()) return false;
  auto hooks = root.find("hooks");
  if (hooks == root.end() || !hooks->is_object()) return false;
  for (auto event : lifecycle_events(agent)) {
    auto groups = hooks->find(std::string(event));
    if (groups == hooks->end() || !groups->is_array() || groups->empty()) return false;
    bool found = false;
    for (const auto& group : *groups) {
      if (!group.is_object()) continue;
      auto list = group.find("hooks");
      if (list == group.end() || !list->is_array()) continue;
      for (const auto& handler : *list) found = found || handler_is_kelpyard(handler);
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace kelpyard::hooks
