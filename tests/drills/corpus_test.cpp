/*
 * Exercises the public-domain corpus code: reading and validating a manifest, checking file names,
 * writing the curated manifest and downloading the texts. The manifest tests write JSON into a
 * temporary folder, read it back and compare exact error texts, so rewording a message breaks
 * them. The download tests share one fixture: manifest() puts a manifest on disk, download() runs
 * the downloader, and options.send, unless a test swaps it, passes requests to a local server that
 * picks its answer from the file name in the URL. Results are judged by the printed lines, the
 * files under "raw" and the request count.
 */
#include "drills/corpus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "support/fake_server.h"
#include "support/scratch.h"

namespace kelpyard::decks {
namespace {

using kelpyard::testing::FakeServer;
using kelpyard::testing::read_file;
using kelpyard::testing::TempDir;

// One valid book entry without the enclosing object. The tests wrap it in a "books" array, alone,
// twice or with one value replaced, so it has to pass the checks as it stands; otherwise a case
// would fail for a reason other than the one it names.
const char* kBook = R"({"id": "b1", "title": "T", "author": "A", "source_url": "https://x.test/b.txt",
  "license": "Public Domain", "license_url": "", "local_text": "b.txt"})";

TEST(Corpus, ManifestChecks) {
  TempDir t;
  const fs::path p = t.path / "manifest.json";
  const std::string P = p.string();
  // Replaces the value of one field and leaves the rest of the book valid. `value` is raw JSON, so
  // strings bring their own quotes: with("title", "\"  \"") turns "T" into two spaces. The old
  // value ends at the next comma or closing brace, which works because no value in kBook holds
  // either. The field must exist in kBook, since the result of find is not checked.
  auto with = [](std::string field, std::string value) {
    std::string book = kBook;
    // The closing quote and colon are part of the key, so that "license" does not also match
    // "license_url".
    const std::string key = "\"" + field + "\": ";
    size_t at = book.find(key) + key.size();
    size_t end = book.find_first_of(",}", at);
    return "{\"books\": [" + book.replace(at, end - at, value) + "]}";
  };
  struct Case { std::string json; std::string message; };
  // Expected messages carry the manifest path, and from the title check on also the book id. The
  // file name case is the exception: its message comes without either, the same text that
  // validate_manifest_file_name gives in the FileNames test.
  const Case cases[] = {
      {R"({"books": []})", P + " has no books"},
      {with("id", "\"B1\""), P + " contains an invalid id; use lowercase ASCII letters, digits, '.', '_' or '-'"},
      {std::string("{\"books\": [") + kBook + "," + kBook + "]}", P + " has duplicate book id b1"},
      {with("title", "\"  \""), P + " book b1 needs title and author"},
      {with("author", "\"\""), P + " book b1 needs title and author"},
      {with("source_url", "\"HTTPS://x.test/b.txt\""), P + " book b1 source_url must be https"},
      {with("source_url", "\"http://x.test/b.txt\""), P + " book b1 source_url must be https"},
      {with("source_url", "\"https:/\""), P + " book b1 source_url must be https"},
      {with("license", "\"CC-BY 4.0\""), P + " book b1 license must be public-domain/CC0 compatible"},
      {with("local_text", "\"../b.txt\""), "public-domain local_text must be a safe .txt file name"},
  };
  for (const auto& c : cases) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read. Opening it again truncates, so nothing of the previous case remains.
    std::ofstream(p, std::ios::binary) << c.json;
    auto r = read_public_domain_manifest(p);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().to_string(), c.message) << c.json;
  }
  // The licence check ignores case and accepts the phrase inside a longer text, as in "In the
  // PUBLIC DOMAIN". The hyphenated spelling counts as well.
  for (const char* license : {"\"cc0 1.0\"", "\"In the PUBLIC DOMAIN\"", "\"public-domain\"", "\"Project GUTENBERG\""}) {
    std::ofstream(p, std::ios::binary) << with("license", license);
    EXPECT_TRUE(read_public_domain_manifest(p)) << license;
  }
}

