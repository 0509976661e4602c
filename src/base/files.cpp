#include "base/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <random>
#include <span>

#include "base/hook_path.h"
#include "base/lock_wait.h"

namespace kelpyard::files {

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

bool exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

Status create_dir_all(const fs::path& dir, mode_t mode) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return failf("failed to create directory {}: {}", dir.string(), "not a directory");
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    KY_TRY_VOID(create_dir_all(dir.parent_path(), mode));
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
    return failf("failed to create directory {}: {}", dir.string(), os_error(errno));
  // mkdir's mode is filtered by the umask; a private directory must really be private.
  if (mode == kPrivateDir) ::chmod(dir.c_str(), mode);
  return {};
}

Status ensure_private_dir(const fs::path& dir) {
  KY_TRY_VOID(create_dir_all(dir, kPrivateDir));
  if (::chmod(dir.c_str(), kPrivateDir) != 0)
    return failf("failed to set permissions on {}: {}", dir.string(), os_error(errno));
  return {};
}

namespace {


KY_HOOK_PATH bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

KY_HOOK_PATH bool write_all_at(int fd, std::string_view data, uint64_t offset) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}", rng());
}

Error default_wording(const WriteFailure& f) {
  const std::string target = f.target.string();
  switch (f.step) {
    case WriteStep::create_temp:
      if (f.err == EEXIST) return Error::format("failed to create temporary file for {}", target);
      return Error::format("failed to create temporary file for {}: {}", target, os_error(f.err));
    case WriteStep::set_mode: return Error::format("failed to set permissions of {}: {}", target, os_error(f.err));
    case WriteStep::write: return Error::format("failed to write {}: {}", target, os_error(f.err));
    case WriteStep::sync: return Error::format("failed to sync {}: {}", target, os_error(f.err));
    case WriteStep::close: return Error::format("failed to close {}: {}", target, os_error(f.err));
    case WriteStep::replace: return Error::format("failed to replace {}: {}", target, os_error(f.err));
    case WriteStep::sync_dir:
      return Error::format("failed to sync directory of {}: {}", target, os_error(f.err));
  }
  return Error(os_error(f.err));
}

// The permission bits the new file gets, or nullopt when the umask decides.
std::optional<mode_t> final_mode(const fs::path& target, const WriteOptions& options) {
  if (options.keep_target_mode) {
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
  }
  if (options.umask_applies) return std::nullopt;
  return options.mode;
}

// Gives the new file the owner and group of the file it replaces. Only a
// privileged writer may give a file away: any other failure leaves the
// writer's own, as without the option.
void keep_owner(int fd, const fs::path& target) {
  struct stat was, now;
  if (::stat(target.c_str(), &was) != 0 || ::fstat(fd, &now) != 0) return;
  if (was.st_uid == now.st_uid && was.st_gid == now.st_gid) return;
  (void)::fchown(fd, was.st_uid, was.st_gid);
}

std::string temp_prefix(const fs::path& target) { return fmt::format(".tmp-{}-", target.filename().string()); }

// Removes temporary files of `targets` (all in `dir`) that a killed writer
// left behind, in one pass over the folder. A live writer holds a lock on its
// temporary file, so only abandoned ones are taken. With `any_target`, those
// of every target in the folder are taken.
void remove_abandoned_temps(const fs::path& dir, std::span<const fs::path> targets, const fs::path& mine,
                            bool any_target) {
  std::vector<std::string> prefixes;
  if (any_target) prefixes.emplace_back(".tmp-");
  else
    for (const fs::path& target : targets) prefixes.push_back(temp_prefix(target));
  std::error_code ec;
  for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool named = std::ranges::any_of(prefixes, [&](const std::string& prefix) {
      if (!name.starts_with(prefix) || name.size() < prefix.size() + 16) return false;
      if (!any_target && name.size() != prefix.size() + 16) return false;
      return !any_target || name[name.size() - 17] == '-';
    });
    if (!named) continue;
    if (name.find_first_not_of("0123456789abcdef", name.size() - 16) != std::string::npos) continue;
    if (it->path().filename() == mine.filename()) continue;
    int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    Fd guard(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(it->path().c_str());
  }
}

}  // namespace

