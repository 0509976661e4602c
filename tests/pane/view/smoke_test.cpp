/*
 * Checks the helpers behind the pane's smoke mode: reading its settings from text and environment
 * variables, turning a terminal buffer into SVG, and making the canned transcript and typing
 * state. Environment tests share a fixture and run as a sequence, since a variable set for one
 * expectation still holds for the next. The other tests call the helpers directly and compare
 * exact strings, sizes or positions, so a change to a colour, cell size or demo ratio has to be
 * matched here.
 */
#include "pane/view/smoke.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "pane/platform/env.h"
#include "pane/run.h"
#include "support/scratch.h"
#include "tui/buffer.h"

namespace kelpyard::pane {
namespace {

using tui::Color;

// The smoke switches start unset and are put back as they were afterwards.
class SmokeEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"KELPYARD_SMOKE_ELAPSED_MS", "KELPYARD_SMOKE_COMBINED", "KELPYARD_SMOKE_DOCK_ROWS",
                          "KY_TEST_U16"})
      env.unset(v);
  }
  // GoogleTest builds a new fixture for each test, so changes made through this object last for
  // one test. Setting a variable by another route would bypass it.
  kelpyard::testing::ScopedEnv env;
};

TEST(SmokeRenderSize, Parsing) {
  using Size = std::optional<std::pair<uint16_t, uint16_t>>;
  struct Case {
    const char* text;
    Size size;
  } cases[] = {{"100x30", Size({100, 30})}, {"100X30", Size({100, 30})}, {" 100 x 30 ", Size({100, 30})},
               {"+100x+30", Size({100, 30})}, {"100x0", std::nullopt}, {"0x30", std::nullopt},
               {"100", std::nullopt},         {"100x30x2", std::nullopt}, {"-1x30", std::nullopt},
               {"70000x30", std::nullopt},    {"x", std::nullopt}};
  // Streaming the input text names the failing row, since all cases share this one line. 70000 is
  // refused because it exceeds the uint16_t limit of 65535.
  for (const auto& c : cases) EXPECT_EQ(parse_render_size(c.text), c.size) << c.text;
}

TEST_F(SmokeEnv, ElapsedTimeAndDockRows) {
  EXPECT_EQ(smoke_typing_elapsed(), std::chrono::seconds(65));
  env.set("KELPYARD_SMOKE_COMBINED", "1");
  EXPECT_EQ(smoke_typing_elapsed(), std::chrono::seconds(70));
  env.set("KELPYARD_SMOKE_ELAPSED_MS", " 1500 ");
  EXPECT_EQ(smoke_typing_elapsed(), std::chrono::milliseconds(1500));
  // Unparsable text falls back to the default, which is 70 s here and not 65 s because the
  // combined switch is still set.
  env.set("KELPYARD_SMOKE_ELAPSED_MS", "soon");
  EXPECT_EQ(smoke_typing_elapsed(), std::chrono::seconds(70));

  EXPECT_EQ(smoke_request_from_env().dock_rows, std::nullopt);
  EXPECT_EQ(smoke_dock_rows(40, std::nullopt), 14);
  // The default of 14 rows is capped at one less than the height, so 10 gives 9, and the result
  // never drops below 1, even for a height of 0.
  EXPECT_EQ(smoke_dock_rows(10, std::nullopt), 9);
  EXPECT_EQ(smoke_dock_rows(1, std::nullopt), 1);
  EXPECT_EQ(smoke_dock_rows(0, std::nullopt), 1);
  env.set("KELPYARD_SMOKE_DOCK_ROWS", "5");
  EXPECT_EQ(smoke_dock_rows(40, smoke_request_from_env().dock_rows), 5);
  // With 40 rows, 5 is accepted, while 4 and 40 are ignored in favour of the default 14.
  env.set("KELPYARD_SMOKE_DOCK_ROWS", "4");
  EXPECT_EQ(smoke_dock_rows(40, smoke_request_from_env().dock_rows), 14);
  env.set("KELPYARD_SMOKE_DOCK_ROWS", "40");
  EXPECT_EQ(smoke_dock_rows(40, smoke_request_from_env().dock_rows), 14);
}

