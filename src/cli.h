// The command line of `kelpyard`: the value enumerations, one typed record per
// subcommand, and the parse that fills them. The command tree itself is one
// declarative table (cli_table.h) that also feeds help and the completion
// scripts, so names never diverge between parsing, help and completions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelpyard::cli {

// ---------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------
// Records of the sidecar and the launchers.

struct PaneArgs {
  PaneStartArg start_screen = PaneStartArg::Activity;
  ActivityArg activity = ActivityArg::Typing;
  uint64_t max_seconds = 30;
  bool no_stats = false;
  std::optional<std::string> prompt;
  std::optional<std::string> deck_file;
  TypingDeckArg deck = TypingDeckArg::PublicDomain;
  std::optional<std::string> quiz_file;
  QuizDeckArg quiz_deck = QuizDeckArg::Codex;
  std::optional<std::string> chess_file;
  ChessModeArg chess_mode = ChessModeArg::Puzzle;
  ChessPiecesArg chess_pieces = ChessPiecesArg::Auto;
  uint8_t bot_level = 4;
  uint8_t lichess_level = 4;
  LichessColorArg lichess_color = LichessColorArg::White;
  std::optional<std::string> poker_table;
  std::optional<PokerModeArg> poker_mode;
  std::optional<std::string> poker_profile_file;
  bool smoke = false;
  bool wait_aware = false;
};

struct CodexArgs {
  std::optional<std::string> session;
  std::string codex_command = "codex";
  uint16_t pane_height = 10;
  bool reuse_session = true;
  bool fresh_session = false;
  ActivityArg activity = ActivityArg::Recommended;
  TypingDeckArg deck = TypingDeckArg::PublicDomain;
  std::optional<std::string> deck_file;
  QuizDeckArg quiz_deck = QuizDeckArg::Codex;
  std::optional<std::string> quiz_file;
  std::optional<std::string> chess_file;
  ChessModeArg chess_mode = ChessModeArg::Puzzle;
  ChessPiecesArg chess_pieces = ChessPiecesArg::Auto;
  uint8_t bot_level = 4;
  uint8_t lichess_level = 4;
  LichessColorArg lichess_color = LichessColorArg::White;
  std::optional<std::string> poker_table;
  std::optional<PokerModeArg> poker_mode;
  std::optional<std::string> poker_profile_file;
};

struct ClaudeArgs {
  std::optional<std::string> session;
  std::string claude_command = "claude";
  uint16_t pane_height = 10;
  bool reuse_session = true;
  bool fresh_session = false;
  ActivityArg activity = ActivityArg::Recommended;
  TypingDeckArg deck = TypingDeckArg::PublicDomain;
  std::optional<std::string> deck_file;
  QuizDeckArg quiz_deck = QuizDeckArg::Git;
  std::optional<std::string> quiz_file;
  std::optional<std::string> chess_file;
  ChessModeArg chess_mode = ChessModeArg::Puzzle;
  ChessPiecesArg chess_pieces = ChessPiecesArg::Auto;
  uint8_t bot_level = 4;
  uint8_t lichess_level = 4;
  LichessColorArg lichess_color = LichessColorArg::White;
  std::optional<std::string> poker_table;
  std::optional<PokerModeArg> poker_mode;
  std::optional<std::string> poker_profile_file;
};

// ---------------------------------------------------------------------------
// Setup, session and stats commands.
//
// A nested choice is a std::variant whose alternatives are named after the
// parent and the nested subcommand (`stats reset` -> StatsReset). An
// alternative that carries a record derives from it, so its fields read
// directly (`reset.backup`); one without a record is an empty struct.

struct FirstRunArgs {};

struct InitCodexArgs {
  bool dry_run = false;
  bool uninstall = false;
  bool allow_dev_path = false;
};
struct InitCodex : InitCodexArgs {};
struct InitClaude : InitCodexArgs {};
using InitCommand = std::variant<InitCodex, InitClaude>;
struct InitArgs {
  InitCommand command;
};

struct StatsResetArgs {
  bool backup = false;
};
struct StatsReset : StatsResetArgs {};
struct StatsTui {};
using StatsCommand = std::variant<StatsReset, StatsTui>;
struct StatsArgs {
  uint64_t last = 50;
  bool today = false;
  bool week = false;
  std::optional<ActivityArg> activity;
  bool json = false;
  std::optional<StatsCommand> command;
};

