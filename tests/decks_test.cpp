/*
 * Writes small JSON files into a temporary directory and checks how the deck loaders and
 * validators read them. load_quiz_deck and load_typing_deck each pull one kind of item from a
 * file, while validate_deck_file demands exactly one kind and reports which it found with its
 * count. Failures are compared by full message text, so rewording an error breaks these tests.
 * Each test that touches the disk owns its own TempDir, which must outlive the paths it hands out.
 */
#include "decks.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kelpyard::decks {
namespace {

struct TempDir {
  TempDir() {
    // Has to be a writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/kelpyard-decks-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  // The stream is a temporary, so the file is flushed and closed before the path is returned.
  // Writing the same name again replaces the old content, which the validation loop relies on;
  // binary mode keeps the bytes unchanged.
  fs::path write(const std::string& name, const std::string& text) const {
    std::ofstream(path / name, std::ios::binary) << text;
    return path / name;
  }
  fs::path path;
};

// Leaves out duration, privacy and tags so that the loader has to fill in its defaults.
const char* kQuiz = R"({"deck_id": "mine", "title": "ignored", "questions": [
  {"id": "q1", "question": "Two plus two?", "choices": ["3", "4"], "answer": 1, "explanation": "Arithmetic."},
  {"id": "q2", "question": "Sky colour?", "choices": ["Blue", "Green", "Red"], "answer": 0, "explanation": "Scattering."}
]})";

TEST(Decks, QuizDeckLoadsWithDeckDefaults) {
  TempDir t;
  auto qs = load_quiz_deck(t.write("q.json", kQuiz));
  ASSERT_TRUE(qs) << qs.error().to_string();
  ASSERT_EQ(qs->size(), 2u);
  const auto& q = (*qs)[1];
  EXPECT_EQ(q.id, "q2");
  // The label comes from deck_id, not from the title.
  EXPECT_EQ(q.source_label, "mine");
  // Numbering starts at 1, so the question at index 1 is number 2 of 2.
  EXPECT_EQ(q.number, 2u);
  EXPECT_EQ(q.total, 2u);
  EXPECT_EQ(q.duration_seconds, 30);
  EXPECT_EQ(q.privacy, question_pack::PackPrivacy::LocalOnly);
  EXPECT_EQ(q.skill_tags, std::vector<std::string>{"custom"});
}

TEST(Decks, ValidationMessages) {
  TempDir t;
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
    auto p = t.write("d.json", c.json);
    auto r = validate_deck_file(p);
    ASSERT_FALSE(r) << c.json;
    std::string want = c.message;
    // The message for an empty deck carries no path, so the placeholder may be absent.
    if (auto at = want.find("{P}"); at != std::string::npos) want.replace(at, 3, p.string());
    EXPECT_EQ(r.error().message(), want) << c.json;
  }
}

TEST(Decks, TextLimitsCountCharacters) {
  EXPECT_TRUE(validate_single_line_text("L", std::string(96, 'x'), 96));
  EXPECT_EQ(validate_single_line_text("L", std::string(97, 'x'), 96).error().message(), "L is too long (97 > 96)");
  // 200 spaces exceed the limit of 96, yet the error is about emptiness: surrounding blanks are
  // dropped before the length is checked.
  EXPECT_EQ(validate_single_line_text("L", std::string(200, ' '), 96).error().message(), "L must not be empty");
  // U+00A0 lies just past the control range that ends at U+009F, so it must be accepted.
  EXPECT_TRUE(validate_single_line_text("L", "a\u00a0b", 96));
}

TEST(Decks, QuestionPackStandsInForQuizDeck) {
  TempDir t;
  // Having both keys is enough to choose the question pack parser, even with null values; the
  // error then names a pack, not a deck.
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
  TempDir t;
  // Three byte order marks in a row must all be skipped before the JSON. The std::string wrapper
  // is needed because two literals cannot be joined with +.
  auto mixed = t.write("m.json", std::string("\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF") +
                                     R"({"prompts":[{"id":"p1","text":"Type me.","difficulty":"hard"},{"id":"p2","text":"Again."}],
      "questions":[{"id":"a","question":"Q?","choices":["x","y"],"answer":0,"explanation":"e"}]})");
  auto prompts = load_typing_deck(mixed);
  ASSERT_TRUE(prompts) << prompts.error().to_string();
  EXPECT_EQ((*prompts)[0].difficulty, typing::Difficulty::Hard);
  EXPECT_EQ((*prompts)[1].difficulty, typing::Difficulty::Easy);
  // Each loader accepts the mixed file and takes its own list, but validation refuses it because a
  // deck must hold one kind.
  EXPECT_TRUE(load_quiz_deck(mixed));
  EXPECT_FALSE(validate_deck_file(mixed));
  auto quiz = t.write("q.json", kQuiz);
  EXPECT_EQ(load_typing_deck(quiz).error().message(), quiz.string() + " has no prompts");
  // A negative answer fails while parsing, unlike the too large index above, which parses and then
  // gets a range message. The missing explanation is never reached.
  auto neg = t.write("n.json", R"({"questions":[{"id":"a","question":"Q?","choices":["x","y"],"answer":-1}]})");
  EXPECT_EQ(load_quiz_deck(neg).error().message(), "failed to parse deck " + neg.string());
}

TEST(Decks, JsonFilesSortedAndFiltered) {
  TempDir t;
  // The extension match is case-sensitive, which drops d.JSON, and a bare ".json" counts as a file
  // name without extension.
  for (auto n : {"b.json", "A.json", "notes.txt", "d.JSON", ".json"}) t.write(n, "{}");
  // A directory with a matching name is listed too, so callers cannot assume that each result is a
  // regular file.
  fs::create_directory(t.path / "c.json");
  auto files = json_files(t.path);
  ASSERT_TRUE(files);
  std::vector<std::string> names;
  for (auto& f : *files) names.push_back(f.filename().string());
  // Order is by byte value, which puts the capital A before b.
  EXPECT_EQ(names, (std::vector<std::string>{"A.json", "b.json", "c.json"}));
  EXPECT_FALSE(json_files(t.path / "missing"));
}

}  // namespace
}  // namespace kelpyard::decks
