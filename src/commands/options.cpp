/*
 * Declares the options that several commands share and copies their parsed values into the
 * argument records. The declaring functions and the match functions meet only through the option
 * ids, which are plain strings, so both sides have to change together. A launcher is read in two
 * steps: match_launcher takes the session and pane options, then hands the same record to
 * match_drill for the rest. The matchers stop at the first error and return it.
 */
#include "commands/options.h"

#include "cli/build.h"

namespace kelpyard::commands {

using namespace cli::build;
using cli::ActivityArg, cli::ChessModeArg, cli::ChessPiecesArg, cli::LichessColorArg, cli::PokerModeArg,
    cli::QuizDeckArg, cli::TypingDeckArg;

// With codex true the list holds codex_command with default "codex" and the Codex quiz deck; with
// false it holds claude_command with default "claude" and the Git deck. The launch option's id
// differs between the two, so match_launcher cannot read it under one name.
std::vector<cli::ArgDef> launcher_args(bool codex) {
  Arg launch = codex ? text("codex_command", "Command used to launch official Codex").def("codex")
                     : text("claude_command", "Command used to launch Claude Code").def("claude");
  Arg height = u16("pane_height", "Target height of the KelpYard bottom pane in terminal rows").def_num(10);
  // The result of long_help is dropped, so this relies on the call changing height itself; height
  // is moved into the list further down.
  if (codex)
    std::move(height).long_help(
        "Target height of the KelpYard bottom pane in terminal rows.\n\n"
        "On short terminals, `kelpyard codex` caps this height to keep the official Codex pane usable.");
  // The order here is the order of the returned list. The ids from activity down to
  // poker_profile_file are also declared by the pane command, and match_drill reads both sets, so
  // a new drill option belongs in all three places.
  return arg_list(
      text("session", "tmux session name to create or attach")
          .long_help("tmux session name to create or attach.\n\n"
                     "Defaults to a stable project-scoped name derived from the current directory."),
      std::move(launch), std::move(height),
      flag("reuse_session", "Attach to an existing session if it already exists").def("true").conflicts("fresh_session"),
      flag("fresh_session", "Refuse to attach when the session already exists"),
      choice<ActivityArg>("activity", "Fixed activity, or recommended to choose the best short drill for each wait")
          .def_enum(ActivityArg::Recommended),
      choice<TypingDeckArg>("deck", "Typing prompt deck passed to the sidecar pane")
          .def_enum(TypingDeckArg::PublicDomain),
      text("deck_file", "Typing deck JSON file passed to the sidecar pane").files(),
      choice<QuizDeckArg>("quiz_deck", "Quiz deck passed to the sidecar pane")
          .def_enum(codex ? QuizDeckArg::Codex : QuizDeckArg::Git),
      text("quiz_file", "Quiz deck JSON file passed to the sidecar pane").files(),
      text("chess_file", "Chess puzzle-pack JSON file passed to the sidecar pane").files(),
      choice<ChessModeArg>("chess_mode", "Chess experience passed to the sidecar pane").def_enum(ChessModeArg::Puzzle),
      choice<ChessPiecesArg>("chess_pieces", "Chess piece rendering style passed to the sidecar pane")
          .def_enum(ChessPiecesArg::Auto),
      u8("bot_level", "Local bot level from 1-8 passed to the sidecar pane").def_num(4),
      u8("lichess_level", "Lichess AI level from 1-8 passed to the sidecar pane").def_num(4),
      choice<LichessColorArg>("lichess_color", "Player color passed to the sidecar pane for live Lichess AI games")
          .def_enum(LichessColorArg::White),
      text("poker_table", "Poker table profile name passed to the sidecar pane").conflicts("poker_profile_file"),
      choice<PokerModeArg>("poker_mode", "Poker trainer mode passed to the sidecar pane"),
      text("poker_profile_file", "Poker table profile JSON file passed to the sidecar pane")
          .conflicts("poker_table")
          .files());
}

std::vector<cli::ArgDef> repository_args() {
  return arg_list(path("root", "Repository root. Defaults to the current working directory"));
}

std::vector<cli::ArgDef> input_args() {
  // The default "-" lets match_input use req when --input is left out. It travels on as an
  // ordinary path, and nothing in this source gives it a meaning.
  return arg_list(path("root", "Repository root. Defaults to the current working directory"),
                  path("input", "Capsule JSON file, or '-' to read JSON from stdin").def("-"));
}

Result<cli::TeachbackRepositoryArgs> match_repository(const cli::Matches& r) {
  cli::TeachbackRepositoryArgs a;
  // root has no default, so leaving it out gives an empty value here and the current directory is
  // not filled in at this stage.
  a.root = KY_TRY(r.opt<std::filesystem::path>("root"));
  return a;
}

Result<cli::TeachbackInputArgs> match_input(const cli::Matches& r) {
  cli::TeachbackInputArgs a;
  a.root = KY_TRY(r.opt<std::filesystem::path>("root"));
  a.input = KY_TRY(r.req<std::filesystem::path>("input"));
  return a;
}

// Fills the caller's record in place, so after an error the fields read earlier are already set
// and the record should be dropped.
Status match_drill(const cli::Matches& r, cli::DrillArgs& a) {
  // Options read with req have a default in both launcher_args and the pane command; those read
  // with opt have none. Dropping a default on either side means changing the call here as well.
  a.activity = KY_TRY(r.req<cli::ActivityArg>("activity"));
  a.deck = KY_TRY(r.req<cli::TypingDeckArg>("deck"));
  a.deck_file = KY_TRY(r.opt<std::string>("deck_file"));
  a.quiz_deck = KY_TRY(r.req<cli::QuizDeckArg>("quiz_deck"));
  a.quiz_file = KY_TRY(r.opt<std::string>("quiz_file"));
  a.chess_file = KY_TRY(r.opt<std::string>("chess_file"));
  a.chess_mode = KY_TRY(r.req<cli::ChessModeArg>("chess_mode"));
  a.chess_pieces = KY_TRY(r.req<cli::ChessPiecesArg>("chess_pieces"));
  a.bot_level = KY_TRY(r.req<uint8_t>("bot_level"));
  a.lichess_level = KY_TRY(r.req<uint8_t>("lichess_level"));
  a.lichess_color = KY_TRY(r.req<cli::LichessColorArg>("lichess_color"));
  a.poker_table = KY_TRY(r.opt<std::string>("poker_table"));
  a.poker_mode = KY_TRY(r.opt<cli::PokerModeArg>("poker_mode"));
  a.poker_profile_file = KY_TRY(r.opt<std::string>("poker_profile_file"));
  return {};
}

Status match_launcher(const cli::Matches& r, cli::AgentLaunchArgs& a) {
  a.session = KY_TRY(r.opt<std::string>("session"));
  a.pane_height = KY_TRY(r.req<uint16_t>("pane_height"));
  a.reuse_session = KY_TRY(r.flag("reuse_session"));
  a.fresh_session = KY_TRY(r.flag("fresh_session"));
  // The launch record is passed as a DrillArgs reference, so the drill fields land directly in it
  // with no copy back.
  return match_drill(r, a);
}

}  // namespace kelpyard::commands
