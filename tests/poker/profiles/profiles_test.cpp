// Poker profile ids and texts, the file decoder (current and older shapes),
// the catalog and the private writes, on files in a scratch directory.
#include "poker/profiles/profiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "poker/table.h"
#include "support/scratch.h"

namespace kelpyard::poker_profiles {

using testing::write_file;
namespace {

using ::testing::HasSubstr;
using testing::read_file;
using testing::TempDir;

// The full rule text is compared in several roles: as the error for a bad id, as the cause under a
// failed legacy name, and as the tail of a decode error. A change to the wording must be made here
// as well.
const std::string kIdRule = "profile id must be at most 48 ASCII bytes and match [a-z0-9][a-z0-9_-]*";

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement may contain the pattern itself,
  // as when "players":[ becomes the same text plus another binding. `from` must not be empty, or
  // the loop would not end.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  // If the pattern was not found, the text comes back unchanged. Callers that edit table_json
  // output therefore depend on its exact spelling and spacing.
  return s;
}

mode_t mode_of(const fs::path& p) {
  // Zeroed so that a path which cannot be read yields mode 0, which matches none of the modes
  // expected in these tests.
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Keeps just the nine permission bits. The sticky bit is cut off, so the test on shared folders
  // reads the mode itself with a wider mask.
  return st.st_mode & 0777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  // With an error code the iterator does not throw for a missing directory. The result is then an
  // empty list, the same as for an empty directory.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted before being compared with fixed
  // lists. Names that begin with a dot are included, and sort before letters.
  std::sort(out.begin(), out.end());
  return out;
}

// A valid canonical table whose one inline player is Max; `extra` is spliced
// into the payload and `top` into the envelope.
std::string table_json(std::string_view id = "home", std::string_view extra = "", std::string_view top = "") {
  // The arguments are passed as id, top, extra, which is the order of the holes and not of the
  // parameters. A spliced piece must end with its own comma, since a key follows it. Doubled
  // braces stand for single ones in the format string.
  return fmt::format(R"({{"kind":"table","schema_version":1,"id":"{}",{}"profile":{{
    "name":"Home Game","game":"texas_holdem","stakes":"1/2","max_players":6,
    "small_blind":1,"big_blind":2,"effective_stack_bb":100,"default_open_size_bb":3.0,
    "enabled_modes":["pot_odds"],{}
    "players":[{{"source":"inline","id":"max","profile":{{"name":"Max","archetype":"maniac"}}}}]}}}})",
                     id, top, extra);
}

std::string player_json(std::string_view id, std::string_view name, std::string_view rest = "") {
  // `rest` follows the name inside the payload, so it must begin with a comma, unlike the pieces
  // spliced into table_json.
  return fmt::format(R"({{"kind":"player","schema_version":1,"id":"{}","profile":{{"name":"{}"{}}}}})", id, name,
                     rest);
}

std::string legacy_table(std::string_view name, std::string_view rest) {
  // Has neither kind nor schema_version, which is what marks a file as legacy. Blinds and players
  // are left out too: tests add them through `rest`, which starts with a comma, or rely on the
  // stakes text for the blinds.
  return fmt::format(
      R"({{"name":"{}","game":"texas_holdem","stakes":"1/3 live","max_players":6,"effective_stack_bb":100,"default_open_size_bb":3{}}})",
      name, rest);
}

// ---------------------------------------------------------------------------
// Ids and terminal-safe text.

TEST(ProfileIdTest, RuleAndOneMessage) {
  // Forty-eight characters is the longest id accepted; the 49 in the list below is the first
  // length refused. A hyphen may end an id but not start one.
  for (std::string ok : std::vector<std::string>{"a", "0", "default_1_3_live", "a-", std::string(48, 'x')})
    EXPECT_TRUE(ProfileId::create(ok)) << ok;
  // The empty string, a bad first character, an upper-case letter, a dot, a non-ASCII letter and
  // an overlong id all give the same message, so callers cannot tell from the text which part of
  // the rule failed.
  for (std::string bad : std::vector<std::string>{"", "-a", "_a", "A1", "nit.old", "café", std::string(49, 'x')}) {
    auto r = ProfileId::create(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), kIdRule);
  }
}

TEST(ProfileIdTest, LegacyIdsFromNames) {
  struct Case {
    std::string name, id;
  };
  // ASCII letters are lowered, a run of other characters becomes a single underscore, and none is
  // left at either end. "  Tight-Aggressive  Tara!" therefore gives tight_aggressive_tara, with
  // the hyphen replaced as well. Accented letters are not transliterated: the e with diaeresis
  // counts as a separator, so that name becomes "zo".
  for (const auto& c : std::vector<Case>{{"Nora", "nora"},
                                         {"  Tight-Aggressive  Tara!", "tight_aggressive_tara"},
                                         {"Zo\u00eb", "zo"},
                                         {"\u00dcnal", "nal"},
                                         {"R2 D2", "r2_d2"},
                                         {std::string(48, 'a'), std::string(48, 'a')}}) {
    auto id = legacy_profile_id(c.name);
    ASSERT_TRUE(id) << c.name;
    EXPECT_EQ(id->str(), c.id);
  }
  // The first two names leave no usable character. The third has 49 letters and is refused rather
  // than cut to 48, as cutting could give two long names the same id.
  for (std::string bad : std::vector<std::string>{"???", "\u5f20\u4f1f", std::string(49, 'b')}) {
    auto r = legacy_profile_id(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "legacy profile name cannot form a canonical profile id");
    // The outer message is about the name, and the id rule is carried below it as the one cause.
    EXPECT_EQ(r.error().causes(), std::vector<std::string>{kIdRule});
  }
}

TEST(ProfileIdTest, CandidateIdsFromFileNames) {
  // The id is the file name without its last extension and gets no normalising, so "Nit" is
  // refused here even though a legacy name "Nit" would be lowered.
  EXPECT_EQ(candidate_profile_id("tables/nit.json")->str(), "nit");
  EXPECT_FALSE(candidate_profile_id("tables/Nit.json"));
  // Just the last extension is removed. The stem is "a.b", and a dot is not allowed in an id.
  EXPECT_FALSE(candidate_profile_id("players/a.b.json"));
  EXPECT_FALSE(candidate_profile_id("players/x.."));
  EXPECT_FALSE(candidate_profile_id("players/"));
}

