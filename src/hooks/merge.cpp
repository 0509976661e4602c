/*
 * Edits a parsed settings document in memory: it recognises the program's handlers, takes them
 * out, and appends new ones for each lifecycle event. Nothing here touches the disk; callers read
 * the document first and write it back afterwards. Removal, counting and the readiness check share
 * one test, handler_is_kelpyard, so whatever installed_group builds must stay recognisable to it,
 * or old handlers would pile up. An install runs removal before the merge, because the merge
 * doesn't look for handlers already there.
 */
#include "hooks/merge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/time.h"
#include "base/unicode.h"
#include "core/config.h"
#include "core/storage.h"
#include "core/telemetry.h"
#include "hooks/detail.h"
#include "hooks/event_file.h"
#include "hooks/install.h"
#include "hooks/rewrite.h"

namespace kelpyard::hooks {

using unicode::ascii_lower;

// Only the executable is quoted, so a path with spaces stays one shell word; the event goes in as
// it is and must be a plain word.
std::string hook_command(std::string_view exe, std::string_view event) {
  return fmt::format("{} hook-event --event {}", process::shell_quote(exe), event);
}

// An event outside the chain keeps the general wording, so a newly added lifecycle event still
// gets a message.
std::string status_message(Agent agent, std::string_view event) {
  std::string_view what = "changed state";
  if (event == "UserPromptSubmit") what = "is working";
  else if (event == "PreToolUse") what = "is using a tool";
  else if (event == "PostToolUse") what = "finished a tool";
  else if (event == "PostToolUseFailure") what = "finished a failed tool";
  else if (event == "PermissionRequest") what = "needs approval";
  else if (event == "PermissionDenied") what = "resumed after a denied tool";
  else if (event == "Stop") what = "stopped";
  else if (event == "StopFailure") what = "stopped after an API error";
  else if (event == "SessionEnd") what = "ended the session";
  return fmt::format("KelpYard noticed {} {}", agent_word(agent), what);
}

bool handler_is_kelpyard(const json::Value& handler) {
  if (!handler.is_object()) return false;
  auto it = handler.find("command");
  if (it == handler.end() || !it->is_string()) return false;
  const std::string& command = it->get_ref<const std::string&>();

  // A shell command line that runs the recorder, however it is quoted.
  std::string unquoted;
  // Dropping both kinds of quote joins path and argument again: '/opt/my apps/kelpyard' hook-event
  // --event Stop becomes /opt/my apps/kelpyard hook-event --event stop once lowercased, which
  // holds the searched text.
  for (char c : command)
    if (c != '\'' && c != '"') unquoted += c;
  unquoted = ascii_lower(unquoted);
  if (unquoted.find("kelpyard hook-event") != std::string::npos ||
      unquoted.find("mossgrove hook-event") != std::string::npos)
    return true;

  // A program with an argument list that runs the recorder.
  std::string program = ascii_lower(command);
  // With one kind of separator, C:\Tools\KelpYard.exe becomes c:/tools/kelpyard.exe and passes the
  // same check as a Unix path.
  for (char& c : program)
    if (c == '\\') c = '/';
  bool names_us = false;
  for (std::string_view name : {"kelpyard", "mossgrove", "kelpyard.exe", "mossgrove.exe"}) {
    // The name must be the whole command or its whole last path component. For /usr/bin/kelpyard
    // the index is 17 - 8 - 1 = 8, a slash; /usr/bin/mykelpyard has a letter there and is not
    // ours.
    if (program == name || (program.ends_with(name) && program.size() > name.size() &&
                            program[program.size() - name.size() - 1] == '/'))
      names_us = true;
  }
  if (!names_us) return false;
  auto args = handler.find("args");
  if (args == handler.end() || !args->is_array() || args->empty()) return false;
  // Both arguments must be present, in whatever order, so a user's own handler that runs the
  // program for something else is kept.
  bool hook_event = false, event_flag = false;
  for (const auto& a : *args) {
    if (!a.is_string()) continue;
    const auto& s = a.get_ref<const std::string&>();
    hook_event = hook_event || s == "hook-event";
    event_flag = event_flag || s == "--event";
  }
  return hook_event && event_flag;
}

namespace {

json::Value installed_group(std::string_view exe, Agent agent, std::string_view event) {
  json::Value handler = json::Value::object();
  handler["type"] = "command";
  handler["statusMessage"] = status_message(agent, event);
  json::Value group = json::Value::object();
  if (agent == Agent::codex) {
    handler["command"] = hook_command(exe, event);
    group["matcher"] = "*";
  } else {
    // The program and its arguments are separate values here, so the path is stored without shell
    // quoting.
    handler["command"] = std::string(exe);
    handler["args"] = json::Value::array({"hook-event", "--agent", "claude", "--event", std::string(event)});
    handler["timeout"] = 5;
  }
  group["hooks"] = json::Value::array({std::move(handler)});
  return group;
}

}  // namespace

Status merge_kelpyard_hooks(json::Value& root, std::string_view exe, Agent agent) {
  if (!root.is_object()) return fail("hooks file root must be a JSON object");
  if (!root.contains("hooks")) root["hooks"] = json::Value::object();
  json::Value& hooks = root["hooks"];
  if (!hooks.is_object()) return fail("hooks field must be a JSON object");
  for (auto event : lifecycle_events(agent)) {
    std::string key(event);
    if (!hooks.contains(key)) hooks[key] = json::Value::array();
    json::Value& groups = hooks[key];
    // A value of another type is the user's data, so the merge stops instead of replacing it.
    if (!groups.is_array()) return failf("hook event {} must be an array", event);
    groups.push_back(installed_group(exe, agent, event));
  }
  return {};
}

void remove_kelpyard_hooks(json::Value& root) {
  if (!root.is_object()) return;
  auto hooks_it = root.find("hooks");
  if (hooks_it == root.end() || !hooks_it->is_object()) return;
  json::Value& hooks = *hooks_it;
  for (auto& [event, groups] : hooks.items()) {
    if (!groups.is_array()) continue;
    json::Value kept_groups = json::Value::array();
    for (auto& group : groups) {
      // Groups of an unexpected shape are carried over whole, since no handler in them can be
      // recognised.
      bool has_list = group.is_object() && group.contains("hooks") && group["hooks"].is_array();
      if (!has_list) {
        kept_groups.push_back(std::move(group));
        continue;
      }
      json::Value kept = json::Value::array();
      for (auto& handler : group["hooks"])
        if (!handler_is_kelpyard(handler)) kept.push_back(std::move(handler));
      // A group is dropped once no handler remains, which includes one whose list was empty
      // before; a group that also holds a user's handler keeps it along with its other members,
      // such as the matcher.
      if (kept.empty()) continue;
      group["hooks"] = std::move(kept);
      kept_groups.push_back(std::move(group));
    }
    groups = std::move(kept_groups);
  }
  // Erasing needs its own pass, because it would upset the loop above while that walks the same
  // object. The "hooks" object itself stays, even when empty.
  for (auto it = hooks.begin(); it != hooks.end();) {
    if (it->is_array() && it->empty()) it = hooks.erase(it);
    else ++it;
  }
}

// Counts handlers, not groups, and must run before removal, after which it would give 0.
size_t count_kelpyard_handlers(const json::Value& root) {
  if (!root.is_object()) return 0;
  auto hooks = root.find("hooks");
  if (hooks == root.end() || !hooks->is_object()) return 0;
  size_t n = 0;
  for (const auto& groups : *hooks) {
    if (!groups.is_array()) continue;
    for (const auto& group : groups) {
      if (!group.is_object()) continue;
      auto list = group.find("hooks");
      if (list == group.end() || !list->is_array()) continue;
      for (const auto& handler : *list) n += handler_is_kelpyard(handler) ? 1 : 0;
    }
  }
  return n;
}

bool hooks_disabled(const json::Value& root) {
  if (!root.is_object()) return false;
  auto it = root.find("disableAllHooks");
  return it != root.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace kelpyard::hooks
