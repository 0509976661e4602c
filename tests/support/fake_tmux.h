// A scripted tmux for the sidecar's tests: records every argument vector and
// answers from a table of (leading arguments, reply) rules; anything without
// a rule succeeds with no output.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pane/platform/tmux_runner.h"

namespace kelpyard::testing {

struct FakeTmux {
  struct Rule {
    std::vector<std::string> prefix;
    pane::TmuxReply reply;
  };
  std::vector<Rule> rules;  // the last matching rule wins
  std::vector<std::vector<std::string>> calls;

  void on(std::vector<std::string> prefix, std::string out, int status = 0) {
    pane::TmuxReply r;
    r.started = true;
    r.status = status;
    r.out = std::move(out);
    rules.push_back({std::move(prefix), std::move(r)});
  }
  void unavailable(std::vector<std::string> prefix) { rules.push_back({std::move(prefix), pane::TmuxReply{}}); }

  pane::TmuxRunner runner() {
    return [this](const std::vector<std::string>& args) {
      calls.push_back(args);
      for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
        if (it->prefix.size() > args.size()) continue;
        if (std::equal(it->prefix.begin(), it->prefix.end(), args.begin())) return it->reply;
      }
      pane::TmuxReply ok;
      ok.started = true;
      ok.status = 0;
      return ok;
    };
  }

  // Calls whose first argument is `command`.
  std::vector<std::vector<std::string>> calls_of(const std::string& command) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : calls)
      if (!c.empty() && c[0] == command) out.push_back(c);
    return out;
  }
};

}  // namespace kelpyard::testing
