// The child processes of a process, read from /proc: for tests that check a
// long-lived process reaps what it starts.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kelpyard::testing {

struct ChildProcess {
  std::string pid;
  char state = 0;  // as /proc shows it: 'Z' for one that ended and was not reaped
};

inline std::vector<ChildProcess> children_of(const std::string& parent) {
  std::vector<ChildProcess> out;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::ifstream in(it->path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // "pid (comm) state ppid ...": the command name may hold spaces.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    char ppid[32] = {};
    if (std::sscanf(stat.c_str() + close + 1, " %c %31s", &state, ppid) == 2 && parent == ppid)
      out.push_back({it->path().filename().string(), state});
  }
  return out;
}

}  // namespace kelpyard::testing
