#include "commands/commands.h"
#include "setup/first_run.h"

namespace kelpyard::commands {

Status first_run() {
  return kelpyard::first_run::run();
}

}  // namespace kelpyard::commands
