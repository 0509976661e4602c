// The completion scripts of `kelpyard package --completions`, loaded into real
// bash, zsh and fish and asked to complete real command lines.
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli.h"
#include "support/cli_harness.h"
#include "cli/complete.h"

namespace kelpyard::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    out.push_back(line.substr(0, line.find('\t')));  // fish adds "\tdescription"
  }
  return out;
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

std::string script_for(const Sandbox& sb, const std::string& shell) {
  RunResult r = run_kelpyard(sb, {"package", "--completions", shell});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Completes `words` (the last one is the word under the cursor) in bash.
std::vector<std::string> bash_complete(const Sandbox& sb, const std::vector<std::string>& words) {
  const auto script = sb.root / "kelpyard.bash";
  const auto driver = sb.root / "bash-driver.sh";
  if (!std::filesystem::exists(driver)) {
    write_file(script, script_for(sb, "bash"));
    write_file(driver,
               "source \"$1\"\nshift\nCOMP_WORDS=(\"$@\")\nCOMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
               "COMP_LINE=\"$*\"\nCOMP_POINT=${#COMP_LINE}\n_kelpyard\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n");
  }
  std::vector<std::string> argv = {"bash", "--norc", "--noprofile", driver.string(), script.string()};
  argv.insert(argv.end(), words.begin(), words.end());
  RunResult r = run_in_sandbox(sb, argv);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return lines_of(r.out);
}

// Completes the line in an interactive zsh on a pseudo-terminal: the script is
// installed as "_kelpyard" on fpath and found by compinit, as a user installs
// it; compadd is wrapped to record every candidate offered.
std::vector<std::string> zsh_complete(const Sandbox& sb, const std::vector<std::string>& words) {
  const auto fpath = sb.root / "zfunc";
  const auto init = sb.root / "zsh-init.zsh";
  const auto driver = sb.root / "zsh-driver.zsh";
  const auto hits = sb.root / "zsh-hits";
  if (!std::filesystem::exists(driver)) {
    write_file(fpath / "_kelpyard", script_for(sb, "zsh"));
    write_file(init, "fpath=(" + fpath.string() + " $fpath)\n"
                     "autoload -U compinit && compinit -u -d " + (sb.root / "zcompdump").string() + "\n"
                     "compadd () {\n"
                     "  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd \"$@\"; return $?; fi\n"
                     "  local -a __hits\n"
                     "  builtin compadd -A __hits \"$@\"\n"
                     "  local h; for h in $__hits; do print -r -- \"$h\" >> " + hits.string() + "; done\n"
                     "  builtin compadd \"$@\"\n"
                     "}\n"
                     "comppostfuncs=(exit)\n"
                     "bindkey '^I' complete-word\n");
    // Waits for the shell to be ready, types the line and a tab, and waits for
    // the shell to exit after the completion.
    write_file(driver, "zmodload zsh/zpty\n"
                       "zpty z 'zsh -f -i'\n"
                       "zpty -w z \"source " + init.string() + "; print READY\"\n"
                       "integer n=0\n"
                       "while (( n++ < 400 )); do\n"
                       "  if zpty -r -t z line; then [[ $line == READY* ]] && break; else sleep 0.05; fi\n"
                       "done\n"
                       "zpty -w -n z \"$1\"$'\\t'\n"
                       "n=0\n"
                       "while (( n++ < 400 )) && zpty -t z; do zpty -r -t z line || sleep 0.05; done\n"
                       "zpty -d z\n");
  }
  std::filesystem::remove(hits);
  RunResult r = run_in_sandbox(sb, {"zsh", "-f", driver.string(), join(words)});
  EXPECT_EQ(r.status, 0) << r.err;
  return lines_of(read_file(hits));
}

std::vector<std::string> fish_complete(const Sandbox& sb, const std::vector<std::string>& words) {
  const auto script = sb.root / "kelpyard.fish";
  if (!std::filesystem::exists(script)) write_file(script, script_for(sb, "fish"));
  RunResult r = run_in_sandbox(
      sb, {"fish", "--no-config", "-c", "source $argv[1]; complete -C$argv[2]", script.string(), join(words)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return lines_of(r.out);
}

struct Case {
  std::vector<std::string> words;
  std::vector<std::string> expected;  // in the order offered
};

const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {{"kelpyard", "st"}, {"stats", "status"}},
      {{"kelpyard", "h"}, {"help"}},  // hidden commands are never offered
      {{"kelpyard", "pane", "--activity", ""}, {"typing", "quiz", "chess", "poker", "recommended"}},
      {{"kelpyard", "pane", "--poker-mode", ""},
       {"pot-odds", "preflop-decision", "board-texture", "outs", "range-read", "exploit-decision",
        "street-by-street"}},
      {{"kelpyard", "package", "--completions", ""}, {"bash", "zsh", "fish", "powershell"}},
      {{"kelpyard", "stats", "--activity", "chess", "r"}, {"reset"}},
      {{"kelpyard", "stats", "--json", "t"}, {"tui"}},
      {{"kelpyard", "teach", "s"}, {"submit", "status"}},
      {{"kelpyard", "auth", "b"}, {"browser-login"}},
      {{"kelpyard", "hook-event", "--agent", ""}, {"codex", "claude"}},
      {{"kelpyard", "decks", "public-domain", "build", "--l"}, {"--limit"}},
      {{"kelpyard", "pane", "--wa"}, {}},  // a hidden option is not offered
      {{"kelpyard", "help", "decks", "public-domain", ""}, {"init", "download", "build"}},
  };
  return c;
}

TEST(Completions, BashCompletesCommandsAndValues) {
  Sandbox sb;
  // Loading the script registers the completion function for the program.
  write_file(sb.root / "load.bash", script_for(sb, "bash"));
  RunResult loaded = run_in_sandbox(sb, {"bash", "--norc", "--noprofile", "-c",
                                         "source \"$1\" && complete -p kelpyard", "bash",
                                         (sb.root / "load.bash").string()});
  EXPECT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_EQ(loaded.err, "");
  EXPECT_THAT(loaded.out, HasSubstr("-F _kelpyard"));
  for (const auto& c : cases()) {
    SCOPED_TRACE(join(c.words));
    EXPECT_EQ(bash_complete(sb, c.words), c.expected);
  }
}

TEST(Completions, ZshCompletesCommandsAndValues) {
  Sandbox sb;
  for (const auto& c : cases()) {
    SCOPED_TRACE(join(c.words));
    EXPECT_EQ(zsh_complete(sb, c.words), c.expected);
  }
}

TEST(Completions, FishCompletesCommandsAndValues) {
  Sandbox sb;
  for (const auto& c : cases()) {
    SCOPED_TRACE(join(c.words));
    EXPECT_EQ(fish_complete(sb, c.words), c.expected);
  }
}

// Every command of the tree, reached by its path: the offered subcommands,
// long options and option values are those the parser takes and lists.
struct TreeCase {
  std::vector<std::string> words;
  std::vector<std::string> expected;
};

std::vector<TreeCase> tree_cases() {
  std::vector<TreeCase> out;
  std::function<void(const cli::CommandDef&, std::vector<std::string>, bool)> visit =
      [&](const cli::CommandDef& cmd, std::vector<std::string> path, bool root) {
        std::vector<std::string> subs;
        for (const auto& s : cmd.subcommands)
          if (!s.hidden) subs.emplace_back(s.name);
        if (!cmd.subcommands.empty()) subs.emplace_back("help");
        auto with = [&](std::string last) {
          auto w = path;
          w.push_back(std::move(last));
          return w;
        };
        if (!subs.empty()) out.push_back({with(""), subs});
        std::vector<std::string> longs;
        for (const auto& a : cmd.args)
          if (!a.positional && !a.hidden) longs.push_back(a.long_name);
        longs.emplace_back("--help");
        if (root) longs.emplace_back("--version");
        out.push_back({with("--"), longs});
        for (const auto& a : cmd.args) {
          if (a.positional || a.hidden || a.kind != cli::ValueKind::Enum) continue;
          std::vector<std::string> values;
          for (const auto& v : a.enum_table->values) values.emplace_back(v.name);
          auto w = path;
          w.push_back(a.long_name);
          w.emplace_back("");
          out.push_back({w, values});
        }
        for (const auto& s : cmd.subcommands) {
          if (s.hidden) continue;
          auto p = path;
          p.emplace_back(s.name);
          visit(s, p, false);
        }
      };
  visit(cli::Cli::definition(), {"kelpyard"}, true);
  return out;
}

TEST(Completions, WholeTreeMatchesTheParser) {
  Sandbox sb;
  // A bare word is offered the options too (in bash); those are checked by "--".
  auto set_of = [](std::vector<std::string> v, const std::vector<std::string>& words) {
    if (words.back().empty()) std::erase_if(v, [](const std::string& w) { return w.starts_with('-'); });
    std::sort(v.begin(), v.end());
    return v;
  };
  for (const auto& c : tree_cases()) {
    SCOPED_TRACE(join(c.words));
    EXPECT_EQ(set_of(bash_complete(sb, c.words), c.words), set_of(c.expected, c.words));
    EXPECT_EQ(set_of(fish_complete(sb, c.words), c.words), set_of(c.expected, c.words));
    EXPECT_EQ(set_of(zsh_complete(sb, c.words), c.words), set_of(c.expected, c.words));
  }
}

// A value that names a file is completed from the folder's names, each one
// candidate whatever characters it holds.
TEST(Completions, FileValuesKeepAwkwardNamesWhole) {
  Sandbox sb;
  const std::vector<std::string> names = {"my deck.json", "my*deck.json", "my'deck.json"};
  for (const auto& n : names) write_file(sb.home / n, "");
  const std::vector<std::string> words = {"kelpyard", "pane", "--deck-file", "my"};
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(bash_complete(sb, words)), sorted(names));
  // zsh's file completion hands over each name as it goes on the line.
  EXPECT_EQ(sorted(zsh_complete(sb, words)), sorted({"my\\ deck.json", "my\\*deck.json", "my\\'deck.json"}));
  EXPECT_EQ(sorted(fish_complete(sb, words)), sorted(names));
}

