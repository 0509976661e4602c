/*
 * Reads the sidecar's tmux window state in one query and turns it into typed choices for the app.
 * window_snapshot_format builds the query, parse_window_snapshot splits the reply by the same
 * field order, and adopt_window_options compares the result with the current visibility and
 * layout. Blank options become empty values, so an unset option stays distinct from a set one.
 */
#include "pane/update/window_options.h"

#include <fmt/core.h>

#include "base/strings.h"
#include "base/unicode.h"
#include "pane/update/wait.h"
#include "tmux/tmux.h"

namespace kelpyard::pane {
namespace {

std::optional<std::string> present(const std::string& field) {
  std::string t = unicode::trim(field);
  if (t.empty()) return std::nullopt;
  return t;
}

// Format and parser share this count, and the order of kFields must match the indices 0 to 8 in
// parse_window_snapshot.
constexpr size_t kSnapshotFields = 9;

// The outer optional is empty when the window sets nothing; an empty inner one stands for "manual"
// in any letter case. Other text is kept as written.
std::optional<std::optional<std::string>> adopt_key(const std::optional<std::string>& option) {
  if (!option) return std::nullopt;
  if (unicode::ascii_lower(*option) == "manual") return std::optional<std::string>{};
  return std::optional<std::string>{*option};
}

}  // namespace

std::optional<std::uint16_t> parse_u16_option(std::string_view text) {
  return strings::parse_unsigned<std::uint16_t>(text, strings::LeadingPlus::allowed);
}
std::optional<std::uint64_t> parse_u64_option(std::string_view text) {
  return strings::parse_unsigned<std::uint64_t>(text, strings::LeadingPlus::allowed);
}

std::string window_snapshot_format() {
  static constexpr std::string_view kFields[kSnapshotFields] = {
      "#{pane_id}",
      "#{@kelpyard-visibility}",
      "#{@kelpyard-layout}",
      "#{@kelpyard-control-entry}",
      "#{@kelpyard-toggle-key}",
      "#{@kelpyard-snooze-until}",
      "#{@kelpyard-active-rows}",
      "#{pane_height}",
      "#{window_panes}",
  };
  std::string out;
  for (size_t i = 0; i < kSnapshotFields; ++i) {
    if (i) out += tmux::kFieldSeparator;
    out += kFields[i];
  }
  return out;
}

std::optional<WindowSnapshot> parse_window_snapshot(std::string_view output) {
  std::string text = unicode::sanitize_utf8(output);
  std::string_view line = text;
  // display-message ends its line with one line feed.
  if (line.ends_with('\n')) line.remove_suffix(1);
  // The line feed has to go first, or the carriage return of a "\r\n" ending would not be last and
  // would stay in the final field.
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto f = tmux::parse_tmux_format_fields<kSnapshotFields>(line);
  // A blank pane id rejects the whole reply, so it is not mistaken for a window with all options
  // unset.
  if (!f || !present((*f)[0])) return std::nullopt;
  WindowSnapshot s;
  s.visibility = present((*f)[1]);
  s.layout = present((*f)[2]);
  s.control_entry = present((*f)[3]);
  s.toggle_key = present((*f)[4]);
  s.snooze_until = present((*f)[5]);
  s.active_rows = present((*f)[6]);
  // A number that does not parse leaves only its own field empty; the rest of the snapshot stays
  // usable.
  s.pane_height = parse_u16_option(unicode::trim((*f)[7]));
  s.window_panes = strings::parse_unsigned<std::uint32_t>(unicode::trim((*f)[8]), strings::LeadingPlus::allowed);
  return s;
}

std::optional<WindowSnapshot> read_window_snapshot(const TmuxRunner& tmux, std::string_view pane) {
  TmuxReply r = tmux({"display-message", "-p", "-t", std::string(pane), window_snapshot_format()});
  if (!r.ok()) return std::nullopt;
  return parse_window_snapshot(r.out);
}

AdoptedWindowOptions adopt_window_options(const std::optional<WindowSnapshot>& snap,
                                          Visibility previous_visibility, config::LayoutPreset current_layout,
                                          std::int64_t now_unix) {
  // A failed read is treated like a window without options, so no layout, key or snooze is adopted
  // from it.
  static const WindowSnapshot kUnset;
  const WindowSnapshot& s = snap ? *snap : kUnset;
  AdoptedWindowOptions a;
  a.visibility = visibility_from_option(s.visibility.value_or(""));
  // True only on the change to expanded, not on later passes that find it still expanded.
  a.manual_expand = previous_visibility != Visibility::expanded && a.visibility == Visibility::expanded;
  if (s.layout) {
    auto preset = config::from_str<config::LayoutPreset>(*s.layout);
    // An unknown name or the layout already in use leaves a.layout empty, so the same option does
    // not cause a change on each read.
    if (preset && *preset != current_layout) {
      a.layout = *preset;
      a.drop_full_mode_restore = *preset != config::LayoutPreset::Full;
    }
  }
  a.control_entry = adopt_key(s.control_entry);
  a.toggle_key = adopt_key(s.toggle_key);
  a.snooze_until = snooze_until_from_option(s.snooze_until, now_unix);
  return a;
}

std::optional<bool> agent_pane_present(const std::optional<WindowSnapshot>& snap) {
  // An unknown count gives no answer instead of false, so callers can tell it from a window where
  // our pane is alone.
  if (!snap || !snap->window_panes) return std::nullopt;
  // The target is our own pane, so the window holds it; any second pane is
  // another one.
  return *snap->window_panes > 1;
}

}  // namespace kelpyard::pane
