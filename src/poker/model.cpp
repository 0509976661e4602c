/*
 * Turns the values of the poker model into text and JSON, and defines how its tagged values
 * compare. Enumerations are backed by positional name tables: enum_names exposes the long names,
 * while display and mode_label read the short labels. The sentences for spots, answers and drills
 * are built from those labels. The to_json overloads nest, a spot calling those of its seats,
 * cards and situation, down to name_json for an enumeration. Situations, answers and exercises
 * each hold a kind and the fields of several cases, so equality, labels and JSON must agree on
 * which fields a kind uses.
 */
#include "poker/model.h"

#include "base/strings.h"

#include <limits>

#include <fmt/core.h>

#include "base/json.h"

namespace kelpyard::poker {

namespace {

using std::string_view_literals::operator""sv;

// The name tables are positional and take their size from the list, so an entry added, dropped or
// moved shifts the ones after it without a compile error. Change a table together with its
// enumeration.
constexpr std::array kModeNames{"pot_odds"sv,   "preflop_decision"sv, "board_texture"sv,
                                "outs"sv,       "range_read"sv,       "exploit_decision"sv,
                                "street_by_street"sv};
constexpr std::array kGameNames{"texas_holdem"sv};
constexpr std::array kStreetNames{"preflop"sv, "flop"sv, "turn"sv, "river"sv};
constexpr std::array kPositionNames{"utg"sv,    "hijack"sv,      "cutoff"sv,
                                    "button"sv, "small_blind"sv, "big_blind"sv};
constexpr std::array kSeatRoleNames{"hero"sv, "villain"sv, "field"sv};
constexpr std::array kRankNames{"two"sv,  "three"sv, "four"sv,  "five"sv, "six"sv,
                                "seven"sv, "eight"sv, "nine"sv,  "ten"sv,  "jack"sv,
                                "queen"sv, "king"sv,  "ace"sv};
// Same suit order as the deck numbering in card_from_index, where index % 4 gives 0 for clubs and
// 3 for spades.
constexpr std::array kSuitNames{"clubs"sv, "diamonds"sv, "hearts"sv, "spades"sv};
// The choices offered to the player. An opening bet has no entry of its own: it is a raise, which
// action_label words as "Bet to" while current_bet is 0. The event names below do keep bet and
// raise apart.
constexpr std::array kActionNames{"check"sv, "fold"sv, "call"sv, "raise"sv, "all_in"sv};
constexpr std::array kActionKindNames{"post_small_blind"sv, "post_big_blind"sv, "post_ante"sv,
                                      "fold"sv,             "check"sv,          "call"sv,
                                      "bet"sv,              "raise"sv,          "all_in"sv};
// Weakest to strongest. The evaluator compares categories by number, for instance made >= straight
// when it rules out draws, so the enumeration cannot be reordered for the sake of this list.
constexpr std::array kHandCategoryNames{"high_card"sv,  "one_pair"sv,       "two_pair"sv,
                                        "three_of_a_kind"sv, "straight"sv,  "flush"sv,
                                        "full_house"sv, "four_of_a_kind"sv, "straight_flush"sv};
constexpr std::array kHandSourceNames{"board_only"sv, "hero_improves"sv};
constexpr std::array kDrawKindNames{"none"sv,  "gutshot_straight"sv, "open_ended_straight"sv,
                                    "double_gutshot_straight"sv, "flush"sv, "nut_flush"sv,
                                    "combo"sv};
constexpr std::array kBoardTraitNames{"paired"sv, "monotone"sv, "two_tone"sv, "connected"sv};
// Also read by display(PokerRangeBucket), so rewording an entry changes the answer labels as well
// as what enum_names returns.
constexpr std::array kRangeBucketNames{"tight"sv, "medium"sv, "wide"sv};
constexpr std::array kGradeNames{"optimal"sv, "acceptable"sv, "questionable"sv,
                                 "major_mistake"sv};
constexpr std::array kConfidenceNames{"low"sv, "medium"sv, "high"sv};
constexpr std::array kArchetypeNames{"nit"sv,
                                     "tight_aggressive"sv,
                                     "loose_aggressive"sv,
                                     "loose_passive"sv,
                                     "calling_station"sv,
                                     "maniac"sv,
                                     "fit_or_fold"sv,
                                     "sticky_reg"sv,
                                     "splashy_home_game"sv,
                                     "short_stack_gambler"sv};

// Label tables are read with operator[] on enum_index, which checks no bounds. An enumerator
// without an entry here would read past the end of the array.
constexpr std::array kModeLabels{"Pot odds"sv, "Preflop"sv,    "Board texture"sv,
                                 "Outs"sv,     "Range read"sv, "Exploit"sv,
                                 "Street decision"sv};
constexpr std::array kPositionLabels{"UTG"sv, "HJ"sv, "CO"sv, "BTN"sv, "SB"sv, "BB"sv};
// The first entry is the two, although card_from_index casts 2 + index / 4 to PokerRank. The
// lookup therefore needs an index counted from the two: an ace, value 14, has to arrive as 12.
constexpr std::array kRankLabels{"2"sv, "3"sv, "4"sv, "5"sv, "6"sv, "7"sv, "8"sv,
                                 "9"sv, "T"sv, "J"sv, "Q"sv, "K"sv, "A"sv};
constexpr std::array kSuitLabels{"c"sv, "d"sv, "h"sv, "s"sv};
constexpr std::array kActionLabels{"check"sv, "fold"sv, "call"sv, "raise"sv, "all-in"sv};
constexpr std::array kGradeLabels{"optimal"sv, "acceptable"sv, "questionable"sv,
                                  "major mistake"sv};

// One row per tendency, pairing its JSON key with the member that holds it, so that code can loop
// over the fields. The size is written out: a twelfth row fails to compile until it is raised,
// while a removed row leaves an empty entry at the end that the loop in to_json would still visit.
const std::array<TendencyField, 11> kTendencyFields{{
    {"vpip", &PlayerTendencies::vpip},
    {"pfr", &PlayerTendencies::pfr},
    {"three_bet", &PlayerTendencies::three_bet},
    {"limp_frequency", &PlayerTendencies::limp_frequency},
    {"call_vs_raise", &PlayerTendencies::call_vs_raise},
    {"fold_to_three_bet", &PlayerTendencies::fold_to_three_bet},
    {"cbet_flop", &PlayerTendencies::cbet_flop},
    {"fold_to_cbet", &PlayerTendencies::fold_to_cbet},
    {"turn_barrel", &PlayerTendencies::turn_barrel},
    {"river_bluff", &PlayerTendencies::river_bluff},
    {"showdown_looseness", &PlayerTendencies::showdown_looseness},
}};

// Shared body of the enumeration overloads of to_json. The name is copied into a string that the
// JSON value owns.
template <typename E>
json::Ordered name_json(E e) {
  return json::Ordered(std::string(json_name(e)));
}

// An empty optional becomes an explicit null, so the caller's key stays in the object.
// StrategyDecision instead leaves out the keys of its empty optionals.
template <typename T>
json::Ordered optional_json(const std::optional<T>& v) {
  if (!v) return json::Ordered(nullptr);
  return to_json(*v);
}

// Separate from optional_json because a number goes straight into the JSON value, without a
// to_json overload.
json::Ordered optional_u32(const std::optional<uint32_t>& v) {
  if (!v) return json::Ordered(nullptr);
  return json::Ordered(*v);
}

// Works for element types that have a to_json overload. The call depends on T, so the overload is
// found through the element's namespace when the template is instantiated, even if it is defined
// further down.
template <typename T>
json::Ordered list_json(const std::vector<T>& items) {
  // Starting from an array rather than a default value makes an empty vector come out as an empty
  // array.
  json::Ordered arr = json::Ordered::array();
  for (const auto& item : items) arr.push_back(to_json(item));
  return arr;
}

json::Ordered string_list(const std::vector<std::string>& items) {
  json::Ordered arr = json::Ordered::array();
  for (const auto& s : items) arr.push_back(s);
  return arr;
}

}  // namespace

// The argument only selects the overload; its value is ignored, so any value of the enumeration
// will do. The spans point at constants with static storage and stay valid for the whole run.
std::span<const std::string_view> enum_names(PokerMode) { return kModeNames; }
std::span<const std::string_view> enum_names(PokerGame) { return kGameNames; }
std::span<const std::string_view> enum_names(PokerStreet) { return kStreetNames; }
std::span<const std::string_view> enum_names(PokerPosition) { return kPositionNames; }
std::span<const std::string_view> enum_names(PokerSeatRole) { return kSeatRoleNames; }
std::span<const std::string_view> enum_names(PokerRank) { return kRankNames; }
std::span<const std::string_view> enum_names(PokerSuit) { return kSuitNames; }
std::span<const std::string_view> enum_names(PokerAction) { return kActionNames; }
std::span<const std::string_view> enum_names(PokerActionKind) { return kActionKindNames; }
std::span<const std::string_view> enum_names(PokerHandCategory) { return kHandCategoryNames; }
std::span<const std::string_view> enum_names(PokerHandSource) { return kHandSourceNames; }
std::span<const std::string_view> enum_names(PokerDrawKind) { return kDrawKindNames; }
std::span<const std::string_view> enum_names(PokerBoardTrait) { return kBoardTraitNames; }
std::span<const std::string_view> enum_names(PokerRangeBucket) { return kRangeBucketNames; }
std::span<const std::string_view> enum_names(PokerDecisionGrade) { return kGradeNames; }
std::span<const std::string_view> enum_names(StrategyConfidence) { return kConfidenceNames; }
std::span<const std::string_view> enum_names(PlayerArchetype) { return kArchetypeNames; }

std::string_view mode_label(PokerMode m) { return kModeLabels[enum_index(m)]; }
std::string_view display(PokerPosition p) { return kPositionLabels[enum_index(p)]; }
std::string_view display(PokerRank r) { return kRankLabels[enum_index(r)]; }
std::string_view display(PokerSuit s) { return kSuitLabels[enum_index(s)]; }
std::string_view display(PokerAction a) { return kActionLabels[enum_index(a)]; }
std::string_view display(PokerDecisionGrade g) { return kGradeLabels[enum_index(g)]; }
// Uses the name table, as the buckets have no separate labels.
std::string_view display(PokerRangeBucket b) { return kRangeBucketNames[enum_index(b)]; }

// Time goal in seconds for one drill of the given mode.
uint8_t mode_target_seconds(PokerMode m) {
  switch (m) {
    case PokerMode::pot_odds: return 30;
    case PokerMode::preflop_decision: return 60;
    case PokerMode::board_texture: return 25;
    case PokerMode::outs: return 30;
    case PokerMode::range_read: return 25;
    case PokerMode::exploit_decision: return 60;
    case PokerMode::street_by_street: return 60;
  }
  // Reached only by a value outside the listed modes. With no default case in the switch, a
  // compiler can still warn when a new mode is not handled.
  return 60;
}

// Rank label, then suit label. Card index 50 has rank value 2 + 50 / 4 = 14 and suit 50 % 4 = 2,
// which reads "Ah". board_notation joins these with spaces.
std::string display(PokerCard c) {
  std::string out(display(c.rank));
  out += display(c.suit);
  return out;
}

std::span<const TendencyField> tendency_fields() { return kTendencyFields; }

// ---------------------------------------------------------------------------

bool PokerSituation::operator==(const PokerSituation& o) const {
  // Kind first, then only the fields that this kind uses. Two unopened situations are equal
  // whatever is left in position or shove_bb, so stale values there do no harm.
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::unopened: return true;
    case Kind::facing_open:
    // Both kinds share the position field: the opener in one, the three-bettor in the other. The
    // test of kind above keeps an open from the button apart from a three-bet from the button.
    case Kind::facing_three_bet: return position == o.position;
    case Kind::facing_short_stack_shove: return shove_bb == o.shove_bb;
  }
  return false;
}

