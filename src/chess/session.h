// The chess activity's model: the session behind every chess drill (mate
// puzzle, local-bot game, Lichess-AI game), move entry by typed text or by
// cursor and selection, the legal-move queries behind it and the records the
// session holds (puzzle, local-bot state, Lichess state). Puzzles and their
// packs are in chess/puzzles.h, the local bot's move chooser in chess/bot.h,
// the rules of chess in chess/rules.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/activity.h"
#include "base/error.h"
#include "chess/mode.h"
#include "chess/puzzles.h"
#include "chess/rules.h"
#include "cli/enums.h"

namespace kelpyard::chess_puzzle {

using chess_rules::Color;
using chess_rules::GameStatus;
using chess_rules::Move;
using chess_rules::PieceKind;
using chess_rules::Position;
using cli::ChessPiecesArg;
using cli::LichessColorArg;
using u128 = unsigned __int128;

// ---- Squares and move text ----------------------------------------------------

// A board square by file (0 = a) and rank (0 = rank 1).
struct SquareCoord {
  size_t file = 0;
  size_t rank = 0;
  bool operator==(const SquareCoord&) const = default;

  static SquareCoord from_index(int index) { return {size_t(index) % 8, (size_t(index) / 8) % 8}; }
  int index() const { return int((rank & 7) * 8 + (file & 7)); }
  // "e4"
  std::string display() const;
};

// Reads move text against a position: SAN first, then UCI, then the two
// promotion shortcuts (four-character UCI of a pawn, SAN without "=") as
// queen promotions. The one error is "expected legal SAN or UCI-style move".
Result<Move> parse_move(const Position& position, std::string_view text);

// ---- Legal-move queries -------------------------------------------------------

struct PendingPromotion {
  std::vector<PieceKind> choices;  // queen, rook, bishop, knight order; legal ones only
  SquareCoord from;
  SquareCoord to;
  bool operator==(const PendingPromotion&) const = default;
};

SquareCoord initial_cursor(const MatePuzzle& puzzle);
std::optional<SquareCoord> first_color_piece(const Position& position, Color color);
std::optional<SquareCoord> first_side_to_move_piece(const Position& position);
std::vector<SquareCoord> legal_destinations_from(const Position& position, int square_index);
std::vector<PieceKind> legal_promotion_choices(const Position& position, SquareCoord from, SquareCoord to);
Result<std::pair<SquareCoord, SquareCoord>> move_coords_from_uci(std::string_view text);

// ---- The local-bot game -------------------------------------------------------

// 0 reads as 1, anything above 8 as 8.
uint8_t clamp_local_bot_level(uint8_t level);
// "Learner" .. "Top local tier".
std::string_view local_bot_tier_name(uint8_t level);
// "Bot L3 Casual"
std::string local_bot_level_label(uint8_t level);

struct LocalBotWorkTag {
  uint64_t generation = 0;
  uint64_t sequence = 0;
  bool operator==(const LocalBotWorkTag&) const = default;
};

enum class LocalBotTerminalReason : uint8_t { Checkmate = 0, Stalemate = 1, Aborted = 2 };
enum class LocalBotOutcome : uint8_t { PlayerWin = 0, PlayerLoss = 1, Draw = 2, Aborted = 3 };

struct LocalBotTerminal {
  u128 elapsed_ms = 0;
  std::string game_id;
  std::vector<std::string> moves;
  uint64_t generation = 0;
  uint64_t ply = 0;
  Color player_color = Color::White;
  LocalBotTerminalReason reason = LocalBotTerminalReason::Aborted;
  LocalBotOutcome outcome = LocalBotOutcome::Aborted;
  uint8_t level_index = 0;
  uint8_t level = 1;
};

struct LocalBotState {
  std::string game_id;
  Color player_color = Color::White;
  uint8_t level = 1;
  Position board;
  std::vector<std::string> moves;
  uint64_t generation = 0;
  uint64_t sequence = 0;
  std::optional<LocalBotWorkTag> pending_work;
  bool thinking = false;
  bool dispatched = false;
  std::optional<LocalBotTerminal> terminal;

