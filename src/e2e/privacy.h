// What may stay in the self-test output directory: the rules for one text, the
// line-by-line redaction every capture writer applies, the e-mail-like token
// test of the public proof pack, and the scan of a whole output directory that
// ends every run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelpyard::e2e {

namespace fs = std::filesystem;

// The reason the text may not stay, or nullopt when it is clean. Private values
// (exact substrings) are checked first; one with fewer than two characters
// besides '/' (empty, "/") is ignored. Then local paths, fixture markers, the
// common credential shapes (GitHub, GitLab and Slack tokens, AWS key ids, JSON
// web tokens, "api_key" and "secret" fields) and e-mail addresses.
std::optional<std::string> artifact_text_privacy_violation(std::string_view text,
                                                           const std::vector<std::string>& private_values);

// Every line that breaks a rule becomes "[redacted unsafe artifact detail]";
// every output line ends with a line feed; carriage returns before line feeds go.
std::string sanitize_artifact_text(std::string_view text);
// The same, also redacting lines that hold one of the private values (a capture
// that shows the caller's project directory).
std::string sanitize_artifact_text(std::string_view text, const std::vector<std::string>& private_values);

// True when some whitespace-separated token looks like an e-mail address.
bool contains_email_like_token(std::string_view text);

// One collected file: its path relative to the output directory and its full path.
struct ArtifactEntry {
  fs::path relative;
  fs::path full;
};

// Appends the regular files under `dir` (recursively) to `out`, relative to `root`.
// Symbolic links to regular files count as files; links to directories are not
// descended, so a link cannot make the collection loop.
Status collect_artifact_files(const fs::path& root, const fs::path& dir, std::vector<ArtifactEntry>& out);

// Scans every file of the output directory; fails with "E2E artifact privacy
// scan rejected {} file(s):\n{}" when any is unsafe, or with the first read
// error.
Status assert_artifact_privacy(const fs::path& output_dir, const std::vector<std::string>& private_values);

}  // namespace kelpyard::e2e
