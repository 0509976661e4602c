// The private per-repository capsule store, its salted registry and write
// lock, the question-pack compiler, and the operations the agent calls.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "core/storage.h"
#include "teachback/teachback.h"

namespace kelpyard::teachback {

namespace {

Error os(int err) { return Error(files::os_error(err)); }

// Follows symbolic links. A failed stat also gives false, so callers treat such a path like a
// missing file.
bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The store's files are only ever regular files; anything else found at their
// names (a FIFO) is refused rather than waited on. Errors are the bare cause:
// callers add the file's role.
Result<std::string> read_all(const fs::path& p) {
  auto data = files::read_regular_file(p);
  // Keeps only the innermost cause, so the caller's context isn't stacked on another one.
  if (!data) return fail(Error(data.error().root()));
  return std::move(*data);
}

// Both error texts name the file, which tells a registry fault from a store fault.
Result<json::Value> read_document(const fs::path& path) {
  auto text = read_all(path);
  if (!text) return fail(std::move(text.error()).context(fmt::format("failed to read {}", path.string())));
  auto v = json::parse(*text);
  if (!v) return fail(std::move(v.error()).context(fmt::format("failed to parse {}", path.string())));
  return std::move(*v);
}

// The lock file holds the owner's pid, written before anyone can see it matter.
Status write_fd(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os(errno));
    }
    // A write may be partial; continue after the bytes that went out.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string pretty(const json::Ordered& o) { return json::dump_pretty(o) + "\n"; }


}  // namespace

// ---- reports

Result<TeachingRequestOutput> get_teaching_request(const fs::path& root, const TeachingRequestInput& input) {
  (void)root;
  if (input.schema_version != kSchemaVersion)
    return failf("unsupported teachback schema_version {}; expected {}", input.schema_version, kSchemaVersion);
  TeachingRequestOutput out;
  out.instructions = {
      "Submit durable behavior, boundaries, failure paths, or test invariants.",
      "Submit concepts and relative evidence locations, never source text or final quiz JSON.",
      "Skip mechanical work and submit no more than three capsules.",
  };
  return out;
}

// Runs the same canonical_root and validate_batch steps as a submit, but takes no lock and saves
// nothing. One error fails the call, so accepted is the size of the validated batch.
Result<ValidationOutput> validate_teaching_capsules(const fs::path& root, CapsuleBatch batch) {
  fs::path canonical = KY_TRY(canonical_root(root));
  auto validated = KY_TRY(validate_batch(canonical, std::move(batch)));
  ValidationOutput out;
  out.accepted = validated.size();
  return out;
}

// ---- store primitives

Result<fs::path> canonical_root(const fs::path& root) {
  std::error_code ec;
  // Resolves links and dot segments, so one repository reached by different paths gets one key.
  fs::path c = fs::canonical(root, ec);
  if (ec)
    return fail(Error(files::os_error(ec.value())).context(fmt::format("failed to resolve repository root {}", root.string())));
  if (!fs::is_directory(c, ec)) return failf("repository root is not a directory: {}", c.string());
  return c;
}

// Hashes the salt, a zero byte and the path, so the registry holds neither the path nor a plain
// hash of it. A repository that moves gets another key and so looks new. The argument has to come
// from canonical_root for the key to be stable.
Result<std::string> repository_key(const fs::path& canonical_root, std::string_view salt) {
  std::string data(salt);
  data.push_back('\0');
  data += unicode::sanitize_utf8(canonical_root.string());
  return crypto::sha256_hex(data);
}

Status create_private_dir(const fs::path& dir) {
  // Missing ancestors (the data directory itself, on a first submit) are
  // private as well.
  if (Status made = files::create_dir_all(dir, files::kPrivateDir); !made)
    return fail(std::move(made.error()).context(fmt::format("failed to create local directory {}", dir.string())));
  // Sets the mode on a directory that already existed, and regardless of the umask.
  if (::chmod(dir.c_str(), 0700) != 0) return fail(os(errno));
  return {};
}

// The store's files go through the shared atomic write; its errors keep the
// store's own wording: the operating system's error, under "failed to create
// temporary file in {dir}" (`temp_context`, when given) or "failed to persist
// local file {target}".
Status write_private_file(const fs::path& target, std::string_view content, bool temp_context) {
  auto describe = [&](const files::WriteFailure& f) -> Error {
    if (f.step == files::WriteStep::create_temp && temp_context)
      return os(f.err).context(fmt::format("failed to create temporary file in {}", target.parent_path().string()));
    if (f.step == files::WriteStep::replace)
      return os(f.err).context(fmt::format("failed to persist local file {}", target.string()));
    // The remaining steps give the bare system error without a path.
    return os(f.err);
  };
  return files::write_atomic(target, content, {.describe = describe});
}

