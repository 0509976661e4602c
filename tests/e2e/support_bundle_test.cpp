// `kelpyard support-bundle` run as a user would: secrets planted where the
// doctor picks up outside text must never reach the bundle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <filesystem>
#include <regex>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "support/cli_harness.h"

namespace fs = std::filesystem;
using namespace kelpyard;
using namespace kelpyard::testing;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

const char* kSecrets[] = {"ghp_PLANTEDghp123", "sk-ant-PLANTEDkey", "PLANTEDbearer",
                          "PLANTEDpass",       "planted-user",      "dev.person@corp.example"};

// A tmux whose version output echoes secrets, the home path, the user name
// and an e-mail address: the doctor quotes unparsable version text in its finding.
void plant(Sandbox& sb) {
  sb.env["USER"] = "planted-user";
  sb.write_script("tmux",
                  "#!/bin/sh\n"
                  "if [ \"$1\" = -V ]; then\n"
                  "  printf 'tmux ghp_PLANTEDghp123 sk-ant-PLANTEDkey Bearer PLANTEDbearer password=PLANTEDpass "
                  "%s/.codex planted-user dev.person@corp.example\\r\\n' \"$HOME\"\n"
                  "fi\nexit 0\n");
}

void expect_clean(const std::string& text, const Sandbox& sb) {
  for (const char* s : kSecrets) EXPECT_THAT(text, Not(HasSubstr(s)));
  EXPECT_THAT(text, Not(HasSubstr(sb.home.string())));
}