void remove_abandoned_temps(std::span<const fs::path> targets_in_one_folder) {
  if (targets_in_one_folder.empty()) return;
  remove_abandoned_temps(targets_in_one_folder.front().parent_path(), targets_in_one_folder, {}, false);
}

Status write_atomic(const fs::path& target, std::string_view content, const WriteOptions& options) {
  return write_atomic_from(target, [&](int fd) { return write_all(fd, content); }, options);
}

fs::path temp_name_for(const fs::path& target) {
  return target.parent_path() / (temp_prefix(target) + random_suffix());
}

Status write_atomic_from(const fs::path& target, const std::function<bool(int fd)>& produce,
                         const WriteOptions& options) {
  fs::path dir = target.parent_path();
  if (!dir.empty()) KY_TRY_VOID(create_dir_all(dir, kPrivateDir));
  fs::path tmp;
  auto failed = [&](WriteStep step, int err) -> Status {
    WriteFailure f{step, err, target, tmp};
    return fail(options.describe ? options.describe(f) : default_wording(f));
  };
  const std::optional<mode_t> mode = final_mode(target, options);
  // Private while it is written; the final bits are set before anything lands.
  const mode_t create_mode = mode ? kPrivateFile : options.mode;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = temp_name_for(target);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (fd < 0 && errno != EEXIST) return failed(WriteStep::create_temp, errno);
    if (fd < 0) continue;
    // Held until the file is closed or the process dies: the mark of a live
    // writer, so another write's clean-up leaves this file alone. A clean-up
    // that took the file between its creation and the lock has unlinked it;
    // then another name is taken.
    struct stat st;
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return failed(WriteStep::create_temp, EEXIST);
  Fd guard(fd);
  // A second descriptor keeps the lock past the close, until the rename;
  // close-on-exec like every other, so no child started meanwhile holds it.
  Fd lock(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  auto abandon = [&](WriteStep step, int err) -> Status {
    guard.reset();
    ::unlink(tmp.c_str());
    return failed(step, err);
  };
  // Before the mode: a change of owner may clear set-id bits.
  if (options.keep_target_owner) keep_owner(fd, target);
  if (mode && ::fchmod(fd, *mode) != 0) return abandon(WriteStep::set_mode, errno);
  if (!produce(fd)) return abandon(WriteStep::write, errno);
  if (::fsync(fd) != 0) return abandon(WriteStep::sync, errno);
  if (guard.reset() != 0) return abandon(WriteStep::close, errno);
  if (options.before_replace) {
    if (auto allowed = options.before_replace(); !allowed) {
      ::unlink(tmp.c_str());
      return allowed;
    }
  }
  int placed = -1;
  int err = 0;
  bool linked = false;
  if (!options.no_clobber) {
    placed = ::rename(tmp.c_str(), target.c_str());
    err = errno;
  } else {
#ifdef __linux__
    // One step that refuses an existing name: a writer killed after it leaves
    // no temporary file beside a target that nothing will write again.
    placed = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    err = errno;
    if (placed != 0 && (err == EINVAL || err == ENOSYS))
#endif
    {
      // link() refuses an existing name too, where the file system has no such rename.
      placed = ::link(tmp.c_str(), target.c_str());
      err = errno;
      linked = true;
    }
  }
  if (placed != 0 || linked) ::unlink(tmp.c_str());
  if (placed != 0) return failed(WriteStep::replace, err);
  remove_abandoned_temps(dir, std::span<const fs::path>(&target, 1), tmp, options.sweep_folder);
  if (options.dir_sync == DirSync::skip) return {};
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int rc = dfd < 0 ? -1 : ::fsync(dfd);
  err = errno;
  if (dfd >= 0) ::close(dfd);
  if (rc != 0 && options.dir_sync == DirSync::required) return failed(WriteStep::sync_dir, err);
  return {};
}

Status write_private_atomic(const fs::path& target, std::string_view content) { return write_atomic(target, content); }

namespace {

// Keeps the newest whole lines of the `size` bytes of the locked file `fd`, at
// most `keep` of them, by copying them to the front and cutting the rest. The
// copy never overlaps the bytes it reads (keep <= size / 2), so the file's end
// stays intact until the cut. Any failure leaves the file as long as it was.
KY_HOOK_PATH void keep_newest_lines(int fd, uint64_t size, uint64_t keep) {
  if (keep == 0 || keep > size / 2) return;
  // The first line that starts at or after size - keep.
  uint64_t from = size - keep;
  char buf[1024];
  for (uint64_t at = from - 1;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(at));
    if (n <= 0) return;
    if (const void* nl = std::memchr(buf, '\n', static_cast<size_t>(n))) {
      from = at + static_cast<uint64_t>(static_cast<const char*>(nl) - buf) + 1;
      break;
    }
    at += static_cast<uint64_t>(n);
  }
  if (from >= size) return;
  // pwrite on an O_APPEND descriptor would append; the copy needs offsets.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0) return;
  const uint64_t kept = size - from;
  uint64_t done = 0;
#if defined(__linux__)
  // The copy in one call, in the kernel: a large kept part would otherwise
  // cost two calls a kilobyte. Whatever it leaves (a file system without it)
  // the loop below copies.
  for (loff_t in = static_cast<loff_t>(from), out = 0; done < kept;) {
    const ssize_t n = ::copy_file_range(fd, &in, fd, &out, static_cast<size_t>(kept - done), 0);
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
  }
#endif
  while (done < kept) {
    const ssize_t n = ::pread(fd, buf, std::min<uint64_t>(sizeof buf, kept - done), static_cast<off_t>(from + done));
    if (n <= 0) return;
    if (!write_all_at(fd, std::string_view(buf, static_cast<size_t>(n)), done)) return;
    done += static_cast<uint64_t>(n);
  }
  (void)::ftruncate(fd, static_cast<off_t>(kept));
}

}  // namespace

