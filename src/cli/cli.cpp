// The parser: walks the arguments against the command table, checks every value
// against its type, then hands the chosen command's values to its matcher,
// which fills the command's typed record.
#include "cli/cli.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/files.h"
#include "base/out.h"
#include "base/strings.h"
#include "base/error.h"
#include "base/version.h"
#include "cli/entry.h"
#include "cli/help.h"
#include "cli/table.h"

namespace kelpyard::cli {

namespace {

// ---------------------------------------------------------------------------
// Value checks.

bool valid_utf8(std::string_view s) {
  // Decodes one character per round: the lead byte gives the number n of bytes that follow and the
  // top bits of cp. For C3 A9, n is 1, cp starts as 3 and becomes (3 << 6) | 0x29 = 0xE9, and i
  // moves on by 2. Empty text is valid.
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      // A sequence cut off by the end of the text is refused before the byte past the end is read.
      if (i + k >= s.size()) return false;
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// Text for messages: invalid bytes shown as U+FFFD so an error never echoes raw
// bytes to the terminal.
std::string printable(std::string_view s) {
  if (valid_utf8(s)) return std::string(s);
  // One bad byte switches the whole text to this path, where each byte from 0x80 up is replaced,
  // even inside a well-formed character: C3 A9 FF comes out as three marks.
  std::string out;
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x80)
      out += c;
    else
      out += "\xEF\xBF\xBD";
  }
  return out;
}

// check_value asks only for the three number kinds, so the default branch stands for U64.
uint64_t max_of(ValueKind k) {
  switch (k) {
    case ValueKind::U8: return std::numeric_limits<uint8_t>::max();
    case ValueKind::U16: return std::numeric_limits<uint16_t>::max();
    default: return std::numeric_limits<uint64_t>::max();
  }
}

// Why a value does not fit its argument; nullopt when it fits.
std::optional<std::string> check_value(const ArgDef& a, std::string_view v) {
  // A returned string, even an empty one, means refusal; callers test the optional and not the
  // text. Paths may hold bytes that are not UTF-8, while Text may not.
  switch (a.kind) {
    case ValueKind::Flag: return std::nullopt;
    case ValueKind::Text:
      if (!valid_utf8(v)) return "invalid UTF-8 was detected";
      return std::nullopt;
    case ValueKind::Path:
      if (v.empty()) return "a path must not be empty";
      return std::nullopt;
    case ValueKind::U8:
    case ValueKind::U16:
    case ValueKind::U64: {
      if (v.empty()) return "a number is required";
      // Checking the characters first gives signs, spaces and letters their own message and leaves
      // the range message to plain digits. For a U8, "+5" stops here, while "256" goes on and is
      // reported as not in 0..=255.
      bool digits = true;
      for (char c : v)
        if (c < '0' || c > '9') digits = false;
      if (!digits) return "not an unsigned whole number in decimal digits";
      if (auto n = strings::parse_unsigned<uint64_t>(v); !n || *n > max_of(a.kind)) return fmt::format("{} is not in 0..={}", printable(v), max_of(a.kind));
      return std::nullopt;
    }
    case ValueKind::Enum:
      if (a.enum_table->find(v)) return std::nullopt;
      return std::string();  // the caller lists the possible values
  }
  return std::nullopt;
}


// What a usage line needs: the command it describes and the words typed to reach it, starting with
// the program name.
struct Usage {
  const CommandDef* cmd;
  std::string prefix;
};

// Only builds the exit; nothing is printed until Cli::parse writes it out, so try_parse can be
// called without side effects on the terminal.
ParseExit usage_error(const Usage& u, std::string_view message, std::string_view tip = {}) {
  ParseExit e;
  e.status = 2;
  e.err = fmt::format("error: {}\n", message);
  if (!tip.empty()) e.err += fmt::format("\n  tip: {}\n", tip);
  e.err += fmt::format("\nUsage: {}\n\nFor more information, try '--help'.\n", usage_text(*u.cmd, u.prefix));
  return e;
}

std::string arg_display(const ArgDef& a) {
  // A required positional shows as <FILE>, an optional one as [FILE], and an option with a value
  // as --file <FILE>. finish also compares these strings to avoid listing an argument twice.
  if (a.positional) return a.required ? fmt::format("<{}>", a.value_name) : fmt::format("[{}]", a.value_name);
  if (a.takes_value()) return fmt::format("{} <{}>", a.long_name, a.value_name);
  return a.long_name;
}

size_t edit_distance(std::string_view a, std::string_view b) {
  // Levenshtein distance with two rows: prev[j] is the cost of turning the first i - 1 characters
  // of a into the first j of b. Swapped neighbours cost 2, so "stauts" is 2 away from "status".
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  // The last swap left the final row in prev. With an empty a the loop never ran and prev still
  // holds the starting row, which gives b.size().
  return prev[b.size()];
}

// A close visible name, offered as a tip; never an alias or a hidden name.
std::optional<std::string_view> similar(std::string_view typed, const std::vector<std::string_view>& names) {
  std::optional<std::string_view> best;
  // Starting at 3 with a strict comparison accepts distances up to 2, and on a tie the earlier
  // name stays.
  size_t best_d = 3;
  for (auto n : names) {
    size_t d = edit_distance(typed, n);
    if (d < best_d) {
      best_d = d;
      best = n;
    }
  }
  return best;
}

// A lone "-" does not count, so it can be given as a value or a positional; "--" does count.
bool looks_like_option(std::string_view s) { return s.size() > 1 && s[0] == '-'; }

// All levels share the cursor i, so a nested command goes on where its parent stopped. Steps
// return an exit to end the parse, or nullopt to carry on. The cursor starts at 1 to skip the
// program name.
struct Parser {
  std::span<const std::string> args;
  std::string bin;
  size_t i = 1;

