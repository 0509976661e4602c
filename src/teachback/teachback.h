// Teach-back capsules: a coding agent explains the user's repository in short
// claims backed by file evidence; the capsules are checked on disk, kept in a
// private per-repository store under the data directory and compiled into a
// private question pack for the sidecar's quizzes. Nothing here uses the
// network, and nothing the agent sends is ever executed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "drills/question_pack.h"
#include "drills/quiz.h"

namespace kelpyard::teachback {

namespace fs = std::filesystem;

inline constexpr uint16_t kSchemaVersion = 1;
inline constexpr size_t kMaxCapsules = 3;
inline constexpr size_t kMaxEvidence = 5;
inline constexpr size_t kConceptChars = 40;
inline constexpr size_t kClaimChars = 96;
inline constexpr size_t kConfusionChars = 96;
inline constexpr size_t kWhyChars = 160;
inline constexpr size_t kPathChars = 240;
inline constexpr size_t kSymbolChars = 160;
inline constexpr size_t kLocatorChars = 160;
inline constexpr size_t kStoreCapacity = 250;
inline constexpr uint64_t kMaxEvidenceBytes = 2u * 1024 * 1024;
inline constexpr size_t kSniffBytes = 8192;

// ---- input records

struct TeachingRequestInput {
  uint16_t schema_version = 1;
};

struct CapsuleEvidence {
  std::string path;
  std::optional<std::string> symbol;
  bool operator==(const CapsuleEvidence&) const = default;
};

struct TeachingCapsule {
  std::string concept_;  // "concept" is a keyword
  std::string claim;
  std::string common_confusion;
  std::string why_it_matters;
  std::vector<CapsuleEvidence> evidence;
  bool operator==(const TeachingCapsule&) const = default;
};

struct CapsuleBatch {
  uint16_t schema_version = 1;
  std::vector<TeachingCapsule> capsules;
};

// Readers: shape and JSON types only. Objects or arrays of the field values in
// declaration order; unknown, duplicate and missing keys are refused.
Result<CapsuleBatch> batch_from_json(const json::Value& v);
Result<CapsuleBatch> batch_from_text(std::string_view text);
Result<TeachingRequestInput> request_from_json(const json::Value& v);
Result<TeachingRequestInput> request_from_text(std::string_view text);

// ---- store records

struct StoredEvidence {
  std::string path;
  std::optional<std::string> symbol;
  std::string sha256;
  bool operator==(const StoredEvidence&) const = default;
};

struct StoredCapsule {
  std::string id;
  uint32_t revision = 1;
  std::string concept_;
  std::string claim;
  std::string common_confusion;
  std::string why_it_matters;
  std::vector<StoredEvidence> evidence;
  bool operator==(const StoredCapsule&) const = default;
};

struct Registry {
  uint16_t schema_version = 1;
  std::map<std::string, std::string> entries;  // repository key -> repository id
};

struct CapsuleStore {
  uint16_t schema_version = 1;
  std::string repository_id;
  uint32_t pack_version = 1;
  std::vector<StoredCapsule> capsules;
};

json::Ordered to_ordered(const Registry& r);
json::Ordered to_ordered(const CapsuleStore& s);
Result<Registry> registry_from_json(const json::Value& v);
Result<CapsuleStore> store_from_json(const json::Value& v);

// ---- validation

struct ValidatedCapsule {
  std::string id;
  TeachingCapsule capsule;
  std::vector<StoredEvidence> evidence;
};

Status validate_safe_text(std::string_view label, std::string_view text, size_t max_chars);
Result<std::string> capsule_id(const TeachingCapsule& capsule);
Result<ValidatedCapsule> validate_capsule(const fs::path& canonical_root, TeachingCapsule capsule);
Result<std::vector<ValidatedCapsule>> validate_batch(const fs::path& root, CapsuleBatch batch);

// ---- evidence on disk

enum class IgnoreMatch { Ignored, Reincluded, NoMatch };

Result<StoredEvidence> validate_evidence(const fs::path& canonical_root, const CapsuleEvidence& evidence);
// Matches `relative` (relative to the directory of `ignore_file`) against the
// gitignore-syntax rules `text` read from that file (named in errors).
Result<IgnoreMatch> ignore_text_matches(std::string_view text, const fs::path& ignore_file, std::string_view relative);

// ---- reports

struct PrivacyReceipt {
  std::string storage = "local_only";
  bool network_used = false;
  bool source_text_retained = false;
  bool cloud_sync_allowed = false;
};

struct CapsuleLimits {
  uint64_t max_capsules = kMaxCapsules;
  uint64_t max_evidence_per_capsule = kMaxEvidence;
  uint64_t concept_chars = kConceptChars;
  uint64_t claim_chars = kClaimChars;
  uint64_t common_confusion_chars = kConfusionChars;
  uint64_t why_it_matters_chars = kWhyChars;
};

inline constexpr const char* kConfidence = "agent_explained";

struct TeachingRequestOutput {
  uint16_t schema_version = 1;
  std::string confidence = kConfidence;
  std::vector<std::string> instructions;
  CapsuleLimits limits;
  PrivacyReceipt privacy;
};

struct ValidationOutput {
  uint16_t schema_version = 1;
  bool ok = true;
  uint64_t accepted = 0;
  std::string confidence = kConfidence;
  PrivacyReceipt privacy;
};

struct SubmitOutput {
  uint16_t schema_version = 1;
  bool ok = true;
  std::string repository_id;
  uint64_t accepted = 0;
  uint64_t unchanged = 0;
  uint64_t stored = 0;
  uint64_t fresh_questions = 0;
  std::string pack_path;
  std::string confidence = kConfidence;
  PrivacyReceipt privacy;
};

struct StatusOutput {
  uint16_t schema_version = 1;
  bool configured = false;
  std::optional<std::string> repository_id;
  uint64_t stored = 0;
  uint64_t fresh = 0;
  uint64_t stale = 0;
  std::string confidence = kConfidence;
  PrivacyReceipt privacy;
};

// Record form: declaration order (the command line prints it pretty).
json::Ordered to_ordered(const TeachingRequestOutput& r);
json::Ordered to_ordered(const ValidationOutput& r);
json::Ordered to_ordered(const SubmitOutput& r);
json::Ordered to_ordered(const StatusOutput& r);

Result<TeachingRequestOutput> get_teaching_request(const fs::path& root, const TeachingRequestInput& input);
Result<ValidationOutput> validate_teaching_capsules(const fs::path& root, CapsuleBatch batch);

// ---- store

// The one writer of a data directory's capsule stores, across processes: an
// exclusive advisory lock on "codebases/.write-lock", which the kernel frees
// when the holder ends in any way.
class StoreLock {
 public:
  static Result<StoreLock> acquire(const fs::path& codebases_dir);
  StoreLock(StoreLock&& other) noexcept;
  StoreLock& operator=(StoreLock&&) = delete;
  StoreLock(const StoreLock&) = delete;
  ~StoreLock();
  void release();