TEST(Corpus, ManifestReading) {
  TempDir t;
  const fs::path p = t.path / "manifest.json";
  // Two byte order marks, an unknown "note" key and no schema_version or corpus_id: all of this is
  // accepted, and the two absent fields take the defaults checked below.
  std::ofstream(p, std::ios::binary) << "\xEF\xBB\xBF\xEF\xBB\xBF{\"note\": 1, \"books\": [" << kBook << "]}";
  auto m = read_public_domain_manifest(p);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->schema_version, 1);
  EXPECT_EQ(m->corpus_id, "public_domain_books");
  ASSERT_EQ(m->books.size(), 1u);
  EXPECT_EQ(m->books[0].local_text, "b.txt");

  struct Case { std::string json; std::vector<std::string> chain; };
  // Columns count from 1 and point at the last character consumed when the error is noticed. For
  // the absent title that is the brace closing the book, column 23; for the repeated key its
  // closing quote, column 21; for 256 its last digit, column 22. 256 is the first integer too
  // large for a u8.
  const Case cases[] = {
      {R"({"books": [{"id": "b1"}]})",
       {"failed to parse public-domain manifest " + p.string(), "missing field `title` at line 1 column 23"}},
      {R"({"books": [], "books": []})",
       {"failed to parse public-domain manifest " + p.string(), "duplicate field `books` at line 1 column 21"}},
      {R"({"schema_version": 256, "books": []})",
       {"failed to parse public-domain manifest " + p.string(), "invalid value: integer `256`, expected u8 at line 1 column 22"}},
  };
  for (const auto& c : cases) {
    std::ofstream(p, std::ios::binary) << c.json;
    auto r = read_public_domain_manifest(p);
    ASSERT_FALSE(r) << c.json;
    // chain() lists the outer context first and the cause after it, so both the wording and the
    // nesting of the two messages are fixed here.
    EXPECT_EQ(r.error().chain(), c.chain) << c.json;
  }
  // A file that cannot be opened fails with "failed to read", distinct from the "failed to parse"
  // used for bad content, and the system's error number is part of the cause.
  auto missing = read_public_domain_manifest(t.path / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), (std::vector<std::string>{"failed to read public-domain manifest " +
                                                                   (t.path / "none.json").string(),
                                                               "No such file or directory (os error 2)"}));
}

TEST(Corpus, FileNames) {
  struct Case { std::string name; bool ok; };
  // Two dots in a row are refused anywhere in the name, which is why "a..b.txt" and "..txt" fail
  // although both end in ".txt". The extension is case-sensitive and must come last. The name with
  // a NUL needs its explicit length of 9, because building a string from a plain literal would
  // stop at the NUL and leave "book".
  const Case cases[] = {
      {"book.txt", true},
      {".txt", true},
      {" leading.txt", true},
      {"", false},
      {"   ", false},
      {"a/b.txt", false},
      {"a\\b.txt", false},
      {"a..b.txt", false},
      {"..txt", false},
      {"book.TXT", false},
      {"book.txt.gz", false},
      {"txt", false},
      {std::string("book\0.txt", 9), false},  // would be cut short by the system
  };
  for (const auto& c : cases) {
    auto r = validate_manifest_file_name(c.name);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    // The error is read only after a failure. The check above does not stop the test, so a name
    // wrongly accepted would otherwise reach error() on a result that has none.
    if (!r) {
      EXPECT_EQ(r.error().to_string(), "public-domain local_text must be a safe .txt file name");
    }
  }
}

