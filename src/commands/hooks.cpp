// `kelpyard hooks` (hidden): Codex hook snippets, and merging them into the
// hooks file.
#include "cli/build.h"
#include "cli/entry.h"
#include "commands/options.h"
#include "hooks/hooks.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

// Describes a command that works both alone and with a nested install or uninstall, and gathers
// either form into one cli::HooksArgs. The false passed to subs makes the nested command optional,
// so match has to handle its absence, and an empty command in the record stands for the bare form.
cli::CommandDef node() {
  return Cmd("hooks", "Print Codex hook config snippets for wait-aware integration")
      .hidden()
      .args(arg_list(flag("json", "Print JSON that can be placed in ~/.codex/hooks.json")))
      .subs(cmd_list(Cmd("install", "Merge KelpYard hooks into ~/.codex/hooks.json")
                         .args(arg_list(flag("user", "Install into the current user's ~/.codex/hooks.json"),
                                        flag("dry_run", "Print the intended change without writing"),
                                        flag("allow_dev_path", kAllowDevPathHelp))),
                     Cmd("uninstall", "Remove KelpYard-managed hooks from ~/.codex/hooks.json")
                         .args(arg_list(flag("user", "Uninstall from the current user's ~/.codex/hooks.json"),
                                        flag("dry_run", "Print the intended change without writing")))),
            false);
}

Result<cli::HooksArgs> match(const cli::Matches& m) {
  cli::HooksArgs a;
  a.json = KY_TRY(m.flag("json"));
  // Tests sub directly instead of calling nested() as the commands with a mandatory subcommand do,
  // because a missing one is valid here.
  if (m.sub) {
    const cli::Matches& s = *m.sub;
    auto name = s.name();
    if (name == "install") {
      cli::HooksInstall v;
      v.user = KY_TRY(s.flag("user"));
      v.dry_run = KY_TRY(s.flag("dry_run"));
      // Uninstall declares no such flag, so this id may be read in the install branch only.
      v.allow_dev_path = KY_TRY(s.flag("allow_dev_path"));
      a.command = v;
    } else if (name == "uninstall") {
      cli::HooksUninstall v;
      v.user = KY_TRY(s.flag("user"));
      v.dry_run = KY_TRY(s.flag("dry_run"));
      a.command = v;
    } else {
      return fail(cli::unknown_subcommand(name));
    }
  }
  return a;
}

// Despite its name, print_instructions receives install and uninstall requests as well, since
// nothing here branches on the command.
Status run(const cli::HooksArgs& args) { return hooks::print_instructions(args); }

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<HooksArgs>& entry<HooksArgs>() {
  static constexpr Entry<HooksArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