TEST(TerminalTextTest, RulesInOrder) {
  struct Case {
    std::string value, label;
    size_t max;
    bool allow_empty;
    std::string error;  // empty: passes
  };
  std::string e_marks;
  // Each letter carries four combining marks, so 24 of them make 120 scalars but just 24 columns.
  // The width rule passes and the separate limit on scalars has to catch it.
  for (int i = 0; i < 24; ++i) e_marks += "e\u0301\u0302\u0303\u0304";
  std::string cjk12, cjk13;
  // Each of these characters is two columns wide: 12 fill the 24 allowed and the thirteenth brings
  // the total to 26.
  for (int i = 0; i < 12; ++i) cjk12 += "\u5f20";
  cjk13 = cjk12 + "\u5f20";
  std::string family12;
  // A family is four emoji and three joiners, seven scalars in all. Twelve make 84 scalars, which
  // the scalar limit lets through, unlike the 120 above.
  for (int i = 0; i < 12; ++i) family12 += "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
  // The cases also fix which rule wins when two apply: a leading tab is both outer whitespace and
  // a control character, and it is reported as whitespace. A tab inside the name gets the
  // control-character message.
  const std::vector<Case> cases{
      {"", "player name", 24, false, "player name cannot be empty"},
      {"", "player notes", 96, true, ""},
      {" Nora", "player name", 24, false, "player name cannot have leading or trailing whitespace"},
      {"Nora ", "player name", 24, false, "player name cannot have leading or trailing whitespace"},
      {"\tNora", "player name", 24, false, "player name cannot have leading or trailing whitespace"},
      {"No\tra", "player name", 24, false, "player name contains a forbidden control or bidi character"},
      {"No\u202era", "player name", 24, false, "player name contains a forbidden control or bidi character"},
      {"No\u00a0ra", "player name", 24, false, "player name contains unsupported whitespace"},
      {"Mr Nora", "player name", 24, false, ""},
      {std::string(96, 'n'), "player notes", 96, true, ""},
      {std::string(97, 'n'), "player notes", 96, true, "player notes exceeds 96 terminal columns"},
      {cjk12, "player name", 24, false, ""},
      {cjk13, "player name", 24, false, "player name exceeds 24 terminal columns"},
      // A joined emoji family is one grapheme drawn in two columns.
      {family12, "player name", 24, false, ""},
      {family12 + "x", "player name", 24, false, "player name exceeds 24 terminal columns"},
      {e_marks, "player name", 24, false, "player name exceeds the scalar safety limit"},
  };
  for (const auto& c : cases) {
    auto r = validate_terminal_text(c.value, c.label, c.max, c.allow_empty);
    // The streamed text is evaluated only when EXPECT_TRUE fails, so r.error() is not read on a
    // successful result.
    if (c.error.empty())
      EXPECT_TRUE(r) << c.value << ": " << r.error().message();
    else
      EXPECT_EQ(r ? std::string("passed") : r.error().message(), c.error) << c.value;
  }
}

TEST(TerminalTextTest, SafeErrorAndSafePath) {
  // Context wraps the root cause, and the safe text holds the outer message alone. The newline and
  // the tab each turn into a space.
  Error chained = Error("root\tcause").context("outer\nmessage\t!");
  EXPECT_EQ(safe_error(chained), "outer message !");
  // Replacement goes character by character with no collapsing, so two newlines leave two spaces.
  EXPECT_EQ(safe_error(Error("two\n\nbreaks")), "two  breaks");
  // Paths get a visible "?" where errors get a space, since a space is a legal character in a path
  // and would hide the change.
  EXPECT_EQ(safe_path("dir/a\tb.json"), "dir/a?b.json");
  EXPECT_EQ(safe_path("dir/a b.json"), "dir/a b.json");
  // A byte that is not valid UTF-8 becomes U+FFFD rather than "?", so undecodable bytes can be
  // told apart from control and bidi characters.
  EXPECT_EQ(safe_path(std::string("dir/a\xff.json")), "dir/a\ufffd.json");
  EXPECT_EQ(safe_path("dir/a\u202eb"), "dir/a?b");
}

// ---------------------------------------------------------------------------
// Decoding: one broken file per rule, each with its exact message.

