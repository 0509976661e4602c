/*
 * Checks how deck files are found, read, parsed and validated, mostly through the exact error
 * text. Tests write JSON into a scratch folder and pass the path to the quiz loader, the typing
 * loader or the validator, which report read failures in the same words. An error is a chain: the
 * outer message names the file, and for read and parse failures an inner cause says what went
 * wrong. The tests compare either the outer message alone or the whole chain, so wording changes
 * show up here.
 */
#include "drills/decks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/bounded_child.h"
#include "support/scratch.h"

namespace kelpyard::decks {
namespace {

// A scratch directory that also writes the deck files under test.
struct DeckDir : kelpyard::testing::TempDir {
  DeckDir() : TempDir("kelpyard-decks") {}
  fs::path write(const std::string& name, const std::string& text) const {
    // Binary mode keeps byte order marks and invalid UTF-8 exactly as given. The stream closes at
    // the end of the statement, so the file is complete before a loader opens it.
    std::ofstream(path / name, std::ios::binary) << text;
    return path / name;
  }
};

// Gives no duration, privacy or tags, which leaves those to the deck defaults.
const char* kQuiz = R"({"deck_id": "mine", "title": "ignored", "questions": [
  {"id": "q1", "question": "Two plus two?", "choices": ["3", "4"], "answer": 1, "explanation": "Arithmetic."},
  {"id": "q2", "question": "Sky colour?", "choices": ["Blue", "Green", "Red"], "answer": 0, "explanation": "Scattering."}
]})";

TEST(Decks, QuizDeckLoadsWithDeckDefaults) {
  DeckDir t;
  auto qs = load_quiz_deck(t.write("q.json", kQuiz));
  ASSERT_TRUE(qs) << qs.error().to_string();
  ASSERT_EQ(qs->size(), 2u);
  // The second question is used so that its number, which counts from 1, differs from its index:
  // index 1 has number 2.
  const auto& q = (*qs)[1];
  EXPECT_EQ(q.id, "q2");
  EXPECT_EQ(q.source_label, "mine");
  EXPECT_EQ(q.number, 2u);
  EXPECT_EQ(q.total, 2u);
  EXPECT_EQ(q.duration_seconds, 30);
  EXPECT_EQ(q.privacy, question_pack::PackPrivacy::LocalOnly);
  EXPECT_EQ(q.skill_tags, std::vector<std::string>{"custom"});
}

// Each deck breaks one rule and must give that rule's message. A missing explanation gets through
// parsing and is then refused as empty. Answer 2 fails because two choices allow only 0 and 1. The
// choices `x` and ` X ` count as equal, since outer spaces and letter case are ignored. The
// escaped U+0085 is a control character outside ASCII, so the check reaches beyond the ASCII
// range.
TEST(Decks, ValidationMessages) {
  DeckDir t;
  struct Case { const char* json; const char* message; };  // "{P}" stands for the path
  const Case cases[] = {
      {R"({"kind":"Quiz","questions":[{"id":"a","question":"Q?","choices":["x","y"],"answer":0,"explanation":"e"}]})",
       "{P} has unknown deck kind Quiz"},
      {R"({"kind":"typing","questions":[{"id":"a","question":"Q?","choices":["x","y"],"answer":0,"explanation":"e"}]})",
       "{P} kind is typing, but content validates as quiz"},
      {R"({"deck_id":"Has Caps","questions":[{"id":"a","question":"Q?","choices":["x","y"],"answer":0,"explanation":"e"}]})",
       "{P} contains an invalid id; use lowercase ASCII letters, digits, '.', '_' or '-'"},
      {R"({"questions":[{"id":"a","question":"Q?","choices":["x","y"],"answer":0}]})",
       "{P} question a explanation must not be empty"},
      {R"({"questions":[{"id":"a","question":"Q?","choices":["x","y"],"answer":2,"explanation":"e"}]})",
       "{P} question a answer index 2 is out of range"},
      {R"({"questions":[{"id":"a","question":"Q?","choices":["x"," X "],"answer":0,"explanation":"e"}]})",
       "{P} question a has duplicate choice text"},
      {R"({"questions":[{"id":"a","question":"Q\u0085?","choices":["x","y"],"answer":0,"explanation":"e"}]})",
       "{P} question a must not contain control characters"},
      {R"({"questions":[{"id":"a","question":"Q?","choices":["x","y"],"answer":0,"explanation":"e"},
                        {"id":"a","question":"R?","choices":["x","y"],"answer":0,"explanation":"e"}]})",
       "{P} has duplicate question id a"},
      {R"({})", "deck must contain either nonempty prompts or nonempty questions, not both"},
      {R"({"prompts":[{"id":"p","text":"hi"},{"id":"p","text":"ho"}]})", "{P} has duplicate prompt id p"},
  };
  for (const auto& c : cases) {
    // The same file name is reused, so each case overwrites the one before.
    auto p = t.write("d.json", c.json);
    auto r = validate_deck_file(p);
    ASSERT_FALSE(r) << c.json;
    std::string want = c.message;
    // The path is known only at run time, so it is put in here. The message for an empty deck has
    // no placeholder and is compared as it stands.
    if (auto at = want.find("{P}"); at != std::string::npos) want.replace(at, 3, p.string());
    EXPECT_EQ(r.error().message(), want) << c.json;
  }
}

