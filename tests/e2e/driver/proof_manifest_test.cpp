// The proof pack's inventory: the artifact list, the manifest document, the
// re-reading check of a finished pack and the markers bound to the manifest.
#include "e2e/proof_manifest.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/json.h"
#include "support/scratch.h"

namespace kelpyard::e2e {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Binary mode keeps bytes such as `\xff\xfe` and line feeds as given. An existing file is
// replaced, and the stream closes on return, so a read straight afterwards sees the whole text.
void write(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// The identity's own hash is `AB` while `archive_sha256` is 64 times `a`. The two differ, so a
// test can tell which of them reached the manifest. The other hashes use their own repeated
// character for the same reason.
ProofCandidate sample_candidate() {
  ProofCandidate c;
  c.identity = {1,
                "1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d",
                "v0.2.4-rc.1a2b3c4",
                "0.2.4",
                "macos-x64",
                "kelpyard-macos-x64.tar.gz",
                "AB"};
  c.manifest_filename = "kelpyard-macos-x64.manifest.json";
  c.manifest_sha256 = std::string(64, '1');
  c.archive_sha256 = std::string(64, 'a');
  c.binary_sha256 = std::string(64, 'b');
  return c;
}

// A pack whose every artifact holds clean text that passes its own rules.
void fill_pack(const fs::path& dir) {
  // The names come from the same list the manifest writer uses, so a new entry in that list gets a
  // file here without further work. It may still need its own text if a content rule applies to
  // its name.
  for (const RequiredProofArtifact& wanted : required_proof_artifacts()) {
    std::string text = "KelpYard " + wanted.role + "\n";
    // The prefix ends in a dot, so it covers the `.txt` and the `.svg`. The poker rule wants a
    // grade, both Selected and Expected, and the heuristic line; without them the intact pack
    // would fail its check.
    if (wanted.filename.starts_with("poker-interactive."))
      text = "q:optimal\nSelected: Raise\nExpected: Raise\nTraining heuristic/reference\n";
    // The chess capture must look like an offline puzzle, which the generic text above does not.
    if (wanted.filename.starts_with("chess-window.")) text = "Chess Tactics\nFind mate in 1\n";
    // The hero capture is matched with its letter case, so `READY` has to stay in capitals.
    if (wanted.filename.starts_with("00-codex-working-recommendation.")) text = "Fake Codex READY\nTyping Sprint\n";
    write(dir / wanted.filename, text);
  }
}

Status check(const fs::path& dir) { return assert_public_proof_pack(dir); }

// Gives an empty string for success, so one EXPECT_EQ can compare a whole message and also fails
// when an expected error did not happen.
std::string error_of(const Status& s) { return s ? "" : s.error().message(); }

// The order is part of the contract. Indices 0 to 29 are captures in pairs, with the `.txt` at the
// even index and its `.svg` right after it; the JSON evidence follows from 30. For example, 20 and
// 21 are the poker pair.
TEST(RequiredProofArtifacts, CapturesInPairsThenTheEvidence) {
  const auto& required = required_proof_artifacts();
  // Asserted, not expected, because the lines below index up to 32.
  ASSERT_EQ(required.size(), 33u);
  EXPECT_EQ(required[0].filename, "00-codex-working-recommendation.txt");
  EXPECT_EQ(required[0].media_type, "text/plain");
  EXPECT_EQ(required[1].filename, "00-codex-working-recommendation.svg");
  EXPECT_EQ(required[1].media_type, "image/svg+xml");
  EXPECT_EQ(required[1].role, "core recommendation hero");
  EXPECT_EQ(required[1].terminal_dimensions, "140x44");
  EXPECT_EQ(required[21].filename, "poker-interactive.svg");
  EXPECT_EQ(required[29].filename, "lichess-recovery.svg");
  EXPECT_EQ(required[30].filename, "chess-return.json");
  EXPECT_EQ(required[30].media_type, "application/json");
  EXPECT_EQ(required[32].filename, "lichess-recovery.json");
  EXPECT_EQ(required[32].terminal_dimensions, "80x24");
}

TEST(ProofManifestDocument, KeysInOrderAndTheCandidateAsProved) {
  // The artifact row is passed in directly, so no file is needed. The last two arguments are the
  // shell path and the Unix time, here with a negative time.
  ProofManifest m = build_proof_manifest(
      sample_candidate(), {{"a.txt", "role", "text/plain", std::string(64, 'c'), "80x10"}}, "/usr/bin/zsh", -5);
  const std::string text = json::dump_pretty(proof_manifest_json(m));
  // The ordered parse keeps the keys as written; the key lists below can only be compared in
  // sequence because of it.
  auto doc = json::parse_ordered(text);
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  for (auto it = doc->begin(); it != doc->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "product", "candidate", "capture", "artifacts",
                                            "sanitization"}));
  EXPECT_EQ((*doc)["schema_version"], 2);
  EXPECT_EQ((*doc)["product"]["name"], "KelpYard");
  EXPECT_EQ((*doc)["product"]["version"], "0.2.4");
  const auto& c = (*doc)["candidate"];
  std::vector<std::string> candidate_keys;
  for (auto it = c.begin(); it != c.end(); ++it) candidate_keys.push_back(it.key());
  EXPECT_EQ(candidate_keys,
            (std::vector<std::string>{"git_commit", "release", "worktree_dirty", "identity_manifest_filename",
                                      "identity_manifest_sha256", "archive_filename", "archive_sha256",
                                      "binary_filename", "binary_sha256", "binary_version", "platform"}));
  // The file name is taken from the identity, while the hash on the next line is the computed one.
  EXPECT_EQ(c["archive_filename"], "kelpyard-macos-x64.tar.gz");
  EXPECT_EQ(c["archive_sha256"], std::string(64, 'a'));  // as computed, not the identity's spelling
  EXPECT_EQ(c["binary_filename"], "kelpyard");
  EXPECT_EQ(c["worktree_dirty"], false);
  const auto& cap = (*doc)["capture"];
  // Only the last component of the shell path is kept: `/usr/bin/zsh` becomes `zsh`.
  EXPECT_EQ(cap["shell"], "zsh");
  EXPECT_EQ(cap["generated_at_unix"], 0u);  // a clock before the epoch reads 0
  EXPECT_EQ(cap["command"],
            "kelpyard e2e --commercial-proof --candidate-archive <archive> --candidate-manifest <manifest> "
            "--output-dir <dir>");
  EXPECT_EQ(cap["deterministic_fixtures"].size(), 6u);
  const auto& a = (*doc)["artifacts"][0];
  std::vector<std::string> artifact_keys;
  for (auto it = a.begin(); it != a.end(); ++it) artifact_keys.push_back(it.key());
  EXPECT_EQ(artifact_keys,
            (std::vector<std::string>{"filename", "role", "media_type", "sha256", "terminal_dimensions"}));
  EXPECT_EQ((*doc)["sanitization"]["public_proof_contract"], ".public-proof-ok");
  EXPECT_EQ((*doc)["sanitization"]["contains_raw_fen_or_game_ids"], false);

