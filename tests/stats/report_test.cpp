/*
 * Checks the statistics report at three levels: the text and JSON summaries of records held in
 * memory, the helper that adds to a JSON counter, and the entry point that reads a stats file. The
 * RunSummary tests write a temporary file, call run_summary_at through run_at, and compare status,
 * main output and notes. mixed_history feeds both the text and the JSON tests, so changing one of
 * its records shifts expected figures in both.
 */
#include "stats/report.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/activity.h"
#include "base/json.h"
#include "support/record_builders.h"
#include "support/scratch.h"

namespace kelpyard::stats {
namespace {

namespace fs = std::filesystem;
using activity::ActivityKind;
using activity::ActivityResult;
using activity::ChessOutcome;
using activity::ChessResultMode;
using testing::poker_answer;
using testing::quiz_answer;
using testing::record;
using testing::typing_sprint;

using testing::TempDir;

void write_file(const fs::path& p, const std::string& text) {
  // Binary mode keeps newlines and stray bytes as given. The temporary stream closes at the end of
  // the statement, so the text is written out before a caller reads the file.
  std::ofstream(p, std::ios::binary) << text;
}

std::string lines_of(const std::vector<ActivityResult>& records) {
  std::string text;
  for (const ActivityResult& r : records) text += r.to_json() + "\n";
  return text;
}

struct Outcome {
  Status status;
  std::string out;
  std::string notes;
};

// Output and notes are captured in separate streams, so a test can show that messages about
// damaged lines stay out of the summary.
Outcome run_at(const fs::path& file, const SummaryOptions& options) {
  std::ostringstream out, notes;
  Status st = run_summary_at(file, options, out, &notes);
  return {std::move(st), out.str(), notes.str()};
}

ActivityResult solved_puzzle() {
  ActivityResult r = record(ActivityKind::Chess, "mate-in-1");
  r.chess_mode = ChessResultMode::Puzzle;
  r.chess_outcome = ChessOutcome::PuzzleSolved;
  r.completed = true;
  r.success = true;
  r.attempts = 1;
  r.score = 1;
  return r;
}

// A mixed history: two typing sprints, a quiz, a puzzle and four poker drills.
std::vector<ActivityResult> mixed_history() {
  // This sprint types a command and is the one drill counted under Command Fluency, at its own 60
  // WPM; the second sprint still enters the overall averages.
  ActivityResult git = typing_sprint(60, 100, 0, "git status");
  git.duration_ms = 8000;
  ActivityResult words = typing_sprint(42.25, 96.5, 3);
  words.duration_ms = 12000;
  ActivityResult quiz = quiz_answer(false, "git/7");
  // A negative score lowers the total: 2 from typing, -2 here, 1 from chess and 3 from poker add
  // up to 4.
  quiz.score = -2;
  quiz.duration_ms = 9000;
  ActivityResult preflop = poker_answer(true, "preflop_decision", "preflop");
  ActivityResult pot1 = poker_answer(true);
  ActivityResult pot2 = poker_answer(false);
  ActivityResult retry = poker_answer(true);
  // The retry counts among the pot_odds results, 2 of 3 correct, but not among first tries. Those
  // are preflop, pot1 and pot2, which also happen to give 2 of 3.
  testing::set_retry(retry, 1, true);
  return {git, words, quiz, solved_puzzle(), preflop, pot1, pot2, retry};
}

TEST(TextSummary, MixedHistory) {
  // The whole text is compared, so wording, order and line breaks are fixed too. Average WPM is
  // (60 + 42.25) / 2 = 51.125, shown as 51.1; average accuracy is (100 + 96.5) / 2 = 98.25, an
  // exact tie that goes to the even digit, 98.2. In the Risk line the 80% is a figure of its own,
  // since 5/8 would be 62.5%.
  const std::string text = text_summary("/data/stats.jsonl", mixed_history());
  const std::string want =
      "Stats file: /data/stats.jsonl\n"
      "Recent records: 8\n"
      "Completed: 8/8\n"
      "Successful: 6/8\n"
      "Total score: 4\n"
      "Current success streak: 0\n"
      "Average WPM: 51.1\n"
      "Best WPM: 60.0\n"
      "Average accuracy: 98.2%\n"
      "Daily streak: 0 day(s)\n"
      "\n"
      "Skill tracks:\n"
      "- Command Fluency [sharp]: 60.0 WPM @ 100.0% accuracy (Best 60.0 WPM across 1 command "
      "drill(s).)\n"
      "- Knowledge [building]: 0/1 knowledge drill(s) successful (Tracks recall from shipped quiz "
      "packs and safe local result IDs.)\n"
      "- Agent Ops [no data]: No agent-operation drills yet (Complete Codex, tmux, approval, or "
      "WSL drills to build this track.)\n"
      "- Focus [steady]: 100% completion | 0 streak (8/8 drill(s) completed across all "
      "activities.)\n"
      "- Logic [steady]: 50% logic success (1/2 logic drill(s) solved: 1 chess, 1 quiz.)\n"
      "- Risk [steady]: 80% safe execution (5/8 drill(s) finished without recorded errors.)\n"
      "\n"
      "By activity:\n"
      "- typing: 2 record(s), 2 success, score 2\n"
      "- quiz: 1 record(s), 0 success, score -2\n"
      "- chess: 1 record(s), 1 success, score 1\n"
      "- poker: 4 decision attempt(s), 2/3 first try (66.7%)\n"
      "  - pot_odds: 2/3 correct (66.7%)\n"
      "  - preflop_decision: 1/1 correct (100.0%)\n";
  EXPECT_EQ(text, want);
}

TEST(TextSummary, OneDecimalRoundsTheExactValueTiesToEven) {
  struct Case {
    double wpm;
    const char* shown;
  };
  // 42.25 is exact in binary and ties to even; 42.35 is stored just above
  // the half and 0.35 just below it.
  const std::vector<Case> cases = {{42.25, "42.2"}, {42.75, "42.8"}, {42.35, "42.4"},
                                   {0.35, "0.3"},   {42.0, "42.0"},  {1e6, "1000000.0"}};
  for (const Case& c : cases) {
    // With one record the average equals the input, so the check sees rounding alone. 42.75 is
    // another exact tie and goes up to the even 8; 1e6 must appear without an exponent or digit
    // grouping.
    ActivityResult r = typing_sprint(c.wpm, 90, 0);
    const std::string text = text_summary("s", std::vector<ActivityResult>{r});
    EXPECT_NE(text.find(fmt::format("Average WPM: {}\n", c.shown)), std::string::npos) << c.wpm;
  }
}

TEST(TextSummary, QuizOnlyHistoryHasNoSpeedLines) {
  const std::string text =
      text_summary("s", std::vector<ActivityResult>{quiz_answer(true), quiz_answer(false)});
  // Without typing records the speed and accuracy lines are left out instead of showing zeros, and
  // typing gets no activity line. The score of 1 comes from the one correct answer.
  EXPECT_EQ(text.find("WPM"), std::string::npos);
  EXPECT_EQ(text.find("Average accuracy"), std::string::npos);
  EXPECT_NE(text.find("By activity:\n- quiz: 2 record(s), 1 success, score 1\n"),
            std::string::npos);
  EXPECT_EQ(text.find("- typing"), std::string::npos);
}

TEST(TextSummary, PathBytesThatAreNotUtf8ShowAsReplacement) {
  const std::string text =
      text_summary(fs::path("/tmp/bad\xff/stats.jsonl"), std::vector<ActivityResult>{quiz_answer(true)});
  // The single byte 0xFF becomes U+FFFD, three bytes in UTF-8, and the rest of the path stays as
  // it was.
  EXPECT_TRUE(text.starts_with("Stats file: /tmp/bad\xEF\xBF\xBD/stats.jsonl\n"));
}

TEST(JsonSummary, NoRecordsDocument) {
  // With no records the averages and the best speed are null, since no value exists, while counts
  // and poker percentages are zero. The six skill tracks still appear, each with the status "no
  // data".
  const std::string text = json::dump_pretty(json_summary("/d/stats.jsonl", {}));
  const std::string want = R"({
  "average_accuracy": null,
  "average_wpm": null,
  "best_wpm": null,
  "by_activity": {},
  "by_item": {},
  "completed": 0,
  "current_success_streak": 0,
  "daily_streak": 0,
  "poker": {
    "accuracy_pct": 0.0,
    "attempted": 0,
    "by_chosen_action": {},
    "by_mode": {},
    "by_position": {},
    "by_street": {},
    "first_try_accuracy_pct": 0.0,
    "first_try_attempted": 0,
    "first_try_successful": 0,
    "successful": 0,
    "total": 0
  },
  "records": 0,
  "skill_tracks": [
    {
      "detail": "Complete command typing drills to build command fluency.",
      "headline": "No command drills yet",
      "id": "command_fluency",
      "label": "Command Fluency",
      "status": "no data"
    },
    {
      "detail": "Complete a shipped or private question pack to build this track.",
      "headline": "No knowledge drills yet",
      "id": "codebase_knowledge",
      "label": "Knowledge",
      "status": "no data"
    },
    {
      "detail": "Complete Codex, tmux, approval, or WSL drills to build this track.",
      "headline": "No agent-operation drills yet",
      "id": "agent_ops",
      "label": "Agent Ops",
      "status": "no data"
    },
    {
      "detail": "Complete any drill to start a focus trail.",
      "headline": "No drills completed yet",
      "id": "focus",
      "label": "Focus",
      "status": "no data"
    },
    {
      "detail": "Complete chess puzzles or quiz drills to build logic.",
      "headline": "No logic drills yet",
      "id": "logic",
      "label": "Logic",
      "status": "no data"
    },
    {
      "detail": "Complete drills with accuracy or error data to build risk discipline.",
      "headline": "No risk signals yet",
      "id": "risk",
      "label": "Risk",
      "status": "no data"
    }
  ],
  "stats_file": "/d/stats.jsonl",
  "successful": 0,
  "total_score": 0
})";
  EXPECT_EQ(text, want);
}