struct StatusArgs {
  std::optional<std::string> session;
  AgentArg agent = AgentArg::Codex;
  bool json = false;
};

struct ConfigSetArgs {
  std::string key;
  std::string value;
};
struct ConfigShow {};
struct ConfigPath {};
struct ConfigSet : ConfigSetArgs {};
struct ConfigReset {};
using ConfigCommand = std::variant<ConfigShow, ConfigPath, ConfigSet, ConfigReset>;
struct ConfigArgs {
  ConfigCommand command;
};

struct HooksInstallArgs {
  bool user = false;
  bool dry_run = false;
  bool allow_dev_path = false;
};
struct HooksUninstallArgs {
  bool user = false;
  bool dry_run = false;
};
struct HooksInstall : HooksInstallArgs {};
struct HooksUninstall : HooksUninstallArgs {};
using HooksCommand = std::variant<HooksInstall, HooksUninstall>;
struct HooksArgs {
  bool json = false;
  std::optional<HooksCommand> command;
};

struct HookEventArgs {
  AgentArg agent = AgentArg::Codex;
  std::string event;
};

struct TmuxVisibilityArgs {
  std::optional<std::string> target;
  VisibilityModeArg mode = VisibilityModeArg::Toggle;
};

// ---------------------------------------------------------------------------
// Content commands.

struct PublicDomainInitArgs {
  std::optional<std::string> corpus_dir;
  bool force = false;
};
struct PublicDomainDownloadArgs {
  std::optional<std::string> corpus_dir;
  bool force = false;
};
struct PublicDomainBuildArgs {
  std::optional<std::string> corpus_dir;
  std::optional<std::string> out;
  uint64_t limit = 500;
  uint64_t per_book_limit = 120;
};
struct PublicDomainInit : PublicDomainInitArgs {};
struct PublicDomainDownload : PublicDomainDownloadArgs {};
struct PublicDomainBuild : PublicDomainBuildArgs {};
using PublicDomainDeckCommand = std::variant<PublicDomainInit, PublicDomainDownload, PublicDomainBuild>;
struct PublicDomainDeckArgs {
  PublicDomainDeckCommand command;
};

struct DeckValidateArgs {
  std::optional<std::string> path;
};
struct DecksList {};
struct DecksPublicDomain : PublicDomainDeckArgs {};
struct DecksValidate : DeckValidateArgs {};
using DecksCommand = std::variant<DecksList, DecksPublicDomain, DecksValidate>;
struct DecksArgs {
  DecksCommand command;
};

struct TeachbackRepositoryArgs {
  std::optional<std::filesystem::path> root;
};
struct TeachbackInputArgs {
  std::optional<std::filesystem::path> root;
  std::filesystem::path input = "-";
};
struct TeachbackRequest : TeachbackRepositoryArgs {};
struct TeachbackValidate : TeachbackInputArgs {};
struct TeachbackSubmit : TeachbackInputArgs {};
struct TeachbackStatus : TeachbackRepositoryArgs {};
using TeachbackCommand = std::variant<TeachbackRequest, TeachbackValidate, TeachbackSubmit, TeachbackStatus>;
struct TeachbackArgs {
  TeachbackCommand command;
};

struct McpServe : TeachbackRepositoryArgs {};
using McpCommand = std::variant<McpServe>;
struct McpArgs {
  McpCommand command;
};

struct ChessValidateArgs {
  std::string path;
};
struct ChessImportLichessArgs {
  std::string csv_path;
  std::string out;
  uint64_t max_user_moves = 3;
  uint64_t limit = 1000;
};
struct ChessValidate : ChessValidateArgs {};
struct ChessImportLichess : ChessImportLichessArgs {};
using ChessCommand = std::variant<ChessValidate, ChessImportLichess>;
struct ChessArgs {
  ChessCommand command;
};

struct PokerShowArgs {
  std::string profile;
};
struct PokerValidateArgs {
  std::optional<std::string> path;
};
struct PokerImportArgs {
  std::string path;
  bool force = false;
};
struct PokerMigrateArgs {
  std::string path;
  std::string out;
};
struct PokerInit {};
struct PokerList {};
struct PokerShow : PokerShowArgs {};
struct PokerValidate : PokerValidateArgs {};
struct PokerImport : PokerImportArgs {};
struct PokerMigrate : PokerMigrateArgs {};
using PokerCommand = std::variant<PokerInit, PokerList, PokerShow, PokerValidate, PokerImport, PokerMigrate>;
struct PokerArgs {
  PokerCommand command;
};

