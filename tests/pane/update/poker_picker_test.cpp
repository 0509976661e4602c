// The poker table picker on a real pane with the loop's own key and click
// wiring: a catalog in a scratch data directory, tables chosen, refused and
// saved as the default table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/core.h>

#include "core/config.h"
#include "core/telemetry.h"
#include "pane/app/app.h"
#include "pane/view/screens.h"
#include "pane/update/input_wiring.h"
#include "pane/update/loop.h"
#include "pane/update/poker_picker.h"
#include "support/loop_hooks_double.h"
#include "pane/view/text_layout.h"
#include "pane/update/edit.h"
#include "poker/profiles/profiles.h"
#include "support/pane_fixture.h"

namespace kelpyard::pane {
namespace {

namespace fs = std::filesystem;
using tui::KeyEvent;
using tui::MouseButton;
using tui::MouseEvent;
using tui::MouseEventKind;

// A valid table with one inline player; only pot odds is played there.
std::string table_json(std::string_view id, std::string_view name) {
  // In this format string doubled braces come out as single JSON braces, and only the two plain {}
  // are filled, first with id and then with name. Both go in without JSON escaping, so callers
  // must pass text free of quotes and backslashes.
  return fmt::format(R"({{"kind":"table","schema_version":1,"id":"{}","profile":{{
    "name":"{}","game":"texas_holdem","stakes":"1/2","max_players":6,
    "small_blind":1,"big_blind":2,"effective_stack_bb":100,"default_open_size_bb":3.0,
    "enabled_modes":["pot_odds"],
    "players":[{{"source":"inline","id":"max","profile":{{"name":"Max","archetype":"maniac"}}}}]}}}})",
                     id, name);
}

// Fixture that holds one pane together with the loop environment whose hooks receive its input.
// Tests write tables and config into the data directory, call build, then act through press or
// click_on and check the app state, the drawn text, config.toml and the captured events.
class PokerPickerTest : public fixtures::PaneDataDirTest {
 protected:
  void SetUp() override {
    PaneDataDirTest::SetUp();
    // tmux sets both variables for anything run inside it, so without this the outcome could
    // depend on where the tests are started.
    for (const char* v : kRunCleared) scoped_env.unset(v);
    hooks = kelpyard::testing::install_test_loop(env, kelpyard::testing::SidecarHooks::input);
  }
  // What the running pane reads from the environment, unset.
  static constexpr const char* kRunCleared[] = {"TMUX_PANE", "TMUX"};

  void write_table(std::string_view file, std::string_view text) {
    // Creating the directories does nothing if they exist, so this works with or without an
    // installed catalog. The temporary stream closes at the end of its statement, so the text is
    // on disk before the pane reads it.
    fs::create_directories(dir / "poker/tables");
    std::ofstream(dir / "poker/tables" / file) << text;
  }

  // Files that the starting pane should see, such as a config.toml naming a default table, must be
  // written before this call. It returns void because the ASSERT macros can only be used in
  // functions that return nothing.
  void build(std::optional<cli::PokerModeArg> mode = std::nullopt) {
    cli::PaneArgs args;
    args.activity = cli::ActivityArg::Poker;
    args.poker_mode = mode;
    backend::BackendServices b = backend::BackendServices::local();
    b.telemetry_sink = &events;
    auto built = PaneApp::new_with_backend(std::move(args), std::move(b), fixtures::fixed_start(0));
    ASSERT_TRUE(built.has_value()) << built.error().message();
    app.emplace(std::move(*built));
    // No real terminal reports a size here, so it is set by hand to the same size drawn uses;
    // otherwise click positions taken from the drawn text might not match the pane's own layout.
    edit(*app).terminal_size = std::pair<std::uint16_t, std::uint16_t>{kColumns, kRows};
  }

  std::string drawn() const { return app->render_text(kColumns, kRows).value_or(""); }

  bool press(KeyEvent key) {
    // Keys go through the installed hook rather than straight to the picker, so the loop's key
    // wiring is tested too. A hook error fails the test and then reads as false.
    auto r = env.hooks->handle_key(*app, key);
    EXPECT_TRUE(r.has_value());
    return r.value_or(false);
  }

