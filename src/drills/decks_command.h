// `kelpyard decks`: the official packs and the deck folder listed, deck files
// validated, and the public-domain corpus set up, downloaded and built.
#pragma once

#include <iosfwd>

#include "base/error.h"
#include "cli/cli.h"
#include "drills/corpus.h"

namespace kelpyard::decks {

// Reports on `out`; the deck builder's warnings on `err`. `download` reaches
// the book source as it says (tests put a local server behind it).
Status run(const cli::DecksArgs& args, std::ostream& out, std::ostream& err, const DownloadOptions& download = {});

}  // namespace kelpyard::decks
