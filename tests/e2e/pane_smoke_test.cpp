// `kelpyard pane --smoke` run as the end-to-end driver runs it: snapshots on
// standard output, chosen by the KELPYARD_SMOKE_* variables, never a
// terminal-mode escape sequence.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "base/unicode.h"
#include "support/cli_harness.h"

namespace kelpyard::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Splits on newlines. A final newline adds no empty last row, so thirty newline-terminated lines
// give thirty rows.
std::vector<std::string> rows_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

// Each test gets a new fixture and so its own sandbox. Within one test the sandbox is shared by
// its runs, so a variable put in sb.env stays set for every later call.
class PaneSmoke : public ::testing::Test {
 protected:
  // Puts the extra arguments after "pane --smoke". The render variables don't pass through here: a
  // test sets them in sb.env before it calls.
  RunResult smoke(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"pane", "--smoke"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_kelpyard(sb, args);
  }
  Sandbox sb;
};

TEST_F(PaneSmoke, SummaryLineNamesTheSessionAndItsItem) {
  RunResult typing = smoke({"--prompt", "ship it"});
  ASSERT_EQ(typing.status, 0) << typing.err;
  // A custom prompt fixes the whole line, so it is compared exactly. The runs below leave the item
  // open and check only the text before it.
  EXPECT_EQ(typing.out, "KelpYard smoke: activity=typing progress=0% item=custom\n");

  // The argument and the reported name differ: "chess" comes back as "lichess".
  RunResult chess = smoke({"--activity", "chess"});
  ASSERT_EQ(chess.status, 0) << chess.err;
  EXPECT_THAT(chess.out, StartsWith("KelpYard smoke: activity=lichess progress=0% item="));

  RunResult quiz = smoke({"--activity", "quiz", "--quiz-deck", "git"});
  ASSERT_EQ(quiz.status, 0) << quiz.err;
  EXPECT_THAT(quiz.out, StartsWith("KelpYard smoke: activity=quiz progress=0% item="));

  sb.env["KELPYARD_SMOKE_RENDER"] = "100x0";  // no valid size: still the summary
  EXPECT_THAT(smoke().out, StartsWith("KelpYard smoke: activity=typing"));
}