TEST(JsonSummary, FiguresOfAMixedHistory) {
  const json::Value doc = json_summary("/d/stats.jsonl", mixed_history());
  EXPECT_EQ(doc["records"], 8);
  EXPECT_EQ(doc["completed"], 8);
  EXPECT_EQ(doc["successful"], 6);
  EXPECT_EQ(doc["total_score"], 4);
  EXPECT_EQ(doc["best_wpm"], 60.0);
  // JSON keeps the unrounded average, where the text summary shows 51.1. The poker percentages are
  // rounded to one decimal even here: 2 of 3 gives 66.7.
  EXPECT_DOUBLE_EQ(doc["average_wpm"].get<double>(), 51.125);
  EXPECT_EQ(doc["by_activity"]["quiz"],
            json::Value({{"completed", 1}, {"records", 1}, {"score", -2}, {"successful", 0}}));
  EXPECT_EQ(doc["by_activity"].size(), 4u);
  EXPECT_EQ(doc["poker"]["by_mode"]["pot_odds"],
            json::Value({{"accuracy_pct", 66.7}, {"attempts", 3}, {"successes", 2}}));
  EXPECT_EQ(doc["poker"]["first_try_attempted"], 3);
  EXPECT_EQ(doc["skill_tracks"][5]["headline"], "80% safe execution");
  // Whole floats keep a decimal point and keys come out sorted, nested ones too.
  const std::string text = json::dump_pretty(doc);
  EXPECT_NE(text.find("\"best_wpm\": 60.0,"), std::string::npos);
  EXPECT_NE(text.find("\"preflop_decision\": {\n        \"accuracy_pct\": 100.0,\n"
                      "        \"attempts\": 1,\n        \"successes\": 1\n      }"),
            std::string::npos);
  EXPECT_LT(text.find("\"pot_odds\""), text.find("\"preflop_decision\""));
}

