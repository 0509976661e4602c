// Building the sidecar's state from options, configuration and a data
// directory, without a terminal or tmux.
#include "support/pane_fixture.h"
#include "pane/app/app.h"
#include "pane/view/screens.h"
#include "poker/profiles/profiles.h"
#include "poker/table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/record_builders.h"
#include "core/telemetry.h"

namespace kelpyard::pane {
namespace {

namespace fs = std::filesystem;

// Builds a PaneApp from arguments, configuration, environment variables and a scratch data
// directory, then checks the state it starts with. Tests that expect success mostly go through
// build, which collects telemetry events in a vector instead of a log. Tests that expect an error,
// or that need records and telemetry on disk, call PaneApp::new_with_backend themselves, the
// latter with the local backend. Construction reads the environment and the files in dir, so both
// must be prepared before the app is built.
class PaneAppTest : public fixtures::PaneDataDirTest {
 protected:
  PaneApp build(cli::PaneArgs args, config::KelpyardConfig cfg = {}) {
    backend::BackendServices b = backend::BackendServices::with_config(cfg);
    // Events from each build in a test gather in this one vector, so a test that builds twice must
    // clear it before counting again. The sink is a plain pointer into the fixture.
    b.telemetry_sink = &events;
    auto app = PaneApp::new_with_backend(std::move(args), std::move(b));
    EXPECT_TRUE(app.has_value()) << (app ? "" : app.error().message());
    return std::move(*app);
  }

