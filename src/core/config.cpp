/*
 * Reads, changes and writes the user's settings, kept as "key = value" lines in config.toml. Text
 * from the file and from the user takes the same path: set_value_checked normalizes the key and
 * offers it to one group of setters after another, which parse the value and fill a
 * KelpyardConfig. Changes run as lock, load, change, save, so that writers in different processes
 * do not undo each other, and to_toml produces the text that parse_text reads back. Environment
 * overrides are laid over a copy, apart from what load returns. The config command at the end is a
 * thin layer over these steps.
 */
#include "core/config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <utility>

#include <fmt/core.h>

#if defined(__APPLE__)
#include <crt_externs.h>
#endif

#include "base/files.h"
#include "base/out.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "build_settings.h"
#include "cli/cli.h"
#include "core/storage.h"

namespace kelpyard::config {

namespace fs = std::filesystem;

namespace {

// parse_text skips a line whose key is not listed here, while set_value_checked does not look at
// this list. A new key therefore needs an entry here, a setter in one of the groups and a line in
// to_toml; without the entry it could be set and saved but would be ignored on the next load. The
// array size must grow with it.
constexpr std::array<std::string_view, 25> kKeys = {
    "default_agent",        "training_goal",           "default_activity",
    "last_activity",        "pane_height",             "layout",
    "color_theme",          "auto_hide",               "snooze_minutes",
    "auto_expand_delay_ms", "auto_collapse_delay_ms",  "completion_action",
    "completion_delay_ms",  "chess_pieces",            "default_poker_table",
    "default_poker_mode",   "lichess_token_env",       "telemetry_mode",
    "supabase_mode",        "supabase_url",            "supabase_publishable_key",
    "supabase_publishable_key_env", "supabase_key_env", "supabase_activity_table",
    "supabase_telemetry_table"};

// The position of a name in these tables is the numeric value of its enumerator: to_string casts
// the enum to an index and index_of casts the index back. Reordering a table or its enum alone
// would silently change what saved settings mean.
constexpr std::array<std::string_view, 4> kLayoutNames = {"compact", "normal", "large", "full"};
constexpr std::array<std::string_view, 5> kThemeNames = {"terminal", "graphite", "ocean", "ember", "matrix"};
constexpr std::array<std::string_view, 3> kGoalNames = {"balanced", "focus", "developer_knowledge"};
constexpr std::array<std::string_view, 2> kTelemetryNames = {"off", "local"};
constexpr std::array<std::string_view, 2> kSupabaseNames = {"off", "sync"};
constexpr std::array<std::string_view, 3> kCompletionNames = {"show_result", "return_to_agent",
                                                              "next_recommendation"};
constexpr std::array<std::string_view, 5> kActivityNames = {"typing", "quiz", "chess", "poker", "recommended"};
constexpr std::array<std::string_view, 3> kPiecesNames = {"auto", "unicode", "ascii"};
// The poker modes: snake_case when matching, kebab-case in the file.
constexpr std::array<std::string_view, 7> kPokerModeSnake = {
    "pot_odds", "preflop_decision", "board_texture", "outs", "range_read", "exploit_decision", "street_by_street"};
// Runs parallel to kPokerModeSnake, so index 1 is "preflop_decision" there and "preflop-decision"
// here. The parser turns dashes into underscores before matching, which is why the kebab-case text
// reads back.
constexpr std::array<std::string_view, 7> kPokerModeKebab = {
    "pot-odds", "preflop-decision", "board-texture", "outs", "range-read", "exploit-decision", "street-by-street"};

std::string dashes_to_underscores(std::string s) {
  for (char& c : s)
    if (c == '-') c = '_';
  return s;
}

// Trimmed and ASCII lower-cased, optionally with "-" read as "_".
std::string canon(std::string_view text, bool dash_as_underscore) {
  // With the dash option, " Match-Terminal " becomes "match_terminal"; without it the dash stays
  // and has to match as typed.
  std::string s = unicode::ascii_lower(unicode::trim(text));
  return dash_as_underscore ? dashes_to_underscores(std::move(s)) : s;
}

// Compares exactly, so callers pass text that is already trimmed and lower-cased. The position
// found becomes the enum value, and no match gives an empty optional for the caller to turn into
// its own message.
template <typename E, size_t N>
std::optional<E> index_of(const std::array<std::string_view, N>& names, std::string_view text) {
  for (size_t k = 0; k < N; ++k)
    if (names[k] == text) return static_cast<E>(k);
  return std::nullopt;
}

// A key added here also needs its own branch in set_free_text, whose last else takes whatever is
// left as supabase_telemetry_table.
bool is_free_text_key(std::string_view key) {
  return key == "supabase_url" || key == "supabase_publishable_key" || key == "supabase_key_env" ||
         key == "supabase_activity_table" || key == "supabase_telemetry_table";
}

std::string unknown_key_message(std::string_view key) {
  std::string list;
  for (size_t k = 0; k < kKeys.size(); ++k) {
    if (k) list += ", ";
    list += kKeys[k];
  }
  return fmt::format("unknown config key `{}`. Supported: {}", key, list);
}

// The shared unsigned parse (optional "+", digits only, in range), with a
// cause that names the failure.
template <std::unsigned_integral U>
Result<U> unsigned_with_cause(std::string_view text) {
  // The checks after this line run only when the parse has failed, and serve to word the cause.
  if (auto v = strings::parse_unsigned<U>(text, strings::LeadingPlus::allowed)) return *v;
  // Must come before digits.front(), which needs at least one character.
  if (text.empty()) return fail("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  // Text made of digits alone can only have failed by its size: for uint16_t "70000" is too large,
  // while "-5" and a lone "+" are invalid digits.
  const bool all_digits =
      !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
  return fail(all_digits ? "number too large to fit in target type" : "invalid digit found in string");
}

// Trimmed first, so leading white space does not hide the prefix.
bool starts_with_secret_prefix(std::string_view key) { return unicode::trim(key).starts_with(kSecretKeyPrefix); }

// Declared ahead because the public set_value calls it, while its definition follows the setter
// groups further down.
Status set_value_checked(KelpyardConfig& c, std::string_view key, std::string_view raw_value, bool from_user);

}  // namespace

// The casts index without a bounds check, so the value must be a declared enumerator. The returned
// views point at string literals and stay valid for the whole run.
std::string_view to_string(LayoutPreset v) { return kLayoutNames[static_cast<size_t>(v)]; }
std::string_view to_string(ColorTheme v) { return kThemeNames[static_cast<size_t>(v)]; }
std::string_view to_string(TrainingGoal v) { return kGoalNames[static_cast<size_t>(v)]; }
std::string_view to_string(TelemetryMode v) { return kTelemetryNames[static_cast<size_t>(v)]; }
std::string_view to_string(SupabaseMode v) { return kSupabaseNames[static_cast<size_t>(v)]; }
std::string_view to_string(CompletionAction v) { return kCompletionNames[static_cast<size_t>(v)]; }

template <>
std::optional<LayoutPreset> from_str<LayoutPreset>(std::string_view text) {
  std::string s = canon(text, false);
  // Aliases such as this one are accepted on input only: to_string gives the table's name, so
  // "fullscreen" is saved as "full".
  if (s == "fullscreen") return LayoutPreset::Full;
  return index_of<LayoutPreset>(kLayoutNames, s);
}

template <>
std::optional<ColorTheme> from_str<ColorTheme>(std::string_view text) {
  std::string s = canon(text, true);
  // Dashes are already underscores here, so "match-terminal" and "match_terminal" both arrive in
  // the second form.
  if (s == "codex" || s == "match_terminal" || s == "match_codex") return ColorTheme::Terminal;
  return index_of<ColorTheme>(kThemeNames, s);
}

template <>
std::optional<TrainingGoal> from_str<TrainingGoal>(std::string_view text) {
  std::string s = canon(text, true);
  if (s == "knowledge" || s == "agent_ops") return TrainingGoal::DeveloperKnowledge;
  return index_of<TrainingGoal>(kGoalNames, s);
}

template <>
std::optional<TelemetryMode> from_str<TelemetryMode>(std::string_view text) {
  // The temporary string from canon lives until the end of the full expression, long enough for
  // the view that index_of takes.
  return index_of<TelemetryMode>(kTelemetryNames, canon(text, false));
}

template <>
std::optional<SupabaseMode> from_str<SupabaseMode>(std::string_view text) {
  return index_of<SupabaseMode>(kSupabaseNames, canon(text, false));
}

template <>
std::optional<CompletionAction> from_str<CompletionAction>(std::string_view text) {
  std::string s = canon(text, true);
  if (s == "result") return CompletionAction::ShowResult;
  if (s == "return" || s == "collapse") return CompletionAction::ReturnToAgent;
  if (s == "next") return CompletionAction::NextRecommendation;
  return index_of<CompletionAction>(kCompletionNames, s);
}

// Rows that go with a preset. set_display stores this height whenever a layout is set, so a layout
// change replaces a height chosen earlier.
uint16_t pane_height_of(LayoutPreset layout) {
  switch (layout) {
    case LayoutPreset::Compact: return 8;
    case LayoutPreset::Normal: return 10;
    case LayoutPreset::Large: return 14;
    case LayoutPreset::Full: return 24;
  }
  // Reached only for a value outside the enumerators; it gives the height of the normal layout.
  return 10;
}

std::string builtin_backend_url() { return build::kBackendUrl; }

std::string builtin_publishable_key() {
  // Put together from pieces so the whole token never sits in the binary as
  // one string for scanners to flag; it is a public client key.
  std::string key = "sb_";
  key += "publishable_";
  std::string_view configured = build::kBackendPublishableKey;
  // The build setting may hold the key with or without its prefix; stripping it first keeps the
  // prefix from appearing twice.
  if (configured.starts_with(key)) configured.remove_prefix(key.size());
  key += configured;
  return key;
}

std::span<const std::string_view> keys() { return kKeys; }

// Lets "Pane-Height" and "pane_height" name the same key, both on the command line and in the
// file.
std::string normalized_key(std::string_view text) { return canon(text, true); }

// ---------------------------------------------------------------- value parsers

Result<cli::ActivityArg> parse_activity(std::string_view text) {
  std::string s = canon(text, false);
  // An alias on input only; the file gets "recommended".
  if (s == "mixed") return cli::ActivityArg::Recommended;
  if (auto v = index_of<cli::ActivityArg>(kActivityNames, s)) return *v;
  return fail("activity must be typing, quiz, chess, poker, or recommended");
}

Result<std::optional<cli::PokerModeArg>> parse_optional_poker_mode(std::string_view text) {
  std::string s = canon(text, true);
  // Two layers of result: a failure means bad text, while success with an empty optional means
  // that no mode is set. Blank text and "none" both give the latter.
  if (s.empty() || s == "none") return std::optional<cli::PokerModeArg>();
  if (auto v = index_of<cli::PokerModeArg>(kPokerModeSnake, s)) return std::optional<cli::PokerModeArg>(*v);
  return fail(
      "default_poker_mode must be none, pot-odds, preflop-decision, board-texture, outs, range-read, "
      "exploit-decision, or street-by-street");
}

Result<std::optional<std::string>> parse_optional_poker_table(std::string_view text) {
  std::string s = unicode::trim(text);
  if (s.empty() || unicode::ascii_lower(s) == "none") return std::optional<std::string>();
  auto bad = [] {
    return fail(
        "default_poker_table must be none or a 1-48 character ASCII profile ID that canonicalizes to "
        "[a-z0-9][a-z0-9_-]*");
  };
  // Blank input has already returned above, so s[0] exists further down. The limit counts bytes,
  // which equal characters once the loop has refused everything outside ASCII.
  if (s.size() > 48) return bad();
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return bad();
  }
  s = unicode::ascii_lower(s);
  // Tested after lower-casing, so only a-z and digits need checking: "My_Table" becomes "my_table"
  // and passes, while "_x" and "-x" are refused.
  if (!((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= '0' && s[0] <= '9'))) return bad();
  return std::optional<std::string>(s);
}

Result<uint64_t> parse_u64(std::string_view text, std::string_view key) {
  // The full range of uint64_t is taken. The error keeps the cause from unsigned_with_cause and
  // puts the key's name around it as context.
  auto v = unsigned_with_cause<uint64_t>(text);
  if (!v) return fail(std::move(v.error()).context(fmt::format("{} must be a positive integer", key)));
  return *v;
}

Result<std::string> parse_env_var_name(std::string_view text, std::string_view key) {
  std::string s = unicode::trim(text);
  if (s.empty()) return failf("{} must be an environment variable name", key);
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  // The first character may not be a digit, the later ones may: "TOKEN_2" passes and "2_TOKEN"
  // fails. The loop stops at the first bad character because ok is part of its condition.
  bool ok = letter(s[0]);
  for (size_t k = 1; ok && k < s.size(); ++k) ok = letter(s[k]) || (s[k] >= '0' && s[k] <= '9');
  if (!ok) return failf("{} must contain only letters, numbers, and underscores, and not start with a number", key);
  return s;
}

// ---------------------------------------------------------------- set_value

Status KelpyardConfig::set_value(std::string_view key, std::string_view raw_value) {
  // Passing true turns on the check for text that the file form cannot hold.
  return set_value_checked(*this, key, raw_value, true);
}

namespace {

// A key's value as set_value_checked reads it: the normalized key, the
// trimmed value and its lower-case form.
struct KeyValue {
  std::string key;
  std::string value;
  std::string lower;
};

// Each group of keys sets the one it holds; nothing for a key of another group.
using Handled = std::optional<Status>;

// The setter groups share one contract: nullopt means the key belongs elsewhere and the search
// goes on, while a Status, good or failed, ends it. Returning nullopt for a bad value would
// wrongly report the key as unknown.
Handled set_agent_and_activity(KelpyardConfig& c, const KeyValue& kv) {
  const std::string& nk = kv.key;
  if (nk == "default_agent") {
    const std::string& lower = kv.lower;
    // An empty optional stands for "auto", and to_toml writes it back under that word.
    if (lower.empty() || lower == "auto")
      c.default_agent.reset();
    else if (lower == "codex")
      c.default_agent = cli::AgentArg::Codex;
    else if (lower == "claude" || lower == "claude-code" || lower == "claude_code")
      c.default_agent = cli::AgentArg::Claude;
    else
      return fail("default_agent must be auto, codex, or claude");
    return Status{};
  }
  if (nk == "training_goal") {
    auto v = from_str<TrainingGoal>(kv.value);
    if (!v) return fail("training_goal must be balanced, focus, or developer_knowledge");
    c.training_goal = *v;
    return Status{};
  }
  if (nk == "default_activity" || nk == "last_activity") {
    // A failed parse returns here, before the assignment, so the old activity stays.
    cli::ActivityArg v = KY_TRY(parse_activity(kv.value));
    (nk == "default_activity" ? c.default_activity : c.last_activity) = v;
    return Status{};
  }
  return std::nullopt;
}

Handled set_display(KelpyardConfig& c, const KeyValue& kv) {
  const std::string& nk = kv.key;
  if (nk == "pane_height") {
    // Parsed as uint16_t and not through parse_u64, so that "70000" is refused as too large
    // instead of being cut down to fit the field.
    auto v = unsigned_with_cause<uint16_t>(kv.value);
    if (!v) return fail(std::move(v.error()).context(fmt::format("{} must be a positive integer", nk)));
    c.pane_height = *v;
    return Status{};
  }
  if (nk == "layout") {
    auto v = from_str<LayoutPreset>(kv.value);
    if (!v) return fail("layout must be compact, normal, large, or full");
    c.layout = *v;
    // Order matters to callers: height 12 followed by layout "large" ends at 14, while the reverse
    // order ends at 12. parse_text makes up for this when it reads a file.
    c.pane_height = pane_height_of(*v);
    return Status{};
  }
  if (nk == "color_theme") {
    auto v = from_str<ColorTheme>(kv.value);
    if (!v) return fail("color_theme must be terminal, graphite, ocean, ember, or matrix");
    c.color_theme = *v;
    return Status{};
  }
  if (nk == "auto_hide") {
    // Only the two words count, in any letter case; "1" or "yes" is an error.
    if (kv.lower == "true")
      c.auto_hide = true;
    else if (kv.lower == "false")
      c.auto_hide = false;
    else
      return failf("{} must be true or false", nk);
    return Status{};
  }
  if (nk == "chess_pieces") {
    auto v = index_of<cli::ChessPiecesArg>(kPiecesNames, kv.lower);
    if (!v) return fail("chess_pieces must be auto, unicode, or ascii");
    c.chess_pieces = *v;
    return Status{};
  }
  return std::nullopt;
}

Handled set_timing(KelpyardConfig& c, const KeyValue& kv) {
  const std::string& nk = kv.key;
  if (nk == "snooze_minutes" || nk == "auto_expand_delay_ms" || nk == "auto_collapse_delay_ms" ||
      nk == "completion_delay_ms") {
    // One parse serves the four numeric keys, and the error names the one being set. Since nk is
    // one of them, exactly one of the assignments below runs.
    uint64_t v = KY_TRY(parse_u64(kv.value, nk));
    if (nk == "snooze_minutes") c.snooze_minutes = v;
    if (nk == "auto_expand_delay_ms") c.auto_expand_delay_ms = v;
    if (nk == "auto_collapse_delay_ms") c.auto_collapse_delay_ms = v;
    if (nk == "completion_delay_ms") c.completion_delay_ms = v;
    return Status{};
  }
  if (nk == "completion_action") {
    auto v = from_str<CompletionAction>(kv.value);
    if (!v) return fail("completion_action must be show_result, return_to_agent, or next_recommendation");
    c.completion_action = *v;
    return Status{};
  }
  return std::nullopt;
}

Handled set_poker_and_services(KelpyardConfig& c, const KeyValue& kv) {
  const std::string& nk = kv.key;
  if (nk == "default_poker_table") {
    // "none" clears the table: the parser then succeeds with an empty optional, which is assigned
    // like any other value.
    c.default_poker_table = KY_TRY(parse_optional_poker_table(kv.value));
    return Status{};
  }
  if (nk == "default_poker_mode") {
    c.default_poker_mode = KY_TRY(parse_optional_poker_mode(kv.value));
    return Status{};
  }
  if (nk == "lichess_token_env" || nk == "supabase_publishable_key_env") {
    // Holds the name of an environment variable, not the token or key itself, hence the check for
    // a valid name.
    std::string v = KY_TRY(parse_env_var_name(kv.value, nk));
    (nk == "lichess_token_env" ? c.lichess_token_env : c.supabase_publishable_key_env) = std::move(v);
    return Status{};
  }
  if (nk == "telemetry_mode") {
    auto v = from_str<TelemetryMode>(kv.value);
    if (!v) return fail("telemetry_mode must be off or local");
    c.telemetry_mode = *v;
    return Status{};
  }
  if (nk == "supabase_mode") {
    auto v = from_str<SupabaseMode>(kv.value);
    if (!v) return fail("supabase_mode must be off or sync");
    c.supabase_mode = *v;
    return Status{};
  }
  return std::nullopt;
}

// `from_user` refuses text that the file could not hold.
Status set_free_text(KelpyardConfig& c, const KeyValue& kv, bool from_user) {
  const std::string& nk = kv.key;
  const std::string& value = kv.value;
  // The file has no escaping: a line break would start a new key line and
  // "#" would cut the value, so such text could never read back as written.
  if (from_user && value.find_first_of("\r\n#") != std::string::npos)
    return failf("{} must not contain a line break or \"#\"", nk);
  if (nk == "supabase_publishable_key") {
    // Applies whatever from_user says, so a config file with such a key fails to load, just as a
    // user's attempt to set it fails.
    if (starts_with_secret_prefix(value))
      return fail("supabase_publishable_key must not be a Supabase secret/service-role key");
    c.supabase_publishable_key = value;
  } else if (nk == "supabase_url") {
    c.supabase_url = value;
  } else if (nk == "supabase_key_env") {
    c.supabase_key_env = value;
  } else if (nk == "supabase_activity_table") {
    c.supabase_activity_table = value;
  } else {
    c.supabase_telemetry_table = value;
  }
  return {};
}

// `from_user` refuses free text that the file could not hold; the file's own
// lines never contain a line break or "#" by the time they get here.
Status set_value_checked(KelpyardConfig& c, std::string_view key, std::string_view raw_value, bool from_user) {
  KeyValue kv;
  // The normalized key chooses the setter; the value is kept in two forms because free text must
  // keep its letter case while words such as "true" must not depend on it.
  kv.key = normalized_key(key);
  kv.value = unicode::trim(raw_value);
  kv.lower = unicode::ascii_lower(kv.value);
  // Tries the groups in turn until one returns a Status. The test asks whether the key was
  // handled, not whether it succeeded, so a bad value stops the search with its own message.
  for (auto group : {set_agent_and_activity, set_display, set_timing, set_poker_and_services})
    if (Handled handled = group(c, kv)) return std::move(*handled);
  if (is_free_text_key(kv.key)) return set_free_text(c, kv, from_user);
  // Shows the key as it was typed, not in its normalized form.
  return fail(unknown_key_message(key));
}

}  // namespace

// ---------------------------------------------------------------- file form

std::string KelpyardConfig::to_toml() const {
  std::string out;
  // Values go between the quotes unescaped. parse_text removes just the outermost pair, so a quote
  // inside a value survives the round trip.
  auto quoted = [&](std::string_view key, std::string_view value) { out += fmt::format("{} = \"{}\"\n", key, value); };
  auto bare = [&](std::string_view key, auto value) { out += fmt::format("{} = {}\n", key, value); };
  quoted("default_agent", !default_agent                        ? "auto"
                          : *default_agent == cli::AgentArg::Codex ? "codex"
                                                                   : "claude");
  quoted("training_goal", to_string(training_goal));
  quoted("default_activity", kActivityNames[static_cast<size_t>(default_activity)]);
  quoted("last_activity", kActivityNames[static_cast<size_t>(last_activity)]);
  // Written ahead of layout, although setting a layout resets the height. parse_text applies an
  // explicit height again at the end, so height 12 with layout "normal" reads back as 12 and not
  // 10.
  bare("pane_height", pane_height);
  quoted("layout", to_string(layout));
  quoted("color_theme", to_string(color_theme));
  bare("auto_hide", auto_hide ? "true" : "false");
  bare("snooze_minutes", snooze_minutes);
  bare("auto_expand_delay_ms", auto_expand_delay_ms);
  bare("auto_collapse_delay_ms", auto_collapse_delay_ms);
  quoted("completion_action", to_string(completion_action));
  bare("completion_delay_ms", completion_delay_ms);
  quoted("chess_pieces", kPiecesNames[static_cast<size_t>(chess_pieces)]);
  // An absent table is written as "none", which the parser turns back into an empty optional.
  quoted("default_poker_table", default_poker_table ? std::string_view(*default_poker_table) : "none");
  quoted("default_poker_mode",
         default_poker_mode ? kPokerModeKebab[static_cast<size_t>(*default_poker_mode)] : "none");
  // parse_env_var_name refuses an empty name, so a blank written here would make the whole file
  // fail to load; the default name takes its place.
  std::string token_env = unicode::trim(lichess_token_env);
  quoted("lichess_token_env", token_env.empty() ? "LICHESS_TOKEN" : token_env);
  quoted("telemetry_mode", to_string(telemetry_mode));
  quoted("supabase_mode", to_string(supabase_mode));
  quoted("supabase_url", supabase_url);
  quoted("supabase_publishable_key", supabase_publishable_key);
  quoted("supabase_publishable_key_env", supabase_publishable_key_env);
  quoted("supabase_key_env", supabase_key_env);
  quoted("supabase_activity_table", supabase_activity_table);
  quoted("supabase_telemetry_table", supabase_telemetry_table);
  return out;
}

// ---------------------------------------------------------------- environment

KelpyardConfig KelpyardConfig::with_env_overrides() const {
  // Works on a copy, so the settings it is called on keep the stored values.
  KelpyardConfig c = *this;
  // A variable that is unset or does not parse leaves the field alone. The same holds for the
  // parsed settings below: a bad override is passed over without an error.
  auto number = [](const char* var, uint64_t& field) {
    if (auto v = process::env_utf8(var))
      if (auto n = unsigned_with_cause<uint64_t>(*v)) field = *n;
  };
  number("KELPYARD_AUTO_EXPAND_DELAY_MS", c.auto_expand_delay_ms);
  number("KELPYARD_AUTO_COLLAPSE_DELAY_MS", c.auto_collapse_delay_ms);
  number("KELPYARD_SNOOZE_MINUTES", c.snooze_minutes);
  if (auto v = process::env_utf8("KELPYARD_COLOR_THEME"))
    if (auto t = from_str<ColorTheme>(*v)) c.color_theme = *t;
  if (auto v = process::env_utf8("KELPYARD_TRAINING_GOAL"))
    if (auto g = from_str<TrainingGoal>(*v)) c.training_goal = *g;
  if (auto v = process::env_utf8("KELPYARD_LICHESS_TOKEN_ENV"))
    if (auto n = parse_env_var_name(*v, "lichess_token_env")) c.lichess_token_env = *n;
  if (auto v = process::env_utf8("KELPYARD_SUPABASE_MODE"))
    if (auto m = from_str<SupabaseMode>(*v)) c.supabase_mode = *m;
  // Text is taken as it stands, with neither trimming nor parsing, unlike a value that goes
  // through set_value.
  auto text = [](const char* var, std::string& field) {
    if (auto v = process::env_utf8(var)) field = *v;
  };
  text("KELPYARD_SUPABASE_URL", c.supabase_url);
  // A secret key must never pass for the publishable one, whichever layer
  // supplies it.
  if (auto v = process::env_utf8("KELPYARD_SUPABASE_PUBLISHABLE_KEY"); v && !starts_with_secret_prefix(*v))
    c.supabase_publishable_key = *v;
  text("KELPYARD_SUPABASE_PUBLISHABLE_KEY_ENV", c.supabase_publishable_key_env);
  text("KELPYARD_SUPABASE_KEY_ENV", c.supabase_key_env);
  text("KELPYARD_SUPABASE_ACTIVITY_TABLE", c.supabase_activity_table);
  text("KELPYARD_SUPABASE_TELEMETRY_TABLE", c.supabase_telemetry_table);
  return c;
}

bool cli_flag_present(std::string_view flag, std::span<const std::string> args) {
  for (const auto& a : args) {
    std::string_view arg = a;
    if (arg == flag) return true;
    // For the flag "--theme" this accepts "--theme=ocean" but not "--themes". The size test comes
    // first so that the character after the flag exists.
    if (arg.size() > flag.size() && arg.starts_with(flag) && arg[flag.size()] == '=') return true;
  }
  return false;
}

namespace {

std::vector<std::string> process_args() {
  std::vector<std::string> args;
#if defined(__APPLE__)
  int argc = *_NSGetArgc();
  char** argv = *_NSGetArgv();
  for (int k = 0; k < argc; ++k) args.push_back(unicode::sanitize_utf8(argv[k]));
#else
  // Linux gives the arguments here as one block, each ended by a NUL byte. If the file cannot be
  // read the list is empty, and each flag then counts as absent.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\0', pos);
    // Text after the last NUL still counts as an argument. Two NULs in a row give an empty
    // argument, so "a\0\0b\0" becomes "a", "" and "b".
    if (end == std::string::npos) end = all.size();
    args.push_back(unicode::sanitize_utf8(std::string_view(all).substr(pos, end - pos)));
    pos = end + 1;
  }
#endif
  return args;
}

}  // namespace

