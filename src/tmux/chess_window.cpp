/*
 * Opens or refocuses a chess program in its own tmux window for one project, and lets the caller
 * follow that window until it ends. State that outlasts a call sits in tmux window options: the
 * source window holds the child's id, correlation id, state and exit code, while the child window
 * holds its role, project and parents. A launch reads the source pane, derives the project
 * identity, lists the session's windows, then reuses a live one or creates one whose shell wrapper
 * writes the outcome back to the source window. The correlation id marks one launch, so polling
 * and clearing skip values left by another.
 */
#include "tmux/chess_window.h"

#include <system_error>

#include "base/crypto.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "core/config.h"
#include "core/storage.h"
#include "hooks/event_file.h"
#include "hooks/install.h"

namespace kelpyard::tmux {

namespace fs = std::filesystem;

namespace {

std::string lossy(std::string_view s) { return unicode::sanitize_utf8(s); }
std::string path_text(const fs::path& p) { return unicode::sanitize_utf8(p.native()); }

// The start error keeps only the system error as its cause.
Error start_error(Error e, std::string outer) {
  constexpr std::string_view prefix = "failed to run tmux: ";
  const std::string& msg = e.message();
  // The prefix goes because the callers' outer text already names the failed step: "failed to run
  // tmux: X" becomes just "X" below it. An error with more than one link in its chain is left
  // whole. msg refers into e, so the substr copy must be finished before e is assigned.
  if (e.chain().size() == 1 && msg.starts_with(prefix)) e = Error(msg.substr(prefix.size()));
  return std::move(e).context(std::move(outer));
}

// A status call: success or the error run_tmux would give.
Status run_status(const TmuxCaller& tmux, const std::vector<std::string>& args) {
  auto out = tmux(args);
  if (!out) return fail(start_error(std::move(out.error()), "failed to run tmux"));
  // The full argument list ends up in the error text, so a call that carries environment values,
  // such as new-window, must not go through here.
  if (!out->ok())
    return failf("tmux command failed with status {}: tmux {}", describe_exit(out->status, 0), strings::join(args, " "));
  return {};
}

Status set_option(const TmuxCaller& tmux, std::string_view window, std::string_view name, std::string_view value) {
  return run_status(tmux, {"set-window-option", "-q", "-t", std::string(window), std::string(name), std::string(value)});
}

// After an unset, reading the option with show-options -qv or through a format gives empty text,
// which the readers below treat as not recorded.
Status unset_option(const TmuxCaller& tmux, std::string_view window, std::string_view name) {
  return run_status(tmux, {"set-window-option", "-qu", "-t", std::string(window), std::string(name)});
}

// Joins the names as "#{a}", separator, "#{b}". The doubled braces in the fmt string are literal
// ones. The number and order of names must agree with the parse_tmux_format_fields<N> call that
// reads the answer.
std::string format_of(std::initializer_list<std::string_view> names) {
  std::string out;
  bool first = true;
  for (auto n : names) {
    if (!first) out += kFieldSeparator;
    first = false;
    out += fmt::format("#{{{}}}", n);
  }
  return out;
}

// Strips line ends only, so an empty last field, such as an exit code that is not set, still
// reaches the parser with its separator in front.
std::string_view drop_line_ends(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Needs the prefix and at least one ASCII digit: with '@', "@12" passes while "@", "12" and "@1a"
// fail.
bool id_with_prefix(std::string_view id, char prefix) {
  if (id.size() < 2 || id.front() != prefix) return false;
  for (char c : id.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

// These spellings have to match what cli::to_name yields, since that is what gets stored on the
// child window. Other text gives no mode, and a reusing launch then reports the requested one.
std::optional<cli::ChessModeArg> chess_mode_from_record(std::string_view text) {
  if (text == "puzzle") return cli::ChessModeArg::Puzzle;
  if (text == "bot") return cli::ChessModeArg::Bot;
  if (text == "lichess-ai") return cli::ChessModeArg::LichessAi;
  return std::nullopt;
}

}  // namespace

TmuxCaller process_tmux_caller() {
  // Fails only when process::run fails. A nonzero exit from tmux comes back as a normal result, so
  // callers have to check ok() as well.
  return [](const std::vector<std::string>& args) -> Result<TmuxCallOutput> {
    process::Command c;
    c.argv.reserve(args.size() + 1);
    c.argv.emplace_back("tmux");
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    auto out = process::run(c);
    if (!out) return fail(std::move(out.error()));
    return TmuxCallOutput{out->status, std::move(out->out), std::move(out->err)};
  };
}

// Lists what a launch records on the source window, and clear_chess_child_scope unsets exactly
// these names. An option added to the launch but not here would outlive the clear. The static is
// built on the first call, so the reference stays valid afterwards.
const std::vector<std::string>& chess_source_options() {
  static const std::vector<std::string> names = {std::string(kChessChildIdOption), std::string(kChessCorrelationOption),
                                                 std::string(kChessChildStateOption),
                                                 std::string(kChessChildExitCodeOption)};
  return names;
}

// Follows the rows of configure_chess_child_window, with the exit code added. remain-on-exit is
// set there but not listed, so clearing leaves it alone.
const std::vector<std::string>& chess_child_options() {
  static const std::vector<std::string> names = {
      "@kelpyard-role",         "@kelpyard-project-id",    "@kelpyard-parent-window-id",
      "@kelpyard-parent-pane-id", "@kelpyard-chess-mode",  "@kelpyard-launch-policy",
      "@kelpyard-correlation-id", "@kelpyard-child-state", "@kelpyard-child-exit-code"};
  return names;
}

// ---------------------------------------------------------------- text and checks

std::string chess_window_name(std::string_view project_id) {
  // substr takes the whole id when it is shorter than 8 characters. The name is only a label and
  // two projects may share it; a launch finds its windows by their options instead.
  return fmt::format("kelpyard-chess-{}", project_id.substr(0, 8));
}

bool valid_tmux_id(std::string_view id) { return id_with_prefix(id, '@'); }
bool valid_tmux_pane_id(std::string_view id) { return id_with_prefix(id, '%'); }

// Reads one window per line and keeps those marked as chess children of this project. Ordinary
// windows have no role option, so their second field is empty and they drop out.
std::vector<ChessWindowRecord> parse_chess_window_records(std::string_view output, std::string_view project_id) {
  std::vector<ChessWindowRecord> out;
  while (!output.empty()) {
    size_t nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    // The line is consumed before any check can skip it, or the loop would never end. For "a\nb"
    // the first pass takes "a" and leaves "b"; the second finds no newline, takes "b" and leaves
    // nothing.
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto fields = parse_tmux_format_fields<6>(line);
    if (!fields) continue;
    auto& f = *fields;
    if (!valid_tmux_id(f[0]) || f[1] != "chess-child" || f[2] != project_id) continue;
    ChessWindowRecord r;
    r.window_id = f[0];
    r.chess_mode = chess_mode_from_record(f[3]);
    if (!f[4].empty()) r.correlation_id = f[4];
    // Only "1" counts as dead, so a window with any other value can still be picked for reuse.
    r.pane_dead = f[5] == "1";
    out.push_back(std::move(r));
  }
  return out;
}

// "42" and "+42" give 42; empty text, "abc" and "256" give the fallback. The range test must come
// before the cast, which would turn 256 into 0 and make a failure look like success.
std::uint8_t bounded_child_exit_code(std::string_view text, std::uint8_t fallback) {
  const auto value = strings::parse_unsigned<unsigned>(text, strings::LeadingPlus::allowed);
  if (!value || *value > 255) return fallback;
  return static_cast<std::uint8_t>(*value);
}

// Only the exact value "claude" selects that agent; an unset variable or any other text means
// "codex". The launch compares against the same string when it picks the event path.
std::string chess_agent_id() {
  auto v = process::env("KELPYARD_AGENT_ID");
  return v && *v == "claude" ? "claude" : "codex";
}

// ---------------------------------------------------------------- command line

std::string chess_child_program(const fs::path& executable, const cli::PaneArgs& args) {
  // The result is shell text, not an argument list. Free text such as the chess file therefore has
  // to be quoted, while the other options are numbers or fixed names.
  std::string cmd = fmt::format(
      "{} pane --activity chess --max-seconds {} --chess-mode {} --chess-pieces {} --bot-level {} --lichess-level {} "
      "--lichess-color {}",
      env_program_word(executable), args.max_seconds, cli::to_name(args.chess_mode),
      cli::to_name(args.chess_pieces), static_cast<unsigned>(args.bot_level),
      static_cast<unsigned>(args.lichess_level), cli::to_name(args.lichess_color));
  if (args.no_stats) cmd += " --no-stats";
  if (args.chess_file) cmd += fmt::format(" --chess-file {}", shell_quote(*args.chess_file));
  return cmd;
}

Result<EnvList> chess_child_environment(const ProjectSessionIdentity& identity, std::string_view correlation_id) {
  fs::path data = KY_TRY(storage::data_dir());
  // A config that fails to load does not stop the launch: defaults take its place, and environment
  // overrides apply in both cases.
  config::KelpyardConfig cfg = config::load().value_or(config::KelpyardConfig::defaults()).with_env_overrides();
  std::string token_env(strings::trim_white_space(cfg.lichess_token_env));
  if (token_env.empty()) token_env = "LICHESS_TOKEN";
  // A new tmux window takes its environment from the tmux server and session, not from this
  // process, so what the child needs is passed explicitly. For the Lichess token only the
  // variable's name is handed over, not its value.
  EnvList env = {
      {"KELPYARD_CHESS_CHILD", "1"},
      {"KELPYARD_DATA_DIR", path_text(data)},
      {"KELPYARD_CONFIG_FILE", path_text(data / "config.toml")},
      {"KELPYARD_EVENT_FILE", path_text(identity.event_file)},
      {"KELPYARD_AGENT_ID", identity.agent_id},
      {"KELPYARD_LICHESS_TOKEN_ENV", token_env},
      {"KELPYARD_PROJECT_ID", identity.project_id},
      {"KELPYARD_CHILD_CORRELATION_ID", std::string(correlation_id)},
  };
  // A blank CODEX_HOME is not forwarded. The trim is for the test only; the value itself goes over
  // unchanged.
  if (auto home = process::env_utf8("CODEX_HOME"); home && !strings::trim_white_space(*home).empty())
    env.emplace_back("CODEX_HOME", *home);
  return env;
}

std::string chess_child_wrapper(std::string_view source_window_id, std::string_view program_with_env,
                                std::string_view correlation_id) {
  // These two values are quoted for the inner script. program_with_env is inserted as it is, so it
  // must already be valid shell text.
  const std::string window = shell_quote(source_window_id);
  const std::string id = shell_quote(correlation_id);
  // The script first waits for the source state to become "running", at most 100 rounds of 0.01 s,
  // then starts the program either way. Without the wait, a program that ends at once could have
  // its outcome overwritten by the launch's own "running". Exit 0 is recorded as completed, exit 3
  // as crashed with code 3. The state is written last, so a poll that sees an outcome also finds
  // its correlation id and code.
  std::string script = fmt::format(
      "kelpyard_attempt=0; while [ \"$(tmux show-options -wqv -t {0} {1})\" != running ] && "
      "[ \"$kelpyard_attempt\" -lt 100 ]; do sleep 0.01; kelpyard_attempt=$((kelpyard_attempt + 1)); done; {2}"
      "; kelpyard_status=$?; if [ \"$kelpyard_status\" -eq 0 ]; then kelpyard_state=completed; else "
      "kelpyard_state=crashed; fi; kelpyard_code=$kelpyard_status; if [ \"$kelpyard_code\" -gt 255 ]; then "
      "kelpyard_code=255; fi; tmux set-window-option -q -t {0} {3} {4}"
      "; tmux set-window-option -q -t {0} {5} \"$kelpyard_code\"; tmux set-window-option -q -t {0} {1} "
      "\"$kelpyard_state\"; exit \"$kelpyard_status\"",
      window, kChessChildStateOption, program_with_env, kChessCorrelationOption, id, kChessChildExitCodeOption);
  // The second quoting makes the whole script one word for the shell to which tmux hands the
  // window command.
  return fmt::format("sh -c {}", shell_quote(script));
}

Result<std::string> chess_child_command_for_exe(const fs::path& executable, const cli::PaneArgs& args,
                                                std::string_view source_window_id,
                                                const ProjectSessionIdentity& identity,
                                                std::string_view correlation_id) {
  EnvList env = KY_TRY(chess_child_environment(identity, correlation_id));
  // Built from the inside out: program, environment, wrapper. The wrapper has to be outermost
  // because it needs the program's exit status.
  std::string program = prefix_command_with_env(env, chess_child_program(executable, args));
  return chess_child_wrapper(source_window_id, program, correlation_id);
}

// ---------------------------------------------------------------- launch

Status configure_chess_child_window(const TmuxCaller& tmux, std::string_view child_window_id,
                                    std::string_view source_window_id, std::string_view source_pane_id,
                                    std::string_view project_id, cli::ChessModeArg mode,
                                    std::string_view correlation_id) {
  // parse_chess_window_records finds the window again by the role and project rows. Listing asks
  // for "@kelpyard-correlation-id" by literal name, so kChildCorrelationOption must stay equal to
  // it. With remain-on-exit off, tmux closes the window when the wrapper exits, even if the user's
  // default would keep it.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"@kelpyard-role", "chess-child"},
      {"@kelpyard-project-id", project_id},
      {"@kelpyard-parent-window-id", source_window_id},
      {"@kelpyard-parent-pane-id", source_pane_id},
      {"@kelpyard-chess-mode", cli::to_name(mode)},
      {"@kelpyard-launch-policy", "chess-only"},
      {kChildCorrelationOption, correlation_id},
      {"@kelpyard-child-state", "running"},
      {"remain-on-exit", "off"},
  };
  // Stops at the first failure, and the options already set stay in place.
  for (const auto& [name, value] : rows) KY_TRY_VOID(set_option(tmux, child_window_id, name, value));
  return {};
}

Status set_chess_source_launch_state(const TmuxCaller& tmux, std::string_view source_window_id,
                                     std::string_view child_window_id, std::string_view correlation_id) {
  KY_TRY_VOID(set_option(tmux, source_window_id, kChessChildIdOption, child_window_id));
  KY_TRY_VOID(set_option(tmux, source_window_id, kChessCorrelationOption, correlation_id));
  // Removes the code of an earlier run, which could otherwise be read as belonging to this one.
  KY_TRY_VOID(unset_option(tmux, source_window_id, kChessChildExitCodeOption));
  // Must come last: "running" releases the waiting wrapper, which may then write its own outcome
  // to these same options.
  return set_option(tmux, source_window_id, kChessChildStateOption, "running");
}

namespace {

// Where the launch was asked for. Once read_source_context returns it, the session is not empty,
// both ids have the right form, and the directory is canonical if it could be resolved.
struct SourceContext {
  std::string session, window_id, pane_id;
  fs::path project_dir;
};

Result<SourceContext> read_source_context(const TmuxCaller& tmux, const std::string& pane) {
  std::string format = format_of({"session_name", "window_id", "pane_id", "pane_current_path"});
  auto out = tmux({"display-message", "-p", "-t", pane, format});
  if (!out) return fail(start_error(std::move(out.error()), "failed to resolve the current tmux source"));
  if (!out->ok())
    return failf("tmux display-message failed with status {}: {}", describe_exit(out->status, 0), lossy(out->err));
  std::string text = lossy(out->out);
  // The fields are read by position, in the order given to format_of above.
  auto fields = parse_tmux_format_fields<4>(strings::trim_white_space(text));
  if (!fields) return fail("tmux returned an incomplete source context");
  SourceContext c;
  c.session = std::string(strings::trim_white_space((*fields)[0]));
  c.window_id = std::string(strings::trim_white_space((*fields)[1]));
  c.pane_id = std::string(strings::trim_white_space((*fields)[2]));
  std::string path(strings::trim_white_space((*fields)[3]));
  if (c.session.empty() || !valid_tmux_id(c.window_id) || !valid_tmux_pane_id(c.pane_id) || path.empty())
    return fail("tmux returned an incomplete source context");
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  // Resolving symlinks gives one project one path, however the pane reached it. If that fails, for
  // example because the directory was deleted, the path reported by tmux is used.
  c.project_dir = ec ? fs::path(path) : canonical;
  return c;
}

}  // namespace

// The overloads fill in one input each: this one the tmux caller, the next the pane from
// TMUX_PANE. The last does the work.
Result<ChessLaunch> launch_or_focus_chess_window(const cli::PaneArgs& args) {
  return launch_or_focus_chess_window(args, process_tmux_caller());
}

Result<ChessLaunch> launch_or_focus_chess_window(const cli::PaneArgs& args, const TmuxCaller& tmux) {
  auto pane = process::env("TMUX_PANE");
  // Only a value that is present but not UTF-8 fails here. An absent one is passed on and fails in
  // the next overload, with a different cause under the same context.
  if (pane && !unicode::is_valid_utf8(*pane))
    return fail(Error("environment variable was not valid unicode")
                    .context("cannot open a chess window outside an active tmux pane"));
  return launch_or_focus_chess_window(args, tmux, pane);
}

Result<ChessLaunch> launch_or_focus_chess_window(const cli::PaneArgs& args, const TmuxCaller& tmux,
                                                 const std::optional<std::string>& pane) {
  // 1. The source pane and its context.
  if (!pane)
    return fail(Error("environment variable not found").context("cannot open a chess window outside an active tmux pane"));
  SourceContext source = KY_TRY(read_source_context(tmux, *pane));

  // 2. The project scope.
  ProjectSessionIdentity identity;
  identity.session_name = source.session;
  identity.project_dir = source.project_dir;
  identity.agent_id = chess_agent_id();
  // The project id and the event file are derived from the same agent, directory and session, so a
  // change to one call's inputs belongs in the other too.
  identity.project_id = KY_TRY(hooks::scoped_project_id(identity.agent_id, source.project_dir, source.session));
  identity.event_file = KY_TRY(hooks::event_path_for_project(identity.agent_id == "claude", source.project_dir,
                                                             source.session));

  // 3. The project's chess windows. An exact session target: a bare name
  // would also match a longer session name that begins with it.
  std::string format = format_of({"window_id", "@kelpyard-role", "@kelpyard-project-id", "@kelpyard-chess-mode",
                                  "@kelpyard-correlation-id", "pane_dead"});
  // parse_chess_window_records reads these six fields by index, so order and count have to change
  // in both places. Only this session is listed; a chess window in another session is not seen.
  auto listed = tmux({"list-windows", "-t", session_target(source.session), "-F", format});
  if (!listed) return fail(start_error(std::move(listed.error()), "failed to inspect project chess windows"));
  if (!listed->ok()) return failf("tmux list-windows failed with status {}", describe_exit(listed->status, 0));
  std::vector<ChessWindowRecord> records = parse_chess_window_records(lossy(listed->out), identity.project_id);

  // 4. The first live window is kept; every other one goes.
  std::optional<ChessWindowRecord> keeper;
  for (auto& r : records) {
    // For a dead A, a live B and a live C, B is kept while A and C are killed. With only dead
    // windows there is no keeper and a new window follows. The result of a kill is ignored, so a
    // window that has already closed does not stop the launch.
    if (!keeper && !r.pane_dead) {
      keeper = r;
      continue;
    }
    (void)tmux({"kill-window", "-t", r.window_id});
  }

  ChessChildHandle handle;
  handle.source_window_id = source.window_id;
  handle.source_pane_id = source.pane_id;
  handle.identity = identity;

  // 5. Reuse.
  if (keeper) {
    // The wrapper running in that window has its correlation id written into its script. The
    // recorded id is therefore kept, as a new one would not match the outcome it reports.
    std::string correlation = keeper->correlation_id ? *keeper->correlation_id : crypto::uuid_v4();
    KY_TRY_VOID(set_chess_source_launch_state(tmux, source.window_id, keeper->window_id, correlation));
    KY_TRY_VOID(set_option(tmux, keeper->window_id, "@kelpyard-parent-window-id", source.window_id));
    KY_TRY_VOID(set_option(tmux, keeper->window_id, "@kelpyard-parent-pane-id", source.pane_id));
    KY_TRY_VOID(set_option(tmux, keeper->window_id, kChildCorrelationOption, correlation));
    KY_TRY_VOID(set_option(tmux, keeper->window_id, "@kelpyard-child-state", "running"));
    KY_TRY_VOID(run_status(tmux, {"select-window", "-t", keeper->window_id}));
    handle.child_window_id = keeper->window_id;
    handle.correlation_id = correlation;
    // The mode is the one recorded on the window, which may differ from the request. The other
    // pane arguments have no effect on a reused window.
    return ChessLaunch{std::move(handle), true, keeper->chess_mode.value_or(args.chess_mode)};
  }

  // 6. A new window.
  std::string correlation = crypto::uuid_v4();
  // Resolved before any option is written, so a failure here leaves the source window's options as
  // they were.
  fs::path exe = KY_TRY_CTX(hooks::current_executable(), "failed to resolve current kelpyard executable");
  KY_TRY_VOID(set_option(tmux, source.window_id, kChessCorrelationOption, correlation));
  // Has to precede new-window. The wrapper starts as soon as the window exists, and a "running"
  // left from an earlier launch would release it before its window is configured.
  KY_TRY_VOID(set_option(tmux, source.window_id, kChessChildStateOption, "starting"));
  KY_TRY_VOID(unset_option(tmux, source.window_id, kChessChildExitCodeOption));
  std::string command = KY_TRY(chess_child_command_for_exe(exe, args, source.window_id, identity, correlation));
  // tmux expands formats in the start directory (not in the command).
  auto created = tmux({"new-window", "-d", "-P", "-F", "#{window_id}", "-t", session_window_target(source.session),
                       "-n", chess_window_name(identity.project_id), "-c",
                       escape_format(path_text(identity.project_dir)), command});
  if (!created) return fail(start_error(std::move(created.error()), "failed to create the fullscreen chess tmux window"));
  // The command line holds the child's environment, so the message gives only the exit status and
  // leaves out both the command and the error output of tmux.
  if (!created->ok())
    return failf("tmux new-window failed with status {}; child environment values were redacted",
                 describe_exit(created->status, 0));
  // The trimmed view points into the temporary made by lossy, which lives until the end of this
  // statement, so the copy has to be made here.
  std::string window(strings::trim_white_space(lossy(created->out)));
  if (!valid_tmux_id(window)) return fail("tmux did not return a valid chess window id");
  // The child is configured before the source is set to "running", so its role and project are in
  // place by the time the wrapper is released.
  KY_TRY_VOID(configure_chess_child_window(tmux, window, source.window_id, source.pane_id, identity.project_id,
                                           args.chess_mode, correlation));
  KY_TRY_VOID(set_chess_source_launch_state(tmux, source.window_id, window, correlation));
  // The window was created with -d, in the background, and is shown only now that both windows
  // carry their options.
  KY_TRY_VOID(run_status(tmux, {"select-window", "-t", window}));
  handle.child_window_id = window;
  handle.correlation_id = correlation;
  return ChessLaunch{std::move(handle), false, args.chess_mode};
}

// ---------------------------------------------------------------- lifecycle

Status validate_chess_child_handle(const ChessChildHandle& handle) {
  // A blank correlation id is refused because an unset option also reads as empty and would then
  // pass for a match.
  if (!valid_tmux_id(handle.child_window_id) || !valid_tmux_id(handle.source_window_id) ||
      !valid_tmux_pane_id(handle.source_pane_id) || strings::trim_white_space(handle.correlation_id).empty())
    return fail("invalid chess child lifecycle handle");
  return {};
}

ChessChildStatus chess_child_status_from(const std::optional<ChessSourceSignal>& signal,
                                         std::string_view correlation_id, ChessWindowPresence presence) {
  // A recorded outcome of this launch wins: the window closes as the wrapper exits.
  if (signal && signal->correlation_id == correlation_id) {
    // A code that is missing or unreadable becomes 255 for a crash and 0 for a completion, so it
    // never contradicts the state. "crashed" with "3" gives crashed(3). States such as "starting"
    // or "running" fall through to the window check.
    if (signal->state == "crashed") return ChessChildStatus::crashed(bounded_child_exit_code(signal->exit_code, 255));
    if (signal->state == "completed") return ChessChildStatus::completed(bounded_child_exit_code(signal->exit_code, 0));
  }
  switch (presence) {
    case ChessWindowPresence::Alive: return ChessChildStatus::running();
    // A dead pane with no matching outcome means the wrapper did not report, so it counts as a
    // crash with the highest code.
    case ChessWindowPresence::Dead: return ChessChildStatus::crashed(255);
    case ChessWindowPresence::Gone: break;
  }
  return ChessChildStatus::missing();
}

Result<ChessWindowPresence> read_chess_window_presence(std::string_view window_id, const TmuxCaller& tmux) {
  auto out = tmux({"display-message", "-p", "-t", std::string(window_id), format_of({"window_id", "pane_dead"})});
  if (!out) return fail(start_error(std::move(out.error()), "failed to inspect chess child window"));
  // Only a tmux that could not be run is an error. A failing status is taken to mean that the
  // window no longer exists.
  if (!out->ok()) return ChessWindowPresence::Gone;
  std::string text = lossy(out->out);
  auto fields = parse_tmux_format_fields<2>(drop_line_ends(text));
  // The window id is requested along with the flag so that an answer about another window, or an
  // empty one, is not mistaken for this one.
  if (!fields || (*fields)[0] != window_id) return ChessWindowPresence::Gone;
  if ((*fields)[1] == "0") return ChessWindowPresence::Alive;
  if ((*fields)[1] == "1") return ChessWindowPresence::Dead;
  return ChessWindowPresence::Gone;
}

Result<ChessChildStatus> poll_chess_child(const ChessChildHandle& handle, const TmuxCaller& tmux) {
  KY_TRY_VOID(validate_chess_child_handle(handle));
  std::optional<ChessSourceSignal> signal;
  auto out = tmux({"display-message", "-p", "-t", handle.source_window_id,
                   format_of({kChessCorrelationOption, kChessChildStateOption, kChessChildExitCodeOption})});
  // A failed read leaves the signal empty instead of ending the poll, since the source window may
  // have been closed. The status then rests on the child window alone.
  if (out && out->ok()) {
    std::string text = lossy(out->out);
    if (auto f = parse_tmux_format_fields<3>(drop_line_ends(text)))
      signal = ChessSourceSignal{(*f)[0], (*f)[1], (*f)[2]};
  }
  ChessWindowPresence presence = KY_TRY(read_chess_window_presence(handle.child_window_id, tmux));
  return chess_child_status_from(signal, handle.correlation_id, presence);
}

Status restore_chess_child_source(const ChessChildHandle& handle, const TmuxCaller& tmux) {
  KY_TRY_VOID(validate_chess_child_handle(handle));
  // The window comes first because select-pane picks the active pane inside its window but does
  // not bring that window to the front.
  if (auto st = run_status(tmux, {"select-window", "-t", handle.source_window_id}); !st)
    return fail(std::move(st.error()).context(fmt::format("failed to restore chess source window {}", handle.source_window_id)));
  if (auto st = run_status(tmux, {"select-pane", "-t", handle.source_pane_id}); !st)
    return fail(std::move(st.error()).context(fmt::format("failed to restore chess source pane {}", handle.source_pane_id)));
  return {};
}

Status clear_correlated_chess_options(std::string_view window_id, std::string_view correlation_option,
                                      std::string_view correlation_id, const std::vector<std::string>& options,
                                      const TmuxCaller& tmux) {
  // A closed window took its options with it, so there is nothing to clear and the call succeeds.
  if (KY_TRY(read_chess_window_presence(window_id, tmux)) == ChessWindowPresence::Gone) return {};
  // With -q and -v an unset option prints nothing instead of failing, and the comparison below
  // then ends the call without changes.
  auto out = tmux({"show-options", "-wqv", "-t", std::string(window_id), std::string(correlation_option)});
  if (!out)
    return fail(start_error(std::move(out.error()), fmt::format("failed to read tmux option {}", correlation_option)));
  if (!out->ok())
    return failf("tmux show-options failed with status {}: {}", describe_exit(out->status, 0), lossy(out->err));
  std::string value(strings::trim_ascii_space(lossy(out->out)));
  // Another launch owns the window now, or the values are gone already.
  if (value != correlation_id) return {};
  for (const auto& name : options) KY_TRY_VOID(unset_option(tmux, window_id, name));
  return {};
}

Status clear_chess_child_scope(const ChessChildHandle& handle, const TmuxCaller& tmux) {
  KY_TRY_VOID(validate_chess_child_handle(handle));
  // An error on the source window returns before the child is touched. A child window that has
  // already closed is no error, so clearing after a normal exit succeeds.
  KY_TRY_VOID(clear_correlated_chess_options(handle.source_window_id, kChessCorrelationOption, handle.correlation_id,
                                             chess_source_options(), tmux));
  return clear_correlated_chess_options(handle.child_window_id, kChildCorrelationOption, handle.correlation_id,
                                        chess_child_options(), tmux);
}

}  // namespace kelpyard::tmux
