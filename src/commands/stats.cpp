#include "commands/commands.h"
#include "stats_report.h"

namespace kelpyard::commands {

Status stats(const cli::StatsArgs& args) { return kelpyard::stats::print_summary(args); }

}  // namespace kelpyard::commands
