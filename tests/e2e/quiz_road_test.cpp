// Quizzes played in the live sidecar: `kelpyard pane --activity quiz` runs in a
// private tmux server, answers are given by key, and the records appended to
// stats.jsonl are read back; a user's typing deck file plays the same way. Bad
// deck and pack files must stop the start with a message naming the file, and
// leave the terminal as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "base/json.h"
#include "support/cli_harness.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

size_t line_count(const fs::path& p) { return lines_of(read_file(p)).size(); }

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
  if (!v) return json::Value();
  EXPECT_TRUE(v->at("ts_unix").is_number_unsigned()) << line;
  EXPECT_TRUE(v->at("duration_ms").is_number_unsigned()) << line;
  EXPECT_LT(v->at("duration_ms").get<uint64_t>(), 60000u) << line;
  v->erase("ts_unix");
  v->erase("duration_ms");
  return *v;
}

std::string pane_command(const std::string& args) {
  return "'" + kelpyard_bin().string() + "' pane " + args + "; exec sleep 120";
}

// One question whose texts hold the words the pane's labels are made of
// ("close", "full", "help", the agent's name), with the given right choice.
constexpr std::string_view kLabelWordChoices[] = {"Let the kernel close it", "Use the full path", "Show the help text",
                                                  "Ask Codex first"};
fs::path label_words_deck(const Sandbox& sb, int answer) {
  const fs::path deck = sb.root / "words.json";
  write_file(deck, R"({"deck_id": "words", "questions": [
    {"id": "socket", "question": "Who should close the idle socket for Codex?", "answer": )" +
                       std::to_string(answer) + R"(, "explanation": "The kernel does.",
     "choices": ["Let the kernel close it", "Use the full path", "Show the help text", "Ask Codex first"]}]})");
  return deck;
}

// Where a mouse report points at the character `offset` bytes into `target`
// on the last row holding it: "column;row", 1-based. Columns count
// characters, every one a cell wide here.
std::optional<std::string> place_of(const std::vector<std::string>& rows, std::string_view target, size_t offset) {
  std::optional<std::string> at;
  for (size_t r = 0; r < rows.size(); ++r) {
    const size_t pos = rows[r].find(target);
    if (pos == std::string::npos) continue;
    const auto end = rows[r].begin() + static_cast<std::ptrdiff_t>(pos + offset);
    const auto column = 1 + std::count_if(rows[r].begin(), end, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    at = std::to_string(column) + ";" + std::to_string(r + 1);
  }
  return at;
}

void click(PrivateTmux& tmux, const std::string& at) { tmux.send_text("main", "\x1b[<0;" + at + "M\x1b[<0;" + at + "m"); }

TEST(QuizRoad, OfficialPackAnsweredRightWrongAndRetried) {
  Sandbox sb;
  sb.env["KELPYARD_E2E_ITEM_INDEX"] = "0";  // start at the pack's first question
  PrivateTmux tmux(sb, "", "main", pane_command("--activity quiz --quiz-deck git"), 80, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "Git Safety · Question 1/10 · Easy")) << tmux.capture("main");
  ASSERT_TRUE(tmux.wait_for_text("main", "B  git restore --staged file")) << tmux.capture("main");

  const fs::path stats = sb.data_dir / "stats.jsonl";
  tmux.send_text("main", "b");
  ASSERT_TRUE(wait_until([&] { return line_count(stats) == 1; })) << tmux.capture("main");
  EXPECT_EQ(stable_record(lines_of(read_file(stats))[0]), json::parse(R"({
    "activity": "quiz",
    "prompt_id": "official.git-change-safety/unstage-keep-edit",
    "prompt_text": "Which command unstages a file but keeps your edits in the working tree?",
    "answer_text": "git restore --staged file",
    "difficulty": "easy",
    "errors": 0, "attempts": 1, "score": 1, "completed": true, "success": true
  })").value());
  ASSERT_TRUE(tmux.wait_for_text("main", "✓ Correct")) << tmux.capture("main");
  EXPECT_NE(tmux.capture("main").find("Git Safety · result"), std::string::npos) << tmux.capture("main");

  // Next: the recommendation card, then the pack's second question.
  tmux.send_keys("main", {"Enter"});
  ASSERT_TRUE(tmux.wait_for_text("main", "Enter start")) << tmux.capture("main");
  tmux.send_keys("main", {"Enter"});
  ASSERT_TRUE(tmux.wait_for_text("main", "Git Safety · Question 2/10 · Easy")) << tmux.capture("main");

  // A choice key beyond the choices does nothing; "a" commits a wrong answer.
  tmux.send_text("main", "e");
  tmux.send_text("main", "a");
  ASSERT_TRUE(wait_until([&] { return line_count(stats) == 2; })) << tmux.capture("main");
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

  // Answer keys after the answer change nothing; "r" asks the same question again.
  tmux.send_text("main", "b");
  tmux.send_text("main", "r");
  ASSERT_TRUE(tmux.wait_for_text("main", "A-D answer")) << tmux.capture("main");
  EXPECT_EQ(line_count(stats), 2u);
  tmux.send_text("main", "c");
  ASSERT_TRUE(wait_until([&] { return line_count(stats) == 3; })) << tmux.capture("main");
  const json::Value third = stable_record(lines_of(read_file(stats))[2]);
  EXPECT_EQ(third.at("prompt_id"), "official.git-change-safety/stage-hunks");
  EXPECT_EQ(third.at("answer_text"), "git add --patch");
  EXPECT_EQ(third.at("attempts"), 1);
  EXPECT_EQ(third.at("success"), true);

  // Leaving writes nothing more.
  ASSERT_TRUE(tmux.wait_for_text("main", "✓ Correct")) << tmux.capture("main");
  const std::string before = read_file(stats);
  tmux.send_keys("main", {"Escape"});
  ASSERT_TRUE(wait_until([&] { return pane_flag(tmux, "#{alternate_on}") == "0"; })) << tmux.capture("main");
  EXPECT_EQ(read_file(stats), before);
}

