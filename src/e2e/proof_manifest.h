// The public proof pack's inventory (the list of artifacts it must hold is
// `required_proof_artifacts` in modes.h): the manifest "proof-manifest.json" that binds each of them by SHA-256 to one
// release candidate, the re-reading check of the finished pack, and the marker
// files that are bound to the manifest's own SHA-256.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "e2e/modes.h"
#include "e2e/proof_candidate.h"

namespace kelpyard::e2e {

// A required artifact with the SHA-256 of the file as written.
struct ProofArtifact {
  std::string filename;
  std::string role;
  std::string media_type;
  std::string sha256;
  std::string terminal_dimensions;
};

struct ProofProduct {
  std::string name;
  std::string version;
};

struct ProofCandidateManifest {
  std::string git_commit;
  std::string release;
  bool worktree_dirty = false;
  std::string identity_manifest_filename;
  std::string identity_manifest_sha256;
  std::string archive_filename;
  std::string archive_sha256;
  std::string binary_filename;
  std::string binary_sha256;
  std::string binary_version;
  std::string platform;
};

struct ProofCapture {
  std::string command;
  std::string operating_system;
  std::string architecture;
  std::string shell;
  std::string font_stack;
  std::uint64_t generated_at_unix = 0;
  bool customer_session = false;
  std::vector<std::string> deterministic_fixtures;
};

struct ProofSanitization {
  std::string status;
  std::string public_proof_contract;
  bool contains_customer_data = false;
  bool contains_coding_agent_prompt_or_output = false;
  bool contains_repository_names_or_paths = false;
  bool contains_user_identifiers = false;
  bool contains_tokens_or_secrets = false;
  bool contains_player_or_profile_names_or_history = false;
  bool contains_raw_fen_or_game_ids = false;
  bool contains_lichess_response_bodies = false;
};

struct ProofManifest {
  std::uint32_t schema_version = 2;
  ProofProduct product;
  ProofCandidateManifest candidate;
  ProofCapture capture;
  std::vector<ProofArtifact> artifacts;
  ProofSanitization sanitization;
};

inline constexpr std::string_view kProofManifestName = "proof-manifest.json";
inline constexpr std::string_view kPublicProofMarker = ".public-proof-ok";

// The manifest's document form: keys in declaration order.
json::Ordered proof_manifest_json(const ProofManifest& manifest);

// The manifest for a candidate, from artifacts already hashed; `shell` is the
// value of SHELL, if any, and `now_unix` the clock reading.
ProofManifest build_proof_manifest(const ProofCandidate& candidate, std::vector<ProofArtifact> artifacts,
                                   const std::optional<std::string>& shell, std::int64_t now_unix);

// Hashes every artifact (each must be a regular file) and writes the manifest,
// pretty-printed with one final line feed, replacing any earlier one.
Status write_proof_manifest(const ProofCandidate& candidate, const std::filesystem::path& output_dir);

// Re-reads the finished pack: every artifact present, non-empty, UTF-8 and
// public; the manifest public, schema 2, one entry per artifact, every hash
// equal to the file on disk.
Status assert_public_proof_pack(const std::filesystem::path& output_dir);

}  // namespace kelpyard::e2e