  // No shell value and a path without a last component both give `unknown`, while a bare `fish` is
  // already a last component and stays.
  EXPECT_EQ(build_proof_manifest(sample_candidate(), {}, std::nullopt, 7).capture.shell, "unknown");
  EXPECT_EQ(build_proof_manifest(sample_candidate(), {}, "/", 7).capture.shell, "unknown");
  EXPECT_EQ(build_proof_manifest(sample_candidate(), {}, "fish", 7).capture.shell, "fish");
}

// A round trip: the writer hashes the files on disk, and the checker then reads the pack again and
// must agree.
TEST(ProofManifestWrite, HashesEveryArtifactAndPassesItsOwnRules) {
  TempDir dir("kelpyard-pack");
  fill_pack(dir.path);
  ASSERT_TRUE(write_proof_manifest(sample_candidate(), dir.path));
  const std::string text = testing::read_file(dir.path / "proof-manifest.json");
  // The document ends in exactly one line feed, so the manifest's bytes, and with them the hash in
  // a marker, are fixed.
  EXPECT_TRUE(text.ends_with("}\n") && !text.ends_with("\n\n"));
  auto doc = json::parse(text);
  ASSERT_TRUE(doc);
  ASSERT_EQ((*doc)["artifacts"].size(), 33u);
  // Index 2 is the first file of the second capture pair, since 0 and 1 are the `00-` pair. The
  // hash is recomputed here from the bytes on disk.
  EXPECT_EQ((*doc)["artifacts"][2]["sha256"],
            crypto::sha256_hex(testing::read_file(dir.path / "01-drill-in-progress.txt")).value());
  EXPECT_TRUE(check(dir.path)) << error_of(check(dir.path));
}