TEST(DecodeTest, BrokenFilesGiveTheirMessages) {
  TempDir tmp;
  // `require_match` turns on the check that the file name equals the canonical id. It is set for
  // home.json alone, whose id is home_game; the other files can then be named after the rule they
  // break.
  struct Case {
    std::string file, text;
    bool require_match;
    std::string message;  // {path} stands for the file's safe path
  };
  // Some files break two rules to fix the order of the checks. kind5.json has a bad kind and a bad
  // version and gets the kind message; v2.json has no payload but fails on its version, so the
  // header is judged first. An integer version such as 2 is called unsupported, while 1.0, -1 and
  // "1" get "must be 1".
  const std::vector<Case> cases{
      {"empty.json", "", false, "failed to parse poker profile {path}: "},
      {"array.json", "[1]", false, "poker profile {path} must be a JSON object"},
      {"string.json", "\"x\"", false, "poker profile {path} must be a JSON object"},
      {"kind_only.json", legacy_table("T", R"(,"kind":"table")"), false,
       "poker profile {path} must include both kind and schema_version when either header is present"},
      {"version_only.json", legacy_table("T", R"(,"schema_version":1)"), false,
       "poker profile {path} must include both kind and schema_version when either header is present"},
      {"v2.json", R"({"kind":"table","schema_version":2})", false,
       "poker profile {path} uses unsupported schema_version 2; supported version is 1"},
      {"v1_0.json", R"({"kind":"table","schema_version":1.0})", false, "poker profile {path} schema_version must be 1"},
      {"vneg.json", R"({"kind":"table","schema_version":-1})", false, "poker profile {path} schema_version must be 1"},
      {"vstr.json", R"({"kind":"table","schema_version":"1"})", false, "poker profile {path} schema_version must be 1"},
      {"kind5.json", R"({"kind":5,"schema_version":"x"})", false, "poker profile {path} kind must be table or player"},
      {"kindx.json", R"({"kind":"deck","schema_version":1})", false, "poker profile {path} kind must be table or player"},
      {"top_extra.json", table_json("home", "", R"("version":1,)"), false,
       "invalid table profile {path}: unknown field `version`, expected one of `kind`, `schema_version`, `id`, "
       "`profile`"},
      {"inner_extra.json", table_json("home", R"("seats":9,)"), false,
       "invalid table profile {path}: unknown field `seats`, expected one of `name`, `game`, `stakes`, "
       "`max_players`, `small_blind`, `big_blind`, `ante`, `effective_stack_bb`, `default_open_size_bb`, "
       "`enabled_modes`, `players`"},
      {"bad_id.json", table_json("Home"), false, "invalid table profile {path}: " + kIdRule},
      {"ante_null.json", table_json("home", R"("ante":null,)"), false,
       "invalid table profile {path}: invalid type: null, expected u32"},
      {"seats300.json", replace_all(table_json(), "\"max_players\":6", "\"max_players\":300"), false,
       "invalid table profile {path}: invalid value: integer `300`, expected u8"},
      {"seats6_0.json", replace_all(table_json(), "\"max_players\":6", "\"max_players\":6.0"), false,
       "invalid table profile {path}: invalid type: floating point `6.0`, expected u8"},
      {"mode.json", replace_all(table_json(), "\"pot_odds\"", "\"bluffing\""), false,
       "invalid table profile {path}: unknown variant `bluffing`, expected one of `pot_odds`, `preflop_decision`, "
       "`board_texture`, `outs`, `range_read`, `exploit_decision`, `street_by_street`"},
      {"no_game.json", replace_all(table_json(), "\"game\":\"texas_holdem\",", ""), false,
       "invalid table profile {path}: missing field `game`"},
      // Keys are examined in byte order: `ante` is reported before the unknown `zzz`.
      {"order.json", table_json("home", R"("zzz":1,"ante":"x",)"), false,
       "invalid table profile {path}: invalid type: string \"x\", expected u32"},
      {"source.json", replace_all(table_json(), "\"source\":\"inline\"", "\"source\":\"web\""), false,
       "invalid table profile {path}: unknown variant `web`, expected `catalog` or `inline`"},
      {"notes_null.json", player_json("nora", "Nora", R"(,"notes":null)"), false,
       "invalid player profile {path}: invalid type: null, expected a string"},
      {"empty_name.json", player_json("nora", ""), false, "player name cannot be empty"},
      {"dup_binding.json",
       replace_all(table_json(), R"("players":[)", R"("players":[{"source":"catalog","id":"max"},)"), false,
       "table player bindings contain a duplicate canonical id"},
      {"no_players.json",
       replace_all(table_json(), R"([{"source":"inline","id":"max","profile":{"name":"Max","archetype":"maniac"}}])",
                   "[]"),
       false, "table must include at least one player"},
      {"home.json", table_json("home_game"), true, "poker profile {path} filename must match its canonical id"},
      {"neither.json", R"({"name":"Nora","id":"nora"})", false,
       "poker profile {path} is neither an unambiguous legacy table nor player profile"},
      {"empty_obj.json", "{}", false, "poker profile {path} is neither an unambiguous legacy table nor player profile"},
      {"legacy_both.json", legacy_table("T", R"(,"archetype":"nit")"), false,
       "invalid legacy table profile {path}: unknown field `archetype`, expected one of `name`, `game`, `stakes`, "
       "`max_players`, `small_blind`, `big_blind`, `ante`, `effective_stack_bb`, `default_open_size_bb`, "
       "`enabled_modes`, `players`"},
      {"legacy_notes.json", R"({"name":"Nora","notes":null})", false,
       "invalid legacy player profile {path}: invalid type: null, expected a string"},
      {"legacy_sb.json", legacy_table("T", R"(,"small_blind":1,"players":[{"name":"Bob"}])"), false,
       "legacy table profile {path} must define both small_blind and big_blind"},
      {"legacy_stakes.json",
       replace_all(legacy_table("T", R"(,"players":[{"name":"Bob"}])"), "1/3 live", "live 1/3"), false,
       "legacy table profile {path} needs explicit blinds or a stakes prefix like 1/3"},
      {"legacy_noplayers.json", legacy_table("T", ""), false, "table must include at least one player"},
      {"legacy_bob.json", legacy_table("T", R"(,"players":[{"name":"Bob"},{"name":"bob"}])"), false,
       "table player bindings contain a duplicate canonical id"},
      {"legacy_noid.json", R"({"name":"???"})", false, "legacy profile name cannot form a canonical profile id"},
      // Records that are not objects, at each level.
      {"payload5.json", R"({"kind":"table","schema_version":1,"id":"home","profile":5})", false,
       "invalid table profile {path}: invalid type: integer `5`, expected struct TablePayload"},
      {"tendencies_list.json", player_json("nora", "Nora", R"(,"tendencies":[])"), false,
       "invalid player profile {path}: invalid type: a sequence, expected struct TendenciesPayload"},
      {"binding5.json", replace_all(table_json(), R"("players":[)", R"("players":[5,)"), false,
       "invalid table profile {path}: invalid type: integer `5`, expected internally tagged enum PlayerBinding"},
      {"legacy_player_text.json", legacy_table("T", R"(,"players":["Bob"])"), false,
       "invalid legacy table profile {path}: invalid type: string \"Bob\", expected struct LegacyPlayerPayload"},
      // Unknown keys: two allowed names read "`a` or `b`"; a key before a bad value in byte order wins.
      {"binding_extra.json",
       replace_all(table_json(), R"("players":[)", R"("players":[{"source":"catalog","id":"nora","profile":{}},)"),
       false, "invalid table profile {path}: unknown field `profile`, expected `source` or `id`"},
      {"tendency_extra.json", player_json("nora", "Nora", R"(,"tendencies":{"tilt":0.5})"), false,
       "invalid player profile {path}: unknown field `tilt`, expected one of `vpip`, `pfr`, `three_bet`, "
       "`limp_frequency`, `call_vs_raise`, `fold_to_three_bet`, `cbet_flop`, `fold_to_cbet`, `turn_barrel`, "
       "`river_bluff`, `showdown_looseness`"},
      {"unknown_first.json", table_json("home", R"("aaa":1,"ante":"x",)"), false,
       "invalid table profile {path}: unknown field `aaa`, expected one of `name`, `game`, `stakes`, "
       "`max_players`, `small_blind`, `big_blind`, `ante`, `effective_stack_bb`, `default_open_size_bb`, "
       "`enabled_modes`, `players`"},
      {"legacy_player_extra.json", legacy_table("T", R"(,"players":[{"name":"Bob","seat":1}])"), false,
       "invalid legacy table profile {path}: unknown field `seat`, expected one of `name`, `archetype`, "
       "`tendencies`, `notes`"},
      {"legacy_lone_extra.json", R"({"name":"Nora","archetype":"nit","seat":1})", false,
       "invalid legacy player profile {path}: unknown field `seat`, expected one of `name`, `archetype`, "
       "`tendencies`, `notes`"},
      // Missing keys come after every present key, in the record's own field order.
      {"bad_then_missing.json",
       replace_all(replace_all(table_json(), "\"game\":\"texas_holdem\",", ""), "\"stakes\":\"1/2\"", "\"stakes\":5"),
       false, "invalid table profile {path}: invalid type: integer `5`, expected a string"},
      {"missing_order.json",
       replace_all(replace_all(table_json(), "\"stakes\":\"1/2\",", ""), "\"max_players\":6,", ""), false,
       "invalid table profile {path}: missing field `stakes`"},
      {"no_name.json", R"({"kind":"player","schema_version":1,"id":"nora","profile":{"notes":"x"}})", false,
       "invalid player profile {path}: missing field `name`"},
      {"no_id.json", R"({"kind":"player","schema_version":1,"profile":{"name":"Nora"}})", false,
       "invalid player profile {path}: missing field `id`"},
      {"binding_nosource.json", replace_all(table_json(), R"("players":[)", R"("players":[{"id":"nora","zzz":1},)"),
       false, "invalid table profile {path}: missing field `source`"},
      {"binding_noid.json", replace_all(table_json(), R"("players":[)", R"("players":[{"source":"catalog"},)"),
       false, "invalid table profile {path}: missing field `id`"},
      {"binding_noprofile.json", replace_all(table_json(), R"("players":[)", R"("players":[{"source":"inline","id":"x"},)"),
       false, "invalid table profile {path}: missing field `profile`"},
      // Values of the wrong type or range.
      {"id5.json", R"({"kind":"player","schema_version":1,"id":5,"profile":{"name":"Nora"}})", false,
       "invalid player profile {path}: invalid type: integer `5`, expected a string"},
      {"stack_neg.json", replace_all(table_json(), "\"effective_stack_bb\":100", "\"effective_stack_bb\":-1"), false,
       "invalid table profile {path}: invalid value: integer `-1`, expected u16"},
      {"open_text.json", replace_all(table_json(), "\"default_open_size_bb\":3.0", "\"default_open_size_bb\":\"3\""),
       false, "invalid table profile {path}: invalid type: string \"3\", expected f64"},
      {"open_big.json",
       replace_all(table_json(), "\"default_open_size_bb\":3.0", "\"default_open_size_bb\":100000000000000000000"),
       false, "invalid table profile {path}: invalid type: integer `100000000000000000000`, expected f64"},
      {"seats_big.json", replace_all(table_json(), "\"max_players\":6", "\"max_players\":100000000000000000000"),
       false, "invalid table profile {path}: invalid value: integer `100000000000000000000`, expected u8"},
      {"tendency_text.json", player_json("nora", "Nora", R"(,"tendencies":{"vpip":"high"})"), false,
       "invalid player profile {path}: invalid type: string \"high\", expected f64"},
      {"modes_text.json", replace_all(table_json(), R"(["pot_odds"])", R"("pot_odds")"), false,
       "invalid table profile {path}: invalid type: string \"pot_odds\", expected a sequence"},
      {"players_map.json",
       replace_all(table_json(), R"([{"source":"inline","id":"max","profile":{"name":"Max","archetype":"maniac"}}])",
                   "{}"),
       false, "invalid table profile {path}: invalid type: a map, expected a sequence"},
      // Names of a closed set: only a string names one.
      {"archetype.json", player_json("nora", "Nora", R"(,"archetype":"shark")"), false,
       "invalid player profile {path}: unknown variant `shark`, expected one of `nit`, `tight_aggressive`, "
       "`loose_aggressive`, `loose_passive`, `calling_station`, `maniac`, `fit_or_fold`, `sticky_reg`, "
       "`splashy_home_game`, `short_stack_gambler`"},
      {"archetype_map.json", player_json("nora", "Nora", R"(,"archetype":{"nit":null})"), false,
       "invalid player profile {path}: invalid type: a map, expected enum PlayerArchetype"},
      {"mode_map.json", replace_all(table_json(), R"(["pot_odds"])", R"([{"pot_odds":null}])"), false,
       "invalid table profile {path}: invalid type: a map, expected enum PokerMode"},
      {"source5.json", replace_all(table_json(), "\"source\":\"inline\"", "\"source\":5"), false,
       "invalid table profile {path}: invalid type: integer `5`, expected enum PlayerBinding"},
  };
  for (const auto& c : cases) {
    fs::path path = tmp.path / c.file;
    write_file(path, c.text);
    auto r = decode_profile(path, c.require_match);
    // Asserted because error() is read next. One file that decodes by mistake therefore ends the
    // test, and the file name in the output tells which.
    ASSERT_FALSE(r) << c.file;
    // The scratch directory differs between runs, so the path is filled in now. It goes through
    // safe_path because the messages show paths in that form.
    std::string want = replace_all(c.message, "{path}", safe_path(path));
    // This message ends with the JSON parser's own wording, so just the part before it is
    // compared.
    if (c.file == "empty.json")
      EXPECT_THAT(r.error().message(), ::testing::StartsWith(want));
    else
      EXPECT_EQ(r.error().message(), want) << c.file;
  }
  auto missing = decode_profile(tmp.path / "missing.json", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to read poker profile " + safe_path(tmp.path / "missing.json"));
  // The reason for the failed read travels as a cause and is not part of the message, which keeps
  // the message free of system wording.
  EXPECT_FALSE(missing.error().causes().empty());
  // The byte 0xEB followed by a quote is not valid UTF-8. The file is refused as unreadable,
  // before its JSON shape is considered.
  write_file(tmp.path / "latin1.json", "{\"name\":\"Zo\xeb\"}");
  auto latin = decode_profile(tmp.path / "latin1.json", false);
  ASSERT_FALSE(latin);
  EXPECT_THAT(latin.error().message(), ::testing::StartsWith("failed to read poker profile"));
}

TEST(DecodeTest, CanonicalTextRoundTrips) {
  TempDir tmp;
  // No ante, a whole-number open size, a tendency given as null, the last of a repeated name.
  std::string text = replace_all(table_json("home"), R"("profile":{"name":"Max","archetype":"maniac"})",
                                 R"("profile":{"name":"Mux","name":"Max","tendencies":{"vpip":0.5,"pfr":null}})");
  // A whole number is accepted where a floating-point value is expected, and it comes back as 4.0
  // in the canonical text. The reverse does not hold: 6.0 for max_players is an error in the cases
  // above.
  text = replace_all(text, "\"default_open_size_bb\":3.0", "\"default_open_size_bb\":4");
  write_file(tmp.path / "home.json", text);
  auto decoded = decode_profile(tmp.path / "home.json", true);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->source_format, SourceFormat::v1);
  std::string canonical = *decoded->canonical_json();
  // The input has no ante, so the default of 0 is written out. Canonical text spells out defaults,
  // so a later change to them would not alter a stored file.
  EXPECT_THAT(canonical, HasSubstr("\n    \"ante\": 0,\n"));
  EXPECT_THAT(canonical, HasSubstr("\n    \"default_open_size_bb\": 4.0,\n"));
  EXPECT_THAT(canonical, HasSubstr("\"name\": \"Max\",\n          \"archetype\": \"loose_passive\""));
  // The given 0.5 is kept, while the null falls back to the archetype's own value. No archetype
  // was named, so the 0.08 comes from loose_passive.
  EXPECT_THAT(canonical, HasSubstr("\"vpip\": 0.5,\n            \"pfr\": 0.08,"));
  EXPECT_EQ(canonical.substr(0, 20), "{\n  \"kind\": \"table\",");
  EXPECT_EQ(canonical.back(), '\n');
  // Together with the line above, this asks for exactly one newline at the end.
  EXPECT_NE(canonical[canonical.size() - 2], '\n');

  write_file(tmp.path / "again.json", canonical);
  // The name check is off because the file is again.json while its id is home.
  auto again = decode_profile(tmp.path / "again.json", false);
  ASSERT_TRUE(again);
  // Canonical text must decode to itself. If it changed on a second pass, a file written by an
  // import or migration would no longer count as canonical.
  EXPECT_EQ(*again->canonical_json(), canonical);

  // A player with {} tendencies and no archetype gets every loose_passive value; empty notes are left out.
  write_file(tmp.path / "p.json", player_json("pat", "Pat", R"(,"tendencies":{},"notes":"")"));
  auto player = decode_profile(tmp.path / "p.json", false);
  ASSERT_TRUE(player);
  std::string ptext = *player->canonical_json();
  EXPECT_THAT(ptext, HasSubstr("\"archetype\": \"loose_passive\""));
  // The line break straight after 0.72, with no comma, shows that showdown_looseness closes the
  // tendencies object.
  EXPECT_THAT(ptext, HasSubstr("\"showdown_looseness\": 0.72\n"));
  EXPECT_THAT(ptext, ::testing::Not(HasSubstr("notes")));
}

