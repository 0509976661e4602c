/*
 * Turns a typing session and the instant passed in into styled lines for the sidecar, either as a
 * compact dock or as a centred card. Both layouts get their text from typing_styled_prompt_rows,
 * which wraps the prompt, scrolls to the cursor and colours what was typed. The dock then sets a
 * header, a progress or result block and a row of keys around it and cuts or pads the whole to the
 * height asked for. Widths are measured in terminal columns and positions in grapheme clusters, so
 * the two must not be mixed.
 */
#include "pane/view/typing_view.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/core.h>

#include "base/strings.h"
#include "base/unicode.h"
#include "pane/view/layout.h"
#include "pane/view/text_layout.h"
#include "pane/view/theme.h"
#include "core/xp.h"

namespace kelpyard::pane {

namespace {

using tui::Color;
using tui::Line;
using tui::Modifier;
using tui::Span;
using tui::Style;

Style on_panel(Color fg) { return tui::fg(fg).with_bg(kPanelRole); }
Style bold_on_panel(Color fg) { return on_panel(fg).bold(); }

Span spaces(std::size_t n) { return Span(std::string(n, ' ')); }

std::size_t line_width(const Line& l) { return spans_width(l.spans); }

std::string_view trend_word(TrackTrend t) {
  switch (t) {
    case TrackTrend::baseline_recorded: return "started";
    case TrackTrend::improved: return "improved";
    case TrackTrend::held_steady: return "held steady";
    case TrackTrend::lower: return "lower after this rep";
    case TrackTrend::not_measured: break;
  }
  return "not measured";
}

std::string wpm_text(double wpm) { return fmt::format("{:.0f} WPM", wpm); }

// "[" then `width` cells filled by percent, without the closing bracket.
std::vector<Span> bar_spans(unsigned pct, std::size_t width) {
  // Adding 50 before the division rounds to the nearest cell: 33% of 6 cells is (198 + 50) / 100 =
  // 2.
  std::size_t filled = (static_cast<std::size_t>(pct) * width + 50) / 100;
  // Small progress would round to nothing, such as 5% of 6 cells, so anything above zero lights
  // one cell. The min that follows keeps that from overrunning a bar of width 0.
  if (pct > 0) filled = std::max<std::size_t>(filled, 1);
  filled = std::min(filled, width);
  std::vector<Span> spans;
  spans.emplace_back("[", on_panel(Color::dark_gray));
  // The two glyphs take several bytes each in UTF-8, so the strings are built by appending whole
  // glyphs, not by a count of chars.
  std::string full, empty;
  for (std::size_t i = 0; i < filled; ++i) full += "█";
  for (std::size_t i = filled; i < width; ++i) empty += "─";
  if (!full.empty()) spans.emplace_back(std::move(full), bold_on_panel(Color::light_green));
  if (!empty.empty()) spans.emplace_back(std::move(empty), on_panel(Color::dark_gray));
  return spans;
}

// Before the first key the sprint's length can still be chosen: each choice
// is a segment of its own for the click hit-test, the current one stands out.
void append_length_choices(Line& line, std::uint64_t max_seconds) {
  // The highlight compares seconds exactly, so a limit that is not in the table leaves all the
  // choices grey.
  for (const auto& [label, seconds] : typing_length_choices()) {
    line.spans.emplace_back(" · ", on_panel(Color::dark_gray));
    line.spans.emplace_back(std::string(label), seconds == max_seconds ? bold_on_panel(Color::light_yellow)
                                                                        : on_panel(Color::gray));
  }
}

Line ready_line(std::uint64_t max_seconds) {
  Line line(std::vector<Span>{Span("READY", bold_on_panel(Color::light_green)),
                              Span(" · timer starts on your first key", on_panel(Color::gray))});
  append_length_choices(line, max_seconds);
  return line;
}

// The header grows with the room inside the margins: the prefix appears from 52 columns and the
// drill context from 76, the latter only if the caller asks for it. Below 52 the first span is
// empty but still present, so the title keeps its place as the second span.
Line brand_header_left(std::size_t inner, bool with_context, DrillContext context, const std::string& agent_name) {
  Line left;
  left.spans.emplace_back(inner >= 52 ? "KelpYard / " : "", bold_on_panel(Color::gray));
  left.spans.emplace_back("Typing Sprint", bold_on_panel(Color::light_yellow));
  if (with_context && inner >= 76)
    left.spans.emplace_back(fmt::format(" · {}", drill_context_label(context, agent_name)), on_panel(Color::gray));
  return left;
}

// Resizing works from the bottom: a short list gets blank lines after it, and a long one loses its
// last lines, which means the key row goes first on a very low dock.
std::vector<Line> finish_dock(std::vector<Line> lines, std::size_t height) {
  lines.resize(height);
  return lines;
}

}  // namespace

// The array is static because the returned span only points at it. The 3600 of the last choice is
// the same bound at which typing_remaining_time_text stops counting down.
std::span<const std::pair<std::string_view, std::uint64_t>> typing_length_choices() {
  static constexpr std::array<std::pair<std::string_view, std::uint64_t>, 4> kChoices = {
      {{"15s", 15}, {"30s", 30}, {"1m", 60}, {"words", 3600}}};
  return kChoices;
}

// Rounding comes before the clamp, so a progress of 0.996 already reads 100 while the session is
// still running. The clamp comes before the cast because converting a negative double to unsigned
// is undefined.
unsigned typing_progress_percent(const typing::TypingSession& session) {
  const double pct = std::round(session.progress() * 100.0);
  return static_cast<unsigned>(std::clamp(pct, 0.0, 100.0));
}

// The value is already on a 0 to 100 scale, unlike session.progress(), which is a fraction and
// gets multiplied first.
std::string typing_accuracy_text(std::optional<double> accuracy) {
  return accuracy ? fmt::format("{:.0f}%", *accuracy) : std::string("--");
}

// Works in three passes over grapheme positions: find where each row starts, pick the window of
// rows that holds the cursor, then build spans for that window only. The wrap measures the same
// clusters that the last pass draws, so a row never changes width because of what was typed
// wrongly inside the prompt.
std::vector<Line> typing_styled_prompt_rows(const typing::TypingSession& session, std::size_t width,
                                            std::size_t rows, bool demo_cursor_at_end) {
  const auto& prompt = session.prompt_graphemes();
  const std::size_t typed = session.typed_count();
  // Text typed past the prompt extends the area. The floor of 1 gives an empty session one cell to
  // carry the cursor mark and keeps total - 1 from wrapping below zero.
  const std::size_t total = std::max<std::size_t>({prompt.size(), typed, 1});
  std::size_t cursor = typed;
  // Only the mark and the scroll position move; the colours below still follow the real typed
  // count.
  if (demo_cursor_at_end && session.progress() > 0.5) cursor = prompt.size();

  // Each position shows the prompt's cluster, past the prompt the typed one.
  auto cell = [&](std::size_t p) -> std::string_view {
    if (p < prompt.size()) return prompt[p];
    if (p < typed) return session.typed_grapheme(p);
    return " ";
  };
  // Printable ASCII is one column wide and skips the width lookup, which matters because this runs
  // over the whole text on each call. Control bytes and multi-byte clusters take the slower path.
  auto columns = [](std::string_view g) -> std::size_t {
    const auto c = g.size() == 1 ? static_cast<unsigned char>(g[0]) : 0u;
    return c >= 0x20 && c < 0x7F ? 1 : terminal_text_width(g);
  };

  // Word wrap by columns: a row breaks after its last blank when the next
  // grapheme would not fit, so the blank stays at the end of the upper row.
  // Only where rows start is worked out for the whole text; spans are made
  // for the rows on screen, so a long paste costs little per frame.
  std::vector<std::size_t> starts{0};
  std::size_t row_start = 0, row_width = 0;
  constexpr std::size_t kNoBlank = static_cast<std::size_t>(-1);
  std::size_t last_blank = kNoBlank;  // in the open row
  for (std::size_t p = 0; p < total; ++p) {
    const std::string_view g = cell(p);
    // A cluster that measures zero columns counts as one in this step, so a run of them still
    // fills up a row.
    const std::size_t w = std::max<std::size_t>(columns(g), 1);
    // The test on row_start lets a cluster wider than the row stand alone on it, rather than
    // opening an empty row before it. With a width of 0 each cluster gets its own row.
    if (p > row_start && row_width + w > width) {
      // Breaking at the blank only helps if it is neither the row's first cell, which would leave
      // a row of one blank, nor directly before p, where the new row starts at p anyway. In "hello
      // world" at width 8 the "r" at position 8 does not fit, the blank is at 5, and the second
      // row starts at 6.
      if (last_blank != kNoBlank && last_blank != row_start && last_blank + 1 != p) {
        row_start = last_blank + 1;
        row_width = 0;
        // The part of the word that moves down is already behind p, so its width has to be counted
        // again for the new row; in the example above that is 2 columns for "wo".
        for (std::size_t q = row_start; q < p; ++q) row_width += columns(cell(q));
      } else {
        row_start = p;
        row_width = 0;
      }
      starts.push_back(row_start);
      // The remembered blank now belongs to the row above; keeping it would make a later break go
      // back before row_start.
      last_blank = kNoBlank;
    }
    // Noted after the wrap step, so the position belongs to the row this cell really landed in.
    if (g == " ") last_blank = p;
    row_width += w;
  }

  // The cursor mark: on the next cluster to type, else on the last cell.
  std::optional<std::size_t> mark;
  // A finished session has no mark. With the prompt typed through but the session not finished,
  // the mark rests on the last cell, for example on 9 when 10 cells are filled.
  if (!session.finished()) mark = cursor < prompt.size() ? cursor : total - 1;
  // The row is the last one starting at or before the mark: with starts 0 and 6 and the mark at 7,
  // upper_bound gives index 2, hence row 1. Since starts begins with 0, the result of the search
  // is at least 1 and the subtraction cannot wrap.
  const std::size_t cursor_row =
      mark ? static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), *mark) - starts.begin()) - 1 : 0;
  std::size_t skip = 0;
  // The view scrolls just far enough to make the cursor's row the bottom one: with 10 rows, 3
  // visible and the cursor in row 5, it skips 3 and shows rows 3 to 5. Without a mark the cursor
  // row is 0, so a finished prompt shows from the top.
  if (starts.size() > rows) skip = std::min(starts.size() - rows, strings::saturating_sub(cursor_row + 1, rows));

  // A mistake is underlined as well as red: the colour alone is lost without
  // colours (NO_COLOR) and to readers who cannot tell red from green.
  const tui::Style mistake = tui::fg(Color::red).bold().add(Modifier::underlined);
  std::vector<Line> out;
  out.reserve(rows);
  for (std::size_t r = skip; r < starts.size() && out.size() < rows; ++r) {
    const std::size_t end = r + 1 < starts.size() ? starts[r + 1] : total;
    Line row;
    row.spans.reserve(end - starts[r]);
    for (std::size_t p = starts[r]; p < end; ++p) {
      // A wrong key inside the prompt shows the expected cluster, marked as a mistake, so the text
      // stays readable and matches the widths used for wrapping. Past the prompt there is nothing
      // expected, so the typed cluster itself is shown as the mistake.
      if (p < typed) {
        const std::string_view t = session.typed_grapheme(p);
        if (p < prompt.size() && t == prompt[p])
          row.spans.emplace_back(std::string(t), tui::fg(Color::light_green).bold());
        else if (p < prompt.size())
          row.spans.emplace_back(prompt[p], mistake);
        else
          row.spans.emplace_back(std::string(t), mistake);
      } else if (p < prompt.size()) {
        row.spans.emplace_back(prompt[p], tui::fg(Color::gray));
      } else {
        // Reached only when both prompt and input are empty: the single placeholder cell for the
        // cursor.
        row.spans.emplace_back(" ");
      }
      // The mark is added to the style the cell already has, so its colour survives. It blinks
      // fast on a cluster still to be typed and slowly once the cursor is past the prompt.
      if (mark && p == *mark)
        row.spans.back().style =
            row.spans.back().style.add(cursor < prompt.size() ? Modifier::rapid_blink : Modifier::slow_blink);
    }
    out.push_back(std::move(row));
  }
  // Fills up with lines that hold no spans; trim_empty_typing_prompt_rows recognises the padding
  // by exactly that.
  out.resize(rows);
  return out;
}

