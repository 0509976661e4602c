/*
 * Checks how one drill is chosen from the history, the wait budget, the streak and the player's
 * choices. A paused drill comes first and a selected one is taken directly; otherwise typing, quiz
 * and chess compete on points, with a drill longer than a nonzero budget left out. Points come
 * from a base value, the weakest track and a goal, less penalties for recent play. The cases build
 * an input, call recommend and compare title, reason, skill and seconds, often asserting the
 * weakest track first because the result depends on it.
 */
#include "core/recommendation.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/progress.h"
#include "support/record_builders.h"

namespace kelpyard::recommendation {
namespace {

using activity::ActivityKind;
using activity::ActivityResult;
using activity::ChessOutcome;
using activity::ChessResultMode;
using testing::quiz_answer;
using testing::record;
using testing::typing_sprint;

// Leaves the paused, selected and goal activities unset, so a test adds just the one it is about.
// The seven wait samples are an arbitrary marker that recommend has to pass through unchanged.
RecommendationInput input_with(std::vector<ActivityResult> records, uint64_t budget,
                               uint64_t streak = 0) {
  RecommendationInput in;
  in.records = std::move(records);
  in.wait_budget_seconds = budget;
  in.current_streak = streak;
  in.wait_samples = 7;
  return in;
}

ActivityResult failed_puzzle() {
  ActivityResult r = record(ActivityKind::Chess, "puzzle");
  r.chess_mode = ChessResultMode::Puzzle;
  r.chess_outcome = ChessOutcome::PuzzleFailed;
  r.completed = true;
  r.errors = 1;
  r.attempts = 1;
  return r;
}

// A failed typing drill whose id names a track's item, then five clean
// sprints: that track is clearly the weakest, and typing was played last.
std::vector<ActivityResult> weak_item_history(std::string prompt_id) {
  // This record is the oldest, so the sprints after it decide the recent-play penalties, while the
  // track named by the id has this failure as its data.
  ActivityResult weak = record(ActivityKind::Typing, std::move(prompt_id));
  weak.errors = 1;
  weak.chars = 3;
  std::vector<ActivityResult> records = {weak};
  for (int i = 0; i < 5; ++i) records.push_back(typing_sprint(60, 100, 0));
  return records;
}

TEST(Recommend, FirstRunPicksTheTypingSprint) {
  const Recommendation r = recommend(input_with({}, 60));
  EXPECT_EQ(r.title, "Typing Sprint");
  EXPECT_EQ(r.reason, "it fits a short offline wait");
  EXPECT_EQ(r.skill_id, "focus");
  EXPECT_EQ(r.skill_label, "Focus");
  EXPECT_EQ(r.expected_seconds, 30u);
  EXPECT_EQ(r.duration_label(), "~30 seconds");
  EXPECT_EQ(r.wait_samples, 7u);
  EXPECT_FALSE(r.paused_rep);
  EXPECT_EQ(r.activity, ActivityKind::Typing);
  EXPECT_EQ(r.duration_kind, 0);
}

// A budget of zero means no known limit, so no drill is dropped for its length. The expected time
// then falls to each drill's minimum, 8 seconds for typing and 1 for the quiz.
TEST(Recommend, ZeroBudgetLetsEveryAutomaticDrillCompete) {
  const Recommendation first = recommend(input_with({}, 0));
  EXPECT_EQ(first.title, "Typing Sprint");
  EXPECT_EQ(first.expected_seconds, 8u);

  const Recommendation after_typing = recommend(input_with({typing_sprint(50, 97, 0)}, 0));
  // Typing was the last activity and takes the large penalty, which leaves quiz with base 20 ahead
  // of chess with base 10.
  EXPECT_EQ(after_typing.title, "Quick Quiz");
  EXPECT_EQ(after_typing.expected_seconds, 1u);
  EXPECT_EQ(after_typing.duration_label(), "~1 seconds");
}

TEST(Recommend, ChangesTheSkillAfterTheLastRep) {
  const Recommendation r = recommend(input_with({typing_sprint(50, 97, 0)}, 45));
  EXPECT_EQ(r.title, "Quick Quiz");
  EXPECT_EQ(r.reason, "it changes the skill after your last rep");
  EXPECT_EQ(r.skill_id, "codebase_knowledge");
  EXPECT_EQ(r.expected_seconds, 30u);
}

TEST(Recommend, RecentActivitiesAndStreakAndBudget) {
  // Low typing accuracy makes risk the weakest track, which maps to poker and
  // so moves no automatic score: typing 30-25-4+12 = 13, quiz 20-120-4 = -104,
  // chess 10+12 = 22.
  const std::vector<ActivityResult> records = {typing_sprint(50, 10, 0), quiz_answer(true)};
  ASSERT_EQ(progress::weakest_skill_track(records)->id, "risk");
  const Recommendation r = recommend(input_with(records, 60, 3));
  EXPECT_EQ(r.title, "Chess Tactics");
  EXPECT_EQ(r.reason, "it changes the skill after your last rep");
  EXPECT_EQ(r.expected_seconds, 45u);
  EXPECT_EQ(r.duration_label(), "~45 seconds");

  // Chess needs 45 seconds, and a budget of exactly 45 still admits it. At 44 it drops out, and
  // typing with 13 points beats quiz with -104.
  EXPECT_EQ(recommend(input_with(records, 45, 3)).title, "Chess Tactics");
  const Recommendation short_wait = recommend(input_with(records, 44, 3));
  EXPECT_EQ(short_wait.title, "Typing Sprint");
  EXPECT_EQ(short_wait.reason, "it changes the skill after your last rep");
}

TEST(Recommend, StreakReasonWithoutRecentRecords) {
  const Recommendation r = recommend(input_with({}, 60, 5));
  EXPECT_EQ(r.title, "Typing Sprint");
  // The streak is named here because there is no last rep to differ from. With records present, as
  // in the case above, the change of skill is given as the reason even with a streak of 3.
  EXPECT_EQ(r.reason, "you have a 5-rep streak in progress");
}

TEST(Recommend, WeakestTrackLeads) {
  // The id fork-1 names a logic item, so the failed typing record makes logic the weakest track.
  // Logic maps to chess, which leads despite having the lowest base of the three.
  ASSERT_EQ(progress::weakest_skill_track(weak_item_history("fork-1"))->id, "logic");
  const Recommendation r = recommend(input_with(weak_item_history("fork-1"), 60));
  EXPECT_EQ(r.title, "Chess Tactics");
  EXPECT_EQ(r.reason, "recent results make Logic the clearest next rep");
  EXPECT_EQ(r.skill_id, "logic");
  EXPECT_EQ(r.skill_label, "Logic");
}

TEST(Recommend, PokerIsNeverPickedByItself) {
  // Risk is the weakest track here; poker would score best but only the
  // three automatic drills compete.
  for (uint64_t budget : {0u, 60u, 180u, 1000u}) {
    const Recommendation r =
        recommend(input_with({typing_sprint(50, 10, 0), quiz_answer(true)}, budget, 3));
    EXPECT_NE(r.activity, ActivityKind::Poker) << budget;
    // The reason must not mention the weakest track either, since Risk belongs to a drill that
    // can't win here.
    EXPECT_EQ(r.reason.find("Risk"), std::string::npos);
  }
}

TEST(Recommend, GoalWinsAndKeepsTheWeakestSkill) {
  RecommendationInput in = input_with(weak_item_history("codex-wait"), 60);
  in.goal_activity = ActivityKind::Quiz;
  const Recommendation r = recommend(in);
  EXPECT_EQ(r.title, "Quick Quiz");
  // Quiz earns both the goal bonus and the weakest-track bonus, and the goal is the reason shown.
  // The skill stays Agent Ops, because that weakest track maps to the chosen quiz.
  EXPECT_EQ(r.reason, "it matches your Knowledge training goal");
  EXPECT_EQ(r.skill_id, "agent_ops");
  EXPECT_EQ(r.skill_label, "Agent Ops");
}

TEST(Recommend, EqualScoresGoToTheLaterRow) {
  // Every drill failed: focus scores 0 and is the weakest. Typing
  // 100-25-4 = 71 and quiz 20+55-4 = 71 tie; the quiz row comes later.
  ActivityResult quiz = record(ActivityKind::Quiz, "q");
  quiz.attempts = 1;
  quiz.errors = 1;
  ActivityResult typing = record(ActivityKind::Typing, "t");
  typing.chars = 2;
  typing.errors = 1;
  ActivityResult chess = failed_puzzle();
  // An uncompleted puzzle keeps completion at zero; with the other two failures that brings focus
  // down to 0. As the newest record it also puts the last-activity penalty on chess, which leaves
  // the tie to typing and quiz.
  chess.completed = false;
  RecommendationInput in = input_with({quiz, typing, chess}, 60);
  in.goal_activity = ActivityKind::Quiz;
  ASSERT_EQ(progress::weakest_skill_track(in.records)->id, "focus");
  const Recommendation r = recommend(in);
  EXPECT_EQ(r.title, "Quick Quiz");
  EXPECT_EQ(r.reason, "it matches your Knowledge training goal");
  EXPECT_EQ(r.skill_id, "codebase_knowledge");  // the weakest track maps to typing, not quiz
}

TEST(Recommend, OnlyTheNewestEightRecordsArePenalised) {
  // Logic is weakest (the failed puzzles). Typing seen twice in the window:
  // 30-8 = 22 beats quiz 20. A third typing record older than the newest
  // eight must not cost it another 4.
  std::vector<ActivityResult> records = {typing_sprint(60, 100, 0), typing_sprint(60, 100, 0),
                                         typing_sprint(60, 100, 0)};
  for (int i = 0; i < 6; ++i) records.push_back(failed_puzzle());
  ASSERT_EQ(progress::weakest_skill_track(records)->id, "logic");
  EXPECT_EQ(recommend(input_with(records, 60)).title, "Typing Sprint");
  records.pop_back();  // all three typing records now fall inside the window
  // Three typing records in the window cost 12 points, so 30 - 12 = 18 now loses to quiz with 20.
  EXPECT_EQ(recommend(input_with(records, 60)).title, "Quick Quiz");
}

TEST(Recommend, PausedDrillComesFirst) {
  // The paused drill wins over both the selected and the goal activity. It also ignores the
  // 5-second budget, keeps its full 180 seconds, and may be poker, which is never picked
  // automatically.
  RecommendationInput in = input_with({typing_sprint(50, 97, 0)}, 5);
  in.paused_activity = ActivityKind::Poker;
  in.selected_activity = ActivityKind::Chess;
  in.goal_activity = ActivityKind::Quiz;
  const Recommendation r = recommend(in);
  EXPECT_EQ(r.title, "Poker Trainer");
  EXPECT_EQ(r.reason, "your paused rep is ready");
  EXPECT_TRUE(r.paused_rep);
  EXPECT_EQ(r.expected_seconds, 180u);
  EXPECT_EQ(r.duration_kind, 2);
  EXPECT_EQ(r.duration_label(), "2-5 minutes");
  EXPECT_EQ(r.skill_id, "risk");
  EXPECT_EQ(r.skill_label, "Risk");
}

TEST(Recommend, SelectedDrillFitsTheWait) {
  RecommendationInput in = input_with({}, 20);
  in.selected_activity = ActivityKind::Chess;
  const Recommendation r = recommend(in);
  EXPECT_EQ(r.title, "Chess Tactics");
  EXPECT_EQ(r.reason, "it matches your selected training focus");
  // A selected drill is shortened to the budget, 45 down to 20 seconds, where an automatic pick
  // would have dropped it. The typing minimum still holds, so a budget of 3 gives 8.
  EXPECT_EQ(r.expected_seconds, 20u);
  EXPECT_FALSE(r.paused_rep);
  in.selected_activity = ActivityKind::Typing;
  in.wait_budget_seconds = 3;
  EXPECT_EQ(recommend(in).expected_seconds, 8u);
}

// Ids are matched exactly, without trimming or case folding, and an unknown or empty id falls back
// to typing.
TEST(ActivityForSkill, MapsTrackIdsExactly) {
  const std::vector<std::pair<std::string, ActivityKind>> cases = {
      {"focus", ActivityKind::Typing},           {"codebase_knowledge", ActivityKind::Quiz},
      {"agent_ops", ActivityKind::Quiz},         {"logic", ActivityKind::Chess},
      {"risk", ActivityKind::Poker},             {"command_fluency", ActivityKind::Typing},
      {"Logic", ActivityKind::Typing},           {"risk ", ActivityKind::Typing},
      {"", ActivityKind::Typing},
  };
  for (const auto& [id, kind] : cases) EXPECT_EQ(activity_for_skill(id), kind) << id;
}

// The row order is part of the behaviour: equal scores go to the later row, so moving rows can
// change what is recommended.
TEST(Candidates, FixedTable) {
  const auto table = candidates();
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[0].title, "Typing Sprint");
  EXPECT_EQ(table[3].title, "Poker Trainer");
  EXPECT_FALSE(table[3].auto_pick);
  EXPECT_EQ(table[2].base_seconds, 45u);
}

}  // namespace
}  // namespace kelpyard::recommendation
