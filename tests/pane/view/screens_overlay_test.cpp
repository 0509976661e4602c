// The overlay screens drawn row by row at the sizes where their form changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pane/view/chrome.h"
#include "pane/app/app.h"
#include "pane/view/screens.h"
#include "pane/app/keymap.h"
#include "pane/view/screen_recommendation.h"
#include "pane/view/screen_auth.h"
#include "pane/view/screen_poker_picker.h"
#include "pane/view/screen_help.h"
#include "pane/view/screen_settings.h"
#include "pane/view/text_layout.h"
#include "pane/view/theme.h"

namespace kelpyard::pane {
namespace {

using tui::Color;

// Leading and trailing blanks stay in the text, so this suits comparisons where padding or the cut
// at the pane's edge matters.
std::vector<std::string> plain(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const Line& l : lines) out.push_back(line_plain_text(l));
  return out;
}

// Removes spaces but not tabs or other white space. A row of blanks is empty after the loop, so
// the search finds nothing and the result is an empty string.
std::string trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  std::size_t i = s.find_first_not_of(' ');
  return i == std::string::npos ? std::string() : s.substr(i);
}

// Blank rows stay in the list as empty strings, so an index here is still the row on the pane.
// Many tests below use the same index on the styled lines.
std::vector<std::string> trimmed(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const Line& l : lines) out.push_back(trim(line_plain_text(l)));
  return out;
}

// ---- help ------------------------------------------------------------------

HelpScreenInputs quiz_help(std::size_t choices) {
  // Sets the activity and the number of choices and leaves the rest at its defaults, so wait-aware
  // lines and the chess window stay out of the picture.
  HelpScreenInputs in;
  in.activity = cli::ActivityArg::Quiz;
  in.quiz_choice_count = choices;
  return in;
}

TEST(HelpScreen, NarrowFormListsSevenTexts) {
  // The activity is left unset and gives the typing line. At width 59 the narrow form is used, and
  // its seven texts are returned without filling the 20 rows.
  HelpScreenInputs in;
  in.layout = config::LayoutPreset::Full;
  auto lines = help_screen_lines(in, 20, 59);
  EXPECT_EQ(plain(lines), (std::vector<std::string>{"Shortcuts", "F1 close · F2 browse", "F3 windowed · F4 settings",
                                                    "F6 snooze · F7 theme", "Type · Backspace · Ctrl-U clear",
                                                    "1 Typing · 2 Quiz", "Esc close · Ctrl-C quit"}));
  // The F3 text names the layout the key leads to, not the present one: full says "windowed" and
  // normal says "full". Waiting beside an agent also changes what Esc does on the last line.
  in.wait_aware = true;
  in.layout = config::LayoutPreset::Normal;
  lines = help_screen_lines(in, 20, 59);
  EXPECT_EQ(line_plain_text(lines[2]), "F3 full · F4 settings");
  EXPECT_EQ(line_plain_text(lines[6]), "Esc return to agent");
}

TEST(HelpScreen, NarrowActivityTextFollowsSelectionAndQuizChoices) {
  struct Case {
    HelpScreenInputs in;
    std::string expected;
  };
  HelpScreenInputs quiz_without_session;
  quiz_without_session.activity = cli::ActivityArg::Quiz;
  HelpScreenInputs chess;
  chess.activity = cli::ActivityArg::Chess;
  HelpScreenInputs poker;
  poker.activity = cli::ActivityArg::Poker;
  HelpScreenInputs rec;
  rec.activity = cli::ActivityArg::Recommended;
  // The last letter follows the number of choices but stays between A and D: 9 gives D and 0 gives
  // A. A quiz without a count names no range, and the recommended activity uses the typing text.
  // Element [4] is the activity line of the narrow form.
  const Case cases[] = {
      {quiz_help(3), "A-C choose · Enter submit"},
      {quiz_help(9), "A-D choose · Enter submit"},
      {quiz_help(0), "A-A choose · Enter submit"},
      {quiz_without_session, "Letters choose · Enter submit"},
      {chess, "Enter act · Esc close"},
      {poker, "Enter act · Esc close"},
      {rec, "Type · Backspace · Ctrl-U clear"},
  };
  for (const Case& c : cases) EXPECT_EQ(line_plain_text(help_screen_lines(c.in, 20, 40)[4]), c.expected);
}

TEST(HelpScreen, NarrowShortPaneIsCutAndCentred) {
  // One row is spare, and half of it rounded down is 0, so the title stays on the first row and
  // the blank one falls at the bottom.
  auto lines = help_screen_lines(HelpScreenInputs{}, 8, 12);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(line_plain_text(lines[0]), "Shortcuts");
  EXPECT_EQ(line_plain_text(lines[1]), "F1 close · F");  // cut to 12 columns
  EXPECT_EQ(line_plain_text(lines[7]), "");               // seven texts centred in eight rows
}

// Builds the expected compact form in drawing order, taking most texts from the same functions as
// the screen, so a reworded shortcut does not break these tests. The tmux lines are not included,
// so it fits inputs without a tmux part. Callers cut or shorten the list to their pane.
std::vector<std::string> compact_texts(const HelpScreenInputs& in) {
  const bool full = in.layout == config::LayoutPreset::Full;
  std::vector<std::string> t = {"Shortcuts", keymap::global_help_line(full), keymap::completion_help_line(in.wait_aware)};
  for (auto& l : dynamic_activity_help_lines(in.activity, in.quiz_choice_count)) t.push_back(l);
  t.push_back("Browse: 1 Typing | 2 Quiz | 3 Chess | 4 Poker | 5 Lichess");
  return t;
}

