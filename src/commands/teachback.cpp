// `kelpyard teachback` (alias `teach`): private codebase quizzes from the
// agent's teaching capsules.
#include "cli/build.h"
#include "cli/entry.h"
#include "commands/options.h"
#include "teachback/cli.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

cli::CommandDef node() {
  // request and status take the repository root alone, while validate and submit also take an
  // input file. match pairs each name with the matcher for the same option set, so moving a
  // subcommand from one set to the other means changing both functions.
  return Cmd("teachback", "Build private codebase quizzes from coding-agent teaching capsules")
      .aliases({"teach"})
      .subs(cmd_list(Cmd("request", "Get a bounded teaching request and capsule schema for this repository")
                         .args(repository_args()),
                     Cmd("validate", "Validate teaching capsules without storing them").args(input_args()),
                     Cmd("submit", "Validate, store, and compile teaching capsules into a local quiz pack")
                         .args(input_args()),
                     Cmd("status", "Show fresh and stale capsule counts for this repository").args(repository_args())),
            true);
}

Result<cli::TeachbackArgs> match(const cli::Matches& m) {
  const cli::Matches* s = KY_TRY(m.nested());
  auto name = s->name();
  // validate and submit carry the same fields, as do request and status, so the wrapper type is
  // what tells teachback_cli::run which action was chosen. KY_TRY sits inside the braces: if the
  // matcher fails, match returns the error and no record is built.
  if (name == "request") return cli::TeachbackArgs{cli::TeachbackRequest{KY_TRY(match_repository(*s))}};
  if (name == "validate") return cli::TeachbackArgs{cli::TeachbackValidate{KY_TRY(match_input(*s))}};
  if (name == "submit") return cli::TeachbackArgs{cli::TeachbackSubmit{KY_TRY(match_input(*s))}};
  if (name == "status") return cli::TeachbackArgs{cli::TeachbackStatus{KY_TRY(match_repository(*s))}};
  return fail(cli::unknown_subcommand(name));
}

Status run(const cli::TeachbackArgs& args) { return teachback_cli::run(args); }

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<TeachbackArgs>& entry<TeachbackArgs>() {
  static constexpr Entry<TeachbackArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
