// The poker trainer's model: cards, the table contract, the displayed spot, the
// question, the strategy decision and the drill, with their display texts and
// their one exact compact JSON form (hashed for drill ids and content ids, so
// every byte of it matters).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"

// The writer compact_json calls, declared so this header needs only the JSON
// names (base/json.h declares it too).
namespace kelpyard::json {
std::string dump_compact(const Ordered& v);
}  // namespace kelpyard::json

namespace kelpyard::poker {

// ---------------------------------------------------------------------------
// Unit enumerations. The JSON name of a value is its lower snake case name.

enum class PokerMode : uint8_t {
  pot_odds,
  preflop_decision,
  board_texture,
  outs,
  range_read,
  exploit_decision,
  street_by_street,
};
enum class PokerGame : uint8_t { texas_holdem };
enum class PokerStreet : uint8_t { preflop, flop, turn, river };
enum class PokerPosition : uint8_t { utg, hijack, cutoff, button, small_blind, big_blind };
enum class PokerSeatRole : uint8_t { hero, villain, field };
// Numeric values are the rank values 2..14.
enum class PokerRank : uint8_t {
  two = 2,
  three,
  four,
  five,
  six,
  seven,
  eight,
  nine,
  ten,
  jack,
  queen,
  king,
  ace,
};
enum class PokerSuit : uint8_t { clubs, diamonds, hearts, spades };
enum class PokerAction : uint8_t { check, fold, call, raise, all_in };
enum class PokerActionKind : uint8_t {
  post_small_blind,
  post_big_blind,
  post_ante,
  fold,
  check,
  call,
  bet,
  raise,
  all_in,
};
// Numeric order is strength order.
enum class PokerHandCategory : uint8_t {
  high_card,
  one_pair,
  two_pair,
  three_of_a_kind,
  straight,
  flush,
  full_house,
  four_of_a_kind,
  straight_flush,
};
enum class PokerHandSource : uint8_t { board_only, hero_improves };
enum class PokerDrawKind : uint8_t {
  none,
  gutshot_straight,
  open_ended_straight,
  double_gutshot_straight,
  flush,
  nut_flush,
  combo,
};
enum class PokerBoardTrait : uint8_t { paired, monotone, two_tone, connected };
enum class PokerRangeBucket : uint8_t { tight, medium, wide };
enum class PokerDecisionGrade : uint8_t { optimal, acceptable, questionable, major_mistake };
enum class StrategyConfidence : uint8_t { low, medium, high };
enum class PlayerArchetype : uint8_t {
  nit,
  tight_aggressive,
  loose_aggressive,
  loose_passive,
  calling_station,
  maniac,
  fit_or_fold,
  sticky_reg,
  splashy_home_game,
  short_stack_gambler,
};

// JSON names of every value of each enumeration, in declaration order.
std::span<const std::string_view> enum_names(PokerMode);
std::span<const std::string_view> enum_names(PokerGame);
std::span<const std::string_view> enum_names(PokerStreet);
std::span<const std::string_view> enum_names(PokerPosition);
std::span<const std::string_view> enum_names(PokerSeatRole);
std::span<const std::string_view> enum_names(PokerRank);
std::span<const std::string_view> enum_names(PokerSuit);
std::span<const std::string_view> enum_names(PokerAction);
std::span<const std::string_view> enum_names(PokerActionKind);
std::span<const std::string_view> enum_names(PokerHandCategory);
std::span<const std::string_view> enum_names(PokerHandSource);
std::span<const std::string_view> enum_names(PokerDrawKind);
std::span<const std::string_view> enum_names(PokerBoardTrait);
std::span<const std::string_view> enum_names(PokerRangeBucket);
std::span<const std::string_view> enum_names(PokerDecisionGrade);
std::span<const std::string_view> enum_names(StrategyConfidence);
std::span<const std::string_view> enum_names(PlayerArchetype);

// Declaration index of a value (ranks count from two = 0).
template <typename E>
constexpr size_t enum_index(E e) {
  if constexpr (std::is_same_v<E, PokerRank>) {
    return static_cast<size_t>(e) - 2;
  } else {
    return static_cast<size_t>(e);
  }
}

template <typename E>
std::string_view json_name(E e) {
  return enum_names(E{})[enum_index(e)];
}

// The value whose JSON name is exactly `name`.
template <typename E>
std::optional<E> from_json_name(std::string_view name) {
  auto names = enum_names(E{});
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      if constexpr (std::is_same_v<E, PokerRank>) {
        return static_cast<E>(i + 2);
      } else {
        return static_cast<E>(i);
      }
    }
  }
  return std::nullopt;
}

