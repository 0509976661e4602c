// Quizzes played in the live sidecar: `kelpyard pane --activity quiz` runs in a
// private tmux server, answers are given by key, and the records appended to
// stats.jsonl are read back. Bad deck and pack files must stop the start with
// a message naming the file, and leave the terminal as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "cli/cli_harness.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, not an error, so the tests can poll
// stats.jsonl before the pane has written it. The price is that a missing file and an empty one
// look the same here.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the next line runs. It makes no directories, so callers create the parent first.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The newlines are dropped, and text after the last newline still counts as a line: "a\nb" gives
// two entries and an empty string gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Zero while the file doesn't exist yet, which is what lets wait_until poll for the first record.
size_t line_count(const fs::path& p) { return lines_of(read_file(p)).size(); }

// Asks tmux to expand a format for the pane in "main". display-message -p ends its output with a
// newline, so the loop strips it and callers can compare with a bare "0".
std::string pane_flag(const PrivateTmux& tmux, const std::string& format) {
  std::string out = tmux.tmux({"display-message", "-p", "-t", "main", format}).out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// One stats.jsonl line, with the two fields that depend on the clock checked
// for shape and taken out, so the rest can be compared whole.
json::Value stable_record(const std::string& line) {
  auto v = json::parse(line);
  EXPECT_TRUE(v) << line;
  // EXPECT_TRUE doesn't stop the function, and ASSERT_TRUE can't be used where a value is
  // returned. Leaving here keeps the lines below from dereferencing a failed parse.
  if (!v) return json::Value();
  EXPECT_TRUE(v->at("ts_unix").is_number_unsigned()) << line;
  EXPECT_TRUE(v->at("duration_ms").is_number_unsigned()) << line;
  // The exact time can't be predicted, so only a bound of one minute (60000 ms) is checked before
  // the field goes.
  EXPECT_LT(v->at("duration_ms").get<uint64_t>(), 60000u) << line;
  // Just these two keys are removed. Every other key stays in the comparison, so an extra or a
  // missing field in the record fails the test.
  v->erase("ts_unix");
  v->erase("duration_ms");
  return *v;
}

// The trailing sleep keeps the tmux pane alive after kelpyard exits, so a test can still capture
// it and read its flags. The binary's path is quoted here, but args go into the shell command as
// they are: a caller with a path in them must quote it.
std::string pane_command(const std::string& args) {
  return "'" + kelpyard_bin().string() + "' pane " + args + "; exec sleep 120";
}

// Plays two questions of one pack in a single session. Each key is followed by a wait for its
// effect, on the screen or in the file, because the pane handles input in its own process and
// send_text doesn't show that a key was handled.
TEST(QuizRoad, OfficialPackAnsweredRightThenWrong) {
  Sandbox sb;
  sb.env["KELPYARD_E2E_ITEM_INDEX"] = "0";  // start at the pack's first question
  PrivateTmux tmux(sb, "", "main", pane_command("--activity quiz --quiz-deck git"), 80, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "Git Safety · Question 1/10 · Easy")) << tmux.capture("main");
  ASSERT_TRUE(tmux.wait_for_text("main", "B  git restore --staged file")) << tmux.capture("main");

  const fs::path stats = sb.data_dir / "stats.jsonl";
  tmux.send_text("main", "b");
  // An assertion that stops the test, since the next statement indexes element 0 of the lines.
  ASSERT_TRUE(wait_until([&] { return line_count(stats) == 1; })) << tmux.capture("main");
  // The single key "b" both chose and submitted the answer; no Enter was sent.
  EXPECT_EQ(stable_record(lines_of(read_file(stats))[0]), json::parse(R"({
    "activity": "quiz",
    "prompt_id": "official.git-change-safety/unstage-keep-edit",
    "prompt_text": "Which command unstages a file but keeps your edits in the working tree?",
    "answer_text": "git restore --staged file",
    "difficulty": "easy",
    "errors": 0, "attempts": 1, "score": 1, "completed": true, "success": true
  })").value());
  ASSERT_TRUE(tmux.wait_for_text("main", "✓ Correct")) << tmux.capture("main");
  // A single capture is enough here because the wait above has already seen the result on screen.
  EXPECT_NE(tmux.capture("main").find("Git Safety · result"), std::string::npos) << tmux.capture("main");

  // Next: the recommendation card, then the pack's second question.
  tmux.send_keys("main", {"Enter"});
  // The card must be up before the second Enter is sent, or both presses could land on the result
  // screen.
  ASSERT_TRUE(tmux.wait_for_text("main", "Enter start")) << tmux.capture("main");
  tmux.send_keys("main", {"Enter"});
  ASSERT_TRUE(tmux.wait_for_text("main", "Git Safety · Question 2/10 · Easy")) << tmux.capture("main");

  // A choice key beyond the choices does nothing; "a" commits a wrong answer.
  tmux.send_text("main", "e");
  // "e" went in first, so if it had committed anything, that record would be the second line and
  // its answer_text would not be "git add --all".
  tmux.send_text("main", "a");
  ASSERT_TRUE(wait_until([&] { return line_count(stats) == 2; })) << tmux.capture("main");
  // A wrong answer still completes the question: completed is true, while success is false, score
  // is 0 and errors is 1.
  EXPECT_EQ(stable_record(lines_of(read_file(stats))[1]), json::parse(R"({
    "activity": "quiz",
    "prompt_id": "official.git-change-safety/stage-hunks",
    "prompt_text": "Which command lets you stage only some hunks of a changed file?",
    "answer_text": "git add --all",
    "difficulty": "easy",
    "errors": 1, "attempts": 1, "score": 0, "completed": true, "success": false
  })").value());
  ASSERT_TRUE(tmux.wait_for_text("main", "× Not quite")) << tmux.capture("main");
  EXPECT_NE(tmux.capture("main").find("Correct answer · git add --patch"), std::string::npos) << tmux.capture("main");

  // Answer keys after the answer change nothing; leaving writes nothing more.
  const std::string before = read_file(stats);
  tmux.send_text("main", "b");
  tmux.send_keys("main", {"Escape"});
  // tmux reports alternate_on as 1 while a program holds the alternate screen. Keys arrive in
  // order, so once Escape has taken effect the "b" before it has been consumed too, and the file
  // can be compared.
  ASSERT_TRUE(wait_until([&] { return pane_flag(tmux, "#{alternate_on}") == "0"; })) << tmux.capture("main");
  EXPECT_EQ(read_file(stats), before);
}

