/*
 * Exercises the configuration record from text to disk and back: parsing, validation, environment
 * overrides, saving and resetting. The fixture points KELPYARD_DATA_DIR at a scratch folder, so
 * load, update, reset and the save functions work on a config.toml there. It also clears the
 * override variables before each test. Tests that touch only values or flags use plain TEST and
 * need no folder. Many tests run a table of inputs and compare either the resulting record or the
 * exact error text, so a reworded message fails here too.
 */
#include "core/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/files.h"
#include "support/scratch.h"

namespace kelpyard::config {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A variable from this list that is set in the developer's shell could change what a test sees. A
// new override needs an entry here to be cleared as well.
const char* const kOverrideVars[] = {
    "KELPYARD_AUTO_EXPAND_DELAY_MS",   "KELPYARD_AUTO_COLLAPSE_DELAY_MS",    "KELPYARD_SNOOZE_MINUTES",
    "KELPYARD_COLOR_THEME",            "KELPYARD_TRAINING_GOAL",             "KELPYARD_LICHESS_TOKEN_ENV",
    "KELPYARD_SUPABASE_MODE",          "KELPYARD_SUPABASE_URL",              "KELPYARD_SUPABASE_PUBLISHABLE_KEY",
    "KELPYARD_SUPABASE_PUBLISHABLE_KEY_ENV", "KELPYARD_SUPABASE_KEY_ENV", "KELPYARD_SUPABASE_ACTIVITY_TABLE",
    "KELPYARD_SUPABASE_TELEMETRY_TABLE"};

// Members are initialised in declaration order, and each path is built from the one above it:
// scratch_, root_, dir_, then the environment variable and path_. Reordering them would read a
// path before it is constructed.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto v : kOverrideVars) env_.unset(v);
  }
  // Creates the data folder on demand, since the fixture itself only names it. Binary mode keeps
  // \r\n and stray bytes exactly as given, and the temporary stream closes at the end of the
  // statement, so the text is on disk before a following load.
  void write(const std::string& text) {
    fs::create_directories(dir_);
    std::ofstream(path_, std::ios::binary) << text;
  }
  std::string read() const { return testing::read_file(path_); }
  // Each call truncates and rewrites the file, so the rows of a table do not see one another's
  // settings.
  Result<KelpyardConfig> load_text(const std::string& text) {
    write(text);
    return load();
  }
  testing::TempDir scratch_{"ky-config"};
  fs::path root_ = scratch_.path;
  fs::path dir_ = root_ / "data";
  testing::ScopedEnv data_dir_env_{"KELPYARD_DATA_DIR", dir_.string()};
  fs::path path_ = dir_ / "config.toml";
  testing::ScopedEnv env_;
};

// No write happens first, so dir_ does not exist yet, and load must leave it that way.
TEST_F(ConfigTest, MissingFileGivesDefaultsAndCreatesNothing) {
  auto c = load();
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, KelpyardConfig::defaults());
  EXPECT_FALSE(fs::exists(dir_));
}

// The fixed indexes make this a check on key order as well as on values: moving a key in the
// output breaks it even if the file would still load.
TEST_F(ConfigTest, DefaultsWriteTwentyFiveLines) {
  std::string toml = KelpyardConfig{}.to_toml();
  std::vector<std::string> lines;
  std::stringstream ss(toml);
  // getline yields no extra empty line after the final newline, so 25 means 25 settings. The
  // newline itself is checked separately below.
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[0], "default_agent = \"auto\"");
  EXPECT_EQ(lines[4], "pane_height = 10");
  EXPECT_EQ(lines[7], "auto_hide = true");
  EXPECT_EQ(lines[14], "default_poker_table = \"none\"");
  EXPECT_EQ(lines[15], "default_poker_mode = \"none\"");
  EXPECT_EQ(lines[16], "lichess_token_env = \"LICHESS_TOKEN\"");
  EXPECT_EQ(lines[19], "supabase_url = \"" + builtin_backend_url() + "\"");
  EXPECT_EQ(lines[20], "supabase_publishable_key = \"" + builtin_publishable_key() + "\"");
  EXPECT_EQ(lines[24], "supabase_telemetry_table = \"kelpyard_telemetry_events\"");
  EXPECT_TRUE(toml.ends_with("\"\n"));
  // Ties the writer to keys(): line k must begin with the k-th key, so both have to change
  // together when a setting is added or moved.
  for (size_t k = 0; k < lines.size(); ++k) EXPECT_THAT(lines[k], StartsWith(std::string(keys()[k]) + " = "));
}

