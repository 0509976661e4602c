/*
 * Turns tmux replies and window options into pane heights and layouts, and sends the changes back
 * through the runner the caller passes in. Nothing is kept here between calls: the height memo
 * belongs to the caller, and height_step alone updates it. The options written by
 * apply_layout_commands are plain text, so the readers treat an unparsable or zero row count as
 * absent and fall back. A failed tmux query likewise yields an empty optional or a default instead
 * of an error.
 */
#include "pane/update/height.h"

#include <algorithm>
#include <fmt/core.h>

#include "base/unicode.h"
#include "pane/update/wait.h"
#include "pane/update/window_options.h"

namespace kelpyard::pane {

std::uint16_t active_rows_from(const std::optional<std::string>& option, std::uint16_t env_active_rows) {
  if (option) {
    auto rows = parse_u16_option(*option);
    if (rows && *rows != 0) return *rows;
  }
  return env_active_rows;
}

std::uint16_t cap_typing_rows(std::uint16_t rows, config::LayoutPreset layout) {
  bool roomy = layout == config::LayoutPreset::Large || layout == config::LayoutPreset::Full;
  // The cap only lowers: 12 rows become 7 in the normal layout and 10 in the large one, while 5
  // stay 5.
  return std::min<std::uint16_t>(rows, roomy ? 10 : 7);
}

std::uint16_t height_target(WaitState state, std::uint16_t active_rows, std::uint16_t idle_rows) {
  std::uint16_t target = state == WaitState::active ? active_rows : idle_rows;
  return target == 0 ? 1 : target;
}

bool height_step(const TmuxRunner& tmux, std::string_view pane, std::uint16_t target,
                 std::optional<std::uint16_t>& memo, std::optional<std::uint16_t> reported) {
  // With no reported height the memo alone is trusted, so a settled pane costs no tmux call here.
  // An empty memo never equals the target, which is why resetting it forces a resize.
  if (memo == target && (!reported || *reported == target)) return false;
  TmuxReply resized = tmux({"resize-pane", "-t", std::string(pane), "-y", fmt::format("{}", target)});
  if (!resized.ok()) return false;
  auto now = tmux_pane_height(tmux, pane);
  // A height tmux cannot report counts as applied; one it reports otherwise
  // (a window too small) is tried again later.
  if (!now || *now == target) {
    memo = target;
    return false;
  }
  // Without a memo the next call resizes again even for the same target. For example, target 10
  // with only 6 rows granted ends here.
  memo.reset();
  return true;
}

std::optional<std::uint16_t> tmux_pane_height(const TmuxRunner& tmux, std::string_view pane) {
  TmuxReply r = tmux({"display-message", "-p", "-t", std::string(pane), "#{pane_height}"});
  if (!r.ok()) return std::nullopt;
  return parse_u16_option(unicode::trim(unicode::sanitize_utf8(r.out)));
}

std::optional<std::string> tmux_window_option(const TmuxRunner& tmux, std::string_view pane,
                                              std::string_view name) {
  // With -q an unknown option is not an error and -v prints the value alone, so an unset option
  // arrives as empty text.
  TmuxReply r = tmux({"show-options", "-wqv", "-t", std::string(pane), std::string(name)});
  if (!r.ok()) return std::nullopt;
  std::string v = unicode::trim(unicode::sanitize_utf8(r.out));
  if (v.empty()) return std::nullopt;
  return v;
}

std::uint16_t full_pane_rows_for_window(const TmuxRunner& tmux, std::string_view pane) {
  TmuxReply r = tmux({"display-message", "-p", "-t", std::string(pane), "#{window_height}"});
  if (!r.ok()) return 24;
  auto h = parse_u16_option(unicode::trim(unicode::sanitize_utf8(r.out)));
  if (!h) return 24;
  // The subtraction is done in int because a small window would wrap in 16 bits: 5 rows give -4
  // and clamp to 1, 30 give 21, 40 give 31 and clamp to 24.
  int rows = std::clamp(static_cast<int>(*h) - 9, 1, 24);
  return static_cast<std::uint16_t>(rows);
}

void apply_layout_commands(const TmuxRunner& tmux, std::string_view pane, std::uint16_t rows,
                           config::LayoutPreset preset, Visibility visibility) {
  std::string p(pane);
  // A stored 0 would be ignored by active_rows_from, so the option and the resize both get at
  // least 1.
  std::string r = fmt::format("{}", rows == 0 ? 1 : rows);
  tmux({"set-window-option", "-q", "-t", p, "@kelpyard-layout", std::string(config::to_string(preset))});
  tmux({"set-window-option", "-q", "-t", p, "@kelpyard-active-rows", r});
  tmux({"set-window-option", "-q", "-t", p, "@kelpyard-visibility", std::string(visibility_option_value(visibility))});
  tmux({"set-window-option", "-q", "-t", p, "@kelpyard-snooze-until", "0"});
  tmux({"resize-pane", "-t", p, "-y", r});
  tmux({"select-pane", "-t", p});
}

LayoutChoice full_mode_entry_restore(const std::optional<std::string>& layout_option,
                                     const std::optional<std::string>& rows_option,
                                     const std::optional<std::string>& visibility_option,
                                     config::LayoutPreset current_layout, Visibility current_visibility) {
  LayoutChoice c;
  c.layout = current_layout;
  if (layout_option)
    if (auto p = config::from_str<config::LayoutPreset>(*layout_option)) c.layout = *p;
  // The layout must be settled first, since its preset height is what remains when the rows option
  // is absent, unparsable or 0.
  c.rows = config::pane_height_of(c.layout);
  if (rows_option)
    if (auto r = parse_u16_option(*rows_option); r && *r != 0) c.rows = *r;
  c.visibility = visibility_option ? visibility_from_option(*visibility_option) : current_visibility;
  return c;
}

LayoutChoice full_mode_leave_target(const std::optional<LayoutChoice>& saved, config::LayoutPreset configured) {
  if (saved) return *saved;
  LayoutChoice c;
  c.layout = configured == config::LayoutPreset::Full ? config::LayoutPreset::Normal : configured;
  c.rows = config::pane_height_of(c.layout);
  c.visibility = Visibility::automatic;
  return c;
}

}  // namespace kelpyard::pane