TEST(Corpus, CuratedManifestIsWrittenInFieldOrderWithoutNewline) {
  TempDir t;
  const fs::path p = t.path / "corpus" / "manifest.json";
  // Only the temporary folder exists at this point, so the call has to create both "corpus" and
  // "raw" below it.
  ASSERT_TRUE(create_public_domain_dirs(t.path / "corpus"));
  EXPECT_TRUE(fs::is_directory(t.path / "corpus" / "raw"));
  ASSERT_TRUE(write_manifest(p, curated_public_domain_manifest()));
  const std::string bytes = read_file(p);
  EXPECT_THAT(bytes, ::testing::StartsWith("{\n  \"schema_version\": 1,\n  \"corpus_id\": \"public_domain_books\",\n"));
  EXPECT_EQ(bytes.back(), '}');
  // The order-keeping parser matters: one that sorts its keys would hide the order in which the
  // fields were written. The keys are then taken from the first book.
  auto doc = json::parse_ordered(bytes);
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  for (auto& [k, v] : (*doc)["books"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "author", "source_url", "license", "license_url", "local_text"}));

  // The curated manifest has to satisfy the same checks as one written by hand, so it goes back
  // through the validating reader.
  auto m = read_public_domain_manifest(p);
  ASSERT_TRUE(m) << m.error().to_string();
  std::vector<std::string> ids, urls, files;
  for (const auto& b : m->books) {
    ids.push_back(b.id);
    // Keeps the part from "/files/" on, for example "/files/11/11-0.txt". A URL without that part
    // would make substr throw and fail the test.
    urls.push_back(b.source_url.substr(b.source_url.find("/files/")));
    files.push_back(b.local_text);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"alice_wonderland", "pride_prejudice", "time_machine"}));
  EXPECT_EQ(urls, (std::vector<std::string>{"/files/11/11-0.txt", "/files/1342/1342-0.txt", "/files/35/35-0.txt"}));
  EXPECT_EQ(files, (std::vector<std::string>{"alice-wonderland-gutenberg-11.txt", "pride-prejudice-gutenberg-1342.txt",
                                             "time-machine-gutenberg-35.txt"}));
  for (const auto& b : m->books) {
    EXPECT_TRUE(b.source_url.starts_with("https://"));
    EXPECT_EQ(b.license, "Project Gutenberg public-domain text, United States");
  }

  // A file in the way of "raw" is reported with the path of "raw".
  std::ofstream(t.path / "blocked");
  auto blocked = create_public_domain_dirs(t.path / "blocked");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "failed to create " + (t.path / "blocked" / "raw").string());
}