TEST(Decks, TextLimitsCountCharacters) {
  EXPECT_TRUE(validate_single_line_text("L", std::string(96, 'x'), 96));
  EXPECT_EQ(validate_single_line_text("L", std::string(97, 'x'), 96).error().message(), "L is too long (97 > 96)");
  // 200 spaces exceed the limit of 96 too, yet the text is reported as empty, so blankness wins
  // over length.
  EXPECT_EQ(validate_single_line_text("L", std::string(200, ' '), 96).error().message(), "L must not be empty");
  // U+00A0 is the no-break space, just past the control range that ends at U+009F, so it is
  // allowed inside a line.
  EXPECT_TRUE(validate_single_line_text("L", "a\u00a0b", 96));
}

TEST(Decks, QuestionPackStandsInForQuizDeck) {
  DeckDir t;
  // Both keys are present, and that alone makes the file a question pack, even with null values.
  // The message therefore speaks of a question pack, not a deck.
  auto p = t.write("pack.json", R"({"origin": null, "privacy": null})");
  auto r = load_quiz_deck(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to parse question pack " + p.string());
  // Only one of the two keys: read as a deck, key skipped.
  auto d = t.write("deck.json", R"({"origin": 1, "prompts": [{"id": "p1", "text": "Type me."}]})");
  auto v = validate_deck_file(d);
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(v->kind, DeckKind::Typing);
  EXPECT_EQ(v->item_count, 1u);
}

TEST(Decks, TypingDeckAndMixedDeck) {
  DeckDir t;
  // Three byte order marks in a row are all skipped. The deck holds both prompts and questions, so
  // each loader can take its own part.
  auto mixed = t.write("m.json", std::string("\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF") +
                                     R"({"prompts":[{"id":"p1","text":"Type me.","difficulty":"hard"},{"id":"p2","text":"Again."}],
      "questions":[{"id":"a","question":"Q?","choices":["x","y"],"answer":0,"explanation":"e"}]})");
  auto prompts = load_typing_deck(mixed);
  ASSERT_TRUE(prompts) << prompts.error().to_string();
  EXPECT_EQ((*prompts)[0].difficulty, typing::Difficulty::Hard);
  // A prompt without a difficulty is easy.
  EXPECT_EQ((*prompts)[1].difficulty, typing::Difficulty::Easy);
  EXPECT_TRUE(load_quiz_deck(mixed));
  // The loaders accept a mixed deck, but validation wants exactly one kind of content and refuses
  // it.
  EXPECT_FALSE(validate_deck_file(mixed));
  auto quiz = t.write("q.json", kQuiz);
  EXPECT_EQ(load_typing_deck(quiz).error().message(), quiz.string() + " has no prompts");
  // A negative answer cannot be read as an unsigned number, so it fails while parsing. An index
  // that is merely too large parses and fails later, in validation.
  auto neg = t.write("n.json", R"({"questions":[{"id":"a","question":"Q?","choices":["x","y"],"answer":-1}]})");
  EXPECT_EQ(load_quiz_deck(neg).error().message(), "failed to parse deck " + neg.string());
}

