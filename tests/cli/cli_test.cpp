// The parser in-process: command lines in, records or exits out.
#include "cli/cli.h"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/build.h"
#include "cli/complete.h"
#include "cli/entry.h"
#include "cli/help.h"
#include "cli/table.h"
#include "commands/commands.h"
#include "base/version.h"

// Records are written with designated initialisers naming only what differs
// from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kelpyard::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// What --version prints: the program and the build's version.
const std::string kVersionLine = std::string("kelpyard ") + kelpyard::kVersion + "\n";

// Builds an argument vector from a line by cutting at spaces only. There is no quoting, so a value
// that holds a space, or an empty argument, cannot be written this way; tests that need one pass a
// vector themselves. The first element is a full path because the parser takes the program's name
// in usage lines from its last part.
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out{"/usr/local/bin/kelpyard"};
  std::string cur;
  bool in = false;
  for (char c : line) {
    if (c == ' ') {
      // `in` tells whether a word is open, so a second space in a row adds no empty argument: "a
      // b" gives "a" and "b".
      if (in) out.push_back(cur);
      cur.clear();
      in = false;
    } else {
      cur += c;
      in = true;
    }
  }
  // The last word has no space after it, so the loop has not stored it yet.
  if (in) out.push_back(cur);
  return out;
}

std::variant<Cli, ParseExit> parse(const std::vector<std::string>& args) { return Cli::try_parse(args); }

Commands parsed(const std::vector<std::string>& args) {
  auto r = parse(args);
  if (auto* e = std::get_if<ParseExit>(&r)) {
    ADD_FAILURE() << "parse failed with status " << e->status << ": " << e->err << e->out;
    return FirstRunArgs{};
  }
  auto& cli = std::get<Cli>(r);
  // A line without a subcommand is a successful parse with an empty `command`, so it has to be
  // caught before the dereference below.
  if (!cli.command) {
    ADD_FAILURE() << "no subcommand parsed";
    return FirstRunArgs{};
  }
  return *cli.command;
}
Commands parsed(std::string_view line) { return parsed(words(line)); }

// The opposite of `parsed`: the line has to end in a `ParseExit`. Help and version arrive this way
// too, with status 0, so callers check the status themselves. After an unexpected success the
// empty result lets the remaining checks run and report.
ParseExit exited(const std::vector<std::string>& args) {
  auto r = parse(args);
  if (auto* e = std::get_if<ParseExit>(&r)) return *e;
  ADD_FAILURE() << "expected the parser to exit";
  return {};
}
ParseExit exited(std::string_view line) { return exited(words(line)); }

// Takes one record type out of the variant. On a mismatch it reports the index that was found,
// which can be looked up in `VariantIndexFollowsTheTreeOrder`, and returns a default `T`, so `T`
// must be default-constructible.
template <typename T>
T as(const Commands& c) {
  if (auto* v = std::get_if<T>(&c)) return *v;
  ADD_FAILURE() << "parsed into variant " << c.index();
  return T{};
}

// ---------------------------------------------------------------------------
// Records: every command line in the table parses into exactly this record.

struct Good {
  std::string line;
  // Compared as a whole, so a row also checks that the fields it does not name kept their
  // defaults.
  Commands expected;
};

// Applies `f` to a default record and returns it, so a row names only the fields its command line
// changes, in whatever order suits it.
PaneArgs pane_with(std::function<void(PaneArgs&)> f) {
  PaneArgs a;
  f(a);
  return a;
}

