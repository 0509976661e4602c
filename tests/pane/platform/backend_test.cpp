#include "pane/platform/backend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "base/time.h"
#include "drills/quiz.h"
#include "teachback/teachback.h"
#include "core/telemetry.h"
#include "drills/typing.h"
#include "support/scratch.h"

namespace kelpyard::pane::backend {
namespace {

namespace fs = std::filesystem;

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("KELPYARD_DATA_DIR", dir.string());
    env.set("KELPYARD_EVENT_FILE", events.string());
    env.unset("KELPYARD_AGENT_NAME");
  }
  void append(const std::string& line) { std::ofstream(events, std::ios::app) << line << "\n"; }

 private:
  kelpyard::testing::TempDir scratch_{"ky-backend"};

 protected:
  // Puts each variable back as it was, whatever the test body set it to.
  kelpyard::testing::ScopedEnv env;
  fs::path dir = scratch_.path;
  fs::path events = dir / "events.tsv";
};

TEST_F(BackendTest, LabelOfTheNewestEventSinceTheStart) {
  BackendServices b = BackendServices::with_config({});
  // No file: no label, and the file is not read again while it stays missing.
  EXPECT_EQ(*b.latest_event_label_since(0), std::nullopt);
  EXPECT_EQ(*b.latest_event_label_since(0), std::nullopt);
  EXPECT_EQ(b.event_file_reads, 0u);

  append("1000\tStop");
  EXPECT_EQ(*b.latest_event_label_since(1000), std::optional<std::string>("Codex: idle"));
  EXPECT_EQ(*b.latest_event_label_since(1001), std::nullopt);
  EXPECT_EQ(b.event_file_reads, 1u);  // unchanged file: served from the cache

  append("1005\tPermissionRequest");
  auto label = *b.latest_event_label_since(1001);
  ASSERT_TRUE(label);
  EXPECT_EQ(b.event_file_reads, 2u);
  EXPECT_EQ(label->substr(0, 7), "Codex: ");
}

