/*
 * Turns a poker spot into a multiple-choice question for one mode and grades the reply.
 * `question_for_mode` picks a builder, which fills in the prompt, method, options, expected answer
 * and feedback. Numeric modes draw their choices from `numeric_shortcut_options`, where the
 * occurrence number moves the right answer between keys; for board texture it picks the trait
 * asked about. Decision modes list the spot's legal actions and take the expected one from the
 * strategy. `PokerDrill` then grades an action by the strategy's own evaluation of it, and other
 * answers by equality with the stored expected answer.
 */
#include "poker/question.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/core.h>

#include "poker/eval.h"
#include "poker/strategy.h"

namespace kelpyard::poker {

namespace {

// The table is indexed by the enum value, so its order must follow `PokerStreet`, and a new street
// needs a new entry: the lookup has no bounds check.
std::string_view street_label(PokerStreet s) {
  static constexpr std::array<std::string_view, 4> kLabels{"Preflop", "Flop", "Turn", "River"};
  return kLabels[enum_index(s)];
}

// Ordered like `PokerDrawKind`, under the same rule as the street table.
std::string_view draw_label(PokerDrawKind d) {
  static constexpr std::array<std::string_view, 7> kLabels{
      "no primary draw", "gutshot straight draw", "open-ended straight draw",
      "double-gutshot straight draw", "flush draw", "nut flush draw", "combo draw"};
  return kLabels[enum_index(d)];
}

// `word` completes the prompt's yes/no question and `rule` is shown as the method; the feedback
// uses both. The views point at string literals, so they never dangle.
struct TraitText {
  std::string_view word;
  std::string_view rule;
};

TraitText trait_text(PokerBoardTrait t) {
  switch (t) {
    case PokerBoardTrait::paired: return {"paired", "at least one board rank is repeated"};
    case PokerBoardTrait::monotone: return {"monotone", "every board card has the same suit"};
    case PokerBoardTrait::two_tone:
      return {"exactly two-suit", "exactly two suits appear on the board"};
    case PokerBoardTrait::connected:
      return {"connected", "at least three distinct ranks fit inside one five-rank straight window"};
  }
  return {};
}

std::string card_list(const std::vector<PokerCard>& cards) {
  std::string out;
  for (size_t i = 0; i < cards.size(); ++i) {
    if (i > 0) out += ' ';
    out += display(cards[i]);
  }
  return out;
}

std::string_view grade_label(PokerDecisionGrade g) { return display(g); }

}  // namespace

// A `string_view` need not end in a null byte, so the length goes in as the precision. Does not
// return: `evaluate_action` dereferences its pointer after this check.
void poker_invariant_failure(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

// Check and call share a key, so the keys of a decision question stay distinct as long as a spot
// offers one of the two, not both.
char action_shortcut(PokerAction action) {
  switch (action) {
    case PokerAction::fold: return 'f';
    case PokerAction::check:
    case PokerAction::call: return 'c';
    case PokerAction::raise: return 'r';
    case PokerAction::all_in: return 'a';
  }
  return '?';
}

uint8_t required_equity_percent(uint32_t pot, uint32_t call) {
  // Also keeps an empty pot with nothing to call from dividing zero by zero.
  if (call == 0) return 0;
  // `pot` is the amount before the call, which is added here. Pot 100 and call 50 give 50 / 150,
  // so 33. Both are widened before the addition so that large amounts cannot overflow 32 bits.
  double pct = std::round(static_cast<double>(call) /
                          (static_cast<double>(pot) + static_cast<double>(call)) * 100.0);
  return static_cast<uint8_t>(std::clamp(pct, 0.0, 100.0));
}

uint16_t vpip_basis_points(double vpip) {
  double bp = std::round(vpip * 10000.0);
  // Written as a negation so that NaN, which fails every comparison, becomes 0 along with negative
  // values; converting NaN to an integer would be undefined.
  if (!(bp >= 0.0)) bp = 0.0;
  return static_cast<uint16_t>(std::min(bp, 10000.0));
}

// Lower bounds are inclusive: 2299 is tight, 2300 medium, 3999 medium, 4000 wide. The method text
// in `range_read_question` repeats these limits and must change with them.
PokerRangeBucket range_bucket_for(uint16_t bp) {
  if (bp < 2300) return PokerRangeBucket::tight;
  if (bp < 4000) return PokerRangeBucket::medium;
  return PokerRangeBucket::wide;
}

PokerBoardTrait board_trait_for_occurrence(uint64_t occurrence) {
  static constexpr std::array<PokerBoardTrait, 4> kTraits{
      PokerBoardTrait::paired, PokerBoardTrait::monotone, PokerBoardTrait::two_tone,
      PokerBoardTrait::connected};
  return kTraits[occurrence % 4];
}

// Offers the answer and its three nearest neighbours at multiples of `step`, within 0 to `max`.
// Answer 33 with step 5 gives 33, 28, 38, 23; occurrence 1 turns that into 28, 38, 23, 33, so the
// right key is 4. The answer must not exceed `max`, or it never becomes a candidate.
Result<std::vector<PokerShortcutOption>> numeric_shortcut_options(uint8_t answer, uint8_t max,
                                                                  uint8_t step,
                                                                  uint64_t occurrence,
                                                                  bool percent) {
  std::vector<int> candidates;
  // An `int` counter, because a `uint8_t` would wrap and loop forever at a `max` of 255.
  for (int v = 0; v <= max; ++v) {
    int distance = std::abs(v - int{answer});
    // The check on `step` prevents a modulo by zero; a zero step leaves the answer as the sole
    // candidate, which fails below.
    if (v == answer || (step > 0 && distance % step == 0)) candidates.push_back(v);
  }
  // Distance 0 puts the answer first, so it survives the cut to four; at equal distance the lower
  // value goes first. Near an edge the choices come from one side: 0 with step 5 gives 0, 5, 10,
  // 15.
  std::stable_sort(candidates.begin(), candidates.end(), [&](int a, int b) {
    int da = std::abs(a - int{answer});
    int db = std::abs(b - int{answer});
    if (da != db) return da < db;
    return a < b;
  });
  if (candidates.size() < 4) return fail("numeric poker question needs four answers");
  candidates.resize(4);
  // Rotates left, so occurrences 0, 1, 2, 3 put the answer at keys 1, 4, 3, 2.
  std::rotate(candidates.begin(), candidates.begin() + static_cast<long>(occurrence % 4),
              candidates.end());
  std::vector<PokerShortcutOption> options;
  for (size_t i = 0; i < 4; ++i) {
    const auto v = static_cast<uint8_t>(candidates[i]);
    PokerShortcutOption o;
    o.shortcut = static_cast<char>('1' + i);
    o.label = percent ? fmt::format("{}%", v) : fmt::format("{}", v);
    o.answer = percent ? PokerAnswer::percent(v) : PokerAnswer::count(v);
    options.push_back(std::move(o));
  }
  return options;
}

namespace {

Result<PokerQuestion> pot_odds_question(const PokerSpot& spot, uint64_t occurrence) {
  PokerQuestion q;
  const uint32_t call = spot.amount_to_call;
  const uint8_t pct = required_equity_percent(spot.pot, call);
  q.exercise = PokerExercise::pot_odds();
  q.prompt = fmt::format(
      "Pot odds | Pot {}, call {}. Required equity to nearest whole percent?", spot.pot, call);
  q.method = "required equity = call / (pot + call), rounded to a whole percent";
  q.options = KY_TRY(numeric_shortcut_options(pct, 100, 5, occurrence, true));
  q.expected_answer = PokerAnswer::percent(pct);
  q.feedback = fmt::format("{} / ({} + {}) = {}% required equity", call, spot.pot, call, pct);
  return q;
}

Result<PokerQuestion> board_texture_question(const PokerSpot& spot, uint64_t occurrence) {
  PokerQuestion q;
  // The trait is chosen without looking at the board, so "No" can be the right answer.
  const PokerBoardTrait trait = board_trait_for_occurrence(occurrence);
  const bool present = board_has_trait(spot.board, trait);
  const TraitText text = trait_text(trait);
  q.exercise = PokerExercise::board_texture(trait);
  q.prompt = fmt::format("Board texture | Is {} {}?", board_notation(spot.board), text.word);
  q.method = std::string(text.rule);
  q.options = {{'1', "Yes", PokerAnswer::yes_no(true)}, {'2', "No", PokerAnswer::yes_no(false)}};
  q.expected_answer = PokerAnswer::yes_no(present);
  q.feedback = fmt::format("{} is {}: {}", text.word, present ? "present" : "absent", text.rule);
  return q;
}

Result<PokerQuestion> outs_question(const PokerSpot& spot, uint64_t occurrence) {
  PokerQuestion q;
  auto outs = clean_category_outs(spot);
  if (!outs) return fail("outs mode requires a declared draw with clean next-card outs");
  // Capped before narrowing, since a count of 256 would otherwise become 0.
  const auto n = static_cast<uint8_t>(std::min<size_t>(outs->clean_cards.size(), 255));
  q.prompt = fmt::format(
      "Outs | {} on {}. How many visible-card clean category-upgrade outs?",
      draw_label(outs->draw), street_label(spot.street));
  q.method =
      "unique unseen next cards that complete the declared Hero draw and strictly upgrade "
      "hand category";
  q.options = KY_TRY(numeric_shortcut_options(n, 47, 1, occurrence, false));
  q.expected_answer = PokerAnswer::count(n);
  q.feedback =
      fmt::format("{} visible-card clean outs ({}); opponent ranges and redraws are not modeled",
                  n, card_list(outs->clean_cards));
  q.exercise = PokerExercise::outs(outs->draw, outs->targets, outs->clean_cards);
  return q;
}

Result<PokerQuestion> range_read_question(const PokerSpot& spot) {
  PokerQuestion q;
  const uint16_t bp = vpip_basis_points(spot.villain.tendencies.vpip);
  // Text and bucket both come from the rounded basis points, so they cannot disagree at a limit.
  // The two-digit padding matters: 2305 prints as 23.05, not 23.5.
  const std::string vpip = fmt::format("{}.{:02}", bp / 100, bp % 100);
  const PokerRangeBucket bucket = range_bucket_for(bp);
  q.exercise = PokerExercise::range_read(bp);
  q.prompt = fmt::format(
      "Range read | Villain VPIP {}%. Choose the pre-action range-width bucket.", vpip);
  q.method = "profile prior only: tight <23.00%, medium 23.00\u201339.99%, wide 40.00%+ VPIP";
  q.options = {{'1', "tight", PokerAnswer::range_bucket(PokerRangeBucket::tight)},
               {'2', "medium", PokerAnswer::range_bucket(PokerRangeBucket::medium)},
               {'3', "wide", PokerAnswer::range_bucket(PokerRangeBucket::wide)}};
  q.expected_answer = PokerAnswer::range_bucket(bucket);
  q.feedback = fmt::format("VPIP {}% maps to {}; this is a width prior, not a combo range", vpip,
                           display(bucket));
  return q;
}

// The decision modes: the legal actions, the strategy's answer.
Result<PokerQuestion> decision_question(PokerMode mode, const PokerSpot& spot, const StrategyDecision& strategy) {
  PokerQuestion q;
  const std::string cls = hand_class(spot.hero_hole_cards);
  std::string situation;
  if (spot.street == PokerStreet::preflop) {
    situation = fmt::format("{} {} | {}", display(spot.hero_position), cls,
                            spot.situation.label());
  } else {
    situation = fmt::format("{} {} | {} | {}", street_label(spot.street), cls,
                            board_notation(spot.board), spot.action_summary());
  }
  if (mode == PokerMode::exploit_decision) {
    q.prompt = fmt::format("Exploit decision | {} | {} {}", situation, spot.villain.name,
                           archetype_label(spot.villain.archetype));
    q.method = "training heuristic with profile-adjusted response utility";
  } else {
    const std::string_view heading = mode == PokerMode::preflop_decision
                                         ? "Preflop baseline"
                                         : "Street decision (profile-neutral snapshot)";
    q.prompt = fmt::format("{} | {} | profile-neutral baseline", heading, situation);
    q.method = "profile-neutral training heuristic using spot fundamentals";
  }
  // Walking a fixed list keeps the options in the same order however `legal_actions` is sorted,
  // and lists an action once even if it appears there twice.
  for (PokerAction a : {PokerAction::fold, PokerAction::check, PokerAction::call,
                        PokerAction::raise, PokerAction::all_in}) {
    bool legal = std::any_of(spot.legal_actions.begin(), spot.legal_actions.end(),
                             [&](const PokerActionOption& o) { return o.action == a; });
    if (legal) {
      q.options.push_back({action_shortcut(a), spot.action_label(a), PokerAnswer::of_action(a)});
    }
  }
  q.exercise = PokerExercise::decision();
  q.expected_answer = PokerAnswer::of_action(strategy.recommended_action);
  q.feedback = strategy.explanation();
  return q;
}

}  // namespace

// `strategy` matters to the three decision modes alone, and `occurrence` to pot odds, board
// texture and outs. A value outside the enum falls through to the error.
Result<PokerQuestion> question_for_mode(PokerMode mode, uint64_t occurrence,
                                        const PokerSpot& spot, const StrategyDecision& strategy) {
  switch (mode) {
    case PokerMode::pot_odds: return pot_odds_question(spot, occurrence);
    case PokerMode::board_texture: return board_texture_question(spot, occurrence);
    case PokerMode::outs: return outs_question(spot, occurrence);
    case PokerMode::range_read: return range_read_question(spot);
    case PokerMode::preflop_decision:
    case PokerMode::exploit_decision:
    case PokerMode::street_by_street: return decision_question(mode, spot, strategy);
  }
  return fail("unknown poker mode");
}

PokerChoiceEvaluation PokerDrill::evaluate_action(PokerAction action) const {
  const StrategyActionEvaluation* found = nullptr;
  for (const auto& ev : strategy.actions) {
    if (ev.option.action == action) {
      found = &ev;
      break;
    }
  }
  // Options come from the spot's legal actions but grades from `strategy.actions`, so the strategy
  // must cover each action offered; a gap ends the program here.
  if (found == nullptr) {
    poker_invariant_failure("session submits only actions evaluated by its validated strategy");
  }
  PokerChoiceEvaluation c;
  c.strategy_version = strategy.strategy_version;
  c.review = fmt::format("{}: {}. {}", grade_label(found->grade), found->rationale,
                         strategy.explanation());
  // Relies on the grades being declared best first and numbering at most four: index 0 scores 3,
  // index 3 scores 0, and a higher index would wrap round to a huge unsigned score.
  c.score = 3 - static_cast<uint64_t>(enum_index(found->grade));
  c.regret_points = found->regret_points;
  c.grade = found->grade;
  c.correct = found->grade == PokerDecisionGrade::optimal;
  c.acceptable = c.correct || found->grade == PokerDecisionGrade::acceptable;
  c.recommended_action = strategy.recommended_action;
  c.selected_action = action;
  return c;
}

PokerQuestionEvaluation PokerDrill::evaluate_answer(const PokerAnswer& answer) const {
  PokerQuestionEvaluation e;
  e.method = question.method;
  e.selected_answer = answer;
  // The branch follows the kind of the answer, not of the question. The expected action is read
  // from the strategy again rather than from the question.
  if (answer.kind == PokerAnswer::Kind::action) {
    PokerChoiceEvaluation choice = evaluate_action(answer.action);
    e.review = choice.review;
    e.score = choice.score;
    e.correct = choice.correct;
    e.acceptable = choice.acceptable;
    e.expected_answer = PokerAnswer::of_action(choice.recommended_action);
    // Moved last, after the fields above have been copied out of it.
    e.decision = std::move(choice);
    return e;
  }
  e.expected_answer = question.expected_answer;
  e.correct = answer == question.expected_answer;
  // These questions have no middle grade: 3 points or 0, the ends of the scale used for decisions.
  e.acceptable = e.correct;
  if (e.correct) {
    e.review = fmt::format("Correct: {}", question.feedback);
    e.score = 3;
  } else {
    e.review = fmt::format("Review: expected {}. {}", question.expected_answer.label(),
                           question.feedback);
    e.score = 0;
  }
  return e;
}

}  // namespace kelpyard::poker