 private:
  StoreLock(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::optional<fs::path> path_;
  int fd_ = -1;  // holds the advisory lock
};

struct RepositoryRef {
  std::string id;
  fs::path dir;
};

Result<fs::path> canonical_root(const fs::path& root);
Result<std::string> repository_key(const fs::path& canonical_root, std::string_view salt);
Result<std::optional<RepositoryRef>> find_repository(const fs::path& canonical_root, const fs::path& codebases_dir);
Status create_private_dir(const fs::path& dir);
Result<std::string> ensure_repository(const fs::path& codebases_dir, const fs::path& canonical_root);
Result<Registry> read_registry(const fs::path& path);
Result<CapsuleStore> read_store(const fs::path& path);
Status write_json_private(const fs::path& target, std::string_view pretty_json);

// ---- compiler

Result<std::vector<StoredCapsule>> fresh_capsules(const fs::path& canonical_root,
                                                  const std::vector<StoredCapsule>& capsules);
Result<question_pack::PackQuestion> compile_question(const StoredCapsule& capsule);
Result<question_pack::QuestionPack> compile_pack(std::string_view repository_id, uint32_t pack_version,
                                                 const std::vector<StoredCapsule>& fresh);
// The quiz questions of the repository's fresh capsules, compiled in memory.
Result<std::vector<quiz::QuizQuestion>> fresh_questions(const fs::path& root);

// ---- submit and status

Result<SubmitOutput> submit_teaching_capsules(const fs::path& root, CapsuleBatch batch);
// The same, against an explicit codebases directory.
Result<SubmitOutput> submit_in_dir(const fs::path& codebases_dir, const fs::path& root, CapsuleBatch batch);
Result<StatusOutput> teachback_status(const fs::path& root);

}  // namespace kelpyard::teachback
