// PokerDrill::validate: a drill passes only when it is exactly what generation
// gives for its mode, occurrence and spot.
#include <algorithm>
#include <cctype>

#include "base/unicode.h"
#include "base/strings.h"
#include "poker/drill.h"
#include "poker/eval.h"
#include "poker/question.h"
#include "poker/strategy.h"

namespace kelpyard::poker {

namespace {


// Folds ASCII letters only, so 'Q' becomes 'q' while digits and other characters pass through
// unchanged. PokerDrill::validate compares shortcuts through it, which makes 'a' and 'A' count as
// the same key.
char fold_case(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The default branch sends every mode without its own case to a decision exercise, so a new mode
// with another exercise needs a case here and a matching one in answer_kind_for.
PokerExercise::Kind exercise_kind_for(PokerMode mode) {
  switch (mode) {
    case PokerMode::pot_odds: return PokerExercise::Kind::pot_odds;
    case PokerMode::board_texture: return PokerExercise::Kind::board_texture;
    case PokerMode::outs: return PokerExercise::Kind::outs;
    case PokerMode::range_read: return PokerExercise::Kind::range_read;
    default: return PokerExercise::Kind::decision;
  }
}

PokerAnswer::Kind answer_kind_for(PokerMode mode) {
  switch (mode) {
    case PokerMode::pot_odds: return PokerAnswer::Kind::percent;
    case PokerMode::board_texture: return PokerAnswer::Kind::yes_no;
    case PokerMode::outs: return PokerAnswer::Kind::count;
    case PokerMode::range_read: return PokerAnswer::Kind::range_bucket;
    default: return PokerAnswer::Kind::action;
  }
}

// Works the answer out again from the spot, or from the strategy for decisions, and compares it
// with the stored one. The switch trusts exercise.kind, which validate has already matched to the
// mode before calling this.
Status check_expected_answer(const PokerDrill& d) {
  const PokerSpot& spot = d.spot;
  const PokerQuestion& q = d.question;
  PokerAnswer implied;
  switch (q.exercise.kind) {
    case PokerExercise::Kind::pot_odds:
      if (spot.amount_to_call == 0) return fail("pot-odds drill must face a positive call amount");
      implied = PokerAnswer::percent(required_equity_percent(spot.pot, spot.amount_to_call));
      break;
    case PokerExercise::Kind::outs: {
      auto outs = clean_category_outs(spot);
      if (!outs) return fail("outs drill spot has no declared clean category outs");
      // The draw, its targets and the clean cards must all match what the spot yields, since an
      // equal count alone would let a question name the wrong cards.
      if (outs->draw != q.exercise.draw || !(outs->targets == q.exercise.targets) ||
          outs->clean_cards != q.exercise.clean_cards) {
        return fail("outs drill metadata does not match its visible cards");
      }
      // The size is capped before the narrowing cast, because 256 cards would otherwise wrap to a
      // count of 0.
      implied = PokerAnswer::count(
          static_cast<uint8_t>(std::min<size_t>(outs->clean_cards.size(), 255)));
      break;
    }
    case PokerExercise::Kind::board_texture:
      implied = PokerAnswer::yes_no(board_has_trait(spot.board, q.exercise.board_trait));
      break;
    case PokerExercise::Kind::range_read: {
      // The bucket comes from the villain's VPIP in the spot, and the copy held in the exercise
      // must equal it, so the two cannot drift apart.
      const uint16_t bp = vpip_basis_points(spot.villain.tendencies.vpip);
      if (bp != q.exercise.vpip_basis_points) {
        return fail("range-read metadata does not match villain VPIP");
      }
      implied = PokerAnswer::range_bucket(range_bucket_for(bp));
      break;
    }
    case PokerExercise::Kind::decision:
      implied = PokerAnswer::of_action(d.strategy.recommended_action);
      break;
  }
  if (!(implied == q.expected_answer)) return fail("poker drill expected answer does not match its spot");
  return {};
}

}  // namespace

// Checks run from the parts to the whole and stop at the first failure. The spot is validated
// before a strategy is derived from it, and the strategy is confirmed before the question is
// rebuilt from both.
Status PokerDrill::validate() const {
  if (strings::is_blank(id)) return fail("poker drill id cannot be empty");
  KY_TRY_VOID(spot.validate());
  KY_TRY_VOID(strategy.validate(spot.legal_actions));
  const StrategyDecision fresh_strategy = KY_TRY(strategy_decision_for_mode(spot, mode));
  if (!(fresh_strategy == strategy)) return fail("poker drill strategy does not match its mode and spot");

  const PokerQuestion& q = question;
  if (strings::is_blank(q.prompt) || strings::is_blank(q.method) || strings::is_blank(q.feedback)) {
    return fail("poker question is missing prompt, method, or feedback");
  }
  if (q.options.size() < 2 || q.options.size() > 4) {
    return fail("poker question must expose between two and four shortcut options");
  }
  // The expected answer must be one of the choices, or no shortcut could give the right reply.
  if (std::none_of(q.options.begin(), q.options.end(),
                   [&](const PokerShortcutOption& o) { return o.answer == q.expected_answer; })) {
    return fail("poker question options do not contain the expected answer");
  }
  for (size_t i = 0; i < q.options.size(); ++i) {
    const auto& o = q.options[i];
    if (strings::is_blank(o.label)) return fail("poker question contains an empty option label");
    if (o.answer.kind != q.expected_answer.kind) {
      return fail("poker question mixes incompatible answer types");
    }
    // Starting at i + 1 compares each pair once, so four options take six comparisons. A clash in
    // either the shortcut or the answer is enough to reject the drill.
    for (size_t j = i + 1; j < q.options.size(); ++j) {
      if (fold_case(q.options[j].shortcut) == fold_case(o.shortcut) ||
          q.options[j].answer == o.answer) {
        return fail("poker question contains duplicate shortcuts or answers");
      }
    }
  }
  if (q.exercise.kind != exercise_kind_for(mode)) {
    return fail("poker mode and typed exercise metadata do not match");
  }
  if (q.expected_answer.kind != answer_kind_for(mode)) {
    return fail("poker mode and question answer type do not match");
  }
  // The kind checks above have established that the expected answer and all options hold actions,
  // so reading their action field is meaningful from here on.
  if (exercise_kind_for(mode) == PokerExercise::Kind::decision) {
    if (q.expected_answer.action != strategy.recommended_action) {
      return fail("decision question and strategy recommendation diverge");
    }
    // Both tests are needed. With fold, call and raise legal, options of fold, call and call have
    // the right size but count raise zero times; an extra option beyond the legal ones is caught
    // by the size alone.
    bool exact = q.options.size() == spot.legal_actions.size();
    for (const auto& legal : spot.legal_actions) {
      auto n = std::count_if(q.options.begin(), q.options.end(), [&](const PokerShortcutOption& o) {
        return o.answer.action == legal.action;
      });
      if (n != 1) exact = false;
    }
    if (!exact) return fail("decision question must expose every legal action exactly once");
  }
  // Rebuilding the question and comparing it whole also catches changes in wording that the
  // structural checks above let through. The stored strategy can be used as input because it
  // already equalled a fresh one.
  const PokerQuestion fresh_question = KY_TRY(question_for_mode(mode, occurrence, spot, strategy));
  if (!(fresh_question == q)) {
    return fail("poker drill question or display text is not canonical for its exercise");
  }
  if (target_seconds != mode_target_seconds(mode)) {
    return fail("poker drill target does not match its mode");
  }
  // The street follows from mode and occurrence, so a spot that is valid by itself still fails if
  // it sits on another street.
  if (spot.street != street_for_mode(mode, occurrence)) {
    return fail("poker drill street does not match its mode occurrence");
  }
  return check_expected_answer(*this);
}

}  // namespace kelpyard::poker
