/*
 * Feeds key events to a quiz session and checks the outcome returned for a key together with the
 * state it leaves behind. Time is passed in as an argument: a session starts at t0, and later
 * instants are offsets from it, so no test has to wait. Keys first move the cursor or commit a
 * choice; once a choice is committed or the limit has passed, only the next and retry keys still
 * act. The result and pause tests then read the same session state through result() and elapsed().
 */
#include "drills/quiz.h"

#include <gtest/gtest.h>

namespace kelpyard::quiz {
namespace {

using tui::KeyCode;
using tui::KeyEvent;
using namespace std::chrono_literals;

// The right answer is index 1, so 'b', '2' or Down then Enter succeeds and 'a' fails. LocalOnly is
// what makes result() report local_only.
QuizQuestion two_choice() {
  QuizQuestion q;
  q.id = "pack/q";
  q.prompt = "Pick B";
  q.choices = {"A text", "B text"};
  q.answer_index = 1;
  q.privacy = PackPrivacy::LocalOnly;
  q.difficulty = typing::Difficulty::Medium;
  return q;
}

TEST(QuizSession, CursorStopsAtEdgesButRedraws) {
  auto t0 = time::mono_now();
  QuizSession s(two_choice(), t0);
  // Up at position 0 does not wrap to the last choice, yet still asks for a redraw. Down at the
  // last choice behaves alike: j moves to 1, then Down leaves it there.
  EXPECT_EQ(s.handle_key(KeyEvent::key(KeyCode::up), 30, t0), KeyOutcome::Redraw);
  EXPECT_EQ(s.cursor, 0u);
  EXPECT_EQ(s.handle_key(KeyEvent::character('j'), 30, t0), KeyOutcome::Redraw);
  EXPECT_EQ(s.handle_key(KeyEvent::key(KeyCode::down), 30, t0), KeyOutcome::Redraw);
  EXPECT_EQ(s.cursor, 1u);
  // 'C' would be position 2, which a two-choice question lacks, so the key is refused and the
  // session stays open.
  EXPECT_EQ(s.handle_key(KeyEvent::character('C'), 30, t0), KeyOutcome::NotHandled);
  EXPECT_FALSE(s.answered());
  // Ctrl turns a letter into something other than an answer, while Shift does not.
  EXPECT_EQ(s.handle_key(KeyEvent::character('b', tui::KeyModifiers::ctrl), 30, t0), KeyOutcome::NotHandled);
  EXPECT_EQ(s.handle_key(KeyEvent::character('B', tui::KeyModifiers::shift), 30, t0), KeyOutcome::Answered);
  EXPECT_TRUE(s.answered_correctly());
}

TEST(QuizSession, AnsweredAcceptsOnlyNextAndRetry) {
  auto t0 = time::mono_now();
  QuizSession s(two_choice(), t0);
  ASSERT_EQ(s.handle_key(KeyEvent::character('1'), 30, t0), KeyOutcome::Answered);
  EXPECT_EQ(s.handle_key(KeyEvent::character('b'), 30, t0), KeyOutcome::NotHandled);
  EXPECT_EQ(s.handle_key(KeyEvent::key(KeyCode::up), 30, t0), KeyOutcome::NotHandled);
  // Retry and Next are only reported to the caller: the session stays answered, which is why n and
  // Enter still give Next after r.
  EXPECT_EQ(s.handle_key(KeyEvent::character('r'), 30, t0), KeyOutcome::Retry);
  EXPECT_EQ(s.handle_key(KeyEvent::character('n'), 30, t0), KeyOutcome::Next);
  EXPECT_EQ(s.handle_key(KeyEvent::key(KeyCode::enter), 30, t0), KeyOutcome::Next);
  EXPECT_EQ(s.attempts, 1u);
}

TEST(QuizSession, TimedOutRefusesAnswers) {
  auto t0 = time::mono_now();
  QuizSession s(two_choice(), t0);
  // 31 s have passed against the limit of 30 passed to handle_key.
  auto later = t0 + 31s;
  EXPECT_EQ(s.handle_key(KeyEvent::character('a'), 30, later), KeyOutcome::NotHandled);
  EXPECT_EQ(s.handle_key(KeyEvent::key(KeyCode::enter), 30, later), KeyOutcome::Next);
  EXPECT_EQ(s.handle_key(KeyEvent::character('R'), 30, later), KeyOutcome::Retry);
}

TEST(QuizSession, ResultsForUntouchedWrongAndRight) {
  auto t0 = time::mono_now();
  QuizSession s(two_choice(), t0);
  // An unanswered question counts as one error but not as completed, and has no answer text.
  auto r = s.result(t0 + 1500ms, 1700000000);
  EXPECT_EQ(r.errors, 1u);
  EXPECT_EQ(r.score, 0);
  EXPECT_FALSE(r.completed);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.attempts, 0u);
  EXPECT_FALSE(r.answer_text);
  EXPECT_TRUE(r.local_only);
  EXPECT_EQ(r.duration_ms, 1500u);
  EXPECT_EQ(r.prompt_id, "pack/q");