KY_HOOK_PATH bool may_write_through(const char* path, int fd) {
  struct stat link;
  if (::lstat(path, &link) != 0) return fd < 0;  // nothing there yet, or gone from under an open file
  struct stat file;
  const bool seen = fd >= 0 ? ::fstat(fd, &file) == 0 : ::stat(path, &file) == 0;
  // Not a link (now): the opened file is that one, or one of the same owner
  // that it replaced meanwhile.
  if (!S_ISLNK(link.st_mode))
    return fd < 0 || (seen && ((file.st_dev == link.st_dev && file.st_ino == link.st_ino) || file.st_uid == link.st_uid));
  if (link.st_uid == ::geteuid()) return true;
  return seen && file.st_uid == link.st_uid;
}

KY_HOOK_PATH AppendOutcome append_line_at(const char* file, std::string_view line, mode_t mode,
                                          const AppendBound* bound) {
  using Step = AppendOutcome::Step;
  if (!may_write_through(file)) return {Step::open, EPERM};
  // Read access only to look at the last byte; a write-only file still appends.
  // O_NONBLOCK: a FIFO at the file's place (full, or with no reader) fails
  // the append instead of holding the writer; a regular file is unaffected.
  int fd = ::open(file, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0 && errno == EACCES) fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) return {Step::open, errno};
  Fd guard(fd);
  // Judged again on what was opened: the link may have changed meanwhile.
  if (!may_write_through(file, fd)) return {Step::open, EPERM};
  // The record goes out in one write, built on the stack unless it is long.
  char small[256];
  std::string large;
  std::span<char> buf(small);
  if (line.size() + 2 > buf.size()) {
    large.resize(line.size() + 2);
    buf = large;
  }
  size_t size = 0;
  // An earlier append cut short (disk full, writer killed) left a line
  // without its newline; gluing onto it would spoil both records. The lock
  // keeps another appender's write, half copied, from looking like a cut;
  // where locks are unavailable the worst case is a blank line, which every
  // reader skips. A killed holder's lock goes with it.
  // Reported as a failed open: ETIMEDOUT or ECANCELED, which append_line
  // words as a lock that was not had.
  if (const int err = poll_lock_within(fd, kLockWaitLimit); err != 0) return {Step::open, err};
  uint64_t before = 0;
  bool sized = false;
  bool regular = false;
  if (struct stat st; ::fstat(fd, &st) == 0) {
    sized = true;
    regular = S_ISREG(st.st_mode);
    before = static_cast<uint64_t>(st.st_size);
    char last = '\n';
    if (before > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') buf[size++] = '\n';
  }
  std::memcpy(buf.data() + size, line.data(), line.size());
  size += line.size();
  buf[size++] = '\n';
  // One write call so concurrent appenders can't interleave; a short write
  // (disk full, signal) is completed by further writes.
  if (!write_all(fd, std::string_view(buf.data(), size))) {
    const int err = errno;
    // A disk that fills part-way through keeps the bytes that fitted; cut
    // them off again, so a failed append leaves no half record behind.
    if (sized && regular) (void)::ftruncate(fd, static_cast<off_t>(before));
    return {Step::write, err};
  }
  if (bound && sized && before + size > bound->max_bytes) keep_newest_lines(fd, before + size, bound->keep_bytes);
  if (guard.reset() != 0) return {Step::close, errno};
  return {};
}

