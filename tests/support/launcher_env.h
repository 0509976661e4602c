// In-process tests of the launcher, the control keys and status drive a real,
// private tmux server: the sandbox's environment is applied to this process
// (and restored afterwards), so the code under test reaches that server only.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/cli_harness.h"

namespace kelpyard::testing {

class ProcessEnv {
 public:
  explicit ProcessEnv(const Sandbox& sb) {
    for (const auto& name : sb.removals()) set(name, std::nullopt);
    for (const auto& [name, value] : sb.overrides()) set(name, value);
    // The login-shell probe (sh -lc) resets PATH from /etc/profile on Debian;
    // the sandbox's profile puts the test PATH back.
    std::ofstream(sb.home / ".profile") << "export PATH='" << sb.overrides().at("PATH") << "'\n";
  }
  ~ProcessEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Trimmed stdout of a tmux command against the private server.
inline std::string tmux_out(const PrivateTmux& t, const std::vector<std::string>& args) {
  std::string s = t.tmux(args).out;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace kelpyard::testing
