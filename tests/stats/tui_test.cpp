/*
 * Tests the statistics screen from stored records up to drawn rows and key handling. Records built
 * in memory become styled lines, which are compared as plain text and by span style, then drawn
 * into an offscreen terminal of a chosen size. Separate tests write a small stats file and read it
 * back through the window, day and activity filters. The last test checks that read and argument
 * errors come out of run_tui as errors, with no terminal needed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/activity.h"
#include "stats/tui.h"
#include "support/scratch.h"
#include "tui/terminal.h"

namespace kelpyard::stats {
namespace {

using activity::ActivityKind;
using activity::ActivityResult;
using tui::Color;
using Rows = std::vector<std::string>;

// Joins the spans of each line and drops their styles, so wording and colour can be checked apart.
// A line without spans becomes an empty string, which is how blank separators show up in the
// expected rows.
Rows texts(const std::vector<tui::Line>& lines) {
  Rows out;
  for (const auto& l : lines) {
    std::string s;
    for (const auto& sp : l.spans) s += sp.content;
    out.push_back(s);
  }
  return out;
}

// Builds six records whose totals the dashboard tests spell out, so changing a value or the order
// here changes those expected rows. All are stamped `now` because the daily streak counts back
// from today: an old stamp would bring it to 0.
std::vector<ActivityResult> fixture(uint64_t now) {
  std::vector<ActivityResult> v;
  ActivityResult typing;
  typing.ts_unix = now;
  typing.activity = ActivityKind::Typing;
  typing.prompt_id = "accuracy-1";
  typing.prompt_text = "the quick brown fox";
  typing.wpm = 52.26;
  typing.accuracy = 96.0;
  typing.chars = 19;
  typing.keypresses = 20;
  typing.attempts = 1;
  typing.score = 12;
  typing.completed = true;
  typing.success = true;
  v.push_back(typing);
  // The copy keeps completed and success set. With a score of 0 it still earns one point, so
  // typing totals 12 + 1 = 13.
  ActivityResult typing2 = typing;
  typing2.wpm = 40.0;
  typing2.accuracy = 90.0;
  typing2.score = 0;
  v.push_back(typing2);
  // Completed but not successful: it counts towards the 100% completion yet adds no point and no
  // success.
  ActivityResult quiz;
  quiz.ts_unix = now;
  quiz.activity = ActivityKind::Quiz;
  quiz.prompt_id = "git/rebase-1";
  quiz.answer_text = "b";
  quiz.attempts = 1;
  quiz.completed = true;
  v.push_back(quiz);
  // The order matters for the current streak: the failed defend hand sits between two successes,
  // so only the last record counts and the streak is 1.
  for (const char* mode : {"open_raise", "defend", "open_raise"}) {
    ActivityResult poker;
    poker.ts_unix = now;
    poker.activity = ActivityKind::Poker;
    poker.prompt_id = "poker/x";
    poker.attempts = 1;
    poker.completed = true;
    poker.success = std::string(mode) == "open_raise";
    // The per-mode poker rows are grouped by this record's mode, so the two open_raise hands share
    // one row.
    activity::PokerDecisionRecord d;
    d.mode = mode;
    d.selected_action = "raise";
    poker.poker_decision = d;
    v.push_back(poker);
  }
  return v;
}

TEST(StatsTuiTest, NoRecordsGivesTheTwoEmptyLines) {
  // With no records the headings and zero totals are left out altogether; only the hint to start a
  // drill remains.
  auto lines = stats_dashboard_lines({});
  EXPECT_EQ(texts(lines), (Rows{"No stats yet",
                                "Complete a typing, quiz, chess, or poker drill to populate this dashboard."}));
  EXPECT_EQ(lines[0].spans[0].style, tui::fg(Color::yellow).bold());
  EXPECT_TRUE(lines[1].spans[0].style.is_plain());
}

TEST(StatsTuiTest, DashboardLinesInOrderWithTheirColours) {
  // The points are 12 + 1 for typing, 0 for the quiz and 1 + 0 + 1 for poker, 15 in all, with 4 of
  // 6 records successful. The average speed is (52.26 + 40) / 2 = 46.13, shown as 46.1. The defend
  // row comes before open_raise although the fixture starts with open_raise.
  auto lines = stats_dashboard_lines(fixture(activity::now_unix()));
  EXPECT_EQ(texts(lines), (Rows{
                              "Today-ready snapshot | 6 recent record(s)",
                              "Score 15 | Success 4/6 | Current streak 1 | Daily streak 1",
                              "Best WPM 52.3",
                              "Average WPM 46.1",
                              "Average accuracy 93.0%",
                              "",
                              "Skill tracks",
                              "Command Fluency [no data]: No command drills yet",
                              "Knowledge [building]: 0/1 knowledge drill(s) successful",
                              "Agent Ops [no data]: No agent-operation drills yet",
                              "Focus [steady]: 100% completion | 1 streak",
                              "Logic [building]: 0% logic success",
                              "Risk [sharp]: 88% safe execution",
                              "",
                              "By activity",
                              "typing: 2 record(s), 2 success, score 13",
                              "quiz: 1 record(s), 0 success, score 0",
                              "poker: 2/3 first try (66.7%)",
                              "  defend: 0/1 (0.0%)",
                              "  open_raise: 2/2 (100.0%)",
                          }));
  // The first row is split in two so that only its title is coloured; the record count after it
  // stays plain.
  ASSERT_EQ(lines[0].spans.size(), 2u);
  EXPECT_EQ(lines[0].spans[0].style, tui::fg(Color::cyan).bold());
  EXPECT_TRUE(lines[0].spans[1].style.is_plain());
  EXPECT_EQ(lines[6].spans[0].style, tui::fg(Color::magenta).bold());
  EXPECT_EQ(lines[14].spans[0].style, tui::fg(Color::green).bold());
  EXPECT_TRUE(lines[5].spans.empty());
  // Samples body rows from each section: totals, skill tracks, activities and the indented poker
  // modes. Only the headings carry a style.
  for (std::size_t i : {1u, 2u, 7u, 15u, 18u})
    for (const auto& sp : lines[i].spans) EXPECT_TRUE(sp.style.is_plain()) << i;
}

TEST(StatsTuiTest, OptionalFiguresAndActivitiesAreLeftOut) {
  ActivityResult chess;
  chess.ts_unix = activity::now_unix();
  chess.activity = ActivityKind::Chess;
  chess.prompt_id = "mate-1";
  chess.attempts = 1;
  chess.score = 3;
  chess.completed = true;
  chess.success = true;
  std::vector<ActivityResult> records = {chess};
  // The chess record sets neither speed nor accuracy, so the blank separator must follow the score
  // row directly instead of rows showing zeros.
  Rows rows = texts(stats_dashboard_lines(records));
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[1], "Score 3 | Success 1/1 | Current streak 1 | Daily streak 1");
  EXPECT_EQ(rows[2], "");  // no WPM or accuracy lines
  EXPECT_EQ(rows.back(), "chess: 1 record(s), 1 success, score 3");
  EXPECT_EQ(rows[rows.size() - 2], "By activity");
}

// Draws one frame of w columns by h rows and returns the screen as text. The backend is declared
// before the terminal made from it, so it is destroyed after it. The cursor must stay hidden,
// since the dashboard takes no text input.
Rows draw(std::uint16_t w, std::uint16_t h, const std::vector<tui::Line>& lines) {
  tui::OffscreenBackend backend(w, h);
  auto term = tui::Terminal::create(backend);
  EXPECT_TRUE(term);
  EXPECT_TRUE(term->draw([&](tui::Frame& f) { draw_dashboard(f, lines); }));
  EXPECT_FALSE(backend.cursor_visible());
  return backend.rows();
}

TEST(StatsTuiTest, FrameIsABoxOverTheQuitHint) {
  auto lines = stats_dashboard_lines({});
  // One of the seven rows goes to the hint and two to the borders, leaving four for text. The
  // inside is 48 - 2 = 46 columns wide, so the second line is cut right after "drill".
  EXPECT_EQ(draw(48, 7, lines), (Rows{
                                    "┌ KelpYard | stats ────────────────────────────┐",
                                    "│No stats yet                                  │",
                                    "│Complete a typing, quiz, chess, or poker drill│",
                                    "│                                              │",
                                    "│                                              │",
                                    "└──────────────────────────────────────────────┘",
                                    "q/Esc quit | kelpyard stats reset --backup      ",
                                }));
  // Too short for the box's five rows and the hint: the box keeps the rows.
  EXPECT_EQ(draw(20, 4, lines), (Rows{
                                    "┌ KelpYard | stats ┐",
                                    "│No stats yet      │",
                                    "│Complete a typing,│",
                                    "└──────────────────┘",
                                }));
  // Lines beyond the box are not shown; nothing wraps.
  auto many = stats_dashboard_lines(fixture(activity::now_unix()));
  // Twenty lines meet four inner rows of 28 columns, so the first four are shown, each cut at the
  // border. The hint has no border and is cut at the full 30 columns.
  Rows small = draw(30, 7, many);
  EXPECT_EQ(small, (Rows{
                       "┌ KelpYard | stats ──────────┐",
                       "│Today-ready snapshot | 6 rec│",
                       "│Score 15 | Success 4/6 | Cur│",
                       "│Best WPM 52.3               │",
                       "│Average WPM 46.1            │",
                       "└────────────────────────────┘",
                       "q/Esc quit | kelpyard stats re",
                   }));
}

TEST(StatsTuiTest, QuitKeys) {
  using tui::KeyCode;
  using tui::KeyEvent;
  using tui::KeyModifiers;
  // Modifiers and letter case make no difference to q. A pasted "q" arrives as a paste event, not
  // a key, and must not close the screen.
  const std::pair<tui::Event, bool> cases[] = {
      {KeyEvent::character(U'q'), true},
      {KeyEvent::character(U'Q'), true},
      {KeyEvent::character(U'q', KeyModifiers::ctrl), true},
      {KeyEvent::character(U'Q', KeyModifiers::alt), true},
      {KeyEvent::key(KeyCode::esc), true},
      {KeyEvent::character(U'x'), false},
      {KeyEvent::key(KeyCode::enter), false},
      {KeyEvent::function(1), false},
      {tui::ResizeEvent{80, 24}, false},
      {tui::MouseEvent{}, false},
      {tui::PasteEvent{"q"}, false},
      {tui::FocusEvent{true}, false},
  };
  for (const auto& [e, quits] : cases) EXPECT_EQ(ends_dashboard(e), quits) << tui::describe(e);
  // Ctrl+Q as the terminal sends it.
  tui::InputDecoder d;
  // Control characters keep the low five bits of the letter, so q (0x71) arrives as 0x11. The
  // decoder has to turn that back into a q key for the quit test to match.
  d.feed("\x11");
  auto e = d.next();
  ASSERT_TRUE(e);
  EXPECT_TRUE(ends_dashboard(*e));
}

// A stats file alone in a data directory of its own.
struct TempFile {
  // Must stay above `path`, whose initializer reads it: members are initialized in the order they
  // are declared.
  testing::TempDir dir{"stats-tui"};
  // The file name has to be the one run_tui looks for inside the data directory, as a later test
  // points it here.
  std::filesystem::path path = dir.path / "stats.jsonl";
  explicit TempFile(const std::string& text) { std::ofstream(path) << text; }
};

TEST(StatsTuiTest, RecordsWindowAndFilters) {
  const uint64_t now = activity::now_unix();
  auto rec = [](uint64_t ts, ActivityKind kind) {
    ActivityResult r;
    r.ts_unix = ts;
    r.activity = kind;
    r.prompt_id = "p";
    return r.to_json() + "\n";
  };
  // The oldest record comes first, as appending would leave it. Ten days back is outside today in
  // every time zone, so the today filter drops it and keeps the other two.
  TempFile f(rec(now - 10 * 86400, ActivityKind::Quiz) + rec(now, ActivityKind::Typing) + rec(now, ActivityKind::Quiz));
  struct Case {
    uint64_t last;
    bool today;
    std::optional<cli::ActivityArg> activity;
    std::size_t count;
  };
  const Case cases[] = {
      {50, false, std::nullopt, 3},
      {0, false, std::nullopt, 1},  // --last 0 shows the last line's record
      {1, false, std::nullopt, 1},
      {50, true, std::nullopt, 2},
      {50, false, cli::ActivityArg::Quiz, 2},
      {50, true, cli::ActivityArg::Quiz, 1},
  };
  for (const Case& c : cases) {
    cli::StatsArgs args;
    args.last = c.last;
    args.today = c.today;
    args.activity = c.activity;
    auto r = dashboard_records(f.path, args);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->size(), c.count) << c.last << " " << c.today;
  }
  cli::StatsArgs zero;
  zero.last = 0;
  auto last0 = dashboard_records(f.path, zero);
  ASSERT_TRUE(last0);
  EXPECT_EQ((*last0)[0].activity, ActivityKind::Quiz);

  // A missing file means nothing was recorded yet, so it gives an empty list and not an error.
  auto missing = dashboard_records(f.path.string() + ".missing", cli::StatsArgs{});
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
}

TEST(StatsTuiTest, ReadErrorsComeBeforeTheTerminal) {
  // A damaged line is only skipped; a results path that cannot be read is an error.
  TempFile f("{\"ts_unix\": 1}\n\xff\xfe\n");
  auto skipped = dashboard_records(f.path, cli::StatsArgs{});
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->size(), 1u);
  std::filesystem::remove(f.path);
  // Removing the file alone would only give an empty list. A directory under the same name exists
  // but cannot be read as a file, which forces the error.
  std::filesystem::create_directory(f.path);
  auto r = dashboard_records(f.path, cli::StatsArgs{});
  ASSERT_FALSE(r);
  // run_tui gives the same error without touching the terminal (a takeover
  // attempt would fail otherwise: standard input is no terminal here).
  auto bad = [&] {
    // Set only for this call, and to the same directory, so both errors concern the same path and
    // their full texts can be compared.
    testing::ScopedEnv data_dir("KELPYARD_DATA_DIR", f.dir.path.string());
    return run_tui(cli::StatsArgs{});
  }();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), r.error().to_string());

  cli::StatsArgs recommended;
  recommended.activity = cli::ActivityArg::Recommended;
  // The command line type has this value, but run_tui answers it with an error that says what to
  // do instead, not with an empty dashboard.
  auto s = run_tui(recommended);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "stats --activity recommended is not supported; omit --activity to include all activities");
}

}  // namespace
}  // namespace kelpyard::stats
