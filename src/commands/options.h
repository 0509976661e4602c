// Option sets, matchers and help texts that more than one command shares:
// `codex` and `claude` take the same launcher options; `teachback` and `mcp`
// read the same repository options.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/cli.h"
#include "cli/entry.h"
#include "cli/table.h"

namespace kelpyard::commands {

inline constexpr std::string_view kJsonHelp = "Print stable machine-readable JSON";
inline constexpr std::string_view kAllowDevPathHelp = "Permit installing hooks that point at a development build path";

// The launcher options; they differ in the launch command option, the long
// help of --pane-height and the quiz deck default.
std::vector<cli::ArgDef> launcher_args(bool codex);

// The drill options the sidecar and both launchers share.
Status match_drill(const cli::Matches& r, cli::DrillArgs& a);
// The launcher options into either record; the launch command is filled by the caller.
Status match_launcher(const cli::Matches& r, cli::AgentLaunchArgs& a);

// --root, and --root with --input.
std::vector<cli::ArgDef> repository_args();
std::vector<cli::ArgDef> input_args();
Result<cli::TeachbackRepositoryArgs> match_repository(const cli::Matches& r);
Result<cli::TeachbackInputArgs> match_input(const cli::Matches& r);

}  // namespace kelpyard::commands