// Covers input the reader accepts, including forms a TOML parser would treat differently. Each row
// holds a whole file and a check on the record it gives.
TEST_F(ConfigTest, ReaderQuirks) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const KelpyardConfig&)> check;
  };
  // The comment cut comes before quote removal and ignores quoting. In the row with "a#b" the text
  // is cut at the hash to "a with its opening quote, and as no closing quote is left, that quote
  // stays in the value.
  const Case cases[] = {
      {"empty", "", [](auto& c) { EXPECT_EQ(c, KelpyardConfig{}); }},
      {"comments and blanks", "# hi\n\n   \n  # layout = large\n", [](auto& c) { EXPECT_EQ(c, KelpyardConfig{}); }},
      {"bom, crlf, line bom",
       "\xEF\xBB\xBFlayout = large\r\n\xEF\xBB\xBF\xEF\xBB\xBF"
       "auto_hide = false\r\n",
       [](auto& c) {
         // A byte order mark is dropped at the start of a later line too, even when doubled, and
         // the carriage return does not become part of the value.
         EXPECT_EQ(c.layout, LayoutPreset::Large);
         EXPECT_FALSE(c.auto_hide);
       }},
      {"hash in quotes cuts", "supabase_activity_table = \"a#b\"\n",
       [](auto& c) { EXPECT_EQ(c.supabase_activity_table, "\"a"); }},
      {"one quote pair", "supabase_key_env = \"\"X\"\"\nsupabase_activity_table = 't'\n",
       [](auto& c) {
         // Only one outer pair of double quotes comes off, so ""X"" becomes "X". Single quotes are
         // ordinary characters and stay.
         EXPECT_EQ(c.supabase_key_env, "\"X\"");
         EXPECT_EQ(c.supabase_activity_table, "'t'");
       }},
      {"key case and dashes", "Layout = Large\n",
       [](auto& c) {
         // The file sets no height here, so the large preset supplies its own 14 rows.
         EXPECT_EQ(c.layout, LayoutPreset::Large);
         EXPECT_EQ(c.pane_height, 14);
       }},
      {"height before layout", "pane_height = 12\nlayout = \"large\"\n",
       [](auto& c) {
         // An explicit height beats the preset's 14 whichever line comes first. Applying the
         // preset height in plain line order would turn this 12 into 14, while the next row would
         // still pass.
         EXPECT_EQ(c.layout, LayoutPreset::Large);
         EXPECT_EQ(c.pane_height, 12);
       }},
      {"height after layout", "layout = \"large\"\npane_height = 12\n",
       [](auto& c) { EXPECT_EQ(c.pane_height, 12); }},
      {"agent spelling", "default-agent = Claude-Code\n",
       [](auto& c) { EXPECT_EQ(c.default_agent, cli::AgentArg::Claude); }},
      {"empty agent", "default_agent = \"codex\"\ndefault_agent =\n",
       [](auto& c) { EXPECT_FALSE(c.default_agent); }},
      {"quoted capital bool", "auto_hide = \"TRUE\"\n", [](auto& c) { EXPECT_TRUE(c.auto_hide); }},
      {"zero snooze", "snooze_minutes = 0\n", [](auto& c) { EXPECT_EQ(c.snooze_minutes, 0u); }},
      {"plus sign", "snooze_minutes = +7\n", [](auto& c) { EXPECT_EQ(c.snooze_minutes, 7u); }},
      {"unknown key", "theme = ocean\n", [](auto& c) { EXPECT_EQ(c, KelpyardConfig{}); }},
      {"theme alias", "color_theme = match-codex\n", [](auto& c) { EXPECT_EQ(c.color_theme, ColorTheme::Terminal); }},
      {"mixed activity", "default_activity = mixed\n",
       [](auto& c) { EXPECT_EQ(c.default_activity, cli::ActivityArg::Recommended); }},
      {"poker mode", "default_poker_mode = Pot_Odds\n",
       [](auto& c) { EXPECT_EQ(c.default_poker_mode, cli::PokerModeArg::PotOdds); }},
      {"poker table", "default_poker_table = Club-1\n",
       [](auto& c) { EXPECT_EQ(c.default_poker_table, "club-1"); }},
      {"later line wins", "color_theme = ocean\ncolor_theme = ember\n",
       [](auto& c) { EXPECT_EQ(c.color_theme, ColorTheme::Ember); }},
      {"both backend values blank", "supabase_url = \"\"\nsupabase_publishable_key = \"\"\n",
       [](auto& c) {
         // When both values are blank, the pair falls back to the built-in backend as a whole.
         EXPECT_EQ(c.supabase_url, builtin_backend_url());
         EXPECT_EQ(c.supabase_publishable_key, builtin_publishable_key());
       }},
      {"blank url, default key", "supabase_url = \"\"\n",
       [](auto& c) {
         // The key line is absent, not blank, so the key keeps its default and the blank URL
         // stands. Compare the row above, where both are written as blank.
         EXPECT_EQ(c.supabase_url, "");
         EXPECT_EQ(c.supabase_publishable_key, builtin_publishable_key());
       }},
      {"blank url, own key", "supabase_url =\nsupabase_publishable_key = mine\n",
       [](auto& c) {
         // A key of one's own also stops the fallback, so the blank URL stays blank.
         EXPECT_EQ(c.supabase_url, "");
         EXPECT_EQ(c.supabase_publishable_key, "mine");
       }},
      {"built-in url with slashes, blank key",
       "supabase_url = \"" + builtin_backend_url() + "//\"\nsupabase_publishable_key = \"\"\n",
       [](auto& c) {
         // Trailing slashes are ignored when deciding whether the URL is the built-in one, so the
         // blank key is filled in, but the URL is stored as written.
         EXPECT_EQ(c.supabase_url, builtin_backend_url() + "//");
         EXPECT_EQ(c.supabase_publishable_key, builtin_publishable_key());
       }},
      {"other url, blank key", "supabase_url = https://x.example\nsupabase_publishable_key =\n",
       [](auto& c) {
         // A blank key is not filled in for a different URL, which keeps the built-in key from
         // being paired with another server.
         EXPECT_EQ(c.supabase_url, "https://x.example");
         EXPECT_EQ(c.supabase_publishable_key, "");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed ASSERT returns from the test at once, so a row that does not load hides the results
    // of the rows after it.
    auto r = load_text(c.text);
    ASSERT_TRUE(r) << r.error().to_string();
    c.check(*r);
  }
}

// The outer message names the file and is the same in each row. The causes run from the rule that
// was broken down to the low-level reason, where there is one.
TEST_F(ConfigTest, ReaderErrorsNameTheFileAndTheCause) {
  struct Case {
    std::string text;
    std::vector<std::string> causes;
  };
  // Section headers are refused, and the quoted line has already lost its comment and outer
  // spaces. For numbers the second cause tells the failures apart: -1 and 1.5 hold a character
  // that is not a digit, 70000 is beyond the range of pane_height, and an empty value has no
  // digits. The 49-letter table name is one over the limit of 48.
  const Case cases[] = {
      {"[pane]\n", {"invalid config line `[pane]`"}},
      {"  [pane]  # section\n", {"invalid config line `[pane]`"}},
      {"auto_hide = yes\n", {"auto_hide must be true or false"}},
      {"snooze_minutes = -1\n", {"snooze_minutes must be a positive integer", "invalid digit found in string"}},
      {"snooze_minutes = 1.5\n", {"snooze_minutes must be a positive integer", "invalid digit found in string"}},
      {"pane_height = 70000\n", {"pane_height must be a positive integer", "number too large to fit in target type"}},
      {"pane_height =\n", {"pane_height must be a positive integer", "cannot parse integer from empty string"}},
      {"default_poker_table = -club\n",
       {"default_poker_table must be none or a 1-48 character ASCII profile ID that canonicalizes to "
        "[a-z0-9][a-z0-9_-]*"}},
      {"default_poker_table = " + std::string(49, 'a') + "\n",
       {"default_poker_table must be none or a 1-48 character ASCII profile ID that canonicalizes to "
        "[a-z0-9][a-z0-9_-]*"}},
      {"lichess_token_env = 1TOKEN\n",
       {"lichess_token_env must contain only letters, numbers, and underscores, and not start with a number"}},
      {"lichess_token_env =\n", {"lichess_token_env must be an environment variable name"}},
      {"supabase_publishable_key = sb_secret_abc\n",
       {"supabase_publishable_key must not be a Supabase secret/service-role key"}},
  };
  for (const auto& c : cases) {
    auto r = load_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), "failed to parse " + path_.string());
    EXPECT_EQ(r.error().causes(), c.causes) << c.text;
  }
}

