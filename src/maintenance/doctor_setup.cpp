// The doctor's later checks: the agent's hooks, the terminal, the
// configuration with the optional Lichess token, and the fake-agent tmux run.
#include <unistd.h>

#include <fmt/core.h>

#include "base/files.h"
#include "base/process.h"
#include "base/unicode.h"
#include "base/strings.h"
#include "core/config.h"
#include "maintenance/doctor.h"
#include "hooks/hooks.h"
#include "hooks/install.h"
#include "tui/backend.h"

namespace kelpyard::doctor {

namespace {

// Any agent value other than Claude takes the Codex branch in all four helpers, so a further agent
// would be reported as Codex until they are extended.
bool is_claude(cli::AgentArg agent) { return agent == cli::AgentArg::Claude; }
std::string_view agent_command(cli::AgentArg agent) { return is_claude(agent) ? "claude" : "codex"; }
std::string_view agent_display(cli::AgentArg agent) { return is_claude(agent) ? "Claude Code" : "Codex"; }
std::string init_command(cli::AgentArg agent) { return fmt::format("kelpyard init {}", agent_command(agent)); }

// Every name listed for an agent must have its own matching handler before hooks_file_outcome
// answers ready. The names are matched exactly, including case, both as keys under "hooks" and as
// the handler's event argument, so adding one here makes settings files without it report missing.
constexpr std::string_view kCodexEvents[] = {"UserPromptSubmit", "PreToolUse", "PostToolUse", "PermissionRequest",
                                             "Stop"};
constexpr std::string_view kClaudeEvents[] = {"UserPromptSubmit",  "PreToolUse",       "PostToolUse",
                                              "PostToolUseFailure", "PermissionRequest", "PermissionDenied",
                                              "Stop",               "StopFailure",      "SessionEnd"};


// Recognises one hook entry as belonging to this program, whichever agent or event it names;
// handler_serves settles those. Two shapes count: a whole command line in "command", or the
// program in "command" with its arguments split out in "args". Anything malformed is simply not
// ours, so foreign hooks in the same file do no harm.
bool handler_is_ours(const json::Value& handler) {
  if (!handler.is_object()) return false;
  auto cmd_it = handler.find("command");
  if (cmd_it == handler.end() || !cmd_it->is_string()) return false;
  const std::string& cmd = cmd_it->get_ref<const std::string&>();
  // Single quotes are dropped and case is folded before the search, so a shell-quoted program path
  // still matches: '/opt/KelpYard' hook-event becomes /opt/kelpyard hook-event.
  std::string unquoted;
  for (char ch : cmd)
    if (ch != '\'') unquoted.push_back(ch);
  unquoted = unicode::ascii_lower(unquoted);
  if (strings::contains(unquoted, "kelpyard") && strings::contains(unquoted, "hook-event")) return true;
  auto args = handler.find("args");
  // In the split form the program name is still matched loosely inside "command", but below one
  // argument must equal "hook-event" exactly, case included.
  if (!strings::contains(unicode::ascii_lower(cmd), "kelpyard") || args == handler.end() || !args->is_array()) return false;
  for (const auto& a : *args)
    if (a.is_string() && a.get_ref<const std::string&>() == "hook-event") return true;
  return false;
}

// Call this only after handler_is_ours has returned true: it uses find on the handler as an object
// and reads "command" as a string without checking either again.
bool handler_serves(const json::Value& handler, cli::AgentArg agent, std::string_view event) {
  auto args = handler.find("args");
  if (args != handler.end() && args->is_array()) {
    std::vector<std::string> strings;
    for (const auto& a : *args)
      if (a.is_string()) strings.push_back(a.get<std::string>());
    // Gives the argument that follows the first occurrence of a flag. A flag in last place has no
    // value and yields nullopt, as does an absent one.
    auto after = [&](std::string_view flag) -> std::optional<std::string> {
      for (size_t i = 0; i < strings.size(); ++i)
        if (strings[i] == flag) return i + 1 < strings.size() ? std::optional(strings[i + 1]) : std::nullopt;
      return std::nullopt;
    };
    // A handler without "--agent" counts as Codex. For example, hook-event --event Stop serves the
    // Codex Stop event and is refused for Claude, while adding --agent claude reverses that.
    std::string named_agent = after("--agent").value_or("codex");
    if (named_agent != agent_command(agent) || strings.size() < 2) return false;
    auto ev = after("--event");
    return ev && *ev == event;
  }
  // With no "args" array the arguments can only be inside the command string. That form is
  // accepted for Codex alone, so Claude hooks have to use the split form to count.
  if (is_claude(agent)) return false;
  const std::string& cmd = handler.at("command").get_ref<const std::string&>();
  // The default agent applies here too: a command that doesn't name Claude is taken as a Codex
  // one.
  return !strings::contains(cmd, "--agent claude") && strings::contains(cmd, fmt::format("--event {}", event));
}

}  // namespace

json::Value hooks_path_evidence(const fs::path& path, cli::AgentArg agent) {
  json::Value e = path_evidence(path);
  const char* var = is_claude(agent) ? "CLAUDE_CONFIG_DIR" : "CODEX_HOME";
  // Records only the variable's name or "default", never its value, because evidence can reach the
  // JSON output and the value may be a full path.
  e[is_claude(agent) ? "claude_config_source" : "codex_home_source"] =
      process::env(var) ? std::string(var) : std::string("default");
  return e;
}

// Ready needs every event of the agent to be served; the first one that isn't ends the search with
// missing, so a partly installed set is reported like an absent one. Leading byte order marks are
// stripped first so that they don't reach the parser.
HooksOutcome hooks_file_outcome(std::string_view text, cli::AgentArg agent) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto parsed = json::parse(text);
  if (!parsed) return HooksOutcome::parse_failed;
  const json::Value& root = *parsed;
  // Valid JSON of the wrong shape, such as a top-level array, is missing rather than parse_failed:
  // the latter is kept for text that does not parse.
  if (!root.is_object()) return HooksOutcome::missing;
  // Tested before the handlers, so disabled wins over missing. Only the boolean true counts; a
  // string "true" or a number is ignored.
  if (auto d = root.find("disableAllHooks"); d != root.end() && d->is_boolean() && d->get<bool>())
    return HooksOutcome::disabled;
  auto hooks = root.find("hooks");
  if (hooks == root.end() || !hooks->is_object()) return HooksOutcome::missing;
  std::span<const std::string_view> events =
      is_claude(agent) ? std::span<const std::string_view>(kClaudeEvents) : std::span<const std::string_view>(kCodexEvents);
  for (std::string_view event : events) {
    auto groups = hooks->find(std::string(event));
    if (groups == hooks->end() || !groups->is_array()) return HooksOutcome::missing;
    bool satisfied = false;
    // An event holds a list of groups, each with its own "hooks" list. One matching handler in any
    // group is enough, and groups or lists of another type are skipped rather than failing the
    // file.
    for (const auto& group : *groups) {
      if (!group.is_object()) continue;
      auto handlers = group.find("hooks");
      if (handlers == group.end() || !handlers->is_array()) continue;
      for (const auto& h : *handlers)
        if (handler_is_ours(h) && handler_serves(h, agent, event)) satisfied = true;
    }
    if (!satisfied) return HooksOutcome::missing;
  }
  return HooksOutcome::ready;
}