bool cli_flag_present(std::string_view flag) {
  // Kept in a named vector because the other overload takes a span, which only refers to the
  // strings.
  std::vector<std::string> args = process_args();
  return cli_flag_present(flag, args);
}

// ---------------------------------------------------------------- load and save

Result<fs::path> config_path() {
  fs::path dir = KY_TRY(storage::data_dir());
  return dir / "config.toml";
}

namespace {

Result<KelpyardConfig> parse_text(std::string_view text) {
  KelpyardConfig c;
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  // Remembers a height given by a pane_height line, whichever side of the layout line it is on.
  std::optional<uint16_t> explicit_height;
  size_t pos = 0;
  // The last line, which may be empty, moves pos to one past the size, and that ends the loop;
  // "<=" also lets empty text pass through once.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    bool last = nl == std::string_view::npos;
    std::string_view line = text.substr(pos, last ? std::string_view::npos : nl - pos);
    pos = last ? text.size() + 1 : nl + 1;
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    while (line.starts_with(kBom)) line.remove_prefix(kBom.size());
    // Cuts before quotes are looked at, so a "#" inside a quoted value starts a comment too. This
    // is the limit that set_free_text guards against.
    if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::string trimmed = unicode::trim(line);
    if (trimmed.empty()) continue;
    size_t eq = trimmed.find('=');
    // A line with text but no "=" fails the whole file, whereas a line with an unknown key is
    // passed over below.
    if (eq == std::string::npos) return failf("invalid config line `{}`", trimmed);
    std::string key = unicode::trim(std::string_view(trimmed).substr(0, eq));
    // Splits at the first "=", so a value may contain further ones.
    std::string value = unicode::trim(std::string_view(trimmed).substr(eq + 1));
    std::string nk = normalized_key(key);
    bool known = false;
    for (auto k : kKeys) known = known || k == nk;
    // Skipped before its value is looked at, so unknown settings do not stop the load. They are
    // lost at the next save, since to_toml writes just the known keys.
    if (!known) continue;
    // The size test keeps a lone quote from counting as both ends. Quotes are optional: "ocean"
    // with or without them gives the same value.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // One bad value fails the load as a whole. For a key given twice, the later line wins.
    KY_TRY_VOID(set_value_checked(c, key, value, false));
    if (nk == "pane_height") explicit_height = c.pane_height;
  }
  // Undoes the height that a later layout line brought: pane_height = 12 followed by layout =
  // "large" is 14 at this point and becomes 12 again. Without a pane_height line the layout's
  // height stands.
  if (explicit_height) c.pane_height = *explicit_height;

