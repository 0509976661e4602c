// Clicks and the wheel over a sidecar built on a private data directory: the
// composed screen is a fixed set of lines, the flow's operations are
// recording fakes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "pane/app.h"
#include "pane/mouse.h"
#include "pane/overlays.h"
#include "pane/screen_settings.h"
#include "pane/settings_overlay.h"
#include "pane/text_layout.h"

namespace kelpyard::pane {
namespace {

namespace fs = std::filesystem;
using tui::MouseButton;
using tui::MouseEvent;
using tui::MouseEventKind;

// Coordinates count from zero at the top left, and the empty last member means no modifier keys
// are held.
MouseEvent click(std::uint16_t column, std::uint16_t row) {
  return MouseEvent{MouseEventKind::down, MouseButton::left, column, row, {}};
}

// The column of the first occurrence of `text` in `line`, by bytes; the
// fixtures keep ASCII in front of every target.
std::uint16_t col(std::string_view line, std::string_view text) {
  // A missing text fails the test without stopping it, and npos is then cut down to column 65535.
  auto at = line.find(text);
  EXPECT_NE(at, std::string_view::npos) << text;
  return static_cast<std::uint16_t>(at);
}

// The fakes installed in SetUp capture this and read the fields below when they are called. A test
// can therefore change size, flags or view at any point before a click, even after the app is
// built.
class MouseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ky-mouse-XXXXXX";
    dir = fs::path(mkdtemp(tmpl));
    setenv("KELPYARD_DATA_DIR", dir.c_str(), 1);
    setenv("KELPYARD_EVENT_FILE", (dir / "events.tsv").c_str(), 1);
    unsetenv("KELPYARD_CHESS_CHILD");
    unsetenv("KELPYARD_AGENT_NAME");
    // A fixed answer keeps the hook status independent of what is installed on the machine running
    // the tests.
    ops.agent_hooks_ready = [](cli::AgentArg) -> Result<bool> { return true; };
    // Each listed operation is replaced by one that only logs its label, so expected call lists
    // are written with these labels, which can differ from the field name, as "retry" does.
    for (auto [name, op] : std::initializer_list<std::pair<const char*, InputOps::Op*>>{
             {"start_next", &ops.start_next},
             {"retry", &ops.retry_current_activity},
             {"return_to_codex", &ops.return_to_codex},
             {"show_playable_now", &ops.show_playable_now},
             {"toggle_full_mode", &ops.toggle_full_mode},
             {"cycle_color_theme", &ops.cycle_color_theme},
             {"start_update_install", &ops.start_update_install},
             {"accept_recommendation", &ops.accept_recommendation},
             {"show_another_recommendation", &ops.show_another_recommendation},
             {"close_lichess_runtime", &ops.close_lichess_runtime},
             {"select_poker_profile", &ops.select_poker_profile},
         }) {
      // C++17 does not let a lambda capture a structured binding, so the name is first copied into
      // an ordinary variable, which the closure then owns.
      std::string n = name;
      *op = [this, n](PaneApp&) { calls.push_back(n); };
    }
    // Operations with an argument log it too. Enum arguments appear as their integer value, so
    // reordering the enumerators changes the strings the tests expect.
    ops.switch_activity = [this](PaneApp&, cli::ActivityArg a) {
      calls.push_back("switch_activity " + std::to_string(static_cast<int>(a)));
    };
    ops.select_chess_target = [this](PaneApp&, cli::ChessModeArg m) {
      calls.push_back("select_chess_target " + std::to_string(static_cast<int>(m)));
    };
    ops.apply_typing_preset = [this](PaneApp&, std::uint64_t s) { calls.push_back("preset " + std::to_string(s)); };
    mouse.terminal_size = [this] { return size; };
    mouse.layout_flags = [this](const PaneApp&, std::size_t, std::size_t) { return flags; };
    mouse.compose = [this](const PaneApp&, std::string_view, std::size_t h, std::size_t w) {
      // Height comes first here, while the size field holds columns first. Tests use this pair to
      // check how much room the handler left for the body after borders and footer.
      composed_at = {h, w};
      return view;
    };
    // CollapsedPaneOnlyRowZeroCounts keeps its own copy of this text to work out the click column,
    // so the two must stay identical.
    mouse.collapsed_line = [](const PaneApp&, WaitState) {
      return std::string("Codex working | [↑ open KelpYard] | C-g show");
    };
  }
  void TearDown() override {
    unsetenv("KELPYARD_EVENT_FILE");
    unsetenv("KELPYARD_DATA_DIR");
    fs::remove_all(dir);
  }