TEST_F(ConfigTest, UnreadableFileIsAReadError) {
  // The byte 0xff cannot occur in UTF-8, so this fails while reading, before any line is parsed,
  // and the message says read instead of parse.
  write("layout = \"large\xff\"\n");
  auto r = load();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to read " + path_.string());
  EXPECT_EQ(r.error().causes(), std::vector<std::string>{"stream did not contain valid UTF-8"});

  // A file of any size is refused past the read bound, not read into memory.
  write("");
  // Growing the empty file by resizing fills it with zero bytes, which are valid UTF-8, so the
  // size limit is what refuses it. One byte past the cap is the smallest size that must fail.
  fs::resize_file(path_, files::kDefaultReadCap + 1);
  r = load();
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().message(), "failed to read " + path_.string());
  EXPECT_EQ(r.error().causes(),
            std::vector<std::string>{fmt::format("file is larger than {} bytes", files::kDefaultReadCap)});

  // The regular file has to go first, because a directory cannot be created under a name already
  // in use. Only the outer message is compared here.
  fs::remove(path_);
  fs::create_directories(path_);  // a directory in the file's place
  r = load();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to read " + path_.string());
}

// The values chosen here are ones a careless round trip would change: 12 differs from the 14 that
// large implies, "quoted" carries its own quotes past a reader that strips one pair, and
// street_by_street is written with dashes.
TEST_F(ConfigTest, SaveReadsBackAndKeepsPermissions) {
  KelpyardConfig c;
  ASSERT_TRUE(c.set_value("layout", "large"));
  ASSERT_TRUE(c.set_value("pane_height", "12"));
  ASSERT_TRUE(c.set_value("default_poker_mode", "street_by_street"));
  ASSERT_TRUE(c.set_value("supabase_key_env", "\"quoted\""));
  ASSERT_TRUE(c.set_value("lichess_token_env", "  MY_TOKEN "));
  // Whatever the callback leaves in its argument is what gets saved when it returns success, so
  // assigning c replaces the whole record.
  ASSERT_TRUE(update([&](KelpyardConfig& file) -> Status {
    file = c;
    return {};
  }));
  EXPECT_THAT(read(), HasSubstr("default_poker_mode = \"street-by-street\"\n"));
  auto back = load();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
  EXPECT_EQ(back->pane_height, 12);
  EXPECT_EQ(back->lichess_token_env, "MY_TOKEN");

  // A mode set after the file was created must survive a rewrite. Mode 0640 lets the check below
  // notice a replacement that came out as 0600 or 0644.
  chmod(path_.c_str(), 0640);
  ASSERT_TRUE(reset());
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(read(), KelpyardConfig{}.to_toml());
  // No temp files left behind: the file and the writers' lock file only.
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before the comparison. The
  // lock file comes first because a dot sorts before a letter.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".config.toml.lock", "config.toml"}));
}