// Reads the same fields as operator==. A button open gives "facing BTN open", and a shove_bb of 12
// gives "facing 12bb shove".
std::string PokerSituation::label() const {
  switch (kind) {
    case Kind::unopened: return "unopened pot";
    case Kind::facing_open: return fmt::format("facing {} open", display(position));
    case Kind::facing_three_bet: return fmt::format("facing {} 3-bet", display(position));
    case Kind::facing_short_stack_shove: return fmt::format("facing {}bb shove", shove_bb);
  }
  return {};
}

// Compares the kind and then the one field that goes with it; the other fields are ignored.
bool PokerAnswer::operator==(const PokerAnswer& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::action: return action == o.action;
    case Kind::percent:
    // Percent and count share the number field, so only the test of kind above keeps 20% from
    // equalling a count of 20.
    case Kind::count: return number == o.number;
    case Kind::yes_no: return yes == o.yes;
    case Kind::range_bucket: return bucket == o.bucket;
  }
  return false;
}

std::string PokerAnswer::label() const {
  switch (kind) {
    case Kind::action: return std::string(display(action));
    case Kind::percent: return fmt::format("{}%", number);
    case Kind::count: return fmt::format("{}", number);
    case Kind::yes_no: return yes ? "yes" : "no";
    case Kind::range_bucket: return std::string(display(bucket));
  }
  return {};
}

