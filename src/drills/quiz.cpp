/*
 * Runs one attempt at a question: keeps its time, turns keys into cursor moves or an answer, and
 * produces the result record. handle_key and result both measure from shown_at through elapsed,
 * and pause_for shifts that start, so a pause counts towards neither the time limit nor the
 * recorded duration. Next and retry are only reported; the caller has to act on them.
 */
#include "drills/quiz.h"

#include <algorithm>

namespace kelpyard::quiz {

std::chrono::nanoseconds QuizSession::elapsed(time::MonoInstant now) const {
  if (now <= shown_at) return std::chrono::nanoseconds(0);
  return now - shown_at;
}

void QuizSession::pause_for(std::chrono::nanoseconds paused, time::MonoInstant now) {
  if (answered() || paused <= std::chrono::nanoseconds(0)) return;
  // Capped so the start never passes `now`: a 10 s pause reported 4 s after showing shifts it by 4
  // s.
  auto shift = std::min(paused, elapsed(now));
  // Tested by subtraction because the addition itself could overflow.
  if (shown_at > time::MonoInstant::max() - shift) return;
  shown_at += shift;
}

KeyOutcome QuizSession::handle_key(const tui::KeyEvent& key, uint64_t time_limit_seconds, time::MonoInstant now) {
  using tui::KeyCode;
  const bool enter = key.code == KeyCode::enter;
  // Shift is allowed so that capitals count as plain keys.
  const bool plain = (key.modifiers.bits() & ~tui::KeyModifiers::shift.bits()) == 0;
  auto is = [&](char32_t a, char32_t b) { return key.is_char(a) || key.is_char(b); };

  if (answered()) {
    if (enter || is('n', 'N')) return KeyOutcome::Next;
    if (!plain) return KeyOutcome::NotHandled;
    if (is('r', 'R')) return KeyOutcome::Retry;
    return KeyOutcome::NotHandled;
  }
  // Whole seconds, rounded down: with a limit of 30, 29.9 s is still open and 30.0 s has timed
  // out.
  const uint64_t secs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed(now)).count());
  if (secs >= time_limit_seconds) {
    if (enter || is('n', 'N')) return KeyOutcome::Next;
    if (is('r', 'R')) return KeyOutcome::Retry;
    return KeyOutcome::NotHandled;
  }
  if (!plain) return KeyOutcome::NotHandled;
  const size_t n = question.choices.size();
  const size_t last = n == 0 ? 0 : n - 1;
  if (key.code == KeyCode::up || is('k', 'K')) {
    cursor = std::min(last, cursor == 0 ? 0 : cursor - 1);
    return KeyOutcome::Redraw;
  }
  if (key.code == KeyCode::down || is('j', 'J')) {
    cursor = std::min(last, cursor + 1);
    return KeyOutcome::Redraw;
  }
  auto commit = [&](size_t pos) {
    cursor = pos;
    chosen = pos;
    attempts += 1;
    return KeyOutcome::Answered;
  };
  if (enter || key.is_char(' ')) {
    if (n == 0) return KeyOutcome::Redraw;
    return commit(std::min(cursor, last));
  }
  if (key.code == KeyCode::character) {
    int pos = -1;
    switch (key.ch) {
      case 'a': case 'A': case '1': pos = 0; break;
      case 'b': case 'B': case '2': pos = 1; break;
      case 'c': case 'C': case '3': pos = 2; break;
      case 'd': case 'D': case '4': pos = 3; break;
      default: break;
    }
    // A letter beyond the choices, such as 'd' with three, is not handled.
    if (pos >= 0 && static_cast<size_t>(pos) < n) return commit(static_cast<size_t>(pos));
  }
  return KeyOutcome::NotHandled;
}

activity::ActivityResult QuizSession::result(time::MonoInstant now, uint64_t ts_unix) const {
  activity::ActivityResult r;
  r.ts_unix = ts_unix;
  r.activity = activity::ActivityKind::Quiz;
  r.prompt_id = question.id;
  r.prompt_text = question.prompt;
  if (chosen && *chosen < question.choices.size()) r.answer_text = question.choices[*chosen];
  r.difficulty = question.difficulty;
  r.local_only = question.privacy == PackPrivacy::LocalOnly;
  auto ns = elapsed(now).count();
  // Seconds and remainder are converted separately: 1234567890 ns gives 1000 + 234 = 1234 ms.
  r.duration_ms = static_cast<unsigned __int128>(ns / 1000000000) * 1000 + static_cast<unsigned __int128>((ns % 1000000000) / 1000000);
  const bool correct = answered_correctly();
  // An unanswered attempt also counts one error; `completed` tells it from a wrong answer.
  r.errors = correct ? 0 : 1;
  r.attempts = attempts;
  r.score = correct ? 1 : 0;
  r.completed = answered();
  r.success = correct;
  return r;
}

}  // namespace kelpyard::quiz