  // The backend comes from an empty config, so the app starts from defaults and not from anything
  // saved on the machine.
  PaneApp build(cli::ActivityArg activity = cli::ActivityArg::Typing) {
    cli::PaneArgs args;
    args.activity = activity;
    backend::BackendServices b = backend::BackendServices::with_config({});
    auto app = PaneApp::new_with_backend(std::move(args), std::move(b));
    EXPECT_TRUE(app.has_value()) << (app ? "" : app.error().message());
    return std::move(*app);
  }

  // Sends the event through the whole path, including the mapping from screen position to line. As
  // the tests below use it, a result of true means the pane should close and false means it keeps
  // running.
  bool mouse_event(PaneApp& app, MouseEvent e) {
    auto r = handle_mouse(app, e, ops, mouse);
    EXPECT_TRUE(r.has_value());
    return r.value_or(false);
  }

  // Skips the composed screen and its coordinate mapping and hands one line straight to the
  // handler, so a test can click on text that view does not hold.
  bool line_click(PaneApp& app, std::string_view line, std::string_view target) {
    auto r = handle_panel_line_click(app, line, col(line, target), ops, mouse);
    EXPECT_TRUE(r.has_value());
    return r.value_or(false);
  }

  fs::path dir;
  InputOps ops;
  MouseOps mouse;
  // Columns, then rows. With 12 rows the last one is row 11, which is where the footer tests
  // click.
  std::optional<std::pair<std::uint16_t, std::uint16_t>> size = std::pair<std::uint16_t, std::uint16_t>{60, 12};
  RenderLayoutFlags flags;
  ClickView view;
  std::pair<std::size_t, std::size_t> composed_at{};
  std::vector<std::string> calls;
};

TEST_F(MouseTest, CollapsedPaneOnlyRowZeroCounts) {
  PaneApp app = build();
  // The fake reports an idle agent, which puts the pane in its one-line collapsed form; the same
  // column one row lower must then do nothing.
  ops.effective_wait_state = [](const PaneApp&, std::string_view) { return WaitState::idle; };
  std::string line = "Codex working | [↑ open KelpYard] | C-g show";
  EXPECT_FALSE(mouse_event(app, click(col(line, "[↑"), 1)));
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(mouse_event(app, click(col(line, "[↑"), 0)));
  EXPECT_EQ(calls, std::vector<std::string>{"show_playable_now"});
}

TEST_F(MouseTest, FooterEscLeavesOrReturns) {
  view.lines = {"type this", "second"};
  view.footer = "F1 help | F2 games | Esc close";
  PaneApp app = build();
  EXPECT_TRUE(mouse_event(app, click(col(view.footer, "Esc"), 11)));
  EXPECT_EQ(calls, std::vector<std::string>{"close_lichess_runtime"});
  // From 60 by 12, the two side borders leave 58 columns, and the two horizontal borders plus the
  // footer row leave 9 rows.
  EXPECT_EQ(composed_at, (std::pair<std::size_t, std::size_t>{9, 58}));
  // A pane that follows the agent's waits outlives Esc: the click hands control back and returns
  // false, where the plain pane above asked to close.
  app.args.wait_aware = true;
  calls.clear();
  EXPECT_FALSE(mouse_event(app, click(col(view.footer, "Esc"), 11)));
  EXPECT_EQ(calls, std::vector<std::string>{"return_to_codex"});
  calls.clear();
  mouse_event(app, click(col(view.footer, "F1"), 11));
  EXPECT_EQ(app.screen, PaneScreen::help);
}

TEST_F(MouseTest, OnlyLeftPressCountsAndBodyRowsMapThroughTheBorder) {
  view.lines = {"F1 help | F3 full"};
  PaneApp app = build();
  // Cell (2, 1) lies on the "F1" text once the border is taken off, so these events are ignored
  // for their kind or button, not for missing a target.
  for (auto kind : {MouseEventKind::up, MouseEventKind::drag, MouseEventKind::moved})
    mouse_event(app, MouseEvent{kind, MouseButton::left, 2, 1, {}});
  mouse_event(app, MouseEvent{MouseEventKind::down, MouseButton::right, 2, 1, {}});
  mouse_event(app, click(2, 0));  // the top border
  mouse_event(app, click(2, 2));  // past the last line
  EXPECT_TRUE(calls.empty());
  mouse_event(app, click(1 + col(view.lines[0], "F3"), 1));
  EXPECT_EQ(calls, std::vector<std::string>{"toggle_full_mode"});
}

TEST_F(MouseTest, TypingDockMapsRowsDirectlyAndLastRowIsBody) {
  flags.typing_dock = true;
  view.lines = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "15s | 30s | 1m | words"};
  PaneApp app = build();
  mouse_event(app, click(col(view.lines[11], "30s"), 11));
  EXPECT_EQ(calls, std::vector<std::string>{"preset 30"});
  EXPECT_EQ(composed_at, (std::pair<std::size_t, std::size_t>{12, 60}));
}

