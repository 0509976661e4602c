/*
 * Turns the declarative command table into a completion script for bash, zsh, fish or PowerShell.
 * The public functions first have build_node copy the table into a tree of Node, which adds the
 * parser's help subcommand and a unique id per command; a generator for the shell then visits that
 * tree and appends script text to one string. The bash, fish and PowerShell scripts work out the
 * nested command from the words already typed and then offer what belongs to it, while zsh leaves
 * that to nested `_arguments` calls. Nodes point into the table, so it must outlive the tree.
 */
#include "cli/complete.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "base/process.h"

namespace kelpyard::cli {

namespace {

using process::shell_quote;

// One command as the completion scripts see it: the table's command plus the
// parser's own help flag, version flag (top level) and help subcommand.
struct Node {
  std::string name;
  std::string about;
  // These views, like the ArgDef pointers below, borrow from the CommandDef and are not copies.
  // Building a Node from a temporary table would leave them dangling.
  std::vector<std::string_view> aliases;
  bool hidden = false;
  bool is_root = false;
  bool is_help = false;  // the help subcommand's tree: names only, no flags
  std::vector<const ArgDef*> options;      // visible options, table order
  // Without the hidden options here, the value after a hidden option could be mistaken for a
  // subcommand name and move the script to the wrong command.
  std::vector<const ArgDef*> all_options;  // hidden ones too, for skipping their values
  std::vector<const ArgDef*> positionals;
  std::vector<Node> children;  // nested commands, then "help" where there are any
  std::string id;              // unique path id, e.g. "kelpyard__decks__public_domain"
};

// Makes a name usable inside a shell function name: "public-domain" becomes "public_domain". Two
// sibling names that differ only in '-' and '_' would get the same id, so the table must not
// contain such a pair.
std::string id_part(std::string_view name) {
  std::string s(name);
  for (auto& c : s)
    if (c == '-') c = '_';
  return s;
}

// The help subcommand's tree mirrors the visible commands below `cmd`.
Node help_node(const CommandDef& cmd, const std::string& parent_id) {
  Node h;
  h.name = "help";
  h.about = std::string(kHelpSubcommandAbout);
  h.id = parent_id + "__help";
  h.is_help = true;
  // A std::function, because the lambda calls itself and a plain `auto` lambda cannot name itself
  // in its own body.
  std::function<void(const CommandDef&, Node&)> mirror = [&](const CommandDef& from, Node& to) {
    for (const auto& s : from.subcommands) {
      if (s.hidden) continue;
      Node n;
      n.name = std::string(s.name);
      n.about = std::string(s.about);
      // Set before the recursive call, since the children build their ids from it. Under root
      // "kelpyard", the entry for `decks public-domain` becomes
      // "kelpyard__help__decks__public_domain", distinct from the real command's id.
      n.id = to.id + "__" + id_part(s.name);
      n.is_help = true;
      mirror(s, n);
      to.children.push_back(std::move(n));
    }
  };
  mirror(cmd, h);
  return h;
}

// Recursively copies a command, sorting its arguments into positionals, visible options and all
// options. Positionals are taken whether or not they are hidden.
Node build_node(const CommandDef& cmd, const std::string& id, bool is_root) {
  Node n;
  n.name = std::string(cmd.name);
  n.about = std::string(cmd.about);
  n.aliases = cmd.aliases;
  n.hidden = cmd.hidden;
  n.is_root = is_root;
  n.id = id;
  for (const auto& a : cmd.args) {
    if (a.positional) {
      n.positionals.push_back(&a);
      continue;
    }
    n.all_options.push_back(&a);
    if (!a.hidden) n.options.push_back(&a);
  }
  // Hidden subcommands are kept in the tree with their flag set: the scripts must still recognise
  // one that was typed, and the generators skip it when they list suggestions.
  for (const auto& s : cmd.subcommands) n.children.push_back(build_node(s, id + "__" + id_part(s.name), false));
  // Added last so that it is listed after the real commands. A command without subcommands gets no
  // help child, and so counts as a leaf.
  if (!cmd.subcommands.empty()) n.children.push_back(help_node(cmd, id));
  return n;
}

// Conflicts are stored as argument ids, so the flag is rebuilt from the id: "per_book_limit" gives
// "--per-book-limit". This relies on the option's long name following its id.
std::string long_of_id(std::string_view id) {
  std::string s = "--";
  for (char c : id) s += c == '_' ? '-' : c;
  return s;
}

// Visits a node before its children, in table order. The same callable is passed down by
// reference, so state it captures builds up over the whole tree.
template <typename F>
void walk(const Node& n, F&& f) {
  f(n);
  for (const auto& c : n.children) walk(c, f);
}

// Call this only for an argument of kind Enum, since the table pointer is used unchecked. The
// names are joined with spaces and the shells split them again, so a value name cannot contain
// one.
std::string enum_words(const ArgDef& a) {
  std::string out;
  for (const auto& v : a.enum_table->values) {
    if (!out.empty()) out += ' ';
    out += v.name;
  }
  return out;
}

// fish single quotes: only \\ and \' are escapes.
std::string fish_sq(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // Backslash is escaped as well as the quote, or a trailing one would escape the closing quote.
    // The word don't comes out as 'don\'t'.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

// PowerShell single quotes: ' doubles.
std::string ps_sq(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// ---------------------------------------------------------------------------
// bash

std::string bash(const Node& root, std::string_view bin) {
  const std::string fn = fmt::format("_{}", id_part(bin));
  std::string out;
  out += fmt::format("# bash completion for {}\n", bin);
  out += fmt::format("{}() {{\n", fn);
  out += "    local i cur prev opts cmd skip\n";
  out += "    COMPREPLY=()\n";
  out += "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n";
  out += "    prev=\"\"\n";
  out += "    if [[ ${COMP_CWORD} -gt 0 ]]; then prev=\"${COMP_WORDS[COMP_CWORD-1]}\"; fi\n";
  // `--opt=value` arrives as three words because "=" breaks words.
  out += "    if [[ \"${cur}\" == \"=\" ]]; then cur=\"\"; elif [[ \"${prev}\" == \"=\" && ${COMP_CWORD} -gt 1 ]]; "
         "then prev=\"${COMP_WORDS[COMP_CWORD-2]}\"; fi\n";
  // The emitted script starts at the root's id and moves `cmd` down the tree as it recognises
  // subcommand names.
  out += fmt::format("    cmd=\"{}\"\n", root.id);
  out += "    skip=0\n";
  // The slice starts at word 1 and has COMP_CWORD-1 entries, so it leaves out the program name and
  // the word under the cursor. With the cursor on word 3 it reads words 1 and 2.
  out += "    for i in \"${COMP_WORDS[@]:1:COMP_CWORD-1}\"; do\n";
  // This test must come before the skip test. For `--agent=codex`, the option sets skip, "=" sets
  // it again, and codex is then skipped. In the other order "=" would use up the skip and codex
  // would be matched as a command.
  out += "        if [[ \"${i}\" == \"=\" ]]; then skip=1; continue; fi\n";
  out += "        if [[ ${skip} -eq 1 ]]; then skip=0; continue; fi\n";
  out += "        case \"${cmd},${i}\" in\n";
  walk(root, [&](const Node& n) {
    for (const auto& c : n.children) {
      // The case key joins the current id and the word, so one name can mean different things
      // under different parents. Quoting makes the pattern literal. An alias leads to the same id
      // as the full name.
      out += fmt::format("            {})\n                cmd={} ;;\n", shell_quote(n.id + "," + c.name), shell_quote(c.id));
      for (auto alias : c.aliases)
        out += fmt::format("            {})\n                cmd={} ;;\n", shell_quote(n.id + "," + std::string(alias)),
                           shell_quote(c.id));
    }
    for (const auto* a : n.all_options)
      if (a->takes_value()) out += fmt::format("            {})\n                skip=1 ;;\n", shell_quote(n.id + "," + a->long_name));
  });
  out += "            *) ;;\n";
  out += "        esac\n";
  out += "    done\n";
  out += "    case \"${cmd}\" in\n";
  walk(root, [&](const Node& n) {
    std::string words;
    auto add = [&](std::string_view w) {
      if (!words.empty()) words += ' ';
      words += w;
    };
    // Aliases are understood in the loop above but are not offered here, so the suggestions show
    // one spelling per command.
    for (const auto& c : n.children)
      if (!c.hidden) add(c.name);
    for (const auto* a : n.options) add(a->long_name);
    if (!n.is_help) {
      add("-h");
      add("--help");
    }
    if (n.is_root) {
      add("-V");
      add("--version");
    }
    out += fmt::format("        {})\n", n.id);
    out += fmt::format("            opts={}\n", shell_quote(words));
    bool any_value = false;
    for (const auto* a : n.all_options) any_value = any_value || a->takes_value();
    // Emits the inner case only if there is an option with a value to put in it. Hidden options
    // count too, so their values are still completed once typed.
    if (any_value) {
      out += "            case \"${prev}\" in\n";
      for (const auto* a : n.all_options) {
        if (!a->takes_value()) continue;
        out += fmt::format("                {})\n", a->long_name);
        if (a->kind == ValueKind::Enum)
          out += fmt::format("                    COMPREPLY=($(compgen -W {} -- \"${{cur}}\"))\n", shell_quote(enum_words(*a)));
        else if (a->completes_files)
          // One name a line, so a name with a space or a glob character stays
          // one candidate; "filenames" has bash escape it on the line.
          out += "                    while IFS='' read -r i; do COMPREPLY+=(\"${i}\"); done < <(compgen -f -- \"${cur}\")\n"
                 "                    compopt -o filenames 2>/dev/null\n";
        else
          out += "                    COMPREPLY=()\n";
        // Returns before the general word list at the end, so that after an option that takes a
        // value the user is not offered flags and subcommands in its place.
        out += "                    return 0 ;;\n";
      }
      out += "            esac\n";
    }
    out += "            ;;\n";
  });
  out += "    esac\n";
  out += "    COMPREPLY=($(compgen -W \"${opts}\" -- \"${cur}\"))\n";
  out += "    return 0\n";
  out += "}\n\n";
  // Declaration order needs "nosort", which bash has since 4.4; older bash
  // (macOS ships 3.2) would refuse the whole line.
  out += "if [[ ${BASH_VERSINFO[0]} -gt 4 || ( ${BASH_VERSINFO[0]} -eq 4 && ${BASH_VERSINFO[1]} -ge 4 ) ]]; then\n";
  out += fmt::format("    complete -F {} -o nosort -o bashdefault -o default {}\n", fn, bin);
  out += "else\n";
  out += fmt::format("    complete -F {} -o bashdefault -o default {}\n", fn, bin);
  out += "fi\n";
  return out;
}

// ---------------------------------------------------------------------------
// zsh

// Text inside an _arguments description ("[...]") within single quotes.
std::string zsh_desc(std::string_view s) {
  // Brackets, colons and backslashes have meaning in an `_arguments` spec and get a backslash. A
  // single quote closes the quoted string, adds an escaped quote and reopens it, so agent's
  // becomes agent'\''s.
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\'': out += "'\\''"; break;
      case '[': out += "\\["; break;
      case ']': out += "\\]"; break;
      case ':': out += "\\:"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

// Values are offered by one function per enumeration, unsorted, so they show in
// declaration order.
std::string zsh_values_function(std::string_view prog, const EnumTable& t) {
  return fmt::format("_{}_values_{}", prog, t.type_name);
}

std::string zsh_action(const ArgDef& a, std::string_view prog) {
  if (a.kind == ValueKind::Enum) return zsh_values_function(prog, *a.enum_table);
  if (a.completes_files) return "_files";
  return "_default";
}

std::string zsh_option_spec(const ArgDef& a, std::string_view prog) {
  // Lists the options zsh stops offering once this one is present: a conflict with `json` puts
  // (--json) in front of the flag. The list works in one direction, so the other option needs its
  // own entry to exclude this one.
  std::string exclusions;
  for (auto other : a.conflicts) {
    if (!exclusions.empty()) exclusions += ' ';
    exclusions += long_of_id(other);
  }
  std::string out = "'";
  if (!exclusions.empty()) out += fmt::format("({})", exclusions);
  // The "=" after the name lets zsh accept the value either attached to the option or as the next
  // word; the two parts after the brackets are the value's label and the action that completes it.
  if (a.takes_value())
    out += fmt::format("{}=[{}]:{}:{}", a.long_name, zsh_desc(a.help), a.value_name, zsh_action(a, prog));
  else
    out += fmt::format("{}[{}]", a.long_name, zsh_desc(a.help));
  return out + "'";
}

std::string zsh_positional_spec(const ArgDef& a, std::string_view prog) {
  // One leading colon marks a required argument and two an optional one. An optional file argument
  // `path` gives '::path -- help text:_files'.
  return fmt::format("'{}{} -- {}:{}'", a.required ? ":" : "::", id_part(a.id), zsh_desc(a.help),
                     zsh_action(a, prog));
}

void zsh_commands_function(std::string& out, const Node& n) {
  if (n.children.empty()) return;
  // The guard defines the function only when none of that name exists yet, so a user's own version
  // is kept.
  out += fmt::format("(( $+functions[_{}_commands] )) ||\n_{}_commands() {{\n", n.id, n.id);
  out += "    local commands; commands=(\n";
  for (const auto& c : n.children) {
    if (c.hidden) continue;
    // `_describe` splits each entry at the first unescaped colon, with the name before it and the
    // description after it.
    out += fmt::format("{} \\\n", shell_quote(c.name + ":" + c.about));
  }
  out += "    )\n";
  out += fmt::format("    _describe -V -t commands {} commands \"$@\"\n", shell_quote(n.id + " commands"));
  out += "}\n";
}

// Writes the `_arguments` call for one command and, if it has children, a case that recurses into
// them. The result is one deeply nested function whose shape follows the command tree.
void zsh_arguments(std::string& out, const Node& n, int depth, std::string_view prog) {
  std::string indent(static_cast<size_t>(depth) * 4, ' ');
  out += indent + "_arguments \"${_arguments_options[@]}\" : \\\n";
  for (const auto* a : n.options) out += indent + zsh_option_spec(*a, prog) + " \\\n";
  // The (- *) prefix drops all other options and arguments once help is given. The braces stand
  // outside the quotes so that zsh expands them into two specs, one for -h and one for --help.
  if (!n.is_help) out += indent + "'(- *)'{-h,--help}'[Print help]' \\\n";
  if (n.is_root) out += indent + "'(- *)'{-V,--version}'[Print version]' \\\n";
  for (const auto* p : n.positionals) out += indent + zsh_positional_spec(*p, prog) + " \\\n";
  if (!n.children.empty()) {
    // The first spec completes the subcommand name; the second sends everything after it to the
    // state named by this node's id, which the case below picks up.
    out += indent + fmt::format("\":: :_{}_commands\" \\\n", n.id);
    out += indent + fmt::format("\"*::: :->{}\" \\\n", n.id);
  }
  // Every line above ends in a backslash, so this joins the same command: `ret` becomes 0 when
  // `_arguments` succeeds at any level.
  out += indent + "&& ret=0\n";
  if (n.children.empty()) return;
  out += indent + "case $state in\n";
  out += indent + fmt::format("    ({})\n", n.id);
  // The rest spec has cut `words` down to what follows the subcommand. Putting the name back in
  // front and moving CURRENT by one lets the nested `_arguments` treat it as its command word.
  out += indent + "        words=($line[1] \"${words[@]}\")\n";
  out += indent + "        (( CURRENT += 1 ))\n";
  out += indent + fmt::format("        curcontext=\"${{curcontext%:*:*}}:{}-command-$line[1]:\"\n", n.id);
  out += indent + "        case $line[1] in\n";
  for (const auto& c : n.children) {
    std::string pattern = c.name;
    for (auto alias : c.aliases) pattern += fmt::format("|{}", alias);
    out += indent + fmt::format("            ({})\n", pattern);
    // Arms are printed 12 spaces further in than this level, so the body goes four levels deeper:
    // at depth 1 the arm sits at column 16 and its contents at column 20.
    zsh_arguments(out, c, depth + 4, prog);
    out += indent + "            ;;\n";
  }
  out += indent + "        esac\n";
  out += indent + "    ;;\n";
  out += indent + "esac\n";
}

std::string zsh(const Node& root, std::string_view bin) {
  std::string out;
  out += fmt::format("#compdef {}\n\n", bin);
  out += "autoload -U is-at-least\n\n";
  out += fmt::format("_{}() {{\n", root.id);
  out += "    typeset -A opt_args\n";
  out += "    typeset -a _arguments_options\n";
  out += "    local ret=1\n\n";
  out += "    if is-at-least 5.2; then\n";
  out += "        _arguments_options=(-s -S -C)\n";
  out += "    else\n";
  out += "        _arguments_options=(-s -C)\n";
  out += "    fi\n\n";
  out += "    local context curcontext=\"$curcontext\" state line\n";
  zsh_arguments(out, root, 1, root.id);
  out += "    return ret\n";
  out += "}\n\n";
  walk(root, [&](const Node& n) { zsh_commands_function(out, n); });
  // Gathers each enumeration once, in order of first use, comparing table addresses. An
  // enumeration shared by several commands therefore gets a single values function.
  std::vector<const EnumTable*> tables;
  walk(root, [&](const Node& n) {
    for (const auto* a : n.all_options)
      if (a->kind == ValueKind::Enum && std::find(tables.begin(), tables.end(), a->enum_table) == tables.end())
        tables.push_back(a->enum_table);
  });
  for (const auto* t : tables) {
    const std::string fn = zsh_values_function(root.id, *t);
    out += fmt::format("(( $+functions[{}] )) ||\n{}() {{\n", fn, fn);
    out += "    local values; values=(\n";
    for (const auto& v : t->values) {
      std::string entry(v.name);
      if (!v.description.empty()) entry += fmt::format(":{}", v.description);
      out += shell_quote(entry) + " \\\n";
    }
    out += "    )\n";
    out += "    _describe -V -t values 'value' values \"$@\"\n";
    out += "}\n";
  }
  out += "\n";
  // When zsh autoloads the file, its body runs as the completion function itself, so the newly
  // defined function must be called at once. When the file is sourced instead, it is registered
  // with `compdef`.
  out += fmt::format("if [ \"$funcstack[1]\" = \"_{}\" ]; then\n", root.id);
  out += fmt::format("    _{} \"$@\"\n", root.id);
  out += "else\n";
  out += fmt::format("    compdef _{} {}\n", root.id, bin);
  out += "fi\n";
  return out;
}

// ---------------------------------------------------------------------------
// fish

std::string fish(const Node& root, std::string_view bin) {
  const std::string path_fn = fmt::format("__fish_{}_path", id_part(bin));
  const std::string at_fn = fmt::format("__fish_{}_at", id_part(bin));
  std::string out;
  out += fmt::format("# fish completion for {}\n\n", bin);
  out += "# Prints the path of nested commands typed so far, skipping option values.\n";
  out += fmt::format("function {}\n", path_fn);
  out += "    set -l tokens (commandline -opc)\n";
  out += fmt::format("    set -l path {}\n", root.id);
  out += "    set -l skip 0\n";
  // Drops the program name, so that the loop sees arguments alone. An attached `--agent=codex`
  // stays one token in fish, matches no case and so needs no skipping.
  out += "    set -e tokens[1]\n";
  out += "    for tok in $tokens\n";
  out += "        if test $skip -eq 1\n";
  out += "            set skip 0\n";
  out += "            continue\n";
  out += "        end\n";
  out += "        switch \"$path,$tok\"\n";
  walk(root, [&](const Node& n) {
    for (const auto& c : n.children) {
      out += fmt::format("            case {}\n                set path {}\n", fish_sq(n.id + "," + c.name), c.id);
      for (auto alias : c.aliases)
        out += fmt::format("            case {}\n                set path {}\n", fish_sq(n.id + "," + std::string(alias)),
                           c.id);
    }
    for (const auto* a : n.all_options)
      if (a->takes_value())
        out += fmt::format("            case {}\n                set skip 1\n", fish_sq(n.id + "," + a->long_name));
  });
  out += "        end\n";
  out += "    end\n";
  out += "    echo $path\n";
  out += "end\n\n";
  out += fmt::format("function {}\n", at_fn);
  // Compares the whole path, so an entry shows at exactly its own command and a parent's options
  // are not repeated below it.
  out += fmt::format("    test ({}) = $argv[1]\n", path_fn);
  out += "end\n\n";
  walk(root, [&](const Node& n) {
    const std::string cond = fmt::format("-n {}", fish_sq(at_fn + " " + n.id));
    bool file_positional = false;
    for (const auto* p : n.positionals) file_positional = file_positional || p->completes_files;
    // Turns off file suggestions for this command unless one of its positionals takes a file, in
    // which case fish's default must stay on.
    if (!file_positional) out += fmt::format("complete -c {} {} -f\n", bin, cond);
    // fish shows the entries of later -k calls first, so the nested commands go
    // in reverse to appear in declaration order.
    for (auto c = n.children.rbegin(); c != n.children.rend(); ++c) {
      if (c->hidden) continue;
      out += fmt::format("complete -c {} {} -f -k -a {} -d {}\n", bin, cond, fish_sq(c->name), fish_sq(c->about));
    }
    for (const auto* a : n.options) {
      // fish wants the long name without its dashes, hence the substr(2). The flags added below
      // mean: -r takes a value, -f offers no files, -F forces files and -k keeps the given order.
      std::string line = fmt::format("complete -c {} {} -l {} -d {}", bin, cond, a->long_name.substr(2), fish_sq(a->help));
      if (a->kind == ValueKind::Enum)
        line += fmt::format(" -r -f -k -a {}", fish_sq(enum_words(*a)));
      else if (a->completes_files)
        line += " -r -F";
      else if (a->takes_value())
        line += " -r -f";
      out += line + "\n";
    }
    if (!n.is_help) out += fmt::format("complete -c {} {} -s h -l help -d 'Print help'\n", bin, cond);
    if (n.is_root) out += fmt::format("complete -c {} {} -s V -l version -d 'Print version'\n", bin, cond);
  });
  return out;
}

// ---------------------------------------------------------------------------
// PowerShell

std::string powershell(const Node& root, std::string_view bin) {
  std::string out;
  out += "using namespace System.Management.Automation\n";
  out += "using namespace System.Management.Automation.Language\n\n";
  out += fmt::format("Register-ArgumentCompleter -Native -CommandName {} -ScriptBlock {{\n", ps_sq(bin));
  out += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n";
  out += "    $commandElements = $commandAst.CommandElements\n";
  out += "    $command = @(\n";
  out += fmt::format("        {}\n", ps_sq(bin));
  // Collects plain words up to the first flag, quoted word or word being completed, then joins
  // them with ';'. Typing `kelpyard decks public-domain` and a space gives the key
  // "kelpyard;decks;public-domain".
  out += "        for ($i = 1; $i -lt $commandElements.Count; $i++) {\n";
  out += "            $element = $commandElements[$i]\n";
  out += "            if ($element -isnot [StringConstantExpressionAst] -or\n";
  out += "                $element.StringConstantType -ne [StringConstantType]::BareWord -or\n";
  out += "                $element.Value.StartsWith('-') -or\n";
  out += "                $element.Value -eq $wordToComplete) {\n";
  out += "                break\n";
  out += "            }\n";
  out += "            $element.Value\n";
  out += "        }) -join ';'\n\n";
  out += "    $completions = @(switch ($command) {\n";
  // Writes one switch block per key. A command has several keys when it or a parent has aliases,
  // since the script compares the words as typed and does not reduce them to an id.
  std::function<void(const Node&, const std::vector<std::string>&)> emit = [&](const Node& n,
                                                                                const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
      out += fmt::format("        {} {{\n", ps_sq(key));
      for (const auto* a : n.options)
        out += fmt::format("            [CompletionResult]::new({}, {}, [CompletionResultType]::ParameterName, {})\n",
                           ps_sq(a->long_name), ps_sq(a->long_name.substr(2)), ps_sq(a->help));
      if (!n.is_help) {
        out += "            [CompletionResult]::new('-h', 'h', [CompletionResultType]::ParameterName, 'Print help')\n";
        out += "            [CompletionResult]::new('--help', 'help', [CompletionResultType]::ParameterName, "
               "'Print help')\n";
      }
      if (n.is_root) {
        out += "            [CompletionResult]::new('-V', 'V', [CompletionResultType]::ParameterName, 'Print version')\n";
        out += "            [CompletionResult]::new('--version', 'version', [CompletionResultType]::ParameterName, "
               "'Print version')\n";
      }
      for (const auto& c : n.children) {
        if (c.hidden) continue;
        out += fmt::format("            [CompletionResult]::new({}, {}, [CompletionResultType]::ParameterValue, {})\n",
                           ps_sq(c.name), ps_sq(c.name), ps_sq(c.about));
      }
      // A PowerShell switch goes on testing later patterns after a match; the break stops it once
      // this command's results are produced.
      out += "            break\n";
      out += "        }\n";
    }
    for (const auto& c : n.children) {
      std::vector<std::string> child_keys;
      // Combines each parent spelling with each spelling of the child: a parent and a child with
      // one alias apiece give two times two, or four, keys, all with the same block.
      for (const auto& key : keys) {
        child_keys.push_back(key + ";" + c.name);
        for (auto alias : c.aliases) child_keys.push_back(key + ";" + std::string(alias));
      }
      emit(c, child_keys);
    }
  };
  // The starting key must equal the first element of `$command` in the script; both come from
  // `bin`.
  emit(root, {std::string(bin)});
  out += "    })\n\n";
  // Filters by the typed prefix, ignoring case as -like does, then sorts by display text, so
  // declaration order is not kept here.
  out += "    $completions.Where{ $_.CompletionText -like \"$wordToComplete*\" } |\n";
  out += "        Sort-Object -Property ListItemText\n";
  out += "}\n";
  return out;
}

}  // namespace

std::string bash_completion(const CommandDef& root, std::string_view bin) {
  // The root id comes from `bin`, not from the table's own name, so a renamed binary gets matching
  // function names and ids. The other three wrappers do the same.
  return bash(build_node(root, id_part(bin), true), bin);
}
std::string zsh_completion(const CommandDef& root, std::string_view bin) {
  return zsh(build_node(root, id_part(bin), true), bin);
}
std::string fish_completion(const CommandDef& root, std::string_view bin) {
  return fish(build_node(root, id_part(bin), true), bin);
}
std::string powershell_completion(const CommandDef& root, std::string_view bin) {
  return powershell(build_node(root, id_part(bin), true), bin);
}

std::string completion_script(ShellArg shell, const CommandDef& root, std::string_view bin) {
  switch (shell) {
    case ShellArg::Bash: return bash_completion(root, bin);
    case ShellArg::Zsh: return zsh_completion(root, bin);
    case ShellArg::Fish: return fish_completion(root, bin);
    case ShellArg::Powershell: return powershell_completion(root, bin);
  }
  // Reached only when `shell` holds a value other than the four above; the caller then gets an
  // empty script.
  return {};
}

}  // namespace kelpyard::cli
