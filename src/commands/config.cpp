#include "commands/commands.h"
#include "config.h"

namespace kelpyard::commands {

Status config(const cli::ConfigArgs& args) { return ::kelpyard::config::run(args); }

}  // namespace kelpyard::commands
