/*
 * Checks how book texts become a typing deck, from single helpers up to the finished file. Text is
 * cut to the part between the source markers, stripped of headings and notes, split into sentences
 * and filtered; public_domain_deck_json then numbers the survivors and applies the limits, and
 * build_public_domain_deck writes the result. Tests of the JSON step use a Corpus whose manifest
 * stays in memory, while the DeckBuild fixture writes it to disk and redirects the data directory
 * to a temporary folder. Decks written there are read back through the loaders that consume them.
 */
#include "drills/deck_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "drills/decks.h"
#include "support/scratch.h"

namespace kelpyard::decks {
namespace {

using kelpyard::testing::ScopedEnv;
using kelpyard::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// "The quick brown fox jumps over the lazy dog" padded to `bytes` with the
// full stop: nine words, plenty of letters, nothing the filters mind.
std::string sentence_of(size_t bytes, char stop = '.') {
  // The phrase is 43 bytes, so with its stop the shortest result is 44; smaller requests are not
  // cut down. Different lengths give different sentences, which keeps them from counting as
  // duplicates of each other.
  std::string s = "The quick brown fox jumps over the lazy dog";
  while (s.size() + 1 < bytes) s += 's';
  return s + stop;
}

TEST(DeckBuilder, MostlyUppercaseCountsAsciiLetters) {
  struct Case { std::string text; bool upper; };
  // Exactly 80 percent is not enough while 81 percent is, so the share must exceed 80. Seven
  // letters are sufficient and five are not. In the accented case only "abc" counts, which leaves
  // three letters.
  const Case cases[] = {
      {"ABCDEFGHij", false},                                // 8 of 10
      {"ABCDEFGHIj", true},                                 // 9 of 10
      {std::string(81, 'A') + std::string(19, 'a'), true},  // 81 of 100
      {"ABCDE", false},                                     // too few letters
      {"ÉÉÉÉÉÉÉ abc", false},                               // only ASCII letters count
      {"CHAPTER", true},
      {"Chapter", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_mostly_uppercase(c.text), c.upper) << c.text;
}

// The mapping loses information: dots, hyphens and underscores all become '_', so different book
// ids can share one fragment. RefusesADeckThatWouldNotLoad relies on such a clash.
TEST(DeckBuilder, SafeIdFragmentKeepsLowercaseLettersAndDigits) {
  EXPECT_EQ(safe_id_fragment("time.machine-2"), "time_machine_2");
  EXPECT_EQ(safe_id_fragment("Alice_Wonderland"), "alice_wonderland");
  EXPECT_EQ(safe_id_fragment("caf\u00e9 9"), "caf__9");  // one '_' per character, not per byte
}

TEST(DeckBuilder, CleaningCutsQuotesAndBracketsAtTheEnds) {
  // Nested quotes and brackets are peeled off both ends until other text is reached, and runs of
  // white space shrink to one space.
  EXPECT_EQ(clean_typing_sentence("(\"'[The  end]'\")"), "The end");
  // The bracket after "it" survives because the full stop follows it, so it is not at the end. The
  // leading one is cut together with the space behind it.
  EXPECT_EQ(clean_typing_sentence(") Next\tpart  of (it)."), "Next part of (it).");
  // Input made only of such characters comes out empty.
  EXPECT_EQ(clean_typing_sentence("\"'()"), "");
}

TEST(DeckBuilder, SentenceFilters) {
  struct Case { std::string sentence; bool kept; };
  const Case cases[] = {
      {sentence_of(44), false},
      {sentence_of(45), true},
      {sentence_of(150), true},
      {sentence_of(151), false},
      {sentence_of(60, '!'), true},
      {sentence_of(60, '?'), true},
      {"Abcdefgh ijklmnop qrstuvwx yzabcdef ghijklmn opqrstu.", false},  // six words
      {"Abcde1 fghij2 klmno3 pqrst4 uvwxy5 zabcd6 1234.", true},         // seven words, 30 letters
      {"Abcde1 fghij2 klmno3 pqrst4 uvwxy5 zabc67 1234.", false},        // 29 letters
      {"The quick brown fox jumps over the lazy dog's 'tail' today.", true},
      {"The quick brown fox jumps over the \"lazy\" dog again today.", false},
      {"'The quick brown fox jumps over the lazy dog' said the cat.", false},
      {"The quick brown fox jumps over the lazy d\u00f6g again today.", false},
      {"The quick brown fox jumps over the lazy_dog again today.", false},
      {"The quick brown fox jumps over the *lazy* dog again today.", false},
      {"The quick brown fox jumps over the <lazy> dog again today.", false},
      {"The quick brown fox jumps over http the lazy dog again today.", false},
      {"The quick brown fox jumps over the lazy dog to www.", false},
      {"The quick brown fox jumps over the lazy dog to WWW.", true},
      {"The quick brown fox jumps over HTTP the lazy dog again today.", true},
      {"THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG AGAIN TODAY, yes.", false},
  };
  for (const auto& c : cases) {
    // Goes through the whole path of splitting, cleaning and filtering, not just the filters. A
    // kept sentence must come back as exactly one entry and unchanged.
    auto got = candidate_sentences(c.sentence);
    if (c.kept) EXPECT_THAT(got, ElementsAre(c.sentence)) << c.sentence;
    else EXPECT_THAT(got, IsEmpty()) << c.sentence;
  }
  // Typographic apostrophes, dashes and spaces are typed as the plain ones;
  // curly double quotes become the straight quote that the filter refuses.
  EXPECT_THAT(candidate_sentences("The quick brown fox jumps over the lazy dog\u2019s tail today."),
              ElementsAre("The quick brown fox jumps over the lazy dog's tail today."));
  EXPECT_THAT(candidate_sentences("The quick\u2013brown fox\u2014jumps over the lazy\u00a0dog again, \u2018today\u2019."),
              ElementsAre("The quick-brown fox-jumps over the lazy dog again, 'today'."));
  EXPECT_THAT(candidate_sentences("The quick brown fox jumps over the \u201Clazy\u201D dog again today."), IsEmpty());
}

TEST(DeckBuilder, BodyBetweenTheSourceMarkers) {
  // All three sentences pass the filters on their own, so one that is absent from a result was cut
  // by the markers.
  const std::string a = sentence_of(50);
  const std::string b = "A second sentence with seven words and letters enough.";
  const std::string c = "A third sentence that lies beyond the closing marker line.";
  struct Case { std::string text; std::vector<std::string> want; };
  // Markers match in any case and with either THE or THIS, and line breaks may be LF, CRLF or a
  // lone CR. When both forms of the end marker occur, the earlier one in the text wins: in the
  // case with c, looking for THE first would wrongly let b through.
  const Case cases[] = {
      {a + "\n" + b, {a, b}},  // no markers: the whole text
      {a + "\r\n*** start of the project gutenberg ebook x ***\r\n" + b, {b}},
      {a + "\n*** START OF THIS PROJECT GUTENBERG EBOOK X ***\n" + b, {b}},
      {a + "\r*** START OF THE PROJECT GUTENBERG EBOOK X ***\r" + b, {b}},
      // A start marker on the last line, with no line break after it, is ignored.
      {a + "\n" + b + "\n*** START OF THE PROJECT GUTENBERG EBOOK X ***", {a, b}},
      {a + "\n*** END OF THIS PROJECT GUTENBERG EBOOK X ***\n" + b + "\n*** END OF THE PROJECT GUTENBERG EBOOK X ***\n" + c,
       {a}},
      {a + "\n*** END OF THE PROJECT GUTENBERG EBOOK X ***\n" + b, {a}},
  };
  for (const auto& k : cases) EXPECT_EQ(candidate_sentences(k.text), k.want) << k.text;
}

TEST(DeckBuilder, LinesAreFlattenedWithoutHeadingsAndNotes) {
  // The chapter, book, volume and Project Gutenberg lines are complete sentences, so only the line
  // rules can remove them. A heading word counts when more text follows it; "Chapter" alone is
  // kept and joins the next line, whereas "CHAPTER" falls to the uppercase rule. A sentence ends
  // at its stop, so the bracket after "while." opens the next piece and is cleaned off there. Of
  // the three dots after "once" the first ends the sentence, and the others are too short to
  // remain.
  const std::string text =
      "CHAPTER\n"
      "chapter 2 was here and nowhere else in this book at all today.\n"
      "Book one opens with words that nobody should ever type here.\n"
      "VOLUME ii likewise stays out of the deck for the same reason.\n"
      "This line mentions Project Gutenberg and so it goes away now.\n"
      "[Transcriber's note: the note is left out of the deck entirely.]\n"
      "Chapter\n"
      "the   rabbit\tran across\n"
      "   the meadow and then down the hole.\n"
      "\n"
      "(The tea party went on without any rest for a long while.) Then\n"
      "the Hatter changed the subject and asked a riddle at once...\n"
      "Unfinished text after the last full stop is dropped";
  EXPECT_THAT(candidate_sentences(text),
              ElementsAre("Chapter the rabbit ran across the meadow and then down the hole.",
                          "The tea party went on without any rest for a long while.",
                          "Then the Hatter changed the subject and asked a riddle at once."));
}

// A corpus folder with a manifest of its own and the texts given.
struct Corpus {
  TempDir dir{"kelpyard-corpus"};
  // Held in memory and passed straight to public_domain_deck_json. Only build_public_domain_deck
  // needs it on disk, through write_manifest_file().
  PublicDomainManifest manifest;

  // Adds a book to the manifest and, if `text` has a value, its file. With nullopt the book is
  // listed but its text is absent, as before a download.
  void book(const std::string& id, const std::optional<std::string>& text) {
    std::string file = id + ".txt";
    manifest.books.push_back({id, "Title " + id, "Author " + id, "https://books.test/" + file,
                              "Public domain in the USA", "https://books.test/license", file});
    std::filesystem::create_directories(dir.path / "raw");
    // Binary mode keeps the bytes as given, including text that is deliberately not UTF-8.
    if (text) std::ofstream(dir.path / "raw" / file, std::ios::binary) << *text;
  }
  void write_manifest_file() const { ASSERT_TRUE(write_manifest(dir.path / "manifest.json", manifest)); }
  fs::path raw(const std::string& id) const { return dir.path / "raw" / (id + ".txt"); }
};

std::string lines(std::initializer_list<std::string> ls) {
  std::string out;
  for (const auto& l : ls) out += l + "\n";
  return out;
}

// Returns the ids in deck order, so comparisons also fix the order of the books and of their
// prompts.
std::vector<std::string> ids_of(const json::Value& deck) {
  std::vector<std::string> out;
  for (const auto& p : deck["prompts"]) out.push_back(p["id"].get<std::string>());
  return out;
}

// These three pass every filter and, at 54, 56 and 57 bytes, stay within the "easy" length. They
// differ from each other, so none is dropped as a repeat unless a test uses it twice.
const std::string kS1 = "The first plain sentence has enough words to be typed.";
const std::string kS2 = "The second plain sentence also has enough words to type.";
const std::string kS3 = "The third plain sentence is here with enough words again.";

TEST(DeckBuilder, DeckJsonIsSortedAndCarriesItsSources) {
  Corpus c;
  // The marker line must leave no trace in the deck: numbering starts at 1 with the sentence after
  // it.
  c.book("time.machine-2", lines({"*** START OF THE PROJECT GUTENBERG EBOOK T ***", kS1, sentence_of(116)}));
  std::ostringstream err;
  // The two numbers are the limit for the whole deck, 500, and the limit for each book, 120.
  auto deck = public_domain_deck_json(c.dir.path, c.manifest, 500, 120, err);
  ASSERT_TRUE(deck) << deck.error().to_string();
  EXPECT_EQ(err.str(), "");
  // Compared byte for byte. Keys are sorted at every level, unlike the manifest, which keeps its
  // field order. The prompt id uses the safe fragment and a four-digit number, while source_id
  // keeps the book's id untouched, dots and hyphens included.
  EXPECT_EQ(json::dump_pretty(*deck), R"({
  "deck_id": "public_domain_books",
  "kind": "typing",
  "license_policy": "public_domain_or_cc0_only",
  "prompts": [
    {
      "difficulty": "easy",
      "id": "pd_time_machine_2_0001",
      "license": "Public domain in the USA",
      "source_author": "Author time.machine-2",
      "source_id": "time.machine-2",
      "source_title": "Title time.machine-2",
      "source_url": "https://books.test/time.machine-2.txt",
      "text": "The first plain sentence has enough words to be typed."
    },
    {
      "difficulty": "hard",
      "id": "pd_time_machine_2_0002",
      "license": "Public domain in the USA",
      "source_author": "Author time.machine-2",
      "source_id": "time.machine-2",
      "source_title": "Title time.machine-2",
      "source_url": "https://books.test/time.machine-2.txt",
      "text": ")" + sentence_of(116) + R"("
    }
  ],
  "schema_version": 1,
  "sources": [
    {
      "author": "Author time.machine-2",
      "id": "time.machine-2",
      "license": "Public domain in the USA",
      "license_url": "https://books.test/license",
      "local_text": "time.machine-2.txt",
      "source_url": "https://books.test/time.machine-2.txt",
      "title": "Title time.machine-2"
    }
  ],
  "title": "Public Domain Books"
})");
}

TEST(DeckBuilder, DifficultyByLength) {
  struct Case { size_t bytes; const char* difficulty; };
  // Both sides of each boundary: up to 75 bytes is easy, 76 to 115 medium, and from 116 on hard.
  const Case cases[] = {{75, "easy"}, {76, "medium"}, {115, "medium"}, {116, "hard"}};
  for (const auto& k : cases) {
    Corpus c;
    c.book("b", sentence_of(k.bytes));
    std::ostringstream err;
    auto deck = public_domain_deck_json(c.dir.path, c.manifest, 500, 120, err);
    ASSERT_TRUE(deck);
    EXPECT_EQ((*deck)["prompts"][0]["difficulty"], k.difficulty) << k.bytes;
  }
}

TEST(DeckBuilder, LimitsAndDuplicatesAcrossBooks) {
  Corpus c;
  // With two prompts per book, a counted repeat would use up the second place and kS2 would be
  // left for book b. The check on prompt 2 below would then fail.
  c.book("a", lines({kS1, kS1, kS2, kS3}));  // the repeat is skipped and does not count
  c.book("b", lines({kS2, sentence_of(60), sentence_of(61)}));
  c.book("c", std::nullopt);
  std::ostringstream err;

  // Book a stops at kS2 because of its own limit, not the deck's, so kS3 is left out and book b
  // still gets two places.
  auto per_book = public_domain_deck_json(c.dir.path, c.manifest, 500, 2, err);
  ASSERT_TRUE(per_book);
  EXPECT_THAT(ids_of(*per_book), ElementsAre("pd_a_0001", "pd_a_0002", "pd_b_0001", "pd_b_0002"));
  // kS2 came from book a, so book b starts at its second sentence, numbered 1.
  EXPECT_EQ((*per_book)["prompts"][2]["text"], sentence_of(60));
  // A text that is not there costs a warning with its path and does not end the build.
  EXPECT_EQ(err.str(), "missing: " + c.raw("c").string() + " (run `kelpyard decks public-domain download`)\n");
  // The sources repeat the manifest: book c is listed although it supplied no prompt.
  EXPECT_EQ((*per_book)["sources"].size(), 3u);

  // A second stream, so that the warning from the first run cannot appear in this check.
  std::ostringstream quiet;
  // Book a alone fills the limit of three with kS1, kS2 and kS3.
  auto capped = public_domain_deck_json(c.dir.path, c.manifest, 3, 120, quiet);
  ASSERT_TRUE(capped);
  EXPECT_THAT(ids_of(*capped), ElementsAre("pd_a_0001", "pd_a_0002", "pd_a_0003"));
  // Books after the limit are not looked at: no warning for the missing one.
  EXPECT_EQ(quiet.str(), "");
  EXPECT_EQ((*capped)["sources"].size(), 3u);
}

TEST(DeckBuilder, NoTextsAtAll) {
  Corpus c;
  c.book("a", std::nullopt);
  c.book("b", std::nullopt);
  std::ostringstream err;
  // Each absent text is only a warning; what fails is ending up with no prompt at all. Both
  // warnings are still printed before the error is returned.
  auto deck = public_domain_deck_json(c.dir.path, c.manifest, 500, 120, err);
  ASSERT_FALSE(deck);
  EXPECT_EQ(deck.error().to_string(), "no usable public-domain sentences found");
  EXPECT_EQ(err.str(), "missing: " + c.raw("a").string() + " (run `kelpyard decks public-domain download`)\n" +
                           "missing: " + c.raw("b").string() + " (run `kelpyard decks public-domain download`)\n");
}

TEST(DeckBuilder, UnreadableTextEndsTheBuild) {
  Corpus c;
  // 0xE9 opens a three-byte sequence in UTF-8, and the full stop cannot continue it. A text that
  // exists but cannot be decoded is an error, in contrast to an absent one, which is skipped.
  c.book("a", "Latin-1 text: caf\xE9.");
  std::ostringstream err;
  auto deck = public_domain_deck_json(c.dir.path, c.manifest, 500, 120, err);
  ASSERT_FALSE(deck);
  EXPECT_EQ(deck.error().chain(),
            (std::vector<std::string>{"failed to read " + c.raw("a").string(), "stream did not contain valid UTF-8"}));
}

// Runs the complete build on a corpus on disk. KELPYARD_DATA_DIR points at a temporary folder, so
// the default deck path lies inside it and the user's own decks are not touched. Tests call
// corpus.book() and then write_manifest_file() before build(), because the build takes the
// manifest from disk.
class DeckBuild : public ::testing::Test {
 protected:
  Status build(const std::optional<fs::path>& out_path, uint64_t limit = 500, uint64_t per_book = 120) {
    // Both streams are emptied, so the expectations after a build concern that run alone.
    out.str("");
    err.str("");
    return build_public_domain_deck(corpus.dir.path, out_path, limit, per_book, out, err);
  }
  TempDir data{"kelpyard-data"};
  // Must stay below `data`: members are initialised in order of declaration, and this one reads
  // data.path.
  ScopedEnv env{"KELPYARD_DATA_DIR", data.path.string()};
  Corpus corpus;
  std::ostringstream out, err;
};

TEST_F(DeckBuild, WritesTheDefaultDeckThatTheSidecarPlays) {
  corpus.book("alice_wonderland", lines({kS1, kS2}));
  corpus.write_manifest_file();
  // Before the first build there is no deck. That is a success holding nothing, not an error, so
  // callers have to test the result and then the optional inside it.
  auto none = load_default_public_domain_typing_deck();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  ASSERT_TRUE(build(std::nullopt));
  const fs::path deck = data.path / "decks" / "public-domain-books.json";
  EXPECT_EQ(out.str(), "Wrote " + deck.string() + "\n");
  const std::string bytes = kelpyard::testing::read_file(deck);
  EXPECT_EQ(bytes.back(), '}');

  // The loader keeps the id, text and difficulty of a prompt; the source fields of the JSON are
  // not part of what it returns.
  const std::vector<typing::TypingPrompt> want = {{"pd_alice_wonderland_0001", kS1, typing::Difficulty::Easy},
                                                  {"pd_alice_wonderland_0002", kS2, typing::Difficulty::Easy}};
  auto loaded = load_default_public_domain_typing_deck();
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(**loaded, want);
  // The loader behind the sidecar's --deck-file reads it the same.
  auto played = load_typing_deck(deck);
  ASSERT_TRUE(played) << played.error().to_string();
  EXPECT_EQ(*played, want);
  // The general validator is a third reader of the same file and must agree on the deck's kind and
  // number of prompts.
  auto checked = validate_deck_file(deck);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->kind, DeckKind::Typing);
  EXPECT_EQ(checked->item_count, 2u);
}

TEST_F(DeckBuild, OutPathAndItsMissingParents) {
  corpus.book("a", lines({kS1}));
  corpus.write_manifest_file();
  // Neither folder above the file exists, so the build has to create both.
  const fs::path target = data.path / "elsewhere" / "deeper" / "mine.json";
  ASSERT_TRUE(build(target));
  EXPECT_EQ(out.str(), "Wrote " + target.string() + "\n");
  EXPECT_TRUE(load_typing_deck(target));
  // With a path of its own, the build leaves the default folder uncreated.
  EXPECT_FALSE(fs::exists(data.path / "decks"));
}

TEST_F(DeckBuild, DataDirectoryIsResolvedEvenWithAnOutPath) {
  corpus.book("a", lines({kS1}));
  corpus.write_manifest_file();
  // Removing both variables leaves nothing to derive the data directory from. The given path does
  // not need it, yet the build fails before writing, so callers cannot avoid the lookup by passing
  // a path.
  ScopedEnv no_home;
  no_home.unset("KELPYARD_DATA_DIR");
  no_home.unset("HOME");
  auto r = build(corpus.dir.path / "out.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "could not determine home directory");
  EXPECT_FALSE(fs::exists(corpus.dir.path / "out.json"));
}

TEST_F(DeckBuild, WithoutAManifestNothingIsCreated) {
  auto r = build(std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to read public-domain manifest " + (corpus.dir.path / "manifest.json").string());
  // The manifest is read before any folder is made, so a failure there leaves the data directory
  // as it was.
  EXPECT_FALSE(fs::exists(data.path / "decks"));
}

// A deck that the sidecar could not read back is refused, and the deck that
// was there stays as it was.
TEST_F(DeckBuild, RefusesADeckThatWouldNotLoad) {
  const fs::path target = data.path / "decks" / "public-domain-books.json";
  fs::create_directories(target.parent_path());
  // A recognisable content that is not a valid deck: finding it afterwards shows that the file was
  // neither replaced nor truncated.
  std::ofstream(target) << "previous deck";

  struct Case { std::vector<std::string> ids; std::string cause; };
  // The prompt id becomes "pd_", 89 letters and "_0001", 97 characters in all. Each character is
  // allowed, so its length is what gets it refused, although the manifest accepts the book id
  // itself.
  const std::string long_id(89, 'a');
  // "a.b" and "a-b" are distinct in the manifest but share the fragment a_b, so the first prompt
  // of each is pd_a_b_0001. The cause names the target path even though the check runs before
  // anything is written there.
  const Case cases[] = {
      {{"a.b", "a-b"}, target.string() + " has duplicate prompt id pd_a_b_0001"},
      {{long_id}, target.string() + " contains an invalid id; use lowercase ASCII letters, digits, '.', '_' or '-'"},
  };
  for (const auto& k : cases) {
    Corpus fresh;
    // The two books need different sentences. With the same one, the second book's only prompt
    // would be skipped as a repeat and the ids would never clash.
    for (const auto& id : k.ids) fresh.book(id, lines({id == k.ids.front() ? kS1 : kS2}));
    fresh.write_manifest_file();
    // This loop bypasses build(), which is tied to the fixture's own corpus, and so has to clear
    // the output itself.
    out.str("");
    auto r = build_public_domain_deck(fresh.dir.path, std::nullopt, 500, 120, out, err);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(),
              (std::vector<std::string>{"refusing to write " + target.string() + ": the built deck would not load", k.cause}));
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(kelpyard::testing::read_file(target), "previous deck");
  }
}

// Counterpart to the absent deck in WritesTheDefaultDeckThatTheSidecarPlays: a file that exists
// but does not parse is an error and is not treated as having no deck.
TEST_F(DeckBuild, DamagedDefaultDeckFailsToLoad) {
  const fs::path target = data.path / "decks" / "public-domain-books.json";
  fs::create_directories(target.parent_path());
  std::ofstream(target) << "{ not json";
  auto r = load_default_public_domain_typing_deck();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to parse deck " + target.string());
}

}  // namespace
}  // namespace kelpyard::decks
