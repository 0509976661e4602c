#include "commands/commands.h"

namespace kelpyard::commands {

Status chess(const cli::ChessArgs& args) {
  (void)args;
  return fail("`kelpyard chess` is not built in this version");
}

}  // namespace kelpyard::commands
