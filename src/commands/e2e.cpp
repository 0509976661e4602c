// `kelpyard e2e`: the self-test driver (src/e2e/).
#include "cli/build.h"
#include "cli/entry.h"
#include "e2e/run.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

// Declares the self-test switches, gathers them into one cli::E2eArgs and leaves the choice of
// checks to e2e::run. The mode flags declare no conflicts with each other, so several can arrive
// set at once and the driver has to cope with combinations.
cli::CommandDef node() {
  return Cmd("e2e", "Run scripted smoke checks used by local E2E verification")
      .args(arg_list(
          flag("tmux", "Run the tmux fake-Codex flow when tmux is available"),
          text("output_dir", "Directory where logs and captures should be written").files(),
          flag("interactive", "Run tmux input-flow checks for typing, quiz, chess, poker, and hook states"),
          flag("user_lab", "Run a first-time-user lab that records captures and friction notes"),
          // The entry itself reports a missing archive or manifest, after its
          // output-directory checks, so the parser does not require them.
          flag("commercial_proof", "Generate the provenance-stamped recommendation, poker, and chess proof pack"),
          path("candidate_archive", "Exact release-candidate archive exercised by --commercial-proof")
              .value_name("PATH")
              .requires_("commercial_proof"),
          path("candidate_manifest", "Release identity manifest paired with --candidate-archive")
              .value_name("PATH")
              .requires_("commercial_proof")));
}

Result<cli::E2eArgs> match(const cli::Matches& r) {
  cli::E2eArgs a;
  a.tmux = KY_TRY(r.flag("tmux"));
  // Read as a string because the node declares it as text, unlike the two candidate files, which
  // are declared with path and read as std::filesystem::path. The type asked for here must follow
  // the kind in node.
  a.output_dir = KY_TRY(r.opt<std::string>("output_dir"));
  a.interactive = KY_TRY(r.flag("interactive"));
  a.user_lab = KY_TRY(r.flag("user_lab"));
  a.commercial_proof = KY_TRY(r.flag("commercial_proof"));
  // The dependency runs one way: giving a candidate file without commercial_proof is refused by
  // the parser, but commercial_proof alone is accepted and leaves both optionals empty.
  a.candidate_archive = KY_TRY(r.opt<std::filesystem::path>("candidate_archive"));
  a.candidate_manifest = KY_TRY(r.opt<std::filesystem::path>("candidate_manifest"));
  return a;
}

Status run(const cli::E2eArgs& args) { return e2e::run(args); }

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<E2eArgs>& entry<E2eArgs>() {
  static constexpr Entry<E2eArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
