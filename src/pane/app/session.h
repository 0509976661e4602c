// The sidecar's one running activity: a typing sprint, a quiz question or a
// chess game or puzzle, built from the pane's content lists by a running item
// index, fed keys, and asked for its status line and progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "base/error.h"
#include "base/time.h"
#include "chess/session.h"
#include "pane/app/state.h"
#include "cli/enums.h"
#include "poker/session.h"
#include "drills/quiz.h"
#include "tui/input.h"
#include "drills/typing.h"

namespace kelpyard::pane {

// What a key did to the running session, and so what the pane does next.
enum class SessionKeyOutcome : std::uint8_t {
  ignored = 0,
  handled = 1,    // redraw; a typing session also restarts session_started_at
  finished = 2,   // record the result
  next = 3,       // start the next item
  retry = 4,      // restart the current item through the activity flow
  restarted = 5,  // the session restarted itself; refresh the status line
};

// How chess items are played; the levels are already 1..8.
struct ChessOptions {
  cli::ChessModeArg mode = cli::ChessModeArg::Puzzle;
  cli::ChessPiecesArg pieces = cli::ChessPiecesArg::Auto;
  cli::LichessColorArg lichess_color = cli::LichessColorArg::White;
  std::uint8_t lichess_level = 4;
  std::uint8_t bot_level = 4;
};

// The content a session is built from; the chosen item is copied.
struct SessionContent {
  std::span<const typing::TypingPrompt> typing_prompts;
  std::span<const quiz::QuizQuestion> quiz_questions;
  std::span<const chess_puzzle::MatePuzzle> mate_puzzles;
};

struct ActivitySession {
  // Tag order: typing 0, quiz 1, chess 2, poker 3.
  std::variant<typing::TypingSession, quiz::QuizSession, chess_puzzle::ChessSession, poker::PokerSession> value;

  activity::ActivityKind kind() const;
  typing::TypingSession* typing() { return std::get_if<typing::TypingSession>(&value); }
  const typing::TypingSession* typing() const { return std::get_if<typing::TypingSession>(&value); }
  quiz::QuizSession* quiz() { return std::get_if<quiz::QuizSession>(&value); }
  const quiz::QuizSession* quiz() const { return std::get_if<quiz::QuizSession>(&value); }
  chess_puzzle::ChessSession* chess() { return std::get_if<chess_puzzle::ChessSession>(&value); }
  const chess_puzzle::ChessSession* chess() const { return std::get_if<chess_puzzle::ChessSession>(&value); }
  poker::PokerSession* poker() { return std::get_if<poker::PokerSession>(&value); }
  const poker::PokerSession* poker() const { return std::get_if<poker::PokerSession>(&value); }

  // The running session's own "result recorded" flag.
  bool& result_recorded();
  bool result_recorded() const;
  // Paused time never counts against a drill: moves the session's clock start
  // later by `paused` (at most by the time it has run; nothing once finished).
  void pause_for(std::chrono::nanoseconds paused, time::MonoInstant now);

  // Typed out, answered or over.
  bool finished() const;
  // Ran out of `limit_seconds` without finishing (bot and Lichess games never do).
  bool timed_out(uint64_t limit_seconds, time::MonoInstant now) const;

  SessionKeyOutcome handle_key(const tui::KeyEvent& key, uint64_t limit_seconds, time::MonoInstant now);
  SessionKeyOutcome handle_key(const tui::KeyEvent& key, uint64_t limit_seconds) {
    return handle_key(key, limit_seconds, time::mono_now());
  }
  // The one-line status shown while the session runs.
  std::string active_status() const;
  // 0..1.
  double progress() const;
  // The id of the current item: the prompt or question id a result would
  // record, or the puzzle's id.
  std::string item_id() const;
};

// Builds the session for `kind` and item index `index`. Recommended rotates
// typing, quiz, chess, poker by index % 4 at position index / 4. An empty list
// for the kind built is refused rather than indexed modulo zero.
Result<ActivitySession> build_session(cli::ActivityArg kind, uint64_t index, const SessionContent& content,
                                      const poker::PokerTrainerOptions& poker, const ChessOptions& chess);
// The same with poker drills at the built-in table, the modes rotating.
Result<ActivitySession> build_session(cli::ActivityArg kind, uint64_t index, const SessionContent& content,
                                      const ChessOptions& chess);

}  // namespace kelpyard::pane