TEST(HelpScreen, FormChosenBySize) {
  HelpScreenInputs in = quiz_help(3);
  // 60 x 30: compact, texts cut to the width, not centred (height above 8).
  auto expected = compact_texts(in);
  // The compact form cuts each text at the pane's edge instead of wrapping it, so the expected
  // texts get the same cut.
  for (auto& t : expected) t = truncate_to_width(t, 60);
  auto lines = help_screen_lines(in, 30, 60);
  EXPECT_EQ(plain(lines), expected);
  EXPECT_TRUE(lines[0].spans[0].style.is_plain());
  // 96 x 8: compact, five texts centred in eight rows.
  auto short_lines = plain(help_screen_lines(in, 8, 96));
  // The width would allow the full form, but eight rows are too few for it. Five texts leave three
  // spare rows, one above and two below, so the title is on row 1 and the browse line on row 5.
  ASSERT_EQ(short_lines.size(), 8u);
  EXPECT_EQ(short_lines[0], "");
  EXPECT_EQ(short_lines[1], "Shortcuts");
  EXPECT_EQ(short_lines[5], "Browse: 1 Typing | 2 Quiz | 3 Chess | 4 Poker | 5 Lichess");
  // 96 x 9: full, bold cyan title and the long browse line.
  lines = help_screen_lines(in, 9, 96);
  // The title is searched for because centring may move it. Its index in the trimmed texts is also
  // its index in the styled lines, since blank rows are not dropped.
  auto texts = trimmed(lines);
  EXPECT_NE(std::find(texts.begin(), texts.end(), keymap::games_help_line()), texts.end());
  auto title = std::find(texts.begin(), texts.end(), "Shortcuts");
  ASSERT_NE(title, texts.end());
  const Line& t = lines[title - texts.begin()];
  EXPECT_EQ(t.spans[0].style, tui::fg(Color::cyan).bold());
}

TEST(HelpScreen, QuizRangeReplacesKeymapRangeInCompactAndFull) {
  HelpScreenInputs in = quiz_help(3);
  // Width 70 gives the compact form and width 120 the full one, so both must take the range from
  // the three choices.
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{70, 30}, {120, 30}}) {
    // The absence of "A-D" alone would also pass if the quiz line were missing, so "A-C" has to be
    // seen as well.
    bool seen = false;
    for (const std::string& s : plain(help_screen_lines(in, h, w))) {
      EXPECT_EQ(s.find("A-D"), std::string::npos) << s;
      seen = seen || s.find("A-C") != std::string::npos;
    }
    EXPECT_TRUE(seen) << w;
  }
}

TEST(HelpScreen, CompactAtHeightFiveKeepsFirstFiveTexts) {
  HelpScreenInputs in;
  auto lines = help_screen_lines(in, 5, 70);
  // The texts are not cut to 70 columns here, so the comparison also requires that the first five
  // fit that width.
  auto expected = compact_texts(in);
  expected.resize(5);
  EXPECT_EQ(plain(lines), expected);
}

TEST(HelpScreen, WaitAwareAddsTmuxLines) {
  HelpScreenInputs in;
  in.wait_aware = true;
  in.tmux_toggle_key = "C-g";
  in.tmux_control_entry = "k";
  auto tmux = keymap::tmux_control_help_lines(in.tmux_toggle_key, in.tmux_control_entry);
  // The tail of the compact form is compared with this list, so an almost empty list would make
  // the checks below prove little.
  ASSERT_GE(tmux.size(), 2u);
  // The compact form lists them all too (a short pane scrolls to them).
  auto compact = plain(help_screen_lines(in, 30, 80));
  // The next line steps back from the end by the length of the tmux list, which would leave the
  // vector if the screen had fewer rows.
  ASSERT_GE(compact.size(), tmux.size());
  // In the compact form the tmux lines must be the last rows and in this order. For the full form
  // below their presence is enough, since they may stand anywhere in its layout.
  EXPECT_EQ(std::vector<std::string>(compact.end() - static_cast<std::ptrdiff_t>(tmux.size()), compact.end()), tmux);
  auto full = trimmed(help_screen_lines(in, 40, 120));
  for (const auto& l : tmux) EXPECT_NE(std::find(full.begin(), full.end(), l), full.end()) << l;
}

TEST(HelpScreen, ChessWindowLines) {
  HelpScreenInputs in;
  // This flag replaces the usual shortcuts with those of the chess window. At height 4 the first
  // four lines are kept, and two more rows bring the next ones.
  in.chess_window = true;
  in.chess_puzzle_running = true;
  auto lines = help_screen_lines(in, 4, 120);
  EXPECT_EQ(plain(lines), (std::vector<std::string>{"Chess window shortcuts", "F1: close help | Esc: close chess window",
                                                    "Move: type SAN/UCI or click the board",
                                                    "Arrows: move cursor | Space: select"}));
  auto all = plain(help_screen_lines(in, 6, 120));
  EXPECT_EQ(all[4], "h: hint | s: board skin | /: move input");
  // Without a running puzzle the hint key disappears from the line, while the other two keys and
  // the line's position stay.
  in.chess_puzzle_running = false;
  EXPECT_EQ(plain(help_screen_lines(in, 6, 120))[4], "s: board skin | /: move input");
  EXPECT_EQ(plain(help_screen_lines(in, 6, 10))[0], "Chess wind");
}

// ---- activity browser ------------------------------------------------------

TEST(ActivityBrowser, RowTextAndWidth) {
  // Rows are counted from 0 but labelled from 1, so index 0 is "[1]". The first flag is the
  // highlight, shown by ">", and the second marks the activity in use. At 200 columns the row is
  // held to 96.
  EXPECT_EQ(browser_row_text(0, true, true, 200),
            pad_to_width("> [1] Typing Sprint      ~30s  · Focus              · micro-drill current", 96));
  // The width is held between 48 and 96: a pane of 40 still gives 48 columns, 200 gives 96, and 70
  // is taken as it is.
  EXPECT_EQ(terminal_text_width(browser_row_text(3, false, false, 40)), 48u);
  EXPECT_EQ(terminal_text_width(browser_row_text(3, false, false, 200)), 96u);
  EXPECT_EQ(terminal_text_width(browser_row_text(3, false, false, 70)), 70u);
}

TEST(ActivityBrowser, TallLayout) {
  // The highlight is on row 1 while the activity in use is typing, row 0, so the two marks can be
  // checked apart.
  auto lines = activity_browser_lines(1, BrowserActivity::typing, 12, 96);
  auto texts = trimmed(lines);
  ASSERT_EQ(lines.size(), 12u);
  // Eleven lines in twelve rows: position_product_lines leaves the spare row at the bottom.
  EXPECT_EQ(texts[0], "Browse activities");
  EXPECT_EQ(texts[1], "Micro-drills first. Longer sessions stay optional.");
  EXPECT_EQ(texts[2], "");
  EXPECT_EQ(texts[3], trim(browser_row_text(0, false, true, 96)));
  EXPECT_EQ(texts[4], trim(browser_row_text(1, true, false, 96)));
  EXPECT_EQ(texts[8], "Quick Quiz · Question packs · ~30s");
  EXPECT_EQ(texts[9], "Chess opens fullscreen in agent-aware tmux mode · Lichess uses your login");
  EXPECT_EQ(texts[10], "Enter start  ·  Esc close");
  EXPECT_EQ(texts[11], "");
  // The last span is checked because centring may put a span of blanks before the text.
  EXPECT_EQ(lines[4].spans.back().style, tui::fg(Color::black).with_bg(Color::light_green).bold());
  EXPECT_EQ(lines[3].spans.back().style, tui::fg(Color::gray));
  // The key name must be a span of its own to carry its own style, so it is searched for by its
  // exact content.
  auto enter = std::find_if(lines[10].spans.begin(), lines[10].spans.end(),
                            [](const Span& sp) { return sp.content == "Enter"; });
  ASSERT_NE(enter, lines[10].spans.end());
  EXPECT_EQ(enter->style, tui::fg(Color::light_yellow).bold());
}

