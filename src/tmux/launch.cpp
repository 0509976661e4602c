#include "tmux/launch.h"

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include <fmt/core.h>

#include "base/files.h"
#include "base/out.h"
#include "base/process.h"
#include "base/unicode.h"
#include "base/strings.h"
#include "core/config.h"
#include "hooks/event_file.h"
#include "hooks/hooks.h"
#include "hooks/install.h"
#include "tmux/controls.h"
#include "tui/guard.h"

namespace kelpyard::tmux {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 8> kSidecarInherited = {
    "KELPYARD_DATA_DIR",        "KELPYARD_EVENT_FILE",           "KELPYARD_AGENT_ID",
    "KELPYARD_AGENT_NAME",      "KELPYARD_IDLE_PANE_ROWS",       "KELPYARD_AUTO_EXPAND_DELAY_MS",
    "KELPYARD_AUTO_COLLAPSE_DELAY_MS", "KELPYARD_SNOOZE_MINUTES"};

constexpr std::array<std::string_view, 66> kClaudeVariables = {
    "CLAUDE_CONFIG_DIR", "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_AWS_API_KEY",
    "ANTHROPIC_AWS_BASE_URL", "ANTHROPIC_AWS_WORKSPACE_ID", "ANTHROPIC_BASE_URL", "ANTHROPIC_BEDROCK_BASE_URL",
    "ANTHROPIC_BEDROCK_MANTLE_BASE_URL", "ANTHROPIC_BEDROCK_SERVICE_TIER", "ANTHROPIC_CUSTOM_HEADERS",
    "ANTHROPIC_FOUNDRY_API_KEY", "ANTHROPIC_FOUNDRY_AUTH_TOKEN", "ANTHROPIC_FOUNDRY_BASE_URL",
    "ANTHROPIC_FOUNDRY_RESOURCE", "ANTHROPIC_VERTEX_BASE_URL", "ANTHROPIC_WORKSPACE_ID",
    "CLAUDE_CODE_AUTO_CONNECT_IDE", "CLAUDE_CODE_CERT_STORE", "CLAUDE_CODE_CLIENT_CERT", "CLAUDE_CODE_CLIENT_KEY",
    "CLAUDE_CODE_CLIENT_KEY_PASSPHRASE", "CLAUDE_CODE_OAUTH_TOKEN", "CLAUDE_CODE_OAUTH_REFRESH_TOKEN",
    "CLAUDE_CODE_OAUTH_SCOPES", "CLAUDE_CODE_PROVIDER_MANAGED_BY_HOST", "CLAUDE_CODE_SKIP_ANTHROPIC_AWS_AUTH",
    "CLAUDE_CODE_SKIP_BEDROCK_AUTH", "CLAUDE_CODE_SKIP_FOUNDRY_AUTH", "CLAUDE_CODE_SKIP_MANTLE_AUTH",
    "CLAUDE_CODE_SKIP_VERTEX_AUTH", "CLAUDE_CODE_SUBPROCESS_ENV_SCRUB", "CLAUDE_CODE_TMUX_TRUECOLOR",
    "CLAUDE_CODE_USE_ANTHROPIC_AWS", "CLAUDE_CODE_USE_BEDROCK", "CLAUDE_CODE_USE_FOUNDRY", "CLAUDE_CODE_USE_MANTLE",
    "CLAUDE_CODE_USE_VERTEX", "AWS_PROFILE", "AWS_REGION", "AWS_DEFAULT_REGION", "AWS_ACCESS_KEY_ID",
    "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_BEARER_TOKEN_BEDROCK", "AWS_ROLE_ARN", "AWS_CONFIG_FILE",
    "AWS_SHARED_CREDENTIALS_FILE", "AWS_WEB_IDENTITY_TOKEN_FILE", "GOOGLE_APPLICATION_CREDENTIALS",
    "GCLOUD_PROJECT", "GOOGLE_CLOUD_PROJECT", "ANTHROPIC_VERTEX_PROJECT_ID", "CLOUD_ML_REGION", "AZURE_CLIENT_ID",
    "AZURE_TENANT_ID", "AZURE_CLIENT_SECRET", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "http_proxy",
    "https_proxy", "no_proxy", "SSL_CERT_FILE", "SSL_CERT_DIR", "NODE_EXTRA_CA_CERTS"};

// Runs the agent under the user's shell and restarts it once when it updated
// itself. Its version is asked with a two-second limit (one that hangs would
// keep the pane blank), into a file of its own, so that nothing it leaves
// running holds the answer open; the file lives only while it is read, also
// when the pane is closed meanwhile (the probe runs in a command
// substitution, so its trap is that subshell's alone).
constexpr std::string_view kAgentWrapper =
    "launch_command={}\n"
    "probe_program={}\n"
    "agent_name={}\n"
    "agent_shell=\"${{SHELL:-sh}}\"\n"
    "restart_count=0\n"
    "agent_version() {{\n"
    "  version_file=\n"
    "  trap 'rm -f \"$version_file\"; exit 1' HUP INT TERM\n"
    "  version_file=\"$(mktemp \"${{TMPDIR:-/tmp}}/kelpyard-version.XXXXXX\" 2>/dev/null)\" || return 0\n"
    "  \"$probe_program\" --version > \"$version_file\" 2>/dev/null < /dev/null &\n"
    "  probe_pid=$!\n"
    "  ( sleep 2; kill -KILL \"$probe_pid\" ) > /dev/null 2>&1 &\n"
    "  watch_pid=$!\n"
    "  wait \"$probe_pid\" 2>/dev/null\n"
    "  kill \"$watch_pid\" 2>/dev/null\n"
    "  cat \"$version_file\" 2>/dev/null\n"
    "  rm -f \"$version_file\"\n"
    "}}\n"
    "while :; do\n"
    "  before_version=\"$(agent_version)\"\n"
    "  \"$agent_shell\" -c \"$launch_command\"\n"
    "  agent_status=$?\n"
    "  hash -r 2>/dev/null || true\n"
    "  after_version=\"$(agent_version)\"\n"
    "  if [ \"$restart_count\" -eq 0 ] && [ -n \"$before_version\" ] && [ -n \"$after_version\" ] && "
    "[ \"$before_version\" != \"$after_version\" ]; then\n"
    "    restart_count=1\n"
    "    printf '\\nKelpYard: %s updated (%s -> %s). Restarting...\\n' \"$agent_name\" \"$before_version\" "
    "\"$after_version\"\n"
    "    continue\n"
    "  fi\n"
    "  exit \"$agent_status\"\n"
    "done";


// Set, valid UTF-8 and not blank after trimming; the value untrimmed.
std::optional<std::string> non_blank_env(std::string_view name) {
  auto v = process::env(std::string(name).c_str());
  if (!v || !unicode::is_valid_utf8(*v) || unicode::trim(*v).empty()) return std::nullopt;
  return v;
}

template <typename E>
std::string_view name_of(E v) {
  return cli::to_name(v);
}

std::string path_text(const fs::path& p) { return unicode::sanitize_utf8(p.native()); }

Result<fs::path> running_executable() {
  return context(hooks::current_executable(), "failed to resolve current kelpyard executable");
}

// The start wrapper is "sh" and then "sleep" until it execs the sidecar.
bool is_start_wrapper_command(std::string_view command) {
  return command.empty() || command == "sh" || command == "sleep";
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

Status kill_session_quietly(std::string_view session) {
  process::Command c = process::make_command({"tmux", "kill-session", "-t", session_target(session)});
  (void)process::run(c);
  return {};
}

// The launch command as it may be shown in a message: values of leading
// NAME=VALUE assignments are agent environment and may be credentials.
std::string redacted_launch_command(std::string_view launch_command) {
  std::string out;
  bool leading = true;
  for (auto w : strings::split_ascii_space(launch_command)) {
    if (!out.empty()) out += ' ';
    size_t eq = w.find('=');
    if (leading && eq != std::string_view::npos) {
      out += w.substr(0, eq + 1);
      out += "<redacted>";
    } else {
      leading = false;
      out += w;
    }
  }
  return out;
}

// The sidecar pane of a window: the pane recorded in "@kelpyard-pane-id" when
// it is there and past its start wrapper (tmux may report a program whose path
// holds a space by its first word only), else the first pane that runs kelpyard.
std::optional<PaneInfo> find_sidecar(std::string_view window, const std::vector<PaneInfo>& panes,
                                     const agent::AgentAdapter& adapter) {
  auto recorded = tmux_window_option(window, "@kelpyard-pane-id");
  if (recorded && !recorded->empty()) {
    for (const auto& p : panes)
      if (p.id == *recorded && !is_start_wrapper_command(p.current_command)) return p;
  }
  for (const auto& p : panes)
    if (adapter.pane_role(p.current_command) == agent::PaneRole::Sidecar) return p;
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- small rules

Error tmux_start_error(Error e, std::string outer) {
  // process::run says "failed to run tmux: {system error}".
  constexpr std::string_view prefix = "failed to run tmux: ";
  if (e.chain().size() == 1 && e.message().starts_with(prefix)) e = Error(e.message().substr(prefix.size()));
  return std::move(e).context(std::move(outer));
}

bool is_kelpyard_command(std::string_view command) {
  return command == "kelpyard" || command.ends_with("/kelpyard");
}

std::span<const std::string_view> claude_session_variables() { return kClaudeVariables; }

std::optional<std::string> launch_program(std::string_view launch_command) {
  for (auto w : strings::split_ascii_space(launch_command))
    if (w.find('=') == std::string_view::npos) return std::string(w);
  return std::nullopt;
}

uint16_t sidecar_height(uint16_t requested, std::optional<uint16_t> rows) {
  if (requested == 0) requested = 1;
  if (!rows || *rows <= 1) return requested;
  if (*rows == 2) return 1;
  uint16_t room = *rows >= 13 ? static_cast<uint16_t>(*rows - 13) : 0;
  if (requested <= room) return requested;
  if (room >= 8) return room;
  return std::min<uint16_t>({requested, static_cast<uint16_t>(*rows - 2), 8});
}

std::optional<uint16_t> terminal_rows() {
  for (int fd : {STDOUT_FILENO, STDIN_FILENO, STDERR_FILENO}) {
    struct winsize ws {};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && (ws.ws_row > 0 || ws.ws_col > 0)) return ws.ws_row;
  }
  return std::nullopt;
}

std::string_view layout_name_for_height(uint16_t height) {
  if (height <= 8) return "compact";
  if (height <= 13) return "normal";
  if (height <= 23) return "large";
  return "full";
}

std::string sidecar_agent_name(const agent::AgentAdapter& adapter) {
  std::string id = adapter.id();
  if (id == "codex") return "Codex";
  if (id == "claude") return "Claude Code";
  return adapter.display_name();
}

// ---------------------------------------------------------------- environments

void push_env_default(EnvList& list, std::string_view name, std::string_view value) {
  for (const auto& [n, v] : list)
    if (n == name) return;
  list.emplace_back(std::string(name), std::string(value));
}

void upsert_env(EnvList& list, std::string_view name, std::string_view value) {
  for (auto& [n, v] : list)
    if (n == name) {
      v = std::string(value);
      return;
    }
  list.emplace_back(std::string(name), std::string(value));
}

EnvList agent_env_overrides(std::span<const std::string_view> names) {
  EnvList out;
  for (auto name : names)
    if (auto v = non_blank_env(name)) out.emplace_back(std::string(name), std::move(*v));
  return out;
}

EnvList kelpyard_env_overrides() { return agent_env_overrides(kSidecarInherited); }

std::vector<std::string> agent_session_environment_to_scrub(const EnvList& environment) {
  std::vector<std::string> out;
  for (const auto& [name, value] : environment)
    if (std::find(kClaudeVariables.begin(), kClaudeVariables.end(), name) != kClaudeVariables.end())
      out.push_back(name);
  return out;
}

std::string prefix_command_with_env(const EnvList& environment, std::string_view command) {
  std::string out = "env";
  for (const auto& [name, value] : environment) out += fmt::format(" {}={}", name, shell_quote(value));
  out += ' ';
  out += command;
  return out;
}

std::string env_program_word(const fs::path& exe) {
  std::string path = path_text(exe);
  if (path.find('=') == std::string::npos) return shell_quote(path);
  return fmt::format("sh -c 'exec \"$0\" \"$@\"' {}", shell_quote(path));
}

EnvList agent_session_env(const agent::AgentAdapter& adapter, const fs::path& event_file) {
  std::string id = adapter.id();
  EnvList env = agent_env_overrides(std::array<std::string_view, 3>{"HOME", "PATH", "KELPYARD_DATA_DIR"});
  EnvList own;
  if (id == "codex") own = agent_env_overrides(std::array<std::string_view, 1>{"CODEX_HOME"});
  if (id == "claude") own = agent_env_overrides(kClaudeVariables);
  for (auto& pair : own) env.push_back(std::move(pair));
  upsert_env(env, "KELPYARD_EVENT_FILE", path_text(event_file));
  return env;
}

Status scrub_agent_session_environment(std::string_view session, const agent::AgentAdapter& adapter,
                                       const EnvList& environment) {
  if (adapter.id() != "claude") return {};
  for (const auto& name : agent_session_environment_to_scrub(environment)) {
    auto st = run_tmux({"set-environment", "-u", "-t", session_target(session), name});
    if (!st)
      return fail(std::move(st.error())
                      .context(fmt::format("failed to remove temporary {} environment from tmux session {}",
                                           adapter.display_name(), session)));
  }
  return {};
}

Result<std::string> pane_command_with_height(const cli::CodexArgs& args, uint16_t height,
                                             const agent::AgentAdapter& adapter, const fs::path& event_file,
                                             const std::optional<fs::path>& program) {
  fs::path exe = program ? *program : KY_TRY(running_executable());
  EnvList env = kelpyard_env_overrides();
  if (auto cfg = config::load()) {
    push_env_default(env, "KELPYARD_AUTO_EXPAND_DELAY_MS", std::to_string(cfg->auto_expand_delay_ms));
    push_env_default(env, "KELPYARD_AUTO_COLLAPSE_DELAY_MS", std::to_string(cfg->auto_collapse_delay_ms));
    push_env_default(env, "KELPYARD_SNOOZE_MINUTES", std::to_string(cfg->snooze_minutes));
  }
  env.emplace_back("KELPYARD_ACTIVE_PANE_ROWS", std::to_string(height));
  upsert_env(env, "KELPYARD_EVENT_FILE", path_text(event_file));
  upsert_env(env, "KELPYARD_AGENT_ID", adapter.id());
  upsert_env(env, "KELPYARD_AGENT_NAME", sidecar_agent_name(adapter));

  auto clamp_level = [](uint8_t v) { return std::clamp<int>(v, 1, 8); };
  std::string base = fmt::format(
      "{} pane --wait-aware --activity {} --chess-mode {} --chess-pieces {} --bot-level {} --lichess-level {} "
      "--lichess-color {}",
      env_program_word(exe), name_of(args.activity), name_of(args.chess_mode), name_of(args.chess_pieces),
      clamp_level(args.bot_level), clamp_level(args.lichess_level), name_of(args.lichess_color));
  std::string cmd = prefix_command_with_env(env, base);
  auto opt = [&](std::string_view flag, const std::optional<std::string>& v) {
    if (v) cmd += fmt::format(" {} {}", flag, shell_quote(*v));
  };
  switch (args.activity) {
    case cli::ActivityArg::Typing:
      cmd += fmt::format(" --deck {}", name_of(args.deck));
      opt("--deck-file", args.deck_file);
      break;
    case cli::ActivityArg::Quiz:
      cmd += fmt::format(" --quiz-deck {}", name_of(args.quiz_deck));
      opt("--quiz-file", args.quiz_file);
      break;
    case cli::ActivityArg::Chess:
      opt("--chess-file", args.chess_file);
      break;
    case cli::ActivityArg::Poker:
      break;
    case cli::ActivityArg::Recommended:
      cmd += fmt::format(" --deck {} --quiz-deck {}", name_of(args.deck), name_of(args.quiz_deck));
      opt("--deck-file", args.deck_file);
      opt("--quiz-file", args.quiz_file);
      opt("--chess-file", args.chess_file);
      break;
  }
  opt("--poker-table", args.poker_table);
  if (args.poker_mode) cmd += fmt::format(" --poker-mode {}", name_of(*args.poker_mode));
  opt("--poker-profile-file", args.poker_profile_file);
  return cmd;
}

// ---------------------------------------------------------------- window configuration

std::string sidecar_start_wrapper(std::string_view sidecar_command) {
  return fmt::format("sh -c {}", shell_quote(fmt::format("sleep 0.2\nexec {}", sidecar_command)));
}

Result<std::string> split_kelpyard_pane(std::string_view window_target, std::string_view height,
                                        std::string_view project_dir, std::string_view sidecar_command) {
  // tmux expands formats in the start directory: a folder named "#(...)"
  // would run a command.
  // The capture is armed in the same tmux command as the split: the commands
  // after split-window in one sequence act on the new pane before its program
  // can end, where a separate command could come after a sidecar that failed
  // within its 0.2 s start delay (on a loaded machine) and find no pane. The
  // pane that was armed is printed too, to be checked.
  process::Command c = process::make_command(
      {"tmux", "split-window", "-v", "-l", std::string(height), "-c", escape_format(project_dir), "-t",
       std::string(window_target), "-P", "-F", "#{pane_id}", sidecar_start_wrapper(sidecar_command), ";",
       "set-option", "-p", "remain-on-exit", "on", ";", "display-message", "-p", "#{pane_id}"});
  auto out = process::run(c);
  if (!out) return fail(tmux_start_error(std::move(out.error()), "failed to run tmux split-window"));
  const std::string printed = unicode::sanitize_utf8(out->out);
  const size_t nl = printed.find('\n');
  std::string id = unicode::trim(printed.substr(0, nl));
  const std::string armed = nl == std::string::npos ? "" : unicode::trim(printed.substr(nl + 1));
  if (!out->success() && id.empty())
    return failf("tmux split-window failed with status {}: {}", describe_exit(out->status, out->signal),
                 unicode::trim(unicode::sanitize_utf8(out->err)));
  if (id.empty()) return fail("tmux created the KelpYard split without returning its pane id");
  if (!out->success() || armed != id) {
    // A tmux that aimed the sequence elsewhere: that pane follows its
    // window's setting again, and the new one is armed by its id.
    if (!armed.empty() && armed != id) (void)run_tmux({"set-option", "-p", "-u", "-t", armed, "remain-on-exit"});
    if (auto st = run_tmux({"set-option", "-p", "-t", id, "remain-on-exit", "on"}); !st)
      return fail(std::move(st.error()).context("failed to arm KelpYard startup failure capture"));
  }
  if (auto st = tmux_set_window_option(window_target, "@kelpyard-visibility", "expanded"); !st)
    return fail(std::move(st.error()).context("failed to keep the KelpYard startup pane visible"));
  return id;
}

std::string pane_excerpt_from_text(std::string_view captured) {
  std::u32string_view dummy;
  (void)dummy;
  std::string clean;
  std::string text = unicode::sanitize_utf8(captured);
  // Drop C0 (but tab and line feed), DEL and C1 controls, which are U+0080..U+009F (0xC2 0x80..0x9F).
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 32 && c != '\t' && c != '\n') || c == 127) continue;
    if (c == 0xC2 && i + 1 < text.size()) {
      unsigned char d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9F) {
        ++i;
        continue;
      }
    }
    clean += static_cast<char>(c);
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= clean.size()) {
    size_t nl = clean.find('\n', start);
    std::string_view line = std::string_view(clean).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    while (!line.empty() && strings::is_ascii_space(line.back())) line.remove_suffix(1);
    if (!unicode::trim(line).empty()) lines.emplace_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  size_t from = lines.size() > 20 ? lines.size() - 20 : 0;
  std::string out;
  for (size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

Result<std::string> capture_tmux_pane_excerpt(std::string_view pane_id) {
  auto out = process::run(process::make_command({"tmux", "capture-pane", "-p", "-S", "-80", "-t", std::string(pane_id)}));
  if (!out) return fail(tmux_start_error(std::move(out.error()), "failed to capture KelpYard startup output"));
  if (!out->success())
    return failf("tmux capture-pane failed with status {}: {}", describe_exit(out->status, out->signal),
                 unicode::trim(unicode::sanitize_utf8(out->err)));
  return pane_excerpt_from_text(out->out);
}

Status configure_tmux_session_chrome(std::string_view session) {
  auto st = run_tmux({"set-option", "-q", "-t", session_window_target(session), "status", "off"});
  if (!st) return fail(std::move(st.error()).context("failed to configure KelpYard tmux option status"));
  return {};
}

void enable_mouse_for_session(std::string_view session) {
  (void)process::run(process::make_command({"tmux", "set-option", "-q", "-t", session_window_target(session), "mouse", "on"}));
}

namespace {

// The exit status of a process that has ended but not been reaped yet, from
// the kernel's record of the zombie; nothing where that record is not there
// (then the caller asks tmux again until it has reaped the process).
std::optional<std::string> unreaped_exit_status(std::string_view pid) {
  auto rec = process::process_record(pid);
  if (!rec || !rec->unreaped_wait_status) return std::nullopt;
  const int code = *rec->unreaped_wait_status;
  if (WIFEXITED(code)) return std::to_string(WEXITSTATUS(code));
  if (WIFSIGNALED(code)) return fmt::format("signal {}", WTERMSIG(code));
  return std::nullopt;
}

// How a dead pane's process ended. tmux learns it only when it reaps the
// process, which some versions (3.3a) put off for seconds after the pane
// died: meanwhile the kernel still holds the status of the unreaped process.
std::string dead_pane_status(const std::string& pane_id) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string status = tmux_format_value(pane_id, "#{pane_dead_status}").value_or("");
    if (!status.empty()) return status;
    if (std::string sig = tmux_format_value(pane_id, "#{pane_dead_signal}").value_or(""); !sig.empty() && sig != "0")
      return fmt::format("signal {}", sig);
    if (auto kept = unreaped_exit_status(tmux_format_value(pane_id, "#{pane_pid}").value_or(""))) return *kept;
    // Reaped between the two reads: tmux has it now.
    status = tmux_format_value(pane_id, "#{pane_dead_status}").value_or("");
    if (!status.empty()) return status;
    sleep_ms(100);
  }
  return "unavailable";
}

// Waits for the pane the split returned until the sidecar in it says it drew
// its first frame. The pane is known by its id, so the program's name doesn't
// matter.
Status wait_for_new_sidecar(std::string_view window, const std::string& pane_id) {
  const std::string ready_format = fmt::format("#{{{}}}", kSidecarReadyOption);
  for (int attempt = 0; attempt < 30; ++attempt) {
    auto panes = KY_TRY(list_panes_for_target(window));
    auto it = std::find_if(panes.begin(), panes.end(), [&](const PaneInfo& p) { return p.id == pane_id; });
    if (it == panes.end())
      return failf("KelpYard sidecar pane {} exited before it became ready; verify the activity and deck arguments",
                   pane_id);
    // Checked before readiness: a sidecar that drew and then died has failed.
    if (tmux_format_value(pane_id, "#{pane_dead}").value_or("") == "1") {
      std::string excerpt = KY_TRY(capture_tmux_pane_excerpt(pane_id));
      const std::string status = dead_pane_status(pane_id);
      std::string trimmed = unicode::trim(excerpt);
      std::string detail =
          trimmed.empty() ? "No diagnostic output was captured." : fmt::format("Captured output:\n{}", trimmed);
      (void)process::run(process::make_command({"tmux", "kill-pane", "-t", pane_id}));
      return failf("KelpYard sidecar exited during startup with status {}. {}", status, detail);
    }
    if (tmux_format_value(pane_id, ready_format).value_or("") == "1") {
      auto st = run_tmux({"set-option", "-p", "-t", pane_id, "remain-on-exit", "off"});
      if (!st) return fail(std::move(st.error()).context("failed to disarm KelpYard startup failure capture"));
      return {};
    }
    if (attempt < 29) sleep_ms(100);
  }
  std::string excerpt = capture_tmux_pane_excerpt(pane_id).value_or("");
  (void)process::run(process::make_command({"tmux", "kill-pane", "-t", pane_id}));
  if (excerpt.empty())
    return failf("KelpYard sidecar pane {} did not become ready within 3 seconds; verify the activity and deck arguments",
                 pane_id);
  return failf("KelpYard sidecar pane {} did not become ready within 3 seconds. Last output:\n{}", pane_id, excerpt);
}

// Run from inside tmux, the launch moves the calling client to the session
// (switch-client). When the agent ends, the sidecar follows it and the
// session ends, and tmux would detach that client from tmux altogether: a
// hook of the session sends it back to the session it came from as soon as
// the agent's pane exits. Best effort: without it the client is detached as
// before.
void return_client_when_agent_ends(std::string_view session) {
  process::Command here;
  here.argv = {"tmux", "display-message", "-p", fmt::format("#{{client_name}}{}#{{session_id}}", kFieldSeparator)};
  auto out = process::run(here);
  if (!out || !out->success()) return;
  auto fields = parse_tmux_format_fields<2>(strings::trim_ascii_space(unicode::sanitize_utf8(out->out)));
  if (!fields || (*fields)[0].empty() || !(*fields)[1].starts_with('$')) return;
  const auto& [client, origin] = *fields;
  const std::string window = agent_window_target(session);
  const std::string sidecar = tmux_window_option(window, "@kelpyard-pane-id").value_or("");
  auto panes = list_panes_for_target(window);
  if (!panes) return;
  auto agent = std::find_if(panes->begin(), panes->end(), [&](const PaneInfo& p) { return p.id != sidecar; });
  if (agent == panes->end()) return;
  // The session itself may be the one it came from (a second launch there).
  auto here_session = tmux_format_value(session_window_target(session), "#{session_id}");
  if (here_session && *here_session == origin) return;
  // Other panes of the session (the sidecar, a chess window) exit too: only
  // the agent's sends the client back.
  const std::string back = fmt::format("switch-client -c {} -t {}", config_quote(client), config_quote(origin));
  const std::string hook =
      fmt::format("if-shell -F {} {}", config_quote(fmt::format("#{{==:#{{hook_pane}},{}}}", agent->id)),
                  config_quote(back));
  process::Command set;
  // A pane target (tmux takes the session's hooks from it): the session's window.
  set.argv = {"tmux", "set-hook", "-a", "-t", session_window_target(session), "pane-exited", hook};
  (void)process::run(set);
}

}  // namespace

