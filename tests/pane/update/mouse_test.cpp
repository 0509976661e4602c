// Clicks and the wheel over a sidecar built on a private data directory: the
// composed screen is a fixed set of lines, the flow's operations are
// recording fakes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <fstream>
#include <sstream>

#include "core/telemetry.h"
#include "pane/app/app.h"
#include "pane/view/screens.h"
#include "pane/view/smoke.h"
#include "pane/view/theme.h"
#include "pane/update/input.h"
#include "pane/update/input_wiring.h"
#include "pane/update/loop.h"
#include "support/loop_hooks_double.h"
#include "pane/update/mouse.h"
#include "pane/update/overlays.h"
#include "pane/view/screen_settings.h"
#include "pane/update/settings_overlay.h"
#include "pane/view/text_layout.h"
#include "pane/update/edit.h"
#include "support/pane_fixture.h"
#include "support/pane_input_fakes.h"

namespace kelpyard::pane {
namespace {

namespace fs = std::filesystem;
using tui::MouseButton;
using tui::MouseEvent;
using tui::MouseEventKind;

MouseEvent click(std::uint16_t column, std::uint16_t row) {
  return MouseEvent{MouseEventKind::down, MouseButton::left, column, row, {}};
}

// The column of the first occurrence of `text` in `line`, by bytes; the
// fixtures keep ASCII in front of every target.
std::uint16_t col(std::string_view line, std::string_view text) {
  auto at = line.find(text);
  EXPECT_NE(at, std::string_view::npos) << text;
  return static_cast<std::uint16_t>(at);
}

class MouseTest : public fixtures::PaneDataDirTest {
 protected:
  void SetUp() override {
    PaneDataDirTest::SetUp();
    ops.on.agent_hooks_ready = [](cli::AgentArg) -> Result<bool> { return true; };
    ops.record_calls(calls, {
        {"start_next", &ops.on.start_next},
        {"retry", &ops.on.retry_current_activity},
        {"return_to_codex", &ops.on.return_to_codex},
        {"show_playable_now", &ops.on.show_playable_now},
        {"toggle_full_mode", &ops.on.toggle_full_mode},
        {"cycle_color_theme", &ops.on.cycle_color_theme},
        {"start_update_install", &ops.on.start_update_install},
        {"accept_recommendation", &ops.on.accept_recommendation},
        {"show_another_recommendation", &ops.on.show_another_recommendation},
        {"close_lichess_runtime", &ops.on.close_lichess_runtime},
        {"select_poker_profile", &ops.on.select_poker_profile},
    });
    ops.on.apply_typing_preset = [this](PaneApp&, std::uint64_t s) { calls.push_back("preset " + std::to_string(s)); };
    mouse.on.terminal_size = [this] { return size; };
    mouse.on.layout_flags = [this](const PaneApp&, std::size_t, std::size_t) { return flags; };
    mouse.on.compose = [this](const PaneApp&, std::string_view, std::size_t h, std::size_t w) {
      composed_at = {h, w};
      return view;
    };
    mouse.on.collapsed_line = [](const PaneApp&, WaitState) {
      return std::string("Codex working | [↑ open KelpYard] | C-g show");
    };
  }
  PaneApp build(cli::ActivityArg activity = cli::ActivityArg::Typing) {
    cli::PaneArgs args;
    args.activity = activity;
    backend::BackendServices b = backend::BackendServices::with_config({});
    auto app = PaneApp::new_with_backend(std::move(args), std::move(b), fixtures::fixed_start());
    EXPECT_TRUE(app.has_value()) << (app ? "" : app.error().message());
    return std::move(*app);
  }

  bool mouse_event(PaneApp& app, MouseEvent e) {
    auto r = handle_mouse(app, e, ops, mouse);
    EXPECT_TRUE(r.has_value());
    return r.value_or(false);
  }

