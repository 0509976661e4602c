/*
 * Checks the result screens shown after a quiz question or a typing run, together with the reward
 * sentence and the reward line added to a body of rows. The fixtures supply one question and one
 * stored reward; tests change single fields of the reward or of the screen parameters and compare
 * the rows that come out. Pane size decides the form: small panes drop rows, and larger ones gain
 * a second column behind a vertical bar. Save and cloud states are then varied to see which
 * message wins. Typing runs are replayed on fixed clock times, so no result depends on the real
 * clock.
 */
#include "pane/view/result_view.h"
#include "support/result_fixtures.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pane/view/text_layout.h"

namespace kelpyard::pane {
namespace {

using namespace std::chrono_literals;
using tui::Color;
using tui::Line;

// Blanks used for centring and padding stay in the text, which is why exact comparisons mostly go
// through content instead.
std::vector<std::string> rows(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(line_plain_text(l));
  return out;
}

// The rows with their surrounding blanks removed, empty rows dropped.
std::vector<std::string> content(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (auto r : rows(lines)) {
    while (!r.empty() && r.front() == ' ') r.erase(0, 1);
    while (!r.empty() && r.back() == ' ') r.pop_back();
    // Dropping blank rows makes an index count printed texts, not pane rows: [3] is the fourth
    // text wherever centring puts it.
    if (!r.empty()) out.push_back(r);
  }
  return out;
}

// The tests pass 1 as the right choice and 0 as a wrong one, so a change of the fixture's answer
// would turn their outcomes round.
quiz::QuizQuestion question() { return fixtures::rebase_question(); }
// The expected texts rest on the numbers stored here: +35 XP, knowledge from 40 to 55, pack from
// 50 to 60, streak 1 and level 3 at 40%. Each call gives a fresh value that a test may change.
ResultRewardSummary summary() { return fixtures::stored_reward(); }

// Height comes before width and both have the same type, so swapped arguments would compile. The
// other fields keep their defaults, which stand for saving turned on and no agent beside the pane.
ResultScreenParams params(std::size_t h, std::size_t w) {
  ResultScreenParams p;
  p.height = h;
  p.width = w;
  return p;
}

TEST(TrackSentence, ByTrend) {
  // One summary is changed step by step, so each expectation also depends on the changes above it.
  ResultRewardSummary s = summary();
  EXPECT_EQ(track_result_text(s), "Knowledge improved 40% -> 55%");
  s.track_trend = TrackTrend::lower;
  EXPECT_EQ(track_result_text(s), "Knowledge lower after this rep 40% -> 55%");
  // The before value is still 40 and the after value 55, yet the sentence says held steady: the
  // trend picks the wording, and the numbers are not compared.
  s.track_trend = TrackTrend::held_steady;
  EXPECT_EQ(track_result_text(s), "Knowledge held steady at 55%");
  // Without a before value the sentence drops both numbers, even though the after value is still
  // there. The same holds for the improved trend below.
  s.track_before.reset();
  EXPECT_EQ(track_result_text(s), "Knowledge held steady");
  s.track_trend = TrackTrend::improved;
  EXPECT_EQ(track_result_text(s), "Knowledge improved");
  s.track_trend = TrackTrend::baseline_recorded;
  EXPECT_EQ(track_result_text(s), "Knowledge baseline recorded");
  s.track_trend = TrackTrend::not_measured;
  EXPECT_EQ(track_result_text(s), "Knowledge not measured");
  EXPECT_EQ(track_trend_color(TrackTrend::lower), Color::yellow);
  EXPECT_EQ(track_trend_color(TrackTrend::baseline_recorded), Color::light_green);
  EXPECT_EQ(track_trend_color(TrackTrend::not_measured), Color::gray);
}

TEST(RewardLine, AppendOrReplace) {
  const std::string reward = "+35 practice XP | Knowledge improved 40% -> 55% | streak 1 | rank Operator L3 40%";
  std::vector<Line> body = {"a", "b"};
  // The second argument is the number of rows available. Two lines in three rows leave room, so
  // the reward is appended.
  append_result_reward_line(body, 3, summary());
  EXPECT_EQ(rows(body), (std::vector<std::string>{"a", "b", reward}));
  EXPECT_EQ(body[2].spans[0].style, tui::fg(Color::light_green).bold());

  // The body already fills its three rows, so the reward takes the place of the row before the
  // last, and the closing row "c" survives.
  body = {"a", "b", "c"};
  append_result_reward_line(body, 3, summary());
  EXPECT_EQ(rows(body), (std::vector<std::string>{"a", reward, "c"}));

  // The row before the last holds "Your answer:", so it is kept and the last row gives way
  // instead. That text sits in the second span, so looking at the first span alone would miss it.
  // The body keeps three rows although the height is 2.
  body = {"a", Line({tui::Span("x "), tui::Span("Your answer: B")}), "c"};
  append_result_reward_line(body, 2, summary());
  EXPECT_EQ(rows(body), (std::vector<std::string>{"a", "x Your answer: B", reward}));

  body = {"only"};
  append_result_reward_line(body, 1, summary());
  EXPECT_EQ(rows(body), (std::vector<std::string>{reward}));

  // With no rows at all the body is left as it was.
  body = {"a"};
  append_result_reward_line(body, 0, summary());
  EXPECT_EQ(rows(body), (std::vector<std::string>{"a"}));
}

TEST(QuizResultScreen, UnansweredNarrow) {
  // No answer is treated as a wrong one: the outcome reads "Not quite" and the right answer is
  // shown.
  auto lines = quiz_result_screen_lines(question(), std::nullopt, summary(), params(12, 60));
  // The screen fills the pane's 12 rows although seven of them carry text.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(content(lines), (std::vector<std::string>{
                                "× Not quite  ·  +35 XP",
                                "Correct answer · Replays commits onto a new base",
                                "Why · Rebase re-applies each commit on top of the target so",
                                "history reads as a straight line of work.",
                                "Git improved 50% → 60%",
                                "1 correct in a row",
                                "Enter next rep  ·  Esc close",
                            }));
}

