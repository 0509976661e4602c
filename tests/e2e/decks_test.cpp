// `kelpyard decks` run as a user runs it: the listing and validation, the
// public-domain corpus from manifest to built deck, and the sidecar playing
// that deck.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>

#include "support/cli_harness.h"
#include "support/fake_server.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Missing parent folders are created first, so a test can plant a file deep in the data directory
// before any command has run. The stream truncates, so a second call replaces the old text. Binary
// mode keeps "\r\n" and control bytes exactly as given.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own Sandbox
// and nothing planted or set in `sb.env` carries over. Within one test, both persist from run to
// run.
class Decks : public ::testing::Test {
 protected:
  // Computes the path only. Tests rely on that when they check that a command left the folder
  // uncreated.
  fs::path decks() const { return sb.data_dir / "decks"; }
  // The manifest sits directly in this folder as `manifest.json`, and the book texts sit under
  // `raw`, named by each book's `local_text`.
  fs::path corpus() const { return sb.data_dir / "corpus" / "public-domain-books"; }
  Sandbox sb;
};

TEST_F(Decks, ListAndValidateWithoutADeckFolder) {
  RunResult list = run_kelpyard(sb, {"decks", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  // The whole output is compared, so a change to a pack's title, version, question count or order
  // has to be made here too. A missing deck folder is a note at the end, not an error.
  EXPECT_EQ(list.out,
            "Official question packs:\n"
            "- official.agent-workflow-foundations v1: Working Safely with Coding Agents (10 questions, public)\n"
            "- official.git-change-safety v1: Git Change Safety (10 questions, public)\n"
            "- official.ferrite-foundations v1: Ferrite Foundations (10 questions, public)\n"
            "- official.physics-mechanics-foundations v1: Physics: Motion, Force, and Energy (10 questions, public)\n"
            "- official.physics-circuits-foundations v1: Physics: Electricity and Circuits (10 questions, public)\n"
            "\n"
            "Deck directory: " + decks().string() + "\n"
            "No deck directory yet.\n");

  RunResult validate = run_kelpyard(sb, {"decks", "validate"});
  ASSERT_EQ(validate.status, 0) << validate.err;
  EXPECT_EQ(validate.out, "No deck directory yet: " + decks().string() + "\n");

  // A path named by the user is held to more than the default folder: the missing default gave
  // status 0 and a note, while this gives status 1, with the message on stderr and nothing on
  // stdout.
  const fs::path missing = sb.root / "no-such-deck.json";
  RunResult bad = run_kelpyard(sb, {"decks", "validate", missing.string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "Error: deck path does not exist: " + missing.string() + "\n");
  // Neither listing nor validating may create the deck folder as a side effect.
  EXPECT_FALSE(fs::exists(decks()));
}

TEST_F(Decks, BuiltDeckPlaysInTheSidecar) {
  RunResult init = run_kelpyard(sb, {"decks", "public-domain", "init"});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(init.out, "Wrote " + (corpus() / "manifest.json").string() + "\nRaw book text goes in " +
                          (corpus() / "raw").string() + "\n");
  // One book gets a text, with CRLF line ends, marker lines and a chapter heading around two
  // sentences. The render check further down finds the first sentence, which shows that neither
  // the markers nor the heading became the first prompt.
  write_file(corpus() / "raw" / "alice-wonderland-gutenberg-11.txt",
             "The Project Gutenberg eBook of a fixture\r\n"
             "*** START OF THE PROJECT GUTENBERG EBOOK ALICE ***\r\n"
             "CHAPTER I.\r\n"
             "Alice was beginning to get very tired of sitting by her sister.\r\n"
             "So she was considering in her own mind whether it was worth the trouble.\r\n"
             "*** END OF THE PROJECT GUTENBERG EBOOK ALICE ***\r\n");

  // Zero is refused as a bad argument, rather than producing a deck with no prompts.
  RunResult zero = run_kelpyard(sb, {"decks", "public-domain", "build", "--limit", "0"});
  EXPECT_EQ(zero.status, 1);
  EXPECT_EQ(zero.err, "Error: --limit must be greater than zero\n");

  // The text holds two usable sentences, so a per-book limit of 1 is what makes the later count
  // "typing 1 item(s)".
  RunResult build = run_kelpyard(sb, {"decks", "public-domain", "build", "--per-book-limit", "1"});
  ASSERT_EQ(build.status, 0) << build.err;
  const fs::path deck = decks() / "public-domain-books.json";
  EXPECT_EQ(build.out, "Wrote " + deck.string() + "\n");
  // The manifest from `init` lists three books and two have no text here. Each gap is a line on
  // stderr with the command that fills it, and the build still ends with status 0.
  EXPECT_EQ(build.err, "missing: " + (corpus() / "raw" / "pride-prejudice-gutenberg-1342.txt").string() +
                           " (run `kelpyard decks public-domain download`)\n" +
                           "missing: " + (corpus() / "raw" / "time-machine-gutenberg-35.txt").string() +
                           " (run `kelpyard decks public-domain download`)\n");

  RunResult validate = run_kelpyard(sb, {"decks", "validate"});
  ASSERT_EQ(validate.status, 0) << validate.err;
  EXPECT_EQ(validate.out, "ok: " + deck.string() + " (typing 1 item(s))\n");

  // The sidecar's default typing deck is the built one.
  RunResult smoke = run_kelpyard(sb, {"pane", "--smoke"});
  ASSERT_EQ(smoke.status, 0) << smoke.err;
  EXPECT_EQ(smoke.out, "KelpYard smoke: activity=typing progress=0% item=pd_alice_wonderland_0001\n");
  // The setting stays in `sb.env`, so the `--deck-file` run below has it as well. That is why the
  // plain smoke line is checked before this point.
  sb.env["KELPYARD_SMOKE_RENDER"] = "120x30";
  RunResult render = run_kelpyard(sb, {"pane", "--smoke"});
  ASSERT_EQ(render.status, 0) << render.err;
  // Only a 37-character piece of the sentence is matched, which leaves the rest of the frame free
  // to change. The piece has to appear unbroken on one row.
  EXPECT_THAT(render.out, HasSubstr("Alice was beginning to get very tired"));
  RunResult by_file = run_kelpyard(sb, {"pane", "--smoke", "--deck-file", deck.string()});
  ASSERT_EQ(by_file.status, 0) << by_file.err;
}

// The shipped download speaks https only: a plain-HTTP server behind an
// https address is never read as a book.
TEST_F(Decks, DownloadSpeaksHttpsOnly) {
  FakeServer server;
  // Atomic because the handler counts on a server thread while the test reads the value on its
  // own.
  std::atomic<int> answered{0};
  server.server().Get("/book.txt", [&](const httplib::Request&, httplib::Response& res) {
    ++answered;
    res.set_content("A plain-HTTP book that must never be saved.\n", "text/plain");
  });
  server.start();
  // The port is the plain-HTTP server's, but the scheme is https. The client opens with a TLS
  // handshake, which this server cannot complete, so no HTTP request should ever reach the
  // handler.
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/book.txt";
  // The address is spliced between two raw string literals because the port is known only once the
  // server runs. With `local_text` set to "b.txt", a successful download would land in
  // `raw/b.txt`.
  write_file(corpus() / "manifest.json",
             R"({"books": [{"id": "b", "title": "B", "author": "A", "source_url": ")" + url +
                 R"(", "license": "Public domain", "license_url": "", "local_text": "b.txt"}]})");

  RunResult r = run_kelpyard(sb, {"decks", "public-domain", "download"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Only the start is pinned, because the text after "Caused by:" depends on what the TLS client
  // reports.
  EXPECT_THAT(r.err, StartsWith("Error: failed to download " + url + "\n\nCaused by:\n"));
  // Two separate guarantees are checked: the handler was never reached, and no file, not even a
  // partial one, was left under the book's name.
  EXPECT_EQ(answered, 0);
  EXPECT_FALSE(fs::exists(corpus() / "raw" / "b.txt"));

  // A text already there is kept without any request.
  write_file(corpus() / "raw" / "b.txt", "mine");
  // The manifest still names the address that just failed, so status 0 here is possible only if
  // the existing text stops the download from being tried.
  RunResult kept = run_kelpyard(sb, {"decks", "public-domain", "download"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.out, "skipped: " + (corpus() / "raw" / "b.txt").string() + " already exists\n");
}

TEST_F(Decks, AnHttpLibraryThatWillNotLoadIsNamedAsTheDownloadClient) {
#ifndef __linux__
  GTEST_SKIP() << "the planted library stands in for the Linux library name only";
#endif
  const fs::path libs = sb.root / "broken-libs";
  // An empty file is not a loadable library. The loader looks in LD_LIBRARY_PATH before the system
  // folders, so it meets this file first and the load fails even where a working libcurl is
  // installed.
  write_file(libs / "libcurl.so.4", "");
  sb.env["LD_LIBRARY_PATH"] = libs.string();
  RunResult r = run_kelpyard(sb, {"decks", "public-domain", "download"});
  EXPECT_EQ(r.status, 1);
  // The manifest is written before the client is built, so this line also shows that the program
  // started and got that far. A library needed at program start would have ended the run with no
  // output.
  EXPECT_EQ(r.out, "Wrote " + (corpus() / "manifest.json").string() + "\n");
  EXPECT_THAT(r.err, StartsWith("Error: failed to build public-domain download client\n\nCaused by:\n    the HTTP library "));
  // The raw folder may or may not exist after the failure, but it must hold nothing. The existence
  // test comes first because `fs::is_empty` throws on a missing path.
  EXPECT_FALSE(fs::exists(corpus() / "raw") && !fs::is_empty(corpus() / "raw"));
}

// Opening a FIFO for reading blocks until a writer appears, so a reader that does not check the
// file type first hangs the test. The ASSERT needs a void function, and on failure it leaves only
// this helper, not the calling test.
void make_fifo(const fs::path& p) {
  fs::create_directories(p.parent_path());
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
}

// A FIFO where a deck, a book text or the manifest should be is reported,
// never waited on (nothing ever writes to these FIFOs).
TEST_F(Decks, SpecialFilesAreReportedNotWaitedOn) {
  // The good deck sits beside the FIFO to show that one unreadable entry does not hide the others
  // from the listing.
  write_file(decks() / "good.json", R"({"prompts": [{"id": "one", "text": "Type this line."}]})");
  make_fifo(decks() / "pipe.json");
  const std::string pipe = (decks() / "pipe.json").string();

  RunResult list = run_kelpyard(sb, {"decks", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_THAT(list.out, HasSubstr("- " + (decks() / "good.json").string() + ": typing 1 item(s)\n"));
  // The listing puts the problem on the deck's own line and still succeeds, whereas `validate`
  // below turns the same problem into status 1 and adds the cause.
  EXPECT_THAT(list.out, HasSubstr("- " + pipe + ": invalid (failed to read deck " + pipe + ")\n"));

  RunResult validate = run_kelpyard(sb, {"decks", "validate"});
  EXPECT_EQ(validate.status, 1);
  EXPECT_EQ(validate.err, "Error: failed to read deck " + pipe + "\n\nCaused by:\n    not a regular file\n");
  // Naming the deck folder explicitly must give the same error as leaving the path out.
  RunResult folder = run_kelpyard(sb, {"decks", "validate", decks().string()});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, validate.err);

  // A book text that is a FIFO is passed over; the other books build.
  ASSERT_EQ(run_kelpyard(sb, {"decks", "public-domain", "init"}).status, 0);
  const fs::path alice = corpus() / "raw" / "alice-wonderland-gutenberg-11.txt";
  make_fifo(alice);
  // Both other books need a text here. Otherwise their "missing:" lines would join the "invalid:"
  // line and the exact comparison of stderr would fail.
  write_file(corpus() / "raw" / "time-machine-gutenberg-35.txt",
             "The Time Traveller was expounding a recondite matter to us all.\n");
  write_file(corpus() / "raw" / "pride-prejudice-gutenberg-1342.txt",
             "It is a truth universally acknowledged by nearly everyone in town.\n");
  RunResult build = run_kelpyard(sb, {"decks", "public-domain", "build", "--out", (sb.root / "d.json").string()});
  ASSERT_EQ(build.status, 0) << build.err;
  EXPECT_EQ(build.err, "invalid: " + alice.string() + " (not a regular file)\n");
  EXPECT_THAT(read_file(sb.root / "d.json"), HasSubstr("The Time Traveller was expounding"));

  // A FIFO as the manifest ends the build with an error that names it.
  fs::remove(corpus() / "manifest.json");
  // `mkfifo` fails when the path already exists, so the manifest written by `init` has to be
  // removed first.
  make_fifo(corpus() / "manifest.json");
  RunResult no_manifest = run_kelpyard(sb, {"decks", "public-domain", "build"});
  EXPECT_EQ(no_manifest.status, 1);
  EXPECT_EQ(no_manifest.err, "Error: failed to read public-domain manifest " +
                                 (corpus() / "manifest.json").string() + "\n\nCaused by:\n    not a regular file\n");
}

// A control character in one sentence of one book leaves that sentence out
// and says so; the rest of the deck is written and loads.
// A limit high enough to make the deck bigger than the deck readers take is
// refused before anything is written: the deck already there stays, and the
// sidecar, which reads it at every start, still starts.
TEST_F(Decks, ADeckTooBigToReadBackIsNotWritten) {
  // Every prompt carries its book's title, author and licence, so a manifest
  // with long ones makes a big deck out of a small text.
  const std::string pad(4000, 'x');
  // The three padded fields add 12,000 bytes to each prompt, so 6000 prompts come to more than
  // 72,000,000 bytes, above the 67,108,864 the readers accept. Each `)"` closes a raw literal so
  // that the padding can be joined in.
  write_file(corpus() / "manifest.json",
             R"({"books": [{"id": "big", "title": "T)" + pad + R"(", "author": "A)" + pad +
                 R"(", "source_url": "https://books.invalid/big.txt", "license": "Public domain )" + pad +
                 R"(", "license_url": "", "local_text": "big.txt"}]})");
  std::string text;
  // The number makes each sentence different. At roughly 70 bytes apiece the text stays under half
  // a megabyte, so it is the finished deck that passes the limit, not the book.
  for (int i = 0; i < 6000; ++i)
    text += "The quiet river number " + std::to_string(i) + " runs past the old mill and the green hills. ";
  write_file(corpus() / "raw" / "big.txt", text);
  const fs::path deck = decks() / "public-domain-books.json";
  write_file(deck, R"({"prompts": [{"id": "mine", "text": "My own deck stays in place."}]})");

  // Both limits are raised because the prompts all come from one book, and the per-book limit
  // would otherwise cap them on its own.
  RunResult build = run_kelpyard(sb, {"decks", "public-domain", "build", "--limit", "6000", "--per-book-limit",
                                      "6000"});
  EXPECT_EQ(build.status, 1);
  EXPECT_EQ(build.out, "");
  EXPECT_EQ(build.err, "Error: refusing to write " + deck.string() +
                           ": the built deck would not load\n\nCaused by:\n    file is larger than 67108864 bytes\n");
  // The old deck must survive byte for byte, so the size has to be checked before the target is
  // opened for writing.
  EXPECT_EQ(read_file(deck), R"({"prompts": [{"id": "mine", "text": "My own deck stays in place."}]})");

  RunResult smoke = run_kelpyard(sb, {"pane", "--smoke"});
  ASSERT_EQ(smoke.status, 0) << smoke.err;
  EXPECT_EQ(smoke.out, "KelpYard smoke: activity=typing progress=0% item=mine\n");

  // A limit that keeps the deck readable builds as before.
  RunResult small = run_kelpyard(sb, {"decks", "public-domain", "build", "--limit", "3"});
  ASSERT_EQ(small.status, 0) << small.err;
  // Three prompts carry about 36,000 bytes of padding, far below the limit. The count of 3 also
  // shows that this build did replace the one-prompt deck.
  RunResult validate = run_kelpyard(sb, {"decks", "validate", deck.string()});
  ASSERT_EQ(validate.status, 0) << validate.err;
  EXPECT_EQ(validate.out, "ok: " + deck.string() + " (typing 3 item(s))\n");
}