// Every value of an enumeration in declaration order.
template <typename E>
std::vector<E> all_values() {
  std::vector<E> out;
  size_t n = enum_names(E{}).size();
  for (size_t i = 0; i < n; ++i) {
    if constexpr (std::is_same_v<E, PokerRank>) {
      out.push_back(static_cast<E>(i + 2));
    } else {
      out.push_back(static_cast<E>(i));
    }
  }
  return out;
}

// Display texts.
std::string_view mode_label(PokerMode m);  // "Pot odds" ... "Street decision"
std::string_view display(PokerPosition p);  // "UTG", "HJ", "CO", "BTN", "SB", "BB"
std::string_view display(PokerRank r);      // "2".."9", "T", "J", "Q", "K", "A"
std::string_view display(PokerSuit s);      // "c", "d", "h", "s"
std::string_view display(PokerAction a);    // "all-in" for all_in
std::string_view display(PokerDecisionGrade g);  // "major mistake" for major_mistake
std::string_view display(PokerRangeBucket b);
// Seconds allowed for a drill of each mode.
uint8_t mode_target_seconds(PokerMode m);

constexpr uint8_t rank_value(PokerRank r) { return static_cast<uint8_t>(r); }

// ---------------------------------------------------------------------------
// Cards and money.

struct PokerCard {
  PokerRank rank = PokerRank::two;
  PokerSuit suit = PokerSuit::clubs;
  bool operator==(const PokerCard&) const = default;
};
std::string display(PokerCard c);  // "Ah", "Td"

struct HoleCards {
  PokerCard high;
  PokerCard low;
  bool operator==(const HoleCards&) const = default;
};

struct PokerBlinds {
  uint32_t small = 0;
  uint32_t big = 0;
  uint32_t ante = 0;
  bool operator==(const PokerBlinds&) const = default;
};

// ---------------------------------------------------------------------------
// The table contract.

// Eleven frequencies, each a fraction from 0.0 to 1.0.
struct PlayerTendencies {
  double vpip = 0.0;
  double pfr = 0.0;
  double three_bet = 0.0;
  double limp_frequency = 0.0;
  double call_vs_raise = 0.0;
  double fold_to_three_bet = 0.0;
  double cbet_flop = 0.0;
  double fold_to_cbet = 0.0;
  double turn_barrel = 0.0;
  double river_bluff = 0.0;
  double showdown_looseness = 0.0;
  bool operator==(const PlayerTendencies&) const = default;
};
// Field names with their members, in declaration order.
struct TendencyField {
  std::string_view name;
  double PlayerTendencies::*member;
};
std::span<const TendencyField> tendency_fields();

struct PlayerProfile {
  std::string name;
  PlayerArchetype archetype = PlayerArchetype::nit;
  PlayerTendencies tendencies;
  std::string notes;  // left out of the JSON when empty
  bool operator==(const PlayerProfile&) const = default;

  Status validate() const;
};

struct PokerTableProfile {
  std::string name;
  std::string game;
  std::string stakes;
  uint8_t max_players = 0;
  uint32_t small_blind = 0;
  uint32_t big_blind = 0;
  uint32_t ante = 0;
  uint16_t effective_stack_bb = 0;
  double default_open_size_bb = 0.0;
  std::vector<PokerMode> enabled_modes;  // rotation order
  std::vector<PlayerProfile> players;
  bool operator==(const PokerTableProfile&) const = default;

  Status validate() const;
  // The mode of a drill: the requested one when enabled, otherwise the enabled
  // mode at counter mod n. Defined with the built-in table.
  Result<PokerMode> mode_for_counter(std::optional<PokerMode> requested, uint64_t counter) const;
};

// ---------------------------------------------------------------------------
// The spot.

struct PokerSeat {
  PokerPosition position = PokerPosition::utg;
  PokerSeatRole role = PokerSeatRole::field;
  std::string player_name;
  uint32_t starting_stack = 0;
  uint32_t stack = 0;
  uint32_t committed = 0;
  uint32_t street_committed = 0;
  bool operator==(const PokerSeat&) const = default;
};