TEST(ActivityBrowser, ShortLayouts) {
  // Eight rows are too few for all the texts, so the subtitle and the notes go and seven lines
  // remain: the title, five activities and the keys. The eighth row stays blank.
  auto eight = trimmed(activity_browser_lines(0, BrowserActivity::quiz, 8, 60));
  ASSERT_EQ(eight.size(), 8u);
  EXPECT_EQ(eight[0], "Browse activities");
  EXPECT_EQ(eight[6], "Enter start  ·  Esc close");
  EXPECT_EQ(eight[7], "");
  // At five rows the keys go too, and the title leaves four rows for activities. The last one
  // shown is index 3, so the fifth activity is cut.
  auto five = trimmed(activity_browser_lines(0, BrowserActivity::quiz, 5, 60));
  ASSERT_EQ(five.size(), 5u);
  EXPECT_EQ(five[0], "Browse activities");
  EXPECT_EQ(five[4], trim(browser_row_text(3, false, false, 60)));
}

TEST(ActivityBrowser, HighlightClampsToLastRow) {
  // Index 7 is past the five activities, so the mark goes to the last, index 4, which stands on
  // row 5 below the title.
  auto texts = trimmed(activity_browser_lines(7, BrowserActivity::typing, 7, 60));
  ASSERT_EQ(texts.size(), 7u);
  EXPECT_EQ(texts[5].rfind("> [5] Live Lichess", 0), 0u);
}

TEST(ActivityBrowser, CurrentActivityMark) {
  struct Case {
    cli::ActivityArg activity;
    cli::ChessModeArg mode;
    BrowserActivity expected;
  };
  // The chess mode counts when the activity is chess and is ignored otherwise: a quiz with the
  // Lichess mode set is still a quiz. A recommended activity counts as typing.
  const Case cases[] = {
      {cli::ActivityArg::Typing, cli::ChessModeArg::Puzzle, BrowserActivity::typing},
      {cli::ActivityArg::Recommended, cli::ChessModeArg::Puzzle, BrowserActivity::typing},
      {cli::ActivityArg::Quiz, cli::ChessModeArg::LichessAi, BrowserActivity::quiz},
      {cli::ActivityArg::Chess, cli::ChessModeArg::Puzzle, BrowserActivity::chess},
      {cli::ActivityArg::Chess, cli::ChessModeArg::Bot, BrowserActivity::chess},
      {cli::ActivityArg::Chess, cli::ChessModeArg::LichessAi, BrowserActivity::lichess},
      {cli::ActivityArg::Poker, cli::ChessModeArg::Puzzle, BrowserActivity::poker},
  };
  for (const Case& c : cases) EXPECT_EQ(current_browser_activity(c.activity, c.mode), c.expected);
  // Seven rows hold the title, the five activities and the keys exactly, so no spare row shifts
  // the indexes used in the loop.
  auto texts = trimmed(activity_browser_lines(0, BrowserActivity::lichess, 7, 96));
  // Rows 1..5 after the title: only "Live Lichess" is current.
  for (std::size_t i = 1; i <= 5; ++i)
    EXPECT_EQ(texts[i].find(" current") != std::string::npos, i == 5) << texts[i];
}

// ---- settings --------------------------------------------------------------

SettingsScreenInputs settings_in(std::size_t section, std::size_t highlight, std::string_view notice = "") {
  SettingsScreenInputs in;
  in.section = section;
  in.highlight = highlight;
  in.notice = notice;
  // Each setting shows "v" and its own number as its value, so a drawn row tells which setting it
  // belongs to.
  in.value = [](std::size_t s) { return "v" + std::to_string(s); };
  return in;
}

// The settings number drawn on a row, found by its label; -1 for other lines.
int row_setting(const Line& line) {
  std::string text = line_plain_text(line);
  for (std::size_t s = 0; s < kSettingsCount; ++s) {
    std::string label(settings_row_label(s));
    // Both parts have to match. The value alone is not enough, because "v1" is also found inside
    // "v14", and a label alone could turn up in a description.
    if (text.find(label) != std::string::npos && text.find("v" + std::to_string(s)) != std::string::npos)
      return static_cast<int>(s);
  }
  return -1;
}

TEST(SettingsScreen, SectionsCoverEverySettingOnce) {
  // Counting the visits catches both mistakes in the section tables: 0 for a setting that no
  // section lists, and 2 for one listed twice.
  std::vector<int> seen(kSettingsCount, 0);
  for (const auto& sec : settings_sections())
    for (std::size_t s : sec.rows) ++seen[s];
  for (std::size_t s = 0; s < kSettingsCount; ++s) EXPECT_EQ(seen[s], 1) << s;
  std::size_t controls = 0;
  // The yes or no answer adds as 1 or 0, so the sum is the number of settings that can be changed.
  for (std::size_t s = 0; s < kSettingsCount; ++s) controls += setting_is_control(s);
  EXPECT_EQ(controls, 11u);
}

