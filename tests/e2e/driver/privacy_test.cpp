#include "e2e/privacy.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace fs = std::filesystem;
using namespace kelpyard;
using kelpyard::testing::TempDir;

namespace {

constexpr const char* kPath = "contains an absolute or home-relative path";

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

TEST(E2ePrivacyRules, OneTextAgainstEachRule) {
  struct Case {
    std::string text;
    std::optional<std::string> reason;
  } cases[] = {
      {"KelpYard | typing sprint 42 WPM", std::nullopt},
      {"", std::nullopt},
      {"see https://example.com/docs for help", std::nullopt},
      {"saved under /Users/Someone/project", kPath},
      {"SAVED UNDER /HOME/someone", kPath},
      {"a /tmp/x file", kPath},
      {"/private/var", kPath},
      {"/mnt/c/x", kPath},
      {"/var/folders/ab/T", kPath},
      {"open ~/notes", kPath},
      {"FILE:///etc/passwd", kPath},
      {"C:\\Users\\x", kPath},
      {"copy to d:/work", kPath},
      {"c:/", kPath},
      {"x:\\", kPath},
      {"1c:/work and ac:\\x", std::nullopt},  // the triple right after a digit or letter
      {"scheme c://host", std::nullopt},
      {"c:", std::nullopt},
      {"{\"FEN\": 1}", "raw FEN fixture field"},
      {"{\"puzzles\":[]}", "raw puzzle fixture field"},
      {"{\"prompts\":[]}", "raw typing fixture field"},
      {"{\"QUESTIONS\":[]}", "raw quiz fixture field"},
      {"RNBQKBNR/PPPP1PPP/8", "raw deterministic FEN"},
      {"game e2e-retained-game-1", "project-scoped game identifier"},
      {"Lichess-Safe-Exit-Data-abc", "isolated state directory"},
      {"KELPYARD_LICHESS_TOKEN=abc", "Lichess token environment value"},
      {"Authorization: Bearer x", "authorization header"},
      {"{\"access_token\":\"x\"}", "access token field"},
      // The first rule that matches wins: the path before the fixture field.
      {"{\"fen\": \"/home/x\"}", kPath},
      // What a login profile or a tool may print.
      {"token ghp_Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4z", "contains a GitHub token"},
      {"GH=github_pat_11ABCDEFG0abcdefghijklmnop", "contains a GitHub token"},
      {"glpat-xY7zAb9cDe1fGh3iJk5L", "contains a GitLab token"},
      {"SLACK=xoxb-1234567890-abcdefghij", "contains a Slack token"},
      {"key AKIAIOSFODNN7EXAMPLE.", "contains an AWS access key"},
      {"Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
       "contains a JSON web token"},
      {"{\"api_key\": \"x\"}", "contains a secret field"},
      {"{\"Secret\":\"x\"}", "contains a secret field"},
      {"Signed in as someone@example.com", "contains an email-like user identifier"},
      // Near misses stay clean: short or mid-word prefixes, an ordinary key name.
      {"ghp_short", std::nullopt},
      {"laghp_Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4z", std::nullopt},
      {"AKIAshort and XAKIAIOSFODNN7EXAMPLE", std::nullopt},
      {"eyJhbGciOiJIUzI1NiJ9 alone", std::nullopt},
      {"the secret of typing is rhythm", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(e2e::artifact_text_privacy_violation(c.text, {}), c.reason) << c.text;
}

TEST(E2ePrivacyRules, PrivateValuesComeFirstAndNameTheirLastComponent) {
  std::string scratch = "/tmp/kelpyard-e2e-scratch-Ab12Cd";
  EXPECT_EQ(e2e::artifact_text_privacy_violation("wrote " + scratch + "/data/x", {scratch}),
            "contains local path ending in kelpyard-e2e-scratch-Ab12Cd");
  EXPECT_EQ(e2e::artifact_text_privacy_violation("in ws/proj/", {"", "ws/proj/"}),
            "contains local path ending in proj");
  // The root, or a value shorter than a two-letter name, would match nearly
  // every text; it is not looked for (a run started from "/").
  for (const char* tiny : {"/", "//", "/a", "a"})
    EXPECT_EQ(e2e::artifact_text_privacy_violation("root / here and /a/b and a", {tiny}), std::nullopt) << tiny;
  EXPECT_EQ(e2e::artifact_text_privacy_violation("in /ab/", {"/ab"}), "contains local path ending in ab");
  EXPECT_EQ(e2e::artifact_text_privacy_violation("clean", {"", "/other"}), std::nullopt);
  EXPECT_EQ(e2e::artifact_text_privacy_violation("case WS/PROJ", {"ws/proj"}), std::nullopt);
}

TEST(E2ePrivacySanitize, RedactsLinesAndNormalisesLineEnds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"one\r\ntwo", "one\ntwo\n"},
      {"keep\nsaved in /USERS/x\nkeep too\n", "keep\n[redacted unsafe artifact detail]\nkeep too\n"},
      {"\n\n", "\n\n"},
      {"a\rb", "a\rb\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(e2e::sanitize_artifact_text(c.in), c.out) << c.in;
  // A capture that shows the caller's project directory loses that line wherever the project lives.
  EXPECT_EQ(e2e::sanitize_artifact_text("FakeCodex\nPWD=/work/proj\n", {"/work/proj"}),
            "FakeCodex\n[redacted unsafe artifact detail]\n");
}

TEST(E2ePrivacyEmail, TokensThatLookLikeAddresses) {
  struct Case {
    std::string text;
    bool email;
  } cases[] = {
      {"mail someone@example.com today", true},
      {"<someone@example.com>.", true},
      {"(a@b.co)", true},
      {"@example.com", false},
      {"user@localhost", false},
      {"user@", false},
      {"xmlns=\"http://www.w3.org/2000/svg\"", false},
      {"ns@www.w3.org", false},
      {"no at sign here.", false},
      {"tab\tsep@x.io", true},
  };
  for (const auto& c : cases) EXPECT_EQ(e2e::contains_email_like_token(c.text), c.email) << c.text;
}

TEST(E2ePrivacyScan, CleanDirectoryPasses) {
  TempDir out;
  write(out.path / "typing-smoke.txt", "KelpYard | typing\n");
  write(out.path / "nested" / "deeper" / "ok.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n");
  EXPECT_TRUE(e2e::assert_artifact_privacy(out.path, {"/never/there"}));
}

TEST(E2ePrivacyScan, FixturesAreRejectedByNameWithoutBeingRead) {
  TempDir out;
  write(out.path / "typing-smoke.txt", "clean\n");
  write(out.path / "data" / "stats.jsonl", "{}\n");
  auto r = e2e::assert_artifact_privacy(out.path, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "E2E artifact privacy scan rejected 1 file(s):\nephemeral fixture retained as data/stats.jsonl");

  TempDir named;
  write(named.path / "deep" / "stop-events.tsv", "clean text\n");
  fs::create_directories(named.path / "unreadable-events.tsv-dir");
  write(named.path / "x" / "quiz-e2e.json", "");
  auto two = e2e::assert_artifact_privacy(named.path, {});
  ASSERT_FALSE(two);
  EXPECT_TRUE(two.error().message().starts_with("E2E artifact privacy scan rejected 2 file(s):\n"));
  EXPECT_NE(two.error().message().find("ephemeral fixture retained as deep/stop-events.tsv"), std::string::npos);
  EXPECT_NE(two.error().message().find("ephemeral fixture retained as x/quiz-e2e.json"), std::string::npos);

  TempDir dirs;
  write(dirs.path / "e2e-project-a" / "capture.txt", "clean\n");
  write(dirs.path / "keep" / "lichess-safe-exit-data-1" / "rec.json", "clean\n");
  auto by_dir = e2e::assert_artifact_privacy(dirs.path, {});
  ASSERT_FALSE(by_dir);
  EXPECT_TRUE(by_dir.error().message().starts_with("E2E artifact privacy scan rejected 2 file(s):\n"));
}

TEST(E2ePrivacyScan, ContentsAreCheckedAgainstRulesAndPrivateValues) {
  TempDir out;
  write(out.path / "report.md", "ran in /work/private-ws\n");
  write(out.path / "capture.svg", "<text>\"questions\"</text>\n");
  write(out.path / "bytes.txt", std::string("ok \xff\xfe ok\n"));
  auto r = e2e::assert_artifact_privacy(out.path, {"/work/private-ws"});
  ASSERT_FALSE(r);
  const std::string& m = r.error().message();
  EXPECT_TRUE(m.starts_with("E2E artifact privacy scan rejected 2 file(s):\n")) << m;
  EXPECT_NE(m.find("report.md: contains local path ending in private-ws"), std::string::npos);
  EXPECT_NE(m.find("capture.svg: raw quiz fixture field"), std::string::npos);
}

TEST(E2ePrivacyScan, LinksToFilesAreReadLinksToDirectoriesAreNotFollowed) {
  TempDir out, outside;
  write(outside.path / "secret.txt", "token at /home/someone\n");
  fs::create_directory_symlink(out.path, out.path / "loop");
  fs::create_directory_symlink(outside.path, out.path / "elsewhere");
  write(out.path / "clean.txt", "clean\n");
  EXPECT_TRUE(e2e::assert_artifact_privacy(out.path, {}));
  fs::create_symlink(outside.path / "secret.txt", out.path / "linked.txt");
  auto r = e2e::assert_artifact_privacy(out.path, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), std::string("E2E artifact privacy scan rejected 1 file(s):\nlinked.txt: ") + kPath);
}

TEST(E2ePrivacyScan, AMissingDirectoryIsAnInspectError) {
  TempDir out;
  auto r = e2e::assert_artifact_privacy(out.path / "missing", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to inspect artifact directory " + (out.path / "missing").string());
}
