/*
 * Checks the question pack format in both directions, and the official packs. Reading has two
 * stages with different outer messages: text that does not fit the record shape gives `failed to
 * parse question pack`, while a well-formed pack that breaks a rule gives `invalid question pack`,
 * each with the exact reason beneath. Most cases copy one valid pack, change it, turn it back into
 * text and parse that, so they take the same route as a file's content. The writer is checked
 * against the reader and against a full expected text, and the official packs are compared with
 * the quiz questions made from them.
 */
#include "drills/question_pack.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/json.h"

namespace kelpyard::question_pack {
namespace {

// A small valid pack as a JSON value, so each case breaks exactly one rule.
json::Value good_pack() {
  // Parts of this pack refer to each other: correct_choice_id names choice b, and the evidence
  // names source src. An edit to one side can therefore break a second rule as well.
  return json::parse(R"({
    "schema_version": 1, "id": "community.demo", "version": 1,
    "title": "Demo", "short_title": "Demo", "description": "A demo pack.",
    "origin": "community", "privacy": "public",
    "license": {"name": "CC0", "spdx": "CC0-1.0"},
    "authors": ["Ann"], "skill_tags": ["demo"],
    "sources": [{"id": "src", "kind": "documentation", "title": "Docs", "url": "https://example.org"}],
    "questions": [{
      "type": "multiple_choice", "id": "q1", "revision": 1, "prompt": "Pick b",
      "choices": [{"id": "a", "text": "A"}, {"id": "b", "text": "B"}],
      "correct_choice_id": "b", "explanation": "B is right.", "difficulty": "easy",
      "duration_seconds": 20, "skill_tags": ["demo"],
      "evidence": [{"source_id": "src", "locator": "Intro"}]
    }]
  })").value();
}

// Gives the outer message together with its causes, for checks on a cause that message() leaves
// out.
std::string message_chain(const Error& e) { return e.to_string(); }

TEST(QuestionPack, ValidPackParsesAndConverts) {
  auto pack = QuestionPack::parse(json::dump_compact(good_pack()), "demo");
  ASSERT_TRUE(pack) << pack.error().to_string();
  // The conversion takes the pack by move, so pack must not be used after this line.
  auto qs = std::move(*pack).into_quiz_questions();
  ASSERT_EQ(qs.size(), 1u);
  // The quiz id joins pack id and question id with a slash, which keeps equal question ids from
  // different packs apart.
  EXPECT_EQ(qs[0].id, "community.demo/q1");
  EXPECT_EQ(qs[0].source_label, "Demo");
  // The pack names its answer by id. Choice b is second in the list, so the index is 1.
  EXPECT_EQ(qs[0].answer_index, 1u);
  EXPECT_EQ(qs[0].number, 1u);
  EXPECT_EQ(qs[0].total, 1u);
  EXPECT_EQ(qs[0].choices, (std::vector<std::string>{"A", "B"}));
}

// Each edit must give one particular rule's message. Where an edit breaks two rules, the case also
// fixes which is checked first: with no sources the evidence points at nothing too, yet the
// sources are reported, and renaming choice b to a leaves the correct answer without a match, yet
// the duplicate id is reported.
TEST(QuestionPack, ValidationRulesInOrder) {
  using Edit = std::function<void(json::Value&)>;
  struct Case {
    const char* name;
    Edit edit;
    const char* message;
  };
  // The return type is spelled out because a lambda would otherwise return a copy, and the edits
  // would then change that copy instead of p.
  auto q = [](json::Value& p) -> json::Value& { return p["questions"][0]; };
  // One character over the title limit of 80.
  const std::string long81(81, 'x');
  // A few cases need a closer look. An id of 97 letters gives the same message as one with wrong
  // characters. Leaving out skill_tags parses and is then refused by a rule, so the key is
  // optional to the reader. The choices `A` and `  a ` clash because outer spaces and ASCII case
  // are ignored. Durations of 4 and 121 lie just outside the allowed 5 to 120.
  const Case cases[] = {
      {"schema 2", [](auto& p) { p["schema_version"] = 2; }, "unsupported schema_version 2; expected 1"},
      {"bad id", [](auto& p) { p["id"] = "Pack"; }, "pack id must use lowercase ASCII letters, digits, '.', '_' or '-'"},
      {"leading dash", [](auto& p) { p["id"] = "-pack"; }, "pack id must use lowercase ASCII letters, digits, '.', '_' or '-'"},
      {"long id", [](auto& p) { p["id"] = std::string(97, 'a'); }, "pack id must use lowercase ASCII letters, digits, '.', '_' or '-'"},
      {"version 0", [](auto& p) { p["version"] = 0; }, "pack version must be at least 1"},
      {"blank title", [](auto& p) { p["title"] = "   "; }, "pack title must not be empty"},
      {"long title", [&](auto& p) { p["title"] = long81; }, "pack title is too long (81 > 80)"},
      {"tab title", [](auto& p) { p["title"] = "a\tb"; }, "pack title must not contain control characters"},
      {"blank authors", [](auto& p) { p["authors"] = {" ", ""}; }, "pack authors must contain at least one nonempty author"},
      {"licence", [](auto& p) { p["license"] = {{"name", "X"}, {"spdx", ""}}; }, "pack license must include an SPDX identifier or URL"},
      {"no tags", [](auto& p) { p.erase("skill_tags"); }, "pack must include at least one skill tag"},
      {"dup tag", [](auto& p) { p["skill_tags"] = {"a", "a"}; }, "pack has duplicate skill tag a"},
      {"official local", [](auto& p) { p["origin"] = "official"; p["privacy"] = "local_only"; }, "official packs must be public"},
      {"codebase public", [](auto& p) { p["origin"] = "codebase"; }, "codebase packs must be local_only"},
      {"no sources", [](auto& p) { p["sources"] = json::Value::array(); }, "pack must declare at least one source"},
      {"local source", [](auto& p) { p["sources"][0]["kind"] = "local_repository"; }, "local sources are allowed only in local_only packs"},
      {"no url", [](auto& p) { p["sources"][0].erase("url"); }, "public source src must include a URL"},
      {"no questions", [](auto& p) { p["questions"] = json::Value::array(); }, "pack must contain at least one question"},
      {"revision 0", [&](auto& p) { q(p)["revision"] = 0; }, "question q1 revision must be at least 1"},
      {"one choice", [&](auto& p) { q(p)["choices"] = {{{"id", "b"}, {"text", "B"}}}; }, "question q1 must have two to four choices"},
      {"dup choice text", [&](auto& p) { q(p)["choices"][1]["text"] = "  a "; }, "question q1 has duplicate choice text"},
      {"dup choice id", [&](auto& p) { q(p)["choices"][1]["id"] = "a"; }, "question q1 has duplicate choice id a"},
      {"missing correct", [&](auto& p) { q(p)["correct_choice_id"] = "z"; }, "question q1 correct_choice_id z does not exist"},
      {"duration 4", [&](auto& p) { q(p)["duration_seconds"] = 4; }, "question q1 duration_seconds must be 5..=120"},
      {"duration 121", [&](auto& p) { q(p)["duration_seconds"] = 121; }, "question q1 duration_seconds must be 5..=120"},
      {"question no tags", [&](auto& p) { q(p).erase("skill_tags"); }, "question q1 must include at least one skill tag"},
      {"no evidence", [&](auto& p) { q(p)["evidence"] = json::Value::array(); }, "question q1 must include evidence"},
      {"unknown source", [&](auto& p) { q(p)["evidence"][0]["source_id"] = "nope"; }, "question q1 references unknown source nope"},
      {"empty note", [&](auto& p) { q(p)["evidence"][0]["note"] = ""; }, "evidence note must not be empty"},
  };
  for (const auto& c : cases) {
    // A new copy each time, so no edit leaks into the next case.
    auto p = good_pack();
    c.edit(p);
    auto r = QuestionPack::parse(json::dump_compact(p), "demo");
    ASSERT_FALSE(r) << c.name;
    // This outer message shows that the pack got through parsing and was stopped by a rule.
    EXPECT_EQ(r.error().message(), "invalid question pack demo") << c.name;
    // The innermost cause is the rule's own text.
    EXPECT_EQ(r.error().root(), c.message) << c.name;
  }
}

// The near misses of the rules above, which must be accepted. A title of 80 `é` is 160 bytes in
// UTF-8 but passes, so the limit counts characters. One author with a name is enough among blank
// ones, a note of null counts as absent, and an enum value may also be written as an object with
// the variant as its key and null as its value.
TEST(QuestionPack, PassingEdgeCases) {
  using Edit = std::function<void(json::Value&)>;
  const std::pair<const char*, Edit> cases[] = {
      {"80 multibyte", [](auto& p) { std::string t; for (int i = 0; i < 80; ++i) t += "é"; p["title"] = t; }},
      {"ids", [](auto& p) { p["id"] = "9lives"; p["questions"][0]["id"] = "a.b_c-d"; }},
      {"one real author", [](auto& p) { p["authors"] = {" ", "Bo"}; }},
      {"space spdx", [](auto& p) { p["license"] = {{"name", "X"}, {"spdx", " "}}; }},
      {"community local", [](auto& p) { p["privacy"] = "local_only"; }},
      {"local source in local pack", [](auto& p) {
         // A local source may do without a URL but is allowed only in a local_only pack, so the
         // privacy has to change along with the kind.
         p["privacy"] = "local_only"; p["sources"][0]["kind"] = "local_file"; p["sources"][0].erase("url"); }},
      {"non-ascii case differs", [](auto& p) {
         // Case is ignored for ASCII letters only, so these two count as different choices.
         p["questions"][0]["choices"][0]["text"] = "É"; p["questions"][0]["choices"][1]["text"] = "é"; }},
      {"durations", [](auto& p) { p["questions"][0]["duration_seconds"] = 120; }},
      {"null note", [](auto& p) { p["questions"][0]["evidence"][0]["note"] = nullptr; }},
      {"enum object form", [](auto& p) { p["questions"][0]["difficulty"] = {{"medium", nullptr}}; }},
  };
  for (const auto& [name, edit] : cases) {
    auto p = good_pack();
    edit(p);
    auto r = QuestionPack::parse(json::dump_compact(p), "demo");
    // The error text is fetched only on failure, since a parsed pack has none.
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().to_string());
  }
}