  bool line_click(PaneApp& app, std::string_view line, std::string_view target) {
    auto r = handle_panel_line_click(app, line, col(line, target), ops, mouse);
    EXPECT_TRUE(r.has_value());
    return r.value_or(false);
  }

  FakeInputOps ops;
  FakeMouseOps mouse;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> size = std::pair<std::uint16_t, std::uint16_t>{60, 12};
  RenderLayoutFlags flags;
  ClickView view;
  std::pair<std::size_t, std::size_t> composed_at{};
  std::vector<std::string> calls;
};

TEST_F(MouseTest, CollapsedPaneOnlyRowZeroCounts) {
  PaneApp app = build();
  ops.on.effective_wait_state = [](const PaneApp&, std::string_view) { return WaitState::idle; };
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
  EXPECT_EQ(composed_at, (std::pair<std::size_t, std::size_t>{9, 58}));
  edit(app).args.wait_aware = true;
  calls.clear();
  EXPECT_FALSE(mouse_event(app, click(col(view.footer, "Esc"), 11)));
  EXPECT_EQ(calls, std::vector<std::string>{"return_to_codex"});
  calls.clear();
  mouse_event(app, click(col(view.footer, "F1"), 11));
  EXPECT_EQ(app.state().screen, PaneScreen::help);
}

// Below seven rows the frame has no footer row: the body fills the pane, and
// its last row is the bottom border, where a click must not reach the footer.
TEST_F(MouseTest, ShortPaneHasNoFooterRow) {
  view.lines = {"a", "b", "F1 help | F3 full"};
  view.footer = "F1 help | F2 games | Esc close";
  size = std::pair<std::uint16_t, std::uint16_t>{60, 6};
  PaneApp app = build();
  EXPECT_FALSE(mouse_event(app, click(col(view.footer, "Esc"), 5)));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(composed_at, (std::pair<std::size_t, std::size_t>{4, 58}));
  mouse_event(app, click(1 + col(view.lines[2], "F3"), 3));
  EXPECT_EQ(calls, std::vector<std::string>{"toggle_full_mode"});

  size = std::pair<std::uint16_t, std::uint16_t>{60, 7};
  calls.clear();
  EXPECT_TRUE(mouse_event(app, click(col(view.footer, "Esc"), 6)));
  EXPECT_EQ(calls, std::vector<std::string>{"close_lichess_runtime"});
  EXPECT_EQ(composed_at, (std::pair<std::size_t, std::size_t>{4, 58}));
}

TEST_F(MouseTest, OnlyLeftPressCountsAndBodyRowsMapThroughTheBorder) {
  view.lines = {"F1 help | F3 full"};
  PaneApp app = build();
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
  edit(app).chess_window.is_child = true;
  for (std::string_view t : {"F2", "Tab"}) {
    edit(app).status.clear();
    mouse_event(app, click(col(view.footer, t), 11));
    EXPECT_EQ(app.state().status, kChessOnlyNotice);
    EXPECT_EQ(app.state().screen, PaneScreen::activity);
  }
}

TEST_F(MouseTest, HelpFooterAndLineCloseDiffer) {
  view.footer = "F1 close | F2 browse";
  PaneApp app = build();
  open_settings(app, ops);
  open_help(app, ops);
  mouse_event(app, click(col(view.footer, "F1"), 11));
  EXPECT_EQ(app.state().screen, PaneScreen::settings);
  open_help(app, ops);
  line_click(app, "F1 close | Ctrl-C quit", "F1");
  EXPECT_EQ(app.state().screen, PaneScreen::activity);
  open_help(app, ops);
  EXPECT_TRUE(line_click(app, "F1 close | Ctrl-C quit", "quit"));
}

TEST_F(MouseTest, HelpFooterStartsCountdownOnAFinishedQuiz) {
  view.footer = "F1 close | F2 browse";
  PaneApp app = build(cli::ActivityArg::Quiz);
  edit(app).config().completion_action = config::CompletionAction::NextRecommendation;
  edit(app).flow = ProductFlow::result;
  open_help(app, ops);
  EXPECT_FALSE(app.state().completion_deadline);
  mouse_event(app, click(col(view.footer, "F1"), 11));
  EXPECT_EQ(app.state().screen, PaneScreen::activity);
  EXPECT_TRUE(app.state().completion_deadline);
}

// An answer row acts as its letter key even when its text holds a label word;
// once the question has timed out the letter is refused, and nothing else runs.
TEST_F(MouseTest, QuizAnswerRowsAreTheirLetterWhateverTheirWords) {
  ops.record_calls(calls, {{"record_result", &ops.on.record_result}});
  const struct {
    std::string_view line;
    size_t choice;
  } rows[] = {
      {"  › A  Let the kernel close it", 0},
      {"    B  Use the full path", 1},
      {"    C  Show the help text | F4 settings", 2},
      {"    D  Ask Codex first", 3},
  };
  for (bool timed_out : {false, true}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.line) + (timed_out ? " (timed out)" : ""));
      PaneApp app = build(cli::ActivityArg::Quiz);
      edit(app).flow = ProductFlow::in_progress;
      edit(app).session.quiz()->question.choices = {"w", "x", "y", "z"};
      const auto shown_at = app.state().session.quiz()->shown_at;
      ops.on.mono_now = [shown_at, timed_out] { return shown_at + std::chrono::seconds(timed_out ? 31 : 1); };
      calls.clear();
      EXPECT_FALSE(line_click(app, row.line, row.line.substr(row.line.size() - 4)));
      EXPECT_EQ(app.state().screen, PaneScreen::activity);
      if (timed_out) {
        EXPECT_TRUE(calls.empty());
        EXPECT_FALSE(app.state().session.quiz()->chosen);
      } else {
        EXPECT_EQ(calls, std::vector<std::string>{"record_result"});
        EXPECT_EQ(app.state().session.quiz()->chosen, row.choice);
      }
    }
  }
}