std::vector<Good> good_cases() {
  std::vector<Good> v;
  // Takes both parts by value and moves them into the row. The record converts to `Commands` at
  // the call, so rows can pass the plain record type.
  auto add = [&](std::string line, Commands c) { v.push_back({std::move(line), std::move(c)}); };

  add("first-run", FirstRunArgs{});
  // The sidecar and the launchers.
  add("pane", PaneArgs{});
  add("pane --wait-aware", pane_with([](auto& a) { a.wait_aware = true; }));
  // `mixed` here, and `menu` and `arcade` below, are aliases. The record holds the enum value
  // alone, so the spelling that was typed leaves no trace in it.
  add("pane --activity mixed", pane_with([](auto& a) { a.activity = ActivityArg::Recommended; }));
  add("pane --start-screen menu", pane_with([](auto& a) { a.start_screen = PaneStartArg::Browse; }));
  add("pane --start-screen arcade", pane_with([](auto& a) { a.start_screen = PaneStartArg::Browse; }));
  add("pane --start-screen=browse", pane_with([](auto& a) { a.start_screen = PaneStartArg::Browse; }));
  add("pane --bot-level 9 --lichess-level 0", pane_with([](auto& a) {
        a.bot_level = 9;
        a.lichess_level = 0;
      }));
  // The upper ends of both ranges: 255 is the largest 8-bit number and 18446744073709551615 is
  // 2^64 - 1. `bad_cases` holds the next number up for each, 256 and 18446744073709551616, and
  // expects a refusal.
  add("pane --bot-level 255 --max-seconds 18446744073709551615", pane_with([](auto& a) {
        a.bot_level = 255;
        a.max_seconds = UINT64_MAX;
      }));
  // Leading zeros are allowed and do not count: 007 is read as 7.
  add("pane --bot-level 007", pane_with([](auto& a) { a.bot_level = 7; }));
  add("pane --poker-mode street-by-street --poker-table club", pane_with([](auto& a) {
        a.poker_mode = PokerModeArg::StreetByStreet;
        a.poker_table = "club";
      }));
  add("pane --quiz-deck ferrite --chess-mode lichess-ai --chess-pieces ascii --lichess-color random --deck speed",
      pane_with([](auto& a) {
        a.quiz_deck = QuizDeckArg::Ferrite;
        a.chess_mode = ChessModeArg::LichessAi;
        a.chess_pieces = ChessPiecesArg::Ascii;
        a.lichess_color = LichessColorArg::Random;
        a.deck = TypingDeckArg::Speed;
      }));
  add("pane --smoke --no-stats --deck-file d.json --quiz-file q.json --chess-file c.json", pane_with([](auto& a) {
        a.smoke = true;
        a.no_stats = true;
        a.deck_file = "d.json";
        a.quiz_file = "q.json";
        a.chess_file = "c.json";
      }));
  add("codex", CodexArgs{});
  add("claude", ClaudeArgs{});
  {
    CodexArgs a;
    a.fresh_session = true;
    a.pane_height = 0;
    a.session = "s1";
    a.codex_command = "sh fake-codex";
    a.activity = ActivityArg::Poker;
    a.poker_mode = PokerModeArg::PotOdds;
    // The tab keeps `--codex-command=sh\tfake-codex` together, since `words` cuts at spaces only.
    // The test changes it to a space before parsing, which gives the "sh fake-codex" expected
    // above.
    add("codex --fresh-session --pane-height 0 --session s1 --codex-command=sh\tfake-codex --activity poker "
        "--poker-mode pot-odds",
        a);
  }
  {
    CodexArgs a;
    // The expected record is the default one, so `--reuse-session` changes nothing that the
    // comparison sees. It still counts as given: together with `--fresh-session` it is refused in
    // `bad_cases`.
    add("codex --reuse-session", a);
    ClaudeArgs b;
    b.claude_command = "my-claude";
    b.quiz_deck = QuizDeckArg::Circuits;
    b.pane_height = 65535;
    // 65535 is the largest 16-bit number, and 0 was accepted for `codex` above; `bad_cases`
    // expects 65536 to be refused.
    add("claude --claude-command my-claude --quiz-deck circuits --pane-height 65535", b);
  }
  // Setup, session and stats.
  add("init codex", InitArgs{InitCodex{}});
  // The outer braces build the subcommand's own type and the inner ones the options within it.
  // Designated initialisers must follow the order in which the fields are declared, or the row
  // does not compile.
  add("init claude --dry-run", InitArgs{InitClaude{{.dry_run = true}}});
  add("init codex --uninstall --dry-run", InitArgs{InitCodex{{.dry_run = true, .uninstall = true}}});
  add("init codex --allow-dev-path", InitArgs{InitCodex{{.allow_dev_path = true}}});
  add("stats", StatsArgs{});
  add("stats --last 10 --json", StatsArgs{.last = 10, .json = true});
  // Zero is a value like any other here: `--last=0` is stored as 0 and is not taken to mean that
  // the option was left out.
  add("stats --last=0 --today --week", StatsArgs{.last = 0, .today = true, .week = true});
  add("stats --activity mixed", StatsArgs{.activity = ActivityArg::Recommended});
  // Options belong to the level at which they stand. `--json` comes before `reset` and lands in
  // the `stats` record, while `--backup` comes after it and lands in the nested one. `stats reset
  // --json` is refused in `bad_cases`.
  add("stats --json reset --backup", StatsArgs{.json = true, .command = StatsReset{{.backup = true}}});
  add("stats reset", StatsArgs{.command = StatsReset{}});
  add("stats tui", StatsArgs{.command = StatsTui{}});
  add("status", StatusArgs{});
  add("status --session s --agent claude --json", StatusArgs{.session = "s", .agent = AgentArg::Claude, .json = true});
  add("config show", ConfigArgs{ConfigShow{}});
  add("config path", ConfigArgs{ConfigPath{}});
  add("config reset", ConfigArgs{ConfigReset{}});
  add("config set layout compact", ConfigArgs{ConfigSet{{.key = "layout", .value = "compact"}}});
  // After `--`, words that begin with a dash are plain values, so -5 can be stored. Without it,
  // `config set key -5` is refused as an unexpected argument.
  add("config set -- snooze_minutes -5", ConfigArgs{ConfigSet{{.key = "snooze_minutes", .value = "-5"}}});
  // A dash on its own is a value, not an option, and needs no `--` before it.
  add("config set key -", ConfigArgs{ConfigSet{{.key = "key", .value = "-"}}});
  add("hooks", HooksArgs{});
  add("hooks --json", HooksArgs{.json = true});
  add("hooks install", HooksArgs{.command = HooksInstall{}});
  add("hooks install --user --dry-run --allow-dev-path",
      HooksArgs{.command = HooksInstall{{.user = true, .dry_run = true, .allow_dev_path = true}}});
  add("hooks uninstall --user", HooksArgs{.command = HooksUninstall{{.user = true}}});
  // No `--agent` is given, so the Codex expected here is the parser's default.
  add("hook-event --event Stop", HookEventArgs{.agent = AgentArg::Codex, .event = "Stop"});
  // `--event=` satisfies the required option with an empty text. The option has to be present, but
  // its value may be empty.
  add("hook-event --agent claude --event=", HookEventArgs{.agent = AgentArg::Claude, .event = ""});
  add("tmux-visibility", TmuxVisibilityArgs{});
  add("tmux-visibility --target kp-1:0 --mode full",
      TmuxVisibilityArgs{.target = "kp-1:0", .mode = VisibilityModeArg::Full});
  // Content commands.
  add("decks list", DecksArgs{DecksList{}});
  add("decks validate", DecksArgs{DecksValidate{}});
  add("decks validate my/decks", DecksArgs{DecksValidate{{.path = "my/decks"}}});
  add("decks public-domain build", DecksArgs{DecksPublicDomain{{PublicDomainBuild{}}}});
  // An empty value is accepted for these two options, whereas `teachback validate --root=` and
  // `teachback submit --input=` are refused in `bad_cases`. Whether an empty value will do is thus
  // settled option by option.
  add("decks public-domain build --corpus-dir= --out= --limit 0 --per-book-limit 7",
      DecksArgs{DecksPublicDomain{{PublicDomainBuild{{.corpus_dir = "", .out = "", .limit = 0, .per_book_limit = 7}}}}});
  add("decks public-domain init --force", DecksArgs{DecksPublicDomain{{PublicDomainInit{{.force = true}}}}});
  add("decks public-domain download --corpus-dir c",
      DecksArgs{DecksPublicDomain{{PublicDomainDownload{{.corpus_dir = "c"}}}}});
  add("teachback validate", TeachbackArgs{TeachbackValidate{}});
  // `teach` is an alias of `teachback` and fills the same record.
  add("teach validate", TeachbackArgs{TeachbackValidate{}});
  add("teach request", TeachbackArgs{TeachbackRequest{}});
  add("teachback submit --root /repo --input caps.json",
      TeachbackArgs{TeachbackSubmit{{.root = "/repo", .input = "caps.json"}}});
  // The dash is stored as it stands; parsing gives it no meaning of its own.
  add("teachback submit --input -", TeachbackArgs{TeachbackSubmit{{.input = "-"}}});
  add("teachback status --root=.", TeachbackArgs{TeachbackStatus{{.root = "."}}});
  add("mcp serve", McpArgs{McpServe{}});
  add("mcp serve --root r", McpArgs{McpServe{{.root = "r"}}});
  add("chess validate pack.json", ChessArgs{ChessValidate{{.path = "pack.json"}}});
  // The line sets neither number, so 3 and 1000 are the defaults the parser has to supply.
  // Spelling them out here pins them, where a bare record would only show that parser and record
  // agree.
  add("chess import-lichess p.csv --out o.json",
      ChessArgs{ChessImportLichess{{.csv_path = "p.csv", .out = "o.json", .max_user_moves = 3, .limit = 1000}}});
  // The positional argument may stand among the options: `p.csv` is found between `--out` and
  // `--limit`.
  add("chess import-lichess --max-user-moves 0 --out o.json p.csv --limit 4",
      ChessArgs{ChessImportLichess{{.csv_path = "p.csv", .out = "o.json", .max_user_moves = 0, .limit = 4}}});
  add("poker init", PokerArgs{PokerInit{}});
  add("poker list", PokerArgs{PokerList{}});
  add("poker show club", PokerArgs{PokerShow{{.profile = "club"}}});
  add("poker validate", PokerArgs{PokerValidate{}});
  add("poker import p.json --force", PokerArgs{PokerImport{{.path = "p.json", .force = true}}});
  add("poker migrate old.json --out dir", PokerArgs{PokerMigrate{{.path = "old.json", .out = "dir"}}});
  add("lichess login", LichessArgs{LichessLogin{}});
  add("lichess login --port 0 --no-browser --client-id x",
      LichessArgs{LichessLogin{{.client_id = "x", .port = 0, .no_browser = true}}});
  // With 0 in the row above, this covers both ends of the 16-bit range; `bad_cases` has 65536.
  add("lichess login --port 65535", LichessArgs{LichessLogin{{.port = 65535}}});
  add("lichess status", LichessArgs{LichessStatus{}});
  add("lichess logout", LichessArgs{LichessLogout{}});
  // Account and maintenance.
  add("doctor", DoctorArgs{});
  add("doctor --product --agent claude --e2e --json",
      DoctorArgs{.product = true, .agent = AgentArg::Claude, .e2e = true, .json = true});
  add("update --check --dry-run", UpdateArgs{.check = true, .dry_run = true});
  add("uninstall --dry-run --remove-data", UninstallArgs{.dry_run = true, .remove_data = true});
  add("uninstall --remove-data --keep-binary", UninstallArgs{.remove_data = true, .keep_binary = true});
  add("auth browser-login", AuthArgs{AuthBrowserLogin{}});
  // `browser` and `connect` are aliases, so they have to produce the same alternative as
  // `browser-login`, not ones of their own.
  add("auth browser", AuthArgs{AuthBrowserLogin{}});
  add("auth connect", AuthArgs{AuthBrowserLogin{}});
  add("auth connect --port 0 --username kelp --provider google --timeout-seconds 5 --no-browser",
      AuthArgs{AuthBrowserLogin{
          {.provider = "google", .username = "kelp", .port = 0, .no_browser = true, .timeout_seconds = 5}}});
  add("auth login --email a@b.c", AuthArgs{AuthLogin{{.email = "a@b.c"}}});
  add("auth login --email a@b.c --otp 123456 --no-create-user",
      AuthArgs{AuthLogin{{.email = "a@b.c", .otp = "123456", .no_create_user = true}}});
  add("auth username ab", AuthArgs{AuthUsername{{.username = "ab"}}});
  add("auth profile --json", AuthArgs{AuthProfile{{.json = true}}});
  add("auth whoami", AuthArgs{AuthWhoami{}});
  add("auth logout --local-only", AuthArgs{AuthLogout{{.local_only = true}}});
  add("support-bundle", SupportBundleArgs{});
  add("support-bundle --preview --explain-redactions --output-dir out",
      SupportBundleArgs{.preview = true, .explain_redactions = true, .output_dir = "out"});
  add("package", PackageArgs{});
  add("package --completions powershell", PackageArgs{.completions = ShellArg::Powershell});
  add("e2e", E2eArgs{});
  // The fields follow their declaration order in `E2eArgs`, which is not the order of the options
  // on the line.
  add("e2e --tmux --interactive --user-lab --output-dir o",
      E2eArgs{.tmux = true, .output_dir = "o", .interactive = true, .user_lab = true});
  add("e2e --commercial-proof --candidate-archive a.tar.gz --candidate-manifest m.json",
      E2eArgs{.commercial_proof = true, .candidate_archive = "a.tar.gz", .candidate_manifest = "m.json"});
  return v;
}

