/*
 * Runs one chess session: a puzzle, a game against the local bot or a game against the Lichess AI.
 * Typed text, board selection and promotion choices all end as move text in one input buffer,
 * which is resolved against the legal moves of the current position and passed to the puzzle or
 * the game path. A puzzle keeps a ply count and rebuilds its board by replaying the line; the two
 * games hold their own board and move list. Bot work carries a generation and a sequence, and a
 * reply is applied only while its game and both numbers still match.
 */
#include "chess/session.h"

#include <algorithm>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "base/unicode.h"
#include "base/strings.h"
#include "chess/detail.h"

namespace kelpyard::chess_puzzle {

using detail::ceil_half;
using detail::color_name;
using detail::kStartFen;

namespace {

constexpr const char* kMoveError = "expected legal SAN or UCI-style move";
// File and rank count from zero, so {4, 3} is e4 and {4, 1} is e2. Both serve as fallback cursor
// squares.
constexpr SquareCoord kE4{4, 3};
constexpr SquareCoord kE2{4, 1};


std::pair<SquareCoord, SquareCoord> move_squares(const Move& m) {
  return {SquareCoord::from_index(m.from), SquareCoord::from_index(m.to)};
}

// Compares the promotion as well as the squares, so e7e8 without a piece does not match any of the
// four promotions to e8. This is also the legality check for UCI text, which is parsed without
// looking at a position.
std::optional<Move> match_legal(const chess_rules::MoveList& legal, const Move& candidate) {
  for (const Move& m : legal)
    if (m.from == candidate.from && m.to == candidate.to && m.promotion == candidate.promotion) return m;
  return std::nullopt;
}

const char* initial_status(ChessMode mode) {
  static constexpr const char* kStatus[] = {
      "Solve tactic | type SAN/UCI or use cursor | ? help",
      "Bot game | type SAN/UCI or use cursor | ? help",
      "Lichess AI | starting game | run kelpyard lichess login",
  };
  // The bound matches the three entries of the table; a larger mode value falls back to the puzzle
  // text instead of indexing past the end.
  return kStatus[std::to_underlying(mode) <= 2 ? std::to_underlying(mode) : 0];
}

// Whole seconds and the remaining nanoseconds are converted apart, and the fraction is cut off,
// not rounded: 1.2345678 s gives 1 * 1000 + 234 = 1234. Zero and negative durations give 0, which
// keeps the unsigned casts below from wrapping.
u128 elapsed_ms_of(Clock::duration d) {
  if (d.count() <= 0) return 0;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return u128(uint64_t(secs.count())) * 1000 + u128(uint64_t(nanos.count()) / 1000000);
}

}  // namespace

// ---- Squares and move text ----------------------------------------------------

std::string SquareCoord::display() const {
  // Masking to 0..7 keeps the letter within a..h and the digit within 1..8 whatever the fields
  // hold.
  return fmt::format("{}{}", char('a' + (file & 7)), char('1' + (rank & 7)));
}

// Tries the readings in a fixed order: SAN, then UCI, then the two shorthands that promote to a
// queen. The result always comes from the legal list, so callers may pass it straight to
// play_unchecked on the same position.
Result<Move> parse_move(const Position& position, std::string_view text) {
  std::string t = unicode::trim(text);
  chess_rules::MoveList legal;
  position.legal_moves(legal);

  std::optional<Move> candidate = chess_rules::parse_san(position, legal, t);
  if (!candidate) candidate = chess_rules::parse_uci(t);
  if (candidate) {
    if (auto m = match_legal(legal, *candidate)) return *m;
  }
  // A pawn's four-character coordinate move to the last rank promotes to a
  // queen.
  if (t.size() == 4) {
    // Reached for "e7e8" because the plain UCI reading has no promotion and so matched nothing
    // above. With a queen filled in, it matches e7e8q if that move is legal. A pawn move that is
    // illegal for another reason fails here too, since no legal move has those squares with a
    // queen promotion.
    if (auto u = chess_rules::parse_uci(t)) {
      auto pc = position.piece_at(u->from);
      if (pc && pc->kind == PieceKind::Pawn) {
        Move q = *u;
        q.promotion = PieceKind::Queen;
        if (auto m = match_legal(legal, q)) return *m;
        return fail(kMoveError);
      }
    }
  }
  // Text that already names a promotion has had its chance as SAN; a second "=Q" must not be
  // appended to it.
  if (t.find('=') != std::string::npos) return fail(kMoveError);
  // SAN of a pawn move to the last rank without "=" promotes to a queen.
  if (auto san = chess_rules::parse_san(position, legal, t + "=Q")) {
    if (auto m = match_legal(legal, *san)) return *m;
  }
  return fail(kMoveError);
}

// ---- Legal-move queries -------------------------------------------------------

SquareCoord initial_cursor(const MatePuzzle& puzzle) {
  // Puts the cursor on the from-square of the first solution move, using the answer text if there
  // is no move list. A bad FEN, a blank answer or a move that does not parse in the position gives
  // e4.
  auto pos = Position::from_fen(puzzle.fen);
  if (!pos) return kE4;
  std::string text;
  if (!puzzle.solution_moves.empty()) {
    text = puzzle.solution_moves.front();
  } else {
    if (strings::is_blank(puzzle.answer_san)) return kE4;
    text = puzzle.answer_san;
  }
  auto m = parse_move(*pos, text);
  if (!m) return kE4;
  return SquareCoord::from_index(m->from);
}

// Bit 0 is a1, so the lowest set bit is the first piece by rank and then by file: at the start
// position a1 for White and a7 for Black. The piece need not be able to move.
std::optional<SquareCoord> first_color_piece(const Position& position, Color color) {
  uint64_t b = position.pieces(color);
  // Counting trailing zeros of an empty set would give 64, which is not a square.
  if (!b) return std::nullopt;
  return SquareCoord::from_index(std::countr_zero(b));
}

// Depends on the fixed order of the generator, where pawns come first: at the start position this
// gives a2, not a1. Nothing is returned on checkmate or stalemate.
std::optional<SquareCoord> first_side_to_move_piece(const Position& position) {
  chess_rules::MoveList legal;
  position.legal_moves(legal);
  if (legal.empty()) return std::nullopt;
  return SquareCoord::from_index(legal[0].from);
}

// Keeps the order of the generator, so the front element is a stable default target for the
// cursor. A linear search for duplicates is enough for the few squares one piece can reach.
std::vector<SquareCoord> legal_destinations_from(const Position& position, int square_index) {
  chess_rules::MoveList legal;
  position.legal_moves(legal);
  std::vector<SquareCoord> out;
  for (const Move& m : legal) {
    if (m.from != square_index) continue;
    SquareCoord to = SquareCoord::from_index(m.to);
    // The four promotions to one square are separate legal moves; without this test e7e8 would
    // list e8 four times and cycling the targets would seem to stick there.
    if (std::find(out.begin(), out.end(), to) == out.end()) out.push_back(to);
  }
  return out;
}

// The result is empty when the move is not a legal promotion, and select_or_move_cursor relies on
// that to decide whether to ask for a piece. The choices come in the order queen, rook, bishop,
// knight.
std::vector<PieceKind> legal_promotion_choices(const Position& position, SquareCoord from, SquareCoord to) {
  chess_rules::MoveList legal;
  position.legal_moves(legal);
  std::vector<PieceKind> out;
  for (PieceKind k : {PieceKind::Queen, PieceKind::Rook, PieceKind::Bishop, PieceKind::Knight}) {
    Move m{chess_rules::Square(from.index()), chess_rules::Square(to.index()), k};
    if (match_legal(legal, m)) out.push_back(k);
  }
  return out;
}

// Checks the notation only; the two squares may name a move that is illegal in the current
// position.
Result<std::pair<SquareCoord, SquareCoord>> move_coords_from_uci(std::string_view text) {
  auto m = chess_rules::parse_uci(text);
  if (!m) return fail("bad UCI move");
  return move_squares(*m);
}

// ---- The local-bot game -------------------------------------------------------

uint8_t clamp_local_bot_level(uint8_t level) { return std::clamp<uint8_t>(level, 1, 8); }

std::string_view local_bot_tier_name(uint8_t level) {
  static constexpr std::string_view kTiers[] = {"Learner",    "Relaxed",  "Casual",      "Developing",
                                                "Practiced",  "Focused",  "Challenging", "Top local tier"};
  // Clamping to 1..8 before subtracting keeps the index within 0..7: level 0 reads the first name
  // and level 200 the last.
  return kTiers[clamp_local_bot_level(level) - 1];
}

std::string local_bot_level_label(uint8_t level) {
  return fmt::format("Bot L{} {}", clamp_local_bot_level(level), local_bot_tier_name(level));
}

// Starts a game with a fresh identifier, which is what lets apply_local_bot_response refuse an
// answer meant for an earlier game. The FEN result is dereferenced unchecked, so kStartFen must
// stay a valid FEN.
LocalBotState LocalBotState::create(uint8_t level, Color player_color) {
  LocalBotState s;
  s.game_id = crypto::uuid_v4();
  s.board = *Position::from_fen(kStartFen);
  s.level = clamp_local_bot_level(level);
  s.player_color = player_color;
  return s;
}

// Call this after the board and generation have been updated, because the tag copies the
// generation as it stands. Each request takes a new sequence number, so two requests for the same
// board can be told apart. If the game is over, pending work is dropped instead.
void LocalBotState::schedule_work() {
  if (terminal || board.status() != GameStatus::Ongoing) {
    pending_work.reset();
    thinking = false;
  } else {
    sequence = strings::saturating_add(sequence, 1);
    pending_work = LocalBotWorkTag{generation, sequence};
    thinking = true;
  }
  // Cleared on both branches: new work has not been handed out yet, and a finished game has none
  // to hand out.
  dispatched = false;
}

// ---- The Lichess-AI game ------------------------------------------------------

std::string_view lichess_end_reason_text(LichessAiEndReason reason) {
  switch (reason) {
    case LichessAiEndReason::Checkmate: return "checkmate";
    case LichessAiEndReason::Stalemate: return "stalemate";
    case LichessAiEndReason::Resignation: return "resignation";
    case LichessAiEndReason::Timeout: return "timeout";
    case LichessAiEndReason::Draw: return "draw";
    case LichessAiEndReason::Other: break;
  }
  return "finished";
}

// The colour assigned to the game wins over the requested one. A random request has no answer
// until a colour is assigned, and submit_game_move then skips its turn check.
std::optional<Color> LichessAiState::player_color() const {
  if (assigned_color) return assigned_color;
  switch (requested_color) {
    case LichessColorArg::White: return Color::White;
    case LichessColorArg::Black: return Color::Black;
    case LichessColorArg::Random: break;
  }
  return std::nullopt;
}

// ---- The session: building, positions, submit, retry -------------------------

ChessSession ChessSession::with_options(MatePuzzle puzzle, ChessMode mode, ChessPiecesArg piece_style) {
  // Only the three named modes exist; any other byte is played as a puzzle
  // rather than reading past the status table.
  if (std::to_underlying(mode) > 2) mode = ChessMode::puzzle;
  // The fields that read the puzzle are filled before it is moved into the session at the end;
  // moving it earlier would leave them reading a moved-from object.
  ChessSession s;
  s.status = initial_status(mode);
  if (auto pos = Position::from_fen(puzzle.fen)) {
    s.view.player_black = pos->side_to_move() == Color::Black;
  } else {
    // With an unreadable FEN the side text of the puzzle, compared without regard to case, is the
    // remaining source for the orientation.
    s.view.player_black = unicode::ascii_lower(puzzle.side) == "black";
  }
  s.view.flipped = s.view.player_black;
  s.view.cursor = initial_cursor(puzzle);
  s.started_at = Clock::now();
  s.view.piece_style = piece_style;
  s.view.mode = mode;
  s.puzzle = std::move(puzzle);
  return s;
}

// Builds an ordinary session around a puzzle made from the start position, then replaces the
// status, orientation and cursor that with_options derived from it.
ChessSession ChessSession::with_local_bot(ChessPiecesArg piece_style, uint8_t level) {
  Position start;
  MatePuzzle puzzle{"local_bot",
                    start.fen(),
                    "White",
                    "",
                    "Play a move, then return on the next pause for the bot reply.",
                    {},
                    std::nullopt,
                    {"bot", "game"}};
  ChessSession s = with_options(std::move(puzzle), ChessMode::local_bot, piece_style);
  s.local_bot = LocalBotState::create(clamp_local_bot_level(level), Color::White);
  std::string label = local_bot_level_label(s.local_bot->level);
  // Turn and player colour are compared here so that the bot is given work at once when it has the
  // opening move; with the player as White at the start position, the player moves first.
  if (s.local_bot->board.side_to_move() != s.local_bot->player_color) {
    s.local_bot->schedule_work();
    s.status = fmt::format("{} | bot opens | resume work", label);
  } else {
    s.status = fmt::format("{} | your move | type SAN/UCI", label);
  }
  s.view.player_black = false;
  s.view.flipped = false;
  s.view.cursor = first_color_piece(start, Color::White).value_or(kE2);
  return s;
}

// The order matters: a session with game state must not fall through to the puzzle line. In puzzle
// mode the board is replayed on each call, so a failure in the line comes back as an error here.
Result<Position> ChessSession::current_board() const {
  if (local_bot) return local_bot->board;
  if (lichess) return lichess->board;
  return board_after_plies(solution_ply);
}

// Replays the line from the puzzle's FEN, and a count beyond its end stops at the last move. Each
// text is parsed in the position reached so far, because SAN such as "Nf3" has meaning only there.
// The first move that fails to parse ends the replay with its error.
Result<Position> ChessSession::board_after_plies(uint64_t plies) const {
  auto start = Position::from_fen(puzzle.fen);
  if (!start) return fail("bad FEN");
  Position pos = *start;
  std::vector<std::string> line = puzzle_solution_moves(puzzle);
  uint64_t n = std::min<uint64_t>(plies, line.size());
  for (uint64_t i = 0; i < n; ++i) {
    Move m = KY_TRY(parse_move(pos, line[i]));
    pos.play_unchecked(m);
  }
  return pos;
}

// While this is true, submit drops the typed text and the board refuses selections, so a second
// move cannot be sent before the answer to the first.
bool ChessSession::reply_pending() const {
  return (lichess && lichess->phase == LichessAiPhase::AwaitingReply) || (local_bot && local_bot->thinking);
}

namespace {

// The next expected move text of a puzzle line, or the error "puzzle already
// complete".
Result<std::string> expected_text(const MatePuzzle& puzzle, uint64_t solution_ply) {
  // A move list takes priority over the single answer, and the answer counts only at ply 0. With
  // three moves, plies 0 to 2 give a text and ply 3 gives the error.
  if (!puzzle.solution_moves.empty()) {
    if (solution_ply < puzzle.solution_moves.size()) return puzzle.solution_moves[solution_ply];
  } else if (solution_ply == 0 && !strings::is_blank(puzzle.answer_san)) {
    return puzzle.answer_san;
  }
  return fail("puzzle already complete");
}

}  // namespace

// Empty text and a finished session return without counting an attempt. Text typed while a reply
// is due is discarded, also without counting.
void ChessSession::submit() {
  std::string t = unicode::trim(input);
  if (finished || t.empty()) return;
  if (reply_pending()) {
    status = "Move already sent | bot thinking";
    input.clear();
    return;
  }
  // Counted before the text is parsed, so illegal and wrong moves are attempts too.
  attempts = strings::saturating_add(attempts, 1);
  last_submitted = t;
  if (view.mode == ChessMode::puzzle) submit_puzzle_move(t);
  else submit_game_move(t);
}

// Checks the player's move against the line, then plays the opponent's forced reply by advancing
// the ply count past it. Up to the comparison of the moves the ply count is untouched, so a
// refused move leaves the player at the same point in the line.
void ChessSession::submit_puzzle_move(const std::string& t) {
  auto board = board_after_plies(solution_ply);
  auto illegal = [&](const Error& e) {
    solved = false;
    status = fmt::format("Illegal move: {} | h hint", e.message());
    input.clear();
  };
  if (!board) return illegal(board.error());
  auto player = parse_move(*board, t);
  if (!player) return illegal(player.error());
  auto want_text = expected_text(puzzle, solution_ply);
  if (!want_text) return illegal(want_text.error());
  auto want = parse_move(*board, *want_text);
  if (!want) return illegal(want.error());
  // Both texts are parsed in the same position and compared as moves, so "Nf3" and "g1f3" count as
  // the same answer. Any other legal move is refused, even one that also gives mate.
  if (player->from != want->from || player->to != want->to || player->promotion != want->promotion) {
    solved = false;
    status = "Not best | h hint | try again";
    input.clear();
    return;
  }
  view.move_entry = false;
  view.last_move = move_squares(*player);
  view.selected.reset();
  view.legal_targets.clear();
  // The player moves at even plies and the reply sits at the odd ones. In a line of three moves
  // the first correct move takes the count from 0 to 1 and the reply to 2; the next takes it to 3,
  // which equals the length and ends the puzzle.
  uint64_t p = solution_ply;
  solution_ply = p + 1;
  uint64_t line_len = puzzle_solution_moves(puzzle).size();
  if (solution_ply < line_len && p % 2 == 0) {
    auto reply = [&]() -> Result<Move> {
      // Uses the advanced count, so the reply is parsed in the position after the player's move.
      Position b = KY_TRY(board_after_plies(solution_ply));
      if (solution_ply >= puzzle.solution_moves.size()) return fail("missing forced reply");
      return parse_move(b, puzzle.solution_moves[solution_ply]);
    }();
    if (!reply) {
      solved = false;
      status = fmt::format("Puzzle line broke: {}", reply.error().message());
      return;
    }
    // The highlight moves on to the reply, which is now the latest move on the board.
    view.last_move = move_squares(*reply);
    solution_ply = p + 2;
  }
  if (solution_ply >= line_len) {
    finished = true;
    solved = true;
    input = t;
    view.reveal_solution = true;
    auto now = current_board();
    // Solving the line does not prove mate, so the final board is checked before the status claims
    // it.
    bool mate = now && now->status() == GameStatus::Checkmate;
    status = fmt::format("{} | n next | r retry | Esc quits", mate ? "Mate found" : "Puzzle solved");
  } else {
    solved = false;
    input.clear();
    if (auto next = expected_move_coords()) view.cursor = next->first;
    status = fmt::format("Correct | move {}/{} | continue", ceil_half(solution_ply), total_user_moves());
  }
}

// Handles both kinds of game: check that a game exists and that it is the player's turn, parse,
// update the state of that game, then reset the shared view. Each refusal clears the input and
// leaves the board as it was.
void ChessSession::submit_game_move(const std::string& t) {
  auto board = current_board();
  // current_board falls back to the puzzle line when no game state exists, so a good board alone
  // does not show that the game for this mode is there.
  bool has_state = view.mode == ChessMode::local_bot ? local_bot.has_value() : lichess.has_value();
  if (!board || !has_state) {
    status = "Bad board | cannot submit move";
    input.clear();
    return;
  }

  if (view.mode == ChessMode::local_bot) {
    if (board->side_to_move() != local_bot->player_color) {
      status = "Wait for the local bot move";
      input.clear();
      return;
    }
  } else {
    if (!lichess->game_id) {
      // No game on the service (offline, or not created yet): a move here
      // would stand on this board alone. The offline notice stays in view.
      if (!status.starts_with("Lichess offline")) status = "No Lichess game yet | moves wait for the game";
      input.clear();
      view.move_entry = false;
      return;
    }
    auto player = lichess->player_color();
    // With the colour still unknown the turn cannot be judged, and the move goes on to the
    // legality check alone.
    if (player && board->side_to_move() != *player) {
      status = "Wait for the Lichess AI move";
      input.clear();
      return;
    }
  }
  auto m = parse_move(*board, t);
  if (!m) {
    status = fmt::format("Illegal move: {} | try again", m.error().message());
    input.clear();
    return;
  }
  // Plays the move on a copy; the stored board is replaced below, once the notation and the status
  // of the result are known.
  Position next = board->after(*m);
  std::string uci = chess_rules::to_uci(*m);
  GameStatus next_status = next.status();
  if (view.mode == ChessMode::local_bot) {
    local_bot->board = next;
    local_bot->moves.push_back(uci);
    // Raised before schedule_work so that the new work is tagged with the generation of the board
    // it is meant for. Any reply to an older generation then fails the comparison in
    // apply_local_bot_response.
    local_bot->generation = strings::saturating_add(local_bot->generation, 1);
    if (next_status == GameStatus::Ongoing) local_bot->schedule_work();
  } else {
    lichess->board = next;
    lichess->moves.push_back(uci);
    lichess->pending_uci = uci;
    // Makes reply_pending true, which blocks further moves in this game until the phase changes.
    lichess->phase = LichessAiPhase::AwaitingReply;
    lichess->link = LichessAiLink::Ok;  // the runtime says so again if the move cannot go out
  }
  view.last_move = move_squares(*m);
  view.selected.reset();
  view.legal_targets.clear();
  // The sent move stays in the input buffer. Since move_cursor and select_or_move_cursor do
  // nothing while the buffer holds text, the board stays locked until a bot reply or a retry
  // clears it.
  input = uci;
  view.move_entry = false;
  // Runs after the board is stored, because the finishing step compares the stored board with the
  // status it is given. A Lichess game that reaches mate is not ended here and keeps waiting in
  // AwaitingReply.
  if (view.mode == ChessMode::local_bot && next_status != GameStatus::Ongoing) {
    finish_local_bot_board_terminal(next_status);
  } else {
    status = "Move sent | bot thinking | resume work";
  }
}

// Resets the shared state first, as for a puzzle, and then lets an existing game overwrite the
// status, orientation and cursor. Piece style, mode and the puzzle itself are kept.
void ChessSession::retry() {
  started_at = Clock::now();
  input.clear();
  finished = false;
  solved = false;
  attempts = 0;
  solution_ply = 0;
  status = "Solve tactic | type SAN/UCI or use cursor | ? help";
  result_recorded = false;
  last_submitted.reset();
  view.cursor = initial_cursor(puzzle);
  view.selected.reset();
  view.last_move.reset();
  view.pending_promotion.reset();
  view.legal_targets.clear();
  view.move_entry = false;
  view.reveal_solution = false;
  view.help_visible = false;
  view.hint_level = 0;
  view.skin_index = 0;

  if (lichess) {
    LichessAiState& l = *lichess;
    l.board = *Position::from_fen(kStartFen);
    l.moves.clear();
    l.pending_uci.reset();
    // Without an identifier submit_game_move refuses moves, so nothing can be played on this board
    // until a new game is attached.
    l.game_id.reset();
    l.assigned_color.reset();
    l.winner.reset();
    l.terminal.reset();
    l.outcome = LichessAiOutcome::None;
    l.phase = LichessAiPhase::Starting;
    l.remote_status = "created";
    status = fmt::format("Lichess AI level {} | waiting to start | run kelpyard lichess login", l.level);
    view.player_black = l.requested_color == LichessColorArg::Black;
    view.flipped = view.player_black;
    view.cursor = kE2;
  }

  if (local_bot) {
    // The sequence carries on across games instead of starting again: if the last one was 7, the
    // fresh state holds 8 and its first request carries 9. Level and player colour are carried
    // over, while the identifier is new.
    uint64_t next_sequence = strings::saturating_add(local_bot->sequence, 1);
    LocalBotState fresh = LocalBotState::create(local_bot->level, local_bot->player_color);
    fresh.sequence = next_sequence;
    local_bot = std::move(fresh);
    std::string label = local_bot_level_label(local_bot->level);
    if (local_bot->board.side_to_move() == local_bot->player_color) {
      status = fmt::format("{} | your move | type SAN/UCI", label);
    } else {
      local_bot->schedule_work();
      status = fmt::format("{} | bot opens | resume work", label);
    }
    view.player_black = local_bot->player_color == Color::Black;
    view.flipped = view.player_black;
    view.cursor = first_color_piece(local_bot->board, local_bot->player_color).value_or(kE2);
  }
}

// ---- Hints, skins, labels, clock ------------------------------------------

void ChessSession::cycle_hint() {
  // Hints are for an unfinished puzzle with nothing typed or selected. The level climbs from 0 to
  // 3 and stays there; hint_text turns 2 into the piece to move and 3 into the move itself.
  if (view.mode != ChessMode::puzzle || finished || view.selected || !input.empty()) return;
  view.hint_level = std::min<size_t>(view.hint_level + 1, 3);
  status = fmt::format("Hint {}/3 | type SAN/UCI or select a piece", view.hint_level);
}

void ChessSession::cycle_skin(size_t count) {
  // A count of zero would make the remainder below undefined.
  if (finished || count == 0 || !input.empty()) return;
  view.skin_index = (view.skin_index + 1) % count;
  status = "Skin changed | s cycles skin | ? help";
}

// The checks run from the most specific state to the puzzle hints, so a game never shows a puzzle
// hint. At level 2, if the expected move or its piece cannot be found, the level 1 hint is shown
// again.
std::string ChessSession::hint_text() const {
  if (local_bot) {
    if (local_bot->thinking) return "Bot: move sent, reply pending";
    if (finished) return "Bot: game over";
    return "Bot: your move";
  }
  if (view.mode == ChessMode::lichess_ai) {
    if (!lichess) return "Lichess: login or network needed";
    // Offline or retrying, the board's phase is only what was last known.
    if (lichess->phase != LichessAiPhase::GameOver) {
      if (lichess->link == LichessAiLink::Offline) return "Lichess: offline";
      if (lichess->link == LichessAiLink::Retrying) return "Lichess: retrying";
    }
    switch (lichess->phase) {
      case LichessAiPhase::Starting: return "Lichess: starting AI game";
      case LichessAiPhase::YourMove: return "Lichess: your move";
      case LichessAiPhase::AwaitingReply: return "Lichess: move sent, bot thinking";
      case LichessAiPhase::GameOver: return "Lichess: game over";
      // Shares the message below with a session that has no Lichess state.
      case LichessAiPhase::NeedsAttention: break;
    }
    return "Lichess: login or network needed";
  }
  std::string level1 = fmt::format("Hint: {}", puzzle.hint);
  switch (view.hint_level) {
    case 0: return "Hint: press h";
    case 1: return level1;
    case 2: {
      auto coords = expected_move_coords();
      if (!coords) return level1;
      auto board = current_board();
      if (!board) return level1;
      auto pc = board->piece_at(coords->first.index());
      if (!pc) return level1;
      // Indexed by the numeric value of PieceKind, so the names must stay in the order of that
      // enum.
      static constexpr const char* kNames[] = {"pawn", "knight", "bishop", "rook", "queen", "king"};
      return fmt::format("Hint: move the {} on {}", kNames[static_cast<int>(pc->kind)],
                         coords->first.display());
    }
    // Level 3, the highest that cycle_hint sets. Once the line is used up the text stays empty.
    default: {
      std::string text;
      if (!puzzle.solution_moves.empty()) {
        if (solution_ply < puzzle.solution_moves.size()) text = puzzle.solution_moves[solution_ply];
      } else if (solution_ply == 0 && !strings::is_blank(puzzle.answer_san)) {
        text = puzzle.answer_san;
      }
      return fmt::format("Solution: {}", text);
    }
  }
}

size_t ChessSession::total_user_moves() const { return ceil_half(puzzle_solution_moves(puzzle).size()); }

std::string ChessSession::step_label() const {
  if (local_bot) return fmt::format("ply {}", local_bot->moves.size());
  if (lichess) return fmt::format("ply {}", lichess->moves.size());
  size_t total = total_user_moves();
  // The cap keeps the first number from exceeding the total.
  return fmt::format("move {}/{}", std::min<uint64_t>(ceil_half(solution_ply), total), total);
}

namespace {

// "matein" followed by an unsigned decimal number (a leading "+" allowed),
// in any letter case; the number saturates rather than overflowing.
std::optional<uint64_t> mate_in_theme(std::string_view theme) {
  // For example, "mateIn2" is lowered to "matein2", the first six characters are removed and 2 is
  // returned. A bare "matein" or any character that is not a digit gives nothing.
  std::string lower = unicode::ascii_lower(theme);
  std::string_view t = lower;
  if (!t.starts_with("matein")) return std::nullopt;
  t.remove_prefix(6);
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = uint64_t(c - '0');
    // The test runs before the multiplication, so n * 10 + d cannot wrap. Once the maximum is
    // reached it stays there for all further digits.
    n = n > (std::numeric_limits<uint64_t>::max() - d) / 10 ? std::numeric_limits<uint64_t>::max() : n * 10 + d;
  }
  return n;
}

}  // namespace

