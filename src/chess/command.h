// `kelpyard chess`: puzzle pack validation and the Lichess puzzle CSV import.
#pragma once

#include <iosfwd>
#include <string>

#include "base/error.h"
#include "cli/cli.h"

namespace kelpyard::chess_puzzle {

Status run_validate(const std::string& path, std::ostream& out);
Status run_import_lichess(const cli::ChessImportLichessArgs& args, std::ostream& out);
// The `chess` subcommand.
Status run(const cli::ChessArgs& args);

}  // namespace kelpyard::chess_puzzle