// The rows of the question's own text are no labels: a question that says
// "help" or "close" opens nothing and leaves nothing. The hint row still acts.
TEST_F(MouseTest, QuizQuestionRowsAreNoLabels) {
  PaneApp app = build(cli::ActivityArg::Quiz);
  edit(app).flow = ProductFlow::in_progress;
  edit(app).session.quiz()->question.prompt = "Which call helps close the socket in full before Esc?";
  for (std::string_view row : {"      Which call helps close the socket in full      ", "before Esc?"}) {
    SCOPED_TRACE(row);
    calls.clear();
    EXPECT_FALSE(line_click(app, row, row.substr(row.find_first_not_of(' '), 4)));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(app.state().screen, PaneScreen::activity);
    EXPECT_FALSE(app.state().session.quiz()->chosen);
  }
  EXPECT_TRUE(line_click(app, "A-D answer · Up/Down move · Enter submit · Esc close", "Esc"));
}

// A quiz's result shows its own words again (the right choice, the
// explanation): a click on them leaves nothing and changes no layout, whatever
// label words they hold. The result's own labels still act.
TEST_F(MouseTest, QuizResultRowsOfItsOwnTextAreNoLabels) {
  PaneApp app = build(cli::ActivityArg::Quiz);
  edit(app).flow = ProductFlow::result;
  auto& question = edit(app).session.quiz()->question;
  question.choices = {"Let the kernel close it", "Use the full path", "Show the help text", "Ask Codex first"};
  question.explanation = "The kernel does. Use the full path to close it for good.";
  const auto layout = app.state().layout;
  const struct {
    std::string_view row, target;
  } rows[] = {
      {"      Correct answer · Let the kernel close it      ", "close"},
      {"  Why · The kernel does. Use the full path to close it for good.  ", "full"},
      {"  Why · The kernel does. Use the full path to close it for good.  ", "close"},
      {"     Your answer · Ask Codex first", "Codex"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.row) + " @ " + std::string(r.target));
    EXPECT_FALSE(line_click(app, r.row, r.target));
    EXPECT_EQ(app.state().screen, PaneScreen::activity);
    EXPECT_EQ(app.state().layout, layout);
  }
  EXPECT_TRUE(line_click(app, "Enter next rep  ·  Esc close", "Esc"));
}

