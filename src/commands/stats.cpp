// `kelpyard stats`: the local stats summary, its reset and its dashboard.
#include "cli/build.h"
#include "cli/entry.h"
#include "stats/report.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

cli::CommandDef node() {
  // The false after the subcommand list lets "stats" run on its own, which is why match tests
  // m.sub instead of calling nested().
  return Cmd("stats", "Print a local stats summary")
      .args(arg_list(u64("last", "Number of recent JSONL records to include in the summary").def_num(50),
                     flag("today", "Include records from today only"),
                     flag("week", "Include records from the last seven days"),
                     choice<cli::ActivityArg>("activity", "Filter to one activity"),
                     flag("json", "Print the summary as JSON")))
      .subs(cmd_list(Cmd("reset", "Reset stats, optionally writing a backup first")
                         .args(arg_list(flag("backup", "Write a timestamped backup before clearing stats"))),
                     Cmd("tui", "Open a lightweight terminal stats dashboard")),
            false);
}

Result<cli::StatsArgs> match(const cli::Matches& m) {
  cli::StatsArgs a;
  // The summary options belong to the parent command and are read from m, also when a subcommand
  // follows. last falls back to 50, its declared default.
  a.last = KY_TRY(m.req<uint64_t>("last"));
  a.today = KY_TRY(m.flag("today"));
  a.week = KY_TRY(m.flag("week"));
  a.activity = KY_TRY(m.opt<cli::ActivityArg>("activity"));
  a.json = KY_TRY(m.flag("json"));
  // Without a subcommand, command keeps its initial value, and that is how a plain summary request
  // looks to print_summary.
  if (m.sub) {
    auto name = m.sub->name();
    if (name == "reset") {
      cli::StatsReset reset;
      // backup is declared on reset, so it has to be read from the nested matches; m does not
      // declare it.
      reset.backup = KY_TRY(m.sub->flag("backup"));
      a.command = reset;
    } else if (name == "tui") {
      a.command = cli::StatsTui{};
    } else {
      // Catches a subcommand added to node but not to this chain.
      return fail(cli::unknown_subcommand(name));
    }
  }
  return a;
}

// `stats reset` and `stats tui` are dispatched inside print_summary.
Status run(const cli::StatsArgs& args) { return stats::print_summary(args); }

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<StatsArgs>& entry<StatsArgs>() {
  static constexpr Entry<StatsArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
