#include "commands/commands.h"

namespace kelpyard::commands {

Status poker(const cli::PokerArgs& args) {
  (void)args;
  return fail("`kelpyard poker` is not built in this version");
}

}  // namespace kelpyard::commands
