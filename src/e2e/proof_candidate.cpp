/*
 * Checks a release candidate by linking its pieces one to the next: the identity manifest gives
 * the archive's hash, the archive holds the executable, and that member must hash the same as the
 * running program. validate_proof_candidate drives the chain and returns at the first failure,
 * with argument and manifest checks ahead of the git, version and tar work. The parsing and naming
 * helpers work on text alone, while the rest run git or tar as child processes or read files. The
 * checkout check stands apart so that it can be repeated after the captures.
 */
#include "e2e/proof_candidate.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/json.h"
#include "base/json_fields.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "base/version.h"
#include "e2e/predicates.h"
#include "e2e/process.h"
#include "maintenance/update.h"

namespace kelpyard::e2e {

namespace fs = std::filesystem;

namespace {

// In the order of the array form. identity_from_array takes its expected length from here, but its
// error text, its list of targets and the key list in parse_release_identity_manifest are separate
// and must change together with this.
constexpr std::array<std::string_view, 7> kIdentityKeys = {
    "schema_version", "commit", "release", "binary_version", "platform", "artifact", "sha256"};

// Accepts both letter cases, so a later comparison has to settle case for itself.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool hex_of_length(std::string_view s, size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), is_hex);
}

// The lines of a listing with "./" prefixes removed and empty names dropped.
std::vector<std::string> listed_names(std::string_view listing, std::vector<std::string>* as_listed = nullptr) {
  // Traced on "./\n./kelpyard\nLICENSE\n": "./" shrinks to nothing and is dropped, names becomes
  // {"kelpyard", "LICENSE"} and as_listed {"./kelpyard", "LICENSE"}. Both vectors grow in the same
  // step, so one index serves both.
  std::vector<std::string> names;
  size_t start = 0;
  // The bound includes size() so that an empty listing, or one ending in a line feed, still yields
  // a final empty line, which is dropped before `last` ends the loop.
  while (start <= listing.size()) {
    size_t end = listing.find('\n', start);
    bool last = end == std::string_view::npos;
    std::string_view line = listing.substr(start, last ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view name = line;
    while (name.starts_with("./")) name.remove_prefix(2);
    if (!name.empty()) {
      names.emplace_back(name);
      if (as_listed) as_listed->emplace_back(line);
    }
    if (last) break;
    start = end + 1;
  }
  return names;
}

// The executable's standard error of a failed extraction, lossily decoded and trimmed.
std::string trimmed_stderr(const process::Output& out) {
  // Decoding comes first so that the trimming works on valid UTF-8.
  return std::string(strings::trim_white_space(unicode::sanitize_utf8(out.err)));
}

// Runs `tar -xOzf archive member` and returns the member's bytes.
Result<std::string> extract_member(const fs::path& archive, const std::string& member, std::string_view label) {
  // With -O tar writes the member to standard output, so nothing is unpacked to disk. The
  // arguments go as a list, with no shell to quote for.
  auto out = process::run(process::make_command({"tar", "-xOzf", archive.string(), member}));
  if (!out) return fail(std::move(out.error()).context(fmt::format("failed to extract {} from candidate archive", label)));
  if (!out->success())
    return failf("failed to extract {} from candidate archive: {}", label, trimmed_stderr(*out));
  // Returned untrimmed, unlike command_stdout: the callers compare or hash exact bytes, and a lost
  // final line feed would change the result.
  return std::move(out->out);
}

Result<ReleaseIdentityManifest> identity_from_array(const json::Value& v) {
  // The length is settled first, so the indexes 0 to 6 used below are in range.
  if (v.size() != kIdentityKeys.size())
    return failf("invalid length {}, expected struct ReleaseIdentityManifest with 7 elements", v.size());
  ReleaseIdentityManifest m;
  // The UINT32_MAX limit handed to as_uint is what keeps the cast from dropping bits.
  m.schema_version = static_cast<std::uint32_t>(KY_TRY(json::as_uint(v[0], UINT32_MAX, "u32")));
  // Position i here is element i + 1 of the array, since element 0 is the schema version: commit
  // comes from v[1] and sha256 from v[6].
  std::array<std::string*, 6> texts = {&m.commit, &m.release, &m.binary_version, &m.platform, &m.artifact, &m.sha256};
  for (size_t i = 0; i < texts.size(); ++i) *texts[i] = KY_TRY(json::as_string(v[i + 1]));
  return m;
}

}  // namespace

std::string proof_host_platform() {
  std::string_view asset = update::release_asset_name();
  // The counts 9 and 7 are the lengths of the two literals: "kelpyard-macos-x64.tar.gz" becomes
  // "macos-x64". A name without the prefix or suffix keeps that end as it is.
  if (asset.starts_with("kelpyard-")) asset.remove_prefix(9);
  if (asset.ends_with(".tar.gz")) asset.remove_suffix(7);
  return std::string(asset);
}

Result<ReleaseIdentityManifest> parse_release_identity_manifest(std::string_view text) {
  // Repeated keys are refused by the reader itself, naming the key.
  json::Value v = KY_TRY(json::parse(text));
  // Only an array takes the positional path; a value of any other kind goes on to the object
  // reader.
  if (v.is_array()) return identity_from_array(v);
  auto pos = json::Positions::index(text, v);
  auto f = KY_TRY(json::Fields::of(v, "ReleaseIdentityManifest",
                                   {"schema_version", "commit", "release", "binary_version", "platform", "artifact",
                                    "sha256"},
                                   /*deny_unknown=*/false, &pos));
  ReleaseIdentityManifest m;
  m.schema_version = KY_TRY(f.u<std::uint32_t>("schema_version"));
  m.commit = KY_TRY(f.str("commit"));
  m.release = KY_TRY(f.str("release"));
  m.binary_version = KY_TRY(f.str("binary_version"));
  m.platform = KY_TRY(f.str("platform"));
  m.artifact = KY_TRY(f.str("artifact"));
  m.sha256 = KY_TRY(f.str("sha256"));
  return m;
}

// With version 1.2.3 and a commit starting "abcdef12", both "v1.2.3" and "v1.2.3-rc.abcdef1" pass.
// "v1.2.3-rc.abcdef" fails with 6 digits, and "v1.2.3-rc.ABCDEF1" passes the hex test but fails
// the final prefix test, which is case-sensitive.
bool valid_candidate_release_name(std::string_view name, std::string_view version, std::string_view commit) {
  const std::string exact = fmt::format("v{}", version);
  if (name == exact) return true;
  const std::string rc = exact + "-rc.";
  if (!name.starts_with(rc)) return false;
  std::string_view suffix = name.substr(rc.size());
  if (suffix.size() < 7 || suffix.size() > 40) return false;
  if (!std::all_of(suffix.begin(), suffix.end(), is_hex)) return false;
  return commit.starts_with(suffix);
}

Status validate_release_archive_members(std::string_view listing) {
  std::vector<std::string> names = listed_names(listing);
  // Sorting makes the archive's own order irrelevant; upper case sorts first, hence LICENSE before
  // kelpyard. Duplicates are kept, so a member stored twice gives three names and is refused.
  std::sort(names.begin(), names.end());
  if (names == std::vector<std::string>{"LICENSE", "kelpyard"}) return {};
  std::vector<std::string> quoted;
  for (const auto& n : names) quoted.push_back(debug_quote(n));
  return failf("candidate archive must contain exactly one kelpyard and LICENSE; found [{}]",
               strings::join(quoted, ", "));
}

std::string archive_member_as_listed(std::string_view listing, std::string_view member) {
  std::vector<std::string> as_listed;
  std::vector<std::string> names = listed_names(listing, &as_listed);
  // The first match wins. For "./LICENSE" in the listing, asking for "LICENSE" returns
  // "./LICENSE".
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == member) return as_listed[i];
  return std::string(member);
}