TEST_F(MouseTest, ChessWindowFooterOnlyShowsNotice) {
  view.footer = "F2 games | Tab switch | Esc returns";
  PaneApp app = build(cli::ActivityArg::Chess);
  app.chess_child_mode = true;
  for (std::string_view t : {"F2", "Tab"}) {
    // Clearing the status each round keeps the second check from passing on the notice left by the
    // first.
    app.status.clear();
    mouse_event(app, click(col(view.footer, t), 11));
    EXPECT_EQ(app.status, kChessOnlyNotice);
    EXPECT_EQ(app.screen, PaneScreen::activity);
  }
}

TEST_F(MouseTest, HelpFooterAndLineCloseDiffer) {
  view.footer = "F1 close | F2 browse";
  PaneApp app = build();
  // Help is opened on top of settings so that the two ways of closing it can be told apart: the
  // footer goes back to settings, while the same words on a body line go to the activity.
  open_settings(app, ops);
  open_help(app, ops);
  mouse_event(app, click(col(view.footer, "F1"), 11));
  EXPECT_EQ(app.screen, PaneScreen::settings);
  // Help is opened from settings once more, so ending on the activity screen cannot be mistaken
  // for a return to where it was opened.
  open_help(app, ops);
  line_click(app, "F1 close | Ctrl-C quit", "F1");
  EXPECT_EQ(app.screen, PaneScreen::activity);
  open_help(app, ops);
  EXPECT_TRUE(line_click(app, "F1 close | Ctrl-C quit", "quit"));
}

TEST_F(MouseTest, HelpFooterStartsCountdownOnAFinishedQuiz) {
  view.footer = "F1 close | F2 browse";
  PaneApp app = build(cli::ActivityArg::Quiz);
  // The countdown needs a finished result and a completion action that moves on. It must not start
  // while help covers the result, only once the click closes help.
  app.config.completion_action = config::CompletionAction::NextRecommendation;
  app.flow = ProductFlow::result;
  open_help(app, ops);
  EXPECT_FALSE(app.completion_deadline);
  mouse_event(app, click(col(view.footer, "F1"), 11));
  EXPECT_EQ(app.screen, PaneScreen::activity);
  EXPECT_TRUE(app.completion_deadline);
}

TEST_F(MouseTest, BrowserLineClicks) {
  PaneApp app = build();
  open_browser(app, ops);
  // The click falls on a word in the middle of the row, so the whole row is a target. Its number
  // counts from one, making [3] index 2, and the click both selects and launches, which is why the
  // Enter click adds a second identical call.
  line_click(app, "  [3] Chess Tactics   Logic   full", "Logic");
  EXPECT_EQ(app.arcade_selection, 2u);
  line_click(app, "Enter play | Esc close", "Enter");
  EXPECT_EQ(calls, (std::vector<std::string>{"select_chess_target 0", "select_chess_target 0"}));
  line_click(app, "Enter play | Esc close", "Esc");
  EXPECT_EQ(app.screen, PaneScreen::activity);
}

TEST_F(MouseTest, SettingsLineClicks) {
  PaneApp app = build();
  backend::BackendServices b = backend::BackendServices::with_config({});
  app.backend = b;  // nothing on disk
  open_settings(app, ops);
  // The bar takes three bytes but one column. Counting back six bytes from the end therefore gives
  // the display column where "Auto" begins, well to the right of the bar.
  const std::string agents = "  Agents         │ Default agent      Auto";
  line_click(app, agents, "Agents");
  EXPECT_EQ(app.settings_category, 3u);
  EXPECT_EQ(app.settings_notice, "Default launcher, active integration, and hook health.");
  // Right of the bar the row label wins: a changeable row changes forward.
  auto r = handle_panel_line_click(app, agents, static_cast<std::uint16_t>(agents.size() - 6), ops, mouse);
  ASSERT_TRUE(r.has_value());
  // A click on the value moves it one step forward, from Auto to Codex.
  EXPECT_EQ(app.config.default_agent, cli::AgentArg::Codex);
  // This row only reports a status, so clicking it explains the row instead of changing a setting.
  // The byte offset falls two columns past the start of the label because of the bar, which is
  // still inside it.
  line_click(app, "                 │ Codex hooks   Connected", "Codex hooks");
  EXPECT_EQ(app.settings_notice, "Status · Passive lifecycle hooks; no prompt or output capture.");
}

