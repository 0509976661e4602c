// The profile catalog: loading a directory into entries and diagnostics
// (never failing on a bad file), duplicate detection, table resolution and
// validation.
#include <fmt/core.h>

#include <map>
#include <system_error>

#include "base/files.h"
#include "base/json.h"
#include "base/unicode.h"
#include "poker/profiles/profiles.h"
#include "poker/table.h"

namespace kelpyard::poker_profiles {

// Total over any value: one outside the three enumerators falls past the switch and reads as
// "invalid" instead of leaving the function without a return value.
std::string_view status_label(ProfileStatus status) {
  switch (status) {
    case ProfileStatus::ready: return "ready";
    case ProfileStatus::legacy: return "legacy";
    case ProfileStatus::invalid: return "invalid";
  }
  return "invalid";
}

namespace {

// Passes on only the numeric code of ec, so its error category is dropped before the text is
// built.
std::string os_text(const std::error_code& ec) { return safe_error_text(files::os_error(ec.value())); }

// Sets the status of an entry that decoded and resolved. Only v1 gives ready; every other source
// format counts as legacy, which is still usable.
ProfileStatus status_of(SourceFormat f) {
  return f == SourceFormat::v1 ? ProfileStatus::ready : ProfileStatus::legacy;
}

// Groups of two or more entry indices sharing a key, in ascending key order.
std::vector<std::vector<size_t>> duplicate_groups(const std::vector<std::pair<std::string, size_t>>& keyed) {
  std::map<std::string, std::vector<size_t>> by_key;
  // Indices are appended in input order, so inside a group the entries keep the order in which
  // they were loaded.
  for (const auto& [key, index] : keyed) by_key[key].push_back(index);
  std::vector<std::vector<size_t>> out;
  for (auto& [key, indices] : by_key)
    if (indices.size() >= 2) out.push_back(std::move(indices));
  return out;
}

// Key for spotting legacy files whose different names normalize to the same profile id. A path
// without a filename, a stem that is not valid UTF-8 or one that yields no id gives nullopt, and
// that file then takes no part in the collision check.
std::optional<std::string> legacy_stem_key(const fs::path& path) {
  if (!path.has_filename()) return std::nullopt;
  std::string stem = path.stem().string();
  if (!unicode::is_valid_utf8(stem)) return std::nullopt;
  auto id = legacy_profile_id(stem);
  if (!id) return std::nullopt;
  return id->str();
}

// The three duplicate checks shared by players and tables, applied in order.
template <typename Entry, typename NameOf, typename Drop>
void invalidate_duplicates(std::vector<Entry>& entries, size_t first,
                           const std::vector<std::optional<SourceFormat>>& formats, NameOf name_of, Drop drop,
                           std::string_view id_message, std::string_view name_message,
                           std::vector<ProfileDiagnostic>& diagnostics) {
  // Entries before `first` are left out of all three checks. `formats` runs parallel to the
  // entries from `first` on, so entry i has its format at i - first: with first = 1, entry 3 reads
  // formats[2]. Callers must therefore push exactly one format per entry added.
  std::vector<std::pair<std::string, size_t>> by_id, by_name, by_stem;
  for (size_t i = first; i < entries.size(); ++i) {
    const auto& e = entries[i];
    // An entry that already failed still competes by id when it has one, whereas name_of gives no
    // name once the payload is absent, so the placeholder names of failed entries never collide.
    if (e.id) by_id.emplace_back(e.id->str(), i);
    if (auto name = name_of(e)) by_name.emplace_back(unicode::ascii_lower(*name), i);
    if (formats[i - first] == SourceFormat::legacy)
      if (auto key = legacy_stem_key(e.path)) by_stem.emplace_back(*key, i);
  }
  // All groups are built before any is applied, because apply drops the payload that name_of
  // reads. Two entries sharing both id and name are thus marked for both reasons.
  auto id_groups = duplicate_groups(by_id);
  auto name_groups = duplicate_groups(by_name);
  auto stem_groups = duplicate_groups(by_stem);
  auto apply = [&](const std::vector<std::vector<size_t>>& groups, std::string_view message) {
    for (const auto& group : groups)
      for (size_t i : group) {
        // Every member of a group is invalidated, not just the later ones, so load order never
        // picks a winner. The entry itself stays, with its id and path, and only its payload is
        // dropped.
        auto& e = entries[i];
        diagnostics.push_back({e.path, std::string(message)});
        e.status = ProfileStatus::invalid;
        append_diagnostic(e.error, message);
        drop(e);
      }
  };
  apply(id_groups, id_message);
  apply(name_groups, name_message);
  apply(stem_groups, "normalized legacy filename collision");
}

// Keeps an unreadable file visible as an entry under the id candidate_profile_id derives from its
// path, with no table attached.
void push_table_invalid(PokerCatalog& catalog, const fs::path& path, std::string message) {
  catalog.tables.push_back(
      {"Invalid table", path, candidate_profile_id(path), ProfileStatus::invalid, std::nullopt, std::move(message)});
}

// The candidate id matters here: when it is set, a table binding to that id finds this entry and
// reports the player's own error instead of a missing id.
void push_player_invalid(PokerCatalog& catalog, const fs::path& path, std::string message) {
  catalog.players.push_back(
      {"Invalid player", path, candidate_profile_id(path), ProfileStatus::invalid, std::nullopt, std::move(message)});
}

}  // namespace

std::vector<fs::path> profile_paths(const fs::path& dir, std::vector<ProfileDiagnostic>& diagnostics) {
  std::error_code ec;
  auto st = fs::status(dir, ec);
  (void)st;
  // A missing directory ends here with no diagnostic, so a catalog lacking its players or tables
  // directory still loads.
  if (ec) return {};
  fs::directory_iterator it(dir, ec);
  if (ec) {
    diagnostics.push_back({dir, fmt::format("failed to read profile directory: {}", os_text(ec))});
    return {};
  }
  std::vector<fs::path> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      diagnostics.push_back({dir, fmt::format("failed to inspect profile entry: {}", os_text(ec))});
      break;
    }
    const fs::path& p = it->path();
    // The match is exact and case-sensitive: "a.json" is taken, while "a.JSON" is skipped, as is a
    // file named just ".json", whose extension is empty.
    if (p.extension() == ".json") out.push_back(p);
  }
  if (ec && out.empty() && diagnostics.empty()) {
    diagnostics.push_back({dir, fmt::format("failed to inspect profile entry: {}", os_text(ec))});
  }
  // Directory iteration order is unspecified, so sorting by native path gives entries and
  // diagnostics a repeatable order.
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return out;
}

