/*
 * Carries out the parsed `poker` operations: a visitor picks the branch for the command's type,
 * finds the catalog folder where one is needed, hands the work to the profile library and prints a
 * single report. A failure is not printed here; it travels up through KY_TRY as the returned
 * Status. Text for people goes through the filtering printer, while profile JSON goes out raw.
 */
#include "poker/profiles/command.h"

#include <fmt/core.h>

#include <cstdio>
#include <system_error>

#include "base/out.h"
#include "base/json.h"
#include "base/unicode.h"
#include "core/storage.h"

namespace kelpyard::poker {

namespace pp = poker_profiles;
namespace fs = std::filesystem;

Result<fs::path> profile_catalog_dir() {
  auto dir = KY_TRY(storage::data_dir());
  return dir / "poker";
}

Result<pp::PokerCatalog> profile_catalog() { return pp::load_catalog(KY_TRY(profile_catalog_dir())); }

namespace {

// Lines for a person (table names, stakes, paths) are filtered; the JSON of
// `show` goes out as it is.
void out(std::string_view text) { out::print_text(text); }
void out_json(std::string_view text) { out::print_raw(text); }

// Success lines show paths plainly, with invalid text replaced.
std::string plain_path(const fs::path& p) { return unicode::sanitize_utf8(p.native()); }

Status list() {
  auto catalog = KY_TRY(profile_catalog());
  std::string text = "Poker tables:\n";
  for (const auto& e : catalog.tables) {
    // An entry may lack an id or a table; it still gets a line, so one broken file shows up in the
    // list without hiding the others.
    std::string label = e.id ? e.id->str() : "unknown";
    if (e.table)
      text += fmt::format("- {}: {} ({}, {}bb, {} players) [{}]\n", label, e.table->name, e.table->stakes,
                          e.table->effective_stack_bb, e.table->players.size(), pp::status_label(e.status));
    else
      text += fmt::format("- {}: invalid ({})\n", label, e.error.value_or("validation failed"));
  }
  out(text);
  return {};
}

Status show(const std::string& profile) {
  std::error_code ec;
  auto st = fs::status(profile, ec);
  (void)st;
  // The argument is tried as a path first, and a missing path sets ec. Something in the working
  // directory named like an id therefore wins over the catalog entry.
  if (!ec) {
    auto decoded = KY_TRY(pp::decode_profile(profile, false));
    out_json(KY_TRY(decoded.canonical_json()) + "\n");
    return {};
  }
  auto id = KY_TRY(pp::ProfileId::create(profile));
  auto catalog = KY_TRY(profile_catalog());
  // Tables are searched before players and the first match returns, so an id shared by both shows
  // the table.
  for (const auto& e : catalog.tables) {
    if (!e.id || *e.id != id) continue;
    if (e.path == fs::path(pp::kBuiltinPath)) {
      if (!e.table) return fail("poker table catalog entry is not ready");
      // Two newlines match the file branches, where canonical_json already ends in one and another
      // is added.
      out_json(json::dump_pretty(to_json(*e.table)) + "\n\n");
      return {};
    }
    out_json(KY_TRY(pp::canonical_profile_text(e.path)) + "\n");
    return {};
  }
  for (const auto& e : catalog.players) {
    if (!e.id || *e.id != id) continue;
    out_json(KY_TRY(pp::canonical_profile_text(e.path)) + "\n");
    return {};
  }
  return failf("poker profile id {} was not found", id.str());
}

}  // namespace

Status run(const cli::PokerArgs& args) {
  return std::visit(
      [](const auto& cmd) -> Status {
        using T = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<T, cli::PokerInit>) {
          auto dir = KY_TRY(profile_catalog_dir());
          KY_TRY_VOID(pp::initialize(dir));
          out(fmt::format("Initialized poker profiles: {}\n", plain_path(dir)));
          return {};
        } else if constexpr (std::is_same_v<T, cli::PokerList>) {
          return list();
        } else if constexpr (std::is_same_v<T, cli::PokerShow>) {
          return show(cmd.profile);
        } else if constexpr (std::is_same_v<T, cli::PokerValidate>) {
          auto dir = KY_TRY(profile_catalog_dir());
          std::optional<fs::path> path;
          // An omitted path stays an empty optional, which leaves the scope of the check to
          // validate_path.
          if (cmd.path) path = fs::path(*cmd.path);
          auto count = KY_TRY(pp::validate_path(dir, path));
          out(fmt::format("Validated {} poker profile file(s)\n", count));
          return {};
        } else if constexpr (std::is_same_v<T, cli::PokerImport>) {
          auto dir = KY_TRY(profile_catalog_dir());
          auto installed = KY_TRY(pp::import(dir, cmd.path, cmd.force));
          out(fmt::format("Imported poker profile: {}\n", plain_path(installed)));
          return {};
        } else {
          // This branch takes every command type not named above, so a new type needs its own
          // branch before it.
          auto written = KY_TRY(pp::migrate(cmd.path, cmd.out));
          out(fmt::format("Migrated poker profile: {}\n", plain_path(written)));
          return {};
        }
      },
      args.command);
}

}  // namespace kelpyard::poker