TEST_F(MouseTest, BrowserLineClicks) {
  PaneApp app = build();
  open_browser(app, ops);
  line_click(app, "  [3] Chess Tactics   Logic   full", "Logic");
  EXPECT_EQ(app.state().arcade_selection, 2u);
  line_click(app, "Enter play | Esc close", "Enter");
  EXPECT_EQ(calls, (std::vector<std::string>{"select_chess_target 0", "select_chess_target 0"}));
  line_click(app, "Enter play | Esc close", "Esc");
  EXPECT_EQ(app.state().screen, PaneScreen::activity);
}

TEST_F(MouseTest, SettingsLineClicks) {
  PaneApp app = build();
  backend::BackendServices b = backend::BackendServices::with_config({});
  edit(app).backend = b;  // nothing on disk
  open_settings(app, ops);
  const std::string agents = "  Agents         │ Default agent      Auto";
  line_click(app, agents, "Agents");
  EXPECT_EQ(app.state().settings_category, 3u);
  EXPECT_EQ(app.state().settings_notice, "Default launcher, active integration, and hook health.");
  // Right of the bar the row label wins: a changeable row changes forward.
  auto r = handle_panel_line_click(app, agents, static_cast<std::uint16_t>(agents.size() - 6), ops, mouse);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(app.config().default_agent, cli::AgentArg::Codex);
  line_click(app, "                 │ Codex hooks   Connected", "Codex hooks");
  EXPECT_EQ(app.state().settings_notice, "Status · Passive lifecycle hooks; no prompt or output capture.");
}

TEST_F(MouseTest, RecommendationCardTitleAccepts) {
  PaneApp app = build();
  edit(app).flow = ProductFlow::recommended;
  edit(app).recommendation.title = "Quick Quiz";
  line_click(app, "  Quick Quiz · ~30 seconds", "Quick");
  line_click(app, "Enter start | Tab another | Esc close", "Tab");
  EXPECT_EQ(calls, (std::vector<std::string>{"accept_recommendation", "show_another_recommendation"}));
  EXPECT_TRUE(line_click(app, "Enter start | Tab another | Esc close", "Esc"));
}

TEST_F(MouseTest, ChessPuzzleWordsActAsKeys) {
  PaneApp app = build(cli::ActivityArg::Chess);
  ASSERT_NE(app.state().session.chess(), nullptr);
  const std::size_t hints_before = app.state().session.chess()->view.hint_level;
  line_click(app, "Press h for a hint", "Press");
  EXPECT_NE(app.state().session.chess()->view.hint_level, hints_before);
  // Once a result shows, "n next" and "r retry" come first.
  edit(app).flow = ProductFlow::result;
  line_click(app, "n next | r retry", "n next");
  line_click(app, "n next | r retry", "r retry");
  EXPECT_EQ(calls, (std::vector<std::string>{"start_next", "retry"}));
}

// "Esc close" on the table picker closes the picker, as the Esc key does; it
// does not leave the sidecar.
TEST_F(MouseTest, PickerFooterEscClosesThePicker) {
  view.lines = {"Poker Tables", "", "* Default 1/3 live"};
  view.footer = "Poker Tables | Enter select | j/k move | p close | F2 browse | Esc close";
  PaneApp app = build();
  edit(app).screen = PaneScreen::poker_profiles;
  ops.on.poker_table_count = [](const PaneApp&) { return std::size_t{1}; };
  EXPECT_FALSE(mouse_event(app, click(col(view.footer, "Esc close"), 11)));
  EXPECT_EQ(app.state().screen, PaneScreen::activity);
  EXPECT_TRUE(calls.empty());
}

