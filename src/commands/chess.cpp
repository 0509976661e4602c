// `kelpyard chess`: validates and imports tactic puzzle packs.
#include "chess/command.h"
#include "cli/build.h"
#include "cli/entry.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

// Declares the two puzzle-pack commands, converts their matches into a cli::ChessArgs record and
// forwards it to chess_puzzle::run. No puzzle file is opened here: the paths travel as plain
// strings until run hands them over. Values are looked up by the ids declared in node, so the two
// functions must agree on them.
cli::CommandDef node() {
  // The paths are of kind Text, so match reads them as std::string, and files() separately marks
  // them as naming files for shell completion.
  return Cmd("chess", "Manage chess tactic puzzle packs")
      .subs(cmd_list(
                Cmd("validate", "Validate a chess tactic puzzle pack")
                    .args(arg_list(positional("path", cli::ValueKind::Text, "Puzzle pack JSON file to validate")
                                       .required()
                                       .files())),
                Cmd("import-lichess", "Convert a Lichess puzzle CSV export into a KelpYard puzzle pack")
                    .args(arg_list(
                        positional("csv_path", cli::ValueKind::Text,
                                   "Lichess puzzle CSV file, usually decompressed from lichess_db_puzzle.csv.zst")
                            .required()
                            .files(),
                        text("out", "Output KelpYard JSON puzzle pack").required().files(),
                        u64("max_user_moves", "Maximum number of user moves in a puzzle solution").def_num(3),
                        u64("limit", "Maximum puzzles to write").def_num(1000)))),
            true);
}

Result<cli::ChessArgs> match(const cli::Matches& m) {
  const cli::Matches* s = KY_TRY(m.nested());
  auto name = s->name();
  if (name == "validate") {
    cli::ChessValidate v;
    v.path = KY_TRY(s->req<std::string>("path"));
    return cli::ChessArgs{v};
  }
  if (name == "import-lichess") {
    cli::ChessImportLichess v;
    v.csv_path = KY_TRY(s->req<std::string>("csv_path"));
    v.out = KY_TRY(s->req<std::string>("out"));
    // Both limits have defaults, so req finds a value even when the options are omitted: 3 user
    // moves and 1000 puzzles.
    v.max_user_moves = KY_TRY(s->req<uint64_t>("max_user_moves"));
    v.limit = KY_TRY(s->req<uint64_t>("limit"));
    return cli::ChessArgs{v};
  }
  return fail(cli::unknown_subcommand(name));
}

Status run(const cli::ChessArgs& args) { return chess_puzzle::run(args); }

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<ChessArgs>& entry<ChessArgs>() {
  // Static storage keeps the returned reference valid after the call, and constexpr means the
  // table needs no start-up initialisation.
  static constexpr Entry<ChessArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
