// The verified install: download, checksum, signature, a private staging
// directory, the new executable checked beside the installed one, a rollback
// copy, one rename into place, and a restore (a rename too) when anything
// after it fails. Also the restart
// of the window's sidecar after an install from the command line.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/core.h>

#include "base/files.h"
#include "base/lock_wait.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "base/version.h"
#include "maintenance/update.h"
#include "core/dev_build.h"
#include "tmux/tmux.h"

namespace kelpyard::update {

namespace {

// A staged executable can be larger than its compressed archive.
constexpr std::size_t kBinaryReadCap = 1024u * 1024 * 1024;

Error os_cause(int err, std::string outer) { return Error(files::os_error(err)).context(std::move(outer)); }

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

StagedBinary::StagedBinary(fs::path staging_dir, fs::path path)
    : dir_(std::move(staging_dir)), path_(std::move(path)) {
  lock_ = files::Fd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (lock_.valid()) (void)::flock(lock_.get(), LOCK_EX);
}

StagedBinary::~StagedBinary() {
  if (dir_.empty()) return;
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

Result<fs::path> make_staging_dir() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return fail(Error(ec.message()).context("failed to create an update staging directory"));
  // mkdtemp: an unpredictable name, created 0700, never an existing path.
  std::string tmpl = (tmp / ".tmpXXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return fail(os_cause(errno, "failed to create an update staging directory"));
  return fs::path(tmpl);
}

Result<StagedBinary> extract_archive(std::string_view archive_bytes, std::string_view asset_name) {
  fs::path dir = KY_TRY(make_staging_dir());
  fs::path extracted = dir / "extracted";
  StagedBinary staged(dir, extracted / "kelpyard");  // removes the directory on every path
  if (::mkdir(extracted.c_str(), 0700) != 0)
    return fail(os_cause(errno, "failed to create update extraction directory"));
  fs::path archive = dir / std::string(asset_name);
  auto created = files::create_new(archive, archive_bytes, files::kPrivateFile);
  if (!created) return fail(std::move(created.error()).context("failed to stage the update archive"));
  if (!*created) return fail("failed to stage the update archive");

  auto listing = process::run(process::make_command({"tar", "-tzf", archive.string()}));
  if (!listing) return fail(std::move(listing.error()).context("failed to inspect the update archive"));
  if (listing->status != 0) return fail("failed to inspect the update archive");
  if (!unicode::is_valid_utf8(listing->out)) return fail("the update archive contained invalid entry names");
  int binaries = 0, licenses = 0;
  std::string member = "kelpyard";  // as listed: GNU tar extracts "./kelpyard" only by that name
  std::string_view rest = listing->out;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view listed = line;
    if (line.size() >= 2 && line.starts_with("./")) line.remove_prefix(2);
    if (line == "kelpyard") {
      ++binaries;
      member = std::string(listed);
    } else if (line == "LICENSE") {
      ++licenses;
    } else {
      return failf("the update archive contained an unexpected entry: {}", line);
    }
  }
  if (binaries != 1 || licenses != 1) return fail("the update archive must contain exactly one kelpyard and LICENSE");

  // Only the executable leaves the archive.
  auto extract = process::run(
      process::make_command({"tar", "-xzf", archive.string(), "-C", extracted.string(), "--", member}));
  if (!extract) return fail(std::move(extract.error()).context("failed to extract the update archive"));
  if (extract->status != 0) return fail("failed to extract the update archive");
  struct stat st {};
  if (::lstat(staged.path().c_str(), &st) != 0)
    return fail(os_cause(errno, "the update archive did not contain a kelpyard binary"));
  if (!S_ISREG(st.st_mode)) return fail("the update archive did not contain a kelpyard binary");
  return staged;
}

Status verify_binary_version(const fs::path& path, const ReleaseVersion& expected) {
  auto out = process::run(process::make_command({path.string(), "--version"}));
  if (!out) return fail(std::move(out.error()).context("failed to validate the staged KelpYard binary"));
  if (!out->success()) return fail("the staged KelpYard binary did not run successfully");
  std::string text = unicode::sanitize_utf8(out->out);
  std::string_view trimmed = strings::trim_white_space(text);
  if (!trimmed.starts_with("kelpyard ")) return fail("the staged binary returned an unexpected version string");
  ReleaseVersion found = KY_TRY(parse_version(trimmed.substr(9), "staged version"));
  if (found != expected) return failf("staged binary is version {}, expected {}", found.display(), expected.display());
  return {};
}

Status sync_update_directory(const fs::path& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto failed = [&](int err) {
    return fail(os_cause(err, fmt::format("failed to sync update directory {}", directory.string())));
  };
  if (fd < 0) return failed(errno);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return failed(err);
  return {};
}

namespace {

// The words of one file write beside the executable, step by step.
struct WriteWords {
  std::string create, write, mode, flush, rename;
};

files::WriteOptions placed_with(unsigned mode, WriteWords words) {
  files::WriteOptions opts;
  opts.mode = static_cast<mode_t>(mode);
  opts.dir_sync = files::DirSync::required;
  opts.describe = [words = std::move(words)](const files::WriteFailure& f) -> Error {
    switch (f.step) {
      case files::WriteStep::create_temp: return os_cause(f.err, words.create);
      case files::WriteStep::write: return os_cause(f.err, words.write);
      case files::WriteStep::set_mode: return os_cause(f.err, words.mode);
      case files::WriteStep::sync:
      case files::WriteStep::close: return os_cause(f.err, words.flush);
      case files::WriteStep::replace: return os_cause(f.err, words.rename);
      case files::WriteStep::sync_dir:
        return os_cause(f.err, fmt::format("failed to sync update directory {}", f.target.parent_path().string()));
    }
    return os_cause(f.err, words.rename);
  };
  return opts;
}

Result<fs::path> parent_of(const fs::path& installed) {
  fs::path parent = installed.parent_path();
  if (parent.empty()) return fail("the KelpYard binary has no parent directory");
  return parent;
}

}  // namespace

Status create_rollback_copy(const fs::path& installed, const fs::path& rollback, unsigned mode) {
  KY_TRY(parent_of(installed));
  auto bytes = files::read_file(installed, kBinaryReadCap);
  if (!bytes) return fail(std::move(bytes.error()).context("failed to open the installed KelpYard binary"));
  return files::write_atomic(rollback, *bytes,
                             placed_with(mode, {"failed to stage the update rollback copy",
                                                "failed to copy the update rollback binary",
                                                "failed to preserve rollback executable permissions",
                                                "failed to flush the update rollback copy",
                                                "failed to create the update rollback copy"}));
}

Status restore_failed_replacement(const fs::path& rollback, const fs::path& installed, unsigned mode) {
  fs::path dir = KY_TRY(parent_of(installed));
  // One rename: the installed path holds the new file or the previous one,
  // never a copy under way. The copy was made with the installed file's bits.
  struct stat st {};
  if (::lstat(rollback.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail(os_cause(errno == 0 ? EINVAL : errno, "failed to open the update rollback copy"));
  if ((st.st_mode & 07777) != mode) (void)::chmod(rollback.c_str(), static_cast<mode_t>(mode));
  if (::rename(rollback.c_str(), installed.c_str()) != 0)
    return fail(os_cause(errno, "failed to atomically restore the previous KelpYard binary"));
  return sync_update_directory(dir);
}

namespace {

// The new release written beside the installed file, under the name a
// killed writer's clean-up knows (".tmp-{name}-{16 hex}"), so that it can be
// checked where it will be renamed from. Flocked while it lives through a
// read-only descriptor: it can be run (a file open for writing cannot), and
// the clean-up leaves it alone. Removed unless it was put in place.
class BesideCopy {
 public:
  BesideCopy() = default;
  BesideCopy(BesideCopy&& o) noexcept : path_(std::move(o.path_)), lock_(std::move(o.lock_)) { o.path_.clear(); }
  BesideCopy& operator=(BesideCopy&&) = delete;
  BesideCopy(const BesideCopy&) = delete;
  ~BesideCopy() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const fs::path& path() const { return path_; }
  void placed() { path_.clear(); }

  static Result<BesideCopy> write(const fs::path& installed, std::string_view bytes, unsigned mode) {
    BesideCopy copy;
    files::Fd out;
    for (int attempt = 0; attempt < 16 && !out.valid(); ++attempt) {
      const fs::path tmp = files::temp_name_for(installed);
      out = files::Fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, files::kPrivateFile));
      if (!out.valid()) {
        if (errno == EEXIST) continue;
        return fail(os_cause(errno, "the KelpYard install directory is not writable"));
      }
      copy.path_ = tmp;
      copy.lock_ = files::Fd(::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      struct stat st {};
      // A clean-up that took the file before the lock has unlinked it: another name.
      if (!copy.lock_.valid() || ::flock(copy.lock_.get(), LOCK_EX) != 0 || ::fstat(copy.lock_.get(), &st) != 0 ||
          st.st_nlink == 0) {
        copy.lock_ = files::Fd();
        copy.path_.clear();
        out = files::Fd();
      }
    }
    if (!out.valid()) return fail(os_cause(EEXIST, "the KelpYard install directory is not writable"));
    if (::fchmod(out.get(), static_cast<mode_t>(mode)) != 0)
      return fail(os_cause(errno, "failed to preserve executable permissions"));
    for (std::string_view rest = bytes; !rest.empty();) {
      const ssize_t n = ::write(out.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(os_cause(n < 0 ? errno : EIO, "failed to stage the replacement binary"));
      rest.remove_prefix(static_cast<size_t>(n));
    }
    if (::fsync(out.get()) != 0) return fail(os_cause(errno, "failed to flush the replacement binary"));
    if (out.reset() != 0) return fail(os_cause(errno, "failed to flush the replacement binary"));
    return copy;
  }

 private:
  fs::path path_;
  files::Fd lock_;
};

}  // namespace

Status replace_executable_at(const fs::path& installed, const fs::path& staged, const ReleaseVersion& expected) {
  fs::path dir = KY_TRY(parent_of(installed));
  struct stat st {};
  if (::stat(installed.c_str(), &st) != 0)
    return fail(os_cause(errno, "failed to inspect the installed KelpYard binary"));
  const unsigned mode = st.st_mode & 07777;
  auto bytes = files::read_file(staged, kBinaryReadCap);
  if (!bytes) return fail(std::move(bytes.error()).context("failed to open the staged update"));

  const fs::path rollback = dir / kRollbackName;
  const fs::path pending = dir / kPendingName;
  // Held for the whole replacement: the next run leaves a live install
  // alone, and another install waits its turn (for so long only).
  files::Fd held(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (held.valid()) {
    if (const int err = files::lock_within(held.get()); err != 0)
      return fail(Error(files::lock_wait_error(err)).context(fmt::format("failed to lock {}", dir.string())));
  }
  // Nothing that has not passed its check ever stands at the installed path:
  // the new file is checked beside it, where one rename puts it in place.
  BesideCopy beside = KY_TRY(BesideCopy::write(installed, *bytes, mode));
  if (Status checked = verify_binary_version(beside.path(), expected); !checked)
    return fail(std::move(checked.error()).context("the update failed validation; the installed version was kept"));
  // The stale copy goes and a fresh rollback copy is made.
  std::error_code ec;
  if (fs::symlink_status(rollback, ec).type() != fs::file_type::not_found) {
    if (::unlink(rollback.c_str()) != 0 && errno != ENOENT)
      return fail(os_cause(errno, "failed to remove a stale update backup"));
  }
  auto forget = [&] {
    remove_quietly(rollback);
    remove_quietly(pending);
  };
  if (Status copied = create_rollback_copy(installed, rollback, mode); !copied) {
    forget();
    return copied;
  }
  // What the next run checks the installed file against, should this
  // process die before the install is confirmed or rolled back.
  files::WriteOptions note;
  note.dir_sync = files::DirSync::required;
  if (Status noted = files::write_atomic(pending, expected.display() + "\n", note); !noted) {
    forget();
    return noted;
  }
  if (::rename(beside.path().c_str(), installed.c_str()) != 0) {
    const int err = errno;
    forget();
    return fail(os_cause(err, "failed to replace the KelpYard binary"));
  }
  beside.placed();
  Status durable = sync_update_directory(dir);
  if (!durable) {
    Status restored = restore_failed_replacement(rollback, installed, mode);
    if (!restored)
      return fail(std::move(restored.error())
                      .context("the replacement could not be synchronized and the previous KelpYard binary could "
                               "not be restored"));
    remove_quietly(pending);
    return fail(std::move(durable.error())
                    .context("the replacement could not be durably synchronized; the previous version was restored"));
  }
  Status confirmed = verify_binary_version(installed, expected);
  if (!confirmed) {
    Status restored = restore_failed_replacement(rollback, installed, mode);
    if (!restored)
      return fail(std::move(restored.error())
                      .context("the update failed and the previous KelpYard binary could not be restored"));
    remove_quietly(pending);
    return fail(std::move(confirmed.error()).context("the update failed validation; the previous version was restored"));
  }
  if (::unlink(rollback.c_str()) != 0)
    return fail(os_cause(errno, "updated successfully but could not remove the rollback copy"));
  remove_quietly(pending);
  return sync_update_directory(dir);
}

namespace {

// A staging folder by its name, owner, mode and content: ".tmp" and six
// characters, ours, 0700, holding "extracted" and at most the archive.
bool is_staging_dir(const fs::path& p) {
  const std::string name = p.filename().string();
  if (name.size() != 10 || !name.starts_with(".tmp")) return false;
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700)
    return false;
  bool extracted = false;
  std::error_code ec;
  for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry == "extracted") extracted = true;
    else if (!entry.starts_with("kelpyard-") || !entry.ends_with(".tar.gz")) return false;
  }
  return !ec && extracted;
}

// Staging folders of updaters that are gone: not flocked by a live one.
std::vector<std::string> sweep_staging_dirs() {
  std::vector<std::string> said;
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return said;
  for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    if (!is_staging_dir(p)) continue;
    files::Fd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a live updater's
    std::error_code removed;
    fs::remove_all(p, removed);
    if (!removed) said.push_back(fmt::format("removed the staging folder {} of an interrupted update", p.string()));
  }
  return said;
}

}  // namespace

Result<std::vector<std::string>> recover_interrupted_update(const fs::path& installed) {
  std::vector<std::string> said = sweep_staging_dirs();
  const fs::path dir = installed.parent_path();
  if (dir.empty()) return said;
  const fs::path rollback = dir / kRollbackName;
  const fs::path pending = dir / kPendingName;
  // Half-written copies of a killed install (each flocked while its writer lives).
  const fs::path targets[] = {installed, rollback, pending};
  files::remove_abandoned_temps(targets);
  std::error_code ec;
  bool has_rollback = fs::symlink_status(rollback, ec).type() == fs::file_type::regular;
  bool has_pending = fs::symlink_status(pending, ec).type() != fs::file_type::not_found;
  if (!has_rollback && !has_pending) return said;
  files::Fd held(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!held.valid() || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) return said;  // an install is under way
  // Looked at again under the lock: another run may have finished the
  // recovery (or an install its work) since the first look.
  has_rollback = fs::symlink_status(rollback, ec).type() == fs::file_type::regular;
  has_pending = fs::symlink_status(pending, ec).type() != fs::file_type::not_found;
  if (!has_rollback && !has_pending) return said;
  if (!has_rollback) {
    remove_quietly(pending);
    return said;
  }
  std::optional<ReleaseVersion> expected;
  if (has_pending) {
    auto text = files::read_file(pending, 256);
    if (text) {
      auto v = parse_version(strings::trim_white_space(*text), "staged version");
      if (v) expected = *v;
    }
  }
  // The installed file counts as confirmed when it runs and names the version
  // the install put there (any version, when none was recorded).
  bool confirmed = false;
  if (auto out = process::run(process::make_command({installed.string(), "--version"})); out && out->success()) {
    std::string text = unicode::sanitize_utf8(out->out);
    std::string_view trimmed = strings::trim_white_space(text);
    if (trimmed.starts_with("kelpyard ")) {
      auto found = parse_version(trimmed.substr(9), "installed version");
      confirmed = found && (!expected || *found == *expected);
    }
  }
  if (confirmed) {
    if (::unlink(rollback.c_str()) != 0 && errno != ENOENT)
      return fail(os_cause(errno, fmt::format("failed to remove the rollback copy {}", rollback.string())));
    remove_quietly(pending);
    KY_TRY_VOID(sync_update_directory(dir));
    said.push_back(fmt::format("removed the rollback copy {} of an interrupted update", rollback.string()));
    return said;
  }
  struct stat st {};
  const unsigned mode = ::stat(rollback.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
  Status restored = restore_failed_replacement(rollback, installed, mode);
  if (!restored)
    return fail(std::move(restored.error()).context("failed to roll back an interrupted update"));
  remove_quietly(pending);
  said.push_back(fmt::format("rolled back an interrupted update: restored the previous KelpYard binary at {}",
                             installed.string()));
  return said;
}


namespace {

Result<fs::path> running_executable() {
  auto p = process::executable_path();
  if (!p) return fail(std::move(p.error()).context("failed to locate the running KelpYard binary"));
  return p;
}

}  // namespace

Status replace_current_executable(const fs::path& staged, const ReleaseVersion& expected,
                                  const ReleaseSettings& settings) {
  fs::path exe = KY_TRY(running_executable());
  if (auto why = dev_build::reason(exe))
    return failf("refusing to self-update a development build ({} is {}); install it with {}, or reinstall from {}",
                 exe.string(), *why, dev_build::kInstallHint, settings.installer_url);
  return replace_executable_at(exe, staged, expected);
}

Status install_update(const UpdateCheck& check, const ReleaseSettings& settings) {
  if (!check.update_available) return {};
  auto probe = process::run(process::make_command({"tar", "--version"}));
  if (!probe) return fail(std::move(probe.error()).context("`tar` is required to install a KelpYard update"));
  if (probe->status != 0) return fail("`tar` is required to install a KelpYard update");
  UpdateClient client = KY_TRY(update_client());
  std::string base = check.release_base_url;
  while (base.ends_with('/')) base.pop_back();
  const std::string archive_url = fmt::format("{}/latest/{}", base, check.asset);
  std::string archive = KY_TRY(get_bytes(client, archive_url, kArchiveLimit));
  std::string checksum = KY_TRY(get_text(client, archive_url + ".sha256"));
  std::string signature = KY_TRY(get_text(client, archive_url + ".sig"));
  KY_TRY_VOID(verify_checksum(archive, checksum, check.asset));
  auto key = KY_TRY(release_public_key(settings.public_key_hex));
  KY_TRY_VOID(verify_release_signature(archive, signature, check.asset, key));
  StagedBinary staged = KY_TRY(extract_archive(archive, check.asset));
  KY_TRY_VOID(verify_binary_version(staged.path(), check.latest_version));
  return replace_current_executable(staged.path(), check.latest_version, settings);
}

Status install_update(const UpdateCheck& check) { return install_update(check, release_settings()); }

namespace {

// Whether `exe` still names this process's image. A process started from a
// file that an install has since renamed over must not take the installed
// file for itself: it would judge another file, and its own path ("…
// (deleted)") names nothing to restore.
bool is_running_image(const fs::path& exe) {
  struct stat at {};
  const auto self = process::running_image();
  return self && ::stat(exe.c_str(), &at) == 0 &&
         *self == process::FileId{static_cast<uint64_t>(at.st_dev), static_cast<uint64_t>(at.st_ino)};
}

}  // namespace

Result<std::vector<std::string>> recover_interrupted_update() {
  const fs::path exe = KY_TRY(running_executable());
  if (!is_running_image(exe)) return sweep_staging_dirs();  // the installed file's own run finishes the rest
  return recover_interrupted_update(exe);
}

Result<std::vector<std::string>> recover_interrupted_update_if_pending() {
  // What a killed update left in the temporary directory and beside the
  // executable (each piece flocked while its updater lives) goes first.
  std::vector<std::string> said = sweep_staging_dirs();
  auto exe = running_executable();
  if (!exe || !exe->has_parent_path()) return said;
  const fs::path dir = exe->parent_path();
  const fs::path targets[] = {*exe, dir / kRollbackName, dir / kPendingName};
  files::remove_abandoned_temps(targets);
  struct stat st {};
  if (::lstat((dir / kRollbackName).c_str(), &st) != 0 && ::lstat((dir / kPendingName).c_str(), &st) != 0)
    return said;
  if (!is_running_image(*exe)) return said;
  auto recovered = KY_TRY(recover_interrupted_update(*exe));
  recovered.insert(recovered.begin(), said.begin(), said.end());
  return recovered;
}

Result<UpdateNotice> install_latest() {
  UpdateCheck check = KY_TRY(check_for_update());
  if (!check.update_available) return failf("KelpYard {} is already up to date", check.current_version.display());
  KY_TRY_VOID(install_update(check));
  remove_update_cache();
  return *update_notice_from_check(check);
}

// ---------------------------------------------------------------- companions

std::string companion_pane_format() {
  const std::string sep(tmux::kFieldSeparator);
  return "#{pane_id}" + sep + "#{pane_current_command}" + sep + "#{@kelpyard-pane-id}" + sep + "#{pane_start_command}";
}

std::vector<std::string> kelpyard_companion_panes(std::string_view list_output, std::string_view own_pane) {
  const std::string text = unicode::sanitize_utf8(list_output);
  const std::string_view sep = tmux::kFieldSeparator;
  std::vector<std::string> out;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view fields[4];
    bool complete = true;
    for (int i = 0; i < 3; ++i) {
      size_t at = line.find(sep);
      if (at == std::string_view::npos) {
        complete = false;
        break;
      }
      fields[i] = line.substr(0, at);
      line.remove_prefix(at + sep.size());
    }
    if (!complete) continue;
    fields[3] = line;  // the start command keeps any further separators
    std::string_view id = strings::trim_ascii_space(fields[0]);
    std::string_view command = strings::trim_ascii_space(fields[1]);
    std::string_view recorded = strings::trim_ascii_space(fields[2]);
    std::string_view start = fields[3];
    if (id.empty() || id == own_pane) continue;
    // Only a pane that runs the program now; a shell or another program in a
    // pane that once ran it is left alone.
    if (command != "kelpyard") continue;
    if (!recorded.empty()) {
      // The window records its sidecar: that pane and no other.
      if (id != recorded) continue;
    } else if (!strings::contains(start, "kelpyard pane") && !strings::contains(start, "/kelpyard' pane")) {
      continue;  // some other kelpyard command (stats, mcp, ...)
    }
    out.emplace_back(id);
  }
  return out;
}

Result<bool> restart_companion_panes() {
  auto own = process::env_utf8("TMUX_PANE");
  if (!own || strings::is_blank(*own)) return false;
  auto listed = process::run(process::make_command({"tmux", "list-panes", "-t", *own, "-F", companion_pane_format()}));
  if (!listed) return fail(std::move(listed.error()).context("failed to inspect the current tmux window"));
  if (listed->status != 0) return false;
  auto panes = kelpyard_companion_panes(listed->out, strings::trim_ascii_space(*own));
  if (panes.size() != 1) return false;
  process::Command respawn = process::make_command({"tmux", "respawn-pane", "-k", "-t", panes.front()});
  auto done = process::run(respawn);
  if (!done) return fail(std::move(done.error()).context("failed to restart the KelpYard tmux pane"));
  return done->status == 0;
}

}  // namespace kelpyard::update