TEST(QuizResultScreen, ShortPanesDropTheMiddle) {
  // Seven rows: one explanation line.
  auto seven = content(quiz_result_screen_lines(question(), 0, summary(), params(7, 60)));
  // The first explanation row is 59 columns wide with its "Why · " prefix, and " history" would
  // make it 67, so it breaks there at width 60. At seven rows the second half is dropped and the
  // pack line follows directly.
  EXPECT_EQ(seven[2], "Why · Rebase re-applies each commit on top of the target so");
  EXPECT_EQ(seven[3], "Git improved 50% → 60%");

  // Four rows, wrong answer: outcome, right answer, explanation, keys.
  auto wrong = rows(quiz_result_screen_lines(question(), 0, summary(), params(4, 70)));
  // A wrong answer spends one of the four rows on the right answer, so the pack line gives way. A
  // right answer needs no such row and keeps it, as the next case shows.
  ASSERT_EQ(wrong.size(), 4u);
  EXPECT_NE(wrong[0].find("× Not quite"), std::string::npos);
  EXPECT_NE(wrong[1].find("Correct answer · "), std::string::npos);
  EXPECT_NE(wrong[2].find("Why · "), std::string::npos);
  EXPECT_NE(wrong[3].find("Enter next rep"), std::string::npos);

  // Four rows, right answer: the pack line still fits.
  auto right = content(quiz_result_screen_lines(question(), 1, summary(), params(4, 70)));
  EXPECT_EQ(right, (std::vector<std::string>{"✓ Correct  ·  +35 XP",
                                             "Why · Rebase re-applies each commit on top of the target so history",
                                             "Git improved 50% → 60%", "Enter next rep  ·  Esc close"}));
}