  std::vector<backend::RecordedEvent> events;
};

TEST_F(PaneAppTest, ChessWindowMarkerWinsOverActivityAndStartScreen) {
  cli::PaneArgs args;
  args.activity = cli::ActivityArg::Quiz;
  args.start_screen = cli::PaneStartArg::Browse;
  // The marker must beat both arguments above, which ask for a quiz and the browse screen.
  scoped_env.set("KELPYARD_CHESS_CHILD", "1");
  PaneApp app = build(args);
  EXPECT_TRUE(app.state().chess_window.is_child);
  EXPECT_EQ(app.state().activity, cli::ActivityArg::Chess);
  EXPECT_EQ(app.state().screen, PaneScreen::activity);
  ASSERT_NE(app.state().session.chess(), nullptr);

  // Near misses of "1" do not count as the marker: a leading space or the word "true" leaves the
  // arguments in charge, so the quiz is kept and the arcade screen opens.
  for (const char* other : {" 1", "true"}) {
    scoped_env.set("KELPYARD_CHESS_CHILD", other);
    PaneApp quiz = build(args);
    EXPECT_FALSE(quiz.state().chess_window.is_child) << other;
    EXPECT_EQ(quiz.state().activity, cli::ActivityArg::Quiz) << other;
    EXPECT_EQ(quiz.state().screen, PaneScreen::arcade) << other;
    EXPECT_EQ(quiz.state().arcade_selection, 1u) << other;
  }
}

TEST_F(PaneAppTest, ConfiguredDefaultActivityUnlessAPromptIsGiven) {
  config::KelpyardConfig cfg;
  cfg.default_activity = cli::ActivityArg::Quiz;
  // No activity and no prompt are given here, so the configured quiz is what opens.
  EXPECT_NE(build({}, cfg).state().session.quiz(), nullptr);

  cli::PaneArgs with_prompt;
  // The configuration still says quiz. A prompt can only be typed, so it overrides that default
  // and becomes the sole entry of the prompt list.
  with_prompt.prompt = "fix the flaky test";
  PaneApp typing = build(with_prompt, cfg);
  ASSERT_NE(typing.state().session.typing(), nullptr);
  EXPECT_EQ(typing.state().session.typing()->prompt_id, "custom");
  EXPECT_EQ(typing.state().typing_prompts.size(), 1u);
}

TEST_F(PaneAppTest, InitialStateStandaloneAndWaitAware) {
  PaneApp standalone = build({});
  EXPECT_EQ(standalone.state().flow, ProductFlow::in_progress);
  EXPECT_EQ(standalone.state().drill_context, DrillContext::standalone);
  EXPECT_EQ(standalone.state().raw_wait, WaitClass::working);
  EXPECT_EQ(standalone.state().settings_notice, "Changes save locally as you make them");
  EXPECT_EQ(standalone.state().status, "Type to start | Esc quits");
  EXPECT_EQ(standalone.state().codex_hooks_status, HookReadiness::unknown);
  EXPECT_EQ(standalone.state().lichess.store_root, dir / "lichess-games");
  // The start, the poker table it resolved, then the drill it opened on.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "pane_started");
  // Compares the whole property object, so an added property fails here too. The checks on
  // activity_started below look at two keys only.
  EXPECT_EQ(events[0].properties, (json::Value{{"activity", "typing"}, {"mode", "pane"}}));
  EXPECT_EQ(events[1].name, "poker_profile_resolved");
  EXPECT_EQ(events[1].properties, (json::Value{{"profile_source", "builtin"}, {"profile_status", "ready"}}));
  EXPECT_EQ(events[2].name, "activity_started");
  EXPECT_EQ(events[2].properties["source"], "initial");
  EXPECT_EQ(events[2].properties["activity"], "typing");

  cli::PaneArgs aware;
  aware.wait_aware = true;
  // Drops the three events of the standalone build, which would otherwise be counted with those of
  // this one.
  events.clear();
  PaneApp app = build(aware);
  ASSERT_EQ(events.size(), 2u);  // waiting for the agent: no drill started yet
  EXPECT_EQ(events[0].name, "pane_started");
  EXPECT_EQ(events[1].name, "poker_profile_resolved");
  EXPECT_EQ(app.state().flow, ProductFlow::waiting_for_codex);
  EXPECT_EQ(app.state().drill_context, DrillContext::optional_practice);
  EXPECT_EQ(app.state().raw_wait, WaitClass::idle);
  EXPECT_EQ(app.state().settled_wait, WaitClass::idle);
  // The clock is read after construction, so the bounds leave room for a slow build: the start of
  // the hook window must lie two to five seconds before now. With now at 1001, a value of 998
  // passes, as 998 <= 999 and 1003 >= 1001.
  uint64_t now = uint64_t(time::now_unix());
  EXPECT_LE(app.state().hook_events_since_unix, now - 2);
  EXPECT_GE(app.state().hook_events_since_unix + 5, now);
}

TEST_F(PaneAppTest, RecommendedResolvesToAKind) {
  cli::PaneArgs args;
  args.activity = cli::ActivityArg::Recommended;
  PaneApp app = build(args);
  EXPECT_TRUE(app.state().recommended_mode);
  EXPECT_EQ(app.state().flow, ProductFlow::recommended);
  // The request is replaced by a concrete activity; only recommended_mode and the flow still tell
  // that it was a recommendation.
  EXPECT_NE(app.state().activity, cli::ActivityArg::Recommended);
}

TEST_F(PaneAppTest, ItemIndexFromTheE2eVariable) {
  cli::PaneArgs args;
  args.activity = cli::ActivityArg::Quiz;
  // An explicit plus sign is accepted and means the same index.
  for (const char* v : {"7", "+7"}) {
    scoped_env.set("KELPYARD_E2E_ITEM_INDEX", v);
    PaneApp app = build(args);
    size_t n = app.state().quiz_questions.size();
    // The index wraps around the question list, and the counter stands one past the item shown.
    // With 5 questions, 7 % 5 gives question 2 and a counter of 3.
    EXPECT_EQ(app.state().item_counter, 7 % n + 1) << v;
    EXPECT_EQ(app.state().session.quiz()->question, app.state().quiz_questions[7 % n]) << v;
  }
}

TEST_F(PaneAppTest, ChessLevelsAreClampedAndSmokeUsesAsciiPieces) {
  cli::PaneArgs args;
  args.activity = cli::ActivityArg::Chess;
  args.chess_mode = cli::ChessModeArg::Bot;
  // One level lies below its range and the other above: 0 is raised to 1, and 12 is lowered to 8.
  args.bot_level = 0;
  args.lichess_level = 12;
  args.smoke = true;
  PaneApp app = build(args);
  ChessOptions o = app.chess_options();
  EXPECT_EQ(o.bot_level, 1);
  EXPECT_EQ(o.lichess_level, 8);
  EXPECT_EQ(o.pieces, cli::ChessPiecesArg::Ascii);
  // The running bot must carry the clamped level too, not just the options.
  ASSERT_TRUE(app.state().session.chess()->local_bot.has_value());
  EXPECT_EQ(app.state().session.chess()->local_bot->level, 1);
}

// The poker table comes from the profile catalog of the data directory: a
// profile file wins over a table id, an installed id is looked up, and a table
// that cannot be loaded ends construction with its error.
TEST_F(PaneAppTest, PokerTableFromTheProfileCatalog) {
  cli::PaneArgs args;
  args.poker_table = "default_1_3_live";
  // The catalog has not been created yet, so even this id fails, and the error has to name it.
  auto missing = PaneApp::new_with_backend(args, backend::BackendServices::with_config({}));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("default_1_3_live"), std::string::npos) << missing.error().message();

  // Puts the table files in place; the lookup by id and the profile path further down both depend
  // on it.
  ASSERT_TRUE(poker_profiles::initialize(dir / "poker"));
  PaneApp installed = build(args);
  EXPECT_EQ(installed.state().poker_options.table_id, "default_1_3_live");
  EXPECT_EQ(installed.state().poker_options.table.name, poker::builtin_default_table().name);

  // This id must not be looked up: the profile file wins, the id is cleared from the kept
  // arguments, and the table id comes from the file.
  args.poker_table = "home";
  args.poker_profile_file = (dir / "poker" / "tables" / "default_1_3_live.json").string();
  PaneApp from_file = build(args);
  EXPECT_EQ(from_file.state().args.poker_table, std::nullopt);
  EXPECT_EQ(from_file.state().poker_options.table_id, "default_1_3_live");

