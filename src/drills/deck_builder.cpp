/*
 * Cuts typing prompts out of the corpus texts, writes them as a deck and loads that deck back.
 * build_public_domain_deck reads the manifest, lets public_domain_deck_json collect sentences book
 * by book through candidate_sentences, and writes the result only after parsing and validating the
 * very bytes to be saved. Books are taken in manifest order until the limit is reached, so early
 * books can use up the room of later ones. load_default_public_domain_typing_deck reads the
 * default path and applies the same deck validation.
 */
#include "drills/deck_builder.h"

#include <algorithm>
#include <ostream>
#include <set>
#include <system_error>

#include <fmt/core.h>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "core/storage.h"
#include "drills/decks.h"
#include "drills/question_pack.h"

namespace kelpyard::decks {

namespace {

fs::path default_deck_path(const fs::path& data_dir) { return data_dir / "decks" / "public-domain-books.json"; }

// The code point at the start of `s` and its length in bytes; an ill-formed
// byte stands alone and is no white space.
std::pair<char32_t, size_t> next_code_point(std::string_view s) {
  const size_t n = unicode::utf8_sequence_length(s);
  // A length of 1 even here means that callers stepping by it always move on.
  if (n == 0) return {0xFFFD, 1};
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  switch (n) {
    case 1: return {b(0), 1};
    // The lead byte gives its low bits and each following byte six more: C2 A0 is 2 << 6 | 0x20 =
    // 0xA0, the no-break space.
    case 2: return {char32_t((b(0) & 0x1F) << 6 | (b(1) & 0x3F)), 2};
    case 3: return {char32_t((b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F)), 3};
    default: return {char32_t((b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F)), 4};
  }
}

// The runs of characters other than Unicode white space.
std::vector<std::string_view> words_of(std::string_view text) {
  // The views point into `text`, which must outlive them. `start` is npos between words, so a run
  // of spaces yields no empty word.
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    auto [cp, len] = next_code_point(text.substr(i));
    const bool space = unicode::is_white_space(cp);
    if (space && start != std::string_view::npos) {
      out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  // A word that reaches the end of the text has no space after it to close it.
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

std::string join_words(const std::vector<std::string_view>& words) {
  std::string out;
  for (auto w : words) {
    if (!out.empty()) out += ' ';
    out.append(w);
  }
  return out;
}

// "\r\n" and a lone "\r" become "\n", in one pass (a book has a line break
// every few dozen bytes).
std::string unix_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    // Steps over the second half of a pair, so "a\r\nb\rc" becomes "a\nb\nc" with no blank line
    // added.
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

// Curly quotes, dashes and the no-break space as the keys a user types.
std::string plain_typography(std::string_view text) {
  // Matters for the yield of a book: is_candidate refuses every byte outside ASCII, so a curly
  // apostrophe left in place would cost the whole sentence.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("\u2018") || rest.starts_with("\u2019")) out += '\'';
    else if (rest.starts_with("\u201C") || rest.starts_with("\u201D")) out += '"';
    else if (rest.starts_with("\u2013") || rest.starts_with("\u2014")) out += '-';
    else if (rest.starts_with("\u00A0")) out += ' ';
    else {
      // Other characters are copied byte by byte, which leaves their UTF-8 sequences intact.
      out += text[i++];
      continue;
    }
    // The no-break space takes two bytes in UTF-8, the quotes and dashes three.
    i += rest.starts_with("\u00A0") ? 2 : 3;
  }
  return out;
}

// Where the book proper begins: after the line holding the source's start
// marker, when that line ends.
size_t body_start(const std::string& upper) {
  // Expects upper-case text, as the markers are in capitals. Without a marker on a finished line
  // the result is 0, and the text is used from its first byte.
  for (std::string_view marker : {"*** START OF THE PROJECT GUTENBERG EBOOK", "*** START OF THIS PROJECT GUTENBERG EBOOK"}) {
    const size_t at = upper.find(marker);
    if (at == std::string::npos) continue;
    const size_t nl = upper.find('\n', at + marker.size());
    if (nl != std::string::npos) return nl + 1;
  }
  return 0;
}

// A marker that is not found gives npos, the largest value, so the minimum leaves the end of the
// text in place. The caller passes the text from the body's start on, so the result counts from
// there.
size_t body_end(const std::string& upper_body) {
  size_t end = upper_body.size();
  for (std::string_view marker : {"*** END OF THE PROJECT GUTENBERG EBOOK", "*** END OF THIS PROJECT GUTENBERG EBOOK"})
    end = std::min(end, upper_body.find(marker));
  return end;
}

// Expects a trimmed line, since the prefixes are tested at its first byte. Their trailing space
// matters: "Chapter 5" goes, a line starting with "Chapters" stays. Matching lines of prose are
// lost too.
bool dropped_line(std::string_view line) {
  if (line.empty()) return true;
  const std::string lower = unicode::ascii_lower(line);
  for (std::string_view prefix : {"chapter ", "book ", "volume "})
    if (lower.starts_with(prefix)) return true;
  for (std::string_view part : {"project gutenberg", "transcriber's note", "table of contents"})
    if (strings::contains(lower, part)) return true;
  return is_mostly_uppercase(line);
}

// Control characters are not refused here; public_domain_deck_json leaves such sentences out and
// counts them. Since non-ASCII bytes are refused, the limits of 45 and 150 bytes are characters as
// well.
bool is_candidate(std::string_view s) {
  if (s.size() < 45 || s.size() > 150) return false;
  size_t letters = 0;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (c == '"' || c == '_' || c == '*' || c == '<' || c == '>') return false;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ++letters;
  }
  if (strings::contains(s, "http") || strings::contains(s, "www.")) return false;
  if (words_of(s).size() < 7 || letters < 30) return false;
  return !is_mostly_uppercase(s);
}

// With the limits of is_candidate, easy covers 45 to 75 characters, medium 76 to 115 and hard 116
// to 150.
std::string_view difficulty_name(size_t length) {
  if (length < 76) return "easy";
  if (length < 116) return "medium";
  return "hard";
}

json::Value prompt_object(const PublicDomainBook& book, uint64_t number, const std::string& text) {
  json::Value p = json::Value::object();
  p["difficulty"] = difficulty_name(text.size());
  // `number` counts from 1 within the book, padded to at least four digits: the first prompt of
  // alice_wonderland is "pd_alice_wonderland_0001".
  p["id"] = fmt::format("pd_{}_{:04}", safe_id_fragment(book.id), number);
  p["license"] = book.license;
  p["source_author"] = book.author;
  p["source_id"] = book.id;
  p["source_title"] = book.title;
  p["source_url"] = book.source_url;
  p["text"] = text;
  return p;
}

json::Value source_object(const PublicDomainBook& book) {
  json::Value s = json::Value::object();
  s["author"] = book.author;
  s["id"] = book.id;
  s["license"] = book.license;
  s["license_url"] = book.license_url;
  s["local_text"] = book.local_text;
  s["source_url"] = book.source_url;
  s["title"] = book.title;
  return s;
}

}  // namespace

// Fewer than six letters never count as shouting, whatever their case. The percentage is rounded
// down and must exceed 80: 8 capitals in 10 letters are not enough, 5 in 6 give 83 and are.
bool is_mostly_uppercase(std::string_view text) {
  size_t letters = 0;
  size_t upper = 0;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') ++upper, ++letters;
    else if (c >= 'a' && c <= 'z') ++letters;
  }
  if (letters < 6) return false;
  return upper * 100 / letters > 80;
}

