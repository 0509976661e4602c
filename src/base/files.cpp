#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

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

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int reset() {
    int r = 0;
    if (fd_ >= 0) r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view data) {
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

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}", rng());
}

void fsync_dir(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

Status write_atomic(const fs::path& target, std::string_view content, mode_t mode) {
  fs::path dir = target.parent_path();
  if (!dir.empty()) KY_TRY_VOID(create_dir_all(dir, kPrivateDir));
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = dir / fmt::format(".{}.tmp-{}", target.filename().string(), random_suffix());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST)
      return failf("failed to create temporary file for {}: {}", target.string(), os_error(errno));
  }
  if (fd < 0) return failf("failed to create temporary file for {}", target.string());
  Fd guard(fd);
  auto cleanup = [&](std::string what, int err) -> Status {
    guard.reset();
    ::unlink(tmp.c_str());
    return failf("failed to {} {}: {}", what, target.string(), os_error(err));
  };
  if (::fchmod(fd, mode) != 0) return cleanup("set permissions of", errno);
  if (!write_all(fd, content)) return cleanup("write", errno);
  if (::fsync(fd) != 0) return cleanup("sync", errno);
  if (guard.reset() != 0) return cleanup("close", errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return failf("failed to replace {}: {}", target.string(), os_error(err));
  }
  fsync_dir(dir);
  return {};
}

Status write_private_atomic(const fs::path& target, std::string_view content) {
  return write_atomic(target, content, kPrivateFile);
}

Status append_line(const fs::path& file, std::string_view line, mode_t mode, const AppendContext& context) {
  auto failed = [&](std::string_view what, int err) {
    return fail(Error(os_error(err)).context(fmt::format("{} {}", what, file.string())));
  };
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return failed(context.open, errno);
  Fd guard(fd);
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf += '\n';
  // One write call so concurrent appenders can't interleave; a short write
  // (disk full, signal) is completed by further writes.
  if (!write_all(fd, buf)) return failed(context.write, errno);
  if (guard.reset() != 0) return failed(context.close, errno);
  return {};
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
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return failf("failed to read {}: {}", file.string(), os_error(errno));
  }
  Fd guard(fd);
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
    return failf("failed to read {}: {}", file.string(), os_error(EISDIR));
  if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > cap)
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

Result<std::string> read_file(const fs::path& file, size_t cap) {
  auto r = KY_TRY(read_file_if_exists(file, cap));
  if (!r) return failf("failed to read {}: {}", file.string(), os_error(ENOENT));
  return std::move(*r);
}

}  // namespace kelpyard::files
