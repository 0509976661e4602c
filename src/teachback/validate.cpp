// Capsule validation and the evidence checks on disk. Evidence paths come from
// a coding agent: they must stay inside the repository, reach their file
// without symbolic links, and name a small text file nobody excluded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/files.h"
#include "base/unicode.h"
#include "base/strings.h"
#include "teachback/teachback.h"

namespace kelpyard::teachback {

namespace {

constexpr std::array<std::string_view, 7> kGeneratedDirs = {".git",   "dist",     "build",       "target",
                                                            "vendor", "coverage", "node_modules"};
constexpr std::array<std::string_view, 6> kSensitiveNames = {"id_rsa",      ".netrc",       "id_ed25519",
                                                             "credentials", "secrets.json", "credentials.json"};
constexpr std::array<std::string_view, 4> kSensitiveSuffixes = {".pem", ".key", ".p12", ".pfx"};
constexpr std::array<std::string_view, 23> kBinaryExtensions = {
    "a",   "o",   "so",  "gz",  "exe", "dll", "obj", "jar",  "zip",  "png",   "jpg",  "gif",
    "pdf", "mp3", "mp4", "mov", "ttf", "jpeg", "webp", "woff", "dylib", "class", "woff2"};

bool sensitive_or_generated(const std::vector<std::string>& components) {
  for (const auto& c : components) {
    std::string lower = unicode::ascii_lower(c);
    if (strings::list_contains(kGeneratedDirs, lower) || lower.starts_with(".env")) return true;
  }
  std::string last = unicode::ascii_lower(components.back());
  if (strings::list_contains(kSensitiveNames, last) || last.find("secret") != std::string::npos) return true;
  for (auto suffix : kSensitiveSuffixes)
    if (last.ends_with(suffix)) return true;
  return false;
}

// The path's names split at '/', empty names and a '.' after the first name
// dropped; none when a name is '..', the first is '.', or no name is left.
// Each caller says why in its own words.
std::optional<std::vector<std::string>> plain_names(const std::string& path) {
  std::vector<std::string> names;
  size_t start = 0;
  bool first = true;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string name = path.substr(start, slash - start);
    start = slash + 1;
    if (name.empty()) continue;
    if (name == ".." || (name == "." && first)) return std::nullopt;
    first = false;
    if (name == ".") continue;
    names.push_back(std::move(name));
  }
  if (names.empty()) return std::nullopt;
  return names;
}

bool ascii_case_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && unicode::ascii_lower(a) == unicode::ascii_lower(b);
}

std::string realpath_error_text(int err) { return files::os_error(err); }

// Canonical form through realpath(3), with the system's error text.
Result<fs::path> real_path(const fs::path& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return fail(realpath_error_text(errno));
  return fs::path(buf);
}

bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

constexpr const char* kSymlinkRefusal = "evidence paths must not traverse symbolic links";
constexpr const char* kSizeRefusal = "evidence file exceeds the 2 MiB validation limit";

// Opens root/components one name at a time, never following a symbolic link
// (O_NOFOLLOW on every step), so whatever is renamed or linked in meanwhile,
// the file read is one that lies below the root. The last name is opened for
// reading without blocking, and only when it is a regular file: a device is
// never opened. On failure the descriptor is invalid and `err` holds the
// system's error (ELOOP for a link on the way), or 0 when the last name is
// not a regular file.
// Directories on the way are opened only to be walked: O_PATH where Linux has
// it, a read-only open elsewhere (O_NOFOLLOW and O_DIRECTORY guard it alike).
#if defined(O_PATH)
constexpr int kWalkOnly = O_PATH;
#else
constexpr int kWalkOnly = O_RDONLY;
#endif