std::vector<Line> trim_empty_typing_prompt_rows(std::vector<Line> rows) {
  while (!rows.empty() && rows.back().spans.empty()) rows.pop_back();
  // One row stays even if nothing was drawn, so that the layouts always have a prompt row.
  if (rows.empty()) rows.emplace_back();
  return rows;
}

// Shows the full limit until the first key sets started_at, then counts down. From 60 seconds up
// the form is minutes and seconds, so 90 reads "01:30" and 59 reads "59s".
std::string typing_remaining_time_text(const typing::TypingSession& session, std::uint64_t limit,
                                       typing::MonoInstant now) {
  if (limit >= 3600) return "UNTIMED";
  std::uint64_t remaining = limit;
  if (session.started_at) {
    // Elapsed time is cut to whole seconds, so the display rounds up: 0.9 seconds into a 30 second
    // sprint it still says 30s.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(session.elapsed(now)).count();
    // An instant before the start would give a negative count, which as an unsigned number would
    // be huge and show the time as used up.
    const auto used = static_cast<std::uint64_t>(std::max<std::int64_t>(secs, 0));
    remaining = limit > used ? limit - used : 0;
  }
  if (remaining < 60) return fmt::format("{:02}s", remaining);
  return fmt::format("{:02}:{:02}", remaining / 60, remaining % 60);
}