// With no earlier file there is no mode to keep, so the usual 0666 is masked: 0666 with the bits
// of 027 cleared gives 0640.
TEST_F(ConfigTest, NewFileTakesTheUmask) {
  mode_t old = umask(027);
  auto r = reset();
  // The umask belongs to the whole process, so it is restored before the assertion, which could
  // otherwise return early and leave it changed for later tests.
  umask(old);
  ASSERT_TRUE(r);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Replacing path_ by a rename would swap the link for a regular file and leave its target stale.
// Because path_ is still a link afterwards, the load goes through it to the target, where both the
// new theme and the old layout must be found.
TEST_F(ConfigTest, SaveWritesThroughASymlink) {
  fs::create_directories(dir_);
  fs::path real = root_ / "dotfiles-config.toml";
  std::ofstream(real) << "layout = large\n";
  fs::create_symlink(real, path_);
  ASSERT_TRUE(save_value("color_theme", "ocean"));
  EXPECT_TRUE(fs::is_symlink(path_));
  auto c = load();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->color_theme, ColorTheme::Ocean);
  EXPECT_EQ(c->layout, LayoutPreset::Large);
}

// No fixture is needed, as set_value changes only the record in memory.
TEST(ConfigValues, SetValueRules) {
  struct Case {
    const char* key;
    const char* value;
    std::optional<std::string> error;  // message, or nullopt for success
  };
  // The line break and hash rows protect the file format. Written out, the supabase_url value
  // would become two lines, the second setting a secret key that set_value refuses when given
  // directly, and a hash would cut the value on the next load. Spelling is folded for case, dashes
  // and outer spaces, yet full-screen is no alias of fullscreen. Unlike lichess_token_env in the
  // reader, supabase_key_env takes text that is no valid variable name.
  const Case cases[] = {
      {"training-goal", "Developer-Knowledge", std::nullopt},
      {"training_goal", "agent_ops", std::nullopt},
      {"training_goal", "speed", "training_goal must be balanced, focus, or developer_knowledge"},
      {"default_activity", "", "activity must be typing, quiz, chess, poker, or recommended"},
      {"last_activity", " POKER ", std::nullopt},
      {"completion_action", "Return-To-Agent", std::nullopt},
      {"completion_action", "collapse", std::nullopt},
      {"completion_action", "later", "completion_action must be show_result, return_to_agent, or next_recommendation"},
      {"chess_pieces", "ASCII", std::nullopt},
      {"chess_pieces", "emoji", "chess_pieces must be auto, unicode, or ascii"},
      {"layout", "fullscreen", std::nullopt},
      {"layout", "full-screen", "layout must be compact, normal, large, or full"},
      {"color_theme", "neon", "color_theme must be terminal, graphite, ocean, ember, or matrix"},
      {"telemetry_mode", "sync", "telemetry_mode must be off or local"},
      {"supabase_mode", " SYNC ", std::nullopt},
      {"supabase_mode", "on", "supabase_mode must be off or sync"},
      {"default_agent", "gemini", "default_agent must be auto, codex, or claude"},
      {"default_poker_mode", "bluff",
       "default_poker_mode must be none, pot-odds, preflop-decision, board-texture, outs, range-read, "
       "exploit-decision, or street-by-street"},
      {"supabase_publishable_key", "  sb_secret_xyz", "supabase_publishable_key must not be a Supabase secret/service-role key"},
      {"supabase_publishable_key", "", std::nullopt},
      {"supabase_url", "https://x\nsupabase_publishable_key = sb_secret_y",
       "supabase_url must not contain a line break or \"#\""},
      {"supabase_activity_table", "t#x", "supabase_activity_table must not contain a line break or \"#\""},
      {"supabase_telemetry_table", "a\rb", "supabase_telemetry_table must not contain a line break or \"#\""},
      {"supabase_key_env", "anything goes", std::nullopt},
  };
  for (const auto& c : cases) {
    KelpyardConfig cfg;
    // A copy taken before the call shows up a setter that changes some field and then reports an
    // error.
    KelpyardConfig before = cfg;
    auto r = cfg.set_value(c.key, c.value);
    if (c.error) {
      ASSERT_FALSE(r) << c.key << " " << c.value;
      EXPECT_EQ(r.error().message(), *c.error) << c.key;
      EXPECT_EQ(cfg, before) << "a refused value must leave the record as it was";
    } else {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(r) << c.key << " " << c.value << ": " << r.error().to_string();
    }
  }
  KelpyardConfig cfg;
  // The message quotes the key as typed, with its capital T, and then lists the supported keys in
  // order. Only the two ends of that list are checked.
  auto unknown = cfg.set_value("Theme", "ocean");
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().message(),
              StartsWith("unknown config key `Theme`. Supported: default_agent, training_goal, default_activity,"));
  EXPECT_THAT(unknown.error().message(), ::testing::EndsWith("supabase_activity_table, supabase_telemetry_table"));
}

