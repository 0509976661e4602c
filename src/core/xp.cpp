/*
 * Turns activity results into points and a points total into a level. award_for_result prices one
 * record as the sum of a base, a completion bonus, a performance part chosen by activity, activity
 * points and a streak bonus. total_xp_for_results runs it over a list and carries the streak from
 * record to record, so the order of the list can change the sum. level_progress_for_xp then places
 * a total on a square curve with the help of isqrt. No state is kept between calls.
 */
#include "core/xp.h"
#include "base/strings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelpyard::xp {

namespace {

using activity::ActivityKind;
using activity::ActivityResult;
using activity::ChessOutcome;
using activity::ChessResultMode;
using activity::ChessTerminalReason;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();


// A result that records nothing at all (a drill opened and left at once)
// earns nothing, not even the base points.
bool is_empty(const ActivityResult& r) {
  // An answer text that is present but empty still counts as something recorded, while absent
  // chars and keypresses read as zero.
  return r.attempts == 0 && !r.completed && !r.success && r.chars.value_or(0) == 0 &&
         r.keypresses.value_or(0) == 0 && !r.answer_text.has_value();
}

// Speed and accuracy are banded apart and added, up to 30 points in all: a successful run at 42
// wpm and 96 accuracy with one error gets 8 + 9 = 17.
uint64_t typing_performance(const ActivityResult& r, bool success) {
  if (!success) return 0;
  uint64_t points = 0;
  // Written as ">=" chains so an absent or NaN value falls to the bottom band.
  const double wpm = r.wpm.value_or(0.0);
  if (wpm >= 55.0) {
    points += 12;
  } else if (wpm >= 40.0) {
    points += 8;
  } else if (wpm >= 25.0) {
    points += 4;
  }
  const double accuracy = r.accuracy.value_or(0.0);
  if (accuracy >= 98.0) {
    points += 12;
  } else if (accuracy >= 95.0) {
    points += 9;
  } else if (accuracy >= 90.0) {
    points += 5;
  }
  if (r.errors == 0) points += 6;
  return points;
}

// Zero attempts are paid like a first try.
uint64_t first_try_points(uint64_t attempts, uint64_t first, uint64_t later) {
  return attempts <= 1 ? first : later;
}

uint64_t lichess_performance(const ActivityResult& r) {
  // A game that is neither a success nor a win must have scored above zero to reach the table
  // below.
  if (!(r.success || activity::is_winning_outcome(r.chess_outcome) || r.score > 0)) return 0;
  // The player's own moves: half the plies, rounded up.
  const uint64_t moves = r.chess_ply ? *r.chess_ply / 2 + *r.chess_ply % 2 : r.attempts;
  if (!r.chess_outcome) return 0;
  switch (*r.chess_outcome) {
    case ChessOutcome::MoveSubmitted:
      return 6;
    case ChessOutcome::WaitingForBot:
    case ChessOutcome::Survived:
      // The cap meets the formula without a jump: 13 plies are 6 + 1 = 7 moves, and 2 * 7 + 8 is
      // 22 as well. Testing it first also keeps a huge move count from overflowing the doubling.
      return moves >= 7 ? 22 : 2 * moves + 8;
    case ChessOutcome::CheckmateWin:
      return 30;
    case ChessOutcome::Draw:
      return 24;
    case ChessOutcome::ResignationWin:
    case ChessOutcome::TimeoutWin:
      return 26;
    case ChessOutcome::CheckmateLoss:
    case ChessOutcome::ResignationLoss:
    case ChessOutcome::TimeoutLoss:
    case ChessOutcome::Resigned:
      return moves >= 6 ? 12 : 2 * moves;
    default:
      return 0;
  }
}

uint64_t local_bot_performance(const ActivityResult& r) {
  if (!r.chess_outcome || !r.chess_terminal_reason) return 0;
  uint64_t base = 0;
  // Outcome and reason must agree: a checkmate win recorded with some other reason earns nothing.
  if (*r.chess_outcome == ChessOutcome::CheckmateWin &&
      *r.chess_terminal_reason == ChessTerminalReason::Checkmate) {
    base = 15;
  } else if (*r.chess_outcome == ChessOutcome::Draw && activity::is_draw_by_rule(*r.chess_terminal_reason)) {
    base = 10;
  } else {
    return 0;
  }
  uint64_t plies = 0;
  if (r.chess_ply) {
    plies = *r.chess_ply;
  } else if (r.chess_moves) {
    plies = r.chess_moves->size();
  }
  // One point for every four plies, at most 8. A mate after 40 plies against level 5 gets 15 + 8 +
  // 4 = 27.
  const uint64_t length = std::min<uint64_t>(plies / 4, 8);
  const uint64_t level = r.chess_bot_level.value_or(1);
  // Level 0 is set apart because 0 - 1 would wrap round to the largest 64-bit value.
  const uint64_t strength = level == 0 ? 0 : std::min<uint64_t>(level, 8) - 1;
  return base + length + strength;
}

uint64_t chess_performance(const ActivityResult& r, bool success) {
  // A record without a mode is paid as a puzzle, the one case that uses `success`; the two game
  // modes judge the record themselves.
  const auto mode = r.chess_mode.value_or(ChessResultMode::Puzzle);
  switch (mode) {
    case ChessResultMode::LichessAi:
      return lichess_performance(r);
    case ChessResultMode::LocalBot:
      return local_bot_performance(r);
    case ChessResultMode::Puzzle:
      break;
  }
  return success ? first_try_points(r.attempts, 18, 10) : 0;
}

uint64_t poker_performance(const ActivityResult& r) {
  if (r.is_revealed_retry()) return 0;
  // A known grade settles the points whatever the success flag says; an absent or unknown one
  // falls through to the success test.
  if (r.poker_decision && r.poker_decision->grade) {
    const std::string& grade = *r.poker_decision->grade;
    if (grade == "optimal") return 16;
    if (grade == "acceptable") return 12;
    if (grade == "questionable") return 6;
    if (grade == "major mistake") return 0;
  }
  if (r.success || activity::is_winning_outcome(r.chess_outcome)) {
    return first_try_points(r.attempts, 16, 8);
  }
  return 0;
}

uint64_t full_activity_points(const ActivityResult& r) {
  switch (r.activity) {
    case ActivityKind::Typing:
      if (r.difficulty == typing::Difficulty::Medium) return 12;
      if (r.difficulty == typing::Difficulty::Hard) return 20;
      return 5;
    case ActivityKind::Quiz:
      return 10;
    case ActivityKind::Chess:
      return 15;
    case ActivityKind::Poker:
      return 12;
  }
  return 0;
}

uint8_t tier_for_level(uint64_t level) {
  if (level >= 15) return 4;
  if (level >= 10) return 3;
  if (level >= 6) return 2;
  if (level >= 3) return 1;
  return 0;
}

}  // namespace

