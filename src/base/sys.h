// System facilities whose form differs between Linux and macOS, under one
// name each, so the code using them carries no platform tests. Linux keeps
// the calls it always made (glibc's memrchr, pipe2); macOS gets the nearest
// documented form.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace kelpyard::sys {

// The last `c` among the first `n` bytes at `p`, or nullptr: a plain backward
// scan, for C libraries without memrchr.
inline const char* last_byte_scan(const char* p, char c, size_t n) {
  while (n > 0) {
    if (p[--n] == c) return p + n;
  }
  return nullptr;
}

// The same, through glibc's vectorised memrchr where it exists (the history
// reader scans whole files backwards with it).
inline const char* last_byte(const char* p, char c, size_t n) {
#if defined(__GLIBC__)
  return static_cast<const char*>(::memrchr(p, c, n));
#else
  return last_byte_scan(p, c, n);
#endif
}

// A file's modification and status-change times, to the nanosecond.
inline const timespec& modified_time(const struct stat& st) {
#if defined(__APPLE__)
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

inline const timespec& changed_time(const struct stat& st) {
#if defined(__APPLE__)
  return st.st_ctimespec;
#else
  return st.st_ctim;
#endif
}

// Sets close-on-exec, and non-blocking when asked, on a descriptor made
// without them. False with errno set on failure.
inline bool set_cloexec(int fd, bool nonblocking) {
  const int fd_flags = ::fcntl(fd, F_GETFD);
  if (fd_flags < 0 || ::fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC) != 0) return false;
  if (!nonblocking) return true;
  const int fl = ::fcntl(fd, F_GETFL);
  return fl >= 0 && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

// A pipe whose ends are closed on exec (and non-blocking when asked), as
// pipe2 makes one. macOS has no pipe2: the flags are set just after, and the
// children base/process starts there inherit only the descriptors they are
// given, so none can take the ends in between. 0, or -1 with errno set.
inline int pipe_cloexec(int fds[2], bool nonblocking) {
#if defined(__APPLE__)
  if (::pipe(fds) != 0) return -1;
  if (!set_cloexec(fds[0], nonblocking) || !set_cloexec(fds[1], nonblocking)) {
    const int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    errno = err;
    return -1;
  }
  return 0;
#else
  return ::pipe2(fds, O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0));
#endif
}

}  // namespace kelpyard::sys
