/*
 * Exercises three jobs of the pane backend: labelling the newest agent event, choosing typing
 * prompts, and turning logged waits into a time budget. The fixture tests point the backend at a
 * temporary directory through environment variables, then build it either with with_config or with
 * local, which differ in whether a theme save reaches disk. The wait budget tests need no fixture,
 * since they pass log text straight to wait_samples_from_log and its result on to
 * wait_budget_from_samples.
 */
#include "pane/backend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/time.h"
#include "typing.h"

namespace kelpyard::pane::backend {
namespace {

namespace fs = std::filesystem;

// gtest builds a new fixture object for each test, so no test sees another's directory or event
// file.
class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/ky-backend-XXXXXX";
    dir = fs::path(mkdtemp(tmpl));
    events = dir / "events.tsv";
    setenv("KELPYARD_DATA_DIR", dir.c_str(), 1);
    setenv("KELPYARD_EVENT_FILE", events.c_str(), 1);
    // A name inherited from the developer's shell would replace the "Codex" prefix that the label
    // tests compare against.
    unsetenv("KELPYARD_AGENT_NAME");
  }
  // The environment belongs to the whole process, so the variables are cleared here to keep them
  // from leaking into the next test. This also runs after a failed ASSERT.
  void TearDown() override {
    unsetenv("KELPYARD_EVENT_FILE");
    unsetenv("KELPYARD_AGENT_NAME");
    unsetenv("KELPYARD_DATA_DIR");
    fs::remove_all(dir);
  }
  // The temporary stream closes at the end of the statement, so the line is in the file before the
  // next backend call reads it.
  void append(const std::string& line) { std::ofstream(events, std::ios::app) << line << "\n"; }

  fs::path dir;
  fs::path events;
};

TEST_F(BackendTest, LabelOfTheNewestEventSinceTheStart) {
  BackendServices b = BackendServices::with_config({});
  // No file: no label, and the file is not read again while it stays missing.
  EXPECT_EQ(*b.latest_event_label_since(0), std::nullopt);
  EXPECT_EQ(*b.latest_event_label_since(0), std::nullopt);
  EXPECT_EQ(b.event_file_reads, 0u);

  // The event is stamped 1000 and the bound is inclusive: asking since 1000 finds it, asking since
  // 1001 does not.
  append("1000\tStop");
  EXPECT_EQ(*b.latest_event_label_since(1000), std::optional<std::string>("Codex: idle"));
  EXPECT_EQ(*b.latest_event_label_since(1001), std::nullopt);
  EXPECT_EQ(b.event_file_reads, 1u);  // unchanged file: served from the cache

  // Growing the file has to invalidate the cache, which the read count shows by going from 1 to 2.
  append("1005\tPermissionRequest");
  auto label = *b.latest_event_label_since(1001);
  ASSERT_TRUE(label);
  EXPECT_EQ(b.event_file_reads, 2u);
  EXPECT_EQ(label->substr(0, 7), "Codex: ");
}

TEST_F(BackendTest, AgentNameRules) {
  BackendServices b = BackendServices::with_config({});
  append("7\tStop");
  // A blank name counts as unset, while any other name is used as it stands, outer spaces
  // included. The same backend answers both calls over an unchanged file, so the name must be
  // looked up per call and not cached with the event.
  setenv("KELPYARD_AGENT_NAME", "  ", 1);
  EXPECT_EQ(*b.latest_event_label_since(0), std::optional<std::string>("Codex: idle"));
  setenv("KELPYARD_AGENT_NAME", " Claude Code ", 1);
  EXPECT_EQ(*b.latest_event_label_since(0), std::optional<std::string>(" Claude Code : idle"));
}

TEST_F(BackendTest, TypingPromptsFromTheOptions) {
  BackendServices b = BackendServices::with_config({});
  cli::PaneArgs args;
  args.prompt = "hello world";
  args.deck_file = (dir / "missing.json").string();  // the prompt wins
  auto p = b.typing_prompts(args);
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_EQ(p->size(), 1u);
  EXPECT_EQ((*p)[0].id, "custom");
  EXPECT_EQ((*p)[0].difficulty, typing::Difficulty::Medium);

  // The limit is inclusive: 150 characters pass, 151 fail, and the error text carries both
  // numbers.
  args.prompt = std::string(150, 'a');
  EXPECT_TRUE(b.typing_prompts(args));
  args.prompt = std::string(151, 'a');
  auto too_long = b.typing_prompts(args);
  ASSERT_FALSE(too_long);
  EXPECT_NE(too_long.error().message().find("(151 > 150)"), std::string::npos) << too_long.error().message();

  // public-domain without a built deck: the accuracy prompts.
  cli::PaneArgs plain;
  auto fallback = b.typing_prompts(plain);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, typing::deck_prompts("accuracy"));
}

