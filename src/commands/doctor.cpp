#include "commands/commands.h"

namespace kelpyard::commands {

Status doctor(const cli::DoctorArgs& args) {
  (void)args;
  return fail("`kelpyard doctor` is not built in this version");
}

}  // namespace kelpyard::commands