TEST(SettingsScreen, CompactFlowAtWidth95) {
  // One column below the wide form. The 11 lines are the header, the explanation of the
  // highlighted setting, eight settings and the notice, with no filling up to 40 rows.
  auto lines = settings_screen_lines(settings_in(0, 0, "Saved locally"), 40, 95);
  auto texts = plain(lines);
  EXPECT_EQ(texts[0], "Flow  1/5  ·  Agent-aware visibility and completion behavior.");
  EXPECT_EQ(texts[1], "In agent-aware mode, stay collapsed until the open delay passes.");
  // Rows follow the section's order, not the numbers: 2 and 6 come last. The highlight is a
  // position in this order, so highlight 7 means setting 6, as the scrolling test relies on.
  const int expected_rows[] = {0, 1, 3, 4, 5, 7, 2, 6};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(row_setting(lines[2 + i]), expected_rows[i]) << i;
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(texts[10], "Saved locally");
  EXPECT_EQ(lines[10].spans[0].style, tui::bg(kPanelRole).with_fg(Color::green));
  // The description is the second span of the header row, with its own muted colour on the same
  // panel background.
  EXPECT_EQ(lines[0].spans[1].style, tui::bg(kPanelRole).with_fg(kMutedColor));
}

TEST(SettingsScreen, CompactScrollsToHighlight) {
  // Ten rows less the header, the explanation and the notice leave seven for eight settings. The
  // highlight is on the last, so the list moves up by one and setting 0 leaves the top.
  auto lines = settings_screen_lines(settings_in(0, 7), 10, 95);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(line_plain_text(lines[1]), setting_explanation(6));
  const int expected_rows[] = {1, 3, 4, 5, 7, 2, 6};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(row_setting(lines[2 + i]), expected_rows[i]) << i;
  EXPECT_EQ(line_plain_text(lines[9]), "");  // the empty notice keeps its place
}

TEST(SettingsScreen, CompactShortAndNarrow) {
  // Height 4 at width 40: header, description on its own line, two rows; no notice.
  auto lines = settings_screen_lines(settings_in(1, 0, "x failed"), 4, 40);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(line_plain_text(lines[0]), "Practice  2/5");
  // At width 40 the description no longer fits beside the title and moves to the second row, where
  // taller panes show the explanation of the highlighted setting.
  EXPECT_EQ(line_plain_text(lines[1]), truncate_to_width("Recommendation goal and sources loaded for this session.", 40));
  EXPECT_EQ(row_setting(lines[2]), 8);
  EXPECT_EQ(row_setting(lines[3]), 9);
  // Zero rows or zero columns give an empty list, so a caller must not count on a first line being
  // there.
  EXPECT_TRUE(settings_screen_lines(settings_in(0, 0), 0, 40).empty());
  EXPECT_TRUE(settings_screen_lines(settings_in(0, 0), 10, 0).empty());
  // Height 1: only the header.
  EXPECT_EQ(settings_screen_lines(settings_in(0, 0), 1, 40).size(), 1u);
  // A section index past the end shows the last section.
  EXPECT_EQ(line_plain_text(settings_screen_lines(settings_in(9, 0), 4, 40)[0]), "Privacy & updates  5/5");
}

TEST(SettingsScreen, WideFormWithAndWithoutExplanations) {
  // The width is enough for two columns, but 15 rows are one too few. The wide form starts with
  // the 16 rows used next.
  auto narrow = settings_screen_lines(settings_in(2, 1), 15, 96);  // compact still
  EXPECT_EQ(line_plain_text(narrow[0]).rfind("Appearance  3/5", 0), 0u);

  auto lines = settings_screen_lines(settings_in(2, 1, "saving failed"), 16, 96);
  auto texts = plain(lines);
  // The nine lines are the title, two headings, four settings, a blank and the notice. The wide
  // form is not filled up to the pane's height either.
  ASSERT_EQ(lines.size(), 9u);
  // Returns the text right of the section column. The separator's length is taken in bytes, since
  // the bar is a multi-byte character.
  auto body = [&](std::size_t i) { return texts[i].substr(texts[i].find("│ ") + std::string("│ ").size()); };
  EXPECT_EQ(body(0), "Appearance  ·  Theme and saved pane layout.");
  EXPECT_EQ(body(1), "CONTROLS");
  EXPECT_EQ(row_setting(lines[2]), 14);
  EXPECT_EQ(row_setting(lines[3]), 15);
  EXPECT_EQ(body(4), "STATUS");
  EXPECT_EQ(row_setting(lines[5]), 16);
  EXPECT_EQ(row_setting(lines[6]), 17);
  EXPECT_EQ(body(7), "");
  EXPECT_EQ(body(8), "saving failed");
  // The last span is the notice itself; the spans before it belong to the section column and have
  // other styles.
  EXPECT_EQ(lines[8].spans.back().style.fg, Color::red);
  // Section column.
  EXPECT_EQ(texts[0].rfind(pad_to_width("SECTIONS", 22) + "│ ", 0), 0u);
  // The column is 22 wide, 2 for the marker and 20 for the name. After a heading and a blank row,
  // section s stands on row 2 + s, so Appearance, index 2, is on row 4.
  EXPECT_EQ(texts[1].rfind(std::string(22, ' ') + "│ ", 0), 0u);
  EXPECT_EQ(texts[2].rfind("  " + pad_to_width("Flow", 20) + "│ ", 0), 0u);
  EXPECT_EQ(texts[4].rfind("› " + pad_to_width("Appearance", 20) + "│ ", 0), 0u);
  EXPECT_EQ(lines[4].spans[1].style, tui::bg(kPanelRole).with_fg(Color::light_green).bold());
  EXPECT_EQ(texts[6].rfind("  " + pad_to_width("Privacy & updates", 20) + "│ ", 0), 0u);

  // At 20 rows each setting gets its explanation below it. Setting 14 is on row 2, so its
  // explanation is on row 3, beside "Practice", indented by two more columns.
  auto tall = plain(settings_screen_lines(settings_in(2, 1), 20, 96));
  EXPECT_EQ(tall[3], "  " + pad_to_width("Practice", 20) + "│   " + std::string(setting_explanation(14)));
}

TEST(SettingsScreen, PrivacyBeginsWithItsOneControl) {
  auto lines = settings_screen_lines(settings_in(4, 0), 40, 120);
  // The section has a single control, setting 28. Its row is 2 and its explanation takes row 3, so
  // the status heading follows on row 4.
  EXPECT_EQ(row_setting(lines[2]), 28);
  auto t = line_plain_text(lines[4]);
  EXPECT_EQ(t.substr(t.find("│ ") + std::string("│ ").size()), "STATUS");
}

TEST(SettingsScreen, NoticeColour) {
  // The opening words are looked at before the word "failed", so a local save whose cloud part
  // failed still counts as a success. Case matters: "saved locally" in small letters gets the
  // neutral gray.
  EXPECT_EQ(settings_notice_color("Saved locally; cloud failed"), Color::green);
  EXPECT_EQ(settings_notice_color("Save failed: disk full"), Color::red);
  EXPECT_EQ(settings_notice_color("saved locally"), Color::gray);
  EXPECT_EQ(settings_notice_color(""), Color::gray);
}