Status configure_kelpyard_window(std::string_view session, uint16_t height, const std::optional<std::string>& pane_id) {
  std::string window = agent_window_target(session);
  std::string sidecar;
  if (pane_id) {
    KY_TRY_VOID(wait_for_new_sidecar(window, *pane_id));
    sidecar = *pane_id;
  } else {
    agent::CodexAdapter any("codex");
    for (int attempt = 0; attempt < 30 && sidecar.empty(); ++attempt) {
      auto panes = KY_TRY(list_panes_for_target(window));
      if (auto p = find_sidecar(window, panes, any)) sidecar = p->id;
      else if (attempt < 29) sleep_ms(100);
    }
    if (sidecar.empty()) return fail("the tmux session has no running KelpYard sidecar pane");
  }
  KY_TRY_VOID(tmux_set_window_option(window, "@kelpyard-enabled", "1"));
  KY_TRY_VOID(tmux_set_window_option(window, "@kelpyard-pane-id", sidecar));
  KY_TRY_VOID(tmux_set_window_option(window, "@kelpyard-active-rows", std::to_string(height)));
  KY_TRY_VOID(tmux_set_window_option(window, "@kelpyard-layout", layout_name_for_height(height)));
  KY_TRY_VOID(tmux_set_window_option(window, "@kelpyard-snooze-until", "0"));
  KY_TRY_VOID(tmux_set_window_option(window, "@kelpyard-visibility", "auto"));
  KY_TRY_VOID(configure_tmux_session_chrome(session));
  enable_mouse_for_session(session);
  auto [entry, toggle] = KY_TRY(bind_kelpyard_control_table());
  KY_TRY_VOID(run_tmux({"set-option", "-gq", "@kelpyard-owned-control-table", "1"}));
  KY_TRY_VOID(tmux_set_window_option(window, "@kelpyard-key-table", kControlTable));
  KY_TRY_VOID(tmux_set_window_option(window, "@kelpyard-control-entry", entry.value_or("manual")));
  KY_TRY_VOID(tmux_set_window_option(window, "@kelpyard-toggle-key", toggle.value_or("manual")));
  // The sidecar is running already: it takes these at once, not on its next idle read.
  wake_pane(sidecar);
  return {};
}

