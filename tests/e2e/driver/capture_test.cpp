/*
 * Checks how captured terminal text becomes a text file and an SVG picture, and how a failed pane
 * capture is reported. The sizes expected here follow one sum: width is 32 pixels plus 10 per
 * cell, at least 1000, and height is 72 plus 20 per row, at least 232. Rendering is tested on
 * strings in memory, writing in a temporary folder, and capturing against a tmux session that does
 * not exist. Text is sanitized before it is drawn, so the picture shows just what the text file
 * holds.
 */
#include "e2e/capture.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace fs = std::filesystem;
using namespace kelpyard;
using kelpyard::testing::read_file;
using kelpyard::testing::ScopedEnv;
using kelpyard::testing::TempDir;

namespace {

// The attribute value of the first `name="..."` in the document.
std::string attr(const std::string& svg, const std::string& name) {
  // The leading space keeps a longer name that merely ends in `name` from matching. The 3 added
  // below covers that space, the equals sign and the opening quote, so for "width" the value
  // starts 8 characters on.
  auto at = svg.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  return svg.substr(at, svg.find('"', at) - at);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(E2eSvg, EmptyTextIsTheMinimumCanvasWithOnlyTheTitle) {
  std::string svg = e2e::text_to_svg("KelpYard typing interactive", "");
  EXPECT_EQ(svg,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"232\" viewBox=\"0 0 1000 232\">\n"
            "<rect width=\"100%\" height=\"100%\" fill=\"#0b0f14\"/>\n"
            "<g font-family=\"Consolas, Menlo, monospace\" font-size=\"15\" fill=\"#d7dde8\">"
            "<text x=\"16\" y=\"32\" fill=\"#7dd3fc\">KelpYard typing interactive</text></g>\n"
            "</svg>\n");
}

TEST(E2eSvg, SizesFollowLinesAndCells) {
  // Thirty rows give 72 + 30 * 20 = 672. 120 cells give 32 + 120 * 10 = 1232. Two short rows would
  // need only 112 pixels of height, so the minimum of 232 applies.
  struct Case {
    std::string text;
    std::string width, height;
  } cases[] = {
      {repeat("row\n", 30), "1000", "672"},
      {std::string(120, 'x'), "1232", "232"},
      {repeat("\xe4\xb8\xad", 100), "2032", "232"},       // 100 wide characters: 200 cells
      {repeat("e\xcc\x81", 110), "1132", "232"},          // combining marks take no cell
      {"a\nb\n", "1000", "232"},
  };
  for (const auto& c : cases) {
    std::string svg = e2e::text_to_svg("t", c.text);
    EXPECT_EQ(attr(svg, "width"), c.width);
    EXPECT_EQ(attr(svg, "height"), c.height);
    EXPECT_EQ(attr(svg, "viewBox"), "0 0 " + c.width + " " + c.height);
  }
  // Twenty wide characters are 40 cells, or 432 pixels, so the minimum wins. The second call has
  // no lines at all, which shows that a long title widens the canvas too.
  EXPECT_EQ(e2e::svg_width_px("", {repeat("\xe4\xb8\xad", 20)}), 1000u);
  EXPECT_EQ(e2e::svg_width_px(std::string(120, 't'), {}), 1232u);
}

TEST(E2eSvg, RowsArePlacedTwentyPixelsApart) {
  std::string svg = e2e::text_to_svg("t", repeat("row\n", 30));
  EXPECT_NE(svg.find("<text x=\"16\" y=\"64\">row</text>"), std::string::npos);
  // The first row is at y=64, so row 30 is at 64 + 29 * 20 = 644. A row at 664 would mean that the
  // final newline was counted as an extra, empty row.
  EXPECT_NE(svg.find("<text x=\"16\" y=\"644\">row</text></g>"), std::string::npos);
  EXPECT_EQ(svg.find("y=\"664\""), std::string::npos);
}

TEST(E2eSvg, LineEndsAreNotRows) {
  std::string crlf = e2e::text_to_svg("t", "one\r\ntwo\r\n");
  EXPECT_EQ(crlf.find('\r'), std::string::npos);
  EXPECT_NE(crlf.find("y=\"84\">two</text></g>"), std::string::npos);
  // An empty line in the middle is kept as a row, and a "\r" counts as part of a line end only
  // directly before "\n".
  EXPECT_EQ(e2e::capture_lines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(e2e::capture_lines("a\rb"), (std::vector<std::string>{"a\rb"}));
  EXPECT_TRUE(e2e::capture_lines("").empty());
}

TEST(E2eSvg, EscapesMarkupButNotApostrophes) {
  std::string svg = e2e::text_to_svg("<title>", "x < y & \"z\" it's");
  EXPECT_NE(svg.find(">&lt;title&gt;</text>"), std::string::npos);
  EXPECT_NE(svg.find(">x &lt; y &amp; &quot;z&quot; it's</text>"), std::string::npos);
}

TEST(E2eWriteCapture, WritesTheSanitizedTextAndItsPicture) {
  TempDir out;
  ASSERT_TRUE(e2e::write_capture(out.path, "typing", "KelpYard typing interactive",
                                 "clean line\r\nsaved to /Users/someone/x\nlast"));
  std::string txt = read_file(out.path / "typing-interactive.txt");
  // The line with the home path is replaced whole, not just the path within it. Line ends become
  // "\n", and the last line gains one.
  EXPECT_EQ(txt, "clean line\n[redacted unsafe artifact detail]\nlast\n");
  EXPECT_EQ(read_file(out.path / "typing-interactive.svg"), e2e::text_to_svg("KelpYard typing interactive", txt));
}

TEST(E2eWriteCapture, AFailedTextWriteStopsBeforeThePicture) {
  TempDir out;
  fs::create_directory(out.path / "typing-interactive.txt");  // a directory where the file goes
  // The entry inside keeps the folder from being empty, so a plain remove or a rename cannot clear
  // the way for the text file.
  fs::create_directory(out.path / "typing-interactive.txt" / "keep");
  EXPECT_FALSE(e2e::write_capture(out.path, "typing", "t", "x"));
  EXPECT_FALSE(fs::exists(out.path / "typing-interactive.svg"));
}

TEST(E2eCapturePane, AMissingPaneIsAStatusFailure) {
  TempDir tmux_dir("kp-tmux");
  // An empty socket folder means no tmux server is found there. TMUX is cleared as well, because a
  // client started inside tmux would otherwise use the socket that variable names.
  ScopedEnv env("TMUX_TMPDIR", tmux_dir.path.string());
  ScopedEnv no_tmux("TMUX", std::nullopt);
  auto full = e2e::capture_pane("no-such-session-xyz:0");
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().message().starts_with("tmux capture failed with status ")) << full.error().message();
  auto visible = e2e::capture_visible_pane("no-such-session-xyz:0");
  ASSERT_FALSE(visible);
  EXPECT_TRUE(visible.error().message().starts_with("tmux visible capture failed with status "));
}