files::Fd open_beneath(const fs::path& root, const std::vector<std::string>& components, int& err) {
  files::Fd dir(::open(root.c_str(), kWalkOnly | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    err = errno;
    return dir;
  }
  for (size_t i = 0; i < components.size(); ++i) {
    bool last = i + 1 == components.size();
    int flags = last ? (O_RDONLY | O_NONBLOCK | O_NOCTTY) : (kWalkOnly | O_DIRECTORY);
    if (last) {
      struct stat st {};
      if (::fstatat(dir.get(), components[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        err = S_ISLNK(st.st_mode) ? ELOOP : 0;
        return files::Fd();
      }
    }
    files::Fd next(::openat(dir.get(), components[i].c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      err = errno;
      return next;
    }
    dir = std::move(next);
  }
  return dir;
}

// An exclusion file's text, read the same way: none when nothing regular is
// at that name (a FIFO is no exclusion file). A link there is refused rather
// than followed, since it may lead anywhere on the machine.
Result<std::optional<std::string>> read_ignore_beneath(const fs::path& root, const std::vector<std::string>& at) {
  fs::path shown = root;
  for (const auto& c : at) shown /= c;
  auto failure = [&](Error e) { return fail(std::move(e).context("failed to parse repository ignore rules")); };
  int err = 0;
  files::Fd fd = open_beneath(root, at, err);
  if (!fd.valid()) {
    if (err == ENOENT || err == 0) return std::optional<std::string>{};
    if (err == ELOOP) return failure(Error(fmt::format("{}: ignore file is a symbolic link", shown.string())));
    return failure(Error(files::os_error(err)).context(fmt::format("failed to read {}", shown.string())));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && !S_ISREG(st.st_mode)) return std::optional<std::string>{};
  auto text = files::read_regular_fd(std::move(fd), shown);
  if (!text) return failure(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

Status validate_safe_text(std::string_view label, std::string_view text, size_t max_chars) {
  if (text.empty()) return failf("{} must not be empty", label);
  size_t n = unicode::char_count(text);
  if (n > max_chars) return failf("{} is too long ({} > {})", label, n, max_chars);
  for (char32_t cp : unicode::decode(text))
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return failf("{} must not contain control characters", label);
  return {};
}

Result<std::string> capsule_id(const TeachingCapsule& capsule) {
  std::string data = unicode::ascii_lower(unicode::trim(capsule.concept_));
  for (const auto& e : capsule.evidence) {
    data.push_back('\0');
    data += e.path;
    data.push_back('\0');
    if (e.symbol) data += *e.symbol;
  }
  return "lesson-" + KY_TRY(crypto::sha256_hex(data)).substr(0, 24);
}

Result<ValidatedCapsule> validate_capsule(const fs::path& canonical_root, TeachingCapsule capsule) {
  capsule.concept_ = unicode::trim(capsule.concept_);
  capsule.claim = unicode::trim(capsule.claim);
  capsule.common_confusion = unicode::trim(capsule.common_confusion);
  capsule.why_it_matters = unicode::trim(capsule.why_it_matters);
  KY_TRY_VOID(validate_safe_text("concept", capsule.concept_, kConceptChars));
  KY_TRY_VOID(validate_safe_text("claim", capsule.claim, kClaimChars));
  KY_TRY_VOID(validate_safe_text("common_confusion", capsule.common_confusion, kConfusionChars));
  KY_TRY_VOID(validate_safe_text("why_it_matters", capsule.why_it_matters, kWhyChars));
  if (ascii_case_equal(capsule.claim, capsule.common_confusion))
    return fail("claim and common_confusion must be different");
  if (capsule.evidence.empty() || capsule.evidence.size() > kMaxEvidence)
    return fail("evidence must contain one to five locations");

  std::vector<std::string> keys;
  std::vector<StoredEvidence> stored;
  for (auto& e : capsule.evidence) {
    std::string path = unicode::trim(e.path);
    KY_TRY_VOID(validate_safe_text("evidence path", path, kPathChars));
    if (path.starts_with('/')) return fail("evidence path must be workspace-relative");
    // A path of separators only leaves nothing to cite.
    std::optional<std::vector<std::string>> names = plain_names(path);
    if (!names) return fail("evidence path must not contain '.', '..', a root, or a prefix");
    const std::vector<std::string>& components = *names;
    std::string normalized;
    for (const auto& c : components) {
      if (!normalized.empty()) normalized += '/';
      normalized += c;
    }
    if (sensitive_or_generated(components)) return fail("evidence path is sensitive or generated and cannot be cited");
    e.path = normalized;
    if (e.symbol) {
      e.symbol = unicode::trim(*e.symbol);
      KY_TRY_VOID(validate_safe_text("evidence symbol", *e.symbol, kSymbolChars));
    }
    size_t locator = unicode::char_count(e.path) + (e.symbol ? 3 + unicode::char_count(*e.symbol) : 0);
    if (locator > kLocatorChars) return fail("evidence path and symbol are too long for the quiz locator");
    std::string key = e.path;
    key.push_back('\0');
    if (e.symbol) key += *e.symbol;
    for (const auto& k : keys)
      if (k == key) return failf("duplicate evidence location {}", e.path);
    keys.push_back(std::move(key));
    stored.push_back(KY_TRY(validate_evidence(canonical_root, e)));
  }
  ValidatedCapsule v;
  v.id = KY_TRY(capsule_id(capsule));
  v.capsule = std::move(capsule);
  v.evidence = std::move(stored);
  return v;
}

Result<std::vector<ValidatedCapsule>> validate_batch(const fs::path& root, CapsuleBatch batch) {
  fs::path canonical = KY_TRY(canonical_root(root));
  if (batch.schema_version != kSchemaVersion)
    return failf("unsupported teachback schema_version {}; expected {}", batch.schema_version, kSchemaVersion);
  if (batch.capsules.empty() || batch.capsules.size() > kMaxCapsules)
    return fail("capsules must contain one to three items");
  std::vector<ValidatedCapsule> out;
  for (size_t i = 0; i < batch.capsules.size(); ++i) {
    auto v = validate_capsule(canonical, std::move(batch.capsules[i]));
    if (!v) return fail(std::move(v.error()).context(fmt::format("capsule {} is invalid", i + 1)));
    for (const auto& earlier : out)
      if (earlier.id == v->id) return failf("capsule {} duplicates another concept and evidence set", i + 1);
    out.push_back(std::move(*v));
  }
  return out;
}

namespace {

// Plain names only, and no symbolic link on the way down from the root.
Result<std::vector<std::string>> plain_components(const fs::path& canonical_root, const std::string& path) {
  if (path.starts_with('/')) return fail("evidence path contains an unsafe component");
  std::optional<std::vector<std::string>> components = plain_names(path);
  if (!components) return fail("evidence path contains an unsafe component");
  fs::path running = canonical_root;
  for (const auto& c : *components) {
    running /= c;
    struct stat st {};
    if (::lstat(running.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return fail(kSymlinkRefusal);
  }
  return std::move(*components);
}

// The file exists, lies inside the root, and is a regular file within the
// size limit, judged before any byte is read. Its real path.
Result<fs::path> existing_file_inside(const fs::path& canonical_root, const std::string& path) {
  auto real = real_path(canonical_root / path);
  if (!real) return fail(std::move(real.error()).context(fmt::format("evidence file does not exist: {}", path)));
  if (!inside(canonical_root, *real)) return fail("evidence path escapes the repository root");
  struct stat st {};
  if (::stat(real->c_str(), &st) != 0)
    return fail(Error(files::os_error(errno)).context(fmt::format("failed to inspect evidence file {}", path)));
  if (!S_ISREG(st.st_mode)) return fail("evidence path must reference a regular file");
  if (static_cast<uint64_t>(st.st_size) > kMaxEvidenceBytes)
    return fail(kSizeRefusal);
  return std::move(*real);
}

// Known binary formats, by the file name's extension.
Status refuse_binary_extension(const std::string& name) {
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
    std::string ext = unicode::ascii_lower(name.substr(dot + 1));
    if (unicode::is_valid_utf8(ext) && strings::list_contains(kBinaryExtensions, ext))
      return fail("binary evidence files are not supported");
  }
  return {};
}

// The repository's own exclusions first, which no .gitignore can undo; then
// the .gitignore files from the root down, where the deepest one that
// decides wins.
Status refuse_ignored(const fs::path& canonical_root, const std::vector<std::string>& components) {
  std::string rel;
  for (const auto& c : components) rel += (rel.empty() ? "" : "/") + c;
  {
    auto text = KY_TRY(read_ignore_beneath(canonical_root, {".kelpyardignore"}));
    if (text && KY_TRY(ignore_text_matches(*text, canonical_root / ".kelpyardignore", rel)) == IgnoreMatch::Ignored)
      return fail("evidence path is excluded by repository ignore rules");
  }
  fs::path base = canonical_root;
  size_t first = 0;
  bool ignored = false;
  while (true) {
    std::string sub;
    for (size_t i = first; i < components.size(); ++i) sub += (sub.empty() ? "" : "/") + components[i];
    std::vector<std::string> at(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(first));
    at.emplace_back(".gitignore");
    if (auto text = KY_TRY(read_ignore_beneath(canonical_root, at))) {
      auto m = KY_TRY(ignore_text_matches(*text, base / ".gitignore", sub));
      if (m == IgnoreMatch::Ignored) ignored = true;
      else if (m == IgnoreMatch::Reincluded) ignored = false;
    }
    if (components.size() - first < 2) break;
    base /= components[first];
    ++first;
  }
  if (ignored) return fail("evidence path is excluded by repository ignore rules");
  return {};
}

// The content's SHA-256, read in chunks; a zero byte early on marks a binary
// file. Opened below the root without following links and without blocking:
// a directory swapped for a link since the checks before is refused, not
// followed, and type and size are judged again on what was opened.
Result<std::string> hash_content(const fs::path& canonical_root, const std::vector<std::string>& components,
                                 const fs::path& real) {
  int open_err = 0;
  files::Fd opened_fd = open_beneath(canonical_root, components, open_err);
  if (!opened_fd.valid()) {
    if (open_err == ELOOP) return fail(kSymlinkRefusal);
    if (open_err == 0) return fail("evidence path must reference a regular file");
    return fail(
        Error(files::os_error(open_err)).context(fmt::format("failed to read evidence file {}", real.string())));
  }
  const int fd = opened_fd.get();
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return fail("evidence path must reference a regular file");
  if (static_cast<uint64_t>(opened.st_size) > kMaxEvidenceBytes) return fail(kSizeRefusal);
  auto hasher = crypto::Sha256Stream::start();
  if (!hasher) return fail(std::move(hasher.error()));
  std::vector<char> buf(65536);
  size_t examined = 0;
  uint64_t total = 0;
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(files::os_error(errno));
    }
    if (n == 0) break;
    // A file still growing is judged by what it became, never read without end.
    total += static_cast<uint64_t>(n);
    if (total > kMaxEvidenceBytes) return fail(kSizeRefusal);
    if (examined < kSniffBytes) {
      size_t look = std::min<size_t>(static_cast<size_t>(n), kSniffBytes - examined);
      if (std::memchr(buf.data(), 0, look)) return fail("binary evidence files are not supported");
      examined += look;
    }
    hasher->update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  return hasher->finish_hex();
}

}  // namespace

Result<StoredEvidence> validate_evidence(const fs::path& canonical_root, const CapsuleEvidence& evidence) {
  const std::vector<std::string> components = KY_TRY(plain_components(canonical_root, evidence.path));
  const fs::path real = KY_TRY(existing_file_inside(canonical_root, evidence.path));
  KY_TRY_VOID(refuse_binary_extension(components.back()));
  KY_TRY_VOID(refuse_ignored(canonical_root, components));
  StoredEvidence out;
  out.path = evidence.path;
  out.symbol = evidence.symbol;
  out.sha256 = KY_TRY(hash_content(canonical_root, components, real));
  return out;
}

}  // namespace kelpyard::teachback