TEST_F(MouseTest, WheelKeepsProfileSelectionInRange) {
  PaneApp app = build();
  edit(app).screen = PaneScreen::poker_profiles;
  edit(app).terminal_size = std::pair<std::uint16_t, std::uint16_t>{80, 10};  // 3 visible rows
  ops.on.poker_table_count = [](const PaneApp&) { return std::size_t{5}; };
  for (int i = 0; i < 8; ++i) mouse_event(app, MouseEvent{MouseEventKind::scroll_down, MouseButton::none, 0, 0, {}});
  EXPECT_EQ(app.state().poker_profile_selection, 4u);
  EXPECT_EQ(app.state().poker_profile_scroll, 2u);
  for (int i = 0; i < 8; ++i) mouse_event(app, MouseEvent{MouseEventKind::scroll_up, MouseButton::none, 0, 0, {}});
  EXPECT_EQ(app.state().poker_profile_selection, 0u);
  EXPECT_EQ(app.state().poker_profile_scroll, 0u);
}

}  // namespace
}  // namespace kelpyard::pane

namespace kelpyard::pane {
namespace {

// The click handler reads the lines the settings screen draws: the section
// column left of "│" and the row labels right of it.
TEST_F(MouseTest, SettingsClicksOnTheDrawnWideScreen) {
  PaneApp app = build();
  edit(app).backend = backend::BackendServices::with_config({});
  open_settings(app, ops);
  auto draw = [&] {
    SettingsScreenInputs in;
    in.section = app.state().settings_category;
    in.highlight = app.state().settings_selection;
    in.notice = app.state().settings_notice;
    in.value = [&](std::size_t id) { return setting_value(app, id); };
    std::vector<std::string> out;
    for (const auto& l : settings_screen_lines(in, 20, 110)) out.push_back(line_plain_text(l));
    return out;
  };
  auto find = [](const std::vector<std::string>& lines, std::string_view text) -> std::string {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return l;
    ADD_FAILURE() << "no line with " << text;
    return {};
  };
  std::string agents = find(draw(), "Agents");
  auto r = handle_panel_line_click(app, agents, col(agents, "Agents"), ops, mouse);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(app.state().settings_category, 3u);
  EXPECT_EQ(app.state().settings_notice, "Default launcher, active integration, and hook health.");
  std::string agent_row = find(draw(), "Default agent");
  std::size_t bar = agent_row.find("│");
  ASSERT_NE(bar, std::string::npos);
  auto label_col =
      static_cast<std::uint16_t>(terminal_text_width(agent_row.substr(0, agent_row.find("Default agent"))));
  ASSERT_TRUE(handle_panel_line_click(app, agent_row, label_col, ops, mouse).has_value());
  EXPECT_EQ(app.config().default_agent, cli::AgentArg::Codex);
  EXPECT_EQ(app.state().settings_notice, "Saved locally · Default agent");
}

// ---------------------------------------------------------------- wired
// The live sidecar's binding: clicks go through the loop's hooks, the screen
// is the one the frame draws, and the operations are the real ones.
class WiredClickTest : public fixtures::PaneDataDirTest {
 protected:
  void SetUp() override {
    PaneDataDirTest::SetUp();
    for (const char* v : kRunCleared) scoped_env.unset(v);
    hooks = kelpyard::testing::install_test_loop(env, kelpyard::testing::SidecarHooks::input);
    env.tmux = [this](const std::vector<std::string>& args) {
      tmux_calls.push_back(args);
      return TmuxReply{true, 1, ""};
    };
  }
  // What the running pane reads from the environment, unset.
  static constexpr const char* kRunCleared[] = {"KELPYARD_SNOOZE_MINUTES", "KELPYARD_COLOR_THEME", "TMUX_PANE",
                                                "TMUX"};

