/*
 * Checks telemetry from its pure functions up to the files it leaves on disk. The fixture points
 * KELPYARD_DATA_DIR at a fresh scratch directory, so calls that take no path, such as
 * record_event, work there. Recording an event first loads or makes the identity in
 * installation.json, then appends a line to telemetry.jsonl; a milestone claims its own file under
 * milestones before it records. Lines read back go through parse_event_line, which also serves as
 * the yardstick for the direct reader read_wait_change.
 */
#include "core/telemetry.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "base/time.h"
#include "base/version.h"
#include "support/scratch.h"

namespace kelpyard::telemetry {
namespace {

using testing::ScopedEnv;

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A file that cannot be read gives a visible marker instead of an error, so a comparison fails
// with text that tells what happened.
std::string read(const fs::path& p) { return files::read_file(p).value_or("<missing>"); }

// Replaces whatever the file held and makes its parent directories first, so a test can call it
// before data_ exists. Binary mode keeps the bytes as given, and the temporary stream is closed by
// the end of the statement, so the code under test sees the whole text.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Line ends are dropped, and a file that is missing gives an empty list, so callers assert the
// count before they index.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A fresh data directory (not yet created) and a clean environment.
class TelemetryEnv : public ::testing::Test {
 protected:
  // The agent and campaign variables are cleared because values from the developer's shell would
  // replace the "standalone" and "unknown" that several tests expect.
  void SetUp() override {
    env_.set("KELPYARD_DATA_DIR", data_.string());
    env_.unset("KELPYARD_AGENT_NAME");
    env_.unset("KELPYARD_CAMPAIGN_BUCKET");
  }
  // Only matters to the calls that load the config themselves, such as record_milestone_once;
  // record_event is told by its first argument. Writing the file also creates data_.
  void telemetry_off() { write(data_ / "config.toml", "telemetry_mode = \"off\"\n"); }

