// The tmux harness that every interactive flow shares: the sidecar's command
// line, driver-owned sessions with a fake agent pane above the sidecar, tmux
// queries, keys, mouse clicks through an attached client, and the polling waits
// on screen states and tmux values. Every operation runs tmux from an argument
// vector; the harness keeps no state between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kelpyard::e2e {

namespace fs = std::filesystem;

// The first pane of every driver-owned session: prints two lines and lives
// ten minutes, longer than any flow on a loaded machine (the flow kills it).
inline constexpr std::string_view kFakeAgentCommand = "printf 'Fake Codex READY\\nWorking...\\n'; sleep 600";

// One row of a pane listing.
struct TmuxPane {
  uint64_t index = 0;
  std::string id;               // "%12"
  std::string current_command;  // "kelpyard"
  uint16_t width = 0;
  uint16_t height = 0;
};

// A listing: the raw output as tmux printed it, and its rows in order.
struct TmuxPanes {
  std::string raw;
  std::vector<TmuxPane> panes;
};

// One input for a pane: literal characters, or a tmux key name ("Enter", "F2").
struct TmuxKeyInput {
  enum class Kind : uint8_t { literal, key };
  Kind kind = Kind::key;
  std::string text;

  static TmuxKeyInput Literal(std::string text) { return {Kind::literal, std::move(text)}; }
  static TmuxKeyInput Key(std::string name) { return {Kind::key, std::move(name)}; }
};

// The size of a driver-owned session, as tmux takes it: window columns, window
// rows, rows of the sidecar pane ("140", "44", "32").
struct PaneSize {
  std::string width;
  std::string height;
  std::string pane_rows;
};

// The geometry read for every click.
struct PaneGeometry {
  uint16_t pane_left = 0;
  uint16_t pane_top = 0;
  uint16_t window_width = 0;
  uint16_t window_height = 0;
};

using CapturePredicate = std::function<bool(const std::string&)>;

// The pacing of every polling wait: at least `min_reads` reads `interval`
// apart, and then more until `kPollPatience` has passed since the first one,
// so a state that a loaded machine draws late is still seen; only a state that
// never comes costs the whole patience.
inline constexpr std::chrono::seconds kPollPatience{20};
class Poll {
 public:
  explicit Poll(int min_reads, std::chrono::milliseconds interval = std::chrono::milliseconds(100));
  // Sleeps one interval and returns true when another read is due.
  bool again();

 private:
  int reads_ = 1;
  int min_reads_;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point start_;
};

// The shell command line tmux runs for a sidecar: the three delay and snooze
// overrides, the driver's KELPYARD_DATA_DIR when set, KELPYARD_EVENT_FILE when
// given, then the quoted executable and arguments.
std::string pane_command(const fs::path& exe, const std::vector<std::string>& args,
                         const std::optional<fs::path>& event_file);

// A detached session: the fake agent in pane 0, mouse on, the sidecar split
// below it size.pane_rows high. Returns the sidecar pane's id.
Result<std::string> create_interactive_tmux_pane(std::string_view session, std::string_view pane_command,
                                                 const PaneSize& size);
// The same with both panes started in `dir`.
Result<std::string> create_tmux_pane_in_dir(std::string_view session, std::string_view pane_command,
                                            const PaneSize& size, const fs::path& dir);
// kill-session; every failure ignored.
void kill_tmux_session(std::string_view session);

// display-message -p, trailing white space removed.
Result<std::string> tmux_display_value(std::string_view target, std::string_view format);
// show-options -wqv, surrounding white space removed (empty when unset).
Result<std::string> tmux_window_option_value(std::string_view window, std::string_view option);
Result<uint64_t> tmux_session_window_count(std::string_view session);
// The panes of the session's first window ("{session}:^").
Result<TmuxPanes> tmux_list_panes(std::string_view session);
// Parses a listing's raw text (blank lines skipped).
Result<TmuxPanes> parse_tmux_panes(std::string raw);

Status send_key(std::string_view target, const TmuxKeyInput& key);

// The pane's geometry line parsed ("tmux returned incomplete pane geometry", "invalid pane_left", ...).
Result<PaneGeometry> parse_pane_geometry(std::string_view line);
// The client cell of a 1-based pane cell: x = column + left, y = row + top - 1
// (not below 0) + row_offset, both saturating at 65535.
std::pair<uint16_t, uint16_t> click_coordinates(const PaneGeometry& g, uint16_t column, uint16_t row,
                                                uint16_t row_offset);
// One left-button press at a pane cell, through a client attached to the
// session under `script`, killed again before returning.
Status send_attached_mouse_click_with_row_offset(std::string_view session, std::string_view target,
                                                 uint16_t column, uint16_t row, uint16_t row_offset);

// The 1-based (column, row) where `needle` first appears in the capture.
std::optional<std::pair<uint16_t, uint16_t>> text_mouse_position(std::string_view capture,
                                                                 std::string_view needle);

// Captures 100 ms apart (Poll(20)) until the predicate holds; time-out:
// "timed out waiting for tmux pane state\n{last capture}".
Result<std::string> wait_for_capture(std::string_view target, const CapturePredicate& predicate);
// The same on the visible screen: "timed out waiting for visible tmux pane state\n{}".
Result<std::string> wait_for_visible_capture(std::string_view target, const CapturePredicate& predicate);
// Clicks, waits 600 ms, captures (polling as Poll(20)); when the predicate
// fails clicks once more one row lower and returns the second capture whatever
// it shows.
Result<std::string> click_until(std::string_view session, std::string_view target, uint16_t column,
                                uint16_t row, const CapturePredicate& predicate);
// Reads 100 ms apart (Poll(40)); the first value the predicate accepts, else the last one read.
Result<std::string> wait_for_tmux_value(std::string_view target, std::string_view format,
                                        const CapturePredicate& predicate);
// True once the window's layout reads `layout` again (wait_for_tmux_value): a
// return to the source window may settle its split a moment after the focus.
Result<bool> wait_for_window_layout(std::string_view window, std::string_view layout);
// Waits until "{session}:" reports "{window_id}{sep}{pane_id}" equal to expected;
// returns the last value read either way.
Result<std::string> wait_for_tmux_active_target(std::string_view session, std::string_view expected);

}  // namespace kelpyard::e2e