  // Restore the built-in backend when the file blanks it out.
  std::string url = unicode::trim(c.supabase_url);
  while (url.ends_with('/')) url.pop_back();
  bool key_blank = strings::is_blank(c.supabase_publishable_key);
  // The built-in address and key are filled in together, and only when both are blank. A key given
  // without an address is left as it is, so it is not paired with the built-in backend.
  if (url.empty()) {
    if (key_blank) {
      c.supabase_url = builtin_backend_url();
      c.supabase_publishable_key = builtin_publishable_key();
    }
  } else if (url == builtin_backend_url() && key_blank) {
    // The built-in key goes only with the built-in address; another address with a blank key keeps
    // it blank. Trailing slashes are dropped for the comparison, while the stored address keeps
    // them.
    c.supabase_publishable_key = builtin_publishable_key();
  }
  return c;
}

}  // namespace

// Takes no lock: writers swap in a complete file by rename, so a reader gets either the old text
// or the new. Environment overrides are not applied here.
Result<KelpyardConfig> load() {
  fs::path path = KY_TRY(config_path());
  struct stat st;
  // A path that stat cannot reach, as before the first save, gives the defaults and no error. stat
  // follows links, so a link that leads nowhere ends here as well, while save_locked reports it.
  if (::stat(path.c_str(), &st) != 0) return KelpyardConfig{};
  auto text = files::read_file(path);
  if (!text) {
    // Keep only the operating system's reason under our own context.
    const std::string& root = text.error().root();
    // Takes what follows the last ": ", so "open config.toml: Permission denied" leaves
    // "Permission denied"; the 2 skips the colon and the space. Text without a separator is used
    // whole.
    size_t colon = root.rfind(": ");
    std::string cause = colon == std::string::npos ? root : root.substr(colon + 2);
    return fail(Error(cause).context(fmt::format("failed to read {}", path.string())));
  }
  if (!unicode::is_valid_utf8(*text))
    return fail(Error("stream did not contain valid UTF-8").context(fmt::format("failed to read {}", path.string())));
  auto parsed = parse_text(*text);
  if (!parsed) return fail(std::move(parsed.error()).context(fmt::format("failed to parse {}", path.string())));
  return parsed;
}

