// Small builders for result records, shared by the progress, XP,
// recommendation and stats report tests.
#pragma once

#include <string>
#include <utility>

#include "core/activity.h"

namespace kelpyard::testing {

using activity::ActivityKind;
using activity::ActivityResult;

// The timestamp is a constant, so records built here all carry the same ts_unix until a test
// overwrites it.
inline ActivityResult record(ActivityKind kind, std::string prompt_id = "item") {
  ActivityResult r;
  r.ts_unix = 1'700'000'000;
  r.activity = kind;
  r.prompt_id = std::move(prompt_id);
  return r;
}

// The counts of 40 characters and 42 keypresses stay fixed whatever `errors` or `accuracy` is
// passed, and raw_wpm simply repeats wpm. A test that needs these values to agree with one another
// has to set them on the returned record. The sprint counts as completed and successful even with
// errors.
inline ActivityResult typing_sprint(double wpm, double accuracy, uint64_t errors,
                                    std::string prompt_text = "plain words") {
  ActivityResult r = record(ActivityKind::Typing, "prompt");
  r.prompt_text = std::move(prompt_text);
  r.wpm = wpm;
  r.raw_wpm = wpm;
  r.accuracy = accuracy;
  r.errors = errors;
  r.chars = 40;
  r.keypresses = 42;
  r.completed = true;
  r.success = true;
  r.score = 1;
  return r;
}

inline ActivityResult quiz_answer(bool right, std::string prompt_id = "quiz-item") {
  ActivityResult r = record(ActivityKind::Quiz, std::move(prompt_id));
  r.attempts = 1;
  r.completed = true;
  r.success = right;
  r.errors = right ? 0 : 1;
  r.score = right ? 1 : 0;
  r.answer_text = "choice";
  return r;
}

inline activity::PokerDecisionRecord poker_decision() {
  activity::PokerDecisionRecord d;
  d.strategy_version = "kelpyard-training-heuristic-v1";
  d.method = "method";
  d.recommended_action = "call";
  d.acceptable_actions = {"call"};
  d.confidence = "medium";
  return d;
}

inline ActivityResult poker_answer(bool right, std::string mode = "pot_odds",
                                   std::string street = "flop") {
  ActivityResult r = record(ActivityKind::Poker, "poker-drill");
  r.attempts = 1;
  r.completed = true;
  r.success = right;
  r.errors = right ? 0 : 1;
  r.answer_text = "Call";
  r.poker_decision = poker_decision();
  r.poker_decision->mode = std::move(mode);
  r.poker_decision->street = std::move(street);
  r.poker_decision->position = "button";
  return r;
}

// A decision already on the record is kept, so the mode, street and position set by poker_answer
// survive. A record without one gets the plain poker_decision first, which leaves those three
// fields unset, because the lineage has no place to live outside a decision.
inline void set_retry(ActivityResult& r, uint32_t index, bool revealed) {
  activity::PokerRetryLineage lineage;
  lineage.lineage_id = "lineage";
  lineage.attempt_id = "attempt";
  lineage.retry_index = index;
  lineage.revealed_before_attempt = revealed;
  if (!r.poker_decision) r.poker_decision = poker_decision();
  r.poker_decision->retry_lineage = lineage;
}

}  // namespace kelpyard::testing