Status validate_distribution_license(const fs::path& archive, const fs::path& checkout_root, std::string_view member) {
  std::string archived = KY_TRY(extract_member(archive, std::string(member), "LICENSE"));
  auto license = files::read_file(checkout_root / "LICENSE");
  if (!license) return fail(std::move(license.error()).context("failed to read repository LICENSE"));
  auto notices = files::read_file(checkout_root / "THIRD_PARTY_NOTICES.md");
  if (!notices) return fail(std::move(notices.error()).context("failed to read repository THIRD_PARTY_NOTICES.md"));
  // A whole-byte comparison, so a different line ending or a missing final line feed in either
  // source file is enough to fail.
  if (archived != *license + "\n" + *notices)
    return fail("candidate archive LICENSE must include the canonical third-party notices");
  return {};
}

Result<std::string> assert_clean_candidate_checkout(std::string_view commit) {
  // command_stdout trims git's line feed, leaving the bare hash. Git prints lower case, so a
  // commit written in upper case passes the hex check in validate_proof_candidate but fails here.
  std::string head = KY_TRY(command_stdout(process::make_command({"git", "rev-parse", "HEAD"})));
  if (head != commit) return failf("release identity commit {} does not match checkout HEAD {}", commit, head);
  // Without --no-optional-locks, status may take the index lock to refresh it; the option keeps
  // this check from writing to the repository. Clean means empty output.
  std::string status = KY_TRY(command_stdout(process::make_command({"git", "--no-optional-locks", "status", "--porcelain"})));
  if (!status.empty()) return fail("commercial proof requires a clean source checkout");
  // The root is asked for because the run may start in a subdirectory, and the licence files are
  // read from the root.
  return command_stdout(process::make_command({"git", "rev-parse", "--show-toplevel"}));
}