// The directory name holds a space, so the path also has to survive the shell and the argument
// parsing in one piece.
TEST(QuizRoad, UserDeckFileFromAnyDirectory) {
  Sandbox sb;
  sb.env["KELPYARD_E2E_ITEM_INDEX"] = "0";
  const fs::path deck = sb.root / "my decks" / "capitals.json";
  fs::create_directories(deck.parent_path());
  // "notes" is an extra key that the loader must skip. "answer" counts from zero, so 1 means
  // Paris, shown as choice B.
  write_file(deck, R"({"deck_id": "capitals", "kind": "quiz", "notes": "skipped", "questions": [
    {"id": "france", "question": "What is the capital of France?", "choices": ["Lyon", "Paris", "Nice"],
     "answer": 1, "explanation": "Paris has been the capital since the tenth century."},
    {"id": "japan", "question": "What is the capital of Japan?", "choices": ["Tokyo", "Osaka"],
     "answer": 0, "explanation": "Tokyo."}
  ]})");
  PrivateTmux tmux(sb, "", "main", pane_command("--activity quiz --quiz-file '" + deck.string() + "'"), 80, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  // The deck gives no title, so its deck_id heads the card, and with no difficulty given the
  // questions show as Easy.
  ASSERT_TRUE(tmux.wait_for_text("main", "capitals · Question 1/2 · Easy")) << tmux.capture("main");
  ASSERT_TRUE(tmux.wait_for_text("main", "What is the capital of France?")) << tmux.capture("main");

  // Move the highlight down to B and submit it with Enter.
  tmux.send_keys("main", {"Down"});
  // Enter submits whatever is highlighted, so the test waits until the marker has moved to B.
  ASSERT_TRUE(tmux.wait_for_text("main", "› B  Paris")) << tmux.capture("main");
  tmux.send_keys("main", {"Enter"});
  const fs::path stats = sb.data_dir / "stats.jsonl";
  ASSERT_TRUE(wait_until([&] { return line_count(stats) == 1; })) << tmux.capture("main");
  // Deck questions keep their own id, are easy, and stay on this machine.
  EXPECT_EQ(stable_record(lines_of(read_file(stats))[0]), json::parse(R"({
    "activity": "quiz",
    "prompt_id": "france",
    "prompt_text": "What is the capital of France?",
    "answer_text": "Paris",
    "difficulty": "easy",
    "local_only": true,
    "errors": 0, "attempts": 1, "score": 1, "completed": true, "success": true
  })").value());
  ASSERT_TRUE(tmux.wait_for_text("main", "✓ Correct")) << tmux.capture("main");
  EXPECT_NE(tmux.capture("main").find("capitals · result"), std::string::npos) << tmux.capture("main");
}