  // The order of these members matters: root_ is initialised from scratch_ and data_ from root_.
  // env_ comes last and so is destroyed first, which restores the variables while the scratch
  // directory still exists.
  testing::TempDir scratch_{"kelpyard-telemetry"};
  fs::path root_ = scratch_.path;
  fs::path data_ = root_ / "data";
  ScopedEnv env_;
};

Properties obj(std::vector<std::pair<std::string, json::Value>> pairs) { return properties(std::move(pairs)); }

// ---------------------------------------------------------------- vocabulary

TEST(Vocabulary, KindNamesAreExact) {
  ASSERT_EQ(event_kind_from_name("pane_started"), TelemetryEventKind::pane_started);
  // Pins three positions in the enum, so a kind inserted or moved ahead of them is noticed here.
  EXPECT_EQ(static_cast<int>(*event_kind_from_name("pane_started")), 0);
  EXPECT_EQ(static_cast<int>(*event_kind_from_name("retention_day_7_reached")), 27);
  EXPECT_EQ(static_cast<int>(*event_kind_from_name("setup_ready")), 23);
  // Names are matched exactly: a capital, a space at either end or an empty text is no event.
  // "unknown" is not a kind either.
  for (const char* bad : {"Pane_started", " pane_started", "pane_started ", "", "unknown"})
    EXPECT_FALSE(event_kind_from_name(bad)) << bad;
  // Casting each index is valid only while the kinds are numbered from 0 without gaps. The round
  // trip also catches two kinds that share a name, since the lookup could return only one of them.
  for (size_t i = 0; i < kEventKindCount; ++i) {
    auto kind = static_cast<TelemetryEventKind>(i);
    EXPECT_EQ(event_kind_from_name(event_kind_name(kind)), kind);
  }
  EXPECT_TRUE(is_chess_window_kind(TelemetryEventKind::chess_window_requested));
  EXPECT_TRUE(is_chess_window_kind(TelemetryEventKind::chess_window_crashed));
  EXPECT_FALSE(is_chess_window_kind(TelemetryEventKind::poker_profile_resolved));
  EXPECT_FALSE(is_chess_window_kind(TelemetryEventKind::visibility_changed));
}

// Whether "unknown" is an accepted word depends on the vocabulary: chess modes and poker streets
// take it, poker modes do not. The chess spelling "lichess-ai" is turned into "lichess_ai", but a
// capital is not forgiven.
TEST(Vocabulary, CanonicalTexts) {
  EXPECT_EQ(canonical_chess_mode("lichess-ai"), "lichess_ai");
  EXPECT_EQ(canonical_chess_mode("unknown"), "unknown");
  EXPECT_FALSE(canonical_chess_mode("Puzzle"));
  EXPECT_EQ(canonical_poker_mode("street_by_street"), "street_by_street");
  EXPECT_FALSE(canonical_poker_mode("unknown"));
  EXPECT_EQ(canonical_poker_street("unknown"), "unknown");
  EXPECT_FALSE(canonical_poker_street("showdown"));
  EXPECT_EQ(diagnostic_error_code_from_str("poker_profile_load_failed"), DiagnosticErrorCode::poker_profile_load_failed);
  EXPECT_FALSE(diagnostic_error_code_from_str("Chess_launch_failed"));

  // The input is the sentence shown to the user and the output a short code. Some sentences have a
  // variable part, as in "you have a 3 day streak", yet the rest must match to the letter: a
  // capital or a trailing space gives nothing, and so does the code "streak" itself.
  struct Case {
    const char* text;
    std::optional<std::string> code;
  } cases[] = {
      {"your paused rep is ready", "resume"},
      {"it matches your selected training focus", "training_focus"},
      {"it matches your goal: endgames", "training_focus"},
      {"recent results make typing worth a rep", "weak_skill"},
      {"it changes the skill after your last rep", "skill_rotation"},
      {"you have a 3 day streak", "streak"},
      {"it fits a short offline wait", "short_offline_wait"},
      {"streak", std::nullopt},
      {"Your paused rep is ready", std::nullopt},
      {"it fits a short offline wait ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_recommendation_reason(c.text), c.code) << c.text;
}

// ---------------------------------------------------------------- sanitizer

struct SanitizeCase {
  const char* name;
  TelemetryEventKind kind;
  Properties in;
  // The complete result, not a subset: a key that should have been dropped but is still there
  // fails the case.
  Properties want;
};

TEST(Sanitize, Table) {
  using K = TelemetryEventKind;
  // The length limit of 120 applies before trimming. 4 + 117 makes 121 characters, so this value
  // is dropped although it would trim to "idle"; 4 + 116 makes exactly 120 and passes.
  std::string padded_idle = "idle" + std::string(117, ' ');
  std::string padded_idle_ok = "idle" + std::string(116, ' ');
  // The same key is judged by the kind it comes with: mode "unknown" passes on a completion but
  // not on pane_started. Titles are the expected input, so "Privacy & updates" becomes a code
  // while the code itself is refused. A chess window's reason adds its error code, as child_exit
  // adds chess_child_exit. A crash keeps a code the caller gave, whereas a return drops it and
  // derives its own, so missing gives chess_child_missing. The fallback kind ends up with fallback
  // true whatever came in.
  SanitizeCase cases[] = {
      {"setup_ready keeps only campaign and agent", K::setup_ready,
       obj({{"agent", "codex"}, {"campaign", "github"}, {"screen", "menu"}}),
       obj({{"agent", "codex"}, {"campaign", "github"}})},
      {"rows clamp", K::layout_changed, obj({{"rows", 5000}}), obj({{"rows", 1000}})},
      {"rows zero", K::layout_changed, obj({{"rows", 0}}), obj({{"rows", 0}})},
      {"rows negative", K::layout_changed, obj({{"rows", -3}}), obj({})},
      {"rows fractional", K::layout_changed, obj({{"rows", 12.5}}), obj({})},
      {"rows float whole", K::layout_changed, obj({{"rows", 12.0}}), obj({})},
      {"rows text", K::layout_changed, obj({{"rows", "12"}}), obj({})},
      {"rows beyond 64 bits", K::layout_changed, obj({{"rows", json::big_integer("340282366920938463463374607431768211455")}}),
       obj({{"rows", 1000}})},
      {"snooze duration clamp", K::snooze_changed, obj({{"duration_ms", 90'000'000}, {"action", "snooze"}}),
       obj({{"duration_ms", 86'400'000}, {"action", "snooze"}})},
      {"wait state trimmed", K::wait_state_changed, obj({{"wait_state", "  idle\t"}}), obj({{"wait_state", "idle"}})},
      {"wait state case", K::wait_state_changed, obj({{"wait_state", "Idle"}}), obj({})},
      {"121 characters before trimming", K::wait_state_changed, obj({{"wait_state", padded_idle}}), obj({})},
      {"120 characters before trimming", K::wait_state_changed, obj({{"wait_state", padded_idle_ok}}),
       obj({{"wait_state", "idle"}})},
      {"section title", K::settings_opened, obj({{"section", "Privacy & updates"}}),
       obj({{"section", "privacy_updates"}})},
      {"section code refused", K::settings_opened, obj({{"section", "privacy_updates"}}), obj({})},
      {"activity titles", K::activity_switched, obj({{"activity_from", "Live Lichess"}, {"activity_to", "Poker Trainer"}}),
       obj({{"activity_from", "chess"}, {"activity_to", "poker"}})},
      {"recommendation reason", K::recommendation_shown, obj({{"reason", "you have a 2 day streak"}}),
       obj({{"reason", "streak"}})},
      {"recommendation code refused", K::recommendation_shown, obj({{"reason", "streak"}}), obj({})},
      {"diagnostic reason on recommendation", K::recommendation_shown, obj({{"reason", "launch_failed"}}), obj({})},
      {"chess window mode", K::chess_window_opened, obj({{"mode", "lichess-ai"}}), obj({{"mode", "lichess_ai"}})},
      {"pane mode refuses puzzle", K::pane_started, obj({{"mode", "puzzle"}}), obj({})},
      {"pane mode", K::pane_started, obj({{"mode", "pane"}}), obj({{"mode", "pane"}})},
      {"pane mode refuses unknown", K::pane_started, obj({{"mode", "unknown"}}), obj({})},
      {"completion mode unknown is chess", K::activity_completed, obj({{"mode", "unknown"}}), obj({{"mode", "unknown"}})},
      {"completion mode poker", K::activity_completed, obj({{"mode", "outs"}}), obj({{"mode", "outs"}})},
      {"profile mode unknown", K::poker_profile_resolved, obj({{"mode", "unknown"}}), obj({{"mode", "unknown"}})},
      {"profile mode chess refused", K::poker_profile_resolved, obj({{"mode", "puzzle"}}), obj({})},
      {"crash adds error code", K::chess_window_crashed, obj({{"reason", "child_exit"}}),
       obj({{"reason", "child_exit"}, {"error_code", "chess_child_exit"}})},
      {"crash keeps given code", K::chess_window_crashed,
       obj({{"reason", "child_exit"}, {"error_code", "poker_mode_disabled"}}),
       obj({{"reason", "child_exit"}, {"error_code", "poker_mode_disabled"}})},
      {"crash keeps launch_failed reason", K::chess_window_crashed, obj({{"reason", "launch_failed"}}),
       obj({{"reason", "launch_failed"}, {"error_code", "chess_launch_failed"}})},
      {"completed reason adds nothing", K::chess_window_returned, obj({{"reason", "completed"}}),
       obj({{"reason", "completed"}})},
      {"returned drops given code and adds its own", K::chess_window_returned,
       obj({{"reason", "missing"}, {"error_code", "chess_launch_failed"}}),
       obj({{"reason", "missing"}, {"error_code", "chess_child_missing"}})},
      {"fallback forced true", K::chess_window_fallback, obj({{"fallback", false}}), obj({{"fallback", true}})},
      {"fallback added", K::chess_window_fallback, obj({}), obj({{"fallback", true}})},
      {"booleans only", K::activity_completed, obj({{"completed", true}, {"success", "true"}}),
       obj({{"completed", true}})},
      {"null, arrays and objects dropped", K::activity_started,
       obj({{"activity", nullptr}, {"source", json::Value::array({"next"})}, {"screen", json::Value::object()}}),
       obj({})},
      {"unknown campaign value", K::menu_opened, obj({{"campaign", "producthunt"}, {"agent", "Codex"}}), obj({})},
      {"free text never passes", K::activity_started, obj({{"prompt", "secret text"}, {"activity", "Typing Sprint"}}),
       obj({{"activity", "typing"}})},
  };
  for (auto& c : cases) {
    Properties got = sanitize_properties(c.kind, c.in);
    // The failure message prints the compact JSON, since the case name alone does not show which
    // key differed.
    EXPECT_EQ(got, c.want) << c.name << ": " << json::dump_compact(got);
  }
}

TEST(Sanitize, PropertiesBuildsASortedObject) {
  // Given in the order rows, layout and expected back as layout, rows. Lines of the log rely on
  // this order, because they are compared as text further down.
  Properties p = properties({{"rows", 3}, {"layout", "full"}});
  EXPECT_EQ(json::dump_compact(p), R"({"layout":"full","rows":3})");
  // An empty list must still give an object, not null.
  EXPECT_EQ(json::dump_compact(properties({})), "{}");
}

// ---------------------------------------------------------------- installation

TEST(PokerProperties, ProfileResolved) {
  // Comparing the dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(json::dump_compact(poker_profile_properties(PokerProfileSource::installed, PokerProfileStatus::ready,
                                                        "outs", std::nullopt)),
            R"({"mode":"outs","profile_source":"installed","profile_status":"ready"})");
  // "juggling" is no poker mode, so the key is left out instead of being passed through or
  // reported as "unknown".
  EXPECT_EQ(json::dump_compact(poker_profile_properties(PokerProfileSource::builtin, PokerProfileStatus::ready,
                                                        "juggling", std::nullopt)),
            R"({"profile_source":"builtin","profile_status":"ready"})");
  EXPECT_EQ(json::dump_compact(poker_profile_properties(PokerProfileSource::direct_file, PokerProfileStatus::invalid,
                                                        std::nullopt,
                                                        DiagnosticErrorCode::poker_profile_duplicate)),
            R"({"error_code":"poker_profile_duplicate","profile_source":"direct_file","profile_status":"invalid"})");
}

TEST(PokerProperties, Completion) {
  activity::ActivityResult typing;
  typing.activity = activity::ActivityKind::Typing;
  EXPECT_FALSE(poker_completion_properties(typing, PokerProfileSource::builtin));

  activity::ActivityResult bare;
  bare.activity = activity::ActivityKind::Poker;
  // Above the limit of 86,400,000, so the expected text shows the lowered value. The other fields
  // keep their defaults, which read as an unfinished hand without attempts and so as "timeout".
  bare.duration_ms = 90'000'000;
  EXPECT_EQ(json::dump_compact(*poker_completion_properties(bare, PokerProfileSource::builtin)),
            R"({"activity":"poker","completed":false,"completion":"timeout","duration_ms":86400000,)"
            R"("mode":"unknown","profile_source":"builtin","quality":"ungraded","street":"unknown","success":false})");

  struct Case {
    bool completed;
    bool success;
    uint64_t attempts;
    // Empty means no lineage at all, false a lineage whose answer was not revealed; both are
    // expected to count as a first try.
    std::optional<bool> revealed;
    const char* completion;
  };
  for (const auto& c : std::vector<Case>{{false, false, 2, std::nullopt, "incomplete"},
                                         {true, true, 1, true, "revealed_retry_success"},
                                         {true, false, 1, true, "revealed_retry_review"},
                                         {true, true, 1, false, "first_try_success"},
                                         {true, false, 1, std::nullopt, "first_try_review"}}) {
    activity::ActivityResult r;
    r.activity = activity::ActivityKind::Poker;
    r.completed = c.completed;
    r.success = c.success;
    r.attempts = c.attempts;
    r.poker_decision.emplace();
    r.poker_decision->mode = "pot_odds";
    r.poker_decision->street = "river";
    r.poker_decision->quality_band = "optimal";
    if (c.revealed) {
      // The lineage has to exist before its flag can be set; without this step the optional would
      // be written through while empty.
      r.poker_decision->retry_lineage.emplace();
      r.poker_decision->retry_lineage->revealed_before_attempt = *c.revealed;
    }
    auto p = poker_completion_properties(r, PokerProfileSource::installed);
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)["completion"], c.completion);
    EXPECT_EQ((*p)["mode"], "pot_odds");
    EXPECT_EQ((*p)["street"], "river");
    EXPECT_EQ((*p)["quality"], "optimal");
    EXPECT_EQ((*p)["profile_source"], "installed");
  }
}