// Calls the parsers directly to fix their limits, apart from any file or record.
TEST(ConfigValues, ParsersAndNormalisation) {
  EXPECT_EQ(normalized_key("  Auto-Hide "), "auto_hide");
  EXPECT_EQ(from_str<ColorTheme>(" Match-Codex "), ColorTheme::Terminal);
  EXPECT_EQ(from_str<LayoutPreset>("full-screen"), std::nullopt);
  EXPECT_EQ(from_str<TelemetryMode>(""), std::nullopt);
  // One leading plus is allowed, but at least one digit must follow and spaces are not trimmed.
  // The largest value accepted is 18446744073709551615, and one more reports overflow instead of
  // wrapping to 0.
  EXPECT_EQ(parse_u64("+5", "k").value(), 5u);
  EXPECT_EQ(parse_u64("18446744073709551615", "k").value(), UINT64_MAX);
  auto big = parse_u64("18446744073709551616", "k");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "k must be a positive integer");
  // root() gives the innermost cause, while message() gives the outer one that names the key.
  EXPECT_EQ(big.error().root(), "number too large to fit in target type");
  EXPECT_FALSE(parse_u64(" 5", "k"));
  EXPECT_FALSE(parse_u64("+", "k"));
  // Unlike the number parser, this one trims outer spaces. It keeps the case, since environment
  // variable names are case sensitive.
  EXPECT_EQ(parse_env_var_name(" _My_1 ", "k").value(), "_My_1");
  EXPECT_EQ(parse_optional_poker_table("NONE").value(), std::nullopt);
  // Exactly 48 characters is the longest ID accepted, and capitals are folded to lower case.
  EXPECT_EQ(parse_optional_poker_table(std::string(48, 'A')).value(), std::string(48, 'a'));
  EXPECT_EQ(pane_height_of(LayoutPreset::Compact), 8);
  EXPECT_EQ(pane_height_of(LayoutPreset::Full), 24);
}