// The right side has priority: it is fitted first and the left side gets what remains, less one
// column to keep them apart. With width 60, indent 2 and a right side of 9, the left may use 46 of
// the 56 inner columns. The right margin stays free but is not written as spaces.
Line typing_dock_two_sided_line(const Line& left, const Line& right, std::size_t width, std::size_t indent) {
  // The floor of 1 keeps a column to draw in when the two margins use up the whole width.
  const std::size_t inner = std::max<std::size_t>(strings::saturating_sub(width, 2 * indent), 1);
  const Line r = fit_line_to_width(right, inner);
  const std::size_t rw = line_width(r);
  const Line l = fit_line_to_width(left, strings::saturating_sub(inner, rw + 1));
  const std::size_t lw = line_width(l);
  std::size_t gap = strings::saturating_sub(inner, lw + rw);
  if (lw > 0 && rw > 0) gap = std::max<std::size_t>(gap, 1);
  Line out;
  out.spans.push_back(spaces(indent));
  out.spans.insert(out.spans.end(), l.spans.begin(), l.spans.end());
  out.spans.push_back(spaces(gap));
  out.spans.insert(out.spans.end(), r.spans.begin(), r.spans.end());
  return out;
}

// The result flag decides the left-hand keys on its own; only in a running sprint does wait_aware
// swap the second of them. The Esc label follows wait_aware in both cases.
Line typing_dock_controls_line(bool wait_aware, std::size_t width, std::size_t indent, bool result) {
  // From 54 inner columns the separator between the keys gets wider spacing; the keys themselves
  // are the same.
  const bool wide = strings::saturating_sub(width, 2 * indent) >= 54;
  auto chip = [](const char* key, Color c) { return Span(key, bold_on_panel(c).with_bg(kPanelRole)); };
  Line left;
  if (result) {
    left.spans = {chip("Enter", Color::light_yellow), Span(wide ? " next  ·  " : " next · "),
                  chip("R", Color::gray), Span(" retry")};
  } else {
    left.spans = {chip("F2", Color::light_yellow), Span(wide ? " drills  ·  " : " drills · ")};
    if (wait_aware) {
      left.spans.push_back(chip("↓", Color::gray));
      left.spans.emplace_back(" hide");
    } else {
      left.spans.push_back(chip("F3", Color::gray));
      left.spans.emplace_back(" full");
    }
  }
  Line right(std::vector<Span>{chip("Esc", Color::gray), Span(wait_aware ? " Codex" : " close")});
  return typing_dock_two_sided_line(left, right, width, indent);
}