TEST(QuizRoad, UserDeckFileFromAnyDirectory) {
  Sandbox sb;
  sb.env["KELPYARD_E2E_ITEM_INDEX"] = "0";
  const fs::path deck = sb.root / "my decks" / "capitals.json";
  fs::create_directories(deck.parent_path());
  write_file(deck, R"({"deck_id": "capitals", "kind": "quiz", "notes": "skipped", "questions": [
    {"id": "france", "question": "What is the capital of France?", "choices": ["Lyon", "Paris", "Nice"],
     "answer": 1, "explanation": "Paris has been the capital since the tenth century."},
    {"id": "japan", "question": "What is the capital of Japan?", "choices": ["Tokyo", "Osaka"],
     "answer": 0, "explanation": "Tokyo."}
  ]})");
  PrivateTmux tmux(sb, "", "main", pane_command("--activity quiz --quiz-file '" + deck.string() + "'"), 80, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "capitals · Question 1/2 · Easy")) << tmux.capture("main");
  ASSERT_TRUE(tmux.wait_for_text("main", "What is the capital of France?")) << tmux.capture("main");

  // Move the highlight down to B and submit it with Enter.
  tmux.send_keys("main", {"Down"});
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

// The typing side of deck files: a user's typing deck plays its own prompt,
// recorded under the deck's id and difficulty.
TEST(QuizRoad, UserTypingDeckFilePlaysItsPrompt) {
  Sandbox sb;
  const fs::path deck = sb.root / "typing.json";
  write_file(deck, R"({"kind": "typing", "deck_id": "Mine, not checked", "prompts": [
    {"id": "tidy", "text": "Tidy up.", "difficulty": "hard"}]})");
  PrivateTmux tmux(sb, "", "main", pane_command("--deck-file '" + deck.string() + "'"), 80, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "Tidy up.")) << tmux.capture("main");
  tmux.send_text("main", "Tidy up.");
  const fs::path stats = sb.data_dir / "stats.jsonl";
  ASSERT_TRUE(wait_until([&] { return line_count(stats) == 1; })) << tmux.capture("main");
  const json::Value r = *json::parse(lines_of(read_file(stats))[0]);
  EXPECT_EQ(r.at("activity"), "typing");
  EXPECT_EQ(r.at("prompt_id"), "tidy");
  EXPECT_EQ(r.at("prompt_text"), "Tidy up.");
  EXPECT_EQ(r.at("difficulty"), "hard");
  EXPECT_EQ(r.at("chars"), 8);
  EXPECT_EQ(r.at("errors"), 0);
  EXPECT_EQ(r.at("completed"), true);
}

