// `kelpyard doctor`: checks the local setup.
#include "cli/build.h"
#include "cli/entry.h"
#include "commands/options.h"
#include "maintenance/doctor.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

// Declares the options of the setup check, copies them into a flat cli::DoctorArgs and passes that
// to doctor::run. There are no nested commands, so match reads straight from the top-level
// matches.
cli::CommandDef node() {
  return Cmd("doctor", "Check local setup for a KelpYard coding-agent sidecar")
      .args(arg_list(flag("product", "Run checks that matter for binary-distributed product installs"),
                     choice<cli::AgentArg>("agent", "Coding-agent integration to diagnose").def_enum(cli::AgentArg::Codex),
                     flag("e2e", "Also run a short fake-agent tmux layout smoke check when possible"),
                     flag("json", kJsonHelp)));
}

Result<cli::DoctorArgs> match(const cli::Matches& r) {
  cli::DoctorArgs a;
  a.product = KY_TRY(r.flag("product"));
  // The agent defaults to Codex in node, so req succeeds when the option is omitted.
  a.agent = KY_TRY(r.req<cli::AgentArg>("agent"));
  a.e2e = KY_TRY(r.flag("e2e"));
  // dispatch also reads this field, to decide whether an early failure is reported as JSON on
  // standard output.
  a.json = KY_TRY(r.flag("json"));
  return a;
}

Status run(const cli::DoctorArgs& args) { return doctor::run(args); }

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<DoctorArgs>& entry<DoctorArgs>() {
  static constexpr Entry<DoctorArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
