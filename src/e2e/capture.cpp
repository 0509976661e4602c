/*
 * Runs tmux to read a pane's text, and turns captured text into artifact files. Both readers pass
 * through one runner, which keeps a tmux that could not start apart from one that ran and reported
 * failure. On the writing side the text is sanitized once, and that one result goes into the text
 * file and, split into lines, into the SVG, so the two show the same text.
 */
#include "e2e/capture.h"

#include <algorithm>
#include <limits>

#include <fmt/core.h>

#include "base/files.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "e2e/privacy.h"
#include "e2e/process.h"

namespace kelpyard::e2e {
namespace {

Result<std::string> run_capture(std::vector<std::string> argv, std::string_view start_context,
                                std::string_view status_message) {
  auto out = process::run(process::make_command(std::move(argv)));
  if (!out) return fail(std::move(out.error()).context(std::string(start_context)));
  if (!out->success()) return failf("{} {}", status_message, exit_status_text(*out));
  return unicode::sanitize_utf8(out->out);
}

}  // namespace

Result<std::string> capture_pane(std::string_view target) {
  // -p sends the capture to standard output, where run_capture picks it up; -f /dev/null keeps the
  // user's tmux configuration out of it.
  return run_capture({"tmux", "-f", "/dev/null", "capture-pane", "-p", "-t", std::string(target), "-S", "-200"},
                     "failed to capture tmux pane", "tmux capture failed with status");
}

Result<std::string> capture_visible_pane(std::string_view target) {
  return run_capture({"tmux", "-f", "/dev/null", "capture-pane", "-p", "-t", std::string(target)}, "failed to capture visible tmux pane",
                     "tmux visible capture failed with status");
}

Status write_artifact(const fs::path& file, std::string_view content) {
  files::WriteOptions options;
  options.mode = files::kDefaultFile;
  options.umask_applies = true;
  return files::write_atomic(file, content, options);
}

Status write_capture(const fs::path& output_dir, std::string_view name, std::string_view title,
                     std::string_view text) {
  std::string sanitized = sanitize_artifact_text(text);
  KY_TRY_VOID(write_artifact(output_dir / fmt::format("{}-interactive.txt", name), sanitized));
  return write_artifact(output_dir / fmt::format("{}-interactive.svg", name), text_to_svg(title, sanitized));
}

std::vector<std::string> capture_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Ending once start reaches the size is what drops the empty line after a final line feed: "a"
  // plus one line feed gives one line, "a" plus two gives two, and empty text gives none.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

uint64_t svg_width_px(std::string_view title, const std::vector<std::string>& lines) {
  uint64_t cells = unicode::display_width(title);
  for (const auto& line : lines) cells = std::max<uint64_t>(cells, unicode::display_width(line));
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Both steps stop at the largest value instead of wrapping round to a small width. 96 cells give
  // 992, raised to 1000 below; 97 give 1002.
  uint64_t px = cells > kMax / 10 ? kMax : cells * 10;
  px = px > kMax - 32 ? kMax : px + 32;
  return std::max<uint64_t>(px, 1000);
}

std::string text_to_svg(std::string_view title, std::string_view text) {
  std::vector<std::string> lines = capture_lines(text);
  uint64_t width = svg_width_px(title, lines);
  // Fewer than eight lines still get 232 px. Ten lines give 272, with the last baseline at 244, so
  // the row step of 20 here must match the one in the loop below.
  uint32_t height = static_cast<uint32_t>(std::max<size_t>(lines.size(), 8) * 20 + 72);
  std::string body = fmt::format("<text x=\"16\" y=\"32\" fill=\"#7dd3fc\">{}</text>", strings::escape_xml(title));
  for (size_t i = 0; i < lines.size(); ++i)
    body += fmt::format("<text x=\"16\" y=\"{}\">{}</text>", 64 + 20 * i, strings::escape_xml(lines[i]));
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"#0b0f14\"/>\n"
      "<g font-family=\"Consolas, Menlo, monospace\" font-size=\"15\" fill=\"#d7dde8\">{2}</g>\n"
      "</svg>\n",
      width, height, body);
}

}  // namespace kelpyard::e2e