// Promises a mate only after replaying the whole line and finding checkmate at its end. If a theme
// names a number of moves, it must agree with the length of the line; the first theme that parses
// decides. In every other case the neutral goal is shown.
std::string ChessSession::puzzle_goal() const {
  std::vector<std::string> line = puzzle_solution_moves(puzzle);
  uint64_t n = line.size();
  uint64_t e = ceil_half(n);
  std::optional<uint64_t> theme_n;
  for (const auto& theme : puzzle.themes) {
    if ((theme_n = mate_in_theme(theme))) break;
  }
  auto pos = Position::from_fen(puzzle.fen);
  if (!pos || n < 1) return "Solve tactic";
  Position p = *pos;
  for (const auto& text : line) {
    auto m = parse_move(p, text);
    if (!m) return "Solve tactic";
    p.play_unchecked(*m);
  }
  if (p.status() != GameStatus::Checkmate) return "Solve tactic";
  if (theme_n && *theme_n != e) return "Solve tactic";
  return fmt::format("Find mate in {}", e);
}

// The rating and the themes are each left out when missing, and a puzzle with neither has no label
// at all.
std::optional<std::string> ChessSession::metadata_label() const {
  if (local_bot) return fmt::format("bot level {}", local_bot->level);
  if (lichess)
    return fmt::format("lichess level {} | game {}", lichess->level, lichess->game_id.value_or("not-started"));
  std::vector<std::string> parts;
  if (puzzle.rating) parts.push_back(fmt::format("rated {}", *puzzle.rating));
  if (!puzzle.themes.empty()) parts.push_back(fmt::format("{}", fmt::join(puzzle.themes, ", ")));
  if (parts.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(parts, " | "));
}

