// In-process tests of the launcher, the control keys and status drive a real,
// private tmux server: the sandbox's environment is applied to this process
// (and restored afterwards), so the code under test reaches that server only.
#pragma once

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/cli_harness.h"
#include "support/scratch.h"

namespace kelpyard::testing {

class ProcessEnv {
 public:
  explicit ProcessEnv(const Sandbox& sb) {
    for (const auto& name : sb.removals()) env_.unset(name);
    for (const auto& [name, value] : sb.overrides()) env_.set(name, value);
    // The login-shell probe (sh -lc) resets PATH from /etc/profile on Debian;
    // the sandbox's profile puts the test PATH back.
    std::ofstream(sb.home / ".profile") << "export PATH='" << sb.overrides().at("PATH") << "'\n";
  }
  // A further variable for this test, restored with the others.
  void set(const std::string& name, const std::optional<std::string>& value) { env_.set(name, value); }

 private:
  ScopedEnv env_;
};

// Trimmed stdout of a tmux command against the private server.
inline std::string tmux_out(const PrivateTmux& t, const std::vector<std::string>& args) {
  std::string s = t.tmux(args).out;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace kelpyard::testing
