// Cost of one redraw of each chess view (they are rebuilt from the session on
// every frame) and of reading a click back into a square.
#include <benchmark/benchmark.h>

#include "chess/session.h"
#include "pane/view/chess/view.h"

namespace {

using kelpyard::chess_puzzle::ChessMode;
using kelpyard::chess_puzzle::ChessPiecesArg;
using kelpyard::chess_puzzle::ChessSession;
using kelpyard::chess_puzzle::mate_puzzles;

// Shared starting state for the view benchmarks; each one builds it before its loop, so only the
// redraw is timed. Index 2 needs at least three built-in puzzles.
ChessSession session() {
  ChessSession s = ChessSession::with_options(mate_puzzles()[2], ChessMode::puzzle, ChessPiecesArg::Auto);
  s.select_or_move_cursor();  // a selection with legal targets
  return s;
}

void BM_BoardCells(benchmark::State& state) {
  const ChessSession s = session();
  for (auto _ : state) benchmark::DoNotOptimize(s.board_cells());
}
BENCHMARK(BM_BoardCells);

void BM_ScreenLines(benchmark::State& state) {
  const ChessSession s = session();
  const auto height = std::size_t(state.range(0)), width = std::size_t(state.range(1));
  // Both limits must hold: of the sizes registered below, 18x120 fails on height and only 30x120
  // is wide.
  const bool wide = width >= 96 && height >= 20;
  // Read once outside the loop, so every iteration draws the same instant and no clock read is
  // timed.
  const auto now = kelpyard::time::mono_now();
  for (auto _ : state) benchmark::DoNotOptimize(kelpyard::pane::lichess_chess_lines(s, false, height, width, wide, now));
}
// Each pair is height then width, the order in which the body reads the ranges.
BENCHMARK(BM_ScreenLines)->Args({6, 80})->Args({12, 100})->Args({18, 120})->Args({30, 120});

void BM_Dashboard(benchmark::State& state) {
  const ChessSession s = session();
  for (auto _ : state) benchmark::DoNotOptimize(kelpyard::pane::chess_dashboard_lines(s, true));
}
BENCHMARK(BM_Dashboard);

void BM_Showcase(benchmark::State& state) {
  const ChessSession s = session();
  const auto now = kelpyard::time::mono_now();
  for (auto _ : state) benchmark::DoNotOptimize(kelpyard::pane::old_fullscreen_chess_lines(s, 40, 150, now));
}
BENCHMARK(BM_Showcase);

void BM_SquareClick(benchmark::State& state) {
  // Counted in characters from zero, index 60 is the sixth p, past the bar. Shading and piece
  // glyphs take three UTF-8 bytes each, so byte 60 still falls among the shaded squares.
  const std::string line = " 8 ░ ♜ ░▓ ♞ ▓░ ♝ ░▓ ♛ ▓░ ♚ ░▓ ♝ ▓░ ♞ ░▓ ♜ ▓ 8 | 7 p p p p p p p p";
  for (auto _ : state) benchmark::DoNotOptimize(kelpyard::pane::chess_square_from_line_click(false, line, 60));
}
BENCHMARK(BM_SquareClick);

}  // namespace
