#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <utility>
#include <vector>

namespace kelpyard::testing {

// An owner other than the test's that the test may give a file: any user
// for root, else one of its other groups; none when it has no such power.
inline std::optional<std::pair<uid_t, gid_t>> other_owner() {
  if (::geteuid() == 0) return std::pair<uid_t, gid_t>(4242, 4243);
  const int n = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(n > 0 ? static_cast<size_t>(n) : 0);
  if (n > 0 && ::getgroups(n, groups.data()) == n)
    for (gid_t g : groups)
      if (g != ::getegid()) return std::pair<uid_t, gid_t>(::geteuid(), g);
  return std::nullopt;
}

}  // namespace kelpyard::testing