TEST(QuestionPack, ReadErrorsAreParseFailures) {
  // The text comes from a function because some cases edit the valid pack while others, such as a
  // repeated key, cannot be built as a JSON value and are written out.
  struct Case { std::function<std::string()> text; const char* cause_contains; };
  // 65536 is one more than a 16-bit unsigned number holds, so it fails on its type before the
  // check for version 1 is reached. A missing evidence key fails here, whereas an empty evidence
  // list parses and breaks a rule instead. In the case with a space before the byte order mark,
  // the mark is no longer at the very start, so it is not skipped.
  const Case cases[] = {
      {[] { auto p = good_pack(); p["extra"] = 1; return json::dump_compact(p); }, "unknown field `extra`"},
      {[] { auto p = good_pack(); p["questions"][0].erase("evidence"); return json::dump_compact(p); }, "missing field `evidence`"},
      {[] { auto p = good_pack(); p["schema_version"] = 65536; return json::dump_compact(p); }, "expected u16"},
      {[] { return std::string(R"({"id":"a","id":"b"})"); }, "duplicate field `id`"},
      {[] { return " \xEF\xBB\xBF" + json::dump_compact(good_pack()); }, "expected value"},
      {[] { auto p = good_pack(); p["privacy"] = "secret"; return json::dump_compact(p); }, "unknown variant `secret`"},
  };
  for (const auto& c : cases) {
    auto r = QuestionPack::parse(c.text(), "demo");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to parse question pack demo");
    EXPECT_NE(message_chain(r.error()).find(c.cause_contains), std::string::npos) << message_chain(r.error());
  }
  // At the start of the text, repeated byte order marks are skipped.
  EXPECT_TRUE(QuestionPack::parse("\xEF\xBB\xBF\xEF\xBB\xBF" + json::dump_compact(good_pack()), "demo"));

  // Causes are placed in the text: the unknown key's closing quote, the
  // object's closing brace for a missing key, the offending value.
  const std::pair<const char*, const char*> placed[] = {
      {"{\n  \"schema_version\": 1,\n  \"colour\": 1\n}",
       "unknown field `colour`, expected one of `schema_version`, `id`, `version`, `title`, `short_title`, "
       "`description`, `origin`, `privacy`, `license`, `authors`, `skill_tags`, `sources`, `questions` at line 3 column 10"},
      {"{\"schema_version\": 1}", "missing field `id` at line 1 column 21"},
      {"{\"schema_version\": \"1\"}", "invalid type: string \"1\", expected u16 at line 1 column 22"},
  };
  // Keys are checked as they are read, so the first text reports its unknown key although required
  // ones are missing too. On its third line the key fills columns 3 to 10. In the second text the
  // closing brace is at column 21, and in the third the string "1" ends at column 22.
  for (const auto& [text, cause] : placed) {
    auto r = QuestionPack::parse(text, "demo");
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"failed to parse question pack demo", cause}));
  }
}