TEST(DecodeTest, LegacyShapes) {
  TempDir tmp;
  write_file(tmp.path / "whatever.json", replace_all(legacy_table("Friday Night 1/2", R"(,"players":[{"name":"Bob"}])"),
                                               "1/3 live", "1/2 live"));
  // The name check is requested and still passes, although the file is whatever.json and the id
  // friday_night_1_2. A legacy file has no id of its own to match, as the id is made from its
  // name.
  auto table = decode_profile(tmp.path / "whatever.json", true);
  ASSERT_TRUE(table) << table.error().message();
  EXPECT_EQ(table->source_format, SourceFormat::legacy);
  EXPECT_EQ(table->id().str(), "friday_night_1_2");
  const auto& t = std::get<TableEnvelope>(table->canonical).profile;
  // Taken from the "1/2" at the start of the stakes text, because the file gives no explicit
  // blinds.
  EXPECT_EQ(t.small_blind, 1u);
  EXPECT_EQ(t.big_blind, 2u);
  EXPECT_EQ(t.enabled_modes, poker::default_enabled_modes());
  ASSERT_EQ(t.players.size(), 1u);
  EXPECT_EQ(t.players[0].source, PlayerBinding::Source::inline_profile);
  EXPECT_EQ(t.players[0].id.str(), "bob");
  // The inline player is stored with its resolved values spelled out, not as the bare name given
  // in the file.
  EXPECT_EQ(*t.players[0].profile, explicit_payload(*t.players[0].profile->resolve()));

  // Explicit blinds win over the stakes label; an explicit mode list is kept; null modes mean the defaults.
  write_file(tmp.path / "b.json", replace_all(legacy_table("B", R"(,"small_blind":5,"big_blind":10,"enabled_modes":["outs"],"players":[{"name":"Bob"}])"),
                                        "1/3 live", "NL100"));
  auto b = decode_profile(tmp.path / "b.json", false);
  ASSERT_TRUE(b) << b.error().message();
  // "NL100" has no readable blinds, so this value can only have come from the explicit fields.
  EXPECT_EQ(std::get<TableEnvelope>(b->canonical).profile.big_blind, 10u);
  EXPECT_EQ(std::get<TableEnvelope>(b->canonical).profile.enabled_modes, std::vector{poker::PokerMode::outs});
  write_file(tmp.path / "c.json", legacy_table("C", R"(,"enabled_modes":null,"players":[{"name":"Bob"}])"));
  auto c = decode_profile(tmp.path / "c.json", false);
  ASSERT_TRUE(c);
  EXPECT_EQ(std::get<TableEnvelope>(c->canonical).profile.enabled_modes, poker::default_enabled_modes());

  // A lone name is a loose_passive player.
  write_file(tmp.path / "n.json", R"({"name":"Nora Lee"})");
  auto n = decode_profile(tmp.path / "n.json", false);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->id().str(), "nora_lee");
  auto resolved = *std::get<PlayerEnvelope>(n->canonical).profile.resolve();
  // Compared after resolve(), which fills what the payload leaves out. The tendencies must then
  // equal the archetype's table as a whole.
  EXPECT_EQ(resolved.archetype, poker::PlayerArchetype::loose_passive);
  EXPECT_EQ(resolved.tendencies, poker::archetype_tendencies(poker::PlayerArchetype::loose_passive));
}