// A bad override is dropped without an error and the record keeps the value it had. Each row sets
// one variable and checks the one field it controls.
TEST_F(ConfigTest, EnvironmentOverrides) {
  struct Case {
    const char* var;
    const char* value;
    std::function<void(const KelpyardConfig&)> check;
  };
  const KelpyardConfig base;
  // Trimming differs by setting. Numbers are taken as they stand, so " 5" is ignored while "+5"
  // gives 5. Theme, mode and token variable names are trimmed, and the publishable key " pk "
  // keeps its spaces. The secret key check looks past a leading space all the same. An empty URL
  // counts as a real override, not as an unset variable.
  const Case cases[] = {
      {"KELPYARD_SNOOZE_MINUTES", " 5", [&](auto& c) { EXPECT_EQ(c.snooze_minutes, base.snooze_minutes); }},
      {"KELPYARD_SNOOZE_MINUTES", "+5", [](auto& c) { EXPECT_EQ(c.snooze_minutes, 5u); }},
      {"KELPYARD_SNOOZE_MINUTES", "0", [](auto& c) { EXPECT_EQ(c.snooze_minutes, 0u); }},
      {"KELPYARD_AUTO_EXPAND_DELAY_MS", "-1", [](auto& c) { EXPECT_EQ(c.auto_expand_delay_ms, 2000u); }},
      {"KELPYARD_AUTO_COLLAPSE_DELAY_MS", "250", [](auto& c) { EXPECT_EQ(c.auto_collapse_delay_ms, 250u); }},
      {"KELPYARD_COLOR_THEME", "  Match-Codex ", [](auto& c) { EXPECT_EQ(c.color_theme, ColorTheme::Terminal); }},
      {"KELPYARD_COLOR_THEME", "neon", [&](auto& c) { EXPECT_EQ(c.color_theme, base.color_theme); }},
      {"KELPYARD_TRAINING_GOAL", "knowledge",
       [](auto& c) { EXPECT_EQ(c.training_goal, TrainingGoal::DeveloperKnowledge); }},
      {"KELPYARD_LICHESS_TOKEN_ENV", "9X", [](auto& c) { EXPECT_EQ(c.lichess_token_env, "LICHESS_TOKEN"); }},
      {"KELPYARD_LICHESS_TOKEN_ENV", "  MY_TOKEN ", [](auto& c) { EXPECT_EQ(c.lichess_token_env, "MY_TOKEN"); }},
      {"KELPYARD_SUPABASE_MODE", " Sync", [](auto& c) { EXPECT_EQ(c.supabase_mode, SupabaseMode::Sync); }},
      {"KELPYARD_SUPABASE_URL", "", [](auto& c) { EXPECT_EQ(c.supabase_url, ""); }},
      {"KELPYARD_SUPABASE_PUBLISHABLE_KEY", " pk ", [](auto& c) { EXPECT_EQ(c.supabase_publishable_key, " pk "); }},
      {"KELPYARD_SUPABASE_PUBLISHABLE_KEY", "sb_secret_leak",
       [](auto& c) { EXPECT_EQ(c.supabase_publishable_key, "mine"); }},
      {"KELPYARD_SUPABASE_PUBLISHABLE_KEY", " sb_secret_leak",
       [](auto& c) { EXPECT_EQ(c.supabase_publishable_key, "mine"); }},
      {"KELPYARD_SUPABASE_PUBLISHABLE_KEY_ENV", "", [](auto& c) { EXPECT_EQ(c.supabase_publishable_key_env, ""); }},
      {"KELPYARD_SUPABASE_KEY_ENV", "K", [](auto& c) { EXPECT_EQ(c.supabase_key_env, "K"); }},
      {"KELPYARD_SUPABASE_ACTIVITY_TABLE", "a", [](auto& c) { EXPECT_EQ(c.supabase_activity_table, "a"); }},
      {"KELPYARD_SUPABASE_TELEMETRY_TABLE", "t", [](auto& c) { EXPECT_EQ(c.supabase_telemetry_table, "t"); }},
      {"KELPYARD_SNOOZE_MINUTES", "\xff", [](auto& c) { EXPECT_EQ(c.snooze_minutes, 15u); }},
  };
  KelpyardConfig start;
  // A value other than the default shows that a refused secret leaves the current key in place and
  // does not reset it to the built-in one.
  start.supabase_publishable_key = "mine";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.var) + "=" + c.value);
    // Declared inside the loop so that the variable is set for this row only. Left in place, a
    // snooze value from one row would show up in the next.
    testing::ScopedEnv var(c.var, c.value);
    c.check(start.with_env_overrides());
  }
}

