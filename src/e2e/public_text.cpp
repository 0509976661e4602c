/*
 * Decides whether a text may go into the public pack and writes captures that pass. Each text goes
 * through general rules first, then through extra ones chosen by the start of its file name; the
 * first broken rule supplies the reason in the error. write_public_capture applies this to both
 * the plain text and the SVG made from it before writing either. The manifest check uses the same
 * entry point on files read back from disk, so a changed rule affects new captures and existing
 * packs alike.
 */
#include "e2e/public_text.h"

#include <array>
#include <utility>

#include "base/files.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "build_settings.h"
#include "e2e/predicates.h"
#include "e2e/capture.h"
#include "e2e/privacy.h"

namespace kelpyard::e2e {

namespace {

// The text must be written in lower case, because it is compared with a lowered copy; a capital
// letter would make the entry match nothing. The reason completes the sentence "public proof
// rejected <name>: ...".
struct Needle {
  std::string_view text;
  std::string_view reason;
};

// Looked for in the lowered text, in this order.
constexpr std::array<Needle, 13> kNeedles = {{
    {"[redacted unsafe artifact detail]", "contains a redaction marker"},
    {"kelpyard_e2e", "contains an internal E2E environment key"},
    {"authorization: bearer", "contains an authorization header"},
    {"access_token", "contains an access-token field"},
    {"refresh_token", "contains a refresh-token field"},
    {"api_key", "contains an API-key field"},
    {"set-cookie", "contains a cookie header"},
    {"response body", "contains a network response body"},
    {"\"game_id\"", "contains a game identifier field"},
    {"\"gameid\"", "contains a game identifier field"},
    {"game_id=", "contains a game identifier assignment"},
    {"game id:", "contains a game identifier"},
    {"fen:", "contains a raw FEN"},
}};

// The built-in table's players, lowered.
constexpr std::array<std::string_view, 10> kPokerPlayers = {"nora", "tara", "leo",  "dave", "cal",
                                                            "max",  "finn", "rina", "sam",  "shorty"};

// Tests ASCII only, independent of the locale. Bytes of multi-byte UTF-8 characters therefore
// count as word boundaries, such as a box-drawing border beside a name.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Keeps short names from matching inside ordinary words: "cal" is found in "call 6", but the
// following "l" rejects it. The search then resumes one byte later, so a separate "cal" further on
// is still found.
bool contains_whole_word(std::string_view text, std::string_view word) {
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    bool before_ok = at == 0 || !ascii_alnum(text[at - 1]);
    size_t after = at + word.size();
    bool after_ok = after >= text.size() || !ascii_alnum(text[after]);
    if (before_ok && after_ok) return true;
  }
  return false;
}

// Forbidden content is tested before required content, so a frame with both problems is reported
// for what it reveals. The trailing spaces in entries such as "level " and "rank " are part of the
// match.
std::optional<std::string> poker_review_violation(std::string_view lowered) {
  for (std::string_view name : kPokerPlayers)
    if (contains_whole_word(lowered, name))
      return fmt::format("contains forbidden poker player/profile name {}", debug_quote(name));
  static constexpr std::array<std::string_view, 15> kOrder = {
      "default_1_3_live", "1/3 live", "vpip",    "pfr",   "3bet",   "cbet",  "wtsd", "session hands",
      "accuracy",         "your progress", "villain tendencies", "streak ", "| xp ", "level ", "rank "};
  for (std::string_view needle : kOrder)
    if (strings::contains(lowered, needle))
      return fmt::format("contains forbidden poker profile, player, or history detail {}", debug_quote(needle));
  // One of the four grades is enough here; the poker flow itself insists on the optimal one.
  bool graded = strings::contains(lowered, "q:optimal") || strings::contains(lowered, "q:acceptable") ||
                strings::contains(lowered, "q:questionable") || strings::contains(lowered, "q:major mistake");
  if (!strings::contains(lowered, "training heuristic/reference") || !strings::contains(lowered, "selected:") ||
      !strings::contains(lowered, "expected:") || !graded)
    return std::string("does not show a decision grade, Selected/Expected, and Training heuristic/reference");
  return std::nullopt;
}

std::optional<std::string> chess_window_violation(std::string_view lowered) {
  // The string must outlive the array below, which holds only a view of it.
  const std::string host = lichess_service_host();
  const std::array<std::string_view, 4> needles = {"fake codex", "coding agent", "codex working", host};
  // An empty host has to be skipped, since an empty needle is contained in any text and would
  // reject every frame.
  for (std::string_view needle : needles)
    if (!needle.empty() && strings::contains(lowered, needle))
      return fmt::format("fullscreen offline chess frame contains forbidden source or live-service copy {}",
                         debug_quote(needle));
  if (!strings::contains(lowered, "chess tactics") || !strings::contains(lowered, "find mate in 1"))
    return std::string("fullscreen chess frame is not an offline Chess Tactics puzzle");
  return std::nullopt;
}

// Returns the first reason for refusal, or nothing if the text passes. The name prefixes end in a
// dot, so one rule covers both the .txt and the .svg of a stem. As required phrases are also
// looked for in the SVG, text_to_svg has to keep them in one piece.
std::optional<std::string> public_text_violation(std::string_view name, std::string_view text) {
  if (auto reason = artifact_text_privacy_violation(text, {})) return *reason;
  const std::string lowered = unicode::ascii_lower(text);
  for (const Needle& n : kNeedles)
    if (strings::contains(lowered, n.text)) return std::string(n.reason);
  if (contains_email_like_token(text)) return std::string("contains an email-like user identifier");
  if (name.starts_with("poker-interactive.")) return poker_review_violation(lowered);
  if (name.starts_with("chess-window.")) return chess_window_violation(lowered);
  if (name.starts_with("00-codex-working-recommendation.")) {
    // Compared with the original text, so capitals count here, unlike in the lowered checks above.
    if (!strings::contains(text, "Fake Codex READY") || !strings::contains(text, "Typing Sprint"))
      return std::string("hero frame is not the fixed fake-agent recommendation fixture");
  }
  return std::nullopt;
}

}  // namespace

