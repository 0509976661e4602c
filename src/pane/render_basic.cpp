// A plain frame for the pane: a bordered box with the activity, its status
// and its progress. The full screen composition replaces these two
// definitions (PaneApp::render and PaneApp::render_text) when it lands.
#include <cmath>

#include <fmt/format.h>

#include "pane/app.h"
#include "pane/smoke.h"
#include "pane/text_layout.h"
#include "tui/widgets.h"

namespace kelpyard::pane {

void PaneApp::render(tui::Frame& frame) const {
  tui::Buffer& buf = frame.buffer();
  tui::Block block;
  block.title = tui::Line(" KelpYard ", tui::Style{}.bold());
  block.border_style = tui::fg(tui::Color::dark_gray);
  tui::Rect inner = tui::render_block(buf, frame.area(), block);
  std::vector<tui::Line> lines;
  if (const auto* t = session.typing()) {
    lines.emplace_back(t->prompt_text);
    lines.emplace_back(t->input, tui::fg(tui::Color::light_green));
  } else if (const auto* q = session.quiz()) {
    lines.emplace_back(q->question.prompt);
    for (size_t i = 0; i < q->question.choices.size(); ++i)
      lines.emplace_back(fmt::format("{}{}) {}", i == q->cursor ? "> " : "  ", char('A' + i), q->question.choices[i]));
  } else if (const auto* c = session.chess()) {
    lines.emplace_back(c->puzzle_goal());
    lines.emplace_back(c->hint_text());
  }
  lines.emplace_back(fmt::format("{} | {:.0f}%", status, session.progress() * 100.0), tui::fg(tui::Color::gray));
  tui::render_lines(buf, inner, lines);
}

Result<std::string> PaneApp::render_text(std::uint16_t columns, std::uint16_t rows) const {
  tui::Buffer buffer = KY_TRY(draw_offscreen(*this, columns, rows));
  return buffer.text();
}

}  // namespace kelpyard::pane