namespace {

// The dock once the test is over: the header with its verdict, the numbers,
// the reward and backup line, a closing word, and the result's keys.
std::vector<Line> typing_dock_result_lines(const typing::TypingSession& session, const TypingDockInputs& in,
                                           typing::MonoInstant now, std::size_t indent, std::size_t inner) {
  std::vector<Line> lines;
  const bool finished = session.finished();
  const auto result = session.result(finished, now, in.now_unix);
  // The caller's reward wins; without one, a summary is worked out from this result alone so that
  // the line can still be drawn.
  const ResultRewardSummary reward =
      in.reward ? *in.reward : result_reward_summary_with_records(result, 0, {}, "focus", "Focus");
  const bool completed = result.completed || result.success;
  const typing::TypingMetrics m = session.metrics(now);

  Line right = completed ? Line("Completed", bold_on_panel(Color::light_green))
                         : Line("Practice reviewed", bold_on_panel(Color::light_yellow));
  lines.push_back(typing_dock_two_sided_line(brand_header_left(inner, false, in.drill_context, in.agent_name), right,
                                             in.width, indent));
  lines.emplace_back();

  Line stats(std::vector<Span>{
      Span(wpm_text(m.wpm), bold_on_panel(Color::white)),
      Span(fmt::format(" · {} accuracy", typing_accuracy_text(m.accuracy)), on_panel(Color::gray)),
      Span(fmt::format(" · {} mistakes", m.errors), on_panel(m.errors == 0 ? Color::light_green : Color::red))});
  lines.push_back(offset_line(indent, fit_line_to_width(stats, inner)));

  Line rw(std::vector<Span>{
      Span(fmt::format("+{} XP", reward.xp), bold_on_panel(Color::light_yellow)),
      Span(fmt::format(" · {} {} · Level {}  {}%", reward.track_label, trend_word(reward.track_trend), reward.level,
                       reward.level_percent),
           on_panel(Color::gray))});
  // An offered action replaces the backup status on this line. Only the two known texts are shown
  // with their key; any other action reads as a plain "cloud backup".
  if (in.cloud_action) {
    std::string text = *in.cloud_action == "S cloud backup"   ? " · S cloud backup"
                       : *in.cloud_action == "S retry backup" ? " · S retry backup"
                                                              : " · cloud backup";
    rw.spans.emplace_back(std::move(text), on_panel(Color::light_yellow));
  } else {
    const char* text = in.cloud_status == CloudBackupState::pending ? " · cloud backup pending"
                       : in.cloud_status == CloudBackupState::on    ? " · cloud backup on"
                                                                    : " · saved locally";
    rw.spans.emplace_back(text, on_panel(Color::dark_gray));
  }
  if (in.progress_not_saved) rw.spans.emplace_back(" · progress not saved", bold_on_panel(Color::red));
  lines.push_back(offset_line(indent, fit_line_to_width(rw, inner)));

  // Header, blank, numbers, reward, blank and keys make six lines, so the closing word is added
  // only if a seventh fits.
  if (in.height >= 7) {
    lines.push_back(offset_line(indent, Line(completed ? "Progress banked. One clean rep, then back to the work."
                                                       : "Rep reviewed. Retry now or take the next recommendation.",
                                             on_panel(Color::dark_gray))));
  }
  lines.emplace_back();
  // finish_dock adds its padding after this line, so in a tall dock the result's keys stay close
  // to the text instead of moving to the bottom edge.
  lines.push_back(typing_dock_controls_line(in.wait_aware, in.width, indent, true));
  return lines;
}

// The running test's progress in the `left` rows under the prompt: one row
// of bar and numbers, or the bar over the numbers.
std::vector<Line> typing_dock_progress_lines(const typing::TypingSession& session, const TypingDockInputs& in,
                                             typing::MonoInstant now, std::size_t inner, std::size_t left) {
  std::vector<Line> lines;
  const typing::TypingMetrics m = session.metrics(now);
  const unsigned pct = typing_progress_percent(session);
  const std::string acc = fmt::format(" · {} accuracy", typing_accuracy_text(m.accuracy));
  if (left == 1) {
    Line status;
    // Before any input there are no numbers worth showing, so the ready line with the length
    // choices takes the row.
    if (session.input().empty()) {
      status = ready_line(in.max_seconds);
    } else {
      if (inner <= 57) {
        status.spans.emplace_back(fmt::format("{}% · ", pct), bold_on_panel(Color::light_green));
      } else {
        // bar_spans leaves its bracket open, and the next span closes it together with the
        // percentage. Up to 57 columns the bar is dropped from this one-row form and the
        // percentage stands alone.
        status.spans = bar_spans(pct, inner >= 80 ? 10 : 6);
        status.spans.emplace_back(fmt::format("] {}% · ", pct), on_panel(Color::gray));
      }
      status.spans.emplace_back(wpm_text(m.wpm), bold_on_panel(Color::white));
      status.spans.emplace_back(acc, on_panel(Color::gray));
      if (m.char_errors > 0)
        status.spans.emplace_back(fmt::format(" · {} error", m.char_errors), bold_on_panel(Color::red));
    }
    lines.push_back(fit_line_to_width(status, inner));
    return lines;
  }
  // With two rows available the bar has a row to itself, so narrow docks keep it too, with 6 cells
  // instead of 12.
  Line bar(bar_spans(pct, inner <= 57 ? 6 : 12));
  bar.spans.emplace_back(fmt::format("] {}% complete", pct), on_panel(Color::gray));
  lines.push_back(fit_line_to_width(bar, inner));
  Line second;
  if (session.input().empty()) {
    second = ready_line(in.max_seconds);
  } else {
    second.spans.emplace_back(wpm_text(m.wpm), bold_on_panel(Color::white));
    second.spans.emplace_back(acc, on_panel(Color::gray));
    if (m.char_errors == 0)
      second.spans.emplace_back(" · clean", bold_on_panel(Color::light_green));
    else
      second.spans.emplace_back(fmt::format(" · {} error", m.char_errors), bold_on_panel(Color::red));
  }
  lines.push_back(fit_line_to_width(second, inner));
  return lines;
}

}  // namespace