TEST(CliParse, EveryGoodCommandLineFillsItsRecord) {
  for (const auto& c : good_cases()) {
    // Adds the command line to each failure message raised in this round, including those raised
    // inside `parsed`.
    SCOPED_TRACE(c.line);
    std::vector<std::string> args = words(c.line);
    // A tab in the table stands for a space inside one argument.
    for (auto& a : args)
      for (auto& ch : a)
        if (ch == '\t') ch = ' ';
    auto got = parsed(args);
    // The comparison below reports no more than true or false. Comparing the indexes first shows
    // with two numbers whether the wrong command was parsed or only a field differs.
    EXPECT_EQ(got.index(), c.expected.index());
    EXPECT_TRUE(got == c.expected);
  }
}

// Uses `parse` directly, because `parsed` treats a missing subcommand as a failure. The parser
// keeps the two cases apart: a bare `kelpyard` leaves `command` empty, while a typed `first-run`
// fills it with `FirstRunArgs`.
TEST(CliParse, NoSubcommandMeansFirstRun) {
  auto r = parse(std::vector<std::string>{"kelpyard"});
  ASSERT_TRUE(std::holds_alternative<Cli>(r));
  EXPECT_FALSE(std::get<Cli>(r).command.has_value());
  EXPECT_TRUE(std::holds_alternative<FirstRunArgs>(parsed("first-run")));
}

TEST(CliParse, VariantIndexFollowsTheTreeOrder) {
  // Pins the position of each alternative in `Commands`, from 0 to 23. Inserting or moving one
  // shifts those after it, and every shifted row here has to change with it.
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"first-run", 0}, {"pane", 1},    {"codex", 2},         {"claude", 3},   {"init codex", 4},
      {"stats", 5},     {"status", 6},  {"decks list", 7},    {"teach status", 8}, {"mcp serve", 9},
      {"chess validate x", 10}, {"poker list", 11}, {"lichess status", 12}, {"doctor", 13},
      {"update", 14},   {"uninstall", 15}, {"auth whoami", 16}, {"support-bundle", 17}, {"config path", 18},
      {"hooks", 19},    {"hook-event --event x", 20}, {"package", 21}, {"e2e", 22}, {"tmux-visibility", 23},
  };
  for (const auto& [line, index] : cases) {
    SCOPED_TRACE(line);
    auto c = parsed(line);
    EXPECT_EQ(c.index(), index);
    // `words(line)[1]` is the first word after the program path. `command_name` gives the full
    // name even when an alias was typed, so `teach status` has to yield `teachback`.
    EXPECT_EQ(command_name(c), words(line)[1] == "teach" ? "teachback" : words(line)[1]);
  }
}

// These cases pass vectors, because `words` would cut the values at their spaces and cannot
// produce an empty argument.
TEST(CliParse, TextAndPathValuesKeepTheirBytes) {
  // Values after "=" keep further "=" signs; spaces and UTF-8 pass unchanged.
  auto a = as<PaneArgs>(parsed(std::vector<std::string>{"k", "pane", "--prompt=a=b c", "--poker-table", "Ünïcode ✓"}));
  // Only the first "=" parts the name from the value: `--prompt=a=b c` leaves "a=b c".
  EXPECT_EQ(a.prompt, "a=b c");
  EXPECT_EQ(a.poker_table, "Ünïcode ✓");
  // A path is taken as the operating system hands it over, bytes included.
  auto t = as<TeachbackArgs>(parsed(std::vector<std::string>{"k", "teachback", "request", "--root", "/tmp/\xff"}));
  // The byte 0xff never occurs in valid UTF-8, yet a path has to keep it, since file names on Unix
  // are plain bytes. The text option `--prompt` refuses the same byte in `bad_cases`.
  EXPECT_EQ(std::get<TeachbackRequest>(t.command).root, std::filesystem::path("/tmp/\xff"));
  // An empty text is a value.
  auto p = as<PaneArgs>(parsed(std::vector<std::string>{"k", "pane", "--prompt", ""}));
  EXPECT_EQ(p.prompt, "");
}

// ---------------------------------------------------------------------------
// Refusals: usage errors go to standard error with status 2 and the usage line
// of the command concerned.

