// What `main` calls: the dispatch to the parsed command's entry function, and
// the report printed when it fails. Each command lives in its own file here
// (src/commands/<name>.cpp): its node in the tree, its matcher and its entry
// function, which calls into the module that owns the command.
#pragma once

#include <string>

#include "base/error.h"
#include "cli/cli.h"

namespace kelpyard::commands {

// Runs the parsed command line: first-run setup when no subcommand is given.
Status dispatch(const cli::Cli& cli);

// The text `main` prints for a failed command: "Error: " and the message, then
// the "Caused by:" section when the error has causes. Ends with a newline.
std::string error_report(const Error& error);

}  // namespace kelpyard::commands