// Uses the side written in the puzzle when the board cannot be built.
std::string ChessSession::side_to_move_label() const {
  auto board = current_board();
  if (!board) return puzzle.side;
  return color_name(board->side_to_move());
}

Clock::duration ChessSession::elapsed() const { return elapsed(Clock::now()); }

Clock::duration ChessSession::elapsed(Clock::time_point now) const {
  auto d = now - started_at;
  // A start time later than the given moment counts as no time elapsed, so callers never see a
  // negative duration.
  return d.count() < 0 ? Clock::duration::zero() : d;
}

// Takes a pause out of the playing time by moving the start forward: after 10 s, a pause of 4 s
// leaves 6 s. The shift is limited to the elapsed time, so a pause of 15 s leaves 0 and does not
// put the start in the future.
void ChessSession::pause_for(Clock::duration d) {
  if (finished || d <= Clock::duration::zero()) return;
  started_at += std::min(d, elapsed());
}

// ---- Move entry, cursor, selection, promotion -----------------------------

void ChessSession::handle_char(char32_t c) {
  if (finished) return;
  input += unicode::encode(c);
}

void ChessSession::backspace() {
  if (finished) return;
  if (!input.empty()) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the first byte of the last character,
    // so a two-byte character goes in one keystroke and no broken sequence is left behind.
    size_t i = input.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(input[i]) & 0xC0) == 0x80) --i;
    input.erase(i);
  }
  // Deleting the last character, or pressing backspace on an empty buffer, also leaves move entry
  // and gives the cursor back to the board.
  if (input.empty() && view.move_entry) {
    view.move_entry = false;
    status = "Type / for move entry or use the board | h hint";
  }
}

