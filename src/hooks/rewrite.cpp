/*
 * Finds, reads and replaces a settings file so that another program's change made in between is
 * not lost. Callers resolve the path, read through the resolved one, edit the document, then pass
 * the bytes they read back to write_hooks_file, which compares them with the disk. The resolved
 * path is the one replaced, so a symbolic link stays a link, while the backup's place and name
 * come from the user-facing path. Absent bytes mean there was no file, which differs from an empty
 * file.
 */
#include "hooks/rewrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/unicode.h"
#include "core/config.h"
#include "core/storage.h"
#include "core/telemetry.h"
#include "hooks/detail.h"
#include "hooks/event_file.h"
#include "hooks/install.h"
#include "hooks/merge.h"

namespace kelpyard::hooks {

json::Value detail::empty_document() {
  json::Value root = json::Value::object();
  root["hooks"] = json::Value::object();
  return root;
}

using detail::fail_os;
using detail::empty_document;
using strings::trim_white_space;

namespace {


// Creates a directory and its missing ancestors with the default mode (the
// settings directories belong to the agents, not to us).
Status create_dirs_default(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error(fmt::format("{} (os error {})", ec.message(), ec.value())));
  return {};
}

}  // namespace

// Only the last component is examined, with lstat so that the link itself is seen. Replacing the
// unresolved path by a rename would turn the user's link into a plain file.
Result<fs::path> resolved_config_path(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return path;
    return fail_os(errno, fmt::format("failed to inspect {}", path.string()));
  }
  if (!S_ISLNK(st.st_mode)) return path;
  std::error_code ec;
  // canonical needs an existing target, so a dangling link is an error here and no file is created
  // at its far end.
  fs::path target = fs::canonical(path, ec);
  if (ec)
    return fail(Error(fmt::format("{} (os error {})", ec.message(), ec.value()))
                    .context(fmt::format("failed to resolve settings symlink {}", path.string())));
  return target;
}

Result<HooksDocument> read_hooks_file(const fs::path& resolved) {
  struct stat st;
  // The absent bytes make the later guard insist that there is still no file at this path.
  if (::stat(resolved.c_str(), &st) != 0) return HooksDocument{std::nullopt, empty_document()};
  auto bytes = files::read_file(resolved);
  if (!bytes) return fail(std::move(bytes.error()).context(fmt::format("failed to read hooks file {}", resolved.string())));
  if (!unicode::is_valid_utf8(*bytes)) return failf("{} is not valid UTF-8", resolved.string());
  // Marks and white space are skipped for parsing only. A file holding just a byte order mark and
  // a line feed therefore counts as an empty document, while its four bytes are still what the
  // guard compares.
  std::string_view text = *bytes;
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  text = trim_white_space(text);
  HooksDocument doc;
  auto& [bytes_as_read, root] = doc;
  if (text.empty()) {
    root = empty_document();
  } else {
    auto parsed = json::parse(text);
    if (!parsed) return fail(std::move(parsed.error()).context(fmt::format("failed to parse {}", resolved.string())));
    root = std::move(*parsed);
  }
  // The raw bytes are moved out last, because text is a view into them and has to stay valid until
  // parsing is done.
  bytes_as_read = std::move(*bytes);
  return doc;
}

Status ensure_config_unchanged(const fs::path& resolved, const std::optional<std::string>& bytes_as_read) {
  auto changed = [&] {
    return failf("{} changed while KelpYard was preparing hooks; no settings were overwritten. Rerun the command.",
                 resolved.string());
  };
  struct stat st;
  // No file now matches no file then; if bytes were read earlier, the file has been removed since,
  // and that counts as a change.
  if (::stat(resolved.c_str(), &st) != 0) {
    if (!bytes_as_read) return {};
    return changed();
  }
  auto now = files::read_file(resolved);
  if (!now)
    return fail(std::move(now.error()).context(fmt::format("failed to re-read settings file {}", resolved.string())));
  // A file that has appeared since the read fails this test even when it is empty, because absent
  // bytes equal no content.
  if (bytes_as_read && *bytes_as_read == *now) return {};
  return changed();
}

// If settings.json in the agent's directory links to a file elsewhere, the backup still lands
// beside the link, in the agent's directory.
Result<fs::path> hook_backup_dir(const fs::path& user_facing) {
  fs::path parent = user_facing.parent_path();
  if (parent.empty()) return failf("hooks path has no parent: {}", user_facing.string());
  return parent / "kelpyard" / "backups";
}

// The dry-run preview uses this too, so its text is laid out just as the write would lay it out.
std::string written_form(const json::Value& root) { return json::dump_pretty(root) + "\n"; }