// Joins messages with "; " and leaves out one already present. The comparison is between whole
// pieces, not substrings: with "a; b" in the slot, adding "b" changes nothing, while adding "c"
// gives "a; b; c".
void append_diagnostic(std::optional<std::string>& slot, std::string_view message) {
  if (!slot || slot->empty()) {
    slot = std::string(message);
    return;
  }
  std::string_view rest = *slot;
  while (true) {
    size_t cut = rest.find("; ");
    if (rest.substr(0, cut) == message) return;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 2);
  }
  *slot += "; ";
  *slot += message;
}

// Turns a table document into a playable table by replacing each player binding with a full
// profile, then validates the result as a whole. The first failure ends the work, so no partial
// table is returned.
Result<poker::PokerTableProfile> resolve_table_document(const TableEnvelope& envelope,
                                                        const std::vector<PokerCatalogPlayerEntry>& players) {
  const TablePayload& p = envelope.profile;
  KY_TRY_VOID(validate_table_payload(p));
  std::vector<poker::PlayerProfile> resolved;
  std::vector<std::string> folded;
  for (const auto& b : p.players) {
    poker::PlayerProfile player;
    if (b.source == PlayerBinding::Source::catalog) {
      // The scan does not stop at the first match, since it must count them: zero and two or more
      // are both errors, and only a single match can be used.
      const PokerCatalogPlayerEntry* match = nullptr;
      size_t count = 0;
      for (const auto& e : players)
        if (e.id && *e.id == b.id) {
          match = &e;
          ++count;
        }
      if (count != 1) return failf("table references a missing or duplicate catalog player id {}", b.id.str());
      // A matched entry without a player is one that failed to load or lost its payload in the
      // duplicate checks. Its stored error goes into the table's error, so the cause can be seen
      // from the table.
      if (!match->player)
        return failf("table references invalid player id {} at {}: {}", b.id.str(), safe_path(match->path),
                     match->error.value_or("player validation failed"));
      player = *match->player;
    } else {
      player = KY_TRY(b.profile->resolve());
    }
    // Names are compared after lowercasing, across catalog and inline players alike, so "Bob" from
    // the catalog and an inline "bob" cannot share a table.
    std::string lower = unicode::ascii_lower(player.name);
    if (std::find(folded.begin(), folded.end(), lower) != folded.end())
      return fail("resolved table contains duplicate player display names");
    folded.push_back(std::move(lower));
    resolved.push_back(std::move(player));
  }
  // Positional initialization: the order must follow the field declarations of PokerTableProfile.
  // Swapping neighbours of the same type, such as small_blind and big_blind, would still compile.
  poker::PokerTableProfile table{p.name,        p.game,           p.stakes,
                                 p.max_players, p.small_blind,    p.big_blind,
                                 p.ante,        p.effective_stack_bb, p.default_open_size_bb,
                                 p.enabled_modes, std::move(resolved)};
  KY_TRY_VOID(table.validate());
  return table;
}

