/*
 * Builds the closing cards for quiz questions and typing sprints, and places a one-line reward
 * summary into an already rendered session. Both card builders collect a main column of lines
 * first. A narrow or low pane gets that column alone, while a large one also gets a side column
 * with level, streak and save status. Small text helpers turn the reward summary and the save and
 * backup flags into sentences. Nothing is stored here: each call works from its arguments, with
 * the typing result taken at the time passed in.
 */
#include "pane/view/result_view.h"

#include <algorithm>

#include <fmt/core.h>

#include "base/strings.h"
#include "pane/platform/env.h"
#include "pane/view/text_layout.h"

namespace kelpyard::pane {

using tui::Color;
using tui::Line;
using tui::Span;
using tui::Style;

namespace {

Style fg_of(Color c) { return tui::fg(c); }
Style bold_of(Color c) { return tui::fg(c).bold(); }

Line keys_line(bool beside_agent, std::string_view agent_name) {
  Line line;
  line.spans.emplace_back("Enter", bold_of(Color::light_yellow));
  line.spans.emplace_back(" next rep  ·  ");
  line.spans.emplace_back("Esc", bold_of(Color::gray));
  line.spans.emplace_back(beside_agent ? fmt::format(" return to {}", agent_name) : std::string(" close"));
  return line;
}

// Disabled saving is checked first, so no percentages are shown for it. With both values present,
// 40 then 55 reads "improved 40% → 55%", a drop shows the same arrow without a verdict, and equal
// values read "held at". With only the later value it is called a baseline.
std::string quiz_pack_text(const quiz::QuizQuestion& q, const ResultRewardSummary& s, bool progress_saved) {
  if (!progress_saved) return fmt::format("{} result only · progress saving off", q.source_label);
  if (s.pack_before && s.pack_after) {
    const unsigned b = *s.pack_before, a = *s.pack_after;
    if (b < a) return fmt::format("{} improved {}% → {}%", q.source_label, b, a);
    if (b > a) return fmt::format("{} · {}% → {}%", q.source_label, b, a);
    return fmt::format("{} held at {}%", q.source_label, a);
  }
  if (s.pack_after) return fmt::format("{} baseline · {}%", q.source_label, unsigned(*s.pack_after));
  return fmt::format("{} progress saved", q.source_label);
}

// The pending backup, with the reason its last attempt failed.
std::string pending_backup_text(const ResultScreenParams& p) {
  if (p.cloud_failure.empty()) return "Saved locally · cloud backup pending";
  return fmt::format("Saved locally · cloud backup failed: {}", p.cloud_failure);
}

// The first matching condition wins: saving off, then a failed save, then a local-only pack, and
// only then the backup state. A local-only pack therefore never mentions cloud backup, whatever
// state the backup is in.
std::string quiz_save_status(const quiz::QuizQuestion& q, const ResultScreenParams& p) {
  if (!p.progress_saved) return "Session only · not saved";
  if (p.save_failed) return "Save needs attention";
  if (q.privacy == quiz::PackPrivacy::LocalOnly) return "Saved locally · private";
  switch (p.cloud_backup) {
    case CloudBackupState::pending: return "Cloud backup pending";
    case CloudBackupState::on: return "Cloud backup on";
    case CloudBackupState::off: break;
  }
  return "Saved locally";
}

}  // namespace

// The trend decides the wording, and the percentages are added only when both are present, so a
// missing value shortens the sentence instead of being dereferenced. Baseline and not-measured
// results never show percentages.
std::string track_result_text(const ResultRewardSummary& s) {
  const bool both = s.track_before && s.track_after;
  switch (s.track_trend) {
    case TrackTrend::baseline_recorded:
      return fmt::format("{} baseline recorded", s.track_label);
    case TrackTrend::improved:
      return both ? fmt::format("{} improved {}% -> {}%", s.track_label, unsigned(*s.track_before),
                                unsigned(*s.track_after))
                  : fmt::format("{} improved", s.track_label);
    case TrackTrend::held_steady:
      return both ? fmt::format("{} held steady at {}%", s.track_label, unsigned(*s.track_after))
                  : fmt::format("{} held steady", s.track_label);
    case TrackTrend::lower:
      return both ? fmt::format("{} lower after this rep {}% -> {}%", s.track_label, unsigned(*s.track_before),
                                unsigned(*s.track_after))
                  : fmt::format("{} lower after this rep", s.track_label);
    case TrackTrend::not_measured:
      break;
  }
  return fmt::format("{} not measured", s.track_label);
}

Color track_trend_color(TrackTrend trend) {
  switch (trend) {
    case TrackTrend::baseline_recorded:
    case TrackTrend::improved: return Color::light_green;
    case TrackTrend::lower: return Color::yellow;
    default: return Color::gray;
  }
}

// Never lengthens a body that has already reached max_lines: from there on the reward replaces a
// line instead of being added. An empty body always takes the append path, because max_lines is at
// least 1 past the first check.
void append_result_reward_line(std::vector<Line>& lines, std::size_t max_lines, const ResultRewardSummary& s) {
  if (max_lines == 0) return;
  Line reward(fmt::format("+{} practice XP | {} | streak {} | rank {} L{} {}%", s.xp, track_result_text(s), s.streak,
                          s.rank_label, s.level, unsigned(s.level_percent)),
              bold_of(Color::light_green));
  if (lines.size() < max_lines) {
    lines.push_back(std::move(reward));
    return;
  }
  if (lines.size() == 1) {
    lines[0] = std::move(reward);
    return;
  }
  // Looks for the label quiz_result_lines puts in a single span; splitting or rewording that label
  // would change which line is replaced.
  const bool has_answer = std::any_of(lines.begin(), lines.end(), [](const Line& l) {
    return std::any_of(l.spans.begin(), l.spans.end(),
                       [](const Span& s) { return s.content.find("Your answer:") != std::string::npos; });
  });
  // At least two lines exist here, so neither index can underflow. With five lines, a body that
  // has the answer label loses index 4, which is the explanation in the quiz outcome block; other
  // bodies lose index 3 and keep their last line.
  lines[has_answer ? lines.size() - 1 : lines.size() - 2] = std::move(reward);
}

// An absent choice counts as not correct, so an unanswered question gets the "Not quite" outcome
// and the correct answer.
std::vector<Line> quiz_result_screen_lines(const quiz::QuizQuestion& q, std::optional<std::size_t> chosen,
                                           const ResultRewardSummary& s, const ResultScreenParams& p) {
  const std::size_t H = p.height, W = p.width;
  const bool correct = chosen && *chosen == q.answer_index;
  const bool wide = H >= 20 && W >= 96;
  // Main column width. The wide layout sets 29 columns aside from at most 112: a 96-column pane
  // gives 67, and 112 or more gives 83. The wide test guarantees at least 96, so the subtraction
  // cannot wrap. Narrow panes use their full width, but never less than 24.
  const std::size_t C = wide ? std::min<std::size_t>(W, 112) - 29 : std::max<std::size_t>(24, W);

  std::vector<Line> lines;
  {
    Line outcome;
    if (correct)
      outcome.spans.emplace_back("✓ Correct", bold_of(Color::light_green));
    else
      outcome.spans.emplace_back("× Not quite", bold_of(Color::red));
    outcome.spans.emplace_back("  ·  ");
    outcome.spans.emplace_back(fmt::format("+{} XP", s.xp), bold_of(Color::light_yellow));
    lines.push_back(std::move(outcome));
  }
  if (!correct && q.answer_index < q.choices.size()) {
    Line answer;
    answer.spans.emplace_back("Correct answer · ", fg_of(Color::gray));
    // The label before the answer takes 17 columns, so the text is cut to what is left of the
    // column.
    answer.spans.emplace_back(truncate_to_width(q.choices[q.answer_index], strings::saturating_sub<std::size_t>(C, 17)),
                              bold_of(Color::light_green));
    lines.push_back(std::move(answer));
  }
  {
    // Wraps short of the full column to leave space for the "Why · " label on the first row. Panes
    // lower than 8 rows get one row of explanation, others at most two.
    const auto wrapped =
        wrap_words(q.explanation, std::max<std::size_t>(24, strings::saturating_sub<std::size_t>(C, 7)), H < 8 ? 1 : 2);
    for (std::size_t i = 0; i < wrapped.size(); ++i) {
      Line why;
      if (i == 0) why.spans.emplace_back("Why · ", fg_of(Color::dark_gray));
      why.spans.emplace_back(wrapped[i], fg_of(Color::white));
      lines.push_back(std::move(why));
    }
  }
  // Asks for two free rows, one for the line about to be added and one held back for the keys
  // line. At height 8 it allows a line after six but not after seven. The outcome, answer and
  // explanation above are added without this check.
  auto room = [&] { return lines.size() + 2 <= H; };
  if (room()) lines.emplace_back(quiz_pack_text(q, s, p.progress_saved), fg_of(correct ? Color::light_green : Color::gray));
  if (room())
    lines.emplace_back(s.streak == 0 ? std::string("Next rep starts a new streak")
                                     : fmt::format("{} correct in a row", s.streak),
                       fg_of(Color::gray));
  // Only one warning is shown, with disabled saving ahead of a failed save and a failed save ahead
  // of a pending backup.
  if (room()) {
    if (!p.progress_saved) {
      lines.emplace_back("Local progress is off for this session", fg_of(Color::yellow));
    } else if (p.save_failed) {
      lines.emplace_back("Local progress needs attention", fg_of(Color::yellow));
    } else if (p.cloud_backup == CloudBackupState::pending) {
      // The reason is wrapped within the column, never cut off.
      const auto parts = wrap_words_complete(pending_backup_text(p), wide ? C : W);
      // The outer check already covered the first part; each later one asks again, because a long
      // failure reason could otherwise use up the row held for the keys line.
      for (std::size_t i = 0; i < parts.size() && (i == 0 || room()); ++i)
        lines.emplace_back(parts[i], fg_of(Color::yellow));
    }
  }
  if (room()) lines.emplace_back();
  lines.push_back(keys_line(p.beside_agent, p.agent_name));

  if (!wide) return position_focused_lines(std::move(lines), H, W);

  // Without a later pack value the bar and the accuracy line in the rail both show 0%.
  const unsigned pack = s.pack_after.value_or(0);
  std::vector<Line> rail;
  rail.emplace_back("RESULT", bold_of(Color::gray));
  rail.emplace_back(q.source_label);
  rail.emplace_back(fmt::format("Question {} / {}", q.number, q.total));
  rail.emplace_back();
  rail.emplace_back("PACK", fg_of(Color::dark_gray));
  rail.emplace_back(progress_bar_text(pack, 18));
  rail.emplace_back(fmt::format("{}% recent accuracy", pack));
  rail.emplace_back(fmt::format("Streak {}", s.streak));
  rail.emplace_back(fmt::format("Level {} · {}%", s.level, unsigned(s.level_percent)));
  rail.emplace_back();
  rail.emplace_back(quiz_save_status(q, p), fg_of(Color::gray));
  // The keys line is already part of the main column, so the rail is purely additional and the
  // narrow layout loses no controls.
  return position_focused_lines(supporting_rail_rows(lines, C, rail, H), H, W);
}

// The result is computed from the session at `now`, and a sprint that has not finished can be
// shown too: it reads "Practice reviewed" unless the result reports success or completion.
std::vector<Line> typing_result_screen_lines(const typing::TypingSession& session, const ResultRewardSummary& s,
                                             const ResultScreenParams& p, time::MonoInstant now) {
  const std::size_t H = p.height, W = p.width;
  const activity::ActivityResult result = session.result(session.finished(), now, 0);
  // The joined layout needs 74 columns for the main part, 5 for the separator and 30 for the side,
  // 109 in all, which fits within this 112-column minimum.
  const bool wide = H >= 20 && W >= 112;
  const std::size_t M = wide ? 74 : W;

  std::vector<Line> lines;
  lines.push_back(Line({Span("Outcome · ", fg_of(Color::gray)),
                        Span(result.success || result.completed ? "Completed" : "Practice reviewed",
                             bold_of(Color::light_green))}));
  lines.push_back(Line({Span(p.progress_saved ? "Practice XP · " : "Session XP · ", fg_of(Color::gray)),
                        Span(fmt::format("+{}", s.xp), bold_of(Color::light_yellow))}));
  const std::string track = track_result_text(s);
  lines.push_back(
      Line({Span("Track · ", fg_of(Color::gray)), Span(track, fg_of(track_trend_color(s.track_trend)))}));
  // A missing accuracy is written as "--", so it cannot be mistaken for a measured 0%; a missing
  // speed does print as 0 WPM.
  const std::string accuracy =
      result.accuracy ? fmt::format("{:.0f}% accuracy", *result.accuracy) : std::string("accuracy --");
  lines.emplace_back(truncate_to_width(fmt::format("{:.0f} WPM · {} · {} mistakes", result.wpm.value_or(0.0),
                                                   accuracy, result.errors),
                                       M),
                     fg_of(Color::gray));
  lines.emplace_back(fmt::format("Level {} · {}% · streak {}", s.level, unsigned(s.level_percent), s.streak),
                     fg_of(Color::gray));
  if (!p.progress_saved)
    lines.emplace_back("Local progress is off for this session.", fg_of(Color::yellow));
  else if (p.save_failed)
    lines.emplace_back("Progress was not saved locally. This result is still visible.", fg_of(Color::yellow));
  // Independent of the save warnings above, so a failed save and a pending backup can both appear.
  // With saving off, a fixed sentence replaces the usual text, which would claim the result was
  // saved locally.
  if (p.cloud_backup == CloudBackupState::pending) {
    if (!p.progress_saved) {
      lines.emplace_back("Cloud backup pending · local progress off", fg_of(Color::yellow));
    } else {
      // The reason is wrapped within the column, never cut off.
      for (const std::string& part : wrap_words_complete(pending_backup_text(p), M))
        lines.emplace_back(part, fg_of(Color::yellow));
    }
  }

  if (!wide) return position_product_lines(std::move(lines), H, W);

  std::vector<Line> side;
  side.emplace_back(!p.progress_saved ? "SESSION RESULT" : p.save_failed ? "RESULT NOT SAVED" : "PROGRESS KEPT",
                    bold_of(p.save_failed ? Color::yellow : Color::gray));
  side.emplace_back();
  side.emplace_back(fmt::format("Level {} · {}%", s.level, unsigned(s.level_percent)));
  side.emplace_back(progress_bar_text(s.level_percent, 22));
  side.emplace_back(fmt::format("Streak {}", s.streak));
  side.emplace_back(fmt::format("Rank {}", s.rank_label));
  side.emplace_back();
  side.emplace_back("THIS RESULT", fg_of(Color::dark_gray));
  side.emplace_back(fmt::format("+{} practice XP", s.xp));
  side.emplace_back(track);
  side.emplace_back(!p.progress_saved ? "Session only · not saved"
                    : p.save_failed   ? "Not saved · not counted"
                                      : "Saved locally");
  side.emplace_back();
  side.emplace_back("Next recommendation ready");
  // The backup state also picks the last side line: off and pending offer the S key, while on
  // reports the state and whether local progress is kept as well.
  switch (p.cloud_backup) {
    case CloudBackupState::off: side.emplace_back("S cloud backup"); break;
    case CloudBackupState::pending: side.emplace_back("S retry backup"); break;
    case CloudBackupState::on:
      side.emplace_back(p.progress_saved ? "Local progress · cloud backup on" : "Cloud backup on · local progress off");
      break;
  }

  // The side column always has 14 lines, so the main column is the longer one only when a backup
  // failure wraps over many rows. The cap at the pane height drops whatever lies below it from
  // both columns.
  const std::size_t rows = std::min(std::max(side.size(), lines.size()), H);
  std::vector<Line> joined;
  joined.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    Line row;
    if (i < lines.size()) row.spans = lines[i].spans;
    // Pads the left part to 74 columns so the separator lines up on every row: a 50-column line
    // gets 24 spaces. Rows past the end of the main column get all 74.
    row.spans.emplace_back(std::string(strings::saturating_sub<std::size_t>(74, spans_width(row.spans)), ' '));
    row.spans.emplace_back("  │  ", fg_of(Color::dark_gray));
    std::size_t side_width = 0;
    if (i < side.size()) {
      for (const Span& sp : side[i].spans) row.spans.push_back(sp);
      side_width = spans_width(side[i].spans);
    }
    // Side text is padded to 30 columns in the same way, also where the side column has run out,
    // so rows whose parts fit are all 109 columns wide.
    row.spans.emplace_back(std::string(strings::saturating_sub<std::size_t>(30, side_width), ' '));
    joined.push_back(std::move(row));
  }
  return position_product_lines(std::move(joined), H, W);
}

}  // namespace kelpyard::pane