TEST(ConfigFlags, CliFlagPresent) {
  // The =value form counts as the flag, and a longer name does not: --activity-x is not
  // --activity. A bare -- does not end the search, so --poker-mode after it is still found.
  std::vector<std::string> args = {"kelpyard", "codex", "--pane-height=12", "--activity-x", "--", "--poker-mode"};
  EXPECT_TRUE(cli_flag_present("--pane-height", args));
  EXPECT_TRUE(cli_flag_present("--poker-mode", args));
  EXPECT_FALSE(cli_flag_present("--activity", args));
  std::vector<std::string> split = {"kelpyard", "--pane-height", "12"};
  EXPECT_TRUE(cli_flag_present("--pane-height", split));
  EXPECT_FALSE(cli_flag_present("--pane", split));
  // The test binary's own command line carries no such flag.
  EXPECT_FALSE(cli_flag_present("--kelpyard-no-such-flag"));
}

TEST_F(ConfigTest, SaveValueRefusalsLeaveTheFileAlone) {
  // The comment line is a marker. Saving writes the file anew from the record, so even a rewrite
  // with unchanged settings would lose it and fail the byte comparison below.
  write("layout = large\n# keep\n");
  const std::string before = read();
  EXPECT_FALSE(save_value("theme", "ocean"));
  EXPECT_FALSE(save_value("supabase_url", "x\nsupabase_publishable_key = sb_secret_1"));
  EXPECT_FALSE(save_default_poker_table(std::string("-bad")));
  EXPECT_EQ(read(), before);
  ASSERT_TRUE(save_default_poker_table(std::string("Club_2")));
  EXPECT_EQ(load()->default_poker_table, "club_2");
  // An empty optional clears the setting, and loading the file again gives no table instead of an
  // empty name.
  ASSERT_TRUE(save_default_poker_table(std::nullopt));
  EXPECT_EQ(load()->default_poker_table, std::nullopt);

  // Saving one setting has to read the others first. If the file does not parse, the save stops
  // with that parse error and leaves the text alone, since going on from defaults would wipe out
  // what the user wrote.
  write("[broken]\n");
  auto r = save_value("layout", "large");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to parse " + path_.string());
  EXPECT_EQ(read(), "[broken]\n");
}

// A save must start from what the file says, not from the values in effect. Otherwise changing the
// snooze time would make a temporary ocean theme permanent.
TEST_F(ConfigTest, EnvironmentNeverReachesTheFile) {
  write("color_theme = graphite\n");
  {
    testing::ScopedEnv theme("KELPYARD_COLOR_THEME", "ocean");
    ASSERT_TRUE(save_value("snooze_minutes", "3"));
  }
  // The quotes around graphite were not in the input, which shows that this line was written out
  // again and not merely left untouched.
  EXPECT_THAT(read(), HasSubstr("color_theme = \"graphite\"\n"));
  EXPECT_THAT(read(), HasSubstr("snooze_minutes = 3\n"));
}

}  // namespace
}  // namespace kelpyard::config
