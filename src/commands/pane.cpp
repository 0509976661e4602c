// `kelpyard pane`: the sidecar, playable on its own in any terminal.
#include "cli/build.h"
#include "cli/entry.h"
#include "commands/options.h"
#include "pane/run.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

using cli::ActivityArg, cli::ChessModeArg, cli::ChessPiecesArg, cli::LichessColorArg, cli::PaneStartArg,
    cli::PokerModeArg, cli::QuizDeckArg, cli::TypingDeckArg;

// The drill options are declared again here instead of being taken from launcher_args because help
// texts and some defaults differ: activity starts as Typing here but as Recommended in a launcher.
// The ids and value types still have to agree with launcher_args, since match_drill reads the
// options of both.
cli::CommandDef node() {
  // poker_table and poker_profile_file name each other as conflicts, so the rule is stated on both
  // options and a rename of either id touches two declarations. wait_aware is hidden, yet match
  // reads it like any other flag.
  return Cmd("pane", "Run the interactive KelpYard activity pane")
      .args(arg_list(
          choice<PaneStartArg>("start_screen", "Initial surface shown by the pane: activity or Browse")
              .def_enum(PaneStartArg::Activity),
          choice<ActivityArg>("activity", "Activity to open, or recommended to use the local recommendation policy")
              .def_enum(ActivityArg::Typing),
          u64("max_seconds", "Maximum seconds before the current prompt times out").def_num(30),
          flag("no_stats", "Disable local JSONL stats recording"),
          text("prompt", "Use a custom prompt instead of the selected typing deck"),
          text("deck_file", "Load typing prompts from a JSON deck file").files(),
          choice<TypingDeckArg>("deck", "Typing prompt deck to use when --activity typing")
              .def_enum(TypingDeckArg::PublicDomain),
          text("quiz_file", "Load quiz questions from a JSON deck file").files(),
          choice<QuizDeckArg>("quiz_deck", "Quiz deck to use when --activity quiz").def_enum(QuizDeckArg::Codex),
          text("chess_file", "Load chess tactics from a JSON puzzle pack").files(),
          choice<ChessModeArg>("chess_mode",
                               "Chess experience to run: offline puzzles, a local bot, or live Lichess AI")
              .def_enum(ChessModeArg::Puzzle),
          choice<ChessPiecesArg>("chess_pieces", "Chess piece rendering style").def_enum(ChessPiecesArg::Auto),
          u8("bot_level", "Local bot level from 1-8 when --chess-mode bot").def_num(4),
          u8("lichess_level", "Lichess AI level from 1-8 when --chess-mode lichess-ai").def_num(4),
          choice<LichessColorArg>("lichess_color", "Player color for live Lichess AI games")
              .def_enum(LichessColorArg::White),
          text("poker_table", "Poker table profile name when --activity poker or mixed")
              .conflicts("poker_profile_file"),
          choice<PokerModeArg>("poker_mode", "Poker trainer mode when --activity poker or mixed"),
          text("poker_profile_file", "Load a poker table profile from a JSON file").conflicts("poker_table").files(),
          flag("smoke", "Enable compact one-line rendering for automated terminal captures"),
          flag("wait_aware", "React to Codex lifecycle hook events").hidden()));
}

Result<cli::PaneArgs> match(const cli::Matches& r) {
  cli::PaneArgs a;
  a.start_screen = KY_TRY(r.req<PaneStartArg>("start_screen"));
  // PaneArgs is passed as a DrillArgs reference, which fills the shared fields in place. The
  // remaining reads cover just what the pane adds. The order of the reads matters only for which
  // error is reported when several values are bad.
  KY_TRY_VOID(match_drill(r, a));
  // Declared as u64 with default 30, so req finds 30 when the option is not given.
  a.max_seconds = KY_TRY(r.req<uint64_t>("max_seconds"));
  a.no_stats = KY_TRY(r.flag("no_stats"));
  // Left empty when the option is absent, so a prompt that was not given differs from one given as
  // empty text.
  a.prompt = KY_TRY(r.opt<std::string>("prompt"));
  a.smoke = KY_TRY(r.flag("smoke"));
  a.wait_aware = KY_TRY(r.flag("wait_aware"));
  return a;
}

// Parsing is finished at this point; the pane receives one complete record and its Status becomes
// the result of the command.
Status run(const cli::PaneArgs& args) { return pane::run(args); }

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<PaneArgs>& entry<PaneArgs>() {
  static constexpr Entry<PaneArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