TEST(JsonSummary, ByItemKeepsTheFirstActivityAndSumsPoints) {
  ActivityResult typing = typing_sprint(50, 90, 0);
  typing.prompt_id = "shared";
  ActivityResult quiz = quiz_answer(false, "shared");
  quiz.score = -5;
  ActivityResult quiz_zero = quiz_answer(false, "shared");
  quiz_zero.score = 0;
  ActivityResult other = quiz_answer(true, "other");
  other.score = 0;  // a success with no score is worth one point
  const json::Value doc =
      json_summary("s", std::vector<ActivityResult>{typing, quiz, quiz_zero, other});
  // The typing success adds 1, the first quiz its -5 and the zero-score failure nothing: 1 - 5 + 0
  // = -4. The activity stays that of the first record for this item, although the two later ones
  // are quizzes.
  EXPECT_EQ(doc["by_item"]["shared"],
            json::Value({{"activity", "typing"}, {"records", 3}, {"score", -4}, {"successful", 1}}));
  EXPECT_EQ(doc["by_item"]["other"],
            json::Value({{"activity", "quiz"}, {"records", 1}, {"score", 1}, {"successful", 1}}));
}

TEST(JsonSummary, ExtremeScoresSaturate) {
  ActivityResult big = quiz_answer(true, "big");
  // Two of these exceed the int64_t range, as do two of the minimum below. A plain signed sum
  // would overflow, which is undefined behavior, so the item totals must stop at the limits.
  big.score = std::numeric_limits<int64_t>::max() - 1;
  ActivityResult small = quiz_answer(true, "small");
  small.score = std::numeric_limits<int64_t>::min();
  // The duration is the largest unsigned 128-bit value; the test asks only that neither summary
  // throws on it.
  big.duration_ms = ~static_cast<unsigned __int128>(0);
  const std::vector<ActivityResult> records = {big, big, small, small};
  const json::Value doc = json_summary("s", records);
  EXPECT_EQ(doc["by_item"]["big"]["score"], std::numeric_limits<int64_t>::max());
  EXPECT_EQ(doc["by_item"]["small"]["score"], std::numeric_limits<int64_t>::min());
  EXPECT_EQ(doc["by_activity"]["quiz"]["records"], 4);
  EXPECT_NO_THROW(json::dump_pretty(doc));
  EXPECT_NO_THROW(text_summary("s", records));
}

