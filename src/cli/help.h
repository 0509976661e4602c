// Help and usage text rendered from the command table.
#pragma once

#include <string>
#include <string_view>

#include "cli/table.h"

namespace kelpyard::cli {

// `prefix` is the program name followed by the command path, as typed in usage
// lines ("kelpyard stats reset").
// "kelpyard stats [OPTIONS] [COMMAND]" (without the "Usage: " label).
std::string usage_text(const CommandDef& cmd, std::string_view prefix);

// The whole help page. The long form (for --help and the help subcommand) puts
// each argument on its own lines with its long help and value descriptions; it
// differs from the short form only for commands that have such texts.
std::string help_text(const CommandDef& cmd, std::string_view prefix, bool is_root, bool long_form);

// Whether any visible argument of the command has a long help or described values.
bool has_long_help(const CommandDef& cmd);

}  // namespace kelpyard::cli
