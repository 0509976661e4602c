/*
 * Looks up a project's agent session in tmux and prints its state as JSON or text. Data moves one
 * way: the command arguments pick an agent and a session name, tmux queries fill one
 * SessionStatus, a formatter that makes no tmux calls turns it into a string, and the last step
 * writes it out. Nothing is kept between calls. Which pane is the sidecar has to be settled before
 * the agent's pane is sought, because the agent search leaves the sidecar out.
 */
#include "tmux/status.h"

#include <cstdio>
#include <memory>

#include <fmt/core.h>

#include "core/agent.h"
#include "base/out.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "tmux/tmux.h"
#include "tmux/launch.h"

namespace kelpyard::tmux {

std::string json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out += ch;
    }
  }
  return out;
}

// Adds the quotes itself, so callers must not; an unset value gives a bare null, while an empty
// string gives "".
std::string json_option_string(const std::optional<std::string>& text) {
  return text ? fmt::format("\"{}\"", json_escape(*text)) : std::string("null");
}

std::string format_session_status(const SessionStatus& s, bool json) {
  if (json) {
    // agent_command and codex_command carry the same value, so change them together.
    return fmt::format(
        "{{\"session\":\"{}\",\"project_dir\":{},\"agent_id\":\"{}\",\"agent_name\":\"{}\",\"exists\":{},"
        "\"pane_count\":{},\"agent_command\":{},\"codex_command\":{},\"kelpyard_pane_id\":{},"
        "\"kelpyard_height\":{},\"attach_command\":\"{}\"}}",
        json_escape(s.session), json_option_string(s.project_dir), json_escape(s.agent_id), json_escape(s.agent_name),
        s.exists ? "true" : "false", s.pane_count, json_option_string(s.agent_command),
        json_option_string(s.agent_command), json_option_string(s.kelpyard_pane_id),
        s.kelpyard_height ? std::to_string(*s.kelpyard_height) : std::string("null"), json_escape(s.command));
  }
  std::string project = s.project_dir ? fmt::format("project: {}\n", *s.project_dir) : std::string();
  // A session that doesn't exist has no pane data, and here s.command holds the start command
  // instead of the attach command.
  if (!s.exists)
    return fmt::format("KelpYard session: {}\n{}status: not running\nstart: {}\n", s.session, project, s.command);
  std::string sidecar =
      s.kelpyard_pane_id
          ? fmt::format("{} ({} rows)", *s.kelpyard_pane_id,
                        s.kelpyard_height ? std::to_string(*s.kelpyard_height) : std::string("unknown"))
          : std::string("not found");
  return fmt::format("KelpYard session: {}\n{}agent: {}\nstatus: {}\npanes: {}\n{} pane: {}\nkelpyard pane: {}\nattach: {}\n",
                     s.session, project, s.agent_name, s.kelpyard_pane_id ? "healthy" : "missing KelpYard pane",
                     s.pane_count, s.agent_id, s.agent_command.value_or("unknown"), sidecar, s.command);
}

Result<SessionStatus> inspect_session_status(const cli::StatusArgs& args) {
  std::unique_ptr<agent::AgentAdapter> adapter;
  if (args.agent == cli::AgentArg::Claude) adapter = std::make_unique<agent::ClaudeAdapter>("claude");
  else adapter = std::make_unique<agent::CodexAdapter>("codex");
  SessionStatus s;
  s.agent_id = adapter->id();
  s.agent_name = adapter->display_name();
  // project_dir stays unset on this path, so the text form drops its project line and JSON shows
  // null. A name such as "my.app" is looked up as "my_app"; one the launcher's rule refuses is
  // looked up as typed.
  if (args.session) {
    // The name the launcher gives the session for this request.
    s.session = tmux_session_name(*args.session).value_or(*args.session);
  } else {
    auto dir = KY_TRY(caller_project_dir());
    s.session = KY_TRY(project_session_name(adapter->default_session(), dir));
    // json_escape passes high bytes through, so the path is made valid UTF-8 here.
    s.project_dir = unicode::sanitize_utf8(dir.native());
  }
  KY_TRY_VOID(ensure_command("tmux", "tmux is required to inspect KelpYard sessions"));
  s.exists = KY_TRY(tmux_has_session(s.session));
  if (!s.exists) {
    s.command = fmt::format("kelpyard {} --session {}", s.agent_id, shell_quote(s.session));
    return s;
  }
  // The agent's window is the session's first window, whatever base-index says.
  std::string window = agent_window_target(s.session);
  auto panes = KY_TRY(list_panes_for_target(window));
  // The sidecar is known by the pane id its window recorded (its command may be
  // reported by a first word only), else by its command.
  const PaneInfo* sidecar = nullptr;
  // A failed read, an unset option or an id that matches no listed pane all lead to the search by
  // command below.
  auto recorded = tmux_window_option(window, "@kelpyard-pane-id");
  if (recorded && !recorded->empty())
    for (const auto& p : panes)
      if (p.id == *recorded) sidecar = &p;
  if (!sidecar)
    for (const auto& p : panes)
      if (adapter->pane_role(p.current_command) == agent::PaneRole::Sidecar) {
        sidecar = &p;
        break;
      }
  // Iterates by reference because the sidecar is excluded by its address within panes.
  for (const auto& p : panes)
    if (&p != sidecar && adapter->pane_role(p.current_command) == agent::PaneRole::Agent) {
      s.agent_command = p.current_command;
      break;
    }
  // No pane's command was recognised as the agent, so the first pane other than the sidecar stands
  // in. With "sh" in pane 0 and the sidecar in pane 1, pane 0 is chosen.
  if (!s.agent_command) {
    const PaneInfo* other = nullptr;
    if (sidecar) {
      for (const auto& p : panes)
        if (p.index != sidecar->index) {
          other = &p;
          break;
        }
    } else if (!panes.empty()) {
      other = &panes.front();
    }
    if (other) {
      s.agent_command = other->current_command;
      // The launcher runs Codex under a small shell that watches for its
      // updates; tmux names that shell, not the agent it runs.
      auto start = tmux_format_value(other->id, "#{pane_start_command}");
      // If the start command can't be read or isn't the wrapper, the pane's current command stays
      // as the answer.
      if (start && is_agent_wrapper_start_command(*start))
        s.agent_command = launch_program(adapter->launch_command()).value_or(adapter->id());
    }
  }
  s.command = fmt::format("tmux attach-session -t {}", shell_quote(s.session));
  s.pane_count = panes.size();
  if (sidecar) {
    s.kelpyard_pane_id = sidecar->id;
    s.kelpyard_height = sidecar->height;
  }
  return s;
}

// A session that isn't running is still a successful result; only a failed lookup returns an
// error.
Status run_status(const cli::StatusArgs& args) {
  SessionStatus s = KY_TRY(inspect_session_status(args));
  // The text form names the project folder and session as they are: filtered
  // for the terminal (the JSON form escapes control characters itself).
  const std::string text = format_session_status(s, args.json);
  if (args.json)
    out::print_raw(text + "\n");
  else
    out::print_text(text + "\n");
  return {};
}

}  // namespace kelpyard::tmux
