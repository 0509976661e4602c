// The composed screens of the pane: frame titles, bodies and footers from the
// application state, drawn at the sizes where their form changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/result_fixtures.h"
#include "pane/app/app.h"
#include "pane/view/screens.h"
#include "pane/view/screen_help.h"
#include "pane/view/text_layout.h"
#include "pane/update/edit.h"
#include "tui/backend.h"

namespace kelpyard::pane {
namespace {

// The configured colour theme that draws with `id`.
config::ColorTheme color_theme_of(ThemeId id) {
  // There is no default label, so a compiler that checks enum switches can point here when a theme
  // is added. Matrix leaves through break and takes the return below the switch, so the function
  // also returns a value for an id outside the enumerators.
  switch (id) {
    case ThemeId::terminal: return config::ColorTheme::Terminal;
    case ThemeId::graphite: return config::ColorTheme::Graphite;
    case ThemeId::ocean: return config::ColorTheme::Ocean;
    case ThemeId::ember: return config::ColorTheme::Ember;
    case ThemeId::matrix: break;
  }
  return config::ColorTheme::Matrix;
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The screens are pure functions of the pane and the frame's inputs: each
// pane is built from a fixed start environment, and drawn at a fixed frame
// whose instant is the pane's start (times are set relative to it).
class PaneScreensTest : public ::testing::Test {
 protected:
  // Each call overwrites `at` with the new pane's start instant and switches. A test that builds
  // two panes therefore draws the later one at its own start, and any offset such as `at.now -
  // 12s` must be applied after the build it belongs to. Time elapsed at `at.now` is zero until a
  // test moves a clock.
  PaneApp build(cli::ActivityArg activity, bool wait_aware = false,
                cli::ChessModeArg chess_mode = cli::ChessModeArg::Puzzle) {
    cli::PaneArgs args;
    args.activity = activity;
    args.wait_aware = wait_aware;
    args.chess_mode = chess_mode;
    // The prompt has 11 characters, and later expectations rest on that: two correct keys give 2 /
    // 11, shown as 18%, and the centring of "ship it now" is worked out from its width.
    if (activity == cli::ActivityArg::Typing) args.prompt = "ship it now";
    PaneStartEnv start;
    start.item_index = 0;
    auto app = PaneApp::new_with_backend(std::move(args), backend::BackendServices::with_config({}), start);
    // This is EXPECT rather than ASSERT because the fatal GoogleTest macros return without a value
    // and so only compile in functions returning void.
    EXPECT_TRUE(app.has_value()) << (app ? "" : app.error().message());
    at = FrameInputs{app->state().session_started_at, 1'700'000'000, app->state().switches};
    return std::move(*app);
  }

  // The frame of the pane built last.
  FrameInputs at;
};

// The drawn frame is kept by value, so it outlives the local backend and terminal that produced
// it. `rows` serves text comparisons, while `buffer` gives the colours and modifiers of single
// cells.
struct Drawn {
  std::vector<std::string> rows;
  tui::Buffer buffer;
  bool cursor_visible = false;
};

// The size here is the whole pane, width first. `render_snapshot` takes the interior instead,
// height first and without borders or footer: a 100 by 14 pane with a footer row and a border has
// an interior of 11 rows by 98 columns.
Drawn draw(const PaneApp& app, const FrameInputs& at, std::uint16_t w, std::uint16_t h, std::string_view label,
           WaitState state) {
  tui::OffscreenBackend backend(w, h);
  // The terminal is created on `backend`, which is declared first and is thus destroyed last. The
  // finished frame is read back from the backend after the draw.
  auto terminal = tui::Terminal::create(backend);
  EXPECT_TRUE(terminal.has_value());
  EXPECT_TRUE(terminal->draw([&](tui::Frame& f) { app.render_with(f, at, label, state); }).has_value());
  return {backend.rows(), backend.buffer(), backend.cursor_visible()};
}

// The search runs on one line's plain text at a time, so styling does not matter, but a phrase
// wrapped over two lines is not found. An empty list gives false.
bool any_row(const std::vector<tui::Line>& lines, std::string_view text) {
  for (const auto& l : lines)
    if (line_plain_text(l).find(text) != std::string::npos) return true;
  return false;
}

// The wait label for panes that do not follow the agent. The footers and chess header lines
// expected below show it shortened to "standalone".
const std::string kStandalone = "Codex: standalone pane";

// Until the first key the sprint shows its whole 30 seconds, however the drill context changes the
// prefix. A key stamped 12 seconds before the frame starts the clock there, which leaves 30 - 12 =
// 18.
TEST_F(PaneScreensTest, RunningDrillTitlesCountDownFromTheLimit) {
  PaneApp app = build(cli::ActivityArg::Typing);
  ASSERT_NE(app.state().session.typing(), nullptr);
  EXPECT_EQ(app.render_snapshot(at, kStandalone, 10, 60).title, "Typing Sprint · ~30s left");
  edit(app).drill_context = DrillContext::agent_wait;
  EXPECT_EQ(app.render_snapshot(at, kStandalone, 10, 60).title, "Codex working · Typing Sprint · ~30s left");
  edit(app).drill_context = DrillContext::optional_practice;
  // The first key starts the clock.
  edit(app).session.typing()->handle_char_at(U's', at.now - 12s);
  EXPECT_EQ(app.render_snapshot(at, kStandalone, 10, 60).title, "Optional practice · Typing Sprint · ~18s left");

  PaneApp quiz = build(cli::ActivityArg::Quiz);
  ASSERT_NE(quiz.state().session.quiz(), nullptr);
  // A question counts from the moment it is shown, not from a key. At 45 seconds of age its limit
  // is used up, and the title must stop at 0s instead of turning negative.
  edit(quiz).session.quiz()->shown_at = at.now - 45s;
  EXPECT_EQ(quiz.render_snapshot(at, kStandalone, 10, 60).title,
            quiz.state().session.quiz()->question.source_label + " · 0s remaining");
}

// Outside a running drill the title depends on both interior dimensions, so each activity is
// probed on the two sides of its limits. For the quiz at 12 rows the long title starts at exactly
// 72 columns, and at 20 rows the short name returns even though the width is enough.
TEST_F(PaneScreensTest, HeaderTitlesBySize) {
  PaneApp quiz = build(cli::ActivityArg::Quiz);
  edit(quiz).flow = ProductFlow::waiting_for_codex;
  EXPECT_EQ(quiz.render_snapshot(at, kStandalone, 12, 71).title, "quiz");
  EXPECT_EQ(quiz.render_snapshot(at, kStandalone, 12, 72).title,
            "kelpyard — " + quiz.state().session.quiz()->question.source_label);
  EXPECT_EQ(quiz.render_snapshot(at, kStandalone, 20, 72).title, "quiz");

  PaneApp typing = build(cli::ActivityArg::Typing);
  edit(typing).flow = ProductFlow::waiting_for_codex;
  const std::string title = typing.render_snapshot(at, kStandalone, 12, 100).title;
  // Characters are counted by decoding UTF-8 because the dash in the title takes several bytes, so
  // `size()` would give more than the 98 expected. `utf8_next` advances `i` itself, which is why
  // the loop header has no increment.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < title.size();) {
    tui::utf8_next(title, i);
    ++chars;
  }
  EXPECT_EQ(chars, 98u) << title;
  EXPECT_EQ(title.rfind("kelpyard — typing sprint ", 0), 0u);
  // The status is pushed to the right end by padding between it and the activity name. Checking
  // start, end and total length together pins the padding without spelling it out.
  EXPECT_TRUE(title.ends_with("     00:00 | err 0 | 0%")) << title;

  PaneApp chess = build(cli::ActivityArg::Chess);
  ASSERT_NE(chess.state().session.chess(), nullptr);
  edit(chess).flow = ProductFlow::waiting_for_codex;
  // Chess has three title forms by height at 96 columns: with 8 rows extra text follows the name
  // and ends in a bar, with 9 rows only the branded name is left, and with 19 rows the brand goes
  // as well.
  const std::string eight = chess.render_snapshot(at, kStandalone, 8, 96).title;
  EXPECT_EQ(eight.rfind("KelpYard — Chess Tactics | ", 0), 0u) << eight;
  EXPECT_EQ(eight.substr(eight.size() - 2), " |");
  EXPECT_EQ(chess.render_snapshot(at, kStandalone, 9, 96).title, "KelpYard — Chess Tactics");
  EXPECT_EQ(chess.render_snapshot(at, kStandalone, 19, 96).title, "Chess Tactics");

  PaneApp poker = build(cli::ActivityArg::Poker);
  ASSERT_NE(poker.state().session.poker(), nullptr);
  edit(poker).flow = ProductFlow::waiting_for_codex;
  // The heights cover both ends and the middle of the range that has the branded title. The two
  // checks after the loop step just outside it, one column narrower and one row taller.
  for (std::size_t h : {8u, 12u, 18u})
    EXPECT_EQ(poker.render_snapshot(at, kStandalone, h, 96).title, "KelpYard | Poker Trainer") << h;
  EXPECT_EQ(poker.render_snapshot(at, kStandalone, 12, 95).title, "poker");
  EXPECT_EQ(poker.render_snapshot(at, kStandalone, 19, 96).title, "poker");
  // On the border the title reads once, not "KelpYard | KelpYard | ...".
  const Drawn drawn = draw(poker, at, 100, 14, kStandalone, WaitState::active);
  // The frame puts "KelpYard | " before ordinary titles, as in the quiz result frame further down.
  // This title already begins with the brand, so the frame must not add it again; the 98 by 11
  // interior of this pane is inside the range that has the branded form.
  EXPECT_NE(drawn.rows[0].find("KelpYard | Poker Trainer "), std::string::npos) << drawn.rows[0];
  EXPECT_EQ(drawn.rows[0].find("KelpYard | KelpYard"), std::string::npos) << drawn.rows[0];
}

// The recommended title is chosen from the label as well as the flow: a working agent is named
// first, an idle one makes the drill optional. With wait awareness switched off the agent
// disappears from the title altogether.
TEST_F(PaneScreensTest, ResultAndRecommendedTitles) {
  PaneApp quiz = build(cli::ActivityArg::Quiz);
  edit(quiz).flow = ProductFlow::result;
  EXPECT_EQ(quiz.render_snapshot(at, kStandalone, 12, 60).title,
            quiz.state().session.quiz()->question.source_label + " · result");
  PaneApp typing = build(cli::ActivityArg::Typing, true);
  edit(typing).flow = ProductFlow::result;
  EXPECT_EQ(typing.render_snapshot(at, "Codex: working", 12, 60).title, "Typing Sprint · result");
  edit(typing).flow = ProductFlow::recommended;
  EXPECT_EQ(typing.render_snapshot(at, "Codex: working", 12, 60).title, "Codex working · recommended drill");
  EXPECT_EQ(typing.render_snapshot(at, "Codex: idle", 12, 60).title, "Codex idle · optional · recommended drill");
  edit(typing).args.wait_aware = false;
  EXPECT_EQ(typing.render_snapshot(at, kStandalone, 12, 60).title, "Recommended drill");
}

// The dock line is present from 6 to 23 interior rows, and the four checks sit on both sides of
// each limit. The Full preset removes it even at 10 rows, a height inside that range.
TEST_F(PaneScreensTest, TypingDockHeightsAndPreset) {
  PaneApp app = build(cli::ActivityArg::Typing);
  auto dock = [&](std::size_t h) {
    return any_row(app.render_snapshot(at, kStandalone, h, 60).lines, "KelpYard / Typing Sprint");
  };
  EXPECT_FALSE(dock(5));
  EXPECT_TRUE(dock(6));
  EXPECT_TRUE(dock(23));
  EXPECT_FALSE(dock(24));
  edit(app).layout = config::LayoutPreset::Full;
  EXPECT_FALSE(dock(10));
}

// An unanswered question shown 90 seconds ago has run out of time. No reward has been stored for
// it, so no layout may mention practice XP; the three sizes, given as height and width, cover a
// medium, a large and a very small interior.
TEST_F(PaneScreensTest, TimedOutQuizWithoutStoredRewardShowsNoRewardLine) {
  PaneApp app = build(cli::ActivityArg::Quiz);
  edit(app).session.quiz()->shown_at = at.now - 90s;
  EXPECT_EQ(app.result_state_at(at.now), ResultState::timed_out);
  for (auto [h, w] : {std::pair<std::size_t, std::size_t>{12, 80}, {30, 120}, {6, 50}})
    EXPECT_FALSE(any_row(app.render_snapshot(at, kStandalone, h, w).lines, "practice XP")) << h << "x" << w;
  // Recorded after the time-out, it stays timed out.
  edit(app).session.quiz()->result_recorded = true;
  // The recorded flag says only that the outcome was noted. It must not turn a question nobody
  // answered into a finished one.
  EXPECT_EQ(app.result_state_at(at.now), ResultState::timed_out);

  // An answered question gets its reward line in its own view.
  PaneApp answered = build(cli::ActivityArg::Quiz);
  // Choosing the right option is enough to make the result finished. The reward line then appears
  // although the test stores no reward and leaves the flow as it was built.
  edit(answered).session.quiz()->chosen = edit(answered).session.quiz()->question.answer_index;
  EXPECT_EQ(answered.result_state_at(at.now), ResultState::finished);
  EXPECT_TRUE(any_row(answered.render_snapshot(at, kStandalone, 30, 120).lines, "practice XP"));
}

// With no start time there is nothing to measure, so the sprint stays running however long the
// pane has been open. The key sets the start 40 seconds back, past the 30 second limit, and the
// same query then reports a time-out.
TEST_F(PaneScreensTest, ResultStateOfAnUntouchedSprintNeverTimesOut) {
  PaneApp app = build(cli::ActivityArg::Typing);
  edit(app).session.typing()->started_at.reset();
  EXPECT_EQ(app.result_state_at(at.now), ResultState::running);
  edit(app).session.typing()->handle_char_at(U's', at.now - 40s);
  EXPECT_EQ(app.result_state_at(at.now), ResultState::timed_out);
}

TEST_F(PaneScreensTest, SixRowsHaveNoFooter) {
  // Both panes have a box of six rows. At height 6 its bottom border is the last row; the seventh
  // row, once there is one, goes to the footer and not to the body.
  PaneApp app = build(cli::ActivityArg::Quiz);
  Drawn d = draw(app, at, 50, 6, kStandalone, WaitState::active);
  ASSERT_EQ(d.rows.size(), 6u);
  EXPECT_EQ(d.rows[0].rfind("┌", 0), 0u);
  EXPECT_EQ(d.rows[5].rfind("└", 0), 0u) << d.rows[5];
  Drawn seven = draw(app, at, 50, 7, kStandalone, WaitState::active);
  EXPECT_EQ(seven.rows[5].rfind("└", 0), 0u);
  EXPECT_EQ(seven.rows[6].rfind("standalone | 0% | F2 browse", 0), 0u) << seven.rows[6];
}

// The sizes are width then height, some too small to hold a border. The text must still have one
// newline per row, so a pane of zero width and three rows gives three bare newlines instead of an
// empty string.
TEST_F(PaneScreensTest, TinyWidthsAndHeightsDrawWhatFits) {
  PaneApp app = build(cli::ActivityArg::Typing);
  for (auto [w, h] : {std::pair<std::uint16_t, std::uint16_t>{0, 3}, {1, 1}, {2, 2}, {3, 8}, {10, 1}, {4, 30}}) {
    auto text = app.render_text(w, h);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), h);
  }
  EXPECT_EQ(app.render_text(0, 3).value(), "\n\n\n");
}

TEST_F(PaneScreensTest, CollapsedPaneShowsOneLine) {
  // An idle agent collapses the pane to its status line. The tmux spelling "C-g" has to come out
  // as "Ctrl+G" for the reader, and only the start of the row is compared because padding follows
  // it.
  PaneApp app = build(cli::ActivityArg::Typing, true);
  edit(app).tmux_toggle_key = "C-g";
  Drawn d = draw(app, at, 80, 1, "Codex: idle", WaitState::idle);
  EXPECT_EQ(d.rows[0].rfind("KelpYard · Waiting for Codex | [↑ open KelpYard] | Ctrl+G toggle", 0), 0u) << d.rows[0];
  EXPECT_FALSE(d.cursor_visible);
}

// The blink is computed from the time since the session started: the cursor shows at 0 ms and is
// hidden at 600 ms. As the frame itself does the blinking, no cell may carry a terminal blink
// modifier too, or the two would overlap.
TEST_F(PaneScreensTest, CursorOnlyForARunningSprintInItsOnPhase) {
  PaneApp app = build(cli::ActivityArg::Typing);
  edit(app).session_started_at = at.now;
  EXPECT_TRUE(draw(app, at, 60, 12, kStandalone, WaitState::active).cursor_visible);
  edit(app).session_started_at = at.now - 600ms;
  Drawn off = draw(app, at, 60, 12, kStandalone, WaitState::active);
  EXPECT_FALSE(off.cursor_visible);
  for (const auto& cell : off.buffer.content())
    EXPECT_FALSE(cell.modifier.intersects(tui::Modifier::slow_blink | tui::Modifier::rapid_blink));

  PaneApp quiz = build(cli::ActivityArg::Quiz);
  edit(quiz).session_started_at = at.now;
  EXPECT_FALSE(draw(quiz, at, 60, 12, kStandalone, WaitState::active).cursor_visible);
}

TEST_F(PaneScreensTest, EveryThemePaintsCanvasPanelAndBorder) {
  PaneApp app = build(cli::ActivityArg::Quiz);
  for (ThemeId id : {ThemeId::terminal, ThemeId::graphite, ThemeId::ocean, ThemeId::ember, ThemeId::matrix}) {
    edit(app).config().color_theme = color_theme_of(id);
    const UiTheme theme = UiTheme::from_id(id);
    Drawn d = draw(app, at, 60, 12, kStandalone, WaitState::active);
    // Positions are column then row in a 60 by 12 pane. The corner at (0, 0) is border, muted on
    // the panel colour; (30, 5) lies in the body; (59, 11) is the last cell of the footer row,
    // which lies on the canvas outside the panel.
    EXPECT_EQ(d.buffer.at(0, 0).fg, theme.muted);
    EXPECT_EQ(d.buffer.at(0, 0).bg, theme.panel);
    EXPECT_EQ(d.buffer.at(59, 11).bg, theme.canvas);
    EXPECT_EQ(d.buffer.at(30, 5).bg, theme.panel);
  }
}

// The full status is 49 columns wide. The view model is given 20 and keeps just the first 20:
// "standalone" is 10, " | 0%" brings it to 15 and " | F2" to 20, so the word "browse" is cut off.
TEST_F(PaneScreensTest, FooterOfTheRunningSprint) {
  PaneApp app = build(cli::ActivityArg::Typing);
  EXPECT_EQ(app.footer_status(at, kStandalone), "standalone | 0% | F2 browse | F3 full | Esc close");
  EXPECT_EQ(app.view_model(at, kStandalone, 20).footer, "standalone | 0% | F2");
  edit(app).session.typing()->handle_char_at(U's', at.now);
  edit(app).session.typing()->handle_char_at(U'h', at.now);
  EXPECT_NE(app.footer_status(at, kStandalone).find("| 18% |"), std::string::npos)
      << app.footer_status(at, kStandalone);
}

}  // namespace
}  // namespace kelpyard::pane

