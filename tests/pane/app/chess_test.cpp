// Chess in the sidecar: the view chosen by pane size, clicks on the drawn
// board through the loop's mouse handling, and the recorded chess result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pane/app/app.h"
#include "pane/view/screens.h"
#include "pane/view/chess/view.h"
#include "pane/update/input_wiring.h"
#include "pane/update/loop.h"
#include "support/loop_hooks_double.h"
#include "pane/view/text_layout.h"
#include "pane/update/edit.h"
#include "support/pane_fixture.h"

namespace kelpyard::pane {
namespace {

namespace fs = std::filesystem;
using chess_puzzle::ChessPiecesArg;
using chess_puzzle::ChessSession;
using chess_puzzle::mate_puzzles;
using chess_puzzle::SquareCoord;

SquareCoord sq(const char* name) { return {size_t(name[0] - 'a'), size_t(name[1] - '1')}; }

std::vector<std::string> texts(const std::vector<tui::Line>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(line_plain_text(l));
  return out;
}

bool has(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

class PaneChessTest : public fixtures::PaneDataDirTest {
 protected:
  void SetUp() override {
    PaneDataDirTest::SetUp();
    for (const char* v : kRunCleared) scoped_env.unset(v);
    hooks = kelpyard::testing::install_test_loop(env, kelpyard::testing::SidecarHooks::input);
    cli::PaneArgs args;
    args.activity = cli::ActivityArg::Chess;
    auto built = PaneApp::new_with_backend(std::move(args), backend::BackendServices::local(), fixtures::fixed_start());
    ASSERT_TRUE(built.has_value()) << built.error().message();
    app.emplace(std::move(*built));
    edit(*app).terminal_size = std::pair<std::uint16_t, std::uint16_t>{kColumns, kRows};
  }
  // What the running pane reads from the environment, unset.
  static constexpr const char* kRunCleared[] = {"KELPYARD_SNOOZE_MINUTES", "KELPYARD_COLOR_THEME", "TMUX_PANE",
                                                "TMUX"};

  ChessSession& play(ChessSession s) {
    edit(*app).session.value = std::move(s);
    return *edit(*app).session.chess();
  }

  // Clicks the drawn screen at the given display column of the row that
  // holds `row_text`; true when a square was there.
  void click_in_row(std::string_view row_text, std::size_t offset) {
    auto drawn = app->render_text(kColumns, kRows);
    ASSERT_TRUE(drawn.has_value());
    std::istringstream rows(*drawn);
    std::string row;
    for (std::uint16_t y = 0; std::getline(rows, row); ++y) {
      auto at = row.find(row_text);
      if (at == std::string::npos) continue;
      const auto x = static_cast<std::uint16_t>(terminal_text_width(std::string_view(row).substr(0, at)) + offset);
      auto r =
          env.hooks->handle_mouse(*app, tui::MouseEvent{tui::MouseEventKind::down, tui::MouseButton::left, x, y, {}});
      ASSERT_TRUE(r.has_value());
      return;
    }
    FAIL() << "not on screen: " << row_text << "\n" << *drawn;
  }

  kelpyard::testing::LoopClockDouble loop_clock;
  LoopEnv env{loop_clock};
  std::shared_ptr<kelpyard::testing::LoopHooksDouble> hooks;
  std::optional<PaneApp> app;
  std::uint16_t kColumns = 90;
  std::uint16_t kRows = 24;
};

TEST_F(PaneChessTest, ViewByPaneSize) {
  play(ChessSession::with_options(mate_puzzles()[1], ChessMode::puzzle, ChessPiecesArg::Auto));
  // Narrow: the compact form with two-rank lines.
  EXPECT_TRUE(has(texts(app->session_lines_for_current_layout(12, 80, false)), " | 7 "));
  // Wide enough and tall: the boxed side panel.
  EXPECT_TRUE(has(texts(app->session_lines_for_current_layout(30, 120, false)), "┌ CHESS TACTICS"));
  // A full-screen window: the dashboard, centred; the showcase when it is taller than the pane.
  std::vector<std::string> big = texts(app->session_lines_for_current_layout(60, 150, false));
  ASSERT_EQ(big.size(), 60u);
  EXPECT_TRUE(has(big, "┌ GAME INFO ─"));
  EXPECT_TRUE(has(big, "Tip: Use arrows or type moves in algebraic notation. q quit | F1 help"));
  std::vector<std::string> shorter = texts(app->session_lines_for_current_layout(56, 150, false));
  EXPECT_TRUE(has(shorter, "~/project $ kelpyard"));
  EXPECT_EQ(shorter.size(), 32u);
  // A bot game never gets the dashboard.
  play(ChessSession::with_local_bot(ChessPiecesArg::Auto, 2));
  std::vector<std::string> bot = texts(app->session_lines_for_current_layout(60, 150, false));
  EXPECT_TRUE(has(bot, "┌ LOCAL BOT"));
  EXPECT_FALSE(has(bot, "GAME INFO"));
}

TEST_F(PaneChessTest, TimeUpReachesTheInputLine) {
  play(ChessSession::with_options(mate_puzzles()[1], ChessMode::puzzle, ChessPiecesArg::Auto));
  EXPECT_TRUE(has(texts(app->session_lines_for_current_layout(12, 80, true)),
                  "puzzle time expired | use next or retry controls"));
  EXPECT_TRUE(has(texts(app->session_lines_for_current_layout(12, 40, true)), "Time expired | r retry | n next"));
}

TEST_F(PaneChessTest, ClicksSolveThePuzzleAndRecordIt) {
  // Black to move, so the board is drawn flipped: files h to a.
  ChessSession& s = play(ChessSession::with_options(mate_puzzles()[0], ChessMode::puzzle, ChessPiecesArg::Ascii));
  ASSERT_TRUE(s.view.flipped);
  // "8 r n b k q b n r": the queen on d8 is the fifth cell.
  click_in_row("8 r n b k q b n r", 2 + 2 * 4);
  ASSERT_EQ(s.view.selected, sq("d8"));
  EXPECT_EQ(s.view.cursor, sq("h4"));  // on the queen's first target
  // "| 4 . . . . . . . ." after the selection: h4 (first cell) is a legal target.
  click_in_row("| 4 * ", 4);
  EXPECT_TRUE(s.finished);
  EXPECT_TRUE(s.solved);
  EXPECT_TRUE(s.result_recorded);

  std::istringstream in(kelpyard::testing::read_file(dir / "stats.jsonl"));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  auto r = activity::ActivityResult::from_json(line);
  ASSERT_TRUE(r.has_value()) << line;
  EXPECT_EQ(r->activity, activity::ActivityKind::Chess);
  EXPECT_EQ(r->prompt_id, "fools_mate_black");
  EXPECT_EQ(r->chess_mode, activity::ChessResultMode::Puzzle);
  EXPECT_EQ(r->chess_outcome, activity::ChessOutcome::PuzzleSolved);
  EXPECT_EQ(r->chess_ply, 1u);
  EXPECT_TRUE(r->completed);
  EXPECT_TRUE(r->success);
}

TEST_F(PaneChessTest, ClicksOnAFinishedOrTypingBoardDoNotMove) {
  ChessSession& s = play(ChessSession::with_options(mate_puzzles()[0], ChessMode::puzzle, ChessPiecesArg::Ascii));
  s.handle_char(U'Q');
  const SquareCoord cursor = s.view.cursor;
  click_in_row("8 r n b k q b n r", 2 + 2 * 4);
  EXPECT_EQ(s.view.cursor, cursor);
  EXPECT_FALSE(s.view.selected.has_value());
}

TEST_F(PaneChessTest, PromotionLabelsChooseThePiece) {
  kColumns = 100;
  edit(*app).terminal_size = std::pair<std::uint16_t, std::uint16_t>{kColumns, kRows};
  chess_puzzle::MatePuzzle p{"promo", "k7/4P3/8/8/8/8/8/4K3 w - - 0 1", "White", "", "", {"e7e8r"}, std::nullopt, {}};
  ChessSession& s = play(ChessSession::with_options(p, ChessMode::puzzle, ChessPiecesArg::Ascii));
  s.view.cursor = sq("e7");
  ASSERT_FALSE(s.select_or_move_cursor());
  s.view.cursor = sq("e8");
  ASSERT_FALSE(s.select_or_move_cursor());
  ASSERT_TRUE(s.view.pending_promotion.has_value());
  click_in_row("[R Rook]", 3);
  EXPECT_FALSE(s.view.pending_promotion.has_value());
  EXPECT_TRUE(s.solved);
  EXPECT_TRUE(s.result_recorded);
}

}  // namespace
}  // namespace kelpyard::pane