  // A new game from the start position with a fresh game id (the operation
  // the design calls `new`, a reserved word here).
  static LocalBotState create(uint8_t level, Color player_color);
  // Requests the bot's reply when the game goes on; clears the request
  // otherwise.
  void schedule_work();
};

// The one message a local-bot worker sends back.
struct LocalBotWorkResponse {
  std::string game_id;
  LocalBotWorkTag tag;
  std::optional<Move> chosen_move;
};

// Why apply_local_bot_response ignored a reply.
enum class LocalBotIgnoreReason : uint8_t {
  NoLocalBotState,
  GameAlreadyOver,
  NothingPending,
  OtherGame,
  OtherGeneration,
  OtherSequence,
  NoMove,
  NotBotTurnOrIllegal,
};

struct LocalBotApplyOutcome {
  bool applied = false;
  bool game_over = false;                     // when applied
  std::optional<LocalBotIgnoreReason> ignored;  // when not applied
};

// ---- The Lichess-AI game ------------------------------------------------------

enum class LichessAiOutcome : uint8_t { None = 0, PlayerWin = 1, PlayerLoss = 2, Draw = 3, Aborted = 4, Unknown = 5 };
enum class LichessAiEndReason : uint8_t { Checkmate = 0, Stalemate = 1, Resignation = 2, Timeout = 3, Draw = 4, Other = 5 };
enum class LichessAiPhase : uint8_t { Starting = 0, YourMove = 1, AwaitingReply = 2, GameOver = 3, NeedsAttention = 4 };
// Whether the service was last reached: the runtime's retry and offline
// statuses set it, the next state read from the service clears it.
enum class LichessAiLink : uint8_t { Ok = 0, Retrying = 1, Offline = 2 };

// "checkmate", "stalemate", "resignation", "timeout", "draw", "finished".
std::string_view lichess_end_reason_text(LichessAiEndReason reason);

struct LichessTerminalSnapshot {
  u128 elapsed_ms = 0;
  std::string remote_status;
  std::vector<std::string> moves;
  std::optional<std::string> game_id;
  uint64_t ply = 0;
  uint64_t as_of_unix_s = 0;
  uint64_t attempts = 0;
  LichessAiOutcome outcome = LichessAiOutcome::Unknown;
  LichessAiEndReason reason = LichessAiEndReason::Other;
  std::optional<Color> player_color;
  std::optional<Color> winner;
};

struct LichessAiState {
  std::optional<LichessTerminalSnapshot> terminal;
  Position board;
  std::optional<std::string> game_id;
  std::optional<std::string> pending_uci;
  std::string remote_status = "created";
  std::vector<std::string> moves;
  LichessAiOutcome outcome = LichessAiOutcome::None;
  LichessAiEndReason reason = LichessAiEndReason::Other;
  uint8_t level = 1;
  LichessAiPhase phase = LichessAiPhase::Starting;
  LichessAiLink link = LichessAiLink::Ok;
  std::optional<Color> assigned_color;
  std::optional<Color> winner;
  LichessColorArg requested_color = LichessColorArg::White;

  // The player's colour: the assigned one, else the requested one unless it
  // is random.
  std::optional<Color> player_color() const;
};

// ---- The session ------------------------------------------------------------

using Clock = std::chrono::steady_clock;

struct ChessViewState {
  std::optional<SquareCoord> selected;
  std::optional<std::pair<SquareCoord, SquareCoord>> last_move;
  std::vector<SquareCoord> legal_targets;
  std::optional<PendingPromotion> pending_promotion;
  SquareCoord cursor;
  size_t hint_level = 0;
  size_t skin_index = 0;
  bool reveal_solution = false;
  bool help_visible = false;
  bool player_black = false;
  bool flipped = false;
  bool move_entry = false;
  ChessPiecesArg piece_style = ChessPiecesArg::Auto;
  ChessMode mode = ChessMode::puzzle;
};

// One square as the board views see it. The highlight flags are independent:
// several may hold at once, and each view decides which one it shows.
struct ChessBoardCell {
  SquareCoord square;
  std::optional<char> piece_ascii;      // "P".."K" White, "p".."k" Black
  std::optional<char32_t> piece_glyph;  // U+2654..U+265F
  bool light = false;                   // file + rank odd
  bool cursor = false;
  bool selected = false;
  bool legal_target = false;
  bool last_move = false;
  bool solution_path = false;  // a square of the player's moves in a revealed puzzle line
  bool check = false;          // the king of a side to move in check
  bool operator==(const ChessBoardCell&) const = default;
};

// 8 rows of 8 cells in screen order.
using ChessBoardRows = std::vector<std::vector<ChessBoardCell>>;

// One chess drill. Operations never fail towards the caller: refusals are
// reported in `status`, and the session stays usable.
struct ChessSession {
  Clock::time_point started_at;
  std::optional<LichessAiState> lichess;
  MatePuzzle puzzle;
  std::optional<LocalBotState> local_bot;
  uint64_t attempts = 0;
  uint64_t solution_ply = 0;
  std::optional<std::string> last_submitted;
  std::string input;
  std::string status;
  ChessViewState view;
  bool finished = false;
  bool solved = false;
  bool result_recorded = false;

