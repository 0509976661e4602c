// The declarative command tree: every command, nested command, argument, help
// text, default, alias and hidden mark, in declaration order. The parser, the
// help renderer and the four completion generators all read this one table.
// Each command writes its own node (src/commands/<name>.cpp, with cli/build.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/enums.h"

namespace kelpyard::cli {

enum class ValueKind : uint8_t {
  Flag,  // presence flag, takes no value
  Text,  // any valid UTF-8, empty included
  Path,  // file-system path as given, never empty
  U8,
  U16,
  U64,
  Enum,
};

struct ArgDef {
  std::string_view id;          // the record field, snake case
  std::string long_name;        // "--" + id in kebab case; empty for positionals
  std::string value_name;       // shown in help: the id in capitals unless overridden
  ValueKind kind = ValueKind::Flag;
  const EnumTable* enum_table = nullptr;
  std::optional<std::string> default_text;  // parsed like a given value
  bool required = false;
  bool hidden = false;
  bool positional = false;
  std::string_view help;
  std::string_view long_help;   // empty: none
  std::vector<std::string_view> conflicts;  // ids of args that may not be given with this one
  std::vector<std::string_view> requires_;  // ids of args that must be given with this one
  bool completes_files = false;  // the value names a file or directory

  bool takes_value() const { return kind != ValueKind::Flag; }
};

struct CommandDef {
  std::string_view name;
  std::string_view about;
  std::vector<std::string_view> aliases;  // accepted, never shown
  bool hidden = false;
  std::vector<ArgDef> args;
  std::vector<CommandDef> subcommands;
  bool subcommand_required = false;

  const ArgDef* find_long(std::string_view long_name) const;
  const ArgDef* find_id(std::string_view id) const;
  // A nested command by exact name or alias.
  const CommandDef* find_subcommand(std::string_view name_or_alias) const;
  bool has_visible_options() const;
  std::vector<const ArgDef*> positionals() const;
};

// Builds the whole tree. Cheap (no files, no content), but callers normally use
// Cli::definition(), which builds it once.
CommandDef build_command_tree();

// Help texts of the parser's own flags and help subcommand.
inline constexpr std::string_view kHelpSubcommandAbout = "Print this message or the help of the given subcommand(s)";
inline constexpr std::string_view kProgramName = "kelpyard";

}  // namespace kelpyard::cli