  void build(cli::PaneArgs args = {}) {
    backend::BackendServices b = backend::BackendServices::local();
    b.telemetry_sink = &events;
    auto built = PaneApp::new_with_backend(std::move(args), std::move(b), fixtures::fixed_start());
    ASSERT_TRUE(built.has_value()) << built.error().message();
    app.emplace(std::move(*built));
    edit(*app).terminal_size = std::pair<std::uint16_t, std::uint16_t>{kColumns, kRows};
  }

  // Where `text` is drawn on the pane, by display columns.
  std::optional<std::pair<std::uint16_t, std::uint16_t>> find(std::string_view text) const {
    auto drawn = app->render_text(kColumns, kRows);
    EXPECT_TRUE(drawn.has_value());
    std::istringstream rows(drawn.value_or(""));
    std::string row;
    for (std::uint16_t y = 0; std::getline(rows, row); ++y) {
      if (auto at = row.find(text); at != std::string::npos)
        return std::pair<std::uint16_t, std::uint16_t>{
            static_cast<std::uint16_t>(terminal_text_width(std::string_view(row).substr(0, at))), y};
    }
    return std::nullopt;
  }

  // Clicks the first place `text` is drawn; false when it is not on screen.
  bool click_on(std::string_view text) {
    auto at = find(text);
    if (!at) {
      ADD_FAILURE() << "not on screen: " << text << "\n" << app->render_text(kColumns, kRows).value_or("");
      return false;
    }
    auto r = env.hooks->handle_mouse(*app, click(at->first, at->second));
    EXPECT_TRUE(r.has_value());
    return r.value_or(false);
  }

  bool press(tui::KeyEvent key) {
    auto r = env.hooks->handle_key(*app, key);
    EXPECT_TRUE(r.has_value());
    return r.value_or(false);
  }

  std::string config_text() const {
    return kelpyard::testing::read_file(dir / "config.toml");
  }

