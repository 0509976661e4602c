// The record of one finished activity. Its JSON form is the line format of the
// results file: one compact object per line, keys in declaration order,
// absent optionals left out. Every reader of results (stats, progress, XP,
// recommendation) shares the success and streak tests declared here, so a
// change of meaning happens in one place.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelpyard::typing {

// Difficulty of a typing prompt or quiz question. JSON: "easy", "medium", "hard".
// Declared here because the result record nests it; the typing module uses it as is.
enum class Difficulty { Easy, Medium, Hard };

// Character-by-character comparison of a typing sprint with its prompt.
// JSON: {"correct":..,"incorrect":..,"extra":..,"missed":..}, all four required.
struct TypingCharStats {
  uint64_t correct = 0;
  uint64_t incorrect = 0;
  uint64_t extra = 0;
  uint64_t missed = 0;
  bool operator==(const TypingCharStats&) const = default;
};

std::string_view to_string(Difficulty d);

}  // namespace kelpyard::typing

namespace kelpyard::activity {

enum class ActivityKind { Typing, Quiz, Chess, Poker };
enum class ChessResultMode { Puzzle, LichessAi, LocalBot };
enum class ChessPlayerColor { White, Black };
// The numeric order is relied on by progress and XP: keep it.
enum class ChessOutcome {
  PuzzleSolved,     // 0
  PuzzleFailed,     // 1
  MoveSubmitted,    // 2
  WaitingForBot,    // 3
  Survived,         // 4
  CheckmateWin,     // 5
  CheckmateLoss,    // 6
  Draw,             // 7
  ResignationWin,   // 8
  ResignationLoss,  // 9
  TimeoutWin,       // 10
  TimeoutLoss,      // 11
  Resigned,         // 12
  Aborted,          // 13
  NetworkError,     // 14
};
enum class ChessTerminalReason {
  Checkmate,
  Stalemate,
  FiftyMoveRule,
  ThreefoldRepetition,
  InsufficientMaterial,
  Aborted,
};

// JSON spellings ("lichess_ai", "checkmate_win", ...).
std::string_view to_string(ActivityKind v);
std::string_view to_string(ChessResultMode v);
std::string_view to_string(ChessPlayerColor v);
std::string_view to_string(ChessOutcome v);
std::string_view to_string(ChessTerminalReason v);

// Parses the exact JSON spelling; nothing for any other text.
template <typename E>
std::optional<E> from_string(std::string_view text);
template <> std::optional<ActivityKind> from_string<ActivityKind>(std::string_view);
template <> std::optional<ChessResultMode> from_string<ChessResultMode>(std::string_view);
template <> std::optional<ChessPlayerColor> from_string<ChessPlayerColor>(std::string_view);
template <> std::optional<ChessOutcome> from_string<ChessOutcome>(std::string_view);
template <> std::optional<ChessTerminalReason> from_string<ChessTerminalReason>(std::string_view);
template <> std::optional<typing::Difficulty> from_string<typing::Difficulty>(std::string_view);

// Links the attempts on one poker drill. All four keys are written and required.
struct PokerRetryLineage {
  std::string lineage_id;
  std::string attempt_id;
  uint32_t retry_index = 0;
  bool revealed_before_attempt = false;
  bool operator==(const PokerRetryLineage&) const = default;
};

// Decision details of a poker drill. strategy_version, method,
// recommended_action, acceptable_actions and confidence are required on reading.
struct PokerDecisionRecord {
  std::optional<std::string> mode;
  std::optional<std::string> street;
  std::optional<std::string> position;
  std::optional<std::string> quality_band;
  std::optional<std::string> content_id;
  std::optional<PokerRetryLineage> retry_lineage;
  std::string strategy_version;
  std::string method;
  std::string recommended_action;
  std::vector<std::string> acceptable_actions;
  std::optional<std::string> selected_action;
  std::optional<std::string> selected_amount_kind;
  std::optional<uint32_t> selected_amount_chips;
  std::optional<std::string> grade;
  std::optional<uint16_t> regret_points;
  std::string confidence;
  bool operator==(const PokerDecisionRecord&) const = default;
};

// An optional whose value lives on the heap: used like std::optional, but a
// record that lacks the value (most do) spends one pointer on it. The poker
// details are larger than the rest of a result together, and the sidecar
// keeps every stored result in memory.
template <typename T>
class BoxedOptional {
 public:
  BoxedOptional() = default;
  BoxedOptional(std::nullopt_t) {}
  BoxedOptional(const T& v) : p_(std::make_unique<T>(v)) {}
  BoxedOptional(T&& v) : p_(std::make_unique<T>(std::move(v))) {}
  BoxedOptional(const BoxedOptional& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  BoxedOptional(BoxedOptional&&) noexcept = default;
  BoxedOptional& operator=(const BoxedOptional& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  BoxedOptional& operator=(BoxedOptional&&) noexcept = default;
  BoxedOptional& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }
  BoxedOptional& operator=(const T& v) { return assign(v); }
  BoxedOptional& operator=(T&& v) { return assign(std::move(v)); }
  BoxedOptional& operator=(const std::optional<T>& v) {
    if (v) return assign(*v);
    p_.reset();
    return *this;
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  void reset() { p_.reset(); }
  template <typename... Args>
  T& emplace(Args&&... args) {
    p_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *p_;
  }

  friend bool operator==(const BoxedOptional& a, const BoxedOptional& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }
  friend bool operator==(const BoxedOptional& a, std::nullopt_t) { return !a.has_value(); }

 private:
  template <typename U>
  BoxedOptional& assign(U&& v) {
    if (p_)
      *p_ = std::forward<U>(v);
    else
      p_ = std::make_unique<T>(std::forward<U>(v));
    return *this;
  }
  std::unique_ptr<T> p_;
};

// One finished activity; one line of stats.jsonl. Only ts_unix is required on
// reading; every other absent key takes the default below.
struct ActivityResult {
  uint64_t ts_unix = 0;
  ActivityKind activity = ActivityKind::Typing;
  std::string prompt_id;
  std::string prompt_text;
  std::optional<std::string> answer_text;
  std::optional<typing::Difficulty> difficulty;
  bool local_only = false;  // written only when true
  unsigned __int128 duration_ms = 0;
  std::optional<uint64_t> chars;
  std::optional<uint64_t> keypresses;
  uint64_t errors = 0;
  uint64_t attempts = 0;
  int64_t score = 0;
  std::optional<double> wpm;
  std::optional<double> raw_wpm;
  std::optional<double> accuracy;
  std::optional<uint64_t> backspaces;
  std::optional<typing::TypingCharStats> typing_char_stats;
  std::optional<double> pace_consistency;
  std::optional<ChessResultMode> chess_mode;
  std::optional<ChessOutcome> chess_outcome;
  std::optional<ChessPlayerColor> chess_player_color;
  std::optional<uint64_t> chess_ply;
  std::optional<uint8_t> chess_bot_level;
  std::optional<std::vector<std::string>> chess_moves;
  std::optional<ChessTerminalReason> chess_terminal_reason;
  BoxedOptional<PokerDecisionRecord> poker_decision;  // on the heap: large and rare
  bool completed = false;
  bool success = false;

  bool operator==(const ActivityResult&) const = default;

  // The one success test every summary uses instead of `success` alone: a
  // local-bot game counts only for a checkmate win or a real draw; anything
  // else counts on `success`, a completed typing sprint, or a winning or
  // surviving chess outcome.
  bool counts_as_success() const;
  // The success test, except that a poker retry made after the answer was
  // revealed never keeps a streak going.
  bool counts_for_streak() const;
  // A poker attempt made after the answer was revealed (its details say so).
  bool is_revealed_retry() const;

  // Compact JSON without a line break (the store adds the newline).
  std::string to_json() const;
  // Strict reader: unknown keys skipped, known keys once each, types exact.
  // Errors name the problem and its line and column.
  static Result<ActivityResult> from_json(std::string_view text);
  // The same reader filling a default-constructed record in place, for
  // callers that keep many records (no temporary to move). On failure the
  // record holds whatever was read before the error: drop it.
  static Status read_json(std::string_view text, ActivityResult& into);
};

// The chess outcomes that count as winning or surviving wherever no stricter
// rule applies: waiting_for_bot, survived, checkmate_win, draw,
// resignation_win, timeout_win. No outcome is not one.
bool is_winning_outcome(std::optional<ChessOutcome> outcome);
// A draw by the rules of chess (stalemate, fifty moves, threefold repetition,
// insufficient material), as opposed to an aborted game.
bool is_draw_by_rule(ChessTerminalReason reason);

// Wall-clock seconds since the epoch; 0 when the clock reads before it.
uint64_t now_unix();

}  // namespace kelpyard::activity