TEST(QuizResultScreen, PackAndStreakWordings) {
  // Returns the whole screen as texts. For a right answer at width 60 the outcome is [0], the
  // explanation [1] and [2], the pack line [3] and the streak line [4].
  auto pack_line = [](ResultRewardSummary s, bool saved) {
    ResultScreenParams p = params(20, 60);
    p.progress_saved = saved;
    return content(quiz_result_screen_lines(question(), 1, s, p));
  };
  // The after value stays 60 while the before value changes: 50 is below it, 70 above it, and 60
  // equal to it. Then the before value and at last the after value are removed, each giving its
  // own wording.
  ResultRewardSummary s = summary();
  EXPECT_EQ(pack_line(s, true)[3], "Git improved 50% → 60%");
  s.pack_before = 70;
  EXPECT_EQ(pack_line(s, true)[3], "Git · 70% → 60%");
  s.pack_before = 60;
  EXPECT_EQ(pack_line(s, true)[3], "Git held at 60%");
  s.pack_before.reset();
  EXPECT_EQ(pack_line(s, true)[3], "Git baseline · 60%");
  s.pack_after.reset();
  EXPECT_EQ(pack_line(s, true)[3], "Git progress saved");
  s.streak = 0;
  EXPECT_EQ(pack_line(s, true)[4], "Next rep starts a new streak");
  // With saving off the pack line says so whatever the percentages are, and a further text at [5]
  // repeats it for the session.
  auto off = pack_line(s, false);
  EXPECT_EQ(off[3], "Git result only · progress saving off");
  EXPECT_EQ(off[5], "Local progress is off for this session");
}

TEST(QuizResultScreen, RailFromNinetySixColumnsAndTwentyRows) {
  ResultRewardSummary s = summary();
  // Removing both pack values shows the two columns part ways: the rail falls back to 0% and an
  // empty bar, while the main column says "Git progress saved".
  s.pack_after.reset();
  s.pack_before.reset();
  ResultScreenParams p = params(20, 96);
  p.beside_agent = false;
  p.cloud_backup = CloudBackupState::pending;
  auto lines = quiz_result_screen_lines(question(), 1, s, p);
  ASSERT_EQ(lines.size(), 20u);
  auto r = rows(lines);
  // 67 + 29 columns, vertically centred: 11 rail rows, centred in 20.
  std::size_t first = 0;
  while (line_plain_text(lines[first]).find("RESULT") == std::string::npos) ++first;
  // Width is measured in columns, not in bytes: the bar character takes three bytes in UTF-8 but
  // one column, so the string's size would be too large.
  EXPECT_EQ(spans_width(lines[first].spans), 96u);
  EXPECT_EQ(r[first].substr(r[first].find("│")), "│  RESULT                  ");
  // Reads row i of the rail, counted from its heading. The offset uses the byte length of the
  // separator text, so it stays right for the multi-byte bar.
  auto rail = [&](std::size_t i) {
    std::string row = r[first + i];
    row = row.substr(row.find("│") + std::string("│  ").size());
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row;
  };
  EXPECT_EQ(rail(1), "Git");
  EXPECT_EQ(rail(2), "Question 3 / 12");
  EXPECT_EQ(rail(5), "[──────────────────]");
  EXPECT_EQ(rail(6), "0% recent accuracy");
  EXPECT_EQ(rail(8), "Level 3 · 40%");
  EXPECT_EQ(rail(10), "Cloud backup pending");
  // Both columns share a row, so the text is cut to the 18 characters of "Git progress saved" to
  // leave the rail out.
  EXPECT_EQ(content(lines)[3].substr(0, 18), "Git progress saved");

  // One column less, 95 instead of 96, removes the rail at the same height.
  auto narrow = rows(quiz_result_screen_lines(question(), 1, s, params(20, 95)));
  for (const auto& row : narrow) EXPECT_EQ(row.find("RESULT"), std::string::npos);
}

// Declared early because the next test uses it before its definition further down.
typing::TypingSession typed_session(const std::string& prompt, const std::u32string& keys);

// The reason a backup failed is wrapped within the result's column, on a
// pane of any width, never cut where the column ends.
TEST(ResultScreens, TheBackupFailureIsWrappedNotCut) {
  const std::string reason = "Supabase sync failed with HTTP 500 Internal Server Error (the request went to "
                             "the configured backend and it answered with an error of its own)";
  // Puts the wrapped rows back into one text with single blanks, so the reason can be found whole
  // wherever its lines were broken. A word split between two rows would come back with a blank in
  // it and fail the search.
  auto joined = [](const std::vector<Line>& lines) {
    std::string all;
    for (std::string row : rows(lines)) {
      // The second column is cut off first, or its words would land between the pieces of the
      // reason.
      if (auto bar = row.find("│"); bar != std::string::npos) row = row.substr(0, bar);
      std::string word;
      // The added blank ends the last word of the row, which would otherwise be lost.
      for (char c : row + " ") {
        if (c != ' ') {
          word += c;
        } else if (!word.empty()) {
          all += (all.empty() ? "" : " ") + word;
          word.clear();
        }
      }
    }
    return all;
  };
  // At height 24 these widths cover the forms: 60 has one column, 100 gives the quiz its rail but
  // not the typing screen, and 200 gives both a second column.
  for (std::size_t width : {60u, 100u, 200u}) {
    SCOPED_TRACE(width);
    ResultScreenParams p = params(24, width);
    p.cloud_backup = CloudBackupState::pending;
    p.cloud_failure = reason;
    EXPECT_NE(joined(quiz_result_screen_lines(question(), 1, summary(), p)).find("cloud backup failed: " + reason),
              std::string::npos);
    EXPECT_NE(joined(typing_result_screen_lines(typed_session("ab", U"ab"), summary(), p,
                                                time::MonoInstant(std::chrono::hours(11))))
                  .find("cloud backup failed: " + reason),
              std::string::npos);
  }
}

