#include "commands/commands.h"

namespace kelpyard::commands {

Status update(const cli::UpdateArgs& args) {
  (void)args;
  return fail("`kelpyard update` is not built in this version");
}

}  // namespace kelpyard::commands