struct PokerActionEvent {
  PokerPosition actor = PokerPosition::utg;
  PokerStreet street = PokerStreet::preflop;
  PokerActionKind action = PokerActionKind::fold;
  uint32_t amount = 0;
  bool operator==(const PokerActionEvent&) const = default;
};

// none; add N chips (a call); bring the street total to N (raise, all-in).
struct PokerActionAmount {
  enum class Kind : uint8_t { none, add, to };
  Kind kind = Kind::none;
  uint32_t chips = 0;  // meaningless for none

  static PokerActionAmount none() { return {}; }
  static PokerActionAmount add(uint32_t n) { return {Kind::add, n}; }
  static PokerActionAmount to(uint32_t n) { return {Kind::to, n}; }
  bool operator==(const PokerActionAmount& o) const {
    return kind == o.kind && (kind == Kind::none || chips == o.chips);
  }
};

struct PokerActionOption {
  PokerAction action = PokerAction::check;
  PokerActionAmount amount;
  bool operator==(const PokerActionOption&) const = default;
};

struct PokerSituation {
  enum class Kind : uint8_t { unopened, facing_open, facing_three_bet, facing_short_stack_shove };
  Kind kind = Kind::unopened;
  PokerPosition position = PokerPosition::utg;  // the opener or the aggressor
  uint8_t shove_bb = 0;                         // facing_short_stack_shove only

  static PokerSituation unopened() { return {}; }
  static PokerSituation facing_open(PokerPosition opener) {
    return {Kind::facing_open, opener, 0};
  }
  static PokerSituation facing_three_bet(PokerPosition aggressor) {
    return {Kind::facing_three_bet, aggressor, 0};
  }
  static PokerSituation facing_short_stack_shove(uint8_t bb) {
    return {Kind::facing_short_stack_shove, PokerPosition::utg, bb};
  }
  bool operator==(const PokerSituation& o) const;
  // "unopened pot", "facing CO open", "facing BTN 3-bet", "facing 12bb shove"
  std::string label() const;
};

struct PokerSpot {
  std::string table_name;
  PokerGame game = PokerGame::texas_holdem;
  std::string stakes;
  PokerBlinds blinds;
  std::vector<PokerSeat> seats;
  PokerPosition hero_position = PokerPosition::utg;
  PokerPosition villain_position = PokerPosition::utg;
  PlayerProfile villain;
  PokerStreet street = PokerStreet::preflop;
  std::vector<PokerCard> board;
  HoleCards hero_hole_cards;
  PokerSituation situation;
  uint32_t pot = 0;
  uint32_t current_bet = 0;
  uint32_t amount_to_call = 0;
  std::optional<uint32_t> min_raise_to;
  std::optional<uint32_t> recommended_raise_to;
  uint32_t all_in_to = 0;
  bool raises_closed = false;
  std::vector<PokerActionEvent> action_history;
  std::vector<PokerActionOption> legal_actions;
  bool operator==(const PokerSpot&) const = default;

  Status validate() const;
  // Hero's high card, low card, then the board.
  std::vector<PokerCard> visible_cards() const;
  // "facing CO open" preflop; "BB bets 12 on Turn" / "BB checks Flop" later.
  std::string action_summary() const;
  // Button text of a legal action ("Call 40 all-in", "Bet to 9", "Unavailable").
  std::string action_label(PokerAction action) const;
};

// The first seat at `position`, or null.
const PokerSeat* seat(const std::vector<PokerSeat>& seats, PokerPosition position);
PokerSeat* seat(std::vector<PokerSeat>& seats, PokerPosition position);

// ---------------------------------------------------------------------------
// The question.

struct PokerAnswer {
  enum class Kind : uint8_t { action, percent, count, yes_no, range_bucket };
  Kind kind = Kind::action;
  PokerAction action = PokerAction::check;
  uint8_t number = 0;  // percent or count
  bool yes = false;
  PokerRangeBucket bucket = PokerRangeBucket::tight;

