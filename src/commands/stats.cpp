#include "commands/commands.h"
#include "stats.h"
#include "stats_tui.h"

namespace kelpyard::commands {

Status stats(const cli::StatsArgs& args) {
  if (args.command) {
    if (const auto* reset = std::get_if<cli::StatsReset>(&*args.command))
      return ::kelpyard::stats::reset_stats(reset->backup);
    if (std::holds_alternative<cli::StatsTui>(*args.command)) return ::kelpyard::stats::run_tui(args);
  }
  return fail("`kelpyard stats` is not built in this version");
}

}  // namespace kelpyard::commands
