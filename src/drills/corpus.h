// The public-domain book corpus: a folder holding "manifest.json" (which books,
// where each text comes from, its licence and its local file name) and "raw"
// with one plain-text file per book. The curated manifest is built in; the
// texts are fetched over HTTPS only, and the deck builder reads them back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http.h"

namespace kelpyard::decks {

namespace fs = std::filesystem;

struct PublicDomainBook {
  std::string id;
  std::string title;
  std::string author;
  std::string source_url;
  std::string license;
  std::string license_url;
  std::string local_text;  // file name inside "raw"
};

struct PublicDomainManifest {
  uint8_t schema_version = 1;
  std::string corpus_id = "public_domain_books";
  std::vector<PublicDomainBook> books;
};

PublicDomainManifest curated_public_domain_manifest();

// Read and checked: ids, titles and authors, https sources, public-domain
// licences, safe file names.
Result<PublicDomainManifest> read_public_domain_manifest(const fs::path& path);
// A bare ".txt" name that cannot leave "raw": no '/', '\', ".." or NUL.
Status validate_manifest_file_name(std::string_view name);
// Two-space indented, keys in field order, no final newline; replaced
// atomically so a manifest is never left half written.
Status write_manifest(const fs::path& path, const PublicDomainManifest& manifest);
// Writes a file of the corpus or a built deck: replaced atomically (a reader
// never meets half a file), with the usual permissions of a user's file (an
// existing file keeps its own). "failed to write {path}" over the system's
// error.
Status write_corpus_file(const fs::path& path, std::string_view bytes);
// Whether the path's metadata can be read (links followed): the corpus and
// deck commands treat anything else as absent.
bool metadata_readable(const fs::path& p);
// Creates "raw" in the corpus folder, and the corpus folder with it.
Status create_public_domain_dirs(const fs::path& corpus_dir);
// Creates `dir` and its missing parents: private (0700) at or inside the data
// directory, with the default mode (the umask's) anywhere else, since those
// are the user's own folders.
Status create_corpus_dirs(const fs::path& dir);

// How the download reaches the book source. The default sends each request
// through the program's HTTP client; tests put a local server behind `send`.
struct DownloadOptions {
  std::function<std::expected<http::Response, http::TransportError>(const http::Request&)> send = http::send;
  // A book is a few megabytes at most; anything far larger is not a book text.
  size_t max_text_bytes = 32u * 1024 * 1024;
  // Redirects are followed by hand, each to an https address only.
  int max_redirects = 5;
};

// Writes the curated manifest when there is none, then fetches each book's
// text into "raw" (an existing text is kept unless `force`), one line per book
// on `out` as it goes.
Status download_public_domain_books(const fs::path& corpus_dir, bool force, std::ostream& out,
                                    const DownloadOptions& options = {});

}  // namespace kelpyard::decks