Status append_line(const fs::path& file, std::string_view line, mode_t mode, const AppendContext& context) {
  using Step = AppendOutcome::Step;
  const AppendOutcome outcome = append_line_at(file.c_str(), line, mode);
  if (outcome.failed == Step::none) return {};
  if (outcome.failed == Step::open && (outcome.error == ETIMEDOUT || outcome.error == ECANCELED))
    return fail(Error(lock_wait_error(outcome.error, kLockWaitLimit)).context(fmt::format("failed to lock {}", file.string())));
  const std::string_view what = outcome.failed == Step::open    ? context.open
                                : outcome.failed == Step::write ? context.write
                                                                : context.close;
  return fail(Error(os_error(outcome.error)).context(fmt::format("{} {}", what, file.string())));
}

Result<bool> create_new(const fs::path& file, std::string_view content, mode_t mode) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return failf("failed to create {}: {}", file.string(), os_error(errno));
  }
  Fd guard(fd);
  if (!write_all(fd, content) || ::fsync(fd) != 0) {
    int err = errno;
    guard.reset();
    ::unlink(file.c_str());
    return failf("failed to write {}: {}", file.string(), os_error(err));
  }
  return true;
}

Result<std::optional<std::string>> read_file_if_exists(const fs::path& file, size_t cap) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer;
  // only a regular file is read.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return failf("failed to read {}: {}", file.string(), os_error(errno));
  }
  Fd guard(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return failf("failed to read {}: {}", file.string(), os_error(errno));
  if (S_ISDIR(st.st_mode)) return failf("failed to read {}: {}", file.string(), os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return failf("failed to read {}: not a regular file", file.string());
  if (static_cast<uint64_t>(st.st_size) > cap)
    return failf("failed to read {}: file is larger than {} bytes", file.string(), cap);
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failf("failed to read {}: {}", file.string(), os_error(errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > cap)
      return failf("failed to read {}: file is larger than {} bytes", file.string(), cap);
    out.append(buf, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(out));
}

Result<Fd> open_lock_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, kPrivateFile));
  if (!fd.valid()) return fail(os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  return fd;
}

Result<std::string> read_regular_file(const fs::path& file, size_t cap) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(Error(os_error(errno)).context(fmt::format("failed to read {}", file.string())));
  return read_regular_fd(Fd(fd), file, cap);
}

Result<std::string> read_regular_fd(Fd guard, const fs::path& file, size_t cap) {
  auto failure = [&](std::string cause) {
    return fail(Error(std::move(cause)).context(fmt::format("failed to read {}", file.string())));
  };
  const int fd = guard.get();
  struct stat st;
  if (::fstat(fd, &st) != 0) return failure(os_error(errno));
  if (!S_ISREG(st.st_mode)) return failure("not a regular file");
  if (static_cast<uint64_t>(st.st_size) > cap) return failure(fmt::format("file is larger than {} bytes", cap));
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(os_error(errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > cap) return failure(fmt::format("file is larger than {} bytes", cap));
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

namespace {

// Opened for reading without waiting for a FIFO's writer; a folder refused.
Result<Fd> open_without_waiting(const fs::path& file, struct stat& st) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return fail(os_error(errno));
  if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error(EISDIR));
  return fd;
}

}  // namespace

Result<Fd> open_regular(const fs::path& file) {
  struct stat st;
  Fd fd = KY_TRY(open_without_waiting(file, st));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  return fd;
}

