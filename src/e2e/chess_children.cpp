#include "e2e/chess_children.h"

#include <chrono>
#include <thread>

#include <fmt/core.h>

#include "base/process.h"
#include "e2e/harness.h"
#include "e2e/predicates.h"
#include "e2e/process.h"
#include "tmux/tmux.h"

namespace kelpyard::e2e {
namespace {

void pause_100ms() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

}  // namespace

Result<std::vector<std::string>> tmux_chess_child_windows(std::string_view session) {
  process::Command cmd = process::make_command(
      {"tmux", "list-windows", "-t", std::string(session), "-F",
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
  for (int attempt = 0; attempt < 40; ++attempt) {
    last = KY_TRY(tmux_chess_child_windows(session));
    if (last.size() == expected_count) return last;
    if (attempt + 1 < 40) pause_100ms();
  }
  return last;
}

bool chess_source_scope_is_clear(std::string_view scope_state) {
  auto fields = tmux::parse_tmux_format_fields<4>(scope_state);
  if (!fields) return false;
  for (const std::string& field : *fields)
    if (!field.empty()) return false;
  return true;
}

Result<std::string> wait_for_chess_source_scope_clear(std::string_view source_window) {
  std::string last;
  for (int attempt = 0; attempt < 40; ++attempt) {
    last = KY_TRY(tmux_display_value(source_window, kChessSourceScopeFormat));
    if (chess_source_scope_is_clear(last)) return last;
    if (attempt + 1 < 40) pause_100ms();
  }
  return last;
}

bool is_chess_child_id(const std::string& value) { return !value.empty() && value.front() == '@'; }

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_quote(items[i]);
  }
  return out + "]";
}

}  // namespace kelpyard::e2e