namespace kelpyard::pane {
namespace {


// One pane is reused and only its screen field changes, so each title and footer must follow from
// the screen and not from the typing drill behind it. The sign-in case has a null footer, which
// skips the comparison, because that text depends on the gate and has a test of its own.
TEST_F(PaneScreensTest, OtherScreensTitlesAndFooters) {
  PaneApp app = build(cli::ActivityArg::Typing);
  struct Case {
    PaneScreen screen;
    const char* title;
    const char* footer;
  };
  for (Case c :
       {Case{PaneScreen::settings, "settings", "Settings | j/k move | Left/Right change | Tab section | Esc close"},
        Case{PaneScreen::help, "help", "F1/Esc close | F2 browse | F3 full | F4 settings | F7 theme | Ctrl-C quit"},
        Case{PaneScreen::menu, "browse activities", "Browse | Enter select | j/k/arrows move | Esc close"},
        Case{PaneScreen::arcade, "browse activities", "Browse | j/k/arrows move | Enter play | Esc close"},
        Case{PaneScreen::lichess_exit, "safe Lichess exit",
             "↑/↓ choose | Enter confirm | Esc resume | Ctrl-C keep active"},
        Case{PaneScreen::poker_profiles, "poker profiles",
             "Poker Tables | Enter select | j/k move | p close | F2 browse | Esc close"},
        Case{PaneScreen::auth, "sign in", nullptr}}) {
    edit(app).screen = c.screen;
    ScreenSnapshot snap = app.render_snapshot(at, kStandalone, 20, 100);
    EXPECT_EQ(snap.title, c.title);
    if (c.footer) {
      EXPECT_EQ(snap.view_model.footer, c.footer) << c.title;
    }
    EXPECT_FALSE(snap.lines.empty()) << c.title;
  }
  edit(app).screen = PaneScreen::settings;
  // The long settings footer takes 65 columns, one more than the 64 given here. A shorter wording
  // is expected in its place, not the long one with its end cut off.
  EXPECT_EQ(app.view_model(at, kStandalone, 64).footer, "Tab section | ↑↓/←→ change | Esc");
}

// Eight rows is the smallest height at which the two header lines are added above the board; with
// seven they are gone. The size check comes first so that indexing the two lines is valid.
TEST_F(PaneScreensTest, RunningChessGetsHeaderLinesFromEightRows) {
  PaneApp app = build(cli::ActivityArg::Chess);
  ASSERT_NE(app.state().session.chess(), nullptr);
  auto lines = app.render_snapshot(at, kStandalone, 8, 90).lines;
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(line_plain_text(lines[0]), "standalone | passive hooks | approval safe");
  EXPECT_EQ(lines[0].spans[0].style, tui::fg(tui::Color::cyan).bold());
  EXPECT_EQ(line_plain_text(lines[1]), "Drill Chess Tactics | streak 0 | rank Rookie L1 0% | weak Focus");
  EXPECT_FALSE(any_row(app.render_snapshot(at, kStandalone, 7, 90).lines, "passive hooks"));
}

// At 96 columns the header moves into the title and the last body line repeats the footer status.
// At 90 columns no body line may equal it. The puzzle is started 60 seconds back, and the
// assertion confirms that this really is a time-out before any layout is judged.
TEST_F(PaneScreensTest, TimedOutPuzzleInTitleModeEndsWithTheFooterStatus) {
  PaneApp app = build(cli::ActivityArg::Chess);
  edit(app).session.chess()->started_at = at.now - 60s;
  ASSERT_EQ(app.result_state_at(at.now), ResultState::timed_out);
  auto titled = app.render_snapshot(at, kStandalone, 10, 96).lines;
  ASSERT_FALSE(titled.empty());
  EXPECT_EQ(line_plain_text(titled.back()), app.footer_status(at, kStandalone));
  auto below = app.render_snapshot(at, kStandalone, 10, 90).lines;
  for (const auto& l : below) EXPECT_NE(line_plain_text(l), app.footer_status(at, kStandalone));
}

// A wait-aware pane leads back to the agent, so its hint says "Esc -> Codex" where a standalone
// one says "Esc close".
TEST_F(PaneScreensTest, EscapeHintsFollowWaitAwarenessAndPreset) {
  PaneApp app = build(cli::ActivityArg::Typing, true);
  edit(app).flow = ProductFlow::waiting_for_codex;
  auto lines = app.render_snapshot(at, "Codex: working", 12, 80).lines;
  // The rebuilt hint row keeps the way back whole at 80 columns: the keys
  // before it give way (F2 browse, here), not the agent's name.
  EXPECT_TRUE(any_row(lines, "Ctrl-U clear · [↓ collapse] Esc -> Codex")) << ::testing::PrintToString([&] {
    std::vector<std::string> r;
    for (const auto& l : lines) r.push_back(line_plain_text(l));
    return r;
  }());
  EXPECT_FALSE(any_row(lines, "Esc close"));
  // The rewritten hint would be 85 columns: F2 browse goes, and the rest is
  // centred in the 80 columns.
  ASSERT_GE(lines.size(), 3u);
  // The shortened hint is 73 columns wide, the 85 of the full one less 12 for "F2 browse" and its
  // separator. Centring gives (80 - 73) / 2 = 3 leading spaces, rounded down.
  EXPECT_EQ(line_plain_text(lines[2]),
            "   type to start · Backspace edit · Ctrl-U clear · [↓ collapse] Esc -> Codex");
  // Rebuilt in title mode: no leading blank spans, centred in the width.
  for (const auto& l : lines)
    if (line_plain_text(l).find("[↓ collapse]") != std::string::npos) {
      EXPECT_LE(spans_width(l.spans), 80u);
      // `w` includes the leading spaces, so `w - lead` is the width of the text alone. The byte
      // offset found for `lead` equals columns because only spaces come before it. Text as wide as
      // the pane or wider must start at column 0.
      const std::size_t w = spans_width(l.spans);
      const std::size_t lead = line_plain_text(l).find_first_not_of(' ');
      EXPECT_EQ(lead, w - lead >= 80 ? 0u : (80 - (w - lead)) / 2);
    }
}

}  // namespace
}  // namespace kelpyard::pane