TEST_F(BackendTest, AgentNameRules) {
  // The name is read with the environment of the pane's start, as the path is.
  append("7\tStop");
  env.set("KELPYARD_AGENT_NAME", "  ");
  EXPECT_EQ(*BackendServices::with_config({}).latest_event_label_since(0), std::optional<std::string>("Codex: idle"));
  env.set("KELPYARD_AGENT_NAME", " Claude Code ");
  BackendServices b = BackendServices::with_config({});
  EXPECT_EQ(*b.latest_event_label_since(0), std::optional<std::string>(" Claude Code : idle"));
  // A later event keeps the name and follows the event.
  append("8\tPermissionRequest");
  auto label = *b.latest_event_label_since(0);
  ASSERT_TRUE(label);
  EXPECT_EQ(label->rfind(" Claude Code : ", 0), 0u) << *label;
  EXPECT_NE(*label, " Claude Code : idle");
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
  // A version-4 UUID in lower-case hyphenated form, new for every seam.
  EXPECT_TRUE(std::regex_match(b.session_id,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << b.session_id;
  EXPECT_NE(b.session_id, BackendServices::with_config({}).session_id);
  EXPECT_NE(b.session_id, BackendServices::local().session_id);
  EXPECT_TRUE(b.save_color_theme(config::ColorTheme::Ember));
  EXPECT_FALSE(fs::exists(dir / "config.toml"));
  std::ofstream(dir / "telemetry.jsonl") << "";
  EXPECT_EQ(b.recommendation_wait_budget(30), (std::pair<uint64_t, uint64_t>{30, 0}));
  EXPECT_EQ(b.recommendation_wait_budget(0), (std::pair<uint64_t, uint64_t>{1, 0}));
}

// In the working directory of a repository with fresh teach-back capsules,
// the codebase's own questions come before the official deck; the smoke form
// and a quiz file never read the store.
TEST_F(BackendTest, TeachBackQuestionsComeFirst) {
  const fs::path repo = dir / "repo";
  fs::create_directories(repo / "src");
  std::ofstream(repo / "src" / "lib.ts") << "export function push() {}\n";
  auto batch = teachback::batch_from_text(
      R"({"schema_version":1,"capsules":[{"concept":"Queue","claim":"Writes go through the queue",)"
      R"("common_confusion":"Writes hit the disk","why_it_matters":"Consistency",)"
      R"("evidence":[{"path":"src/lib.ts","symbol":"push"}]}]})");
  ASSERT_TRUE(batch) << batch.error().message();
  ASSERT_TRUE(teachback::submit_teaching_capsules(repo, *batch));

  const fs::path before = fs::current_path();
  fs::current_path(repo);
  cli::PaneArgs args;
  auto local = BackendServices::local().quiz_questions(args);
  auto smoke = BackendServices::with_config({}).quiz_questions(args);
  fs::current_path(before);
  ASSERT_TRUE(local) << local.error().message();
  ASSERT_TRUE(smoke) << smoke.error().message();
  const auto deck = quiz::deck_questions(args.quiz_deck);
  ASSERT_EQ(local->size(), deck.size() + 1);
  EXPECT_EQ((*local)[0].source_label, "Your codebase");
  EXPECT_EQ((*local)[1].id, deck[0].id);
  EXPECT_EQ(smoke->size(), deck.size());
}

TEST_F(BackendTest, LocalFormSavesTheThemeAlone) {
  BackendServices b = BackendServices::local();
  ASSERT_TRUE(b.save_color_theme(config::ColorTheme::Ember));
  auto saved = config::load();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->color_theme, config::ColorTheme::Ember);
}

// One log line as the telemetry module writes it.
std::string wait_event(const std::string& session, int64_t ts, const std::string& state, const std::string& prev) {
  telemetry::TelemetryEvent e;
  e.event_id = "8d1f3b9e-2c4a-4b7e-9f00-1a2b3c4d5e6f";
  e.install_id = "0b5f8f52-8f0a-4a57-9d7e-3c1f6a2b9e10";
  e.session_id = session;
  e.ts_unix = uint64_t(ts);
  e.app_version = "0.2.4";
  e.os = "macos";
  e.arch = "x86_64";
  e.event_name = "wait_state_changed";
  e.properties = json::Value{{"wait_state", state}, {"previous_wait_state", prev}};
  return telemetry::to_line(e) + "\n";
}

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
  EXPECT_EQ(wait_samples_from_log(waits({1, 2, 600, 601})), (std::vector<uint64_t>{2, 600}));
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

TEST(WaitBudget, PairingPerSessionAndOddLines) {
  std::string log;
  log += wait_event("a", 100, "active", "idle");
  log += wait_event("a", 110, "active", "idle");  // replaces the first start
  log += "not json\n\n{\"event_name\":\"other\"}\n";
  // A line without the ten fields of a telemetry event is not read.
  log += "{\"event_name\":\"wait_state_changed\",\"session_id\":\"a\",\"ts_unix\":112,"
         "\"properties\":{\"wait_state\":\"active\",\"previous_wait_state\":\"idle\"}}\n";
  log += wait_event("b", 105, "active", "idle");
  log += wait_event("a", 130, "idle", "active");  // 20 s
  log += wait_event("b", 200, "approval_needed", "active");  // 95 s
  log += wait_event("a", 300, "idle", "active");  // no open start: nothing
  EXPECT_EQ(wait_samples_from_log(log), (std::vector<uint64_t>{20, 95}));

  std::vector<int64_t> many(45);
  for (size_t i = 0; i < many.size(); ++i) many[i] = int64_t(10 + i);
  auto kept = wait_samples_from_log(waits(many));
  ASSERT_EQ(kept.size(), 40u);
  EXPECT_EQ(kept.front(), 15u);  // the oldest five dropped
}

// The event names of the telemetry log, in file order.
std::vector<std::string> logged_names(const fs::path& dir) {
  std::vector<std::string> out;
  std::istringstream in(kelpyard::testing::read_file(dir / "telemetry.jsonl"));
  for (std::string line; std::getline(in, line);) {
    auto e = telemetry::parse_event_line(line);
    EXPECT_TRUE(e) << line;
    if (e) out.push_back(e->event_name);
  }
  return out;
}

void write_installation(const fs::path& dir, int64_t age_seconds) {
  std::ofstream(dir / "installation.json")
      << "{\"schema_version\": 1, \"install_id\": \"6a1e0c43-58d6-4c4b-a1f1-0f3b0b7c9d21\", "
         "\"created_at_unix\": "
      << time::now_unix() - age_seconds << ", \"campaign_bucket\": \"direct\"}\n";
}

TEST_F(BackendTest, EventsGoToTheLocalLogUnderThePanesSession) {
  BackendServices b = BackendServices::local();
  std::vector<RecordedEvent> sink;
  b.telemetry_sink = &sink;
  ASSERT_TRUE(b.record_telemetry("pane_started", json::Value{{"activity", "quiz"}, {"mode", "pane"}}));
  ASSERT_TRUE(b.record_telemetry("no_such_event", json::Value::object()));
  EXPECT_EQ(sink.size(), 2u);  // the sink still sees what the pane asked for

  std::istringstream in(kelpyard::testing::read_file(dir / "telemetry.jsonl"));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  auto e = telemetry::parse_event_line(line);
  ASSERT_TRUE(e) << line;
  EXPECT_EQ(e->session_id, b.session_id);
  EXPECT_EQ(e->event_name, "pane_started");
  EXPECT_EQ(e->properties["activity"], "quiz");
  EXPECT_FALSE(std::getline(in, line)) << "unknown names record nothing: " << line;
  // A fresh installation is not a day old: no retention milestone.
  EXPECT_FALSE(fs::exists(dir / "milestones" / "retention_day_1_reached.recorded"));
}

TEST_F(BackendTest, MilestonesPrecedeTheEventsThatEarnThem) {
  BackendServices b = BackendServices::local();
  json::Value shown{{"activity", "typing"}};
  b.record_telemetry("recommendation_shown", shown);
  b.record_telemetry("recommendation_shown", shown);
  b.record_telemetry("activity_completed", json::Value{{"activity", "typing"}, {"completed", false}});
  b.record_telemetry("activity_completed", json::Value{{"activity", "typing"}, {"completed", true}});
  b.record_telemetry("activity_completed", json::Value{{"activity", "typing"}, {"completed", true}});
  EXPECT_EQ(logged_names(dir),
            (std::vector<std::string>{"first_recommendation_shown", "recommendation_shown", "recommendation_shown",
                                      "activity_completed", "first_completion", "activity_completed",
                                      "activity_completed"}));
}

TEST_F(BackendTest, RetentionMilestonesByInstallationAge) {
  struct Case {
    int64_t age;
    std::vector<std::string> names;
  } cases[] = {
      {3 * 86400, {"retention_day_1_reached", "pane_started"}},
      {700000, {"retention_day_1_reached", "retention_day_7_reached", "pane_started"}},
      {86399, {"pane_started"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    write_installation(dir, c.age);
    BackendServices b = BackendServices::local();
    b.record_telemetry("pane_started", json::Value{{"activity", "typing"}, {"mode", "pane"}});
    EXPECT_EQ(logged_names(dir), c.names) << c.age;
    // Once per installation: a second start adds only its own event.
    b.record_telemetry("pane_started", json::Value{{"activity", "typing"}, {"mode", "pane"}});
    EXPECT_EQ(logged_names(dir).size(), c.names.size() + 1) << c.age;
  }
}

TEST_F(BackendTest, NothingIsRecordedWhenTelemetryIsOffOrTheLogIsBroken) {
  std::ofstream(dir / "config.toml") << "telemetry_mode = \"off\"\n";
  BackendServices off = BackendServices::local();
  ASSERT_EQ(off.config.telemetry_mode, config::TelemetryMode::Off);
  EXPECT_TRUE(off.record_telemetry("recommendation_shown", json::Value::object()));
  EXPECT_TRUE(off.record_telemetry("pane_started", json::Value::object()));
  EXPECT_TRUE(BackendServices::with_config({}).record_telemetry("pane_started", json::Value::object()));
  EXPECT_FALSE(fs::exists(dir / "telemetry.jsonl"));
  EXPECT_FALSE(fs::exists(dir / "milestones"));
  EXPECT_FALSE(fs::exists(dir / "installation.json"));

  fs::remove(dir / "config.toml");
  fs::create_directories(dir / "telemetry.jsonl");  // a log that cannot be appended to
  BackendServices broken = BackendServices::local();
  EXPECT_TRUE(broken.record_telemetry("recommendation_shown", json::Value::object()));
  // The failed recording gave the claim back, so a later start can try again.
  EXPECT_FALSE(fs::exists(dir / "milestones" / "first_recommendation_shown.recorded"));
}

TEST_F(BackendTest, WaitBudgetReadsWhatTheTelemetryModuleWrites) {
  // Waits recorded as the loop records them, with another event between the
  // start and the end of each.
  const std::string session = "3e1c5a7b-0d2f-4e8a-9b6c-5f4d3c2b1a09";
  auto record = [&](const char* name, json::Value props) {
    auto e = telemetry::record_event(true, session, name, std::move(props));
    ASSERT_TRUE(e) << e.error().message();
    ASSERT_TRUE(e->has_value()) << name;
  };
  const std::vector<uint64_t> waits = {60, 30, 50, 40};
  for (size_t i = 0; i < waits.size(); ++i) {
    record("wait_state_changed", json::Value{{"previous_wait_state", "idle"}, {"wait_state", "active"}});
    record("terminal_geometry_seen", json::Value{{"terminal_width", 100}, {"terminal_height", 30}});
    record("wait_state_changed", json::Value{{"previous_wait_state", "active"}, {"wait_state", "idle"}});
  }
  // The module stamps the current second; give each wait its length.
  std::vector<std::string> lines;
  {
    std::istringstream in(kelpyard::testing::read_file(dir / "telemetry.jsonl"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  ASSERT_EQ(lines.size(), 3 * waits.size());
  for (size_t i = 0; i < waits.size(); ++i) {
    auto start = telemetry::parse_event_line(lines[3 * i]);
    auto end = telemetry::parse_event_line(lines[3 * i + 2]);
    ASSERT_TRUE(start && end);
    start->ts_unix = 1000 * (i + 1);
    end->ts_unix = start->ts_unix + waits[i];
    lines[3 * i] = telemetry::to_line(*start);
    lines[3 * i + 2] = telemetry::to_line(*end);
  }
  {
    std::ofstream out(dir / "telemetry.jsonl", std::ios::trunc);
    for (const auto& l : lines) out << l << "\n";
  }
  // Lower quartile 30 s, less 2 s.
  EXPECT_EQ(BackendServices::local().recommendation_wait_budget(45), (std::pair<uint64_t, uint64_t>{28, 4}));
  EXPECT_EQ(BackendServices::with_config({}).recommendation_wait_budget(45), (std::pair<uint64_t, uint64_t>{45, 0}));
}

// Reading the log from its end finds the same last 40 waits as reading it in
// file order, over logs mixing sessions, replaced starts, ends without a start,
// other events, odd lines and a last line without its line feed.
TEST(WaitBudget, ReadingFromTheEndAgreesWithFileOrder) {
  std::mt19937 rng(20261216);
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  const kelpyard::testing::TempDir scratch("ky-wait-log");
  const fs::path file = scratch.path / "telemetry.jsonl";
  for (int round = 0; round < 60; ++round) {
    std::string log;
    int64_t t = 1000;
    const uint32_t lines = 1 + pick(round < 30 ? 12 : 400);
    for (uint32_t i = 0; i < lines; ++i) {
      t += pick(3) == 0 ? pick(5) : pick(300);
      const std::string session(1, char('a' + pick(3)));
      switch (pick(8)) {
        case 0: case 1: case 2: log += wait_event(session, t, "active", "idle"); break;
        case 3: case 4: case 5: log += wait_event(session, t, pick(2) ? "idle" : "approval_needed", "active"); break;
        case 6: log += wait_event(session, t, "idle", "approval_needed"); break;
        default: log += pick(2) ? "not json\n" : "\n"; break;
      }
    }
    if (pick(2) && !log.empty()) log.pop_back();  // no line feed after the last line
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << log; }
    const std::vector<uint64_t> expected = wait_samples_from_log(log);
    for (size_t chunk : {log.size() < 3000 ? size_t(1) : size_t(257), size_t(4096)})
      ASSERT_EQ(latest_wait_samples_from_file(file, chunk), expected) << "round " << round << " chunk " << chunk;
  }
  fs::remove(file);
  EXPECT_TRUE(latest_wait_samples_from_file(file).empty());  // no file: no samples
}

// A line longer than any event the program writes (a file without line
// breaks put in the log's place) is passed over without being gathered, and
// the waits around it count as in file order.
TEST(WaitBudget, AnOverlongLineIsPassedOver) {
  const kelpyard::testing::TempDir scratch("ky-wait-log");
  const fs::path file = scratch.path / "telemetry.jsonl";
  const std::string huge(std::size_t{256} << 10, 'x');
  const std::string before = wait_event("a", 1000, "active", "idle") + wait_event("a", 1030, "idle", "active");
  const std::string after = wait_event("b", 2000, "active", "idle") + wait_event("b", 2045, "idle", "active");
  for (const std::string& log : {huge + "\n" + after, before + huge + "\n" + after, before + huge}) {
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << log; }
    for (size_t chunk : {size_t(4096), size_t(64 * 1024)})
      EXPECT_EQ(latest_wait_samples_from_file(file, chunk), wait_samples_from_log(log)) << log.size() << " " << chunk;
  }
}

// Only the whole lines of the log's newest window are read, however long
// the log: the waits in it count as in file order, older ones not at all,
// and a wait whose start lies before the window is none.
TEST(WaitBudget, OnlyTheNewestWindowIsRead) {
  const kelpyard::testing::TempDir scratch("ky-wait-log");
  const fs::path file = scratch.path / "telemetry.jsonl";
  const std::string filler = "{\"event_name\":\"menu_opened\",\"pad\":\"" + std::string(300, 'p') + "\"}\n";
  std::string log = waits({30, 30, 30, 30, 30});  // far back
  while (log.size() < (std::size_t{3} << 20)) log += filler;
  const size_t window_from = log.size();
  log += wait_event("c", 900000, "active", "idle");  // cut by the window's start
  log += wait_event("c", 900030, "idle", "active");
  log += waits({40, 40, 40});
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << log; }
  const uint64_t window = log.size() - window_from - 10;  // begins inside the start of "c"
  const std::string tail = log.substr(log.find('\n', log.size() - window) + 1);
  const std::vector<uint64_t> in_window = wait_samples_from_log(tail);
  EXPECT_EQ(in_window, std::vector<uint64_t>(3, 40));
  for (size_t chunk : {size_t(4096), size_t(64 * 1024)})
    EXPECT_EQ(latest_wait_samples_from_file(file, chunk, window), in_window) << chunk;
  // The default window is what the log's trim keeps.
  EXPECT_EQ(latest_wait_samples_from_file(file), wait_samples_from_log(log.substr(log.find('\n', log.size() - kWaitSampleWindow) + 1)));
}

TEST(WaitBudget, TheBackwardReadSettlesOnceTheLast40AreKnown) {
  auto feed = [](LatestWaitSampler& s, const std::string& line, uint64_t offset) {
    s.add_line_backwards(std::string_view(line).substr(0, line.size() - 1), offset);
  };
  LatestWaitSampler s;
  uint64_t offset = 1000000;
  // An end of session "x" after everything else, whose start is older still.
  feed(s, wait_event("x", 900000, "idle", "active"), offset--);
  for (int i = 0; i < 40; ++i) {
    feed(s, wait_event("s", 500000 - 100 * i, "idle", "active"), offset--);
    feed(s, wait_event("s", 500000 - 100 * i - 30, "active", "idle"), offset--);
  }
  EXPECT_EQ(s.samples().size(), 40u);
  EXPECT_FALSE(s.settled());  // "x" may still find its start and be among the last 40
  feed(s, wait_event("x", 899000, "active", "idle"), offset--);
  EXPECT_TRUE(s.settled());
  EXPECT_EQ(s.samples().back(), 30u);  // the 1000 s wait of "x" is over 600 s and left out
}

}  // namespace
}  // namespace kelpyard::pane::backend
