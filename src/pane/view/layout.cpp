/*
 * Picks an activity body by pane size and session state and builds it as rows of styled spans.
 * typing_body_lines sends a live sprint with enough room to typing_fullscreen_lines, which fills
 * two columns and has typing_fullscreen_with_rail join them; other cases go to typing_focus_lines.
 * quiz_body_lines steps down from a card with a rail, to the card alone, to
 * quiz_compact_list_lines as the pane shrinks. No state is kept between calls, so the same
 * session, inputs and size lead down the same path.
 */
#include "pane/view/layout.h"

#include <algorithm>

#include <fmt/core.h>

#include "base/strings.h"
#include "base/unicode.h"
#include "pane/view/quiz_view.h"
#include "pane/view/text_layout.h"
#include "pane/view/theme.h"
#include "pane/view/typing_view.h"
#include "tui/buffer.h"

namespace kelpyard::pane {

using tui::Color;
using tui::Line;
using tui::Span;
using tui::Style;

namespace {

Style on_panel(Color c) { return tui::fg(c).with_bg(kPanelRole); }
Style bold_on_panel(Color c) { return on_panel(c).bold(); }

// Counts the steps from white space to text, so runs of spaces and spaces at either end add
// nothing: "a  b " gives 2 and an empty text 0.
std::size_t word_count(std::string_view text) {
  std::size_t n = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    // The call moves i past the character it reads, which is why the loop header has no step of
    // its own.
    const bool space = unicode::is_white_space(tui::utf8_next(text, i));
    if (!space && !in_word) ++n;
    in_word = !space;
  }
  return n;
}

std::string_view difficulty_name(typing::Difficulty d) {
  switch (d) {
    case typing::Difficulty::Easy: return "Easy";
    case typing::Difficulty::Hard: return "Hard";
    default: break;
  }
  return "Medium";
}

// Cuts rows from the bottom or adds empty ones there.
void fit_rows(std::vector<Line>& lines, std::size_t rows) { lines.resize(rows); }

}  // namespace

std::string drill_context_label(DrillContext context, const std::string& agent_name) {
  switch (context) {
    case DrillContext::standalone: return "Solo practice";
    case DrillContext::optional_practice: return "Optional practice";
    case DrillContext::agent_wait: break;
  }
  return agent_name + " working";
}

std::string quiz_answer_range(const quiz::QuizQuestion& q) {
  // The inner max keeps an empty choice list from wrapping below zero; it yields "A-A". Four
  // choices give index 3 and "A-D", and six are held at 3 as well.
  const std::size_t last = std::min<std::size_t>(std::max<std::size_t>(q.choices.size(), 1) - 1, 3);
  return fmt::format("A-{}", static_cast<char>('A' + last));
}

std::vector<Line> typing_fullscreen_with_rail(const std::vector<Line>& main, const std::vector<Line>& rail,
                                              std::size_t height, std::size_t main_width, std::size_t rail_width,
                                              std::size_t gap, std::size_t total_width) {
  const std::size_t rows = std::min(height, std::max(main.size(), rail.size()));
  // An odd spare row goes below the content: 5 rows in a height of 10 start at row 2 and leave 3
  // blank rows under them.
  const std::size_t top = (height - rows) / 2;
  std::vector<Line> out;
  out.reserve(height);
  const Line blank;
  for (std::size_t i = 0; i < height; ++i) {
    if (i < top || i >= top + rows) {
      out.emplace_back();
      continue;
    }
    const std::size_t k = i - top;
    Line m = fit_line_to_width(k < main.size() ? main[k] : blank, main_width);
    Line r = fit_line_to_width(k < rail.size() ? rail[k] : blank, rail_width);
    // Measured before the spans are moved out below. The padding made from it keeps the divider in
    // the same column on rows whose main text is short.
    const std::size_t mw = spans_width(m.spans);
    Line row;
    row.spans.emplace_back(std::string(gap, ' '));
    for (Span& s : m.spans) row.spans.push_back(std::move(s));
    row.spans.emplace_back(std::string(strings::saturating_sub(main_width, mw), ' '));
    row.spans.emplace_back("  │  ", on_panel(Color::dark_gray));
    for (Span& s : r.spans) row.spans.push_back(std::move(s));
    out.push_back(fit_line_to_width(row, total_width));
  }
  return out;
}

