// The capture readers of the self-test driver, fed small sample screens.
#include "e2e/predicates.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelpyard::e2e {
namespace {

using poker::PokerDecisionGrade;

// One sample screen with the answer the predicate should give; name only labels the row in a
// failure message.
struct Case {
  const char* name;
  std::string capture;
  bool expected;
};

// Takes a plain function pointer, so one table can serve each predicate of this signature. EXPECT
// rather than ASSERT lets the remaining rows run after a mismatch.
void check_all(const std::vector<Case>& cases, bool (*predicate)(std::string_view)) {
  for (const Case& c : cases) EXPECT_EQ(predicate(c.capture), c.expected) << c.name << "\n" << c.capture;
}

// The sprint title is needed but not enough: a start hint, a typing hint with its Backspace part,
// or speed and accuracy with a sign of progress must join it. Completed or a recommendation
// overrules them, so a finished or merely proposed sprint is not taken as ready. Letter case is
// ignored.
TEST(TypingPredicates, TypingReady) {
  check_all(
      {
          {"waiting sprint", "KelpYard | Typing Sprint\nabc\ntimer starts on your first key\n", true},
          {"typing hint", "TYPING SPRINT\nKeep typing  Backspace fixes\n", true},
          {"ctrl-u hint", "typing sprint\ntype to start | Ctrl-U clear\n", true},
          {"metrics", "Typing Sprint  12 WPM  100% accuracy  33% complete\n", true},
          {"metrics with keep typing", "typing sprint 12 wpm 100% accuracy keep typing\n", true},
          {"metrics without progress", "typing sprint 12 wpm 100% accuracy\n", false},
          {"hint without fix", "typing sprint\nkeep typing\n", false},
          {"no sprint", "timer starts on your first key\n", false},
          {"result", "Typing Sprint Completed\ntimer starts on your first key\n", false},
          {"recommendation", "Recommended drill: Typing Sprint\ntimer starts on your first key\n", false},
      },
      tmux_capture_shows_typing_ready);
}

// A result needs its figures as well as the title, which is why the second screen is refused
// although it says Completed.
TEST(TypingPredicates, TypingResultAndCredibility) {
  std::string result = "Typing Sprint  Completed\n100% accuracy  62 WPM  +4 XP\nEnter next | R retry\n";
  EXPECT_TRUE(tmux_capture_shows_typing_result(result));
  EXPECT_FALSE(tmux_capture_shows_typing_result("Typing Sprint Completed XP Enter next\n"));

  struct Credible {
    std::string accuracy, wpm;
    bool expected;
  };
  // The accepted speeds run from 45 to 80 inclusive, with 44 and 81 just outside, and accuracy
  // must be exactly 100%. At 60 WPM, 99% is already too low.
  for (const Credible& c : std::vector<Credible>{{"100%", "44", false},
                                                 {"100%", "45", true},
                                                 {"100%", "80", true},
                                                 {"100%", "81", false},
                                                 {"99%", "60", false}}) {
    std::string capture = "Typing Sprint Completed\n" + c.accuracy + " accuracy " + c.wpm +
                          " WPM\n+3 XP  Enter next | R retry\n";
    EXPECT_EQ(commercial_proof_typing_result_is_credible(capture), c.expected) << capture;
  }
  // Good figures alone do not count without the rest of the result screen.
  EXPECT_FALSE(commercial_proof_typing_result_is_credible("100% accuracy 60 WPM\n"));
}

// One miss, shown as 50% accuracy, is enough to refuse the screen, and so is a sprint still at 0%
// that waits for its first key.
TEST(TypingPredicates, ActiveTyping) {
  check_all(
      {
          {"typed correctly", "Typing Sprint\n20 WPM  100% accuracy  33% complete\nkeep typing  backspace\n", true},
          {"a miss", "Typing Sprint\n20 WPM  50% accuracy  33% complete\nkeep typing  backspace\n", false},
          {"not started", "Typing Sprint\n0 WPM  100% accuracy  0% complete\ntimer starts on your first key\n", false},
      },
      tmux_capture_shows_active_typing);
}

// The heading matches in either case, but the word Completed is compared with its capital letter.
// That is why "last drill completed" may stand beside a recommendation while a finished drill's
// "Completed" rules it out.
TEST(RecommendationPredicates, Recommendation) {
  check_all(
      {
          {"fresh", "Recommended drill\nTyping Sprint\n", true},
          {"capitals with lower-case completed", "RECOMMENDED DRILL\nlast drill completed\n", true},
          {"after a finished drill", "recommended drill\nCompleted\n", false},
          {"no recommendation", "Typing Sprint\n", false},
      },
      tmux_capture_shows_recommendation);
  // The Logic line must carry the middle dot U+00B7; an ordinary full stop in its place does not
  // match.
  check_all(
      {
          {"chess", "Recommended drill\nChess Tactics\nLogic \u00b7 ~2 min\nEnter start\n", true},
          {"no logic line", "Recommended drill\nChess Tactics\n", false},
          {"plain dot", "Recommended drill\nChess Tactics\nLogic . ~2 min\n", false},
          {"finished", "Recommended drill\nChess Tactics\nLogic \u00b7 ~2\nCompleted\n", false},
      },
      recommendation_capture_is_chess);
}

// Several unrelated signs count as completion, each sufficient alone. Weaker ones need a partner:
// BEST ACTION wants REVIEW or CORRECT, and the streak line counts only with the plus sign before
// its XP.
TEST(CompletionPredicates, Completion) {
  check_all(
      {
          {"enter/n", "Enter/n next\n", true},
          {"enter next", "Enter next rep\n", true},
          {"clean run", "clean run\n", true},
          {"correct result", "Result: Correct\n", true},
          {"best action review", "BEST ACTION: Call\nREVIEW\n", true},
          {"best action correct", "BEST ACTION: Fold  CORRECT\n", true},
          {"best action alone", "BEST ACTION: Fold\n", false},
          {"mate", "Mate found | Qh4#\n", true},
          {"xp streak", "+5 XP | streak 3\n", true},
          {"plus alone", "+5\n", false},
          {"xp streak alone", "5 XP | streak 3\n", false},
      },
      tmux_capture_shows_completion);
}

// Both hints must share one line. A verdict overrules them, because an answered quiz can still
// show the hint line.
TEST(QuizPredicates, QuizReady) {
  check_all(
      {
          {"one line", "Choose the answer.\nA  correct\nB  wrong\nA-B answer | Enter submit\n", true},
          {"different lines", "A-B answer\nEnter submit\n", false},
          {"answered right", "A-B answer | Enter submit\n\u2713 Correct\n", false},
          {"answered wrong", "A-B answer | Enter submit\n\u00d7 Not quite\n", false},
      },
      tmux_capture_shows_quiz_ready);
}

// The number is the word directly before the label, with percent signs stripped from its end, so
// "100%%" gives 100. If that word is no number the search goes on to the next label: "abc accuracy
// 97 accuracy" gives 97. A sign of minus or a value beyond 64 bits gives nothing, while a leading
// plus is accepted.
TEST(MetricBeforeLabel, Table) {
  struct M {
    std::string text, label;
    std::optional<uint64_t> expected;
  };
  for (const M& m : std::vector<M>{
           {"100% accuracy", "accuracy", 100},
           {"100%% accuracy", "accuracy", 100},
           {"-5 accuracy", "accuracy", std::nullopt},
           {"accuracy", "accuracy", std::nullopt},
           {"abc accuracy 97 accuracy", "accuracy", 97},
           {"62 WPM", "wpm", 62},
           {"  +7\tAccuracy", "accuracy", 7},
           {"99999999999999999999 WPM", "WPM", std::nullopt},
           {"12 wpm", "complete", std::nullopt},
       })
    EXPECT_EQ(metric_before_label(m.text, m.label), m.expected) << m.text;
}

// Spot has to be a word of its own, so "spots" and "Spotlight" do not count. From 12/40 the part
// before the slash is taken. A number too large for 64 bits is passed over and a later spot can
// still supply the answer.
TEST(PokerReaders, SpotNumber) {
  struct S {
    std::string capture;
    std::optional<uint64_t> expected;
  };
  for (const S& s : std::vector<S>{
           {"Spot #7\n", 7},
           {"spot: 7\n", 7},
           {"SPOT: 12\n", 12},
           {"Spot 12/40\n", 12},
           {"spots 5\n", std::nullopt},
           {"Spotlight\nSpot 3\n", 3},
           {"Spot 99999999999999999999 then spot 4\n", 4},
           {"no number here\n", std::nullopt},
       })
    EXPECT_EQ(poker_spot_number(s.capture), s.expected) << s.capture;
}

// The fraction must follow the capitalised word Time directly; "Time left: 1/2" is passed over and
// the next line gives 4 and 9. Blanks around the slash and a trailing s are tolerated, and zero
// seconds remaining is a valid reading.
TEST(PokerReaders, TimerState) {
  struct T {
    std::string capture;
    std::optional<PokerTimerState> expected;
  };
  for (const T& t : std::vector<T>{
           {"Time 0/2\n", PokerTimerState{0, 2}},
           {"Time 12/30\n", PokerTimerState{12, 30}},
           {"Time 12 / 30s\n", PokerTimerState{12, 30}},
           {"Time 7/30 left\n", PokerTimerState{7, 30}},
           {"Time 5/\n", std::nullopt},
           {"time 5/30\n", std::nullopt},
           {"Time left: 12/30\n", std::nullopt},
           {"Time left: 1/2\nTime 4/9s\n", PokerTimerState{4, 9}},
       })
    EXPECT_EQ(poker_timer_state(t.capture), t.expected) << t.capture;
  EXPECT_EQ(debug_string(PokerTimerState{3, 30}),
            "PokerTimerState { remaining_seconds: 3, limit_seconds: 30 }");
}

// No single sign proves a review; they count in combinations such as grade with selected action,
// or regret with result. The next hint needs the retry hint beside it.
TEST(PokerReaders, Review) {
  check_all(
      {
          {"grade alone", "Quality: optimal\n", false},
          {"grade and selected", "Quality: optimal\nSelected: Call\n", true},
          {"result and next", "Result: Incorrect\nEnter next | r retry\n", true},
          {"next without retry", "Result: Incorrect\nEnter/n next\n", false},
          {"regret and result", "regret 4\nResult: Correct\n", true},
      },
      poker_capture_shows_review);
  // The expiry text alone is not enough; the way on to the next spot must be offered too.
  check_all(
      {
          {"locked", "Time expired; answers locked\nr retry | n next\n", true},
          {"no next", "Time expired; answers locked\nr retry\n", false},
      },
      poker_timeout_capture_is_locked);
}

// A grade matches after a quality prefix or when a colon follows it, with blank or underscore
// between its words. The bare word "acceptable" has neither and is refused. There is no word
// boundary before the label, so "suboptimal:" counts for optimal.
TEST(PokerReaders, MatchesGrade) {
  struct G {
    std::string capture;
    PokerDecisionGrade grade;
    bool expected;
  };
  for (const G& g : std::vector<G>{
           {"Quality: major mistake\n", PokerDecisionGrade::major_mistake, true},
           {"q:major_mistake\n", PokerDecisionGrade::major_mistake, true},
           {"Major mistake: calls too wide\n", PokerDecisionGrade::major_mistake, true},
           {"Quality: optimal\n", PokerDecisionGrade::major_mistake, false},
           {"suboptimal: yes\n", PokerDecisionGrade::optimal, true},
           {"Quality: Acceptable\n", PokerDecisionGrade::acceptable, true},
           {"acceptable\n", PokerDecisionGrade::acceptable, false},
       })
    EXPECT_EQ(poker_capture_matches_grade(g.capture, g.grade), g.expected) << g.capture;
  EXPECT_EQ(poker_grade_label(PokerDecisionGrade::major_mistake), "major mistake");
  EXPECT_EQ(poker_grade_debug_name(PokerDecisionGrade::major_mistake), "MajorMistake");
}

// The fields are label, column, row and key, with one-based positions that point at the label, not
// its key letter. In the second row the symbol fills columns 1 and 2, C stands in 4 and Call
// begins in 7. The label comes back in its fixed spelling, so "fold" gives Fold.
TEST(PokerReaders, ActionClickTarget) {
  struct A {
    std::string capture;
    std::optional<PokerClickTarget> expected;
  };
  for (const A& a : std::vector<A>{
           {"  A  All-in   R  Raise\n", PokerClickTarget{"All-in", 6, 1, "a"}},
           {"\u25a3 C  Call\n", PokerClickTarget{"Call", 7, 1, "c"}},
           {"\U0001F525 x C  Call\n", PokerClickTarget{"Call", 9, 1, "c"}},
           {"\n\nC  Check\n\n\n\n\n\n[C  Call]\n", PokerClickTarget{"Call", 5, 9, "c"}},
           {"f  fold\n", PokerClickTarget{"Fold", 4, 1, "f"}},
           {"no buttons\n", std::nullopt},
       })
    EXPECT_EQ(poker_action_click_target(a.capture), a.expected) << a.capture;
}

TEST(TextHelpers, DebugQuote) {
  EXPECT_EQ(debug_quote("Mate found | n next"), "\"Mate found | n next\"");
  EXPECT_EQ(debug_quote("a\"b\\c\nd\te"), "\"a\\\"b\\\\c\\nd\\te\"");
  EXPECT_EQ(debug_quote("\u2713 \x1b"), "\"\u2713 \\u{1b}\"");
}

}  // namespace
}  // namespace kelpyard::e2e