namespace kelpyard::pane {
namespace {

// The top border as drawn: the title between the corners, cut to the box,
// the rest of the border in dashes.
std::string top_border(std::string_view title, std::size_t w) {
  // The caller must pass a width of at least 2, since `w - 2` is unsigned and would wrap. The fill
  // is counted in terminal columns because titles and dashes hold characters of several bytes.
  const std::string text = truncate_to_width(line_plain_text(frame_title_line(title)), w - 2);
  std::string row = "┌" + text;
  for (std::size_t k = terminal_text_width(text); k < w - 2; ++k) row += "─";
  return row + "┐";
}

// Writing `k + 2 < w` instead of subtracting keeps the loop from wrapping for small widths. With
// `w` of 2 it adds no dash and only the two corners remain.
std::string bottom_border(std::size_t w) {
  std::string row = "└";
  for (std::size_t k = 0; k + 2 < w; ++k) row += "─";
  return row + "┘";
}

// These three colours stand for a part of the screen, and a theme must replace them with its own
// before the cells are drawn. The sweep below asks this of the foreground and background of each
// cell in the four themes other than Matrix.
bool is_role_colour(const std::optional<tui::Color>& c) {
  return c == kCanvasRole || c == kPanelRole || c == kMutedRole;
}

// Every screen and flow, from a single cell to a large window, in the five
// themes in turn: the frame fills the pane exactly, the border, title and
// footer rows are whole, no blink mark and no unmapped role colour reaches
// the terminal.
TEST_F(PaneScreensTest, EveryScreenFitsThePaneAtEverySizeInEveryTheme) {
  const std::vector<std::uint16_t> widths{1, 2, 3, 5, 8, 10, 20, 40, 56, 72, 96, 100, 112, 120};
  const std::vector<std::uint16_t> heights{1, 2, 3, 5, 6, 7, 8, 9, 10, 12, 19, 20, 24, 30};
  // The 14 widths and 14 heights give 196 pairs, and the two large windows make 198 sizes. Many
  // values sit right at a change of layout, such as heights 6 and 7 for the footer or widths 72
  // and 96 for the long titles.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> sizes{{150, 54}, {200, 60}};
  for (std::uint16_t w : widths)
    for (std::uint16_t h : heights) sizes.emplace_back(w, h);
  const ThemeId themes[] = {ThemeId::terminal, ThemeId::graphite, ThemeId::ocean, ThemeId::ember, ThemeId::matrix};
  // The counter is never reset. A sweep has 198 sizes, which leaves 3 over when divided by 5, so
  // the next sweep draws each size three themes further on. The five flows of the activity screen
  // run one after another, so within a setup each size meets all five themes there. Changing the
  // number of sizes to a multiple of 5 would tie each size to one theme.
  std::size_t turn = 0;

  // One way to build and arrange the pane. The last two members have defaults, so the shorter rows
  // in the table below mean puzzle mode and the activity screen only.
  struct Setup {
    cli::ActivityArg activity;
    bool wait_aware;
    config::LayoutPreset preset;
    bool chess_window;
    cli::ChessModeArg chess_mode = cli::ChessModeArg::Puzzle;
    bool other_screens = false;  // draw the screens other than the activity too
  };
  const Setup setups[] = {
      {cli::ActivityArg::Typing, false, config::LayoutPreset::Normal, false, cli::ChessModeArg::Puzzle, true},
      {cli::ActivityArg::Typing, true, config::LayoutPreset::Full, false, cli::ChessModeArg::Puzzle, true},
      {cli::ActivityArg::Quiz, false, config::LayoutPreset::Normal, false},
      {cli::ActivityArg::Quiz, true, config::LayoutPreset::Full, false},
      {cli::ActivityArg::Chess, false, config::LayoutPreset::Normal, false},
      {cli::ActivityArg::Chess, true, config::LayoutPreset::Normal, true, cli::ChessModeArg::Puzzle, true},
      {cli::ActivityArg::Chess, true, config::LayoutPreset::Large, false, cli::ChessModeArg::Bot},
      {cli::ActivityArg::Chess, false, config::LayoutPreset::Normal, true, cli::ChessModeArg::LichessAi},
  };
  const PaneScreen screens[] = {PaneScreen::auth, PaneScreen::activity, PaneScreen::menu, PaneScreen::arcade,
                                PaneScreen::poker_profiles, PaneScreen::help, PaneScreen::lichess_exit,
                                PaneScreen::settings};
  const ProductFlow flows[] = {ProductFlow::waiting_for_codex, ProductFlow::recommended, ProductFlow::in_progress,
                               ProductFlow::result, ProductFlow::returning_to_codex};

  for (const Setup& setup : setups) {
    // Building resets `at`, so the clock edits below must come after it. The pane is then reused
    // for all screens, flows and sizes of this setup, with only those fields and the theme changed
    // between frames.
    PaneApp app = build(setup.activity, setup.wait_aware, setup.chess_mode);
    // Clocks that cannot move during the test: no limit is reached, and the
    // question's time left stays whole.
    edit(app).args.max_seconds = 1'000'000;
    if (auto* q = edit(app).session.quiz()) q->shown_at = at.now + 1h;
    edit(app).layout = setup.preset;
    edit(app).chess_window.is_child = setup.chess_window;
    const std::string label = setup.wait_aware ? "Codex: working" : kStandalone;

    for (PaneScreen screen : screens)
      for (ProductFlow flow : flows) {
        // The activity screen is drawn in all five flows; another screen is drawn once, under
        // in_progress, and only where the setup asks for it. That makes 12 sweeps for the three
        // setups that do and 5 for the other five, 61 sweeps or 12,078 frames in all.
        if (screen != PaneScreen::activity && (flow != ProductFlow::in_progress || !setup.other_screens)) continue;
        edit(app).screen = screen;
        edit(app).flow = flow;
        for (auto [w, h] : sizes) {
            const ThemeId theme = themes[turn++ % 5];
            edit(app).config().color_theme = color_theme_of(theme);
            // The enums are cast to int so that a failure prints plain numbers. The tuple reads
            // activity, wait awareness, screen, flow, width, height and theme, enough to repeat a
            // single failing frame.
            const std::string where = ::testing::PrintToString(std::tuple(int(setup.activity), setup.wait_aware,
                                                                          int(screen), int(flow), w, h,
                                                                          int(theme)));
            Drawn d = draw(app, at, w, h, label, WaitState::active);
            ASSERT_EQ(d.rows.size(), h) << where;
            for (const std::string& row : d.rows) ASSERT_LE(terminal_text_width(row), w) << where << row;
            for (const tui::Cell& cell : d.buffer.content()) {
              ASSERT_FALSE(cell.modifier.intersects(tui::Modifier::slow_blink | tui::Modifier::rapid_blink)) << where;
              if (theme != ThemeId::matrix) {
                ASSERT_FALSE(is_role_colour(cell.fg)) << where;
                ASSERT_FALSE(is_role_colour(cell.bg)) << where;
              }
            }

            // The expected geometry is worked out here and compared with the drawn frame. A 60 by
            // 12 pane with border and footer has a body of 11 rows, an interior of 9 by 58, its
            // bottom border in row 10 and its footer in row 11. The conditional expressions stop
            // the unsigned subtractions from wrapping in the smallest panes.
            const RenderLayoutFlags flags = app.render_layout_flags(w, h);
            const bool footer = !flags.footerless() && h >= 7;
            const std::size_t body_h = footer ? h - 1u : h;
            const std::size_t inner_w = w >= 2 ? w - 2u : 0;
            if (footer) {
              // The footer text is composed for the interior width but its row spans the whole
              // pane, so it is padded to `w`, which leaves at least two blank columns at the end
              // when the pane is two or more wide.
              const std::string want = app.view_model(at, label, inner_w).footer;
              EXPECT_EQ(d.rows.back(), pad_to_width(want, w)) << where;
            }
            if (!flags.borderless() && w >= 2) {
              // The snapshot must be asked for at the same interior size the frame used, since
              // titles change form with height and width. A body of one or two rows has no
              // interior and asks for zero rows.
              const ScreenSnapshot snap = app.render_snapshot(at, label, body_h > 2 ? body_h - 2 : 0, inner_w);
              EXPECT_EQ(d.rows[0], top_border(snap.title, w)) << where;
              // With a single body row the top border is all there is, so a bottom border is
              // expected only from two rows on.
              if (body_h >= 2) {
                EXPECT_EQ(d.rows[body_h - 1], bottom_border(w)) << where;
              }
            }
          }
      }

    // These wait states collapse the pane whatever screen and flow the loops above left set. The
    // status line fills the first row, cut or padded to the width; the rows beneath must be plain
    // spaces, with nothing of the earlier screen left on them, and the cursor stays hidden.
    for (WaitState state : {WaitState::approval_needed, WaitState::idle, WaitState::hidden, WaitState::snoozed})
      for (std::uint16_t w : widths)
        for (std::uint16_t h : {1, 2, 6}) {
          edit(app).config().color_theme = color_theme_of(themes[turn++ % 5]);
          Drawn d = draw(app, at, w, h, label, state);
          ASSERT_EQ(d.rows.size(), std::size_t(h));
          const std::string line = line_plain_text(app.collapsed_status_line(at, state));
          EXPECT_EQ(d.rows[0], pad_to_width(line, w)) << int(state) << " " << w;
          for (std::size_t r = 1; r < d.rows.size(); ++r) EXPECT_EQ(d.rows[r], std::string(w, ' '));
          EXPECT_FALSE(d.cursor_visible);
        }
  }
}

}  // namespace
}  // namespace kelpyard::pane

