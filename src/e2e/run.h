// `kelpyard e2e`: the self-test entry. Chooses and prepares the output
// directory, isolates the run (scratch data directory, private tmux server),
// runs the modes and ends every run with the privacy scan of its artifacts.
#pragma once

#include "base/error.h"
#include "cli/cli.h"

namespace kelpyard::e2e {

Status run(const cli::E2eArgs& args);

}  // namespace kelpyard::e2e
