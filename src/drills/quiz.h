// Multiple-choice questions in memory, whatever their source (official packs,
// pack files, quiz decks, the codebase pack), and one attempt at one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/activity.h"
#include "cli/enums.h"
#include "base/time.h"
#include "tui/input.h"

namespace kelpyard::question_pack {
// Whether a pack's content may leave the machine; travels into every question
// and from there into the result's `local_only` flag.
enum class PackPrivacy : uint8_t { Public = 0, LocalOnly = 1 };
}  // namespace kelpyard::question_pack

namespace kelpyard::quiz {

using question_pack::PackPrivacy;

struct QuizQuestion {
  std::string id;            // result prompt_id: "pack/question" for packs, the file's id for decks
  std::string source_label;  // card header
  std::string prompt;
  std::vector<std::string> choices;  // two to four, display order
  size_t answer_index = 0;
  std::string explanation;
  size_t number = 1;  // 1-based position within its source
  size_t total = 1;
  uint16_t duration_seconds = 30;
  PackPrivacy privacy = PackPrivacy::Public;
  typing::Difficulty difficulty = typing::Difficulty::Easy;
  std::vector<std::string> skill_tags;
  bool operator==(const QuizQuestion&) const = default;
};

// What a key did to a quiz session; the pane acts on answered, next and retry.
enum class KeyOutcome { NotHandled, Redraw, Answered, Next, Retry };

// One attempt at one question.
struct QuizSession {
  std::optional<size_t> chosen;  // once set, the question is answered for good
  QuizQuestion question;
  time::MonoInstant shown_at;
  size_t cursor = 0;
  uint64_t attempts = 0;
  bool result_recorded = false;

  QuizSession(QuizQuestion q, time::MonoInstant now) : question(std::move(q)), shown_at(now) {}

  bool answered() const { return chosen.has_value(); }
  bool answered_correctly() const { return chosen && *chosen == question.answer_index; }
  // Time since the question was shown (moved forward by pauses), never negative.
  std::chrono::nanoseconds elapsed(time::MonoInstant now) const;
  // Moves the clock start later by the time the user was away (unanswered only).
  void pause_for(std::chrono::nanoseconds paused, time::MonoInstant now);
  // The answering rules; `time_limit_seconds` decides whether it timed out.
  KeyOutcome handle_key(const tui::KeyEvent& key, uint64_t time_limit_seconds, time::MonoInstant now);
  // The record of this attempt as of `now` (wall clock `ts_unix`).
  activity::ActivityResult result(time::MonoInstant now, uint64_t ts_unix) const;
};

// The questions of one official pack, parsed and validated afresh. The packs are
// compiled in and always valid; a broken one is a build defect and aborts.
std::vector<QuizQuestion> deck_questions(cli::QuizDeckArg deck);

}  // namespace kelpyard::quiz