namespace kelpyard::pane {
namespace {

// The footer lists only what the gate allows: waiting for a username offers typing and saving but
// no local mode, while an error and a missing key share one text. The longest of them is 73
// columns and the interior has 78, so none is shortened here.
TEST_F(PaneScreensTest, SignInFooterFollowsTheGate) {
  PaneApp app = build(cli::ActivityArg::Typing);
  edit(app).screen = PaneScreen::auth;
  struct Case {
    AuthGateKind gate;
    const char* footer;
  };
  for (Case c : {Case{AuthGateKind::signed_out, "Enter sign in with GitHub | L continue local | Esc quit | F7 theme"},
                 Case{AuthGateKind::signed_in_without_username,
                      "Type username | Enter save | Esc quit | F7 theme"},
                 Case{AuthGateKind::error, "Sign in required | Enter refresh | L continue local | Esc quit | F7 theme"},
                 Case{AuthGateKind::publishable_key_missing,
                      "Sign in required | Enter refresh | L continue local | Esc quit | F7 theme"}}) {
    edit(app).account.gate = c.gate;
    Drawn d = draw(app, at, 80, 12, kStandalone, WaitState::active);
    EXPECT_EQ(d.rows.back(), pad_to_width(c.footer, 80)) << int(c.gate);
  }
}

TEST_F(PaneScreensTest, CollapsedLineReportsTheUpdate) {
  PaneApp app = build(cli::ActivityArg::Typing, true);
  edit(app).tmux_toggle_key = "C-g";
  edit(app).self_update.version = "1.4.0";
  struct Case {
    UpdateStatus status;
    WaitState state;
    const char* row;
  };
  // Without an update the line is the usual one with the toggle key. Any other status replaces it
  // in the idle, hidden and snoozed states alike, and only the available and failed ones offer the
  // U key. Rows are compared at full width, so leftover text after the message would fail.
  for (Case c : {
           Case{UpdateStatus::none, WaitState::idle,
                "KelpYard · Waiting for Codex | [↑ open KelpYard] | Ctrl+G toggle"},
           Case{UpdateStatus::available, WaitState::idle, "Update available · KelpYard 1.4.0 | [Update now] | U"},
           Case{UpdateStatus::failed, WaitState::hidden, "Update failed · KelpYard 1.4.0 | [Retry update] | U"},
           Case{UpdateStatus::installing, WaitState::snoozed, "Updating KelpYard to 1.4.0…"},
           Case{UpdateStatus::installed_restarting, WaitState::idle,
                "Updated to KelpYard 1.4.0 · restarting…"},
           Case{UpdateStatus::installed_restart_needed, WaitState::idle,
                "Updated to KelpYard 1.4.0 · restart KelpYard"},
           // Approval outranks the update.
           Case{UpdateStatus::available, WaitState::approval_needed,
                "KelpYard · Codex needs approval · returning to Codex"},
       }) {
    edit(app).self_update.status = c.status;
    Drawn d = draw(app, at, 90, 1, "Codex: idle", c.state);
    EXPECT_EQ(d.rows[0], pad_to_width(c.row, 90)) << c.row;
  }
}

// A running sprint in a big pane keeps the focus card's own hint row: the
// short "Backspace edit" form only replaces a hint that no typing view prints.
// In recommended mode the browser marks the drill that runs (the accepted
// card's kind), not typing.
TEST_F(PaneScreensTest, BrowserMarksTheRunningDrillInRecommendedMode) {
  PaneApp app = build(cli::ActivityArg::Recommended);
  ASSERT_TRUE(app.state().recommended_mode);
  // Switching the activity changes the drill that runs but keeps the pane in recommended mode.
  // That is the case where the mode alone does not tell the browser which entry is current.
  app.switch_activity(cli::ActivityArg::Quiz);
  edit(app).screen = PaneScreen::arcade;
  std::vector<std::string> current;
  for (const auto& line : activity_browser_lines(app, 20, 100)) {
    std::string text = line_plain_text(line);
    if (text.find(" current") != std::string::npos) current.push_back(text);
  }
  // Exactly one marked row is required, which rules out both a missing mark and a second one on
  // typing. The assertion also guards the index on the next line.
  ASSERT_EQ(current.size(), 1u);
  EXPECT_NE(current[0].find("Quick Quiz"), std::string::npos) << current[0];
}

TEST_F(PaneScreensTest, BigRunningSprintKeepsTheFocusHintRow) {
  PaneApp app = build(cli::ActivityArg::Typing);
  edit(app).flow = ProductFlow::waiting_for_codex;
  const auto lines = app.render_snapshot(at, kStandalone, 24, 126).lines;
  ASSERT_EQ(lines.size(), 24u);
  // Card of 84 columns shifted by (126 - 84) / 2 = 21; the hint centred in it.
  EXPECT_EQ(line_plain_text(lines[0]), std::string(21 + 36, ' ') + "ship it now");
  // The other two rows follow the same sum inside the 84-column card: this status is 44 wide,
  // giving (84 - 44) / 2 = 20, and the hint below is 69 wide, giving 7 after rounding down.
  EXPECT_EQ(line_plain_text(lines[1]), std::string(21 + 20, ' ') + "Ready · 0% complete · 15s · 30s · 1m · words");
  EXPECT_EQ(line_plain_text(lines[2]),
            std::string(21 + 7, ' ') + "type to start · Backspace edit · Ctrl-U clear · F2 browse · Esc close");
  // The list is filled up to the 24 rows asked for. The filler lines were shifted along with the
  // card, so each holds the 21 spaces of the left margin and is not empty.
  for (std::size_t i = 3; i < lines.size(); ++i) EXPECT_EQ(line_plain_text(lines[i]), std::string(21, ' '));
}

}  // namespace
}  // namespace kelpyard::pane

