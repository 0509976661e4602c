// Every write to disk goes through these helpers, so the rules hold everywhere:
// private files are replaced atomically, appends never interleave, and creation
// never clobbers.
#pragma once

#include <unistd.h>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelpyard::files {

namespace fs = std::filesystem;

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; close's own result, 0 when there was nothing to close.
  int reset() {
    int r = 0;
    if (fd_ >= 0) r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_ = -1;
};

inline constexpr mode_t kPrivateFile = 0600;
inline constexpr mode_t kPrivateDir = 0700;
inline constexpr mode_t kDefaultFile = 0644;  // subject to the umask
inline constexpr size_t kDefaultReadCap = 64u * 1024 * 1024;

// Creates the directory and its missing parents with `mode` (existing ones are
// left as they are).
Status create_dir_all(const fs::path& dir, mode_t mode = kPrivateDir);
// Like create_dir_all, and also tightens an existing directory to 0700.
Status ensure_private_dir(const fs::path& dir);

// The step of an atomic write that failed, for callers that word their own
// errors.
enum class WriteStep : uint8_t {
  create_temp,  // errno EEXIST: every fresh temporary name was taken
  set_mode,
  write,
  sync,
  close,
  replace,   // the rename (or, without clobbering, the rename or link that refuses a taken name)
  sync_dir,  // only reported when `dir_sync` is `required`
};

struct WriteFailure {
  WriteStep step;
  int err;                   // errno
  const fs::path& target;
  const fs::path& temp;      // the temporary file (already removed)
};

// What happens to the directory once the new file is in place.
enum class DirSync : uint8_t {
  best_effort,  // fsynced; a failure is ignored
  required,     // fsynced; a failure is an error (step sync_dir)
  skip,
};

struct WriteOptions {
  // Permission bits of the new file, set exactly (the umask does not apply)...
  mode_t mode = kPrivateFile;
  // ...unless the umask filters them, as for a file created in place.
  bool umask_applies = false;
  // An existing target's permission bits win over `mode` (files that belong to
  // the user keep theirs).
  bool keep_target_mode = false;
  // An existing target's owner and group pass to the new file where the
  // writer may give them (a user's file rewritten by root, as under sudo with
  // the user's HOME, must not become root's); otherwise the writer's stay.
  bool keep_target_owner = false;
  // Never replace: the new file is renamed into place only where no file is
  // (linked, where the file system cannot), so a file that appears meanwhile
  // is kept and the write fails (step replace, EEXIST).
  bool no_clobber = false;
  DirSync dir_sync = DirSync::best_effort;
  // After the write, abandoned temporary files of every target in the folder
  // are removed, not only the target's own: for folders whose files are each
  // written once under a fresh name (backups), where no later write of the
  // same target would ever take them.
  bool sweep_folder = false;
  // Runs after the new content is safely on disk and just before it replaces
  // the target; an error refuses the replacement and is returned as is.
  std::function<Status()> before_replace = {};
  // The caller's wording for a failed step; unset: "failed to write {target}:
  // {os error}" and the like.
  std::function<Error(const WriteFailure&)> describe = {};
};

// The atomic write: a temp file next to the target (".tmp-{name}-{16 hex}"),
// created 0600 with O_EXCL and flocked while it lives, written, fsynced,
// renamed over the target, then the directory fsynced. The temp file is
// removed on every failure path; temp files of the same target that no live
// writer holds (a killed writer's) are removed after each successful write. The parent directory is created
// (0700) when missing.
Status write_atomic(const fs::path& target, std::string_view content, const WriteOptions& options = {});
// The same with the content written by `produce` into the temporary file's
// descriptor (false, with errno set, fails the write step): for content too
// large to hold in memory, as a copy of the results file.
Status write_atomic_from(const fs::path& target, const std::function<bool(int fd)>& produce,
                         const WriteOptions& options = {});
// Removes the temporary files of the targets, all in one folder, that killed
// writers left behind (those no live writer holds), as the next successful
// write of each does; the folder is read once.
void remove_abandoned_temps(std::span<const fs::path> targets_in_one_folder);
// A fresh name beside `target` for a temporary file of it, of the form the
// clean-up above knows (".tmp-{name}-{16 hex}"): one that a killed writer
// leaves is swept once no live writer holds a lock on it.
fs::path temp_name_for(const fs::path& target);

// The private atomic write: write_atomic with the default options (0600).
Status write_private_atomic(const fs::path& target, std::string_view content);

// What append_line says when a step fails: each text, followed by a space and
// the file's path, stands above the operating system's error. Callers whose
// files have their own wording ("failed to open stats file ...") pass theirs.
struct AppendContext {
  std::string_view open = "failed to open";
  std::string_view write = "failed to append to";
  std::string_view close = "failed to close";
};

