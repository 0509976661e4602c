// The release-candidate checks against real candidates: a Git checkout, a tar
// archive and an executable that answers --version, each spoiled one way.
// The executable here is a small script that prints "kelpyard {version}"; the
// proof pack test packs the built kelpyard itself.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/unicode.h"
#include "base/version.h"
#include "e2e/proof_candidate.h"
#include "support/proof_candidate.h"
#include "support/scratch.h"

namespace kelpyard::e2e {
namespace {

namespace fs = std::filesystem;
using testing::ProofCandidateFixture;
using testing::ScopedCwd;
using testing::write_bytes;

// A stand-in executable: its name, a blank and the version, as kelpyard prints it.
fs::path version_script(const fs::path& dir, const std::string& version) {
  fs::create_directories(dir);
  fs::path p = dir / "kelpyard";
  write_bytes(p, "#!/bin/sh\necho \"  kelpyard " + version + "  \"\n");
  fs::permissions(p, fs::perms(0755));
  return p;
}

struct Candidate {
  Candidate() : exe(version_script(scratch.path / "bin", kVersion)), fx(exe) {}
  testing::TempDir scratch{"kelpyard-exe"};
  fs::path exe;
  ProofCandidateFixture fx;

  Result<ProofCandidate> validate() {
    ScopedCwd cwd(fx.checkout);
    return validate_proof_candidate(fx.archive, fx.manifest, exe);
  }
};

std::string error_of(const Result<ProofCandidate>& r) { return r ? "" : r.error().message(); }

TEST(ProofCandidateChecks, AcceptsTheCandidateAndRecordsItsDigests) {
  Candidate c;
  auto r = c.validate();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->identity, c.fx.identity);
  EXPECT_EQ(r->manifest_filename, "kelpyard-" + c.fx.platform + ".manifest.json");
  EXPECT_EQ(r->manifest_sha256, crypto::sha256_hex(testing::read_file(c.fx.manifest)).value());
  EXPECT_EQ(r->archive_sha256, crypto::sha256_hex(testing::read_file(c.fx.archive)).value());
  EXPECT_EQ(r->binary_sha256, crypto::sha256_hex(testing::read_file(c.exe)).value());
}

TEST(ProofCandidateChecks, EachSpoiledCandidateNamesItsFault) {
  struct Case {
    const char* name;
    std::function<void(Candidate&)> spoil;
    std::function<std::string(Candidate&)> expected;  // "" when accepted
  };
  const std::vector<Case> cases = {
      {"upper-case archive digest is accepted",
       [](Candidate& c) {
         c.fx.identity.sha256 = unicode::ascii_upper(c.fx.identity.sha256);
         c.fx.write_manifest();
       },
       [](Candidate&) { return std::string(); }},
      {"rc name with seven commit digits is accepted",
       [](Candidate& c) {
         c.fx.identity.release = "v" + std::string(kVersion) + "-rc." + c.fx.commit.substr(0, 7);
         c.fx.write_manifest();
       },
       [](Candidate&) { return std::string(); }},
      {"rc name with six digits",
       [](Candidate& c) {
         c.fx.identity.release = "v" + std::string(kVersion) + "-rc." + c.fx.commit.substr(0, 6);
         c.fx.write_manifest();
       },
       [](Candidate& c) {
         return fmt::format("release identity name \"{}\" must be v{} or v{}-rc.<commit-prefix>",
                            c.fx.identity.release, kVersion, kVersion);
       }},
      {"listing with ./ entries is accepted and extracted by its stored names",
       [](Candidate& c) {
         c.fx.pack({{"./kelpyard", ""}, {"./LICENSE", c.fx.license + "\n" + c.fx.notices}}, c.exe);
         c.fx.rehash();
       },
       [](Candidate&) { return std::string(); }},
      {"commit in upper case",
       [](Candidate& c) {
         c.fx.identity.commit = unicode::ascii_upper(c.fx.commit);
         c.fx.write_manifest();
       },
       [](Candidate& c) {
         return fmt::format("release identity commit {} does not match checkout HEAD {}", c.fx.identity.commit,
                            c.fx.commit);
       }},
      {"untracked file", [](Candidate& c) { write_bytes(c.fx.checkout / "notes.txt", "x"); },
       [](Candidate&) { return std::string("commercial proof requires a clean source checkout"); }},
      {"schema 2",
       [](Candidate& c) {
         c.fx.identity.schema_version = 2;
         c.fx.write_manifest();
       },
       [](Candidate&) { return std::string("unsupported release identity schema 2; expected 1"); }},
      {"no release name",
       [](Candidate& c) {
         c.fx.identity.release = "  ";
         c.fx.write_manifest();
       },
       [](Candidate&) { return std::string("release identity is missing its release or candidate name"); }},
      {"short digest",
       [](Candidate& c) {
         c.fx.identity.sha256.pop_back();
         c.fx.write_manifest();
       },
       [](Candidate&) { return std::string("release identity contains an invalid archive SHA-256"); }},
      {"wrong digest",
       [](Candidate& c) {
         c.fx.identity.sha256 = std::string(64, '0');
         c.fx.write_manifest();
       },
       [](Candidate& c) {
         return fmt::format("candidate archive SHA-256 {} does not match identity SHA-256 {}",
                            crypto::sha256_hex(testing::read_file(c.fx.archive)).value(), std::string(64, '0'));
       }},
      {"commit not hex",
       [](Candidate& c) {
         c.fx.identity.commit.back() = 'g';
         c.fx.write_manifest();
       },
       [](Candidate&) { return std::string("release identity contains an invalid Git commit"); }},
      {"other platform",
       [](Candidate& c) {
         c.fx.identity.platform = "plan9-mips";
         c.fx.write_manifest();
       },
       [](Candidate& c) {
         return fmt::format("release identity platform \"plan9-mips\" does not match this host \"{}\"",
                            c.fx.platform);
       }},
      {"version differs",
       [](Candidate& c) {
         c.fx.identity.binary_version = "9.9.9";
         c.fx.write_manifest();
       },
       [](Candidate&) {
         return fmt::format(
             "candidate binary version \"{}\", identity version \"9.9.9\", and package version \"{}\" must match",
             kVersion, kVersion);
       }},
      {"third member",
       [](Candidate& c) {
         c.fx.pack({{"kelpyard", ""}, {"LICENSE", c.fx.license + "\n" + c.fx.notices}, {"README", "hi"}}, c.exe);
         c.fx.rehash();
       },
       [](Candidate&) {
         return std::string(
             "candidate archive must contain exactly one kelpyard and LICENSE; found [\"LICENSE\", \"README\", "
             "\"kelpyard\"]");
       }},
      {"LICENSE without the notices",
       [](Candidate& c) {
         c.fx.pack_archive(c.exe, c.fx.license);
         c.fx.rehash();
       },
       [](Candidate&) { return std::string("candidate archive LICENSE must include the canonical third-party notices"); }},
      {"LICENSE with one more line feed",
       [](Candidate& c) {
         c.fx.pack_archive(c.exe, c.fx.license + "\n" + c.fx.notices + "\n");
         c.fx.rehash();
       },
       [](Candidate&) { return std::string("candidate archive LICENSE must include the canonical third-party notices"); }},
      {"archived executable differs",
       [](Candidate& c) {
         fs::path other = version_script(c.scratch.path / "other", std::string(kVersion) + " ");
         c.fx.pack_archive(other, c.fx.license + "\n" + c.fx.notices);
         c.fx.rehash();
       },
       [](Candidate& c) {
         return fmt::format("running kelpyard binary SHA-256 {} does not match archived binary SHA-256 {}",
                            crypto::sha256_hex(testing::read_file(c.exe)).value(),
                            crypto::sha256_hex(testing::read_file(c.scratch.path / "other" / "kelpyard")).value());
       }},
  };
  for (const Case& k : cases) {
    Candidate c;
    k.spoil(c);
    auto r = c.validate();
    const std::string expected = k.expected(c);
    if (expected.empty())
      EXPECT_TRUE(r) << k.name << ": " << error_of(r);
    else
      EXPECT_EQ(error_of(r), expected) << k.name;
  }
}

TEST(ProofCandidateChecks, ArchiveNamedAfterTheRelease) {
  Candidate c;
  const fs::path renamed = c.fx.candidate_dir / ("kelpyard-v" + std::string(kVersion) + ".tar.gz");
  fs::rename(c.fx.archive, renamed);
  {
    ScopedCwd cwd(c.fx.checkout);
    // The identity names the canonical file: the artifact check objects.
    EXPECT_EQ(error_of(validate_proof_candidate(renamed, c.fx.manifest, c.exe)),
              fmt::format("candidate archive filename \"{}\" does not match identity artifact \"{}\"",
                          renamed.filename().string(), c.fx.archive.filename().string()));
    // The identity names the actual file: the canonical-name check objects.
    c.fx.identity.artifact = renamed.filename().string();
    c.fx.write_manifest();
    EXPECT_EQ(error_of(validate_proof_candidate(renamed, c.fx.manifest, c.exe)),
              fmt::format("candidate archive must use the canonical filename \"kelpyard-{}.tar.gz\"", c.fx.platform));
  }
}

TEST(ProofCandidateChecks, MissingPathsToolsAndCheckout) {
  Candidate c;
  ScopedCwd cwd(c.fx.checkout);
  EXPECT_EQ(error_of(validate_proof_candidate(std::nullopt, std::nullopt, c.exe)),
            "--commercial-proof requires --candidate-archive");
  EXPECT_EQ(error_of(validate_proof_candidate(c.fx.archive, std::nullopt, c.exe)),
            "--commercial-proof requires --candidate-manifest");
  auto unreadable = validate_proof_candidate(c.fx.archive, c.fx.candidate_dir / "none.json", c.exe);
  EXPECT_EQ(error_of(unreadable),
            "failed to read release identity manifest " + (c.fx.candidate_dir / "none.json").string());
  c.fx.write_manifest(",\n  \"commit\": \"again\"");
  auto repeated = validate_proof_candidate(c.fx.archive, c.fx.manifest, c.exe);
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().message(), "failed to parse release identity manifest " + c.fx.manifest.string());
  EXPECT_NE(repeated.error().to_string().find("`commit`"), std::string::npos) << repeated.error().to_string();
}

TEST(ProofCandidateChecks, OutsideAnyCheckoutGitSaysWhy) {
  Candidate c;
  testing::TempDir elsewhere("kelpyard-nogit");
  testing::ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", elsewhere.path.parent_path().string());
  ScopedCwd cwd(elsewhere.path);
  const std::string err = error_of(validate_proof_candidate(c.fx.archive, c.fx.manifest, c.exe));
  EXPECT_TRUE(err.starts_with("provenance command failed: ")) << err;
  EXPECT_NE(err.find("not a git repository"), std::string::npos) << err;
}

}  // namespace
}  // namespace kelpyard::e2e