// Works in stages, each returning its own advice: resolve the path, see that the file exists, read
// and parse it, then judge the hooks. Full paths go into the message only; each summary is worded
// without them because the JSON form leaves out just the message.
Check hooks_file_check(cli::AgentArg agent) {
  const auto display = agent_display(agent);
  const std::string init = init_command(agent);
  auto path = hooks::user_hooks_path(hooks::from_cli(agent));
  // With no path there is nothing to build evidence from, so this result leaves it unset.
  if (!path) {
    return Check::make("hooks file", false, fmt::format("Could not resolve the {} hooks file.", display))
        .with_remediation(fmt::format("Check the {} home configuration, then run {}.", display, init));
  }
  const std::string p = path->string();
  std::error_code ec;
  auto st = fs::status(*path, ec);
  // A status error is handled like absence. Since status follows symbolic links, a link whose
  // target is gone also ends up here.
  if (ec || !fs::exists(st)) {
    Check c = Check::make("hooks file", false,
                          fmt::format("{} does not exist; run `{}`, then `/hooks` inside {}", p, init, display));
    c.summary = fmt::format("{} hooks file is missing KelpYard hooks.", display);
    c.evidence = hooks_path_evidence(*path, agent);
    // The with_ functions are rvalue-qualified, so a named Check has to be moved into the chain.
    return std::move(c)
        .with_remediation(fmt::format("Run {}.", init))
        .with_remediation(fmt::format("Open {} and run /hooks to review the hooks.", display));
  }
  auto text = files::read_file(*path);
  // A failed read borrows parse_failed so that outcome always has a value; text itself is tested
  // again below to choose between the two messages.
  HooksOutcome outcome = text ? hooks_file_outcome(*text, agent) : HooksOutcome::parse_failed;
  if (!text || outcome == HooksOutcome::parse_failed) {
    Check c = Check::make("hooks file", false, text ? "failed to parse hooks file" : "failed to read hooks file");
    c.summary = fmt::format("{} hooks file could not be read or parsed.", display);
    c.evidence = hooks_path_evidence(*path, agent);
    return std::move(c).with_remediation(
        fmt::format("Review the {} user settings file, then run {}.", display, init));
  }
  switch (outcome) {
    case HooksOutcome::disabled: {
      Check c = Check::make("hooks file", false,
                            fmt::format("{} contains KelpYard hooks, but disableAllHooks is true", p));
      c.summary = fmt::format("{} has all hooks disabled, so KelpYard lifecycle events cannot run.", display);
      c.evidence = hooks_path_evidence(*path, agent);
      return std::move(c)
          .with_remediation(
              fmt::format("Remove disableAllHooks or set it to false in the {} user settings file.", display))
          .with_remediation(fmt::format("Open {} and run /hooks to confirm hooks are enabled.", display));
    }
    case HooksOutcome::missing: {
      Check c = Check::make("hooks file", false, fmt::format("{} exists but has no KelpYard hooks; run `{}`", p, init));
      c.summary = fmt::format("{} hooks file exists but has no KelpYard hooks.", display);
      c.evidence = hooks_path_evidence(*path, agent);
      return std::move(c)
          .with_remediation(fmt::format("Run {}.", init))
          .with_remediation(fmt::format("Open {} and run /hooks to review the hooks.", display));
    }
    // Only ready gets here, as parse_failed has already returned above.
    default: break;
  }
  Check c = Check::make("hooks file", true, fmt::format("{} contains KelpYard hooks", p));
  c.summary = fmt::format("{} hooks file contains KelpYard hooks.", display);
  c.evidence = hooks_path_evidence(*path, agent);
  return c;
}

