// The release candidate a public proof pack is bound to. Before anything is
// captured the proof shows that the running executable is the one inside the
// candidate archive, that the archive is the one its identity manifest names,
// and that the checkout the run starts from is clean and at that commit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelpyard::e2e {

// The release identity manifest that accompanies a candidate archive. Read
// only; this program never writes one.
struct ReleaseIdentityManifest {
  friend bool operator==(const ReleaseIdentityManifest&, const ReleaseIdentityManifest&) = default;
  std::uint32_t schema_version = 0;
  std::string commit;
  std::string release;
  std::string binary_version;
  std::string platform;
  std::string artifact;
  std::string sha256;
};

// A validated candidate, as the proof manifest records it.
struct ProofCandidate {
  ReleaseIdentityManifest identity;
  std::string manifest_filename;
  std::string manifest_sha256;
  std::string archive_sha256;
  std::string binary_sha256;
};

// The platform releases of this build are made for ("macos-x64" on the
// shipped target): the part of the release archive's name between
// "kelpyard-" and ".tar.gz".
std::string proof_host_platform();

// Reads one identity manifest document: an object with the seven keys (others
// ignored, a missing or repeated key is an error naming it) or the seven
// values as an array in declaration order.
Result<ReleaseIdentityManifest> parse_release_identity_manifest(std::string_view text);

// "v{version}", or "v{version}-rc.{suffix}" where the suffix is 7 to 40 hex
// digits that begin the commit byte for byte.
bool valid_candidate_release_name(std::string_view name, std::string_view version, std::string_view commit);

// The listing of `tar -tzf` must name exactly "LICENSE" and "kelpyard" (each
// optionally behind "./" prefixes; bare "./" entries are dropped).
Status validate_release_archive_members(std::string_view listing);

// The name a member is stored under in the listing ("kelpyard" or
// "./kelpyard"), so extraction asks tar for the name the archive holds;
// `member` itself when the listing has no such entry.
std::string archive_member_as_listed(std::string_view listing, std::string_view member);

// The archive's LICENSE must be the checkout's LICENSE, a line feed and its
// THIRD_PARTY_NOTICES.md, byte for byte. `member` is the name as listed.
Status validate_distribution_license(const std::filesystem::path& archive, const std::filesystem::path& checkout_root,
                                     std::string_view member = "LICENSE");

// HEAD must be `commit` and the checkout clean (untracked files count);
// returns the checkout root.
Result<std::string> assert_clean_candidate_checkout(std::string_view commit);

// Every check of a candidate, in order; the first failure is the error.
Result<ProofCandidate> validate_proof_candidate(const std::optional<std::filesystem::path>& archive,
                                                const std::optional<std::filesystem::path>& manifest,
                                                const std::filesystem::path& running_exe);

}  // namespace kelpyard::e2e