  ParseExit help_exit(const CommandDef& cmd, const std::string& prefix, bool is_root, bool long_form) {
    ParseExit e;
    e.status = 0;
    e.out = help_text(cmd, prefix, is_root, long_form);
    return e;
  }

  // `kelpyard [path...] help [names...]`: long help of the named command.
  std::optional<ParseExit> help_subcommand(const CommandDef& from, const std::string& from_prefix, bool from_root) {
    // Reads the remaining words as a path of command names, with i already past "help". No words
    // left means help for the starting command itself, and the first unknown word is reported
    // against the deepest command reached.
    const CommandDef* cur = &from;
    std::string prefix = from_prefix;
    bool root = from_root;
    for (; i < args.size(); ++i) {
      const std::string& tok = args[i];
      if (looks_like_option(tok))
        return usage_error({cur, prefix}, fmt::format("unexpected argument '{}' found", printable(tok)));
      const CommandDef* next = cur->find_subcommand(tok);
      if (next == nullptr)
        return usage_error({cur, prefix}, fmt::format("unrecognized subcommand '{}'", printable(tok)));
      cur = next;
      prefix += " ";
      prefix += cur->name;
      root = false;
    }
    return help_exit(*cur, prefix, root, true);
  }

  ParseExit version_exit() {
    ParseExit e;
    e.out = fmt::format("{} {}\n", kProgramName, kVersion);
    return e;
  }

