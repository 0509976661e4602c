/*
 * Takes a start from probing to launching. run() loads the configuration, probes both agents,
 * checks tmux, and lets decide() sort the agents into ready and installed ones. A ready agent is
 * launched without a question. Otherwise prompts go out through write_flush, answers come back
 * through read_line, and choose_agent and consent_given interpret them. Hooks are installed only
 * after consent and before the launch, and each failure returns early so that the later steps do
 * not run.
 */
#include "setup/first_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/core.h>

#include "base/process.h"
#include "base/unicode.h"
#include "base/strings.h"
#include "core/config.h"
#include "hooks/hooks.h"
#include "tmux/tmux.h"
#include "tmux/launch.h"
#include "core/telemetry.h"

namespace kelpyard::first_run {

namespace {

constexpr std::string_view kTmuxNeeded =
    "The agent-aware KelpYard loop needs tmux 3.2 or newer. Install tmux, then run `kelpyard` again. Standalone "
    "drills remain available with `kelpyard pane`.";
constexpr std::string_view kNoAgent =
    "No supported coding agent was found on PATH. Install Codex or Claude Code, then run `kelpyard` again. "
    "Standalone drills remain available with `kelpyard pane`.";
constexpr std::string_view kNeedsConsent =
    "KelpYard needs explicit consent before installing lifecycle hooks. Run `kelpyard init codex` or `kelpyard init "
    "claude`, review the changes, then run `kelpyard` again.";
constexpr std::string_view kCanceled =
    "Setup canceled. Nothing was changed. Use `kelpyard pane` for standalone drills or rerun `kelpyard` when ready.";

Error os_error(int err) { return Error(fmt::format("{} (os error {})", std::strerror(err), err)); }

// One line without its line end; none at end of input.
Result<std::optional<std::string>> read_line(std::FILE* in) {
  std::string line;
  // Cleared so that a value left by an earlier call is not reported as the cause of this failure.
  // EIO stands in when the stream fails without setting one.
  errno = 0;
  for (;;) {
    int c = std::fgetc(in);
    if (c == EOF) {
      // fgetc returns EOF both for a read error and for the end of input; only ferror tells them
      // apart.
      if (std::ferror(in)) return fail(os_error(errno ? errno : EIO));
      // End of input with nothing read gives no value, while an empty line gives an empty string.
      // A last line without a newline, such as "y" and then the end, is still returned as "y".
      if (line.empty()) return std::optional<std::string>();
      break;
    }
    if (c == '\n') break;
    line += static_cast<char>(c);
  }
  return std::optional<std::string>(std::move(line));
}

// First-run texts name the project folder and paths: filtered for the terminal.
Status write_flush(std::FILE* out, std::string_view raw, std::string_view error) {
  const std::string text = strings::terminal_safe(raw);
  errno = 0;
  bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // Prompts end without a newline, so a line-buffered stream could hold them back while the
  // program already waits for the answer. The flush also brings out write errors that buffering
  // had hidden.
  if (std::fflush(out) != 0 || !ok) return fail(os_error(errno ? errno : EIO).context(std::string(error)));
  return {};
}

// For messages that need no answer: unlike write_flush it ignores output errors, so a lost notice
// does not stop the setup.
void say(std::FILE* out, std::string_view raw) {
  const std::string text = strings::terminal_safe(raw);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace

std::string_view display_name(cli::AgentArg agent) {
  return agent == cli::AgentArg::Codex ? "Codex" : "Claude Code";
}

// The launcher looks the agent up by the same rule, so an agent found here
// can also be launched.
bool command_on_path(std::string_view name) { return process::program_on_search_path(name); }

Result<std::vector<AgentReadiness>> probe_readiness() {
  std::vector<AgentReadiness> out;
  // This order is carried through decide() into the menu numbers and the fallback choice, so Codex
  // comes first when both qualify.
  for (auto agent : {cli::AgentArg::Codex, cli::AgentArg::Claude}) {
    AgentReadiness r;
    r.agent = agent;
    r.on_path = command_on_path(agent == cli::AgentArg::Codex ? "codex" : "claude");
    // Hooks are looked at only for an agent on PATH; otherwise hooks_ready stays false. An error
    // here ends the whole probe, even if the other agent is ready.
    if (r.on_path) r.hooks_ready = KY_TRY(hooks::agent_hooks_ready(agent));
    out.push_back(r);
  }
  return out;
}

// Every ready agent is also in the installed list, and both lists keep the input order. With Codex
// lacking hooks and Claude complete, installed holds both and ready holds only Claude.
Decision decide(std::span<const AgentReadiness> readiness) {
  Decision d;
  for (const auto& r : readiness) {
    if (r.on_path && r.hooks_ready) d.ready.push_back(r.agent);
    if (r.on_path) d.installed.push_back(r.agent);
  }
  return d;
}

Result<cli::AgentArg> choose_agent(std::string_view answer, std::span<const cli::AgentArg> agents) {
  std::string text = unicode::trim(answer);
  auto bad = [&] { return failf("choose a number from 1 to {}", agents.size()); };
  // A blank answer takes the first agent, which is the "[1]" shown in the prompt.
  if (text.empty()) {
    if (agents.empty()) return bad();
    return agents.front();
  }
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return bad();
  uint64_t k = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return bad();
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because a wrapped product could land back inside the list. With k
    // at 1844674407370955161, a further 5 still fits exactly and a 6 is refused.
    if (k > (std::numeric_limits<uint64_t>::max() - d) / 10) return bad();
    k = k * 10 + d;
  }
  // Zero must be refused before the subtraction below. With two agents "2" and "+2" give the
  // second one, while "0" and "3" fail.
  if (k < 1 || k > agents.size()) return bad();
  return agents[k - 1];
}

bool consent_given(std::string_view answer) {
  std::string a = unicode::ascii_lower(unicode::trim(answer));
  return a == "y" || a == "yes";
}

Status launch(cli::AgentArg agent) {
  // Usually claimed already by the hook installation; a failed record never
  // stops the launch.
  auto cfg = config::load();
  // An unreadable configuration gives way to the defaults here, whereas run() stops on one before
  // it probes anything.
  config::KelpyardConfig effective = cfg ? *cfg : config::KelpyardConfig::defaults();
  effective = effective.with_env_overrides();
  (void)telemetry::record_milestone_once_for_config(
      effective, "setup_ready",
      telemetry::properties({{"agent", std::string(agent == cli::AgentArg::Codex ? "codex" : "claude")}}));
  if (agent == cli::AgentArg::Codex) return tmux::run_codex(cli::CodexArgs{});
  return tmux::run_claude(cli::ClaudeArgs{});
}

Status run(const Io& io) {
  auto cfg = KY_TRY(config::load());
  std::optional<cli::AgentArg> configured = cfg.default_agent;
  auto readiness = KY_TRY(probe_readiness());
  auto version = tmux::installed_tmux_version();
  // Pairs compare the major number first: 3.1 and 2.9 fail, 3.2 and 4.0 pass. No version at all
  // counts as too old.
  if (!version || std::pair(version->first, version->second) < std::pair<uint32_t, uint32_t>(3, 2))
    return fail(std::string(kTmuxNeeded));
  auto start = [&](cli::AgentArg a) { return io.launch ? io.launch(a) : launch(a); };

  Decision d = decide(readiness);
  if (configured && strings::list_contains(d.ready, *configured)) return start(*configured);
  // A ready agent wins over a configured one that lacks hooks: with Claude as the default but only
  // Codex ready, Codex starts without a prompt.
  if (!d.ready.empty()) return start(d.ready.front());
  if (d.installed.empty()) return fail(std::string(kNoAgent));
  // From here on an answer is needed, so without a terminal the run ends before it prints or
  // installs anything.
  if (!io.interactive) return fail(std::string(kNeedsConsent));

  say(io.out,
      "KelpYard first run\nThe agent-aware loop needs passive lifecycle hooks.\nHooks record only an event name and "
      "timestamp\u2014never prompts, code, or tool output.\n");
  cli::AgentArg chosen;
  if (configured && strings::list_contains(d.installed, *configured)) {
    chosen = *configured;
  } else if (d.installed.size() == 1) {
    chosen = d.installed.front();
  } else {
    std::string prompt = "Choose the coding agent KelpYard should launch by default:\n";
    for (size_t i = 0; i < d.installed.size(); ++i)
      prompt += fmt::format("  {}. {}\n", i + 1, display_name(d.installed[i]));
    prompt += "Agent [1]: ";
    KY_TRY_VOID(write_flush(io.out, prompt, "failed to flush agent prompt"));
    auto line = KY_TRY_CTX(read_line(io.in), "failed to read agent choice");
    // End of input counts as a blank answer and picks the first agent. That alone installs
    // nothing, since the consent question still follows and end of input there cancels.
    chosen = KY_TRY(choose_agent(line.value_or(""), d.installed));
  }
  KY_TRY_VOID(write_flush(io.out, fmt::format("Install KelpYard hooks for {}? [y/N] ", display_name(chosen)),
                          "failed to flush setup prompt"));
  auto answer = KY_TRY_CTX(read_line(io.in), "failed to read setup consent");
  if (!answer || !consent_given(*answer)) return fail(std::string(kCanceled));
  KY_TRY_VOID(hooks::install_agent(chosen, false, io.allow_dev_path));
  say(io.out, fmt::format("Launching {} for this project. Use /hooks in the agent to review the installed definitions.\n",
                          display_name(chosen)));
  return start(chosen);
}

Status run() {
  Io io;
  // Both ends must be terminals: with either one piped, the user could not both see the question
  // and answer it.
  io.interactive = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
  return run(io);
}

}  // namespace kelpyard::first_run