// Decision and pot-odds exercises have no fields of their own here and match on kind alone. A
// field added to a kind has to be added both here and in to_json.
bool PokerExercise::operator==(const PokerExercise& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::decision:
    case Kind::pot_odds: return true;
    case Kind::outs:
      // The card lists compare element by element, so order counts. clean_category_outs lists its
      // cards in index order and the straight ranks sorted without repeats, which makes equal sets
      // equal lists.
      return draw == o.draw && targets == o.targets && clean_cards == o.clean_cards;
    case Kind::board_texture: return board_trait == o.board_trait;
    case Kind::range_read: return vpip_basis_points == o.vpip_basis_points;
  }
  return false;
}

// First seat at the position, or null when there is none, so callers must test the result. The
// pointer refers into the caller's vector and is invalid once that vector reallocates or the seat
// is erased.
const PokerSeat* seat(const std::vector<PokerSeat>& seats, PokerPosition position) {
  for (const auto& s : seats) {
    if (s.position == position) return &s;
  }
  return nullptr;
}

// Chosen for a vector that is not const; writes through the result change the caller's seat. The
// same limits on the pointer's lifetime apply.
PokerSeat* seat(std::vector<PokerSeat>& seats, PokerPosition position) {
  for (auto& s : seats) {
    if (s.position == position) return &s;
  }
  return nullptr;
}