  // One "--name" or "--name=value" token (and the value after it, when the
  // option takes one): help and version end the parse; otherwise the value
  // is checked and kept, and none comes back.
  std::optional<ParseExit> long_option(const CommandDef& cmd, const std::string& prefix, bool is_root,
                                       const Usage& u, Matches& m) {
    const std::string& tok = args[i];
    auto eq = tok.find('=');
    // Splits at the first '=', so "--a=b=c" gives the name "--a" and the value "b=c". "--a="
    // carries an empty value, which differs from having none; without '=' substr takes the whole
    // token.
    std::string name = tok.substr(0, eq);
    std::optional<std::string> inline_value;
    if (eq != std::string::npos) inline_value = tok.substr(eq + 1);
    // These names are tested before the table, so an argument defined as "--help" could not be
    // reached. Below the root "--version" is looked up like any other option.
    if (name == "--help" || (is_root && name == "--version")) {
      if (inline_value)
        return usage_error(u, fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                          printable(*inline_value), name));
      if (name == "--help") return help_exit(cmd, prefix, is_root, true);
      return version_exit();
    }
    const ArgDef* a = cmd.find_long(name);
    if (a == nullptr) {
      // The views point into the command's own definitions, which is why the loop binds x by
      // reference; a copy would leave them dangling.
      std::vector<std::string_view> names;
      for (const auto& x : cmd.args)
        if (!x.positional && !x.hidden) names.push_back(x.long_name);
      names.push_back("--help");
      auto tip = similar(name, names);
      return usage_error(u, fmt::format("unexpected argument '{}' found", printable(tok)),
                         tip ? fmt::format("a similar argument exists: '{}'", *tip) : std::string());
    }
    // The position in cmd.args is also the index into m.values and m.given, so find_long has to
    // return a pointer into that vector.
    size_t idx = static_cast<size_t>(a - cmd.args.data());
    if (m.given[idx])
      return usage_error(u, fmt::format("the argument '{}' cannot be used multiple times", arg_display(*a)));
    std::string value;
    if (!a->takes_value()) {
      if (inline_value)
        return usage_error(u, fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                          printable(*inline_value), a->long_name));
      value = "true";
    } else if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
      // Steps onto the value, and the increment at the end of the function then moves past it. A
      // following token that starts with '-' is not taken: "--offset -5" is refused, while
      // "--offset=-5" goes on to the value check.
      value = args[++i];
    } else {
      std::string tip;
      if (i + 1 < args.size())
        tip = fmt::format("to pass '{}' as a value, use '{}={}'", printable(args[i + 1]), a->long_name,
                          printable(args[i + 1]));
      return usage_error(u, fmt::format("a value is required for '{}' but none was supplied", arg_display(*a)), tip);
    }
    if (auto why = check_value(*a, value)) return invalid_value(u, *a, value, *why);
    // The move has to follow the check, because invalid_value still quotes the value.
    m.values[idx] = std::move(value);
    m.given[idx] = true;
    ++i;
    return std::nullopt;
  }

  // A command word at a level with subcommands: "help", or the nested
  // command, parsed after this level is finished.
  std::optional<ParseExit> subcommand(const CommandDef& cmd, const std::string& prefix, bool is_root,
                                      const Usage& u, Matches& m) {
    const std::string& tok = args[i];
    // Tested before the lookup, so a nested command named "help" would never be chosen.
    if (tok == "help") {
      ++i;
      return help_subcommand(cmd, prefix, is_root);
    }
    const CommandDef* sub = cmd.find_subcommand(tok);
    if (sub == nullptr) {
      std::vector<std::string_view> names;
      for (const auto& s : cmd.subcommands)
        if (!s.hidden) names.push_back(s.name);
      auto tip = similar(tok, names);
      return usage_error(u, fmt::format("unrecognized subcommand '{}'", printable(tok)),
                         tip ? fmt::format("a similar subcommand exists: '{}'", *tip) : std::string());
    }
    ++i;
    // This level must be complete before the nested one starts, because the words after the
    // command name belong to the nested level. An outer constraint error is therefore reported
    // ahead of any nested one.
    if (auto e = finish(cmd, u, m, /*has_sub=*/true)) return e;
    m.sub = std::make_unique<Matches>();
    return level(*sub, prefix + " " + std::string(sub->name), false, *m.sub);
  }

  // Parses one command level and, recursively, its nested command.
  std::optional<ParseExit> level(const CommandDef& cmd, const std::string& prefix, bool is_root, Matches& m) {
    m.def = &cmd;
    // Both vectors run parallel to cmd.args. given marks what was typed; a default later fills
    // values but leaves given false, which is how finish tells them apart.
    m.values.assign(cmd.args.size(), std::nullopt);
    m.given.assign(cmd.args.size(), false);
    const Usage u{&cmd, prefix};
    auto positionals = cmd.positionals();
    size_t next_positional = 0;
    bool only_positionals = false;

    while (i < args.size()) {
      const std::string& tok = args[i];
      // Only the first "--" is dropped. A second one, and words such as "-x" after it, are taken
      // as positionals.
      if (!only_positionals && tok == "--") {
        only_positionals = true;
        ++i;
        continue;
      }
      if (!only_positionals && tok.starts_with("--")) {
        // long_option has already moved i past the option and its value, so the loop must not
        // advance it again.
        if (auto e = long_option(cmd, prefix, is_root, u, m)) return e;
        continue;
      }
      if (!only_positionals && looks_like_option(tok)) {
        // Short options cannot be joined or take values: besides -h and the root's -V, a token
        // with a single dash is an error here, "-5" included.
        if (tok == "-h") return help_exit(cmd, prefix, is_root, false);
        if (is_root && tok == "-V") return version_exit();
        return usage_error(u, fmt::format("unexpected argument '{}' found", printable(tok)));
      }
      // With subcommands present, the first plain word names one and this level ends there. A
      // positional at such a level can therefore be reached only after "--".
      if (!only_positionals && !cmd.subcommands.empty()) return subcommand(cmd, prefix, is_root, u, m);
      if (next_positional >= positionals.size())
        return usage_error(u, fmt::format("unexpected argument '{}' found", printable(tok)));
      const ArgDef* p = positionals[next_positional++];
      if (auto why = check_value(*p, tok)) return invalid_value(u, *p, tok, *why);
      // The pointer refers into cmd.args, so the subtraction gives the slot in the parallel
      // vectors.
      const size_t idx = static_cast<size_t>(p - cmd.args.data());
      m.values[idx] = tok;
      m.given[idx] = true;
      ++i;
    }
    // Reached only when the words ran out without a subcommand. It comes before finish, so the
    // help is shown instead of a list of missing arguments.
    if (cmd.subcommand_required) {
      ParseExit e;
      e.status = 2;
      e.err = help_text(cmd, prefix, is_root, false);
      return e;
    }
    return finish(cmd, u, m, false);
  }

  // For an Enum, why is empty and the possible values are listed instead. For Text the value is
  // not quoted, since it was refused for not being UTF-8.
  ParseExit invalid_value(const Usage& u, const ArgDef& a, std::string_view value, const std::string& why) {
    if (a.kind == ValueKind::Enum) {
      std::string list;
      std::vector<std::string_view> names;
      for (const auto& v : a.enum_table->values) {
        if (!list.empty()) list += ", ";
        list += v.name;
        names.push_back(v.name);
      }
      auto tip = similar(value, names);
      std::string msg = fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", printable(value),
                                    arg_display(a), list);
      return usage_error(u, msg, tip ? fmt::format("a similar value exists: '{}'", *tip) : std::string());
    }
    if (a.kind == ValueKind::Text) return usage_error(u, fmt::format("{} for '{}'", why, arg_display(a)));
    return usage_error(u, fmt::format("invalid value '{}' for '{}': {}", printable(value), arg_display(a), why));
  }

  // Checks the level's own constraints and fills its defaults.
  std::optional<ParseExit> finish(const CommandDef& cmd, const Usage& u, Matches& m, bool has_sub) {
    (void)has_sub;
    // Missing arguments are gathered first so that one message names them all, and they are
    // reported before conflicts. Both checks look at given, so a default neither satisfies a
    // requirement nor causes a conflict.
    std::vector<std::string> missing;
    for (size_t k = 0; k < cmd.args.size(); ++k)
      if (cmd.args[k].required && !m.given[k]) missing.push_back(arg_display(cmd.args[k]));
    for (size_t k = 0; k < cmd.args.size(); ++k) {
      if (!m.given[k]) continue;
      for (auto other : cmd.args[k].requires_) {
        const ArgDef* o = cmd.find_id(other);
        std::string shown = arg_display(*o);
        // The search keeps the list free of repeats: if two given options both need --key, it
        // appears once.
        if (!m.given[static_cast<size_t>(o - cmd.args.data())] &&
            std::find(missing.begin(), missing.end(), shown) == missing.end())
          missing.push_back(shown);
      }
    }
    if (!missing.empty()) {
      std::string msg = "the following required arguments were not provided:";
      for (const auto& s : missing) msg += "\n  " + s;
      return usage_error(u, msg);
    }
    for (size_t k = 0; k < cmd.args.size(); ++k) {
      if (!m.given[k]) continue;
      for (auto other : cmd.args[k].conflicts) {
        // One side of a pair is enough to declare a conflict, as each given argument checks its
        // own list against what else was given.
        const ArgDef* o = cmd.find_id(other);
        if (m.given[static_cast<size_t>(o - cmd.args.data())])
          return usage_error(u, fmt::format("the argument '{}' cannot be used with '{}'", arg_display(cmd.args[k]),
                                            arg_display(*o)));
      }
    }
    // Defaults come last and do not pass through check_value, so the text in a definition must
    // already fit its kind.
    for (size_t k = 0; k < cmd.args.size(); ++k)
      if (!m.given[k] && cmd.args[k].default_text) m.values[k] = *cmd.args[k].default_text;
    return std::nullopt;
  }
};

