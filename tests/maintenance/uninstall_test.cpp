#include "maintenance/uninstall.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "support/scratch.h"

using namespace kelpyard;
using namespace kelpyard::uninstall;
using kelpyard::testing::ScopedEnv;
using kelpyard::testing::TempDir;

namespace {

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(UninstallConfig, OnlyTopLevelDefaultAgentLinesGo) {
  struct Case {
    std::string name, in;
    std::optional<std::string> out;
  } cases[] = {
      {"spelling and tables",
       "layout = \"compact\"\r\n Default-Agent = \"claude\"\n[poker]\ndefault_agent = \"codex\"\n",
       "layout = \"compact\"\r\n[poker]\ndefault_agent = \"codex\"\n"},
      {"no spaces, trailing comment, last line without newline", "a = 1\ndefault_agent=\"codex\" # mine",
       "a = 1\n"},
      {"commented out", "# default_agent = \"codex\"\nb = 2\n", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF" "default_agent = \"auto\"\nb = 2\n", "b = 2\n"},
      {"similar keys stay", "default_agents = 1\nmy_default_agent = 2\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(without_default_agent(c.in), c.out) << c.name;
}

TEST(UninstallProfiles, PathBlockRemoval) {
  const std::string start = std::string(kPathBlockStart), end = std::string(kPathBlockEnd);
  struct Case {
    std::string name, in;
    std::optional<std::string> out;
  } cases[] = {
      {"only the block", start + "\nexport PATH=\"$HOME/.local/bin:$PATH\"\n" + end + "\n", ""},
      {"text around, trailing empty lines dropped",
       "alias ll='ls -l'\r\n\n" + start + "\nexport PATH=x\n" + end + "\n\n\n",
       "alias ll='ls -l'\n"},
      {"text after the block kept, blank-with-spaces line kept",
       "a\n  " + start + "\t\nx\n\t" + end + "\nb\n   \n\n", "a\nb\n   \n"},
      {"other wording is an ordinary line", "# >>> KelpYard PATH >>>\nx\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = without_path_block(c.in);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(*r, c.out) << c.name;
  }
  struct Bad {
    std::string in, error;
  } bad[] = {
      {start + "\nx\n", "KelpYard PATH block is missing its end marker"},
      {start + "\n" + start + "\n" + end + "\n", "nested KelpYard PATH block markers"},
      {end + "\n", "KelpYard PATH block ends without a start marker"},
  };
  for (const auto& b : bad) {
    auto r = without_path_block(b.in);
    ASSERT_FALSE(r) << b.in;
    EXPECT_EQ(r.error().message(), b.error);
  }
}

TEST(UninstallProfiles, ListFollowsZdotdirAndXdg) {
  ScopedEnv home("HOME", "/h");
  {
    ScopedEnv zdot("ZDOTDIR", "");
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    auto list = shell_profiles();
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<fs::path>{"/h/.bash_login", "/h/.bash_profile", "/h/.bashrc",
                                            "/h/.config/fish/conf.d/kelpyard.fish", "/h/.profile", "/h/.zshrc"}));
  }
  {
    ScopedEnv zdot("ZDOTDIR", "/z");
    ScopedEnv xdg("XDG_CONFIG_HOME", "/x");
    auto list = shell_profiles();
    ASSERT_TRUE(list);
    EXPECT_NE(std::find(list->begin(), list->end(), fs::path("/z/.zshrc")), list->end());
    EXPECT_NE(std::find(list->begin(), list->end(), fs::path("/x/fish/conf.d/kelpyard.fish")), list->end());
  }
  ScopedEnv no_home("HOME", "");
  auto none = shell_profiles();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "could not determine the home directory");
}

TEST(UninstallData, RemovesOnlyAKelpyardDirectoryInsideHome) {
  TempDir t;
  fs::path home = t.path / "home";
  fs::create_directories(home);
  ScopedEnv home_env("HOME", home.string());
  struct Case {
    fs::path dir;
    std::string error_start;  // empty: removed
  } cases[] = {
      {home, "refusing to recursively remove custom data path"},
      {t.path / "elsewhere" / "kelpyard", "refusing to recursively remove custom data path"},
      {home / ".." / "kelpyard", "refusing to recursively remove custom data path"},
      {home / "data", "refusing to recursively remove unexpected data path"},
      {home / ".codex" / "kelpyard", ""},
      {home / "other" / "kelpyard", ""},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.dir);
    write(c.dir / "stats.jsonl", "{}\n");
    ScopedEnv data("KELPYARD_DATA_DIR", c.dir.string());
    auto r = remove_local_data(false);
    if (c.error_start.empty()) {
      EXPECT_TRUE(r) << c.dir;
      EXPECT_FALSE(fs::exists(c.dir)) << c.dir;
    } else {
      ASSERT_FALSE(r) << c.dir;
      EXPECT_THAT(r.error().message(), ::testing::StartsWith(c.error_start));
      EXPECT_TRUE(fs::exists(c.dir / "stats.jsonl")) << c.dir;
    }
  }
  ScopedEnv gone("KELPYARD_DATA_DIR", (home / "never" / "kelpyard").string());
  EXPECT_TRUE(remove_local_data(false));
}

TEST(UninstallConfig, EditKeepsModeAndRefusesAChangedFile) {
  TempDir t;
  fs::path config = t.path / "config.toml";
  const std::string before = "default_agent = \"codex\"\nlayout = \"compact\"\n";
  write(config, before);
  ::chmod(config.c_str(), 0640);
  ASSERT_TRUE(persist_config_edit(config, before, "layout = \"compact\"\n"));
  EXPECT_EQ(files::read_file(config).value_or(""), "layout = \"compact\"\n");
  struct stat st {};
  ::stat(config.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  auto changed = persist_config_edit(config, before, "x = 1\n");
  ASSERT_FALSE(changed);
  EXPECT_THAT(changed.error().message(), ::testing::HasSubstr("changed while KelpYard was preparing to clear the "
                                                              "default agent; no settings were overwritten."));
  EXPECT_EQ(files::read_file(config).value_or(""), "layout = \"compact\"\n");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(t.path)) ++entries;
  EXPECT_EQ(entries, 1u);  // no staged file left behind
}

}  // namespace