Status repair_existing_session_layout(std::string_view session, const cli::CodexArgs& args,
                                      const agent::AgentAdapter& adapter, const fs::path& project_dir,
                                      const fs::path& event_file, const LaunchSeams& seams) {
  std::string window = agent_window_target(session);
  auto panes = KY_TRY(list_panes_for_target(window));
  uint16_t height = sidecar_height(args.pane_height, seams.terminal_rows ? *seams.terminal_rows : terminal_rows());
  auto sidecar = find_sidecar(window, panes, adapter);
  if (!sidecar) {
    std::string cmd = KY_TRY(pane_command_with_height(args, height, adapter, event_file, seams.sidecar_program));
    std::string id = KY_TRY_CTX(split_kelpyard_pane(window, std::to_string(height), path_text(project_dir), cmd),
                                "failed to recreate missing KelpYard pane in {}", session);
    KY_TRY_VOID(context(configure_kelpyard_window(session, height, id),
                        fmt::format("failed to recreate a working KelpYard pane in {}", session)));
    return {};
  }
  bool squeezed = std::any_of(panes.begin(), panes.end(), [&](const PaneInfo& p) {
    return p.index != sidecar->index && p.height <= 11;
  });
  if (squeezed && sidecar->height != height) {
    auto st = run_tmux({"resize-pane", "-t", sidecar->id, "-y", std::to_string(height)});
    if (!st) return fail(std::move(st.error()).context(fmt::format("failed to resize existing KelpYard pane in {}", session)));
  }
  return configure_kelpyard_window(session, height, std::nullopt);
}

