// The command tree as data. Order matters everywhere: subcommands, nested
// commands and arguments appear in help and completions in the order written.
#include "cli/table.h"

#include <fmt/format.h>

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

std::string upper(std::string_view id) {
  std::string s(id);
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string long_of(std::string_view id) {
  std::string s = "--";
  for (char c : id) s += c == '_' ? '-' : c;
  return s;
}

// Fluent construction of one argument.
struct Arg {
  ArgDef d;

  Arg(std::string_view id, ValueKind kind, std::string_view help, bool positional = false) {
    d.id = id;
    d.kind = kind;
    d.help = help;
    d.positional = positional;
    if (!positional) d.long_name = long_of(id);
    if (kind != ValueKind::Flag) d.value_name = upper(id);
    if (kind == ValueKind::Path) d.completes_files = true;
  }
  Arg&& def(std::string text) && {
    d.default_text = std::move(text);
    return std::move(*this);
  }
  Arg&& def_num(uint64_t n) && { return std::move(*this).def(fmt::format("{}", n)); }
  template <typename E>
  Arg&& def_enum(E v) && {
    return std::move(*this).def(std::string(to_name(v)));
  }
  Arg&& required() && {
    d.required = true;
    return std::move(*this);
  }
  Arg&& hidden() && {
    d.hidden = true;
    return std::move(*this);
  }
  Arg&& long_help(std::string_view text) && {
    d.long_help = text;
    return std::move(*this);
  }
  Arg&& conflicts(std::string_view id) && {
    d.conflicts.push_back(id);
    return std::move(*this);
  }
  Arg&& requires_(std::string_view id) && {
    d.requires_.push_back(id);
    return std::move(*this);
  }
  Arg&& value_name(std::string name) && {
    d.value_name = std::move(name);
    return std::move(*this);
  }
  Arg&& files() && {
    d.completes_files = true;
    return std::move(*this);
  }
  operator ArgDef() && { return std::move(d); }
};

Arg flag(std::string_view id, std::string_view help) { return Arg(id, ValueKind::Flag, help); }
Arg text(std::string_view id, std::string_view help) { return Arg(id, ValueKind::Text, help); }
Arg path(std::string_view id, std::string_view help) { return Arg(id, ValueKind::Path, help); }
Arg u8(std::string_view id, std::string_view help) { return Arg(id, ValueKind::U8, help); }
Arg u16(std::string_view id, std::string_view help) { return Arg(id, ValueKind::U16, help); }
Arg u64(std::string_view id, std::string_view help) { return Arg(id, ValueKind::U64, help); }
template <typename E>
Arg choice(std::string_view id, std::string_view help) {
  Arg a(id, ValueKind::Enum, help);
  a.d.enum_table = &enum_table<E>();
  return a;
}
Arg positional(std::string_view id, ValueKind kind, std::string_view help) {
  return Arg(id, kind, help, /*positional=*/true);
}

// Fluent construction of one command.
struct Cmd {
  CommandDef c;

  Cmd(std::string_view name, std::string_view about) {
    c.name = name;
    c.about = about;
  }
  Cmd&& args(std::vector<ArgDef> a) && {
    c.args = std::move(a);
    return std::move(*this);
  }
  // Nested commands; `required` makes the command a group that needs one.
  Cmd&& subs(std::vector<CommandDef> s, bool required) && {
    c.subcommands = std::move(s);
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
  v.reserve(sizeof...(a));
  (v.push_back(ArgDef(std::move(a))), ...);
  return v;
}

template <typename... C>
std::vector<CommandDef> cmd_list(C&&... c) {
  std::vector<CommandDef> v;
  v.reserve(sizeof...(c));
  (v.push_back(CommandDef(std::move(c))), ...);
  return v;
}

constexpr std::string_view kJsonHelp = "Print stable machine-readable JSON";
constexpr std::string_view kAllowDevPathHelp = "Permit installing hooks that point at a development build path";

std::vector<ArgDef> pane_args() {
  return arg_list(
      choice<PaneStartArg>("start_screen", "Initial surface shown by the pane: activity or Browse")
          .def_enum(PaneStartArg::Activity),
      choice<ActivityArg>("activity", "Activity to open, or recommended to use the local recommendation policy")
          .def_enum(ActivityArg::Typing),
      u64("max_seconds", "Maximum seconds before the current prompt times out").def_num(30),
      flag("no_stats", "Disable local JSONL stats recording"),
      text("prompt", "Use a custom prompt instead of the selected typing deck"),
      text("deck_file", "Load typing prompts from a JSON deck file").files(),
      choice<TypingDeckArg>("deck", "Typing prompt deck to use when --activity typing")
          .def_enum(TypingDeckArg::PublicDomain),
      text("quiz_file", "Load quiz questions from a JSON deck file").files(),
      choice<QuizDeckArg>("quiz_deck", "Quiz deck to use when --activity quiz").def_enum(QuizDeckArg::Codex),
      text("chess_file", "Load chess tactics from a JSON puzzle pack").files(),
      choice<ChessModeArg>("chess_mode", "Chess experience to run: offline puzzles, a local bot, or live Lichess AI")
          .def_enum(ChessModeArg::Puzzle),
      choice<ChessPiecesArg>("chess_pieces", "Chess piece rendering style").def_enum(ChessPiecesArg::Auto),
      u8("bot_level", "Local bot level from 1-8 when --chess-mode bot").def_num(4),
      u8("lichess_level", "Lichess AI level from 1-8 when --chess-mode lichess-ai").def_num(4),
      choice<LichessColorArg>("lichess_color", "Player color for live Lichess AI games")
          .def_enum(LichessColorArg::White),
      text("poker_table", "Poker table profile name when --activity poker or mixed").conflicts("poker_profile_file"),
      choice<PokerModeArg>("poker_mode", "Poker trainer mode when --activity poker or mixed"),
      text("poker_profile_file", "Load a poker table profile from a JSON file").conflicts("poker_table").files(),
      flag("smoke", "Enable compact one-line rendering for automated terminal captures"),
      flag("wait_aware", "React to Codex lifecycle hook events").hidden());
}

// `codex` and `claude` share one option set; they differ in the launch command
// option, the long help of --pane-height and the quiz deck default.
std::vector<ArgDef> launcher_args(bool codex) {
  Arg launch = codex ? text("codex_command", "Command used to launch official Codex").def("codex")
                     : text("claude_command", "Command used to launch Claude Code").def("claude");
  Arg height = u16("pane_height", "Target height of the KelpYard bottom pane in terminal rows").def_num(10);
  if (codex)
    std::move(height).long_help(
        "Target height of the KelpYard bottom pane in terminal rows.\n\n"
        "On short terminals, `kelpyard codex` caps this height to keep the official Codex pane usable.");
  return arg_list(
      text("session", "tmux session name to create or attach")
          .long_help("tmux session name to create or attach.\n\n"
                     "Defaults to a stable project-scoped name derived from the current directory."),
      std::move(launch), std::move(height),
      flag("reuse_session", "Attach to an existing session if it already exists").def("true").conflicts("fresh_session"),
      flag("fresh_session", "Refuse to attach when the session already exists"),
      choice<ActivityArg>("activity", "Fixed activity, or recommended to choose the best short drill for each wait")
          .def_enum(ActivityArg::Recommended),
      choice<TypingDeckArg>("deck", "Typing prompt deck passed to the sidecar pane")
          .def_enum(TypingDeckArg::PublicDomain),
      text("deck_file", "Typing deck JSON file passed to the sidecar pane").files(),
      choice<QuizDeckArg>("quiz_deck", "Quiz deck passed to the sidecar pane")
          .def_enum(codex ? QuizDeckArg::Codex : QuizDeckArg::Git),
      text("quiz_file", "Quiz deck JSON file passed to the sidecar pane").files(),
      text("chess_file", "Chess puzzle-pack JSON file passed to the sidecar pane").files(),
      choice<ChessModeArg>("chess_mode", "Chess experience passed to the sidecar pane").def_enum(ChessModeArg::Puzzle),
      choice<ChessPiecesArg>("chess_pieces", "Chess piece rendering style passed to the sidecar pane")
          .def_enum(ChessPiecesArg::Auto),
      u8("bot_level", "Local bot level from 1-8 passed to the sidecar pane").def_num(4),
      u8("lichess_level", "Lichess AI level from 1-8 passed to the sidecar pane").def_num(4),
      choice<LichessColorArg>("lichess_color", "Player color passed to the sidecar pane for live Lichess AI games")
          .def_enum(LichessColorArg::White),
      text("poker_table", "Poker table profile name passed to the sidecar pane").conflicts("poker_profile_file"),
      choice<PokerModeArg>("poker_mode", "Poker trainer mode passed to the sidecar pane"),
      text("poker_profile_file", "Poker table profile JSON file passed to the sidecar pane")
          .conflicts("poker_table")
          .files());
}

std::vector<ArgDef> init_agent_args() {
  return arg_list(flag("dry_run", "Print the intended hook config without writing it"),
                  flag("uninstall", "Remove KelpYard-managed hooks instead of installing them").conflicts("allow_dev_path"),
                  flag("allow_dev_path", kAllowDevPathHelp).conflicts("uninstall"));
}

std::vector<ArgDef> corpus_dir_arg(std::string_view force_help) {
  return arg_list(text("corpus_dir", "Corpus directory. Defaults to ~/.codex/kelpyard/corpus/public-domain-books").files(),
                  flag("force", force_help));
}

std::vector<ArgDef> repository_args() {
  return arg_list(path("root", "Repository root. Defaults to the current working directory"));
}

std::vector<ArgDef> input_args() {
  return arg_list(path("root", "Repository root. Defaults to the current working directory"),
                  path("input", "Capsule JSON file, or '-' to read JSON from stdin").def("-"));
}

CommandDef decks_command() {
  auto build_args = arg_list(
      text("corpus_dir", "Corpus directory. Defaults to ~/.codex/kelpyard/corpus/public-domain-books").files(),
      text("out", "Output deck file. Defaults to ~/.codex/kelpyard/decks/public-domain-books.json").files(),
      u64("limit", "Maximum prompts to include in the generated deck").def_num(500),
      u64("per_book_limit", "Maximum prompts to take from each book before moving to the next source").def_num(120));
  return Cmd("decks", "Manage local typing and quiz decks")
      .subs(cmd_list(
                Cmd("list", "List JSON deck files in the KelpYard deck directory"),
                Cmd("public-domain", "Manage public-domain book text for typing decks")
                    .subs(cmd_list(Cmd("init", "Create the local corpus folder and curated manifest")
                                       .args(corpus_dir_arg("Replace an existing manifest with the built-in curated manifest")),
                                   Cmd("download", "Download curated public-domain source text into the corpus folder")
                                       .args(corpus_dir_arg("Replace existing raw text files")),
                                   Cmd("build", "Build a KelpYard typing deck from downloaded public-domain text")
                                       .args(std::move(build_args))),
                          true),
                Cmd("validate", "Validate one deck file or all decks in the deck directory")
                    .args(arg_list(positional("path", ValueKind::Text,
                                              "Optional deck file or directory. Defaults to the KelpYard deck directory")
                                       .files()))),
            true);
}

CommandDef chess_command() {
  return Cmd("chess", "Manage chess tactic puzzle packs")
      .subs(cmd_list(
                Cmd("validate", "Validate a chess tactic puzzle pack")
                    .args(arg_list(positional("path", ValueKind::Text, "Puzzle pack JSON file to validate")
                                       .required()
                                       .files())),
                Cmd("import-lichess", "Convert a Lichess puzzle CSV export into a KelpYard puzzle pack")
                    .args(arg_list(
                        positional("csv_path", ValueKind::Text,
                                   "Lichess puzzle CSV file, usually decompressed from lichess_db_puzzle.csv.zst")
                            .required()
                            .files(),
                        text("out", "Output KelpYard JSON puzzle pack").required().files(),
                        u64("max_user_moves", "Maximum number of user moves in a puzzle solution").def_num(3),
                        u64("limit", "Maximum puzzles to write").def_num(1000)))),
            true);
}

CommandDef poker_command() {
  return Cmd("poker", "Manage poker table and player profiles")
      .subs(cmd_list(Cmd("init", "Create sample poker profile files if they do not already exist"),
                     Cmd("list", "List poker table profiles in the profile directory"),
                     Cmd("show", "Print a poker table profile by name or path")
                         .args(arg_list(positional("profile", ValueKind::Text, "Profile name or JSON path")
                                            .required()
                                            .files())),
                     Cmd("validate", "Validate one profile file or the poker profile directory")
                         .args(arg_list(positional("path", ValueKind::Text,
                                                   "Optional profile file or directory. Defaults to the poker profile "
                                                   "directory")
                                            .files())),
                     Cmd("import", "Import a validated table profile JSON file")
                         .args(arg_list(
                             positional("path", ValueKind::Text, "Poker profile JSON file to import").required().files(),
                             flag("force", "Atomically replace an installed profile with the same canonical id"))),
                     Cmd("migrate", "Convert a legacy or v1 profile into canonical schema v1 JSON")
                         .args(arg_list(positional("path", ValueKind::Text,
                                                   "Legacy or v1 poker profile JSON file to canonicalize")
                                            .required()
                                            .files(),
                                        text("out", "Output directory for the canonical profile file")
                                            .required()
                                            .files()))),
            true);
}

CommandDef auth_command() {
  return Cmd("auth", "Sign in to KelpYard's Supabase backend")
      .subs(cmd_list(
                Cmd("browser-login", "Open browser OAuth sign-in, then store the Supabase session locally")
                    .aliases({"browser", "connect"})
                    .args(arg_list(
                        text("provider", "Supabase social provider to use, for example github or google").def("github"),
                        text("username", "Public KelpYard username to save after browser sign-in"),
                        u16("port", "Local callback port. Add this URL to Supabase Auth Redirect URLs").def_num(53682),
                        flag("no_browser", "Print the auth URL instead of opening a browser automatically"),
                        u64("timeout_seconds", "Seconds to wait for the browser callback").def_num(180))),
                Cmd("login", "Send an email OTP and store the returned Supabase session locally")
                    .args(arg_list(text("email", "Email address for the Supabase email OTP flow").required(),
                                   text("otp", "One-time code from email. If omitted, KelpYard prompts after sending"),
                                   flag("no_create_user",
                                        "Require an existing Supabase user instead of creating one automatically"))),
                Cmd("username", "Pick or change the username attached to the signed-in KelpYard profile")
                    .args(arg_list(positional("username", ValueKind::Text,
                                              "Public KelpYard username, 3-24 lowercase letters, numbers, or underscores")
                                       .required())),
                Cmd("profile", "Show the signed-in KelpYard profile").args(arg_list(flag("json", kJsonHelp))),
                Cmd("whoami", "Show the current local Supabase session").args(arg_list(flag("json", kJsonHelp))),
                Cmd("logout", "Sign out and remove the local Supabase session")
                    .args(arg_list(
                        flag("local_only", "Remove only the local session file without calling Supabase sign-out")))),
            true);
}

}  // namespace

CommandDef build_command_tree() {
  CommandDef root = Cmd(kProgramName, "Turn coding-agent wait time into one useful micro-drill and visible progress");
  root.subcommands = cmd_list(
      Cmd("first-run", "Route first run into the configured coding-agent sidecar").hidden(),
      Cmd("pane", "Run the interactive KelpYard activity pane").args(pane_args()),
      Cmd("codex", "Start official Codex in a tmux split with KelpYard below it").args(launcher_args(true)),
      Cmd("claude", "Start Claude Code in a tmux split with KelpYard below it").args(launcher_args(false)),
      Cmd("init", "Configure KelpYard integrations")
          .subs(cmd_list(Cmd("codex", "Install passive Codex hook integration").args(init_agent_args()),
                         Cmd("claude", "Install passive Claude Code hook integration").args(init_agent_args())),
                true),
      Cmd("stats", "Print a local stats summary")
          .args(arg_list(u64("last", "Number of recent JSONL records to include in the summary").def_num(50),
                         flag("today", "Include records from today only"),
                         flag("week", "Include records from the last seven days"),
                         choice<ActivityArg>("activity", "Filter to one activity"),
                         flag("json", "Print the summary as JSON")))
          .subs(cmd_list(Cmd("reset", "Reset stats, optionally writing a backup first")
                             .args(arg_list(flag("backup", "Write a timestamped backup before clearing stats"))),
                         Cmd("tui", "Open a lightweight terminal stats dashboard")),
                false),
      Cmd("status", "Inspect the KelpYard tmux sidecar session")
          .args(arg_list(text("session", "tmux session name to inspect; defaults to this directory's project-scoped session"),
                         choice<AgentArg>("agent", "Coding agent expected in the tmux session").def_enum(AgentArg::Codex),
                         flag("json", kJsonHelp))),
      decks_command(),
      Cmd("teachback", "Build private codebase quizzes from coding-agent teaching capsules")
          .aliases({"teach"})
          .subs(cmd_list(Cmd("request", "Get a bounded teaching request and capsule schema for this repository")
                             .args(repository_args()),
                         Cmd("validate", "Validate teaching capsules without storing them").args(input_args()),
                         Cmd("submit", "Validate, store, and compile teaching capsules into a local quiz pack")
                             .args(input_args()),
                         Cmd("status", "Show fresh and stale capsule counts for this repository").args(repository_args())),
                true),
      Cmd("mcp", "Serve KelpYard's local-only coding-agent tools over MCP stdio")
          .subs(cmd_list(Cmd("serve", "Start the newline-delimited MCP server on stdin/stdout").args(repository_args())),
                true),
      chess_command(), poker_command(),
      Cmd("lichess", "Connect or disconnect a Lichess account for bot chess")
          .subs(cmd_list(Cmd("login", "Login with Lichess OAuth and store a local Board API token")
                             .args(arg_list(text("client_id", "OAuth client id. Lichess accepts public/unregistered unique ids")
                                                .def("kelpyard-cli"),
                                            u16("port", "Bind a fixed localhost callback port instead of an ephemeral port"),
                                            flag("no_browser", "Print the auth URL instead of opening a browser automatically"))),
                         Cmd("status", "Show whether KelpYard has a local Lichess login"),
                         Cmd("logout", "Remove the locally stored Lichess token")),
                true),
      Cmd("doctor", "Check local setup for a KelpYard coding-agent sidecar")
          .args(arg_list(flag("product", "Run checks that matter for binary-distributed product installs"),
                         choice<AgentArg>("agent", "Coding-agent integration to diagnose").def_enum(AgentArg::Codex),
                         flag("e2e", "Also run a short fake-agent tmux layout smoke check when possible"),
                         flag("json", kJsonHelp))),
      Cmd("update", "Check for or install a verified KelpYard release update")
          .args(arg_list(flag("check", "Check availability without changing the installed binary"),
                         flag("json", kJsonHelp),
                         flag("dry_run", "Show the verified update action without replacing the binary"))),
      Cmd("uninstall", "Preview or remove KelpYard-managed integrations and files")
          .args(arg_list(flag("dry_run", "Preview every managed file or integration that would be removed"),
                         flag("remove_data", "Also remove local progress, settings, auth, and support data"),
                         flag("keep_binary", "Remove integrations and PATH entries, but keep the binary"))),
      auth_command(),
      Cmd("support-bundle", "Create or preview a local support artifact; no upload is performed")
          .args(arg_list(
              choice<AgentArg>("agent", "Coding-agent integration to include in diagnostics").def_enum(AgentArg::Codex),
              flag("preview", "Print the bundle JSON to stdout instead of writing a file; review this before sharing"),
              flag("explain_redactions",
                   "Print what the support bundle includes and excludes. With --preview, prose is printed before JSON"),
              text("output_dir", "Directory where the support bundle JSON should be written").files())),
      Cmd("config", "Manage persistent KelpYard preferences")
          .subs(cmd_list(Cmd("show", "Print the current merged config as TOML"),
                         Cmd("path", "Print the config file path"),
                         Cmd("set", "Set one config key")
                             .args(arg_list(positional("key", ValueKind::Text,
                                                       "Config key, for example layout, snooze_minutes, or "
                                                       "lichess_token_env")
                                                .required(),
                                            positional("value", ValueKind::Text, "Config value").required())),
                         Cmd("reset", "Reset config to defaults")),
                true),
      Cmd("hooks", "Print Codex hook config snippets for wait-aware integration")
          .hidden()
          .args(arg_list(flag("json", "Print JSON that can be placed in ~/.codex/hooks.json")))
          .subs(cmd_list(Cmd("install", "Merge KelpYard hooks into ~/.codex/hooks.json")
                             .args(arg_list(flag("user", "Install into the current user's ~/.codex/hooks.json"),
                                            flag("dry_run", "Print the intended change without writing"),
                                            flag("allow_dev_path", kAllowDevPathHelp))),
                         Cmd("uninstall", "Remove KelpYard-managed hooks from ~/.codex/hooks.json")
                             .args(arg_list(flag("user", "Uninstall from the current user's ~/.codex/hooks.json"),
                                            flag("dry_run", "Print the intended change without writing")))),
                false),
      Cmd("hook-event", "Record a Codex lifecycle hook event for the sidecar pane")
          .hidden()
          .args(arg_list(choice<AgentArg>("agent", "Agent that emitted the lifecycle event").def_enum(AgentArg::Codex),
                         text("event", "Hook event name, such as UserPromptSubmit, PermissionRequest, or Stop").required())),
      Cmd("package", "Print install and shell integration instructions")
          .args(arg_list(choice<ShellArg>("completions", "Shell to print completions for"))),
      Cmd("e2e", "Run scripted smoke checks used by local E2E verification")
          .args(arg_list(
              flag("tmux", "Run the tmux fake-Codex flow when tmux is available"),
              text("output_dir", "Directory where logs and captures should be written").files(),
              flag("interactive", "Run tmux input-flow checks for typing, quiz, chess, poker, and hook states"),
              flag("user_lab", "Run a first-time-user lab that records captures and friction notes"),
              flag("commercial_proof", "Generate the provenance-stamped recommendation, poker, and chess proof pack")
                  .requires_("candidate_archive")
                  .requires_("candidate_manifest"),
              path("candidate_archive", "Exact release-candidate archive exercised by --commercial-proof")
                  .value_name("PATH")
                  .requires_("commercial_proof"),
              path("candidate_manifest", "Release identity manifest paired with --candidate-archive")
                  .value_name("PATH")
                  .requires_("commercial_proof"))),
      Cmd("tmux-visibility", "Internal tmux visibility control used by key bindings")
          .hidden()
          .args(arg_list(text("target", "tmux window target, usually expanded from #{window_id}"),
                         choice<VisibilityModeArg>("mode", "Visibility action to apply")
                             .def_enum(VisibilityModeArg::Toggle))));
  return root;
}

}  // namespace kelpyard::cli