// ---- poker table picker ----------------------------------------------------

std::vector<PokerPickerEntry> picker_entries(std::size_t n) {
  // Name and id carry the index, so a drawn row tells which entry it shows and scroll positions
  // can be read from the text.
  std::vector<PokerPickerEntry> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({"Table " + std::to_string(i), "t" + std::to_string(i)});
  return out;
}

TEST(PokerPicker, ScrollFollowsHighlight) {
  auto entries = picker_entries(10);
  struct Case {
    std::size_t highlighted, scroll, first;
  };
  // Height 9, no rejection: five visible rows, at most offset 5.
  const Case cases[] = {
      {7, 0, 3},   // below the window: the highlight becomes the last row
      {2, 4, 2},   // above the window: it becomes the first row
      {5, 4, 4},   // inside: the stored offset stays
      {9, 9, 5},   // the offset is capped at n - V
      {42, 0, 5},  // beyond the list: the scroll follows the last entry
  };
  for (const Case& c : cases) {
    PokerPickerInputs in{entries, c.highlighted, c.scroll, "", std::nullopt};
    EXPECT_EQ(poker_picker_first_row(in, 9), c.first) << c.highlighted << "/" << c.scroll;
    auto texts = plain(poker_picker_lines(in, 9, 60));
    ASSERT_EQ(texts.size(), 9u);
    // The title and the sentence below it take rows 0 and 1, so the list runs from row 2 to row 6
    // and the two key lines fill the rest of the nine rows.
    EXPECT_NE(texts[2].find("Table " + std::to_string(c.first)), std::string::npos) << texts[2];
    EXPECT_NE(texts[6].find("Table " + std::to_string(c.first + 4)), std::string::npos) << texts[6];
  }
  // Scrolling treats a highlight past the end as the last entry, but the marker does not: no row
  // is marked, so nothing looks chosen.
  PokerPickerInputs beyond{entries, 42, 0, "", std::nullopt};
  for (const auto& t : plain(poker_picker_lines(beyond, 9, 60))) EXPECT_NE(t.rfind(">", 0), 0u) << t;
}

TEST(PokerPicker, FixedLinesAndShortPane) {
  auto entries = picker_entries(3);
  PokerPickerInputs in{entries, 1, 0, "", std::nullopt};
  // Three entries and four fixed lines make seven, and the rest of the 20 rows is not filled.
  auto lines = poker_picker_lines(in, 20, 60);
  auto texts = plain(lines);
  ASSERT_EQ(texts.size(), 7u);
  EXPECT_EQ(texts[0], "Poker Tables");
  EXPECT_EQ(lines[0].spans[0].style, tui::fg(Color::cyan).bold());
  EXPECT_EQ(texts[1], "Select a table profile for upcoming poker drills.");
  // Entry 1 stands on row 3, after the two heading lines. Row 2 is entry 0 and must stay plain.
  EXPECT_EQ(lines[3].spans[0].style, tui::fg(Color::yellow).bold());
  EXPECT_TRUE(lines[2].spans[0].style.is_plain());
  EXPECT_EQ(texts[5], "Enter/click select | j/k or arrows move");
  EXPECT_EQ(texts[6], "Home/End/PgUp/PgDn | wheel scroll | p/Esc close");
  // In three rows the headings stay and the key lines go. The one row left for the list scrolls to
  // the highlighted entry, though the stored offset is 0.
  auto three = plain(poker_picker_lines(in, 3, 60));
  ASSERT_EQ(three.size(), 3u);
  EXPECT_NE(three[2].find("Table 1"), std::string::npos);  // one row, the highlighted one
  // No entries: the fixed lines only.
  PokerPickerInputs none{{}, 0, 0, "", std::nullopt};
  EXPECT_EQ(poker_picker_lines(none, 20, 60).size(), 4u);
}

TEST(PokerPicker, RowForms) {
  // The three entries cover a normal one, one without an id, and one whose label has a tab and
  // whose id is too long for its column. The tab is drawn as a blank.
  std::vector<PokerPickerEntry> entries = {
      {"Home game", "home-6max", PokerPickerStatus::ready},
      {"Old file", std::nullopt, PokerPickerStatus::legacy},
      {"Broken\ttable", "a-very-long-identifier-of-a-table", PokerPickerStatus::invalid},
  };
  PokerPickerInputs in{entries, 0, 0, "home-6max", std::nullopt};
  auto wide = plain(poker_picker_lines(in, 20, 80));
  // The star marks the table in use, found by comparing the entry's id with the fourth field of
  // the inputs.
  EXPECT_EQ(wide[2], "> Home game [ready] * home-6max");
  EXPECT_EQ(wide[3], "Old file [legacy] no-id");  // the leading marker blank is trimmed
  EXPECT_EQ(wide[4], "Broken table [invalid] a-very-long-identifi");
  // Width 48: id column of 14; 54: of 20.
  EXPECT_EQ(plain(poker_picker_lines(in, 20, 48))[4], "Broken table [invalid] a-very-long-id");
  // Six more columns than at 48 give the id six more, from 14 to 20. At width 80 it is still 20,
  // so the column does not grow further there.
  EXPECT_EQ(plain(poker_picker_lines(in, 20, 54))[4], "Broken table [invalid] a-very-long-identifi");
  // Width 47: the id, not the label.
  auto narrow = plain(poker_picker_lines(in, 20, 47));
  EXPECT_EQ(narrow[2], "> home-6max [ready] *");
  EXPECT_EQ(narrow[3], "no-id [legacy]");
  for (const auto& t : narrow) EXPECT_LE(terminal_text_width(t), 47u);
  // An entry without an id is never the table in use, even with an empty table id.
  PokerPickerInputs empty_id{entries, 0, 0, "", std::nullopt};
  EXPECT_EQ(plain(poker_picker_lines(empty_id, 20, 80))[3], "Old file [legacy] no-id");
}