// A file that cannot be read names the file, with the bare reason beneath.
TEST(Decks, ReadFailuresNameTheFileAndTheReason) {
  DeckDir t;
  fs::create_directory(t.path / "dir.json");
  // The byte E9 opens a three-byte sequence in UTF-8, but a quote follows it instead of a
  // continuation byte, so the text is invalid.
  const auto bad_utf8 = t.write("latin1.json", "{\"deck_id\": \"caf\xE9\"}");
  struct Case { fs::path path; const char* cause; };
  const Case cases[] = {
      {t.path / "missing.json", "No such file or directory (os error 2)"},
      {t.path / "dir.json", "Is a directory (os error 21)"},
      {bad_utf8, "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    // All three entry points must give the same two-part chain for the same unreadable file.
    for (auto r : {load_quiz_deck(c.path).error(), load_typing_deck(c.path).error(), validate_deck_file(c.path).error()}) {
      EXPECT_EQ(r.chain(), (std::vector<std::string>{"failed to read deck " + c.path.string(), c.cause}));
    }
  }
  auto pack = question_pack::QuestionPack::load(t.path / "missing.json");
  ASSERT_FALSE(pack);
  EXPECT_EQ(pack.error().chain(), (std::vector<std::string>{"failed to read question pack " + (t.path / "missing.json").string(),
                                                             "No such file or directory (os error 2)"}));
}

// A deck found in a folder is read only when it is a regular file; a FIFO
// there is refused at once, in the same words as any read failure. Named by
// the user, a deck and a question pack read exactly as before.
TEST(Decks, FolderEntriesAreReadOnlyWhenRegular) {
  DeckDir t;
  const fs::path fifo = t.path / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(t.path / "dir.json");
  const auto quiz = t.write("quiz.json", kQuiz);
  // Opening a FIFO for reading blocks until something opens it for writing, and nothing here does.
  // The calls therefore go through a child process, so that a lost check cannot hang the test
  // itself. The errors are flattened to text to bring them back.
  auto outcome = [&](const fs::path& p) {
    return kelpyard::testing::outcome_in_child([&] {
      std::string got;
      for (auto r : {load_quiz_deck(p, DeckSource::folder).error(), load_typing_deck(p, DeckSource::folder).error(),
                     validate_deck_file(p, DeckSource::folder).error()})
        for (const auto& m : r.chain()) got += m + "\n";
      return got;
    });
  };
  // One error gives two lines, the outer message and its cause, and three calls are made, hence
  // three copies.
  const std::string three_times = "failed to read deck " + fifo.string() + "\nnot a regular file\n";
  EXPECT_EQ(outcome(fifo), three_times + three_times + three_times);
  // From a folder a directory is refused with this wording; named directly, it gives `Is a
  // directory (os error 21)` instead.
  const fs::path dir = t.path / "dir.json";
  const std::string dir_text = "failed to read deck " + dir.string() + "\nnot a regular file\n";
  EXPECT_EQ(outcome(dir), dir_text + dir_text + dir_text);
  // The folder rule must not turn away ordinary files.
  auto loaded = load_quiz_deck(quiz, DeckSource::folder);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(loaded->size(), 2u);
  EXPECT_EQ(validate_deck_file(quiz, DeckSource::folder)->item_count, 2u);
}

// The reader's cause says where in the file the fault is: the line and column
// of the offending value's last byte, of the object's closing brace for a
// missing key, of the key's closing quote for an unknown one.
TEST(Decks, ParseCausesGiveLineAndColumn) {
  DeckDir t;
  struct Case { std::string json; std::string cause; };
  const Case cases[] = {
      {"{\"questions\": [\n  {\"id\": \"a\", \"question\": \"Q?\", \"choices\": [\"x\", \"y\"], \"answer\": 0},\n"
       "  {\"id\": \"b\", \"choices\": [\"x\", \"y\"], \"answer\": 0}\n]}",
       "missing field `question` at line 3 column 49"},
      {R"({"questions": [{"id": "a", "question": "Q?", "choices": ["x", "y"], "answer": -1}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 80"},
      {R"({"questions": [{"id": "a", "question": "Q?", "choices": ["x", 2], "answer": 0}]})",
       "invalid type: integer `2`, expected a string at line 1 column 63"},
      {R"({"questions": [{"id": "a", "question": "Q?", "choices": ["x", "y"], "answer": 0, "explanation": null}]})",
       "invalid type: null, expected a string at line 1 column 100"},
      {R"({"prompts": [{"id": "p", "text": "hi", "difficulty": "brutal"}]})",
       "unknown variant `brutal`, expected one of `easy`, `medium`, `hard` at line 1 column 61"},
      {R"({"prompts": {"id": "p"}})", "invalid type: a map, expected a sequence at line 1 column 23"},
      {R"({"questions": [{"id": "a", "id": "b"}]})", "duplicate field `id` at line 1 column 31"},
      // Escapes in keys and strings do not throw the count off.
      {R"({"questions": [{"\u0071uestion": "a\"b", "id": "a", "choices": [], "answer": 0}, {"id": "b"}]})",
       "missing field `question` at line 1 column 92"},
  };
  for (const auto& c : cases) {
    // The byte order mark is left out of the count: columns start at 1 with the opening brace
    // after it.
    auto p = t.write("d.json", "\xEF\xBB\xBF" + c.json);
    auto r = read_deck(p);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"failed to parse deck " + p.string(), c.cause})) << c.json;
  }
}

TEST(Decks, JsonFilesSortedAndFiltered) {
  DeckDir t;
  // The extension is matched in lower case only, which drops `d.JSON`. The name `.json` is dropped
  // as well: a leading dot starts a file name, not an extension.
  for (auto n : {"b.json", "A.json", "notes.txt", "d.JSON", ".json"}) t.write(n, "{}");
  fs::create_directory(t.path / "c.json");
  auto files = json_files(t.path);
  ASSERT_TRUE(files);
  std::vector<std::string> names;
  for (auto& f : *files) names.push_back(f.filename().string());
  // The directory c.json is listed too, because this step looks at names only. Reading it as a
  // folder entry is what fails.
  EXPECT_EQ(names, (std::vector<std::string>{"A.json", "b.json", "c.json"}));
  // A missing folder is an error, not an empty list.
  EXPECT_FALSE(json_files(t.path / "missing"));
}

}  // namespace
}  // namespace kelpyard::decks