// Every official pack is compiled into the executable and opens on its first
// question; a user's own question pack file plays with the pack's id as prefix.
TEST(QuizRoad, EveryOfficialPackAndAUserPackOpen) {
  Sandbox sb;
  sb.env["KELPYARD_E2E_ITEM_INDEX"] = "0";
  const fs::path pack = sb.root / "team-pack.json";
  write_file(pack, R"({"schema_version": 1, "id": "team.onboarding", "version": 3, "title": "Team onboarding",
    "short_title": "Team", "description": "Where things live.", "origin": "personal", "privacy": "local_only",
    "license": {"name": "Internal", "url": "https://example.invalid/license"}, "authors": ["Ops"],
    "skill_tags": ["team"], "sources": [{"id": "wiki", "kind": "local_file", "title": "Wiki export"}],
    "questions": [{"type": "multiple_choice", "id": "deploys", "revision": 1, "prompt": "Who approves deploys?",
      "choices": [{"id": "a", "text": "Anyone"}, {"id": "b", "text": "The on-call lead"}], "correct_choice_id": "b",
      "explanation": "The on-call lead signs off.", "difficulty": "medium", "duration_seconds": 20,
      "skill_tags": ["team"], "evidence": [{"source_id": "wiki", "locator": "Deploys"}]}]})");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--quiz-deck", "codex"}, "official.agent-workflow-foundations/unrelated-edit"},
      {{"--quiz-deck", "git"}, "official.git-change-safety/unstage-keep-edit"},
      {{"--quiz-deck", "ferrite"}, "official.ferrite-foundations/single-owner"},
      {{"--quiz-deck", "physics"}, "official.physics-mechanics-foundations/force-acceleration"},
      {{"--quiz-deck", "circuits"}, "official.physics-circuits-foundations/ohms-law"},
      {{"--quiz-file", pack.string()}, "team.onboarding/deploys"},
  };
  for (const auto& [deck_args, item] : cases) {
    std::vector<std::string> args = {"pane", "--smoke", "--activity", "quiz"};
    args.insert(args.end(), deck_args.begin(), deck_args.end());
    RunResult r = run_kelpyard(sb, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("activity=quiz progress=0% item=" + item + "\n"), std::string::npos) << r.out;
  }
}

// A click on a drawn answer row commits that answer, like its letter key.
TEST(QuizRoad, ClickOnAnAnswerRowCommitsIt) {
  Sandbox sb;
  sb.env["KELPYARD_E2E_ITEM_INDEX"] = "0";
  PrivateTmux tmux(sb, "", "main", pane_command("--activity quiz --quiz-deck circuits"), 80, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "B  8 A")) << tmux.capture("main");

  // Find the row on screen, then press and release the left button on it (SGR mouse report).
  const std::vector<std::string> rows = lines_of(tmux.capture("main"));
  size_t row = 0, col = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].find("B  8 A") != std::string::npos) {
      row = i + 1;
      col = 6;  // any column of the row will do: the whole row is the target
    }
  }
  ASSERT_GT(row, 0u);
  const std::string at = std::to_string(col) + ";" + std::to_string(row);
  tmux.send_text("main", "\x1b[<0;" + at + "M\x1b[<0;" + at + "m");

  const fs::path stats = sb.data_dir / "stats.jsonl";
  ASSERT_TRUE(wait_until([&] { return line_count(stats) == 1; })) << tmux.capture("main");
  EXPECT_EQ(stable_record(lines_of(read_file(stats))[0]), json::parse(R"({
    "activity": "quiz",
    "prompt_id": "official.physics-circuits-foundations/ohms-law",
    "prompt_text": "A 12 V source drives current through a 4 Ω resistor. What is the current?",
    "answer_text": "8 A",
    "difficulty": "easy",
    "errors": 1, "attempts": 1, "score": 0, "completed": true, "success": false
  })").value());
  ASSERT_TRUE(tmux.wait_for_text("main", "Correct answer · 3 A")) << tmux.capture("main");
}