void ChessSession::begin_move_entry() {
  if (finished || reply_pending()) return;
  // Typing and board selection exclude each other; a selection left over from the board would
  // otherwise remain highlighted during entry.
  clear_selection();
  view.move_entry = true;
  status = "Move entry | type SAN/UCI | Enter submit | Backspace cancel";
}

void ChessSession::cancel_move_entry() {
  input.clear();
  view.move_entry = false;
  status = "Type / for move entry or use the board | h hint";
}

// The deltas are in screen terms. On a flipped board both axes are reversed, so one step right
// from e4 leads to d4. The clamp stops the cursor at the edge instead of wrapping it round.
void ChessSession::move_cursor(int8_t file_delta, int8_t rank_delta) {
  if (finished || !input.empty() || view.move_entry) return;
  int df = file_delta, dr = rank_delta;
  if (view.flipped) {
    df = -df;
    dr = -dr;
  }
  view.cursor.file = size_t(std::clamp<int>(int(view.cursor.file & 7) + df, 0, 7));
  view.cursor.rank = size_t(std::clamp<int>(int(view.cursor.rank & 7) + dr, 0, 7));
}

// These three belong together: targets and a waiting promotion mean nothing without the piece they
// came from.
void ChessSession::clear_selection() {
  view.selected.reset();
  view.legal_targets.clear();
  view.pending_promotion.reset();
}