// The download against a real HTTP server on 127.0.0.1. The manifest names
// https addresses on a made-up host; the test's `send` carries each request to
// the local server over plain HTTP, which the shipped client never does.
class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    // One handler answers every path. The capture drops the leading slash, so a request for
    // /files/a.txt gives "files/a.txt", and the last component selects the behaviour.
    server.server().Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      // Counted before any branch, so each hop of a redirect adds one.
      ++requests;
      const std::string path = req.matches[1];
      const std::string name = path.substr(path.rfind('/') + 1);
      if (name == "missing.txt") {
        res.status = 404;
      } else if (name == "blank.txt") {
        res.set_content(" \n\t\n", "text/plain");
      } else if (name == "moved.txt") {
        res.status = 302;
        // A location without scheme or host has to be resolved against the https address that was
        // asked for. The second request then reaches the default branch, whose body names the new
        // path.
        res.set_header("Location", "/files/moved-here.txt");
      } else if (name == "downgrade.txt") {
        res.status = 301;
        res.set_header("Location", "http://books.test/files/a.txt");
      } else if (name == "escape.txt") {
        res.status = 302;
        // The location holds a raw ESC byte. The download is expected to refuse it with the same
        // message as the plain http address above.
        res.set_header("Location", "/files/\x1b[2Jcleared.txt");
      } else if (name == "loop.txt") {
        res.status = 302;
        // Relative to /files/loop.txt this leads back to itself, so only the redirect limit ends
        // the chain.
        res.set_header("Location", "loop.txt");
      } else if (name == "latin1.txt") {
        // The byte 0xE9 followed by a space is not valid UTF-8. Declaring the charset does not
        // help: the text is still expected to be refused, not converted.
        res.set_content("Caf\xe9 au lait, a text in Latin-1.\n", "text/plain; charset=iso-8859-1");
      } else if (name == "utf16.txt") {
        // The length is given because the text contains NUL bytes. The leading 0xFF can never
        // occur in UTF-8.
        res.set_content(std::string("\xff\xfeT\0e\0x\0t\0", 10), "text/plain");
      } else if (name == "gzip.txt") {
        res.set_header("Content-Encoding", "gzip");
        // Just a ten-byte gzip header. Its second byte, 0x8B, is a continuation byte with no lead
        // byte before it, so the UTF-8 check fails on it.
        res.set_content(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10), "text/plain");
      } else if (name == "huge.txt") {
        res.set_content(std::string(4096, 'x'), "text/plain");
      } else {
        // The body names the path that was served, which shows whether a redirect was followed.
        // The CRLF would reveal any conversion of line ends on the way to disk.
        res.set_content("Text of " + path + "\r\n", "text/plain");
      }
    });
    server.start();
    // A small cap lets the 4096 bytes of huge.txt exceed it.
    options.max_text_bytes = 1024;
    options.send = [this](const http::Request& req) {
      http::Request local = req;
      EXPECT_TRUE(local.url.starts_with("https://books.test/")) << local.url;
      EXPECT_FALSE(local.follow_redirects);
      local.url = server.base_url() + local.url.substr(std::string("https://books.test").size());
      return http::send(local);
    };
  }

  // Writes a manifest from pairs of id and server file name, replacing any earlier one. The saved
  // text is named after the id, not after the server file: {"b", "moved.txt"} ends up in
  // raw/b.txt. A failed ASSERT leaves only this helper, and the test goes on.
  void manifest(std::initializer_list<std::pair<std::string, std::string>> books) {
    PublicDomainManifest m;
    for (const auto& [id, file] : books)
      m.books.push_back({id, "Title " + id, "Author", "https://books.test/files/" + file, "Public domain",
                         "https://books.test/license", id + ".txt"});
    ASSERT_TRUE(create_public_domain_dirs(corpus.path));
    ASSERT_TRUE(write_manifest(corpus.path / "manifest.json", m));
  }
  fs::path raw(const std::string& id) const { return corpus.path / "raw" / (id + ".txt"); }
  Status download(bool force) {
    // Emptied first, so that each run's output is compared on its own.
    out.str("");
    return download_public_domain_books(corpus.path, force, out, options);
  }

  FakeServer server;
  // Atomic because the server handles requests on another thread than the one running the test.
  std::atomic<int> requests{0};
  DownloadOptions options;
  TempDir corpus{"kelpyard-corpus"};
  std::ostringstream out;
};

TEST_F(Download, FetchesSkipsAndReplaces) {
  manifest({{"a", "a.txt"}, {"b", "moved.txt"}});
  ASSERT_TRUE(download(false));
  EXPECT_EQ(out.str(), "downloaded: Title a -> " + raw("a").string() + "\n" +  //
                           "downloaded: Title b -> " + raw("b").string() + "\n");
  EXPECT_EQ(read_file(raw("a")), "Text of files/a.txt\r\n");  // the body as sent, untrimmed
  EXPECT_EQ(read_file(raw("b")), "Text of files/moved-here.txt\r\n");
  // One request for book a and two for book b, whose first answer is a redirect.
  EXPECT_EQ(requests, 3);

  // The changed content makes the forced run visible: if force left the file alone, it would still
  // read "edited".
  std::ofstream(raw("a"), std::ios::binary) << "edited";
  ASSERT_TRUE(download(false));
  EXPECT_EQ(out.str(), "skipped: " + raw("a").string() + " already exists\n" +  //
                           "skipped: " + raw("b").string() + " already exists\n");
  // Still 3: an existing file is skipped without asking the server.
  EXPECT_EQ(requests, 3);

  ASSERT_TRUE(download(true));
  EXPECT_EQ(read_file(raw("a")), "Text of files/a.txt\r\n");
  EXPECT_EQ(requests, 6);
}