// The hero's high card, the low card, then the board in its own order, the layout
// evaluate_postflop_hand also uses. Repeated cards are kept, so the list can be given to
// has_duplicate_cards.
std::vector<PokerCard> PokerSpot::visible_cards() const {
  std::vector<PokerCard> cards;
  cards.reserve(2 + board.size());
  cards.push_back(hero_hole_cards.high);
  cards.push_back(hero_hole_cards.low);
  cards.insert(cards.end(), board.begin(), board.end());
  return cards;
}

namespace {
std::string_view street_title(PokerStreet s) {
  switch (s) {
    case PokerStreet::preflop: return "Preflop";
    case PokerStreet::flop: return "Flop";
    case PokerStreet::turn: return "Turn";
    case PokerStreet::river: return "River";
  }
  return {};
}
}  // namespace

// The street is tested first: a preflop spot is described by its situation even when there are
// chips to call. Later streets are described by the villain's move.
std::string PokerSpot::action_summary() const {
  if (street == PokerStreet::preflop) return situation.label();
  // Chips to call mean that the villain has bet, none that the villain has checked. With 40 to
  // call on the flop against the button this reads "BTN bets 40 on Flop", otherwise "BTN checks
  // Flop".
  if (amount_to_call > 0) {
    return fmt::format("{} bets {} on {}", display(villain_position), amount_to_call,
                       street_title(street));
  }
  return fmt::format("{} checks {}", display(villain_position), street_title(street));
}