PokerCatalog load_catalog(const fs::path& dir) {
  PokerCatalog catalog;
  catalog.root = dir;
  auto builtin_id = ProfileId::create(std::string(kBuiltinTableId));
  // The id is a constant, so a failure here is a programming error and throws, unlike bad files,
  // which become invalid entries.
  if (!builtin_id) throw std::logic_error("the built-in poker table id is canonical");
  poker::PokerTableProfile builtin = poker::builtin_default_table();
  // The built-in table must be at index 0: the duplicate checks start at 1 to leave it out, and
  // the replacement step below erases the first element.
  catalog.tables.push_back(
      {builtin.name, fs::path(kBuiltinPath), *builtin_id, ProfileStatus::ready, builtin, std::nullopt});

  // Players.
  std::vector<std::optional<SourceFormat>> player_formats;
  for (const auto& path : profile_paths(dir / "players", catalog.diagnostics)) {
    auto decoded = decode_profile(path, true, true);
    if (!decoded) {
      push_player_invalid(catalog, path, safe_error(decoded.error()));
      // Keeps player_formats in step with catalog.players. A file that did not decode has no known
      // format and so skips the legacy filename check.
      player_formats.push_back(std::nullopt);
      continue;
    }
    const auto* env = std::get_if<PlayerEnvelope>(&decoded->canonical);
    if (!env) {
      push_player_invalid(catalog, path, "table profile is installed in the players directory");
      player_formats.push_back(std::nullopt);
      continue;
    }
    auto player = env->profile.resolve();
    if (player)
      catalog.players.push_back({player->name, path, env->id, status_of(decoded->source_format), *player, std::nullopt});
    else
      catalog.players.push_back(
          {"Invalid player", path, env->id, ProfileStatus::invalid, std::nullopt, safe_error(player.error())});
    // Pushed even when resolve failed, so a legacy file that decoded still counts in the filename
    // collision check.
    player_formats.push_back(decoded->source_format);
  }
  // Must finish before tables are resolved, so that a table bound to a duplicated player fails
  // instead of using one of the copies.
  invalidate_duplicates(
      catalog.players, 0, player_formats,
      [](const PokerCatalogPlayerEntry& e) -> std::optional<std::string> {
        if (e.player) return e.player->name;
        return std::nullopt;
      },
      [](PokerCatalogPlayerEntry& e) { e.player.reset(); }, "duplicate player profile id",
      "duplicate player display name", catalog.diagnostics);

  // Tables.
  std::vector<std::optional<SourceFormat>> table_formats;
  for (const auto& path : profile_paths(dir / "tables", catalog.diagnostics)) {
    auto decoded = decode_profile(path, true, true);
    if (!decoded) {
      push_table_invalid(catalog, path, safe_error(decoded.error()));
      table_formats.push_back(std::nullopt);
      continue;
    }
    const auto* env = std::get_if<TableEnvelope>(&decoded->canonical);
    if (!env) {
      push_table_invalid(catalog, path, "player profile is installed in the tables directory");
      table_formats.push_back(std::nullopt);
      continue;
    }
    auto table = resolve_table_document(*env, catalog.players);
    if (table)
      catalog.tables.push_back({table->name, path, env->id, status_of(decoded->source_format), *table, std::nullopt});
    else
      catalog.tables.push_back(
          {"Invalid table", path, env->id, ProfileStatus::invalid, std::nullopt, safe_error(table.error())});
    table_formats.push_back(decoded->source_format);
  }
  invalidate_duplicates(
      catalog.tables, 1, table_formats,
      [](const PokerCatalogTableEntry& e) -> std::optional<std::string> {
        if (e.table) return e.table->name;
        return std::nullopt;
      },
      [](PokerCatalogTableEntry& e) { e.table.reset(); }, "duplicate table profile id",
      "duplicate table display name", catalog.diagnostics);

  // An installed table with the built-in id takes the built-in's place, even if that entry is
  // invalid, because only the id is compared. The erase waits until after the duplicate checks,
  // which rely on the built-in holding index 0.
  bool replaced = false;
  for (size_t i = 1; i < catalog.tables.size(); ++i)
    if (catalog.tables[i].id && catalog.tables[i].id->str() == kBuiltinTableId) replaced = true;
  if (replaced) catalog.tables.erase(catalog.tables.begin());

  // Collected after both duplicate passes, so each message carries the entry's complete joined
  // error text.
  for (const auto& e : catalog.players)
    if (e.error) catalog.diagnostics.push_back({e.path, *e.error});
  for (const auto& e : catalog.tables)
    if (e.error) catalog.diagnostics.push_back({e.path, *e.error});
  return catalog;
}