// Gives the squares of the next move in the puzzle line, or nothing when the line is complete, the
// board cannot be built or the text does not parse there.
std::optional<std::pair<SquareCoord, SquareCoord>> ChessSession::expected_move_coords() const {
  auto board = current_board();
  if (!board) return std::nullopt;
  auto text = expected_text(puzzle, solution_ply);
  if (!text) return std::nullopt;
  auto m = parse_move(*board, *text);
  if (!m) return std::nullopt;
  return move_squares(*m);
}

// Reads view.legal_targets, so the caller must fill it for this piece first. The destination from
// the solution is preferred when the chosen piece is the one to move; otherwise the first target
// is taken.
std::optional<SquareCoord> ChessSession::preferred_destination_from(SquareCoord from) const {
  if (auto want = expected_move_coords()) {
    if (want->first == from &&
        std::find(view.legal_targets.begin(), view.legal_targets.end(), want->second) != view.legal_targets.end())
      return want->second;
  }
  if (view.legal_targets.empty()) return std::nullopt;
  return view.legal_targets.front();
}

// One key does everything on the board: confirm a promotion, cancel a selection, move the selected
// piece or select a new one. The result is true only when the action ended the session.
bool ChessSession::select_or_move_cursor() {
  if (finished || !input.empty()) return false;
  // A waiting promotion is handled before the cursor is looked at, so Enter always means a queen
  // here.
  if (view.pending_promotion) return choose_promotion(PieceKind::Queen);
  if (reply_pending()) {
    status = "Move sent | bot thinking | resume work";
    return false;
  }
  auto board = current_board();
  if (!board) {
    status = "Bad FEN | cannot render puzzle";
    return false;
  }
  SquareCoord cursor = view.cursor;
  if (view.selected) {
    SquareCoord sel = *view.selected;
    if (cursor == sel) {
      clear_selection();
      status = "Selection cleared | type SAN/UCI or select a piece";
      return false;
    }
    if (std::find(view.legal_targets.begin(), view.legal_targets.end(), cursor) == view.legal_targets.end()) {
      status = "Illegal move | choose a highlighted square";
      return false;
    }
    // A promotion is not submitted yet: the squares are stored and choose_promotion finishes the
    // move. For any other move the list is empty and the move goes out at once.
    auto choices = legal_promotion_choices(*board, sel, cursor);
    if (!choices.empty()) {
      view.pending_promotion = PendingPromotion{std::move(choices), sel, cursor};
      status = "Promotion | Enter/Q queen (default) | R rook | B bishop | N knight";
      return false;
    }
    // Board moves pass through the same text path as typed ones, so legality, attempts and status
    // are handled in one place.
    input = fmt::format("{}{}", sel.display(), cursor.display());
    submit();
    clear_selection();
    return finished;
  }
  auto pc = board->piece_at(cursor.index());
  if (pc && pc->color == board->side_to_move()) {
    auto dests = legal_destinations_from(*board, cursor.index());
    if (dests.empty()) {
      status = fmt::format("{} has no legal moves", cursor.display());
      return false;
    }
    view.selected = cursor;
    // Must come before the next line, which looks for the preferred square in this list.
    view.legal_targets = std::move(dests);
    if (auto to = preferred_destination_from(cursor)) view.cursor = *to;
    status = fmt::format("{} selected | Enter moves | arrows choose target", cursor.display());
    return false;
  }
  status = fmt::format("Select a {} piece", board->side_to_move() == Color::White ? "white" : "black");
  return false;
}