TEST_F(TelemetryEnv, InstallationIsMadeOnceAndKept) {
  // Taken before the identity is made, so it is a lower bound for the creation time without
  // needing a fake clock.
  int64_t before = time::now_unix();
  Installation first = *load_or_create_installation(data_);
  EXPECT_EQ(first.schema_version, 1);
  // 32 hexadecimal digits and 4 hyphens make 36 characters; the next check allows lower case only.
  EXPECT_EQ(first.install_id.size(), 36u);
  EXPECT_EQ(first.install_id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_GE(first.created_at_unix, static_cast<uint64_t>(before));
  EXPECT_EQ(first.campaign_bucket, "unknown");
  std::string text = read(data_ / "installation.json");
  // The doubled braces are fmt's way to write a single one. The whole text is compared, so
  // indentation, key order and the final newline are part of the file's format.
  EXPECT_EQ(text, fmt::format("{{\n  \"schema_version\": 1,\n  \"install_id\": \"{}\",\n  \"created_at_unix\": {},\n"
                              "  \"campaign_bucket\": \"unknown\"\n}}\n",
                              first.install_id, first.created_at_unix));
  // The unchanged time shows that the second load did not write at all; equal text alone would
  // also fit a rewrite with the same content.
  fs::file_time_type written = fs::last_write_time(data_ / "installation.json");
  Installation second = *load_or_create_installation(data_);
  EXPECT_EQ(second, first);
  EXPECT_EQ(read(data_ / "installation.json"), text);
  EXPECT_EQ(fs::last_write_time(data_ / "installation.json"), written);
  // This call takes no directory and has to find the same identity through KELPYARD_DATA_DIR.
  EXPECT_EQ(*install_id(), first.install_id);
}

// The value is trimmed and lowered before it is looked up, so "  GitHub " becomes "github". Hyphen
// and underscore are not interchangeable: "product_hunt" ends as "unknown", like an empty, absent
// or badly encoded value.
TEST_F(TelemetryEnv, CampaignBucketFromEnvironment) {
  struct Case {
    std::optional<std::string> value;
    const char* bucket;
  } cases[] = {
      {"  GitHub ", "github"}, {"Product-Hunt", "product-hunt"}, {"product_hunt", "unknown"},
      {"", "unknown"},         {std::nullopt, "unknown"},       {"\xff", "unknown"},
  };
  for (const auto& c : cases) {
    ScopedEnv bucket("KELPYARD_CAMPAIGN_BUCKET", c.value);
    // Removes the identity of the previous case; otherwise its stored bucket would be returned and
    // the new value never looked at.
    fs::remove_all(data_);
    EXPECT_EQ(load_or_create_installation(data_)->campaign_bucket, c.bucket) << c.value.value_or("<unset>");
  }
  // The variable is read only when the identity is made.
  ScopedEnv later("KELPYARD_CAMPAIGN_BUCKET", "reddit");
  // The loop's last case left a file with "unknown" in it, which has to win over the "reddit" now
  // in the environment.
  EXPECT_EQ(load_or_create_installation(data_)->campaign_bucket, "unknown");
}

// What makes a file acceptable is narrower than what the program would write itself: an id with
// spaces around it and a bucket outside the vocabulary are returned as they stand. A missing
// bucket is filled in as "unknown" in the returned value only, so the file keeps its bytes.
TEST_F(TelemetryEnv, InstallationFilesThatAreKept) {
  struct Case {
    const char* name;
    std::string text;
    Installation want;
  } cases[] = {
      {"no bucket", R"({"schema_version":1,"install_id":"abc","created_at_unix":5})", {1, "abc", 5, "unknown"}},
      {"hand-edited bucket", R"({"schema_version":1,"install_id":" id ","created_at_unix":7,"campaign_bucket":"Mars"})",
       {1, " id ", 7, "Mars"}},
      {"extra fields", "\n  {\"schema_version\":1,\"install_id\":\"x\",\"created_at_unix\":1,\"extra\":[1]}  \n",
       {1, "x", 1, "unknown"}},
  };
  for (const auto& c : cases) {
    write(data_ / "installation.json", c.text);
    auto got = load_or_create_installation(data_);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
    EXPECT_EQ(read(data_ / "installation.json"), c.text) << c.name << " must not be rewritten";
  }
}

// A file that cannot serve as an identity is no error; a new one takes its place. The reasons
// covered are another schema version, a blank id, a repeated key, a creation time that is absent
// or negative, a bucket of the wrong type, and text that is not such an object at all.
TEST_F(TelemetryEnv, InstallationFilesThatAreReplaced) {
  const char* cases[] = {
      R"({"schema_version":2,"install_id":"abc","created_at_unix":5})",
      R"({"schema_version":1,"install_id":"   ","created_at_unix":5})",
      R"({"schema_version":1,"install_id":"a","install_id":"b","created_at_unix":5})",
      R"({"schema_version":1,"install_id":"abc"})",
      R"({"schema_version":1,"install_id":"abc","created_at_unix":-1})",
      R"({"schema_version":1,"install_id":"abc","created_at_unix":5,"campaign_bucket":3})",
      "{}",
      "not json at all",
      "",
  };
  for (const char* text : cases) {
    write(data_ / "installation.json", text);
    auto got = load_or_create_installation(data_);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(got->schema_version, 1) << text;
    EXPECT_EQ(got->install_id.size(), 36u) << text;
    EXPECT_NE(got->install_id, "abc");
    // The new id must also be on disk, or the next load would make yet another one.
    EXPECT_THAT(read(data_ / "installation.json"), HasSubstr(got->install_id)) << text;
  }
}

// With a directory in the way nothing can be read or written there. The error reported is the one
// from writing, and it names the path.
TEST_F(TelemetryEnv, InstallationPathIsADirectory) {
  fs::create_directories(data_ / "installation.json");
  auto got = load_or_create_installation(data_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "failed to write installation file " + (data_ / "installation.json").string());
}

// ---------------------------------------------------------------- events

TEST_F(TelemetryEnv, DisabledOrUnknownEventsTouchNothing) {
  // The result has two layers: the outer one tells whether something failed, the inner optional
  // whether an event was recorded. Being switched off is a success without an event, and so is an
  // unknown name.
  auto off = record_event(false, "s", "pane_started", obj({}));
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->has_value());
  for (const char* name : {"pane_started ", "PANE_STARTED", "made_up"}) {
    auto got = record_event(true, "s", name, obj({}));
    ASSERT_TRUE(got) << name;
    EXPECT_FALSE(got->has_value()) << name;
  }
  // Even the data directory is not created, so the switch and the name have to be checked before
  // the identity is loaded or made.
  EXPECT_FALSE(fs::exists(data_));
}