TEST(QuizResultScreen, SaveStatusAndKeys) {
  // Sets 20 by 100 on its own copy, so the rail with the status is drawn whatever size the caller
  // had.
  auto status = [](ResultScreenParams p, quiz::PackPrivacy privacy) {
    quiz::QuizQuestion q = question();
    q.privacy = privacy;
    p.height = 20;
    p.width = 100;
    auto r = rows(quiz_result_screen_lines(q, 1, summary(), p));
    // The search is by prefix, so "Saved locally · private" has to be tried before "Saved
    // locally", which would match the same row.
    for (const auto& row : r)
      for (const char* want : {"Session only · not saved", "Save needs attention", "Saved locally · private",
                               "Cloud backup pending", "Cloud backup on", "Saved locally"})
        if (row.find(std::string("│  ") + want) != std::string::npos) return std::string(want);
    return std::string();
  };
  ResultScreenParams p;
  EXPECT_EQ(status(p, quiz::PackPrivacy::Public), "Saved locally");
  EXPECT_EQ(status(p, quiz::PackPrivacy::LocalOnly), "Saved locally · private");
  // The settings pile up from here, which shows the order of precedence: cloud backup on replaces
  // the plain saved text, a failed save beats both that and the private wording, and saving turned
  // off beats the failed save.
  p.cloud_backup = CloudBackupState::on;
  EXPECT_EQ(status(p, quiz::PackPrivacy::Public), "Cloud backup on");
  p.save_failed = true;
  EXPECT_EQ(status(p, quiz::PackPrivacy::LocalOnly), "Save needs attention");
  p.progress_saved = false;
  EXPECT_EQ(status(p, quiz::PackPrivacy::Public), "Session only · not saved");

  ResultScreenParams beside = params(12, 60);
  beside.beside_agent = true;
  EXPECT_EQ(content(quiz_result_screen_lines(question(), 1, summary(), beside)).back(),
            "Enter next rep  ·  Esc return to Codex");
}

typing::TypingSession typed_session(const std::string& prompt, const std::u32string& keys) {
  typing::TypingSession s("p", prompt, typing::Difficulty::Medium);
  // Keys are 200 ms apart from a fixed start at ten hours. Seven keys end at 1.2 s, so tests must
  // pass a later time as now. An empty key string gives a session that was not started.
  auto at = time::MonoInstant(std::chrono::hours(10));
  for (char32_t c : keys) {
    s.handle_char_at(c, at);
    at += 200ms;
  }
  return s;
}

