// The guarded rewrite of the agents' settings files: they belong to the user,
// so links are followed, the old file is backed up, and a file that changed
// since it was read is never overwritten.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json_fwd.h"
#include "hooks/hooks.h"

namespace kelpyard::hooks {

namespace fs = std::filesystem;

// A settings file as read: its bytes (absent when there was no file), which
// guard the later rewrite, and its document. A pair, read with a structured
// binding, so this header needs only the JSON type's name.
using HooksDocument = std::pair<std::optional<std::string>, json::Value>;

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

}  // namespace kelpyard::hooks