// ---------------------------------------------------------------- launcher

Status run_tmux_new_session(std::string_view session, std::string_view command, const EnvList& environment,
                            const fs::path& project_dir) {
  // The values may be credentials. A command line can be read by every local
  // user, and a tmux server that this command starts keeps its command line
  // for as long as it runs; so the command goes to tmux on its standard
  // input, in tmux's own syntax, quoted so that every character (line feeds
  // included) arrives as it is.
  // tmux expands formats in the session name and the start directory; both
  // may come from a cloned repository's folder name.
  std::string line = fmt::format("new-session -d -s {} -c {}", config_quote(escape_format(session)),
                                 config_quote(escape_format(path_text(project_dir))));
  for (const auto& [name, value] : environment) line += " -e " + config_quote(fmt::format("{}={}", name, value));
  line += " " + config_quote(command) + "\n";
  process::Command c = process::make_command({"tmux", "start-server", ";", "source-file", "-"});
  c.stdin_text = std::move(line);
  // A server started here takes this process's environment as everyone's:
  // the variables scrubbed from the session once the agent has them must not
  // reach the sidecar and later panes that way instead.
  c.unset = agent_session_environment_to_scrub(environment);
  // Not run_tmux: its error names every argument, and these carry credentials.
  auto code = process::run_inherit(c);
  if (!code) return fail(tmux_start_error(std::move(code.error()), "failed to run tmux new-session"));
  if (*code != 0)
    return failf("tmux new-session failed with status {}; environment values were redacted", describe_exit(*code, 0));
  return {};
}

