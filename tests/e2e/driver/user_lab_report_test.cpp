// The user lab's report: stems and slugs, the ASCII capture, the two JSON files
// and the Markdown report, byte for byte where the bytes are the format.
#include "e2e/user_lab_report.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/scratch.h"

namespace kelpyard::e2e {
namespace {

using testing::read_file;
using testing::TempDir;

// Builds an event whose capture paths follow from the step and scenario: step 1 of find-games
// gives user-lab-captures/001-find-games.txt and its two siblings. Only the names are made, no
// capture files. Severity is independent of the result, so a passing step can still carry
// friction.
UserLabEvent make_event(std::string scenario, size_t step, bool passed, uint8_t severity,
                        std::vector<std::string> notes = {"a note"}) {
  UserLabEvent e;
  e.scenario = scenario;
  e.step = step;
  e.task = "Task " + scenario;
  e.action = "Action";
  e.expected = "Expected";
  e.actual = passed ? "Worked" : "Did not work";
  e.passed = passed;
  e.severity = severity;
  std::string stem = user_lab_stem(step, scenario);
  e.capture_txt = "user-lab-captures/" + stem + ".txt";
  e.capture_ascii = "user-lab-captures/" + stem + ".ascii.txt";
  e.capture_svg = "user-lab-captures/" + stem + ".svg";
  e.notes = std::move(notes);
  return e;
}

// The step is padded to at least three digits and never cut, so 1000 keeps all four. In the
// scenario, letters become lower case, each run of other characters becomes one dash, and dashes
// at either end are dropped: --a--b-- turns into a-b. A name with nothing usable leaves an empty
// slug, hence the bare 003- stem.
TEST(UserLabStem, SlugsAndPadding) {
  struct Case {
    size_t step;
    std::string_view scenario;
    std::string_view stem;
  };
  const Case cases[] = {
      {1, "find-games", "001-find-games"},
      {42, "find-games", "042-find-games"},
      {1000, "find-games", "1000-find-games"},
      {7, "Find Games!", "007-find-games"},
      {2, "--a--b--", "002-a-b"},
      {3, "\u00e9\u00e8\u00ea", "003-"},
      {4, "typing 2 go", "004-typing-2-go"},
      {5, "a\u00e9b", "005-a-b"},
  };
  for (const auto& c : cases) EXPECT_EQ(user_lab_stem(c.step, c.scenario), c.stem) << c.scenario;
}

TEST(UserLabAscii, MapsLookAlikesAndMarksTheRest) {
  // A replacement may be longer than one character, as with the word fire. A symbol without a
  // mapping becomes a single question mark, not one for each of its UTF-8 bytes.
  EXPECT_EQ(ascii_transliteration("\u265b \u2713 \U0001F525 \U0001F600"), "q v fire ?");
  // Box corners become plus signs and edges become - or |, for single and double lines alike. Tab,
  // carriage return and newline pass through, so the layout of the screen survives.
  EXPECT_EQ(ascii_transliteration("\u250c\u2500\u2510\n\u2502x\u2551\t\r\n\u2514\u2550\u2518"), "+-+\n|x|\t\r\n+-+");
  // Case carries the colour: white pieces map to capitals and black ones to small letters, so the
  // black king and pawn at the end give kp.
  EXPECT_EQ(ascii_transliteration("\u2654\u2655\u2656\u2657\u2658\u2659\u265a\u265f"), "KQRBNPkp");
  EXPECT_EQ(ascii_transliteration("\u00d7\u2715\u2716\u2022\u25cf\u26a1\u2039\u2190\u203a\u2192\u2191\u2193"),
            "xxx***<<>>^v");
  // The shades stay distinguishable: light gives a dot, medium a colon, dark the same # as a solid
  // block. The last two symbols sit on either side of the end of the clock faces, so U+1F567 is
  // still a clock and U+1F568 is not.
  EXPECT_EQ(ascii_transliteration("\u2588\u258f\u2593\u2591\u2592\u23f1\U0001F551\U0001F567\U0001F568"),
            "###.:clockclockclock?");
  // Control characters, DEL included, become question marks, while the space and the tilde, the
  // two ends of printable ASCII, stay as they are.
  EXPECT_EQ(ascii_transliteration("\x01\x7f plain ~"), "?? plain ~");
}

TEST(UserLabReport, NoEventsStillWritesEverythingAndSucceeds) {
  TempDir dir;
  // No events means no failed step, so the call reports success and still writes all three files.
  ASSERT_TRUE(write_user_lab_artifacts(dir.path, {}));
  EXPECT_EQ(read_file(dir.path / "friction-log.json"), "[]");
  // The capture patterns are listed even though no capture exists, and the text stops at the
  // closing brace without a final newline.
  EXPECT_EQ(read_file(dir.path / "summary.json"),
            "{\n"
            "  \"total_steps\": 0,\n"
            "  \"passed_steps\": 0,\n"
            "  \"failed_steps\": 0,\n"
            "  \"max_severity\": 0,\n"
            "  \"artifacts\": [\n"
            "    \"user-lab.md\",\n"
            "    \"friction-log.json\",\n"
            "    \"summary.json\",\n"
            "    \"user-lab-captures/*.txt\",\n"
            "    \"user-lab-captures/*.ascii.txt\",\n"
            "    \"user-lab-captures/*.svg\"\n"
            "  ]\n"
            "}");
  // With no golden step to link, the captures heading stays and its section is simply empty.
  EXPECT_EQ(read_file(dir.path / "user-lab.md"),
            "# KelpYard User Lab\n"
            "\n"
            "Synthetic first-time-user exploration. The lab sees only tmux captures and uses visible "
            "keyboard/mouse affordances.\n"
            "\n"
            "- Steps: 0\n"
            "- Passed: 0\n"
            "- Failed: 0\n"
            "- Max friction severity: 0\n"
            "\n"
            "## Friction Scale\n"
            "\n"
            "0 obvious, 1 minor hesitation, 2 needed help/retry, 3 typed command instead of clicking, "
            "4 stuck/wrong mode, 5 quit/broken/critical.\n"
            "\n"
            "## Golden Loop Captures\n"
            "\n"
            "\n"
            "## Events\n"
            "\n");
}

TEST(UserLabReport, FrictionLogKeepsFieldOrderAndTwoSpaceIndent) {
  // The whole text is compared because parsing it would hide the key order and the indentation,
  // which are what this test fixes.
  std::string log = friction_log_json({make_event("find-games", 1, true, 0, {"n1", "n2"})});
  EXPECT_EQ(log,
            "[\n"
            "  {\n"
            "    \"scenario\": \"find-games\",\n"
            "    \"step\": 1,\n"
            "    \"task\": \"Task find-games\",\n"
            "    \"action\": \"Action\",\n"
            "    \"expected\": \"Expected\",\n"
            "    \"actual\": \"Worked\",\n"
            "    \"passed\": true,\n"
            "    \"severity\": 0,\n"
            "    \"capture_txt\": \"user-lab-captures/001-find-games.txt\",\n"
            "    \"capture_ascii\": \"user-lab-captures/001-find-games.ascii.txt\",\n"
            "    \"capture_svg\": \"user-lab-captures/001-find-games.svg\",\n"
            "    \"notes\": [\n"
            "      \"n1\",\n"
            "      \"n2\"\n"
            "    ]\n"
            "  }\n"
            "]");
}

TEST(UserLabReport, AnEventWithoutNotesKeepsAnEmptyList) {
  // The explicit empty braces replace the helper's default of one note.
  std::string log = friction_log_json({make_event("other", 1, false, 5, {})});
  EXPECT_NE(log.find("    \"severity\": 5,\n"), std::string::npos) << log;
  // An empty list stays on one line, and the field is kept so that readers can count on finding
  // it.
  EXPECT_TRUE(log.ends_with("\"notes\": []\n  }\n]")) << log;
}

TEST(UserLabReport, OneFailedStepFailsTheLabAfterWritingAllThree) {
  TempDir dir;
  // Severities 0, 4 and 2 with one failure should give 3 steps, 2 passed, 1 failed and a maximum
  // of 4.
  std::vector<UserLabEvent> events = {
      make_event("typing-first-play", 1, true, 0),
      make_event("typing-first-play", 2, false, 4),
      make_event("typing-first-play-fallback", 3, true, 2),
  };
  auto st = write_user_lab_artifacts(dir.path, events);
  ASSERT_FALSE(st);
  // The failure is returned only after the files are written, because the message sends the reader
  // to the report. The checks below then read all three from disk.
  EXPECT_EQ(st.error().message(),
            "user-lab found 1 failed step(s); see " + (dir.path / "user-lab.md").string());
  auto summary = json::parse(read_file(dir.path / "summary.json"));
  ASSERT_TRUE(summary);
  EXPECT_EQ((*summary)["total_steps"], 3);
  EXPECT_EQ((*summary)["passed_steps"], 2);
  EXPECT_EQ((*summary)["failed_steps"], 1);
  EXPECT_EQ((*summary)["max_severity"], 4);
  auto log = json::parse(read_file(dir.path / "friction-log.json"));
  ASSERT_TRUE(log);
  EXPECT_EQ(log->size(), 3u);
  EXPECT_FALSE(read_file(dir.path / "user-lab.md").empty());
}

TEST(UserLabReport, MarkdownLinksTheLatestGoldenStepAndSkipsEmptyNotes) {
  std::vector<UserLabEvent> events = {
      make_event("typing-first-play", 1, true, 0),
      make_event("other", 2, false, 5, {}),
      make_event("typing-first-play", 3, true, 0),
      make_event("standalone-typing-launch", 4, true, 0, {"one", "two"}),
  };
  // Four events, of which step 2 fails with severity 5, so the header checked at the end reads 4
  // steps, 3 passed, 1 failed and maximum 5.
  std::string md = user_lab_markdown(events, summarize_user_lab(events));
  // Steps 1 and 3 share a scenario, and the link must point at the later one, 003. The standalone
  // launch comes first although it is step 4, so the order of this list doesn't follow the steps.
  // The scenario named other is not a golden one and gets no line.
  const std::string golden =
      "## Golden Loop Captures\n"
      "\n"
      "- `standalone-typing-launch`: [user-lab-captures/004-standalone-typing-launch.txt]"
      "(user-lab-captures/004-standalone-typing-launch.txt) / "
      "[user-lab-captures/004-standalone-typing-launch.ascii.txt]"
      "(user-lab-captures/004-standalone-typing-launch.ascii.txt) / "
      "[user-lab-captures/004-standalone-typing-launch.svg](user-lab-captures/004-standalone-typing-launch.svg)\n"
      "- `typing-first-play`: [user-lab-captures/003-typing-first-play.txt](user-lab-captures/003-typing-first-play.txt)"
      " / [user-lab-captures/003-typing-first-play.ascii.txt](user-lab-captures/003-typing-first-play.ascii.txt)"
      " / [user-lab-captures/003-typing-first-play.svg](user-lab-captures/003-typing-first-play.svg)\n"
      "\n"
      "## Events\n";
  // The expected text runs from one heading to the next, so an extra line for a golden scenario
  // that never ran would break the match.
  EXPECT_NE(md.find(golden), std::string::npos) << md;
  // This block reaches to the heading of step 3, so a Notes line for the event without notes would
  // make the search fail.
  const std::string no_notes =
      "### 2. other\n"
      "\n"
      "- Scenario: `other`\n"
      "- Task: Task other\n"
      "- Action: Action\n"
      "- Expected: Expected\n"
      "- Actual: Did not work\n"
      "- Result: fail (severity 5)\n"
      "- Capture: [user-lab-captures/002-other.txt](user-lab-captures/002-other.txt) / "
      "[user-lab-captures/002-other.ascii.txt](user-lab-captures/002-other.ascii.txt) / "
      "[user-lab-captures/002-other.svg](user-lab-captures/002-other.svg)\n"
      "\n"
      "### 3. typing-first-play\n";
  EXPECT_NE(md.find(no_notes), std::string::npos) << md;
  EXPECT_NE(md.find("- Result: pass (severity 0)\n- Capture: "), std::string::npos);
  // The last event has two notes, so the report ends with its nested list and one blank line.
  EXPECT_TRUE(md.ends_with(".svg)\n- Notes:\n  - one\n  - two\n\n")) << md;
  EXPECT_NE(md.find("- Steps: 4\n- Passed: 3\n- Failed: 1\n- Max friction severity: 5\n"), std::string::npos);
}

}  // namespace
}  // namespace kelpyard::e2e
