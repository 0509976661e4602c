/*
 * Renders usage lines and help pages as plain text from a CommandDef. help_text writes the about
 * line, usage, commands, arguments and options in that order, and leaves out the commands or
 * arguments section when the command has none. Short pages collect Row pairs that append_rows
 * aligns into two columns, while long pages send each argument through append_long_arg.
 * has_long_help decides whether the long layout is used at all and which hint the help option
 * shows.
 */
#include "cli/help.h"

#include <algorithm>

#include <fmt/format.h>

namespace kelpyard::cli {

namespace {

bool enum_has_descriptions(const ArgDef& a) {
  if (a.kind != ValueKind::Enum || a.enum_table == nullptr) return false;
  for (const auto& v : a.enum_table->values)
    if (!v.description.empty()) return true;
  return false;
}

// Joins the names with commas and leaves aliases out. The table pointer is dereferenced unchecked,
// so callers must pass an argument that has an enum_table.
std::string value_list(const ArgDef& a) {
  std::string out;
  for (const auto& v : a.enum_table->values) {
    if (!out.empty()) out += ", ";
    out += v.name;
  }
  return out;
}

// "<KEY>" for a required positional, "[PATH]" for an optional one.
std::string positional_label(const ArgDef& a) {
  return a.required ? fmt::format("<{}>", a.value_name) : fmt::format("[{}]", a.value_name);
}

std::string option_label(const ArgDef& a) {
  if (a.takes_value()) return fmt::format("{} <{}>", a.long_name, a.value_name);
  return a.long_name;
}

// Splits on '\n', keeping empty lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  // Text without a newline, even empty text, gives one line, and a trailing newline adds an empty
  // last one: "a\n" yields "a" and "".
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

struct Row {
  std::string left;
  std::string right;
};

// Pads the left column to the widest entry plus two spaces, counted in bytes. With a widest left
// of 12, one of 8 gets 12 - 8 + 2 = 6 spaces. A row with no right text ends without padding, yet
// its left still counts towards the width.
void append_rows(std::string& out, const std::vector<Row>& rows) {
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.left.size());
  for (const auto& r : rows) {
    if (r.right.empty()) {
      out += r.left;
    } else {
      out += r.left;
      out.append(width - r.left.size() + 2, ' ');
      out += r.right;
    }
    out += '\n';
  }
}

// Short form: one line per argument, extras in brackets after the help.
std::string short_arg_help(const ArgDef& a) {
  std::string s(a.help);
  if (a.takes_value() && a.default_text) s += fmt::format(" [default: {}]", *a.default_text);
  if (a.kind == ValueKind::Enum) s += fmt::format(" [possible values: {}]", value_list(a));
  return s;
}

// Long form: the label alone, then the text indented by ten columns.
void append_long_arg(std::string& out, std::string_view label, const ArgDef* a, std::string_view plain_help) {
  constexpr std::string_view kIndent = "          ";
  out += label;
  out += '\n';
  auto line = [&](std::string_view text) {
    // Empty lines get no indent, so blank separators carry no trailing spaces.
    if (!text.empty()) {
      out += kIndent;
      out += text;
    }
    out += '\n';
  };
  // The built-in help and version options have no ArgDef, so they pass null and their text in
  // plain_help.
  if (a == nullptr) {
    line(plain_help);
    return;
  }
  for (auto l : split_lines(a->long_help.empty() ? a->help : a->long_help)) line(l);
  if (a->takes_value() && a->default_text) {
    line("");
    line(fmt::format("[default: {}]", *a->default_text));
  }
  if (a->kind == ValueKind::Enum) {
    if (enum_has_descriptions(*a)) {
      line("");
      line("Possible values:");
      size_t width = 0;
      // The extra 1 is the colon. For kPokerMode the longest name has 16 characters, so width is
      // 17 and "outs:" is followed by 17 - 5 + 1 = 13 spaces.
      for (const auto& v : a->enum_table->values) width = std::max(width, v.name.size() + 1);
      for (const auto& v : a->enum_table->values) {
        std::string name = fmt::format("{}:", v.name);
        line(fmt::format("- {}{}{}", name, std::string(width - name.size() + 1, ' '), v.description));
      }
    } else {
      // A default has already written its blank line, so the values then follow directly beneath
      // it as one block.
      if (!(a->takes_value() && a->default_text)) line("");
      line(fmt::format("[possible values: {}]", value_list(*a)));
    }
  }
}

}  // namespace

