// The user lab's pieces that need no tmux: the fixtures it writes, one
// observation's capture files and event, and the chess readers.
#include "e2e/user_lab.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "e2e/user_lab_session.h"
#include "support/scratch.h"

namespace kelpyard::e2e {
namespace {

using testing::read_file;
using testing::TempDir;

// The files are compared as exact text, since the program under test reads them as its input.
// Decks, chess pack and event file share one folder, while the invalid poker table goes under the
// data directory.
TEST(UserLabFixtures, WritesTheDecksPackEventAndInvalidTable) {
  TempDir scratch;
  auto f = write_user_lab_fixtures(scratch.path);
  ASSERT_TRUE(f) << f.error().to_string();
  fs::path inputs = scratch.path / "user-lab-inputs";
  EXPECT_EQ(f->typing_deck, (inputs / "user-lab-typing.json").string());
  EXPECT_EQ(f->event_file, inputs / "active-events.tsv");
  EXPECT_EQ(read_file(f->typing_deck),
            R"({"kind":"typing","prompts":[{"id":"first","text":"abc.","difficulty":"easy"}]})");
  EXPECT_EQ(read_file(f->quiz_deck),
            R"({"kind":"quiz","deck_id":"user-lab","questions":[{"id":"first","question":"Click the correct answer.",)"
            R"("choices":["correct","wrong"],"answer":0,"explanation":"Answer rows should feel clickable."}]})");
  EXPECT_EQ(read_file(f->chess_pack),
            R"({"puzzles":[{"id":"mate","fen":"rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq g3 0 2",)"
            R"("side":"Black","answer_san":"Qh4#","hint":"The white king diagonal is exposed."}]})");
  EXPECT_EQ(read_file(scratch.path / "data/poker/tables/zz-invalid.json"), R"({"kind":"table","schema_version":999})");
  std::string events = read_file(f->event_file);
  ASSERT_TRUE(events.ends_with("\tPreToolUse\n")) << events;
  // The conversion stops at the tab, so only the leading timestamp is compared. A line that didn't
  // start with a number would throw here, and a zero time would fail the bound.
  EXPECT_GT(std::stoull(events), 1'600'000'000u);
}

TEST(UserLabFixtures, AnUnwritableScratchDirectoryNamesTheInputsFolder) {
  TempDir scratch;
  // A regular file where a directory is needed makes creation fail for any user, root included,
  // which permission bits would not.
  fs::path blocker = scratch.path / "file";
  ASSERT_TRUE(write_user_lab_file(blocker, "x"));
  auto f = write_user_lab_fixtures(blocker);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "failed to create " + (blocker / "user-lab-inputs").string());
}

TEST(UserLabRun, ObserveWritesSanitizedCapturesThenAppendsTheEvent) {
  TempDir out;
  // The run starts without events, and the first observation is numbered 1.
  UserLabRun run{out.path / "user-lab-captures", {}};
  ASSERT_TRUE(fs::create_directories(run.captures_dir));
  UserLabObservation o;
  o.scenario = "find-games";
  o.task = "task";
  o.action = "action";
  o.expected = "expected";
  o.actual = "actual";
  o.notes = {"n"};
  o.capture = "\u265b Browse \u2713\nopen /home/someone/x\n";
  o.severity = 0;
  o.passed = true;
  ASSERT_TRUE(run.observe(o));
  // Both spellings reduce to the slug find-games, so only the step number keeps the second set of
  // files from replacing the first: 001-find-games and 002-find-games.
  o.scenario = "Find Games!";
  o.passed = false;
  o.severity = 4;
  ASSERT_TRUE(run.observe(o));

  ASSERT_EQ(run.events.size(), 2u);
  const UserLabEvent& second = run.events[1];
  EXPECT_EQ(second.step, 2u);
  // The event keeps the scenario as it was given; only the file names use the slug.
  EXPECT_EQ(second.scenario, "Find Games!");
  // The paths start at the folder name, not at the root, so links in a report beside that folder
  // keep working when the output is moved.
  EXPECT_EQ(second.capture_txt, "user-lab-captures/002-find-games.txt");
  EXPECT_EQ(second.capture_ascii, "user-lab-captures/002-find-games.ascii.txt");
  EXPECT_EQ(second.capture_svg, "user-lab-captures/002-find-games.svg");
  EXPECT_EQ(second.notes, std::vector<std::string>{"n"});
  EXPECT_FALSE(second.passed);
  EXPECT_EQ(second.severity, 4);

  // The line with the home path is replaced as a whole, while the symbols on the line before it
  // stay in the plain capture. The ASCII version turns them into q and v and carries the same
  // redaction.
  EXPECT_EQ(read_file(run.captures_dir / "001-find-games.txt"),
            "\u265b Browse \u2713\n[redacted unsafe artifact detail]\n");
  EXPECT_EQ(read_file(run.captures_dir / "001-find-games.ascii.txt"), "q Browse v\n[redacted unsafe artifact detail]\n");
  std::string svg = read_file(run.captures_dir / "002-find-games.svg");
  // The title shows the scenario's own spelling, and the drawing must not bring back the path that
  // the text files dropped.
  EXPECT_NE(svg.find("KelpYard user lab: Find Games!"), std::string::npos) << svg;
  EXPECT_EQ(svg.find("/home/"), std::string::npos);
}

TEST(UserLabRun, AFailedCaptureWriteAppendsNoEvent) {
  TempDir out;
  UserLabRun run{out.path / "missing" / "user-lab-captures", {}};
  // A regular file now stands where the parent directory should be, so the captures can't be
  // written.
  ASSERT_TRUE(write_user_lab_file(out.path / "missing", "not a directory"));
  UserLabObservation o;
  o.scenario = "find-games";
  o.capture = "x";
  EXPECT_FALSE(run.observe(o));
  // An event is added only once its captures are on disk; otherwise the report would link to files
  // that don't exist.
  EXPECT_TRUE(run.events.empty());
}

TEST(UserLabQuiz, TheAnswerVerdictPutsAWrongRowBeforeMissingFeedback) {
  struct Case {
    std::string_view capture;
    bool passed;
    std::string_view actual;
    uint8_t severity;
  };
  // A pass needs both the correct label and the reason. A wrong-row label decides first, even
  // beside a correct one. The last row is the unanswered question: its choices contain the
  // lower-case words correct and wrong, which must not count as feedback, so it gets severity 4
  // instead of 5.
  const Case cases[] = {
      {"\u2713 Correct\nWhy \u00b7 rows are clickable", true, "Quiz answer click submitted successfully.", 0},
      {"\u00d7 Not quite\nWhy \u00b7 no", false, "Quiz answer click submitted the wrong visible row.", 5},
      // Both labels: the wrong row wins over the right one without its reason.
      {"\u2713 Correct \u00d7 Not quite", false, "Quiz answer click submitted the wrong visible row.", 5},
      {"\u2713 Correct but no reason", false,
       "Quiz answer click produced result feedback, but not the expected correct result.", 5},
      {"A  correct\nB  wrong", false, "Quiz answer click did not produce result feedback.", 4},
  };
  for (const auto& c : cases) {
    auto v = lab::judge_quiz_answer(c.capture);
    EXPECT_EQ(v.passed, c.passed) << c.capture;
    EXPECT_EQ(v.actual, c.actual) << c.capture;
    EXPECT_EQ(v.severity, c.severity) << c.capture;
  }
  // The complete footer matters here, not the verdict label: the first text has no label and
  // counts as shown, while the second has one but stops before the word rep.
  EXPECT_TRUE(lab::quiz_result_shown("Why \u00b7 x | +10 XP | Enter next rep"));
  EXPECT_FALSE(lab::quiz_result_shown("\u2713 Correct Why \u00b7 x | +10 XP | Enter next"));
}

}  // namespace
}  // namespace kelpyard::e2e
