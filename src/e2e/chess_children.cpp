/*
 * Watches and steers chess child windows through tmux's own listings and display values. The
 * waiting functions repeat a single read until it shows the wanted state, and most hand back the
 * last value seen when the tries run out, so the caller has to test the result. A child's end is
 * judged by a polling rule that takes its poll and pause as arguments. The remaining checks
 * compare the source window with what the caller recorded before the launch, and find a board
 * square in captured text.
 */
#include "e2e/chess_children.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/core.h>

#include "base/process.h"
#include "base/strings.h"
#include "e2e/capture.h"
#include "e2e/harness.h"
#include "e2e/predicates.h"
#include "e2e/process.h"
#include "tmux/tmux.h"

namespace kelpyard::e2e {
namespace {

void pause_100ms() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

// Clamps before narrowing, since a bare cast would turn 65536 into 0.
uint16_t saturate16(size_t v) { return static_cast<uint16_t>(std::min<size_t>(v, 65535)); }

// The first line of the text, without its line feed and a carriage return before it.
std::string_view first_line(std::string_view text) {
  // Without a line feed, find gives npos and substr takes the whole text.
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

// Asks tmux for the id and role of each window and keeps the ids whose role is "chess-child". The
// doubled braces are fmt escapes, so tmux receives "#{window_id}". A line that does not parse into
// two fields is passed over, not reported as an error.
Result<std::vector<std::string>> tmux_chess_child_windows(std::string_view session) {
  process::Command cmd = tmux_command(
      {"list-windows", "-t", std::string(session), "-F",
       fmt::format("#{{window_id}}{}#{{@kelpyard-role}}", tmux::kFieldSeparator)});
  auto out = process::run(cmd);
  if (!out) return fail(std::move(out.error()).context("failed to list chess UI selection windows"));
  if (!out->success()) return failf("tmux list-windows failed with status {}", exit_status_text(*out));
  std::vector<std::string> children;
  std::string_view text = out->out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto fields = tmux::parse_tmux_format_fields<2>(line); fields && (*fields)[1] == "chess-child")
      children.push_back((*fields)[0]);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return children;
}

Result<std::vector<std::string>> wait_for_chess_child_windows(std::string_view session, size_t expected_count) {
  std::vector<std::string> last;
  Poll poll(40);
  do {
    // Only a wrong count is tried again; a listing that fails ends the wait at once with its
    // error.
    last = KY_TRY(tmux_chess_child_windows(session));
    if (last.size() == expected_count) return last;
  } while (poll.again());
  return last;
}

bool chess_source_scope_is_clear(std::string_view scope_state) {
  auto fields = tmux::parse_tmux_format_fields<4>(scope_state);
  // Text that does not split into the four fields counts as not clear, so an unexpected reply
  // cannot pass for a cleaned-up source.
  if (!fields) return false;
  for (const std::string& field : *fields)
    if (!field.empty()) return false;
  return true;
}

Result<std::string> wait_for_chess_source_scope_clear(std::string_view source_window) {
  std::string last;
  Poll poll(40);
  do {
    last = KY_TRY(tmux_display_value(source_window, kChessSourceScopeFormat));
    if (chess_source_scope_is_clear(last)) return last;
  } while (poll.again());
  return last;
}

bool is_chess_child_id(const std::string& value) { return !value.empty() && value.front() == '@'; }

Result<std::string> wait_for_chess_child_id(std::string_view source_window) {
  return wait_for_tmux_value(source_window, "#{@kelpyard-chess-child-id}", is_chess_child_id);
}

Status terminate_chess_child_process(std::string_view child_window) {
  // This is the wrapper's own process id. It is read once and serves as the parent in every pgrep
  // below.
  const std::string pid = KY_TRY(tmux_display_value(child_window, "#{pane_pid}"));
  // The wrapper starts its program only once the launcher has finished, so
  // its child may not exist yet.
  Poll poll(20, std::chrono::milliseconds(50));
  do {
    auto out = process::run(process::make_command({"pgrep", "-P", pid}));
    if (!out) return fail(std::move(out.error()).context("failed to inspect chess child process"));
    // pgrep exits with failure when nothing matches, which here means "not yet" and leads to
    // another look; only failing to run pgrep ends the search early.
    if (out->success()) {
      std::string_view line = first_line(out->out);
      if (!line.empty()) return run_command(process::make_command({"kill", "-TERM", std::string(line)}));
    }
  } while (poll.again());
  return fail("chess pane wrapper had no running child process");
}

std::string debug_string(const tmux::ChessChildStatus& status) {
  using Kind = tmux::ChessChildStatus::Kind;
  switch (status.kind) {
    case Kind::Running: return "Running";
    case Kind::Completed: return fmt::format("Completed {{ code: {} }}", status.code);
    case Kind::Crashed: return fmt::format("Crashed {{ code: {} }}", status.code);
    case Kind::Missing: break;
  }
  return "Missing";
}

// Completed and Crashed end the loop at once, while Running only clears the miss count. For
// example, two misses, a Running and four more misses give Missing at the seventh poll, not at the
// fourth.
tmux::ChessChildStatus settle_chess_child_status(const std::function<Result<tmux::ChessChildStatus>()>& poll,
                                                 const std::function<void()>& pause) {
  using Kind = tmux::ChessChildStatus::Kind;
  tmux::ChessChildStatus last = tmux::ChessChildStatus::missing();
  int misses = 0;
  for (int attempt = 0; attempt < 40; ++attempt) {
    auto polled = poll();
    if (polled && (polled->kind == Kind::Completed || polled->kind == Kind::Crashed)) return *polled;
    if (polled && polled->kind == Kind::Running) {
      misses = 0;
      last = *polled;
    } else {
      // One failed read or a window not seen yet is not an answer; four in a row are.
      last = tmux::ChessChildStatus::missing();
      if (++misses == 4) return last;
    }
    // No pause follows the 40th poll, because nothing would be read after it.
    if (attempt + 1 < 40) pause();
  }
  return last;
}

Result<tmux::ChessChildStatus> wait_for_chess_child_terminal(const tmux::ChessChildHandle& handle) {
  const tmux::TmuxCaller caller = tmux::process_tmux_caller();
  return settle_chess_child_status([&] { return tmux::poll_chess_child(handle, caller); }, pause_100ms);
}

Status assert_chess_source_restored(std::string_view name, std::string_view session, std::string_view source_pane,
                                    std::string_view source_window, std::string_view source_layout,
                                    const tmux::ChessChildHandle& handle) {
  // The focus must be put back before the reads below, which check where it ended up.
  KY_TRY_VOID(tmux::restore_chess_child_source(handle, tmux::process_tmux_caller()));
  // The colon after the session name makes the target the session's current window and its active
  // pane, whichever they are, so a wrong focus shows up in the comparison.
  const std::string actual = KY_TRY(tmux_display_value(
      fmt::format("{}:", session), fmt::format("#{{window_id}}{}#{{pane_id}}", tmux::kFieldSeparator)));
  const std::string expected = fmt::format("{}{}{}", source_window, tmux::kFieldSeparator, source_pane);
  if (actual != expected)
    return failf("{} restored {}, expected {}", name, debug_quote(actual), debug_quote(expected));
  if (!KY_TRY(wait_for_window_layout(source_window, source_layout)))
    return failf("{} changed the source split layout", name);
  return {};
}

// Reads without retrying, so options that are still being cleared at that moment count as left
// behind; wait_for_chess_source_scope_clear is the one that waits.
Status assert_chess_source_scope_cleared(std::string_view name, std::string_view source_window) {
  const std::string state = KY_TRY(tmux_display_value(source_window, kChessSourceScopeFormat));
  if (!chess_source_scope_is_clear(state))
    return failf("{} left scoped chess source state behind: {}", name, debug_quote(state));
  return {};
}

// Finds the column from the file labels, then searches from the top again for the rank, so the
// labels may stand above or below the board. The row is counted within the given text, so it
// matches the screen only if the text starts at the screen's top row; history lines ahead of it
// would shift it.
std::optional<std::pair<uint16_t, uint16_t>> chess_square_mouse_position(std::string_view capture) {
  const std::vector<std::string> lines = capture_lines(capture);
  std::optional<uint16_t> column;
  for (std::string_view line : lines) {
    int files = 0;
    for (std::string_view token : strings::split_ascii_space(line)) {
      // Other words on the label line do not count against it.
      if (token.size() == 1 && token[0] >= 'a' && token[0] <= 'h') ++files;
    }
    if (files != 8) continue;
    size_t h = line.find('h');
    if (h == std::string_view::npos) return std::nullopt;
    // Counts the cells before the "h", not bytes, and adds one. With three blanks and then "a b c
    // d e f g h", 17 cells come first and the column is 18.
    column = saturate16(1 + capture_cell_width(line.substr(0, h)));
    break;
  }
  if (!column) return std::nullopt;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view rest = strings::trim_white_space_start(lines[i]);
    // The blank after the digit keeps out lines that begin with a longer number such as "40".
    if (rest.size() >= 2 && rest[0] == '4' && strings::is_ascii_space(rest[1]))
      return std::pair{*column, saturate16(i + 1)};
  }
  return std::nullopt;
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_quote(items[i]);
  }
  return out + "]";
}

}  // namespace kelpyard::e2e
