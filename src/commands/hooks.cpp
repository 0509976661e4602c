#include "commands/commands.h"
#include "hooks/hooks.h"

namespace kelpyard::commands {

Status hooks(const cli::HooksArgs& args) { return hooks::print_instructions(args); }

}  // namespace kelpyard::commands
