// Reading a pane's screen back as text, and keeping a capture as an artifact:
// a sanitized text file plus an SVG picture of the same text drawn as a dark
// terminal under a title line. Every artifact writer of the driver shares the
// SVG renderer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelpyard::e2e {

namespace fs = std::filesystem;

// The visible screen plus up to 200 lines of history (capture-pane -S -200),
// untrimmed, invalid UTF-8 replaced. Errors: "failed to capture tmux pane"
// (cannot start), "tmux capture failed with status {}".
Result<std::string> capture_pane(std::string_view target);
// The visible screen only. Errors: "failed to capture visible tmux pane",
// "tmux visible capture failed with status {}".
Result<std::string> capture_visible_pane(std::string_view target);

// Writes the sanitized text as "{name}-interactive.txt" and its SVG as
// "{name}-interactive.svg" in output_dir; write errors come back unchanged.
Status write_capture(const fs::path& output_dir, std::string_view name, std::string_view title,
                     std::string_view text);

// The capture's lines: split at line feeds, a carriage return before a line
// feed dropped, no empty line after a final line feed.
std::vector<std::string> capture_lines(std::string_view text);

// The four-line SVG document of the title and the text.
std::string text_to_svg(std::string_view title, std::string_view text);
// 10 px per cell of the widest of the title and the lines, plus 32, at least 1000.
uint64_t svg_width_px(std::string_view title, const std::vector<std::string>& lines);

// Writes `content` to `file` in the output directory, replacing it whole.
// The one write path of the driver's artifacts.
Status write_artifact(const fs::path& file, std::string_view content);

}  // namespace kelpyard::e2e