void ChessSession::cycle_legal_destination(bool backwards) {
  if (finished || !input.empty() || !view.selected || view.legal_targets.empty() || view.pending_promotion)
    return;
  size_t n = view.legal_targets.size();
  auto it = std::find(view.legal_targets.begin(), view.legal_targets.end(), view.cursor);
  size_t p = it == view.legal_targets.end() ? 0 : size_t(it - view.legal_targets.begin());
  // Wraps at both ends: with three targets, forward from index 2 gives 0 and backwards from 0
  // gives 2. A cursor that is not on a target is treated as being at index 0.
  size_t next = backwards ? (p == 0 ? n - 1 : p - 1) : (p + 1) % n;
  view.cursor = view.legal_targets[next];
}

bool ChessSession::choose_promotion(PieceKind kind) {
  if (!view.pending_promotion) return false;
  const PendingPromotion& pp = *view.pending_promotion;
  if (std::find(pp.choices.begin(), pp.choices.end(), kind) == pp.choices.end()) {
    status = "Promotion requires Q, R, B, or N";
    return false;
  }
  // Adding 32 turns an ASCII capital into lower case ('Q' 81 to 'q' 113), the form that parse_uci
  // requires.
  char letter = char(chess_rules::piece_letter(kind) + 32);
  // pp refers into view.pending_promotion, so the text has to be built before the reset on the
  // next line.
  input = fmt::format("{}{}{}", pp.from.display(), pp.to.display(), letter);
  view.pending_promotion.reset();
  submit();
  clear_selection();
  return finished;
}

