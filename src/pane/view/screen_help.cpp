/*
 * Builds the help text and the activity list as styled lines, reading the pane's state but never
 * changing it. For help, a snapshot of the state is taken first, and the drawing code then picks
 * one of four forms: chess window, narrow, medium or wide. The narrow and medium forms gather
 * plain strings, pick the window the scroll offset asks for and cut it to the pane; the wide form
 * adds its lines whole. The activity list is driven by one static table whose row index is also
 * what the highlight counts, so the rows and the details line agree.
 */
#include "pane/view/screen_help.h"

#include <algorithm>

#include <fmt/core.h>

#include "pane/app/app.h"
#include "pane/app/keymap.h"
#include "pane/view/text_layout.h"

namespace kelpyard::pane {

using tui::Color;
using tui::Modifier;

namespace {

// Stops at the shorter of the list and `count`, so a caller can pass the pane height as it is.
std::vector<Line> plain_cut(const std::vector<std::string>& texts, std::size_t count, std::size_t width) {
  std::vector<Line> out;
  for (std::size_t i = 0; i < texts.size() && i < count; ++i) out.emplace_back(truncate_to_width(texts[i], width));
  return out;
}

// The lines that fit in `count` rows from line `scroll` on; while lines stay
// below, the last row says how to reach them.
std::vector<std::string> scrolled(const std::vector<std::string>& texts, std::size_t scroll, std::size_t count) {
  // Below two rows there is no space for both a text line and the hint, so the whole list goes
  // back and plain_cut keeps its start. The early return also keeps the subtraction below from
  // wrapping.
  if (texts.size() <= count || count < 2) return texts;
  const std::size_t first = std::min(scroll, texts.size() - count);
  if (first + count >= texts.size()) return {texts.begin() + static_cast<std::ptrdiff_t>(first), texts.end()};
  std::vector<std::string> out(texts.begin() + static_cast<std::ptrdiff_t>(first),
                               texts.begin() + static_cast<std::ptrdiff_t>(first + count - 1));
  out.emplace_back(kHelpMoreBelow);
  return out;
}

// Three choices give "A-C". The clamp keeps the last letter within A to D and turns a count of 0
// into 1, so n - 1 cannot wrap. Without a running quiz the result is empty and the narrow help
// writes "Letters" instead.
std::optional<std::string> quiz_range(const HelpScreenInputs& in) {
  if (!in.quiz_choice_count) return std::nullopt;
  std::size_t n = std::clamp<std::size_t>(*in.quiz_choice_count, 1, 4);
  return fmt::format("A-{}", char('A' + n - 1));
}

}  // namespace

// Copies what the drawing needs out of the app, so the overload that takes inputs works without a
// PaneApp. The session pointers are tested for null: with no quiz running the choice count stays
// empty, and with no chess the puzzle flag stays false.
HelpScreenInputs help_screen_inputs(const PaneApp& app) {
  HelpScreenInputs in;
  // A recommended pane keeps its own help whatever drill it runs.
  in.activity = app.state().recommended_mode ? cli::ActivityArg::Recommended : app.state().activity;
  in.layout = app.state().layout;
  in.wait_aware = app.state().args.wait_aware;
  in.agent_name = app.state().switches.agent_name;
  in.chess_window = app.state().chess_window.is_child;
  if (const auto* q = app.state().session.quiz()) in.quiz_choice_count = q->question.choices.size();
  if (const auto* c = app.state().session.chess()) in.chess_puzzle_running = c->view.mode == ChessMode::puzzle;
  in.tmux_toggle_key = app.state().tmux_toggle_key;
  in.tmux_control_entry = app.state().tmux_control_entry;
  in.scroll = app.state().help_scroll;
  return in;
}

// The order of the tests matters: the chess window wins at any size, then a width below 60, then a
// width below 96 or a height below 9. A pane 120 wide and 8 high therefore gets the medium form,
// which can scroll.
std::vector<Line> help_screen_lines(const HelpScreenInputs& in, std::size_t height, std::size_t width) {
  const bool full = in.layout == config::LayoutPreset::Full;
  if (in.chess_window) {
    std::vector<std::string> texts = {
        "Chess window shortcuts",
        "F1: close help | Esc: close chess window",
        "Move: type SAN/UCI or click the board",
        "Arrows: move cursor | Space: select",
        in.chess_puzzle_running ? "h: hint | s: board skin | /: move input" : "s: board skin | /: move input",
        "After review: r retry | n next",
    };
    // The list has six lines and this form ignores the scroll offset, so a pane with fewer rows
    // loses the last ones.
    return center_lines_vertically(plain_cut(texts, std::min<std::size_t>(height, 6), width), height);
  }
  if (width < 60) {
    std::string activity_text;
    switch (in.activity) {
      case cli::ActivityArg::Typing:
      case cli::ActivityArg::Recommended: activity_text = "Type · Backspace · Ctrl-U clear"; break;
      case cli::ActivityArg::Quiz:
        activity_text = fmt::format("{} choose · Enter submit", quiz_range(in).value_or("Letters"));
        break;
      case cli::ActivityArg::Chess:
      case cli::ActivityArg::Poker: activity_text = "Enter act · Esc close"; break;
    }
    std::vector<std::string> texts = {
        "Shortcuts",
        "F1 close · F2 browse",
        fmt::format("F3 {} · F4 settings", full ? "windowed" : "full"),
        "F6 snooze · F7 theme",
        activity_text,
        "1 Typing · 2 Quiz",
        in.wait_aware ? "Esc return to agent" : "Esc close · Ctrl-C quit",
    };
    // There are seven lines here, so the scroll offset only matters at a height of 6 or less. Up
    // to eight rows the result is centred; in a taller pane it starts at the top.
    std::vector<Line> lines = plain_cut(scrolled(texts, in.scroll, height), height, width);
    return height > 8 ? lines : center_lines_vertically(std::move(lines), height);
  }
  std::vector<std::string> activity_lines = dynamic_activity_help_lines(in.activity, in.quiz_choice_count);
  if (width < 96 || height < 9) {
    std::vector<std::string> texts = {"Shortcuts", keymap::global_help_line(full),
                                      keymap::completion_help_line(in.wait_aware, in.agent_name)};
    // The order decides what a short pane shows before any scrolling: general keys first, then the
    // running activity's, and the tmux controls last.
    texts.insert(texts.end(), activity_lines.begin(), activity_lines.end());
    texts.emplace_back("Browse: 1 Typing | 2 Quiz | 3 Chess | 4 Poker | 5 Lichess");
    // All of them: what the pane has no room for, j scrolls to.
    if (in.wait_aware)
      for (std::string& l : keymap::tmux_control_help_lines(in.tmux_toggle_key, in.tmux_control_entry))
        texts.push_back(std::move(l));
    std::vector<Line> lines = plain_cut(scrolled(texts, in.scroll, height), height, width);
    return height > 8 ? lines : center_lines_vertically(std::move(lines), height);
  }
  std::vector<Line> lines;
  lines.emplace_back("Shortcuts", tui::fg(Color::cyan).bold());
  lines.emplace_back(keymap::global_help_line(full));
  lines.emplace_back(keymap::completion_help_line(in.wait_aware, in.agent_name));
  for (std::string& l : activity_lines) lines.emplace_back(std::move(l));
  lines.emplace_back(keymap::games_help_line());
  if (in.wait_aware)
    for (std::string& l : keymap::tmux_control_help_lines(in.tmux_toggle_key, in.tmux_control_entry))
      lines.emplace_back(std::move(l));
  return center_lines_vertically(std::move(lines), height);
}

std::vector<Line> help_screen_lines(const PaneApp& app, std::size_t height, std::size_t width) {
  return help_screen_lines(help_screen_inputs(app), height, width);
}

// Built on the first call and kept until the program ends, so callers may hold the reference. A
// highlight index counts in this order, so moving a row changes what a stored index points at.
const std::array<BrowserRow, kBrowserRowCount>& browser_rows() {
  static const std::array<BrowserRow, kBrowserRowCount> rows = {{
      {"Typing Sprint", "~30s", "Focus", "micro-drill", '1', BrowserActivity::typing},
      {"Quick Quiz", "~30s", "Question packs", "micro-drill", '2', BrowserActivity::quiz},
      {"Chess Tactics", "full", "Logic", "XP varies", '3', BrowserActivity::chess},
      {"Poker Trainer", "2-5m", "Risk", "longer session", '4', BrowserActivity::poker},
      {"Live Lichess", "5m+", "Logic", "networked", '5', BrowserActivity::lichess},
  }};
  return rows;
}

BrowserActivity current_browser_activity(cli::ActivityArg activity, cli::ChessModeArg chess_mode) {
  switch (activity) {
    case cli::ActivityArg::Quiz: return BrowserActivity::quiz;
    case cli::ActivityArg::Chess:
      // The chess mode counts only for chess: a poker pane with the lichess-ai mode set still
      // gives poker.
      return chess_mode == cli::ChessModeArg::LichessAi ? BrowserActivity::lichess : BrowserActivity::chess;
    case cli::ActivityArg::Poker: return BrowserActivity::poker;
    case cli::ActivityArg::Typing:
    case cli::ActivityArg::Recommended: break;
  }
  return BrowserActivity::typing;
}

// A row past the end is read as the last one. The fixed field widths align the columns between
// rows, and the final padding gives the highlight's background the same length on each row: a pane
// 30 wide gets 48 columns, one 120 wide gets 96.
std::string browser_row_text(std::size_t row, bool highlighted, bool current, std::size_t width) {
  const BrowserRow& r = browser_rows()[std::min(row, kBrowserRowCount - 1)];
  std::string text = fmt::format("{} [{}] {:<18} {:<5} · {:<18} · {}{}", highlighted ? ">" : " ", r.key, r.title,
                                 r.duration, r.track, r.kind, current ? " current" : "");
  return pad_to_width(text, std::min<std::size_t>(std::max<std::size_t>(width, 48), 96));
}

std::vector<Line> activity_browser_lines(std::size_t highlight, BrowserActivity current, std::size_t height,
                                         std::size_t width) {
  const std::size_t h = std::min<std::size_t>(highlight, kBrowserRowCount - 1);
  std::vector<Line> rows;
  for (std::size_t i = 0; i < kBrowserRowCount; ++i) {
    bool on = i == h;
    tui::Style style = on ? tui::fg(Color::black).with_bg(Color::light_green).bold() : tui::fg(Color::gray);
    rows.emplace_back(browser_row_text(i, on, browser_rows()[i].activity == current, width), style);
  }
  Line keys(std::vector<Span>{
      Span("Enter", tui::fg(Color::light_yellow).bold()),
      Span(" start  ·  "),
      Span("Esc", tui::fg(Color::gray).bold()),
      Span(" close"),
  });
  std::vector<Line> lines;
  lines.emplace_back("Browse activities", tui::fg(Color::light_green).bold());
  // The tall layout has eleven lines: title, subtitle, blank, five rows, details, note and keys.
  // The short one leaves out four of them and needs seven.
  if (height > 8) {
    lines.emplace_back("Micro-drills first. Longer sessions stay optional.", tui::fg(Color::gray));
    lines.emplace_back("");
    for (Line& l : rows) lines.push_back(std::move(l));
    // Read from the table by index, because the lines in `rows` have just been moved out.
    const BrowserRow& r = browser_rows()[h];
    lines.emplace_back(std::vector<Span>{
        Span(std::string(r.title), tui::fg(Color::white).bold()),
        Span(" · "),
        Span(std::string(r.track), tui::fg(Color::light_green)),
        Span(" · "),
        Span(std::string(r.duration), tui::fg(Color::gray)),
    });
    lines.emplace_back("Chess opens fullscreen in agent-aware tmux mode · Lichess uses your login",
                       tui::fg(Color::dark_gray));
  } else {
    for (Line& l : rows) lines.push_back(std::move(l));
  }
  lines.push_back(std::move(keys));
  // Cuts from the bottom, so the title and the first rows stay longest. One line is kept even at
  // height 0.
  lines.resize(std::min(lines.size(), std::max<std::size_t>(height, 1)));
  return position_product_lines(std::move(lines), height, width);
}

std::vector<Line> activity_browser_lines(const PaneApp& app, std::size_t height, std::size_t width) {
  std::size_t highlight =
      app.state().screen == PaneScreen::arcade ? app.state().arcade_selection : app.state().menu_selection;
  // The selection is the activity that runs, also in recommended mode (where
  // it is the accepted card's kind), so "current" marks the drill on screen.
  return activity_browser_lines(highlight, current_browser_activity(app.state().activity, app.state().args.chess_mode),
                                height, width);
}

}  // namespace kelpyard::pane
