// `kelpyard update`: checks the published release and installs it verified.
#include "cli/build.h"
#include "cli/entry.h"
#include "commands/options.h"
#include "maintenance/update.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

cli::CommandDef node() {
  // check and dry_run are separate flags and may be given together; match copies both without
  // ranking them.
  return Cmd("update", "Check for or install a verified KelpYard release update")
      .args(arg_list(flag("check", "Check availability without changing the installed binary"),
                     flag("json", kJsonHelp),
                     flag("dry_run", "Show the verified update action without replacing the binary")));
}

Result<cli::UpdateArgs> match(const cli::Matches& r) {
  cli::UpdateArgs a;
  a.check = KY_TRY(r.flag("check"));
  a.json = KY_TRY(r.flag("json"));
  a.dry_run = KY_TRY(r.flag("dry_run"));
  return a;
}

// Three bools are passed by position, so swapping two still compiles. Keep the order check, json,
// dry_run in step with update::run.
Status run(const cli::UpdateArgs& a) { return update::run(a.check, a.json, a.dry_run); }

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<UpdateArgs>& entry<UpdateArgs>() {
  static constexpr Entry<UpdateArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