  // Clicks the first place `text` is drawn.
  void click_on(std::string_view text) {
    std::istringstream rows(drawn());
    std::string row;
    for (std::uint16_t y = 0; std::getline(rows, row); ++y) {
      if (auto at = row.find(text); at != std::string::npos) {
        // The column is the display width of the text before the match, not its byte offset. With
        // one box-drawing character in front, find gives 3 because it takes three UTF-8 bytes,
        // while the click belongs in column 1.
        auto x = static_cast<std::uint16_t>(terminal_text_width(std::string_view(row).substr(0, at)));
        auto r = env.hooks->handle_mouse(*app, MouseEvent{MouseEventKind::down, MouseButton::left, x, y, {}});
        EXPECT_TRUE(r.has_value());
        return;
      }
    }
    ADD_FAILURE() << "not on screen: " << text << "\n" << drawn();
  }

  // Entries without an id are skipped. A missing id records a failure and returns 0, so the caller
  // goes on with the first row but the test still fails.
  std::size_t index_of(std::string_view id) const {
    for (std::size_t i = 0; i < app->state().poker_tables.size(); ++i)
      if (app->state().poker_tables[i].id && app->state().poker_tables[i].id->str() == id) return i;
    ADD_FAILURE() << "no table " << id;
    return 0;
  }

  std::string config_text() const {
    return kelpyard::testing::read_file(dir / "config.toml");
  }

  // Searches from the newest event back and returns nullptr if there is none. The pointer leads
  // into events and may dangle once another event is added, so call this again after each action.
  const backend::RecordedEvent* last_resolved() const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->name == "poker_profile_resolved") return &*it;
    return nullptr;
  }

  std::uint16_t kColumns = 90;
  std::uint16_t kRows = 24;
  // Must stay declared before env, which is built from it; members are initialized in declaration
  // order.
  kelpyard::testing::LoopClockDouble loop_clock;
  LoopEnv env{loop_clock};
  std::shared_ptr<kelpyard::testing::LoopHooksDouble> hooks;
  std::optional<PaneApp> app;
  std::vector<backend::RecordedEvent> events;
};

