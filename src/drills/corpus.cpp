/*
 * Keeps the folder of book texts that decks are built from: its manifest, its raw files and the
 * download that fills it. download_public_domain_books writes the curated manifest if none is
 * there, reads it back through the same checks a hand-edited one gets, then fetches, checks and
 * saves one book after another. Failures travel up as a Result with context added on the way, and
 * the first one ends the run while books already saved stay. The download does not call
 * create_public_domain_dirs, so a caller that needs the folders made does that first.
 */
#include "drills/corpus.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <unordered_set>
#include <ostream>
#include <system_error>

#include <fmt/core.h>

#include "base/files.h"
#include "base/json.h"
#include "base/json_fields.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "core/storage.h"
#include "drills/decks.h"
#include "drills/question_pack.h"

namespace kelpyard::decks {

namespace {

using json::Fields;
using json::Value;

constexpr std::string_view kSourceHost = "https://www.gutenberg.org";
constexpr std::string_view kGutenbergLicense = "Project Gutenberg public-domain text, United States";

// Absent schema_version and corpus_id keep the defaults of the struct. The first field that cannot
// be read ends the whole read with its error, so no partial manifest gets out.
Result<PublicDomainManifest> manifest_from(const Value& v, const json::Positions* pos) {
  auto f = KY_TRY(Fields::of(v, "PublicDomainManifest", {}, false, pos));
  PublicDomainManifest m;
  if (f.get("schema_version")) m.schema_version = KY_TRY(f.u<uint8_t>("schema_version"));
  if (f.get("corpus_id")) m.corpus_id = KY_TRY(f.str("corpus_id"));
  m.books.clear();
  for (const auto& b : *KY_TRY(f.list("books", true))) {
    auto bf = KY_TRY(Fields::of(b, "PublicDomainBook", {}, false, pos));
    PublicDomainBook book;
    book.id = KY_TRY(bf.str("id"));
    book.title = KY_TRY(bf.str("title"));
    book.author = KY_TRY(bf.str("author"));
    book.source_url = KY_TRY(bf.str("source_url"));
    book.license = KY_TRY(bf.str("license"));
    book.license_url = KY_TRY(bf.str("license_url"));
    book.local_text = KY_TRY(bf.str("local_text"));
    m.books.push_back(std::move(book));
  }
  return m;
}

Result<PublicDomainManifest> parse_manifest(std::string_view text) {
  // The same stripped view is parsed and later indexed; indexing `text` instead would shift the
  // reported positions by the length of the marks.
  const std::string_view body = question_pack::strip_boms(text);
  const auto value = KY_TRY(json::parse(body));
  if (auto read = manifest_from(value, nullptr)) return read;
  // Read again with the text indexed, so the error says where the fault is.
  const json::Positions pos = json::Positions::index(body, value);
  return manifest_from(value, &pos);
}

// One of the words anywhere in the licence is enough, in either case: "CC0 1.0" becomes "cc0 1.0"
// and passes by "cc0".
bool names_public_domain_license(std::string_view license) {
  const std::string lower = unicode::ascii_lower(license);
  for (std::string_view word : {"public domain", "public-domain", "cc0", "project gutenberg"})
    if (strings::contains(lower, word)) return true;
  return false;
}

// An https address of printable ASCII only: a server's redirect may name
// anything, and what it names can end up in an error on the user's terminal.
bool is_plain_https(std::string_view url) {
  if (url.size() < 8 || unicode::ascii_lower(url.substr(0, 8)) != "https://") return false;
  // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
  // unsigned they fail the second. Spaces and control characters fail the first in both cases.
  return std::all_of(url.begin(), url.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// Where a Location header points, resolved against the address that answered.
std::string resolve_location(std::string_view base, std::string_view location) {
  const size_t scheme_end = base.find("://");
  const size_t authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  // With no path, query or fragment the search gives npos, and the minimum turns that into the end
  // of the address.
  const size_t path_start = std::min(base.find_first_of("/?#", authority_start), base.size());
  const size_t colon = location.find(':');
  // A colon before the first '/', '?' or '#' ends a scheme, so the location is complete in itself.
  // In "/a:b" the slash comes first and the colon is part of a path.
  if (colon != std::string_view::npos && location.find_first_of("/?#") > colon) return std::string(location);
  // Keeps the scheme and its colon: for an https base authority_start is 8, and the first 6
  // characters are "https:". This relies on the base having a scheme, which fetch_text has checked
  // by then.
  if (location.starts_with("//")) return std::string(base.substr(0, authority_start - 2)) + std::string(location);
  if (location.starts_with("/")) return std::string(base.substr(0, path_start)) + std::string(location);
  std::string_view path = base.substr(path_start);
  // The query goes first, or a slash inside it would be taken for the end of the folder.
  path = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
  const size_t last_slash = path.rfind('/');
  // A relative name replaces what follows the last slash: "b.txt" against the path
  // "/files/11/a.txt" gives "/files/11/b.txt". A base without a path counts as the root folder.
  std::string dir = last_slash == std::string_view::npos ? "/" : std::string(path.substr(0, last_slash + 1));
  return std::string(base.substr(0, path_start)) + dir + std::string(location);
}

Error download_error(std::string_view url, std::string cause) {
  return Error(std::move(cause)).context(fmt::format("failed to download {}", url));
}

// One book's text: GET over https, redirects followed only while they stay on
// https, the body capped in size.
Result<std::string> fetch_text(const std::string& url, const DownloadOptions& options) {
  if (!is_plain_https(url)) return fail(download_error(url, "only https addresses are fetched"));
  std::string current = url;
  // `hops` is the number of redirects followed so far. With a limit of 5, the sixth request may
  // still answer with the text, but a further redirect from it is an error.
  for (int hops = 0;; ++hops) {
    http::Request req;
    req.url = current;
    // The time limit holds for one request, so a chain of redirects can take several times as
    // long.
    req.timeout = std::chrono::seconds(20);
    req.max_response_bytes = options.max_text_bytes;
    // The client must hand redirects back: if it followed them itself, their targets would not
    // pass is_plain_https.
    req.follow_redirects = false;
    auto response = options.send(req);
    if (!response) {
      // This kind of failure is reported without the address, as a fault of the client rather than
      // of one download.
      if (response.error().kind == http::ErrorKind::Unavailable)
        return fail(Error(response.error().message).context("failed to build public-domain download client"));
      return fail(download_error(url, response.error().message));
    }
    const long status = response->status;
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (redirect) {
      // A redirect status with no usable location falls through to the status check below and is
      // reported as a plain HTTP failure.
      if (auto location = response->header("location"); location && !strings::is_blank(*location)) {
        if (hops >= options.max_redirects)
          return fail(download_error(url, fmt::format("more than {} redirects", options.max_redirects)));
        current = resolve_location(current, strings::trim_white_space(*location));
        // Checked after resolving, so a relative location passes on the scheme of its base while
        // one that switches to http is refused. The error names the address first asked for, not
        // the one refused.
        if (!is_plain_https(current))
          return fail(download_error(url, "refusing a redirect to an address that is not https"));
        continue;
      }
    }
    // A 2xx answer with an empty body gets through here; the caller refuses blank text.
    if (status < 200 || status > 299)
      return failf("failed to download {}: HTTP {} {}", url, status, http::reason_phrase(status));
    return std::move(response->body);
  }
}

}  // namespace

// The entries must pass read_public_domain_manifest, since the download reads the written file
// back before using it. `path` is appended straight to the host and so has to begin with a slash.
PublicDomainManifest curated_public_domain_manifest() {
  auto book = [](std::string id, std::string title, std::string author, std::string_view path, std::string local) {
    return PublicDomainBook{std::move(id),
                            std::move(title),
                            std::move(author),
                            fmt::format("{}{}", kSourceHost, path),
                            std::string(kGutenbergLicense),
                            fmt::format("{}/policy/license.html", kSourceHost),
                            std::move(local)};
  };
  PublicDomainManifest m;
  m.books = {
      book("alice_wonderland", "Alice's Adventures in Wonderland", "Lewis Carroll", "/files/11/11-0.txt",
           "alice-wonderland-gutenberg-11.txt"),
      book("pride_prejudice", "Pride and Prejudice", "Jane Austen", "/files/1342/1342-0.txt",
           "pride-prejudice-gutenberg-1342.txt"),
      book("time_machine", "The Time Machine", "H. G. Wells", "/files/35/35-0.txt", "time-machine-gutenberg-35.txt"),
  };
  return m;
}

Status validate_manifest_file_name(std::string_view name) {
  // The length 3 is given because a view made from the bare literal would end at the NUL and leave
  // that byte unchecked. The ".." test looks at the whole name, so "a..txt" is refused too, and
  // the suffix must be in lower case.
  const bool safe = !strings::is_blank(name) && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
                    name.find("..") == std::string_view::npos && name.size() >= 4 && name.ends_with(".txt");
  if (!safe) return fail("public-domain local_text must be a safe .txt file name");
  return {};
}

// Stops at the first fault, in manifest order. An empty book list is an error as well, so callers
// that get a manifest can count on at least one book.
Result<PublicDomainManifest> read_public_domain_manifest(const fs::path& path) {
  const std::string p = path.string();
  auto text = question_pack::read_regular_text_file(path);
  if (!text) return fail(std::move(text.error()).context(fmt::format("failed to read public-domain manifest {}", p)));
  auto manifest = parse_manifest(*text);
  if (!manifest)
    return fail(std::move(manifest.error()).context(fmt::format("failed to parse public-domain manifest {}", p)));
  if (manifest->books.empty()) return failf("{} has no books", p);
  // A set, not a list: a manifest of many thousand books is checked in
  // linear time.
  std::unordered_set<std::string_view> seen;
  // The set holds views into the ids of the books, so the book list must not change while the loop
  // runs.
  seen.reserve(manifest->books.size());
  for (const auto& book : manifest->books) {
    KY_TRY_VOID(validate_id(path, book.id));
    if (!seen.insert(book.id).second) return failf("{} has duplicate book id {}", p, book.id);
    if (strings::is_blank(book.title) || strings::is_blank(book.author))
      return failf("{} book {} needs title and author", p, book.id);
    if (book.source_url.size() < 8 || !book.source_url.starts_with("https://"))
      return failf("{} book {} source_url must be https", p, book.id);
    if (!names_public_domain_license(book.license))
      return failf("{} book {} license must be public-domain/CC0 compatible", p, book.id);
    KY_TRY_VOID(validate_manifest_file_name(book.local_text));
  }
  return manifest;
}

// The manifest, the book texts and the built deck are all written through here, so a change of
// mode or of error wording reaches all three.
Status write_corpus_file(const fs::path& path, std::string_view bytes) {
  files::WriteOptions options{
      .mode = files::kDefaultFile,
      .umask_applies = true,
      .keep_target_mode = true,
      .describe = [](const files::WriteFailure& f) {
        return Error(files::os_error(f.err)).context(fmt::format("failed to write {}", f.target.string()));
      }};
  return files::write_atomic(path, bytes, options);
}

// The order of the assignments is the order of the keys in the file, and the names must stay the
// ones manifest_from looks up. Nothing is checked here.
Status write_manifest(const fs::path& path, const PublicDomainManifest& manifest) {
  json::Ordered books = json::Ordered::array();
  for (const auto& b : manifest.books) {
    json::Ordered o = json::Ordered::object();
    o["id"] = b.id;
    o["title"] = b.title;
    o["author"] = b.author;
    o["source_url"] = b.source_url;
    o["license"] = b.license;
    o["license_url"] = b.license_url;
    o["local_text"] = b.local_text;
    books.push_back(std::move(o));
  }
  json::Ordered doc = json::Ordered::object();
  doc["schema_version"] = manifest.schema_version;
  doc["corpus_id"] = manifest.corpus_id;
  doc["books"] = std::move(books);
  return write_corpus_file(path, json::dump_pretty(doc));
}

// Since links are followed, a link to a missing target counts as absent. A folder or a device
// counts as present.
bool metadata_readable(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

namespace {

// Whether `dir` lies at or under `root`, both made absolute without needing
// to exist.
bool lies_within(const fs::path& dir, const fs::path& root) {
  // Links and ".." are resolved before comparing, so another spelling of the data folder is still
  // recognised. A path that cannot be resolved counts as outside.
  std::error_code ec;
  const fs::path d = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (ec) return false;
  const fs::path r = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (ec) return false;
  auto di = d.begin();
  // Compares whole components, so "/data2" does not lie within "/data" as it would by text prefix.
  // Equal paths run to the end and count as within.
  for (auto ri = r.begin(); ri != r.end(); ++ri, ++di) {
    if (ri->empty() && std::next(ri) == r.end()) break;  // a trailing separator
    if (di == d.end() || *di != *ri) return false;
  }
  return true;
}

}  // namespace

Status create_corpus_dirs(const fs::path& dir) {
  const auto data = storage::data_dir();
  // When the data directory cannot be determined, the folder is made with the default mode.
  if (data && lies_within(dir, *data)) return files::create_dir_all(dir, files::kPrivateDir);
  return files::create_dir_all(dir, 0777);
}

Status create_public_domain_dirs(const fs::path& corpus_dir) {
  const fs::path raw = corpus_dir / "raw";
  if (auto made = create_corpus_dirs(raw); !made)
    return fail(std::move(made.error()).context(fmt::format("failed to create {}", raw.string())));
  return {};
}

Status download_public_domain_books(const fs::path& corpus_dir, bool force, std::ostream& out,
                                    const DownloadOptions& options) {
  const fs::path manifest_path = corpus_dir / "manifest.json";
  // An existing manifest is kept even with `force`, which concerns the texts alone.
  if (!metadata_readable(manifest_path)) {
    KY_TRY_VOID(write_manifest(manifest_path, curated_public_domain_manifest()));
    out << fmt::format("Wrote {}\n", manifest_path.string());
    out.flush();
  }
  const PublicDomainManifest manifest = KY_TRY(read_public_domain_manifest(manifest_path));
  for (const auto& book : manifest.books) {
    KY_TRY_VOID(validate_manifest_file_name(book.local_text));
    const fs::path target = corpus_dir / "raw" / book.local_text;
    // Texts already there are passed over, so running again after a failure goes on with the
    // missing books.
    if (metadata_readable(target) && !force) {
      out << fmt::format("skipped: {} already exists\n", target.string());
      out.flush();
      continue;
    }
    std::string body = KY_TRY(fetch_text(book.source_url, options));
    // "raw" holds UTF-8 text only: a body in another encoding (Latin-1,
    // UTF-16, or compressed bytes a server sent unasked) would be saved as if
    // it were the book and then stop every later build.
    if (!unicode::is_valid_utf8(body))
      return fail(Error("the text is not valid UTF-8").context(fmt::format("failed to read {}", book.source_url)));
    // A blank file must not be saved: later runs would find it in place and skip the book.
    if (strings::is_blank(body)) return failf("downloaded empty text for {}", book.title);
    // Reached only once the body has passed its checks, so a bad download made with `force` leaves
    // the earlier text as it was.
    KY_TRY_VOID(write_corpus_file(target, body));
    // One line per book as soon as it lands: a slow download shows its progress.
    out << fmt::format("downloaded: {} -> {}\n", book.title, target.string());
    out.flush();
  }
  return {};
}

}  // namespace kelpyard::decks