TEST(DecodeTest, StakesBlinds) {
  using P = std::optional<std::pair<uint32_t, uint32_t>>;
  // The extra parentheses keep the preprocessor from splitting the braced value at its commas.
  EXPECT_EQ(parse_legacy_stakes_blinds("1/3 live"), (P{{1, 3}}));
  EXPECT_EQ(parse_legacy_stakes_blinds("2/5"), (P{{2, 5}}));
  EXPECT_EQ(parse_legacy_stakes_blinds("+2/+5"), (P{{2, 5}}));
  // Beyond malformed text this covers the numeric rules: the small blind must be above zero and
  // below the big blind, so 3/3, 0/2 and 5/2 fail. 4294967296 is one more than a uint32_t can
  // hold, and it is refused rather than wrapped to 0.
  for (std::string bad : std::vector<std::string>{"1 / 3", "$1/$3", "3/3", "0/2", "5/2", "NL100", "", "1/4294967296", "1/"})
    EXPECT_EQ(parse_legacy_stakes_blinds(bad), std::nullopt) << bad;
}

// ---------------------------------------------------------------------------
// Catalog.

std::vector<std::string> diag_messages(const PokerCatalog& c) {
  std::vector<std::string> out;
  for (const auto& d : c.diagnostics) out.push_back(d.message);
  return out;
}

TEST(CatalogTest, EmptyOrMissingHoldsOnlyTheBuiltIn) {
  TempDir tmp;
  // A catalog directory that does not exist is treated like an empty one and is not an error, so a
  // new user can play before anything is installed.
  for (const fs::path& dir : {tmp.path / "none", tmp.path}) {
    auto c = load_catalog(dir);
    ASSERT_EQ(c.tables.size(), 1u);
    EXPECT_EQ(c.tables[0].path, fs::path("<builtin>"));
    EXPECT_EQ(c.tables[0].id->str(), "default_1_3_live");
    EXPECT_EQ(c.tables[0].status, ProfileStatus::ready);
    EXPECT_EQ(c.tables[0].table, poker::builtin_default_table());
    EXPECT_TRUE(c.players.empty());
    EXPECT_TRUE(c.diagnostics.empty());
    // The count covers installed files. The built-in table has no file behind it and adds nothing.
    EXPECT_EQ(*validate_catalog(dir), 0u);
  }
}

TEST(CatalogTest, FileSelectionOrderAndDirectoryProblems) {
  TempDir tmp;
  write_file(tmp.path / "players/notes.txt", "x");
  // Not loaded: the extension match is case-sensitive, which is why two players are expected below
  // and not three.
  write_file(tmp.path / "players/NORA.JSON", player_json("nora", "Nora"));
  write_file(tmp.path / "players/b.json", player_json("b", "Bea"));
  write_file(tmp.path / "players/B.json", player_json("B", "Bob"));
  // A plain file stands where the tables directory should be. That gives a diagnostic of its own
  // and does not stop the players from loading.
  write_file(tmp.path / "tables", "not a directory");
  auto c = load_catalog(tmp.path);
  ASSERT_EQ(c.players.size(), 2u);
  // Entries are sorted by byte value, so "B" comes before "b".
  EXPECT_EQ(c.players[0].path.filename(), "B.json");
  EXPECT_EQ(c.players[0].status, ProfileStatus::invalid);
  EXPECT_FALSE(c.players[0].id);  // "B" is no candidate id
  EXPECT_EQ(c.players[1].label, "Bea");
  ASSERT_EQ(c.diagnostics.size(), 2u);
  EXPECT_EQ(c.diagnostics[0].path, tmp.path / "tables");
  EXPECT_EQ(c.diagnostics[0].message, "failed to read profile directory: Not a directory (os error 20)");
  EXPECT_EQ(c.diagnostics[1].path, tmp.path / "players/B.json");
}