namespace kelpyard::pane {
namespace {

TEST_F(PaneScreensTest, ChessWindowFooterCarriesTheCompactStatus) {
  PaneApp app = build(cli::ActivityArg::Chess);
  edit(app).chess_window.is_child = true;
  // The session's own status is a longer sentence about solving the tactic, whereas the footer
  // shows "Type move or use board". The check makes sure the puzzle is still in the state that
  // this compact wording belongs to.
  ASSERT_EQ(app.state().session.chess()->status.rfind("Solve tactic", 0), 0u) << app.state().session.chess()->status;
  Drawn d = draw(app, at, 82, 12, kStandalone, WaitState::active);
  EXPECT_EQ(d.rows.back(),
            pad_to_width("standalone | Chess Tactics | Type move or use board | F1 help | Esc close", 82));
  // Narrower, the status goes first, then the lifecycle.
  EXPECT_EQ(draw(app, at, 62, 12, kStandalone, WaitState::active).rows.back(),
            pad_to_width("standalone | Chess Tactics | F1 help | Esc close", 62));
  EXPECT_EQ(draw(app, at, 40, 12, kStandalone, WaitState::active).rows.back(),
            pad_to_width("Chess Tactics | F1 help | Esc close", 40));
}

}  // namespace
}  // namespace kelpyard::pane

