#include "commands/commands.h"

namespace kelpyard::commands {

Status lichess(const cli::LichessArgs& args) {
  (void)args;
  return fail("`kelpyard lichess` is not built in this version");
}

}  // namespace kelpyard::commands