// Wording for a choice in this spot, with the chips taken from the first legal option for that
// action. If the kind of amount does not suit the action, the case breaks out of the switch and
// the plain label is returned.
std::string PokerSpot::action_label(PokerAction action) const {
  const PokerActionOption* found = nullptr;
  for (const auto& o : legal_actions) {
    if (o.action == action) {
      found = &o;
      break;
    }
  }
  // The action is not among the legal ones, so there is no amount to show.
  if (!found) return "Unavailable";
  const auto& amount = found->amount;
  switch (action) {
    case PokerAction::check: return "Check";
    case PokerAction::fold: return "Fold";
    case PokerAction::call: {
      // A call is held as chips to add to the pot, whereas raises and all-ins are held as the
      // total to reach.
      if (amount.kind != PokerActionAmount::Kind::add) break;
      // Calling in an unopened pot is a limp. The street has to be tested too, or a call after the
      // flop in a spot whose situation is unopened would also be named a limp.
      if (situation.kind == PokerSituation::Kind::unopened && street == PokerStreet::preflop) {
        return fmt::format("Limp {}", amount.chips);
      }
      const PokerSeat* hero = seat(seats, hero_position);
      // The call takes the whole stack when the chips to add equal what the hero has left: with a
      // stack of 350, adding 350 is "Call 350 all-in", while with 351 it is "Call 350". Without a
      // hero seat the plain wording is used.
      if (hero && amount.chips == hero->stack) return fmt::format("Call {} all-in", amount.chips);
      return fmt::format("Call {}", amount.chips);
    }
    case PokerAction::raise:
      if (amount.kind != PokerActionAmount::Kind::to) break;
      // With a current bet of 40, a raise option of 120 reads "Raise to 120"; with no bet yet it
      // reads "Bet to 120".
      if (current_bet > 0) return fmt::format("Raise to {}", amount.chips);
      return fmt::format("Bet to {}", amount.chips);
    case PokerAction::all_in:
      if (amount.kind != PokerActionAmount::Kind::to) break;
      return fmt::format("All-in to {}", amount.chips);
  }
  // An amount that does not fit its action never passes spot validation.
  return std::string(display(action));
}

// One line of key and label pairs in option order, such as "F Fold | C Call 40". No options give
// an empty string.
std::string PokerDrill::input_hint() const {
  std::string out;
  for (size_t i = 0; i < question.options.size(); ++i) {
    const auto& o = question.options[i];
    if (i > 0) out += " | ";
    char key = o.shortcut;
    // Shows a to z in upper case and leaves digits and other characters alone. For 'f' the sum is
    // 102 - 97 + 65 = 70, which is 'F'; it is computed as int, hence the cast. The stored shortcut
    // is not changed.
    if (key >= 'a' && key <= 'z') key = static_cast<char>(key - 'a' + 'A');
    out += key;
    out += ' ';
    out += o.label;
  }
  return out;
}

std::string PokerDrill::table_label() const {
  const auto& b = spot.blinds;
  // The ante is named only when there is one: blinds of 1 and 2 end in "1/2", or in "1/2 ante 1"
  // with an ante of 1.
  if (b.ante > 0) {
    return fmt::format("{} | {}/{} ante {}", spot.table_name, b.small, b.big, b.ante);
  }
  return fmt::format("{} | {}/{}", spot.table_name, b.small, b.big);
}

int16_t saturating_add_i16(int16_t a, int16_t b) { return strings::saturating_add(a, b); }

