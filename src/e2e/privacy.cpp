/*
 * Decides whether text may be kept as a test artifact, blanks out lines that may not, and fails a
 * run whose output directory still holds such text. One rule set, artifact_text_privacy_violation,
 * serves both uses: sanitize_artifact_text applies it to each line, and assert_artifact_privacy to
 * the whole text of each collected file. The directory scan first gathers the files, then judges
 * each by its path, and reads the content only if the path passes. Rejections are gathered and
 * reported together, while a read error ends the scan at once.
 */
#include "e2e/privacy.h"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "base/files.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "e2e/process.h"

namespace kelpyard::e2e {
namespace {

// This text matches none of the fixed rules below, so a redacted line does not trip the later
// directory scan.
constexpr std::string_view kRedacted = "[redacted unsafe artifact detail]";
// Names the rule and not the path that was found, so the message does not repeat the private text.
constexpr std::string_view kPathReason = "contains an absolute or home-relative path";

// Plain range tests do not depend on the locale and are defined for negative char values, which
// the standard isalpha is not.
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_alnum(char c) { return ascii_letter(c) || (c >= '0' && c <= '9'); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The value's last path component, trailing separators ignored.
std::string last_component(std::string_view value) {
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  size_t slash = value.rfind('/');
  std::string_view name = slash == std::string_view::npos ? value : value.substr(slash + 1);
  // "/srv/work/proj/" gives "proj". A value made only of slashes, or a name that is not UTF-8,
  // gets the neutral wording instead.
  if (name.empty() || !unicode::is_valid_utf8(name)) return "private path";
  return std::string(name);
}

// "C:\" or " c:/x": a drive letter that does not continue a word, a colon, and a
// separator; a slash followed by a second slash is a URL scheme, not a drive.
bool has_drive_path(std::string_view text) {
  // The bound keeps i + 2 inside the text, and a text shorter than three bytes is not entered at
  // all.
  for (size_t i = 0; i + 3 <= text.size(); ++i) {
    if (!ascii_letter(text[i]) || text[i + 1] != ':') continue;
    char sep = text[i + 2];
    if (sep != '/' && sep != '\\') continue;
    // In "abc:/x" the letter before the colon continues a word, so it is not a drive.
    if (i > 0 && ascii_alnum(text[i - 1])) continue;
    if (sep == '/' && i + 3 < text.size() && text[i + 3] == '/') continue;
    return true;
  }
  return false;
}

// `needle` must be written in lower case, because it is searched for in the lowered text; a
// capital letter here would make the rule match nothing.
struct Marker {
  std::string_view needle;
  std::string_view reason;
};

constexpr std::array<Marker, 10> kMarkers = {{
    {"\"fen\"", "raw FEN fixture field"},
    {"\"puzzles\"", "raw puzzle fixture field"},
    {"\"prompts\"", "raw typing fixture field"},
    {"\"questions\"", "raw quiz fixture field"},
    {"rnbqkbnr/pppp1ppp", "raw deterministic FEN"},
    {"e2e-retained-game", "project-scoped game identifier"},
    {"lichess-safe-exit-data-", "isolated state directory"},
    {"kelpyard_lichess_token=", "Lichess token environment value"},
    {"authorization: bearer", "authorization header"},
    {"\"access_token\"", "access token field"},
}};

// Also compared with the lowered text, so "/users/" finds "/Users/" as well. The closing slash
// matters: "/tmp" with nothing after it passes.
constexpr std::array<std::string_view, 8> kPathMarkers = {"/users/", "/home/", "/tmp/", "/private/",
                                                          "/mnt/",   "/var/folders/", "~/", "file://"};

// File names, not text markers: assert_artifact_privacy compares them with the last component of a
// path.
constexpr std::array<std::string_view, 7> kFixtureNames = {
    "quiz-e2e.json",     "chess-e2e.json",      "typing-e2e.json",     "active-events.tsv",
    "user-lab-quiz.json", "user-lab-chess.json", "user-lab-typing.json"};

bool email_char(char32_t c) {
  // The range check must come before the cast. U+0141 cut down to one byte would be 0x41 and pass
  // as the letter A.
  return (c < 0x80 && ascii_alnum(static_cast<char>(c))) || c == '-' || c == '.' || c == '@' || c == '_';
}

bool email_like(std::u32string_view token) {
  size_t b = 0, e = token.size();
  while (b < e && !email_char(token[b])) ++b;
  while (e > b && !email_char(token[e - 1])) --e;
  std::u32string_view t = token.substr(b, e - b);
  size_t at = t.find(U'@');
  // Something must stand before the "@", so a bare handle such as "@name.dev" does not count.
  if (at == std::u32string_view::npos || at == 0) return false;
  std::u32string_view domain = t.substr(at + 1);
  // A domain needs a dot: "user@host" is let through.
  if (domain.empty() || domain.find(U'.') == std::u32string_view::npos) return false;
  // Every SVG capture declares the SVG namespace; its host is never an address.
  if (t.ends_with(U"w3.org")) return false;
  return true;
}

// These are also the characters of base64url, which lets has_jwt measure token parts with
// token_run.
bool token_char(char c) { return ascii_alnum(c) || c == '_' || c == '-'; }

// Length of the run of token characters starting at `from`.
size_t token_run(std::string_view text, size_t from) {
  // A start at the end of the text gives 0, so callers may pass the position just after their last
  // match.
  size_t end = from;
  while (end < text.size() && token_char(text[end])) ++end;
  return end - from;
}

// Keeps a prefix in the middle of a longer word from matching.
bool word_start(std::string_view text, size_t at) { return at == 0 || !token_char(text[at - 1]); }

// A prefix at the start of a word followed by at least `min_tail` token characters.
bool has_prefixed_token(std::string_view text, std::string_view prefix, size_t min_tail) {
  // The search restarts one byte further on, so a rejected match does not hide a real one later.
  // `min_tail` leaves out the prefix: "ghp_" with 20 needs 24 characters in all.
  for (size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1))
    if (word_start(text, at) && token_run(text, at + prefix.size()) >= min_tail) return true;
  return false;
}

// "AKIA" or "ASIA" and 16 upper-case letters or digits: an AWS access key id.
bool has_aws_key_id(std::string_view text) {
  for (std::string_view prefix : {"AKIA", "ASIA"})
    for (size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
      // 20 is the 4-character prefix plus 16. The length test must come first, so that `tail` has
      // its full 16 characters.
      if (!word_start(text, at) || at + 20 > text.size()) continue;
      std::string_view tail = text.substr(at + 4, 16);
      bool shaped = std::all_of(tail.begin(), tail.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
      // The run has to stop here; a longer token that merely starts like a key id is not one.
      if (shaped && (at + 20 == text.size() || !token_char(text[at + 20]))) return true;
    }
  return false;
}

// Three base64url parts joined by dots whose first two begin "eyJ" (an encoded
// JSON object): a JSON web token.
bool has_jwt(std::string_view text) {
  for (size_t at = text.find("eyJ"); at != std::string_view::npos; at = text.find("eyJ", at + 1)) {
    if (!word_start(text, at)) continue;
    size_t header = token_run(text, at);
    size_t second = at + header;
    // The minimum of 10 includes "eyJ" itself. Since `second` is inside the text, second + 1 is at
    // most its size and substr cannot throw.
    if (header < 10 || second >= text.size() || text[second] != '.' || text.substr(second + 1, 3) != "eyJ") continue;
    size_t payload = token_run(text, second + 1);
    // With a match at 5 and a header of 20, the first dot is at 25, the payload starts at 26, and
    // a payload of 30 puts the second dot at 56.
    size_t third = second + 1 + payload;
    if (payload >= 10 && third < text.size() && text[third] == '.' && token_run(text, third + 1) >= 10) return true;
  }
  return false;
}

// The common shapes of credentials a shell or a tool may print.
std::optional<std::string_view> secret_shape(std::string_view text, std::string_view lower) {
  // Token prefixes are case-sensitive and are searched in the original text; only the field names
  // further down use the lowered copy.
  for (std::string_view prefix : {"ghp_", "gho_", "ghu_", "ghs_", "ghr_"})
    if (has_prefixed_token(text, prefix, 20)) return "a GitHub token";
  if (has_prefixed_token(text, "github_pat_", 20)) return "a GitHub token";
  if (has_prefixed_token(text, "glpat-", 20)) return "a GitLab token";
  for (std::string_view prefix : {"xoxb-", "xoxp-", "xoxa-", "xoxr-", "xoxs-", "xapp-"})
    if (has_prefixed_token(text, prefix, 10)) return "a Slack token";
  if (has_aws_key_id(text)) return "an AWS access key";
  if (has_jwt(text)) return "a JSON web token";
  // The quotes are part of the search, so JSON keys match while the plain word "secret" in a
  // sentence does not.
  for (std::string_view field : {"\"api_key\"", "\"apikey\"", "\"api-key\"", "\"secret\"", "\"client_secret\"",
                                 "\"secret_key\"", "\"aws_secret_access_key\""})
    if (lower.find(field) != std::string::npos) return "a secret field";
  return std::nullopt;
}

// A private value that is the root or shorter than a two-character name would
// be found in nearly every text ("/" in every path), so it is not looked for.
bool matchable_private_value(std::string_view value) {
  // "/a" has one character besides slashes and is ignored; "/ab" has two and is searched for.
  size_t named = 0;
  for (char c : value)
    if (c != '/') ++named;
  return named >= 2;
}

}  // namespace

std::optional<std::string> artifact_text_privacy_violation(std::string_view text,
                                                           const std::vector<std::string>& private_values) {
  for (const auto& value : private_values) {
    // Private values are matched exactly, case included, against the original text.
    if (!matchable_private_value(value) || text.find(value) == std::string_view::npos) continue;
    return fmt::format("contains local path ending in {}", last_component(value));
  }
  // From here the first rule that matches supplies the reason. A text with both a home path and a
  // token is reported only for the path.
  std::string lower = ascii_lower(text);
  for (auto marker : kPathMarkers)
    if (lower.find(marker) != std::string::npos) return std::string(kPathReason);
  if (has_drive_path(text)) return std::string(kPathReason);
  for (const auto& m : kMarkers)
    if (lower.find(m.needle) != std::string::npos) return std::string(m.reason);
  if (auto shape = secret_shape(text, lower)) return fmt::format("contains {}", *shape);
  if (contains_email_like_token(text)) return std::string("contains an email-like user identifier");
  return std::nullopt;
}

std::string sanitize_artifact_text(std::string_view text) { return sanitize_artifact_text(text, {}); }

std::string sanitize_artifact_text(std::string_view text, const std::vector<std::string>& private_values) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The carriage return is dropped only in front of a line feed; one at the very end of an
    // unfinished last line stays.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The whole line is replaced, not just the matching part, and the number of lines stays the
    // same.
    if (artifact_text_privacy_violation(line, private_values)) out += kRedacted;
    else out += line;
    // An unfinished last line gains a feed: "a\nb" becomes "a\nb\n". Empty input skips the loop
    // and stays empty.
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

bool contains_email_like_token(std::string_view text) {
  // Works on code points rather than bytes, so that white space outside ASCII separates tokens
  // too.
  std::u32string chars = unicode::decode(text);
  std::u32string_view all(chars);
  size_t start = 0;
  while (start < all.size()) {
    while (start < all.size() && unicode::is_white_space(all[start])) ++start;
    size_t end = start;
    while (end < all.size() && !unicode::is_white_space(all[end])) ++end;
    if (end > start && email_like(all.substr(start, end - start))) return true;
    start = end;
  }
  return false;
}

Status collect_artifact_files(const fs::path& root, const fs::path& dir, std::vector<ArtifactEntry>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec)
    return fail(Error(ec.message()).context(fmt::format("failed to inspect artifact directory {}", path_text(dir))));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    // Looks at the entry itself without following links. A link to a directory is therefore not a
    // directory here and is not entered.
    auto own = it->symlink_status(ec);
    if (ec) return fail(Error(ec.message()).context(fmt::format("failed to inspect {}", path_text(path))));
    if (fs::is_directory(own)) {
      // `root` is handed down unchanged, so files at any depth get a path relative to the output
      // directory.
      KY_TRY_VOID(collect_artifact_files(root, path, out));
      continue;
    }
    // A link to a regular file is read like one; links to anything else are skipped.
    auto target = fs::status(path, ec);
    // Sockets, pipes, links to directories and links whose target is gone end up here and are
    // skipped without an error.
    if (ec || !fs::is_regular_file(target)) {
      ec.clear();
      continue;
    }
    // Compares the paths as text only, without touching the disk. An empty result or a leading
    // ".." means the file does not lie under `root`.
    fs::path rel = path.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") return fail("artifact escaped output directory");
    out.push_back({rel, path});
  }
  // A failed increment turns the iterator into the end iterator, so the loop can finish as if
  // complete. This check reports the error instead of returning a partial list.
  if (ec)
    return fail(Error(ec.message()).context(fmt::format("failed to inspect artifact directory {}", path_text(dir))));
  return {};
}

