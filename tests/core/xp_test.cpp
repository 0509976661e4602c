/*
 * Checks the XP rules from the single award up to the level curve. award_for_result turns one
 * record and a streak length into an XpAward; total_xp_for_results walks a list in order, works
 * out the streak itself and sums the awards. level_progress_after_award adds an award's total to
 * that sum, and level_progress_for_xp maps an XP amount to level, tier and progress, with isqrt
 * supplying the square root behind the curve. Expected numbers are mostly written out as separate
 * parts, so a changed rule shows which component moved.
 */
#include "core/xp.h"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/record_builders.h"

namespace kelpyard::xp {
namespace {

using activity::ActivityKind;
using activity::ActivityResult;
using activity::ChessOutcome;
using activity::ChessResultMode;
using activity::ChessTerminalReason;
using testing::poker_answer;
using testing::quiz_answer;
using testing::record;
using testing::set_retry;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Total comes first in XpAward and is summed here from the five parts, so comparing whole awards
// also checks that total equals its components.
XpAward parts(uint64_t base, uint64_t completion, uint64_t performance, uint64_t activity,
              uint64_t streak) {
  return XpAward{base + completion + performance + activity + streak, base, completion,
                 performance, activity, streak};
}

// Success is not set here, so a case that depends on it, such as no_reason below, has to set it
// itself.
ActivityResult local_bot(ChessOutcome outcome, std::optional<ChessTerminalReason> reason) {
  ActivityResult r = record(ActivityKind::Chess, "bot-game");
  r.chess_mode = ChessResultMode::LocalBot;
  r.chess_outcome = outcome;
  r.chess_terminal_reason = reason;
  r.completed = true;
  r.attempts = 1;
  return r;
}

// Attempts is left alone; passing nullopt for ply lets a test make the move count come from
// attempts instead.
ActivityResult lichess(ChessOutcome outcome, std::optional<uint64_t> ply) {
  ActivityResult r = record(ActivityKind::Chess, "lichess-game");
  r.chess_mode = ChessResultMode::LichessAi;
  r.chess_outcome = outcome;
  r.chess_ply = ply;
  r.completed = true;
  return r;
}

TEST(XpAward, WorkedExamples) {
  struct Case {
    const char* name;
    ActivityResult rec;
    // Run length handed to award_for_result, counting the current record. The award may still
    // ignore it: the lost bot game gets 2 and the empty record 4, and both earn no bonus.
    uint64_t streak;
    XpAward want;
  };
  ActivityResult quiz_unfinished = quiz_answer(true);
  quiz_unfinished.completed = false;

  // 60 wpm, 99 accuracy and no errors reach the top bands: 12 + 12 + 6 = 30 performance. Medium
  // difficulty gives 12 activity points.
  ActivityResult typing_medium = testing::typing_sprint(60, 99, 0);
  typing_medium.success = false;  // completed typing counts as a success anyway
  typing_medium.difficulty = typing::Difficulty::Medium;

  // A few typed characters are enough to earn the base 5, while the wholly empty record in the
  // table earns nothing.
  ActivityResult typing_abandoned = record(ActivityKind::Typing);
  typing_abandoned.chars = 3;

  // An "optimal" grade would normally pay 16, but a retry after the answer was revealed pays 0
  // performance and no streak bonus, even with a streak of 3. Left over are 5 + 15 + 12 = 32.
  ActivityResult revealed_retry = poker_answer(true);
  revealed_retry.poker_decision->grade = "optimal";
  set_retry(revealed_retry, 1, true);

  ActivityResult questionable = poker_answer(false);
  questionable.completed = false;
  questionable.poker_decision->grade = "questionable";

  // The 26 is made of 15 for the win, 8 for moves (40 / 4 = 10, capped at 8) and 3 for bot level
  // 4, where level 1 would add nothing.
  ActivityResult bot_win = local_bot(ChessOutcome::CheckmateWin, ChessTerminalReason::Checkmate);
  bot_win.chess_ply = 40;
  bot_win.chess_bot_level = 4;

  // A resigned game still earns performance here because it carries a score; compare the lichess
  // loss without credit further down, which gets 0.
  ActivityResult resigned = lichess(ChessOutcome::Resigned, 7);
  resigned.score = 1;

  const std::vector<Case> cases = {
      {"quiz right first try", quiz_answer(true), 1, parts(5, 15, 15, 10, 3)},
      {"quiz right, not completed", quiz_unfinished, 1, parts(5, 0, 15, 10, 3)},
      {"quiz wrong, completed", quiz_answer(false), 1, parts(5, 15, 0, 5, 0)},
      {"typing completed, medium", typing_medium, 1, parts(5, 15, 30, 12, 3)},
      {"typing with characters only", typing_abandoned, 0, parts(5, 0, 0, 0, 0)},
      {"empty record", record(ActivityKind::Quiz), 4, XpAward{}},
      {"poker revealed retry", revealed_retry, 3, parts(5, 15, 0, 12, 0)},
      {"poker questionable", questionable, 0, parts(5, 0, 6, 0, 0)},
      {"local bot lost", local_bot(ChessOutcome::CheckmateLoss, ChessTerminalReason::Checkmate), 2,
       parts(5, 15, 0, 7, 0)},
      {"local bot checkmate win", bot_win, 1, parts(5, 15, 26, 15, 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(award_for_result(c.rec, c.streak), c.want) << c.name;
  }
  EXPECT_EQ(award_for_result(resigned, 0).performance, 8u);
  EXPECT_EQ(award_for_result(questionable, 0).total, 11u);
  EXPECT_EQ(award_for_result(revealed_retry, 3).total, 32u);
}

TEST(XpAward, TypingPerformanceBands) {
  struct Case {
    double wpm;
    std::optional<double> accuracy;
    uint64_t errors;
    uint64_t performance;
  };
  // Lower bounds are inclusive. Speed pays 4, 8 and 12 from 25, 40 and 55 wpm; accuracy pays 5, 9
  // and 12 from 90, 95 and 98; zero errors add 6. Rows sit just below and exactly on each bound,
  // so 39.9 wpm with 94.9 accuracy and no errors is 4 + 5 + 6 = 15. Missing accuracy drops that
  // part alone.
  const std::vector<Case> cases = {
      {24.9, 89.9, 1, 0},   {25, 90, 1, 4 + 5},   {39.9, 94.9, 0, 4 + 5 + 6},
      {40, 95, 0, 8 + 9 + 6}, {54.9, 97.9, 3, 8 + 9}, {55, 98, 0, 12 + 12 + 6},
      {200, std::nullopt, 0, 12 + 6},
  };
  for (const Case& c : cases) {
    // The 0 accuracy is a placeholder, overwritten on the next line because the table also needs
    // the case where no accuracy was recorded.
    ActivityResult r = testing::typing_sprint(c.wpm, 0, c.errors);
    r.accuracy = c.accuracy;
    EXPECT_EQ(award_for_result(r, 0).performance, c.performance) << c.wpm;
  }
  // Speed and accuracy in the top bands pay nothing unless the sprint was finished.
  ActivityResult unfinished = testing::typing_sprint(80, 100, 0);
  unfinished.completed = false;
  unfinished.success = false;
  EXPECT_EQ(award_for_result(unfinished, 0).performance, 0u);
  ActivityResult hard = testing::typing_sprint(10, 50, 5);
  hard.difficulty = typing::Difficulty::Hard;
  EXPECT_EQ(award_for_result(hard, 0).activity_points, 20u);
}

TEST(XpAward, ChessPerformance) {
  struct Case {
    const char* name;
    ActivityResult rec;
    uint64_t performance;
  };
  ActivityResult puzzle = record(ActivityKind::Chess, "mate-1");
  puzzle.chess_mode = ChessResultMode::Puzzle;
  puzzle.chess_outcome = ChessOutcome::PuzzleSolved;
  puzzle.success = true;
  puzzle.attempts = 1;
  ActivityResult puzzle_retried = puzzle;
  puzzle_retried.attempts = 3;
  // The mode is cleared but the outcome still says PuzzleSolved, and the record must earn the same
  // 18 as the puzzle it was copied from.
  ActivityResult no_mode = puzzle;
  no_mode.chess_mode.reset();
  ActivityResult puzzle_failed = puzzle;
  puzzle_failed.success = false;
  puzzle_failed.chess_outcome = ChessOutcome::PuzzleFailed;

  // With no ply set, the move list supplies the count. The level part is the capped level less
  // one, so 10 for the draw + 3 + 7 = 20.
  ActivityResult draw_by_moves = local_bot(ChessOutcome::Draw, ChessTerminalReason::Stalemate);
  draw_by_moves.chess_moves = std::vector<std::string>(13, "e4");  // 13 / 4 = 3
  draw_by_moves.chess_bot_level = 12;                              // capped at 8
  // Covers both ends: 400 plies stay at the cap of 8, and level 0 must add 0 rather than wrap
  // around when one is subtracted from an unsigned value.
  ActivityResult level_zero = local_bot(ChessOutcome::CheckmateWin, ChessTerminalReason::Checkmate);
  level_zero.chess_ply = 400;
  level_zero.chess_bot_level = 0;
  // Success alone does not earn bot performance: without a terminal reason the win pays 0, as does
  // a draw whose reason is Aborted.
  ActivityResult no_reason = local_bot(ChessOutcome::CheckmateWin, std::nullopt);
  no_reason.success = true;
  ActivityResult aborted_draw = local_bot(ChessOutcome::Draw, ChessTerminalReason::Aborted);

  ActivityResult survived_long = lichess(ChessOutcome::Survived, 40);
  ActivityResult survived_by_attempts = lichess(ChessOutcome::WaitingForBot, std::nullopt);
  survived_by_attempts.attempts = 3;
  ActivityResult loss_no_credit = lichess(ChessOutcome::CheckmateLoss, 30);
  ActivityResult loss_scored = loss_no_credit;
  loss_scored.score = 15;
  // The largest possible ply must land on the same 22 as 40 plies, which guards the move
  // arithmetic against overflow before the cap applies.
  ActivityResult huge_ply = lichess(ChessOutcome::Survived, kMax);

  const std::vector<Case> cases = {
      {"puzzle first try", puzzle, 18},
      {"puzzle retried", puzzle_retried, 10},
      {"puzzle without mode", no_mode, 18},
      {"puzzle failed", puzzle_failed, 0},
      {"bot stalemate by move list", draw_by_moves, 10 + 3 + 7},
      {"bot level zero", level_zero, 15 + 8 + 0},
      {"bot win without reason", no_reason, 0},
      {"bot draw by abort", aborted_draw, 0},
      {"lichess checkmate", lichess(ChessOutcome::CheckmateWin, 30), 30},
      {"lichess draw", lichess(ChessOutcome::Draw, 30), 24},
      {"lichess timeout win", lichess(ChessOutcome::TimeoutWin, 30), 26},
      {"lichess move submitted with success", [] {
         ActivityResult r = lichess(ChessOutcome::MoveSubmitted, 1);
         r.success = true;
         return r;
       }(), 6},
      {"lichess survived capped", survived_long, 22},
      {"lichess moves from attempts", survived_by_attempts, 14},
      {"lichess loss without credit", loss_no_credit, 0},
      {"lichess loss with score", loss_scored, 12},
      {"lichess huge ply", huge_ply, 22},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(award_for_result(c.rec, 0).performance, c.performance) << c.name;
  }
}

TEST(XpAward, PokerGradeDecidesBeforeSuccess) {
  struct Case {
    std::optional<std::string> grade;
    bool success;
    uint64_t attempts;
    uint64_t performance;
  };
  // A recognised grade overrides success both ways: "optimal" pays 16 on a failed answer and
  // "major mistake" pays 0 on a successful one. An unknown or missing grade falls back to success
  // and attempts, giving 16 on the first try and 8 on the second.
  const std::vector<Case> cases = {
      {"optimal", false, 1, 16},      {"acceptable", true, 1, 12},
      {"major mistake", true, 1, 0},  {"major_mistake", true, 1, 16},  // not a grade text
      {std::nullopt, true, 2, 8},     {std::nullopt, false, 1, 0},
  };
  for (const Case& c : cases) {
    ActivityResult r = poker_answer(c.success);
    r.attempts = c.attempts;
    r.poker_decision->grade = c.grade;
    EXPECT_EQ(award_for_result(r, 0).performance, c.performance) << c.grade.value_or("none");
  }
}

TEST(XpTotal, StreakBonusesGrowAndReset) {
  std::vector<ActivityResult> records(7, quiz_answer(true));
  records.push_back(quiz_answer(false));
  records.push_back(quiz_answer(true));
  // The bonus is 3 per streak step, capped at 15 from the fifth on. The wrong answer at index 7
  // gets 0, and the next right answer starts again at 3.
  const std::vector<uint64_t> bonuses = {3, 6, 9, 12, 15, 15, 15, 0, 3};
  uint64_t expected = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    // Rebuilds the streak by hand, so the total is compared with independently chosen streaks: 1
    // to 7 for the opening run, 0 for the miss, then 1.
    const uint64_t streak = records[i].counts_for_streak() ? (i < 7 ? i + 1 : 1) : 0;
    const XpAward award = award_for_result(records[i], streak);
    EXPECT_EQ(award.streak_bonus, bonuses[i]) << i;
    expected += award.total;
  }
  EXPECT_EQ(total_xp_for_results(records), expected);
  EXPECT_EQ(total_xp_for_results({}), 0u);
}

TEST(XpTotal, RevealedRetryBreaksTheStreakAfterIt) {
  ActivityResult retry = poker_answer(true);
  set_retry(retry, 1, true);
  const std::vector<ActivityResult> records = {quiz_answer(true), quiz_answer(true), retry,
                                               quiz_answer(true)};
  // Streaks 1, 2, broken, 1: the last quiz earns 3, not 9.
  const uint64_t quiz_total = 5 + 15 + 15 + 10;
  // Streak 0 is passed because a revealed retry does not extend the run. Taking its award from the
  // function keeps this test about streak order, not poker points.
  const uint64_t retry_total = award_for_result(retry, 0).total;
  EXPECT_EQ(total_xp_for_results(records), quiz_total * 3 + 3 + 6 + 3 + retry_total);

  // A lost local-bot game restarts the streak as well.
  const std::vector<ActivityResult> with_loss = {
      quiz_answer(true), local_bot(ChessOutcome::CheckmateLoss, ChessTerminalReason::Checkmate),
      quiz_answer(true)};
  EXPECT_EQ(total_xp_for_results(with_loss), quiz_total * 2 + 3 + 3 + (5 + 15 + 7));
}

TEST(XpLevel, LevelCurve) {
  struct Case {
    uint64_t xp;
    uint64_t level;
    uint8_t tier;
    uint64_t start;
    uint64_t next;
    double progress;
  };
  // Level n starts at 100 * (n - 1)^2. For 2499 XP, 2499 / 100 = 24, whose integer root is 4, so
  // the level is 5, spanning 1600 to 2500. Tiers rise at levels 3, 6 and 15, and level 10 is
  // already tier 3.
  const std::vector<Case> cases = {
      {0, 1, 0, 0, 100, 0.0},          {99, 1, 0, 0, 100, 0.99},
      {100, 2, 0, 100, 400, 0.0},      {399, 2, 0, 100, 400, 299.0 / 300},
      {400, 3, 1, 400, 900, 0.0},      {2499, 5, 1, 1600, 2500, 899.0 / 900},
      {2500, 6, 2, 2500, 3600, 0.0},   {8100, 10, 3, 8100, 10000, 0.0},
      {10000, 11, 3, 10000, 12100, 0.0}, {19599, 14, 3, 16900, 19600, 2699.0 / 2700},
      {19600, 15, 4, 19600, 22500, 0.0},
  };
  for (const Case& c : cases) {
    const LevelProgress p = level_progress_for_xp(c.xp);
    EXPECT_EQ(p.level, c.level) << c.xp;
    EXPECT_EQ(p.tier, c.tier) << c.xp;
    EXPECT_EQ(p.level_start_xp, c.start) << c.xp;
    EXPECT_EQ(p.next_level_xp, c.next) << c.xp;
    EXPECT_EQ(p.xp_into_level, c.xp - c.start) << c.xp;
    EXPECT_EQ(p.xp_to_next_level, c.next - c.xp) << c.xp;
    EXPECT_DOUBLE_EQ(p.progress, c.progress) << c.xp;
  }
}

TEST(XpLevel, AfterAwardAddsToTheRecords) {
  const std::vector<ActivityResult> records = {quiz_answer(true), quiz_answer(true)};
  const uint64_t before = total_xp_for_results(records);  // 48 + 51
  EXPECT_EQ(before, 99u);
  const LevelProgress p = level_progress_after_award(records, parts(5, 0, 0, 0, 0));
  EXPECT_EQ(p.total_xp, 104u);
  EXPECT_EQ(p.level, 2u);
  EXPECT_EQ(p.xp_into_level, 4u);
}

TEST(XpLevel, SaturatesAtTheLargestTotal) {
  XpAward huge;
  // Only total is set, since that is what gets added. The quiz contributes 48, more than the 10
  // left below the maximum, so the sum must clamp instead of wrapping to a tiny value.
  huge.total = kMax - 10;
  const std::vector<ActivityResult> records = {quiz_answer(true)};
  const LevelProgress p = level_progress_after_award(records, huge);
  EXPECT_EQ(p.total_xp, kMax);
  // floor(sqrt(floor(max / 100))) = 429496729
  EXPECT_EQ(p.level, 429496730u);
  EXPECT_EQ(p.level_start_xp, 18446744022169944100ull);
  EXPECT_EQ(p.next_level_xp, kMax);  // the next level would begin past 64 bits
  EXPECT_EQ(p.xp_to_next_level, 0u);
  EXPECT_LE(p.progress, 1.0);
  EXPECT_EQ(p.tier, 4);
}

TEST(XpLevel, IntegerSquareRootIsExact) {
  EXPECT_EQ(isqrt(0), 0u);
  EXPECT_EQ(isqrt(1), 1u);
  EXPECT_EQ(isqrt(kMax), 4294967295u);
  // 94906265 and 94906266 have squares on either side of 2^53, where doubles stop holding every
  // integer; 3037000499 squared lies just under 2^63.
  for (uint64_t r : {2ull, 3ull, 1000ull, 94906265ull, 94906266ull, 3037000499ull, 4294967295ull}) {
    const uint64_t sq = r * r;
    EXPECT_EQ(isqrt(sq), r) << r;
    EXPECT_EQ(isqrt(sq - 1), r - 1) << r;
    // For the largest root the upper end is kMax itself, already checked above.
    if (r < 4294967295ull) {
      EXPECT_EQ(isqrt(sq + 2 * r), r) << r;  // (r+1)^2 - 1
    }
  }
  // Doubles cannot hold these exactly; the estimate must be corrected.
  for (uint64_t n = kMax; n > kMax - 5000; --n) ASSERT_EQ(isqrt(n), 4294967295u) << n;
  const uint64_t big = 4294967294ull * 4294967294ull;
  EXPECT_EQ(isqrt(big - 1), 4294967293u);
  EXPECT_EQ(isqrt(big), 4294967294u);
}

}  // namespace
}  // namespace kelpyard::xp