TEST(SupportBundleCli, PreviewRedactsPlantedSecretsAndWritesNothing) {
  Sandbox sb;
  plant(sb);
  RunResult r = run_kelpyard(sb, {"support-bundle", "--preview", "--agent", "claude"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_clean(r.out, sb);
  EXPECT_FALSE(fs::exists(sb.data_dir / "support"));
  auto v = json::parse(r.out);
  ASSERT_TRUE(v) << r.out;
  EXPECT_EQ((*v)["bundle_kind"], "kelpyard_support_bundle");
  EXPECT_EQ((*v)["product"]["agent"], "claude");
  EXPECT_EQ((*v)["redaction"]["review_before_sending"], "kelpyard support-bundle --agent claude --preview");
  EXPECT_EQ((*v)["redaction"]["excluded"].size(), 22u);
  EXPECT_EQ((*v)["doctor"]["mode"], "product");
  const json::Value* version = nullptr;
  for (const auto& c : (*v)["doctor"]["checks"])
    if (c["id"] == "tmux_version") version = &c;
  ASSERT_NE(version, nullptr);
  std::string summary = (*version)["summary"].get<std::string>();
  EXPECT_THAT(summary, HasSubstr("<redacted-secret>"));
  EXPECT_THAT(summary, HasSubstr("Bearer <redacted-secret>"));
  EXPECT_THAT(summary, HasSubstr("password=<redacted-secret>"));
  EXPECT_THAT(summary, HasSubstr("<redacted-home-path>/.codex"));
  EXPECT_THAT(summary, HasSubstr("<redacted-username>"));
  EXPECT_THAT(summary, Not(HasSubstr("\r")));
}

// The platform the bundle and its doctor summary name is the one the program
// runs on, as the kernel reports it, in every field that names it.
TEST(SupportBundleCli, NamesThePlatformItRunsOn) {
  struct utsname u {};
  ASSERT_EQ(::uname(&u), 0);
  const std::string sys = u.sysname;
  if (sys != "Linux" && sys != "Darwin") GTEST_SKIP() << "no expectation for " << sys;
  const bool linux = sys == "Linux";
  Sandbox sb;
  RunResult r = run_kelpyard(sb, {"support-bundle", "--preview"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto v = json::parse(r.out);
  ASSERT_TRUE(v) << r.out;
  const json::Value& doctor = (*v)["doctor"];
  EXPECT_EQ((*v)["product"]["target_os"], linux ? "linux" : "macos");
  EXPECT_EQ(doctor["platform_kind"], linux ? "linux" : "macos");
  EXPECT_EQ(doctor["runtime_context"]["is_linux"], linux);
  EXPECT_EQ(doctor["runtime_context"]["is_macos"], !linux);
  EXPECT_EQ(doctor["runtime_context"]["is_windows"], false);
  EXPECT_EQ(doctor["checks"][0]["id"], "platform");
  EXPECT_EQ(doctor["checks"][0]["summary"], linux ? "Linux supported" : "macOS supported");
}

TEST(SupportBundleCli, WritesRedactedFileAndExplains) {
  Sandbox sb;
  plant(sb);
  RunResult r = run_kelpyard(sb, {"support-bundle"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("path: (.*kelpyard-support-[0-9]+\\.json)\n"))) << r.out;
  fs::path file = m[1].str();
  EXPECT_EQ(file.parent_path(), sb.data_dir / "support");
  EXPECT_THAT(r.out, StartsWith("KelpYard support bundle written\n"));
  EXPECT_THAT(r.out, HasSubstr("\ndesigned to be shareable: yes, review with --preview before sending\n"
                               "preview: kelpyard support-bundle --preview\n"));
  std::string text = files::read_file(file).value_or("");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '}');
  EXPECT_THAT(text, HasSubstr("\n  \"bundle_kind\": \"kelpyard_support_bundle\",\n"));
  expect_clean(text, sb);

  fs::path out_dir = sb.root / "chosen" / "dir";
  RunResult chosen = run_kelpyard(sb, {"support-bundle", "--output-dir", out_dir.string()});
  ASSERT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_THAT(chosen.out, HasSubstr("path: " + out_dir.string() + "/kelpyard-support-"));

  RunResult explain = run_kelpyard(sb, {"support-bundle", "--explain-redactions", "--output-dir", (sb.root / "x").string()});
  ASSERT_EQ(explain.status, 0);
  EXPECT_THAT(explain.out, StartsWith("KelpYard support bundle redaction\nIncluded: "));
  EXPECT_THAT(explain.out, HasSubstr("\nExcluded fields: home paths, usernames, environment variables, PATH, "));
  EXPECT_TRUE(explain.out.ends_with("remote response bodies, support bundle upload\n"));
  EXPECT_FALSE(fs::exists(sb.root / "x"));

  RunResult both = run_kelpyard(sb, {"support-bundle", "--explain-redactions", "--preview"});
  ASSERT_EQ(both.status, 0);
  EXPECT_THAT(both.out, HasSubstr("support bundle upload\n\n{\n  \"bundle_kind\""));
}

// A link at the bundle's default folder inside the data directory is never
// followed: no bundle lands where it points, whether that folder exists or
// not, and the command fails instead of reporting a path it did not mean.
TEST(SupportBundleCli, RefusesALinkAtTheDefaultFolder) {
  for (bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists ? "link to a folder" : "link to nowhere");
    Sandbox sb;
    const fs::path outside = sb.root / "outside";
    if (target_exists) fs::create_directories(outside);
    fs::create_directories(sb.data_dir);
    fs::create_directory_symlink(outside, sb.data_dir / "support");
    RunResult r = run_kelpyard(sb, {"support-bundle"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.err, HasSubstr("is a symbolic link"));
    EXPECT_THAT(r.out, Not(HasSubstr("support bundle written")));
    if (target_exists) EXPECT_TRUE(fs::is_empty(outside));
    else EXPECT_FALSE(fs::exists(outside));
    EXPECT_TRUE(fs::is_symlink(sb.data_dir / "support"));
  }
}

// The bundle gets a new file's usual permissions: a private umask keeps it
// private, and even an open one never lets others write it.
TEST(SupportBundleCli, FileModeFollowsTheUmask) {
  struct Case {
    const char* umask;
    unsigned expected;
  };
  for (const Case& c : {Case{"022", 0644}, Case{"027", 0640}, Case{"077", 0600}, Case{"000", 0644}}) {
    SCOPED_TRACE(std::string("umask ") + c.umask);
    Sandbox sb;
    const fs::path out_dir = sb.root / "bundles";
    RunResult r = run_in_sandbox(sb, {"sh", "-c",
                                      std::string("umask ") + c.umask + "; exec " +
                                          process::shell_quote(kelpyard_bin().string()) + " support-bundle --output-dir " +
                                          process::shell_quote(out_dir.string())});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<fs::path> written;
    for (const auto& entry : fs::directory_iterator(out_dir)) written.push_back(entry.path());
    ASSERT_EQ(written.size(), 1u);
    const auto mode = static_cast<unsigned>(fs::status(written[0]).permissions() & fs::perms::all);
    EXPECT_EQ(mode, c.expected) << std::oct << "mode 0" << mode << ", expected 0" << c.expected;
  }
}

}  // namespace