TEST_F(Decks, ControlCharacterDropsOnlyItsSentence) {
  ASSERT_EQ(run_kelpyard(sb, {"decks", "public-domain", "init"}).status, 0);
  const fs::path alice = corpus() / "raw" / "alice-wonderland-gutenberg-11.txt";
  struct Case {
    std::string name;
    std::string bad;
  };
  // "\x1b[2J" is a whole terminal sequence, of which only the first byte is a control character.
  // The sentence has to go as a unit, because removing that byte alone would leave "[2J" in the
  // prompt.
  for (const Case& c : {Case{"start of heading", "\x01"}, Case{"escape", "\x1b[2J"}, Case{"delete", "\x7f"}}) {
    SCOPED_TRACE(c.name);
    write_file(alice, "Alice was beginning to get very tired of sitting by her sister.\n"
                      "So she was considering in her own " + c.bad + "mind whether it was worth the trouble.\n"
                      "There was nothing so very remarkable in that, nor did Alice think it odd.\n");
    RunResult build = run_kelpyard(sb, {"decks", "public-domain", "build"});
    ASSERT_EQ(build.status, 0) << build.err;
    // A substring match, because stderr also reports the two books that have no text in this test.
    EXPECT_THAT(build.err, HasSubstr("dropped: 1 sentence(s) with control characters in " + alice.string() + "\n"));
    RunResult validate = run_kelpyard(sb, {"decks", "validate"});
    ASSERT_EQ(validate.status, 0) << validate.err;
    // Three sentences minus the dropped one leaves 2. Text and deck are both rewritten on each
    // pass, so the count belongs to the current case.
    EXPECT_EQ(validate.out, "ok: " + (decks() / "public-domain-books.json").string() + " (typing 2 item(s))\n");
  }
}

