// Where things live on disk: the data directory and the agents' settings
// directories. Only names paths: creates, checks and caches nothing, and reads
// the environment afresh on every call.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "base/path_text.h"

namespace kelpyard::storage {

// KELPYARD_DATA_DIR when set, valid UTF-8 and not blank (exactly as set);
// otherwise $HOME/.codex/kelpyard for both agents.
Result<std::filesystem::path> data_dir();
// The same, written into `out` without allocating; false when there is none
// (HOME unset).
bool write_data_dir(PathText& out);
// CODEX_HOME when set and valid UTF-8 (even empty); otherwise $HOME/.codex.
Result<std::filesystem::path> user_codex_dir();
// CLAUDE_CONFIG_DIR when set, valid UTF-8 and not blank; otherwise $HOME/.claude.
Result<std::filesystem::path> user_claude_dir();
// data_dir/lichess_token.
Result<std::filesystem::path> lichess_token_path();
// data_dir/corpus/public-domain-books.
Result<std::filesystem::path> public_domain_books_dir();

}  // namespace kelpyard::storage