// Works by code point, so an accented letter becomes one underscore rather than one for each byte.
// Different texts can give the same result: "a-b" and "a_b" both become "a_b".
std::string safe_id_fragment(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    auto [cp, len] = next_code_point(text.substr(i));
    if (cp >= 'A' && cp <= 'Z') out += static_cast<char>(cp - 'A' + 'a');
    else if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) out += static_cast<char>(cp);
    else out += '_';
    i += len;
  }
  return out;
}

std::string clean_typing_sentence(std::string_view sentence) {
  constexpr std::string_view kEdge = "\"'()[]";
  const size_t first = sentence.find_first_not_of(kEdge);
  // Text made up of nothing but edge characters ends here, so the search from the back below is
  // sure to find something.
  if (first == std::string_view::npos) return {};
  sentence = sentence.substr(first, sentence.find_last_not_of(kEdge) - first + 1);
  // Splitting and joining also drops spaces bared by the trimming: ") Then he left." becomes "Then
  // he left."
  return join_words(words_of(sentence));
}

std::vector<std::string> candidate_sentences(std::string_view raw) {
  // Line ends come first, because both the marker search and the line loop below look for "\n"
  // alone.
  const std::string text = unix_line_ends(raw);

  const std::string upper = unicode::ascii_upper(text);
  const size_t start = body_start(upper);
  // body_end counts from `start`, hence the sum. The offsets are found in the upper-case copy and
  // used on `text`, which works as long as changing case keeps every byte position.
  const size_t end = start + body_end(upper.substr(start));
  const std::string body = plain_typography(std::string_view(text).substr(start, end - start));

  // One line of prose: headings, notes and shouted lines out, breaks gone.
  std::string flat;
  for (size_t pos = 0;;) {
    const size_t nl = body.find('\n', pos);
    const std::string_view line =
        strings::trim_white_space(std::string_view(body).substr(pos, nl == std::string::npos ? nl : nl - pos));
    if (!dropped_line(line)) {
      for (auto word : words_of(line)) {
        if (!flat.empty()) flat += ' ';
        flat.append(word);
      }
    }
    // Tested after the line is handled, so a last line without a line break is still used.
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }

  std::vector<std::string> out;
  std::string current;
  for (char c : flat) {
    current += c;
    // Each mark ends a sentence, even in an abbreviation: "Mr." is cut off alone and then fails
    // the length test. Text after the last mark is never added.
    if (c != '.' && c != '!' && c != '?') continue;
    const std::string_view sentence = strings::trim_white_space(current);
    // Tested before cleaning, which would strip the quote and hide it. This leaves out speech and
    // also the piece after it: in `"Go." He left.` the second piece begins with the closing quote.
    if (!sentence.starts_with('"') && !sentence.starts_with('\'')) {
      std::string cleaned = clean_typing_sentence(sentence);
      if (is_candidate(cleaned)) out.push_back(std::move(cleaned));
    }
    current.clear();
  }
  return out;
}

