// `kelpyard package`: the install text, or a shell-completion script generated
// from the command table.
#pragma once

#include <string>

#include "base/error.h"
#include "cli/cli.h"

namespace kelpyard::package {

// The install text, 31 lines, each ending in a newline. The addresses are the
// build's installer settings.
std::string install_text(std::string_view installer_base, std::string_view codex_installer);

// Prints the install text, or the completion script for the chosen shell, to
// standard output.
Status run(cli::PackageArgs args);

}  // namespace kelpyard::package