TEST_F(PaneSmoke, TextRenderIsExactlyTheRequestedGrid) {
  // The spaces around and inside the size are deliberate: it must still be read as 100 columns by
  // 30 rows.
  sb.env["KELPYARD_SMOKE_RENDER"] = " 100 x 30 ";
  RunResult r = smoke({"--prompt", "ship it"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Checked apart from the row count, because rows_of gives the same thirty rows whether or not
  // the last line ends in a newline.
  ASSERT_EQ(r.out.back(), '\n');
  auto rows = rows_of(r.out);
  ASSERT_EQ(rows.size(), 30u);
  // Width is measured in columns, not bytes: a border character such as "┌" takes three bytes in
  // UTF-8 but one column.
  for (const auto& row : rows) EXPECT_EQ(unicode::text_width(row), 100u) << row;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_THAT(rows[0], StartsWith("┌"));
  // Thirty rows: the bordered body above, the footer in the last row.
  EXPECT_THAT(rows[28], StartsWith("└"));
  EXPECT_THAT(rows[29], StartsWith("standalone | 0% | F2 browse | F3 full | Esc close"));
  EXPECT_THAT(r.out, HasSubstr("ship it"));
}

TEST_F(PaneSmoke, SvgRenderDeclaresItsSizeAndColours) {
  sb.env["KELPYARD_SMOKE_RENDER"] = "100x30";
  sb.env["KELPYARD_SMOKE_SVG"] = "1";
  RunResult r = smoke({"--prompt", "ship <it> & go"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The sizes here and in the combined test fit 10.4 units a column plus 8, and 20 a row plus 40:
  // 100 columns give 1048 and 30 rows give 640.
  EXPECT_THAT(r.out, StartsWith("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1048\" height=\"640\" "
                                "viewBox=\"0 0 1048 640\">\n<rect width=\"100%\" height=\"100%\" fill=\"#070c12\"/>\n"
                                "<g font-family=\"Cascadia Mono, Consolas, Menlo, monospace\" font-size=\"17\">"
                                "<title>KelpYard Typing Sprint</title><"));
  EXPECT_THAT(r.out, ::testing::EndsWith("</g>\n</svg>\n"));
  // The prompt's markup characters must arrive escaped, each as the whole content of its own text
  // element.
  EXPECT_THAT(r.out, HasSubstr(">&lt;</text>"));
  EXPECT_THAT(r.out, HasSubstr(">&amp;</text>"));
  // Every fill is a colour of the fixed table or an RGB value.
  std::regex fill("fill=\"(#[0-9a-f]{6})\"");
  size_t fills = 0;
  // The background's "#070c12" is one of the matches, so a drawing with nothing but its backdrop
  // stays far below the bound.
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), fill), end; it != end; ++it) ++fills;
  EXPECT_GT(fills, 10u);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST_F(PaneSmoke, CombinedRenderPutsTheTranscriptAboveTheDock) {
  sb.env["KELPYARD_SMOKE_RENDER"] = "80x40";
  sb.env["KELPYARD_SMOKE_COMBINED"] = "1";
  RunResult r = smoke({"--prompt", "ship it"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = rows_of(r.out);
  ASSERT_EQ(rows.size(), 40u);
  EXPECT_THAT(rows[0], StartsWith("-devbox"));
  std::string border;
  for (int i = 0; i < 80; ++i) border += "─";
  // Forty rows split into 25 of transcript (0 to 24), this rule at 25, and 14 of dock (26 to 39).
  EXPECT_EQ(rows[25], border);
  // 14 dock rows: the borderless typing dock, its header first.
  EXPECT_THAT(rows[26], StartsWith("  KelpYard / Typing Sprint"));
  for (const auto& row : rows) EXPECT_EQ(unicode::text_width(row), 80u) << row;

  // The size and combined variables are still set from the first run, so this draws the same 80x40
  // layout as SVG: 80 * 10.4 + 8 = 840 wide, 40 * 20 + 40 = 840 high.
  sb.env["KELPYARD_SMOKE_SVG"] = "1";
  RunResult svg = smoke({"--prompt", "ship it"});
  ASSERT_EQ(svg.status, 0) << svg.err;
  EXPECT_THAT(svg.out, HasSubstr("width=\"840\" height=\"840\""));
  EXPECT_THAT(svg.out, HasSubstr("<title>KelpYard typing combined</title>"));
  // With row 0 at y=36 and 20 units a row, y=256 is row 11, inside the transcript. The "-" checked
  // next is the first character of "-devbox" in row 0.
  EXPECT_THAT(svg.out, HasSubstr(R"(<text x="4.00" y="256.00" fill="#61afef" font-weight="400">$</text>)"));
  EXPECT_THAT(svg.out, HasSubstr(R"(<text x="4.00" y="36.00" fill="#7dd3fc" font-weight="400">-</text>)"));
}

TEST_F(PaneSmoke, BlankPromptFailsBeforeTouchingTheTerminal) {
  // Calls run_kelpyard directly because smoke() would add --smoke, and this is about the ordinary
  // pane start. Three spaces count as an empty prompt.
  RunResult r = run_kelpyard(sb, {"pane", "--prompt", "   "});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Error: --prompt cannot be empty"));
}

TEST_F(PaneSmoke, EmptyDeckIsRefusedWithAClearError) {
  std::filesystem::path deck = sb.root / "empty.json";
  // The temporary stream closes at the end of this statement, so the deck is fully written before
  // the sidecar reads it.
  std::ofstream(deck) << R"({"kind": "typing", "prompts": []})";
  RunResult r = smoke({"--deck-file", deck.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: "));
  EXPECT_THAT(r.err, HasSubstr("no prompts"));
}

}  // namespace
}  // namespace kelpyard::testing
