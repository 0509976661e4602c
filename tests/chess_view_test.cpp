// The chess views: board texts, the general screen at its sizes, click
// targets, the dashboard and the showcase.
#include "pane/chess_view.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pane/text_layout.h"

namespace kelpyard::pane {
namespace {

using chess_puzzle::ChessPiecesArg;
using chess_puzzle::Clock;
using chess_puzzle::MatePuzzle;
using chess_puzzle::mate_puzzles;
using chess_puzzle::SquareCoord;
using tui::Color;
using tui::Line;

constexpr const char* kStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Drops the styling and keeps one string for each line, so the views can be printed as plain text.
std::vector<std::string> texts(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const Line& l : lines) out.push_back(line_plain_text(l));
  return out;
}

// The clock is set after construction, so the session counts as started at the moment the test
// runs.
ChessSession start_puzzle(ChessPiecesArg style = ChessPiecesArg::Auto) {
  MatePuzzle p{"opening", kStartFen, "White", "", "Develop.", {"e2e4", "e7e5", "g1f3"}, 500, {"opening"}};
  ChessSession s = ChessSession::with_options(p, 0, style);
  s.started_at = Clock::now();
  return s;
}

// Asserts nothing: it prints the views for a person to read, with brackets round every line so
// that trailing blanks can be seen.
TEST(ChessViewDump, Print) {
  ChessSession s = start_puzzle();
  // Each tuple is height, width and the wide flag. One session serves every size and both views
  // below.
  for (auto [h, w, wide] : {std::tuple{8, 100, false}, {12, 100, false}, {14, 100, false}, {40, 95, false}, {6, 80, false}, {18, 120, false}, {24, 120, true}}) {
    fmt::print("---- {}x{} {}\n", h, w, wide);
    for (auto& t : texts(lichess_chess_lines(s, false, h, w, wide))) fmt::print("[{}]\n", t);
  }
  fmt::print("---- dashboard\n");
  for (auto& t : texts(chess_dashboard_lines(s, true))) fmt::print("[{}]\n", t);
  fmt::print("---- showcase\n");
  for (auto& t : texts(old_fullscreen_chess_lines(s, 40, 112))) fmt::print("[{}]\n", t);
}

}  // namespace
}  // namespace kelpyard::pane
