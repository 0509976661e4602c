// One attempt at one poker drill in the sidecar: the first accepted answer is
// graded and frozen, a retry replays the same drill as a linked attempt, and
// the attempt becomes a result record with its decision details.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/activity.h"
#include "base/error.h"
#include "base/time.h"
#include "poker/model.h"
#include "poker/question.h"

namespace kelpyard::poker {

// The per-attempt summary the views and the result record read.
struct PokerResult {
  unsigned __int128 elapsed_ms = 0;
  std::string drill_id;
  std::string content_id;
  activity::PokerRetryLineage retry_lineage;
  std::string prompt;
  std::string method;
  std::string hand_class;
  std::string hero_cards_text;
  std::string strategy_version;
  std::vector<PokerAction> acceptable_actions;
  // "timeout", "correct", "incorrect", or a grade's JSON name.
  std::string outcome;
  std::optional<std::string> review;
  uint64_t answered_at_unix = 0;
  uint64_t seed = 0;
  uint64_t counter = 0;
  uint64_t attempts = 0;
  uint64_t score = 0;
  std::optional<PokerActionAmount> selected_amount;
  std::optional<uint16_t> regret_points;
  PokerSituation situation;
  PokerAnswer expected_answer;
  std::optional<PokerAnswer> selected_answer;
  bool answered = false;
  bool success = false;
  PokerAction recommended_action = PokerAction::check;
  std::optional<PokerDecisionGrade> grade;
  PokerPosition hero_position = PokerPosition::utg;
  std::optional<PokerAction> selected_action;
  PokerMode mode = PokerMode::pot_odds;
};

// "poker-content-v1:" + SHA-256 of the drill's compact content record: the
// same for every drill with the same spot, strategy, question and time limit.
Result<std::string> drill_content_id(const PokerDrill& drill);

class PokerSession {
 public:
  // The drill must pass validation; anything else is a programming error and
  // ends the process. Fails only when the content id cannot be hashed.
  static Result<PokerSession> start(PokerDrill drill);
  static Result<PokerSession> start(PokerDrill drill, time::MonoInstant now);

  // The evaluation of the answer under `key`, or none when no option has it.
  // After the first answer every matching key returns that first evaluation.
  std::optional<PokerQuestionEvaluation> submit_shortcut(char key);
  std::optional<PokerQuestionEvaluation> submit_shortcut(char key, time::MonoInstant now,
                                                         uint64_t now_unix);
  // A new attempt at the same drill, linked to the first.
  void retry();
  void retry(time::MonoInstant now);
  // Leaves paused time out of the attempt (unanswered only).
  void pause_for(std::chrono::nanoseconds paused);
  void pause_for(std::chrono::nanoseconds paused, time::MonoInstant now);
  std::chrono::nanoseconds elapsed() const;
  std::chrono::nanoseconds elapsed(time::MonoInstant now) const;

  PokerResult result() const;
  PokerResult result(time::MonoInstant now, uint64_t now_unix) const;
  // The grade and review without reading a clock: the elapsed time is the
  // answer's (zero before an answer) and the answer time is zero before an
  // answer. For views, which show neither.
  PokerResult graded() const { return result(started_at_, 0); }
  activity::ActivityResult activity_result() const;
  activity::ActivityResult activity_result(time::MonoInstant now, uint64_t now_unix) const;

  const PokerDrill& drill() const { return drill_; }
  bool answered() const { return answered_; }
  uint64_t attempts() const { return attempts_; }
  const std::optional<PokerQuestionEvaluation>& evaluation() const { return evaluation_; }
  const std::optional<PokerAnswer>& selected_answer() const { return selected_answer_; }
  const std::string& lineage_id() const { return lineage_id_; }
  const std::string& attempt_id() const { return attempt_id_; }
  uint32_t retry_index() const { return retry_index_; }
  bool revealed_before_attempt() const { return revealed_before_attempt_; }

  // Set by the pane once the attempt's result is recorded.
  bool result_recorded = false;

 private:
  PokerSession(PokerDrill drill, std::string content_id, time::MonoInstant now);

  PokerDrill drill_;
  std::string content_id_;  // computed once: it depends only on the drill
  time::MonoInstant started_at_;
  std::string lineage_id_;
  std::string attempt_id_;
  uint32_t retry_index_ = 0;
  bool revealed_before_attempt_ = false;
  std::optional<PokerQuestionEvaluation> evaluation_;
  uint64_t answered_at_unix_ = 0;
  std::optional<std::chrono::nanoseconds> answer_elapsed_;
  uint64_t attempts_ = 0;
  std::optional<PokerAnswer> selected_answer_;
  bool answered_ = false;
};

}  // namespace kelpyard::poker
