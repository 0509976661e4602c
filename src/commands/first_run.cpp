// `kelpyard` alone, or `kelpyard first-run`: routes first run into the
// configured coding-agent sidecar.
#include "cli/build.h"
#include "cli/entry.h"
#include "setup/first_run.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

cli::CommandDef node() { return Cmd("first-run", "Route first run into the configured coding-agent sidecar").hidden(); }

Result<cli::FirstRunArgs> match(const cli::Matches&) { return cli::FirstRunArgs{}; }

Status run(const cli::FirstRunArgs&) { return first_run::run(); }

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<FirstRunArgs>& entry<FirstRunArgs>() {
  static constexpr Entry<FirstRunArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
