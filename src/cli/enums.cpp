// The eleven value enumerations: names in declaration order, hidden aliases and
// descriptions. Everything that shows or parses a value name reads these tables.
#include "cli/enums.h"

namespace kelpyard::cli {

// Scans linearly in declaration order, trying a value's name before its aliases, so the first hit
// wins if two values ever shared a spelling. The index returned is cast straight to the enumerator
// by from_name; "mixed" in kActivity gives 4, which is ActivityArg::Recommended.
std::optional<size_t> EnumTable::find(std::string_view text) const {
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i].name == text) return i;
    for (auto alias : values[i].aliases)
      if (alias == text) return i;
  }
  return std::nullopt;
}

namespace {

// Alias lists are named arrays with static storage because EnumValue keeps only a span over them.
constexpr std::string_view kMixed[] = {"mixed"};
constexpr std::string_view kMenuArcade[] = {"menu", "arcade"};

// In this and the tables below, entry i must describe the enumerator whose value is i: to_name
// indexes by the enumerator and from_name casts the index back. Reordering or inserting on one
// side only would silently swap names.
constexpr EnumValue kAgent[] = {{"codex", {}, {}}, {"claude", {}, {}}};
constexpr EnumValue kActivity[] = {
    {"typing", {}, {}}, {"quiz", {}, {}}, {"chess", {}, {}}, {"poker", {}, {}}, {"recommended", kMixed, {}}};
constexpr EnumValue kPaneStart[] = {{"activity", {}, {}}, {"browse", kMenuArcade, {}}};
constexpr EnumValue kTypingDeck[] = {
    {"public-domain", {}, {}}, {"dev", {}, {}}, {"accuracy", {}, {}}, {"speed", {}, {}}};
constexpr EnumValue kQuizDeck[] = {
    {"codex", {}, {}}, {"git", {}, {}}, {"ferrite", {}, {}}, {"physics", {}, {}}, {"circuits", {}, {}}};
constexpr EnumValue kChessMode[] = {{"puzzle", {}, {}}, {"bot", {}, {}}, {"lichess-ai", {}, {}}};
constexpr EnumValue kChessPieces[] = {{"auto", {}, {}}, {"unicode", {}, {}}, {"ascii", {}, {}}};
constexpr EnumValue kLichessColor[] = {{"white", {}, {}}, {"black", {}, {}}, {"random", {}, {}}};
// The only table here with descriptions. One non-empty description is enough to give an argument
// of this type the bulleted value list in long help.
constexpr EnumValue kPokerMode[] = {
    {"pot-odds", {}, "Calculate the exact whole-percent equity required to call"},
    {"preflop-decision", {}, "Choose a baseline legal preflop action from hand, position, and price"},
    {"board-texture", {}, "Identify a precisely defined, visible board-texture trait"},
    {"outs", {}, "Count visible-card clean outs for the declared draw"},
    {"range-read", {}, "Classify the displayed VPIP into the documented range-width bucket"},
    {"exploit-decision", {}, "Choose a profile-adjusted legal action against the displayed opponent"},
    {"street-by-street", {}, "Choose a profile-neutral action for one isolated postflop street"},
};
constexpr EnumValue kVisibilityMode[] = {{"toggle", {}, {}},   {"auto", {}, {}},   {"snooze", {}, {}},
                                         {"unsnooze", {}, {}}, {"layout", {}, {}}, {"full", {}, {}}};
constexpr EnumValue kShell[] = {{"bash", {}, {}}, {"zsh", {}, {}}, {"fish", {}, {}}, {"powershell", {}, {}}};

}  // namespace

// Defines the enum_table specialization for one enumeration. The table is a function-local
// constexpr static, so the returned reference stays valid for the whole run, and #Type stores the
// C++ type name as type_name.
#define KY_ENUM_TABLE(Type, values)                  \
  template <>                                        \
  const EnumTable& enum_table<Type>() {              \
    static constexpr EnumTable table{#Type, values}; \
    return table;                                    \
  }

KY_ENUM_TABLE(AgentArg, kAgent)
KY_ENUM_TABLE(ActivityArg, kActivity)
KY_ENUM_TABLE(PaneStartArg, kPaneStart)
KY_ENUM_TABLE(TypingDeckArg, kTypingDeck)
KY_ENUM_TABLE(QuizDeckArg, kQuizDeck)
KY_ENUM_TABLE(ChessModeArg, kChessMode)
KY_ENUM_TABLE(ChessPiecesArg, kChessPieces)
KY_ENUM_TABLE(LichessColorArg, kLichessColor)
KY_ENUM_TABLE(PokerModeArg, kPokerMode)
KY_ENUM_TABLE(VisibilityModeArg, kVisibilityMode)
KY_ENUM_TABLE(ShellArg, kShell)

#undef KY_ENUM_TABLE

}  // namespace kelpyard::cli