Result<ProofCandidate> validate_proof_candidate(const std::optional<fs::path>& archive_arg,
                                                const std::optional<fs::path>& manifest_arg,
                                                const fs::path& running_exe) {
  if (!archive_arg) return fail("--commercial-proof requires --candidate-archive");
  if (!manifest_arg) return fail("--commercial-proof requires --candidate-manifest");
  const fs::path& archive = *archive_arg;
  const fs::path& manifest = *manifest_arg;
  if (!command_exists("tar")) return fail("tar is required to verify the release-candidate archive");

  // Read once: the same bytes are parsed and later hashed, so the recorded manifest hash belongs
  // to the content that was checked.
  auto manifest_text = files::read_file(manifest);
  if (!manifest_text)
    return fail(std::move(manifest_text.error())
                    .context(fmt::format("failed to read release identity manifest {}", manifest.string())));
  auto parsed = parse_release_identity_manifest(*manifest_text);
  if (!parsed)
    return fail(std::move(parsed.error())
                    .context(fmt::format("failed to parse release identity manifest {}", manifest.string())));
  ProofCandidate candidate;
  candidate.identity = std::move(*parsed);
  // A reference into `candidate`, so the identity must not be moved out while the checks below
  // still use it.
  const ReleaseIdentityManifest& id = candidate.identity;
  if (id.schema_version != 1)
    return failf("unsupported release identity schema {}; expected 1", id.schema_version);

  // Just the last path component counts, so the archive may lie in any directory.
  const std::string archive_name = KY_TRY(safe_filename(archive, "candidate archive"));
  candidate.manifest_filename = KY_TRY(safe_filename(manifest, "candidate manifest"));
  candidate.manifest_sha256 = KY_TRY(sha256_bytes(*manifest_text));

  if (id.artifact != archive_name)
    return failf("candidate archive filename {} does not match identity artifact {}", debug_quote(archive_name),
                 debug_quote(id.artifact));
  if (strings::trim_white_space(id.release).empty())
    return fail("release identity is missing its release or candidate name");
  // Settles the shape before the values are used: 64 hex digits for the hash and 40 for the
  // commit, so an abbreviated commit is refused here.
  if (!hex_of_length(id.sha256, 64)) return fail("release identity contains an invalid archive SHA-256");
  if (!hex_of_length(id.commit, 40)) return fail("release identity contains an invalid Git commit");

  const std::string checkout_root = KY_TRY(assert_clean_candidate_checkout(id.commit));

  const std::string host = proof_host_platform();
  if (id.platform != host)
    return failf("release identity platform {} does not match this host {}", debug_quote(id.platform),
                 debug_quote(host));
  // The artifact already equals the archive's file name, so this holds both to the canonical form,
  // such as "kelpyard-macos-x64.tar.gz".
  const std::string canonical_archive = fmt::format("kelpyard-{}.tar.gz", host);
  if (archive_name != canonical_archive)
    return failf("candidate archive must use the canonical filename {}", debug_quote(canonical_archive));
  const std::string canonical_manifest = fmt::format("kelpyard-{}.manifest.json", host);
  if (candidate.manifest_filename != canonical_manifest)
    return failf("candidate manifest must use the canonical filename {}", debug_quote(canonical_manifest));

  const std::string version_output =
      KY_TRY(command_stdout(process::make_command({running_exe.string(), "--version"})));
  std::string reported;
  {
    std::string_view rest = version_output;
    // Each word overwrites the one before, so the last one remains: "kelpyard 1.2.3" gives
    // "1.2.3". After the trim the first byte is no space, so every pass removes at least one byte
    // and the loop ends.
    while (!rest.empty()) {
      rest = strings::trim_white_space(rest);
      if (rest.empty()) break;
      size_t end = 0;
      while (end < rest.size() && !strings::is_ascii_space(rest[end])) ++end;
      reported = std::string(rest.substr(0, end));
      rest.remove_prefix(end);
    }
  }
  if (reported.empty()) return fail("kelpyard --version did not contain a version");
  // Three sources must agree: what the running program prints, what the manifest says and the
  // constant built into this driver.
  if (reported != id.binary_version || reported != kVersion)
    return failf("candidate binary version {}, identity version {}, and package version {} must match",
                 debug_quote(reported), debug_quote(id.binary_version), debug_quote(kVersion));
  if (!valid_candidate_release_name(id.release, reported, id.commit))
    return failf("release identity name {} must be v{} or v{}-rc.<commit-prefix>", debug_quote(id.release), reported,
                 reported);

  candidate.archive_sha256 = KY_TRY(sha256_file(archive));
  // sha256_file gives lower-case digits while the manifest may hold upper case, so the manifest's
  // side is lowered first.
  if (candidate.archive_sha256 != unicode::ascii_lower(id.sha256))
    return failf("candidate archive SHA-256 {} does not match identity SHA-256 {}", candidate.archive_sha256, id.sha256);

  // Reached after the hash matched, so the listing and both extractions come from the archive the
  // manifest describes.
  const std::string listing = KY_TRY(command_stdout(process::make_command({"tar", "-tzf", archive.string()})));
  KY_TRY_VOID(validate_release_archive_members(listing));
  KY_TRY_VOID(validate_distribution_license(archive, checkout_root, archive_member_as_listed(listing, "LICENSE")));

  // Asks for the name as listed, since tar may not find "kelpyard" when the archive stores
  // "./kelpyard". The whole executable is held in memory for hashing.
  const std::string archived_exe =
      KY_TRY(extract_member(archive, archive_member_as_listed(listing, "kelpyard"), "kelpyard"));
  const std::string running_sha = KY_TRY(sha256_file(running_exe));
  const std::string archived_sha = KY_TRY(sha256_bytes(archived_exe));
  if (running_sha != archived_sha)
    return failf("running kelpyard binary SHA-256 {} does not match archived binary SHA-256 {}", running_sha,
                 archived_sha);
  // Set once both hashes agree, so the value stands for the running file and the archived member
  // alike.
  candidate.binary_sha256 = running_sha;
  return candidate;
}

}  // namespace kelpyard::e2e
