#include "commands/commands.h"

namespace kelpyard::commands {

Status first_run() {
  return fail("`kelpyard first-run` is not built in this version");
}

}  // namespace kelpyard::commands