// Clamps to the 16-bit range instead of wrapping: -30000 minus 10000 gives -32768.
int16_t saturating_sub_i16(int16_t a, int16_t b) {
  // Widened before subtracting, as the difference can reach 65535 either way, which 32 bits hold
  // easily. The cast at the end is reached only once the result is known to fit.
  int32_t r = int32_t{a} - int32_t{b};
  if (r > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
  if (r < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
  return static_cast<int16_t>(r);
}

// ---------------------------------------------------------------------------
// Compact JSON.

json::Ordered to_json(PokerMode v) { return name_json(v); }
json::Ordered to_json(PokerGame v) { return name_json(v); }
json::Ordered to_json(PokerStreet v) { return name_json(v); }
json::Ordered to_json(PokerPosition v) { return name_json(v); }
json::Ordered to_json(PokerSeatRole v) { return name_json(v); }
json::Ordered to_json(PokerRank v) { return name_json(v); }
json::Ordered to_json(PokerSuit v) { return name_json(v); }
json::Ordered to_json(PokerAction v) { return name_json(v); }
json::Ordered to_json(PokerActionKind v) { return name_json(v); }
json::Ordered to_json(PokerHandCategory v) { return name_json(v); }
json::Ordered to_json(PokerHandSource v) { return name_json(v); }
json::Ordered to_json(PokerDrawKind v) { return name_json(v); }
json::Ordered to_json(PokerBoardTrait v) { return name_json(v); }
json::Ordered to_json(PokerRangeBucket v) { return name_json(v); }
json::Ordered to_json(PokerDecisionGrade v) { return name_json(v); }
json::Ordered to_json(StrategyConfidence v) { return name_json(v); }
json::Ordered to_json(PlayerArchetype v) { return name_json(v); }

// Uses the enumeration names for rank and suit, not the short "Ah" form, which is meant for
// display.
json::Ordered to_json(const PokerCard& v) {
  json::Ordered o = json::Ordered::object();
  o["rank"] = to_json(v.rank);
  o["suit"] = to_json(v.suit);
  return o;
}

json::Ordered to_json(const HoleCards& v) {
  json::Ordered o = json::Ordered::object();
  o["high"] = to_json(v.high);
  o["low"] = to_json(v.low);
  return o;
}

json::Ordered to_json(const PokerBlinds& v) {
  json::Ordered o = json::Ordered::object();
  o["small"] = v.small;
  o["big"] = v.big;
  o["ante"] = v.ante;
  return o;
}

json::Ordered to_json(const PlayerTendencies& v) {
  json::Ordered o = json::Ordered::object();
  // The keys follow the rows of kTendencyFields, so a new tendency is written once it has a row
  // there. The expression groups as v.*(f.member).
  for (const auto& f : kTendencyFields) o[std::string(f.name)] = v.*f.member;
  return o;
}

json::Ordered to_json(const PlayerProfile& v) {
  json::Ordered o = json::Ordered::object();
  o["name"] = v.name;
  o["archetype"] = to_json(v.archetype);
  o["tendencies"] = to_json(v.tendencies);
  // Left out when empty, so a missing key means no notes.
  if (!v.notes.empty()) o["notes"] = v.notes;
  return o;
}

json::Ordered to_json(const PokerTableProfile& v) {
  json::Ordered o = json::Ordered::object();
  o["name"] = v.name;
  o["game"] = v.game;
  o["stakes"] = v.stakes;
  o["max_players"] = v.max_players;
  o["small_blind"] = v.small_blind;
  o["big_blind"] = v.big_blind;
  o["ante"] = v.ante;
  o["effective_stack_bb"] = v.effective_stack_bb;
  o["default_open_size_bb"] = v.default_open_size_bb;
  o["enabled_modes"] = list_json(v.enabled_modes);
  o["players"] = list_json(v.players);
  return o;
}

json::Ordered to_json(const PokerSeat& v) {
  json::Ordered o = json::Ordered::object();
  o["position"] = to_json(v.position);
  o["role"] = to_json(v.role);
  o["player_name"] = v.player_name;
  o["starting_stack"] = v.starting_stack;
  o["stack"] = v.stack;
  o["committed"] = v.committed;
  o["street_committed"] = v.street_committed;
  return o;
}

json::Ordered to_json(const PokerActionEvent& v) {
  json::Ordered o = json::Ordered::object();
  o["actor"] = to_json(v.actor);
  o["street"] = to_json(v.street);
  o["action"] = to_json(v.action);
  o["amount"] = v.amount;
  return o;
}

// The kind tells how to read the chips: "add" is what goes in now, "to" is the total reached. For
// "none" no chips key is written, whatever the field holds.
json::Ordered to_json(const PokerActionAmount& v) {
  json::Ordered o = json::Ordered::object();
  switch (v.kind) {
    case PokerActionAmount::Kind::none: o["kind"] = "none"; break;
    case PokerActionAmount::Kind::add:
      o["kind"] = "add";
      o["chips"] = v.chips;
      break;
    case PokerActionAmount::Kind::to:
      o["kind"] = "to";
      o["chips"] = v.chips;
      break;
  }
  return o;
}

json::Ordered to_json(const PokerActionOption& v) {
  json::Ordered o = json::Ordered::object();
  o["action"] = to_json(v.action);
  o["amount"] = to_json(v.amount);
  return o;
}

// The one position field is written under a key that gives its role, "opener" or "aggressor". An
// unopened situation has its kind alone, in line with operator==.
json::Ordered to_json(const PokerSituation& v) {
  json::Ordered o = json::Ordered::object();
  switch (v.kind) {
    case PokerSituation::Kind::unopened: o["kind"] = "unopened"; break;
    case PokerSituation::Kind::facing_open:
      o["kind"] = "facing_open";
      o["opener"] = to_json(v.position);
      break;
    case PokerSituation::Kind::facing_three_bet:
      o["kind"] = "facing_three_bet";
      o["aggressor"] = to_json(v.position);
      break;
    case PokerSituation::Kind::facing_short_stack_shove:
      o["kind"] = "facing_short_stack_shove";
      o["shove_bb"] = v.shove_bb;
      break;
  }
  return o;
}

json::Ordered to_json(const PokerSpot& v) {
  json::Ordered o = json::Ordered::object();
  o["table_name"] = v.table_name;
  o["game"] = to_json(v.game);
  o["stakes"] = v.stakes;
  o["blinds"] = to_json(v.blinds);
  o["seats"] = list_json(v.seats);
  o["hero_position"] = to_json(v.hero_position);
  o["villain_position"] = to_json(v.villain_position);
  o["villain"] = to_json(v.villain);
  o["street"] = to_json(v.street);
  o["board"] = list_json(v.board);
  o["hero_hole_cards"] = to_json(v.hero_hole_cards);
  o["situation"] = to_json(v.situation);
  o["pot"] = v.pot;
  o["current_bet"] = v.current_bet;
  o["amount_to_call"] = v.amount_to_call;
  // The two raise sizes are null when absent, so their keys are present in each spot.
  o["min_raise_to"] = optional_u32(v.min_raise_to);
  o["recommended_raise_to"] = optional_u32(v.recommended_raise_to);
  o["all_in_to"] = v.all_in_to;
  o["raises_closed"] = v.raises_closed;
  o["action_history"] = list_json(v.action_history);
  o["legal_actions"] = list_json(v.legal_actions);
  return o;
}

// The payload has the key "value" in each case, but its type follows the kind: a name, a number or
// a boolean. A reader has to look at "kind" first.
json::Ordered to_json(const PokerAnswer& v) {
  json::Ordered o = json::Ordered::object();
  switch (v.kind) {
    case PokerAnswer::Kind::action:
      o["kind"] = "action";
      o["value"] = to_json(v.action);
      break;
    case PokerAnswer::Kind::percent:
      o["kind"] = "percent";
      o["value"] = v.number;
      break;
    case PokerAnswer::Kind::count:
      o["kind"] = "count";
      o["value"] = v.number;
      break;
    case PokerAnswer::Kind::yes_no:
      o["kind"] = "yes_no";
      o["value"] = v.yes;
      break;
    case PokerAnswer::Kind::range_bucket:
      o["kind"] = "range_bucket";
      o["value"] = to_json(v.bucket);
      break;
  }
  return o;
}

// The two parts are independent: without a straight draw the rank list is empty, and without a
// flush draw the suit is null. A combo draw fills both.
json::Ordered to_json(const PokerDrawTargets& v) {
  json::Ordered o = json::Ordered::object();
  o["straight_ranks"] = list_json(v.straight_ranks);
  o["flush_suit"] = optional_json(v.flush_suit);
  return o;
}

// Writes the same fields per kind as operator== compares, so exercises that are equal give the
// same JSON.
json::Ordered to_json(const PokerExercise& v) {
  json::Ordered o = json::Ordered::object();
  switch (v.kind) {
    case PokerExercise::Kind::decision: o["kind"] = "decision"; break;
    case PokerExercise::Kind::pot_odds: o["kind"] = "pot_odds"; break;
    case PokerExercise::Kind::outs:
      o["kind"] = "outs";
      o["draw"] = to_json(v.draw);
      o["targets"] = to_json(v.targets);
      o["clean_cards"] = list_json(v.clean_cards);
      break;
    case PokerExercise::Kind::board_texture:
      o["kind"] = "board_texture";
      o["board_trait"] = to_json(v.board_trait);
      break;
    case PokerExercise::Kind::range_read:
      o["kind"] = "range_read";
      o["vpip_basis_points"] = v.vpip_basis_points;
      break;
  }
  return o;
}

json::Ordered to_json(const PokerShortcutOption& v) {
  json::Ordered o = json::Ordered::object();
  // A char is an integer type, so a one-character string is built to write 'f' as text rather than
  // as 102. The case is kept as stored, unlike in input_hint.
  o["shortcut"] = std::string(1, v.shortcut);
  o["label"] = v.label;
  o["answer"] = to_json(v.answer);
  return o;
}

json::Ordered to_json(const PokerQuestion& v) {
  json::Ordered o = json::Ordered::object();
  o["exercise"] = to_json(v.exercise);
  o["prompt"] = v.prompt;
  o["method"] = v.method;
  o["options"] = list_json(v.options);
  o["expected_answer"] = to_json(v.expected_answer);
  o["feedback"] = v.feedback;
  return o;
}

json::Ordered to_json(const HeuristicEquityBand& v) {
  json::Ordered o = json::Ordered::object();
  o["low_pct"] = v.low_pct;
  o["high_pct"] = v.high_pct;
  return o;
}

json::Ordered to_json(const StrategyPotOdds& v) {
  json::Ordered o = json::Ordered::object();
  o["pot_before_action"] = v.pot_before_action;
  o["call_chips"] = v.call_chips;
  return o;
}

// Points and grade are written as held; nothing is added up or checked here.
json::Ordered to_json(const StrategyActionEvaluation& v) {
  json::Ordered o = json::Ordered::object();
  o["option"] = to_json(v.option);
  o["base_utility_points"] = v.base_utility_points;
  o["profile_adjustment_points"] = v.profile_adjustment_points;
  o["risk_adjustment_points"] = v.risk_adjustment_points;
  o["utility_points"] = v.utility_points;
  o["regret_points"] = v.regret_points;
  o["grade"] = to_json(v.grade);
  o["rationale"] = v.rationale;
  return o;
}

json::Ordered to_json(const StrategyDecision& v) {
  json::Ordered o = json::Ordered::object();
  o["strategy_version"] = v.strategy_version;
  o["method_label"] = v.method_label;
  o["assumptions"] = string_list(v.assumptions);
  o["actions"] = list_json(v.actions);
  o["recommended_action"] = to_json(v.recommended_action);
  o["acceptable_actions"] = list_json(v.acceptable_actions);
  o["confidence"] = to_json(v.confidence);
  o["explanation_facts"] = string_list(v.explanation_facts);
  // The optional findings that follow are left out when absent rather than written as null, so a
  // missing key means that the decision has no such finding.
  if (v.hand_category) o["hand_category"] = to_json(*v.hand_category);
  if (v.hand_source) o["hand_source"] = to_json(*v.hand_source);
  if (v.draw_kind) o["draw_kind"] = to_json(*v.draw_kind);
  if (v.heuristic_equity) o["heuristic_equity"] = to_json(*v.heuristic_equity);
  if (v.pot_odds) o["pot_odds"] = to_json(*v.pot_odds);
  return o;
}

json::Ordered to_json(const PokerTrainerOptions& v) {
  json::Ordered o = json::Ordered::object();
  o["table_id"] = v.table_id;
  o["table"] = to_json(v.table);
  // An unset mode is written as null and the key stays.
  o["mode"] = optional_json(v.mode);
  return o;
}

}  // namespace kelpyard::poker
