// `kelpyard decks` run as a user runs it: the listing and validation, the
// public-domain corpus from manifest to built deck, and the sidecar playing
// that deck.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "support/cli_harness.h"
#include "support/fake_server.h"

namespace kelpyard::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class Decks : public ::testing::Test {
 protected:
  fs::path decks() const { return sb.data_dir / "decks"; }
  fs::path corpus() const { return sb.data_dir / "corpus" / "public-domain-books"; }
  Sandbox sb;
};

TEST_F(Decks, ListAndValidateWithoutADeckFolder) {
  RunResult list = run_kelpyard(sb, {"decks", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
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

  const fs::path missing = sb.root / "no-such-deck.json";
  RunResult bad = run_kelpyard(sb, {"decks", "validate", missing.string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "Error: deck path does not exist: " + missing.string() + "\n");
  EXPECT_FALSE(fs::exists(decks()));
}

TEST_F(Decks, BuiltDeckPlaysInTheSidecar) {
  RunResult init = run_kelpyard(sb, {"decks", "public-domain", "init"});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(init.out, "Wrote " + (corpus() / "manifest.json").string() + "\nRaw book text goes in " +
                          (corpus() / "raw").string() + "\n");
  write_file(corpus() / "raw" / "alice-wonderland-gutenberg-11.txt",
             "The Project Gutenberg eBook of a fixture\r\n"
             "*** START OF THE PROJECT GUTENBERG EBOOK ALICE ***\r\n"
             "CHAPTER I.\r\n"
             "Alice was beginning to get very tired of sitting by her sister.\r\n"
             "So she was considering in her own mind whether it was worth the trouble.\r\n"
             "*** END OF THE PROJECT GUTENBERG EBOOK ALICE ***\r\n");

  RunResult zero = run_kelpyard(sb, {"decks", "public-domain", "build", "--limit", "0"});
  EXPECT_EQ(zero.status, 1);
  EXPECT_EQ(zero.err, "Error: --limit must be greater than zero\n");

  RunResult build = run_kelpyard(sb, {"decks", "public-domain", "build", "--per-book-limit", "1"});
  ASSERT_EQ(build.status, 0) << build.err;
  const fs::path deck = decks() / "public-domain-books.json";
  EXPECT_EQ(build.out, "Wrote " + deck.string() + "\n");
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
  sb.env["KELPYARD_SMOKE_RENDER"] = "120x30";
  RunResult render = run_kelpyard(sb, {"pane", "--smoke"});
  ASSERT_EQ(render.status, 0) << render.err;
  EXPECT_THAT(render.out, HasSubstr("Alice was beginning to get very tired"));
  RunResult by_file = run_kelpyard(sb, {"pane", "--smoke", "--deck-file", deck.string()});
  ASSERT_EQ(by_file.status, 0) << by_file.err;
}

// The shipped download speaks https only: a plain-HTTP server behind an
// https address is never read as a book.
TEST_F(Decks, DownloadSpeaksHttpsOnly) {
  FakeServer server;
  std::atomic<int> answered{0};
  server.server().Get("/book.txt", [&](const httplib::Request&, httplib::Response& res) {
    ++answered;
    res.set_content("A plain-HTTP book that must never be saved.\n", "text/plain");
  });
  server.start();
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/book.txt";
  write_file(corpus() / "manifest.json",
             R"({"books": [{"id": "b", "title": "B", "author": "A", "source_url": ")" + url +
                 R"(", "license": "Public domain", "license_url": "", "local_text": "b.txt"}]})");

  RunResult r = run_kelpyard(sb, {"decks", "public-domain", "download"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error: failed to download " + url + "\n\nCaused by:\n"));
  EXPECT_EQ(answered, 0);
  EXPECT_FALSE(fs::exists(corpus() / "raw" / "b.txt"));

  // A text already there is kept without any request.
  write_file(corpus() / "raw" / "b.txt", "mine");
  RunResult kept = run_kelpyard(sb, {"decks", "public-domain", "download"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.out, "skipped: " + (corpus() / "raw" / "b.txt").string() + " already exists\n");
}

}  // namespace
}  // namespace kelpyard::testing
