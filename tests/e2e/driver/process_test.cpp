#include "e2e/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace fs = std::filesystem;
using namespace kelpyard;
using kelpyard::testing::read_file;
using kelpyard::testing::ScopedEnv;
using kelpyard::testing::TempDir;

namespace {

e2e::Command sh(std::string script) { return process::make_command({"sh", "-c", std::move(script)}); }

}  // namespace

TEST(E2eRunCommand, MissingProgramIsAStartFailure) {
  auto r = e2e::run_command(process::make_command({"kelpyard-no-such-program-xyz"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to run command");
  EXPECT_GE(r.error().chain().size(), 2u);
}

TEST(E2eRunCommand, FailureCarriesStatusCommandAndBothOutputs) {
  auto cmd = sh("echo out-line; echo err-line >&2; exit 3");
  cmd.env["EXTRA"] = "1";
  auto r = e2e::run_command(cmd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "command failed with status 3: EXTRA=\"1\" \"sh\" \"-c\" \"echo out-line; echo err-line >&2; exit 3\"\n"
            "stdout:\nout-line\n\nstderr:\nerr-line\n");
}

TEST(E2eRunCommand, SignalEndIsAFailureNamingTheSignal) {
  auto r = e2e::run_command(sh("kill -9 $$"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("command failed with status signal 9")) << r.error().message();
}

TEST(E2eRunCommand, SuccessDiscardsOutput) { EXPECT_TRUE(e2e::run_command(sh("echo hi; exit 0"))); }

TEST(E2eCommandStdout, TrimsSuccessAndReportsTrimmedStderr) {
  auto ok = e2e::command_stdout(sh("printf '  0.2.4 \\n'"));
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(*ok, "0.2.4");

  auto bad = e2e::command_stdout(sh("printf '\\n\\n  fatal: not a git repository  \\n\\n' >&2; exit 128"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "provenance command failed: fatal: not a git repository");

  auto missing = e2e::command_stdout(process::make_command({"kelpyard-no-such-program-xyz"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to run provenance command");
}

TEST(E2eCommandExists, FindsShNotAnUnknownName) {
  EXPECT_TRUE(e2e::command_exists("sh"));
  EXPECT_FALSE(e2e::command_exists("kelpyard-no-such-program-xyz"));
}

TEST(E2eShellQuote, QuotesForSh) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"it's", "'it'\\''s'"},
      {"a b;$(rm -rf x)`y`", "'a b;$(rm -rf x)`y`'"},
      {"''", "''\\'''\\'''"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(e2e::shell_quote(c.in), c.out) << c.in;
    // The shell reads the quoted word back as the value.
    auto echoed = process::run(sh("printf %s " + e2e::shell_quote(c.in)));
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->out, c.in);
  }
}

TEST(E2eSha256, BytesAndFiles) {
  EXPECT_EQ(e2e::sha256_bytes("").value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(e2e::sha256_bytes("abc").value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  TempDir dir;
  std::ofstream(dir.path / "empty").close();
  auto empty = e2e::sha256_file(dir.path / "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, e2e::sha256_bytes("").value());
  auto missing = e2e::sha256_file(dir.path / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to read " + (dir.path / "missing").string());
}

TEST(E2eSafeFilename, NamesAndRefusals) {
  auto ok = e2e::safe_filename("/some/dir/kelpyard-macos-x64.tar.gz", "candidate archive");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "kelpyard-macos-x64.tar.gz");
  auto trailing = e2e::safe_filename("out/kelpyard.manifest.json/", "candidate manifest");
  ASSERT_TRUE(trailing);
  EXPECT_EQ(*trailing, "kelpyard.manifest.json");
  for (const char* bad : {"/some/dir/..", "/", "", "dir/\xff\xfe.json", "."}) {
    auto r = e2e::safe_filename(bad, "candidate manifest");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "candidate manifest must have a UTF-8 filename");
  }
}

TEST(E2eScopedEnvVar, NestedGuardsRestoreInReverseOrder) {
  ScopedEnv clean("KELPYARD_E2E_TEST_VAR", std::nullopt);
  {
    e2e::ScopedEnvVar a("KELPYARD_E2E_TEST_VAR", "one");
    EXPECT_FALSE(a.previous());
    {
      e2e::ScopedEnvVar b("KELPYARD_E2E_TEST_VAR", "two");
      EXPECT_EQ(b.previous(), "one");
      EXPECT_STREQ(std::getenv("KELPYARD_E2E_TEST_VAR"), "two");
      {
        e2e::ScopedEnvVar c("KELPYARD_E2E_TEST_VAR", std::nullopt);
        EXPECT_EQ(std::getenv("KELPYARD_E2E_TEST_VAR"), nullptr);
      }
      EXPECT_STREQ(std::getenv("KELPYARD_E2E_TEST_VAR"), "two");
    }
    EXPECT_STREQ(std::getenv("KELPYARD_E2E_TEST_VAR"), "one");
  }
  EXPECT_EQ(std::getenv("KELPYARD_E2E_TEST_VAR"), nullptr);

  ScopedEnv set("KELPYARD_E2E_TEST_VAR", "before");
  { e2e::ScopedEnvVar d("KELPYARD_E2E_TEST_VAR", "during"); }
  EXPECT_STREQ(std::getenv("KELPYARD_E2E_TEST_VAR"), "before");
}

TEST(E2ePrivateTempDir, FreshPrivateDirectoryUnderTmpdir) {
  TempDir tmp;
  ScopedEnv env("TMPDIR", tmp.path.string());
  auto a = e2e::make_private_temp_dir("kelpyard-e2e-scratch-");
  auto b = e2e::make_private_temp_dir("kelpyard-e2e-scratch-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), tmp.path);
  EXPECT_TRUE(a->filename().string().starts_with("kelpyard-e2e-scratch-"));
  EXPECT_EQ(a->filename().string().size(), std::string("kelpyard-e2e-scratch-").size() + 6);
  struct stat st;
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST(E2eTmuxSafeExe, CopyIsNamedKelpyardWithTheSourceModeAndGoesAway) {
  TempDir tmp;
  ScopedEnv env("TMPDIR", tmp.path.string());
  fs::path source = tmp.path / "kelpyard-build-output.bin";
  std::ofstream(source) << "#!/bin/sh\necho copied\n";
  fs::permissions(source, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::path dir;
  {
    auto exe = e2e::TmuxSafeExe::create(source);
    ASSERT_TRUE(exe) << exe.error().to_string();
    dir = exe->dir();
    EXPECT_EQ(exe->path().filename(), "kelpyard");
    EXPECT_EQ(exe->path().parent_path(), dir);
    EXPECT_EQ(dir.parent_path(), tmp.path);
    EXPECT_EQ(read_file(exe->path()), read_file(source));
    EXPECT_EQ(fs::status(exe->path()).permissions(), fs::status(source).permissions());
    auto out = process::run(process::make_command({exe->path().string()}));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->out, "copied\n");
    // Moving hands the directory over; only the last owner removes it.
    e2e::TmuxSafeExe moved = std::move(*exe);
    EXPECT_TRUE(fs::exists(moved.path()));
  }
  EXPECT_FALSE(fs::exists(dir));
}

TEST(E2eTmuxSafeExe, MissingSourceFailsAndLeavesNoDirectory) {
  TempDir tmp;
  ScopedEnv env("TMPDIR", tmp.path.string());
  auto exe = e2e::TmuxSafeExe::create(tmp.path / "missing");
  ASSERT_FALSE(exe);
  EXPECT_TRUE(exe.error().message().starts_with("failed to copy tmux-safe executable ")) << exe.error().message();
  EXPECT_TRUE(fs::is_empty(tmp.path));
}