// A quiz completed and solved at the first try that brings the streak to 3 gets 5 + 15 + 15 + 10 +
// 9 = 54.
XpAward award_for_result(const ActivityResult& r, uint64_t streak) {
  XpAward award;
  if (is_empty(r)) return award;
  const bool success = r.counts_as_success();
  award.base = 5;
  award.completion_bonus = r.completed ? 15 : 0;
  switch (r.activity) {
    case ActivityKind::Typing:
      award.performance = typing_performance(r, success);
      break;
    case ActivityKind::Quiz:
      award.performance = success ? first_try_points(r.attempts, 15, 8) : 0;
      break;
    case ActivityKind::Chess:
      award.performance = chess_performance(r, success);
      break;
    case ActivityKind::Poker:
      award.performance = poker_performance(r);
      break;
  }
  const uint64_t points = full_activity_points(r);
  if (success) {
    award.activity_points = points;
  } else if (r.completed) {
    // Integer halving rounds down: a chess result completed without success gets 15 / 2 = 7.
    award.activity_points = points / 2;
  }
  if (r.counts_for_streak()) award.streak_bonus = streak >= 5 ? 15 : 3 * streak;
  award.total = award.base + award.completion_bonus + award.performance + award.activity_points +
                award.streak_bonus;
  return award;
}

uint64_t total_xp_for_results(std::span<const ActivityResult> records) {
  uint64_t sum = 0;
  uint64_t streak = 0;
  for (const ActivityResult& r : records) {
    // Updated before the award, so the record counts itself: three keepers in a row get 3 + 6 + 9
    // in bonuses. A record that breaks the streak still earns its other parts.
    streak = r.counts_for_streak() ? strings::saturating_add(streak, 1) : 0;
    sum = strings::saturating_add(sum, award_for_result(r, streak).total);
  }
  return sum;
}

// In 64 bits the upward step would wrap near the top: for the largest n the estimate is 2^32,
// whose square is already 2^64. The first loop brings it down to 2^32 - 1 and the second leaves it
// there.
uint64_t isqrt(uint64_t n) {
  // The double estimate is within one or two of the root; settle it exactly
  // in 128-bit arithmetic.
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(n)));
  using U128 = unsigned __int128;
  while (r > 0 && static_cast<U128>(r) * r > n) --r;
  while (static_cast<U128>(r + 1) * (r + 1) <= n) ++r;
  return r;
}

// For 1234 XP, k is isqrt(12) = 3, so the level is 4, from 900 to 1600, with 334 XP gained in it,
// 366 to go and a progress of 334 / 700.
LevelProgress level_progress_for_xp(uint64_t total_xp) {
  LevelProgress p;
  p.total_xp = total_xp;
  // 100 * k^2 <= X exactly when k^2 <= floor(X / 100).
  const uint64_t k = isqrt(total_xp / 100);
  p.level = k + 1;
  // Never above total_xp, so neither this product nor the subtraction from total_xp below can
  // wrap.
  p.level_start_xp = 100 * k * k;
  // The level after the very last one would begin beyond 64 bits.
  const unsigned __int128 next = static_cast<unsigned __int128>(p.level) * p.level * 100;
  p.next_level_xp = next > kMax ? kMax : static_cast<uint64_t>(next);
  p.xp_into_level = total_xp - p.level_start_xp;
  p.xp_to_next_level = p.next_level_xp > total_xp ? p.next_level_xp - total_xp : 0;
  const uint64_t span = std::max<uint64_t>(p.next_level_xp - p.level_start_xp, 1);
  p.progress = std::min(1.0, static_cast<double>(p.xp_into_level) / static_cast<double>(span));
  p.tier = tier_for_level(p.level);
  return p;
}

LevelProgress level_progress_after_award(std::span<const ActivityResult> records,
                                         const XpAward& award) {
  // Only the award's total is read, so its streak bonus must already reflect how `records` end.
  return level_progress_for_xp(strings::saturating_add(total_xp_for_results(records), award.total));
}

}  // namespace kelpyard::xp
