// The Lichess-AI side of a chess session: the game runs at the service, and
// the session mirrors what the sidecar's Lichess runtime reads back from it.
#include <algorithm>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/time.h"
#include "chess/detail.h"
#include "chess/session.h"
#include "base/unicode.h"

namespace kelpyard::chess_puzzle {

namespace {

using detail::kStartFen;

// File 4, rank 1, both counted from zero.
constexpr SquareCoord kE2{4, 1};

// An outcome of None means the game goes on, and the reason then carries no meaning. Each other
// outcome, Unknown included, ends the session's game.
struct EndJudgement {
  LichessAiOutcome outcome = LichessAiOutcome::None;
  LichessAiEndReason reason = LichessAiEndReason::Other;
};

EndJudgement judge_end(const Position& board, std::string_view status, std::optional<Color> player,
                       std::optional<Color> winner) {
  using O = LichessAiOutcome;
  using R = LichessAiEndReason;
  // The board is asked before the service's status word, so a mate or stalemate ends the game even
  // while the status still reads "started".
  const GameStatus on_board = board.status();
  if (on_board == GameStatus::Checkmate) {
    if (!player) return {O::Unknown, R::Checkmate};
    // The side to move on a mated board is the one that was mated.
    return {board.side_to_move() == *player ? O::PlayerLoss : O::PlayerWin, R::Checkmate};
  }
  if (on_board == GameStatus::Stalemate) return {O::Draw, R::Stalemate};
  if (lichess_status_in_play(status)) return {O::None, R::Other};
  // This function takes player before winner, judge_lichess_status takes winner before player.
  // Both have the same type, so a swap would compile and turn some results round.
  const LichessStatusEnd end = judge_lichess_status(status, winner, player);
  return {end.outcome, end.reason};
}

std::string end_text(const EndJudgement& end, std::string_view status) {
  using O = LichessAiOutcome;
  using R = LichessAiEndReason;
  switch (end.outcome) {
    case O::PlayerWin:
      if (end.reason == R::Checkmate) return "you won by checkmate";
      if (end.reason == R::Resignation) return "opponent resigned";
      if (end.reason == R::Other) return fmt::format("you won ({})", status);
      return fmt::format("you won by {}", lichess_end_reason_text(end.reason));
    case O::PlayerLoss:
      if (end.reason == R::Checkmate) return "checkmated";
      if (end.reason == R::Resignation) return "resigned";
      // The service's own word for an end without a named reason (cheat,
      // variantEnd, ...): "lost by finished" would say nothing.
      if (end.reason == R::Other) return fmt::format("lost ({})", status);
      return fmt::format("lost by {}", lichess_end_reason_text(end.reason));
    case O::Draw: return std::string(lichess_end_reason_text(end.reason));
    case O::Aborted: return "aborted";
    case O::Unknown:
    case O::None: break;
  }
  // Reached when the result cannot be told from the player's side. The service's word is shown,
  // except "started", which would be odd for an ended game: a mate found on the board with no
  // known player colour gives the reason text instead.
  std::string s = status.empty() ? std::string("started") : std::string(status);
  if (s == "started") return std::string(lichess_end_reason_text(end.reason));
  return s;
}

std::optional<std::pair<SquareCoord, SquareCoord>> last_move_of(const std::vector<std::string>& moves) {
  if (moves.empty()) return std::nullopt;
  auto coords = move_coords_from_uci(moves.back());
  if (!coords) return std::nullopt;
  return *coords;
}

u128 elapsed_ms_since(Clock::time_point started) {
  auto d = Clock::now() - started;
  if (d.count() <= 0) return 0;
  // Whole seconds and the rest are converted apart: 2.5 s becomes 2 * 1000 + 500 = 2500. A start
  // that lies in the future has already returned 0 above, so the unsigned casts see no negative
  // count.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return u128(uint64_t(secs.count())) * 1000 + u128(uint64_t(nanos.count()) / 1000000);
}

uint64_t unix_seconds_now() {
  const int64_t s = time::now_unix();
  // A clock before 1970 gives 0 instead of wrapping to a huge unsigned value.
  return s > 0 ? uint64_t(s) : 0;
}

// The position after the service's moves from the start; none when one of
// them does not read.
std::optional<Position> replay_moves(const std::vector<std::string>& moves) {
  // Dereferenced unchecked because the FEN is a constant of the program, not input.
  Position board = *Position::from_fen(kStartFen);
  for (const std::string& text : moves) {
    // Each text is read against the board left by the moves before it, so the order of the list
    // matters and one bad entry voids the whole replay.
    auto m = parse_move(board, text);
    if (!m) return std::nullopt;
    board.play_unchecked(*m);
  }
  return board;
}

// The player's move sent before this read and not yet in the service's list
// (which held `known_before` moves then) is played on top of it again and
// stays pending. False when it no longer fits the board.
bool replay_pending_move(LichessAiState& l, const std::string& pending, size_t known_before) {
  const size_t n = known_before;
  // The session's own list already ended with the pending move, so its place is index n - 1. With
  // "e2e4" pending and n = 1, a service list of e2e4, e7e5 confirms it at index 0; an empty list
  // does not, and the move is played again below.
  const bool confirmed = n >= 1 && l.moves.size() > n - 1 && l.moves[n - 1] == pending;
  // The caller has cleared pending_uci already, so returning here leaves the move confirmed.
  if (confirmed) return true;
  l.pending_uci = pending;
  auto m = parse_move(l.board, pending);
  if (!m) return false;
  l.board.play_unchecked(*m);
  l.moves.push_back(pending);
  return true;
}

// A game still running: whose move it is, on the phase and the status line.
void show_running_game(ChessSession& s, std::optional<Color> player, bool keep_entry) {
  LichessAiState& l = *s.lichess;
  s.finished = false;
  s.solved = false;
  s.view.reveal_solution = false;
  if (auto c = first_side_to_move_piece(l.board); c && !keep_entry) s.view.cursor = *c;
  // Tested before the side to move, because the pending move has already been played on the
  // mirrored board though the service has not listed it yet.
  if (l.pending_uci) {
    l.phase = LichessAiPhase::AwaitingReply;
    // Without a known colour the turn is taken to be the player's, so moves can still be entered.
    s.status = "Lichess AI | move pending confirmation | resume work";
  } else if (!player || l.board.side_to_move() == *player) {
    l.phase = LichessAiPhase::YourMove;
    s.status = "Lichess AI | your move | type SAN/UCI or use cursor";
  } else {
    l.phase = LichessAiPhase::AwaitingReply;
    s.status = "Lichess AI | bot thinking | resume work";
  }
}

// A game that ended: its terminal snapshot taken once, the session finished.
void finish_game(ChessSession& s, const EndJudgement& end, std::optional<Color> player, u128 elapsed_ms,
                 uint64_t as_of_unix_s) {
  LichessAiState& l = *s.lichess;
  LichessTerminalSnapshot t;
  t.elapsed_ms = elapsed_ms;
  t.as_of_unix_s = as_of_unix_s;
  t.remote_status = l.remote_status;
  t.moves = l.moves;
  t.game_id = l.game_id;
  t.ply = l.moves.size();
  t.attempts = s.attempts;
  t.outcome = end.outcome;
  t.reason = end.reason;
  t.player_color = player;
  // On a mated board the side not to move won, whatever the service said.
  if (l.board.status() == GameStatus::Checkmate)
    t.winner = l.board.side_to_move() == Color::White ? Color::Black : Color::White;
  else
    t.winner = l.winner;
  // Once this is set, apply_lichess_snapshot_with_timing returns at once, so later reads cannot
  // alter the finished game. It must be filled after the board, moves and status have been
  // updated.
  l.terminal = std::move(t);
  l.phase = LichessAiPhase::GameOver;
  s.finished = true;
  // Draws, aborted games and unknown results finish the session without solving it.
  s.solved = end.outcome == LichessAiOutcome::PlayerWin;
  s.view.reveal_solution = true;
  s.status = fmt::format("Lichess game over | {} | n next | r retry", end_text(end, l.remote_status));
}

}  // namespace

std::string normalized_lichess_status(std::string_view remote_status) {
  return unicode::ascii_lower(strings::trim_white_space(remote_status));
}

bool lichess_status_in_play(std::string_view remote_status) {
  const std::string s = normalized_lichess_status(remote_status);
  // An empty status counts as in play, so a read that lacks one does not end the game.
  return s.empty() || s == "created" || s == "started" || s == "not_started";
}

LichessStatusEnd judge_lichess_status(std::string_view remote_status, std::optional<Color> winner,
                                      std::optional<Color> player) {
  using O = LichessAiOutcome;
  using R = LichessAiEndReason;
  // Without both colours the result is Unknown, but the reason is kept. For "resign" with White as
  // winner and the player Black, this gives PlayerLoss and Resignation.
  auto by_winner = [&](R reason) -> LichessStatusEnd {
    if (!winner || !player) return {O::Unknown, reason};
    return {*winner == *player ? O::PlayerWin : O::PlayerLoss, reason};
  };
  // Statuses still in play are not filtered here: "started" would fall through to the last return.
  // judge_end calls lichess_status_in_play first for that reason.
  const std::string s = normalized_lichess_status(remote_status);
  if (s == "mate") return by_winner(R::Checkmate);
  if (s == "resign") return by_winner(R::Resignation);
  if (s == "timeout" || s == "outoftime") return by_winner(R::Timeout);
  if (s == "draw" || s == "insufficientmaterialclaim") return {O::Draw, R::Draw};
  if (s == "stalemate") return {O::Draw, R::Stalemate};
  if (s == "aborted" || s == "nostart") return {O::Aborted, R::Other};
  // "cheat", "variantend", "unknownfinish" and names the service adds later.
  return by_winner(R::Other);
}

ChessSession ChessSession::with_lichess_ai(ChessPiecesArg piece_style, LichessColorArg requested_color, uint8_t level) {
  Position start;
  // The session model is built around a puzzle, so the game gets one that holds the start position
  // and has no solution.
  MatePuzzle puzzle{
      "lichess_ai", start.fen(),  "White",          "", "Play a move, then return on the next pause for the AI reply.",
      {},           std::nullopt, {"lichess", "ai"}};
  ChessSession s = with_options(std::move(puzzle), ChessMode::lichess_ai, piece_style);
  s.status = fmt::format("Lichess AI level {} | waiting to start | run kelpyard lichess login", level);
  LichessAiState state;
  state.board = start;
  state.remote_status = "created";
  state.level = std::clamp<uint8_t>(level, 1, 8);
  // While the phase is Starting, the first snapshot is never taken for a repeat, even though its
  // empty move list equals the one held here. That way it always sets up the turn and the cursor.
  state.phase = LichessAiPhase::Starting;
  state.requested_color = requested_color;
  s.lichess = std::move(state);
  // Any request other than Black shows White's side until a snapshot brings the assigned colour.
  s.view.player_black = requested_color == LichessColorArg::Black;
  s.view.flipped = s.view.player_black;
  s.view.cursor = kE2;
  return s;
}

void ChessSession::apply_lichess_snapshot_with_timing(std::optional<std::string> game_id,
                                                      std::vector<std::string> moves, std::string_view remote_status,
                                                      std::optional<Color> player_color, std::optional<Color> winner,
                                                      u128 elapsed_ms, uint64_t as_of_unix_s) {
  // Does nothing in a session without a Lichess game or after the game has ended.
  if (!lichess || lichess->terminal) return;
  LichessAiState& l = *lichess;
  // Set before the moves are checked: the link did answer, even if its list turns out not to read.
  l.link = LichessAiLink::Ok;
  if (player_color) {
    l.assigned_color = player_color;
    view.player_black = *player_color == Color::Black;
    view.flipped = view.player_black;
  }
  // A missing id keeps the known one, while the winner below is overwritten even by none.
  if (game_id) l.game_id = std::move(game_id);
  l.winner = winner;
  // The pending move and the old move count are taken before both fields are replaced;
  // replay_pending_move needs them to find out whether the service has the move.
  const std::optional<std::string> pending = l.pending_uci;
  const size_t n = l.moves.size();
  // The same position again (a poll, or the stream repeating what is known)
  // leaves the move the player is typing or has picked up where it is.
  const bool same_position = !pending && moves == l.moves && l.phase != LichessAiPhase::Starting;

  // Replayed into a separate board first. If the list does not read, the old board, moves and
  // pending move stay as they were and only the phase and status line report it.
  std::optional<Position> board = replay_moves(moves);
  if (!board) {
    l.phase = LichessAiPhase::NeedsAttention;
    status = "Lichess error: bad remote move list";
    return;
  }
  l.board = *board;
  l.moves = std::move(moves);
  std::string_view trimmed = strings::trim_white_space(remote_status);
  l.remote_status = trimmed.empty() ? std::string("started") : std::string(trimmed);
  // Cleared for now; replay_pending_move sets it again if the service does not list the move yet.
  l.pending_uci.reset();

  const std::optional<Color> player = l.player_color();
  // Judged on the service's own moves, before a pending one is added, so an unconfirmed move
  // cannot end the game by itself.
  const EndJudgement end = judge_end(l.board, l.remote_status, player, winner);
  l.outcome = end.outcome;
  l.reason = end.reason;

  // replay_pending_move changes the board and the list, so it has to stay last in this condition:
  // on an ended game the pending move is dropped, not replayed.
  if (pending && end.outcome == LichessAiOutcome::None && !replay_pending_move(l, *pending, n)) {
    l.phase = LichessAiPhase::NeedsAttention;
    status = "Lichess reconcile conflict | r Retry | b Back | o Offline";
    return;
  }

  const bool keep_entry = same_position && end.outcome == LichessAiOutcome::None;
  if (!keep_entry) {
    input.clear();
    view.selected.reset();
    view.legal_targets.clear();
    view.pending_promotion.reset();
    view.move_entry = false;
  }
  // Taken after the replay, so a pending move is the one marked.
  view.last_move = last_move_of(l.moves);

  if (end.outcome == LichessAiOutcome::None)
    show_running_game(*this, player, keep_entry);
  else
    finish_game(*this, end, player, elapsed_ms, as_of_unix_s);
}

Status ChessSession::restore_lichess_game(std::optional<std::string> game_id, std::vector<std::string> moves,
                                          std::string_view remote_status, std::optional<Color> assigned_color,
                                          std::optional<std::string> pending_uci) {
  // Goes through the same path as a live read. No winner is passed, so a stored status such as
  // "resign" ends the game as Unknown, while a mate on the board is still judged fully when the
  // colour is known.
  apply_lichess_snapshot_with_timing(std::move(game_id), std::move(moves), remote_status, assigned_color, std::nullopt,
                                     elapsed_ms_since(started_at), unix_seconds_now());
  if (lichess && lichess->phase == LichessAiPhase::NeedsAttention)
    return fail("persisted Lichess game has an invalid move list");
  if (!pending_uci) return {};
  if (!lichess) return fail("not a Lichess AI session");
  LichessAiState& l = *lichess;
  // The stored game is over, so a leftover pending move has no use.
  if (l.outcome != LichessAiOutcome::None) return {};
  // The stored list already ends with the pending move. Playing it again would fail or add it
  // twice, so it is only marked as unconfirmed.
  if (!l.moves.empty() && l.moves.back() == *pending_uci) {
    l.pending_uci = pending_uci;
    l.phase = LichessAiPhase::AwaitingReply;
    status = "Lichess AI | move pending confirmation | Retry | Back";
    return {};
  }
  const std::optional<Color> player = l.player_color();
  // Skipped when the colour is unknown, since the turn cannot be checked then.
  if (player && l.board.side_to_move() != *player) return fail("persisted pending move is not on the player's turn");
  auto m = parse_move(l.board, *pending_uci);
  if (!m) return std::unexpected(std::move(m.error()).context("persisted pending Lichess move is illegal"));
  l.board.play_unchecked(*m);
  // Listed as the last move, where the next snapshot looks for it to confirm it.
  l.moves.push_back(*pending_uci);
  l.pending_uci = pending_uci;
  l.phase = LichessAiPhase::AwaitingReply;
  finished = false;
  solved = false;
  view.reveal_solution = false;
  view.last_move = last_move_of(l.moves);
  if (auto c = first_side_to_move_piece(l.board)) view.cursor = *c;
  status = "Lichess AI | restored pending move | Retry | Back | Offline";
  return {};
}

void ChessSession::set_lichess_retry_status(std::string_view message) {
  status = fmt::format("Lichess retrying: {}", message);
  // Only the link changes. The phase, board and pending move stay, and the next snapshot accepted
  // sets the link back to Ok.
  if (lichess) lichess->link = LichessAiLink::Retrying;
}

// The message names the keys (the runtime's retry suffix): each is offered once.
void ChessSession::set_lichess_offline_status(std::string_view message) {
  status = fmt::format("Lichess offline: {}", message);
  if (lichess) lichess->link = LichessAiLink::Offline;
}

}  // namespace kelpyard::chess_puzzle