// Appends `line` plus "\n" with one write on an O_APPEND descriptor (created
// with `mode` when missing), so concurrent appenders never interleave. A
// path that may_write_through refuses fails to open with EPERM. Short
// writes are completed. Appenders take an exclusive flock for the write, and a
// file that does not end with "\n" (an earlier append cut short) first gets
// one, so the new line never joins a broken one.
Status append_line(const fs::path& file, std::string_view line, mode_t mode = kDefaultFile,
                   const AppendContext& context = {});

// Whether a write may go to `path`: always, unless `path` is a symbolic link
// that the writer did not make and that leads to a file its owner does not
// own (or to nothing). So a link a user put in a folder of theirs never has a
// privileged writer (root, under sudo with the user's HOME) change or create
// another user's file. With `fd`, the file opened through `path`, it is
// that file that is judged, and one that another user's file has replaced
// at `path` meanwhile is refused.
// No allocation: fit for the hook path.
bool may_write_through(const char* path, int fd = -1);
// The cause callers give when may_write_through refuses.
inline constexpr std::string_view kForeignLink = "a symbolic link to a file of another user; not written through";

// append_line on a path given as C text, for code that must not allocate: it
// returns, in place of an error, the step that failed and its errno.
struct AppendOutcome {
  enum class Step { none, open, write, close };
  Step failed = Step::none;
  int error = 0;
};
// A file kept bounded by its appenders: once an append takes it past
// `max_bytes`, the appender, still holding the lock, keeps only the newest
// whole lines of at most `keep_bytes` (which must be at most half of
// `max_bytes`), copied to the front in place. The same file stays, so an
// appender waiting for the lock appends to it afterwards, and at every step
// of the copy (a killed appender included) the file still ends with its
// newest line.
struct AppendBound {
  uint64_t max_bytes = 0;
  uint64_t keep_bytes = 0;
};
AppendOutcome append_line_at(const char* file, std::string_view line, mode_t mode,
                             const AppendBound* bound = nullptr);

// Creates `file` with `content` only when nothing exists at that path
// (O_CREAT|O_EXCL). Returns false, without error, when the path was taken.
Result<bool> create_new(const fs::path& file, std::string_view content, mode_t mode = kPrivateFile);

// Reads the whole file; refuses files larger than `cap` bytes. Like every
// read here, only a regular file is read (links to one are followed), and
// the type is checked without blocking: a FIFO or device at the path is
// refused with "not a regular file" instead of waited on.
Result<std::string> read_file(const fs::path& file, size_t cap = kDefaultReadCap);
// Like read_file, but a missing file gives nullopt instead of an error.
Result<std::optional<std::string>> read_file_if_exists(const fs::path& file,
                                                       size_t cap = kDefaultReadCap);

// The same read with its error as "failed to read {file}" over the cause,
// for readers that word their own errors around it (profiles, decks, the
// teach-back store, the queue).
Result<std::string> read_regular_file(const fs::path& file, size_t cap = kDefaultReadCap);
// The same read of a descriptor the caller opened (non-blocking) in its own
// way; `file` names it in errors.
Result<std::string> read_regular_fd(Fd fd, const fs::path& file, size_t cap = kDefaultReadCap);

// Opens a file for reading the same way: without blocking, and only when it
// is a regular file (links followed). The error is the bare cause ("not a
// regular file", or the operating system's), under the caller's own words.
Result<Fd> open_regular(const fs::path& file);

// Opens, for reading, a file the user named (an import, a deck), which may be
// a pipe or a FIFO: the open never waits for a writer to appear, so a FIFO
// that nothing writes reads as empty instead of holding the caller; once
// open, reads wait for data as usual, so a pipe with a writer is read as it
// comes. A directory fails with EISDIR. The error is the bare cause, under the
// caller's own words.
Result<Fd> open_user_file(const fs::path& file);

// The one way to open a lock file (whose flock, not its content, is the lock):
// created 0600 when missing, never through a symbolic link, and without
// blocking, so a FIFO planted at the path cannot stall the caller; anything
// but a regular file is refused ("not a regular file"). The error is the bare
// cause, under the caller's own words.
Result<Fd> open_lock_file(const fs::path& path);
// Opens (creating it 0600 when missing) a lock file and takes an exclusive
// flock on it, waiting for other holders; closing the descriptor (or the
// process ending) releases it. A link or anything but a regular file at the
// path is refused without blocking. Errors: "failed to lock {file}" over the
// cause.
Result<Fd> lock_exclusive(const fs::path& lock_file);

bool exists(const fs::path& p);

// errno text for messages, e.g. "No such file or directory (os error 2)".
std::string os_error(int err);

}  // namespace kelpyard::files