Status assert_artifact_privacy(const fs::path& output_dir, const std::vector<std::string>& private_values) {
  std::vector<ArtifactEntry> entries;
  KY_TRY_VOID(collect_artifact_files(output_dir, output_dir, entries));
  std::vector<std::string> rejected;
  for (const auto& entry : entries) {
    std::string display = path_text(entry.relative);
    std::string normalized = display;
    // The path rules below are written with forward slashes; the message still shows the path
    // unchanged.
    std::replace(normalized.begin(), normalized.end(), '\\', '/');
    size_t slash = normalized.rfind('/');
    // The view points into `normalized`, which must live as long as `name`. Converting before
    // substr avoids a view of a temporary string.
    std::string_view name =
        slash == std::string::npos ? std::string_view(normalized) : std::string_view(normalized).substr(slash + 1);
    // "data/" counts only at the start of the relative path, so "logs/data/x" does not match it,
    // while the two directory markers may stand anywhere.
    bool fixture = normalized.starts_with("data/") || normalized.find("lichess-safe-exit-data-") != std::string::npos ||
                   normalized.find("e2e-project-") != std::string::npos || name.ends_with("-events.tsv") ||
                   strings::list_contains(kFixtureNames, name);
    if (fixture) {
      rejected.push_back(fmt::format("ephemeral fixture retained as {}", display));
      continue;
    }
    auto bytes = files::read_regular_file(entry.full);
    // A file that cannot be read fails the scan instead of passing unchecked; rejections gathered
    // so far are not part of this error.
    if (!bytes) return fail(std::move(bytes.error()).context(fmt::format("failed to privacy-scan artifact {}", display)));
    // The cleaned copy is a temporary, but the reason is a string of its own and stays valid after
    // it.
    if (auto reason = artifact_text_privacy_violation(unicode::sanitize_utf8(*bytes), private_values))
      rejected.push_back(fmt::format("{}: {}", display, *reason));
  }
  if (rejected.empty()) return {};
  return failf("E2E artifact privacy scan rejected {} file(s):\n{}", rejected.size(), strings::join(rejected, "\n"));
}

}  // namespace kelpyard::e2e
