/*
 * Classifies a pane by its current command and lists the hook events of each agent. pane_role
 * tests for the sidecar's own name first, then hands the command and the stored launch command to
 * command_matches_launch_program, which splits the launch text into words, picks the program word
 * and reduces it to a name. The matching compares text alone and does not look at the file system.
 */
#include "core/agent.h"

#include <filesystem>

#include "base/unicode.h"

namespace kelpyard::agent {

namespace {

// Words separated by runs of Unicode white space.
std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> words;
  std::string cur;
  std::u32string cps = unicode::decode(text);
  for (char32_t cp : cps) {
    if (unicode::is_white_space(cp)) {
      if (!cur.empty()) words.push_back(std::move(cur));
      // A moved-from string has unspecified content; the clear makes the next word start empty.
      cur.clear();
    } else {
      cur += unicode::encode(cp);
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

// The last path component as the platform's path rules give it: empty and
// "." components are not names ("a/./" names a); a path ending in ".." or
// made of "/" or "." alone has none, and then the whole word stands.
std::string program_name(const std::string& word) {
  std::string_view last;
  size_t pos = 0;
  while (pos <= word.size()) {
    size_t slash = word.find('/', pos);
    std::string_view part = std::string_view(word).substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  // "a/.." comes back whole, while "/opt/../bin/codex" gives "codex".
  if (last.empty() || last == "..") return word;
  return std::string(last);
}

}  // namespace

bool command_matches_launch_program(std::string_view command, std::string_view launch_command) {
  std::vector<std::string> words = split_white_space(launch_command);
  const std::string* program = nullptr;
  for (const auto& w : words) {
    // "FOO=1 /opt/bin/codex --x" skips FOO=1 and picks "/opt/bin/codex". A launch text without
    // such a word matches no command.
    if (w.find('=') == std::string::npos) {
      program = &w;
      break;
    }
  }
  if (!program) return false;
  std::string name = program_name(*program);
  if (command == name || command == *program) return true;
  // The strict size test keeps the index below from wrapping under zero, and the slash test keeps
  // "mycodex" from matching "codex".
  return command.size() > name.size() && command.ends_with(name) &&
         command[command.size() - name.size() - 1] == '/';
}

PaneRole AgentAdapter::pane_role(std::string_view current_command) const {
  constexpr std::string_view kSelf = "kelpyard";
  if (current_command == kSelf || (current_command.size() > kSelf.size() && current_command.ends_with("/kelpyard")))
    return PaneRole::Sidecar;
  if (command_matches_launch_program(current_command, launch_command_)) return PaneRole::Agent;
  return PaneRole::Other;
}

std::vector<std::string> CodexAdapter::lifecycle_events() const {
  return {"UserPromptSubmit", "PreToolUse", "PostToolUse", "PermissionRequest", "Stop"};
}

std::vector<std::string> ClaudeAdapter::lifecycle_events() const {
  return {"UserPromptSubmit",  "PreToolUse",       "PostToolUse", "PostToolUseFailure", "PermissionRequest",
          "PermissionDenied", "Stop",             "StopFailure", "SessionEnd"};
}

}  // namespace kelpyard::agent
