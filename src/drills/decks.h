// Deck files: JSON files holding typing prompts (a typing deck) or
// multiple-choice questions (a quiz deck). Reading, recognising question packs
// handed in as quiz decks, loading, validation and listing. Nothing here writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "drills/question_pack.h"
#include "drills/quiz.h"
#include "drills/typing_prompt.h"

namespace kelpyard::decks {

namespace fs = std::filesystem;

struct TypingPromptFile {
  std::string id;
  std::string text;
  typing::Difficulty difficulty = typing::Difficulty::Easy;
};

struct QuizQuestionFile {
  std::string id;
  std::string question;
  std::vector<std::string> choices;
  uint64_t answer = 0;
  std::string explanation;
};

struct DeckFile {
  std::optional<std::string> kind;
  std::optional<std::string> deck_id;
  std::vector<TypingPromptFile> prompts;
  std::vector<QuizQuestionFile> questions;
};

enum class DeckKind { Typing, Quiz };
std::string_view to_string(DeckKind k);

struct DeckValidation {
  fs::path path;
  DeckKind kind = DeckKind::Typing;
  size_t item_count = 0;
};

// Where a deck file came from: named by the user, and read as given (a pipe
// included); or found in a folder, where only a regular file is read and
// anything else is refused without blocking (files::read_regular_file).
enum class DeckSource : uint8_t { named, folder };

// The file parsed, not validated.
Result<DeckFile> read_deck(const fs::path& path, DeckSource source = DeckSource::named);
// The same reading over text already in memory (leading U+FEFF skipped); the
// error is the JSON reader's, without a file name.
Result<DeckFile> parse_deck(std::string_view text);
// A validated pack when the file's top-level object has both "origin" and
// "privacy"; nothing otherwise.
Result<std::optional<question_pack::QuestionPack>> try_load_question_pack(const fs::path& path,
                                                                          DeckSource source = DeckSource::named);
Result<std::vector<quiz::QuizQuestion>> load_quiz_deck(const fs::path& path, DeckSource source = DeckSource::named);
Result<std::vector<typing::TypingPrompt>> load_typing_deck(const fs::path& path,
                                                           DeckSource source = DeckSource::named);
Result<DeckValidation> validate_deck_file(const fs::path& path, DeckSource source = DeckSource::named);

Status validate_quiz_deck(const fs::path& path, const DeckFile& deck);
Status validate_typing_deck(const fs::path& path, const DeckFile& deck);
Status validate_kind(const fs::path& path, const DeckFile& deck, DeckKind expected);
Status validate_id(const fs::path& path, std::string_view id);
Status validate_single_line_text(std::string_view label, std::string_view text, size_t limit);

// The ".json" entries of a directory (not recursive), sorted by name bytes;
// read them with DeckSource::folder.
Result<std::vector<fs::path>> json_files(const fs::path& dir);

// How paths appear in messages: invalid UTF-8 replaced by U+FFFD.
std::string display_path(const fs::path& p);

}  // namespace kelpyard::decks