namespace kelpyard::pane {
namespace {

using fixtures::rebase_question;
using fixtures::stored_reward;

// A wrong answer's result card beside its rail, the whole frame row by row:
// title on the border, the card block centred in the 21 interior rows, the
// footer with the cloud offer.
TEST_F(PaneScreensTest, QuizResultFrameRowByRow) {
  PaneApp app = build(cli::ActivityArg::Quiz);
  edit(app).session.quiz()->question = rebase_question();
  // Option 0 is a wrong answer to the fixture question, which is what brings up "Not quite" and
  // the line with the correct answer.
  edit(app).session.quiz()->chosen = 0;
  edit(app).flow = ProductFlow::result;
  edit(app).result_reward = stored_reward();
  edit(app).status.clear();
  Drawn d = draw(app, at, 100, 24, kStandalone, WaitState::active);

  // A content row is 69 columns of card, 5 for the divider with its spaces and 24 of rail, 98
  // between the borders.
  auto row = [](std::string_view main, std::string_view rail) {
    return "│" + pad_to_width(main, 69) + "  │  " + pad_to_width(rail, 24) + "│";
  };
  const std::string blank = "│" + std::string(98, ' ') + "│";
  std::vector<std::string> want;
  want.push_back("┌ KelpYard | Git · result " + [] {
    std::string dashes;
    for (int k = 0; k < 73; ++k) dashes += "─";
    return dashes;
  }() + "┐");
  // The card block has 11 rows, so (21 - 11) / 2 = 5 blank rows go above it and 5 below. Together
  // with two borders and the footer that makes the 24 rows of the pane.
  for (int k = 0; k < 5; ++k) want.push_back(blank);
  want.push_back(row("× Not quite  ·  +35 XP", "RESULT"));
  want.push_back(row("Correct answer · Replays commits onto a new base", "Git"));
  want.push_back(row("Why · Rebase re-applies each commit on top of the target so history", "Question 3 / 12"));
  want.push_back(row("reads as a straight line of work.", ""));
  want.push_back(row("Git improved 50% → 60%", "PACK"));
  // The bar has 18 cells, and 60% of them is 10.8, drawn as 11 full cells.
  want.push_back(row("1 correct in a row", "[███████████───────]"));
  want.push_back(row("", "60% recent accuracy"));
  want.push_back(row("Enter next rep  ·  Esc close", "Streak 1"));
  want.push_back(row("", "Level 3 · 40%"));
  want.push_back(row("", ""));
  want.push_back(row("", "Saved locally"));
  for (int k = 0; k < 5; ++k) want.push_back(blank);
  want.push_back(bottom_border(100));
  want.push_back(pad_to_width("Enter/Tab next recommendation | Esc close | S cloud backup", 100));
  EXPECT_EQ(d.rows, want);

  // The outcome in the danger colour of the theme, the XP in its strong accent.
  const UiTheme t = UiTheme::from_config(app.config().color_theme);
  // Row 6 is the first card row, after the border and five blanks. Column 1 holds the cross and
  // column 17 the plus sign of "+35 XP", so the two checks read the first cell of each coloured
  // part.
  EXPECT_EQ(d.buffer.at(1, 6).fg, t.danger);
  EXPECT_EQ(d.buffer.at(17, 6).fg, t.accent_strong);
  EXPECT_EQ(d.buffer.at(1, 6).bg, t.panel);
}

}  // namespace
}  // namespace kelpyard::pane