  static PokerAnswer of_action(PokerAction a) { return {Kind::action, a, 0, false, {}}; }
  static PokerAnswer percent(uint8_t v) { return {Kind::percent, {}, v, false, {}}; }
  static PokerAnswer count(uint8_t v) { return {Kind::count, {}, v, false, {}}; }
  static PokerAnswer yes_no(bool v) { return {Kind::yes_no, {}, 0, v, {}}; }
  static PokerAnswer range_bucket(PokerRangeBucket b) {
    return {Kind::range_bucket, {}, 0, false, b};
  }
  bool operator==(const PokerAnswer& o) const;
  // "all-in", "25%", "7", "yes", "wide"
  std::string label() const;
};

struct PokerDrawTargets {
  std::vector<PokerRank> straight_ranks;  // ascending, no repeats
  std::optional<PokerSuit> flush_suit;
  bool operator==(const PokerDrawTargets&) const = default;
};

struct PokerExercise {
  enum class Kind : uint8_t { decision, pot_odds, outs, board_texture, range_read };
  Kind kind = Kind::decision;
  // outs
  PokerDrawKind draw = PokerDrawKind::none;
  PokerDrawTargets targets;
  std::vector<PokerCard> clean_cards;
  // board_texture
  PokerBoardTrait board_trait = PokerBoardTrait::paired;
  // range_read
  uint16_t vpip_basis_points = 0;

  static PokerExercise decision() { return {}; }
  static PokerExercise pot_odds() {
    PokerExercise e;
    e.kind = Kind::pot_odds;
    return e;
  }
  static PokerExercise outs(PokerDrawKind draw, PokerDrawTargets targets,
                            std::vector<PokerCard> clean_cards) {
    PokerExercise e;
    e.kind = Kind::outs;
    e.draw = draw;
    e.targets = std::move(targets);
    e.clean_cards = std::move(clean_cards);
    return e;
  }
  static PokerExercise board_texture(PokerBoardTrait t) {
    PokerExercise e;
    e.kind = Kind::board_texture;
    e.board_trait = t;
    return e;
  }
  static PokerExercise range_read(uint16_t vpip_basis_points) {
    PokerExercise e;
    e.kind = Kind::range_read;
    e.vpip_basis_points = vpip_basis_points;
    return e;
  }
  bool operator==(const PokerExercise& o) const;
};

struct PokerShortcutOption {
  char shortcut = 0;
  std::string label;
  PokerAnswer answer;
  bool operator==(const PokerShortcutOption&) const = default;
};

struct PokerQuestion {
  PokerExercise exercise;
  std::string prompt;
  std::string method;
  std::vector<PokerShortcutOption> options;
  PokerAnswer expected_answer;
  std::string feedback;
  bool operator==(const PokerQuestion&) const = default;
};

// ---------------------------------------------------------------------------
// The strategy decision.

inline constexpr std::string_view kStrategyVersion = "kelpyard-training-heuristic-v1";
inline constexpr std::string_view kStrategyMethodLabel = "training heuristic";

struct HeuristicEquityBand {
  uint8_t low_pct = 0;
  uint8_t high_pct = 0;
  bool operator==(const HeuristicEquityBand&) const = default;
};

struct StrategyPotOdds {
  uint32_t pot_before_action = 0;
  uint32_t call_chips = 0;
  bool operator==(const StrategyPotOdds&) const = default;
};

struct StrategyActionEvaluation {
  PokerActionOption option;
  int16_t base_utility_points = 0;
  int16_t profile_adjustment_points = 0;
  int16_t risk_adjustment_points = 0;
  int16_t utility_points = 0;  // saturating sum of the three components
  uint16_t regret_points = 0;
  PokerDecisionGrade grade = PokerDecisionGrade::optimal;
  std::string rationale;
  bool operator==(const StrategyActionEvaluation&) const = default;
};

struct StrategyDecision {
  std::string strategy_version;
  std::string method_label;
  std::vector<std::string> assumptions;
  std::vector<StrategyActionEvaluation> actions;
  PokerAction recommended_action = PokerAction::check;
  std::vector<PokerAction> acceptable_actions;
  StrategyConfidence confidence = StrategyConfidence::low;
  std::vector<std::string> explanation_facts;
  // Left out of the JSON when absent.
  std::optional<PokerHandCategory> hand_category;
  std::optional<PokerHandSource> hand_source;
  std::optional<PokerDrawKind> draw_kind;
  std::optional<HeuristicEquityBand> heuristic_equity;
  std::optional<StrategyPotOdds> pot_odds;
  bool operator==(const StrategyDecision&) const = default;