// Question and choice texts may hold the words the pane's labels are made of
// ("close", "full", "help", the agent's name): a click on a choice row still
// answers with that row, and one on the question does nothing; neither leaves
// the pane nor opens anything.
TEST(QuizRoad, ClickOnAnAnswerRowWhoseTextNamesAnActionAnswers) {
  Sandbox sb;
  sb.env["KELPYARD_E2E_ITEM_INDEX"] = "0";
  const fs::path deck = label_words_deck(sb, 1);
  PrivateTmux tmux(sb, "", "main", pane_command("--activity quiz --quiz-file '" + deck.string() + "'"), 80, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  const fs::path stats = sb.data_dir / "stats.jsonl";
  for (size_t i = 0; i < std::size(kLabelWordChoices); ++i) {
    const std::string_view choice = kLabelWordChoices[i];
    ASSERT_TRUE(tmux.wait_for_text("main", "A-D answer")) << tmux.capture("main");
    const std::vector<std::string> rows = lines_of(tmux.capture("main"));
    // First a click on the question; the answer below shows it was taken as nothing.
    const auto on_question = place_of(rows, "Who should close", 4);
    ASSERT_TRUE(on_question) << tmux.capture("main");
    click(tmux, *on_question);
    // Then on the choice's last letter.
    const auto on_choice = place_of(rows, choice, choice.size() - 1);
    ASSERT_TRUE(on_choice) << tmux.capture("main");
    click(tmux, *on_choice);
    ASSERT_TRUE(wait_until([&] { return line_count(stats) == i + 1; })) << choice << "\n" << tmux.capture("main");
    const json::Value r = *json::parse(lines_of(read_file(stats))[i]);
    EXPECT_EQ(r.at("answer_text"), choice);
    EXPECT_EQ(r.at("success"), i == 1);
    ASSERT_TRUE(tmux.wait_for_text("main", "words · result")) << tmux.capture("main");
    tmux.send_text("main", "r");
  }
}

// The result shows the quiz's own words again: a click on "close" in the
// right choice's text does not end the pane, and the result's keys still act.
TEST(QuizRoad, ClickOnTheResultsOwnWordsLeavesThePaneUp) {
  Sandbox sb;
  sb.env["KELPYARD_E2E_ITEM_INDEX"] = "0";
  const fs::path deck = label_words_deck(sb, 0);
  PrivateTmux tmux(sb, "", "main", pane_command("--activity quiz --quiz-file '" + deck.string() + "'"), 80, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "A-D answer")) << tmux.capture("main");
  tmux.send_text("main", "b");
  ASSERT_TRUE(tmux.wait_for_text("main", "Correct answer")) << tmux.capture("main");
  // On the "l" of "close" in "Correct answer · Let the kernel close it".
  const auto on_close = place_of(lines_of(tmux.capture("main")), "kernel close", 8);
  ASSERT_TRUE(on_close) << tmux.capture("main");
  click(tmux, *on_close);
  // The retry key after the click: the question comes back only if the pane is still up.
  tmux.send_text("main", "r");
  ASSERT_TRUE(tmux.wait_for_text("main", "A-D answer")) << tmux.capture("main");
  EXPECT_NE(tmux.tmux({"display-message", "-p", "-t", "main", "#{pane_current_command}"}).out, "sleep\n");
  EXPECT_EQ(line_count(sb.data_dir / "stats.jsonl"), 1u);
}

