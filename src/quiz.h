// Multiple-choice questions in memory, whatever their source (official packs,
// pack files, quiz decks, the codebase pack), and one attempt at one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "activity.h"
#include "cli.h"
#include "base/time.h"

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

// The questions of one official pack, parsed and validated afresh. The packs are
// compiled in and always valid; a broken one is a build defect and aborts.
std::vector<QuizQuestion> deck_questions(cli::QuizDeckArg deck);

}  // namespace kelpyard::quiz