TEST_F(TelemetryEnv, EventsAppendOneLineEach) {
  std::string session = "0b7e2f1c-55aa-4d3e-9f00-123456789abc";
  // The key "x" is not allowed for this kind and has to vanish, while agent and campaign are added
  // although the caller gave neither.
  auto first = record_event(true, session, "layout_changed", obj({{"layout", "full"}, {"rows", 40}, {"x", 1}}));
  // Both layers are checked before the double dereference below. The message asks for the error
  // only when there is one, as the stream expression runs only on failure.
  ASSERT_TRUE(first && first->has_value()) << (first ? "" : first.error().to_string());
  // Refers into first, which therefore has to stay alive and unchanged for the rest of the test.
  const TelemetryEvent& e = **first;
  // Loads the identity that recording the event has just made, so the ids can be compared.
  Installation inst = *load_or_create_installation(data_);
  EXPECT_EQ(e.schema_version, 1);
  EXPECT_EQ(e.install_id, inst.install_id);
  EXPECT_EQ(e.session_id, session);
  EXPECT_EQ(e.app_version, kVersion);
  EXPECT_EQ(e.os, build_os());
  EXPECT_EQ(e.arch, build_arch());
#if defined(__linux__) && defined(__x86_64__)
  // The literal names are checked only on this one platform; elsewhere the comparison with
  // build_os and build_arch has to do.
  EXPECT_EQ(e.os, "linux");
  EXPECT_EQ(e.arch, "x86_64");
#endif
  EXPECT_EQ(e.event_name, "layout_changed");
  EXPECT_EQ(e.properties,
            obj({{"agent", "standalone"}, {"campaign", "unknown"}, {"layout", "full"}, {"rows", 40}}));

  auto lines = lines_of(data_ / "telemetry.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  // Fixes the line byte for byte: no spaces, the event's fields in this order, and the properties
  // sorted by key.
  EXPECT_EQ(lines[0], fmt::format("{{\"schema_version\":1,\"event_id\":\"{}\",\"install_id\":\"{}\",\"session_id\":\"{}\","
                                  "\"ts_unix\":{},\"app_version\":\"{}\",\"os\":\"{}\",\"arch\":\"{}\","
                                  "\"event_name\":\"layout_changed\",\"properties\":{{\"agent\":\"standalone\","
                                  "\"campaign\":\"unknown\",\"layout\":\"full\",\"rows\":40}}}}",
                                  e.event_id, e.install_id, session, e.ts_unix, kVersion, e.os, e.arch));
  // Writing and reading are inverse: the parsed line equals the event that record_event returned.
  EXPECT_EQ(*parse_event_line(lines[0]), e);

  auto second = record_event(true, session, "menu_opened", obj({}));
  ASSERT_TRUE(second && second->has_value());
  // The install id ties events together across calls, while the event id is new for each of the
  // two.
  EXPECT_EQ((*second)->install_id, e.install_id);
  EXPECT_NE((*second)->event_id, e.event_id);
  EXPECT_EQ(lines_of(data_ / "telemetry.jsonl").size(), 2u);
}

// A session id is kept if it is a UUID in one of the spellings shown: hyphenated, braced, as a
// urn, or plain digits. It is stored as given, without lowering the case or stripping the braces.
// A letter that is no hexadecimal digit or a hyphen in the wrong place gets it replaced, as does
// ordinary text or none.
TEST_F(TelemetryEnv, SessionIds) {
  struct Case {
    const char* given;
    bool kept;
  } cases[] = {
      {"0B7E2F1C-55AA-4D3E-9F00-123456789ABC", true},
      {"{0b7e2f1c-55aa-4d3e-9f00-123456789abc}", true},
      {"urn:uuid:0b7e2f1c-55aa-4d3e-9f00-123456789abc", true},
      {"0b7e2f1c55aa4d3e9f00123456789abc", true},
      {"plain words", false},
      {"0b7e2f1c-55aa-4d3e-9f00-123456789abg", false},
      {"0b7e2f1c-55aa-4d3e-9f0-0123456789abc", false},
      {"", false},
  };
  std::vector<std::string> fresh;
  for (const auto& c : cases) {
    auto got = record_event(true, c.given, "menu_opened", obj({}));
    ASSERT_TRUE(got && got->has_value()) << c.given;
    const std::string& sid = (*got)->session_id;
    if (c.kept) {
      EXPECT_EQ(sid, c.given);
    } else {
      EXPECT_EQ(sid.size(), 36u) << c.given;
      EXPECT_NE(sid, c.given);
      fresh.push_back(sid);
    }
  }
  // std::unique compares only neighbours, so the four replacements are sorted first to bring equal
  // ones together.
  std::sort(fresh.begin(), fresh.end());
  EXPECT_EQ(std::unique(fresh.begin(), fresh.end()), fresh.end()) << "each replacement is a fresh id";
}

// The variable is normalised and the property is not: "Claude Code" in the environment becomes
// "claude", but the same text given by the caller is dropped. A name that is not recognised, such
// as "claude-code", falls back to "standalone".
TEST_F(TelemetryEnv, AgentProperty) {
  struct Case {
    std::optional<std::string> env;
    Properties given;
    std::optional<std::string> agent;
  } cases[] = {
      {"Claude Code", obj({}), "claude"},
      {"  CODEX ", obj({}), "codex"},
      {"claude-code", obj({}), "standalone"},
      {std::nullopt, obj({}), "standalone"},
      {"Codex", obj({{"agent", "claude"}}), "claude"},
      {"Codex", obj({{"agent", "Claude Code"}}), std::nullopt},  // the caller's value wins, then fails the check
  };
  for (const auto& c : cases) {
    ScopedEnv agent("KELPYARD_AGENT_NAME", c.env);
    auto got = record_event(true, "s", "pane_started", c.given);
    ASSERT_TRUE(got && got->has_value());
    const Properties& p = (*got)->properties;
    if (c.agent) EXPECT_EQ(p.value("agent", ""), *c.agent) << c.env.value_or("<unset>");
    else EXPECT_FALSE(p.contains("agent"));
  }
  // An empty name gives nothing here; the "standalone" seen in the events is filled in by the
  // recording step.
  EXPECT_EQ(normalized_agent(""), std::nullopt);
  EXPECT_EQ(normalized_agent("Standalone"), "standalone");
}

TEST_F(TelemetryEnv, CampaignProperty) {
  ScopedEnv bucket("KELPYARD_CAMPAIGN_BUCKET", "docs");
  // This first event makes the identity while the variable is set, which is how "docs" gets into
  // the file and from there into the event.
  auto from_install = record_event(true, "s", "menu_opened", obj({}));
  EXPECT_EQ((*from_install)->properties["campaign"], "docs");
  // The caller's own value takes precedence over the bucket stored in the identity.
  auto given = record_event(true, "s", "menu_opened", obj({{"campaign", "reddit"}}));
  EXPECT_EQ((*given)->properties["campaign"], "reddit");
}

TEST_F(TelemetryEnv, LogPathIsADirectory) {
  fs::create_directories(data_ / "telemetry.jsonl");
  auto got = record_event(true, "s", "menu_opened", obj({}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "failed to open telemetry file " + (data_ / "telemetry.jsonl").string());
  // The identity is made before the log is opened, so it remains even though the event could not
  // be written.
  EXPECT_TRUE(fs::exists(data_ / "installation.json"));
}

// The log is the user's own record: however long it grows, an event is only
// ever appended after what is there.
TEST_F(TelemetryEnv, ALongLogIsOnlyAppendedTo) {
  std::string log;
  // Fills the log to at least 5 << 20, or 5,242,880, bytes. The padding of 0 to 299 characters
  // gives lines of many lengths, so nothing lines up with a round block size.
  for (int k = 0; log.size() < (std::size_t{5} << 20); ++k)
    log += fmt::format("{{\"event_name\":\"menu_opened\",\"n\":{},\"pad\":\"{}\"}}\n", k, std::string(k % 300, 'p'));
  write(data_ / "telemetry.jsonl", log);
  auto event = record_event(true, "s", "menu_opened", obj({}));
  ASSERT_TRUE(event && event->has_value());
  // Compares the entire file, so trimming, rotating or rewriting old lines would be noticed.
  // to_line gives the text without its newline, which the append adds.
  EXPECT_EQ(read(data_ / "telemetry.jsonl"), log + to_line(**event) + "\n");
}

TEST(EventLine, Reading) {
  std::string good =
      R"({"schema_version":1,"event_id":"e","install_id":"i","session_id":"s","ts_unix":9,"app_version":"0.2.4",)"
      R"("os":"linux","arch":"x86_64","event_name":"menu_opened","properties":{"agent":"codex"}})";
  auto ok = parse_event_line(good);
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->ts_unix, 9u);
  EXPECT_EQ(ok->properties, obj({{"agent", "codex"}}));
  // Cuts the closing brace off the good line and puts one more key in front of a new one. Unknown
  // keys have to be accepted, whereas a known one may not be missing.
  std::string extra = good.substr(0, good.size() - 1) + R"(,"later":true})";
  EXPECT_TRUE(parse_event_line(extra));

  // Refused are a line without properties, a repeated key, a schema version of 70000, which does
  // not fit 16 bits, a negative or fractional time, and text that is no object.
  const char* bad[] = {
      R"({"schema_version":1,"event_id":"e","install_id":"i","session_id":"s","ts_unix":9,"app_version":"0.2.4","os":"linux","arch":"x86_64","event_name":"menu_opened"})",
      R"({"schema_version":1,"schema_version":1,"event_id":"e","install_id":"i","session_id":"s","ts_unix":9,"app_version":"0.2.4","os":"linux","arch":"x86_64","event_name":"m","properties":{}})",
      R"({"schema_version":70000,"event_id":"e","install_id":"i","session_id":"s","ts_unix":9,"app_version":"0.2.4","os":"linux","arch":"x86_64","event_name":"m","properties":{}})",
      R"({"schema_version":1,"event_id":"e","install_id":"i","session_id":"s","ts_unix":-9,"app_version":"0.2.4","os":"linux","arch":"x86_64","event_name":"m","properties":{}})",
      R"({"schema_version":1,"event_id":"e","install_id":"i","session_id":"s","ts_unix":9.5,"app_version":"0.2.4","os":"linux","arch":"x86_64","event_name":"m","properties":{}})",
      "[]",
      "",
  };
  for (const char* line : bad) EXPECT_FALSE(parse_event_line(line)) << line;
}

// What a wait change is by the full reader: the event parsed into a value,
// its name checked and its two states looked up.
std::optional<WaitChange> wait_change_by_full_parse(std::string_view line) {
  auto event = parse_event_line(line);
  if (!event || event->event_name != "wait_state_changed") return std::nullopt;
  // A state that is missing or not a string counts as not active instead of making the line
  // unreadable. The type is checked before get_ref, which throws on a value of another type.
  auto is_active = [&](const char* key) {
    auto it = event->properties.find(key);
    return it != event->properties.end() && it->is_string() && it->get_ref<const std::string&>() == "active";
  };
  return WaitChange{event->session_id, event->ts_unix, is_active("wait_state"), is_active("previous_wait_state")};
}

// Both readers must first agree on whether the line is a wait change at all. A failed ASSERT
// returns from this helper only, not from the calling test, so the caller's loop goes on.
void expect_same_reading(std::string_view line) {
  auto full = wait_change_by_full_parse(line);
  auto direct = read_wait_change(line);
  ASSERT_EQ(direct.has_value(), full.has_value()) << line;
  // Both refused the line, which is agreement, and there are no fields left to compare.
  if (!full) return;
  EXPECT_EQ(direct->session_id, full->session_id) << line;
  EXPECT_EQ(direct->ts_unix, full->ts_unix) << line;
  EXPECT_EQ(direct->to_active, full->to_active) << line;
  EXPECT_EQ(direct->from_active, full->from_active) << line;
}

// Ends in a comma with the object still open; wait_line supplies the properties and the closing
// brace. Edits made to the head must keep that ending.
constexpr std::string_view kWaitHead =
    R"({"schema_version":1,"event_id":"e","install_id":"i","session_id":"s","ts_unix":9,"app_version":"0.2.4",)"
    R"("os":"linux","arch":"x86_64","event_name":"wait_state_changed",)";

std::string wait_line(std::string_view props, std::string_view head = kWaitHead) {
  // The last "}}" is one literal brace: with props "{}" the line ends in "properties":{}}.
  return fmt::format("{}\"properties\":{}}}", head, props);
}

// The start's direct reader of wait changes gives what the full parse gives,
// line for line: the same lines refused, the same fields read.
TEST(WaitChange, ReadsExactlyWhatTheFullParseReads) {
  std::string head(kWaitHead);
  // Changes the first occurrence of a piece of the head, working on a copy. The piece must be
  // present, because replace throws when find has come back empty-handed.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string h = head;
    h.replace(h.find(from), from.size(), to);
    return h;
  };
  std::vector<std::string> lines = {
      wait_line(R"({"wait_state":"active","previous_wait_state":"idle"})"),
      wait_line(R"({"wait_state":"idle","previous_wait_state":"active"})"),
      wait_line(R"({"wait_state":"approval_needed","previous_wait_state":"idle","agent":"codex"})"),
      wait_line(R"({})"),
      wait_line(R"({"wait_state":"\u0061ctive"})"),           // an escaped value
      wait_line(R"({"wait\u005fstate":"active"})"),           // an escaped key
      wait_line(R"({"wait_state":1,"previous_wait_state":["active"]})"),
      wait_line(R"({"wait_state":"active","wait_state":"idle"})"),       // a repeated key
      wait_line(R"({"wait_state":"active","w\u0061it_state":"idle"})"),  // the same key, spelt otherwise
      wait_line(R"({"x":{"a":1,"a":2}})"),                               // repeated deeper down
      wait_line(R"({"x":[{"a":1},{"a":2}]})"),
      wait_line(R"({"x":[1,2,]})"),
      wait_line(R"({"x":1e999})"),
      wait_line(R"({"x":123456789012345678901234567890})"),
      wait_line(R"({"x":-0.5e-3,"y":null,"z":true,"w":false,"v":"\ud83d\ude00"})"),
      wait_line(R"({"x":"\ud83d"})"),
      wait_line(R"({"x":"tab	in"})"),
      wait_line(R"({"x":nul})"),
      wait_line(R"("active")"),
      wait_line(R"([])"),
      wait_line(R"({"wait_state":"active"} )") + " \t",
      wait_line(R"({"wait_state":"active"})") + "x",
      wait_line(R"({"wait_state":"active"})") + "}",
      " \t" + wait_line(R"({"wait_state":"active"})"),
      wait_line("{}", with(R"("event_name":"wait_state_changed")", R"("event_name":"wait_state_changed ")")),
      wait_line("{}", with(R"("event_name":"wait_state_changed")", R"("event_name":"wait\u005fstate_changed")")),
      wait_line("{}", with(R"("event_name":"wait_state_changed")", R"("\u0065vent_name":"wait_state_changed")")),
      wait_line("{}", with(R"("event_name":"wait_state_changed")", R"("event_name":"menu_opened")")),
      wait_line("{}", with(R"("event_name":"wait_state_changed",)", "")),
      wait_line("{}", with(R"("session_id":"s")", R"("session_id":"s\"\n\u00e9")")),
      wait_line("{}", with(R"("session_id":"s")", R"("session_id":null)")),
      wait_line("{}", with(R"("session_id":"s",)", R"("session_id":"s","session_id":"t",)")),
      wait_line("{}", with(R"("session_id":"s",)", R"("session_id":"s","\u0073ession_id":"t",)")),
      wait_line("{}", with(R"("os":"linux")", R"("os":7)")),
      wait_line("{}", with(R"("arch":"x86_64",)", "")),
      wait_line("{}", with(R"("ts_unix":9)", R"("ts_unix":18446744073709551615)")),
      wait_line("{}", with(R"("ts_unix":9)", R"("ts_unix":18446744073709551616)")),
      wait_line("{}", with(R"("ts_unix":9)", R"("ts_unix":-0)")),
      wait_line("{}", with(R"("ts_unix":9)", R"("ts_unix":9.0)")),
      wait_line("{}", with(R"("ts_unix":9)", R"("ts_unix":09)")),
      wait_line("{}", with(R"("ts_unix":9)", R"("ts_unix":"9")")),
      wait_line("{}", with(R"("schema_version":1)", R"("schema_version":65535)")),
      wait_line("{}", with(R"("schema_version":1)", R"("schema_version":65536)")),
      wait_line("{}", with(R"("schema_version":1,)", "")),
      wait_line("{}", with(R"("app_version":"0.2.4",)", R"("app_version":"0.2.4","extra":{"k":[1,{"k":2}]},)")),
      wait_line("{}", with(R"("app_version":"0.2.4",)", R"("app_version":"0.2.4","extra":{"k":1,"k":1},)")),
      head.substr(0, head.size() - 1) + "}",  // no properties
      wait_line(R"({"wait_state":"active"})") + "\n",
      "",
      "null",
      "{}",
  };
  // Nesting up to the parser's limit and just past it.
  for (int depth = 124; depth <= 130; ++depth)
    lines.push_back(wait_line(fmt::format(R"({{"x":{}1{}}})", std::string(depth, '['), std::string(depth, ']'))));
  for (const std::string& line : lines) expect_same_reading(line);

  // Agreement alone would also hold if both readers refused everything, so the first two rows are
  // checked against fixed values too. Keep them at the front of the list.
  auto start = read_wait_change(lines[0]);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->session_id, "s");
  EXPECT_EQ(start->ts_unix, 9u);
  EXPECT_TRUE(start->to_active);
  EXPECT_FALSE(start->from_active);
  EXPECT_TRUE(read_wait_change(lines[1])->from_active);
}