// Builds the running dock from top to bottom: header with the clock, prompt, progress, keys. The
// prompt is trimmed before the progress rows are chosen, so a short prompt leaves more room for
// them.
std::vector<Line> typing_dock_lines(const typing::TypingSession& session, const TypingDockInputs& in,
                                    typing::MonoInstant now) {
  const std::size_t indent = in.width < 48 ? 1 : 2;
  const std::size_t inner = std::max<std::size_t>(strings::saturating_sub(in.width, 2 * indent), 1);
  if (in.flow == ProductFlow::result)
    return finish_dock(typing_dock_result_lines(session, in, now, indent, inner), in.height);

  std::vector<Line> lines;
  // Lines longer than 84 columns are hard to follow, so the prompt stops growing there even in a
  // wide dock.
  const std::size_t prompt_width = std::min<std::size_t>(inner, 84);
  const std::size_t prompt_rows = in.height < 9 ? 2 : 3;
  lines.push_back(typing_dock_two_sided_line(
      brand_header_left(inner, true, in.drill_context, in.agent_name),
      Line(typing_remaining_time_text(session, in.max_seconds, now), bold_on_panel(Color::white)), in.width, indent));
  lines.emplace_back();
  for (Line& row : trim_empty_typing_prompt_rows(typing_styled_prompt_rows(session, prompt_width, prompt_rows,
                                                                                in.demo_cursor_at_end)))
    lines.push_back(offset_line(indent, std::move(row)));
  lines.emplace_back();

  // The extra 1 reserves the key row. At height 8 a two-row prompt makes 5 lines so far and leaves
  // 2 for progress; at height 7 it leaves 1, which selects the combined form.
  if (const std::size_t left = strings::saturating_sub(in.height, lines.size() + 1); left > 0) {
    for (Line& row : typing_dock_progress_lines(session, in, now, inner, left))
      lines.push_back(offset_line(indent, std::move(row)));
  }
  while (lines.size() + 1 < in.height) lines.emplace_back();
  // The padding went in above, so the keys land on the last row. If the dock is too low for header
  // and prompt, this row is beyond the height and finish_dock cuts it.
  lines.push_back(typing_dock_controls_line(in.wait_aware, in.width, indent, false));
  return finish_dock(std::move(lines), in.height);
}