  static ChessSession with_options(MatePuzzle puzzle, ChessMode mode, ChessPiecesArg piece_style);
  static ChessSession with_local_bot(ChessPiecesArg piece_style, uint8_t level);
  // A Lichess-AI game waiting for the service to start it.
  static ChessSession with_lichess_ai(ChessPiecesArg piece_style, LichessColorArg requested_color, uint8_t level);

  // Positions.
  Result<Position> current_board() const;
  Result<Position> board_after_plies(uint64_t plies) const;

  // The board as the views draw it: rows top to bottom and cells left to
  // right as the orientation shows them. Pure reads; the only error is a
  // current board that cannot be built.
  Result<ChessBoardRows> board_cells() const;
  // The board as nine plain text lines ("8 r n b q k b n r" ... "  a b c d e f g h").
  Result<std::vector<std::string>> ascii_board_lines() const;

  // The session as one result record; never changes the session.
  activity::ActivityResult result() const;
  // The same as of `now` (views and the loop pass the frame's time).
  activity::ActivityResult result(Clock::time_point now, int64_t now_unix) const;

  // Judging and starting over.
  void submit();
  void retry();
  // The two roads of submit, with the trimmed input: a puzzle's next
  // solution move, and a move in a game against the local bot or Lichess.
  void submit_puzzle_move(const std::string& move);
  void submit_game_move(const std::string& move);

  // Hints, skins and labels.
  void cycle_hint();
  void cycle_skin(size_t count);
  std::string hint_text() const;
  std::string step_label() const;
  std::string puzzle_goal() const;
  std::optional<std::string> metadata_label() const;
  std::string side_to_move_label() const;
  size_t total_user_moves() const;

  // The session clock, as of `now` (views pass the frame's time); the form
  // without `now` reads the clock.
  Clock::duration elapsed() const;
  Clock::duration elapsed(Clock::time_point now) const;
  void pause_for(Clock::duration d);

  // Move entry, cursor, selection and promotion.
  void handle_char(char32_t c);
  void backspace();
  void begin_move_entry();
  void cancel_move_entry();
  void move_cursor(int8_t file_delta, int8_t rank_delta);
  bool select_or_move_cursor();
  void cycle_legal_destination(bool backwards);
  bool choose_promotion(PieceKind kind);
  void cancel_promotion();
  void clear_selection();
  std::optional<std::pair<SquareCoord, SquareCoord>> expected_move_coords() const;
  std::optional<SquareCoord> preferred_destination_from(SquareCoord from) const;
  // A reply of the opponent is awaited: the board is locked.
  bool reply_pending() const;

  // The local-bot game.
  LocalBotApplyOutcome apply_local_bot_response(LocalBotWorkResponse response);
  void finish_local_bot_board_terminal(GameStatus status);
  bool abort_local_bot_game();

  // The Lichess-AI game (chess/lichess_session.cpp). The service's view of the
  // game is mirrored in; the player's own unconfirmed move is kept on top of
  // it. Once the end is mirrored, later snapshots change nothing.
  void apply_lichess_snapshot_with_timing(std::optional<std::string> game_id, std::vector<std::string> moves,
                                          std::string_view remote_status, std::optional<Color> player_color,
                                          std::optional<Color> winner, u128 elapsed_ms, uint64_t as_of_unix_s);
  // The same from the stored game record after a restart, with the stored
  // pending move checked and played again.
  Status restore_lichess_game(std::optional<std::string> game_id, std::vector<std::string> moves,
                              std::string_view remote_status, std::optional<Color> assigned_color,
                              std::optional<std::string> pending_uci);
  void set_lichess_retry_status(std::string_view message);
  void set_lichess_offline_status(std::string_view message);
};

// The service's status text as the end of a game is judged from it: trimmed,
// ASCII letters lowered (the controller reads it the same way, so a session's
// result and the stored game record always agree).
std::string normalized_lichess_status(std::string_view remote_status);

// Whether a status still names a game in play: "created", "started", or the
// stored record's "not_started" before the challenge. Every other status the
// service reports ends the game, names not known today included.
bool lichess_status_in_play(std::string_view remote_status);

// The end a finished status names; the winner decides where the status does
// not say ("mate", "resign", "unknownFinish", ...). The stored game record
// judges an end with this too, so the shown result and the recorded one agree.
struct LichessStatusEnd {
  LichessAiOutcome outcome = LichessAiOutcome::Unknown;
  LichessAiEndReason reason = LichessAiEndReason::Other;
};
LichessStatusEnd judge_lichess_status(std::string_view remote_status, std::optional<Color> winner,
                                      std::optional<Color> player);

}  // namespace kelpyard::chess_puzzle

template <>
struct std::hash<kelpyard::chess_puzzle::SquareCoord> {
  size_t operator()(const kelpyard::chess_puzzle::SquareCoord& s) const noexcept {
    return std::hash<size_t>()(s.file * 8 + s.rank);
  }
};
