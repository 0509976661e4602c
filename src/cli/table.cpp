// The command tree as data. Order matters everywhere: subcommands, nested
// commands and arguments appear in help and completions in the order written.
// Each command's node is written in its own file under src/commands/; the tree
// takes them in the order of `Commands`.
#include "cli/table.h"

#include <utility>
#include <variant>

#include "cli/entry.h"

namespace kelpyard::cli {

const ArgDef* CommandDef::find_long(std::string_view long_name) const {
  for (const auto& a : args)
    if (!a.positional && a.long_name == long_name) return &a;
  return nullptr;
}

const ArgDef* CommandDef::find_id(std::string_view id) const {
  for (const auto& a : args)
    if (a.id == id) return &a;
  return nullptr;
}

const CommandDef* CommandDef::find_subcommand(std::string_view name_or_alias) const {
  for (const auto& s : subcommands) {
    if (s.name == name_or_alias) return &s;
    for (auto alias : s.aliases)
      if (alias == name_or_alias) return &s;
  }
  return nullptr;
}

bool CommandDef::has_visible_options() const {
  for (const auto& a : args)
    if (!a.positional && !a.hidden) return true;
  return false;
}

std::vector<const ArgDef*> CommandDef::positionals() const {
  std::vector<const ArgDef*> out;
  for (const auto& a : args)
    if (a.positional) out.push_back(&a);
  return out;
}

namespace {

// Every command's node, in the order of `Commands`.
template <size_t... I>
std::vector<CommandDef> command_nodes(std::index_sequence<I...>) {
  std::vector<CommandDef> nodes;
  nodes.reserve(sizeof...(I));
  (nodes.push_back(entry<std::variant_alternative_t<I, Commands>>().node()), ...);
  return nodes;
}

}  // namespace

CommandDef build_command_tree() {
  CommandDef root;
  root.name = kProgramName;
  root.about = "Turn coding-agent wait time into one useful micro-drill and visible progress";
  root.subcommands = command_nodes(std::make_index_sequence<std::variant_size_v<Commands>>{});
  return root;
}

}  // namespace kelpyard::cli
