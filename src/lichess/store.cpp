/*
 * Loads, saves and deletes one JSON record per scope, with operating-system errors replaced by
 * fixed texts. A save validates the record, secures the directory, encodes, then hands the bytes
 * to atomic_private_write, which has the directory synced as part of the write. A load goes the
 * other way: read, decode, validate, then compare the record's scope with the key. Removal syncs
 * the directory itself. The only field is the root path, so no call depends on an earlier one.
 */
#include "lichess/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/files.h"

namespace kelpyard::lichess_state {

namespace {

fs::path record_path(const fs::path& root, std::string_view scope_id) {
  return root / (std::string(scope_id) + ".json");
}

}  // namespace

Status ensure_private_dir(const fs::path& dir) {
  if (!files::create_dir_all(dir, files::kPrivateDir)) return fail("could not create private Lichess state directory");
  // The creation mode has no effect on a directory that already exists, so the mode is set again
  // here. Only dir itself is tightened, not its parents.
  if (::chmod(dir.c_str(), files::kPrivateDir) != 0) return fail("could not secure private Lichess state directory");
  return {};
}

Status sync_dir_if_supported(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("could not sync persisted Lichess state; details redacted");
  int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) return fail("could not sync persisted Lichess state; details redacted");
  return {};
}

Status atomic_private_write(const fs::path& path, std::string_view bytes) {
  fs::path parent = path.parent_path();
  // A bare "game.json" has no parent and "games/" has no file name; both stop here, before any
  // directory is made.
  if (parent.empty() || !path.has_filename()) return fail("Lichess state destination has no parent directory");
  KY_TRY_VOID(ensure_private_dir(parent));
  files::WriteOptions options;
  options.mode = files::kPrivateFile;
  options.dir_sync = files::DirSync::required;
  options.describe = [](const files::WriteFailure& f) {
    switch (f.step) {
      case files::WriteStep::create_temp: return Error("could not create temporary Lichess state");
      case files::WriteStep::set_mode: return Error("could not secure temporary Lichess state");
      case files::WriteStep::write:
      case files::WriteStep::sync:
      case files::WriteStep::close: return Error("could not write persisted Lichess state; details redacted");
      case files::WriteStep::replace: return Error("could not atomically replace Lichess state; details redacted");
      // Leaves the switch for the sync text below it.
      case files::WriteStep::sync_dir: break;
    }
    return Error("could not sync persisted Lichess state; details redacted");
  };
  return files::write_atomic(path, bytes, options);
}

Result<std::optional<LichessGameRecord>> LichessStateStore::load(std::string_view scope_id) const {
  // The id becomes a file name. An identifier holds no slash, so the path stays directly under
  // root.
  KY_TRY_VOID(required_identifier("scope", scope_id));
  auto text = files::read_file_if_exists(record_path(root, scope_id));
  if (!text) return fail("could not read persisted Lichess state; details redacted");
  if (!*text) return std::optional<LichessGameRecord>();
  LichessGameRecord record = KY_TRY(decode_record(**text));
  KY_TRY_VOID(record.validate());
  // If a.json holds a record of scope "b", it is refused, so a copied or renamed file is not taken
  // for another scope's game.
  if (record.scope.scope_id != scope_id) return fail("persisted Lichess state scope does not match its key");
  return std::optional<LichessGameRecord>(std::move(record));
}

Status LichessStateStore::save(const LichessGameRecord& record) const {
  KY_TRY_VOID(record.validate());
  KY_TRY_VOID(ensure_private_dir(root));
  auto bytes = encode_record(record);
  if (!bytes) return fail("could not encode persisted Lichess state");
  return atomic_private_write(record_path(root, record.scope.scope_id), *bytes);
}

Result<bool> LichessStateStore::remove(std::string_view scope_id) const {
  KY_TRY_VOID(required_identifier("scope", scope_id));
  if (::unlink(record_path(root, scope_id).c_str()) != 0) {
    if (errno == ENOENT) return false;
    return fail("could not remove persisted Lichess state; details redacted");
  }
  // The file is already unlinked here. If the sync fails the caller gets an error, and a second
  // call then returns false.
  KY_TRY_VOID(sync_dir_if_supported(root));
  return true;
}

}  // namespace kelpyard::lichess_state