struct Bad {
  // The whole argument vector, program path included. The last part of that path is the name that
  // has to appear in `usage`.
  std::vector<std::string> args;
  std::string message;  // part of the error text
  std::string usage;    // the usage line expected
};

// Each row expects fragments of the error output, not the full text. A usage fragment may stop
// early, as "Usage: kelpyard pane" does, where the rest of the line does not matter to the case.
std::vector<Bad> bad_cases() {
  // The last four rows do without this helper and call the program `k`, which is why their usage
  // lines say "Usage: k". Each carries bytes that are not valid UTF-8: a lone 0xff, a lead byte
  // followed by "(", an encoded surrogate and an overlong form of "/".
  auto w = [](std::string_view line) {
    auto v = words(line);
    return v;
  };
  // Some rows work as pairs. In `--last -1` the second word looks like an option, so `--last` is
  // reported as lacking a value; in `--last=-1` the text does reach the number check and is named
  // as invalid. `--poker-table` and `--poker-profile-file` appear in both orders, because the
  // conflict has to be found whichever comes first. Numbers are plain decimal digits: `+5`, `1.5`
  // and `1e3` are all refused.
  return {
      {w("stat"), "unrecognized subcommand 'stat'", "Usage: kelpyard [COMMAND]"},
      {w("Pane"), "unrecognized subcommand 'Pane'", "Usage: kelpyard [COMMAND]"},
      {w("stats --version"), "unexpected argument '--version'", "Usage: kelpyard stats [OPTIONS] [COMMAND]"},
      {w("pane -V"), "unexpected argument '-V'", "Usage: kelpyard pane [OPTIONS]"},
      {w("pane --bogus"), "unexpected argument '--bogus'", "Usage: kelpyard pane [OPTIONS]"},
      {w("pane -x"), "unexpected argument '-x'", "Usage: kelpyard pane [OPTIONS]"},
      {w("pane extra"), "unexpected argument 'extra'", "Usage: kelpyard pane [OPTIONS]"},
      {w("pane --activity Typing"), "invalid value 'Typing' for '--activity <ACTIVITY>'", "Usage: kelpyard pane"},
      {w("pane --chess-mode Bot"), "invalid value 'Bot'", "Usage: kelpyard pane"},
      {w("pane --activity typ"), "invalid value 'typ'", "Usage: kelpyard pane"},
      {w("pane --activity"), "a value is required for '--activity <ACTIVITY>'", "Usage: kelpyard pane"},
      {w("pane --bot-level 256"), "invalid value '256' for '--bot-level <BOT_LEVEL>'", "Usage: kelpyard pane"},
      {w("pane --bot-level -1"), "a value is required for '--bot-level <BOT_LEVEL>'", "Usage: kelpyard pane"},
      {w("pane --max-seconds 18446744073709551616"), "invalid value '18446744073709551616'", "Usage: kelpyard pane"},
      {w("pane --poker-table a --poker-profile-file b"),
       "the argument '--poker-table <POKER_TABLE>' cannot be used with '--poker-profile-file <POKER_PROFILE_FILE>'",
       "Usage: kelpyard pane"},
      {w("pane --poker-profile-file b --poker-table a"), "cannot be used with", "Usage: kelpyard pane"},
      {w("pane --smoke --smoke"), "the argument '--smoke' cannot be used multiple times", "Usage: kelpyard pane"},
      {w("pane --wait-aware=true"), "unexpected value 'true' for '--wait-aware'", "Usage: kelpyard pane"},
      {w("codex --reuse-session --fresh-session"), "cannot be used with '--fresh-session'", "Usage: kelpyard codex"},
      {w("codex --pane-height 65536"), "invalid value '65536'", "Usage: kelpyard codex"},
      {w("claude --session a --session b"), "cannot be used multiple times", "Usage: kelpyard claude"},
      {w("init codex --uninstall --allow-dev-path"), "cannot be used with", "Usage: kelpyard init codex [OPTIONS]"},
      {w("init gemini"), "unrecognized subcommand 'gemini'", "Usage: kelpyard init <COMMAND>"},
      {w("stats --last -1"), "a value is required for '--last <LAST>'", "Usage: kelpyard stats"},
      {w("stats --last=-1"), "invalid value '-1' for '--last <LAST>'", "Usage: kelpyard stats"},
      {w("stats --last ten"), "invalid value 'ten'", "Usage: kelpyard stats"},
      {w("stats --last 1.5"), "invalid value '1.5'", "Usage: kelpyard stats"},
      {w("stats --last 1e3"), "invalid value '1e3'", "Usage: kelpyard stats"},
      {w("stats --last +5"), "invalid value '+5'", "Usage: kelpyard stats"},
      {w("stats --last="), "invalid value ''", "Usage: kelpyard stats"},
      {w("stats --activity Codex"), "invalid value 'Codex'", "Usage: kelpyard stats"},
      {w("stats reset --json"), "unexpected argument '--json'", "Usage: kelpyard stats reset [OPTIONS]"},
      {w("stats reset --backup --backup"), "cannot be used multiple times", "Usage: kelpyard stats reset"},
      {w("status --agent Codex"), "invalid value 'Codex'", "Usage: kelpyard status"},
      {w("config set layout"), "<VALUE>", "Usage: kelpyard config set <KEY> <VALUE>"},
      {w("config set"), "<KEY>", "Usage: kelpyard config set <KEY> <VALUE>"},
      {w("config set a b c"), "unexpected argument 'c'", "Usage: kelpyard config set <KEY> <VALUE>"},
      {w("config set key -5"), "unexpected argument '-5'", "Usage: kelpyard config set <KEY> <VALUE>"},
      {w("hook-event"), "--event <EVENT>", "Usage: kelpyard hook-event [OPTIONS] --event <EVENT>"},
      {w("hook-event --event"), "a value is required for '--event <EVENT>'", "Usage: kelpyard hook-event"},
      {w("hook-event --agent gemini --event Stop"), "invalid value 'gemini'", "Usage: kelpyard hook-event"},
      {w("tmux-visibility --mode hide"), "invalid value 'hide'", "Usage: kelpyard tmux-visibility"},
      {w("teachback validate --root="), "invalid value '' for '--root <ROOT>'", "Usage: kelpyard teachback validate"},
      {w("teachback submit --input="), "invalid value '' for '--input <INPUT>'", "Usage: kelpyard teachback submit"},
      {w("mcp serve --root="), "'--root <ROOT>'", "Usage: kelpyard mcp serve"},
      {w("chess validate"), "<PATH>", "Usage: kelpyard chess validate <PATH>"},
      {w("chess import-lichess p.csv"), "--out <OUT>", "Usage: kelpyard chess import-lichess [OPTIONS] --out <OUT> <CSV_PATH>"},
      {w("chess import-lichess --out o.json"), "<CSV_PATH>", "Usage: kelpyard chess import-lichess"},
      {w("chess import-lichess p.csv --out o --limit 18446744073709551616"), "invalid value", "Usage: kelpyard chess"},
      {w("decks public-domain build --limit -1"), "a value is required for '--limit <LIMIT>'", "Usage: kelpyard decks"},
      {w("decks public-domain build --limit=1e3"), "invalid value '1e3'", "Usage: kelpyard decks public-domain build"},
      {w("poker show"), "<PROFILE>", "Usage: kelpyard poker show <PROFILE>"},
      {w("poker import"), "<PATH>", "Usage: kelpyard poker import"},
      {w("poker import p.json --force --force"), "cannot be used multiple times", "Usage: kelpyard poker import"},
      {w("poker migrate p.json"), "--out <OUT>", "Usage: kelpyard poker migrate"},
      {w("lichess login --port 65536"), "invalid value '65536'", "Usage: kelpyard lichess login"},
      {w("auth login"), "--email <EMAIL>", "Usage: kelpyard auth login"},
      {w("auth login --otp 1"), "--email <EMAIL>", "Usage: kelpyard auth login"},
      {w("auth username"), "<USERNAME>", "Usage: kelpyard auth username <USERNAME>"},
      {w("auth browser-login --port 65536"), "invalid value '65536'", "Usage: kelpyard auth browser-login"},
      {w("auth browser-login --port http"), "invalid value 'http'", "Usage: kelpyard auth browser-login"},
      {w("auth browser-login --timeout-seconds -5"), "a value is required", "Usage: kelpyard auth browser-login"},
      {w("auth browse"), "unrecognized subcommand 'browse'", "Usage: kelpyard auth <COMMAND>"},
      {w("package --completions elvish"), "invalid value 'elvish'", "Usage: kelpyard package"},
      {w("package --completions PowerShell"), "invalid value 'PowerShell'", "Usage: kelpyard package"},
      {w("e2e --candidate-archive a.tar.gz"), "--commercial-proof", "Usage: kelpyard e2e"},
      {w("e2e --commercial-proof --candidate-archive a --candidate-manifest="), "invalid value ''", "Usage: kelpyard e2e"},
      {w("help bogus"), "unrecognized subcommand 'bogus'", "Usage: kelpyard [COMMAND]"},
      {w("help stats bogus"), "unrecognized subcommand 'bogus'", "Usage: kelpyard stats [OPTIONS] [COMMAND]"},
      {{"k", "pane", "--prompt", "a\xff"}, "invalid UTF-8", "Usage: k pane"},
      {{"k", "config", "set", "\xc3\x28", "v"}, "invalid UTF-8", "Usage: k config set"},
      {{"k", "pane", "--deck-file=\xed\xa0\x80"}, "invalid UTF-8", "Usage: k pane"},
      {{"k", "hook-event", "--event", "\xc0\xaf"}, "invalid UTF-8", "Usage: k hook-event"},
  };
}

