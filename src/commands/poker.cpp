#include "commands/commands.h"
#include "poker/profiles/command.h"

namespace kelpyard::commands {

Status poker(const cli::PokerArgs& args) { return kelpyard::poker::run(args); }

}  // namespace kelpyard::commands