Result<poker::PokerTableProfile> PokerCatalog::resolve_installed_table(std::string_view id_text) const {
  auto id = KY_TRY(ProfileId::create(std::string(id_text)));
  std::vector<const PokerCatalogTableEntry*> matches;
  // The built-in entry is excluded by its path, so asking for the built-in id succeeds only when a
  // file supplies that table.
  for (const auto& e : tables)
    if (e.id && *e.id == id && e.path != fs::path(kBuiltinPath)) matches.push_back(&e);
  if (matches.size() == 1) {
    if (matches[0]->table) return *matches[0]->table;
    return failf("poker table {} at {} is invalid: {}", id.str(), safe_path(matches[0]->path),
                 matches[0]->error.value_or("catalog validation failed"));
  }
  if (matches.size() > 1) return failf("poker table id {} is duplicated in the catalog", id.str());
  return failf("poker table id {} was not found in {}", id.str(), safe_path(root / "tables"));
}

Result<std::pair<ProfileId, poker::PokerTableProfile>> resolve_table_file(const fs::path& catalog_dir,
                                                                          const fs::path& path) {
  // The file is decoded and its kind checked before the catalog is loaded. The catalog only
  // supplies players for the bindings; the file itself need not be installed in it.
  auto decoded = KY_TRY(decode_profile(path, false));
  const auto* env = std::get_if<TableEnvelope>(&decoded.canonical);
  if (!env) return failf("poker profile {} is a player, not a table", safe_path(path));
  PokerCatalog catalog = load_catalog(catalog_dir);
  auto table = resolve_table_document(*env, catalog.players);
  if (!table)
    return fail(std::move(table.error()).context(fmt::format("failed to resolve table profile {}", safe_path(path))));
  return std::pair{env->id, std::move(*table)};
}

// Any diagnostic makes the whole catalog fail. Otherwise the result is the number of installed
// profiles without the built-in: two table files and three player files give 5.
Result<size_t> validate_catalog(const fs::path& dir) {
  PokerCatalog catalog = load_catalog(dir);
  if (catalog.diagnostics.empty()) {
    size_t tables = 0;
    for (const auto& e : catalog.tables)
      if (e.path != fs::path(kBuiltinPath)) ++tables;
    return tables + catalog.players.size();
  }
  std::string lines;
  for (size_t i = 0; i < catalog.diagnostics.size(); ++i) {
    if (i) lines += "\n";
    lines += fmt::format("{}: {}", safe_path(catalog.diagnostics[i].path), catalog.diagnostics[i].message);
  }
  return failf("poker catalog validation found {} error(s):\n{}", catalog.diagnostics.size(), lines);
}

Result<size_t> validate_path(const fs::path& catalog_dir, const std::optional<fs::path>& path) {
  if (!path) return validate_catalog(catalog_dir);
  std::error_code ec;
  auto st = fs::status(*path, ec);
  if (!ec && fs::is_regular_file(st)) {
    auto decoded = KY_TRY(decode_profile(*path, false, true));
    if (const auto* env = std::get_if<TableEnvelope>(&decoded.canonical)) {
      PokerCatalog catalog = load_catalog(catalog_dir);
      // The resolved table is discarded; the call only proves that every binding resolves against
      // this catalog.
      KY_TRY_VOID(resolve_table_document(*env, catalog.players));
    }
    return size_t{1};
  }
  if (!ec && fs::is_directory(st)) {
    fs::path p = *path;
    if (!p.has_filename()) p = p.parent_path();  // "dir/" names dir
    std::string last = p.filename().string();
    // Naming either subdirectory validates the catalog that holds it: "cfg/tables/" is first
    // trimmed to "cfg/tables" and then gives "cfg". A bare "tables" has an empty parent, which
    // becomes ".".
    if (last == "tables" || last == "players") {
      fs::path parent = p.parent_path();
      return validate_catalog(parent.empty() ? fs::path(".") : parent);
    }
    return validate_catalog(*path);
  }
  return failf("poker profile path {} does not exist", safe_path(*path));
}

}  // namespace kelpyard::poker_profiles
