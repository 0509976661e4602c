// The pure rules of a release candidate: its name, its archive's members and
// its identity manifest's form.
#include "e2e/proof_candidate.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelpyard::e2e {
namespace {

// Forty lowercase hex characters. The release names below are judged by whether their rc suffix is
// a prefix of this string.
const std::string kCommit = "1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d";

// Two forms pass: `v` plus the version and nothing more, or that followed by `-rc.` and a prefix
// of the commit. The prefix needs at least seven characters: `1a2b3c4` passes and `1a2b3c` does
// not. Its case must match too.
TEST(CandidateReleaseName, ExactVersionOrRcWithACommitPrefix) {
  struct Case {
    const char* name;
    bool valid;
  };
  // Among the short refused rows, `v0.2.4-rc.` has an empty prefix, `0.2.4` lacks the `v`,
  // `v0.2.5` is another version and `-beta` is not an rc suffix.
  for (const Case& c : std::vector<Case>{
           {"v0.2.4", true},
           {"v0.2.4-rc.1a2b3c4", true},
           {"v0.2.4-rc.1a2b3c4d", true},
           {"v0.2.4-rc.1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d", true},  // the whole commit
           {"v0.2.4-rc.1a2b3c", false},                                    // six characters
           {"v0.2.4-rc.1A2B3C4", false},                                   // not a byte prefix
           {"v0.2.4-rc.1a2b3c4x", false},
           {"v0.2.4-rc.1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d0", false},  // 41 characters
           {"v0.2.4-rc.", false},
           {"0.2.4", false},
           {"v0.2.5", false},
           {"v0.2.4-beta", false},
       })
    EXPECT_EQ(valid_candidate_release_name(c.name, "0.2.4", kCommit), c.valid) << c.name;
}

// Listings are compared after clean-up: CR LF ends are accepted, leading `./` is stripped even
// when repeated, and a bare `./` entry is dropped. Order is free, but the two names must each
// occur once.
TEST(CandidateArchiveMembers, ExactlyTheExecutableAndLicense) {
  struct Case {
    const char* listing;
    const char* error;  // nullptr: accepted
  };
  // The error lists the names found in byte order, so `LICENSE` comes before `kelpyard`.
  // Duplicates stay in that list, and `docs/` keeps its slash and counts as an extra member.
  for (const Case& c : std::vector<Case>{
           {"kelpyard\nLICENSE\n", nullptr},
           {"LICENSE\r\nkelpyard\r\n", nullptr},
           {"./\n./kelpyard\n./LICENSE\n", nullptr},
           {"././LICENSE\nkelpyard", nullptr},
           {"kelpyard\n", "candidate archive must contain exactly one kelpyard and LICENSE; found [\"kelpyard\"]"},
           {"./\n./kelpyard\n./LICENSE\n./docs/\n",
            "candidate archive must contain exactly one kelpyard and LICENSE; found [\"LICENSE\", \"docs/\", "
            "\"kelpyard\"]"},
           {"kelpyard\nLICENSE\nkelpyard\n",
            "candidate archive must contain exactly one kelpyard and LICENSE; found [\"LICENSE\", \"kelpyard\", "
            "\"kelpyard\"]"},
           {"", "candidate archive must contain exactly one kelpyard and LICENSE; found []"},
       }) {
    auto r = validate_release_archive_members(c.listing);
    // The three branches make sure that `error()` is read only from a result that failed.
    if (!c.error)
      EXPECT_TRUE(r) << c.listing << (r ? "" : r.error().message());
    else if (r)
      ADD_FAILURE() << "accepted: " << c.listing;
    else
      EXPECT_EQ(r.error().message(), c.error);
  }
}

// Validation ignores a leading `./`, but an extractor such as tar matches the stored spelling, so
// the lookup returns the name as the listing has it.
TEST(CandidateArchiveMembers, ExtractionAsksForTheNameTheArchiveHolds) {
  EXPECT_EQ(archive_member_as_listed("./\n./kelpyard\n./LICENSE\n", "kelpyard"), "./kelpyard");
  EXPECT_EQ(archive_member_as_listed("kelpyard\nLICENSE\n", "LICENSE"), "LICENSE");
  // With no matching entry the requested name comes back unchanged.
  EXPECT_EQ(archive_member_as_listed("", "LICENSE"), "LICENSE");
}

TEST(ReleaseIdentityManifest, ReadsObjectsAndArraysAndNamesWhatIsWrong) {
  // The unknown key `notes` must not make the parse fail.
  const std::string object =
      R"({"schema_version":1,"commit":"c","release":"v0.2.4","binary_version":"0.2.4","platform":"macos-x64",)"
      R"("artifact":"kelpyard-macos-x64.tar.gz","sha256":"ab","notes":"ignored"})";
  auto m = parse_release_identity_manifest(object);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(*m, (ReleaseIdentityManifest{1, "c", "v0.2.4", "0.2.4", "macos-x64", "kelpyard-macos-x64.tar.gz", "ab"}));

  // The array form carries the same seven values by position. Version 2 parses as well, so this
  // step does not hold the version to 1.
  auto a = parse_release_identity_manifest(
      R"([2,"c","v0.2.4","0.2.4","macos-x64","kelpyard-macos-x64.tar.gz","ab"])");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->schema_version, 2u);
  EXPECT_EQ(a->sha256, "ab");

  // Several fields are absent here; the error has to name `release`, the first one missing in
  // field order.
  auto missing = parse_release_identity_manifest(R"({"schema_version":1,"commit":"c"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("`release`"), std::string::npos) << missing.error().to_string();

  // A repeated key is an error instead of the last value winning, and it is reported although
  // `release` is missing too.
  auto repeated = parse_release_identity_manifest(R"({"schema_version":1,"commit":"c","commit":"d"})");
  ASSERT_FALSE(repeated);
  EXPECT_NE(repeated.error().to_string().find("`commit`"), std::string::npos) << repeated.error().to_string();

  EXPECT_FALSE(parse_release_identity_manifest(R"({"schema_version":"1"})"));
  EXPECT_FALSE(parse_release_identity_manifest(R"([1,"c"])"));
}

}  // namespace
}  // namespace kelpyard::e2e
