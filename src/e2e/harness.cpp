#include "e2e/harness.h"

namespace kelpyard::e2e {
namespace {
auto not_yet() { return fail("the tmux harness is not built yet"); }
}  // namespace

std::string pane_command(const fs::path&, const std::vector<std::string>&, const std::optional<fs::path>&) { return {}; }
Result<std::string> create_interactive_tmux_pane(std::string_view, std::string_view, const PaneSize&) { return not_yet(); }
Result<std::string> create_tmux_pane_in_dir(std::string_view, std::string_view, const PaneSize&, const fs::path&) { return not_yet(); }
void kill_tmux_session(std::string_view) {}
Result<std::string> tmux_display_value(std::string_view, std::string_view) { return not_yet(); }
Result<std::string> tmux_window_option_value(std::string_view, std::string_view) { return not_yet(); }
Result<uint64_t> tmux_session_window_count(std::string_view) { return not_yet(); }
Result<TmuxPanes> tmux_list_panes(std::string_view) { return not_yet(); }
Result<TmuxPanes> parse_tmux_panes(std::string) { return not_yet(); }
Status send_key(std::string_view, const TmuxKeyInput&) { return not_yet(); }
Result<PaneGeometry> parse_pane_geometry(std::string_view) { return not_yet(); }
std::pair<uint16_t, uint16_t> click_coordinates(const PaneGeometry&, uint16_t, uint16_t, uint16_t) { return {0, 0}; }
Status send_attached_mouse_click_with_row_offset(std::string_view, std::string_view, uint16_t, uint16_t, uint16_t) { return not_yet(); }
std::optional<std::pair<uint16_t, uint16_t>> text_mouse_position(std::string_view, std::string_view) { return std::nullopt; }
Result<std::string> wait_for_capture(std::string_view, const CapturePredicate&) { return not_yet(); }
Result<std::string> wait_for_visible_capture(std::string_view, const CapturePredicate&) { return not_yet(); }
Result<std::string> click_until(std::string_view, std::string_view, uint16_t, uint16_t, const CapturePredicate&) { return not_yet(); }
Result<std::string> wait_for_tmux_value(std::string_view, std::string_view, const CapturePredicate&) { return not_yet(); }
Result<std::string> wait_for_tmux_active_target(std::string_view, std::string_view) { return not_yet(); }

}  // namespace kelpyard::e2e