std::string update_aware_agent_command(const agent::AgentAdapter& adapter) {
  std::string launch = adapter.launch_command();
  if (adapter.id() != "codex") return launch;
  std::string probe = adapter.id();
  if (auto program = launch_program(launch)) {
    std::string_view name = *program;
    if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
    static constexpr std::array<std::string_view, 5> kShells = {"sh", "bash", "fish", "env", "zsh"};
    if (std::find(kShells.begin(), kShells.end(), name) == kShells.end()) probe = *program;
  }
  std::string script = fmt::format(fmt::runtime(kAgentWrapper), shell_quote(launch), shell_quote(probe),
                                   shell_quote("Codex"));
  return fmt::format("sh -c {}", shell_quote(script));
}

namespace {

// What a new sidecar is started with; a running one keeps what it has.
constexpr std::array<std::string_view, 14> kSidecarOptions = {
    "--activity",    "--deck",          "--deck-file",     "--quiz-deck",  "--quiz-file",
    "--chess-file",  "--chess-mode",    "--chess-pieces",  "--bot-level",  "--lichess-level",
    "--lichess-color", "--poker-table", "--poker-mode",    "--poker-profile-file"};
constexpr std::array<std::string_view, 2> kAgentOptions = {"--codex-command", "--claude-command"};

std::vector<std::string> launch_options_given() {
  std::vector<std::string> given;
  for (auto flag : kSidecarOptions)
    if (config::cli_flag_present(flag)) given.emplace_back(flag);
  for (auto flag : kAgentOptions)
    if (config::cli_flag_present(flag)) given.emplace_back(flag);
  return given;
}

}  // namespace

