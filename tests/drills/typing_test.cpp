/*
 * Replays typing sprints at fixed instants and checks what they record, then checks how prompts
 * are fitted to a time and picked from a deck. A key adds an event holding the expected cluster
 * and its verdict, while the typed text is kept apart and can shrink again; accuracy and raw speed
 * come from the events, net speed and character statistics from the text. The demo preload builds
 * such a history from a script of keys and backspaces. Prompt selection trims or finishes deck
 * texts, scores them and passes over recently shown ones.
 */
#include "drills/typing.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "base/unicode.h"
#include "cli/cli.h"

namespace kelpyard::typing {
namespace {

using namespace std::chrono_literals;
using activity::ActivityResult;

// A fixed origin on the monotonic clock, so every instant is an offset from it.
const MonoInstant t0 = MonoInstant(std::chrono::hours(1000));
MonoInstant at(Duration d) { return t0 + d; }

// Takes the text first because most tests don't care about the id; the constructor wants the id
// first.
TypingSession session(std::string text, std::string id = "p") {
  return TypingSession(std::move(id), std::move(text), Difficulty::Medium);
}

// The first key lands on start itself, so n keys span n - 1 steps: three keys 250 ms apart end at
// 500 ms.
void type(TypingSession& s, std::u32string_view keys, MonoInstant start, Duration step) {
  for (char32_t c : keys) {
    s.handle_char_at(c, start);
    start += step;
  }
}

// ---------------------------------------------------------------- session

TEST(TypingSession, OneWrongKeyCorrectedGivesCountsAccuracyAndResult) {
  auto s = session("abc", "abc_prompt");
  s.handle_char_at(U'a', at(0ms));
  s.handle_char_at(U'x', at(200ms));
  // The backspace takes x out of the text, but its event stays. That is why the sprint ends with
  // four keypresses and one error, yet no character errors.
  s.backspace();
  s.handle_char_at(U'b', at(400ms));
  EXPECT_FALSE(s.finished());
  s.handle_char_at(U'c', at(600ms));
  ASSERT_TRUE(s.finished());

  ASSERT_EQ(s.events.size(), 4u);
  EXPECT_EQ(s.events[1].typed, "x");
  EXPECT_EQ(s.events[1].expected, "b");
  EXPECT_FALSE(s.events[1].correct);
  EXPECT_EQ(s.events[2].position, 1u);  // after the backspace the key lands on "b" again
  EXPECT_TRUE(s.events[2].correct);
  EXPECT_EQ(s.events[3].elapsed, 600ms);

  const TypingMetrics m = s.metrics(at(10s));  // a finished sprint ignores the clock
  EXPECT_EQ(m.keypresses, 4u);
  EXPECT_EQ(m.errors, 1u);
  EXPECT_EQ(m.backspaces, 1u);
  EXPECT_EQ(m.char_errors, 0u);
  // Three right keys out of four. A corrected mistake still lowers accuracy.
  EXPECT_DOUBLE_EQ(*m.accuracy, 75.0);
  EXPECT_NEAR(m.wpm, 60.0, 1e-9);      // 3 correct / 5 / 0.01 min
  EXPECT_NEAR(m.raw_wpm, 80.0, 1e-9);  // 4 keys / 5 / 0.01 min
  // The keys are 200 ms apart throughout, so the intervals have no spread and pace is full.
  EXPECT_DOUBLE_EQ(*m.pace_consistency, 100.0);
  EXPECT_DOUBLE_EQ(m.progress, 1.0);

  const ActivityResult r = s.result(true, at(10s), 1700000000);
  // Pins the field names, their order and the one-decimal figures of the JSON line. The duration
  // is 600 ms, the time of the last key, although the result is asked for at 10 s.
  EXPECT_EQ(r.to_json(),
            R"({"ts_unix":1700000000,"activity":"typing","prompt_id":"abc_prompt","prompt_text":"abc",)"
            R"("difficulty":"medium","duration_ms":600,"chars":3,"keypresses":4,"errors":1,"attempts":0,)"
            R"("score":1,"wpm":60.0,"raw_wpm":80.0,"accuracy":75.0,"backspaces":1,)"
            R"("typing_char_stats":{"correct":3,"incorrect":0,"extra":0,"missed":0},)"
            R"("pace_consistency":100.0,"completed":true,"success":true})");
}

TEST(TypingSession, FinishedSessionIgnoresFurtherKeysAndBackspace) {
  auto s = session("ok");
  type(s, U"ok", at(0ms), 100ms);
  ASSERT_TRUE(s.finished());
  // The session finished on its second key at 100 ms. A later key, a backspace and a line clear
  // must all leave the text, the events and the elapsed time as they were.
  s.handle_char_at(U'!', at(1s));
  s.backspace();
  s.clear_input();
  EXPECT_EQ(s.input(), "ok");
  EXPECT_EQ(s.events.size(), 2u);
  EXPECT_EQ(s.backspaces, 0u);
  EXPECT_EQ(s.elapsed(at(1h)), 100ms);
}

TEST(TypingSession, BackspaceOnEmptyInputDoesNotCount) {
  auto s = session("abc");
  s.backspace();
  EXPECT_EQ(s.backspaces, 0u);
  s.handle_char_at(U'a', at(0ms));
  // The first of these two backspaces removes a, the second finds nothing to remove and is not
  // counted.
  s.backspace();
  s.backspace();
  EXPECT_EQ(s.input(), "");
  EXPECT_EQ(s.backspaces, 1u);
}

TEST(TypingSession, ClearLineKeepsKeystrokesButRestartsCharStats) {
  auto s = session("abcd");
  type(s, U"abx", at(0ms), 200ms);
  s.backspace();
  // Clearing empties the text but isn't a backspace, so the count stays at 1 from the call before
  // it. The events and the start instant survive too.
  s.clear_input();
  EXPECT_EQ(s.input(), "");
  EXPECT_EQ(s.events.size(), 3u);
  EXPECT_EQ(s.backspaces, 1u);
  EXPECT_TRUE(s.started_at.has_value());
  // Accuracy and raw speed still see three keys, two of them right: 66.7 % and 3 / 5 / (1/60 min)
  // = 36. Net speed and progress read the emptied text and drop to zero.
  const auto m = s.metrics(at(1s));
  EXPECT_NEAR(*m.accuracy, 200.0 / 3.0, 1e-9);
  EXPECT_NEAR(m.raw_wpm, 3.0 / 5.0 / (1.0 / 60.0), 1e-9);
  EXPECT_EQ(m.wpm, 0.0);
  EXPECT_EQ(m.progress, 0.0);
  // Passing true counts the prompt clusters not yet reached as missed, here all four.
  EXPECT_EQ(s.char_stats(true), (TypingCharStats{0, 0, 0, 4}));
}

TEST(TypingSession, SingleKeyCountsAsOneHundredTwentyMilliseconds) {
  auto s = session("abc");
  s.handle_char_at(U'a', at(0ms));
  // No time has passed since the key, so dividing by the elapsed time would be meaningless. The
  // floor of 120 ms per key gives 1 / 5 / 0.002 min = 100.
  const auto m = s.metrics(at(0ms));
  EXPECT_NEAR(m.raw_wpm, 100.0, 1e-9);
  EXPECT_NEAR(m.wpm, 100.0, 1e-9);
}

TEST(TypingSession, PaceConsistencyNeedsThreeIntervalsWithTime) {
  struct Case {
    const char* name;
    std::vector<Duration> times;
    std::optional<double> expected;
  };
  // Three intervals are the minimum, hence four keys. Four keys at one instant have enough
  // intervals, but their mean is zero and the spread can't be divided by it, so there is no value
  // either.
  const std::vector<Case> cases = {
      {"three keys: two intervals", {0ms, 100ms, 200ms}, std::nullopt},
      {"four evenly spaced keys", {0ms, 150ms, 300ms, 450ms}, 100.0},
      {"four keys at one instant", {0ms, 0ms, 0ms, 0ms}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = session("abcdefgh");
    // Most of these keys are wrong for the prompt, which doesn't matter: pace looks at when keys
    // arrive and not at whether they match.
    for (auto d : c.times) s.handle_char_at(U'a', at(d));
    const auto pace = s.pace_consistency();
    ASSERT_EQ(pace.has_value(), c.expected.has_value()) << c.name;
    if (pace) {
      EXPECT_NEAR(*pace, *c.expected, 1e-9) << c.name;
    }
  }
}

TEST(TypingSession, PaceConsistencyFallsAsIntervalsSpread) {
  // Intervals 0.1, 0.3, 0.2: mean 0.2, population sd sqrt(0.02/3), cv = sd / mean.
  auto s = session("abcdefgh");
  for (auto d : {0ms, 100ms, 400ms, 600ms}) s.handle_char_at(U'a', at(d));
  const double cv = std::sqrt(0.02 / 3.0) / 0.2;
  // These are the first three terms of the series for atanh(cv), so tanh(x) comes back close to
  // cv. Here cv is about 0.408 and x about 0.433, which gives a pace near 59.2. The terms are
  // summed in a different order, hence the tolerance below.
  const double x = cv * cv * cv / 3.0 + cv + cv * cv * cv * cv * cv / 5.0;
  EXPECT_NEAR(*s.pace_consistency(), (1.0 - std::tanh(x)) * 100.0, 1e-9);
  EXPECT_LT(*s.pace_consistency(), 100.0);
}

TEST(TypingSession, NothingTypedHasNoAccuracyAndNoSpeed) {
  auto s = session("abc");
  const auto m = s.metrics(at(5s));
  EXPECT_FALSE(m.accuracy.has_value());
  EXPECT_EQ(m.wpm, 0.0);
  EXPECT_EQ(m.raw_wpm, 0.0);
  EXPECT_EQ(m.progress, 0.0);
  EXPECT_EQ(s.elapsed(at(5s)), Duration::zero());
  // The clock starts with the first key. Until then nothing has elapsed and even a limit of 0
  // seconds isn't reached.
  EXPECT_FALSE(s.timed_out(0, at(5s)));
}

TEST(TypingSession, EmptyPromptNeverFinishesAndIsFullyProgressed) {
  auto s = session("");
  // There are no clusters to divide by, so progress is defined as 1.0. A typed key counts as extra
  // and does not finish the sprint.
  EXPECT_EQ(s.progress(), 1.0);
  s.handle_char_at(U'a', at(0ms));
  EXPECT_FALSE(s.finished());
  EXPECT_EQ(s.progress(), 1.0);
  EXPECT_EQ(s.char_stats(true), (TypingCharStats{0, 0, 1, 0}));
}

TEST(TypingSession, KeysPastTheEndAreErrorsAndExtra) {
  auto s = session("ab");
  s.handle_char_at(U'a', at(0ms));
  s.handle_char_at(U'c', at(100ms));  // wrong at position 1: not finished
  s.handle_char_at(U'd', at(200ms));  // beyond the end
  ASSERT_EQ(s.events.size(), 3u);
  // No prompt cluster exists at position 2, so expected is absent rather than an empty string, and
  // the key counts as wrong.
  EXPECT_FALSE(s.events[2].expected.has_value());
  EXPECT_FALSE(s.events[2].correct);
  EXPECT_EQ(s.metrics(at(1s)).errors, 2u);
  // One incorrect cluster (c against b) plus one extra (d).
  EXPECT_EQ(s.metrics(at(1s)).char_errors, 2u);
  EXPECT_EQ(s.char_stats(false), (TypingCharStats{1, 1, 1, 0}));
  EXPECT_EQ(s.progress(), 1.0);  // capped
}

TEST(TypingSession, MultiCodePointGraphemeIsNeverMatchedByOneKeyButCanFinish) {
  // "é" written as e + combining acute: one grapheme of two code points.
  auto s = session("\u0065\u0301x");
  s.handle_char_at(U'e', at(0ms));
  EXPECT_FALSE(s.events[0].correct);
  EXPECT_EQ(s.events[0].expected, "\u0065\u0301");
  s.handle_char_at(U'\u0301', at(100ms));
  // The mark joins the first cluster; it was compared against the next position.
  EXPECT_EQ(s.events[1].position, 1u);
  EXPECT_EQ(s.events[1].expected, "x");
  // The typed text now equals the first prompt cluster, so the character statistics call it
  // correct although both key events were judged wrong. Passing false leaves the unreached x out
  // of missed.
  EXPECT_EQ(s.char_stats(false), (TypingCharStats{1, 0, 0, 0}));
  s.handle_char_at(U'x', at(200ms));
  // Finishing follows the text as typed, not the verdicts of the single keys, two of which were
  // wrong.
  EXPECT_TRUE(s.finished());

  // Backspace removes the whole cluster.
  auto b = session("zz");
  b.handle_char_at(U'e', at(0ms));
  b.handle_char_at(U'\u0301', at(1ms));
  b.backspace();
  EXPECT_EQ(b.input(), "");
  EXPECT_EQ(b.backspaces, 1u);
}

// The typed text's clusters are kept as it grows, so a key costs the same at
// the end of a long paste as at its start; after every key and backspace they
// must be the clusters of the text as it stands, whatever joins what.
TEST(TypingSession, TypedClustersAreTheTextsClustersAfterEveryKey) {
  constexpr char32_t kBack = U'\b';
  struct Case {
    const char* name;
    std::u32string keys;  // kBack is a backspace
  };
  const std::vector<Case> cases = {
      {"combining marks join and leave together", U"e\u0301\u0302x\u0301" + std::u32string(1, kBack) + U"y"},
      {"flags pair up two by two", U"\U0001F1EB\U0001F1F7\U0001F1E9" + std::u32string(1, kBack) + U"\U0001F1EA\U0001F1E9"},
      {"a joined family", U"\U0001F468\u200D\U0001F469\u200D\U0001F467 a\u200D"},
      {"Hangul syllable from its parts", U"\u1100\u1161\u11A8\u1100"},
      {"CR LF is one cluster", U"a\r\nb\r" + std::u32string(1, kBack) + U"\r\n"},
      {"a prepended mark takes the next letter", U"\u06001 2"},
      {"emoji modifier", U"\U0001F44D\U0001F3FD!"},
      {"plain text with backspaces", U"ab c" + std::u32string(2, kBack) + U"cd"},
  };
  for (const auto& c : cases) {
    // Half the keys, then text never typed, so the sprint never finishes.
    const std::string prompt = unicode::encode(c.keys.substr(0, c.keys.size() / 2)) + "#";
    auto s = session(prompt);
    MonoInstant t = at(0ms);
    for (size_t k = 0; k < c.keys.size(); ++k) {
      // A key is recorded at the cluster count from before it was typed, even if it then joins the
      // last cluster and leaves the count unchanged.
      const size_t before = s.typed_count();
      if (c.keys[k] == kBack) {
        s.backspace();
      } else {
        s.handle_char_at(c.keys[k], t);
        EXPECT_EQ(s.events.back().position, before) << c.name << ", key " << k;
      }
      t += 50ms;
      // Splits the whole text afresh as the reference for the clusters the session keeps up to
      // date. A key may merge with its predecessor and a backspace may undo that, so the
      // comparison runs after each step.
      const auto whole = unicode::graphemes(s.input());
      ASSERT_EQ(s.typed_count(), whole.size()) << c.name << ", key " << k;
      const auto want_prompt = unicode::graphemes(prompt);
      TypingCharStats want;
      for (size_t i = 0; i < whole.size(); ++i) {
        ASSERT_EQ(s.typed_grapheme(i), whole[i]) << c.name << ", key " << k << ", cluster " << i;
        if (i >= want_prompt.size())
          ++want.extra;
        else if (whole[i] == want_prompt[i])
          ++want.correct;
        else
          ++want.incorrect;
      }
      // The sizes are unsigned; without this guard a text longer than the prompt would wrap round
      // to a huge missed count.
      if (want_prompt.size() > whole.size()) want.missed = want_prompt.size() - whole.size();
      EXPECT_EQ(s.char_stats(true), want) << c.name << ", key " << k;
    }
  }
}

// Figures over the keys are kept as keys arrive; a demo replay starts them
// over, so a session replayed twice reads as one replayed once.
TEST(TypingSession, AReplayStartsTheKeyFiguresOver) {
  auto replayed = session("the harbour at dawn");
  replayed.preload_input_for_render_with_history("the harbour", 4s, 3, 2, at(10s));
  // Makes sure the first replay left figures behind, so that the second one has something to
  // discard.
  ASSERT_TRUE(replayed.metrics(at(10s)).accuracy.has_value());
  replayed.preload_input_for_render_with_history("the har", 2s, 1, 0, at(20s));
  auto fresh = session("the harbour at dawn");
  fresh.preload_input_for_render_with_history("the har", 2s, 1, 0, at(20s));
  const auto a = replayed.metrics(at(20s));
  const auto b = fresh.metrics(at(20s));
  EXPECT_EQ(a.errors, b.errors);
  EXPECT_EQ(a.keypresses, b.keypresses);
  EXPECT_EQ(a.accuracy, b.accuracy);
  EXPECT_EQ(a.pace_consistency, b.pace_consistency);
  // Seven clusters of "the har" alone, not added to the eleven of the earlier replay.
  EXPECT_EQ(replayed.typed_count(), 7u);
}

// The prompt's clusters are kept between calls, yet follow every way the
// prompt changes: a new prompt set, the text replaced in place, a copy changed
// on its own.
TEST(TypingSession, PromptClustersFollowThePromptText) {
  auto s = session("ab");
  EXPECT_EQ(s.prompt_graphemes(), (std::vector<std::string>{"a", "b"}));
  s.set_prompt(TypingPrompt{"q", "\u0065\u0301x", Difficulty::Easy});
  EXPECT_EQ(s.prompt_graphemes(), (std::vector<std::string>{"\u0065\u0301", "x"}));
  // x is wrong here, as the new prompt begins with an accented e. The key must be judged by the
  // prompt just set, not by the clusters of "ab".
  s.handle_char_at(U'x', at(0ms));
  EXPECT_EQ(s.events[0].expected, "\u0065\u0301");
  s.prompt_text = "xyz";
  // The text is assigned directly, with no call that could announce the change. The x typed
  // earlier is now compared with the new first cluster and counts as correct, leaving y and z
  // missed.
  EXPECT_EQ(s.char_stats(true), (TypingCharStats{1, 0, 0, 2}));
  EXPECT_DOUBLE_EQ(s.progress(), 1.0 / 3.0);
  TypingSession copy = s;
  copy.prompt_text = "x";
  // Changing the copy's text must affect neither the original's prompt nor the clusters it has
  // kept.
  EXPECT_EQ(copy.prompt_graphemes(), std::vector<std::string>{"x"});
  EXPECT_EQ(s.prompt_graphemes(), (std::vector<std::string>{"x", "y", "z"}));
}

TEST(TypingSession, PauseShiftsStartByAtMostTheElapsedTime) {
  auto s = session("abcdef");
  s.handle_char_at(U'a', at(0ms));
  // Only 2 s have elapsed, so a 5 s pause moves the start by 2 s, up to now and not beyond it.
  s.pause_for(5s, at(2s));
  EXPECT_EQ(*s.started_at, at(2s));
  EXPECT_EQ(s.elapsed(at(3s)), 1s);
  // Now 1 s has elapsed, so the 500 ms fit and the start moves by the full amount, from 2 s to 2.5
  // s.
  s.pause_for(500ms, at(3s));
  EXPECT_EQ(*s.started_at, at(2500ms));

  auto idle = session("abc");
  // No key has been typed, so there is no start to shift, and the pause must not create one.
  idle.pause_for(5s, at(2s));
  EXPECT_FALSE(idle.started_at.has_value());
}

TEST(TypingSession, TimedOutOnWholeSecondsOfUnfinishedSprint) {
  auto s = session("abc");
  s.handle_char_at(U'a', at(0ms));
  // 29.999 s counts as 29 whole seconds, which is below the limit.
  EXPECT_FALSE(s.timed_out(30, at(29999ms)));
  EXPECT_TRUE(s.timed_out(30, at(30s)));
  // The session still takes keys after the limit; a caller that wants to stop them has to ask
  // timed_out() first. These two complete the prompt, after which the sprint no longer reports a
  // timeout.
  s.handle_char_at(U'b', at(31s));
  s.handle_char_at(U'c', at(31s));
  EXPECT_FALSE(s.timed_out(30, at(40s)));  // finished
}

TEST(TypingSession, ResultOfHalfTypedSprintCountsMissed) {
  auto s = session("abcdef", "half");
  type(s, U"abd", at(0ms), 250ms);  // 500 ms, floor 360 ms
  // An unfinished sprint runs up to the instant passed in, so the duration is 1234 ms and not the
  // 500 ms of the last key. That is above the floor and is what the speeds are divided by.
  const ActivityResult r = s.result(false, at(1234ms), 42);
  EXPECT_EQ(r.duration_ms, 1234u);
  EXPECT_EQ(r.chars, 3u);
  EXPECT_EQ(r.score, 0);
  EXPECT_FALSE(r.completed);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.typing_char_stats, (TypingCharStats{2, 1, 0, 3}));
  // 2 of 3 keys, rounded to one decimal in the result; metrics() keeps the full precision.
  EXPECT_EQ(r.accuracy, 66.7);
  EXPECT_EQ(r.wpm, 19.4);      // 2 correct / 5 / (1.234 s / 60)
  EXPECT_EQ(r.raw_wpm, 29.2);  // 3 keys / 5 / (1.234 s / 60)
  // Three keys make only two intervals, one short of what pace needs.
  EXPECT_FALSE(r.pace_consistency.has_value());
  EXPECT_FALSE(r.answer_text.has_value());
}

// Once the clock is stopped (the pane stored the sprint at its time limit) the
// sprint's time and figures are those of that instant, however late they are
// read, and a pause no longer moves them.
TEST(TypingSession, StoppedClockHoldsTheFiguresOfThatInstant) {
  auto s = session("abcdef");
  type(s, U"abd", at(0ms), 250ms);
  const ActivityResult stored = s.result(false, at(2s), 1);
  s.stop_clock(at(2s));
  // Without the stop this pause would move the start and change the figures already stored.
  s.pause_for(5s, at(60s));
  s.stop_clock(at(30s));  // the first stop stands
  EXPECT_EQ(s.elapsed(at(60s)), 2s);
  // Compares the whole record, so a field that still depended on the clock would show up here.
  EXPECT_EQ(s.result(false, at(60s), 1), stored);
  EXPECT_EQ(stored.wpm, 12.0);  // 2 correct / 5 / (2 s / 60)
  // The frozen 2 s meet the limit of 2, so a stopped sprint still reads as timed out.
  EXPECT_TRUE(s.timed_out(2, at(60s)));

  // Neither a sprint not yet started nor a finished one has a clock to stop.
  auto idle = session("ab");
  idle.stop_clock(at(1s));
  EXPECT_FALSE(idle.stopped_at.has_value());
  auto done = session("ab");
  type(done, U"ab", at(0ms), 1s);
  done.stop_clock(at(5s));
  EXPECT_FALSE(done.stopped_at.has_value());
  EXPECT_EQ(done.elapsed(at(9s)), 1s);

  // A replay starts a running clock again.
  s.preload_input_for_render_with_history("ab", 1s, 0, 0, at(70s));
  EXPECT_FALSE(s.stopped_at.has_value());
  // The replay put the start at 69 s, one second before its own now, so 2 s have elapsed at 71 s.
  EXPECT_EQ(s.elapsed(at(71s)), 2s);
}

TEST(TypingSession, NeverStartedResultIsEmpty) {
  auto s = session("abc");
  // With no first key the duration stays 0 even though 5 s have gone by, and the whole prompt
  // counts as missed.
  const ActivityResult r = s.result(false, at(5s), 7);
  EXPECT_EQ(r.duration_ms, 0u);
  EXPECT_EQ(r.chars, 0u);
  EXPECT_EQ(r.keypresses, 0u);
  EXPECT_FALSE(r.accuracy.has_value());
  EXPECT_EQ(r.wpm, 0.0);
  EXPECT_EQ(r.typing_char_stats, (TypingCharStats{0, 0, 0, 3}));
}

TEST(TypingRecordJson, DifficultyAndCharStatsAcceptTheirAlternativeForms) {
  struct Case {
    std::string line;
    std::optional<Difficulty> difficulty;
    std::optional<TypingCharStats> stats;
  };
  // A difficulty may be a plain string or an object with that name as its single key and null as
  // its value. Statistics may be an array in the order correct, incorrect, extra, missed, or an
  // object whose keys come in any order; an unknown key such as x is ignored.
  const std::vector<Case> ok = {
      {R"({"ts_unix":1,"difficulty":"hard"})", Difficulty::Hard, std::nullopt},
      {R"({"ts_unix":1,"difficulty":{"medium":null}})", Difficulty::Medium, std::nullopt},
      {R"({"ts_unix":1,"difficulty":{ "easy" : null }})", Difficulty::Easy, std::nullopt},
      {R"({"ts_unix":1,"typing_char_stats":[4,3,2,1]})", std::nullopt, TypingCharStats{4, 3, 2, 1}},
      {R"({"ts_unix":1,"typing_char_stats":{"missed":1,"extra":2,"incorrect":3,"correct":4,"x":9}})", std::nullopt,
       TypingCharStats{4, 3, 2, 1}},
  };
  for (const auto& c : ok) {
    auto r = ActivityResult::from_json(c.line);
    ASSERT_TRUE(r) << c.line << ": " << r.error().message();
    EXPECT_EQ(r->difficulty, c.difficulty) << c.line;
    EXPECT_EQ(r->typing_char_stats, c.stats) << c.line;
  }
  // Variant names are case-sensitive, the object form takes exactly one key with a null value, and
  // the array needs exactly four non-negative integers. The object form of the statistics has no
  // default for a missing field.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"ts_unix":1,"difficulty":"Medium"})", "unknown variant `Medium`, expected one of `easy`, `medium`, `hard`"},
      {R"({"ts_unix":1,"difficulty":{"medium":1}})", "invalid type: integer `1`, expected unit variant"},
      {R"({"ts_unix":1,"difficulty":{"medium":null,"hard":null}})", "expected `}`"},
      {R"({"ts_unix":1,"difficulty":{"extreme":null}})", "unknown variant `extreme`"},
      {R"({"ts_unix":1,"difficulty":2})", "expected variant identifier"},
      {R"({"ts_unix":1,"typing_char_stats":[1,2,3]})", "invalid length 3, expected struct TypingCharStats"},
      {R"({"ts_unix":1,"typing_char_stats":[1,2,3,4,5]})", "invalid length 5"},
      {R"({"ts_unix":1,"typing_char_stats":[1,2,3,-4]})", "expected u64"},
      {R"({"ts_unix":1,"typing_char_stats":{"correct":1,"incorrect":2,"extra":3}})", "missing field `missed`"},
  };
  for (const auto& [line, error] : bad) {
    auto r = ActivityResult::from_json(line);
    ASSERT_FALSE(r) << line;
    // Looks for a fragment only, so the message may carry more text around it.
    EXPECT_NE(r.error().message().find(error), std::string::npos) << line << ": " << r.error().message();
  }
}

// ---------------------------------------------------------------- demo preload

TEST(SelectEvenPositions, SpreadsAndKeepsFirst) {
  const std::vector<size_t> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Entry i comes from index i * 10 / 3 rounded down: 0, 3 and 6. The first position is kept, the
  // last one need not be.
  EXPECT_EQ(select_even_positions(ten, 3), (std::vector<size_t>{0, 3, 6}));
  EXPECT_EQ(select_even_positions(ten, 20), ten);
  EXPECT_EQ(select_even_positions(ten, 0), std::vector<size_t>{});
  EXPECT_EQ(select_even_positions({}, 4), std::vector<size_t>{});
  const std::vector<size_t> dup = {5, 5, 7};
  // Repeated positions collapse, so the answer may hold fewer entries than asked for.
  EXPECT_EQ(select_even_positions(dup, 3), (std::vector<size_t>{5, 7}));
}

TEST(WrongKey, NeighbourKeysDigitsAndOthers) {
  // Upper-case letters are treated like lower-case ones, comma and full stop swap, and characters
  // without a mapping, such as a blank or an accented letter, fall back to x.
  const std::vector<std::pair<char32_t, char32_t>> cases = {
      {U'a', U's'}, {U'A', U's'}, {U'l', U's'}, {U'z', U'x'}, {U',', U'.'}, {U'.', U','},
      {U'-', U'='}, {U'0', U'7'}, {U'7', U'7'}, {U'!', U'x'}, {U'é', U'x'}, {U' ', U'x'}};
  for (auto [in, out] : cases) EXPECT_EQ(wrong_key_for(in), out) << static_cast<uint32_t>(in);
}

TEST(Preload, ScriptPlacesWrongKeysAndRetypesOnMatchingNonBlankCharacters) {
  using K = RenderInputAction::Kind;
  // Candidates: 0 (a), 2 (c); index 1 is a blank, index 3 differs from the prompt.
  const auto script = render_input_script("a cX", "a cd", 1, 1);
  // A wrong key is typed, erased and followed by the right one; a retype does the same with the
  // right key both times. Either way the text ends up as the requested input, including the X that
  // doesn't match the prompt.
  const std::vector<RenderInputAction> expected = {
      {K::Type, U's'}, {K::Backspace, 0}, {K::Type, U'a'},  // wrong key at 0
      {K::Type, U' '},                                     //
      {K::Type, U'c'}, {K::Backspace, 0}, {K::Type, U'c'},  // retype at 2
      {K::Type, U'X'}};
  EXPECT_EQ(script, expected);
}

TEST(Preload, ReplaysOverHistoryAndResetsState) {
  auto s = session("abcd");
  // Leaves an old key and a recorded result for the replay to wipe out.
  s.handle_char_at(U'q', at(0ms));
  s.result_recorded = true;
  const MonoInstant now = at(10s);
  s.preload_input_for_render_with_history("abc", 2s, 1, 0, now);
  EXPECT_EQ(s.input(), "abc");
  EXPECT_FALSE(s.result_recorded);
  // The start is placed one history span before now: 10 s - 2 s.
  EXPECT_EQ(*s.started_at, at(8s));
  EXPECT_EQ(s.backspaces, 1u);
  // Steps: s(100) bksp(45) a(100) b(100) c(100): total 445 over a 2000 ms span.
  ASSERT_EQ(s.events.size(), 4u);
  EXPECT_EQ(s.events[0].typed, "s");
  // Each step is placed at its running weight scaled to the span, in whole milliseconds: 2000 *
  // 100 / 445 = 449.
  EXPECT_EQ(s.events[0].elapsed, std::chrono::milliseconds(2000 * 100 / 445));
  // The running weight is 100 + 45 + 100 = 245, giving 1101 ms. The backspace takes up time but
  // leaves no event of its own, so this is event 1.
  EXPECT_EQ(s.events[1].elapsed, std::chrono::milliseconds(2000 * 245 / 445));
  EXPECT_EQ(s.events[3].elapsed, 2000ms);
  EXPECT_EQ(s.metrics(now).errors, 1u);
}

TEST(Preload, ShortHistorySpreadsOverWeightAndClampsToNow) {
  auto s = session("abcd");
  const MonoInstant now = at(10s);
  // The span is shorter than the total weight, so the steps keep their natural 100 ms spacing
  // instead of being squeezed. Instants that would lie after now are pulled back to it.
  s.preload_input_for_render_with_history("abcd", 150ms, 0, 0, now);  // total weight 400 ms
  ASSERT_TRUE(s.finished());
  EXPECT_EQ(s.events[0].elapsed, 100ms);
  EXPECT_EQ(s.events[1].elapsed, 150ms);  // 200 ms after the start is past now
  EXPECT_EQ(s.events[3].elapsed, 150ms);
  EXPECT_EQ(*s.finished_at, now);
}

TEST(Preload, EmptyInputLeavesSessionUnstarted) {
  auto s = session("abcd");
  s.handle_char_at(U'a', at(0ms));
  // The requested wrong keys and retypes have no characters to attach to. The earlier key is still
  // wiped, leaving the session as if nobody had typed.
  s.preload_input_for_render_with_history("", 3s, 10, 66, at(5s));
  EXPECT_FALSE(s.started_at.has_value());
  EXPECT_TRUE(s.events.empty());
  EXPECT_EQ(s.input(), "");
}

// ---------------------------------------------------------------- prompts

TEST(Prompts, BuiltInDecks) {
  ASSERT_EQ(built_in_prompts().size(), 12u);
  EXPECT_EQ(built_in_prompts().front().id, "quiet_server_room");
  EXPECT_EQ(built_in_prompts().back().difficulty, Difficulty::Hard);
  EXPECT_EQ(accuracy_deck().size(), 7u);
  EXPECT_EQ(speed_deck().size(), 7u);
  // Compares addresses: deck_prompts hands back a reference to the shared deck, not a copy. The
  // names dev and public-domain both lead to the built-in prompts, and the enum overload must
  // agree with the strings.
  EXPECT_EQ(&deck_prompts("accuracy"), &accuracy_deck());
  EXPECT_EQ(&deck_prompts("speed"), &speed_deck());
  EXPECT_EQ(&deck_prompts("dev"), &built_in_prompts());
  EXPECT_EQ(&deck_prompts("public-domain"), &built_in_prompts());
  EXPECT_EQ(&deck_prompts(cli::TypingDeckArg::Accuracy), &accuracy_deck());
  EXPECT_EQ(&deck_prompts(cli::TypingDeckArg::Speed), &speed_deck());
  EXPECT_EQ(&deck_prompts(cli::TypingDeckArg::Dev), &built_in_prompts());
  EXPECT_EQ(&deck_prompts(cli::TypingDeckArg::PublicDomain), &built_in_prompts());
}

TEST(Prompts, TargetLength) {
  // The rate is 175 characters a minute, rounded down: 10 * 175 / 60 = 29 and 30 * 175 / 60 = 87.
  EXPECT_EQ(target_chars_for_seconds(10), 29u);
  EXPECT_EQ(target_chars_for_seconds(30), 87u);
  EXPECT_EQ(target_chars_for_seconds(60), 175u);
  // The product would overflow, so it is capped at the largest value before the division by 60.
  EXPECT_EQ(target_chars_for_seconds(UINT64_MAX), UINT64_MAX / 60);
}

TEST(Prompts, FinishProseSentence) {
  // Trailing commas, colons, semicolons and dashes give way to a full stop, which goes inside a
  // closing bracket or quote. An opening bracket or quote left unclosed gets its partner, and a
  // text that already ends a sentence stays as it is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"one clear sentence", "one clear sentence."},
      {"and then,", "and then."},
      {"so far \u2014", "so far."},
      {"(hello world)", "(hello world.)"},
      {"(see note", "(see note.)"},
      {"", "."},
      {"   ", "."},
      {"she said \"stop", "she said \"stop.\""},
      {"Done!", "Done!"},
      {"\u201Cquoted words", "\u201Cquoted words.\u201D"},
      {"trailing colon: ;", "trailing colon."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(finish_prose_sentence(in), out) << in;
}

TEST(Prompts, CleanEnding) {
  // Closing quotes and brackets are looked past, so "answer!)" is clean. A full stop alone is not
  // enough: a last word such as "a" or "of" leaves the phrase hanging, and "..." has no word at
  // all.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"held a soft.", true}, {"held a.", false},   {"The end of.\u201D", false}, {"", false},
      {"...", false},         {"(THE)", false},     {"the best answer!)", true},  {"word \"A\"", false},
  };
  for (const auto& [in, clean] : cases) EXPECT_EQ(excerpt_has_clean_ending(in), clean) << in;
}

TEST(Prompts, FitQuietServerRoom) {
  const TypingPrompt& room = built_in_prompts()[0];
  const TypingPrompt ten = prompt_for_target_duration(room, 10);
  EXPECT_EQ(ten.id, "quiet_server_room__excerpt_34c");
  // The target is 29 characters. Stopping after "held a" would fit more closely but end on a weak
  // word, so the excerpt includes "soft", and with its full stop has 34 characters.
  EXPECT_EQ(ten.text, "The quiet server room held a soft.");
  EXPECT_EQ(ten.difficulty, Difficulty::Easy);
  EXPECT_EQ(prompt_for_target_duration(room, 30), room);
}

TEST(Prompts, FitEdgeCases) {
  struct Case {
    TypingPrompt in;
    uint64_t seconds;
    TypingPrompt out;
  };
  const auto M = Difficulty::Medium;
  // A prompt with the id custom is never altered. Others get the suffix only if their text
  // changes, and its number is the length of the new text, full stop included. Doubled blanks
  // inside a text are a change; blanks around it are not.
  const std::vector<Case> cases = {
      {{"custom", "a very long custom text that keeps going and going and going", M}, 1,
       {"custom", "a very long custom text that keeps going and going and going", M}},
      {{"one", "hello", M}, 30, {"one__excerpt_6c", "hello.", M}},
      {{"two", "hello world", M}, 1, {"two__excerpt_12c", "hello world.", M}},
      {{"done", "Hello there!", M}, 30, {"done", "Hello there!", M}},
      {{"blank", "   ", M}, 30, {"blank", "   ", M}},
      {{"spaces", "Good  day to you.", M}, 30, {"spaces__excerpt_16c", "Good day to you.", M}},
      {{"outer", "  Good day to you.  ", M}, 30, {"outer", "  Good day to you.  ", M}},
      // The first sentence ends before the target: cut there, never extended.
      {{"two_sentences", "Go right now. Then come back later today.", M}, 60,
       {"two_sentences__excerpt_13c", "Go right now.", M}},
      // A sentence end before three words does not count.
      {{"early", "Hi. You are here now.", M}, 60, {"early", "Hi. You are here now.", M}},
      {{"quoted", "She said \"go.\" Then left.", M}, 60, {"quoted__excerpt_14c", "She said \"go.\"", M}},
  };
  for (const auto& c : cases) EXPECT_EQ(prompt_for_target_duration(c.in, c.seconds), c.out) << c.in.id;
}

TEST(Prompts, MicroRepScore) {
  const auto M = Difficulty::Medium;
  // 30 characters against 87: -57 + 80 (3+ words) + 180 (first word) + 240 (clean end).
  EXPECT_EQ(prompt_micro_rep_score({"speed_small_steps__excerpt_30c", "small steps build steady pace.", M}, 87), 443);
  // Whole prompt of at least 70% of the target earns 160; weak first word loses 180.
  EXPECT_EQ(prompt_micro_rep_score({"w", "because it is so.", M}, 20), -3 + 80 + 240 + 160);
  // Opening quotes are skipped before the first word.
  EXPECT_EQ(prompt_micro_rep_score({"q__excerpt_1c", "\u201Cbut no.", M}, 8), 0 + 240);
  // An overlong prompt: d = 20, loses 4 * 20 - 24 more.
  EXPECT_EQ(prompt_micro_rep_score({"x__excerpt_1c", "aaaa bbbb cccc dddd eeee", M}, 4),
            -20 + 80 + 180 + 240 - (4 * 20 - 24));
}

TEST(Prompts, SpeedDeckAtThirtySecondsTiesGoToTheLaterCandidate) {
  const TypingPrompt chosen = prompt_from_deck_for_target_duration(speed_deck(), 0, 30);
  EXPECT_EQ(chosen.id, "speed_clear_focus__excerpt_30c");
  EXPECT_EQ(chosen.text, "clear focus beats rushed work.");
  for (const auto& pr : speed_deck()) {
    const TypingPrompt fitted = prompt_for_target_duration(pr, 30);
    // The suffix begins right where the original id ends. These prompts lack a full stop, so
    // fitting adds one and marks them all as excerpts.
    EXPECT_EQ(fitted.id.find("__excerpt_"), pr.id.size()) << pr.id;
    EXPECT_EQ(fitted.text, pr.text + ".");
  }
}

TEST(Prompts, DeckCandidatesWrapFromTheIndexAndStopAtNinetySix) {
  // Identical texts tie everywhere, so the last candidate in the wrapped order wins.
  std::vector<TypingPrompt> deck;
  for (int i = 0; i < 200; ++i) deck.push_back({"p" + std::to_string(i), "Steady hands type well.", Difficulty::Easy});
  // Of 200 prompts, 96 are looked at from index 150: 150 to 199 are fifty, then 0 to 45 the other
  // forty-six. Hence p45 is last and wins the tie.
  EXPECT_EQ(prompt_from_deck_for_target_duration(deck, 150, 30).id, "p45");
  EXPECT_EQ(prompt_from_deck_for_target_duration(deck, 350, 30).id, "p45");  // index wraps too
  EXPECT_EQ(prompt_from_deck_for_target_duration(deck, 0, 30).id, "p95");
}

TEST(Prompts, DeckSpecialCases) {
  // An empty deck gives a blank custom prompt instead of taking the index modulo zero.
  const TypingPrompt empty = prompt_from_deck_for_target_duration({}, 3, 30);
  EXPECT_EQ(empty, (TypingPrompt{"custom", "", Difficulty::Medium}));

  const std::vector<TypingPrompt> custom = {{"a", "alpha beta gamma.", Difficulty::Easy},
                                            {"custom", "my own words here", Difficulty::Medium}};
  // A custom prompt at the index is returned as written, without the full stop that fitting would
  // add.
  EXPECT_EQ(prompt_from_deck_for_target_duration(custom, 1, 5), custom[1]);

  const std::vector<TypingPrompt> single = {{"solo", "just me", Difficulty::Hard}};
  // Index 9 wraps to the only entry, which is still fitted: a full stop is added and the id gets
  // its suffix.
  EXPECT_EQ(prompt_from_deck_for_target_duration(single, 9, 30),
            (TypingPrompt{"solo__excerpt_8c", "just me.", Difficulty::Hard}));
}

// Reps played one after another: the index moves by one and each shown text
// is remembered, as the sidecar does.
std::vector<std::string> play_reps(std::span<const TypingPrompt> deck, uint64_t first, size_t reps,
                                   uint64_t seconds) {
  std::deque<std::string> recent;
  std::vector<std::string> shown;
  for (size_t i = 0; i < reps; ++i) {
    // A deque isn't contiguous, so the remembered texts are copied into a vector for the call. The
    // copy is taken before the new text is remembered, so it holds earlier reps only.
    const std::vector<std::string> window(recent.begin(), recent.end());
    const TypingPrompt p = prompt_from_deck_for_target_duration(deck, first + i, seconds, window);
    remember_shown_prompt(recent, p.text);
    shown.push_back(p.text);
  }
  return shown;
}

// The number in each text matters: repeats are recognised by text, so prompts that differ only in
// their ids would count as the same.
std::vector<TypingPrompt> numbered_deck(size_t n) {
  std::vector<TypingPrompt> deck;
  for (size_t i = 0; i < n; ++i)
    deck.push_back({"n" + std::to_string(i), "Steady hands type well number " + std::to_string(i) + ".",
                    Difficulty::Easy});
  return deck;
}

TEST(Prompts, NoTextRepeatsWithinTheLastRepsWhileTheDeckHasAnother) {
  struct Case {
    std::string name;
    std::vector<TypingPrompt> deck;
    uint64_t seconds;
  };
  const std::vector<Case> cases = {
      {"built-in deck", built_in_prompts(), 30},
      {"built-in deck, one minute", built_in_prompts(), 60},
      {"accuracy deck", accuracy_deck(), 30},
      {"speed deck", speed_deck(), 30},
      {"deck larger than the window", numbered_deck(1000), 30},
      {"five prompts", numbered_deck(5), 30},
      {"two prompts alternate", numbered_deck(2), 30},
  };
  for (const auto& c : cases) {
    // Any run of 21 reps (or of as many as the deck holds) shows no text twice.
    const size_t span = std::min<size_t>(kRecentPromptReps + 1, c.deck.size());
    // Sixty reps give 40 overlapping runs of 21 for a large deck. With two prompts the run length
    // is 2, which means strict alternation, and the starting index 7 also has to wrap.
    const auto shown = play_reps(c.deck, 7, 60, c.seconds);
    for (size_t i = 0; i + span <= shown.size(); ++i) {
      const std::set<std::string> distinct(shown.begin() + i, shown.begin() + i + span);
      EXPECT_EQ(distinct.size(), span) << c.name << " at rep " << i;
    }
  }
}

TEST(Prompts, RecentTextsOnlyNarrowTheFitRule) {
  // Nothing remembered: the plain best fit.
  EXPECT_EQ(prompt_from_deck_for_target_duration(built_in_prompts(), 3, 30, {}),
            prompt_from_deck_for_target_duration(built_in_prompts(), 3, 30));
  // The best fit shown last: the next best of the same window, which ranks
  // above every other candidate.
  const TypingPrompt best = prompt_from_deck_for_target_duration(built_in_prompts(), 3, 30);
  const std::vector<std::string> recent = {best.text};
  const TypingPrompt second = prompt_from_deck_for_target_duration(built_in_prompts(), 3, 30, recent);
  // The best fit is the only text remembered, so excluding it must yield another one.
  EXPECT_NE(second.text, best.text);
  const int64_t target = static_cast<int64_t>(target_chars_for_seconds(30));
  for (const auto& p : built_in_prompts()) {
    const TypingPrompt fitted = prompt_for_target_duration(p, 30);
    if (fitted.text != best.text) {
      // Checks that the runner-up really is the next best: no other fitted prompt may score
      // higher. The best text itself is left out, as it may.
      EXPECT_LE(prompt_micro_rep_score(fitted, target), prompt_micro_rep_score(second, target)) << p.id;
    }
  }
  // Every candidate shown (one text throughout): the fit rule alone decides.
  std::vector<TypingPrompt> same;
  for (int i = 0; i < 4; ++i) same.push_back({"s" + std::to_string(i), "Steady hands type well.", Difficulty::Easy});
  const std::vector<std::string> all = {"Steady hands type well."};
  // Excluding recent texts would leave no candidate, so the exclusion is dropped and the choice
  // equals the one made without any history.
  EXPECT_EQ(prompt_from_deck_for_target_duration(same, 1, 30, all), prompt_from_deck_for_target_duration(same, 1, 30));
  // Only the last twenty shown count.
  std::deque<std::string> kept;
  // Texts 0 to 24 go in and the oldest are dropped, so 5 to 24 remain, with the oldest at the
  // front.
  for (int i = 0; i < 25; ++i) remember_shown_prompt(kept, std::to_string(i));
  EXPECT_EQ(kept.size(), kRecentPromptReps);
  EXPECT_EQ(kept.front(), "5");
}

}  // namespace
}  // namespace kelpyard::typing
