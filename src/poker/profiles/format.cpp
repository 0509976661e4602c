// Profile ids, terminal-safe texts and the profile file decoder (the versioned
// envelope and the two older shapes).
#include <type_traits>
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>

#include "base/files.h"
#include "base/json.h"
#include "base/json_fields.h"
#include "base/unicode.h"
#include "poker/profiles/profiles.h"
#include "poker/table.h"

namespace kelpyard::poker_profiles {

using poker::PlayerArchetype;
using poker::PokerMode;

// ---------------------------------------------------------------------------
// Character classes.

namespace {

// Covers C0, DEL and C1. Tab and line breaks fall in here as well as in is_space_char, so code
// that tests both classes gets the result of whichever it asks first.
bool is_control_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The directional marks, the embeddings and overrides (202A to 202E) and the isolates (2066 to
// 2069). They are invisible but can reorder the text around them on a terminal.
bool is_bidi_char(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool is_space_char(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string id_rule_message() {
  return fmt::format("profile id must be at most {} ASCII bytes and match [a-z0-9][a-z0-9_-]*",
                     kProfileIdMaxBytes);
}

bool id_head(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

// The empty check comes first because text[0] and begin() + 1 need at least one byte. Any byte
// outside ASCII fails the ranges, so the byte limit is also a character limit. "a-" passes, while
// "-a" and "_a" fail at the head.
Result<ProfileId> ProfileId::create(std::string text) {
  bool ok = !text.empty() && text.size() <= kProfileIdMaxBytes && id_head(text[0]) &&
            std::all_of(text.begin() + 1, text.end(),
                        [](char c) { return id_head(c) || c == '_' || c == '-'; });
  if (!ok) return fail(id_rule_message());
  return ProfileId(std::move(text));
}

// Lowers ASCII letters, keeps digits and turns each run of other characters into one underscore,
// with none at either end. "Joe's $1/$3 Game!" becomes joe_s_1_3_game. Different names can meet in
// one id: "Al B" and "al-b" both give al_b.
Result<ProfileId> legacy_profile_id(std::string_view name) {
  std::string out;
  bool separated = false;
  for (char32_t c : unicode::decode(name)) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
      separated = false;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
      separated = false;
    } else if (!out.empty() && !separated) {
      out.push_back('_');
      separated = true;
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  // Nothing is shortened or made up: a name with no ASCII letter or digit arrives here empty, and
  // an overlong one arrives whole, so create refuses both.
  auto id = ProfileId::create(std::move(out));
  if (!id) return fail(std::move(id.error()).context("legacy profile name cannot form a canonical profile id"));
  return id;
}

namespace {
// The file name without its last extension, when it is UTF-8.
std::optional<std::string> file_stem_text(const fs::path& path) {
  if (!path.has_filename()) return std::nullopt;
  // A name such as ".json" has no extension by the rules of std::filesystem, so its stem is
  // ".json", which then fails the id rule.
  std::string stem = path.stem().string();
  if (stem.empty() || !unicode::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}
}  // namespace

// Derives an id from the file name alone, without opening the file. The reason for a refusal is
// dropped, so callers learn only that there is no id.
std::optional<ProfileId> candidate_profile_id(const fs::path& path) {
  auto stem = file_stem_text(path);
  if (!stem) return std::nullopt;
  auto id = ProfileId::create(*stem);
  if (!id) return std::nullopt;
  return *id;
}

Status validate_terminal_text(std::string_view value, std::string_view label, size_t maximum,
                              bool allow_empty) {
  if (value.empty()) {
    if (allow_empty) return {};
    return failf("{} cannot be empty", label);
  }
  std::u32string cps = unicode::decode(value);
  // The empty text has already returned, so front and back exist. This runs before the control
  // check, so a trailing newline is reported as whitespace and an inner one as a control
  // character.
  if (is_space_char(cps.front()) || is_space_char(cps.back()))
    return failf("{} cannot have leading or trailing whitespace", label);
  for (char32_t c : cps)
    if (is_control_char(c) || is_bidi_char(c))
      return failf("{} contains a forbidden control or bidi character", label);
  for (char32_t c : cps)
    if (c != U' ' && is_space_char(c)) return failf("{} contains unsupported whitespace", label);
  // Columns and graphemes are limited separately because they differ: 13 wide characters fill 26
  // columns and break a limit of 24, while zero-width characters fill none and are caught only by
  // the count.
  if (unicode::display_width(value) > maximum) return failf("{} exceeds {} terminal columns", label, maximum);
  if (unicode::grapheme_count(value) > maximum) return failf("{} exceeds {} graphemes", label, maximum);
  // Combining marks add scalars without adding columns or graphemes, so their number is capped
  // too: a limit of 24 allows 96 scalars. The first test keeps maximum * 4 from wrapping; for a
  // larger maximum the cap is skipped.
  if (maximum <= std::numeric_limits<size_t>::max() / 4 && cps.size() > maximum * 4)
    return failf("{} exceeds the scalar safety limit", label);
  return {};
}

// Swaps each forbidden or whitespace character for one space, so an error message stays on one
// line even when it quotes file content with line breaks.
std::string safe_error_text(std::string_view text) {
  std::string out;
  for (char32_t c : unicode::decode(unicode::sanitize_utf8(text))) {
    if (is_control_char(c) || is_bidi_char(c) || is_space_char(c))
      out.push_back(' ');
    else
      unicode::append_utf8(out, c);
  }
  return out;
}

std::string safe_error(const Error& error) { return safe_error_text(error.message()); }

// Uses a visible '?' where safe_error_text uses a space, so an odd character in a file name can be
// noticed. Different paths can give the same text, so the result is for messages and not for
// opening files.
std::string safe_path(const fs::path& path) {
  std::string out;
  for (char32_t c : unicode::decode(unicode::sanitize_utf8(path.native()))) {
    if (is_control_char(c) || is_bidi_char(c) || (c != U' ' && is_space_char(c)))
      out.push_back('?');
    else
      unicode::append_utf8(out, c);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Strict record reading: unknown keys refused, exact types, keys examined in
// byte order, then missing required keys in declaration order.

namespace {

using Field = json::Fields::Field;

// A field's reader: what `read` makes of the value goes into `slot`; with
// `null_is_absent`, a null leaves it empty instead.
template <typename T, typename Read>
std::function<Status(const json::Value&)> into(std::optional<T>& slot, Read read, bool null_is_absent = false) {
  // The reader keeps a reference to `slot`, so the optional must stay in place until the fields
  // have been read. A key that never comes leaves the slot empty, which is why callers dereference
  // required fields only and use value_or for the rest.
  return [&slot, read, null_is_absent](const json::Value& v) -> Status {
    if (null_is_absent && v.is_null()) {
      slot.reset();
      return {};
    }
    slot = KY_TRY(read(v));
    return {};
  };
}

// The plain value types. Plain functions, not std::function objects: a
// global std::function is built before main in every process.
Result<std::string> text(const json::Value& v) { return json::as_string(v); }
Result<double> f64(const json::Value& v) { return json::as_f64(v); }
template <typename T>
Result<T> whole(const json::Value& v) { return json::as_unsigned<T>(v); }
Result<ProfileId> profile_id(const json::Value& v) { return ProfileId::create(KY_TRY(json::as_string(v))); }

// The position of a name in `names` becomes the enum value, so the list must follow the order of
// the enumerators. The span does not own the names; they must outlive the returned reader.
template <typename E>
auto named(std::span<const std::string_view> names, std::string_view enum_name) {
  return [names, enum_name](const json::Value& v) -> Result<E> {
    return static_cast<E>(KY_TRY(json::as_enum(v, names, enum_name)));
  };
}

// A list whose items `item` reads.
template <typename Read>
auto list_of(Read item) {
  using T = typename std::invoke_result_t<Read, const json::Value&>::value_type;
  // The first item that fails ends the reading with its error; a partly filled list is never
  // handed back.
  return [item](const json::Value& v) -> Result<std::vector<T>> {
    std::vector<T> out;
    for (const auto& x : *KY_TRY(json::as_sequence(v))) out.push_back(KY_TRY(item(x)));
    return out;
  };
}

// The order of both arrays is tied to the enumerators they are cast to. kSourceNames is also
// indexed by the enum when a table is written, so a reordering would change both what is read and
// what is written.
constexpr std::array<std::string_view, 2> kKindNames{"table", "player"};
constexpr std::array<std::string_view, 2> kSourceNames{"catalog", "inline"};

Result<std::vector<PokerMode>> modes(const json::Value& v) {
  return list_of(named<PokerMode>(poker::enum_names(PokerMode{}), "PokerMode"))(v);
}

// values[i] belongs to tendency_fields()[i], and the same index is used when payloads are
// resolved, made explicit and written. A null counts as not given, so the archetype's number stays
// in force.
Result<TendenciesPayload> tendencies_payload(const json::Value& v) {
  auto f = KY_TRY(json::Fields::of(v, "TendenciesPayload", {}, false));
  TendenciesPayload t;
  std::vector<Field> fields;
  auto tf = poker::tendency_fields();
  for (size_t i = 0; i < tf.size(); ++i) fields.push_back({tf[i].name, false, into(t.values[i], f64, true)});
  KY_TRY_VOID(f.read_in_key_order(fields));
  return t;
}

// Reads the fields that current and older player records share; only the record name differs.
// `name` is required, so it can be dereferenced once the read succeeds. A missing archetype
// becomes loose_passive, which also decides the tendencies that resolve fills in.
Result<PlayerPayload> player_payload(const json::Value& v, std::string_view record) {
  auto f = KY_TRY(json::Fields::of(v, record, {}, false));
  std::optional<std::string> name, notes;
  std::optional<PlayerArchetype> archetype;
  std::optional<TendenciesPayload> tendencies;
  const Field fields[]{
      {"name", true, into(name, text)},
      {"archetype", false,
       into(archetype, named<PlayerArchetype>(poker::enum_names(PlayerArchetype{}), "PlayerArchetype"))},
      {"tendencies", false, into(tendencies, tendencies_payload)},
      {"notes", false, into(notes, text)},
  };
  KY_TRY_VOID(f.read_in_key_order(fields));
  PlayerPayload p;
  p.name = std::move(*name);
  p.archetype = archetype.value_or(PlayerArchetype::loose_passive);
  if (tendencies) p.tendencies = *tendencies;
  p.notes = notes.value_or("");
  return p;
}

// A field reader is called with the value alone, so these two fix the record name for
// player_payload.
Result<PlayerPayload> current_player(const json::Value& v) { return player_payload(v, "PlayerPayload"); }
Result<PlayerPayload> legacy_player(const json::Value& v) { return player_payload(v, "LegacyPlayerPayload"); }

Result<PlayerBinding> binding(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "internally tagged enum PlayerBinding"));
  auto f = KY_TRY(json::Fields::of(v, "PlayerBinding", {}, false));
  // The tag first: it decides which other fields belong.
  auto source = KY_TRY(named<PlayerBinding::Source>(kSourceNames, "PlayerBinding")(*KY_TRY(f.value("source"))));
  std::optional<ProfileId> id;
  std::optional<PlayerPayload> profile;
  // `source` is listed with a reader that does nothing so that the strict reading accepts the key.
  // `profile` is listed for inline bindings only: there it is required, and in a catalog binding
  // it is refused as unknown. So a binding read here has a profile exactly when it is inline.
  std::vector<Field> fields{{"source", true, [](const json::Value&) -> Status { return {}; }},  // read above
                            {"id", true, into(id, profile_id)}};
  if (source == PlayerBinding::Source::inline_profile)
    fields.push_back({"profile", true, into(profile, current_player)});
  KY_TRY_VOID(f.read_in_key_order(fields));
  return PlayerBinding{source, std::move(*id), std::move(profile)};
}

// What a table and a legacy table read alike: a legacy file may leave out
// (or null) the blinds and the modes. The two list players differently, so
// the caller gives the players field.
struct TableFields {
  std::optional<std::string> name, game, stakes;
  std::optional<uint8_t> max_players;
  std::optional<uint32_t> small_blind, big_blind, ante;
  std::optional<uint16_t> effective_stack_bb;
  std::optional<double> default_open_size_bb;
  std::optional<std::vector<PokerMode>> enabled_modes;

  // The readers point at this object's members, so it must not move or go away before the returned
  // fields are used. `legacy` makes the blinds and modes optional and also lets them be null; a
  // null `ante` gets no such treatment in either form.
  std::vector<Field> fields(bool legacy, Field players) {
    return {
        {"name", true, into(name, text)},
        {"game", true, into(game, text)},
        {"stakes", true, into(stakes, text)},
        {"max_players", true, into(max_players, whole<uint8_t>)},
        {"small_blind", !legacy, into(small_blind, whole<uint32_t>, legacy)},
        {"big_blind", !legacy, into(big_blind, whole<uint32_t>, legacy)},
        {"ante", false, into(ante, whole<uint32_t>)},
        {"effective_stack_bb", true, into(effective_stack_bb, whole<uint16_t>)},
        {"default_open_size_bb", true, into(default_open_size_bb, f64)},
        {"enabled_modes", !legacy, into(enabled_modes, modes, legacy)},
        std::move(players),
    };
  }
};

Result<TablePayload> table_payload(const json::Value& v) {
  auto f = KY_TRY(json::Fields::of(v, "TablePayload", {}, false));
  TableFields t;
  std::optional<std::vector<PlayerBinding>> players;
  KY_TRY_VOID(f.read_in_key_order(t.fields(false, {"players", true, into(players, list_of(binding))})));
  // The values follow the member order of TablePayload. The two blinds and the ante are neighbours
  // of the same type, so a swap would still compile. Everything dereferenced here is a required
  // field and is set after a successful read.
  return TablePayload{*t.name,       *t.game,      *t.stakes,
                      *t.max_players, *t.small_blind, *t.big_blind,
                      t.ante.value_or(0), *t.effective_stack_bb, *t.default_open_size_bb,
                      *t.enabled_modes, std::move(*players)};
}

// Reads the outer record for either kind of profile, with `payload` reading the inner one. `kind`
// and `schema_version` are read so that they count as known keys with the right types, then
// dropped, because decode_profile has already acted on them.
template <typename P, typename Read>
Result<std::pair<ProfileId, P>> envelope(const json::Value& v, std::string_view record, Read payload) {
  auto f = KY_TRY(json::Fields::of(v, record, {}, false));
  std::optional<ProfileKind> kind;
  std::optional<uint32_t> version;
  std::optional<ProfileId> id;
  std::optional<P> profile;
  const Field fields[]{
      {"kind", true, into(kind, named<ProfileKind>(kKindNames, "ProfileKind"))},
      {"schema_version", true, into(version, whole<uint32_t>)},
      {"id", true, into(id, profile_id)},
      {"profile", true, into(profile, payload)},
  };
  KY_TRY_VOID(f.read_in_key_order(fields));
  return std::pair<ProfileId, P>{std::move(*id), std::move(*profile)};
}

}  // namespace

// ---------------------------------------------------------------------------
// Checks and canonical forms.

Result<poker::PlayerProfile> PlayerPayload::resolve() const {
  KY_TRY_VOID(validate_terminal_text(name, "player name", 24, false));
  KY_TRY_VOID(validate_terminal_text(notes, "player notes", 96, true));
  poker::PlayerTendencies t = poker::archetype_tendencies(archetype);
  auto tf = poker::tendency_fields();
  // The test asks whether a value is present, not whether it is non-zero, so a given 0 replaces
  // the archetype's number.
  for (size_t i = 0; i < tf.size(); ++i)
    if (tendencies.values[i]) t.*tf[i].member = *tendencies.values[i];
  poker::PlayerProfile p{name, archetype, t, notes};
  // Runs on the merged profile, so values from the file are checked together with those from the
  // archetype.
  KY_TRY_VOID(p.validate());
  return p;
}

// Writes out every tendency, including those that came from the archetype. Resolving the result
// again gives the same numbers whatever the archetype's own values are.
PlayerPayload explicit_payload(const poker::PlayerProfile& player) {
  PlayerPayload p;
  p.name = player.name;
  p.archetype = player.archetype;
  auto tf = poker::tendency_fields();
  for (size_t i = 0; i < tf.size(); ++i) p.tendencies.values[i] = player.tendencies.*tf[i].member;
  p.notes = player.notes;
  return p;
}

Status validate_table_payload(const TablePayload& payload) {
  KY_TRY_VOID(validate_terminal_text(payload.name, "table name", 22, false));
  KY_TRY_VOID(validate_terminal_text(payload.stakes, "table stakes", 10, false));
  for (size_t i = 0; i < payload.players.size(); ++i) {
    const auto& b = payload.players[i];
    // Compares each id with the ones before it. Catalog and inline bindings share one set of ids,
    // so an inline player cannot reuse the id of a catalog player at the same table.
    for (size_t j = 0; j < i; ++j)
      if (payload.players[j].id == b.id) return fail("table player bindings contain a duplicate canonical id");
    // Resolved only for its checks; the result is dropped. A catalog binding has no payload to
    // check here.
    if (b.profile) KY_TRY_VOID(b.profile->resolve());
  }
  poker::PokerTableProfile trial{payload.name,
                                 payload.game,
                                 payload.stakes,
                                 payload.max_players,
                                 payload.small_blind,
                                 payload.big_blind,
                                 payload.ante,
                                 payload.effective_stack_bb,
                                 payload.default_open_size_bb,
                                 payload.enabled_modes,
                                 {}};
  // A catalog binding carries just an id, so there may be no player to put in. One built-in player
  // represents a non-empty list, and validate() therefore sees whether the table has players, not
  // who or how many they are.
  if (!payload.players.empty()) trial.players.push_back(poker::builtin_players().front());
  return trial.validate();
}

std::vector<PokerMode> default_enabled_modes() { return poker::default_enabled_modes(); }

// The reference points into `canonical`, so it holds only while this object lives and its profile
// is not replaced.
const ProfileId& DecodedProfile::id() const {
  return std::visit([](const auto& e) -> const ProfileId& { return e.id; }, canonical);
}

ProfileKind DecodedProfile::kind() const {
  return std::holds_alternative<TableEnvelope>(canonical) ? ProfileKind::table : ProfileKind::player;
}

namespace {

json::Ordered player_payload_json(const PlayerPayload& p) {
  json::Ordered o = json::Ordered::object();
  o["name"] = p.name;
  o["archetype"] = poker::to_json(p.archetype);
  json::Ordered t = json::Ordered::object();
  auto tf = poker::tendency_fields();
  for (size_t i = 0; i < tf.size(); ++i)
    if (p.tendencies.values[i]) t[std::string(tf[i].name)] = *p.tendencies.values[i];
  // `tendencies` is written even when it is empty, but empty notes are left out; player_payload
  // reads missing notes back as an empty text.
  o["tendencies"] = std::move(t);
  if (!p.notes.empty()) o["notes"] = p.notes;
  return o;
}

json::Ordered table_payload_json(const TablePayload& p) {
  json::Ordered o = json::Ordered::object();
  o["name"] = p.name;
  o["game"] = p.game;
  o["stakes"] = p.stakes;
  o["max_players"] = p.max_players;
  o["small_blind"] = p.small_blind;
  o["big_blind"] = p.big_blind;
  o["ante"] = p.ante;
  o["effective_stack_bb"] = p.effective_stack_bb;
  o["default_open_size_bb"] = p.default_open_size_bb;
  json::Ordered modes = json::Ordered::array();
  for (auto m : p.enabled_modes) modes.push_back(poker::to_json(m));
  o["enabled_modes"] = std::move(modes);
  json::Ordered players = json::Ordered::array();
  for (const auto& b : p.players) {
    json::Ordered x = json::Ordered::object();
    // Written with the same names that binding reads, and `profile` follows only when the binding
    // holds one, so the output fits the strict reader again.
    x["source"] = std::string(kSourceNames[static_cast<size_t>(b.source)]);
    x["id"] = b.id.str();
    if (b.profile) x["profile"] = player_payload_json(*b.profile);
    players.push_back(std::move(x));
  }
  o["players"] = std::move(players);
  return o;
}

}  // namespace

// The version written here must stay the one decode_profile accepts, or files written by this code
// could not be read back.
json::Ordered envelope_json(const CanonicalProfile& profile) {
  json::Ordered o = json::Ordered::object();
  if (const auto* t = std::get_if<TableEnvelope>(&profile)) {
    o["kind"] = "table";
    o["schema_version"] = 1;
    o["id"] = t->id.str();
    o["profile"] = table_payload_json(t->profile);
  } else {
    const auto& p = std::get<PlayerEnvelope>(profile);
    o["kind"] = "player";
    o["schema_version"] = 1;
    o["id"] = p.id.str();
    o["profile"] = player_payload_json(p.profile);
  }
  return o;
}

Result<std::string> DecodedProfile::canonical_json() const {
  return json::dump_pretty(envelope_json(canonical)) + "\n";
}

// ---------------------------------------------------------------------------
// Older shapes.

std::optional<std::pair<uint32_t, uint32_t>> parse_legacy_stakes_blinds(std::string_view stakes) {
  std::u32string cps = unicode::decode(stakes);
  size_t start = 0;
  while (start < cps.size() && is_space_char(cps[start])) ++start;
  size_t end = start;
  while (end < cps.size() && !is_space_char(cps[end])) ++end;
  if (start == end) return std::nullopt;
  std::u32string word = cps.substr(start, end - start);
  size_t slash = word.find(U'/');
  if (slash == std::u32string::npos) return std::nullopt;
  auto number = [](std::u32string_view s) -> std::optional<uint32_t> {
    if (!s.empty() && s.front() == U'+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char32_t c : s) {
      if (c < U'0' || c > U'9') return std::nullopt;
      n = n * 10 + (c - U'0');
      // Checked after each digit, so n is at most 4294967295 before the next step and n * 10 + 9
      // fits easily in 64 bits. Long digit strings stop here instead of wrapping.
      if (n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    }
    return static_cast<uint32_t>(n);
  };
  auto sb = number(std::u32string_view(word).substr(0, slash));
  auto bb = number(std::u32string_view(word).substr(slash + 1));
  if (!sb || !bb || *sb < 1 || *sb >= *bb) return std::nullopt;
  return std::pair{*sb, *bb};
}

Result<std::pair<ProfileId, PlayerPayload>> LegacyPlayerPayload::canonical() const {
  // Resolving comes first, so the name has passed the text rules before an id is made from it.
  auto player = KY_TRY(payload.resolve());
  auto id = KY_TRY(legacy_profile_id(player.name));
  return std::pair<ProfileId, PlayerPayload>{std::move(id), explicit_payload(player)};
}

Result<CanonicalProfile> decode_legacy(const json::Value& object, std::string_view path_text) {
  static constexpr std::array<std::string_view, 10> kTableKeys{
      "game", "stakes", "max_players", "small_blind", "big_blind", "ante", "effective_stack_bb",
      "default_open_size_bb", "enabled_modes", "players"};
  // One of these keys is enough to make the object a table. `name` is not among them because both
  // shapes have it.
  bool table_like = std::any_of(kTableKeys.begin(), kTableKeys.end(),
                                [&](std::string_view k) { return json::has(object, k); });
  bool has_name = json::has(object, "name");
  bool player_like = has_name && (json::has(object, "archetype") || json::has(object, "tendencies") ||
                                  json::has(object, "notes"));
  // {"name": "Al"} alone is taken as a player with default values, but a name beside an unknown
  // key matches neither shape and is refused at the end.
  bool lone_name = has_name && object.size() == 1;

  // Tables are tried first, so an object with both `stakes` and `notes` is read as a table and
  // then refused for the unknown key `notes`.
  if (table_like) {
    TableFields t;
    std::optional<std::vector<PlayerPayload>> players;
    // The inner function keeps an early return from KY_TRY within the reading, so the error can be
    // wrapped with the path below.
    Status read = [&]() -> Status {
      auto f = KY_TRY(json::Fields::of(object, "LegacyTablePayload", {}, false));
      return f.read_in_key_order(t.fields(true, {"players", false, into(players, list_of(legacy_player))}));
    }();
    if (!read) return failf("invalid legacy table profile {}: {}", path_text, safe_error(read.error()));
    auto id = KY_TRY(legacy_profile_id(*t.name));
    uint32_t sb = 0, bb = 0;
    // Explicit blinds win over the stakes text, and one without the other is refused even if the
    // stakes could supply it. With neither, stakes of "1/3" give 1 and 3. The test is for
    // presence, so an explicit 0 is kept and left to the table checks.
    if (t.small_blind && t.big_blind) {
      sb = *t.small_blind;
      bb = *t.big_blind;
    } else if (t.small_blind || t.big_blind) {
      return failf("legacy table profile {} must define both small_blind and big_blind", path_text);
    } else if (auto parsed = parse_legacy_stakes_blinds(*t.stakes)) {
      std::tie(sb, bb) = *parsed;
    } else {
      return failf("legacy table profile {} needs explicit blinds or a stakes prefix like 1/3", path_text);
    }
    std::vector<PlayerBinding> bindings;
    // A missing list means no players. Each player becomes an inline binding whose id comes from
    // the name, so "Al B" and "al-b" at one table both become al_b and the duplicate check refuses
    // the table.
    for (const auto& p : players.value_or(std::vector<PlayerPayload>{})) {
      auto [pid, payload] = KY_TRY(LegacyPlayerPayload{p}.canonical());
      bindings.push_back(PlayerBinding{PlayerBinding::Source::inline_profile, std::move(pid), std::move(payload)});
    }
    // Default modes replace only a missing or null list; an empty list from the file is kept as
    // given.
    TablePayload payload{*t.name,
                         *t.game,
                         *t.stakes,
                         *t.max_players,
                         sb,
                         bb,
                         t.ante.value_or(0),
                         *t.effective_stack_bb,
                         *t.default_open_size_bb,
                         t.enabled_modes ? *t.enabled_modes : default_enabled_modes(),
                         std::move(bindings)};
    KY_TRY_VOID(validate_table_payload(payload));
    return CanonicalProfile{TableEnvelope{std::move(id), std::move(payload)}};
  }
  if (player_like || lone_name) {
    auto read = legacy_player(object);
    if (!read) return failf("invalid legacy player profile {}: {}", path_text, safe_error(read.error()));
    auto [id, payload] = KY_TRY(LegacyPlayerPayload{*read}.canonical());
    return CanonicalProfile{PlayerEnvelope{std::move(id), std::move(payload)}};
  }
  return failf("poker profile {} is neither an unambiguous legacy table nor player profile", path_text);
}

// ---------------------------------------------------------------------------
// Decoding one file.

Result<DecodedProfile> decode_profile(const fs::path& path, bool require_filename_match, bool folder_entry) {
  // For messages only; the file is opened through the unchanged `path`.
  const std::string p = safe_path(path);
  auto bytes = folder_entry ? files::read_regular_file(path) : files::read_file(path);
  // A catalog entry keeps only this message, so it carries the reason.
  if (!bytes && folder_entry) return failf("failed to read poker profile {}: {}", p, safe_error_text(bytes.error().root()));
  if (!bytes) return fail(std::move(bytes.error()).context(fmt::format("failed to read poker profile {}", p)));
  if (!unicode::is_valid_utf8(*bytes))
    return fail(Error("stream did not contain valid UTF-8").context(fmt::format("failed to read poker profile {}", p)));
  auto parsed = json::parse(*bytes, json::ParseOptions{.reject_duplicate_keys = false});
  if (!parsed) return failf("failed to parse poker profile {}: {}", p, safe_error(parsed.error()));
  const json::Value& v = *parsed;
  if (!v.is_object()) return failf("poker profile {} must be a JSON object", p);

  bool has_kind = json::has(v, "kind"), has_version = json::has(v, "schema_version");
  // Both headers mean the versioned form and neither means an older shape. One alone is refused
  // here, before the object can be mistaken for a legacy profile.
  if (has_kind != has_version)
    return failf("poker profile {} must include both kind and schema_version when either header is present", p);

  // A profile must hold a valid id from the start. "x" meets the id rule, so the dereference
  // holds, and both branches below replace the value before `out` is returned.
  DecodedProfile out{CanonicalProfile{PlayerEnvelope{*ProfileId::create("x"), {}}}, SourceFormat::v1};
  if (has_kind) {
    const auto& kind = v["kind"];
    const auto& version = v["schema_version"];
    if (!kind.is_string()) return failf("poker profile {} kind must be table or player", p);
    if (!version.is_number_unsigned() && !json::is_big_integer(version))
      return failf("poker profile {} schema_version must be 1", p);
    // Splits two kinds of bad version: a text such as "1" has already failed as not being 1, while
    // 2 or an integer too big for 64 bits is named in the message. The || order keeps
    // get<uint64_t> from running on a big integer.
    if (!version.is_number_unsigned() || version.get<uint64_t>() != 1) {
      std::string n = version.is_number_unsigned() ? std::to_string(version.get<uint64_t>())
                                                   : json::dump_compact(version);
      return failf("poker profile {} uses unsupported schema_version {}; supported version is {}", p, n, 1);
    }
    const auto& k = kind.get_ref<const std::string&>();
    if (k == "table") {
      auto env = envelope<TablePayload>(v, "TableEnvelope", table_payload);
      if (!env) return failf("invalid table profile {}: {}", p, safe_error(env.error()));
      KY_TRY_VOID(validate_table_payload(env->second));
      out.canonical = TableEnvelope{std::move(env->first), std::move(env->second)};
    } else if (k == "player") {
      auto env = envelope<PlayerPayload>(v, "PlayerEnvelope", current_player);
      if (!env) return failf("invalid player profile {}: {}", p, safe_error(env.error()));
      KY_TRY_VOID(env->second.resolve());
      out.canonical = PlayerEnvelope{std::move(env->first), std::move(env->second)};
    } else {
      return failf("poker profile {} kind must be table or player", p);
    }
    if (require_filename_match) {
      // Compared with the exact stem, so Joe.json does not match the id joe. Legacy files skip
      // this check, since their id is derived from the name inside.
      auto stem = file_stem_text(path);
      if (!stem) return failf("poker profile {} must have a UTF-8 JSON filename", p);
      if (*stem != out.id().str()) return failf("poker profile {} filename must match its canonical id", p);
    }
  } else {
    out.canonical = KY_TRY(decode_legacy(v, p));
    out.source_format = SourceFormat::legacy;
  }

  // Every player payload in explicit form; catalog bindings stay as they are.
  if (auto* t = std::get_if<TableEnvelope>(&out.canonical)) {
    // Legacy payloads are already explicit and come out the same; in versioned ones the
    // archetype's numbers are filled in here. After this step equal players have equal payloads,
    // whichever form they were read from.
    for (auto& b : t->profile.players)
      if (b.profile) b.profile = explicit_payload(KY_TRY(b.profile->resolve()));
  } else {
    auto& pe = std::get<PlayerEnvelope>(out.canonical);
    pe.profile = explicit_payload(KY_TRY(pe.profile.resolve()));
  }
  return out;
}

}  // namespace kelpyard::poker_profiles
