#include "commands/commands.h"
#include "teachback/cli.h"

namespace kelpyard::commands {

Status teachback(const cli::TeachbackArgs& args) { return teachback_cli::run(args); }

}  // namespace kelpyard::commands
