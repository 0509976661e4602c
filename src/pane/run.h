// `kelpyard pane`: checks the options, then prints a smoke snapshot without
// touching the terminal's modes, or takes the terminal over, runs the pane and
// gives the terminal back in reverse order on every way out.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "cli/cli.h"

namespace kelpyard::pane {

Status run(const cli::PaneArgs& args);

}  // namespace kelpyard::pane