std::optional<std::string> options_not_taken_note(std::string_view session, bool sidecar_running,
                                                  std::span<const std::string> given) {
  std::string names;
  for (const auto& flag : given) {
    const bool agent = std::find(kAgentOptions.begin(), kAgentOptions.end(), flag) != kAgentOptions.end();
    const bool sidecar = std::find(kSidecarOptions.begin(), kSidecarOptions.end(), flag) != kSidecarOptions.end();
    if (!agent && !(sidecar && sidecar_running)) continue;
    names += names.empty() ? flag : fmt::format(", {}", flag);
  }
  if (names.empty()) return std::nullopt;
  return fmt::format(
      "KelpYard: session {} is already running and keeps its own settings, so {} did not apply; to start a fresh "
      "session with them, add --session and a new name (or close this one first).",
      session, names);
}

bool is_agent_wrapper_start_command(std::string_view start_command) {
  return start_command.find("sh -c ") != std::string_view::npos &&
         start_command.find("launch_command=") != std::string_view::npos &&
         start_command.find("probe_program=") != std::string_view::npos;
}

cli::CodexArgs codex_args_from_claude(const cli::ClaudeArgs& a) {
  cli::CodexArgs c;
  static_cast<cli::AgentLaunchArgs&>(c) = a;
  c.codex_command = a.claude_command;
  return c;
}

