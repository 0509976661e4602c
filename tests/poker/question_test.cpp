/*
 * Checks how a poker spot becomes a quiz question and how an answer to it is scored. The question
 * tests take a fixture spot, change a few fields, run the strategy for one mode and hand both to
 * the question builder, then compare prompts, methods, options and feedback word for word. The
 * evaluation tests start a step later, from generated drills that already hold a strategy and a
 * question. The occurrence number varies what is built from the same input: it rotates numeric
 * options and picks the board trait asked about.
 */
#include "poker/question.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "poker/drill.h"
#include "support/poker_fixtures.h"
#include "poker/strategy.h"
#include "poker/table.h"

namespace kelpyard::poker {
namespace {

// Unwraps a result that has to succeed. An error is thrown as an exception, which ends the running
// test with the error text instead of reading an empty result.
template <typename T>
T must(Result<T> r) {
  if (!r) throw std::runtime_error(r.error().to_string());
  return std::move(*r);
}

using testing::cards;
using A = PokerAction;

// Runs the strategy first and builds the question from its decision, with the same spot and mode
// in both calls so that the two agree. A failure in either step throws, so tests that expect an
// error call question_for_mode directly.
PokerQuestion question(PokerMode mode, uint64_t occurrence, const PokerSpot& spot) {
  return must(question_for_mode(mode, occurrence, spot, must(strategy_decision_for_mode(spot, mode))));
}

TEST(PokerQuestion, PotOddsPercentages) {
  struct Case {
    uint32_t pot;
    uint32_t call;
    uint8_t pct;
  };
  // The share is call / (pot + call), rounded to the nearest whole percent with halves going up.
  // For pot 7 and call 2 it is 2 / 9 = 22.2, so 22; for 199 and 1 it is exactly 0.5, so 1. An
  // empty pot gives 100.
  for (const Case& c : std::vector<Case>{
           {30, 10, 25}, {7, 2, 22}, {199, 1, 1}, {100, 50, 33}, {50, 50, 50}, {10, 1, 9}, {0, 5, 100}}) {
    EXPECT_EQ(required_equity_percent(c.pot, c.call), c.pct) << c.pot << "/" << c.call;
  }
  // With nothing to call no equity is needed, whatever the pot holds.
  EXPECT_EQ(required_equity_percent(30, 0), 0);

  PokerSpot s = testing::flop_spot();
  s.pot = 30;
  s.amount_to_call = 10;
  PokerQuestion q = question(PokerMode::pot_odds, 0, s);
  EXPECT_EQ(q.prompt, "Pot odds | Pot 30, call 10. Required equity to nearest whole percent?");
  EXPECT_EQ(q.method, "required equity = call / (pot + call), rounded to a whole percent");
  EXPECT_EQ(q.feedback, "10 / (30 + 10) = 25% required equity");
  EXPECT_EQ(q.expected_answer, PokerAnswer::percent(25));
  EXPECT_EQ(q.exercise.kind, PokerExercise::Kind::pot_odds);
}

// The arguments are the right answer, the largest allowed value, the step, the occurrence and
// whether to print a percent sign. Before rotation the right answer comes first, then its
// neighbours by distance, the lower one before the higher: 23, 18, 28, 13. Occurrence 2 rotates
// that list left by two, which gives 28, 13, 23, 18.
TEST(PokerQuestion, NumericOptionsSortAndRotate) {
  auto labels = [](const std::vector<PokerShortcutOption>& options) {
    std::vector<std::string> out;
    for (const auto& o : options) out.push_back(std::string(1, o.shortcut) + " " + o.label);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(labels(must(numeric_shortcut_options(23, 100, 5, 2, true))),
            (V{"1 28%", "2 13%", "3 23%", "4 18%"}));
  // Near an edge, values outside the range are left out and the other side fills the gap: 2 - 5 is
  // negative, so the choices run upward as 2, 7, 12, 17.
  EXPECT_EQ(labels(must(numeric_shortcut_options(2, 100, 5, 0, true))),
            (V{"1 2%", "2 7%", "3 12%", "4 17%"}));
  EXPECT_EQ(labels(must(numeric_shortcut_options(100, 100, 5, 0, true))),
            (V{"1 100%", "2 95%", "3 90%", "4 85%"}));
  EXPECT_EQ(labels(must(numeric_shortcut_options(0, 47, 1, 0, false))), (V{"1 0", "2 1", "3 2", "4 3"}));
  EXPECT_EQ(labels(must(numeric_shortcut_options(9, 47, 1, 0, false))), (V{"1 9", "2 8", "3 10", "4 7"}));
  // Between 0 and 10 in steps of 5, the answer 9 has just one neighbour, 4, since 14 and -1 are
  // out of range. Two choices are too few, so an error comes back instead of a short list.
  EXPECT_EQ(numeric_shortcut_options(9, 10, 5, 0, false).error().message(),
            "numeric poker question needs four answers");

  // The right answer sits under 1, 4, 3, 2 for occurrences 0..3, then again 1.
  const char expected_key[] = {'1', '4', '3', '2', '1'};
  for (uint64_t o = 0; o < 5; ++o) {
    auto options = must(numeric_shortcut_options(23, 100, 5, o, true));
    for (const auto& opt : options) {
      if (opt.answer == PokerAnswer::percent(23)) {
        EXPECT_EQ(opt.shortcut, expected_key[o]) << o;
      }
    }
  }
}

TEST(PokerQuestion, BoardTextureQuestion) {
  PokerSpot s = testing::flop_spot();
  // Three clubs make the board monotone, so the question about exactly two suits has the answer
  // no, and the monotone question further down has the answer yes on the same spot.
  s.board = cards("Ac 2c 3c");
  s.hero_hole_cards = testing::hole("Kh", "Qh");
  // Occurrence 2 asks about two_tone.
  PokerQuestion q = question(PokerMode::board_texture, 2, s);
  EXPECT_EQ(q.prompt, "Board texture | Is Ac 2c 3c exactly two-suit?");
  EXPECT_EQ(q.method, "exactly two suits appear on the board");
  EXPECT_EQ(q.expected_answer, PokerAnswer::yes_no(false));
  // The method text states the rule for the trait, not a finding about this board, so it reads the
  // same after "is absent" as it would after "is present".
  EXPECT_EQ(q.feedback, "exactly two-suit is absent: exactly two suits appear on the board");
  ASSERT_EQ(q.options.size(), 2u);
  EXPECT_EQ(q.options[0], (PokerShortcutOption{'1', "Yes", PokerAnswer::yes_no(true)}));
  EXPECT_EQ(q.options[1], (PokerShortcutOption{'2', "No", PokerAnswer::yes_no(false)}));
  EXPECT_EQ(q.exercise, PokerExercise::board_texture(PokerBoardTrait::two_tone));

  PokerQuestion monotone = question(PokerMode::board_texture, 1, s);
  EXPECT_EQ(monotone.expected_answer, PokerAnswer::yes_no(true));
  EXPECT_EQ(monotone.feedback, "monotone is present: every board card has the same suit");
}

TEST(PokerQuestion, RangeReadBuckets) {
  struct Case {
    double vpip;
    uint16_t bp;
    PokerRangeBucket bucket;
    const char* text;
  };
  // The rows sit on both sides of the bucket edges: 22.99% is still tight, 23.00% is already
  // medium, and 40.00% is already wide. The exercise keeps the value in hundredths of a percent,
  // so 0.305 becomes 3050 and prints as 30.50.
  for (const Case& c : std::vector<Case>{{0.23, 2300, PokerRangeBucket::medium, "23.00"},
                                         {0.2299, 2299, PokerRangeBucket::tight, "22.99"},
                                         {0.40, 4000, PokerRangeBucket::wide, "40.00"},
                                         {0.305, 3050, PokerRangeBucket::medium, "30.50"},
                                         {0.05, 500, PokerRangeBucket::tight, "5.00"}}) {
    PokerSpot s = testing::preflop_spot();
    s.villain.tendencies.vpip = c.vpip;
    // A pfr of zero cannot exceed any vpip in the table, not even the smallest, 0.05.
    s.villain.tendencies.pfr = 0.0;
    PokerQuestion q = question(PokerMode::range_read, 0, s);
    EXPECT_EQ(q.exercise, PokerExercise::range_read(c.bp)) << c.vpip;
    EXPECT_EQ(q.expected_answer, PokerAnswer::range_bucket(c.bucket)) << c.vpip;
    EXPECT_EQ(q.prompt, std::string("Range read | Villain VPIP ") + c.text +
                            "%. Choose the pre-action range-width bucket.");
    EXPECT_EQ(q.feedback, std::string("VPIP ") + c.text + "% maps to " +
                              std::string(display(c.bucket)) +
                              "; this is a width prior, not a combo range");
  }
}

TEST(PokerQuestion, OutsQuestion) {
  PokerSpot s = testing::flop_spot();  // AhKh on 2h 3h 4s: combo draw
  PokerQuestion q = question(PokerMode::outs, 0, s);
  ASSERT_EQ(q.exercise.kind, PokerExercise::Kind::outs);
  EXPECT_EQ(q.exercise.draw, PokerDrawKind::combo);
  // The count is read from the exercise instead of being written out, so the answer and the
  // feedback are checked against the card list they have to match.
  const auto n = static_cast<uint8_t>(q.exercise.clean_cards.size());
  EXPECT_GT(n, 0);
  EXPECT_EQ(q.expected_answer, PokerAnswer::count(n));
  EXPECT_EQ(q.prompt,
            "Outs | combo draw on Flop. How many visible-card clean category-upgrade outs?");
  EXPECT_TRUE(q.feedback.starts_with(std::to_string(n) + " visible-card clean outs ("));
  EXPECT_TRUE(q.feedback.ends_with("); opponent ranges and redraws are not modeled"));

  PokerSpot no_draw = testing::flop_spot();
  no_draw.hero_hole_cards = testing::hole("Kc", "Qd");
  no_draw.board = cards("2h 7s 7d");
  // The strategy still has to succeed on this spot, hence must around it; it is the question
  // builder that refuses, because king-queen on 2-7-7 has no draw to count outs for.
  EXPECT_EQ(question_for_mode(PokerMode::outs, 0, no_draw,
                              must(strategy_decision_for_mode(no_draw, PokerMode::outs)))
                .error()
                .message(),
            "outs mode requires a declared draw with clean next-card outs");
}

TEST(PokerQuestion, DecisionQuestions) {
  PokerSpot s = testing::preflop_spot();
  PokerQuestion exploit = question(PokerMode::exploit_decision, 0, s);
  EXPECT_EQ(exploit.prompt, "Exploit decision | BTN AKo | facing CO open | Tara TAG");
  EXPECT_EQ(exploit.method, "training heuristic with profile-adjusted response utility");
  std::vector<std::string> options;
  for (const auto& o : exploit.options) options.push_back(std::string(1, o.shortcut) + " " + o.label);
  // Each action has its own letter. The call label shows the chips to add, while raise and all-in
  // show the total to reach.
  EXPECT_EQ(options, (std::vector<std::string>{"f Fold", "c Call 12", "r Raise to 36",
                                               "a All-in to 480"}));

  PokerQuestion preflop = question(PokerMode::preflop_decision, 0, s);
  EXPECT_EQ(preflop.prompt, "Preflop baseline | BTN AKo | facing CO open | profile-neutral baseline");
  EXPECT_EQ(preflop.method, "profile-neutral training heuristic using spot fundamentals");
  auto strategy = must(strategy_decision_for_mode(s, PokerMode::preflop_decision));
  // The strategy is run a second time on its own, so the question has to pass on its
  // recommendation and explanation unchanged.
  EXPECT_EQ(preflop.expected_answer, PokerAnswer::of_action(strategy.recommended_action));
  EXPECT_EQ(preflop.feedback, strategy.explanation());

  // Checked to the hero: check replaces fold and call and comes first.
  PokerSpot checked = testing::flop_spot();
  // The edits from here on undo the villain's bet of 9 and belong together: the pot drops from 46
  // to 37, and the current bet and the amount to call go to zero. Changing one of them alone would
  // leave the spot contradicting itself.
  checked.action_history.pop_back();
  // The chips have to add up: 462 left and 18 put in make the 480 of the full stack.
  checked.seats[5] = {PokerPosition::big_blind, PokerSeatRole::villain, "Tara", 480, 462, 18, 0};
  checked.pot = 37;
  checked.current_bet = 0;
  checked.amount_to_call = 0;
  checked.min_raise_to = 3;
  checked.recommended_raise_to = 18;
  checked.legal_actions = {{A::check, PokerActionAmount::none()},
                           {A::raise, PokerActionAmount::to(18)},
                           {A::all_in, PokerActionAmount::to(462)}};
  // Stops here with the validator's message if the edited spot is inconsistent, before a question
  // is built from it.
  ASSERT_TRUE(checked.validate()) << checked.validate().error().message();
  PokerQuestion street = question(PokerMode::street_by_street, 0, checked);
  EXPECT_EQ(street.prompt,
            "Street decision (profile-neutral snapshot) | Flop AKs | 2h 3h 4s | BB checks Flop | "
            "profile-neutral baseline");
  // Asserted, not just expected, because the next lines index into the options.
  ASSERT_EQ(street.options.size(), 3u);
  EXPECT_EQ(street.options[0].shortcut, 'c');
  EXPECT_EQ(street.options[0].answer, PokerAnswer::of_action(A::check));
  // With no bet to raise, the raise action is worded as a bet.
  EXPECT_EQ(street.options[1].label, "Bet to 18");
}

// A generated drill of a fixed mode at the built-in table.
PokerDrill drill(PokerMode mode, uint64_t counter) {
  PokerTrainerOptions options{std::string(kBuiltinTableId), builtin_default_table(), mode};
  // The first argument stays 0, so mode and counter alone decide which drill comes out, and
  // repeated runs see the same ones.
  return must(try_generate_drill_with_options(0, counter, options));
}

TEST(PokerQuestion, EvaluatingActions) {
  // Find a decision drill whose strategy has an acceptable, not optimal,
  // action and a major mistake.
  for (uint64_t counter = 0; counter < 400; ++counter) {
    PokerDrill d = drill(PokerMode::street_by_street, counter);
    for (const auto& ev : d.strategy.actions) {
      PokerQuestionEvaluation e = d.evaluate_answer(PokerAnswer::of_action(ev.option.action));
      // Has to hold before the checks below dereference the decision.
      ASSERT_TRUE(e.decision.has_value());
      EXPECT_EQ(e.decision->grade, ev.grade);
      EXPECT_EQ(e.decision->regret_points, ev.regret_points);
      // The score is computed from the enum's numeric value, so reordering the grades would change
      // scores. Acceptable is worth 2, which means its value is 1. The subtraction is unsigned, so
      // a grade value above 3 would wrap to a huge number.
      EXPECT_EQ(e.score, 3 - static_cast<uint64_t>(ev.grade));
      EXPECT_EQ(e.correct, ev.grade == PokerDecisionGrade::optimal);
      EXPECT_EQ(e.acceptable, ev.grade == PokerDecisionGrade::optimal ||
                                  ev.grade == PokerDecisionGrade::acceptable);
      EXPECT_EQ(e.expected_answer, PokerAnswer::of_action(d.strategy.recommended_action));
      EXPECT_EQ(e.selected_answer, PokerAnswer::of_action(ev.option.action));
      EXPECT_EQ(e.method, d.question.method);
      // The review joins the grade, the reason for the chosen action and the explanation of the
      // whole strategy, in that order.
      EXPECT_EQ(e.review, std::string(display(ev.grade)) + ": " + ev.rationale + ". " +
                              d.strategy.explanation());
      EXPECT_EQ(e.decision->strategy_version, "kelpyard-training-heuristic-v1");
    }
    bool has_acceptable = false;
    for (const auto& ev : d.strategy.actions) has_acceptable |= ev.grade == PokerDecisionGrade::acceptable;
    if (has_acceptable) {
      for (const auto& ev : d.strategy.actions) {
        if (ev.grade != PokerDecisionGrade::acceptable) continue;
        PokerQuestionEvaluation e = d.evaluate_answer(PokerAnswer::of_action(ev.option.action));
        EXPECT_FALSE(e.correct);
        EXPECT_TRUE(e.acceptable);
        EXPECT_EQ(e.score, 2u);
      }
      // One drill with an acceptable action is enough. The failure after the loop is reached only
      // when none of the 400 counters yields one.
      return;
    }
  }
  FAIL() << "no drill with an acceptable but not optimal action";
}

TEST(PokerQuestion, EvaluatingTypedAnswers) {
  PokerDrill d = drill(PokerMode::pot_odds, 0);
  const PokerAnswer right = d.question.expected_answer;
  PokerQuestionEvaluation good = d.evaluate_answer(right);
  EXPECT_TRUE(good.correct);
  EXPECT_TRUE(good.acceptable);
  EXPECT_EQ(good.score, 3u);
  EXPECT_EQ(good.review, "Correct: " + d.question.feedback);
  // Typed answers are right or wrong, so there is no grade or regret to report.
  EXPECT_FALSE(good.decision.has_value());

  // One below the right answer, so 25 gives 24. Zero has no lower neighbour in an unsigned type,
  // so 5 is used there instead.
  const PokerAnswer wrong = PokerAnswer::percent(static_cast<uint8_t>(right.number == 0 ? 5 : right.number - 1));
  PokerQuestionEvaluation bad = d.evaluate_answer(wrong);
  EXPECT_FALSE(bad.correct);
  EXPECT_FALSE(bad.acceptable);
  EXPECT_EQ(bad.score, 0u);
  EXPECT_EQ(bad.review, "Review: expected " + right.label() + ". " + d.question.feedback);
  EXPECT_EQ(bad.selected_answer, wrong);
  EXPECT_EQ(bad.expected_answer, right);
  EXPECT_EQ(bad.method, d.question.method);
  // An answer of another kind is simply wrong.
  EXPECT_FALSE(d.evaluate_answer(PokerAnswer::count(right.number)).correct);
}

}  // namespace
}  // namespace kelpyard::poker