// Folders the builder makes for the user (an --out path's parents, a
// --corpus-dir) take the usual mode; those in the data directory stay private.
TEST_F(Decks, UserFoldersTakeTheUsualModeAndDataFoldersStayPrivate) {
  // `umask` can be read only by setting it, so the old value is put back at once. Child processes
  // inherit it, which makes the expected mode follow the machine: with 022, 0777 & ~022 is 0755.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  auto mode_of = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 0777u; };
  const fs::path own = sb.root / "mine" / "corpus";
  RunResult init = run_kelpyard(sb, {"decks", "public-domain", "init", "--corpus-dir", own.string()});
  ASSERT_EQ(init.status, 0) << init.err;
  // The parent `mine` did not exist either, so intermediate folders are held to the same rule as
  // the one named on the command line.
  for (const fs::path& p : {sb.root / "mine", own, own / "raw"}) EXPECT_EQ(mode_of(p), 0777u & ~mask) << p;

  write_file(own / "raw" / "alice-wonderland-gutenberg-11.txt",
             "Alice was beginning to get very tired of sitting by her sister.\n");
  const fs::path out = sb.root / "out" / "decks" / "mine.json";
  RunResult build = run_kelpyard(sb, {"decks", "public-domain", "build", "--corpus-dir", own.string(), "--out",
                                      out.string()});
  ASSERT_EQ(build.status, 0) << build.err;
  for (const fs::path& p : {sb.root / "out", out.parent_path()}) EXPECT_EQ(mode_of(p), 0777u & ~mask) << p;

  // In the data directory: private, as before.
  ASSERT_EQ(run_kelpyard(sb, {"decks", "public-domain", "init"}).status, 0);
  for (const fs::path& p : {sb.data_dir / "corpus", corpus(), corpus() / "raw"}) EXPECT_EQ(mode_of(p), 0700u) << p;
  // The corpus comes from the user's folder but the deck goes to its default place. The mode
  // therefore depends on where a folder is created, not on the options given.
  RunResult into_data = run_kelpyard(sb, {"decks", "public-domain", "build", "--corpus-dir", own.string()});
  ASSERT_EQ(into_data.status, 0) << into_data.err;
  EXPECT_EQ(mode_of(decks()), 0700u);
}

}  // namespace
}  // namespace kelpyard::testing
