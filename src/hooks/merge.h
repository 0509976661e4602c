// The program's handlers merged into Codex "hooks.json" and Claude Code
// "settings.json", and taken out again.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fwd.h"
#include "hooks/hooks.h"

namespace kelpyard::hooks {

namespace fs = std::filesystem;

// The Codex handler's command: the quoted executable, "hook-event --event", the event.
std::string hook_command(std::string_view exe, std::string_view event);
// "KelpYard noticed {agent word} {what the event means}".
std::string status_message(Agent agent, std::string_view event);
// True for a handler this program (or its former name) installed.
bool handler_is_kelpyard(const json::Value& handler);
// Appends one group per lifecycle event after the user's groups. On error the
// document is partly merged and must not be written.
Status merge_kelpyard_hooks(json::Value& root, std::string_view exe, Agent agent);
// Removes the program's handlers, then groups and events left empty.
void remove_kelpyard_hooks(json::Value& root);
// Handlers recognised in the root's "hooks" object (0 when it isn't one).
size_t count_kelpyard_handlers(const json::Value& root);
// True exactly when "disableAllHooks" is the JSON value true.
bool hooks_disabled(const json::Value& root);

}  // namespace kelpyard::hooks
