// The value enumerations the command line and the domain share (agent,
// activity, decks, chess and poker modes, ...), with their names, aliases and
// descriptions. Split from the command records so that modules which only store
// or compare these values do not pull in the whole command line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kelpyard::cli {

// Value enumerations. Declaration order is observable: help, the invalid-value
// error and completions list the values in this order.

enum class AgentArg : uint8_t { Codex, Claude };
enum class ActivityArg : uint8_t { Typing, Quiz, Chess, Poker, Recommended };
enum class PaneStartArg : uint8_t { Activity, Browse };
enum class TypingDeckArg : uint8_t { PublicDomain, Dev, Accuracy, Speed };
enum class QuizDeckArg : uint8_t { Codex, Git, Ferrite, Physics, Circuits };
enum class ChessModeArg : uint8_t { Puzzle, Bot, LichessAi };
enum class ChessPiecesArg : uint8_t { Auto, Unicode, Ascii };
enum class LichessColorArg : uint8_t { White, Black, Random };
enum class PokerModeArg : uint8_t {
  PotOdds,
  PreflopDecision,
  BoardTexture,
  Outs,
  RangeRead,
  ExploitDecision,
  StreetByStreet,
};
enum class VisibilityModeArg : uint8_t { Toggle, Auto, Snooze, Unsnooze, Layout, Full };
enum class ShellArg : uint8_t { Bash, Zsh, Fish, Powershell };

// One value of an enumeration: its command-line name, hidden aliases (accepted,
// never shown) and an optional one-line description.
struct EnumValue {
  std::string_view name;
  std::span<const std::string_view> aliases;
  std::string_view description;
};

// The table of one enumeration, values in declaration order.
struct EnumTable {
  std::string_view type_name;
  std::span<const EnumValue> values;
  // Exact, case-sensitive match against names and aliases; index of the value.
  std::optional<size_t> find(std::string_view text) const;
};

template <typename E>
const EnumTable& enum_table();

template <> const EnumTable& enum_table<AgentArg>();
template <> const EnumTable& enum_table<ActivityArg>();
template <> const EnumTable& enum_table<PaneStartArg>();
template <> const EnumTable& enum_table<TypingDeckArg>();
template <> const EnumTable& enum_table<QuizDeckArg>();
template <> const EnumTable& enum_table<ChessModeArg>();
template <> const EnumTable& enum_table<ChessPiecesArg>();
template <> const EnumTable& enum_table<LichessColorArg>();
template <> const EnumTable& enum_table<PokerModeArg>();
template <> const EnumTable& enum_table<VisibilityModeArg>();
template <> const EnumTable& enum_table<ShellArg>();

// The command-line name of a value (never an alias).
template <typename E>
std::string_view to_name(E value) {
  return enum_table<E>().values[static_cast<size_t>(value)].name;
}

// Parses a name or alias exactly as the command line does.
template <typename E>
std::optional<E> from_name(std::string_view text) {
  auto i = enum_table<E>().find(text);
  if (!i) return std::nullopt;
  return static_cast<E>(*i);
}

// Every value in declaration order.
template <typename E>
std::vector<E> all_values() {
  std::vector<E> out;
  for (size_t i = 0; i < enum_table<E>().values.size(); ++i) out.push_back(static_cast<E>(i));
  return out;
}

}  // namespace kelpyard::cli