TEST(IncrementJsonNumber, CountsWhatIsNotAnIntegerAsZero) {
  struct Case {
    json::Value start;
    int64_t delta;
    json::Value want;
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // A start that isn't a signed 64-bit integer counts as zero: 2.5 plus 1 gives 1, and 2^63 plus 4
  // gives 4. An unsigned 7 fits and gives 8. At either limit the counter stays put instead of
  // wrapping.
  const std::vector<Case> cases = {
      {json::Value(), 3, 3},
      {json::Value(5), 2, 7},
      {json::Value(-5), -2, -7},
      {json::Value(uint64_t{7}), 1, 8},
      {json::Value(uint64_t{1} << 63), 4, 4},  // does not fit a signed 64-bit integer
      {json::Value(2.5), 1, 1},
      {json::Value("12"), 1, 1},
      {json::Value(true), 1, 1},
      {json::Value(kMax), 1, kMax},
      {json::Value(kMin), -1, kMin},
  };
  for (const Case& c : cases) {
    json::Value obj = json::Value::object();
    // A null start stands for a missing key, so that case checks that the counter is created.
    if (!c.start.is_null()) obj["n"] = c.start;
    increment_json_number(obj, "n", c.delta);
    EXPECT_EQ(obj["n"], c.want) << c.start.dump();
    // The value alone doesn't settle it: a counter that began as a float, string or boolean must
    // also end up stored as an integer.
    EXPECT_TRUE(obj["n"].is_number_integer());
  }
}

TEST(RunSummary, RefusesBadOptionsBeforeTouchingFiles) {
  SummaryOptions zero;
  zero.last = 0;
  // A missing file is no error in itself; it yields the "No stats yet" message. An error about the
  // option therefore shows that options are checked first.
  Outcome r = run_at("/nonexistent/dir/stats.jsonl", zero);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message(), "--last must be greater than 0");
  EXPECT_EQ(r.out, "");

  SummaryOptions mixed;
  mixed.activity_recommended = true;
  r = run_at("/nonexistent/dir/stats.jsonl", mixed);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message(),
            "stats --activity recommended is not supported; omit --activity to include all "
            "activities");
}

