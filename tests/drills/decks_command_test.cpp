/*
 * Runs the decks commands against a scratch data directory and compares their exact output and
 * error text. The fixture points KELPYARD_DATA_DIR at a temporary folder, and its helpers wrap a
 * command's arguments and hand them to run(), which empties both streams first, so an expectation
 * sees just the latest command's output. Files on disk do carry over between the commands of one
 * test, and some tests depend on that order, such as init, then build, then list. The download
 * test sends its requests to a local server.
 */
#include "drills/decks_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "drills/deck_builder.h"
#include "drills/decks.h"
#include "support/fake_server.h"
#include "support/scratch.h"

namespace kelpyard::decks {
namespace {

using kelpyard::testing::read_file;
using kelpyard::testing::ScopedEnv;
using kelpyard::testing::TempDir;

// The list tests expect this text first, whether or not a deck folder exists. It is compared
// whole, so changing a pack's title, version or question count, or the order of the packs, breaks
// them all.
const std::string kPacks =
    "Official question packs:\n"
    "- official.agent-workflow-foundations v1: Working Safely with Coding Agents (10 questions, public)\n"
    "- official.git-change-safety v1: Git Change Safety (10 questions, public)\n"
    "- official.ferrite-foundations v1: Ferrite Foundations (10 questions, public)\n"
    "- official.physics-mechanics-foundations v1: Physics: Motion, Force, and Energy (10 questions, public)\n"
    "- official.physics-circuits-foundations v1: Physics: Electricity and Circuits (10 questions, public)\n"
    "\n";

// Two prompts here against one question in kQuiz, so `typing 2 item(s)` and `quiz 1 item(s)`
// differ in both kind and count.
const char* kTyping = R"({"kind": "typing", "prompts": [{"id": "p1", "text": "hello"}, {"id": "p2", "text": "there"}]})";
const char* kQuiz =
    R"({"questions": [{"id": "q", "question": "Q?", "choices": ["a", "b"], "answer": 0, "explanation": "e"}]})";

class DecksCommand : public ::testing::Test {
 protected:
  Status run(cli::DecksCommand command, const DownloadOptions& download = {}) {
    out.str("");
    err.str("");
    // A name before `::` is looked up among namespaces and types only, so this reaches the free
    // function even though the fixture has a member called decks.
    return decks::run(cli::DecksArgs{std::move(command)}, out, err, download);
  }
  // Without a path the command checks the deck folder. A given path may name a single file or a
  // folder.
  Status validate(std::optional<std::string> path = std::nullopt) {
    cli::DecksValidate v;
    v.path = std::move(path);
    return run(v);
  }
  Status init(bool force) {
    cli::PublicDomainInit i;
    i.force = force;
    return run(cli::DecksPublicDomain{{i}});
  }
  Status build(uint64_t limit, uint64_t per_book) {
    cli::PublicDomainBuild b;
    b.limit = limit;
    b.per_book_limit = per_book;
    return run(cli::DecksPublicDomain{{b}});
  }
  // Creates the deck folder on first use, so a test that needs the folder absent must run its
  // command before calling this. The temporary stream closes at the end of its statement, which
  // puts the text on disk before the path is returned.
  fs::path deck_file(const std::string& name, const std::string& text) const {
    fs::create_directories(decks);
    std::ofstream(decks / name, std::ios::binary) << text;
    return decks / name;
  }