Result<std::optional<fs::path>> write_hooks_file(const fs::path& resolved, const json::Value& root, bool make_backup,
                                                 const std::optional<std::string>& bytes_as_read,
                                                 const fs::path& user_facing,
                                                 const std::function<void()>& before_final_guard) {
  // This check comes before any directory or file is created, so a refusal leaves nothing behind.
  if (!files::may_write_through(user_facing.c_str()))
    return fail(Error(std::string(files::kForeignLink)).context(fmt::format("failed to write {}", user_facing.string())));
  fs::path dir = resolved.parent_path();
  if (!dir.empty()) {
    auto made = create_dirs_default(dir);
    if (!made) return fail(std::move(made.error()).context(fmt::format("failed to create hook config dir {}", dir.string())));
  }
  // The first guard stops a stale run before it makes a backup that would serve no rewrite.
  KY_TRY_VOID(ensure_config_unchanged(resolved, bytes_as_read));

  std::optional<fs::path> backup;
  struct stat target_st;
  bool target_exists = ::stat(resolved.c_str(), &target_st) == 0;
  if (make_backup && target_exists) {
    fs::path backup_dir = KY_TRY(hook_backup_dir(user_facing));
    // The copy may hold credentials: a private directory, and the source's own mode.
    auto made = files::create_dir_all(backup_dir, files::kPrivateDir);
    if (made) made = files::ensure_private_dir(backup_dir);
    if (!made)
      return fail(std::move(made.error()).context(fmt::format("failed to create backup directory {}", backup_dir.string())));
    std::string stem = user_facing.stem().native();
    // The stem starts the backup's name, so settings.json gives settings-{stamp}.json; one that is
    // empty or not valid text falls back to a fixed word.
    if (stem.empty() || !unicode::is_valid_utf8(stem)) stem = "hooks";
    fs::path dest = backup_dir / fmt::format("{}-{}.json", stem, time::file_stamp_utc(time::now_unix_ms()));
    Status copied;
    auto bytes = files::read_file(resolved);
    // The mask drops the file type and keeps the permission bits: a regular file's 0100600 becomes
    // 0600. target_st is filled here, since this branch runs only when stat succeeded.
    if (bytes) copied = files::write_atomic(dest, *bytes, {.mode = static_cast<mode_t>(target_st.st_mode & 07777), .sweep_folder = true});
    else copied = fail(std::move(bytes.error()));
    // A failed backup ends the run while the settings are still untouched.
    if (!copied)
      return fail(std::move(copied.error())
                      .context(fmt::format("failed to back up hooks from {} to {}", resolved.string(), dest.string())));
    backup = dest;
  }

  if (dir.empty()) return failf("hooks path has no parent: {}", resolved.string());
  // Turns the step that failed into a message naming the directory or file concerned. Write and
  // close leave the switch and share the last message.
  auto describe = [&](const files::WriteFailure& f) -> Error {
    auto os = [&](std::string message) { return detail::os_err(f.err).context(std::move(message)); };
    switch (f.step) {
      case files::WriteStep::create_temp: return os(fmt::format("failed to create temporary settings file in {}", dir.string()));
      case files::WriteStep::set_mode: return os(fmt::format("failed to preserve permissions for {}", resolved.string()));
      case files::WriteStep::sync: return os(fmt::format("failed to sync temporary settings for {}", resolved.string()));
      case files::WriteStep::replace:
        return Error::format("failed to atomically replace settings file {}: {}", resolved.string(), files::os_error(f.err));
      case files::WriteStep::sync_dir: return os(fmt::format("failed to sync settings directory {}", dir.string()));
      case files::WriteStep::write:
      case files::WriteStep::close: break;
    }
    return os(fmt::format("failed to write temporary settings for {}", resolved.string()));
  };
  // Handed to write_atomic to run just before the replacement, so a save made by the agent during
  // the backup or the temporary write is caught too. A backup already made stays on disk in that
  // case.
  auto unchanged = [&]() -> Status {
    if (before_final_guard) before_final_guard();
    return ensure_config_unchanged(resolved, bytes_as_read);
  };
  // The settings belong to the user: a file that exists keeps its mode and,
  // when the writer is not its owner (root), its owner.
  KY_TRY_VOID(files::write_atomic(resolved, written_form(root),
                                  {.keep_target_mode = true,
                                   .keep_target_owner = true,
                                   .dir_sync = files::DirSync::required,
                                   .before_replace = unchanged,
                                   .describe = describe}));
  // Empty when there was no earlier file or no backup was asked for; callers report a backup only
  // when a path is set.
  return backup;
}

}  // namespace kelpyard::hooks
