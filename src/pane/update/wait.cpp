/*
 * Writes the pane's visibility and snooze state to tmux window options, and shrinks the pane and
 * moves the focus when it collapses. Replies are not checked for failure; a pane list that comes
 * back empty simply leaves the focus where it is.
 */
#include "pane/update/wait.h"

#include <string>

#include "base/unicode.h"
#include "pane/update/window_options.h"

namespace kelpyard::pane {

std::optional<std::uint64_t> snooze_until_from_option(std::optional<std::string_view> text, std::int64_t now_unix) {
  if (!text) return std::nullopt;
  auto v = parse_u64_option(*text);
  if (!v || !snooze_in_force(*v, now_unix)) return std::nullopt;
  return v;
}

void persist_visibility_override(const TmuxRunner& tmux, std::string_view pane, std::string_view value) {
  tmux({"set-window-option", "-q", "-t", std::string(pane), "@kelpyard-visibility", std::string(value)});
}

void collapse_and_focus_agent(const TmuxRunner& tmux, std::string_view pane, bool collapsed) {
  persist_visibility_override(tmux, pane, collapsed ? "collapsed" : "auto");
  tmux({"resize-pane", "-t", std::string(pane), "-y", "1"});
  // The sidecar's own window: without a target tmux lists the session's
  // current one, which is another window while the user works there.
  TmuxReply panes = tmux({"list-panes", "-t", std::string(pane), "-F", "#{pane_id}"});
  std::string text = unicode::sanitize_utf8(panes.out);
  std::string_view rest = text;
  while (!rest.empty()) {
    // A last line without a line feed is still read: find gives npos, the whole rest is taken and
    // the loop ends.
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string id = unicode::trim(line);
    // With "%3" and "%5" listed and "%3" as our pane, "%5" gets the focus.
    if (id.empty() || id == pane) continue;
    tmux({"select-pane", "-t", id});
    return;
  }
}

void persist_shown_now(const TmuxRunner& tmux, std::string_view pane) {
  persist_visibility_override(tmux, pane, "expanded");
  // Zero lies in the past, so snooze_until_from_option reads it back as no snooze.
  tmux({"set-window-option", "-q", "-t", std::string(pane), "@kelpyard-snooze-until", "0"});
}

}  // namespace kelpyard::pane