  std::uint16_t kColumns = 90;
  std::uint16_t kRows = 24;
  kelpyard::testing::LoopClockDouble loop_clock;
  LoopEnv env{loop_clock};
  std::shared_ptr<kelpyard::testing::LoopHooksDouble> hooks;
  std::optional<PaneApp> app;
  std::vector<backend::RecordedEvent> events;
  std::vector<std::vector<std::string>> tmux_calls;
};

// The theme key and the theme label on help both move to the next theme,
// draw it at once and save only the file's value of it.
TEST_F(WiredClickTest, ThemeKeyAndHelpLabelCycleTheThemeAndSaveTheFileValue) {
  {
    std::ofstream(dir / "config.toml") << "snooze_minutes = 5\n";
  }
  scoped_env.set("KELPYARD_SNOOZE_MINUTES", "30");
  build();
  // The panel colour the next frame paints.
  auto drawn_panel = [&] {
    const std::string label = app->lifecycle_label();
    const SmokeMoment moment{app->frame_inputs_now(), label, app->effective_wait_state(label)};
    auto buffer = draw_offscreen(*app, moment, 60, 12);
    EXPECT_TRUE(buffer) << buffer.error().message();
    return buffer ? buffer->at(30, 5).bg : tui::Color{};
  };
  ASSERT_EQ(app->config().color_theme, config::ColorTheme::Terminal);
  EXPECT_FALSE(press(tui::KeyEvent::function(7)));
  EXPECT_EQ(app->config().color_theme, config::ColorTheme::Graphite);
  EXPECT_EQ(drawn_panel(), UiTheme::from_config(config::ColorTheme::Graphite).panel);
  EXPECT_NE(config_text().find("color_theme = \"graphite\""), std::string::npos) << config_text();

  EXPECT_FALSE(press(tui::KeyEvent::function(1)));
  ASSERT_EQ(app->state().screen, PaneScreen::help);
  EXPECT_FALSE(click_on("F7 theme"));
  EXPECT_EQ(app->config().color_theme, config::ColorTheme::Ocean);
  EXPECT_EQ(drawn_panel(), UiTheme::from_config(config::ColorTheme::Ocean).panel);
  const std::string saved = config_text();
  EXPECT_NE(saved.find("color_theme = \"ocean\""), std::string::npos) << saved;
  // The environment's snooze stays out of the file.
  EXPECT_NE(saved.find("snooze_minutes = 5"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("snooze_minutes = 30"), std::string::npos) << saved;

  // Without local files (smoke renders) nothing is written.
  fs::remove(dir / "config.toml");
  edit(*app).backend.local_files = false;
  EXPECT_FALSE(press(tui::KeyEvent::function(7)));
  EXPECT_EQ(app->config().color_theme, config::ColorTheme::Ember);
  EXPECT_FALSE(fs::exists(dir / "config.toml"));
  EXPECT_FALSE(press(tui::KeyEvent::function(7)));
  EXPECT_FALSE(press(tui::KeyEvent::function(7)));
  EXPECT_EQ(app->config().color_theme, config::ColorTheme::Terminal);  // after matrix, back to the start
  EXPECT_EQ(drawn_panel(), UiTheme::from_config(config::ColorTheme::Terminal).panel);
}

// Footer clicks hit the footer as the frame draws it for the screen on top.
TEST_F(WiredClickTest, FooterClicksFollowTheDrawnFooter) {
  build();
  EXPECT_FALSE(press(tui::KeyEvent::function(1)));
  ASSERT_EQ(app->state().screen, PaneScreen::help);
  EXPECT_FALSE(click_on("F2 browse"));
  EXPECT_EQ(app->state().screen, PaneScreen::arcade);
  EXPECT_FALSE(click_on("Esc close"));
  EXPECT_EQ(app->state().screen, PaneScreen::activity);

  // A narrow chess footer keeps its right-hand keys in place and cuts the
  // rest: the click finds "F2 browse" where it is drawn.
  kColumns = 40;
  cli::PaneArgs chess;
  chess.activity = cli::ActivityArg::Chess;
  build(std::move(chess));
  ASSERT_EQ(find("F2 browse").value_or(std::pair<std::uint16_t, std::uint16_t>{}).second, kRows - 1);
  EXPECT_FALSE(click_on("F2 browse"));
  EXPECT_EQ(app->state().screen, PaneScreen::arcade);
}

// Outside tmux the browser's chess entries play here: tactics as a mate
// puzzle, live Lichess as a Lichess-AI board that asks for a login.
TEST_F(WiredClickTest, BrowserChessEntriesPlayInThePane) {
  build();
  EXPECT_FALSE(press(tui::KeyEvent::function(2)));
  ASSERT_EQ(app->state().screen, PaneScreen::arcade);
  EXPECT_FALSE(click_on("Chess Tactics"));
  EXPECT_EQ(app->state().screen, PaneScreen::activity);
  ASSERT_NE(app->state().session.chess(), nullptr);
  EXPECT_EQ(app->state().session.chess()->view.mode, ChessMode::puzzle);
  EXPECT_EQ(app->state().activity, cli::ActivityArg::Chess);
  EXPECT_EQ(app->state().args.chess_mode, cli::ChessModeArg::Puzzle);

  // Chosen again while it runs: only back to the board.
  const std::string puzzle = app->state().session.chess()->puzzle.id;
  EXPECT_FALSE(press(tui::KeyEvent::function(2)));
  EXPECT_FALSE(press(tui::KeyEvent::character(U'3')));
  EXPECT_EQ(app->state().screen, PaneScreen::activity);
  EXPECT_EQ(app->state().session.chess()->puzzle.id, puzzle);

  EXPECT_FALSE(press(tui::KeyEvent::function(2)));
  EXPECT_FALSE(click_on("[5]"));
  EXPECT_EQ(app->state().screen, PaneScreen::activity);
  ASSERT_NE(app->state().session.chess(), nullptr);
  EXPECT_EQ(app->state().session.chess()->view.mode, ChessMode::lichess_ai);
  EXPECT_EQ(app->state().args.chess_mode, cli::ChessModeArg::LichessAi);
  EXPECT_NE(app->state().status.find("lichess login"), std::string::npos) << app->state().status;
  for (const auto& e : events) EXPECT_FALSE(e.name.starts_with("chess_window")) << e.name;
}

// Agent-aware inside tmux chess asks for its own window; with none to open it
// plays here in the full layout and says so.
TEST_F(WiredClickTest, ChessWindowRequestFallsBackToTheFullPane) {
  env.tmux_present = true;
  env.tmux_pane = "%1";
  hooks = kelpyard::testing::install_hooks_double(env, kelpyard::testing::SidecarHooks::input);
  cli::PaneArgs args;
  args.wait_aware = true;
  build(std::move(args));
  ASSERT_NE(app->state().layout, config::LayoutPreset::Full);
  EXPECT_FALSE(press(tui::KeyEvent::function(2)));
  ASSERT_EQ(app->state().screen, PaneScreen::arcade);
  EXPECT_FALSE(press(tui::KeyEvent::character(U'3')));
  EXPECT_EQ(app->state().screen, PaneScreen::activity);
  ASSERT_NE(app->state().session.chess(), nullptr);
  EXPECT_EQ(app->state().session.chess()->view.mode, ChessMode::puzzle);
  EXPECT_EQ(app->state().layout, config::LayoutPreset::Full);
  EXPECT_EQ(app->state().status, "Opened chess here: fullscreen window failed (KLPYD-CHESS-001)");
  std::vector<std::string> chess_events;
  for (const auto& e : events)
    if (e.name.starts_with("chess_window")) chess_events.push_back(e.name + " " + json::dump_compact(e.properties));
  EXPECT_EQ(
      chess_events,
      (std::vector<std::string>{
          R"(chess_window_requested {"mode":"puzzle"})",
          R"(chess_window_fallback {"error_code":"chess_launch_failed","mode":"puzzle","reason":"launch_failed"})"}));
}

// A puzzle whose time ran out takes no move from a click on its board, as it
// takes none from a key: what is on the board stays what was recorded.
TEST_F(WiredClickTest, ABoardOutOfTimeTakesNoMoveFromClicks) {
  // White mates with the rook from a1 to a8 (drawn "1 R" and "8 .").
  {
    std::ofstream(dir / "pack.json") << R"({"puzzles": [{"id": "back_rank", "fen": "6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1",
                                          "side": "White", "answer_san": "Ra8#", "hint": "The back rank."}]})";
  }
  for (const bool out_of_time : {false, true}) {
    cli::PaneArgs args;
    args.activity = cli::ActivityArg::Chess;
    args.chess_pieces = cli::ChessPiecesArg::Ascii;
    args.chess_file = (dir / "pack.json").string();
    build(std::move(args));
    auto* chess = edit(*app).session.chess();
    ASSERT_NE(chess, nullptr);
    ASSERT_EQ(chess->puzzle.id, "back_rank");
    if (out_of_time) chess->started_at -= std::chrono::seconds(app->state().args.max_seconds + 1);
    auto rook = find("1 R");
    auto corner = find("8 .");
    ASSERT_TRUE(rook && corner) << app->render_text(kColumns, kRows).value_or("");
    EXPECT_FALSE(env.hooks->handle_mouse(*app, click(rook->first + 2, rook->second)).value_or(true));
    EXPECT_EQ(chess->view.selected.has_value(), !out_of_time) << out_of_time;
    EXPECT_FALSE(env.hooks->handle_mouse(*app, click(corner->first + 2, corner->second)).value_or(true));
    EXPECT_EQ(chess->solved, !out_of_time) << out_of_time;
    EXPECT_EQ(chess->solution_ply, out_of_time ? 0u : 1u) << out_of_time;
  }
}

}  // namespace
}  // namespace kelpyard::pane
