/*
 * Runs one poker drill from start through answer, retry and result. Starting checks the drill,
 * hashes its content and stamps the clock; a matching key then grades the answer and freezes the
 * elapsed time, and the result functions only read that stored state. The answered flag is the
 * switch they share: while it is false the clock runs and pauses count, and once it is true only a
 * retry reopens the drill. Methods that need a clock come in pairs, one reading it and one taking
 * the time as an argument.
 */
#include "poker/session.h"

#include <algorithm>

#include <fmt/core.h>

#include "base/crypto.h"
#include "base/json.h"
#include "poker/strategy.h"

namespace kelpyard::poker {

namespace {

// Folds the ASCII letters and leaves other bytes alone, so key matching does not depend on the
// locale.
char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// These names go into the activity record. A "to" amount is the total for the street, while "add"
// is the chips put in on top.
std::string_view amount_kind_name(PokerActionAmount::Kind k) {
  switch (k) {
    case PokerActionAmount::Kind::none: return "none";
    case PokerActionAmount::Kind::add: return "add";
    case PokerActionAmount::Kind::to: return "to";
  }
  return "none";
}

}  // namespace

// The drill's id, seed and counter stay out of the hash, so two drills generated differently but
// with equal content get the same id. Changing a key here, or what to_json writes, changes the
// ids.
Result<std::string> drill_content_id(const PokerDrill& drill) {
  std::string text;
  try {
    json::Ordered record = json::Ordered::object();
    record["version"] = "poker-content-v1";
    record["spot"] = to_json(drill.spot);
    record["strategy"] = to_json(drill.strategy);
    record["question"] = to_json(drill.question);
    record["target_seconds"] = drill.target_seconds;
    text = json::dump_compact(record);
  } catch (const std::exception&) {
    poker_invariant_failure("validated poker content always serializes to JSON");
  }
  return "poker-content-v1:" + KY_TRY(crypto::sha256_hex(text));
}

Result<PokerSession> PokerSession::start(PokerDrill drill) { return start(std::move(drill), time::mono_now()); }

Result<PokerSession> PokerSession::start(PokerDrill drill, time::MonoInstant now) {
  // Validation comes before hashing because drill_content_id ends the process if the content
  // cannot be serialized.
  if (auto status = drill.validate(); !status) {
    poker_invariant_failure(
        fmt::format("poker session requires a validated drill: {}", status.error().message()));
  }
  // Must run before the next line moves the drill away.
  std::string content_id = KY_TRY(drill_content_id(drill));
  return PokerSession(std::move(drill), std::move(content_id), now);
}

PokerSession::PokerSession(PokerDrill drill, std::string content_id, time::MonoInstant now)
    : drill_(std::move(drill)), content_id_(std::move(content_id)) {
  started_at_ = now;
  // The lineage id is set only here and ties all retries together; the attempt id is replaced by
  // each retry.
  lineage_id_ = crypto::uuid_v4();
  attempt_id_ = crypto::uuid_v4();
}

std::optional<PokerQuestionEvaluation> PokerSession::submit_shortcut(char key) {
  return submit_shortcut(key, time::mono_now(), activity::now_unix());
}

std::optional<PokerQuestionEvaluation> PokerSession::submit_shortcut(char key,
                                                                     time::MonoInstant now,
                                                                     uint64_t now_unix) {
  const auto& options = drill_.question.options;
  // The first option whose letter matches wins, whichever case either side uses. The lookup comes
  // before the answered check, so an unknown key gives nothing even after an answer.
  auto option = std::find_if(options.begin(), options.end(), [&](const PokerShortcutOption& o) {
    return fold_ascii(o.shortcut) == fold_ascii(key);
  });
  if (option == options.end()) return std::nullopt;
  if (answered_) return evaluation_;
  // Set rather than incremented: within one attempt this is 0 or 1, and repeats are counted by
  // retry_index_.
  attempts_ = 1;
  selected_answer_ = option->answer;
  evaluation_ = drill_.evaluate_answer(option->answer);
  answered_at_unix_ = now_unix;
  // A time earlier than the start counts as zero. The stored value is what elapsed() returns from
  // now on, so the order with answered_ matters only to a reader between these lines.
  answer_elapsed_ = std::max(std::chrono::nanoseconds(now - started_at_), std::chrono::nanoseconds(0));
  answered_ = true;
  return evaluation_;
}

void PokerSession::retry() { retry(time::mono_now()); }

// Clears what belongs to the old attempt and keeps the drill, content id and lineage id. The old
// answered_at_unix_ may stay, because result() reads it only while answered_ is true.
void PokerSession::retry(time::MonoInstant now) {
  started_at_ = now;
  answer_elapsed_.reset();
  answered_ = false;
  attempts_ = 0;
  selected_answer_.reset();
  evaluation_.reset();
  attempt_id_ = crypto::uuid_v4();
  // Stops at the largest value instead of wrapping to 0, which would look like a first attempt.
  if (retry_index_ < UINT32_MAX) ++retry_index_;
  revealed_before_attempt_ = true;
}

void PokerSession::pause_for(std::chrono::nanoseconds paused) { pause_for(paused, time::mono_now()); }

// Moves the start forward instead of keeping a separate pause total. With 10 s elapsed, a 4 s
// pause leaves 6 s; a 15 s pause is cut to 10 s and leaves 0, so the start never passes now.
void PokerSession::pause_for(std::chrono::nanoseconds paused, time::MonoInstant now) {
  if (answered_ || paused <= std::chrono::nanoseconds(0)) return;
  started_at_ += std::min(paused, elapsed(now));
}

std::chrono::nanoseconds PokerSession::elapsed() const { return elapsed(time::mono_now()); }

std::chrono::nanoseconds PokerSession::elapsed(time::MonoInstant now) const {
  if (answered_ && answer_elapsed_) return *answer_elapsed_;
  return std::max(std::chrono::nanoseconds(now - started_at_), std::chrono::nanoseconds(0));
}

PokerResult PokerSession::result() const { return result(time::mono_now(), activity::now_unix()); }

PokerResult PokerSession::result(time::MonoInstant now, uint64_t now_unix) const {
  const PokerSpot& spot = drill_.spot;
  const StrategyDecision& strategy = drill_.strategy;
  PokerResult r;
  // Whole milliseconds, rounded down: 1,999,999 ns gives 1. The cast to unsigned is sound because
  // elapsed() never goes below zero.
  r.elapsed_ms = static_cast<unsigned __int128>(elapsed(now).count() / 1'000'000);
  r.drill_id = drill_.id;
  r.content_id = content_id_;
  r.retry_lineage = {lineage_id_, attempt_id_, retry_index_, revealed_before_attempt_};
  r.prompt = drill_.question.prompt;
  r.method = drill_.question.method;
  r.hand_class = hand_class(spot.hero_hole_cards);
  r.hero_cards_text =
      display(spot.hero_hole_cards.high) + " " + display(spot.hero_hole_cards.low);
  r.strategy_version = strategy.strategy_version;
  r.acceptable_actions = strategy.acceptable_actions;
  // An attempt without an answer reports "timeout" whenever it is asked; the drill's time limit is
  // not consulted here.
  if (!answered_ || !evaluation_) {
    r.outcome = "timeout";
  } else if (evaluation_->decision) {
    r.outcome = std::string(json_name(evaluation_->decision->grade));
  } else {
    r.outcome = evaluation_->correct ? "correct" : "incorrect";
  }
  if (answered_ && evaluation_) r.review = evaluation_->review;
  r.answered_at_unix = answered_ ? answered_at_unix_ : now_unix;
  r.seed = drill_.seed;
  r.counter = drill_.counter;
  r.attempts = attempts_;
  r.score = evaluation_ ? evaluation_->score : 0;
  // The answer holds only the action, so its chip amount comes from the first strategy entry with
  // the same action and stays empty if none matches.
  if (selected_answer_ && selected_answer_->kind == PokerAnswer::Kind::action) {
    r.selected_action = selected_answer_->action;
    for (const auto& ev : strategy.actions) {
      if (ev.option.action == selected_answer_->action) {
        r.selected_amount = ev.option.amount;
        break;
      }
    }
  }
  if (evaluation_ && evaluation_->decision) {
    r.regret_points = evaluation_->decision->regret_points;
    r.grade = evaluation_->decision->grade;
  }
  r.situation = spot.situation;
  r.expected_answer = drill_.question.expected_answer;
  r.selected_answer = selected_answer_;
  r.answered = answered_;
  // Success follows acceptable, while the outcome of a typed question follows correct.
  r.success = evaluation_ ? evaluation_->acceptable : false;
  r.recommended_action = strategy.recommended_action;
  r.hero_position = spot.hero_position;
  r.mode = drill_.mode;
  return r;
}

activity::ActivityResult PokerSession::activity_result() const {
  return activity_result(time::mono_now(), activity::now_unix());
}

activity::ActivityResult PokerSession::activity_result(time::MonoInstant now,
                                                       uint64_t now_unix) const {
  // Built from result() with the same two clock values, so the summary and the activity record
  // agree on time and outcome.
  const PokerResult r = result(now, now_unix);
  const StrategyDecision& strategy = drill_.strategy;
  activity::ActivityResult a;
  a.ts_unix = r.answered_at_unix;
  a.activity = activity::ActivityKind::Poker;
  a.prompt_id = r.drill_id;
  a.prompt_text = r.prompt;
  if (r.selected_answer) a.answer_text = r.selected_answer->label();
  a.local_only = false;
  a.duration_ms = r.elapsed_ms;
  // Only a given answer can be an error; a timeout has 0 errors and is not completed.
  a.errors = r.answered && !r.success ? 1 : 0;
  a.attempts = r.attempts;
  a.score = static_cast<int64_t>(r.score);
  a.completed = r.answered;
  a.success = r.success;

  activity::PokerDecisionRecord d;
  d.mode = std::string(json_name(drill_.mode));
  d.street = std::string(json_name(drill_.spot.street));
  d.position = std::string(json_name(drill_.spot.hero_position));
  d.quality_band = r.outcome;
  d.content_id = r.content_id;
  d.retry_lineage = r.retry_lineage;
  d.strategy_version = strategy.strategy_version;
  // The strategy's method label, unlike PokerResult::method, which comes from the question.
  d.method = strategy.method_label;
  d.recommended_action = std::string(json_name(strategy.recommended_action));
  for (PokerAction act : strategy.acceptable_actions) {
    d.acceptable_actions.emplace_back(json_name(act));
  }
  if (r.selected_action) d.selected_action = std::string(json_name(*r.selected_action));
  if (r.selected_amount) {
    d.selected_amount_kind = std::string(amount_kind_name(r.selected_amount->kind));
    // A check or fold records its kind as "none" and leaves the chip count unset.
    if (r.selected_amount->kind != PokerActionAmount::Kind::none) {
      d.selected_amount_chips = r.selected_amount->chips;
    }
  }
  if (r.grade) d.grade = std::string(display(*r.grade));
  d.regret_points = r.regret_points;
  d.confidence = std::string(json_name(strategy.confidence));
  a.poker_decision = std::move(d);
  return a;
}

}  // namespace kelpyard::poker