// ---------------------------------------------------------------------------
// From the raw result to the typed record: the chosen command's own matcher.

// The record of the command at position I in the tree, by its entry's matcher.
template <size_t I>
Result<Commands> match_entry(const Matches& m) {
  using Args = std::variant_alternative_t<I, Commands>;
  // The index selects the alternative, so the result holds the record at the same position as the
  // command that was parsed.
  return Commands(std::in_place_index<I>, KY_TRY(entry<Args>().match(m)));
}

template <size_t... I>
constexpr auto matchers(std::index_sequence<I...>) {
  return std::array<Result<Commands> (*)(const Matches&), sizeof...(I)>{&match_entry<I>...};
}

Result<Commands> match_command(const Matches& m) {
  static constexpr auto kMatchers = matchers(std::make_index_sequence<std::variant_size_v<Commands>>{});
  const auto& top = Cli::definition().subcommands;
  // m.def points into the root's list, so its offset there is the index into kMatchers. This
  // requires the root's subcommands to stand in the same order as the alternatives of Commands; a
  // new command needs the same position in both.
  if (m.def < top.data() || m.def >= top.data() + top.size()) return fail(unknown_subcommand(m.name()));
  return kMatchers[static_cast<size_t>(m.def - top.data())](m);
}

std::string file_name_of(std::string_view path) {
  // "/usr/bin/tool" gives "tool", and a path without a slash is kept whole. An empty path or one
  // ending in a slash falls back to kProgramName.
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty()) name = kProgramName;
  return printable(name);
}

}  // namespace

