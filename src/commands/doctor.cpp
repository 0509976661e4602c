#include "commands/commands.h"
#include "doctor.h"

namespace kelpyard::commands {

Status doctor(const cli::DoctorArgs& args) { return kelpyard::doctor::run(args); }

}  // namespace kelpyard::commands