  Status validate(std::span<const PokerActionOption> legal_actions) const;
  // One line for a review: the recommendation, the first fact, the confidence.
  // Defined with the heuristic.
  std::string explanation() const;
};

// 16-bit signed arithmetic that sticks at the ends instead of wrapping.
int16_t saturating_add_i16(int16_t a, int16_t b);
int16_t saturating_sub_i16(int16_t a, int16_t b);

// ---------------------------------------------------------------------------
// The drill and what it is generated from (in memory only).

// Defined with the questions.
struct PokerChoiceEvaluation;
struct PokerQuestionEvaluation;

struct PokerDrill {
  std::string id;
  uint64_t seed = 0;
  uint64_t counter = 0;
  uint64_t occurrence = 0;
  PokerMode mode = PokerMode::pot_odds;
  uint8_t target_seconds = 0;
  PokerSpot spot;
  StrategyDecision strategy;
  PokerQuestion question;
  bool operator==(const PokerDrill&) const = default;

  // "F Fold | C Call 6 | R Raise to 18"
  std::string input_hint() const;
  // "default_1_3_live | 1/3", "home | 1/2 ante 1"
  std::string table_label() const;

  // Defined with the generator: the drill is exactly what generation gives
  // for its inputs.
  Status validate() const;
  // Defined with the questions.
  PokerQuestionEvaluation evaluate_answer(const PokerAnswer& answer) const;
  PokerChoiceEvaluation evaluate_action(PokerAction action) const;
};

struct PokerTrainerOptions {
  std::string table_id;
  PokerTableProfile table;
  std::optional<PokerMode> mode;
  bool operator==(const PokerTrainerOptions&) const = default;
};

// ---------------------------------------------------------------------------
// Compact JSON form: fields in declaration order; absent optionals written as
// null except where a record says otherwise.

json::Ordered to_json(PokerMode v);
json::Ordered to_json(PokerGame v);
json::Ordered to_json(PokerStreet v);
json::Ordered to_json(PokerPosition v);
json::Ordered to_json(PokerSeatRole v);
json::Ordered to_json(PokerRank v);
json::Ordered to_json(PokerSuit v);
json::Ordered to_json(PokerAction v);
json::Ordered to_json(PokerActionKind v);
json::Ordered to_json(PokerHandCategory v);
json::Ordered to_json(PokerHandSource v);
json::Ordered to_json(PokerDrawKind v);
json::Ordered to_json(PokerBoardTrait v);
json::Ordered to_json(PokerRangeBucket v);
json::Ordered to_json(PokerDecisionGrade v);
json::Ordered to_json(StrategyConfidence v);
json::Ordered to_json(PlayerArchetype v);

json::Ordered to_json(const PokerCard& v);
json::Ordered to_json(const HoleCards& v);
json::Ordered to_json(const PokerBlinds& v);
json::Ordered to_json(const PlayerTendencies& v);
json::Ordered to_json(const PlayerProfile& v);
json::Ordered to_json(const PokerTableProfile& v);
json::Ordered to_json(const PokerSeat& v);
json::Ordered to_json(const PokerActionEvent& v);
json::Ordered to_json(const PokerActionAmount& v);
json::Ordered to_json(const PokerActionOption& v);
json::Ordered to_json(const PokerSituation& v);
json::Ordered to_json(const PokerSpot& v);
json::Ordered to_json(const PokerAnswer& v);
json::Ordered to_json(const PokerDrawTargets& v);
json::Ordered to_json(const PokerExercise& v);
json::Ordered to_json(const PokerShortcutOption& v);
json::Ordered to_json(const PokerQuestion& v);
json::Ordered to_json(const HeuristicEquityBand& v);
json::Ordered to_json(const StrategyPotOdds& v);
json::Ordered to_json(const StrategyActionEvaluation& v);
json::Ordered to_json(const StrategyDecision& v);
json::Ordered to_json(const PokerTrainerOptions& v);

// The exact compact text of any record or enumeration above.
template <typename T>
std::string compact_json(const T& v) {
  return json::dump_compact(to_json(v));
}

}  // namespace kelpyard::poker