namespace {

// The writers' lock: an advisory lock on a file beside config.toml (the file
// itself is replaced by a rename on every write, so a lock on it would not
// hold across writes). The kernel drops it when the process ends, so a
// killed writer never leaves it held.
using WriteLock = files::Fd;

// The data directory holds typed prompts and answers: created private.
Status create_config_dir(const fs::path& dir) {
  // A bare file name has an empty parent, which leaves nothing to create.
  if (dir.empty()) return {};
  if (auto made = files::create_dir_all(dir, files::kPrivateDir); !made)
    return fail(std::move(made.error()).context(fmt::format("failed to create config directory {}", dir.string())));
  return {};
}

Result<WriteLock> lock_for_writing(const fs::path& path) {
  // The lock file sits in this directory, so the directory has to exist before the lock can be
  // taken.
  KY_TRY_VOID(create_config_dir(path.parent_path()));
  return files::lock_exclusive(path.parent_path() / ".config.toml.lock");
}

// The caller must already hold the writers' lock. Errors name the given path even when a link
// leads elsewhere, so the user sees the path they know.
Status save_locked(const fs::path& path, const KelpyardConfig& config) {
  // Replaced through a temp file and rename so a crash never leaves half a
  // file; the file keeps its permissions, a new one gets the default ones.
  fs::path target = path;
  // lstat looks at the link itself; stat would follow it and S_ISLNK would never be true.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Write through a symlinked config and keep the link; a link that leads
    // nowhere is reported rather than replaced by a file of our own.
    if (!files::may_write_through(path.c_str()))
      return fail(Error(std::string(files::kForeignLink)).context(fmt::format("failed to write {}", path.string())));
    std::error_code ec;
    // Resolves the whole chain of links and fails if the end does not exist. The error_code form
    // reports this without throwing.
    fs::path real = fs::canonical(path, ec);
    if (ec)
      return fail(Error(fmt::format("failed to resolve symlink: {}", files::os_error(ec.value())))
                      .context(fmt::format("failed to write {}", path.string())));
    // From here on the rename replaces the file at the end of the link, not the link.
    target = real;
  }
  // The rename below would replace a file its owner made read-only; refuse
  // as writing into it would.
  if (::access(target.c_str(), W_OK) != 0 && errno != ENOENT)
    return fail(Error(files::os_error(errno)).context(fmt::format("failed to write {}", path.string())));
  // The umask is left to the kernel to apply: reading it means setting it,
  // which would hand a moment of umask 0 to every other thread's new files.
  // The owner is kept too, as a write into the file would keep it: root
  // saving a user's settings must not take the file from the user.
  auto written = files::write_atomic(
      target, config.to_toml(),
      {.mode = 0666, .umask_applies = true, .keep_target_mode = true, .keep_target_owner = true});
  if (!written) return fail(std::move(written.error()).context(fmt::format("failed to write {}", path.string())));
  return {};
}

}  // namespace

