// Every write of a profile: private directories, one private atomic write
// (never replacing unless asked), initialisation, import after a staged check
// of the whole catalog, and migration.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fmt/core.h>
#include <random>
#include <system_error>

#include "base/files.h"
#include "base/unicode.h"
#include "poker/profiles/profiles.h"
#include "poker/table.h"

namespace kelpyard::poker_profiles {

namespace {

Error io_error(int err) { return Error(safe_error_text(files::os_error(err))); }

std::string random_suffix() {
  static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  std::uniform_int_distribution<size_t> pick(0, kChars.size() - 1);
  std::string out;
  for (int i = 0; i < 6; ++i) out.push_back(kChars[pick(rd)]);
  return out;
}

bool something_at(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

Status write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error(errno));
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

bool unicode_ok(const std::string& s) { return unicode::is_valid_utf8(s); }

}  // namespace

Status ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir))
    return fail((ec ? io_error(ec.value()) : io_error(ENOTDIR))
                    .context(fmt::format("failed to create private directory {}", safe_path(dir))));
  if (::chmod(dir.c_str(), 0700) != 0)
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
  KY_TRY_VOID(ensure_private_dir(parent));
  if (!replace && something_at(target))
    return failf("poker profile {} already exists; use --force to replace it", safe_path(target));

  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = parent / (".tmp" + random_suffix());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0)
    return fail(io_error(errno).context(fmt::format("failed to create temporary profile in {}", safe_path(parent))));

  auto abandon = [&](Error e) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return fail(std::move(e));
  };
  if (::fchmod(fd, 0600) != 0) return abandon(io_error(errno));
  if (auto w = write_all(fd, content); !w) return abandon(std::move(w.error()));
  if (::fsync(fd) != 0) return abandon(io_error(errno));
  if (::close(fd) != 0) {
    fd = -1;
    return abandon(io_error(errno));
  }
  fd = -1;

  if (replace) {
    if (::rename(tmp.c_str(), target.c_str()) != 0)
      return abandon(Error(fmt::format("failed to atomically replace poker profile {}: {}", safe_path(target),
                                       safe_error_text(files::os_error(errno)))));
  } else {
    // link() refuses an existing name, so a file that appeared since the check above is never replaced.
    if (::link(tmp.c_str(), target.c_str()) != 0)
      return abandon(Error(fmt::format("failed to atomically install poker profile {}: {}", safe_path(target),
                                       safe_error_text(files::os_error(errno)))));
    ::unlink(tmp.c_str());
  }

  int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return fail(io_error(errno));
  int rc = ::fsync(dfd);
  int err = errno;
  ::close(dfd);
  if (rc != 0) return fail(io_error(err));
  return {};
}

Result<std::string> canonical_profile_text(const fs::path& path) {
  auto decoded = KY_TRY(decode_profile(path, false));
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

// A private directory in the temporary-files directory, removed with its
// contents when this goes out of scope.
class StagingDir {
 public:
  static Result<StagingDir> create() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return fail("failed to stage poker catalog validation");
    std::string templ = (base / "kelpyard-poker-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) return fail("failed to stage poker catalog validation");
    return StagingDir(fs::path(templ));
  }
  StagingDir(StagingDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  StagingDir(const StagingDir&) = delete;
  ~StagingDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit StagingDir(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

Status validate_prospective_import(const fs::path& catalog_dir, const fs::path& destination,
                                   const std::string& text) {
  auto staging = KY_TRY(StagingDir::create());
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
    std::string messages;
    for (size_t i = 0; i < prospective.diagnostics.size(); ++i) {
      if (i) messages += "; ";
      messages += prospective.diagnostics[i].message;
    }
    return failf("prospective poker catalog validation failed with {} error(s): {}", prospective.diagnostics.size(),
                 messages);
  }
  return {};
}

}  // namespace

Result<fs::path> import(const fs::path& catalog_dir, const fs::path& source, bool force) {
  auto decoded = KY_TRY(decode_profile(source, false));
  fs::path destination = catalog_dir / (decoded.kind() == ProfileKind::table ? "tables" : "players") /
                         (decoded.id().str() + ".json");
  if (!force && something_at(destination))
    return failf("poker profile {} already exists; use --force to replace it", safe_path(destination));
  std::string text = KY_TRY(decoded.canonical_json());
  KY_TRY_VOID(validate_prospective_import(catalog_dir, destination, text));
  KY_TRY_VOID(ensure_private_catalog_dirs(catalog_dir));
  KY_TRY_VOID(atomic_write(destination, text, force));
  return destination;
}

Result<fs::path> migrate(const fs::path& source, const fs::path& out) {
  auto decoded = KY_TRY(decode_profile(source, false));
  KY_TRY_VOID(ensure_private_dir(out));
  fs::path destination = out / (decoded.id().str() + ".json");
  std::string text = KY_TRY(decoded.canonical_json());
  KY_TRY_VOID(atomic_write(destination, text, false));
  return destination;
}

}  // namespace kelpyard::poker_profiles
