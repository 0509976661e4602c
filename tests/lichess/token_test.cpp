/*
 * Covers where the Lichess token comes from and what the status, logout and save operations do
 * with it. The stored file comes first, then an environment variable whose name can itself be
 * configured. The fixture points the data directory at a temporary one and clears the variables,
 * so a real login on the machine is neither read nor changed. Each test then adds files or
 * variables step by step and looks at the answer after each step.
 */
#include "lichess/token.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/scratch.h"

using namespace kelpyard::lichess;
using kelpyard::testing::read_file;
using kelpyard::testing::ScopedEnv;
using kelpyard::testing::TempDir;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Returns only the permission bits, or 0 if the path can't be examined.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace

class LichessTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("KELPYARD_DATA_DIR", dir.path.string());
    env.unset("LICHESS_TOKEN");
    env.unset("MY_LICHESS");
    env.unset("KELPYARD_LICHESS_TOKEN_ENV");
  }
  // For cases where the status must succeed; a failing one is tested by calling run_status()
  // directly.
  std::string status() {
    std::ostringstream out;
    auto s = run_status(out);
    EXPECT_TRUE(s) << s.error().message();
    return out.str();
  }
  fs::path token_file() const { return dir.path / "lichess_token"; }

  // Declared before env and so destroyed after it: the directory lasts as long as the variables
  // that point to it.
  TempDir dir;
  ScopedEnv env;
};

TEST_F(LichessTokenTest, StatusPrefersTheFileAndNeverPrintsTheToken) {
  EXPECT_EQ(status(), "Lichess login: not connected\nRun `kelpyard lichess login` to connect.\n");
  EXPECT_EQ(auth_token(), std::nullopt);

  env.set("LICHESS_TOKEN", "  env-secret  ");
  EXPECT_EQ(status(), "Lichess login: using LICHESS_TOKEN from the environment\n");
  // The blanks around the value are trimmed.
  EXPECT_EQ(auth_token(), "env-secret");

  write(token_file(), " \n\t\n");  // blanks only: as if absent
  EXPECT_EQ(*read_stored_token(), std::nullopt);
  EXPECT_EQ(status(), "Lichess login: using LICHESS_TOKEN from the environment\n");

  write(token_file(), "  file-secret\n");
  EXPECT_EQ(status(), "Lichess login: connected (" + token_file().string() + ")\n");
  // Both sources are set at this point, and the file wins.
  EXPECT_EQ(auth_token(), "file-secret");
  // Both test tokens contain this word, so one search would find either of them in the output.
  EXPECT_EQ(status().find("secret"), std::string::npos);

  env.set("LICHESS_TOKEN", "   ");  // blank: no token
  fs::remove(token_file());
  EXPECT_EQ(token_from_env(), std::nullopt);
}

TEST_F(LichessTokenTest, TheVariableNameComesFromTheConfiguration) {
  EXPECT_EQ(configured_token_env_name(), "LICHESS_TOKEN");
  // The blanks inside the quotes are trimmed from the configured name.
  write(dir.path / "config.toml", "lichess_token_env = \" MY_LICHESS \"\n");
  EXPECT_EQ(configured_token_env_name(), "MY_LICHESS");
  env.set("MY_LICHESS", "other-secret");
  EXPECT_EQ(auth_token(), "other-secret");
  // The status line names LICHESS_TOKEN whatever the variable is called.
  EXPECT_EQ(status(), "Lichess login: using LICHESS_TOKEN from the environment\n");
  EXPECT_EQ(missing_token_error().message(), "run `kelpyard lichess login` or set MY_LICHESS for --chess-mode lichess-ai");

  // The variable overrides the configuration file.
  env.set("KELPYARD_LICHESS_TOKEN_ENV", "FROM_ENV");
  EXPECT_EQ(configured_token_env_name(), "FROM_ENV");
  env.set("KELPYARD_LICHESS_TOKEN_ENV", "not a name");  // ignored
  // An unusable name falls back to the configuration file, not straight to the default.
  EXPECT_EQ(configured_token_env_name(), "MY_LICHESS");

  write(dir.path / "config.toml", "lichess_token_env = \"  \"\n");  // blank: the default
  EXPECT_EQ(configured_token_env_name(), "LICHESS_TOKEN");
}

TEST_F(LichessTokenTest, AnUnreadableFileFailsStatusButYieldsToTheEnvironment) {
  fs::create_directories(token_file());  // a directory: its metadata reads, its content doesn't
  auto r = read_stored_token();
  // A file that exists but can't be read is an error, unlike a missing or blank one, which counts
  // as no token.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to read " + token_file().string());
  // Here the cause is kept and the path is named, unlike the redacted errors of the game store.
  EXPECT_FALSE(r.error().causes().empty());
  std::ostringstream out;
  EXPECT_FALSE(run_status(out));
  env.set("LICHESS_TOKEN", "env-secret");
  // The token lookup passes over the read error, so a broken file doesn't block a token from the
  // environment.
  EXPECT_EQ(auth_token(), "env-secret");
  EXPECT_EQ(run_logout(out).error().message(), "failed to remove " + token_file().string());
}

TEST_F(LichessTokenTest, LogoutTwice) {
  write(token_file(), "secret\n");
  std::ostringstream first, second;
  ASSERT_TRUE(run_logout(first));
  // With nothing left to remove, logout still succeeds and only the message differs.
  ASSERT_TRUE(run_logout(second));
  EXPECT_EQ(first.str(), "Removed Lichess login: " + token_file().string() + "\n");
  EXPECT_EQ(second.str(), "No Lichess login was stored.\n");
  EXPECT_FALSE(fs::exists(token_file()));
}

TEST_F(LichessTokenTest, SavedTokenIsPrivate) {
  write(token_file(), "old\n");
  // Starts from a file that others can read, to show that saving tightens the mode instead of
  // keeping the old one.
  ASSERT_EQ(::chmod(token_file().c_str(), 0644), 0);
  ASSERT_TRUE(save_stored_token("  new-secret \n"));
  // The token is trimmed and stored with exactly one newline, which reading strips again.
  EXPECT_EQ(read_file(token_file()), "new-secret\n");
  EXPECT_EQ(mode_of(token_file()), 0600u);

  // A data directory that does not exist yet is made private.
  env.set("KELPYARD_DATA_DIR", (dir.path / "fresh" / "data").string());
  ASSERT_TRUE(save_stored_token("t"));
  EXPECT_EQ(mode_of(dir.path / "fresh" / "data"), 0700u);
  EXPECT_EQ(mode_of(dir.path / "fresh" / "data" / "lichess_token"), 0600u);
}