Result<json::Value> public_domain_deck_json(const fs::path& corpus_dir, const PublicDomainManifest& manifest,
                                            uint64_t limit, uint64_t per_book_limit, std::ostream& err) {
  // Shared by all books, so a sentence found in two of them stays with the first.
  std::set<std::string> taken;
  json::Value prompts = json::Value::array();
  for (const auto& book : manifest.books) {
    if (prompts.size() >= limit) break;
    const fs::path text_path = corpus_dir / "raw" / book.local_text;
    // A missing text costs only its own book and a warning, whereas one that is there but cannot
    // be read fails the whole build below.
    if (!metadata_readable(text_path)) {
      err << fmt::format("missing: {} (run `kelpyard decks public-domain download`)\n", text_path.string());
      err.flush();
      continue;
    }
    if (question_pack::is_special_file(text_path)) {
      // A FIFO or device in raw/ is no book: passed over, never waited on.
      err << fmt::format("invalid: {} (not a regular file)\n", text_path.string());
      err.flush();
      continue;
    }
    auto text = question_pack::read_regular_text_file(text_path);
    if (!text) return fail(std::move(text.error()).context(fmt::format("failed to read {}", text_path.string())));
    uint64_t count = 0;
    uint64_t dropped = 0;
    for (auto& sentence : candidate_sentences(*text)) {
      if (count == per_book_limit || prompts.size() >= limit) break;
      // A stray control character in one book would make the whole deck
      // unreadable: that sentence alone is left out, and counted.
      if (std::any_of(sentence.begin(), sentence.end(),
                      [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
        ++dropped;
        continue;
      }
      // Repeats are passed over before `count` moves, so they neither use up the book's share nor
      // leave a gap in the prompt numbers.
      if (!taken.insert(sentence).second) continue;
      ++count;
      prompts.push_back(prompt_object(book, count, sentence));
    }
    if (dropped > 0) {
      err << fmt::format("dropped: {} sentence(s) with control characters in {}\n", dropped, text_path.string());
      err.flush();
    }
  }
  // Also the outcome when `limit` or `per_book_limit` is zero.
  if (prompts.empty()) return fail("no usable public-domain sentences found");

  json::Value sources = json::Value::array();
  // Lists every book of the manifest, even those that gave no prompt.
  for (const auto& book : manifest.books) sources.push_back(source_object(book));
  json::Value deck = json::Value::object();
  deck["deck_id"] = "public_domain_books";
  deck["kind"] = "typing";
  deck["license_policy"] = "public_domain_or_cc0_only";
  deck["prompts"] = std::move(prompts);
  deck["schema_version"] = manifest.schema_version;
  deck["sources"] = std::move(sources);
  deck["title"] = "Public Domain Books";
  return deck;
}

Status build_public_domain_deck(const fs::path& corpus_dir, const std::optional<fs::path>& out_path, uint64_t limit,
                                uint64_t per_book_limit, std::ostream& out, std::ostream& err) {
  const PublicDomainManifest manifest = KY_TRY(read_public_domain_manifest(corpus_dir / "manifest.json"));
  // Looked up even when `out_path` is given, so a failure to find the data directory ends the
  // build in both cases.
  const fs::path default_path = default_deck_path(KY_TRY(storage::data_dir()));
  const fs::path target = out_path.value_or(default_path);
  const json::Value deck = KY_TRY(public_domain_deck_json(corpus_dir, manifest, limit, per_book_limit, err));

  const std::string bytes = json::dump_pretty(deck);

  // The deck must read back as the sidecar reads it: a manifest whose book
  // ids collide once made safe, or run too long, or a limit that makes the
  // file too big to read, would otherwise leave a deck that stops the sidecar
  // from starting.
  auto readable = [&]() -> Status {
    // The deck readers take files up to this size and refuse bigger ones.
    if (bytes.size() > files::kDefaultReadCap) return failf("file is larger than {} bytes", files::kDefaultReadCap);
    // An early return here leaves only the lambda; the error lands in `readable` and gets its
    // context below.
    const DeckFile parsed = KY_TRY(parse_deck(bytes));
    return validate_typing_deck(target, parsed);
  }();
  if (!readable)
    return fail(std::move(readable.error())
                    .context(fmt::format("refusing to write {}: the built deck would not load", target.string())));

  // A bare file name has no parent, and there is no folder to create for it.
  if (const fs::path parent = target.parent_path(); !parent.empty()) {
    if (auto made = create_corpus_dirs(parent); !made)
      return fail(std::move(made.error()).context(fmt::format("failed to create {}", parent.string())));
  }
  // Comes after the check, so a refused build leaves an earlier deck untouched.
  KY_TRY_VOID(write_corpus_file(target, bytes));
  out << fmt::format("Wrote {}\n", target.string());
  out.flush();
  return {};
}

Result<std::optional<std::vector<typing::TypingPrompt>>> load_default_public_domain_typing_deck() {
  const fs::path path = default_deck_path(KY_TRY(storage::data_dir()));
  // No deck is a normal answer, given as an empty optional; a deck that is there but unreadable or
  // invalid is an error.
  if (!metadata_readable(path)) return std::optional<std::vector<typing::TypingPrompt>>();
  DeckFile deck = KY_TRY(read_deck(path, DeckSource::folder));
  KY_TRY_VOID(validate_typing_deck(path, deck));
  std::vector<typing::TypingPrompt> prompts;
  // Ids and texts are moved out, so `deck` must not be used after this loop.
  for (auto& p : deck.prompts) prompts.push_back({std::move(p.id), std::move(p.text), p.difficulty});
  return std::optional(std::move(prompts));
}

}  // namespace kelpyard::decks
