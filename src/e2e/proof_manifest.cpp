/*
 * Turns a directory of finished captures into a checked pack: a fixed table names the files, their
 * hashes go into one JSON manifest, and the manifest's own hash goes into marker files. The writer
 * hashes each required file, has the manifest filled in memory, then serialises and writes it. The
 * checker shares only the table with the writer and works again from the bytes on disk. The order
 * matters because each step hashes the output of the one before: captures first, then the
 * manifest, then the markers. Changing a file after its hash was taken makes that hash stale.
 */
#include "e2e/proof_manifest.h"

#include <array>
#include <system_error>

#include "base/files.h"
#include "base/json.h"
#include "base/platform.h"
#include "base/process.h"
#include "base/time.h"
#include "base/unicode.h"
#include "base/version.h"
#include "e2e/public_text.h"
#include "e2e/capture.h"
#include "e2e/process.h"

namespace kelpyard::e2e {

namespace fs = std::filesystem;

namespace {

// One row of the inventory tables. In kCaptureStems the stem has no extension, while in kEvidence
// it is already the complete file name; required_proof_artifacts depends on that difference.
struct StemRow {
  std::string_view stem;
  std::string_view role;
  std::string_view dimensions;
};

// Each row stands for two files, a .txt and an .svg with the same role and dimensions. The stems
// must match those the flows pass to write_public_capture, such as "05-browse-activities";
// renaming one side alone makes write_proof_manifest stop on a missing artifact.
constexpr std::array<StemRow, 15> kCaptureStems = {{
    {"00-codex-working-recommendation", "core recommendation hero", "140x44"},
    {"01-drill-in-progress", "core drill in progress", "140x32"},
    {"02-clear-result", "core truthful result", "140x32"},
    {"03-next-recommendation", "core next recommendation", "140x32"},
    {"04-return-to-codex", "core return to coding agent", "140x1"},
    {"05-browse-activities", "secondary Browse Activities", "100x14"},
    {"06-approval-return", "approval-safe return", "100x1"},
    {"responsive-recommendation-80x10", "responsive recommendation compact", "80x10"},
    {"responsive-recommendation-100x14", "responsive recommendation standard", "100x14"},
    {"responsive-recommendation-160x36", "responsive recommendation wide", "160x36"},
    {"poker-interactive", "profile-neutral poker decision review", "100x14"},
    {"chess-window", "owned fullscreen chess child", "80x24"},
    {"chess-return", "exact chess source restoration", "80x10"},
    {"chess-recovery", "fullscreen chess child-crash recovery", "120x30"},
    {"lichess-recovery", "resumable Lichess end-failure recovery", "80x24"},
}};

// These files exist in one form only, so a row becomes a single entry and its name is used
// unchanged.
constexpr std::array<StemRow, 3> kEvidence = {{
    {"chess-return.json", "machine-readable exact chess source restoration", "80x10"},
    {"chess-recovery.json", "machine-readable child-crash recovery", "120x30"},
    {"lichess-recovery.json", "machine-readable Lichess end-failure recovery", "80x24"},
}};

// The shell's file name, as the manifest names the capture's environment.
std::string shell_name(const std::optional<std::string>& shell) {
  // An unset SHELL gives "unknown". Otherwise only the last path component is kept, so
  // "/usr/local/bin/fish" is recorded as "fish" and the directories stay out of the manifest.
  if (!shell) return "unknown";
  fs::path p(*shell);
  std::string name = p.filename().string();
  if (name.empty()) {
    // "/bin/zsh/" still names zsh; a bare "/" names nothing.
    name = p.parent_path().filename().string();
    // An empty SHELL ends here as well: both the file name and the parent's file name are empty.
    if (name.empty() || name == "/" || name == "." || name == "..") return "unknown";
  }
  // Reached by values such as "/bin/..", whose last component is not empty but still names a
  // directory step and not a program.
  if (name == "." || name == "..") return "unknown";
  return name;
}

// Accepts a single path component only. This matters because joining an absolute name to a
// directory with the path operator drops the directory, and ".." would climb out of it. A NUL is
// refused since it would end the name early in a system call.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

// Expands the tables into the full list: 15 stems times two files plus 3 evidence files gives 33
// entries. The writer, which keeps this order in the manifest, and the checker both call it, so a
// new row changes what both of them demand.
std::vector<RequiredProofArtifact> required_proof_artifacts() {
  return [] {
    std::vector<RequiredProofArtifact> v;
    for (const StemRow& row : kCaptureStems) {
      v.push_back({fmt::format("{}.txt", row.stem), std::string(row.role), "text/plain", std::string(row.dimensions)});
      v.push_back(
          {fmt::format("{}.svg", row.stem), std::string(row.role), "image/svg+xml", std::string(row.dimensions)});
    }
    for (const StemRow& row : kEvidence)
      v.push_back({std::string(row.stem), std::string(row.role), "application/json", std::string(row.dimensions)});
    return v;
  }();
}

// The order of the assignments is the order of the keys in the written file. Moving one changes
// the bytes of the manifest, and so the hash that the marker files record.
json::Ordered proof_manifest_json(const ProofManifest& m) {
  json::Ordered doc = json::Ordered::object();
  doc["schema_version"] = m.schema_version;
  doc["product"] = json::Ordered::object();
  doc["product"]["name"] = m.product.name;
  doc["product"]["version"] = m.product.version;

  json::Ordered c = json::Ordered::object();
  c["git_commit"] = m.candidate.git_commit;
  c["release"] = m.candidate.release;
  c["worktree_dirty"] = m.candidate.worktree_dirty;
  c["identity_manifest_filename"] = m.candidate.identity_manifest_filename;
  c["identity_manifest_sha256"] = m.candidate.identity_manifest_sha256;
  c["archive_filename"] = m.candidate.archive_filename;
  c["archive_sha256"] = m.candidate.archive_sha256;
  c["binary_filename"] = m.candidate.binary_filename;
  c["binary_sha256"] = m.candidate.binary_sha256;
  c["binary_version"] = m.candidate.binary_version;
  c["platform"] = m.candidate.platform;
  doc["candidate"] = std::move(c);

  json::Ordered cap = json::Ordered::object();
  cap["command"] = m.capture.command;
  cap["operating_system"] = m.capture.operating_system;
  cap["architecture"] = m.capture.architecture;
  cap["shell"] = m.capture.shell;
  cap["font_stack"] = m.capture.font_stack;
  cap["generated_at_unix"] = m.capture.generated_at_unix;
  cap["customer_session"] = m.capture.customer_session;
  cap["deterministic_fixtures"] = m.capture.deterministic_fixtures;
  doc["capture"] = std::move(cap);

  json::Ordered arts = json::Ordered::array();
  for (const ProofArtifact& a : m.artifacts) {
    json::Ordered e = json::Ordered::object();
    e["filename"] = a.filename;
    e["role"] = a.role;
    e["media_type"] = a.media_type;
    e["sha256"] = a.sha256;
    e["terminal_dimensions"] = a.terminal_dimensions;
    arts.push_back(std::move(e));
  }
  doc["artifacts"] = std::move(arts);

  // build_proof_manifest sets only the two strings of this block; the contains_ flags arrive with
  // the false defaults of ProofSanitization.
  const ProofSanitization& s = m.sanitization;
  json::Ordered san = json::Ordered::object();
  san["status"] = s.status;
  san["public_proof_contract"] = s.public_proof_contract;
  san["contains_customer_data"] = s.contains_customer_data;
  san["contains_coding_agent_prompt_or_output"] = s.contains_coding_agent_prompt_or_output;
  san["contains_repository_names_or_paths"] = s.contains_repository_names_or_paths;
  san["contains_user_identifiers"] = s.contains_user_identifiers;
  san["contains_tokens_or_secrets"] = s.contains_tokens_or_secrets;
  san["contains_player_or_profile_names_or_history"] = s.contains_player_or_profile_names_or_history;
  san["contains_raw_fen_or_game_ids"] = s.contains_raw_fen_or_game_ids;
  san["contains_lichess_response_bodies"] = s.contains_lichess_response_bodies;
  doc["sanitization"] = std::move(san);
  return doc;
}

// Does no file or environment access of its own: hashes, shell and clock reading come in as
// arguments, so equal inputs give an equal manifest within one build.
ProofManifest build_proof_manifest(const ProofCandidate& candidate, std::vector<ProofArtifact> artifacts,
                                   const std::optional<std::string>& shell, std::int64_t now_unix) {
  ProofManifest m;
  // This is the version of the running program, while binary_version below comes from the
  // candidate's identity manifest. The two are recorded separately and not compared here.
  m.product = {"KelpYard", kVersion};
  const ReleaseIdentityManifest& id = candidate.identity;
  m.candidate.git_commit = id.commit;
  m.candidate.release = id.release;
  m.candidate.worktree_dirty = false;
  m.candidate.identity_manifest_filename = candidate.manifest_filename;
  m.candidate.identity_manifest_sha256 = candidate.manifest_sha256;
  m.candidate.archive_filename = id.artifact;
  m.candidate.archive_sha256 = candidate.archive_sha256;
  m.candidate.binary_filename = "kelpyard";
  m.candidate.binary_sha256 = candidate.binary_sha256;
  m.candidate.binary_version = id.binary_version;
  m.candidate.platform = id.platform;

  // The command is recorded with placeholders instead of the real arguments, so no local path
  // enters the manifest through it.
  m.capture.command =
      "kelpyard e2e --commercial-proof --candidate-archive <archive> --candidate-manifest <manifest> "
      "--output-dir <dir>";
  m.capture.operating_system = std::string(platform::kOs);
  m.capture.architecture = std::string(platform::kArch);
  m.capture.shell = shell_name(shell);
  m.capture.font_stack = "Consolas, Menlo, monospace";
  // A clock reading before 1970 is stored as 0. Without the test the cast would wrap, turning -1
  // into 18446744073709551615.
  m.capture.generated_at_unix = now_unix < 0 ? 0 : static_cast<std::uint64_t>(now_unix);
  m.capture.customer_session = false;
  // Fixed descriptions, not values read from the run; they need a manual change when a flow's
  // fixture changes. Like the rest of the manifest they later pass through
  // assert_public_proof_text, so their wording must not contain a forbidden phrase.
  m.capture.deterministic_fixtures = {
      "synthetic fake-agent working state",    "typing prompt: Small checks keep difficult work moving.",
      "two-choice return-to-agent quiz",       "fixed profile-neutral poker counter 0",
      "offline mate-in-one Qh4#",              "no-network resumable Lichess safe-exit fixture"};
  m.artifacts = std::move(artifacts);
  m.sanitization.status = "passed";
  m.sanitization.public_proof_contract = std::string(kPublicProofMarker);
  return m;
}

// Call this once all captures are in place. The first missing or unreadable artifact ends it
// before anything is written, so a manifest from an earlier run can still be there after a
// failure.
Status write_proof_manifest(const ProofCandidate& candidate, const fs::path& output_dir) {
  std::vector<ProofArtifact> artifacts;
  for (const RequiredProofArtifact& wanted : required_proof_artifacts()) {
    const fs::path file = output_dir / wanted.filename;
    std::error_code ec;
    // With the error code overload a failed lookup yields false instead of an exception, so an
    // inaccessible file is reported as missing too.
    if (!fs::is_regular_file(file, ec)) return failf("required public proof artifact is missing: {}", wanted.filename);
    std::string sha = KY_TRY(sha256_file(file));
    artifacts.push_back({wanted.filename, wanted.role, wanted.media_type, std::move(sha), wanted.terminal_dimensions});
  }
  ProofManifest m = build_proof_manifest(candidate, std::move(artifacts), process::env_utf8("SHELL"), time::now_unix());
  return write_artifact(output_dir / kProofManifestName, json::dump_pretty(proof_manifest_json(m)) + "\n");
}

// Works in two passes: first each required file is judged by its content, then the manifest is
// parsed and its hashes are compared with the files. It stops at the first failure and changes
// nothing on disk.
Status assert_public_proof_pack(const fs::path& output_dir) {
  const std::vector<RequiredProofArtifact> required = required_proof_artifacts();
  for (const RequiredProofArtifact& wanted : required) {
    auto bytes = files::read_file(output_dir / wanted.filename);
    if (!bytes)
      return fail(std::move(bytes.error()).context(fmt::format("required public proof artifact is missing: {}", wanted.filename)));
    // A blank capture from write_public_capture still holds one line feed, so zero bytes means the
    // file was not completed by that route.
    if (bytes->empty()) return failf("required public proof artifact is empty: {}", wanted.filename);
    // The encoding is tested before the text rules, which then work on valid UTF-8 only.
    if (!unicode::is_valid_utf8(*bytes))
      return fail(Error("invalid UTF-8").context(fmt::format("public proof artifact is not UTF-8: {}", wanted.filename)));
    KY_TRY_VOID(assert_public_proof_text(wanted.filename, *bytes));
  }
  auto text = files::read_file(output_dir / kProofManifestName);
  if (!text) return fail(std::move(text.error()).context("required public proof manifest is missing"));
  KY_TRY_VOID(assert_public_proof_text(kProofManifestName, *text));
  auto doc = json::parse(*text);
  if (!doc) return fail("public proof manifest is invalid JSON");
  // A document that is not an object leaves the pointer null and fails below, which is why the
  // later lookups can treat the document as an object. The type test makes the version a true
  // integer: 2 passes, while 2.0 and the string "2" do not.
  const json::Value* version = doc->is_object() && doc->contains("schema_version") ? &(*doc)["schema_version"] : nullptr;
  if (!version || !(version->is_number_unsigned() || version->is_number_integer()) || *version != 2)
    return fail("public proof manifest must use schema version 2");
  if (!doc->contains("artifacts") || !(*doc)["artifacts"].is_array()) return fail("public proof manifest is missing artifacts");
  const json::Value& artifacts = (*doc)["artifacts"];
  // The expected size comes from the same table as the first pass, currently 33, so a list with an
  // extra entry fails just as a short one does.
  if (artifacts.size() != required.size()) return fail("public proof manifest does not enumerate every selected artifact");
  for (const json::Value& entry : artifacts) {
    if (!entry.is_object() || !entry.contains("filename") || !entry["filename"].is_string())
      return fail("public proof manifest artifact is missing its filename");
    if (!entry.contains("sha256") || !entry["sha256"].is_string())
      return fail("public proof manifest artifact is missing its SHA-256");
    const std::string name = entry["filename"].get<std::string>();
    // The pack is one flat directory: a name that reaches outside it cannot
    // certify anything in it.
    if (!is_plain_file_name(name)) return failf("public proof artifact hash mismatch for {}", name);
    const std::string actual = KY_TRY(sha256_file(output_dir / name));
    // The comparison is an exact string match, so the manifest must hold the digest in the same
    // text form that sha256_file returns; write_proof_manifest stores that form directly.
    if (actual != entry["sha256"].get<std::string>()) return failf("public proof artifact hash mismatch for {}", name);
  }
  return {};
}

// Writes two lines, the status and "proof_manifest_sha256=" with the digest of the manifest as it
// is now on disk. Write the manifest first: rewriting it with other content afterwards leaves the
// marker pointing at a digest that no longer matches. If the manifest cannot be hashed, no marker
// is written.
Status write_manifest_bound_marker(const fs::path& output_dir, std::string_view marker, std::string_view status) {
  auto sha = sha256_file(output_dir / kProofManifestName);
  if (!sha) return fail(std::move(sha.error()).context(fmt::format("failed to bind {} to proof-manifest.json", marker)));
  auto written =
      write_artifact(output_dir / marker, fmt::format("{}\nproof_manifest_sha256={}\n", status, *sha));
  if (!written) return fail(std::move(written.error()).context(fmt::format("failed to write {} approval marker", marker)));
  return {};
}

}  // namespace kelpyard::e2e