// The parent is created first because the temporary file goes into it. A bare file name has no
// parent and is refused.
Status write_json_private(const fs::path& target, std::string_view content) {
  fs::path parent = target.parent_path();
  if (parent.empty()) return fail("local storage path has no parent");
  KY_TRY_VOID(create_private_dir(parent));
  return write_private_file(target, content, true);
}

Result<Registry> read_registry(const fs::path& path) {
  json::Value v = KY_TRY(read_document(path));
  auto r = registry_from_json(v);
  // Valid JSON of the wrong shape gets the same wording as a syntax error in read_document.
  if (!r) return fail(std::move(r.error()).context(fmt::format("failed to parse {}", path.string())));
  return r;
}

Result<CapsuleStore> read_store(const fs::path& path) {
  json::Value v = KY_TRY(read_document(path));
  auto r = store_from_json(v);
  if (!r) return fail(std::move(r.error()).context(fmt::format("failed to parse {}", path.string())));
  return r;
}

// Looks a repository up without creating anything or taking the lock. An empty optional means that
// it isn't known yet; an error means that the files are there but can't be read or used.
Result<std::optional<RepositoryRef>> find_repository(const fs::path& root, const fs::path& codebases) {
  fs::path salt_path = codebases / ".registry-salt";
  fs::path registry_path = codebases / "registry.json";
  // The salt is needed to compute the key and the registry to look it up, so one without the other
  // is of no use.
  if (!is_regular(salt_path) || !is_regular(registry_path)) return std::optional<RepositoryRef>{};
  auto salt = read_all(salt_path);
  if (!salt)
    return fail(std::move(salt.error()).context(fmt::format("failed to read local registry salt {}", salt_path.string())));
  Registry reg = KY_TRY(read_registry(registry_path));
  if (reg.schema_version != 1) return fail("unsupported local teachback registry version");
  auto it = reg.entries.find(KY_TRY(repository_key(root, *salt)));
  if (it == reg.entries.end()) return std::optional<RepositoryRef>{};
  return std::optional<RepositoryRef>{RepositoryRef{it->second, codebases / it->second}};
}

// Returns the repository's id, creating salt, registry and entry as needed. The caller must hold
// the StoreLock: two writers at once could each make a salt or overwrite the other's entry.
Result<std::string> ensure_repository(const fs::path& codebases, const fs::path& root) {
  fs::path salt_path = codebases / ".registry-salt";
  std::string salt;
  if (is_regular(salt_path)) {
    auto s = read_all(salt_path);
    if (!s)
      return fail(std::move(s.error()).context(fmt::format("failed to read local registry salt {}", salt_path.string())));
    salt = std::move(*s);
  } else {
    // The 16 bytes of a fresh random version-4 UUID.
    std::string hex = crypto::uuid_v4();
    // The 36 characters of a UUID lose four dashes, and the 32 hex digits left decode to 16 bytes.
    std::erase(hex, '-');
    salt = KY_TRY(crypto::hex_decode(hex));
    KY_TRY_VOID(create_private_dir(codebases));
    // Saved before the registry is written, because keys made with a lost salt could not be
    // matched again.
    KY_TRY_VOID(write_private_file(salt_path, salt, false));
  }
  std::string key = KY_TRY(repository_key(root, salt));
  fs::path registry_path = codebases / "registry.json";
  Registry reg;
  if (is_regular(registry_path)) {
    reg = KY_TRY(read_registry(registry_path));
    // Stops before the rewrite below, which would otherwise replace a file in an unknown format
    // with this one.
    if (reg.schema_version != 1) return fail("unsupported local teachback registry version");
  }
  auto it = reg.entries.find(key);
  if (it == reg.entries.end()) {
    // The id becomes a directory name. It is random and not derived from the path, so it reveals
    // nothing about the repository.
    std::string id = crypto::uuid_v4();
    std::erase(id, '-');
    it = reg.entries.emplace(key, id).first;
  }
  std::string id = it->second;
  KY_TRY_VOID(write_json_private(registry_path, pretty(to_ordered(reg))));
  return id;
}

