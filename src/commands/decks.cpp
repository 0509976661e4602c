#include "commands/commands.h"

namespace kelpyard::commands {

Status decks(const cli::DecksArgs& args) {
  (void)args;
  return fail("`kelpyard decks` is not built in this version");
}

}  // namespace kelpyard::commands