TEST(CatalogTest, InstalledDefaultReplacesTheBuiltIn) {
  TempDir tmp;
  // The broken file still displaces the built-in table. Its contents give no id, so the id comes
  // from the file name, and the user sees the fault instead of a silent fallback.
  write_file(tmp.path / "tables/default_1_3_live.json", "{broken");
  auto c = load_catalog(tmp.path);
  ASSERT_EQ(c.tables.size(), 1u);
  EXPECT_EQ(c.tables[0].label, "Invalid table");
  EXPECT_EQ(c.tables[0].id->str(), "default_1_3_live");
  EXPECT_EQ(c.tables[0].status, ProfileStatus::invalid);

  // The built-in table is listed in an empty catalog, but this lookup finds installed files only,
  // so the same id is reported as not found.
  auto r = load_catalog(tmp.path / "none").resolve_installed_table("default_1_3_live");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "poker table id default_1_3_live was not found in " +
                                     safe_path(tmp.path / "none" / "tables"));
  // The id is checked against the rule before the lookup, so a malformed id gets the rule text and
  // not "not found".
  EXPECT_EQ(load_catalog(tmp.path).resolve_installed_table("Bad Id").error().message(), kIdRule);
  EXPECT_THAT(c.resolve_installed_table("default_1_3_live").error().message(),
              HasSubstr("poker table default_1_3_live at "));
}

TEST(CatalogTest, DuplicatesAndBindings) {
  TempDir tmp;
  // Display names differing in ASCII case collide; in non-ASCII case they do not.
  write_file(tmp.path / "players/nora.json", player_json("nora", "Nora"));
  // The ids differ and so do the file names. The clash is in the display names, which are compared
  // without regard to ASCII case.
  write_file(tmp.path / "players/nora2.json", player_json("nora2", "NORA"));
  write_file(tmp.path / "players/emile.json", player_json("emile", "\u00c9mile"));
  write_file(tmp.path / "players/emile2.json", player_json("emile2", "\u00e9mile"));
  // Two legacy files whose stems normalise alike.
  write_file(tmp.path / "players/Big Nit.json", R"({"name":"Bigger"})");
  // "Big Nit" and "big-nit" both reduce to big_nit. The names inside the files differ, so the
  // collision comes from the stems alone.
  write_file(tmp.path / "players/big-nit.json", R"({"name":"Biggest"})");
  // The binding points at a player file that exists but is invalid because of its duplicate name,
  // so the fault has to spread to the table.
  write_file(tmp.path / "tables/t.json",
       replace_all(table_json("t"), R"({"source":"inline","id":"max","profile":{"name":"Max","archetype":"maniac"}})",
                   R"({"source":"catalog","id":"nora"})"));
  // This player id has no file at all. The table is renamed too, which keeps its display name
  // apart from that of the other table.
  write_file(tmp.path / "tables/u.json",
       replace_all(replace_all(table_json("u"), R"({"source":"inline","id":"max","profile":{"name":"Max","archetype":"maniac"}})",
                   R"({"source":"catalog","id":"ghost"})"), "Home Game", "Other"));
  auto c = load_catalog(tmp.path);
  std::map<std::string, const PokerCatalogPlayerEntry*> by_file;
  // Indexed by file name so that the checks do not depend on list position. The pointers refer
  // into c.players and stay valid because `c` is not changed afterwards.
  for (const auto& e : c.players) by_file[e.path.filename().string()] = &e;
  EXPECT_EQ(by_file["nora.json"]->error, "duplicate player display name");
  EXPECT_EQ(by_file["nora2.json"]->status, ProfileStatus::invalid);
  EXPECT_EQ(by_file["emile.json"]->status, ProfileStatus::ready);
  EXPECT_EQ(by_file["Big Nit.json"]->error, "normalized legacy filename collision");
  EXPECT_EQ(by_file["big-nit.json"]->status, ProfileStatus::invalid);
  // A legacy entry keeps the id made from its name, "Bigger", even when its file is rejected over
  // the stem.
  EXPECT_EQ(by_file["Big Nit.json"]->id->str(), "bigger");

  // The built-in table takes slot 0, since no default table is installed here; t.json and u.json
  // follow in slots 1 and 2.
  ASSERT_EQ(c.tables.size(), 3u);
  EXPECT_EQ(c.tables[1].error,
            "table references invalid player id nora at " + safe_path(tmp.path / "players/nora.json") +
                ": duplicate player display name");
  EXPECT_EQ(c.tables[2].error, "table references a missing or duplicate catalog player id ghost");
  // Duplicate diagnostics first (name group, then stem group), then one per invalid entry.
  EXPECT_EQ(diag_messages(c),
            (std::vector<std::string>{"duplicate player display name", "duplicate player display name",
                                      "normalized legacy filename collision", "normalized legacy filename collision",
                                      "normalized legacy filename collision", "normalized legacy filename collision",
                                      "duplicate player display name", "duplicate player display name",
                                      *c.tables[1].error, *c.tables[2].error}));
  // Ten errors come from six bad files: the two duplicate groups add four diagnostics, and the
  // four players and two tables add one each. A file in a duplicate group is thus counted twice.
  auto v = validate_catalog(tmp.path);
  ASSERT_FALSE(v);
  EXPECT_THAT(v.error().message(), ::testing::StartsWith("poker catalog validation found 10 error(s):\n" +
                                                         safe_path(tmp.path / "players/nora.json") +
                                                         ": duplicate player display name\n"));
}

TEST(CatalogTest, CorruptFileJoinsAnIdGroup) {
  TempDir tmp;
  write_file(tmp.path / "players/nora.json", "{");
  // The legacy name "Nora" gives the id nora, the same id the corrupt nora.json takes from its
  // file name. Both must be flagged, since nobody can tell which one a table means.
  write_file(tmp.path / "players/old.json", R"({"name":"Nora"})");
  write_file(tmp.path / "tables/p.json", player_json("p", "Pia"));
  auto c = load_catalog(tmp.path);
  ASSERT_EQ(c.players.size(), 2u);
  // The parse error stays first and the duplicate message is appended after "; ", so the original
  // cause is not lost.
  EXPECT_THAT(*c.players[0].error, ::testing::StartsWith("failed to parse poker profile "));
  EXPECT_THAT(*c.players[0].error, ::testing::EndsWith("; duplicate player profile id"));
  EXPECT_EQ(c.players[1].error, "duplicate player profile id");
  EXPECT_EQ(c.tables[1].label, "Invalid table");
  EXPECT_EQ(c.tables[1].id->str(), "p");
  // The file itself is a valid player. The directory decides what is expected, and the entry keeps
  // its id although it cannot serve as a table.
  EXPECT_EQ(c.tables[1].error, "player profile is installed in the tables directory");

  std::optional<std::string> slot = "a; b";
  // A message already in the slot is not added again, which keeps repeated passes over an entry
  // from growing its text.
  append_diagnostic(slot, "b");
  EXPECT_EQ(slot, "a; b");
  append_diagnostic(slot, "c");
  EXPECT_EQ(slot, "a; b; c");
}