std::vector<Line> typing_fullscreen_lines(const typing::TypingSession& session, const BodyInputs& in,
                                          std::size_t H, std::size_t W) {
  const bool wide = W >= 120;
  const std::size_t R = wide ? 28 : 24;
  // The 9 covers the 2-column gap, the 5-column divider and 2 spare columns. At W = 120 the rail
  // takes 28 and the main column 83, so a row uses 2 + 83 + 5 + 28 = 118.
  const std::size_t M = strings::saturating_sub(W, R + 9);

  std::vector<Line> main;
  main.push_back(typing_dock_two_sided_line(
      Line({Span("KelpYard / ", bold_on_panel(Color::gray)), Span("Typing Sprint", bold_on_panel(Color::light_yellow))}),
      Line(typing_remaining_time_text(session, in.limit_seconds, in.now), bold_on_panel(Color::white)), M, 0));
  main.push_back(fit_line_to_width(
      Line(fmt::format("{} · one clean excerpt", drill_context_label(in.drill_context, in.agent_name)),
           on_panel(Color::gray)),
      M));
  main.emplace_back();
  for (Line& row : trim_empty_typing_prompt_rows(typing_styled_prompt_rows(session, M, 4, in.demo_cursor_at_end)))
    main.push_back(std::move(row));
  main.emplace_back();
  main.push_back(typing_dock_two_sided_line(
      Line({Span("F2", bold_on_panel(Color::light_yellow)), Span(" drills  ·  "), Span("F3", bold_on_panel(Color::gray)),
            Span(" windowed")}),
      Line({Span("Esc", bold_on_panel(Color::gray)), Span(in.wait_aware ? " Codex" : " close")}), M, 0));

  std::vector<Line> rail;
  rail.emplace_back("THIS REP", bold_on_panel(Color::gray));
  // Before the first key there is nothing to measure, so the rail shows the size of the prompt
  // instead of metrics.
  if (session.input().empty()) {
    rail.emplace_back("READY", bold_on_panel(Color::light_green));
    rail.emplace_back("Timer starts on first key");
    rail.emplace_back(fmt::format("{} words · {} chars", word_count(session.prompt_text),
                                  session.prompt_graphemes().size()));
  } else {
    const typing::TypingMetrics m = session.metrics(in.now);
    const unsigned pct = typing_progress_percent(session);
    rail.emplace_back(progress_bar_text(pct, 20));
    rail.emplace_back(fmt::format("{}% complete", pct));
    rail.emplace_back(fmt::format("{:.0f} WPM", m.wpm));
    rail.emplace_back(fmt::format("{} accuracy", typing_accuracy_text(m.accuracy)));
    rail.emplace_back(fmt::format("{} live error{}", m.char_errors, m.char_errors == 1 ? "" : "s"),
                      on_panel(m.char_errors == 0 ? Color::light_green : Color::red));
    if (m.char_errors > 0) rail.emplace_back("Backspace repairs the line", on_panel(Color::red));
  }
  rail.emplace_back();
  rail.emplace_back("LOCAL-ONLY", bold_on_panel(Color::dark_gray));
  rail.emplace_back("Prompt stays on this device", on_panel(Color::dark_gray));

  // With both columns at H rows the join below has no spare height to centre in, so both start at
  // the top row. Rows past H are lost from the bottom.
  fit_rows(rail, H);
  fit_rows(main, H);
  return typing_fullscreen_with_rail(main, rail, H, M, R, 2, W);
}

std::vector<Line> typing_body_lines(const typing::TypingSession& session, const BodyInputs& in, std::size_t H,
                                    std::size_t W, bool time_up) {
  // A finished or timed-out sprint leaves the full-screen form even under the Full preset, as does
  // a pane below 10 rows or 100 columns.
  if (in.preset == config::LayoutPreset::Full && H >= 10 && W >= 100 && !time_up && !session.finished())
    return typing_fullscreen_lines(session, in, H, W);
  return typing_focus_lines(session, time_up, H, W, in.now, in.now_unix, in.demo_cursor_at_end);
}