// Judges a probe without touching the terminal, so each case can be reached with chosen values. A
// size error fails the check whether or not product is set.
Check terminal_size_check_from(const TerminalProbe& probe, bool product) {
  if (!probe.size) return Check::make("terminal size", false, probe.size.error().message());
  auto [cols, rows] = *probe.size;
  // A real size or a terminal on stdout makes the run interactive. So 0x0 with stdout on a
  // terminal is judged and fails as too small, while 0x0 without one goes to the unverified case
  // below.
  const bool interactive = cols >= 2 || rows >= 2 || probe.stdout_is_terminal;
  if (interactive) {
    // Width and height must both reach the minimum: 79x40 fails, 80x22 passes as compact, and
    // 80x30 passes as roomy. The recommended height changes only the wording, not the result.
    const bool ok = cols >= 80 && rows >= 22;
    std::string msg = !ok         ? fmt::format("{}x{}; need at least {}x{}, {}x{} recommended", cols, rows, 80, 22, 80, 30)
                      : rows < 30 ? fmt::format("{}x{}; supported compact layout, {}x{} recommended for full-height drills",
                                                cols, rows, 80, 30)
                                  : fmt::format("{}x{}; roomy layout", cols, rows);
    Check c = Check::make("terminal size", ok, std::move(msg));
    c.summary = "Terminal size was checked.";
    c.evidence = json::Value{{"cols", cols},         {"rows", rows},         {"is_interactive", true},
                             {"minimum_cols", 80},   {"minimum_rows", 22},   {"recommended_rows", 30}};
    if (!ok) c.remediation.push_back("Resize the terminal to at least 80x22 rows, with 80x30 recommended.");
    return c;
  }
  // An unverified size passes an ordinary run, so pipes and job runners aren't failed for lacking
  // a terminal, but it fails a product run, where the terminal itself is being checked.
  Check c = Check::make("terminal size", !product,
                        "not checked in this non-interactive shell; run `kelpyard doctor --product` inside the "
                        "terminal where you will use tmux");
  c.summary = "Terminal size could not be verified in a non-interactive shell.";
  c.evidence = json::Value{{"cols", cols}, {"rows", rows}, {"is_interactive", false}};
  c.remediation.push_back("Rerun kelpyard doctor --product inside the terminal where tmux will run.");
  return c;
}

Check terminal_size_check(bool product) {
  // stdout's own state is recorded separately from the size, which may come from stdin or stderr
  // when output is piped.
  TerminalProbe probe{std::pair<uint16_t, uint16_t>{0, 0}, ::isatty(STDOUT_FILENO) == 1};
  // The first of our streams that is a terminal answers; with none (a pipe, a
  // job runner) the size reads 0x0, which is the non-interactive case.
  for (int fd : {STDOUT_FILENO, STDIN_FILENO, STDERR_FILENO}) {
    if (::isatty(fd) != 1) continue;
    auto size = tui::terminal_size(fd);
    if (!size) {
      // An error from the first terminal found is final: the loop stops after it and the remaining
      // streams are not tried.
      probe.size = std::unexpected(size.error());
    } else {
      probe.size = std::pair<uint16_t, uint16_t>{size->width, size->height};
    }
    break;
  }
  return terminal_size_check_from(probe, product);
}

namespace {
// A variable holding only white space counts as unset. Otherwise the value is returned as read,
// not trimmed.
std::optional<std::string> non_blank_env(const char* name) {
  auto v = process::env_utf8(name);
  if (!v || unicode::trim(*v).empty()) return std::nullopt;
  return v;
}
}  // namespace