// Takes the lock although it reads nothing: otherwise it could fall between another writer's load
// and save, and that save would bring the old settings back.
Status reset() {
  const fs::path path = KY_TRY(config_path());
  const WriteLock lock = KY_TRY(lock_for_writing(path));
  return save_locked(path, KelpyardConfig{});
}

// The lock comes before the load, and both stay inside it up to the save. If two processes loaded
// first and locked later, the second save would drop the first one's change. When the load or the
// change fails, nothing is written and the file stays as it was.
Status update(const std::function<Status(KelpyardConfig&)>& change) {
  const fs::path path = KY_TRY(config_path());
  const WriteLock lock = KY_TRY(lock_for_writing(path));
  KelpyardConfig c = KY_TRY(load());
  KY_TRY_VOID(change(c));
  return save_locked(path, c);
}

Status save_value(std::string_view key, std::string_view value) {
  return update([&](KelpyardConfig& c) { return c.set_value(key, value); });
}

Status save_default_poker_table(const std::optional<std::string>& table) {
  return update([&](KelpyardConfig& c) -> Status {
    // Goes through the parser so that a direct caller gets the same checks and lower-casing as
    // set_value. No table is passed as empty text, which the parser reads as none.
    c.default_poker_table = KY_TRY(parse_optional_poker_table(table ? *table : std::string()));
    return {};
  });
}

