// The fluent builders command files write their nodes with:
//   Cmd("status", "Inspect ...").args(arg_list(text("session", "..."), flag("json", "...")))
// An argument's long name ("--dry-run") and value name ("DRY_RUN") come from its
// id, so a node states only what differs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/enums.h"
#include "cli/table.h"

namespace kelpyard::cli::build {

// One argument.
struct Arg {
  // Public so that choice can set the enum table, which has no setter.
  ArgDef d;

  Arg(std::string_view id, ValueKind kind, std::string_view help, bool positional = false);
  Arg&& def(std::string text) &&;
  Arg&& def_num(uint64_t n) &&;
  template <typename E>
  Arg&& def_enum(E v) && {
    // The default is kept as the value's name, so it reaches the matches as text, just like a
    // typed value.
    return std::move(*this).def(std::string(to_name(v)));
  }
  Arg&& required() &&;
  Arg&& hidden() &&;
  Arg&& long_help(std::string_view text) &&;
  Arg&& conflicts(std::string_view id) &&;
  Arg&& requires_(std::string_view id) &&;
  Arg&& value_name(std::string name) &&;
  Arg&& files() &&;
  // Converts only an expiring builder and moves the definition out, so the builder must not be
  // used afterwards.
  operator ArgDef() && { return std::move(d); }
};

inline Arg flag(std::string_view id, std::string_view help) { return Arg(id, ValueKind::Flag, help); }
inline Arg text(std::string_view id, std::string_view help) { return Arg(id, ValueKind::Text, help); }
inline Arg path(std::string_view id, std::string_view help) { return Arg(id, ValueKind::Path, help); }
inline Arg u8(std::string_view id, std::string_view help) { return Arg(id, ValueKind::U8, help); }
inline Arg u16(std::string_view id, std::string_view help) { return Arg(id, ValueKind::U16, help); }
inline Arg u64(std::string_view id, std::string_view help) { return Arg(id, ValueKind::U64, help); }
template <typename E>
Arg choice(std::string_view id, std::string_view help) {
  Arg a(id, ValueKind::Enum, help);
  // check_value and invalid_value follow this pointer without a test, so an Enum argument needs it
  // set and the table must outlive the definition.
  a.d.enum_table = &enum_table<E>();
  return a;
}
inline Arg positional(std::string_view id, ValueKind kind, std::string_view help) {
  return Arg(id, kind, help, /*positional=*/true);
}

// One command.
struct Cmd {
  CommandDef c;

  Cmd(std::string_view name, std::string_view about) {
    c.name = name;
    c.about = about;
  }
  // Replaces the whole list, so a second call drops the arguments of the first.
  Cmd&& args(std::vector<ArgDef> a) && {
    c.args = std::move(a);
    return std::move(*this);
  }
  // Nested commands; `required` makes the command a group that needs one.
  Cmd&& subs(std::vector<CommandDef> s, bool required) && {
    c.subcommands = std::move(s);
    // When set, running out of words at this command ends the parse with its help and status 2.
    c.subcommand_required = required;
    return std::move(*this);
  }
  Cmd&& hidden() && {
    c.hidden = true;
    return std::move(*this);
  }
  Cmd&& aliases(std::vector<std::string_view> a) && {
    c.aliases = std::move(a);
    return std::move(*this);
  }
  operator CommandDef() && { return std::move(c); }
};

template <typename... A>
std::vector<ArgDef> arg_list(A&&... a) {
  std::vector<ArgDef> v;
  // The fold below converts the builders from left to right, so the vector keeps the call's order.
  // It moves from named builders too, which leaves them moved-from.
  v.reserve(sizeof...(a));
  (v.push_back(ArgDef(std::move(a))), ...);
  return v;
}

template <typename... C>
std::vector<CommandDef> cmd_list(C&&... c) {
  std::vector<CommandDef> v;
  // If the list becomes the root's, its order matters: match_command uses a command's position
  // there as its index into Commands.
  v.reserve(sizeof...(c));
  (v.push_back(CommandDef(std::move(c))), ...);
  return v;
}

}  // namespace kelpyard::cli::build