TEST_F(SmokeEnv, EnvU16) {
  struct Case {
    const char* value;
    uint16_t want;
  } cases[] = {{"12", 12}, {"+12", 12}, {"0", 7}, {" 12", 7}, {"12 ", 7}, {"65536", 7}, {"-3", 7}, {"", 7}};
  // Parsing is stricter than for the elapsed time: surrounding spaces are refused. Zero also
  // yields the fallback 7, so callers cannot use it as a value.
  for (const auto& c : cases) {
    env.set("KY_TEST_U16", c.value);
    EXPECT_EQ(env_u16("KY_TEST_U16", 7), c.want) << '"' << c.value << '"';
  }
  env.unset("KY_TEST_U16");
  EXPECT_EQ(env_u16("KY_TEST_U16", 7), 7);
}

TEST(SmokeSvg, ColoursAndEscapes) {
  EXPECT_EQ(color_to_css(Color::reset), "#d7dde8");
  EXPECT_EQ(color_to_css(Color::blue), "#61afef");
  EXPECT_EQ(color_to_css(Color::dark_gray), "#4b5563");
  EXPECT_EQ(color_to_css(Color::white), "#f4f7fb");
  // Indexed colour 42 gives the same CSS as reset.
  EXPECT_EQ(color_to_css(Color::from_index(42)), "#d7dde8");
  EXPECT_EQ(color_to_css(Color::from_rgb(1, 0xab, 0xff)), "#01abff");
}