TEST(CatalogTest, ResolveFilesAndValidatePaths) {
  TempDir tmp;
  // "mAX" clashes with the inline player "Max" in the table below. The ids mx and max differ, so
  // only the check on resolved names can find this.
  write_file(tmp.path / "cat/players/mx.json", player_json("mx", "mAX"));
  write_file(tmp.path / "any-name.json",
       replace_all(table_json("home"), R"("players":[)", R"("players":[{"source":"catalog","id":"mx"},)"));
  auto clash = resolve_table_file(tmp.path / "cat", tmp.path / "any-name.json");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message(), "failed to resolve table profile " + safe_path(tmp.path / "any-name.json"));
  // The outer message names the file and the cause holds the reason.
  EXPECT_EQ(clash.error().causes(), std::vector<std::string>{"resolved table contains duplicate player display names"});

  write_file(tmp.path / "ok.json", table_json("home"));
  // ok.json holds a table whose id is home, so a table given by path does not need a file name
  // that matches.
  auto ok = resolve_table_file(tmp.path / "cat", tmp.path / "ok.json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->first.str(), "home");
  EXPECT_EQ(ok->second.players.at(0).name, "Max");
  // The player file decodes well, so the refusal is about its kind and gets a message of its own
  // instead of the wrapped one above.
  EXPECT_EQ(resolve_table_file(tmp.path / "cat", tmp.path / "cat/players/mx.json").error().message(),
            "poker profile " + safe_path(tmp.path / "cat/players/mx.json") + " is a player, not a table");

  EXPECT_EQ(*validate_path(tmp.path / "cat", tmp.path / "cat/players/mx.json"), 1u);
  EXPECT_EQ(*validate_path(tmp.path / "cat", tmp.path / "ok.json"), 1u);
  // The catalog argument does not exist here, yet one file is counted: a directory given as the
  // path is what gets examined.
  EXPECT_EQ(*validate_path(tmp.path / "elsewhere", tmp.path / "cat/players"), 1u);
  // With no path the catalog itself is validated, and a missing catalog counts zero files. A path
  // that was named but does not exist is an error instead, as the next check shows.
  EXPECT_EQ(*validate_path(tmp.path / "elsewhere", std::nullopt), 0u);
  EXPECT_EQ(validate_path(tmp.path / "cat", tmp.path / "nope").error().message(),
            "poker profile path " + safe_path(tmp.path / "nope") + " does not exist");
}

// ---------------------------------------------------------------------------
// Private writes.

TEST(WriteTest, InitializeWritesPrivateCanonicalFilesOnce) {
  TempDir tmp;
  fs::path cat = tmp.path / "data/poker";
  auto first = initialize(cat);
  ASSERT_TRUE(first) << first.error().message();
  // Ten players and one table. The players are listed before the table that binds them.
  ASSERT_EQ(first->size(), 11u);
  EXPECT_EQ((*first)[0], cat / "players/nora.json");
  EXPECT_EQ(first->back(), cat / "tables/default_1_3_live.json");
  for (const fs::path& d : {cat, cat / "tables", cat / "players"}) EXPECT_EQ(mode_of(d), 0700u) << d;
  for (const auto& f : *first) {
    EXPECT_EQ(mode_of(f), 0600u) << f;
    // Rewriting a freshly written file in canonical form must change nothing.
    EXPECT_EQ(*canonical_profile_text(f), read_file(f)) << f;  // written canonically
  }
  auto table = decode_profile(cat / "tables/default_1_3_live.json", true);
  std::vector<std::string> bound;
  for (const auto& b : std::get<TableEnvelope>(table->canonical).profile.players) {
    // The starter table refers to the players by id instead of carrying copies, so it depends on
    // the player files written with it.
    EXPECT_EQ(b.source, PlayerBinding::Source::catalog);
    bound.push_back(b.id.str());
  }
  EXPECT_EQ(bound, (std::vector<std::string>{"nora", "tara", "leo", "dave", "cal", "max", "finn", "rina", "sam",
                                             "shorty"}));
  EXPECT_EQ(*validate_catalog(cat), 11u);
  // Slot 0 now has a real path: the installed default has taken the place of the built-in one.
  EXPECT_EQ(load_catalog(cat).tables.at(0).path, cat / "tables/default_1_3_live.json");

  // The text is deliberately not JSON. A second run must leave a user's edited file alone even
  // when it no longer decodes.
  write_file(cat / "players/tara.json", "edited, now invalid");
  fs::remove(cat / "players/leo.json");
  auto second = initialize(cat);
  ASSERT_TRUE(second);
  // Only the missing file is written and reported, so running this again repairs gaps without
  // undoing edits.
  EXPECT_EQ(*second, std::vector<fs::path>{cat / "players/leo.json"});
  EXPECT_EQ(read_file(cat / "players/tara.json"), "edited, now invalid");
  EXPECT_TRUE(initialize(cat)->empty());
}

TEST(WriteTest, AtomicWriteNeverClobbersWithoutReplace) {
  TempDir tmp;
  ::umask(022);
  fs::path target = tmp.path / "out/x.json";
  // The parent directory does not exist yet; the write creates it.
  ASSERT_TRUE(atomic_write(target, "one\n", false));
  // With a umask of 022 an ordinary create would give 0644 for the file and 0755 for the
  // directory. Seeing 0600 and 0700 shows that the modes are set on purpose.
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(tmp.path / "out"), 0700u);
  auto again = atomic_write(target, "two\n", false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            "poker profile " + safe_path(target) + " already exists; use --force to replace it");
  ASSERT_TRUE(atomic_write(target, "two\n", true));
  EXPECT_EQ(read_file(target), "two\n");
  EXPECT_EQ(names_in(tmp.path / "out"), std::vector<std::string>{"x.json"});  // no .tmp left
  // A bare file name has an empty parent path and is refused even with replace on.
  EXPECT_EQ(atomic_write("x.json", "", true).error().message(), "poker profile destination has no parent directory");
}

class ImportTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so the directory that TMPDIR names exists before an import
  // could use it.
  void SetUp() override { fs::create_directories(staging_root); }
  std::vector<std::string> staging_left() { return names_in(staging_root); }
  // Declaration order matters from here down: staging_root and cat are computed from tmp, and
  // tmpdir from staging_root. Destruction runs in reverse, so the environment override ends before
  // the scratch directory goes.
  TempDir tmp;
  fs::path staging_root = tmp.path / "tmp";
  // Points temporary files at a directory of the test's own, so that staging_left() can show
  // whether an import put something there.
  testing::ScopedEnv tmpdir{"TMPDIR", staging_root.string()};
  // Not created here. Tests rely on that to see which directories an import makes and with what
  // modes.
  fs::path cat = tmp.path / "data/poker";
};

TEST_F(ImportTest, InstallsIntoANewCatalogAndRefusesToClobber) {
  write_file(tmp.path / "src/legacy.json", R"({"name":"Nora Lee","archetype":"nit"})");
  auto installed = import(cat, tmp.path / "src/legacy.json", false);
  ASSERT_TRUE(installed) << installed.error().message();
  // The installed name comes from the player's name, not from the source file legacy.json.
  EXPECT_EQ(*installed, cat / "players/nora_lee.json");
  for (const fs::path& d : {cat, cat / "tables", cat / "players"}) EXPECT_EQ(mode_of(d), 0700u);
  EXPECT_EQ(mode_of(*installed), 0600u);
  EXPECT_EQ(load_catalog(cat).players.at(0).status, ProfileStatus::ready);  // written in canonical form

  // The same source is refused a second time, although its contents would be identical; the
  // existing file alone decides.
  auto again = import(cat, tmp.path / "src/legacy.json", false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            "poker profile " + safe_path(*installed) + " already exists; use --force to replace it");

  write_file(tmp.path / "src/legacy.json", R"({"name":"Nora Lee","archetype":"maniac"})");
  ASSERT_TRUE(import(cat, tmp.path / "src/legacy.json", true));
  EXPECT_THAT(read_file(*installed), HasSubstr("\"maniac\""));
  EXPECT_TRUE(staging_left().empty());
}