  // Declaration order matters: data must exist before env and the two paths read data.path.
  // Destruction runs in reverse, so env goes before the folder it names.
  TempDir data{"kelpyard-data"};
  ScopedEnv env{"KELPYARD_DATA_DIR", data.path.string()};
  fs::path decks = data.path / "decks";
  fs::path corpus = data.path / "corpus" / "public-domain-books";
  std::ostringstream out, err;
};

TEST_F(DecksCommand, ListWithoutADeckFolder) {
  ASSERT_TRUE(run(cli::DecksList{}));
  EXPECT_EQ(out.str(), kPacks + "Deck directory: " + decks.string() + "\nNo deck directory yet.\n");
  // Listing must not create the folder as a side effect.
  EXPECT_FALSE(fs::exists(decks));
}

TEST_F(DecksCommand, ListChecksEveryDeckFile) {
  deck_file("notes.txt", "not a deck");
  ASSERT_TRUE(run(cli::DecksList{}));
  EXPECT_EQ(out.str(), kPacks + "Deck directory: " + decks.string() + "\nNo .json deck files found.\n");

  // The names are chosen to show the order: sorting is by byte value, so `Quiz.json` comes before
  // `a-broken.json` because capitals precede small letters in ASCII.
  const auto broken = deck_file("a-broken.json", "{ nope");
  const auto quiz = deck_file("Quiz.json", kQuiz);
  const auto typing = deck_file("typing.json", kTyping);
  ASSERT_TRUE(run(cli::DecksList{}));
  // A broken deck gets its own line and the command still succeeds, unlike validate. Only the
  // outer message is shown, without the parser's line and column, and notes.txt does not appear.
  EXPECT_EQ(out.str(), kPacks + "Deck directory: " + decks.string() + "\n" +  //
                           "- " + quiz.string() + ": quiz 1 item(s)\n" +      //
                           "- " + broken.string() + ": invalid (failed to parse deck " + broken.string() + ")\n" +
                           "- " + typing.string() + ": typing 2 item(s)\n");
}

TEST_F(DecksCommand, ValidateTheDeckFolder) {
  ASSERT_TRUE(validate());
  EXPECT_EQ(out.str(), "No deck directory yet: " + decks.string() + "\n");

  fs::create_directories(decks);
  ASSERT_TRUE(validate());
  EXPECT_EQ(out.str(), "No .json deck files found in " + decks.string() + "\n");

  // Written as b then a, so the sorted output cannot come from creation order.
  const auto typing = deck_file("b.json", kTyping);
  const auto quiz = deck_file("a.json", kQuiz);
  ASSERT_TRUE(validate());
  EXPECT_EQ(out.str(), "ok: " + quiz.string() + " (quiz 1 item(s))\nok: " + typing.string() + " (typing 2 item(s))\n");

  // One bad file fails the folder, and no "ok" line is printed.
  const auto bad = deck_file("c.json", R"({"prompts": [{"id": "p", "text": "a"}, {"id": "p", "text": "b"}]})");
  // Naming the folder explicitly takes the same route as giving no path.
  auto r = validate(decks.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), bad.string() + " has duplicate prompt id p");
  EXPECT_EQ(out.str(), "");
}

TEST_F(DecksCommand, ValidateOnePath) {
  const auto typing = deck_file("t.json", kTyping);
  ASSERT_TRUE(validate(typing.string()));
  EXPECT_EQ(out.str(), "ok: " + typing.string() + " (typing 2 item(s))\n");

  const auto missing = data.path / "nowhere.json";
  auto r = validate(missing.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "deck path does not exist: " + missing.string());

  // A path on the command line still needs the data directory.
  ScopedEnv no_home;
  // The deck named below validated a moment ago, so the failure comes from the environment alone.
  no_home.unset("KELPYARD_DATA_DIR");
  no_home.unset("HOME");
  auto homeless = validate(typing.string());
  ASSERT_FALSE(homeless);
  EXPECT_EQ(homeless.error().to_string(), "could not determine home directory");
}

TEST_F(DecksCommand, InitKeepsOrReplacesTheManifest) {
  const fs::path manifest = corpus / "manifest.json";
  const std::string raw_line = "Raw book text goes in " + (corpus / "raw").string() + "\n";
  ASSERT_TRUE(init(false));
  EXPECT_EQ(out.str(), "Wrote " + manifest.string() + "\n" + raw_line);
  const std::string curated = read_file(manifest);

  // This is not even JSON, so the manifest is kept because it exists, not because its content was
  // accepted.
  std::ofstream(manifest) << "edited";
  ASSERT_TRUE(init(false));
  EXPECT_EQ(out.str(), "Kept existing " + manifest.string() + "\n" + raw_line);
  EXPECT_EQ(read_file(manifest), "edited");

  ASSERT_TRUE(init(true));
  EXPECT_EQ(out.str(), "Wrote " + manifest.string() + "\n" + raw_line);
  EXPECT_EQ(read_file(manifest), curated);
  EXPECT_TRUE(fs::is_directory(corpus / "raw"));
}

TEST_F(DecksCommand, BuildRefusesZeroLimitsBeforeReadingAnything) {
  // No manifest exists yet, so getting the limit message instead of a read failure shows that the
  // limits are checked first.
  auto zero = build(0, 120);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().to_string(), "--limit must be greater than zero");
  auto zero_per_book = build(500, 0);
  ASSERT_FALSE(zero_per_book);
  EXPECT_EQ(zero_per_book.error().to_string(), "--per-book-limit must be greater than zero");

