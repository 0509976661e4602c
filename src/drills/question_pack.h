// The question-pack format: a JSON document carrying multiple-choice questions
// with the pack's identity, licence, authors and the sources every question
// cites. Packs are accepted or refused whole; nothing is skipped or repaired.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "drills/quiz.h"

namespace kelpyard::question_pack {

enum class PackOrigin : uint8_t { Official, Community, Personal, Codebase };
enum class SourceKind : uint8_t { Documentation, Textbook, Standard, Editorial, LocalFile, LocalRepository };
enum class QuestionKind : uint8_t { MultipleChoice };

std::string_view to_string(PackOrigin v);
std::string_view to_string(PackPrivacy v);
std::string_view to_string(SourceKind v);
std::string_view to_string(QuestionKind v);

struct LicenseInfo {
  std::string name;
  std::optional<std::string> spdx;
  std::optional<std::string> url;
  bool operator==(const LicenseInfo&) const = default;
};

struct PackSource {
  std::string id;
  SourceKind kind = SourceKind::Documentation;
  std::string title;
  std::optional<std::string> url;
  std::optional<LicenseInfo> license;
  bool reference_only = false;
  bool operator==(const PackSource&) const = default;
};

struct PackChoice {
  std::string id;
  std::string text;
  bool operator==(const PackChoice&) const = default;
};

struct EvidenceRef {
  std::string source_id;
  std::string locator;
  std::optional<std::string> note;
  bool operator==(const EvidenceRef&) const = default;
};

struct PackQuestion {
  QuestionKind type = QuestionKind::MultipleChoice;
  std::string id;
  uint32_t revision = 1;
  std::string prompt;
  std::vector<PackChoice> choices;
  std::string correct_choice_id;
  std::string explanation;
  typing::Difficulty difficulty = typing::Difficulty::Easy;
  uint16_t duration_seconds = 30;
  std::vector<std::string> skill_tags;
  std::vector<EvidenceRef> evidence;
  bool operator==(const PackQuestion&) const = default;

  // The question-level rules; `source_ids` are the pack's sources.
  Status validate(const std::set<std::string>& source_ids) const;
};

struct QuestionPack {
  uint16_t schema_version = 1;
  std::string id;
  uint32_t version = 1;
  std::string title;
  std::string short_title;
  std::string description;
  PackOrigin origin = PackOrigin::Official;
  PackPrivacy privacy = PackPrivacy::Public;
  LicenseInfo license;
  std::vector<std::string> authors;
  std::vector<std::string> skill_tags;
  std::vector<PackSource> sources;
  std::vector<PackQuestion> questions;
  bool operator==(const QuestionPack&) const = default;

  // Reads one pack from text (leading U+FEFF marks skipped) and validates it;
  // `label` names the pack in errors.
  static Result<QuestionPack> parse(std::string_view text, std::string_view label);
  // Reads the file as UTF-8 and parses it with the path as the label.
  static Result<QuestionPack> load(const std::filesystem::path& path);
  // Every pack-level rule, then every question's.
  Status validate() const;
  // One quiz question per pack question, in order. Requires a validated pack.
  std::vector<quiz::QuizQuestion> into_quiz_questions() &&;
  // The written form: every key in table order, absent optionals as null,
  // two-space indentation, one final newline.
  std::string to_json() const;
};

// Reads a file the user handed in, whole, as UTF-8 text. The error is the bare
// reason (the system's, or that the text is not UTF-8), for the caller to put
// under a message that names the file.
Result<std::string> read_user_text_file(const std::filesystem::path& path);
// The same for a file found in a folder (a deck folder, the corpus): only a
// regular file is read and the open never blocks, so a FIFO or device there
// is refused ("not a regular file") instead of waited on.
Result<std::string> read_regular_text_file(const std::filesystem::path& path);
// Whether `path` names something other than a regular file (links followed);
// false when it cannot be looked at.
bool is_special_file(const std::filesystem::path& path);
// The text after any number of leading U+FEFF (byte-order marks), which
// editors put before the JSON of files users write.
std::string_view strip_boms(std::string_view text);

Status validate_id(std::string_view name, std::string_view value);
Status validate_text(std::string_view name, std::string_view value, size_t limit);
Status validate_tags(std::string_view name, const std::vector<std::string>& tags);
Status validate_license(std::string_view name, const LicenseInfo& license);

// Summary of one embedded official pack, for `decks list`.
struct OfficialPackSummary {
  std::string id;
  std::string title;
  size_t question_count = 0;
  uint32_t version = 1;
  PackPrivacy privacy = PackPrivacy::Public;
};

// The embedded text and label of one deck's official pack.
struct OfficialPackText {
  std::string_view text;
  std::string_view label;
};
OfficialPackText official_pack_text(cli::QuizDeckArg deck);

// The five official packs summarised in deck order, or the first pack's error.
Result<std::vector<OfficialPackSummary>> official_catalog();

}  // namespace kelpyard::question_pack
