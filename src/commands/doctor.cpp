#include "commands/commands.h"
#include "maintenance/doctor.h"

namespace kelpyard::commands {

Status doctor(const cli::DoctorArgs& args) { return kelpyard::doctor::run(args); }

}  // namespace kelpyard::commands
