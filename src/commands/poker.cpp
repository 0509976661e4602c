// `kelpyard poker`: table and player profiles.
#include "cli/build.h"
#include "cli/entry.h"
#include "poker/profiles/command.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

// Each subcommand owns its argument list, so validate, import and migrate can all use the id
// "path" without clashing. Whether that argument is marked required decides how match reads it:
// req for show, import and migrate, opt for validate.
cli::CommandDef node() {
  return Cmd("poker", "Manage poker table and player profiles")
      .subs(cmd_list(Cmd("init", "Create sample poker profile files if they do not already exist"),
                     Cmd("list", "List poker table profiles in the profile directory"),
                     Cmd("show", "Print a poker table profile by name or path")
                         .args(arg_list(positional("profile", cli::ValueKind::Text, "Profile name or JSON path")
                                            .required()
                                            .files())),
                     Cmd("validate", "Validate one profile file or the poker profile directory")
                         .args(arg_list(positional("path", cli::ValueKind::Text,
                                                   "Optional profile file or directory. Defaults to the poker profile "
                                                   "directory")
                                            .files())),
                     Cmd("import", "Import a validated table profile JSON file")
                         .args(arg_list(positional("path", cli::ValueKind::Text, "Poker profile JSON file to import")
                                            .required()
                                            .files(),
                                        flag("force", "Atomically replace an installed profile with the same canonical id"))),
                     Cmd("migrate", "Convert a legacy or v1 profile into canonical schema v1 JSON")
                         .args(arg_list(positional("path", cli::ValueKind::Text,
                                                   "Legacy or v1 poker profile JSON file to canonicalize")
                                            .required()
                                            .files(),
                                        text("out", "Output directory for the canonical profile file")
                                            .required()
                                            .files()))),
            true);
}

// Works on the nested matches, not on m, because the arguments are declared on the subcommands.
// For "poker import a.json --force" the name is "import", path becomes "a.json" and force becomes
// true, and the result is a PokerArgs holding a PokerImport.
Result<cli::PokerArgs> match(const cli::Matches& m) {
  const cli::Matches* s = KY_TRY(m.nested());
  auto name = s->name();
  // init and list take no arguments, so the type of the empty record is all that tells poker::run
  // which one was asked for.
  if (name == "init") return cli::PokerArgs{cli::PokerInit{}};
  if (name == "list") return cli::PokerArgs{cli::PokerList{}};
  if (name == "show") {
    cli::PokerShow v;
    v.profile = KY_TRY(s->req<std::string>("profile"));
    return cli::PokerArgs{v};
  }
  if (name == "validate") {
    cli::PokerValidate v;
    // The path may be missing here. The empty value is passed on as it is, and the fallback to the
    // profile directory named in the help text is not applied at this point.
    v.path = KY_TRY(s->opt<std::string>("path"));
    return cli::PokerArgs{v};
  }
  if (name == "import") {
    cli::PokerImport v;
    v.path = KY_TRY(s->req<std::string>("path"));
    v.force = KY_TRY(s->flag("force"));
    return cli::PokerArgs{v};
  }
  if (name == "migrate") {
    cli::PokerMigrate v;
    v.path = KY_TRY(s->req<std::string>("path"));
    // out is a named option but is marked required like the positional path, so it too is read
    // with req and migrate has no implied output directory.
    v.out = KY_TRY(s->req<std::string>("out"));
    return cli::PokerArgs{v};
  }
  // Reached when a subcommand declared in node has no branch above, so a new one needs a
  // declaration, a record type and a branch.
  return fail(cli::unknown_subcommand(name));
}

Status run(const cli::PokerArgs& args) { return poker::run(args); }

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<PokerArgs>& entry<PokerArgs>() {
  static constexpr Entry<PokerArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
