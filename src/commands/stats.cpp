#include "commands/commands.h"
#include "stats/report.h"

namespace kelpyard::commands {

// `stats reset` and `stats tui` are dispatched inside print_summary.
Status stats(const cli::StatsArgs& args) { return kelpyard::stats::print_summary(args); }

}  // namespace kelpyard::commands