TEST(SmokeSvg, CellsBecomeRectsAndTexts) {
  tui::Buffer buf(tui::Rect{0, 0, 2, 2});
  buf.at(0, 0).symbol = "A";
  buf.at(0, 0).bg = Color::blue;
  buf.at(0, 0).fg = Color::white;
  buf.at(0, 0).modifier = tui::Modifier::bold;
  buf.at(1, 1).symbol = "<";
  // Cells are 10.4 by 20 with an origin at (4, 20), and text sits 16 below the cell top: cell (1,
  // 1) lands at x = 4 + 10.4 and y = 20 + 20 + 16. Blank cells emit nothing, and a default
  // background gets no rect.
  EXPECT_EQ(buffer_svg_body(buf, 0),
            R"(<rect x="4.00" y="20.00" width="10.40" height="20.00" fill="#61afef"/>)"
            R"(<text x="4.00" y="36.00" fill="#f4f7fb" font-weight="700">A</text>)"
            R"(<text x="14.40" y="56.00" fill="#d7dde8" font-weight="400">&lt;</text>)");
  // The second argument shifts the output down by rows: 20 + 3 * 20 = 80.
  EXPECT_EQ(buffer_svg_body(buf, 3).find(R"(y="80.00")"), 0u + std::string(R"(<rect x="4.00" )").size());
}

TEST(SmokeSvg, DocumentSize) {
  std::string doc = svg_document(100, 30, "<title>t</title>");
  // The width is 100 * 10.4 + 8 = 1048 and the height 30 * 20 + 40 = 640. The body is inserted as
  // markup, without escaping.
  EXPECT_EQ(doc,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1048\" height=\"640\" viewBox=\"0 0 1048 640\">\n"
            "<rect width=\"100%\" height=\"100%\" fill=\"#070c12\"/>\n"
            "<g font-family=\"Cascadia Mono, Consolas, Menlo, monospace\" font-size=\"17\"><title>t</title></g>\n"
            "</svg>\n");
}

TEST(SmokeTranscript, FittedToSize) {
  auto wide = fake_agent_pane_lines(121, 29);
  ASSERT_EQ(wide.size(), 29u);
  EXPECT_EQ(wide[0],
            "-devbox  ~/projects/fastlane  git:(feature/typing-engine)  * 1  "
            "claude-3.5-sonnet  ● coding-agent | context: 38.7k | auto");
  // At 120 columns the model and context part of the header is gone; 121 is wide enough to show
  // it.
  EXPECT_EQ(fake_agent_pane_lines(120, 1),
            std::vector<std::string>{"-devbox  ~/projects/fastlane  git:(feature/typing-engine)  * 1"});
  EXPECT_EQ(wide[27], "› agent   All tests passed. WPM and accuracy are now tracked and tested.");
  EXPECT_EQ(wide[28].size(), 121u * 3);  // the border: 121 box-drawing characters

  auto sixty = fake_agent_pane_lines(60, 35);
  ASSERT_EQ(sixty.size(), 35u);
  // Padding fills the 54-column interior after the 14 characters of text, leaving 40 spaces.
  EXPECT_EQ(sixty[5], "  │Plan (3 steps)" + std::string(54 - 14, ' ') + "│");  // interior C - 6
  EXPECT_EQ(sixty[28], "› agent  █");
  EXPECT_EQ(sixty[29], "");
  EXPECT_EQ(sixty[33], "");
  EXPECT_EQ(fake_agent_pane_lines(60, 0).size(), 0u);

  auto forty = fake_agent_pane_lines(40, 12);
  EXPECT_EQ(forty[11].size(), 40u * 3);  // border
  EXPECT_EQ(forty[5].size(), std::string("  │Plan (3 steps)").size() + 40 - 17);  // cut at 40 columns
}

TEST(SmokeTyping, DemoPreloads) {
  // 400 characters: a space at 89 (left alone), letters elsewhere.
  std::string prompt(400, 'a');
  prompt[89] = ' ';
  prompt[178] = 'd';  // already the demo mistake: unchanged

  SmokeTypingPreload plain = smoke_typing_preload(prompt, nullptr, false, false);
  EXPECT_EQ(plain.typed, std::nullopt);
  EXPECT_EQ(plain.prompt_text, prompt);
  EXPECT_EQ(plain.wrong_keys + plain.retypes, 0u);

  SmokeTypingPreload given = smoke_typing_preload(prompt, "typed", true, false);
  EXPECT_EQ(given.typed, std::optional<std::string>("typed"));
  EXPECT_EQ(given.wrong_keys, 10u);
  EXPECT_EQ(given.retypes, 66u);
  // An empty typed string counts as not given.
  EXPECT_EQ(smoke_typing_preload(prompt, "", false, false).typed, std::nullopt);

  SmokeTypingPreload demo = smoke_typing_preload(prompt, nullptr, true, false);
  // Stops the test here if nothing was typed, as the lines below dereference the optional.
  ASSERT_TRUE(demo.typed);
  EXPECT_EQ(demo.typed->size(), 274u);  // round(400 * 0.686)
  EXPECT_EQ((*demo.typed)[89], ' ');
  EXPECT_EQ((*demo.typed)[178], 'd');
  // Positions 187 and 237 hold planted mistakes, replacing the prompt's 'a'.
  EXPECT_EQ((*demo.typed)[187], 's');
  EXPECT_EQ((*demo.typed)[237], 'j');
  EXPECT_EQ(demo.typed->find('.'), std::string::npos);  // index 340 lies beyond the typed text
  EXPECT_EQ(demo.prompt_text, prompt);

  SmokeTypingPreload combined = smoke_typing_preload(prompt, nullptr, true, true);
  EXPECT_EQ(combined.wrong_keys, 29u);
  EXPECT_EQ(combined.retypes, 0u);
  EXPECT_EQ(combined.prompt_text, prompt + std::string(113, ' '));  // round(400 / 0.78) - 400
  ASSERT_TRUE(combined.typed);
  EXPECT_EQ(combined.typed->size(), 400u);
  EXPECT_EQ((*combined.typed)[113], 'x');
  // A prompt this short comes back as typed text without any mistake.
  EXPECT_EQ(smoke_typing_preload("short", nullptr, true, true).typed, std::optional<std::string>("short"));
}

}  // namespace
}  // namespace kelpyard::pane