  s.handle_key(KeyEvent::character('a'), 30, t0);
  r = s.result(t0, 1);
  EXPECT_EQ(r.errors, 1u);
  EXPECT_TRUE(r.completed);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.answer_text, "A text");

  QuizSession right(two_choice(), t0);
  // Down moves the highlight from 0 to 1, the right answer, and Enter commits it.
  right.handle_key(KeyEvent::key(KeyCode::down), 30, t0);
  right.handle_key(KeyEvent::key(KeyCode::enter), 30, t0);
  r = right.result(t0, 1);
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.score, 1);
  EXPECT_EQ(r.errors, 0u);
}

// Every answer key commits its position; Space and Enter commit the highlight.
TEST(QuizSession, AnswerKeysPickTheirPositions) {
  QuizQuestion four = two_choice();
  four.choices = {"w", "x", "y", "z"};
  const std::pair<KeyEvent, size_t> cases[] = {
      {KeyEvent::character('a'), 0}, {KeyEvent::character('A'), 0}, {KeyEvent::character('1'), 0},
      {KeyEvent::character('b'), 1}, {KeyEvent::character('2'), 1}, {KeyEvent::character('c'), 2},
      {KeyEvent::character('3'), 2}, {KeyEvent::character('D'), 3}, {KeyEvent::character('4'), 3},
      {KeyEvent::character(' '), 2}, {KeyEvent::key(KeyCode::enter), 2},
  };
  auto t0 = time::mono_now();
  for (const auto& [key, want] : cases) {
    QuizSession s(four, t0);
    // Starting at 2 shows both rules: Space and Enter keep 2, while a letter or digit drags the
    // cursor to its own position.
    s.cursor = 2;
    ASSERT_EQ(s.handle_key(key, 30, t0), KeyOutcome::Answered);
    EXPECT_EQ(s.chosen, want);
    EXPECT_EQ(s.cursor, want);
    EXPECT_EQ(s.attempts, 1u);
  }
  QuizQuestion none = two_choice();
  none.choices.clear();
  QuizSession empty(none, t0);
  // With no choices there is nothing to commit, so Enter only redraws.
  EXPECT_EQ(empty.handle_key(KeyEvent::key(KeyCode::enter), 30, t0), KeyOutcome::Redraw);
  EXPECT_FALSE(empty.answered());
  EXPECT_EQ(empty.handle_key(KeyEvent::character('a'), 30, t0), KeyOutcome::NotHandled);
}

TEST(QuizSession, PauseNeverRunsClockBackwards) {
  auto t0 = time::mono_now();
  QuizSession s(two_choice(), t0);
  auto now = t0 + 5s;
  // The pause is longer than the 5 s elapsed; the start moves no further than now, giving zero and
  // not a negative time.
  s.pause_for(60s, now);
  EXPECT_EQ(s.elapsed(now), 0ns);
  QuizSession done(two_choice(), t0);
  done.handle_key(KeyEvent::character('a'), 30, t0);
  // An answered session ignores the pause; otherwise 5 s would shrink to 2 s.
  done.pause_for(3s, now);
  EXPECT_EQ(done.elapsed(now), 5s);
}

}  // namespace
}  // namespace kelpyard::quiz
