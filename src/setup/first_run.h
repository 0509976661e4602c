// First-run setup: what a bare `kelpyard` does. Finds the installed coding
// agents and whether their hooks are in place, and either launches one at once
// or asks (once, on a terminal) which agent to use and for consent to install
// its hooks.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/enums.h"

namespace kelpyard::first_run {

struct AgentReadiness {
  cli::AgentArg agent = cli::AgentArg::Codex;
  bool on_path = false;
  bool hooks_ready = false;
  bool operator==(const AgentReadiness&) const = default;
};

struct Decision {
  std::vector<cli::AgentArg> ready;
  std::vector<cli::AgentArg> installed;
};

bool command_on_path(std::string_view name);
Result<std::vector<AgentReadiness>> probe_readiness();
Decision decide(std::span<const AgentReadiness> readiness);
// The agent picked by one answer line from a list of `agents`.
Result<cli::AgentArg> choose_agent(std::string_view answer, std::span<const cli::AgentArg> agents);
// "y" or "yes", trimmed and case-folded.
bool consent_given(std::string_view answer);
std::string_view display_name(cli::AgentArg agent);

// Records the setup milestone and runs the launcher for the agent.
Status launch(cli::AgentArg agent);
Status run();

// The steps of run() with the terminal, its streams and the final launch
// replaceable, for tests.
struct Io {
  bool interactive = false;  // standard input and output are terminals
  std::FILE* in = stdin;
  std::FILE* out = stdout;
  Status (*launch)(cli::AgentArg) = nullptr;  // first_run::launch when null
  // Hooks may point at a development build: only for tests, whose program
  // runs from the build folder. The command line has no way to set it.
  bool allow_dev_path = false;
};
Status run(const Io& io);

}  // namespace kelpyard::first_run
