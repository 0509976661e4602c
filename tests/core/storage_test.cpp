/*
 * Checks how environment variables become directories: the data directory, the two agent
 * directories and the paths built under the data directory. Most cases are table rows of variables
 * with the expected result. EnvScope applies one row, the function under test reads the
 * environment, and leaving the scope puts the old values back before the next row. A home
 * directory that cannot be determined is the one error expected here.
 */
#include "core/storage.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/scratch.h"

namespace kelpyard::storage {
namespace {

using Env = std::map<std::string, std::optional<std::string>>;

// Sets the variables of one case and restores the old values afterwards.
struct EnvScope : testing::ScopedEnv {
  explicit EnvScope(const Env& vars) {
    for (const auto& [k, v] : vars) set(k, v);
  }
};

// Stands for a variable that is absent, which differs from an empty one: an unset HOME is an
// error, while an empty HOME gives the relative ".codex/kelpyard".
const std::optional<std::string> kUnset;

// A usable override is taken exactly as set, spaces and relative form included. One that is blank,
// even by a wide Unicode space, or not valid UTF-8 is passed over for HOME.
TEST(StorageDirs, DataDirRules) {
  struct Case {
    const char* name;
    Env env;
    std::optional<std::string> path;  // nullopt: the home error
  };
  // Longer than the buffer the path is first assembled in.
  const std::string long_dir = "/" + std::string(300, 'd');
  // Ends in a separator so that the expected path, long_home + ".codex/kelpyard", shows that no
  // second one is added.
  const std::string long_home = "/" + std::string(300, 'h') + "/";
  const Case cases[] = {
      {"long override", {{"KELPYARD_DATA_DIR", long_dir}, {"HOME", "/h"}}, long_dir},
      {"long home ending in a separator", {{"KELPYARD_DATA_DIR", kUnset}, {"HOME", long_home}},
       long_home + ".codex/kelpyard"},
      {"root home", {{"KELPYARD_DATA_DIR", kUnset}, {"HOME", "/"}}, "/.codex/kelpyard"},
      {"override as set", {{"KELPYARD_DATA_DIR", " /d x "}, {"HOME", "/h"}}, " /d x "},
      {"blank override", {{"KELPYARD_DATA_DIR", " \t\u3000"}, {"HOME", "/h"}}, "/h/.codex/kelpyard"},
      {"relative override", {{"KELPYARD_DATA_DIR", "rel/dir"}, {"HOME", "/h"}}, "rel/dir"},
      {"invalid utf-8 override", {{"KELPYARD_DATA_DIR", "/d\xff"}, {"HOME", "/h"}}, "/h/.codex/kelpyard"},
      {"override without home", {{"KELPYARD_DATA_DIR", "/d"}, {"HOME", kUnset}}, "/d"},
      {"no home", {{"KELPYARD_DATA_DIR", kUnset}, {"HOME", kUnset}}, std::nullopt},
      {"empty home", {{"KELPYARD_DATA_DIR", kUnset}, {"HOME", ""}}, ".codex/kelpyard"},
      {"codex home ignored", {{"KELPYARD_DATA_DIR", kUnset}, {"HOME", "/h"}, {"CODEX_HOME", "/c"}},
       "/h/.codex/kelpyard"},
  };
  for (const auto& c : cases) {
    EnvScope scope(c.env);
    auto r = data_dir();
    if (!c.path) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), "could not determine home directory");
      EXPECT_TRUE(r.error().causes().empty());
    } else {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(r->string(), *c.path) << c.name;
    }
  }
}

// The two variables treat blanks differently: CODEX_HOME counts even when empty or "  ", while a
// blank CLAUDE_CONFIG_DIR falls back to "/h/.claude".
TEST(StorageDirs, AgentDirRules) {
  struct Case {
    const char* name;
    Env env;
    std::optional<std::string> codex;
    std::optional<std::string> claude;
  };
  const Case cases[] = {
      {"defaults", {{"HOME", "/h"}, {"CODEX_HOME", kUnset}, {"CLAUDE_CONFIG_DIR", kUnset}}, "/h/.codex", "/h/.claude"},
      {"set", {{"HOME", "/h"}, {"CODEX_HOME", "/c"}, {"CLAUDE_CONFIG_DIR", " /k"}}, "/c", " /k"},
      {"empty", {{"HOME", "/h"}, {"CODEX_HOME", ""}, {"CLAUDE_CONFIG_DIR", ""}}, "", "/h/.claude"},
      {"blank", {{"HOME", "/h"}, {"CODEX_HOME", "  "}, {"CLAUDE_CONFIG_DIR", "  "}}, "  ", "/h/.claude"},
      {"no home", {{"HOME", kUnset}, {"CODEX_HOME", kUnset}, {"CLAUDE_CONFIG_DIR", kUnset}}, std::nullopt,
       std::nullopt},
      {"no home, both set", {{"HOME", kUnset}, {"CODEX_HOME", "/c"}, {"CLAUDE_CONFIG_DIR", "/k"}}, "/c", "/k"},
  };
  for (const auto& c : cases) {
    EnvScope scope(c.env);
    auto codex = user_codex_dir();
    auto claude = user_claude_dir();
    // Presence is asserted first, so the dereferences below only happen on results that hold a
    // path.
    ASSERT_EQ(codex.has_value(), c.codex.has_value()) << c.name;
    ASSERT_EQ(claude.has_value(), c.claude.has_value()) << c.name;
    if (c.codex) {
      EXPECT_EQ(codex->string(), *c.codex) << c.name;
    }
    if (c.claude) {
      EXPECT_EQ(claude->string(), *c.claude) << c.name;
    }
  }
}

TEST(StorageDirs, DerivedPaths) {
  {
    EnvScope scope(Env{{"KELPYARD_DATA_DIR", "/d"}});
    EXPECT_EQ(lichess_token_path()->string(), "/d/lichess_token");
    EXPECT_EQ(public_domain_books_dir()->string(), "/d/corpus/public-domain-books");
  }
  // The block above has already restored its override, so nothing hides the missing home, and both
  // derived paths pass that error on.
  EnvScope scope(Env{{"KELPYARD_DATA_DIR", kUnset}, {"HOME", kUnset}});
  EXPECT_EQ(lichess_token_path().error().message(), "could not determine home directory");
  EXPECT_FALSE(public_domain_books_dir());
}

}  // namespace
}  // namespace kelpyard::storage
