// Helpers for black-box tests that run the built `kelpyard` as a user would.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelpyard::testing {

// A private sandbox: temporary HOME, data dir, agent settings dirs and tmux
// socket dir, removed at destruction.
struct Sandbox {
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::filesystem::path root;
  std::filesystem::path home;
  std::filesystem::path data_dir;
  std::filesystem::path codex_home;
  std::filesystem::path claude_dir;
  std::filesystem::path tmux_tmpdir;
  std::string tz = "UTC";
  // Extra environment for runs; a value of nullopt unsets the variable.
  std::map<std::string, std::optional<std::string>> env;
};

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built kelpyard with the sandbox's environment.
RunResult run_kelpyard(const Sandbox& sb, const std::vector<std::string>& args,
                       const std::optional<std::string>& stdin_text = std::nullopt);

// Path of the built executable.
std::filesystem::path kelpyard_bin();

}  // namespace kelpyard::testing