TEST_F(Download, WritesTheCuratedManifestOnlyWhenAbsent) {
  // Fails every request, so the curated manifest's real addresses are never contacted.
  options.send = [this](const http::Request&) -> std::expected<http::Response, http::TransportError> {
    ++requests;
    return std::unexpected(http::TransportError{http::ErrorKind::Network, "no network here"});
  };
  ASSERT_TRUE(create_public_domain_dirs(corpus.path));
  auto r = download(false);
  ASSERT_FALSE(r);
  const fs::path m = corpus.path / "manifest.json";
  // The manifest is written and reported before the first download is tried, and it stays in place
  // when that download fails.
  EXPECT_EQ(out.str(), "Wrote " + m.string() + "\n");
  EXPECT_EQ(r.error().chain(),
            (std::vector<std::string>{"failed to download https://www.gutenberg.org/files/11/11-0.txt", "no network here"}));
  auto written = read_public_domain_manifest(m);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->books.size(), 3u);

  // An existing manifest is kept, even when forced.
  manifest({{"a", "a.txt"}});
  const std::string mine = read_file(m);
  EXPECT_FALSE(download(true));
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(read_file(m), mine);
}

TEST_F(Download, AnHttpLibraryThatWillNotLoadIsNamedAsTheClient) {
  manifest({{"a", "a.txt"}});
  // Unlike Network above, the Unavailable kind changes the outer message: it blames the client and
  // names no URL, since no address is at fault.
  options.send = [](const http::Request&) -> std::expected<http::Response, http::TransportError> {
    return std::unexpected(http::TransportError{http::ErrorKind::Unavailable, "no HTTP library"});
  };
  auto r = download(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"failed to build public-domain download client", "no HTTP library"}));
  EXPECT_FALSE(fs::exists(raw("a")));
}

TEST_F(Download, FailuresEndTheDownloadAndKeepEarlierTexts) {
  struct Case { std::string file; std::vector<std::string> chain; };
  const std::string url = "https://books.test/files/";
  // The message always names the address from the manifest, not the redirect target. A bad status
  // is a single message without a cause, and a body of nothing but white space counts as empty and
  // is reported by title.
  const Case cases[] = {
      {"missing.txt", {"failed to download " + url + "missing.txt: HTTP 404 Not Found"}},
      {"blank.txt", {"downloaded empty text for Title z"}},
      {"downgrade.txt", {"failed to download " + url + "downgrade.txt", "refusing a redirect to an address that is not https"}},
      {"escape.txt", {"failed to download " + url + "escape.txt", "refusing a redirect to an address that is not https"}},
      {"loop.txt", {"failed to download " + url + "loop.txt", "more than 5 redirects"}},
      // Bytes that are not UTF-8 text are never saved as a book.
      {"latin1.txt", {"failed to read " + url + "latin1.txt", "the text is not valid UTF-8"}},
      {"utf16.txt", {"failed to read " + url + "utf16.txt", "the text is not valid UTF-8"}},
      {"gzip.txt", {"failed to read " + url + "gzip.txt", "the text is not valid UTF-8"}},
  };
  for (const auto& c : cases) {
    // Without this, a.txt from the previous case would be reported as skipped. It has to come
    // before manifest(), which creates "raw" again.
    fs::remove_all(corpus.path / "raw");
    // The failing book sits between two good ones: a must be saved before the failure, and c must
    // not be fetched after it.
    manifest({{"a", "a.txt"}, {"z", c.file}, {"c", "c.txt"}});
    auto r = download(false);
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().chain(), c.chain) << c.file;
    EXPECT_EQ(out.str(), "downloaded: Title a -> " + raw("a").string() + "\n") << c.file;
    EXPECT_TRUE(fs::exists(raw("a")));
    EXPECT_FALSE(fs::exists(raw("z"))) << c.file;
    EXPECT_FALSE(fs::exists(raw("c"))) << c.file;
  }
}

TEST_F(Download, OversizedTextIsRefused) {
  manifest({{"a", "huge.txt"}});
  auto r = download(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to download https://books.test/files/huge.txt");
  // The limit in the message is the one set on options, not a fixed default. Only this part of the
  // cause is compared, so its remaining wording is free to change.
  EXPECT_THAT(r.error().causes().at(0), ::testing::HasSubstr("larger than 1024 bytes"));
  EXPECT_FALSE(fs::exists(raw("a")));
}

}  // namespace
}  // namespace kelpyard::decks