// Null means the command has no argument with this id. A pointer to an empty optional means the
// argument exists but was neither given nor filled by a default. The pointer refers into values
// and lasts only as long as they do.
const std::optional<std::string>* Matches::raw(std::string_view id) const {
  for (size_t k = 0; k < def->args.size(); ++k)
    if (def->args[k].id == id) return &values[k];
  return nullptr;
}

// Tests for presence and ignores the text: the parser stores "true" for a given flag and leaves
// the slot empty otherwise.
Result<bool> Matches::flag(std::string_view id) const {
  auto r = raw(id);
  if (r == nullptr) return fail(missing_argument(id));
  return r->has_value();
}

// The nested matches stay owned by this object, so the returned pointer must not outlive it.
Result<const Matches*> Matches::nested() const {
  if (!sub) return fail(Error("a subcommand is required but one was not provided"));
  return sub.get();
}

Error Matches::missing_argument(std::string_view id) {
  return Error(fmt::format("the following required argument was not provided: {}", id));
}

Error unknown_subcommand(std::string_view name) {
  return Error(fmt::format("the subcommand '{}' wasn't recognized", name));
}


// Built once on first use and then kept at a fixed address. Matches and Usage hold pointers into
// this tree, and match_command relies on them for its index.
const CommandDef& Cli::definition() {
  static const CommandDef tree = build_command_tree();
  return tree;
}

// Returns either the filled record or the exit to perform, without printing or ending the process.
// The parser only views the arguments, so the strings must live until the call returns.
std::variant<Cli, ParseExit> Cli::try_parse(std::span<const std::string> args) {
  const CommandDef& root = definition();
  Parser p;
  p.args = args;
  p.bin = args.empty() ? std::string(kProgramName) : file_name_of(args[0]);
  Matches m;
  if (auto exit = p.level(root, p.bin, true, m)) return std::move(*exit);
  Cli cli;
  // No subcommand was typed and the root accepted that, so the record goes back without a command.
  if (!m.sub) return cli;
  auto command = match_command(*m.sub);
  if (!command) {
    // Find the deepest level for the usage line.
    const Matches* deepest = &m;
    // Rebuilds the words the parser walked through, so an error from a nested command's matcher
    // shows that command's usage instead of the root's.
    std::string prefix = p.bin;
    while (deepest->sub) {
      deepest = deepest->sub.get();
      prefix += " ";
      prefix += deepest->def->name;
    }
    return usage_error({deepest->def, prefix}, command.error().message());
  }
  cli.command = std::move(*command);
  return cli;
}

// Returns only on success; help, version and errors end the process here with the status from
// try_parse.
Cli Cli::parse(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto result = try_parse(args);
  if (auto* cli = std::get_if<Cli>(&result)) return std::move(*cli);
  const auto& exit = std::get<ParseExit>(result);
  if (!exit.out.empty()) std::fwrite(exit.out.data(), 1, exit.out.size(), stdout);
  // A usage error quotes the argument it refused, which may have come from a
  // file name or a script: filtered for the terminal.
  if (!exit.err.empty()) {
    const std::string err = strings::terminal_safe(exit.err);
    std::fwrite(err.data(), 1, err.size(), stderr);
  }
  // Help or the version that never reached its reader is no success either.
  if (const int err = out::finish_stdout(); err != 0 && exit.status == 0) {
    // Only a status of 0 is overridden: a usage error keeps its status of 2 even when standard
    // output failed too.
    const std::string report =
        fmt::format("Error: failed to write to standard output\n\nCaused by:\n    {}\n", files::os_error(err));
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
    std::exit(1);
  }
  std::fflush(stderr);
  std::exit(exit.status);
}

std::string_view command_name(const Commands& command) {
  // Relies on the same shared order as match_command: the index of the variant is the command's
  // position under the root.
  return Cli::definition().subcommands[command.index()].name;
}

}  // namespace kelpyard::cli