// The lock is the advisory lock on the file, not the file itself: the kernel
// drops it when its holder ends, however it ends, so a file left behind by a
// killed writer is simply taken over.
Result<StoreLock> StoreLock::acquire(const fs::path& codebases) {
  fs::path lock = codebases / ".write-lock";
  auto failure = [&](Error e) {
    return fail(std::move(e).context(fmt::format("failed to acquire local teachback lock {}", lock.string())));
  };
  // Tries at most 100 times with 10 ms between busy tries, so a caller waits for about a second
  // before the busy error.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto opened = files::open_lock_file(lock);
    if (!opened) return failure(std::move(opened.error()));
    // From here the raw descriptor belongs to this function, and each way out must close it or
    // hand it to the StoreLock.
    int fd = opened->release();
    struct stat held {};
    if (::fstat(fd, &held) != 0) {
      int err = errno;
      ::close(fd);
      return failure(os(err));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      ::close(fd);
      // Held by another writer or interrupted: both are worth another try, other errors are not.
      if (err != EWOULDBLOCK && err != EINTR) return failure(os(err));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // A holder removes the file before it lets go; a lock on a file that is
    // no longer at the path guards nothing, so start again.
    struct stat now {};
    if (::stat(lock.c_str(), &now) != 0 || now.st_dev != held.st_dev || now.st_ino != held.st_ino) {
      ::close(fd);
      continue;
    }
    Status s;
    // Clears the pid of an earlier holder. Writing "678" over "12345" without this would leave a
    // stray "5" on a second line.
    if (::ftruncate(fd, 0) != 0) s = fail(os(errno));
    if (s) s = write_fd(fd, fmt::format("{}\n", ::getpid()));
    if (s && ::fchmod(fd, 0600) != 0) s = fail(os(errno));
    if (!s) {
      ::unlink(lock.c_str());
      ::close(fd);
      return fail(std::move(s.error()));
    }
    return StoreLock(lock, fd);
  }
  return failf("local teachback store is busy; retry shortly (lock file {} is held by another writer)", lock.string());
}

// Moving from an optional leaves it engaged, so the source has to be reset by hand; otherwise its
// destructor would remove the lock file and close the descriptor still in use here.
StoreLock::StoreLock(StoreLock&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.path_.reset();
  other.fd_ = -1;
}
// Covers the early error returns in submit_in_dir, which leave without calling release.
StoreLock::~StoreLock() { release(); }
// May be called twice: the cleared members make the second call do nothing.
void StoreLock::release() {
  // Removed while still held, so no one can lock the old file after us.
  if (path_) ::unlink(path_->c_str());
  if (fd_ >= 0) ::close(fd_);
  path_.reset();
  fd_ = -1;
}

// ---- compiler

Result<std::vector<StoredCapsule>> fresh_capsules(const fs::path& root, const std::vector<StoredCapsule>& capsules) {
  // A file that cannot be hashed counts as changed; a missing hash library is
  // the command's error, not every capsule gone stale.
  KY_TRY_VOID(crypto::ready());
  // Keeps the order of the input. One changed or missing piece of evidence drops the whole
  // capsule, and one without evidence counts as fresh.
  std::vector<StoredCapsule> out;
  for (const auto& c : capsules) {
    bool fresh = true;
    for (const auto& e : c.evidence) {
      // Validates the location again and hashes the file as it is now; the stored hash tells what
      // it was at submission.
      auto r = validate_evidence(root, CapsuleEvidence{e.path, e.symbol});
      if (!r || r->sha256 != e.sha256) {
        fresh = false;
        break;
      }
    }
    if (fresh) out.push_back(c);
  }
  return out;
}

// Turns a capsule into a two-choice question. The side of the right answer comes from a hash of
// id, revision and evidence, so it varies between capsules but stays put when the same capsule is
// compiled again.
Result<question_pack::PackQuestion> compile_question(const StoredCapsule& c) {
  std::string data = c.id;
  // The revision goes in as four bytes, lowest first, whatever the machine's byte order: 258 gives
  // 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>((c.revision >> (8 * i)) & 0xFF));
  for (const auto& e : c.evidence) data += e.sha256;
  // The lowest bit of the first digest byte decides: 0x3F is odd and puts the claim under "b",
  // 0x3E leaves it under "a".
  bool swap = (KY_TRY(crypto::sha256(data))[0] & 1) != 0;
  question_pack::PackQuestion q;
  q.type = question_pack::QuestionKind::MultipleChoice;
  q.id = c.id;
  q.revision = c.revision;
  q.prompt = fmt::format("Which statement matches {}?", c.concept_);
  if (swap) {
    q.choices = {{"a", c.common_confusion}, {"b", c.claim}};
    q.correct_choice_id = "b";
  } else {
    q.choices = {{"a", c.claim}, {"b", c.common_confusion}};
    q.correct_choice_id = "a";
  }
  q.explanation = c.why_it_matters;
  q.difficulty = typing::Difficulty::Medium;
  q.duration_seconds = 30;
  q.skill_tags = {"codebase"};
  for (const auto& e : c.evidence) {
    question_pack::EvidenceRef ref;
    ref.source_id = "repository";
    ref.locator = e.symbol ? fmt::format("{} \u00b7 {}", e.path, *e.symbol) : e.path;
    // True only for capsules that passed fresh_capsules, so callers have to filter before
    // compiling.
    ref.note = "Agent-explained \u00b7 evidence hash current";
    q.evidence.push_back(std::move(ref));
  }
  return q;
}

