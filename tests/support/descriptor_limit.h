// A process that may open no further descriptor, for the failures that only
// an exhausted descriptor table brings (a connection that cannot be taken).
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kelpyard::testing {

// Lowers the soft limit on descriptors to the lowest free one while alive, so
// every descriptor the process would open next fails with EMFILE; the limit
// is put back when dropped. Descriptors already open stay usable.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest < 0) return;
    ::close(lowest);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest);
    active_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~NoFreeDescriptors() {
    if (active_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

  bool active() const { return active_; }

 private:
  rlimit saved_{};
  bool active_ = false;
};

}  // namespace kelpyard::testing
