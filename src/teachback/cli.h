// The `teachback` command: the four teach-back operations from the command
// line, each printing its report as pretty JSON.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"
#include "cli/cli.h"
#include "teachback/teachback.h"

namespace kelpyard::teachback_cli {

inline constexpr size_t kInputLimit = 262144;

Status run(const cli::TeachbackArgs& args);
Result<std::filesystem::path> resolve_root(const std::optional<std::filesystem::path>& root);
Result<teachback::CapsuleBatch> read_batch(const std::filesystem::path& input);

}  // namespace kelpyard::teachback_cli