TEST(PokerPicker, RejectionMessage) {
  auto entries = picker_entries(10);
  PokerPickerInputs in{entries, 0, 0, "", std::string("profile\nmissing")};
  auto lines = poker_picker_lines(in, 9, 60);
  ASSERT_EQ(lines.size(), 9u);
  // The message takes one row from the list: 9 - 4 - 1 leaves four entries on rows 2 to 5, and the
  // message follows on row 6. The line break inside the reason becomes a blank, so the message
  // stays on one row.
  EXPECT_EQ(line_plain_text(lines[6]), "Not selected: profile missing");
  EXPECT_EQ(lines[6].spans[0].style, tui::fg(Color::red));
  EXPECT_NE(line_plain_text(lines[5]).find("Table 3"), std::string::npos);  // four rows with a message
}

TEST(PokerPicker, SafeSelectorText) {
  struct Case {
    std::string in;
    std::size_t budget;
    std::string out;
  };
  // Control characters, direction marks and wide or no-break spaces each become one blank, so two
  // in a row give two. Blanks at the ends are removed, inner ones stay, and the zero-width space
  // is kept. The budget counts columns: two of the wide characters take 4 of 5, and a third would
  // need 6.
  const Case cases[] = {
      {"a\tb", 10, "a b"},
      {" \t\x01 \n", 10, ""},
      {"\u202Eevil\u2066x", 20, "evil x"},
      {"a\u00A0\u3000b", 10, "a  b"},
      {"zero\u200Bwidth", 20, "zero\u200Bwidth"},
      {"日本語", 5, "日本"},
      {"  keep  inner  ", 20, "keep  inner"},
      {"abcdef", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_poker_selector_text(c.in, c.budget), c.out) << c.in;
}

// ---- Lichess exit dialog ---------------------------------------------------

TEST(LichessExit, AbsentStateOffersThreeOptionsFirstHighlighted) {
  // Without a stored dialog the screen still offers the choices, with resuming the game marked
  // first. Eight lines in nine rows leave the spare row at the bottom.
  auto lines = lichess_exit_lines(std::nullopt, false, 9, 60);
  auto texts = trimmed(lines);
  ASSERT_EQ(texts.size(), 9u);
  EXPECT_EQ(texts, (std::vector<std::string>{"LIVE LICHESS GAME",
                                             "Closing KelpYard does not automatically end the remote game.", "",
                                             "> 1. Resume game", "2. Resign and close", "3. Keep active and close", "",
                                             "Enter confirm | Esc resume | Ctrl-C keep active", ""}));
  EXPECT_EQ(lines[3].spans.back().style, tui::fg(Color::black).with_bg(Color::light_green).bold());
  EXPECT_EQ(lines[4].spans.back().style, tui::fg(Color::white));
}

TEST(LichessExit, PhasesAndAbortLabel) {
  // The fields are the message, the highlighted option and the phase. After a failure the options
  // stay open, the message is shown in red, and the key line offers R for another try.
  LichessExitDialog retry{std::string("Could not end the game | Retry, Resume, or keep active"), 1,
                          LichessExitPhase::failed};
  auto texts = trimmed(lichess_exit_lines(retry, true, 20, 80));
  auto find = [&](std::string_view s) { return std::find(texts.begin(), texts.end(), s) != texts.end(); };
  EXPECT_TRUE(find("Could not end the game | Retry, Resume, or keep active"));
  // The true argument changes the second option from resigning to aborting; its number and place
  // are the same.
  EXPECT_TRUE(find("> 2. Abort and close"));
  EXPECT_TRUE(find("R retry end request | Esc resume | Ctrl-C keep active"));
  auto lines = lichess_exit_lines(retry, true, 20, 80);
  for (const Line& l : lines) {
    if (trim(line_plain_text(l)).starts_with("Could not")) {
      EXPECT_EQ(l.spans.back().style, tui::fg(Color::light_red));
    }
  }

  // While a request is being sent the options and their keys are gone, so the user cannot choose
  // again. Without a message a standard sentence fills its row.
  LichessExitDialog sending{std::nullopt, 0, LichessExitPhase::sending};
  texts = trimmed(lichess_exit_lines(sending, false, 5, 80));
  EXPECT_EQ(texts, (std::vector<std::string>{"LIVE LICHESS GAME",
                                             "Closing KelpYard does not automatically end the remote game.", "",
                                             "Sending the safe-exit request",
                                             "The game identity is retained until Lichess confirms it."}));
  LichessExitDialog confirming{std::string("Waiting for Lichess"), 0, LichessExitPhase::confirming};
  // A message replaces the standard sentence on row 3. In this phase the last row explains that R
  // repeats the status check.
  texts = trimmed(lichess_exit_lines(confirming, false, 6, 80));
  EXPECT_EQ(texts[3], "Waiting for Lichess");
  EXPECT_EQ(texts[5], "R retries a delayed status check.");
}

// ---- sign-in ---------------------------------------------------------------

AuthScreenInputs auth_in(AuthGateKind kind) {
  AuthScreenInputs in;
  in.gate.kind = kind;
  // A project address is filled in so that a missing key is reported as just that. The screen
  // treats a blank address as a missing cloud setup, which has other texts.
  in.project_url = "https://example.supabase.co";
  return in;
}

// The non-blank rows, trimmed.
std::vector<std::string> content(const std::vector<Line>& lines) {
  // Blank rows are dropped, so an index here is not a pane row. This compares the texts and their
  // order and leaves spacing to the tests below.
  std::vector<std::string> out;
  for (const Line& l : lines)
    if (auto t = trim(line_plain_text(l)); !t.empty()) out.push_back(t);
  return out;
}

TEST(AuthScreen, StateLines) {
  struct Case {
    AuthScreenInputs in;
    std::vector<std::string> state;
  };
  AuthScreenInputs waiting = auth_in(AuthGateKind::signed_out);
  waiting.job_waiting = true;
  AuthScreenInputs key = auth_in(AuthGateKind::publishable_key_missing);
  key.gate.key_env_var = "KELPYARD_SUPABASE_KEY";
  // Copied from the missing-key case, so it has the same variable name. The address of blanks
  // counts as missing and brings in the line that sets it.
  AuthScreenInputs setup = key;
  setup.project_url = "   ";
  // Without an email the user id names the account. The copy below adds an email, which is then
  // shown in place of the id. The name typed so far is followed by "_".
  AuthScreenInputs user = auth_in(AuthGateKind::signed_in_without_username);
  user.gate.user_id = "u-123";
  user.username = "alice";
  AuthScreenInputs mail = user;
  mail.gate.email = "a@example.com";
  AuthScreenInputs err = auth_in(AuthGateKind::error);
  err.gate.message = "token expired";
  const std::string key_line = "kelpyard config set supabase_publishable_key " + std::string(kPublishableKeyPlaceholder);
  const std::string export_line = "or export KELPYARD_SUPABASE_KEY=" + std::string(kPublishableKeyPlaceholder);
  const Case cases[] = {
      {auth_in(AuthGateKind::cloud_disabled), {"Profile ready", "Press Enter to continue"}},
      {auth_in(AuthGateKind::signed_in), {"Profile ready", "Press Enter to continue"}},
      {auth_in(AuthGateKind::signed_out),
       {"Back up progress to the cloud", "Press Enter to continue with GitHub",
        "Your browser opens securely; this pane finishes sign-in"}},
      {waiting, {"Waiting for GitHub", "Finish sign-in in the browser", "This pane will continue automatically"}},
      {key,
       {"Publishable key missing", "Online mode is on, but this shell has no Supabase public key.", key_line,
        export_line, "Then restart KelpYard or press Enter to refresh."}},
      {setup,
       {"Cloud setup missing", "Set your Supabase project URL and publishable key first.",
        "kelpyard config set supabase_url " + std::string(kExampleProjectUrl), key_line, export_line}},
      {user,
       {"Signed in as u-123", "Pick your KelpYard username", "username > alice_",
        "3-24 letters, numbers, or underscore"}},
      {mail,
       {"Signed in as a@example.com", "Pick your KelpYard username", "username > alice_",
        "3-24 letters, numbers, or underscore"}},
      {err, {"Auth check failed", "token expired", "Run kelpyard auth logout --local-only, then login again"}},
  };
  // At 30 rows by 120 columns nothing has to be dropped or wrapped, so each case can list its
  // texts in full.
  for (const Case& c : cases) {
    auto got = content(auth_screen_lines(c.in, 30, 120));
    std::vector<std::string> expected = {"KelpYard", "Sign in to continue"};
    expected.insert(expected.end(), c.state.begin(), c.state.end());
    // The footer follows a coarser state than the gate: signed out and lacking a username have
    // their own texts, and the other kinds share one. A waiting sign-in still counts as signed out
    // and differs by the second argument.
    AuthFooterState fs = c.in.gate.kind == AuthGateKind::signed_out       ? AuthFooterState::signed_out
                         : c.in.gate.kind == AuthGateKind::signed_in_without_username ? AuthFooterState::needs_username
                                                                          : AuthFooterState::other;
    expected.push_back(auth_status_footer(fs, c.in.job_waiting));
    EXPECT_EQ(got, expected) << c.state.front();
  }
}

TEST(AuthScreen, ColoursAndBlankRows) {
  auto lines = auth_screen_lines(auth_in(AuthGateKind::error), 9, 80);
  // Head (3) + state (3) + blank + footer = 8 rows in 9.
  ASSERT_EQ(lines.size(), 9u);
  // Rows 0 to 2 are the two titles and a blank, 3 to 5 the state, 6 a blank and 7 the footer. The
  // spare row comes last, so these indexes hold without an offset.
  EXPECT_EQ(lines[0].spans.back().style, tui::fg(Color::light_green).bold());
  EXPECT_EQ(lines[1].spans.back().style, tui::fg(Color::white));
  EXPECT_EQ(trim(line_plain_text(lines[2])), "");
  EXPECT_EQ(lines[3].spans.back().style, tui::fg(Color::red).bold());
  EXPECT_EQ(lines[4].spans.back().style, tui::fg(Color::gray));
  EXPECT_EQ(trim(line_plain_text(lines[6])), "");
  EXPECT_EQ(lines[7].spans.back().style, tui::fg(Color::gray));
}

TEST(AuthScreen, CardWidthAndCentring) {
  auto narrow = auth_screen_lines(auth_in(AuthGateKind::signed_in), 20, 30);
  // Finds a row by its trimmed text but returns it with its blanks, so the left margin can be
  // compared. The fixed text for a missing row makes such a failure easy to read.
  auto row = [&](const std::vector<Line>& lines, std::string_view text) {
    for (const Line& l : lines)
      if (trim(line_plain_text(l)) == text) return line_plain_text(l);
    return std::string("<missing>");
  };
  // Each line is centred once, on the pane.
  EXPECT_EQ(row(narrow, "Sign in to continue"), std::string(5, ' ') + "Sign in to continue");
  EXPECT_EQ(row(narrow, "KelpYard"), std::string(11, ' ') + "KelpYard");
  auto wide = auth_screen_lines(auth_in(AuthGateKind::signed_in), 20, 200);
  EXPECT_EQ(row(wide, "KelpYard"), std::string(96, ' ') + "KelpYard");
  EXPECT_EQ(row(wide, "Sign in to continue"), std::string(90, ' ') + "Sign in to continue");
  // A reason longer than the pane is wide wraps rather than losing its end;
  // one that fits stays whole on a wide pane.
  AuthScreenInputs err = auth_in(AuthGateKind::error);
  // The reason has no blank to break at, so its 60 characters are split into rows of 30. The 150
  // characters below fit in 200 columns and get a margin of 25.
  err.gate.message = std::string(60, 'x');
  EXPECT_EQ(row(auth_screen_lines(err, 20, 30), std::string(30, 'x')), std::string(30, 'x'));
  err.gate.message = std::string(150, 'y');
  EXPECT_EQ(row(auth_screen_lines(err, 20, 200), std::string(150, 'y')), std::string(25, ' ') + std::string(150, 'y'));
}

TEST(AuthScreen, NoticeAndOverflow) {
  AuthScreenInputs in = auth_in(AuthGateKind::signed_in);
  in.notice = "   ";
  // A notice of blanks counts as no notice: two titles, two state lines and the footer make five
  // rows.
  EXPECT_EQ(content(auth_screen_lines(in, 30, 80)).size(), 5u);
  in.notice = "  saved";
  auto lines = auth_screen_lines(in, 30, 80);
  bool found = false;
  for (const Line& l : lines)
    if (!l.spans.empty() && l.spans.back().content == "  saved") {
      found = true;
      EXPECT_EQ(l.spans.back().style, tui::fg(Color::yellow));
    }
  EXPECT_TRUE(found);
  // More lines than rows: the spacers, the titles and the explanations give
  // way first; the step to take and the notice stay at every height.
  auto cut = auth_screen_lines(in, 3, 80);
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(trim(line_plain_text(cut[0])), "Profile ready");
  EXPECT_EQ(trim(line_plain_text(cut[1])), "Press Enter to continue");
  EXPECT_EQ(trim(line_plain_text(cut[2])), "saved");
  // A notice wider than a pane too low to wrap it keeps one line, its cut
  // marked.
  AuthScreenInputs failed = auth_in(AuthGateKind::signed_out);
  const std::string reason = "GitHub sign-in failed: " + std::string(100, 'r');
  failed.notice = reason;
  auto low = auth_screen_lines(failed, 4, 40);
  std::vector<std::string> texts;
  for (const Line& l : low) texts.push_back(trim(line_plain_text(l)));
  // The reason is far wider than 40 columns and would need several rows. It must appear once,
  // since leaving it out would hide why the sign-in failed.
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.starts_with("GitHub sign-in failed: "); }),
            1);
  for (const std::string& t : texts) {
    if (t.starts_with("GitHub sign-in failed: ")) {
      EXPECT_TRUE(t.ends_with("\u2026")) << t;
    }
  }
  // The notice must not push out the line that tells the user how to go on.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Press Enter to continue with GitHub"), texts.end());
}