TEST(CliParse, UsageErrorsExitTwoOnStandardError) {
  for (const auto& c : bad_cases()) {
    std::string line;
    // Starts at 1 to leave out the program path; the joined line serves only to label failures.
    for (size_t i = 1; i < c.args.size(); ++i) line += c.args[i] + " ";
    SCOPED_TRACE(line);
    auto e = exited(c.args);
    EXPECT_EQ(e.status, 2);
    // The report must go to one stream only, so that a script reading standard output never
    // receives an error text as data.
    EXPECT_EQ(e.out, "");
    EXPECT_THAT(e.err, StartsWith("error: "));
    EXPECT_THAT(e.err, HasSubstr(c.message));
    EXPECT_THAT(e.err, HasSubstr(c.usage));
  }
}

// The command name itself is the unreadable text here, so the parser has to mention it in its
// message without copying the raw bytes.
TEST(CliParse, ErrorsNeverEchoInvalidBytes) {
  auto e = exited(std::vector<std::string>{"k", "\xff\xfe"});
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(e.err.find('\xff'), std::string::npos);
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character, which has to stand where the
  // unreadable bytes were.
  EXPECT_THAT(e.err, HasSubstr("\xEF\xBF\xBD"));
}

// Matches the bracketed list from end to end, so a name that is added, dropped or moved breaks it.
// The aliases `mixed`, `menu` and `arcade` are accepted as input but must not be offered.
TEST(CliParse, EnumErrorListsNamesInOrderWithoutAliases) {
  auto e = exited("pane --activity Typing");
  EXPECT_THAT(e.err, HasSubstr("[possible values: typing, quiz, chess, poker, recommended]"));
  EXPECT_THAT(e.err, Not(HasSubstr("mixed")));
  auto s = exited("pane --start-screen home");
  EXPECT_THAT(s.err, HasSubstr("[possible values: activity, browse]"));
  EXPECT_THAT(s.err, Not(HasSubstr("menu")));
  EXPECT_THAT(s.err, Not(HasSubstr("arcade")));
}

// A group named without a subcommand is a usage error by status and stream, but its text is the
// help page and does not begin with "error: ". `stats` and `hooks` are not in the list because
// they run on their own, as `good_cases` shows.
TEST(CliParse, CommandGroupsAloneShowTheirHelpOnStandardError) {
  const std::vector<std::pair<std::string, std::string>> groups = {
      {"init", "Configure KelpYard integrations"},
      {"decks", "Manage local typing and quiz decks"},
      {"decks public-domain", "Manage public-domain book text for typing decks"},
      {"teachback", "Build private codebase quizzes from coding-agent teaching capsules"},
      {"teach", "Build private codebase quizzes from coding-agent teaching capsules"},
      {"mcp", "Serve KelpYard's local-only coding-agent tools over MCP stdio"},
      {"chess", "Manage chess tactic puzzle packs"},
      {"poker", "Manage poker table and player profiles"},
      {"lichess", "Connect or disconnect a Lichess account for bot chess"},
      {"auth", "Sign in to KelpYard's Supabase backend"},
      {"config", "Manage persistent KelpYard preferences"},
  };
  for (const auto& [line, about] : groups) {
    SCOPED_TRACE(line);
    auto e = exited(line);
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.out, "");
    // The page opens with the group's about text, so the row for `teach` also shows that an alias
    // leads to the page of `teachback`.
    EXPECT_THAT(e.err, StartsWith(about + "\n\nUsage: kelpyard "));
    EXPECT_THAT(e.err, HasSubstr("<COMMAND>"));
    EXPECT_THAT(e.err, HasSubstr("Commands:\n"));
  }
}

// ---------------------------------------------------------------------------
// Help and version.

TEST(CliHelp, HelpAndVersionExitZeroOnStandardOutput) {
  // Help is asked for by flag, by the word `help` before a command path and by `help` inside one,
  // for aliases and hidden commands too. `hook-event --help` leaves out the required `--event`, so
  // help has to be answered before missing arguments are reported.
  for (std::string line : {"--help", "-h", "help", "pane --help", "pane -h", "help pane", "stats reset --help",
                           "help stats reset", "teach --help", "help teach request", "auth connect --help",
                           "hook-event --help", "help hook-event", "decks public-domain help build", "config help",
                           "--version", "-V"}) {
    SCOPED_TRACE(line);
    auto e = exited(line);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.err, "");
    EXPECT_FALSE(e.out.empty());
  }
}

TEST(CliHelp, VersionPrintsNameAndVersion) {
  EXPECT_EQ(exited("--version").out, kVersionLine);
  EXPECT_EQ(exited("-V").out, kVersionLine);
  // The version flag is handled where it appears, before later arguments.
  EXPECT_EQ(exited("--version stats").out, kVersionLine);
}