TEST(TypingResultScreen, NarrowLines) {
  // The x typed for c is the one mistake. The whole prompt was typed, yet the outcome is "Practice
  // reviewed", while the faultless run below is "Completed".
  auto s = typed_session("abc def", U"abx def");
  const auto now = time::MonoInstant(std::chrono::hours(10)) + 5s;
  ResultRewardSummary sum = summary();
  sum.track_label = "Focus";
  auto got = content(typing_result_screen_lines(s, sum, params(12, 70), now));
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got[0], "Outcome · Practice reviewed");
  EXPECT_EQ(got[1], "Practice XP · +35");
  EXPECT_EQ(got[2], "Track · Focus improved 40% -> 55%");
  EXPECT_NE(got[3].find("% accuracy · 1 mistakes"), std::string::npos) << got[3];
  EXPECT_EQ(got[4], "Level 3 · 40% · streak 1");
  EXPECT_EQ(got.size(), 5u);

  // With saving off the XP is called session XP, and the two notes come after the usual five
  // texts, at [5] and [6].
  ResultScreenParams off = params(12, 70);
  off.progress_saved = false;
  off.cloud_backup = CloudBackupState::pending;
  got = content(typing_result_screen_lines(s, sum, off, now));
  EXPECT_EQ(got[1], "Session XP · +35");
  EXPECT_EQ(got[5], "Local progress is off for this session.");
  EXPECT_EQ(got[6], "Cloud backup pending · local progress off");

  ResultScreenParams failed = params(12, 70);
  failed.save_failed = true;
  got = content(typing_result_screen_lines(s, sum, failed, now));
  EXPECT_EQ(got[5], "Progress was not saved locally. This result is still visible.");

  auto finished = typed_session("ab", U"ab");
  got = content(typing_result_screen_lines(finished, sum, params(12, 70), now));
  EXPECT_EQ(got[0], "Outcome · Completed");
  // Before any key: no accuracy.
  auto untouched = typed_session("ab", U"");
  // Without a key there is nothing to divide by, so accuracy shows as "--" while speed shows 0.
  got = content(typing_result_screen_lines(untouched, sum, params(12, 70), now));
  EXPECT_EQ(got[3], "0 WPM · accuracy -- · 0 mistakes");
}

TEST(TypingResultScreen, SideColumnFrom112By20) {
  auto s = typed_session("ab", U"ab");
  const auto now = time::MonoInstant(std::chrono::hours(11));
  ResultRewardSummary sum = summary();
  auto wide = typing_result_screen_lines(s, sum, params(20, 112), now);
  ASSERT_EQ(wide.size(), 20u);
  std::vector<std::string> side;
  for (const auto& row : rows(wide)) {
    auto at = row.find("│");
    // Rows without the bar lie outside the two columns and are skipped. Blank side rows still have
    // the bar, so they stay in the list as empty strings.
    if (at == std::string::npos) continue;
    std::string r = row.substr(at + std::string("│  ").size());
    while (!r.empty() && r.back() == ' ') r.pop_back();
    side.push_back(r);
  }
  EXPECT_EQ(side, (std::vector<std::string>{"PROGRESS KEPT", "", "Level 3 · 40%",
                                            "[█████████─────────────]", "Streak 1", "Rank Operator", "",
                                            "THIS RESULT", "+35 practice XP", "Knowledge improved 40% -> 55%",
                                            "Saved locally", "", "Next recommendation ready", "S cloud backup"}));
  // One row is enough for the check. The parts 74 + 5 + 30 make 109 columns, and centring in 112
  // adds (112 - 109) / 2 = 1, so the row ends at 110 and is not padded to the pane.
  for (const auto& l : wide)
    if (!l.spans.empty() && line_plain_text(l).find("│") != std::string::npos) {
      EXPECT_EQ(spans_width(l.spans), 74u + 5 + 30 + (112 - 109) / 2);
      break;
    }
  // A result the file did not take is not called kept.
  ResultScreenParams failed = params(20, 112);
  failed.save_failed = true;
  std::vector<std::string> failed_side;
  for (const auto& row : rows(typing_result_screen_lines(s, sum, failed, now))) {
    EXPECT_EQ(row.find("PROGRESS KEPT"), std::string::npos) << row;
    EXPECT_EQ(row.find("Saved locally"), std::string::npos) << row;
    // Whole rows are kept here, since the checks below search for text inside them.
    failed_side.push_back(row);
  }
  auto has = [&](const std::string& text) {
    return std::any_of(failed_side.begin(), failed_side.end(),
                       [&](const std::string& row) { return row.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("RESULT NOT SAVED"));
  EXPECT_TRUE(has("Not saved · not counted"));
  // Each limit is tested alone: 111 columns is one short at 20 rows, and 19 rows is one short at a
  // width that would be ample.
  for (const auto& row : rows(typing_result_screen_lines(s, sum, params(20, 111), now)))
    EXPECT_EQ(row.find("PROGRESS KEPT"), std::string::npos);
  for (const auto& row : rows(typing_result_screen_lines(s, sum, params(19, 140), now)))
    EXPECT_EQ(row.find("PROGRESS KEPT"), std::string::npos);
}

}  // namespace
}  // namespace kelpyard::pane