// Each bad file stops the start with exit status 1 and a message naming the
// file and the fault; the terminal settings are the same before and after.
// The first card of a recommended pane is a quiz, built when the pane starts.
// Accepted after the card has been up longer than the quiz's time limit, the
// quiz runs live: an answer given at once is recorded as answered, not the
// untouched drill timed out ("Skipped idle drill") and the card shown again.
TEST(QuizRoad, AcceptedCardStartsALiveQuiz) {
  Sandbox sb;
  write_file(sb.data_dir / "config.toml", "training_goal = \"developer_knowledge\"\n");
  const auto started = std::chrono::steady_clock::now();
  PrivateTmux tmux(sb, "", "main", pane_command("--activity recommended --max-seconds 2"), 100, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "Quick Quiz · ~2 seconds")) << tmux.capture("main");
  // The situation itself: the card stays up past the quiz's 2 seconds.
  ASSERT_TRUE(wait_until([&] { return std::chrono::steady_clock::now() - started > std::chrono::seconds(3); }));
  // Accept and answer in one write, so both keys reach the same pass.
  tmux.send_keys("main", {"Enter", "a"});
  const fs::path stats = sb.data_dir / "stats.jsonl";
  ASSERT_TRUE(wait_until([&] { return line_count(stats) == 1; })) << tmux.capture("main");
  auto record = json::parse(lines_of(read_file(stats))[0]);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->at("activity"), "quiz");
  EXPECT_EQ(record->at("completed"), true);
  EXPECT_EQ(record->at("attempts"), 1);
  EXPECT_EQ(tmux.capture("main").find("Skipped idle drill"), std::string::npos) << tmux.capture("main");

  // The browser marks the quiz that ran as current, not typing.
  tmux.send_keys("main", {"F2"});
  ASSERT_TRUE(tmux.wait_for_text("main", "Browse activities")) << tmux.capture("main");
  std::string current;
  for (const auto& row : lines_of(tmux.capture("main")))
    if (row.find(" current") != std::string::npos) current += row + "\n";
  EXPECT_NE(current.find("Quick Quiz"), std::string::npos) << tmux.capture("main");
  EXPECT_EQ(current.find("Typing Sprint"), std::string::npos) << tmux.capture("main");
}

TEST(QuizRoad, BadDeckAndPackFilesAreRefusedCleanly) {
  Sandbox sb;
  const fs::path dir = sb.root / "decks";
  fs::create_directories(dir);
  const std::string one_question =
      R"("questions": [{"id": "only", "question": "Q?", "choices": ["x", "y"], "answer": 0, "explanation": "e"}])";
  write_file(dir / "truncated.json", "{\"questions\": [\n");
  write_file(dir / "empty.json", R"({"kind": "quiz", "questions": []})");
  write_file(dir / "one-choice.json",
             R"({"questions": [{"id": "only", "question": "Q?", "choices": ["x"], "answer": 0, "explanation": "e"}]})");
  write_file(dir / "no-answer.json", R"({"questions": [{"id": "only", "question": "Q?", "choices": ["x", "y"]}]})");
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

  struct Case {
    std::string args;
    std::string err;
  };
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
  std::string script = "#!/bin/sh\n";
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string out = (sb.root / ("case" + std::to_string(i))).string();
    script += "stty -g > '" + out + ".before'\n'" + kelpyard_bin().string() + "' pane " + cases[i].args + " 2> '" +
              out + ".err'\necho $? > '" + out + ".rc'\nstty -g > '" + out + ".after'\n";
  }
  script += "echo all-cases-done\nexec sleep 120\n";
  const fs::path runner = sb.write_script("run-cases", script);

  PrivateTmux tmux(sb, "", "main", "'" + runner.string() + "'", 80, 20);
  ASSERT_TRUE(tmux.started()) << tmux.start_error();
  ASSERT_TRUE(tmux.wait_for_text("main", "all-cases-done")) << tmux.capture("main");
  for (size_t i = 0; i < cases.size(); ++i) {
    const fs::path out = sb.root / ("case" + std::to_string(i));
    EXPECT_EQ(read_file(out.string() + ".rc"), "1\n") << cases[i].args;
    EXPECT_EQ(read_file(out.string() + ".err"), cases[i].err) << cases[i].args;
    EXPECT_EQ(read_file(out.string() + ".after"), read_file(out.string() + ".before")) << cases[i].args;
  }
  EXPECT_EQ(pane_flag(tmux, "#{alternate_on}"), "0");
  EXPECT_EQ(pane_flag(tmux, "#{mouse_any_flag}#{mouse_button_flag}#{mouse_sgr_flag}"), "000");
  EXPECT_FALSE(fs::exists(sb.data_dir / "stats.jsonl"));
}

}  // namespace
}  // namespace kelpyard::testing