TEST(CliHelp, TopLevelListsVisibleCommandsInOrderThenHelp) {
  const std::string out = exited("--help").out;
  EXPECT_THAT(out, StartsWith("Turn coding-agent wait time into one useful micro-drill and visible progress\n\n"
                              "Usage: kelpyard [COMMAND]\n"));
  std::vector<std::string> listed;
  auto start = out.find("Commands:\n");
  ASSERT_NE(start, std::string::npos);
  // The command list ends at the first blank line, so the options that follow are not read as
  // commands. The text cut out has no newline after its last row.
  auto end = out.find("\n\n", start);
  std::string block = out.substr(start, end - start);
  // Steps over the "Commands:" heading to the first row.
  size_t pos = block.find('\n') + 1;
  while (pos < block.size()) {
    auto nl = block.find('\n', pos);
    std::string row = block.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    // A row is two blanks, the name, then padding. For "  pane   Run" the next blank from index 2
    // is at 6, so 4 characters are taken: "pane".
    listed.push_back(row.substr(2, row.find(' ', 2) - 2));
    // The last row is reached when no newline is left; without this stop `pos` would wrap round to
    // 0 and the block would be read again.
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"pane", "codex", "claude", "init", "stats", "status", "decks",
                                              "teachback", "mcp", "chess", "poker", "lichess", "doctor", "update",
                                              "uninstall", "auth", "support-bundle", "config", "package", "e2e",
                                              "help"}));
  // Descriptions start in one column, two blanks after the longest name listed. That is
  // `support-bundle` with 14 characters, so `pane` is followed by 10 blanks of padding and those
  // 2.
  EXPECT_THAT(out, HasSubstr("  pane            Run the interactive KelpYard activity pane\n"));
  EXPECT_THAT(out, HasSubstr("-V, --version"));
  // The blank in "teach " matters: without it the search would hit the visible `teachback`.
  for (std::string hidden : {"first-run", "hooks", "hook-event", "tmux-visibility", "teach ", "Route first run"})
    EXPECT_THAT(out, Not(HasSubstr(hidden)));
}

TEST(CliHelp, SubcommandHelpShowsAboutOptionsAndDefaults) {
  const std::string out = exited("stats --help").out;
  // `[COMMAND]` is in square brackets because `stats` also works alone; the groups that need a
  // subcommand show `<COMMAND>`.
  EXPECT_THAT(out, StartsWith("Print a local stats summary\n\nUsage: kelpyard stats [OPTIONS] [COMMAND]\n"));
  EXPECT_THAT(out, HasSubstr("reset  Reset stats, optionally writing a backup first"));
  EXPECT_THAT(out, HasSubstr("--last <LAST>"));
  EXPECT_THAT(out, HasSubstr("Number of recent JSONL records to include in the summary [default: 50]"));
  EXPECT_THAT(out, HasSubstr("[possible values: typing, quiz, chess, poker, recommended]"));
  // The version flag belongs to the top level only, which agrees with the refusal of `stats
  // --version` in `bad_cases`.
  EXPECT_THAT(out, Not(HasSubstr("--version")));
  // Hidden commands have help of their own, with their options.
  const std::string hooks = exited("hooks --help").out;
  EXPECT_THAT(hooks, HasSubstr("install"));
  EXPECT_THAT(hooks, HasSubstr("uninstall"));
  EXPECT_THAT(hooks, HasSubstr("--json"));
  const std::string install = exited("hooks install --help").out;
  EXPECT_THAT(install, HasSubstr("--user"));
  EXPECT_THAT(install, HasSubstr("--allow-dev-path"));
  // Aliases are never shown.
  EXPECT_THAT(exited("auth --help").out, Not(HasSubstr("connect")));
  // Asked for under an alias, the page names the command by its real name in the usage line.
  EXPECT_THAT(exited("auth connect --help").out, HasSubstr("Usage: kelpyard auth browser-login [OPTIONS]"));
  // Positionals in their own section, with the bracket showing whether required.
  EXPECT_THAT(exited("config set --help").out, HasSubstr("Usage: kelpyard config set <KEY> <VALUE>"));
  EXPECT_THAT(exited("decks validate --help").out, HasSubstr("Usage: kelpyard decks validate [PATH]"));
  // The placeholder can be set apart from the option's name: this one reads `<PATH>`, whereas
  // `--last` has `<LAST>`.
  EXPECT_THAT(exited("e2e --help").out, HasSubstr("--candidate-archive <PATH>"));
}

// Every command and nested command, hidden ones included, answers --help with
// its about text, its usage line and each of its visible options.
TEST(CliHelp, EveryCommandHasHelpWithItsOptions) {
  // Walks the command table depth first and asks the parser for each page, so a command added to
  // the table is covered without a change here. `path` doubles as the argument vector and the
  // source of the expected usage line. The lambda is held in a `std::function` because it has to
  // call itself by name.
  std::function<void(const CommandDef&, std::vector<std::string>)> visit = [&](const CommandDef& cmd,
                                                                                 std::vector<std::string> path) {
    std::string joined = "kelpyard";
    // Skips `path[0]`, the program name, which `joined` already begins with.
    for (size_t i = 1; i < path.size(); ++i) joined += " " + path[i];
    SCOPED_TRACE(joined);
    for (std::string flag : {"--help", "-h"}) {
      // Works on a copy, so that `--help` is not still there when `-h` is tried or when the walk
      // goes deeper.
      auto args = path;
      args.push_back(flag);
      auto e = exited(args);
      EXPECT_EQ(e.status, 0);
      EXPECT_THAT(e.out, StartsWith(std::string(cmd.about) + "\n\nUsage: " + joined));
      // Positionals are looked up by their placeholder, since they have no long name to show. The
      // hidden check is a plain substring search, so a hidden option whose name begins a visible
      // one, as `--foo` does `--foo-bar`, would fail here.
      for (const auto& a : cmd.args) {
        if (a.positional)
          EXPECT_THAT(e.out, HasSubstr(a.value_name));
        else if (a.hidden)
          EXPECT_THAT(e.out, Not(HasSubstr(a.long_name)));
        else
          EXPECT_THAT(e.out, HasSubstr(a.long_name));
      }
      // The two blanks before and the one after make this match a whole name in the list, not a
      // word in some description.
      for (const auto& s : cmd.subcommands) EXPECT_THAT(e.out, HasSubstr("  " + std::string(s.name) + " "));
    }
    for (const auto& s : cmd.subcommands) {
      auto next = path;
      next.push_back(std::string(s.name));
      visit(s, next);
    }
  };
  // Starts from the top-level commands, not from the root. The root page leaves out hidden
  // commands such as `hooks`, and the check above expects every subcommand to be listed.
  for (const auto& s : Cli::definition().subcommands) visit(s, {"kelpyard", std::string(s.name)});
}

TEST(CliHelp, HiddenOptionIsAcceptedButNotShown) {
  // Searches without the dashes, so that a mention in another option's description would be caught
  // as well.
  EXPECT_THAT(exited("pane --help").out, Not(HasSubstr("wait-aware")));
  EXPECT_THAT(exited("pane -h").out, Not(HasSubstr("wait-aware")));
  EXPECT_TRUE(as<PaneArgs>(parsed("pane --wait-aware")).wait_aware);
}

