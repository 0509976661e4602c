// `kelpyard uninstall`: previews or removes what KelpYard installed.
#include "cli/build.h"
#include "cli/entry.h"
#include "maintenance/uninstall.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

cli::CommandDef node() {
  // None of the three flags conflicts with another, so a dry run can be combined with remove_data
  // or keep_binary to preview exactly that choice.
  return Cmd("uninstall", "Preview or remove KelpYard-managed integrations and files, its tmux keys and the executable itself")
      .args(arg_list(flag("dry_run", "Preview every managed file or integration that would be removed"),
                     flag("remove_data", "Also remove local progress, settings, auth, and support data"),
                     flag("keep_binary", "Remove integrations and PATH entries, but keep the binary")));
}

Result<cli::UninstallArgs> match(const cli::Matches& r) {
  cli::UninstallArgs a;
  a.dry_run = KY_TRY(r.flag("dry_run"));
  a.remove_data = KY_TRY(r.flag("remove_data"));
  a.keep_binary = KY_TRY(r.flag("keep_binary"));
  return a;
}

// The record is unpacked into three bools in a row. The compiler cannot notice a swap, and
// exchanging dry_run and remove_data would turn a preview into a removal, so keep this order equal
// to the parameters of uninstall::run.
Status run(const cli::UninstallArgs& args) { return uninstall::run(args.dry_run, args.remove_data, args.keep_binary); }

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<UninstallArgs>& entry<UninstallArgs>() {
  static constexpr Entry<UninstallArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
