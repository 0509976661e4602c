// The public-domain typing deck: clean single-line sentences cut from the
// corpus's book texts, written as a typing deck that carries each prompt's
// source and licence beside it, and read back for play.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "drills/corpus.h"
#include "drills/typing_prompt.h"

namespace kelpyard::decks {

namespace fs = std::filesystem;

// The deck as a JSON value (keys sorted), taking at most `limit` prompts in
// all and `per_book_limit` from one book, books in manifest order. A book
// without its text is reported on `err` and passed over.
Result<json::Value> public_domain_deck_json(const fs::path& corpus_dir, const PublicDomainManifest& manifest,
                                            uint64_t limit, uint64_t per_book_limit, std::ostream& err);
// Reads the corpus, builds the deck, checks that it reads back as a playable
// typing deck and writes it to `out_path` (default: "decks/public-domain-books.json"
// under the data directory); prints "Wrote {path}" on `out`.
Status build_public_domain_deck(const fs::path& corpus_dir, const std::optional<fs::path>& out_path, uint64_t limit,
                                uint64_t per_book_limit, std::ostream& out, std::ostream& err);

// The sentences of one book's text that make good typing prompts, in text
// order (duplicates kept).
std::vector<std::string> candidate_sentences(std::string_view text);
// Quotes, apostrophes and brackets cut from both ends; white space runs made
// single spaces.
std::string clean_typing_sentence(std::string_view sentence);
// More than 80% of at least six ASCII letters are capitals.
bool is_mostly_uppercase(std::string_view text);
// Lower-case ASCII letters and digits kept, every other character one '_'.
std::string safe_id_fragment(std::string_view text);

// The prompts of the built deck in the data directory; nothing when it has not
// been built.
Result<std::optional<std::vector<typing::TypingPrompt>>> load_default_public_domain_typing_deck();

}  // namespace kelpyard::decks