TEST(RunSummary, MissingAndUnreadableFiles) {
  TempDir dir;
  const fs::path file = dir.path / "stats.jsonl";
  Outcome r = run_at(file, {});
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out, "No stats yet. Expected stats file: " + file.string() + "\n");

  SummaryOptions as_json;
  as_json.json = true;
  r = run_at(file, as_json);
  ASSERT_TRUE(r.status);
  // In JSON mode a missing file still yields a complete document with zero counts, so the output
  // can be parsed either way.
  EXPECT_EQ(r.out, json::dump_pretty(json_summary(file, {})) + "\n");

  // Two blank lines and two damaged ones: the blanks are passed over uncounted, which is why the
  // note below says 2. Nothing readable remains, yet the status is success.
  write_file(file, "\n   \nnot json\n{\"ts_unix\":\"x\"}\n");
  r = run_at(file, {});
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out, "No readable stats in " + file.string() + "\n");
  r = run_at(file, as_json);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out, json::dump_pretty(json_summary(file, {})) + "\n");

  EXPECT_EQ(r.notes, "Skipped 2 damaged lines in " + file.string() + "\n");

  // A line that is not UTF-8 costs only itself; the summary says so apart.
  write_file(file, lines_of({quiz_answer(true)}) + "bad \xff byte\n");
  r = run_at(file, {});
  ASSERT_TRUE(r.status) << r.status.error().to_string();
  EXPECT_EQ(r.out, text_summary(file, std::vector<ActivityResult>{quiz_answer(true)}));
  EXPECT_EQ(r.notes, "Skipped 1 damaged line in " + file.string() + "\n");
  r = run_at(file, as_json);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out, json::dump_pretty(json_summary(file, std::vector<ActivityResult>{quiz_answer(true)})) + "\n");
  EXPECT_EQ(r.notes, "Skipped 1 damaged line in " + file.string() + "\n");
}

TEST(RunSummary, WindowThenFilters) {
  TempDir dir;
  const fs::path file = dir.path / "stats.jsonl";
  std::vector<ActivityResult> records;
  for (int i = 0; i < 5; ++i) records.push_back(quiz_answer(true, "q" + std::to_string(i)));
  records.push_back(typing_sprint(50, 95, 0));
  records.push_back(typing_sprint(70, 99, 0));
  write_file(file, lines_of(records));

  SummaryOptions options;
  options.last = 3;
  options.json = true;
  Outcome r = run_at(file, options);
  ASSERT_TRUE(r.status);
  json::Value doc = json::parse(r.out).value();
  EXPECT_EQ(doc["records"], 3);
  EXPECT_EQ(doc["stats_file"], file.string());

  // The window is cut before the filter: the last three lines are q4 and two sprints. Filtering
  // first would leave q2, q3 and q4, three records instead of one.
  options.activity = ActivityKind::Quiz;
  doc = json::parse(run_at(file, options).out).value();
  EXPECT_EQ(doc["records"], 1);  // one quiz among the last three lines
  EXPECT_EQ(doc["by_item"].size(), 1u);

  options.json = false;
  options.activity = ActivityKind::Chess;
  r = run_at(file, options);
  ASSERT_TRUE(r.status);
  // The file is readable, but none of the three records in the window is chess; an empty selection
  // gets the same message as a file with no usable lines.
  EXPECT_EQ(r.out, "No readable stats in " + file.string() + "\n");
}

}  // namespace
}  // namespace kelpyard::stats
