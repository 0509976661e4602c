// The command line of `kelpyard`: one typed record per subcommand and the parse
// that fills them. The command tree itself is one declarative table (table.h)
// that also feeds help and the completion scripts, so names never diverge
// between parsing, help and completions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/enums.h"

namespace kelpyard::cli {

// ---------------------------------------------------------------------------
// Records of the sidecar and the launchers.

// The drill choices the sidecar takes and both agent launchers pass on to it:
// the activity, and each activity's content and settings.
struct DrillArgs {
  // The defaulted comparison checks the members in declaration order. Each derived record declares
  // its own again: without it, comparing two PaneArgs would convert both to this base and silently
  // ignore the fields PaneArgs adds.
  friend bool operator==(const DrillArgs&, const DrillArgs&) = default;
  ActivityArg activity = ActivityArg::Typing;
  std::optional<std::string> deck_file;
  TypingDeckArg deck = TypingDeckArg::PublicDomain;
  std::optional<std::string> quiz_file;
  QuizDeckArg quiz_deck = QuizDeckArg::Codex;
  std::optional<std::string> chess_file;
  ChessModeArg chess_mode = ChessModeArg::Puzzle;
  ChessPiecesArg chess_pieces = ChessPiecesArg::Auto;
  // Both levels are 8-bit, so the type alone admits 0 to 255; the record checks no narrower range.
  // Streamed to a standard ostream, a uint8_t prints as a character, so widen it first when a
  // number is wanted.
  uint8_t bot_level = 4;
  uint8_t lichess_level = 4;
  LichessColorArg lichess_color = LichessColorArg::White;
  std::optional<std::string> poker_table;
  // Unlike the deck and chess modes above, this has no default value: an empty optional keeps "no
  // mode given" apart from a mode that was chosen.
  std::optional<PokerModeArg> poker_mode;
  std::optional<std::string> poker_profile_file;
};

// Adds the sidecar's own settings to the shared drill choices. There is no constructor here, so
// `activity` keeps the base default, Typing, where the agent launchers start on Recommended.
struct PaneArgs : DrillArgs {
  friend bool operator==(const PaneArgs&, const PaneArgs&) = default;
  PaneStartArg start_screen = PaneStartArg::Activity;
  uint64_t max_seconds = 30;
  bool no_stats = false;
  std::optional<std::string> prompt;
  bool smoke = false;
  bool wait_aware = false;
};

// What both agent launchers take: the tmux session and the sidecar's pane,
// and the drill choices, starting on the recommendation.
struct AgentLaunchArgs : DrillArgs {
  // The assignment has to sit in a constructor because a derived struct cannot give an inherited
  // member a new default initializer. Declaring a constructor also stops this type and those
  // derived from it from being aggregates, so they cannot be filled with a braced list of fields.
  AgentLaunchArgs() { activity = ActivityArg::Recommended; }
  friend bool operator==(const AgentLaunchArgs&, const AgentLaunchArgs&) = default;
  std::optional<std::string> session;
  uint16_t pane_height = 10;
  // The two session flags start out agreeing: reuse on, fresh off. They are independent members,
  // so setting one leaves the other as it was, and code that reads them has to allow for both
  // being true.
  bool reuse_session = true;
  bool fresh_session = false;
};

// Takes every drill and session default unchanged, including the Codex quiz deck from DrillArgs,
// so no constructor is needed.
struct CodexArgs : AgentLaunchArgs {
  friend bool operator==(const CodexArgs&, const CodexArgs&) = default;
  std::string codex_command = "codex";
};

// Claude Code's quiz deck is Git's by default.
struct ClaudeArgs : AgentLaunchArgs {
  // Runs after the AgentLaunchArgs constructor, so both overrides hold: a default ClaudeArgs has
  // `activity` Recommended and `quiz_deck` Git, while `deck` is still PublicDomain.
  ClaudeArgs() { quiz_deck = QuizDeckArg::Git; }
  friend bool operator==(const ClaudeArgs&, const ClaudeArgs&) = default;
  std::string claude_command = "claude";
};

// ---------------------------------------------------------------------------
// Setup, session and stats commands.
//
// A nested choice is a std::variant whose alternatives are named after the
// parent and the nested subcommand (`stats reset` -> StatsReset). An
// alternative that carries a record derives from it, so its fields read
// directly (`reset.backup`); one without a record is an empty struct.

struct FirstRunArgs {
  // With no members, two values compare equal. The operator is still needed: comparing a
  // std::variant requires it of every alternative, and without it the defaulted comparison of Cli
  // would be deleted.
  friend bool operator==(const FirstRunArgs&, const FirstRunArgs&) = default;
};

// Options shared by both setup targets; InitClaude derives from this record too, so a field added
// here appears under both nested commands.
struct InitCodexArgs {
  friend bool operator==(const InitCodexArgs&, const InitCodexArgs&) = default;
  bool dry_run = false;
  bool uninstall = false;
  bool allow_dev_path = false;
};
// InitCodex and InitClaude carry the same fields but must be distinct types. If the variant listed
// InitCodexArgs twice, access by type with std::get would not compile and a visitor could not tell
// the targets apart.
struct InitCodex : InitCodexArgs {
  friend bool operator==(const InitCodex&, const InitCodex&) = default;
};
struct InitClaude : InitCodexArgs {
  friend bool operator==(const InitClaude&, const InitClaude&) = default;
};
using InitCommand = std::variant<InitCodex, InitClaude>;
struct InitArgs {
  friend bool operator==(const InitArgs&, const InitArgs&) = default;
  // Not optional, so there is no state for "no nested command". A default-constructed InitArgs
  // already holds the first alternative, InitCodex, with its three flags false; reordering the
  // variant would change that.
  InitCommand command;
};

struct StatsResetArgs {
  friend bool operator==(const StatsResetArgs&, const StatsResetArgs&) = default;
  bool backup = false;
};
// Derives from the record instead of holding it, so a handler written for StatsResetArgs accepts
// this alternative directly.
struct StatsReset : StatsResetArgs {
  friend bool operator==(const StatsReset&, const StatsReset&) = default;
};
struct StatsTui {
  friend bool operator==(const StatsTui&, const StatsTui&) = default;
};
using StatsCommand = std::variant<StatsReset, StatsTui>;
// The query options sit beside an optional nested command, so the record can describe plain
// `stats` with its filters as well as `stats reset` or the StatsTui choice.
struct StatsArgs {
  friend bool operator==(const StatsArgs&, const StatsArgs&) = default;
  uint64_t last = 50;
  // The two period flags are separate booleans, and the record itself allows both to be set at
  // once, together with any value of `last`.
  bool today = false;
  bool week = false;
  // Empty means no activity was named. A plain ActivityArg could not express that, since each of
  // its values names a choice.
  std::optional<ActivityArg> activity;
  bool json = false;
  // Empty when no nested command was given, so test it before visiting. InitArgs::command, by
  // contrast, can be visited straight away.
  std::optional<StatsCommand> command;
};

struct StatusArgs {
  friend bool operator==(const StatusArgs&, const StatusArgs&) = default;
  std::optional<std::string> session;
  // An agent is always present here: with no choice made it is Codex, so readers need no "unset"
  // branch.
  AgentArg agent = AgentArg::Codex;
  bool json = false;
};

// Both members are plain strings, so the record cannot tell an argument that was left out from one
// given as empty text; that distinction belongs to whoever fills it.
struct ConfigSetArgs {
  friend bool operator==(const ConfigSetArgs&, const ConfigSetArgs&) = default;
  std::string key;
  std::string value;
};
struct ConfigShow {
  friend bool operator==(const ConfigShow&, const ConfigShow&) = default;
};
struct ConfigPath {
  friend bool operator==(const ConfigPath&, const ConfigPath&) = default;
};
struct ConfigSet : ConfigSetArgs {
  friend bool operator==(const ConfigSet&, const ConfigSet&) = default;
};
struct ConfigReset {
  friend bool operator==(const ConfigReset&, const ConfigReset&) = default;
};
using ConfigCommand = std::variant<ConfigShow, ConfigPath, ConfigSet, ConfigReset>;
struct ConfigArgs {
  friend bool operator==(const ConfigArgs&, const ConfigArgs&) = default;
  // A default-constructed ConfigArgs holds ConfigShow, because a variant starts on its first
  // alternative. Keep a harmless choice in that place if the list is reordered.
  ConfigCommand command;
};

struct HooksInstallArgs {
  friend bool operator==(const HooksInstallArgs&, const HooksInstallArgs&) = default;
  bool user = false;
  bool dry_run = false;
  bool allow_dev_path = false;
};
// Kept apart from HooksInstallArgs because it has no `allow_dev_path`. Sharing one record would
// give uninstall a field that belongs to install.
struct HooksUninstallArgs {
  friend bool operator==(const HooksUninstallArgs&, const HooksUninstallArgs&) = default;
  bool user = false;
  bool dry_run = false;
};
struct HooksInstall : HooksInstallArgs {
  friend bool operator==(const HooksInstall&, const HooksInstall&) = default;
};
struct HooksUninstall : HooksUninstallArgs {
  friend bool operator==(const HooksUninstall&, const HooksUninstall&) = default;
};
using HooksCommand = std::variant<HooksInstall, HooksUninstall>;
struct HooksArgs {
  friend bool operator==(const HooksArgs&, const HooksArgs&) = default;
  // Lives on the parent, not on the nested records, so HooksInstall and HooksUninstall do not
  // carry it. A handler that is passed only the alternative cannot see this flag.
  bool json = false;
  std::optional<HooksCommand> command;
};

struct HookEventArgs {
  friend bool operator==(const HookEventArgs&, const HookEventArgs&) = default;
  AgentArg agent = AgentArg::Codex;
  // Free text, not an enumeration: any string can be stored, including one the receiving code does
  // not know, and the default is empty.
  std::string event;
};

// With nothing filled in, this describes a toggle with no explicit target; the empty optional
// keeps that apart from a target given as text.
struct TmuxVisibilityArgs {
  friend bool operator==(const TmuxVisibilityArgs&, const TmuxVisibilityArgs&) = default;
  std::optional<std::string> target;
  VisibilityModeArg mode = VisibilityModeArg::Toggle;
};

// ---------------------------------------------------------------------------
// Content commands.

struct PublicDomainInitArgs {
  friend bool operator==(const PublicDomainInitArgs&, const PublicDomainInitArgs&) = default;
  std::optional<std::string> corpus_dir;
  bool force = false;
};
struct PublicDomainDownloadArgs {
  friend bool operator==(const PublicDomainDownloadArgs&, const PublicDomainDownloadArgs&) = default;
  std::optional<std::string> corpus_dir;
  bool force = false;
};
// Unlike the init and download records there is no `force` here; the output path and two limits
// take its place. Both limits are unsigned, so a negative number cannot be represented.
struct PublicDomainBuildArgs {
  friend bool operator==(const PublicDomainBuildArgs&, const PublicDomainBuildArgs&) = default;
  std::optional<std::string> corpus_dir;
  std::optional<std::string> out;
  uint64_t limit = 500;
  uint64_t per_book_limit = 120;
};
struct PublicDomainInit : PublicDomainInitArgs {
  friend bool operator==(const PublicDomainInit&, const PublicDomainInit&) = default;
};
struct PublicDomainDownload : PublicDomainDownloadArgs {
  friend bool operator==(const PublicDomainDownload&, const PublicDomainDownload&) = default;
};
struct PublicDomainBuild : PublicDomainBuildArgs {
  friend bool operator==(const PublicDomainBuild&, const PublicDomainBuild&) = default;
};
using PublicDomainDeckCommand = std::variant<PublicDomainInit, PublicDomainDownload, PublicDomainBuild>;
// One level of a two-level choice. DecksPublicDomain below derives from this record and so brings
// a second variant with it.
struct PublicDomainDeckArgs {
  friend bool operator==(const PublicDomainDeckArgs&, const PublicDomainDeckArgs&) = default;
  PublicDomainDeckCommand command;
};

struct DeckValidateArgs {
  friend bool operator==(const DeckValidateArgs&, const DeckValidateArgs&) = default;
  std::optional<std::string> path;
};
struct DecksList {
  friend bool operator==(const DecksList&, const DecksList&) = default;
};
// A variant nested in a variant. For `decks public-domain build`, DecksArgs::command holds this
// type, and the `command` it inherits holds PublicDomainBuild. Dispatch therefore needs two
// visits, the outer one first.
struct DecksPublicDomain : PublicDomainDeckArgs {
  friend bool operator==(const DecksPublicDomain&, const DecksPublicDomain&) = default;
};
struct DecksValidate : DeckValidateArgs {
  friend bool operator==(const DecksValidate&, const DecksValidate&) = default;
};
using DecksCommand = std::variant<DecksList, DecksPublicDomain, DecksValidate>;
struct DecksArgs {
  friend bool operator==(const DecksArgs&, const DecksArgs&) = default;
  DecksCommand command;
};

// Shared by the request and status commands and by McpServe, so a change to `root` reaches all
// three. An empty `root` means that no directory was given.
struct TeachbackRepositoryArgs {
  friend bool operator==(const TeachbackRepositoryArgs&, const TeachbackRepositoryArgs&) = default;
  std::optional<std::filesystem::path> root;
};
struct TeachbackInputArgs {
  friend bool operator==(const TeachbackInputArgs&, const TeachbackInputArgs&) = default;
  std::optional<std::filesystem::path> root;
  // The default is the one-character path "-", the customary spelling for standard input. It is an
  // ordinary path value here, so a reader has to compare against it before opening anything, or it
  // would look for a file of that name.
  std::filesystem::path input = "-";
};
struct TeachbackRequest : TeachbackRepositoryArgs {
  friend bool operator==(const TeachbackRequest&, const TeachbackRequest&) = default;
};
// Has the same fields as TeachbackSubmit. Only the type tells the two apart, so a visitor overload
// taking TeachbackInputArgs would catch both and lose the difference.
struct TeachbackValidate : TeachbackInputArgs {
  friend bool operator==(const TeachbackValidate&, const TeachbackValidate&) = default;
};
struct TeachbackSubmit : TeachbackInputArgs {
  friend bool operator==(const TeachbackSubmit&, const TeachbackSubmit&) = default;
};
struct TeachbackStatus : TeachbackRepositoryArgs {
  friend bool operator==(const TeachbackStatus&, const TeachbackStatus&) = default;
};
using TeachbackCommand = std::variant<TeachbackRequest, TeachbackValidate, TeachbackSubmit, TeachbackStatus>;
struct TeachbackArgs {
  friend bool operator==(const TeachbackArgs&, const TeachbackArgs&) = default;
  TeachbackCommand command;
};

// Derives straight from the teachback record because the repository root is its one setting.
struct McpServe : TeachbackRepositoryArgs {
  friend bool operator==(const McpServe&, const McpServe&) = default;
};
using McpCommand = std::variant<McpServe>;
struct McpArgs {
  friend bool operator==(const McpArgs&, const McpArgs&) = default;
  // The variant has a single alternative for now. Visiting it works as for the other groups, so a
  // second nested command can be added without changing the shape of McpArgs.
  McpCommand command;
};

struct ChessValidateArgs {
  friend bool operator==(const ChessValidateArgs&, const ChessValidateArgs&) = default;
  // A plain string, so the path is expected to be given. The validate records for decks and poker
  // use an optional instead, which makes "no path" a separate case there.
  std::string path;
};
struct ChessImportLichessArgs {
  friend bool operator==(const ChessImportLichessArgs&, const ChessImportLichessArgs&) = default;
  std::string csv_path;
  std::string out;
  // Both numbers are unsigned 64-bit with no relation enforced between them; zero can be stored
  // and gets no special meaning from the record.
  uint64_t max_user_moves = 3;
  uint64_t limit = 1000;
};
struct ChessValidate : ChessValidateArgs {
  friend bool operator==(const ChessValidate&, const ChessValidate&) = default;
};
struct ChessImportLichess : ChessImportLichessArgs {
  friend bool operator==(const ChessImportLichess&, const ChessImportLichess&) = default;
};
using ChessCommand = std::variant<ChessValidate, ChessImportLichess>;
struct ChessArgs {
  friend bool operator==(const ChessArgs&, const ChessArgs&) = default;
  ChessCommand command;
};

struct PokerShowArgs {
  friend bool operator==(const PokerShowArgs&, const PokerShowArgs&) = default;
  std::string profile;
};
struct PokerValidateArgs {
  friend bool operator==(const PokerValidateArgs&, const PokerValidateArgs&) = default;
  // An empty optional is different from an empty string: the first says no path was given, the
  // second that an empty one was.
  std::optional<std::string> path;
};
struct PokerImportArgs {
  friend bool operator==(const PokerImportArgs&, const PokerImportArgs&) = default;
  std::string path;
  bool force = false;
};
struct PokerMigrateArgs {
  friend bool operator==(const PokerMigrateArgs&, const PokerMigrateArgs&) = default;
  std::string path;
  std::string out;
};
struct PokerInit {
  friend bool operator==(const PokerInit&, const PokerInit&) = default;
};
struct PokerList {
  friend bool operator==(const PokerList&, const PokerList&) = default;
};
struct PokerShow : PokerShowArgs {
  friend bool operator==(const PokerShow&, const PokerShow&) = default;
};
struct PokerValidate : PokerValidateArgs {
  friend bool operator==(const PokerValidate&, const PokerValidate&) = default;
};
struct PokerImport : PokerImportArgs {
  friend bool operator==(const PokerImport&, const PokerImport&) = default;
};
struct PokerMigrate : PokerMigrateArgs {
  friend bool operator==(const PokerMigrate&, const PokerMigrate&) = default;
};
using PokerCommand = std::variant<PokerInit, PokerList, PokerShow, PokerValidate, PokerImport, PokerMigrate>;
struct PokerArgs {
  friend bool operator==(const PokerArgs&, const PokerArgs&) = default;
  // Starts out holding PokerInit, the first alternative, so a default-constructed record already
  // names a real command. Assign the matched alternative before dispatching on it.
  PokerCommand command;
};

struct LichessLoginArgs {
  friend bool operator==(const LichessLoginArgs&, const LichessLoginArgs&) = default;
  std::string client_id = "kelpyard-cli";
  // Empty means no port was asked for, which stays distinct from port 0. AuthBrowserLoginArgs
  // takes the other approach and carries a fixed default.
  std::optional<uint16_t> port;
  // Phrased as a negative so that false, the value when the flag is absent, leaves the ordinary
  // behaviour in place. The other `no_` flags follow the same pattern.
  bool no_browser = false;
};
struct LichessLogin : LichessLoginArgs {
  friend bool operator==(const LichessLogin&, const LichessLogin&) = default;
};
struct LichessStatus {
  friend bool operator==(const LichessStatus&, const LichessStatus&) = default;
};
struct LichessLogout {
  friend bool operator==(const LichessLogout&, const LichessLogout&) = default;
};
using LichessCommand = std::variant<LichessLogin, LichessStatus, LichessLogout>;
struct LichessArgs {
  friend bool operator==(const LichessArgs&, const LichessArgs&) = default;
  LichessCommand command;
};

// ---------------------------------------------------------------------------
// Account and maintenance commands.

struct DoctorArgs {
  friend bool operator==(const DoctorArgs&, const DoctorArgs&) = default;
  bool product = false;
  AgentArg agent = AgentArg::Codex;
  bool e2e = false;
  bool json = false;
};

struct UpdateArgs {
  friend bool operator==(const UpdateArgs&, const UpdateArgs&) = default;
  bool check = false;
  bool json = false;
  bool dry_run = false;
};

struct UninstallArgs {
  friend bool operator==(const UninstallArgs&, const UninstallArgs&) = default;
  bool dry_run = false;
  bool remove_data = false;
  bool keep_binary = false;
};

struct AuthBrowserLoginArgs {
  friend bool operator==(const AuthBrowserLoginArgs&, const AuthBrowserLoginArgs&) = default;
  std::string provider = "github";
  std::optional<std::string> username;
  // A uint16_t spans 0 to 65535, exactly the range of TCP port numbers, so a larger number must be
  // rejected before it is stored here or it would wrap.
  uint16_t port = 53682;
  bool no_browser = false;
  uint64_t timeout_seconds = 180;
};
struct AuthLoginArgs {
  friend bool operator==(const AuthLoginArgs&, const AuthLoginArgs&) = default;
  std::string email;
  std::optional<std::string> otp;
  bool no_create_user = false;
};
struct AuthUsernameArgs {
  friend bool operator==(const AuthUsernameArgs&, const AuthUsernameArgs&) = default;
  std::string username;
};
// Has the same shape as AuthWhoamiArgs but stays a separate record, so either command can gain an
// option without the other receiving it.
struct AuthProfileArgs {
  friend bool operator==(const AuthProfileArgs&, const AuthProfileArgs&) = default;
  bool json = false;
};
struct AuthWhoamiArgs {
  friend bool operator==(const AuthWhoamiArgs&, const AuthWhoamiArgs&) = default;
  bool json = false;
};
struct AuthLogoutArgs {
  friend bool operator==(const AuthLogoutArgs&, const AuthLogoutArgs&) = default;
  bool local_only = false;
};
struct AuthBrowserLogin : AuthBrowserLoginArgs {
  friend bool operator==(const AuthBrowserLogin&, const AuthBrowserLogin&) = default;
};
struct AuthLogin : AuthLoginArgs {
  friend bool operator==(const AuthLogin&, const AuthLogin&) = default;
};
struct AuthUsername : AuthUsernameArgs {
  friend bool operator==(const AuthUsername&, const AuthUsername&) = default;
};
struct AuthProfile : AuthProfileArgs {
  friend bool operator==(const AuthProfile&, const AuthProfile&) = default;
};
struct AuthWhoami : AuthWhoamiArgs {
  friend bool operator==(const AuthWhoami&, const AuthWhoami&) = default;
};
struct AuthLogout : AuthLogoutArgs {
  friend bool operator==(const AuthLogout&, const AuthLogout&) = default;
};
using AuthCommand = std::variant<AuthBrowserLogin, AuthLogin, AuthUsername, AuthProfile, AuthWhoami, AuthLogout>;
struct AuthArgs {
  friend bool operator==(const AuthArgs&, const AuthArgs&) = default;
  // The default is AuthBrowserLogin with its own defaults: provider "github", port 53682 and 180
  // seconds. Moving another alternative to the front would change what an unfilled AuthArgs means.
  AuthCommand command;
};

struct SupportBundleArgs {
  friend bool operator==(const SupportBundleArgs&, const SupportBundleArgs&) = default;
  AgentArg agent = AgentArg::Codex;
  bool preview = false;
  bool explain_redactions = false;
  std::optional<std::string> output_dir;
};

struct PackageArgs {
  friend bool operator==(const PackageArgs&, const PackageArgs&) = default;
  // Empty means no script was requested. When set, the ShellArg is the kind of value that
  // completion_script switches on.
  std::optional<ShellArg> completions;
};

struct E2eArgs {
  friend bool operator==(const E2eArgs&, const E2eArgs&) = default;
  bool tmux = false;
  std::optional<std::string> output_dir;
  bool interactive = false;
  bool user_lab = false;
  bool commercial_proof = false;
  // The archive and the manifest are independent optionals, so the record can hold one without the
  // other; a rule that pairs them has to be checked outside it.
  std::optional<std::filesystem::path> candidate_archive;
  std::optional<std::filesystem::path> candidate_manifest;
};

// ---------------------------------------------------------------------------
// The top level.

// The 24 subcommands in the order help and completions list them; the
// alternative's index is the subcommand's position in the tree (0 first-run ...
// 23 tmux-visibility). The tree, the parser and the dispatcher are built from
// this list, so a command is added here, in `entry` below and in its own
// src/commands/<name>.cpp, and nowhere else.
using Commands = std::variant<FirstRunArgs, PaneArgs, CodexArgs, ClaudeArgs, InitArgs, StatsArgs, StatusArgs,
                              DecksArgs, TeachbackArgs, McpArgs, ChessArgs, PokerArgs, LichessArgs, DoctorArgs,
                              UpdateArgs, UninstallArgs, AuthArgs, SupportBundleArgs, ConfigArgs, HooksArgs,
                              HookEventArgs, PackageArgs, E2eArgs, TmuxVisibilityArgs>;

// Each command's entry (cli/entry.h): its node, its matcher and its entry
// function, defined in src/commands/<name>.cpp.
template <typename Args>
struct Entry;
// The primary template is declared but given no body here. Entry is only forward-declared above,
// which is enough for returning a reference; code that reads an entry's members needs the full
// definition.
template <typename Args>
const Entry<Args>& entry();
// Each specialization is declared before use so that callers link to the definition in that
// command's own source file. A type added to Commands without a matching line here would fall back
// to the undefined primary template and fail at link time.
template <> const Entry<FirstRunArgs>& entry<FirstRunArgs>();
template <> const Entry<PaneArgs>& entry<PaneArgs>();
template <> const Entry<CodexArgs>& entry<CodexArgs>();
template <> const Entry<ClaudeArgs>& entry<ClaudeArgs>();
template <> const Entry<InitArgs>& entry<InitArgs>();
template <> const Entry<StatsArgs>& entry<StatsArgs>();
template <> const Entry<StatusArgs>& entry<StatusArgs>();
template <> const Entry<DecksArgs>& entry<DecksArgs>();
template <> const Entry<TeachbackArgs>& entry<TeachbackArgs>();
template <> const Entry<McpArgs>& entry<McpArgs>();
template <> const Entry<ChessArgs>& entry<ChessArgs>();
template <> const Entry<PokerArgs>& entry<PokerArgs>();
template <> const Entry<LichessArgs>& entry<LichessArgs>();
template <> const Entry<DoctorArgs>& entry<DoctorArgs>();
template <> const Entry<UpdateArgs>& entry<UpdateArgs>();
template <> const Entry<UninstallArgs>& entry<UninstallArgs>();
template <> const Entry<AuthArgs>& entry<AuthArgs>();
template <> const Entry<SupportBundleArgs>& entry<SupportBundleArgs>();
template <> const Entry<ConfigArgs>& entry<ConfigArgs>();
template <> const Entry<HooksArgs>& entry<HooksArgs>();
template <> const Entry<HookEventArgs>& entry<HookEventArgs>();
template <> const Entry<PackageArgs>& entry<PackageArgs>();
template <> const Entry<E2eArgs>& entry<E2eArgs>();
template <> const Entry<TmuxVisibilityArgs>& entry<TmuxVisibilityArgs>();

// A forward declaration is enough, since Cli::definition hands out a reference; it spares users of
// the records from including the table's header.
struct CommandDef;

// What the parser ended in when it did not produce a record: help, version or
// a usage error, with the text and where it goes.
struct ParseExit {
  friend bool operator==(const ParseExit&, const ParseExit&) = default;
  int status = 0;    // 0 for help and version, 2 for usage errors
  std::string out;   // text for standard output
  std::string err;   // text for standard error
};

// The parsed command line: the subcommand, or none for first-run setup.
struct Cli {
  friend bool operator==(const Cli&, const Cli&) = default;
  // An empty optional and a held FirstRunArgs are different values, though both concern first-run
  // setup: the first means no subcommand was typed, the second has variant index 0. Check for a
  // value before visiting or calling command_name.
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
