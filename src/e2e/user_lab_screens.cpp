#include "e2e/user_lab_screens.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/core.h>

#include "base/process.h"
#include "e2e/capture.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "e2e/harness.h"
#include "e2e/predicates.h"
#include "tmux/tmux.h"

namespace kelpyard::e2e::lab {

namespace {

uint16_t saturate16(size_t v) { return static_cast<uint16_t>(std::min<size_t>(v, 65535)); }

void pause_100ms() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

}  // namespace

std::optional<std::pair<uint16_t, uint16_t>> chess_square_mouse_position(std::string_view capture) {
  auto lines = capture_lines(capture);
  std::optional<uint16_t> column;
  for (std::string_view line : lines) {
    int files = 0;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && strings::is_ascii_space(line[i])) ++i;
      size_t start = i;
      while (i < line.size() && !strings::is_ascii_space(line[i])) ++i;
      if (i == start) break;
      std::string_view token = line.substr(start, i - start);
      // Other words on the label row do not count against it.
      if (token.size() == 1 && token[0] >= 'a' && token[0] <= 'h') ++files;
    }
    if (files != 8) continue;
    size_t h = line.find('h');
    if (h == std::string_view::npos) return std::nullopt;
    column = saturate16(1 + capture_cell_width(line.substr(0, h)));
    break;
  }
  if (!column) return std::nullopt;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view rest = strings::trim_white_space_start(lines[i]);
    if (rest.size() >= 2 && rest[0] == '4' && strings::is_ascii_space(rest[1]))
      return std::pair{*column, saturate16(i + 1)};
  }
  return std::nullopt;
}

bool chess_source_scope_is_clear(std::string_view state) {
  auto fields = tmux::parse_tmux_format_fields<4>(state);
  if (!fields) return false;
  return std::ranges::all_of(*fields, [](const auto& f) { return f.empty(); });
}

Result<std::vector<std::string>> tmux_chess_child_windows(std::string_view session) {
  std::string format = fmt::format("#{{window_id}}{}#{{@kelpyard-role}}", tmux::kFieldSeparator);
  auto out = process::run(process::make_command({"tmux", "list-windows", "-t", std::string(session), "-F", format}));
  if (!out) return fail(std::move(out.error()).context("failed to list chess UI selection windows"));
  if (!out->success()) return failf("tmux list-windows failed with status {}", out->status);
  std::vector<std::string> ids;
  for (std::string_view line : capture_lines(unicode::sanitize_utf8(out->out))) {
    auto fields = tmux::parse_tmux_format_fields<2>(line);
    if (fields && (*fields)[1] == "chess-child") ids.emplace_back((*fields)[0]);
  }
  return ids;
}

Result<std::vector<std::string>> wait_for_chess_child_windows(std::string_view session, size_t expected) {
  std::vector<std::string> ids;
  for (int attempt = 0; attempt < 40; ++attempt) {
    ids = KY_TRY(tmux_chess_child_windows(session));
    if (ids.size() == expected) return ids;
    if (attempt + 1 < 40) pause_100ms();
  }
  return ids;
}

Result<std::string> wait_for_chess_source_scope_clear(std::string_view source_window) {
  std::string state;
  for (int attempt = 0; attempt < 40; ++attempt) {
    state = KY_TRY(tmux_display_value(source_window, kChessSourceScopeFormat));
    if (chess_source_scope_is_clear(state)) return state;
    if (attempt + 1 < 40) pause_100ms();
  }
  return state;
}

}  // namespace kelpyard::e2e::lab