Result<question_pack::QuestionPack> compile_pack(std::string_view repository_id, uint32_t pack_version,
                                                 const std::vector<StoredCapsule>& fresh) {
  question_pack::QuestionPack p;
  p.schema_version = 1;
  p.id = fmt::format("codebase.{}", repository_id);
  // Version 0 is raised to 1; other numbers pass unchanged.
  p.version = pack_version == 0 ? 1 : pack_version;
  p.title = "Your codebase";
  p.short_title = "Your codebase";
  p.description = "Private questions derived locally from coding-agent teaching capsules.";
  p.origin = question_pack::PackOrigin::Codebase;
  p.privacy = question_pack::PackPrivacy::LocalOnly;
  p.license = {"Private local content", std::string("LicenseRef-Private"), std::nullopt};
  p.authors = {"Local coding agent"};
  p.skill_tags = {"codebase"};
  question_pack::PackSource src;
  // The same id that compile_question puts into each evidence reference; change both together.
  src.id = "repository";
  src.kind = question_pack::SourceKind::LocalRepository;
  src.title = "Local repository";
  src.reference_only = false;
  p.sources = {src};
  for (const auto& c : fresh) p.questions.push_back(KY_TRY(compile_question(c)));
  // The finished pack is checked as a whole, so a bad one is not returned to be saved or asked.
  KY_TRY_VOID(p.validate());
  return p;
}

// Compiles from the capsule store each time instead of reading the saved pack, so edits since the
// last submit count. An unknown repository, a missing store or no fresh capsule gives an empty
// list, not an error.
Result<std::vector<quiz::QuizQuestion>> fresh_questions(const fs::path& root) {
  fs::path codebases = KY_TRY(storage::data_dir()) / "codebases";
  fs::path canonical = KY_TRY(canonical_root(root));
  auto repo = KY_TRY(find_repository(canonical, codebases));
  if (!repo) return std::vector<quiz::QuizQuestion>{};
  fs::path store_path = repo->dir / "capsules.json";
  // The registry can know a repository without a store, since a submit may fail after
  // ensure_repository has written its entry.
  if (!is_regular(store_path)) return std::vector<quiz::QuizQuestion>{};
  CapsuleStore store = KY_TRY(read_store(store_path));
  auto fresh = KY_TRY(fresh_capsules(canonical, store.capsules));
  if (fresh.empty()) return std::vector<quiz::QuizQuestion>{};
  auto pack = KY_TRY(compile_pack(store.repository_id, store.pack_version, fresh));
  return std::move(pack).into_quiz_questions();
}

// ---- submit and status

namespace {

StoredCapsule to_stored(ValidatedCapsule v) {
  StoredCapsule s;
  s.id = std::move(v.id);
  // Right for a new capsule; submit_in_dir raises it when the id is already stored.
  s.revision = 1;
  s.concept_ = std::move(v.capsule.concept_);
  s.claim = std::move(v.capsule.claim);
  s.common_confusion = std::move(v.capsule.common_confusion);
  s.why_it_matters = std::move(v.capsule.why_it_matters);
  s.evidence = std::move(v.evidence);
  return s;
}

// Leaves out id and revision: the caller has matched the id, and the incoming revision is still
// the placeholder 1.
bool same_content(const StoredCapsule& a, const StoredCapsule& b) {
  return a.concept_ == b.concept_ && a.claim == b.claim && a.common_confusion == b.common_confusion &&
         a.why_it_matters == b.why_it_matters && a.evidence == b.evidence;
}

}  // namespace

Result<SubmitOutput> submit_teaching_capsules(const fs::path& root, CapsuleBatch batch) {
  fs::path codebases = KY_TRY(storage::data_dir()) / "codebases";
  return submit_in_dir(codebases, root, std::move(batch));
}