namespace kelpyard::pane {
namespace {

// The typing result with its side column in a big pane, the whole frame row
// by row: the 109-column block centred (4 columns in), three rows from the top.
TEST_F(PaneScreensTest, TypingResultFrameRowByRow) {
  // No key is typed in this sprint, so the result shows 0 WPM and leaves accuracy as "--" because
  // there are no keystrokes to take a share of.
  PaneApp app = build(cli::ActivityArg::Typing);
  edit(app).flow = ProductFlow::result;
  ResultRewardSummary reward = stored_reward();
  reward.track_label = "Focus";
  edit(app).result_reward = reward;
  edit(app).status.clear();
  Drawn d = draw(app, at, 120, 30, kStandalone, WaitState::active);

  // The block is 74 + 5 + 30 = 109 columns in an interior of 118. The 9 left over split into 4 on
  // the left and 5 on the right, the odd column going to the right.
  auto row = [](std::string_view main, std::string_view side) {
    return "│    " + pad_to_width(main, 74) + "  │  " + pad_to_width(side, 30) + "     │";
  };
  const std::string blank = "│" + std::string(118, ' ') + "│";
  std::string top = "┌ KelpYard | Typing Sprint · result ";
  for (int k = 0; k < 83; ++k) top += "─";
  std::vector<std::string> want{top + "┐", blank, blank, blank};
  // Pairs of main column and side column, 14 rows in all. The main column ends after five, so the
  // side column sets the height of the block. The bar here has 22 cells, and 40% of them is 8.8,
  // drawn as 9.
  const std::vector<std::pair<std::string, std::string>> block = {
      {"Outcome · Practice reviewed", "PROGRESS KEPT"},
      {"Practice XP · +35", ""},
      {"Track · Focus improved 40% -> 55%", "Level 3 · 40%"},
      {"0 WPM · accuracy -- · 0 mistakes", "[█████████─────────────]"},
      {"Level 3 · 40% · streak 1", "Streak 1"},
      {"", "Rank Operator"},
      {"", ""},
      {"", "THIS RESULT"},
      {"", "+35 practice XP"},
      {"", "Focus improved 40% -> 55%"},
      {"", "Saved locally"},
      {"", ""},
      {"", "Next recommendation ready"},
      {"", "S cloud backup"},
  };
  for (const auto& [main, side] : block) want.push_back(row(main, side));
  // Three blank rows above, 14 of content and these 10 fill the 27 interior rows. The block is not
  // centred vertically here, unlike the quiz card.
  for (int k = 0; k < 10; ++k) want.push_back(blank);
  want.push_back(bottom_border(120));
  want.push_back(pad_to_width("Enter/Tab next recommendation | Esc close | S cloud backup", 120));
  EXPECT_EQ(d.rows, want);
}

}  // namespace
}  // namespace kelpyard::pane