TEST_F(MouseTest, RecommendationCardTitleAccepts) {
  PaneApp app = build();
  app.flow = ProductFlow::recommended;
  // The handler recognises the card's title line by this text, so the clicked line has to contain
  // it.
  app.recommendation.title = "Quick Quiz";
  line_click(app, "  Quick Quiz · ~30 seconds", "Quick");
  line_click(app, "Enter start | Tab another | Esc close", "Tab");
  EXPECT_EQ(calls, (std::vector<std::string>{"accept_recommendation", "show_another_recommendation"}));
  EXPECT_TRUE(line_click(app, "Enter start | Tab another | Esc close", "Esc"));
}

TEST_F(MouseTest, ChessPuzzleWordsActAsKeys) {
  PaneApp app = build(cli::ActivityArg::Chess);
  // The pointer is checked with ASSERT because the next line dereferences it.
  ASSERT_NE(app.session.chess(), nullptr);
  const std::size_t hints_before = app.session.chess()->view.hint_level;
  // The click lands on "Press" and not on the h, so the whole phrase works as the key.
  line_click(app, "Press h for a hint", "Press");
  EXPECT_NE(app.session.chess()->view.hint_level, hints_before);
  // Once a result shows, "n next" and "r retry" come first.
  app.flow = ProductFlow::result;
  line_click(app, "n next | r retry", "n next");
  line_click(app, "n next | r retry", "r retry");
  EXPECT_EQ(calls, (std::vector<std::string>{"start_next", "retry"}));
}

TEST_F(MouseTest, WheelKeepsProfileSelectionInRange) {
  PaneApp app = build();
  app.screen = PaneScreen::poker_profiles;
  app.terminal_size = std::pair<std::uint16_t, std::uint16_t>{80, 10};  // 3 visible rows
  // Five tables make 4 the last selection, so eight steps run past both ends and must stop there.
  // With three rows visible, showing row 4 means a scroll of 4 - 3 + 1 = 2.
  ops.poker_table_count = [](const PaneApp&) { return std::size_t{5}; };
  for (int i = 0; i < 8; ++i) mouse_event(app, MouseEvent{MouseEventKind::scroll_down, MouseButton::none, 0, 0, {}});
  EXPECT_EQ(app.poker_profile_selection, 4u);
  EXPECT_EQ(app.poker_profile_scroll, 2u);
  for (int i = 0; i < 8; ++i) mouse_event(app, MouseEvent{MouseEventKind::scroll_up, MouseButton::none, 0, 0, {}});
  EXPECT_EQ(app.poker_profile_selection, 0u);
  EXPECT_EQ(app.poker_profile_scroll, 0u);
}

}  // namespace
}  // namespace kelpyard::pane

namespace kelpyard::pane {
namespace {

// The click handler reads the lines the settings screen draws: the section
// column left of "│" and the row labels right of it.
TEST_F(MouseTest, SettingsClicksOnTheDrawnWideScreen) {
  PaneApp app = build();
  app.backend = backend::BackendServices::with_config({});
  open_settings(app, ops);
  // Each call draws again from the app's current section, selection and notice, so a test has to
  // redraw after a click to see its effect.
  auto draw = [&] {
    SettingsScreenInputs in;
    in.section = app.settings_category;
    in.highlight = app.settings_selection;
    in.notice = app.settings_notice;
    in.value = [&](std::size_t id) { return setting_value(app, id); };
    std::vector<std::string> out;
    for (const auto& l : settings_screen_lines(in, 20, 110)) out.push_back(line_plain_text(l));
    return out;
  };
  // Returns a copy because the lines usually come from a temporary draw() result. When nothing
  // matches, the test is marked failed but continues with an empty string.
  auto find = [](const std::vector<std::string>& lines, std::string_view text) -> std::string {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return l;
    ADD_FAILURE() << "no line with " << text;
    return {};
  };
  std::string agents = find(draw(), "Agents");
  auto r = handle_panel_line_click(app, agents, col(agents, "Agents"), ops, mouse);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(app.settings_category, 3u);
  EXPECT_EQ(app.settings_notice, "Default launcher, active integration, and hook health.");
  // The row is looked up only after the section click, since the new drawing shows the rows of the
  // section just selected.
  std::string agent_row = find(draw(), "Default agent");
  std::size_t bar = agent_row.find("│");
  ASSERT_NE(bar, std::string::npos);
  // The bar is wider in bytes than on screen, so the text before the label is measured in terminal
  // columns; a plain byte offset would point too far right.
  auto label_col = static_cast<std::uint16_t>(terminal_text_width(agent_row.substr(0, agent_row.find("Default agent"))));
  ASSERT_TRUE(handle_panel_line_click(app, agent_row, label_col, ops, mouse).has_value());
  EXPECT_EQ(app.config.default_agent, cli::AgentArg::Codex);
  EXPECT_EQ(app.settings_notice, "Saved locally · Default agent");
}

}  // namespace
}  // namespace kelpyard::pane
