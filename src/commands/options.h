// Option sets, matchers and help texts that more than one command shares:
// `codex` and `claude` take the same launcher options; `teachback` and `mcp`
// read the same repository options.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/cli.h"
#include "cli/entry.h"
#include "cli/table.h"

namespace kelpyard::commands {

inline constexpr std::string_view kJsonHelp = "Print stable machine-readable JSON";
inline constexpr std::string_view kAllowDevPathHelp = "Permit installing hooks that point at a development build path";

// The launcher options; they differ in the launch command option, the long
// help of --pane-height and the quiz deck default.
std::vector<cli::ArgDef> launcher_args(bool codex);

// The launcher options into either record; the launch command is filled by the caller.
template <typename Rec>
Status match_launcher(const cli::Matches& r, Rec& a) {
  a.session = KY_TRY(r.opt<std::string>("session"));
  a.pane_height = KY_TRY(r.req<uint16_t>("pane_height"));
  a.reuse_session = KY_TRY(r.flag("reuse_session"));
  a.fresh_session = KY_TRY(r.flag("fresh_session"));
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

// --root, and --root with --input.
std::vector<cli::ArgDef> repository_args();
std::vector<cli::ArgDef> input_args();
Result<cli::TeachbackRepositoryArgs> match_repository(const cli::Matches& r);
Result<cli::TeachbackInputArgs> match_input(const cli::Matches& r);

}  // namespace kelpyard::commands
