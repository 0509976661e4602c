// `kelpyard uninstall`: removes what the program and its installer put on the
// machine (agent hooks, tmux bindings, the saved default agent, the managed
// PATH blocks, optionally the data directory, then the executable), leaving
// every other setting of the user's as it was. `--dry-run` reports the same
// steps and changes nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelpyard::uninstall {

namespace fs = std::filesystem;

inline constexpr std::string_view kPathBlockStart = "# >>> kelpyard PATH >>>";
inline constexpr std::string_view kPathBlockEnd = "# <<< kelpyard PATH <<<";

Status run(bool dry_run, bool remove_data, bool keep_binary);

// The config text without its top-level `default_agent` lines; nullopt when it
// has none. Every other byte is kept.
std::optional<std::string> without_default_agent(std::string_view text);
// The profile text without the managed PATH block; nullopt when it has none.
// Malformed markers are an error.
Result<std::optional<std::string>> without_path_block(std::string_view text);
// The profiles scanned for PATH blocks, sorted, without duplicates.
Result<std::vector<fs::path>> shell_profiles();

Status clear_default_agent(bool dry_run);
Status remove_path_blocks(bool dry_run);
Status persist_config_edit(const fs::path& config, std::string_view judged, std::string_view new_text);
Status remove_path_block(const fs::path& profile, std::string_view new_text);
Status remove_local_data(bool dry_run);
Status remove_current_binary(bool dry_run);

}  // namespace kelpyard::uninstall