// The writer fails as a whole: it names the absent file and leaves no partial manifest behind.
TEST(ProofManifestWrite, AMissingArtifactIsNamed) {
  TempDir dir("kelpyard-pack");
  fill_pack(dir.path);
  fs::remove(dir.path / "chess-return.json");
  EXPECT_EQ(error_of(write_proof_manifest(sample_candidate(), dir.path)),
            "required public proof artifact is missing: chess-return.json");
  EXPECT_FALSE(fs::exists(dir.path / "proof-manifest.json"));
}

// Rewrites the manifest's JSON through `edit`.
template <typename Edit>
void edit_manifest(const fs::path& dir, Edit edit) {
  auto doc = json::parse(testing::read_file(dir / "proof-manifest.json"));
  // A failed ASSERT leaves only this helper, not the test that called it; the return keeps `edit`
  // from touching a document that did not parse.
  ASSERT_TRUE(doc);
  edit(*doc);
  // Written in the same pretty form with one final line feed, so the edit is the only intended
  // difference.
  write(dir / "proof-manifest.json", json::dump_pretty(*doc) + "\n");
}

// Each case starts from a pack that would pass, spoils one thing and compares the whole first
// error. The expected texts therefore also fix the order in which the checks run.
TEST(PublicProofPack, RefusesWhatDoesNotMatchTheManifest) {
  struct Case {
    const char* name;
    // Runs after the manifest exists and gets the pack's directory, so it can change an artifact,
    // the manifest or both.
    std::function<void(const fs::path&)> spoil;
    std::string expected;
  };
  // The first three rows also break a recorded hash, yet they expect the content errors, so those
  // checks come before the hash comparison. The version must be the integer 2: `2.0` and `"2"` are
  // refused. `erase(32)` removes the last of 33 entries. The changed `04-return-to-codex.txt` is
  // non-empty, valid text, so only its hash gives it away.
  const std::vector<Case> cases = {
      {"empty artifact", [](const fs::path& d) { write(d / "02-clear-result.svg", ""); },
       "required public proof artifact is empty: 02-clear-result.svg"},
      {"not UTF-8", [](const fs::path& d) { write(d / "02-clear-result.txt", "\xff\xfe"); },
       "public proof artifact is not UTF-8: 02-clear-result.txt"},
      {"private value in a capture",
       [](const fs::path& d) { write(d / "03-next-recommendation.txt", "saved to /home/someone/project\n"); },
       "public proof rejected 03-next-recommendation.txt: contains an absolute or home-relative path"},
      {"schema 1", [](const fs::path& d) { edit_manifest(d, [](json::Value& v) { v["schema_version"] = 1; }); },
       "public proof manifest must use schema version 2"},
      {"schema 2.0", [](const fs::path& d) { edit_manifest(d, [](json::Value& v) { v["schema_version"] = 2.0; }); },
       "public proof manifest must use schema version 2"},
      {"schema \"2\"", [](const fs::path& d) { edit_manifest(d, [](json::Value& v) { v["schema_version"] = "2"; }); },
       "public proof manifest must use schema version 2"},
      {"no artifacts", [](const fs::path& d) { edit_manifest(d, [](json::Value& v) { v.erase("artifacts"); }); },
       "public proof manifest is missing artifacts"},
      {"32 entries",
       [](const fs::path& d) { edit_manifest(d, [](json::Value& v) { v["artifacts"].erase(32); }); },
       "public proof manifest does not enumerate every selected artifact"},
      {"entry without a name",
       [](const fs::path& d) { edit_manifest(d, [](json::Value& v) { v["artifacts"][4].erase("filename"); }); },
       "public proof manifest artifact is missing its filename"},
      {"entry without a hash",
       [](const fs::path& d) { edit_manifest(d, [](json::Value& v) { v["artifacts"][4]["sha256"] = 5; }); },
       "public proof manifest artifact is missing its SHA-256"},
      {"artifact changed after the manifest",
       [](const fs::path& d) { write(d / "04-return-to-codex.txt", "KelpYard hidden\n"); },
       "public proof artifact hash mismatch for 04-return-to-codex.txt"},
      {"a name outside the pack",
       [](const fs::path& d) {
         // The entry count is still 33, so the count check passes and the foreign name is refused
         // with the hash mismatch message.
         edit_manifest(d, [](json::Value& v) { v["artifacts"][0]["filename"] = "../elsewhere.txt"; });
       },
       "public proof artifact hash mismatch for ../elsewhere.txt"},
      {"invalid JSON", [](const fs::path& d) { write(d / "proof-manifest.json", "{\"schema_version\": 2,"); },
       "public proof manifest is invalid JSON"},
      {"no manifest", [](const fs::path& d) { fs::remove(d / "proof-manifest.json"); },
       "required public proof manifest is missing"},
      {"a needle in the manifest",
       [](const fs::path& d) { edit_manifest(d, [](json::Value& v) { v["note"] = "FEN: 8/8"; }); },
       "public proof rejected proof-manifest.json: contains a raw FEN"},
  };
  for (const Case& c : cases) {
    // A new directory for each case keeps one spoiled pack from affecting the next.
    TempDir dir("kelpyard-pack");
    fill_pack(dir.path);
    // Written before the spoiling step, so the recorded hashes describe the intact files.
    ASSERT_TRUE(write_proof_manifest(sample_candidate(), dir.path));
    c.spoil(dir.path);
    EXPECT_EQ(error_of(check(dir.path)), c.expected) << c.name;
  }
}