struct LichessLoginArgs {
  std::string client_id = "kelpyard-cli";
  std::optional<uint16_t> port;
  bool no_browser = false;
};
struct LichessLogin : LichessLoginArgs {};
struct LichessStatus {};
struct LichessLogout {};
using LichessCommand = std::variant<LichessLogin, LichessStatus, LichessLogout>;
struct LichessArgs {
  LichessCommand command;
};

// ---------------------------------------------------------------------------
// Account and maintenance commands.

struct DoctorArgs {
  bool product = false;
  AgentArg agent = AgentArg::Codex;
  bool e2e = false;
  bool json = false;
};

struct UpdateArgs {
  bool check = false;
  bool json = false;
  bool dry_run = false;
};

struct UninstallArgs {
  bool dry_run = false;
  bool remove_data = false;
  bool keep_binary = false;
};

struct AuthBrowserLoginArgs {
  std::string provider = "github";
  std::optional<std::string> username;
  uint16_t port = 53682;
  bool no_browser = false;
  uint64_t timeout_seconds = 180;
};
struct AuthLoginArgs {
  std::string email;
  std::optional<std::string> otp;
  bool no_create_user = false;
};
struct AuthUsernameArgs {
  std::string username;
};
struct AuthProfileArgs {
  bool json = false;
};
struct AuthWhoamiArgs {
  bool json = false;
};
struct AuthLogoutArgs {
  bool local_only = false;
};
struct AuthBrowserLogin : AuthBrowserLoginArgs {};
struct AuthLogin : AuthLoginArgs {};
struct AuthUsername : AuthUsernameArgs {};
struct AuthProfile : AuthProfileArgs {};
struct AuthWhoami : AuthWhoamiArgs {};
struct AuthLogout : AuthLogoutArgs {};
using AuthCommand = std::variant<AuthBrowserLogin, AuthLogin, AuthUsername, AuthProfile, AuthWhoami, AuthLogout>;
struct AuthArgs {
  AuthCommand command;
};

struct SupportBundleArgs {
  AgentArg agent = AgentArg::Codex;
  bool preview = false;
  bool explain_redactions = false;
  std::optional<std::string> output_dir;
};

struct PackageArgs {
  std::optional<ShellArg> completions;
};

struct E2eArgs {
  bool tmux = false;
  std::optional<std::string> output_dir;
  bool interactive = false;
  bool user_lab = false;
  bool commercial_proof = false;
  std::optional<std::filesystem::path> candidate_archive;
  std::optional<std::filesystem::path> candidate_manifest;
};

// ---------------------------------------------------------------------------
// The top level.

// The 24 subcommands; the alternative's index is the subcommand's position in
// the tree (0 first-run ... 23 tmux-visibility).
using Commands = std::variant<FirstRunArgs, PaneArgs, CodexArgs, ClaudeArgs, InitArgs, StatsArgs, StatusArgs,
                              DecksArgs, TeachbackArgs, McpArgs, ChessArgs, PokerArgs, LichessArgs, DoctorArgs,
                              UpdateArgs, UninstallArgs, AuthArgs, SupportBundleArgs, ConfigArgs, HooksArgs,
                              HookEventArgs, PackageArgs, E2eArgs, TmuxVisibilityArgs>;

struct CommandDef;

// What the parser ended in when it did not produce a record: help, version or
// a usage error, with the text and where it goes.
struct ParseExit {
  int status = 0;    // 0 for help and version, 2 for usage errors
  std::string out;   // text for standard output
  std::string err;   // text for standard error
};

// The parsed command line: the subcommand, or none for first-run setup.
struct Cli {
  std::optional<Commands> command;

  // The complete command definition (the declarative table).
  static const CommandDef& definition();

  // Parses `args` (args[0] is the program path) without ending the process.
  static std::variant<Cli, ParseExit> try_parse(std::span<const std::string> args);

  // Parses the process arguments; prints and exits on help, version and usage
  // errors.
  static Cli parse(int argc, char** argv);
};

// The subcommand's name as typed in the tree ("hook-event"), by variant index.
std::string_view command_name(const Commands& command);

}  // namespace kelpyard::cli
