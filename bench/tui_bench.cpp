// Drawing and diffing a full sidecar-sized frame, as the pane's loop does on
// every pass whose frame can have changed.
#include <benchmark/benchmark.h>

#include "pane/view/text_layout.h"
#include "pane/view/theme.h"
#include "tui/terminal.h"
#include "tui/widgets.h"

namespace {

using namespace kelpyard;

// Builds 60 rows whose text depends on the frame number, so two different frame numbers give rows
// of the same shape with different content.
std::vector<tui::Line> sample_lines(int frame) {
  std::vector<tui::Line> lines;
  for (int i = 0; i < 60; ++i) {
    std::vector<tui::Span> spans;
    spans.emplace_back("Score: ", tui::fg(tui::Color::gray));
    // Row 5 shows 5 in frame 0 and 12 in frame 1, so consecutive frames differ in every row.
    spans.emplace_back(std::to_string(frame * 7 + i), tui::fg(tui::Color::light_yellow).bold());
    spans.emplace_back("  │  the quick brown fox jumps over the lazy dog · ", tui::fg(tui::Color::white));
    // The remainder keeps the value between 0 and 99: row 33 gives 99 in frame 0 and wraps to 0 in
    // frame 1.
    spans.emplace_back(pane::progress_bar_text(static_cast<std::uint64_t>((i * 3 + frame) % 100), 30),
                       tui::fg(tui::Color::green));
    // Double-width characters make the layout handle glyphs that fill two cells.
    spans.emplace_back(" 中文 ", tui::fg(tui::Color::cyan).with_bg(pane::kPanelRole));
    spans.emplace_back(std::string(80, 'x'));
    lines.emplace_back(std::move(spans));
  }
  return lines;
}

// Paints from back to front: canvas, then the bordered block, then the rows inside the rectangle
// the block leaves free. Theming the rows happens inside the callback, so its cost is part of each
// measured frame.
void draw(tui::Terminal& term, const std::vector<tui::Line>& lines, const pane::UiTheme& theme) {
  auto s = term.draw([&](tui::Frame& f) {
    f.buffer().set_style(f.area(), tui::bg(theme.canvas));
    tui::Block block;
    block.title = tui::Line(" KelpYard | bench ");
    block.style = tui::bg(theme.panel);
    block.border_style = tui::fg(theme.muted);
    tui::Rect inner = tui::render_block(f.buffer(), f.area(), block);
    tui::render_lines(f.buffer(), inner, pane::themed_lines(lines, theme), tui::bg(theme.panel));
  });
  benchmark::DoNotOptimize(s);
}

// Stands in for a 200 by 60 terminal and only counts the bytes written. The callback captures
// this, so the object must stay where it was built; a copy or move would leave the callback
// counting into the old one.
struct Sink {
  std::size_t bytes = 0;
  tui::AnsiBackend backend{[this](std::string_view b) -> kelpyard::Status {
                             bytes += b.size();
                             return {};
                           },
                           []() -> kelpyard::Result<tui::Size> { return tui::Size{200, 60}; }};
};

// Every frame differs from the last in the numbers and bars of every row.
void BM_FullFrameChanging(benchmark::State& state) {
  Sink sink;
  auto term = tui::Terminal::create(sink.backend);
  pane::UiTheme theme = pane::UiTheme::from_id(pane::ThemeId::ocean);
  std::vector<tui::Line> frames[2] = {sample_lines(0), sample_lines(1)};
  int n = 0;
  // The low bit of n alternates 0, 1, 0, 1, so each draw is compared with the other frame.
  for (auto _ : state) draw(*term, frames[n++ & 1], theme);
  // This average includes the first full paint.
  state.counters["bytes/frame"] = benchmark::Counter(double(sink.bytes) / double(n));
}
BENCHMARK(BM_FullFrameChanging)->Unit(benchmark::kMicrosecond);

// The same frame again: the diff finds nothing and nothing is written.
void BM_FullFrameUnchanged(benchmark::State& state) {
  Sink sink;
  auto term = tui::Terminal::create(sink.backend);
  pane::UiTheme theme = pane::UiTheme::from_id(pane::ThemeId::matrix);
  std::vector<tui::Line> lines = sample_lines(0);
  draw(*term, lines, theme);
  // Taken after the untimed first paint, so the counter below covers only the repeated draws.
  std::size_t first = sink.bytes;
  for (auto _ : state) draw(*term, lines, theme);
  state.counters["bytes_after_first"] = benchmark::Counter(double(sink.bytes - first));
}
BENCHMARK(BM_FullFrameUnchanged)->Unit(benchmark::kMicrosecond);

// The off-screen terminal with its text, as smoke renders use it.
void BM_OffscreenFrameText(benchmark::State& state) {
  tui::OffscreenBackend backend(200, 60);
  auto term = tui::Terminal::create(backend);
  pane::UiTheme theme = pane::UiTheme::from_id(pane::ThemeId::terminal);
  std::vector<tui::Line> lines = sample_lines(3);
  // Each pass times both the draw and the building of the text.
  for (auto _ : state) {
    draw(*term, lines, theme);
    benchmark::DoNotOptimize(backend.text());
  }
}
BENCHMARK(BM_OffscreenFrameText)->Unit(benchmark::kMicrosecond);

}  // namespace