// Lines broken at random in the ways a log can be (bytes cut, changed or put
// in, keys and texts spelt with escapes) are refused or read by both alike.
TEST(WaitChange, AgreesWithTheFullParseOnDamagedLines) {
  const std::vector<std::string> seeds = {
      wait_line(R"({"agent":"codex","previous_wait_state":"idle","wait_state":"active"})"),
      wait_line(R"({"previous_wait_state":"active","wait_state":"idle","n":[1,-2.5e3,{"a":null}]})"),
      wait_line(R"({"wait_state":"\u0061ctive","x":"\u00e9\ud83d\ude00"})"),
  };
  // Mostly characters with a meaning in JSON, with a control byte and some above 0x7f added, so
  // that a random edit is likely to hit syntax or encoding.
  const std::string_view alphabet = "{}[]\":,\\u0123456789aefnlrstv-.+eE \t\x01\xc3\xa9\xff";
  // The fixed seed gives the same edits on each run, so a failure can be repeated. Taking
  // remainders instead of using a standard distribution keeps the sequence the same across
  // standard libraries.
  std::mt19937 random(20261218);
  size_t read_back = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string line = seeds[random() % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 3);
    // An erased line could run empty, and the remainder by its size would then divide by zero.
    for (int k = 0; k < edits && !line.empty(); ++k) {
      const size_t at = random() % line.size();
      const char c = alphabet[random() % alphabet.size()];
      // Cuts, overwrites or inserts one byte. The insertion goes in front of an existing byte, so
      // this never adds to the very end of the line.
      switch (random() % 3) {
        case 0: line.erase(at, 1); break;
        case 1: line[at] = c; break;
        default: line.insert(at, 1, c); break;
      }
    }
    expect_same_reading(line);
    // Counts the damaged lines that still read as a wait change; the check after the loop needs
    // enough of them.
    read_back += read_wait_change(line).has_value();
    // The helper's ASSERT does not end this test, so the loop stops itself at the first line the
    // readers disagree on instead of reporting thousands.
    if (::testing::Test::HasFailure()) break;
  }
  // Damage that keeps a line whole (inside a text, say) is common enough
  // that both sides of the answer are compared.
  EXPECT_GT(read_back, 100u);
}