// ---- recommendation card ---------------------------------------------------

bool has_row(const std::vector<Line>& lines, std::string_view needle) {
  // Looks inside one row at a time, so a text that was wrapped over two rows is not found. The
  // panes used below have to be wide enough for the texts they look for.
  for (const Line& l : lines)
    if (line_plain_text(l).find(needle) != std::string::npos) return true;
  return false;
}

TEST(RecommendationCard, SizesDecideLevelLineAndRail) {
  recommendation::Recommendation rec;
  rec.title = "Typing Sprint";
  rec.skill_label = "Focus";
  rec.reason = "You have been fast lately";
  // Five samples lie in the range that reads "Fits your recent waits". The duration is taken from
  // the recommendation itself, so the test does not fix its wording.
  rec.wait_samples = 5;
  rec.activity = activity::ActivityKind::Typing;
  RecommendationCardInputs in;
  // The inputs hold a pointer, so the recommendation must outlive them and later changes to it
  // show up in the next drawing.
  in.rec = &rec;
  in.progress.level = 3;
  in.progress.level_percent = 40;
  in.success_streak = 2;
  auto tall = recommendation_card_lines(in, 40, 95);
  EXPECT_TRUE(has_row(tall, "Level 3 · 40% · streak 2"));
  EXPECT_FALSE(has_row(tall, "PROGRESS"));
  EXPECT_TRUE(has_row(tall, "Focus · " + rec.duration_label() + " · Fits your recent waits"));
  EXPECT_TRUE(has_row(tall, "Typing Sprint"));
  // One row short of the rail at full width. With 20 rows the rail takes over the level, and the
  // line that joined it with the streak is gone.
  EXPECT_FALSE(has_row(recommendation_card_lines(in, 19, 96), "PROGRESS"));
  auto wide = recommendation_card_lines(in, 20, 96);
  EXPECT_TRUE(has_row(wide, "PROGRESS"));
  EXPECT_TRUE(has_row(wide, "Level 3 · 40%"));
  EXPECT_FALSE(has_row(wide, "streak 2"));
  // At 11 rows the level line is dropped but the keys stay, so the user can still see how to start
  // or leave.
  EXPECT_TRUE(has_row(recommendation_card_lines(in, 11, 95), "Enter start  ·  Tab another  ·  Esc close"));
  EXPECT_FALSE(has_row(recommendation_card_lines(in, 11, 95), "Level 3"));
}