void ChessSession::cancel_promotion() {
  if (!view.pending_promotion) return;
  // A copy, because the reset destroys the original while its squares are still needed. The
  // selection and its targets stay, so another destination can be chosen at once.
  PendingPromotion pp = *view.pending_promotion;
  view.pending_promotion.reset();
  view.cursor = pp.to;
  status = fmt::format("Promotion cancelled for {}-{} | choose another target or press Enter", pp.from.display(),
                       pp.to.display());
}

// ---- The local-bot game on the session ----------------------------------

LocalBotApplyOutcome ChessSession::apply_local_bot_response(LocalBotWorkResponse response) {
  // Applies a bot reply only if it answers the request now pending. The checks go from the session
  // to the game, the generation and the sequence, and each refusal reports its own reason. A stale
  // reply is dropped without touching the pending work.
  auto ignore = [](LocalBotIgnoreReason r) { return LocalBotApplyOutcome{false, false, r}; };
  if (!local_bot) return ignore(LocalBotIgnoreReason::NoLocalBotState);
  LocalBotState& lb = *local_bot;
  if (lb.terminal) return ignore(LocalBotIgnoreReason::GameAlreadyOver);
  if (!lb.pending_work) return ignore(LocalBotIgnoreReason::NothingPending);
  if (response.game_id != lb.game_id) return ignore(LocalBotIgnoreReason::OtherGame);
  // Two comparisons: the reply must belong to the pending request, and that request must still
  // describe the current board.
  if (response.tag.generation != lb.pending_work->generation || lb.pending_work->generation != lb.generation)
    return ignore(LocalBotIgnoreReason::OtherGeneration);
  if (response.tag.sequence != lb.pending_work->sequence) return ignore(LocalBotIgnoreReason::OtherSequence);
  if (!response.chosen_move) {
    // The request itself stays pending and the bot still counts as thinking; clearing this flag
    // marks the same work as not handed out.
    lb.dispatched = false;
    return ignore(LocalBotIgnoreReason::NoMove);
  }
  const Move& m = *response.chosen_move;
  // play_unchecked requires a legal move, so the reply is verified against the live board first.
  // It is also refused if it is the player's turn.
  if (lb.board.side_to_move() == lb.player_color || !lb.board.is_legal(m)) {
    lb.dispatched = false;
    return ignore(LocalBotIgnoreReason::NotBotTurnOrIllegal);
  }
  lb.board.play_unchecked(m);
  lb.moves.push_back(chess_rules::to_uci(m));
  // The board has changed, so a second copy of this reply can no longer match, besides finding no
  // pending work.
  lb.generation = strings::saturating_add(lb.generation, 1);
  lb.thinking = false;
  lb.dispatched = false;
  lb.pending_work.reset();
  // Removes the player's sent move from the buffer, which unlocks the board cursor for the next
  // turn.
  input.clear();
  view.last_move = move_squares(m);
  view.selected.reset();
  view.legal_targets.clear();
  GameStatus st = lb.board.status();
  if (st == GameStatus::Ongoing) {
    finished = false;
    solved = false;
    view.reveal_solution = false;
    if (auto c = first_color_piece(lb.board, lb.player_color)) view.cursor = *c;
    status = fmt::format("{} | replied | your move | type SAN/UCI", local_bot_level_label(lb.level));
    return {true, false, std::nullopt};
  }
  finish_local_bot_board_terminal(st);
  return {true, true, std::nullopt};
}