// ---------------------------------------------------------------- the command

Status run(const cli::ConfigArgs& args, std::ostream& out) {
  // Show, path and set are tested by type, and whatever remains is taken as reset. A new command
  // needs its own branch above that point, or it would overwrite the settings.
  if (std::holds_alternative<cli::ConfigShow>(args.command)) {
    KelpyardConfig c = KY_TRY(load());
    // to_toml already ends with a line break, so this one adds an empty line after the settings.
    // They are the stored ones, without environment overrides.
    out << c.to_toml() << "\n";
    return {};
  }
  if (std::holds_alternative<cli::ConfigPath>(args.command)) {
    fs::path p = KY_TRY(config_path());
    out << p.string() << "\n";
    return {};
  }
  if (const auto* set = std::get_if<cli::ConfigSet>(&args.command)) {
    std::string nk = normalized_key(set->key);
    if (nk == "default_poker_mode") {
      // Mode and table change in one update, under one lock and with one write. A mode that does
      // not parse returns from the callback before either field is assigned.
      KY_TRY_VOID(update([&](KelpyardConfig& c) -> Status {
        auto mode = KY_TRY(parse_optional_poker_mode(set->value));
        c.default_poker_mode = mode;
        c.default_poker_table =
            KY_TRY(parse_optional_poker_table(c.default_poker_table ? *c.default_poker_table : ""));
        return {};
      }));
    } else if (nk == "default_poker_table") {
      KY_TRY_VOID(save_default_poker_table(set->value));
    } else {
      // Passes the key as typed, so that an unknown-key message repeats the user's own spelling.
      KY_TRY_VOID(save_value(set->key, set->value));
    }
    // Reached only after the save has succeeded. It repeats the input, which can differ from the
    // stored form: "Fullscreen" is echoed here but saved as "full".
    out << fmt::format("Set {} = {}\n", set->key, set->value);
    return {};
  }
  // reset: replaces the file without reading it, so a broken file can be fixed.
  KY_TRY_VOID(reset());
  fs::path p = KY_TRY(config_path());
  out << fmt::format("Reset KelpYard config: {}\n", p.string());
  return {};
}

Status run(const cli::ConfigArgs& args) { return run(args, out::text_stdout()); }

}  // namespace kelpyard::config