TEST(Completions, ScriptsComeFromTheParsersOwnTable) {
  Sandbox sb;
  const auto& def = cli::Cli::definition();
  EXPECT_EQ(script_for(sb, "bash"), cli::bash_completion(def, "kelpyard"));
  EXPECT_EQ(script_for(sb, "zsh"), cli::zsh_completion(def, "kelpyard"));
  EXPECT_EQ(script_for(sb, "fish"), cli::fish_completion(def, "kelpyard"));
  EXPECT_EQ(script_for(sb, "powershell"), cli::powershell_completion(def, "kelpyard"));
}

TEST(Completions, ZshScriptIsAnAutoloadableCompletionFunction) {
  Sandbox sb;
  EXPECT_THAT(script_for(sb, "zsh"), StartsWith("#compdef kelpyard\n"));
}

// No PowerShell on this machine: the script is checked as text.
TEST(Completions, PowerShellScriptRegistersANativeCompleter) {
  Sandbox sb;
  const std::string ps = script_for(sb, "powershell");
  EXPECT_THAT(ps, HasSubstr("Register-ArgumentCompleter -Native -CommandName 'kelpyard' -ScriptBlock {"));
  // Command paths as the script matches them, aliases included.
  EXPECT_THAT(ps, HasSubstr("        'kelpyard;stats;reset' {\n"));
  EXPECT_THAT(ps, HasSubstr("        'kelpyard;teach;request' {\n"));
  EXPECT_THAT(ps, HasSubstr("        'kelpyard;auth;connect' {\n"));
  EXPECT_THAT(ps, HasSubstr("[CompletionResult]::new('pane', 'pane', [CompletionResultType]::ParameterValue, "
                            "'Run the interactive KelpYard activity pane')"));
  EXPECT_THAT(ps, HasSubstr("[CompletionResult]::new('--last', 'last', [CompletionResultType]::ParameterName, "
                            "'Number of recent JSONL records to include in the summary')"));
  // A quote inside a help text is doubled, as PowerShell's single quotes need.
  EXPECT_THAT(ps, HasSubstr("'Serve KelpYard''s local-only coding-agent tools over MCP stdio'"));
  // Hidden commands and options are not offered; the version flag only at the top.
  EXPECT_THAT(ps, Not(HasSubstr("ParameterValue, 'Record a Codex lifecycle hook event")));
  EXPECT_THAT(ps, Not(HasSubstr("'--wait-aware'")));
  EXPECT_EQ(ps.find("'--version'"), ps.rfind("'--version'"));
  // Subcommands appear in the order of the tree.
  EXPECT_LT(ps.find("::new('pane'"), ps.find("::new('codex'"));
  EXPECT_LT(ps.find("::new('support-bundle'"), ps.find("::new('config'"));
}

}  // namespace
}  // namespace kelpyard::testing
