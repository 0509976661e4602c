// The public proof pack is a directory anyone may read: every text in it (the
// captures, their SVG renderings, the evidence files and the manifest) passes
// these rules before it is written and again when the finished pack is re-read.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelpyard::e2e {

// Succeeds when `text` may be published as the artifact `name`; otherwise
// "public proof rejected {name}: {reason}" with the first rule that objects.
// Some rules depend on the artifact: the poker review, the full-screen chess
// frame and the hero frame must also show what they claim to show.
Status assert_public_proof_text(std::string_view name, std::string_view text);

// Writes "{stem}.txt" and "{stem}.svg" (titled `title`) into `output_dir`,
// only when both texts pass the public rules; a rejected capture leaves
// neither file. The text is the capture with trailing whitespace removed and
// one final line feed.
Status write_public_capture(const std::filesystem::path& output_dir, std::string_view stem, std::string_view title,
                            std::string_view captured);

// The lowered host of the Lichess service, which no offline chess frame may name.
std::string lichess_service_host();

}  // namespace kelpyard::e2e
