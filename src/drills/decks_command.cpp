/*
 * Carries out the parsed deck commands: listing and validating decks, and preparing, downloading
 * and building from a public-domain book corpus. run picks a handler by the type held in the
 * command variants, and the handler settles its folder before it calls the library functions that
 * do the work. Results go to the stream passed in, while failures return as a Status for the
 * caller to report. Lines printed before a failure stay printed.
 */
#include "drills/decks_command.h"

#include <sys/stat.h>

#include <ostream>

#include <fmt/core.h>

#include "core/storage.h"
#include "drills/deck_builder.h"
#include "drills/decks.h"
#include "drills/question_pack.h"

namespace kelpyard::decks {

namespace {

// Flushes on each call, so a line is passed on before the next deck is read or a later step fails.
void print(std::ostream& out, const std::string& line) {
  out << line;
  out.flush();
}

std::string ok_line(const DeckValidation& v) {
  return fmt::format("ok: {} ({} {} item(s))\n", v.path.string(), to_string(v.kind), v.item_count);
}

// The catalogue is printed before the data directory is looked up, so a failure there still leaves
// the official packs shown.
Status list(std::ostream& out) {
  print(out, "Official question packs:\n");
  for (const auto& pack : KY_TRY(question_pack::official_catalog())) {
    const char* privacy = pack.privacy == question_pack::PackPrivacy::Public ? "public" : "local only";
    print(out, fmt::format("- {} v{}: {} ({} questions, {})\n", pack.id, pack.version, pack.title, pack.question_count,
                           privacy));
  }
  print(out, "\n");
  const fs::path deck_dir = KY_TRY(storage::data_dir()) / "decks";
  print(out, fmt::format("Deck directory: {}\n", deck_dir.string()));
  // A missing folder is a normal state and ends in success; without this test json_files would
  // turn it into an error.
  if (!metadata_readable(deck_dir)) {
    print(out, "No deck directory yet.\n");
    return {};
  }
  const auto deck_files = KY_TRY(json_files(deck_dir));
  for (const auto& file : deck_files) {
    // An invalid deck becomes a line in the listing and the loop goes on, unlike in validate,
    // where it ends the command. Reading as a folder entry keeps a FIFO named "x.json" from
    // blocking the list.
    auto checked = validate_deck_file(file, DeckSource::folder);
    if (!checked) print(out, fmt::format("- {}: invalid ({})\n", file.string(), checked.error().message()));
    else print(out, fmt::format("- {}: {} {} item(s)\n", file.string(), to_string(checked->kind), checked->item_count));
  }
  if (deck_files.empty()) print(out, "No .json deck files found.\n");
  return {};
}

Status validate(const cli::DeckValidateArgs& args, std::ostream& out) {
  const fs::path deck_dir = KY_TRY(storage::data_dir()) / "decks";
  const fs::path target = args.path ? fs::path(*args.path) : deck_dir;
  // Only the default folder may be missing without error. A path the user gave goes on to the
  // tests below and fails if nothing is there.
  if (!args.path && !metadata_readable(deck_dir)) {
    print(out, fmt::format("No deck directory yet: {}\n", deck_dir.string()));
    return {};
  }
  // With an error code the file tests return false instead of throwing, so a path they cannot
  // examine falls through to the stat call.
  std::error_code ec;
  // Only the return value of stat is used, to learn whether anything is there. The `struct`
  // keyword is needed because `stat` also names the function.
  struct stat st {};
  if (fs::is_regular_file(target, ec)) {
    print(out, ok_line(KY_TRY(validate_deck_file(target))));
    return {};
  }
  if (fs::is_directory(target, ec)) {
    const auto deck_files = KY_TRY(json_files(target));
    std::vector<DeckValidation> results;
    // Every file is checked before any is reported: one bad deck fails the folder.
    for (const auto& file : deck_files) results.push_back(KY_TRY(validate_deck_file(file, DeckSource::folder)));
    if (results.empty()) print(out, fmt::format("No .json deck files found in {}\n", target.string()));
    for (const auto& r : results) print(out, ok_line(r));
    return {};
  }
  // Something that is neither (a FIFO, a device, a pipe from `<(…)`) is read
  // as a named deck, which says what it is when it gives nothing.
  if (::stat(target.c_str(), &st) == 0) {
    print(out, ok_line(KY_TRY(validate_deck_file(target))));
    return {};
  }
  return failf("deck path does not exist: {}", target.string());
}

Result<fs::path> corpus_dir(const std::optional<std::string>& given) {
  if (given) return fs::path(*given);
  return storage::public_domain_books_dir();
}

// The folders are created whether or not the manifest is written, so running it again is harmless
// to an existing manifest unless force is set.
Status init(const cli::PublicDomainInitArgs& args, std::ostream& out) {
  const fs::path dir = KY_TRY(corpus_dir(args.corpus_dir));
  KY_TRY_VOID(create_public_domain_dirs(dir));
  const fs::path manifest = dir / "manifest.json";
  if (!args.force && metadata_readable(manifest)) {
    print(out, fmt::format("Kept existing {}\n", manifest.string()));
  } else {
    // With force, the curated manifest replaces whatever was there, edits included.
    KY_TRY_VOID(write_manifest(manifest, curated_public_domain_manifest()));
    print(out, fmt::format("Wrote {}\n", manifest.string()));
  }
  print(out, fmt::format("Raw book text goes in {}\n", (dir / "raw").string()));
  return {};
}

Status download(const cli::PublicDomainDownloadArgs& args, std::ostream& out, const DownloadOptions& options) {
  const fs::path dir = KY_TRY(corpus_dir(args.corpus_dir));
  // Creates the folders itself, so they exist even when init has not been run.
  KY_TRY_VOID(create_public_domain_dirs(dir));
  return download_public_domain_books(dir, args.force, out, options);
}

Status build(const cli::PublicDomainBuildArgs& args, std::ostream& out, std::ostream& err) {
  // Both limits are checked before the corpus is looked up, so a zero is reported without touching
  // any folder.
  if (args.limit == 0) return fail("--limit must be greater than zero");
  if (args.per_book_limit == 0) return fail("--per-book-limit must be greater than zero");
  const fs::path dir = KY_TRY(corpus_dir(args.corpus_dir));
  // Left unset when no output path is given, which lets the builder choose its default under the
  // data directory.
  std::optional<fs::path> target;
  if (args.out) target = fs::path(*args.out);
  return build_public_domain_deck(dir, target, args.limit, args.per_book_limit, out, err);
}

}  // namespace

Status run(const cli::DecksArgs& args, std::ostream& out, std::ostream& err, const DownloadOptions& download_options) {
  return std::visit(
      [&](const auto& command) -> Status {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, cli::DecksList>) {
          return list(out);
        } else if constexpr (std::is_same_v<T, cli::DecksValidate>) {
          return validate(command, out);
        } else {
          // Any command other than list or validate lands here and must hold a nested `command`
          // variant. A new top-level command needs its own branch above.
          return std::visit(
              [&](const auto& pd) -> Status {
                using P = std::decay_t<decltype(pd)>;
                // The last branch takes every type not named before it, so a new subcommand would
                // be passed to build unless it gets its own test.
                if constexpr (std::is_same_v<P, cli::PublicDomainInit>) return init(pd, out);
                else if constexpr (std::is_same_v<P, cli::PublicDomainDownload>) return download(pd, out, download_options);
                else return build(pd, out, err);
              },
              command.command);
        }
      },
      args.command);
}

}  // namespace kelpyard::decks