TEST_F(BackendTest, SmokeFormTouchesNothingOnDisk) {
  BackendServices b = BackendServices::with_config({});
  EXPECT_FALSE(b.local_files);
  EXPECT_FALSE(b.telemetry_enabled);
  EXPECT_EQ(b.session_id.size(), 36u);
  EXPECT_NE(b.session_id, BackendServices::with_config({}).session_id);
  // The save still reports success, so callers need no special case for this form; only the
  // absence of config.toml shows that nothing was written.
  EXPECT_TRUE(b.save_color_theme(config::ColorTheme::Ember));
  EXPECT_FALSE(fs::exists(dir / "config.toml"));
  std::ofstream(dir / "telemetry.jsonl") << "";
  // With no samples the cap comes back unchanged beside a sample count of 0, except that a cap of
  // 0 is raised to 1.
  EXPECT_EQ(b.recommendation_wait_budget(30), (std::pair<uint64_t, uint64_t>{30, 0}));
  EXPECT_EQ(b.recommendation_wait_budget(0), (std::pair<uint64_t, uint64_t>{1, 0}));
}

TEST_F(BackendTest, LocalFormSavesTheThemeAlone) {
  BackendServices b = BackendServices::local();
  ASSERT_TRUE(b.save_color_theme(config::ColorTheme::Ember));
  // Reading back through config::load proves the theme reached disk, not just the backend's
  // memory.
  auto saved = config::load();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->color_theme, config::ColorTheme::Ember);
}

// Values are pasted in without JSON escaping, so arguments must not contain quotes or backslashes.
std::string wait_event(const std::string& session, int64_t ts, const std::string& state, const std::string& prev) {
  return "{\"event_name\":\"wait_state_changed\",\"session_id\":\"" + session + "\",\"ts_unix\":" +
         std::to_string(ts) + ",\"properties\":{\"wait_state\":\"" + state + "\",\"previous_wait_state\":\"" + prev +
         "\"}}\n";
}

// Starts lie 10000 seconds apart, so lengths must stay below that to keep the log in time order.
// For {10, 20} the active stamps are 1000 and 11000, the idle ones 1010 and 11020.
std::string waits(const std::vector<int64_t>& lengths) {
  std::string out;
  int64_t t = 1000;
  for (int64_t len : lengths) {
    out += wait_event("s", t, "active", "idle");
    out += wait_event("s", t + len, "idle", "active");
    t += 10000;
  }
  return out;
}

TEST(WaitBudget, SamplesAndQuartile) {
  // Both ends of the accepted range are inclusive: 2 and 600 stay, 1 and 601 are dropped.
  EXPECT_EQ(wait_samples_from_log(waits({1, 2, 600, 601})), (std::vector<uint64_t>{2, 600}));
  // Five waits of 60 under a cap of 120 give 58, two less than the sample, and 10, 20, 30 give 8.
  // The cap wins when it is lower, and two samples are too few, so the cap is used as it is. The
  // second number of each budget is the sample count.
  struct Case {
    std::vector<int64_t> waits;
    uint64_t cap;
    std::pair<uint64_t, uint64_t> budget;
  } cases[] = {
      {{10, 20, 30}, 30, {8, 3}},
      {{40, 50, 60, 70}, 30, {30, 4}},
      {{100, 100, 100}, 5, {5, 3}},
      {{10, 20}, 30, {30, 2}},
      {{60, 60, 60, 60, 60}, 120, {58, 5}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wait_budget_from_samples(wait_samples_from_log(waits(c.waits)), c.cap), c.budget) << c.cap;
}

// Starts are matched to ends per session, so interleaved sessions do not disturb each other.
// Session a counts from its second start, 130 - 110 = 20, and b gives 200 - 105 = 95, which shows
// that leaving "active" for any of the tested states ends a wait. Samples come out in the order
// the waits end.
TEST(WaitBudget, PairingPerSessionAndOddLines) {
  std::string log;
  log += wait_event("a", 100, "active", "idle");
  log += wait_event("a", 110, "active", "idle");  // replaces the first start
  log += "not json\n\n{\"event_name\":\"other\"}\n";
  log += wait_event("b", 105, "active", "idle");
  log += wait_event("a", 130, "idle", "active");  // 20 s
  log += wait_event("b", 200, "approval_needed", "active");  // 95 s
  log += wait_event("a", 300, "idle", "active");  // no open start: nothing
  EXPECT_EQ(wait_samples_from_log(log), (std::vector<uint64_t>{20, 95}));

  // Lengths run from 10 to 54, all inside the accepted range, so only the limit of 40 can drop
  // any. Losing 10 to 14 leaves 15 in front.
  std::vector<int64_t> many(45);
  for (size_t i = 0; i < many.size(); ++i) many[i] = int64_t(10 + i);
  auto kept = wait_samples_from_log(waits(many));
  ASSERT_EQ(kept.size(), 40u);
  EXPECT_EQ(kept.front(), 15u);  // the oldest five dropped
}

}  // namespace
}  // namespace kelpyard::pane::backend
