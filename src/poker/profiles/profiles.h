// Poker table and player profile files: canonical ids, terminal-safe texts,
// the versioned file format with its two older shapes, the catalog under the
// data directory, and the private writes of init, import and migrate.
//
// Profile files are user input: every id goes through ProfileId::create before
// it names a file, and every text that reaches the terminal is checked or
// cleaned first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include "base/error.h"
#include "base/json_fwd.h"
#include "poker/model.h"

namespace kelpyard::poker_profiles {

namespace fs = std::filesystem;

inline constexpr size_t kProfileIdMaxBytes = 48;
inline constexpr std::string_view kBuiltinTableId = "default_1_3_live";
inline constexpr std::string_view kBuiltinPath = "<builtin>";

// ---------------------------------------------------------------------------
// Ids and terminal-safe text.

// 1 to 48 ASCII bytes matching [a-z0-9][a-z0-9_-]*; also a safe file stem.
class ProfileId {
 public:
  static Result<ProfileId> create(std::string text);
  const std::string& str() const { return text_; }
  friend bool operator==(const ProfileId&, const ProfileId&) = default;
  friend auto operator<=>(const ProfileId&, const ProfileId&) = default;

 private:
  explicit ProfileId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

Result<ProfileId> legacy_profile_id(std::string_view name);
std::optional<ProfileId> candidate_profile_id(const fs::path& path);
Status validate_terminal_text(std::string_view value, std::string_view label, size_t maximum,
                              bool allow_empty);
// Outermost message only, with control, bidi and whitespace characters as spaces.
std::string safe_error(const Error& error);
std::string safe_error_text(std::string_view text);
// Invalid UTF-8 as U+FFFD; control, bidi and whitespace other than a space as "?".
std::string safe_path(const fs::path& path);

// ---------------------------------------------------------------------------
// File format.

enum class ProfileKind : uint8_t { table, player };
enum class SourceFormat : uint8_t { v1, legacy };

// Eleven optional tendencies in PlayerTendencies order.
struct TendenciesPayload {
  std::array<std::optional<double>, 11> values{};
  bool operator==(const TendenciesPayload&) const = default;
};

struct PlayerPayload {
  std::string name;
  poker::PlayerArchetype archetype = poker::PlayerArchetype::loose_passive;
  TendenciesPayload tendencies;
  std::string notes;
  bool operator==(const PlayerPayload&) const = default;

  Result<poker::PlayerProfile> resolve() const;
};

struct PlayerBinding {
  enum class Source : uint8_t { catalog, inline_profile };
  Source source = Source::catalog;
  ProfileId id;
  std::optional<PlayerPayload> profile;  // inline bindings only
  bool operator==(const PlayerBinding&) const = default;
};

struct TablePayload {
  std::string name;
  std::string game;
  std::string stakes;
  uint8_t max_players = 0;
  uint32_t small_blind = 0;
  uint32_t big_blind = 0;
  uint32_t ante = 0;
  uint16_t effective_stack_bb = 0;
  double default_open_size_bb = 0.0;
  std::vector<poker::PokerMode> enabled_modes;
  std::vector<PlayerBinding> players;
  bool operator==(const TablePayload&) const = default;
};

struct TableEnvelope {
  ProfileId id;
  TablePayload profile;
  bool operator==(const TableEnvelope&) const = default;
};
struct PlayerEnvelope {
  ProfileId id;
  PlayerPayload profile;
  bool operator==(const PlayerEnvelope&) const = default;
};
using CanonicalProfile = std::variant<TableEnvelope, PlayerEnvelope>;

struct DecodedProfile {
  CanonicalProfile canonical;
  SourceFormat source_format = SourceFormat::v1;

  const ProfileId& id() const;
  ProfileKind kind() const;
  // Pretty JSON of the envelope plus one "\n".
  Result<std::string> canonical_json() const;
};

// `folder_entry`: the file was found in a folder (the catalog) rather than
// named by the user, so only a regular file is read (files::read_regular_file).
Result<DecodedProfile> decode_profile(const fs::path& path, bool require_filename_match, bool folder_entry = false);
Status validate_table_payload(const TablePayload& payload);
// The explicit form of a resolved player: every tendency given.
PlayerPayload explicit_payload(const poker::PlayerProfile& player);
json::Ordered envelope_json(const CanonicalProfile& profile);

// Older shapes without an envelope.
struct LegacyPlayerPayload {
  PlayerPayload payload;
  Result<std::pair<ProfileId, PlayerPayload>> canonical() const;
};
Result<CanonicalProfile> decode_legacy(const json::Value& object, std::string_view path_text);
std::optional<std::pair<uint32_t, uint32_t>> parse_legacy_stakes_blinds(std::string_view stakes);
std::vector<poker::PokerMode> default_enabled_modes();

// ---------------------------------------------------------------------------
// Catalog.

enum class ProfileStatus : uint8_t { ready, legacy, invalid };
std::string_view status_label(ProfileStatus status);

struct PokerCatalogTableEntry {
  std::string label;
  fs::path path;
  std::optional<ProfileId> id;
  ProfileStatus status = ProfileStatus::invalid;
  std::optional<poker::PokerTableProfile> table;
  std::optional<std::string> error;
};
struct PokerCatalogPlayerEntry {
  std::string label;
  fs::path path;
  std::optional<ProfileId> id;
  ProfileStatus status = ProfileStatus::invalid;
  std::optional<poker::PlayerProfile> player;
  std::optional<std::string> error;
};
struct ProfileDiagnostic {
  fs::path path;
  std::string message;
  bool operator==(const ProfileDiagnostic&) const = default;
};

struct PokerCatalog {
  fs::path root;
  std::vector<PokerCatalogTableEntry> tables;
  std::vector<PokerCatalogPlayerEntry> players;
  std::vector<ProfileDiagnostic> diagnostics;

  Result<poker::PokerTableProfile> resolve_installed_table(std::string_view id) const;
};

PokerCatalog load_catalog(const fs::path& dir);
std::vector<fs::path> profile_paths(const fs::path& dir, std::vector<ProfileDiagnostic>& diagnostics);
void append_diagnostic(std::optional<std::string>& slot, std::string_view message);
Result<poker::PokerTableProfile> resolve_table_document(
    const TableEnvelope& envelope, const std::vector<PokerCatalogPlayerEntry>& players);
Result<std::pair<ProfileId, poker::PokerTableProfile>> resolve_table_file(const fs::path& catalog_dir,
                                                                          const fs::path& path);
Result<size_t> validate_path(const fs::path& catalog_dir, const std::optional<fs::path>& path);
Result<size_t> validate_catalog(const fs::path& dir);

// ---------------------------------------------------------------------------
// Private writes.

// The canonical text of a catalog file, read as a catalog entry.
Result<std::string> canonical_profile_text(const fs::path& path);
// The catalog's own directories: created when missing, always set to 0700.
Status ensure_private_dir(const fs::path& dir);
// A directory the user names (migrate's --out): created 0700 when missing; an
// existing one keeps its mode, which may be a shared folder's (1777 /tmp).
Status ensure_dir_private_if_new(const fs::path& dir);
Status ensure_private_catalog_dirs(const fs::path& catalog_dir);
Status atomic_write(const fs::path& target, std::string_view content, bool replace);
Result<std::vector<fs::path>> initialize(const fs::path& catalog_dir);
Result<fs::path> import(const fs::path& catalog_dir, const fs::path& source, bool force);
Result<fs::path> migrate(const fs::path& source, const fs::path& out);

}  // namespace kelpyard::poker_profiles
