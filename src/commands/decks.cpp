// `kelpyard decks`: local typing and quiz decks and the public-domain corpus.

#include "base/out.h"
#include "cli/build.h"
#include "cli/entry.h"
#include "drills/decks_command.h"

namespace kelpyard::commands {
namespace {

using namespace cli::build;

// Builds the decks command, whose public-domain branch nests a second level of commands, and turns
// the chosen path through that tree into one cli::DecksArgs. match walks down one level at a time,
// and for public-domain it wraps the inner record in an outer one. run then calls the decks module
// with both output streams while terminal filtering is in force. The init and download commands
// share one argument list that differs only in the help for force.
std::vector<cli::ArgDef> corpus_dir_args(std::string_view force_help) {
  return arg_list(text("corpus_dir", "Corpus directory. Defaults to ~/.codex/kelpyard/corpus/public-domain-books").files(),
                  flag("force", force_help));
}

cli::CommandDef node() {
  // The two limits work together: going by their help texts, four books at the default 120 give at
  // most 480 prompts, so a fifth is needed to reach 500. The list is moved into the build command
  // below and must not be used after that.
  auto build_args = arg_list(
      text("corpus_dir", "Corpus directory. Defaults to ~/.codex/kelpyard/corpus/public-domain-books").files(),
      text("out", "Output deck file. Defaults to ~/.codex/kelpyard/decks/public-domain-books.json").files(),
      u64("limit", "Maximum prompts to include in the generated deck").def_num(500),
      u64("per_book_limit", "Maximum prompts to take from each book before moving to the next source").def_num(120));
  return Cmd("decks", "Manage local typing and quiz decks")
      .subs(cmd_list(
                Cmd("list", "List JSON deck files in the KelpYard deck directory"),
                Cmd("public-domain", "Manage public-domain book text for typing decks")
                    .subs(cmd_list(Cmd("init", "Create the local corpus folder and curated manifest")
                                       .args(corpus_dir_args("Replace an existing manifest with the built-in curated manifest")),
                                   Cmd("download", "Download curated public-domain source text into the corpus folder")
                                       .args(corpus_dir_args("Replace existing raw text files")),
                                   Cmd("build", "Build a KelpYard typing deck from downloaded public-domain text")
                                       .args(std::move(build_args))),
                          true),
                Cmd("validate", "Validate one deck file or all decks in the deck directory")
                    .args(arg_list(positional("path", cli::ValueKind::Text,
                                              "Optional deck file or directory. Defaults to the KelpYard deck directory")
                                       .files()))),
            true);
}

Result<cli::DecksArgs> match(const cli::Matches& m) {
  const cli::Matches* s = KY_TRY(m.nested());
  auto name = s->name();
  if (name == "list") return cli::DecksArgs{cli::DecksList{}};
  if (name == "validate") {
    cli::DecksValidate v;
    // The default directory is named only in the help text, not set as a parser default, so an
    // omitted path arrives here as an empty optional and decks::run has to supply the directory.
    v.path = KY_TRY(s->opt<std::string>("path"));
    return cli::DecksArgs{v};
  }
  // Turning away other names first means everything below deals with public-domain, whose own
  // nested command is mandatory as well.
  if (name != "public-domain") return fail(cli::unknown_subcommand(name));
  const cli::Matches* pd = KY_TRY(s->nested());
  auto pd_name = pd->name();
  // Each branch fills out.command with a different record type, and the last one returns an error,
  // so out is never returned without a command having been chosen.
  cli::DecksPublicDomain out;
  if (pd_name == "init") {
    cli::PublicDomainInit x;
    x.corpus_dir = KY_TRY(pd->opt<std::string>("corpus_dir"));
    x.force = KY_TRY(pd->flag("force"));
    out.command = x;
  } else if (pd_name == "download") {
    cli::PublicDomainDownload x;
    x.corpus_dir = KY_TRY(pd->opt<std::string>("corpus_dir"));
    x.force = KY_TRY(pd->flag("force"));
    out.command = x;
  } else if (pd_name == "build") {
    cli::PublicDomainBuild x;
    x.corpus_dir = KY_TRY(pd->opt<std::string>("corpus_dir"));
    x.out = KY_TRY(pd->opt<std::string>("out"));
    x.limit = KY_TRY(pd->req<uint64_t>("limit"));
    x.per_book_limit = KY_TRY(pd->req<uint64_t>("per_book_limit"));
    out.command = x;
  } else {
    return fail(cli::unknown_subcommand(pd_name));
  }
  return cli::DecksArgs{out};
}

// Deck names, texts and paths come from files: filtered for the terminal.
Status run(const cli::DecksArgs& args) {
  // Both scopes are named locals so that they last until decks::run has returned; an unnamed
  // temporary would end at its own semicolon, before any output.
  out::TerminalSafeScope safe_out(out::stdout_stream());
  out::TerminalSafeScope safe_err(out::stderr_stream());
  return decks::run(args, out::stdout_stream(), out::stderr_stream());
}

}  // namespace
}  // namespace kelpyard::commands

namespace kelpyard::cli {

template <>
const Entry<DecksArgs>& entry<DecksArgs>() {
  static constexpr Entry<DecksArgs> kEntry{commands::node, commands::match, commands::run};
  return kEntry;
}

}  // namespace kelpyard::cli
