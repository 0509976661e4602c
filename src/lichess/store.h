// The game records on disk: one private file per scope, "{scope_id}.json" in
// the store's root ("lichess-games" under the data directory for the sidecar).
// No cache: every call goes to the file system, so the sidecar, a full-screen
// chess window of the same scope and the self-test driver all see the latest
// complete file (writes are atomic renames).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "lichess/state.h"

namespace kelpyard::lichess_state {

struct LichessStateStore {
  fs::path root;

  // Absent when the scope has no file.
  Result<std::optional<LichessGameRecord>> load(std::string_view scope_id) const;
  // Validates, then replaces the scope's file atomically (0600 in a 0700 root).
  Status save(const LichessGameRecord& record) const;
  // True when a file was deleted, false when there was none.
  Result<bool> remove(std::string_view scope_id) const;
};

// Creates the directory with its parents and tightens it to 0700.
Status ensure_private_dir(const fs::path& dir);
// The private atomic write with this module's fixed error texts.
Status atomic_private_write(const fs::path& path, std::string_view bytes);
// Flushes the directory itself, so a rename or removal in it is durable.
Status sync_dir_if_supported(const fs::path& dir);

}  // namespace kelpyard::lichess_state