// A marker is its message line followed by the SHA-256 of the manifest's bytes, which ties it to
// one exact manifest. It must therefore be written after the manifest is final.
TEST(ManifestBoundMarker, BindsTheManifestAsItIsNow) {
  TempDir dir("kelpyard-pack");
  fill_pack(dir.path);
  ASSERT_TRUE(write_proof_manifest(sample_candidate(), dir.path));
  ASSERT_TRUE(write_manifest_bound_marker(dir.path, ".public-proof-ok", "public proof contract passed"));
  const std::string manifest = testing::read_file(dir.path / "proof-manifest.json");
  EXPECT_EQ(testing::read_file(dir.path / ".public-proof-ok"),
            "public proof contract passed\nproof_manifest_sha256=" + crypto::sha256_hex(manifest).value() + "\n");
  // Any later edit of the manifest breaks the binding.
  write(dir.path / "proof-manifest.json", manifest + " ");
  // The added blank leaves the JSON just as valid but changes the bytes, so the new hash cannot be
  // found in the old marker.
  EXPECT_EQ(testing::read_file(dir.path / ".public-proof-ok").find(crypto::sha256_hex(manifest + " ").value()),
            std::string::npos);

  // With no manifest there is nothing to hash: the call fails, names both files and leaves no
  // marker that could pass for a finished pack.
  TempDir empty("kelpyard-pack");
  auto r = write_manifest_bound_marker(empty.path, ".privacy-ok", "privacy scan passed");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to bind .privacy-ok to proof-manifest.json");
  EXPECT_FALSE(fs::exists(empty.path / ".privacy-ok"));
}

}  // namespace
}  // namespace kelpyard::e2e