TEST(CliHelp, LongHelpOnlyWhereTextsAskForIt) {
  // codex: --session and --pane-height have long help, shown by --help only.
  const std::string codex_long = exited("codex --help").out;
  const std::string codex_short = exited("codex -h").out;
  // The long text replaces the short one: it has a full stop after "attach" and a second
  // paragraph, indented by ten blanks. In the short page below, the newline follows "attach"
  // directly.
  EXPECT_THAT(codex_long, HasSubstr("tmux session name to create or attach.\n\n"
                                    "          Defaults to a stable project-scoped name derived from the current "
                                    "directory.\n"));
  EXPECT_THAT(codex_long, HasSubstr("On short terminals, `kelpyard codex` caps this height"));
  EXPECT_THAT(codex_short, Not(HasSubstr("Defaults to a stable project-scoped name")));
  EXPECT_THAT(codex_short, HasSubstr("tmux session name to create or attach\n"));
  // claude: --pane-height has no long help, --session does.
  const std::string claude_long = exited("claude --help").out;
  EXPECT_THAT(claude_long, Not(HasSubstr("On short terminals")));
  EXPECT_THAT(claude_long, HasSubstr("Defaults to a stable project-scoped name"));
  // A command with no long texts prints the same page for -h and --help.
  EXPECT_EQ(exited("doctor -h").out, exited("doctor --help").out);
  // The `help` word gives the same page as `--help`. `doctor` has no long texts, so it cannot show
  // a difference between the long and the short form.
  EXPECT_EQ(exited("help doctor").out, exited("doctor --help").out);
}

TEST(CliHelp, PokerModeDescriptionsInLongHelpInOrder) {
  const std::string out = exited("pane --help").out;
  // The descriptions line up one blank after the longest name and its colon. `preflop-decision:`
  // has 17 characters, so the text starts at the 19th column after the dash and blank only if
  // counted from there; `pot-odds:` has 9 and needs 9 blanks.
  const std::vector<std::string> lines = {
      "- pot-odds:         Calculate the exact whole-percent equity required to call",
      "- preflop-decision: Choose a baseline legal preflop action from hand, position, and price",
      "- board-texture:    Identify a precisely defined, visible board-texture trait",
      "- outs:             Count visible-card clean outs for the declared draw",
      "- range-read:       Classify the displayed VPIP into the documented range-width bucket",
      "- exploit-decision: Choose a profile-adjusted legal action against the displayed opponent",
      "- street-by-street: Choose a profile-neutral action for one isolated postflop street",
  };
  size_t pos = 0;
  for (const auto& l : lines) {
    // Searching from the previous match checks the order as well as the presence: a line that
    // stands before its predecessor is not found.
    auto at = out.find(l, pos);
    // Stops the test at the first missing line, since `at` would then be no position to go on
    // searching from.
    ASSERT_NE(at, std::string::npos) << l;
    pos = at;
  }
  EXPECT_THAT(exited("pane -h").out, Not(HasSubstr("Calculate the exact")));
}

TEST(CliHelp, HelpHasNoTrailingBlanks) {
  for (std::string line : {"--help", "pane --help", "pane -h", "codex --help", "config set --help"}) {
    const std::string out = exited(line).out;
    EXPECT_EQ(out.find(" \n"), std::string::npos) << line;
    // The closing newline makes the search above cover the last line too, as a blank at the very
    // end would otherwise have no newline after it.
    EXPECT_EQ(out.back(), '\n');
  }
}

TEST(CliHelp, UsageNamesTheProgramByItsFileName) {
  // Only the part after the last slash is used: `/opt/tools/ky` and `./ky` both become `ky`.
  auto e = exited(std::vector<std::string>{"/opt/tools/ky", "stat"});
  EXPECT_THAT(e.err, HasSubstr("Usage: ky [COMMAND]"));
  EXPECT_THAT(exited(std::vector<std::string>{"./ky", "doctor", "--help"}).out, HasSubstr("Usage: ky doctor [OPTIONS]"));
  // The version names the program itself, whatever the file is called.
  EXPECT_EQ(exited(std::vector<std::string>{"/opt/tools/ky", "-V"}).out, kVersionLine);
}

// ---------------------------------------------------------------------------
// The table itself.

template <typename E>
void expect_enum(const std::vector<std::string_view>& names) {
  auto values = all_values<E>();
  // Guards the indexing below. A failed `ASSERT` returns from this helper only, so the calling
  // test still goes on to its other enums.
  ASSERT_EQ(values.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    // Checks both directions, value to name and name to value, so the two cannot drift apart.
    EXPECT_EQ(to_name(values[i]), names[i]);
    EXPECT_EQ(from_name<E>(names[i]), values[i]);
  }
}

TEST(CliEnums, NamesInDeclarationOrder) {
  // Renaming, adding or reordering a value has to be repeated in these lists. Aliases do not
  // belong here, since each value has one name.
  expect_enum<AgentArg>({"codex", "claude"});
  expect_enum<ActivityArg>({"typing", "quiz", "chess", "poker", "recommended"});
  expect_enum<PaneStartArg>({"activity", "browse"});
  expect_enum<TypingDeckArg>({"public-domain", "dev", "accuracy", "speed"});
  expect_enum<QuizDeckArg>({"codex", "git", "ferrite", "physics", "circuits"});
  expect_enum<ChessModeArg>({"puzzle", "bot", "lichess-ai"});
  expect_enum<ChessPiecesArg>({"auto", "unicode", "ascii"});
  expect_enum<LichessColorArg>({"white", "black", "random"});
  expect_enum<PokerModeArg>({"pot-odds", "preflop-decision", "board-texture", "outs", "range-read",
                             "exploit-decision", "street-by-street"});
  expect_enum<VisibilityModeArg>({"toggle", "auto", "snooze", "unsnooze", "layout", "full"});
  expect_enum<ShellArg>({"bash", "zsh", "fish", "powershell"});
}

TEST(CliEnums, AliasesParseButAreNeverNames) {
  EXPECT_EQ(from_name<ActivityArg>("mixed"), ActivityArg::Recommended);
  EXPECT_EQ(from_name<PaneStartArg>("menu"), PaneStartArg::Browse);
  EXPECT_EQ(from_name<PaneStartArg>("arcade"), PaneStartArg::Browse);
  // Matching is exact: a different case, a blank at either end, a shortened name and an empty text
  // are refused, and `MIXED` shows that aliases follow the same rule.
  for (std::string_view bad : {"Typing", " typing", "typing ", "typ", "", "MIXED"})
    EXPECT_FALSE(from_name<ActivityArg>(bad).has_value()) << bad;
}