TEST(RecommendationCard, QuizHeadlineNoticeAndKeys) {
  recommendation::Recommendation rec;
  rec.title = "Quick Quiz";
  rec.skill_label = "Question packs";
  rec.activity = activity::ActivityKind::Quiz;
  std::vector<quiz::QuizQuestion> qs(2);
  qs[0].source_label = "Rust basics";
  qs[1].source_label = "Git internals";
  RecommendationCardInputs in;
  in.rec = &rec;
  in.quiz_questions = qs;
  // The index runs on past the list and is wrapped: 3 modulo 2 is 1, so the second question's
  // label is the headline once the running pack is no longer used.
  in.next_quiz_index = 3;
  in.running_quiz_source = "Running pack";
  in.can_start_prepared_quiz = true;
  // With the flag set, the name of the running pack wins over the labels in the question list.
  EXPECT_TRUE(has_row(recommendation_card_lines(in, 30, 80), "Running pack"));
  in.can_start_prepared_quiz = false;
  auto lines = recommendation_card_lines(in, 30, 80);
  EXPECT_TRUE(has_row(lines, "Git internals"));
  EXPECT_TRUE(has_row(lines, "Quick Quiz · "));
  // With an empty list there is no question to take a label from, and the card falls back to the
  // recommendation's skill label.
  in.quiz_questions = {};
  EXPECT_TRUE(has_row(recommendation_card_lines(in, 30, 80), "Question packs"));

  in.notice = kChessClosedNotice;
  EXPECT_TRUE(has_row(recommendation_card_lines(in, 30, 80), kChessClosedNotice));
  // The card lets some notices through and holds others back: this one also begins with "Chess
  // closed" but must not be drawn.
  in.notice = "Chess closed unexpectedly; activity restored";
  EXPECT_FALSE(has_row(recommendation_card_lines(in, 30, 80), "Chess closed"));

  in.wait_aware = true;
  in.agent_name = "Claude Code";
  lines = recommendation_card_lines(in, 30, 80);
  bool found = false;
  // The key and the agent's name are separate spans because they are styled apart. The size is
  // tested first, since subtracting 2 from a smaller unsigned size would wrap round.
  for (const Line& l : lines)
    if (l.spans.size() >= 2 && l.spans.back().content == " Claude Code" && l.spans[l.spans.size() - 2].content == "Esc")
      found = true;
  EXPECT_TRUE(found);
  // The phrase changes at 3 samples, and by 8 it has changed again. Below 3 the card makes no
  // claim about recent waits.
  EXPECT_EQ(recommendation_timing_phrase(2), "Short offline rep");
  EXPECT_EQ(recommendation_timing_phrase(3), "Fits your recent waits");
  EXPECT_EQ(recommendation_timing_phrase(8), "Timed to your recent waits");
}

}  // namespace
}  // namespace kelpyard::pane
