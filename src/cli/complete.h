// Shell-completion scripts generated from the command table: the same names,
// values and order the parser uses.
#pragma once

#include <string>
#include <string_view>

#include "cli/table.h"

namespace kelpyard::cli {

// The whole script for one shell, completing the program `bin`.
std::string completion_script(ShellArg shell, const CommandDef& root, std::string_view bin);

std::string bash_completion(const CommandDef& root, std::string_view bin);
std::string zsh_completion(const CommandDef& root, std::string_view bin);
std::string fish_completion(const CommandDef& root, std::string_view bin);
std::string powershell_completion(const CommandDef& root, std::string_view bin);

}  // namespace kelpyard::cli
