#include "commands/commands.h"
#include "core/config.h"

namespace kelpyard::commands {

Status config(const cli::ConfigArgs& args) { return ::kelpyard::config::run(args); }

}  // namespace kelpyard::commands