bool has_long_help(const CommandDef& cmd) {
  for (const auto& a : cmd.args)
    if (!a.hidden && (!a.long_help.empty() || enum_has_descriptions(a))) return true;
  return false;
}

// Required options are spelled out in table order after a single [OPTIONS] that stands for the
// optional ones. Hidden options appear in neither, and the built-in help and version options alone
// do not produce [OPTIONS].
std::string usage_text(const CommandDef& cmd, std::string_view prefix) {
  std::string out(prefix);
  bool optional_options = false;
  std::string required_options;
  for (const auto& a : cmd.args) {
    if (a.positional || a.hidden) continue;
    if (a.required)
      required_options += fmt::format(" {}", option_label(a));
    else
      optional_options = true;
  }
  if (optional_options) out += " [OPTIONS]";
  out += required_options;
  for (const auto* p : cmd.positionals()) out += fmt::format(" {}", positional_label(*p));
  if (!cmd.subcommands.empty()) out += cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return out;
}

std::string help_text(const CommandDef& cmd, std::string_view prefix, bool is_root, bool long_form) {
  const bool has_long = has_long_help(cmd);
  // With no long texts to show, a long request falls back to the compact two-column layout.
  long_form = long_form && has_long;
  std::string out;
  out += cmd.about;
  out += "\n\nUsage: ";
  out += usage_text(cmd, prefix);
  out += '\n';

  if (!cmd.subcommands.empty()) {
    out += "\nCommands:\n";
    std::vector<Row> rows;
    for (const auto& s : cmd.subcommands)
      if (!s.hidden) rows.push_back({fmt::format("  {}", s.name), std::string(s.about)});
    // Added after the loop because help is not a node in the table; it is listed last even when
    // each subcommand is hidden.
    rows.push_back({"  help", std::string(kHelpSubcommandAbout)});
    append_rows(out, rows);
  }

  auto positionals = cmd.positionals();
  if (!positionals.empty()) {
    out += "\nArguments:\n";
    if (long_form) {
      for (size_t i = 0; i < positionals.size(); ++i) {
        if (i) out += '\n';
        append_long_arg(out, fmt::format("  {}", positional_label(*positionals[i])), positionals[i], {});
      }
    } else {
      std::vector<Row> rows;
      for (const auto* p : positionals) rows.push_back({fmt::format("  {}", positional_label(*p)), short_arg_help(*p)});
      append_rows(out, rows);
    }
  }

  out += "\nOptions:\n";
  std::string help_about = "Print help";
  // Each form points to the other; a command with a single form gets no hint.
  if (has_long) help_about += long_form ? " (see a summary with '-h')" : " (see more with '--help')";
  if (long_form) {
    bool first = true;
    for (const auto& a : cmd.args) {
      if (a.positional || a.hidden) continue;
      if (!first) out += '\n';
      first = false;
      append_long_arg(out, fmt::format("      {}", option_label(a)), &a, {});
    }
    // Blank lines go between entries only, so this one is skipped when no option was printed
    // above.
    if (!first) out += '\n';
    append_long_arg(out, "  -h, --help", nullptr, help_about);
    if (is_root) {
      out += '\n';
      append_long_arg(out, "  -V, --version", nullptr, "Print version");
    }
  } else {
    std::vector<Row> rows;
    for (const auto& a : cmd.args) {
      if (a.positional || a.hidden) continue;
      // Six spaces match the width of "  -h, ", which lines long names up with --help.
      rows.push_back({fmt::format("      {}", option_label(a)), short_arg_help(a)});
    }
    rows.push_back({"  -h, --help", help_about});
    if (is_root) rows.push_back({"  -V, --version", "Print version"});
    append_rows(out, rows);
  }
  return out;
}

}  // namespace kelpyard::cli