// Validates before it touches the disk, then holds the lock from the registry update to the last
// write. The merge happens in memory, and the store is saved only after the capacity, freshness
// and pack checks, so a failure in one of them leaves the saved capsules as they were.
Result<SubmitOutput> submit_in_dir(const fs::path& codebases, const fs::path& root, CapsuleBatch batch) {
  fs::path canonical = KY_TRY(canonical_root(root));
  auto validated = KY_TRY(validate_batch(canonical, std::move(batch)));
  KY_TRY_VOID(create_private_dir(codebases));
  StoreLock lock = KY_TRY(StoreLock::acquire(codebases));
  std::string id = KY_TRY(ensure_repository(codebases, canonical));
  fs::path dir = codebases / id;
  KY_TRY_VOID(create_private_dir(dir));
  fs::path store_path = dir / "capsules.json";
  CapsuleStore store;
  if (is_regular(store_path)) {
    store = KY_TRY(read_store(store_path));
    // Guards against a store file that was copied or moved from another repository's directory.
    if (store.schema_version != 1 || store.repository_id != id) return fail("local teachback store metadata is invalid");
  } else {
    store.repository_id = id;
    store.pack_version = 1;
  }
  uint64_t accepted = 0, unchanged = 0;
  for (auto& v : validated) {
    StoredCapsule incoming = to_stored(std::move(v));
    auto it = std::find_if(store.capsules.begin(), store.capsules.end(),
                           [&](const StoredCapsule& s) { return s.id == incoming.id; });
    // Three cases: an unknown id is added, identical content is only counted, and altered content
    // replaces the stored capsule under the next revision, such as 3 to 4. Saturating addition
    // keeps the revision from wrapping to 0.
    if (it == store.capsules.end()) {
      store.capsules.push_back(std::move(incoming));
      ++accepted;
    } else if (same_content(*it, incoming)) {
      ++unchanged;
    } else {
      incoming.revision = strings::saturating_add(it->revision, 1);
      *it = std::move(incoming);
      ++accepted;
    }
  }
  // Sorting by id makes the saved text and the question order independent of the order of
  // submission.
  std::stable_sort(store.capsules.begin(), store.capsules.end(),
                   [](const StoredCapsule& a, const StoredCapsule& b) { return a.id < b.id; });
  // Counted after the merge, so a full store still takes updates to capsules it already holds.
  if (store.capsules.size() > kStoreCapacity) return failf("repository teachback store is full ({} capsules)", kStoreCapacity);
  // The first save gets version 1 and a later one that changes something gets the next number. A
  // batch with nothing new leaves the version as it is.
  if (accepted > 0) store.pack_version = is_regular(store_path) ? strings::saturating_add(store.pack_version, 1) : 1;
  // Covers the whole store, not just this batch, so earlier capsules that went stale drop out of
  // the new pack.
  auto fresh = KY_TRY(fresh_capsules(canonical, store.capsules));
  if (fresh.empty()) return fail("submission did not produce a current evidence-backed question");
  auto pack = KY_TRY(compile_pack(id, store.pack_version, fresh));
  // The store goes first because the pack can be rebuilt from it, while the reverse isn't
  // possible.
  KY_TRY_VOID(write_json_private(store_path, pretty(to_ordered(store))));
  fs::path pack_path = dir / "question-pack.json";
  KY_TRY_VOID(write_json_private(pack_path, pack.to_json()));
  SubmitOutput out;
  out.repository_id = id;
  out.accepted = accepted;
  out.unchanged = unchanged;
  out.stored = store.capsules.size();
  out.fresh_questions = pack.questions.size();
  out.pack_path = pack_path.string();
  // Lets go before the result is returned; the destructor then finds nothing left to do.
  lock.release();
  return out;
}

// Reads without the lock and creates nothing. Where the repository or its store isn't found, the
// counts keep their defaults; configured turns true once the registry knows the repository, even
// with no capsules saved.
Result<StatusOutput> teachback_status(const fs::path& root) {
  fs::path codebases = KY_TRY(storage::data_dir()) / "codebases";
  fs::path canonical = KY_TRY(canonical_root(root));
  StatusOutput out;
  auto repo = KY_TRY(find_repository(canonical, codebases));
  if (!repo) return out;
  out.configured = true;
  out.repository_id = repo->id;
  fs::path store_path = repo->dir / "capsules.json";
  if (!is_regular(store_path)) return out;
  CapsuleStore store = KY_TRY(read_store(store_path));
  out.stored = store.capsules.size();
  out.fresh = KY_TRY(fresh_capsules(canonical, store.capsules)).size();
  // Whatever is stored but not fresh, so 5 stored and 3 fresh give 2. The comparison keeps the
  // subtraction from going below zero.
  out.stale = out.stored > out.fresh ? out.stored - out.fresh : 0;
  return out;
}

}  // namespace kelpyard::teachback
