#include "commands/commands.h"

namespace kelpyard::commands {

Status hooks(const cli::HooksArgs& args) {
  (void)args;
  return fail("`kelpyard hooks` is not built in this version");
}

}  // namespace kelpyard::commands