  // Build creates nothing of the corpus: no manifest is a read failure.
  auto no_manifest = build(500, 120);
  ASSERT_FALSE(no_manifest);
  EXPECT_EQ(no_manifest.error().message(), "failed to read public-domain manifest " + (corpus / "manifest.json").string());
  EXPECT_FALSE(fs::exists(corpus));
}

TEST_F(DecksCommand, BuildWritesTheDeckThatListShows) {
  ASSERT_TRUE(init(false));
  // The file name has to match the one the manifest gives for this book. The START marker line
  // yields no prompt, and the two sentences after it become the two prompts checked below.
  std::ofstream(corpus / "raw" / "time-machine-gutenberg-35.txt")
      << "*** START OF THE PROJECT GUTENBERG EBOOK THE TIME MACHINE ***\n"
         "The Time Traveller was expounding a recondite matter to us.\n"
         "His grey eyes shone and twinkled, and his usually pale face was flushed.\n";
  ASSERT_TRUE(build(500, 120));
  const fs::path deck = decks / "public-domain-books.json";
  EXPECT_EQ(out.str(), "Wrote " + deck.string() + "\n");
  // Books whose raw text is absent are reported on the error stream and skipped; the build still
  // succeeds with the one that is there.
  EXPECT_EQ(err.str(), "missing: " + (corpus / "raw" / "alice-wonderland-gutenberg-11.txt").string() +
                           " (run `kelpyard decks public-domain download`)\n" +
                           "missing: " + (corpus / "raw" / "pride-prejudice-gutenberg-1342.txt").string() +
                           " (run `kelpyard decks public-domain download`)\n");
  auto prompts = load_default_public_domain_typing_deck();
  // Two checks in one: the load gave no error, and there was a deck to load. Both must hold before
  // the prompts are read.
  ASSERT_TRUE(prompts && *prompts);
  ASSERT_EQ((*prompts)->size(), 2u);
  EXPECT_EQ((**prompts)[0].id, "pd_time_machine_0001");
  EXPECT_EQ((**prompts)[1].id, "pd_time_machine_0002");

  ASSERT_TRUE(run(cli::DecksList{}));
  EXPECT_EQ(out.str(), kPacks + "Deck directory: " + decks.string() + "\n- " + deck.string() + ": typing 2 item(s)\n");
}

// From an empty corpus folder to the three curated texts, the book source
// stood in for by a local server behind the download's `send`.
TEST_F(DecksCommand, DownloadIntoAnEmptyCorpus) {
  kelpyard::testing::FakeServer server;
  // The captured digits are the book number, which the reply repeats so that each saved file can
  // be traced to its request.
  server.server().Get(R"(/files/(\d+)/.*)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("Text of book " + std::string(req.matches[1]) + "\n", "text/plain");
  });
  server.start();
  DownloadOptions options;
  options.send = [&](const http::Request& req) {
    http::Request local = req;
    const std::string host = "https://www.gutenberg.org";
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
    // be used in a lambda that returns a result.
    EXPECT_TRUE(local.url.starts_with(host)) << local.url;
    // Swaps the host and keeps the rest, so `/files/1342/...` reaches the local server with its
    // path unchanged.
    local.url = server.base_url() + local.url.substr(host.size());
    return http::send(local);
  };
  cli::PublicDomainDownload d;
  ASSERT_TRUE(run(cli::DecksPublicDomain{{d}}, options));
  const fs::path raw = corpus / "raw";
  // No init ran before this, so the download writes the manifest itself before fetching the books
  // it lists.
  EXPECT_EQ(out.str(), "Wrote " + (corpus / "manifest.json").string() + "\n" +
                           "downloaded: Alice's Adventures in Wonderland -> " +
                           (raw / "alice-wonderland-gutenberg-11.txt").string() + "\n" +
                           "downloaded: Pride and Prejudice -> " + (raw / "pride-prejudice-gutenberg-1342.txt").string() +
                           "\n" + "downloaded: The Time Machine -> " + (raw / "time-machine-gutenberg-35.txt").string() +
                           "\n");
  EXPECT_EQ(read_file(raw / "pride-prejudice-gutenberg-1342.txt"), "Text of book 1342\n");
}

}  // namespace
}  // namespace kelpyard::decks