TEST(QuestionPack, WrittenFormRoundTripsWithNulls) {
  auto pack = *QuestionPack::parse(json::dump_compact(good_pack()), "demo");
  std::string text = pack.to_json();
  // The pack's own license is an object, so this null can only come from the source, which has no
  // license.
  EXPECT_NE(text.find("\"license\": null"), std::string::npos);
  EXPECT_NE(text.find("\"note\": null"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  auto back = QuestionPack::parse(text, "written");
  ASSERT_TRUE(back) << back.error().to_string();
  // Equality of the records shows that nothing is lost on the way. Equality of the text below
  // shows that writing again changes nothing.
  EXPECT_EQ(*back, pack);
  EXPECT_EQ(back->to_json(), text);
}

// The written form is a file format other code stores: every key in record
// order, nulls for absent optionals, empty lists as [], one final newline.
TEST(QuestionPack, WrittenFormWholeText) {
  // Built in memory and never parsed. Its skill tags are empty, which validation would refuse, so
  // this covers the writer alone. The schema version, version and revision are not set either; the
  // 1s in the expected text are the defaults of the types.
  QuestionPack p;
  p.id = "codebase.demo";
  p.title = "Demo";
  p.short_title = "Demo";
  p.description = "D.";
  p.origin = PackOrigin::Codebase;
  p.privacy = PackPrivacy::LocalOnly;
  p.license = {"Private", std::nullopt, "https://example.invalid/l"};
  p.authors = {"Ann"};
  // By position: id, kind, title, URL, license and the reference_only flag.
  p.sources = {{"repo", SourceKind::LocalRepository, "Repo", std::nullopt, std::nullopt, false}};
  PackQuestion q;
  q.id = "q1";
  q.prompt = "P?";
  q.choices = {{"a", "x"}, {"b", "y"}};
  q.correct_choice_id = "b";
  q.explanation = "E.";
  q.difficulty = typing::Difficulty::Hard;
  q.duration_seconds = 20;
  q.evidence = {{"repo", "src/main.cpp", "n"}};
  p.questions = {q};
  // Compared byte for byte, so indentation, key order and the newline after the last brace all
  // count. Reformatting this literal changes what is expected.
  EXPECT_EQ(p.to_json(), R"({
  "schema_version": 1,
  "id": "codebase.demo",
  "version": 1,
  "title": "Demo",
  "short_title": "Demo",
  "description": "D.",
  "origin": "codebase",
  "privacy": "local_only",
  "license": {
    "name": "Private",
    "spdx": null,
    "url": "https://example.invalid/l"
  },
  "authors": [
    "Ann"
  ],
  "skill_tags": [],
  "sources": [
    {
      "id": "repo",
      "kind": "local_repository",
      "title": "Repo",
      "url": null,
      "license": null,
      "reference_only": false
    }
  ],
  "questions": [
    {
      "type": "multiple_choice",
      "id": "q1",
      "revision": 1,
      "prompt": "P?",
      "choices": [
        {
          "id": "a",
          "text": "x"
        },
        {
          "id": "b",
          "text": "y"
        }
      ],
      "correct_choice_id": "b",
      "explanation": "E.",
      "difficulty": "hard",
      "duration_seconds": 20,
      "skill_tags": [],
      "evidence": [
        {
          "source_id": "repo",
          "locator": "src/main.cpp",
          "note": "n"
        }
      ]
    }
  ]
}
)");
}

TEST(OfficialPacks, CatalogInDeckOrder) {
  auto cat = official_catalog();
  ASSERT_TRUE(cat) << cat.error().to_string();
  // Fatal on a wrong count, because the loop below indexes five entries.
  ASSERT_EQ(cat->size(), 5u);
  // Same order as the listing that the decks command prints.
  const char* ids[] = {"official.agent-workflow-foundations", "official.git-change-safety",
                       "official.ferrite-foundations", "official.physics-mechanics-foundations",
                       "official.physics-circuits-foundations"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ((*cat)[i].id, ids[i]);
    EXPECT_EQ((*cat)[i].question_count, 10u);
    EXPECT_EQ((*cat)[i].version, 1u);
    EXPECT_EQ((*cat)[i].privacy, PackPrivacy::Public);
  }
  // The catalogue carries the full title; the quiz questions show a shorter label.
  EXPECT_EQ((*cat)[3].title, "Physics: Motion, Force, and Energy");
}

TEST(OfficialPacks, EveryDeckConvertsAndMatchesItsFacts) {
  // Goes through the decks by their command line values. For each it parses the embedded text
  // again and compares the pack with the questions that the quiz hands out.
  for (auto deck : {cli::QuizDeckArg::Codex, cli::QuizDeckArg::Git, cli::QuizDeckArg::Ferrite,
                    cli::QuizDeckArg::Physics, cli::QuizDeckArg::Circuits}) {
    auto qs = quiz::deck_questions(deck);
    // Fatal, because the questions are indexed below without a further check.
    ASSERT_EQ(qs.size(), 10u);
    auto [text, label] = official_pack_text(deck);
    auto pack = *QuestionPack::parse(text, label);
    EXPECT_EQ(pack.license.name, "KelpYard Proprietary Binary License");
    EXPECT_EQ(pack.authors, std::vector<std::string>{"KelpYard Editorial"});
    for (size_t i = 0; i < qs.size(); ++i) {
      // Numbers count from 1, so they run from 1 to 10 and match the total on the last question.
      EXPECT_EQ(qs[i].number, i + 1);
      EXPECT_EQ(qs[i].total, 10u);
      // rfind with start position 0 can match only at the beginning, so this tests for the prefix
      // `<pack id>/`.
      EXPECT_EQ(qs[i].id.rfind(pack.id + "/", 0), 0u);
      EXPECT_EQ(qs[i].choices.size(), 4u);
      // The same index serves both lists, which relies on the conversion keeping every question
      // and its order.
      EXPECT_EQ(pack.questions[i].evidence.size(), 1u);
      EXPECT_FALSE(pack.questions[i].evidence[0].note);
    }
  }
  auto codex = quiz::deck_questions(cli::QuizDeckArg::Codex);
  // The command line value is called Codex, but the pack behind it has a different id.
  EXPECT_EQ(codex[0].id, "official.agent-workflow-foundations/unrelated-edit");
  EXPECT_EQ(codex[0].source_label, "Agent Workflow");
  // Counts from 0, so 1 means the second choice.
  EXPECT_EQ(codex[0].answer_index, 1u);
  EXPECT_EQ(codex[0].prompt, "An agent finds an unrelated edited file. What should it do first?");
  auto circuits = quiz::deck_questions(cli::QuizDeckArg::Circuits);
  EXPECT_EQ(circuits[2].id, "official.physics-circuits-foundations/parallel-resistance");
  EXPECT_EQ(circuits[2].answer_index, 3u);
  // Index 3 is the last of four choices, so checking its text ties the answer to its wording and
  // shows that the non-ASCII sign comes through unchanged.
  EXPECT_EQ(circuits[2].choices[3], "2 Ω");
  EXPECT_EQ(circuits[2].source_label, "Physics Circuits");
}

}  // namespace
}  // namespace kelpyard::question_pack