// ---------------------------------------------------------------- milestones and control events

TEST(Milestones, NamesAndPaths) {
  struct Case {
    std::string in;
    // Null means the name comes back unchanged. It is used for the name of 80 characters, the
    // longest accepted here; with 81 it becomes "unknown".
    const char* out;
  } cases[] = {
      {"first_completion", "first_completion"}, {"  setup_ready\t", "setup_ready"}, {"Setup_ready", "unknown"},
      {"setup-ready", "unknown"},               {"   ", "unknown"},               {std::string(80, 'a'), nullptr},
      {std::string(81, 'a'), "unknown"},        {"day_7", "day_7"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sanitized_event_name(c.in), c.out ? std::string(c.out) : c.in) << c.in;
  // The file name is the event name with ".recorded" added, under a milestones directory, so one
  // milestone has one claim file.
  EXPECT_EQ(milestone_path_in_dir("/d", "first_completion"), fs::path("/d/milestones/first_completion.recorded"));
}

TEST_F(TelemetryEnv, MilestoneIsRecordedOnce) {
  int64_t before = time::now_unix();
  auto first = record_milestone_once("first_completion", obj({{"activity", "quiz"}, {"completed", true}}));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(*first);
  fs::path claim = data_ / "milestones" / "first_completion.recorded";
  std::string stamp = read(claim);
  ASSERT_FALSE(stamp.empty());
  EXPECT_EQ(stamp.back(), '\n');
  // The claim holds the time of recording in Unix seconds. stoll stops at the newline, so the text
  // needs no trimming.
  EXPECT_GE(std::stoll(stamp), before);
  auto lines = lines_of(data_ / "telemetry.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  // Parsing makes a copy, so e stays usable after lines is filled again below.
  TelemetryEvent e = *parse_event_line(lines[0]);
  EXPECT_EQ(e.event_name, "first_completion");
  EXPECT_EQ(e.properties["completed"], true);

  auto second = record_milestone_once("first_completion", obj({}));
  ASSERT_TRUE(second);
  // False without an error means the milestone had been claimed before; the count on the next line
  // shows that no event was added.
  EXPECT_FALSE(*second);
  EXPECT_EQ(lines_of(data_ / "telemetry.jsonl").size(), 1u);

  // Each milestone is a session of its own.
  ASSERT_TRUE(*record_milestone_once("setup_ready", obj({{"agent", "codex"}})));
  lines = lines_of(data_ / "telemetry.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(parse_event_line(lines[1])->session_id, e.session_id);
}

TEST_F(TelemetryEnv, EmptyClaimCountsAsTaken) {
  // The claim is the file's existence, not its content, so even an empty one blocks the event.
  write(data_ / "milestones" / "setup_ready.recorded", "");
  EXPECT_FALSE(*record_milestone_once("setup_ready", obj({})));
  EXPECT_FALSE(fs::exists(data_ / "telemetry.jsonl"));
}

TEST_F(TelemetryEnv, InvalidMilestoneNamesCreateNothing) {
  // "unknown" is refused although it is well formed, because it is what the name check returns for
  // a bad name and could not be told apart from one.
  for (std::string name : {std::string("Setup_ready"), std::string("setup-ready"), std::string(81, 'a'),
                           std::string("   "), std::string("unknown")}) {
    auto got = record_milestone_once(name, obj({}));
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().message(), "invalid milestone event name");
  }
  // The name is judged before the first file is touched.
  EXPECT_FALSE(fs::exists(data_));
}

TEST_F(TelemetryEnv, NonEventMilestoneKeepsItsClaim) {
  // The name has the right form, so the claim is made, but no event kind is called that and
  // record_event gives back nothing. This is not a failure, so the result is false and the claim
  // stays, unlike after a write error.
  auto got = record_milestone_once("not_an_event", obj({}));
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_TRUE(fs::exists(data_ / "milestones" / "not_an_event.recorded"));
  EXPECT_FALSE(fs::exists(data_ / "telemetry.jsonl"));
}

TEST_F(TelemetryEnv, FailedRecordingGivesTheClaimBack) {
  // A directory in the log's place makes the append fail after the claim has already been taken.
  fs::create_directories(data_ / "telemetry.jsonl");
  auto got = record_milestone_once("first_completion", obj({}));
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(), StartsWith("failed to open telemetry file"));
  // The claim must be gone again; if it stayed, the milestone would count as recorded and the
  // retry below would return false.
  EXPECT_FALSE(fs::exists(data_ / "milestones" / "first_completion.recorded"));
  fs::remove(data_ / "telemetry.jsonl");
  EXPECT_TRUE(*record_milestone_once("first_completion", obj({})));
}

TEST_F(TelemetryEnv, ClaimFailures) {
  // An ordinary file at this path makes creating the directory fail, which is reported apart from
  // failing to create the claim inside it.
  write(data_ / "milestones", "a file where the directory goes");
  auto dir = record_milestone_once("setup_ready", obj({}));
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "failed to create milestone directory " + (data_ / "milestones").string());
  fs::remove(data_ / "milestones");
  fs::create_directories(data_ / "milestones");
  // The directory exists but cannot be written to, so this time the step that fails is creating
  // the claim file.
  fs::permissions(data_ / "milestones", fs::perms::owner_read | fs::perms::owner_exec);
  auto claim = record_milestone_once("setup_ready", obj({}));
  // Restored before the assertions, since a failed one leaves the test at once and the directory
  // would stay read-only.
  fs::permissions(data_ / "milestones", fs::perms::owner_all);
  // Root is not held back by permission bits, so under that user the claim may succeed and nothing
  // is checked.
  if (::geteuid() != 0) {
    ASSERT_FALSE(claim);
    EXPECT_EQ(claim.error().message(),
              "failed to claim milestone " + (data_ / "milestones" / "setup_ready.recorded").string());
  }
}