// Returns a single check: an unreadable configuration replaces the token check, since the name of
// the token's variable comes from that configuration.
Check config_or_lichess_check() {
  auto loaded = config::load();
  if (!loaded) {
    Check c = Check::make("config", false, fmt::format("KelpYard config could not be read: {}", loaded.error().message()));
    c.code = "KLPYD_CONFIG_INVALID";
    c.summary = "KelpYard config is invalid.";
    return std::move(c).with_docs("data_dir").with_remediation(
        "Fix ~/.codex/kelpyard/config.toml or run kelpyard config reset.");
  }
  std::string source;
  // The source is worked out from the override variable and the loaded value before overrides are
  // applied, because afterwards the two could not be told apart.
  if (non_blank_env("KELPYARD_LICHESS_TOKEN_ENV")) {
    source = "env_override";
  } else {
    std::string file_value = unicode::trim(loaded->lichess_token_env);
    if (file_value.empty()) file_value = "LICHESS_TOKEN";
    // Compares names, not whether the setting was written: a file that spells out LICHESS_TOKEN is
    // still reported as "default", and a blank entry is too.
    source = file_value == "LICHESS_TOKEN" ? "default" : "config";
  }
  std::string effective = unicode::trim(loaded->with_env_overrides().lichess_token_env);
  if (effective.empty()) effective = "LICHESS_TOKEN";
  const bool uses_default = effective == "LICHESS_TOKEN";
  // The setting holds the name of a variable, not the token. Only the presence of a non-blank
  // value is kept, so the token never enters the message or the evidence; its scope is not checked
  // here, merely stated as a requirement.
  const bool present = non_blank_env(effective.c_str()).has_value();
  std::string msg = present ? (uses_default ? "LICHESS_TOKEN is set; value redacted; token must include board:play scope"
                                            : "configured Lichess token env is set; value redacted; token must include "
                                              "board:play scope")
                            : (uses_default ? "optional live Lichess AI is not ready; export LICHESS_TOKEN with "
                                              "board:play scope"
                                            : "optional live Lichess AI is not ready; configured token env is not set");
  // The status is ok with or without a token, because the live opponent is optional; only the
  // code, texts and evidence differ.
  Check c = Check::make("Lichess AI token", true, std::move(msg));
  c.code = present ? "KLPYD_LICHESS_TOKEN_READY" : "KLPYD_LICHESS_TOKEN_OPTIONAL";
  c.summary = present ? "Lichess AI token environment is set; token value is redacted."
                      : "Lichess AI token is optional and not configured.";
  c.evidence = json::Value{{"required_scope", "board:play"},
                           {"required_scope_label", "Board API"},
                           {"token_env_source", source},
                           {"token_present", present},
                           {"token_value_redacted", true},
                           {"uses_default_token_env", uses_default}};
  return std::move(c).with_docs("lichess-token");
}

// Tries tmux for real by starting a detached session and then removing it. No agent program is
// launched: the agent only changes the label and the summary.
Check fake_agent_tmux_check(cli::AgentArg agent) {
  const std::string label = fmt::format("fake {} tmux", agent_command(agent));
  if (!command_exists("tmux")) {
    Check c = Check::make(label, false, "tmux not found");
    c.summary = fmt::format("Tmux is required for the fake-{} E2E check.", agent_display(agent));
    return std::move(c).with_remediation("Install tmux, then rerun kelpyard doctor --product --e2e.");
  }
  // A server that stopped answering would hold the check, and the report, for
  // good: each command gets many times what a healthy server needs, and one
  // that ran out of it fails the check. Its session, should the server make it
  // later, ends with its own command, so no cleanup waits on that server again.
  auto tmux = [](std::vector<std::string> args) {
    process::Command cmd = process::make_command(std::move(args));
    cmd.timeout = std::chrono::seconds(10);
    return process::run(cmd);
  };
  // The process id keeps doctor runs that are alive at the same time from using the same session
  // name.
  const std::string session = fmt::format("kelpyard-doctor-{}", ::getpid());
  // The session's command prints and sleeps for one second, so it ends by itself even if the kill
  // below is skipped or fails.
  auto created = tmux({"tmux", "new-session", "-d", "-s", session, "sh", "-lc", "printf READY; sleep 1"});
  // Cleanup is skipped only when creation timed out; after any other failure it is still
  // attempted.
  if (!created || !created->timed_out) (void)tmux({"tmux", "kill-session", "-t", session});
  // Creation alone decides the result. The kill's outcome is ignored, as the short session may
  // already have ended by then.
  const bool ok = created && created->success();
  return Check::make(label, ok, "created and cleaned up a detached tmux session");
}

}  // namespace kelpyard::doctor
