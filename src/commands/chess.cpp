#include "chess/command.h"
#include "commands/commands.h"

namespace kelpyard::commands {

Status chess(const cli::ChessArgs& args) { return chess_puzzle::run(args); }

}  // namespace kelpyard::commands