TEST_F(TelemetryEnv, TelemetryOffRecordsNothing) {
  telemetry_off();
  auto got = record_milestone_once("setup_ready", obj({{"agent", "codex"}}));
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_TRUE(record_control_event("visibility_changed", obj({{"action", "auto"}})));
  EXPECT_FALSE(fs::exists(data_ / "milestones"));
  EXPECT_FALSE(fs::exists(data_ / "telemetry.jsonl"));
  // With telemetry off not even an identity is made; the data directory holds just the config the
  // test wrote.
  EXPECT_FALSE(fs::exists(data_ / "installation.json"));

  // The config passed in decides here: the file on disk still says off, yet the milestone is
  // recorded.
  config::KelpyardConfig on = config::KelpyardConfig::defaults();
  EXPECT_TRUE(*record_milestone_once_for_config(on, "setup_ready", obj({})));
}

TEST_F(TelemetryEnv, ControlEvents) {
  EXPECT_TRUE(record_control_event("snooze_changed", obj({{"action", "snooze"}, {"duration_ms", 900000}})));
  EXPECT_TRUE(record_control_event("visibility_changed", obj({{"action", "toggle"}, {"visibility", "expanded"}})));
  // An unknown name is not an error for the caller, but it writes nothing, which is why two lines
  // are expected after three calls.
  EXPECT_TRUE(record_control_event("no_such_event", obj({})));
  auto lines = lines_of(data_ / "telemetry.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  TelemetryEvent a = *parse_event_line(lines[0]);
  TelemetryEvent b = *parse_event_line(lines[1]);
  EXPECT_EQ(a.properties, obj({{"action", "snooze"}, {"agent", "standalone"}, {"campaign", "unknown"},
                               {"duration_ms", 900000}}));
  // No session is passed to a control event, so each of these two gets one of its own.
  EXPECT_NE(a.session_id, b.session_id);

  // A broken log or a config that does not load never fails a control key.
  write(data_ / "config.toml", "this is not a setting\n");
  // The log has to be removed first, because a directory cannot be created where a file stands.
  fs::remove(data_ / "telemetry.jsonl");
  fs::create_directories(data_ / "telemetry.jsonl");
  EXPECT_TRUE(record_control_event("layout_changed", obj({{"layout", "full"}, {"rows", 30}})));
}

}  // namespace
}  // namespace kelpyard::telemetry