// The check stages its copy inside the catalog, never in the temporary-files
// directory; a copy a killed import left is swept by the next import, while
// one a live import holds (its lock) stays. A missing data directory is made
// private along with the catalog.
TEST_F(ImportTest, StagingStaysInTheCatalogAndKilledImportsLeaveNothing) {
  write_file(tmp.path / "src/legacy.json", R"({"name":"Nora Lee","archetype":"nit"})");
  // Makes sure the mode checked below belongs to a directory the import created.
  ASSERT_FALSE(fs::exists(tmp.path / "data"));
  // Saved and put back after the import. The fixed value matters, as a stricter umask could make
  // the directory private by itself and hide a missing mode.
  const mode_t old_umask = ::umask(022);
  auto first = import(cat, tmp.path / "src/legacy.json", false);
  ::umask(old_umask);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(mode_of(tmp.path / "data"), 0700u);

  // Imitates what a killed import leaves: a staging directory that nobody holds a lock on.
  write_file(cat / ".staging-import-KILLED/players/x.json", "{}");
  write_file(cat / ".staging-import-LIVEONE/players/y.json", "{}");
  // The lock goes on the directory itself through this descriptor, which must stay open until the
  // import has run, because closing it releases the lock.
  const int live = ::open((cat / ".staging-import-LIVEONE").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  // flock ties the lock to the open file description, so the import's own open of the directory
  // conflicts with it even within one process.
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  // Needs replace, since the first import already installed nora_lee.json. The sweep under test
  // happens as part of this call.
  ASSERT_TRUE(import(cat, tmp.path / "src/legacy.json", true));
  ::close(live);
  // Just the locked directory remains. The killed one is swept, and this import has removed its
  // own staging copy as well.
  EXPECT_EQ(names_in(cat), (std::vector<std::string>{".staging-import-LIVEONE", "players", "tables"}));
  EXPECT_TRUE(staging_left().empty());
}

TEST_F(ImportTest, ProspectiveCatalogMustStayValid) {
  // An installed table already binds a missing player; any import now fails, and the catalog is left alone.
  auto ghost_table = [](std::string_view id, std::string_view name, std::string_view ghost) {
    // Swaps the inline player for a catalog binding and changes the display name, so that the two
    // tables built with it differ in name and the missing players are the only errors.
    return replace_all(
        replace_all(table_json(id), R"({"source":"inline","id":"max","profile":{"name":"Max","archetype":"maniac"}})",
                    fmt::format(R"({{"source":"catalog","id":"{}"}})", ghost)),
        "Home Game", name);
  };
  // Written straight into the catalog, because an import would refuse it. This sets up a fault
  // that was there before the import.
  write_file(cat / "tables/a.json", ghost_table("a", "Table A", "ghost"));
  write_file(tmp.path / "src/b.json", ghost_table("b", "Table B", "ghost2"));
  // Both tables are counted: the check covers the installed files together with the new one, so an
  // old fault blocks an unrelated import.
  auto r = import(cat, tmp.path / "src/b.json", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "prospective poker catalog validation failed with 2 error(s): table references a missing or duplicate "
            "catalog player id ghost; table references a missing or duplicate catalog player id ghost2");
  EXPECT_EQ(names_in(cat / "tables"), std::vector<std::string>{"a.json"});
  // A refused import does not even create the missing players directory, so the catalog is exactly
  // as it was.
  EXPECT_FALSE(fs::exists(cat / "players"));
  EXPECT_TRUE(staging_left().empty());

  // Forcing a replacement is validated with the rest: a fixed table replaces the broken one.
  write_file(tmp.path / "src/a.json", replace_all(table_json("a"), "Home Game", "Table A"));
  // The replacement stands in for the old a.json during the check. If the broken file were still
  // counted, a faulty catalog could not be repaired by importing.
  auto fixed = import(cat, tmp.path / "src/a.json", true);
  ASSERT_TRUE(fixed) << fixed.error().message();
  EXPECT_EQ(*validate_catalog(cat), 1u);
  EXPECT_TRUE(staging_left().empty());
}

TEST_F(ImportTest, MigrateWritesOnceIntoAPrivateDirectory) {
  write_file(tmp.path / "src/any.json", legacy_table("Friday Night 1/2", R"(,"players":[{"name":"Bob"}])"));
  fs::path out = tmp.path / "out";
  ::umask(022);
  auto written = migrate(tmp.path / "src/any.json", out);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, out / "friday_night_1_2.json");
  EXPECT_EQ(mode_of(out), 0700u);  // made by the migration, so private
  EXPECT_EQ(mode_of(*written), 0600u);
  std::string text = read_file(*written);
  // The legacy file gave just a name for the player, so finding this key shows that the resolved
  // tendencies were written out.
  EXPECT_THAT(text, HasSubstr("\"showdown_looseness\""));
  // The name check passes because the output file is named after the canonical id.
  auto decoded = decode_profile(*written, true);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->source_format, SourceFormat::v1);
  EXPECT_EQ(*decoded->canonical_json(), text);
  // Migration takes no replace argument, so a second run into the same directory stops at the
  // existing file.
  auto again = migrate(tmp.path / "src/any.json", out);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            "poker profile " + safe_path(*written) + " already exists; use --force to replace it");
  // The single name shows that the refused second run left no temporary file behind.
  EXPECT_EQ(names_in(out), std::vector<std::string>{"friday_night_1_2.json"});
}

// A folder the user names is theirs: migrating into it leaves its mode alone,
// a shared sticky folder's included. Missing ancestors of a new one keep the
// default mode; only the folder the migration makes is private.
TEST_F(ImportTest, MigrateKeepsTheModeOfAnExistingFolder) {
  write_file(tmp.path / "src/any.json", legacy_table("Friday Night 1/2", R"(,"players":[{"name":"Bob"}])"));
  ::umask(022);
  for (mode_t mode : {mode_t{01777}, mode_t{0755}, mode_t{0750}}) {
    // Formats the mode in octal, which gives one folder per case, such as shared-1777 and
    // shared-755.
    fs::path out = tmp.path / fmt::format("shared-{:o}", mode);
    fs::create_directories(out);
    // Set explicitly because create_directories applies the umask and does not give the sticky
    // bit.
    ASSERT_EQ(::chmod(out.c_str(), mode), 0);
    // Appending an empty part adds a trailing slash. The folder must still be recognised as
    // existing, or it would be taken for a new one and made private.
    auto written = migrate(tmp.path / "src/any.json", out / "");
    ASSERT_TRUE(written) << written.error().message();
    // Read here directly because mode_of drops the sticky bit, which the 01777 case has to keep.
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << out;
    EXPECT_EQ(mode_of(*written), 0600u);
  }
  fs::path nested = tmp.path / "new-parent" / "out";
  ASSERT_TRUE(migrate(tmp.path / "src/any.json", nested));
  // The default 0777 less the umask of 022 gives 0755 for the parent, while the folder the user
  // named is private.
  EXPECT_EQ(mode_of(tmp.path / "new-parent"), 0755u);
  EXPECT_EQ(mode_of(nested), 0700u);
}

}  // namespace
}  // namespace kelpyard::poker_profiles
