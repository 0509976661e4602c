// A quiz question and the reward summary after it, shared by the result
// card tests and the whole-frame tests that draw the same card.
#pragma once

#include "pane/app/reward.h"
#include "drills/quiz.h"

namespace kelpyard::pane::fixtures {

inline quiz::QuizQuestion rebase_question() {
  quiz::QuizQuestion q;
  q.id = "git/rebase-1";
  q.source_label = "Git";
  q.prompt = "What does rebase do?";
  q.choices = {"Deletes history", "Replays commits onto a new base", "Merges two branches", "Tags a release"};
  q.answer_index = 1;
  q.explanation = "Rebase re-applies each commit on top of the target so history reads as a straight line of work.";
  q.number = 3;
  q.total = 12;
  return q;
}

inline ResultRewardSummary stored_reward() {
  ResultRewardSummary s;
  s.rank_label = "Operator";
  s.track_label = "Knowledge";
  s.xp = 35;
  s.streak = 1;
  s.level = 3;
  s.level_percent = 40;
  s.track_trend = TrackTrend::improved;
  s.track_before = 40;
  s.track_after = 55;
  s.pack_before = 50;
  s.pack_after = 60;
  return s;
}

}  // namespace kelpyard::pane::fixtures