Result<Fd> open_user_file(const fs::path& file) {
  struct stat st;
  Fd fd = KY_TRY(open_without_waiting(file, st));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(os_error(errno));
  return fd;
}

KY_HOOK_PATH int poll_lock_within(int fd, std::chrono::milliseconds limit, const std::atomic<bool>* give_up) {
  // flock has no time limit of its own: a holder that is stopped (Ctrl-Z) or
  // stuck would hold every waiter. The lock is asked for without blocking,
  // again and again, a little less often each time.
  timespec start {};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  const int64_t limit_ns = static_cast<int64_t>(limit.count()) * 1000000;
  int64_t pause_ns = 1000000;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return errno;
    if (give_up && give_up->load()) return ECANCELED;
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t waited = (static_cast<int64_t>(now.tv_sec) - start.tv_sec) * 1000000000 + (now.tv_nsec - start.tv_nsec);
    if (waited >= limit_ns) return ETIMEDOUT;
    const int64_t pause = std::min(pause_ns, limit_ns - waited);
    const timespec step{static_cast<time_t>(pause / 1000000000), static_cast<long>(pause % 1000000000)};
    ::nanosleep(&step, nullptr);
    pause_ns = std::min<int64_t>(pause_ns * 2, 50000000);
  }
}

namespace {

// A blocking flock made on a thread of its own for a caller that may stop
// waiting for it.
struct LockWait {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool abandoned = false;
  int err = 0;
};

}  // namespace

int lock_within(int fd, std::chrono::milliseconds limit, const std::atomic<bool>* give_up) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  if (errno != EWOULDBLOCK && errno != EINTR) return errno;
  // Held by another: the wait is a real one in the kernel (the holder's
  // release wakes it at once, and the kernel lists it as a waiter), made on
  // a thread of its own through a second descriptor of the same open file,
  // so this thread can stop waiting at its limit. A lock that comes after
  // the caller stopped waiting is let go at once.
  const int second = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (second < 0) return poll_lock_within(fd, limit, give_up);
  auto wait = std::make_shared<LockWait>();
  try {
    std::thread([wait, second] {
      int err = 0;
      while (::flock(second, LOCK_EX) != 0) {
        if (errno != EINTR) {
          err = errno;
          break;
        }
      }
      std::lock_guard lock(wait->mutex);
      if (wait->abandoned && err == 0) (void)::flock(second, LOCK_UN);
      ::close(second);
      wait->err = err;
      wait->done = true;
      wait->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    ::close(second);
    return poll_lock_within(fd, limit, give_up);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(wait->mutex);
  while (!wait->done) {
    const auto now = std::chrono::steady_clock::now();
    const bool giving_up = give_up && give_up->load();
    if (giving_up || now >= deadline) {
      wait->abandoned = true;
      return giving_up ? ECANCELED : ETIMEDOUT;
    }
    wait->done_cv.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50)));
  }
  return wait->err;
}

std::string lock_wait_error(int err, std::chrono::milliseconds limit) {
  if (err == ETIMEDOUT)
    return fmt::format("still held by another process after {:g} s", static_cast<double>(limit.count()) / 1000.0);
  if (err == ECANCELED) return "no longer waited for: the process is ending";
  return os_error(err);
}

Result<Fd> lock_exclusive(const fs::path& lock_file) { return lock_exclusive_within(lock_file, kLockWaitLimit); }

Result<Fd> lock_exclusive_within(const fs::path& lock_file, std::chrono::milliseconds limit,
                                 const std::atomic<bool>* give_up) {
  auto failure = [&](std::string cause) {
    return fail(Error(std::move(cause)).context(fmt::format("failed to lock {}", lock_file.string())));
  };
  auto opened = open_lock_file(lock_file);
  if (!opened) return failure(opened.error().message());
  Fd fd = std::move(*opened);
  if (const int err = lock_within(fd.get(), limit, give_up); err != 0) return failure(lock_wait_error(err, limit));
  return fd;
}

Result<std::string> read_file(const fs::path& file, size_t cap) {
  auto r = KY_TRY(read_file_if_exists(file, cap));
  if (!r) return failf("failed to read {}: {}", file.string(), os_error(ENOENT));
  return std::move(*r);
}

}  // namespace kelpyard::files
