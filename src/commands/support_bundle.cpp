// `kelpyard support-bundle`: a local support artifact; nothing is uploaded.
#include "cli/build.h"
#include "cli/entry.h"
#include "maintenance/support_bundle.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

cli::CommandDef node() {
  // preview and explain_redactions are not declared as conflicting, so both may be given. Standard
  // output then starts with prose, as the help text says, and a script that wants plain JSON
  // should pass preview alone.
  return Cmd("support-bundle", "Create or preview a local support artifact; no upload is performed")
      .args(arg_list(
          choice<cli::AgentArg>("agent", "Coding-agent integration to include in diagnostics")
              .def_enum(cli::AgentArg::Codex),
          flag("preview", "Print the bundle JSON to stdout instead of writing a file; review this before sharing"),
          flag("explain_redactions",
               "Print what the support bundle includes and excludes. With --preview, prose is printed before JSON"),
          text("output_dir", "Directory where the support bundle JSON should be written").files()));
}

Result<cli::SupportBundleArgs> match(const cli::Matches& r) {
  cli::SupportBundleArgs a;
  a.agent = KY_TRY(r.req<cli::AgentArg>("agent"));
  // Both flags are copied as given; what they mean together is settled in support::run.
  a.preview = KY_TRY(r.flag("preview"));
  a.explain_redactions = KY_TRY(r.flag("explain_redactions"));
  // With no default declared, the field is empty when the user names no directory, and the place
  // to write is chosen later.
  a.output_dir = KY_TRY(r.opt<std::string>("output_dir"));
  return a;
}

Status run(const cli::SupportBundleArgs& args) { return support::run(args); }

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<SupportBundleArgs>& entry<SupportBundleArgs>() {
  static constexpr Entry<SupportBundleArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