// Reduces the configured base URL to a lower-case host by removing the scheme, user part, port and
// path: after the scheme, "User@Host:80/x" becomes "host". An "@" behind the first slash belongs
// to the path and is left alone.
std::string lichess_service_host() {
  std::string_view url = build::kLichessBaseUrl;
  if (size_t scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  if (size_t at = url.find('@'); at != std::string_view::npos && at < url.find('/')) url.remove_prefix(at + 1);
  url = url.substr(0, url.find_first_of("/:?#"));
  return unicode::ascii_lower(url);
}

Status assert_public_proof_text(std::string_view name, std::string_view text) {
  if (auto reason = public_text_violation(name, text)) return failf("public proof rejected {}: {}", name, *reason);
  return {};
}

Status write_public_capture(const std::filesystem::path& output_dir, std::string_view stem, std::string_view title,
                            std::string_view captured) {
  // Trailing white space is replaced by exactly one line feed, so a blank capture becomes "\n" and
  // not an empty file.
  const std::string text = std::string(strings::trim_white_space_end(captured)) + "\n";
  const std::string txt_name = fmt::format("{}.txt", stem);
  const std::string svg_name = fmt::format("{}.svg", stem);
  KY_TRY_VOID(assert_public_proof_text(txt_name, text));
  const std::string svg = text_to_svg(title, text);
  // Both forms are checked before the first write, so a refused SVG does not leave a .txt behind
  // without its partner.
  KY_TRY_VOID(assert_public_proof_text(svg_name, svg));
  KY_TRY_VOID(write_artifact(output_dir / txt_name, text));
  KY_TRY_VOID(write_artifact(output_dir / svg_name, svg));
  return {};
}

}  // namespace kelpyard::e2e
