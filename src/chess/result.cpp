// A chess session as one result record: puzzle, local-bot game or
// Lichess-AI game.
#include <fmt/format.h>

#include "base/time.h"
#include "base/unicode.h"
#include "chess/session.h"

namespace kelpyard::chess_puzzle {

namespace {

using activity::ActivityResult;
using activity::ChessOutcome;
using activity::ChessPlayerColor;
using activity::ChessResultMode;
using activity::ChessTerminalReason;

// Zero or negative spans give 0. Whole seconds are widened to u128 before the multiplication, so a
// long span cannot overflow, and the remainder is cut rather than rounded: 1.9996 s gives 1000 +
// 999 = 1999.
u128 duration_ms(Clock::duration d) {
  if (d.count() <= 0) return 0;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return u128(uint64_t(secs.count())) * 1000 + u128(uint64_t(nanos.count()) / 1000000);
}

ChessPlayerColor player_color_of(Color c) {
  return c == Color::White ? ChessPlayerColor::White : ChessPlayerColor::Black;
}

const char* lower_color(Color c) { return c == Color::White ? "white" : "black"; }

// An empty list gives nothing instead of an empty string, which lets the callers tell "no moves
// yet" apart and fall back to the typed answer. The moves e4 and e5 give "e4 e5".
std::optional<std::string> joined_moves(const std::vector<std::string>& moves) {
  if (moves.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(moves, " "));
}

// Works in two stages: the fields known at any time come first, then either the running-game
// values with an early return, or the values from the terminal record. A running game leaves the
// outcome and terminal reason unset and keeps the duration that result() filled in.
void fill_local_bot(const ChessSession& s, const LocalBotState& bot, const std::string& answer, ActivityResult& r) {
  r.prompt_id = bot.game_id;
  r.prompt_text = fmt::format("local bot level {} ({}) as {}", bot.level, local_bot_tier_name(bot.level),
                              lower_color(bot.player_color));
  r.answer_text = joined_moves(bot.moves);
  // The typed text stands in just while the game has no moves; once a move is on record the move
  // list is the answer.
  if (!r.answer_text && !answer.empty()) r.answer_text = answer;
  r.attempts = s.attempts;
  r.chess_mode = ChessResultMode::LocalBot;
  r.chess_player_color = player_color_of(bot.player_color);
  r.chess_bot_level = bot.level;
  if (!bot.terminal) {
    r.errors = 0;
    r.score = 0;
    r.chess_ply = bot.moves.size();
    r.chess_moves = bot.moves;
    r.completed = false;
    r.success = false;
    return;
  }
  // From here the terminal record is the source for time, ply and moves. Its elapsed time replaces
  // the value result() took from the clock.
  const LocalBotTerminal& t = *bot.terminal;
  r.duration_ms = t.elapsed_ms;
  const bool win = t.outcome == LocalBotOutcome::PlayerWin;
  // An abort counts as one error, like a loss. A draw has no error but no score or success either,
  // so it is recorded as completed with 0 and 0.
  r.errors = (t.outcome == LocalBotOutcome::PlayerLoss || t.outcome == LocalBotOutcome::Aborted) ? 1 : 0;
  r.score = win ? 1 : 0;
  switch (t.outcome) {
    case LocalBotOutcome::PlayerWin: r.chess_outcome = ChessOutcome::CheckmateWin; break;
    case LocalBotOutcome::PlayerLoss: r.chess_outcome = ChessOutcome::CheckmateLoss; break;
    case LocalBotOutcome::Draw: r.chess_outcome = ChessOutcome::Draw; break;
    case LocalBotOutcome::Aborted: r.chess_outcome = ChessOutcome::Aborted; break;
  }
  switch (t.reason) {
    case LocalBotTerminalReason::Checkmate: r.chess_terminal_reason = ChessTerminalReason::Checkmate; break;
    case LocalBotTerminalReason::Stalemate: r.chess_terminal_reason = ChessTerminalReason::Stalemate; break;
    case LocalBotTerminalReason::Aborted: r.chess_terminal_reason = ChessTerminalReason::Aborted; break;
  }
  r.chess_ply = t.ply;
  r.chess_moves = t.moves;
  r.completed = true;
  r.success = win;
}

// Score and outcome of a Lichess game from its outcome, end reason, phase and
// the number of the player's moves.
std::pair<int64_t, ChessOutcome> lichess_score(LichessAiOutcome outcome, LichessAiEndReason reason,
                                               LichessAiPhase phase, int64_t w) {
  using O = LichessAiOutcome;
  using R = LichessAiEndReason;
  switch (outcome) {
    // The game is still running, so the score is the number of the player's moves so far and the
    // phase picks the outcome. On the player's turn, w = 0 reads as MoveSubmitted and w = 4 as
    // Survived with score 4.
    case O::None:
      switch (phase) {
        case LichessAiPhase::YourMove: return {w, w > 0 ? ChessOutcome::Survived : ChessOutcome::MoveSubmitted};
        case LichessAiPhase::AwaitingReply: return {w, ChessOutcome::WaitingForBot};
        case LichessAiPhase::NeedsAttention: return {w, ChessOutcome::NetworkError};
        case LichessAiPhase::Starting:
        case LichessAiPhase::GameOver: return {w, ChessOutcome::MoveSubmitted};
      }
      return {w, ChessOutcome::MoveSubmitted};
    // A win adds a bonus to the move count: 3 for mate, 2 for resignation or timeout, 1 for other
    // endings. A mate after 20 own moves scores 23.
    case O::PlayerWin:
      switch (reason) {
        case R::Checkmate: return {w + 3, ChessOutcome::CheckmateWin};
        case R::Resignation: return {w + 2, ChessOutcome::ResignationWin};
        case R::Timeout: return {w + 2, ChessOutcome::TimeoutWin};
        case R::Stalemate:
        case R::Draw:
        case R::Other: return {w + 1, ChessOutcome::Survived};
      }
      return {w + 1, ChessOutcome::Survived};
    case O::PlayerLoss:
      // A loss is never recorded as survived, whatever the service's status
      // (cheat, variantEnd, unknownFinish, a name added later): survived
      // counts as a success and keeps the streak. The outcomes have no plain
      // loss; resigned is the loss that names no mate and no clock.
      switch (reason) {
        case R::Checkmate: return {w, ChessOutcome::CheckmateLoss};
        case R::Resignation: return {w, ChessOutcome::ResignationLoss};
        case R::Timeout: return {w, ChessOutcome::TimeoutLoss};
        case R::Stalemate:
        case R::Draw:
        case R::Other: return {w, ChessOutcome::Resigned};
      }
      return {w, ChessOutcome::Resigned};
    case O::Draw: return {w, ChessOutcome::Draw};
    // The one outcome that discards the moves already made: an aborted game scores 0 whatever w
    // is.
    case O::Aborted: return {0, ChessOutcome::Aborted};
    case O::Unknown: return {w, reason == R::Resignation ? ChessOutcome::Resigned : ChessOutcome::Survived};
  }
  return {w, ChessOutcome::Survived};
}

// Once a terminal snapshot exists, its moves, outcome, reason, ply and times take precedence over
// the live state. Level, phase and the board in the prompt text still come from the live state.
void fill_lichess(const ChessSession& s, const LichessAiState& st, const std::string& answer, ActivityResult& r) {
  const LichessTerminalSnapshot* snap = st.terminal ? &*st.terminal : nullptr;
  const std::vector<std::string>& moves = snap ? snap->moves : st.moves;
  const LichessAiOutcome outcome = snap ? snap->outcome : st.outcome;
  const LichessAiEndReason reason = snap ? snap->reason : st.reason;

  // The colour may stay unknown. Then w stays 0, the prompt says "random" and chess_player_color
  // is left unset.
  std::optional<Color> player;
  if (snap && snap->player_color)
    player = snap->player_color;
  else
    player = st.player_color();
  uint64_t w = 0;
  // Counts the player's own moves in a list that starts with White's first move. White gets the
  // odd one: 7 entries are 4 moves for White and 3 for Black.
  if (player) w = *player == Color::White ? moves.size() / 2 + moves.size() % 2 : moves.size() / 2;

  // The identifier falls back step by step, from the snapshot's game to the live state's game to
  // the session's puzzle, so that a game without an id yet still gets a prompt id.
  if (snap && snap->game_id)
    r.prompt_id = *snap->game_id;
  else if (st.game_id)
    r.prompt_id = *st.game_id;
  else
    r.prompt_id = s.puzzle.id;
  r.prompt_text = fmt::format("lichess ai level {} as {} | status {} | {}", st.level,
                              player ? lower_color(*player) : "random",
                              snap ? snap->remote_status : st.remote_status, st.board.fen());
  r.answer_text = joined_moves(moves);
  if (!r.answer_text && !answer.empty()) r.answer_text = answer;

  uint64_t c = s.attempts;
  if (snap) {
    // A finished game carries the snapshot's own timestamp and duration instead of the values
    // result() computed for the moment of the call, so a later call does not shift them.
    r.ts_unix = snap->as_of_unix_s;
    r.duration_ms = snap->elapsed_ms;
    c = snap->attempts;
  }
  // The attempt count is never below the number of the player's moves: a stored count of 2 with 5
  // moves played gives 5.
  r.attempts = std::max(c, w);
  r.errors = outcome == LichessAiOutcome::PlayerLoss ? 1 : 0;
  r.chess_mode = ChessResultMode::LichessAi;
  if (player) r.chess_player_color = player_color_of(*player);
  r.chess_ply = snap ? snap->ply : st.moves.size();
  r.chess_bot_level = st.level;
  r.chess_moves = moves;

  const auto [score, chess_outcome] = lichess_score(outcome, reason, st.phase, int64_t(w));
  r.score = score;
  r.chess_outcome = chess_outcome;

  // Just mate, stalemate and abort have a terminal reason here. Endings by resignation or timeout
  // leave the field unset and are told apart by chess_outcome alone.
  if (snap) {
    if ((snap->outcome == LichessAiOutcome::PlayerWin || snap->outcome == LichessAiOutcome::PlayerLoss) &&
        snap->reason == LichessAiEndReason::Checkmate)
      r.chess_terminal_reason = ChessTerminalReason::Checkmate;
    else if (snap->outcome == LichessAiOutcome::Draw && snap->reason == LichessAiEndReason::Stalemate)
      r.chess_terminal_reason = ChessTerminalReason::Stalemate;
    else if (snap->outcome == LichessAiOutcome::Aborted)
      r.chess_terminal_reason = ChessTerminalReason::Aborted;
  }
  // Completion follows the outcome, not the presence of a snapshot, so a live state that already
  // holds an outcome counts as completed too.
  r.completed = outcome != LichessAiOutcome::None;
  r.success = outcome == LichessAiOutcome::PlayerWin;
}

void fill_puzzle(const ChessSession& s, const std::string& answer, ActivityResult& r) {
  r.prompt_id = s.puzzle.id;
  // The FEN is parsed just to learn the side to move. If it does not parse, the prompt names
  // white.
  auto start = Position::from_fen(s.puzzle.fen);
  const bool black = start && start->side_to_move() == Color::Black;
  r.prompt_text = fmt::format("{} to move: {}", black ? "black" : "white", s.puzzle.fen);
  // After at least one attempt the answer is set even when it is empty; with no attempt and no
  // text it stays unset.
  if (!answer.empty() || s.attempts > 0) r.answer_text = answer;
  // An unsolved puzzle reads as failed with one error even while it is still open; the completed
  // field, taken from s.finished, separates the two cases.
  r.errors = s.solved ? 0 : 1;
  r.attempts = s.attempts;
  r.score = s.solved ? 1 : 0;
  r.chess_mode = ChessResultMode::Puzzle;
  r.chess_outcome = s.solved ? ChessOutcome::PuzzleSolved : ChessOutcome::PuzzleFailed;
  r.chess_ply = s.solution_ply;
  r.completed = s.finished;
  r.success = s.solved;
}

}  // namespace

activity::ActivityResult ChessSession::result() const { return result(Clock::now(), time::now_unix()); }

// The shared fields must be set before the mode-specific fill, because the game modes overwrite
// the duration, and a finished Lichess game the timestamp as well.
activity::ActivityResult ChessSession::result(Clock::time_point now, int64_t now_unix) const {
  ActivityResult r;
  r.activity = activity::ActivityKind::Chess;
  r.local_only = false;
  // A negative time cast to uint64_t would wrap to a huge value, so anything not above zero
  // becomes 0.
  r.ts_unix = now_unix > 0 ? uint64_t(now_unix) : 0;
  r.duration_ms = duration_ms(elapsed(now));

  std::string answer = unicode::trim(input);
  // Input that is blank after trimming falls back to the last submitted move, so the answer
  // survives the clearing of the input.
  if (answer.empty() && last_submitted) answer = *last_submitted;

  // The order sets the priority: a local bot game wins over a Lichess game, and the puzzle applies
  // when neither is present.
  if (local_bot)
    fill_local_bot(*this, *local_bot, answer, r);
  else if (lichess)
    fill_lichess(*this, *lichess, answer, r);
  else
    fill_puzzle(*this, answer, r);
  return r;
}

}  // namespace kelpyard::chess_puzzle