// Every default in the table is a member of its option's value set, and the
// record's own initialiser agrees with it (a bare command equals the
// default-constructed record in the good cases above).
TEST(CliTable, DefaultsParseAsTheirOwnType) {
  // Visits the root and then each subcommand, building up a readable path for the failure
  // messages.
  std::function<void(const CommandDef&, std::string)> visit = [&](const CommandDef& cmd, std::string path) {
    for (const auto& a : cmd.args) {
      // An option without a default has nothing to check.
      if (!a.default_text) continue;
      SCOPED_TRACE(path + " " + a.long_name);
      switch (a.kind) {
        case ValueKind::Enum: EXPECT_TRUE(a.enum_table->find(*a.default_text)); break;
        // A flag's value is held as text, so a default can only be the word "true", the same form
        // that the readers test below puts in by hand.
        case ValueKind::Flag: EXPECT_EQ(*a.default_text, "true"); break;
        case ValueKind::U8:
        case ValueKind::U16:
        // Looks at the characters alone: a sign, a point or a letter fails. Whether the number
        // fits its type is not tested at this place.
        case ValueKind::U64: EXPECT_EQ(a.default_text->find_first_not_of("0123456789"), std::string::npos); break;
        case ValueKind::Path: EXPECT_FALSE(a.default_text->empty()); break;
        case ValueKind::Text: break;
      }
    }
    for (const auto& s : cmd.subcommands) visit(s, path + " " + std::string(s.name));
  };
  visit(Cli::definition(), "kelpyard");
}

// Keeps the table's ids and option names in step: the id `bot_level` has to go with `--bot-level`.
// The readers look values up by id, so the rule lets a maintainer tell one name from the other.
TEST(CliTable, EveryOptionIsLongAndNamedAfterItsField) {
  std::function<void(const CommandDef&)> visit = [&](const CommandDef& cmd) {
    for (const auto& a : cmd.args) {
      std::string kebab(a.id);
      for (auto& c : kebab)
        if (c == '_') c = '-';
      // A positional argument is given without a name on the command line, so there is no long
      // name to compare.
      if (!a.positional) {
        EXPECT_EQ(a.long_name, "--" + kebab);
      }
      // Applies to hidden options as well, although their help is not shown on the page.
      EXPECT_FALSE(a.help.empty()) << a.id;
    }
    EXPECT_FALSE(cmd.about.empty()) << cmd.name;
    for (const auto& s : cmd.subcommands) visit(s);
  };
  visit(Cli::definition());
}

// ---------------------------------------------------------------------------
// What a command's matcher reads: its level's values by argument id.

TEST(CliMatches, ReadersConvertByIdAndNameWhatIsMissing) {
  using namespace build;
  // A small command made for this test, with one argument for each kind of reading: a flag, a
  // number, an enum, a text and a path.
  const CommandDef node = Cmd("probe", "One level for the readers")
                              .args(arg_list(flag("json", "j"), u8("level", "l").def_num(4),
                                             choice<AgentArg>("agent", "a"), text("name", "n"), path("root", "r")));
  Matches m;
  // `def` only points at `node`, so `node` has to live as long as `m` is read.
  m.def = &node;
  // `values` and `given` run parallel to the arguments of `node`: json, level, agent, name, root.
  // Level holds 200 though its table default is 4, so reading 200 shows that the readers take the
  // stored value and do not go back to the default. Its `given` is false, and it has to be
  // readable all the same.
  m.values = {std::string("true"), std::string("200"), std::string("claude"), std::nullopt, std::string("/tmp/x")};
  m.given = {true, false, true, false, true};

  EXPECT_EQ(m.name(), "probe");
  EXPECT_EQ(m.flag("json"), true);
  // An argument that exists but holds no value reads as false; only an unknown id is an error, as
  // "nope" shows below.
  EXPECT_EQ(m.flag("name"), false);
  EXPECT_EQ(m.req<uint8_t>("level"), uint8_t{200});
  // Level is declared as an 8-bit number but read as a 64-bit one, so the stored text is converted
  // to the type asked for. A failed read would become `nullopt` and not equal 200.
  EXPECT_EQ(m.opt<uint64_t>("level").value_or(std::nullopt), std::optional<uint64_t>(200));
  EXPECT_EQ(m.req<AgentArg>("agent"), AgentArg::Claude);
  // There are two layers: the read may fail, and a successful read may find no value. A failure
  // would give "unread", so an empty optional here proves that the read succeeded.
  EXPECT_EQ(m.opt<std::string>("name").value_or("unread"), std::optional<std::string>());
  EXPECT_EQ(m.req<std::filesystem::path>("root"), std::filesystem::path("/tmp/x"));

  // Turns a success into "ok", so that a read which should have failed shows up as a plain text
  // mismatch.
  auto error_of = [](const auto& r) { return r ? std::string("ok") : r.error().message(); };
  // A missing value under `req` and an unknown id under any reader tried here give the same
  // message with the id. A failed conversion names the stored text and the id instead. `nested`
  // fails because no subcommand was put into `m`.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {error_of(m.req<std::string>("name")), "the following required argument was not provided: name"},
      {error_of(m.flag("nope")), "the following required argument was not provided: nope"},
      {error_of(m.opt<uint8_t>("nope")), "the following required argument was not provided: nope"},
      {error_of(m.req<uint8_t>("root")), "invalid value '/tmp/x' for 'root'"},
      {error_of(m.opt<AgentArg>("root")), "invalid value '/tmp/x' for 'root'"},
      {error_of(m.nested()), "a subcommand is required but one was not provided"},
      {unknown_subcommand("probe").message(), "the subcommand 'probe' wasn't recognized"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// ---------------------------------------------------------------------------
// The error report of `main`.

TEST(ErrorReport, MessageThenCausedBy) {
  // An error without a cause is one line, with no "Caused by" part.
  EXPECT_EQ(commands::error_report(Error("`kelpyard stats` failed")), "Error: `kelpyard stats` failed\n");
  // Each `context` wraps the error so far, so the newest text becomes the headline and the
  // original one comes last. A single cause is indented but not numbered.
  EXPECT_EQ(commands::error_report(Error("disk full").context("failed to write stats")),
            "Error: failed to write stats\n\nCaused by:\n    disk full\n");
  // From two causes on they are numbered from 0, and the headline is not counted.
  EXPECT_EQ(commands::error_report(Error("root").context("middle").context("top")),
            "Error: top\n\nCaused by:\n    0: middle\n    1: root\n");
  // Twelve causes: the number stays right-aligned in five columns.
  Error deep("c11");
  // Counts down because each step adds an outer layer: after the loop c0 is outermost and c11
  // innermost. With "outer" as the headline, the numbers printed match the names.
  for (int i = 10; i >= 0; --i) deep = deep.context("c" + std::to_string(i));
  deep = deep.context("outer");
  const std::string report = commands::error_report(deep);
  EXPECT_THAT(report, HasSubstr("\n    0: c0\n"));
  EXPECT_THAT(report, HasSubstr("\n   10: c10\n   11: c11\n"));
}

TEST(ErrorReport, ContinuationLinesLineUpUnderTheCause) {
  // With one cause there is no number, so a continuation line needs the same four blanks as the
  // first.
  EXPECT_EQ(commands::error_report(Error("line one\nline two").context("top")),
            "Error: top\n\nCaused by:\n    line one\n    line two\n");
  // With numbers the text begins after five columns, a colon and a blank, so "b2" is indented by
  // seven blanks to stand under "b1".
  EXPECT_EQ(commands::error_report(Error("b1\nb2").context("a").context("top")),
            "Error: top\n\nCaused by:\n    0: a\n    1: b1\n       b2\n");
}

}  // namespace
}  // namespace kelpyard::cli
