// `kelpyard package`: install instructions and shell completion scripts.
#include "cli/build.h"
#include "cli/entry.h"
#include "setup/package.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

cli::CommandDef node() {
  // The id "completions" is what match looks up, and ShellArg has to be the type on both sides.
  return Cmd("package", "Print install and shell integration instructions")
      .args(arg_list(choice<cli::ShellArg>("completions", "Shell to print completions for")));
}

Result<cli::PackageArgs> match(const cli::Matches& r) {
  cli::PackageArgs a;
  // No default is declared, so without the option the field stays empty and package::run can tell
  // a plain call from a request for a script.
  a.completions = KY_TRY(r.opt<cli::ShellArg>("completions"));
  return a;
}

Status run(const cli::PackageArgs& args) { return package::run(args); }

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<PackageArgs>& entry<PackageArgs>() {
  // The constant has static storage, so the returned reference stays valid after the call.
  static constexpr Entry<PackageArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