void apply_codex_config_defaults(cli::CodexArgs& args, std::span<const std::string> cli_args) {
  auto cfg = config::load();
  if (!cfg) return;
  auto present = [&](std::string_view flag) { return config::cli_flag_present(flag, cli_args); };
  if (args.activity == cli::ActivityArg::Recommended && !present("--activity") &&
      cfg->default_activity != cli::ActivityArg::Typing)
    args.activity = cfg->default_activity;
  if (args.pane_height == 10 && !present("--pane-height") && cfg->pane_height != 10) args.pane_height = cfg->pane_height;
  if (args.chess_pieces == cli::ChessPiecesArg::Auto && !present("--chess-pieces") &&
      cfg->chess_pieces != cli::ChessPiecesArg::Auto)
    args.chess_pieces = cfg->chess_pieces;
  if (!args.poker_table && !present("--poker-table") && !present("--poker-profile-file") && !args.poker_profile_file)
    args.poker_table = cfg->default_poker_table;
  if (!args.poker_mode && !present("--poker-mode")) args.poker_mode = cfg->default_poker_mode;
}

void apply_codex_config_defaults(cli::CodexArgs& args) {
  // The same test config::cli_flag_present makes against the process arguments.
  static constexpr std::array<std::string_view, 6> kFlags = {"--activity",    "--pane-height", "--chess-pieces",
                                                             "--poker-table", "--poker-profile-file", "--poker-mode"};
  std::vector<std::string> present;
  for (auto f : kFlags)
    if (config::cli_flag_present(f)) present.emplace_back(f);
  apply_codex_config_defaults(args, present);
}

namespace {

// What the launch needs before it makes anything: tmux, the agent's
// program, and a terminal to attach when it runs outside tmux.
Status check_agent_launchable(const agent::AgentAdapter& adapter, const LaunchSeams& seams) {
  KY_TRY_VOID(ensure_command("tmux", "tmux is required for the KelpYard sidecar layout"));
  std::string display = adapter.display_name();
  auto program = launch_program(adapter.launch_command());
  if (!program) return failf("{} launch command is empty", display);
  if (*program != "sh" && *program != "env" && *program != "bash" && program->find('/') == std::string::npos)
    KY_TRY_VOID(ensure_command(*program, fmt::format("{} launch program `{}` was not found on PATH ({})", display,
                                                     *program, searched_path_text())));
  // Outside tmux the launch ends by attaching this terminal, which tmux
  // cannot do without one, or draw on a dumb one: that is found out before
  // a session, a server or a file is made for it.
  if (!seams.attach && std::getenv("TMUX") == nullptr)
    KY_TRY_VOID(tui::require_full_screen_terminal(fmt::format("kelpyard {}", adapter.id()),
                                                  "`kelpyard status` reports on the project's session without one."));
  return {};
}

// Launches for one session take turns until they attach: a second launch
// started while the first is still setting up would otherwise find the
// session without a sidecar it can recognise and split one more beside it,
// or fail to create the session the first just made. Best effort: a data
// directory that cannot hold the lock does not stop the launch.
std::optional<files::Fd> take_launch_turn(const fs::path& event_file) {
  if (!files::create_dir_all(event_file.parent_path())) return std::nullopt;
  fs::path lock = event_file;
  lock += ".launch.lock";
  if (auto held = files::lock_exclusive(lock)) return std::move(*held);
  return std::nullopt;
}

// A session already running: a note on the options it does not take, said
// before the terminal is attached (it shows again once it is given back),
// then its layout repaired.
Status prepare_existing_session(const std::string& session, const cli::CodexArgs& args,
                                const agent::AgentAdapter& adapter, const fs::path& project_dir,
                                const fs::path& event_file, const LaunchSeams& seams) {
  if (auto panes = list_panes_for_target(agent_window_target(session)); panes) {
    const bool sidecar = find_sidecar(agent_window_target(session), *panes, adapter).has_value();
    if (auto note = options_not_taken_note(session, sidecar, launch_options_given()))
      out::print_text_err(*note + "\n");
  }
  return repair_existing_session_layout(session, args, adapter, project_dir, event_file, seams);
}

// From the moment the session exists it is this launch's own: a launch that
// fails closes it, so no agent is left running unseen behind a detached
// session.
Status close_on_failure(const std::string& session, Status st) {
  if (!st) (void)kill_session_quietly(session);
  return st;
}

std::unexpected<Error> agent_exited(const agent::AgentAdapter& adapter) {
  return failf("{} command exited before KelpYard could attach a bottom pane. Command was: {}",
               adapter.display_name(), redacted_launch_command(adapter.launch_command()));
}

// The agent's session: created with its environment, the inherited rest
// scrubbed, given a moment to fail at start, then its chrome set.
Status create_agent_session(const std::string& session, const agent::AgentAdapter& adapter,
                            const fs::path& project_dir, const EnvList& env) {
  std::string agent_cmd = update_aware_agent_command(adapter);
  KY_TRY_VOID(context(run_tmux_new_session(session, agent_cmd, env, project_dir),
                      fmt::format("failed to create tmux session {}", session)));
  if (auto st = scrub_agent_session_environment(session, adapter, env); !st)
    return close_on_failure(session, std::move(st));
  sleep_ms(200);
  auto alive = tmux_has_session(session);
  if (!alive) return close_on_failure(session, fail(std::move(alive.error())));
  if (!*alive) return agent_exited(adapter);
  return close_on_failure(session, configure_tmux_session_chrome(session));
}

// The sidecar split under the agent and configured, then the agent's pane
// focused. Any failure closes the session; one that comes because the agent
// ended is told as the agent's.
Status add_sidecar_below_agent(const std::string& session, uint16_t height, const std::string& sidecar_cmd,
                               const agent::AgentAdapter& adapter, const fs::path& project_dir) {
  // The agent's window is addressed as the session's first window, whatever
  // base-index the user's tmux configuration sets.
  std::string window = agent_window_target(session);
  // An agent that fails at start may take longer than the wait above; the
  // sidecar then ends with it, and what failed is the agent, not the sidecar.
  std::string agent_pane;
  if (auto panes = list_panes_for_target(window); panes && !panes->empty()) agent_pane = panes->front().id;
  auto agent_ended = [&] {
    if (agent_pane.empty()) return false;
    auto dead = tmux_format_value(agent_pane, "#{pane_dead}");
    return !dead || *dead == "1";
  };
  auto split = split_kelpyard_pane(window, std::to_string(height), path_text(project_dir), sidecar_cmd);
  if (!split) {
    const bool ended = agent_ended();
    (void)kill_session_quietly(session);
    if (ended) return agent_exited(adapter);
    return fail(std::move(split.error()).context("failed to create the KelpYard sidecar; the new tmux session was closed"));
  }
  if (auto st = configure_kelpyard_window(session, height, *split); !st) {
    const bool ended = agent_ended();
    (void)kill_session_quietly(session);
    if (ended) return agent_exited(adapter);
    return fail(std::move(st.error()).context("KelpYard sidecar did not start; the new tmux session was closed"));
  }

  // Focus the agent: the window's first pane that is not the sidecar.
  auto focus = [&]() -> Status {
    auto panes = KY_TRY(list_panes_for_target(window));
    for (const auto& p : panes)
      if (p.id != *split) return run_tmux({"select-pane", "-t", p.id});
    return fail("no agent pane in the tmux window");
  };
  if (auto st = focus(); !st) {
    if (agent_ended()) return close_on_failure(session, agent_exited(adapter));
    return close_on_failure(
        session, fail(std::move(st.error()).context(fmt::format("failed to focus {} pane", adapter.display_name()))));
  }
  return {};
}

}  // namespace