std::vector<Line> quiz_pack_rail_lines(const quiz::QuizSession& session, const BodyInputs& in) {
  const quiz::QuizQuestion& q = session.question;
  std::uint64_t scaled;
  // An overflowing product is pinned to the maximum rather than wrapped to a small number.
  // Question 7 of 20 gives 700 / 20 = 35; a total of 0 counts as 1, and the result stops at 100.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(q.number), std::uint64_t{100}, &scaled))
    scaled = UINT64_MAX;
  const std::uint64_t p = std::min<std::uint64_t>(100, scaled / std::max<std::uint64_t>(q.total, 1));
  std::vector<Line> rail;
  rail.emplace_back("PACK POSITION", tui::fg(Color::gray).bold());
  rail.emplace_back(fmt::format("Question {} / {}", q.number, q.total));
  rail.emplace_back(progress_bar_text(p, 18));
  rail.emplace_back(fmt::format("{} · ~{}s target", difficulty_name(q.difficulty), q.duration_seconds));
  rail.emplace_back(fmt::format("Skill · {}", q.skill_tags.empty() ? std::string("knowledge") : q.skill_tags.back()));
  rail.emplace_back();
  rail.emplace_back("TODAY", tui::fg(Color::dark_gray));
  rail.emplace_back(fmt::format("Streak {}", std::max(in.progress.day_streak, in.success_streak)));
  rail.emplace_back(fmt::format("Level {} · {}%", in.progress.level, unsigned(in.progress.level_percent)));
  rail.emplace_back();
  rail.emplace_back("ONE DECISION");
  rail.emplace_back(fmt::format("{} answers", quiz_answer_range(q)));
  rail.emplace_back(fmt::format("Esc returns to {}", in.agent_name));
  return rail;
}

std::vector<Line> quiz_compact_list_lines(const quiz::QuizSession& session, std::size_t H, std::size_t W) {
  const quiz::QuizQuestion& q = session.question;
  std::vector<Line> lines;
  lines.emplace_back(q.prompt, tui::fg(Color::white).bold());
  const std::size_t n = q.choices.size();
  // Holds a cursor beyond the list on the last choice, and gives 0 for an empty list instead of
  // wrapping.
  const std::size_t highlighted = std::min(session.cursor, std::max<std::size_t>(n, 1) - 1);
  for (std::size_t i = 0; i < n; ++i) {
    const char letter = static_cast<char>('A' + i);
    Line row;
    if (!session.chosen) {
      const bool on = i == highlighted;
      row.spans.emplace_back(fmt::format("{} {}  ", on ? "›" : " ", letter),
                             on ? tui::fg(Color::light_yellow).bold() : tui::fg(Color::dark_gray));
      row.spans.emplace_back(q.choices[i], on ? tui::fg(Color::white) : Style{});
    } else {
      row.spans.emplace_back(fmt::format("  {}  ", letter), tui::fg(Color::dark_gray));
      Style text;
      // Only the picked row is coloured, green when right and red when wrong. The other rows stay
      // plain, even the right one.
      if (*session.chosen == i)
        text = tui::fg(*session.chosen == q.answer_index ? Color::light_green : Color::red).bold();
      row.spans.emplace_back(q.choices[i], text);
    }
    lines.push_back(std::move(row));
  }
  if (!session.chosen) {
    lines.emplace_back(fmt::format("{} answer · Up/Down move · Enter submit", quiz_answer_range(q)));
  } else {
    const std::vector<Line> outcome = quiz_result_lines(session);
    lines.insert(lines.end(), outcome.begin(), outcome.end());
    // When prompt, choices and outcome do not fit together, the choices are dropped. With 4
    // choices and 3 outcome rows, 1 + 4 + 3 = 8 exceeds an H of 6, so the prompt and outcome
    // remain as 4 rows.
    if (lines.size() > H) {
      lines.resize(1);
      lines.insert(lines.end(), outcome.begin(), outcome.end());
    }
  }
  return center_lines_vertically(center_lines_horizontally(std::move(lines), W), H);
}

std::vector<Line> quiz_body_lines(const quiz::QuizSession& session, const BodyInputs& in, std::size_t H,
                                  std::size_t W) {
  if (W >= 96 && H >= 20) {
    // The width test above keeps this subtraction from wrapping. The card is 67 columns at W = 96
    // and grows to 83 at W = 112, where it stops.
    const std::size_t C = std::min<std::size_t>(W, 112) - 29;
    const std::vector<Line> card = quiz_focus_card_lines(session, C, 3, true);
    return position_task_lines(supporting_rail_rows(card, C, quiz_pack_rail_lines(session, in), H), H, W);
  }
  // Tested after the rail form, so what passes this line has room for a card but not for the rail
  // beside it.
  if (H < 7 || W < 56) return quiz_compact_list_lines(session, H, W);
  std::vector<Line> card = quiz_focus_card_lines(session, std::min<std::size_t>(W, 96), H < 11 ? 1 : 2, false);
  // Rows past the pane height are cut from the bottom of the card before it is positioned.
  if (card.size() > H) card.resize(H);
  return position_task_lines(std::move(card), H, W);
}

}  // namespace kelpyard::pane