// The installed catalog plus a table of our own and a broken file: the
// picker lists them all with their status; the broken one is refused; ours
// becomes the table of the next drills and the only key written.
TEST_F(PokerPickerTest, ChoosesAnInstalledTableAndRefusesABrokenOne) {
  ASSERT_TRUE(poker_profiles::initialize(dir / "poker"));
  write_table("home.json", table_json("home", "Home Game"));
  write_table("broken.json", "{ not a profile");
  build();
  ASSERT_NE(app->state().session.poker(), nullptr);
  ASSERT_EQ(app->state().poker_options.table_id, "default_1_3_live");

  EXPECT_FALSE(press(KeyEvent::character('p')));
  ASSERT_EQ(app->state().screen, PaneScreen::poker_profiles);
  // One installed table plus the two files written above: a file that cannot be parsed is still
  // listed, not dropped.
  ASSERT_EQ(app->state().poker_tables.size(), 3u);
  EXPECT_EQ(app->state().poker_profile_selection, index_of("default_1_3_live"));
  std::string screen = drawn();
  EXPECT_NE(screen.find("Home Game"), std::string::npos) << screen;
  EXPECT_NE(screen.find("[invalid]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("[ready] *"), std::string::npos) << screen;

  // The broken file: refused with its reason, nothing else changes.
  const std::string drill_before = app->state().session.poker()->drill().id;
  // Starts at the list size as a "not found" value, which the assertion after the loop catches.
  // The search goes by status because the broken text holds no id to look up.
  std::size_t broken = app->state().poker_tables.size();
  for (std::size_t i = 0; i < app->state().poker_tables.size(); ++i)
    if (app->state().poker_tables[i].status == poker_profiles::ProfileStatus::invalid) broken = i;
  ASSERT_LT(broken, app->state().poker_tables.size());
  edit(*app).poker_profile_selection = broken;
  EXPECT_FALSE(press(KeyEvent::key(tui::KeyCode::enter)));
  EXPECT_EQ(app->state().screen, PaneScreen::poker_profiles);
  EXPECT_EQ(app->state().status, "Profile not selected: Profile is invalid; run kelpyard poker validate");
  EXPECT_EQ(app->state().poker_profiles_notice, "Profile is invalid; run kelpyard poker validate");
  EXPECT_EQ(app->state().session.poker()->drill().id, drill_before);
  EXPECT_EQ(app->state().poker_options.table_id, "default_1_3_live");
  // A refused choice must not save anything, and no config file existed before, so there must be
  // none now.
  EXPECT_FALSE(fs::exists(dir / "config.toml"));
  ASSERT_NE(last_resolved(), nullptr);
  EXPECT_EQ(last_resolved()->properties["error_code"].get<std::string>(), "poker_profile_invalid");
  EXPECT_NE(drawn().find("Profile is invalid"), std::string::npos);

  // Our table, chosen with the keys.
  auto expected = config::load();
  ASSERT_TRUE(expected);
  // The expected config is loaded before the choice and changed in one field, then compared whole
  // with the file afterwards. Any other altered setting would show up, and a failed load falls
  // back to a config without "home" and fails as well.
  expected->default_poker_table = "home";
  edit(*app).poker_profile_selection = index_of("home");
  // Kept to show that choosing a table starts exactly one new drill.
  const std::uint64_t counter = app->state().item_counter;
  EXPECT_FALSE(press(KeyEvent::key(tui::KeyCode::enter)));
  EXPECT_EQ(app->state().screen, PaneScreen::activity);
  EXPECT_EQ(app->state().poker_options.table_id, "home");
  EXPECT_EQ(app->state().poker_options.table.name, "Home Game");
  ASSERT_NE(app->state().session.poker(), nullptr);
  // Pot odds is the only mode the table enables, so the new drill can have no other.
  EXPECT_EQ(app->state().session.poker()->drill().mode, poker::PokerMode::pot_odds);
  EXPECT_EQ(app->state().item_counter, counter + 1);
  EXPECT_EQ(app->state().status, app->state().session.active_status());
  EXPECT_EQ(app->state().args.poker_table, "home");
  EXPECT_EQ(app->config().default_poker_table, "home");
  // The file changes in that one key.
  EXPECT_EQ(config::load().value_or(config::KelpyardConfig{}), *expected) << config_text();
  ASSERT_NE(last_resolved(), nullptr);
  EXPECT_EQ(last_resolved()->properties["profile_source"].get<std::string>(), "installed");
  EXPECT_EQ(last_resolved()->properties["profile_status"].get<std::string>(), "ready");
  EXPECT_FALSE(last_resolved()->properties.contains("error_code"));
  // The profile is resolved before the new drill starts, so activity_started must be the last
  // event.
  EXPECT_EQ(events.back().name, "activity_started");

  // Reopened, the picker marks the chosen table.
  EXPECT_FALSE(press(KeyEvent::character('p')));
  EXPECT_EQ(app->state().poker_profile_selection, index_of("home"));
}

// With only the built-in table and a table of our own that is the default,
// a click on the built-in row clears the saved default.
TEST_F(PokerPickerTest, ChoosingTheBuiltInTableForgetsTheDefault) {
  write_table("home.json", table_json("home", "Home Game"));
  // The snooze setting is there as a bystander: clearing the default table must leave it in the
  // file.
  std::ofstream(dir / "config.toml") << "snooze_minutes = 5\ndefault_poker_table = \"home\"\n";
  build();
  ASSERT_EQ(app->state().poker_options.table_id, "home");
  auto expected = config::load();
  ASSERT_TRUE(expected);
  expected->default_poker_table.reset();
  EXPECT_FALSE(press(KeyEvent::character('p')));
  // No catalog is installed in this test, so the built-in table is listed, with a marker in place
  // of a real path.
  ASSERT_EQ(app->state().poker_tables.at(0).path, fs::path("<builtin>"));
  // A single click both selects the row and confirms it, with no Enter needed.
  click_on(app->state().poker_tables[0].label);
  EXPECT_EQ(app->state().screen, PaneScreen::activity);
  EXPECT_EQ(app->state().poker_options.table_id, "default_1_3_live");
  EXPECT_EQ(app->state().args.poker_table, std::nullopt);
  // Choosing the built-in table empties the setting instead of storing the built-in id.
  EXPECT_EQ(app->config().default_poker_table, std::nullopt);
  EXPECT_EQ(config::load().value_or(config::KelpyardConfig{}), *expected) << config_text();
  // Confirms that expected really came from the file, so the comparison above was not between two
  // default configs.
  EXPECT_EQ(expected->snooze_minutes, 5u);
  ASSERT_NE(last_resolved(), nullptr);
  EXPECT_EQ(last_resolved()->properties["profile_source"].get<std::string>(), "builtin");
}

// A fixed mode the table does not play is refused.
TEST_F(PokerPickerTest, RefusesATableWithoutTheFixedMode) {
  write_table("home.json", table_json("home", "Home Game"));
  // Outs is fixed for the session, while the home table enables only pot odds. The pane still
  // starts, on the built-in table, and the clash appears only when home is chosen.
  build(cli::PokerModeArg::Outs);
  EXPECT_FALSE(press(KeyEvent::character('p')));
  edit(*app).poker_profile_selection = index_of("home");
  EXPECT_FALSE(press(KeyEvent::key(tui::KeyCode::enter)));
  EXPECT_EQ(app->state().screen, PaneScreen::poker_profiles);
  EXPECT_EQ(app->state().status, "Profile not selected: Mode is disabled for this profile");
  EXPECT_EQ(app->state().poker_options.table_id, "default_1_3_live");
  ASSERT_NE(last_resolved(), nullptr);
  EXPECT_EQ(last_resolved()->properties["mode"].get<std::string>(), "outs");
  EXPECT_EQ(last_resolved()->properties["error_code"].get<std::string>(), "poker_mode_disabled");
}

// Opening scrolls the table in use into view: 12 tables on 12 terminal
// rows leave 5 visible rows.
TEST_F(PokerPickerTest, OpensScrolledToTheTableInUse) {
  for (int i = 0; i < 11; ++i) write_table(fmt::format("t{:02}.json", i), table_json(fmt::format("t{:02}", i), "T"));
  build();
  // This first opening only fills poker_tables, so that ids can be picked by position below. The
  // eleven files t00 to t10 and the built-in table make 12.
  open_poker_profiles(*app, LoopInputOps(env));
  ASSERT_EQ(app->state().poker_tables.size(), 12u);
  // Goes back to the activity screen and shrinks the terminal so the second opening has to work
  // out its scroll afresh.
  edit(*app).screen = PaneScreen::activity;
  edit(*app).terminal_size = std::pair<std::uint16_t, std::uint16_t>{kColumns, 12};
  edit(*app).poker_options.table_id = app->state().poker_tables[9].id->str();
  open_poker_profiles(*app, LoopInputOps(env));
  EXPECT_EQ(app->state().poker_profile_selection, 9u);
  // With 5 visible rows and entry 9 selected, the first visible row is 9 - 5 + 1 = 5, which puts
  // the selection on the bottom row.
  EXPECT_EQ(app->state().poker_profile_scroll, 5u);

  // Without a known size, five rows.
  edit(*app).terminal_size.reset();
  edit(*app).poker_options.table_id = app->state().poker_tables[11].id->str();
  open_poker_profiles(*app, LoopInputOps(env));
  // Entry 11 is the last one: 11 - 5 + 1 = 7, so rows 7 to 11 are shown and the list ends exactly
  // at the bottom.
  EXPECT_EQ(app->state().poker_profile_scroll, 7u);
}

}  // namespace
}  // namespace kelpyard::pane