// Each bad file stops the start with exit status 1 and a message naming the
// file and the fault; the terminal settings are the same before and after.
TEST(QuizRoad, BadDeckAndPackFilesAreRefusedCleanly) {
  Sandbox sb;
  const fs::path dir = sb.root / "decks";
  fs::create_directories(dir);
  // A well-formed question, so that in quiz-as-typing.json the deck's kind is the only thing at
  // odds with how it is loaded.
  const std::string one_question =
      R"("questions": [{"id": "only", "question": "Q?", "choices": ["x", "y"], "answer": 0, "explanation": "e"}])";
  write_file(dir / "truncated.json", "{\"questions\": [\n");
  write_file(dir / "empty.json", R"({"kind": "quiz", "questions": []})");
  write_file(dir / "one-choice.json",
             R"({"questions": [{"id": "only", "question": "Q?", "choices": ["x"], "answer": 0, "explanation": "e"}]})");
  // Column 70 in the expected message is the brace that closes the question object, the first
  // point where "answer" is known to be missing.
  write_file(dir / "no-answer.json", R"({"questions": [{"id": "only", "question": "Q?", "choices": ["x", "y"]}]})");
  // The conflict is between origin "official" and privacy "local_only". The file comes in through
  // --quiz-file like the decks, yet the error must call it a question pack.
  write_file(dir / "pack.json", R"({"schema_version": 1, "id": "community.mine", "version": 1, "title": "Mine",
    "short_title": "Mine", "description": "Mine.", "origin": "official", "privacy": "local_only",
    "license": {"name": "CC0", "spdx": "CC0-1.0"}, "authors": ["Me"], "skill_tags": ["mine"],
    "sources": [{"id": "notes", "kind": "local_file", "title": "Notes"}],
    "questions": [{"type": "multiple_choice", "id": "q", "revision": 1, "prompt": "Q?",
      "choices": [{"id": "a", "text": "x"}, {"id": "b", "text": "y"}], "correct_choice_id": "a",
      "explanation": "e", "difficulty": "easy", "duration_seconds": 20, "skill_tags": ["mine"],
      "evidence": [{"source_id": "notes", "locator": "top"}]}]})");
  write_file(dir / "typing-empty.json", R"({"prompts": []})");
  write_file(dir / "quiz-as-typing.json", "{\"kind\": \"quiz\", " + one_question + "}");
  const std::string d = dir.string();

  // args is pasted into a shell line, and err is the whole of stderr, compared byte for byte.
  struct Case {
    std::string args;
    std::string err;
  };
  // missing.json is never written, and one case passes the directory itself, so the two operating
  // system errors, 2 and 21, are both covered.
  const std::vector<Case> cases = {
      {"--activity quiz --quiz-file " + d + "/truncated.json",
       "Error: failed to parse deck " + d + "/truncated.json\n\nCaused by:\n    EOF while parsing a list at line 2 column 0\n"},
      {"--activity quiz --quiz-file " + d + "/empty.json", "Error: " + d + "/empty.json has no questions\n"},
      {"--activity quiz --quiz-file " + d + "/one-choice.json",
       "Error: " + d + "/one-choice.json question only must have two to four choices\n"},
      {"--activity quiz --quiz-file " + d + "/no-answer.json",
       "Error: failed to parse deck " + d + "/no-answer.json\n\nCaused by:\n    missing field `answer` at line 1 column 70\n"},
      {"--activity quiz --quiz-file " + d + "/pack.json",
       "Error: invalid question pack " + d + "/pack.json\n\nCaused by:\n    official packs must be public\n"},
      {"--activity quiz --quiz-file " + d + "/missing.json",
       "Error: failed to read deck " + d + "/missing.json\n\nCaused by:\n    No such file or directory (os error 2)\n"},
      {"--activity quiz --quiz-file " + d, "Error: failed to read deck " + d + "\n\nCaused by:\n    Is a directory (os error 21)\n"},
      {"--deck-file " + d + "/typing-empty.json", "Error: " + d + "/typing-empty.json has no prompts\n"},
      {"--activity quiz --deck-file " + d + "/quiz-as-typing.json",
       "Error: " + d + "/quiz-as-typing.json kind is quiz, but content validates as typing\n"},
  };
  // All cases run one after another in one terminal. Each leaves four files: settings before,
  // stderr, exit status and settings after. The status must be echoed straight after the command,
  // because stty would replace $?.
  std::string script = "#!/bin/sh\n";
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string out = (sb.root / ("case" + std::to_string(i))).string();
    script += "stty -g > '" + out + ".before'\n'" + kelpyard_bin().string() + "' pane " + cases[i].args + " 2> '" +
              out + ".err'\necho $? > '" + out + ".rc'\nstty -g > '" + out + ".after'\n";
  }
  // The marker is printed after the last case, so a case that started the activity instead of
  // refusing would hold the script up and the wait below would fail.
  script += "echo all-cases-done\nexec sleep 120\n";
  const fs::path runner = sb.write_script("run-cases", script);

  PrivateTmux tmux(sb, "", "main", "'" + runner.string() + "'", 80, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "all-cases-done")) << tmux.capture("main");
  for (size_t i = 0; i < cases.size(); ++i) {
    const fs::path out = sb.root / ("case" + std::to_string(i));
    EXPECT_EQ(read_file(out.string() + ".rc"), "1\n") << cases[i].args;
    EXPECT_EQ(read_file(out.string() + ".err"), cases[i].err) << cases[i].args;
    // stty -g prints all settings as one string, so plain equality shows whether raw mode or echo
    // was left changed.
    EXPECT_EQ(read_file(out.string() + ".after"), read_file(out.string() + ".before")) << cases[i].args;
  }
  EXPECT_EQ(pane_flag(tmux, "#{alternate_on}"), "0");
  // Three flags are expanded side by side, one digit each, so "000" means that no mouse reporting
  // is left on.
  EXPECT_EQ(pane_flag(tmux, "#{mouse_any_flag}#{mouse_button_flag}#{mouse_sgr_flag}"), "000");
  EXPECT_FALSE(fs::exists(sb.data_dir / "stats.jsonl"));
}

}  // namespace
}  // namespace kelpyard::testing