// Picks one of three cards. A finished session is tested before time_up, so a sprint that is both
// shows its result and not the time-out card.
std::vector<Line> typing_focus_lines(const typing::TypingSession& session, bool time_up, std::size_t height,
                                     std::size_t width, typing::MonoInstant now, std::int64_t now_unix,
                                     bool demo_cursor_at_end) {
  const typing::TypingMetrics m = session.metrics(now);
  std::vector<Line> lines;

  if (session.finished()) {
    lines.emplace_back(m.errors == 0 ? "clean run" : "finished", bold_on_panel(Color::light_yellow));
    const std::string pace =
        m.pace_consistency ? fmt::format("{:.0f}% pace", *m.pace_consistency) : std::string("-- pace");
    lines.emplace_back(truncate_to_width(fmt::format("{:.0f} wpm | raw {:.0f} | acc {} | {}", m.wpm, m.raw_wpm,
                                                     typing_accuracy_text(m.accuracy), pace),
                                         width),
                       on_panel(Color::white));
    // No mistakes at all reads as clean; with mistakes, an accuracy of 90 or more still counts as
    // recovered. A missing accuracy falls through to practice.
    const char* quality = m.errors == 0                          ? "quality clean"
                          : (m.accuracy && *m.accuracy >= 90.0) ? "quality recovered"
                                                                 : "quality practice";
    // Only the performance part of the award is shown here, not the whole award.
    const std::uint64_t performance =
        xp::award_for_result(session.result(true, now, now_unix), 0).performance;
    lines.emplace_back(truncate_to_width(fmt::format("{} +{} | mistakes {} | fixes {}", quality, performance,
                                                     m.errors, m.backspaces),
                                         width),
                       on_panel(Color::gray));
    lines.emplace_back(truncate_to_width("Enter next | r retry", width), bold_on_panel(Color::light_green));
    // Four lines of text and a blank come before the prompt, hence the height - 5 below: height 9
    // gives 4 prompt rows, and 13 or more gives 8.
    if (height > 8) {
      lines.emplace_back();
      for (Line& row : typing_styled_prompt_rows(
               session, std::max<std::size_t>(strings::saturating_sub<std::size_t>(width, 12), 32),
               std::min<std::size_t>(height - 5, 8), demo_cursor_at_end))
        lines.push_back(std::move(row));
    }
    return center_lines_vertically(center_lines_horizontally(std::move(lines), width), height);
  }

  if (time_up) {
    lines.emplace_back("time", bold_on_panel(Color::light_yellow));
    lines.emplace_back(fmt::format("progress {}% | errors {} | Enter next | r retry",
                                   typing_progress_percent(session), m.char_errors),
                       on_panel(Color::gray));
    // Below height 5 the two text lines stand alone. Above that the prompt gets height - 4 rows,
    // from 1 up to 4.
    if (height >= 5) {
      lines.emplace_back();
      for (Line& row :
           typing_styled_prompt_rows(session, std::max<std::size_t>(strings::saturating_sub<std::size_t>(width, 2), 24),
                                     std::min<std::size_t>(height - 4, 4), demo_cursor_at_end))
        lines.push_back(std::move(row));
    }
    return center_lines_vertically(center_lines_horizontally(std::move(lines), width), height);
  }

  // The running card is between 24 and 84 columns wide. On a screen narrower than 24 it keeps the
  // minimum, so its lines may be wider than the screen.
  const std::size_t card = std::min<std::size_t>(std::max<std::size_t>(width, 24), 84);
  const std::size_t prompt_rows =
      std::min<std::size_t>(std::max<std::size_t>(strings::saturating_sub<std::size_t>(height, 7), 3), 8);
  const std::size_t prompt_width = std::max<std::size_t>(strings::saturating_sub<std::size_t>(card, 2), 24);
  // Trimming the padding keeps the status line directly below the prompt's last row.
  lines = trim_empty_typing_prompt_rows(
      typing_styled_prompt_rows(session, prompt_width, prompt_rows, demo_cursor_at_end));
  // The lengths come from the same table as the dock's choices, so a new entry there appears in
  // both places.
  std::string ready = "Ready · 0% complete";
  for (const auto& choice : typing_length_choices()) ready += fmt::format(" · {}", choice.first);
  const std::string status = session.input().empty()
                                 ? ready
                                 : fmt::format("{} · {} accuracy · {}% complete", wpm_text(m.wpm),
                                               typing_accuracy_text(m.accuracy), typing_progress_percent(session));
  lines.emplace_back(truncate_to_width(status, card), on_panel(Color::gray));
  lines.emplace_back(
      truncate_to_width(fmt::format("{} · Backspace edit · Ctrl-U clear · F2 browse · Esc close",
                                    session.input().empty() ? "type to start" : "keep typing"),
                        card),
      on_panel(Color::gray));
  lines = position_task_lines(std::move(lines), height, card);
  // The card is centred as one block by an equal shift of its lines, which keeps the prompt's left
  // edge straight. At width 100 the shift is (100 - 84) / 2 = 8.
  const std::size_t shift = strings::saturating_sub(width, card) / 2;
  for (Line& l : lines) l = offset_line(shift, std::move(l));
  return lines;
}

}  // namespace kelpyard::pane
