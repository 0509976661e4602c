// The `poker` subcommand and the profile catalog of the data directory.
#pragma once
#include <filesystem>
#include "base/error.h"
#include "cli/cli.h"
#include "poker/profiles/profiles.h"

namespace kelpyard::poker {

// "poker" under the data directory.
Result<std::filesystem::path> profile_catalog_dir();
// The catalog of the data directory, loaded afresh.
Result<poker_profiles::PokerCatalog> profile_catalog();
// Runs one `poker` operation, printing its report on standard output.
Status run(const cli::PokerArgs& args);

}  // namespace kelpyard::poker