  // Without this reset the file would win again and the id below would never be tried.
  args.poker_profile_file.reset();
  args.poker_table = "../outside";
  EXPECT_FALSE(PaneApp::new_with_backend(args, backend::BackendServices::with_config({})));
}

TEST_F(PaneAppTest, RecordsComeFromTheDataDirectoryOnlyWithLocalFiles) {
  {
    // The enclosing block closes the stream, so the lines are on disk before the app reads them.
    std::ofstream out(dir / "stats.jsonl");
    for (int i = 0; i < 3; ++i) out << testing::typing_sprint(40, 95, 1).to_json() << "\n";
    // Skipped on reading: the count stays at 3 and the streak is not broken.
    out << "garbage\n";
  }
  auto local = PaneApp::new_with_backend({}, backend::BackendServices::local());
  ASSERT_TRUE(local) << local.error().message();
  EXPECT_EQ(local->state().history.summary.record_count(), 3u);
  EXPECT_EQ(local->state().history.success_streak, 3u);
  EXPECT_TRUE(local->state().backend.local_files);
  // The same directory still holds three records, but a backend made by with_config does not read
  // them.
  EXPECT_EQ(build({}).state().history.summary.record_count(), 0u);
}

TEST_F(PaneAppTest, ContentErrorsEndConstruction) {
  fs::path pack = dir / "empty-pack.json";
  // The temporary stream closes at the end of the statement. The pack is valid JSON, so it is the
  // empty puzzle list that is refused.
  std::ofstream(pack) << R"({"puzzles": []})";
  cli::PaneArgs args;
  args.chess_file = pack.string();
  EXPECT_FALSE(PaneApp::new_with_backend(args, backend::BackendServices::with_config({})));

  cli::PaneArgs missing;
  missing.deck_file = (dir / "nope.json").string();
  EXPECT_FALSE(PaneApp::new_with_backend(missing, backend::BackendServices::with_config({})));
}

TEST_F(PaneAppTest, TypingDemoSmokeUsesTheDemoFigures) {
  scoped_env.set("KELPYARD_SMOKE_TYPING_DEMO", "1");
  cli::PaneArgs args;
  args.smoke = true;
  PaneApp app = build(args);
  // No results were written to the data directory, so these figures can only come from the demo.
  EXPECT_EQ(app.state().history.success_streak, 15u);
  EXPECT_EQ(app.state().history.progress_context.rank_label, "Yard Gold I");
  EXPECT_EQ(app.state().history.progress_context.level_percent, 64);
  EXPECT_EQ(app.state().args.max_seconds, 65u + 90u);
  // The demo opens with text already typed, though no key was pressed.
  EXPECT_FALSE(app.state().session.typing()->input().empty());
}

TEST_F(PaneAppTest, TheStartGoesToTheLocalTelemetryLogInOrder) {
  // An install dated two days back, 172800 seconds, makes the day 1 retention event due at this
  // start.
  std::ofstream(dir / "installation.json")
      << "{\"schema_version\": 1, \"install_id\": \"6a1e0c43-58d6-4c4b-a1f1-0f3b0b7c9d21\", "
         "\"created_at_unix\": "
      << time::now_unix() - 2 * 86400 << ", \"campaign_bucket\": \"direct\"}\n";
  cli::PaneArgs args;
  args.activity = cli::ActivityArg::Chess;
  // Not built through the fixture's helper, whose sink would keep the events out of the log file.
  auto app = PaneApp::new_with_backend(args, backend::BackendServices::local());
  ASSERT_TRUE(app) << app.error().message();

  std::vector<std::string> names;
  std::istringstream in(kelpyard::testing::read_file(dir / "telemetry.jsonl"));
  for (std::string line; std::getline(in, line);) {
    auto e = telemetry::parse_event_line(line);
    ASSERT_TRUE(e) << line;
    names.push_back(e->event_name);
    if (e->event_name == "activity_started") {
      EXPECT_EQ(e->properties["source"], "initial");
      EXPECT_EQ(e->session_id, app->state().backend.session_id);
    }
  }
  // Comparing the full list checks the order and also catches a missing, repeated or extra event.
  EXPECT_EQ(names, (std::vector<std::string>{"retention_day_1_reached", "pane_started", "poker_profile_resolved",
                                              "activity_started"}));
}

TEST_F(PaneAppTest, ABrokenTelemetryLogNeverStopsThePane) {
  // A directory at the log's path makes opening it for writing fail whatever the user's
  // permissions.
  fs::create_directories(dir / "telemetry.jsonl");
  auto app = PaneApp::new_with_backend({}, backend::BackendServices::local());
  ASSERT_TRUE(app) << app.error().message();
  EXPECT_EQ(app->state().flow, ProductFlow::in_progress);
  EXPECT_EQ(app->state().history.wait_budget, (std::pair<uint64_t, uint64_t>{app->state().args.max_seconds, 0}));
}

}  // namespace
}  // namespace kelpyard::pane