Status run_agent(const cli::CodexArgs& args, const agent::AgentAdapter& adapter, const LaunchSeams& seams) {
  KY_TRY_VOID(check_agent_launchable(adapter, seams));
  fs::path project_dir = KY_TRY(caller_project_dir());
  // tmux renames a session whose name holds "." or ":"; the name is mapped
  // the same way first, so every later target finds the session.
  std::string session = args.session ? KY_TRY(tmux_session_name(*args.session))
                                     : KY_TRY(project_session_name(adapter.default_session(), project_dir));
  fs::path event_file = KY_TRY(hooks::event_path_for_project(adapter.id() == "claude", project_dir, session));
  std::optional<files::Fd> turn = take_launch_turn(event_file);
  auto attach = [&]() -> Status {
    turn.reset();
    if (seams.attach) return seams.attach(session);
    if (std::getenv("TMUX") != nullptr) return_client_when_agent_ends(session);
    return tmux_attach(session);
  };

  bool exists = KY_TRY(tmux_has_session(session));
  if (args.fresh_session && exists)
    return failf(
        "tmux session {} already exists. Use --session with a new name, omit --fresh-session to attach, or kill the "
        "existing session.",
        session);
  if (args.reuse_session && exists) {
    KY_TRY_VOID(prepare_existing_session(session, args, adapter, project_dir, event_file, seams));
    return attach();
  }

  auto [major, minor] = KY_TRY(installed_tmux_version());
  if (std::pair(major, minor) < std::pair<uint32_t, uint32_t>(3, 2))
    return failf(
        "tmux {}.{} is too old; KelpYard requires tmux 3.2 or newer to isolate agent credentials and hook paths",
        major, minor);
  uint16_t height = sidecar_height(args.pane_height, seams.terminal_rows ? *seams.terminal_rows : terminal_rows());
  std::string sidecar_cmd = KY_TRY(pane_command_with_height(args, height, adapter, event_file, seams.sidecar_program));
  EnvList env = agent_session_env(adapter, event_file);
  KY_TRY_VOID(create_agent_session(session, adapter, project_dir, env));
  KY_TRY_VOID(add_sidecar_below_agent(session, height, sidecar_cmd, adapter, project_dir));
  return close_on_failure(session, attach());
}

Status run_codex(const cli::CodexArgs& args) {
  cli::CodexArgs a = args;
  apply_codex_config_defaults(a);
  agent::CodexAdapter adapter(a.codex_command);
  return run_agent(a, adapter);
}

Status run_claude(const cli::ClaudeArgs& args) {
  cli::CodexArgs a = codex_args_from_claude(args);
  apply_codex_config_defaults(a);
  agent::ClaudeAdapter adapter(a.codex_command);
  return run_agent(a, adapter);
}

}  // namespace kelpyard::tmux
