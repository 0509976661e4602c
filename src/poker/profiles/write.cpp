// Every write of a profile: private directories, one private atomic write
// (never replacing unless asked), initialisation, import after a staged check
// of the whole catalog, and migration.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fmt/core.h>
#include <system_error>

#include "base/files.h"
#include "base/unicode.h"
#include "poker/profiles/profiles.h"
#include "poker/table.h"

namespace kelpyard::poker_profiles {

namespace {

Error io_error(int err) { return Error(safe_error_text(files::os_error(err))); }

bool something_at(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool unicode_ok(const std::string& s) { return unicode::is_valid_utf8(s); }

}  // namespace

Status ensure_private_dir(const fs::path& dir) {
  // Missing ancestors too (the data directory itself, on a first import) are
  // private.
  if (Status made = files::create_dir_all(dir, files::kPrivateDir); !made)
    return fail(std::move(made.error()).context(fmt::format("failed to create private directory {}", safe_path(dir))));
  if (::chmod(dir.c_str(), 0700) != 0)
    return fail(io_error(errno).context(fmt::format("failed to secure private directory {}", safe_path(dir))));
  return {};
}

Status ensure_dir_private_if_new(const fs::path& dir) {
  fs::path d = dir;
  if (!d.has_filename() && d.has_parent_path()) d = d.parent_path();  // "out/" is "out"
  auto failure = [&](int err) {
    return fail(io_error(err).context(fmt::format("failed to create private directory {}", safe_path(dir))));
  };
  struct stat st;
  if (::stat(d.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? Status{} : failure(ENOTDIR);
  std::error_code ec;
  if (d.has_parent_path()) fs::create_directories(d.parent_path(), ec);
  if (ec) return failure(ec.value());
  if (::mkdir(d.c_str(), 0700) != 0) {
    // Made by someone else meanwhile: theirs, so its mode stays.
    if (errno == EEXIST && ::stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return failure(errno);
  }
  // mkdir's mode passed through the umask; this directory is ours to tighten.
  if (::chmod(d.c_str(), 0700) != 0)
    return fail(io_error(errno).context(fmt::format("failed to secure private directory {}", safe_path(dir))));
  return {};
}

Status ensure_private_catalog_dirs(const fs::path& catalog_dir) {
  KY_TRY_VOID(ensure_private_dir(catalog_dir));
  KY_TRY_VOID(ensure_private_dir(catalog_dir / "tables"));
  return ensure_private_dir(catalog_dir / "players");
}

Status atomic_write(const fs::path& target, std::string_view content, bool replace) {
  if (!target.has_filename() || target.parent_path().empty())
    return fail("poker profile destination has no parent directory");
  const fs::path parent = target.parent_path();
  KY_TRY_VOID(ensure_dir_private_if_new(parent));
  if (!replace && something_at(target))
    return failf("poker profile {} already exists; use --force to replace it", safe_path(target));

  auto describe = [&](const files::WriteFailure& f) -> Error {
    switch (f.step) {
      case files::WriteStep::create_temp:
        return io_error(f.err).context(fmt::format("failed to create temporary profile in {}", safe_path(parent)));
      case files::WriteStep::replace:
        return Error(fmt::format("failed to atomically {} poker profile {}: {}", replace ? "replace" : "install",
                                 safe_path(target), safe_error_text(files::os_error(f.err))));
      default: return io_error(f.err);
    }
  };
  return files::write_atomic(
      target, content, {.no_clobber = !replace, .dir_sync = files::DirSync::required, .describe = describe});
}

Result<std::string> canonical_profile_text(const fs::path& path) {
  auto decoded = KY_TRY(decode_profile(path, false, true));
  return decoded.canonical_json();
}

Result<std::vector<fs::path>> initialize(const fs::path& catalog_dir) {
  KY_TRY_VOID(ensure_private_catalog_dirs(catalog_dir));
  std::vector<fs::path> written;
  for (const auto& player : poker::builtin_players()) {
    auto id = KY_TRY(legacy_profile_id(player.name));
    fs::path path = catalog_dir / "players" / (id.str() + ".json");
    if (something_at(path)) continue;
    DecodedProfile profile{PlayerEnvelope{id, explicit_payload(player)}, SourceFormat::v1};
    KY_TRY_VOID(atomic_write(path, KY_TRY(profile.canonical_json()), false));
    written.push_back(path);
  }
  poker::PokerTableProfile table = poker::builtin_default_table();
  TablePayload payload{table.name,        table.game,        table.stakes,
                       table.max_players, table.small_blind, table.big_blind,
                       table.ante,        table.effective_stack_bb, table.default_open_size_bb,
                       table.enabled_modes, {}};
  for (const auto& player : table.players)
    payload.players.push_back({PlayerBinding::Source::catalog, KY_TRY(legacy_profile_id(player.name)), std::nullopt});
  auto id = KY_TRY(ProfileId::create(std::string(kBuiltinTableId)));
  fs::path path = catalog_dir / "tables" / (id.str() + ".json");
  if (!something_at(path)) {
    DecodedProfile profile{TableEnvelope{id, std::move(payload)}, SourceFormat::v1};
    KY_TRY_VOID(atomic_write(path, KY_TRY(profile.canonical_json()), false));
    written.push_back(path);
  }
  return written;
}

namespace {

constexpr std::string_view kStagingPrefix = ".staging-import-";

// A private copy of the catalog inside the catalog directory (where the
// loader, which reads only "players" and "tables", never sees it), removed
// with its contents when this goes out of scope. It holds an flock on itself
// while alive, so a copy left by a killed import is told from a live one and
// swept by the next import.
class StagingDir {
 public:
  static Result<StagingDir> create(const fs::path& catalog_dir) {
    KY_TRY_VOID(ensure_private_dir(catalog_dir));
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::string templ = (catalog_dir / (std::string(kStagingPrefix) + "XXXXXX")).string();
      if (::mkdtemp(templ.data()) == nullptr)
        return fail(io_error(errno).context("failed to stage poker catalog validation"));
      int fd = ::open(templ.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return fail(io_error(errno).context("failed to stage poker catalog validation"));
      // A sweep may have taken the fresh directory before the lock: then it
      // is gone (no links left) and another name is taken.
      struct stat st;
      if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return StagingDir(fs::path(templ), fd);
      ::close(fd);
    }
    return fail("failed to stage poker catalog validation");
  }
  StagingDir(StagingDir&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) {
    o.path_.clear();
    o.fd_ = -1;
  }
  StagingDir(const StagingDir&) = delete;
  ~StagingDir() {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  const fs::path& path() const { return path_; }

 private:
  StagingDir(fs::path p, int fd) : path_(std::move(p)), fd_(fd) {}
  fs::path path_;
  int fd_ = -1;
};

// Removes the staging copies no live import holds (those of killed imports).
void sweep_abandoned_staging(const fs::path& catalog_dir) {
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(catalog_dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().native().starts_with(kStagingPrefix)) found.push_back(it->path());
  for (const fs::path& dir : found) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code removed;
      fs::remove_all(dir, removed);
    }
    ::close(fd);
  }
}

Status validate_prospective_import(const fs::path& catalog_dir, const fs::path& destination,
                                   const std::string& text) {
  auto staging = KY_TRY(StagingDir::create(catalog_dir));
  KY_TRY_VOID(ensure_private_catalog_dirs(staging.path()));
  for (std::string_view kind : {"players", "tables"}) {
    fs::path installed = catalog_dir / kind;
    if (!something_at(installed)) continue;
    std::vector<ProfileDiagnostic> ignored;
    for (const auto& file : profile_paths(installed, ignored)) {
      if (!file.has_filename()) return fail("installed poker profile has no filename");
      std::error_code ec;
      fs::copy_file(file, staging.path() / kind / file.filename(), fs::copy_options::overwrite_existing, ec);
      if (ec)
        return fail(io_error(ec.value())
                        .context(fmt::format("failed to stage installed poker profile {}", safe_path(file))));
    }
  }
  fs::path kind_dir = destination.parent_path().filename();
  if (kind_dir.empty() || !unicode_ok(kind_dir.string())) return fail("poker profile destination has no kind directory");
  if (!destination.has_filename()) return fail("poker profile destination has no filename");
  fs::path staged = staging.path() / kind_dir / destination.filename();
  KY_TRY_VOID(atomic_write(staged, text, true));
  PokerCatalog prospective = load_catalog(staging.path());
  if (!prospective.diagnostics.empty()) {
    // A message names the file it is about by the staged copy's path, which
    // is gone once this returns: the user is shown the catalog's own file.
    const std::string staged_root = safe_path(staging.path());
    const std::string catalog_root = safe_path(catalog_dir);
    std::string messages;
    for (size_t i = 0; i < prospective.diagnostics.size(); ++i) {
      if (i) messages += "; ";
      std::string message = prospective.diagnostics[i].message;
      for (size_t at = message.find(staged_root); at != std::string::npos;
           at = message.find(staged_root, at + catalog_root.size()))
        message.replace(at, staged_root.size(), catalog_root);
      messages += message;
    }
    return failf("prospective poker catalog validation failed with {} error(s): {}", prospective.diagnostics.size(),
                 messages);
  }
  return {};
}

// The folders from `dir` up that do not exist yet, deepest first.
std::vector<fs::path> missing_dirs(const fs::path& dir) {
  std::vector<fs::path> out;
  for (fs::path d = dir; !d.empty() && !something_at(d); d = d.parent_path()) {
    out.push_back(d);
    if (d.parent_path() == d) break;
  }
  return out;
}

// Takes back the folders an import made, deepest first, each only while it is
// empty (another process may have put something there meanwhile).
void remove_made_dirs(const std::vector<fs::path>& made) {
  for (const fs::path& d : made)
    if (::rmdir(d.c_str()) != 0) break;
}

}  // namespace

Result<fs::path> import(const fs::path& catalog_dir, const fs::path& source, bool force) {
  auto decoded = KY_TRY(decode_profile(source, false));
  fs::path destination = catalog_dir / (decoded.kind() == ProfileKind::table ? "tables" : "players") /
                         (decoded.id().str() + ".json");
  if (!force && something_at(destination))
    return failf("poker profile {} already exists; use --force to replace it", safe_path(destination));
  std::string text = KY_TRY(decoded.canonical_json());
  // The check stages its copy inside the catalog folder, creating it when
  // missing; a refused import leaves no folder where there was none.
  const std::vector<fs::path> made = missing_dirs(catalog_dir);
  if (Status valid = validate_prospective_import(catalog_dir, destination, text); !valid) {
    remove_made_dirs(made);
    return fail(std::move(valid.error()));
  }
  KY_TRY_VOID(ensure_private_catalog_dirs(catalog_dir));
  KY_TRY_VOID(atomic_write(destination, text, force));
  sweep_abandoned_staging(catalog_dir);
  return destination;
}

Result<fs::path> migrate(const fs::path& source, const fs::path& out) {
  auto decoded = KY_TRY(decode_profile(source, false));
  KY_TRY_VOID(ensure_dir_private_if_new(out));
  fs::path destination = out / (decoded.id().str() + ".json");
  std::string text = KY_TRY(decoded.canonical_json());
  KY_TRY_VOID(atomic_write(destination, text, false));
  return destination;
}

}  // namespace kelpyard::poker_profiles