// Turns a finished board into the terminal record. The guard makes it run once per game, and only
// if the stored board really has the given status, so callers must store the board first.
void ChessSession::finish_local_bot_board_terminal(GameStatus st) {
  if (st == GameStatus::Ongoing) return;
  u128 ms = elapsed_ms_of(elapsed());
  if (!local_bot || local_bot->terminal || local_bot->board.status() != st) return;
  LocalBotState& lb = *local_bot;
  LocalBotTerminalReason reason =
      st == GameStatus::Checkmate ? LocalBotTerminalReason::Checkmate : LocalBotTerminalReason::Stalemate;
  LocalBotOutcome outcome = LocalBotOutcome::Draw;
  // In checkmate the side to move is the one that is mated, so the player has lost when it is the
  // player's turn. Stalemate keeps the draw set above.
  if (st == GameStatus::Checkmate)
    outcome = lb.board.side_to_move() == lb.player_color ? LocalBotOutcome::PlayerLoss : LocalBotOutcome::PlayerWin;
  lb.thinking = false;
  lb.dispatched = false;
  lb.pending_work.reset();
  // Takes a snapshot of the identifier, moves and generation. The level is stored both from zero
  // and from one: level 8 gives 7 and 8.
  lb.terminal = LocalBotTerminal{ms,       lb.game_id,   lb.moves,     lb.generation, lb.moves.size(), lb.player_color,
                                 reason,   outcome,      uint8_t(lb.level - 1), lb.level};
  finished = true;
  solved = outcome == LocalBotOutcome::PlayerWin;
  view.reveal_solution = true;
  const char* what = outcome == LocalBotOutcome::PlayerWin   ? "you won by checkmate"
                     : outcome == LocalBotOutcome::PlayerLoss ? "bot won by checkmate"
                                                              : "draw by stalemate";
  status = fmt::format("Bot game over | {} | n next | r retry", what);
}

// Ends a running game without a result from the board. It returns false and changes nothing when
// there is no bot game or it is already over, so a finished result is not overwritten.
bool ChessSession::abort_local_bot_game() {
  u128 ms = elapsed_ms_of(elapsed());
  if (!local_bot || local_bot->terminal) return false;
  LocalBotState& lb = *local_bot;
  lb.thinking = false;
  lb.dispatched = false;
  // With the pending work gone and the terminal record set, a reply that arrives later is refused
  // as belonging to a finished game.
  lb.pending_work.reset();
  lb.terminal = LocalBotTerminal{ms,
                                 lb.game_id,
                                 lb.moves,
                                 lb.generation,
                                 lb.moves.size(),
                                 lb.player_color,
                                 LocalBotTerminalReason::Aborted,
                                 LocalBotOutcome::Aborted,
                                 uint8_t(lb.level - 1),
                                 lb.level};
  finished = true;
  solved = false;
  view.reveal_solution = true;
  status = "Bot game over | aborted | n next | r retry";
  return true;
}

}  // namespace kelpyard::chess_puzzle
