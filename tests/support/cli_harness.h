// Helpers for black-box tests that run the built `kelpyard` as a user would:
// a private sandbox of directories and environment, a private tmux server, and
// the shared scratch helpers (fake HTTP services live in fake_server.h).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "support/wait.h"

namespace kelpyard::testing {

// A private sandbox: temporary HOME, data dir, agent settings dirs, tmux
// socket dir and a bin directory put first on PATH (for fake agents), all
// removed at destruction.
struct Sandbox {
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

 private:
  TempDir scratch_{"kelpyard-test"};  // declared first: removed after everything else

 public:
  std::filesystem::path root;
  std::filesystem::path home;
  std::filesystem::path data_dir;    // KELPYARD_DATA_DIR
  std::filesystem::path codex_home;  // CODEX_HOME
  std::filesystem::path claude_dir;  // CLAUDE_CONFIG_DIR
  std::filesystem::path tmux_tmpdir; // TMUX_TMPDIR
  std::filesystem::path bin;         // first on PATH
  std::string tz = "UTC";
  // Extra environment for runs; a value of nullopt unsets the variable.
  std::map<std::string, std::optional<std::string>> env;

  // Writes an executable script into `bin` and returns its path.
  std::filesystem::path write_script(const std::string& name, const std::string& text) const;
  // The environment overrides every run gets: the sandbox's variables, then `env`.
  std::map<std::string, std::string> overrides() const;
  // Variables every run removes: TMUX, TMUX_PANE, inherited KELPYARD_* and
  // XDG base directories, and the names `env` unsets.
  std::vector<std::string> removals() const;
};

struct RunResult {
  int status = -1;  // exit status; -1 when killed or timed out
  std::string out;
  std::string err;
};

// Runs the built kelpyard with the sandbox's environment, from `cwd` when given
// (the sandbox's home otherwise).
RunResult run_kelpyard(const Sandbox& sb, const std::vector<std::string>& args,
                       const std::optional<std::string>& stdin_text = std::nullopt,
                       const std::optional<std::filesystem::path>& cwd = std::nullopt);

// Runs any command (argv[0] looked up on the sandbox's PATH) with the same
// environment, from `cwd` or the sandbox's home.
RunResult run_in_sandbox(const Sandbox& sb, const std::vector<std::string>& argv,
                         const std::optional<std::string>& stdin_text = std::nullopt,
                         const std::optional<std::filesystem::path>& cwd = std::nullopt);

// Path of the built executable.
std::filesystem::path kelpyard_bin();

// libfaketime, which sets the wall clock of a process it is preloaded into
// (FAKETIME, or FAKETIME_TIMESTAMP_FILE read at every call with
// FAKETIME_NO_CACHE); none when it is not installed.
std::optional<std::filesystem::path> faketime_library();

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// Why no library can be preloaded into the executable under test, or null:
// built with AddressSanitizer, whose runtime must be the first library of a
// process, so one preloaded before it stops the process at its start ("ASan
// runtime does not come first"); preloading the runtime too would put it into
// every child (tmux, sh), whose leaks would then count as reports.
inline const char* preload_refused() {
  return kAddressSanitizer ? "under AddressSanitizer no library can be preloaded before its runtime" : nullptr;
}
// Why the executable cannot run under `ulimit -v`, or null: AddressSanitizer
// reserves terabytes of address space for its shadow memory at start, which
// no such limit leaves room for.
inline const char* address_limit_refused() {
  return kAddressSanitizer ? "AddressSanitizer's shadow memory does not fit under ulimit -v" : nullptr;
}

// Sets the offset a FAKETIME_TIMESTAMP_FILE holds ("+0", "-3600"), whole at
// once: a process reading it at every call never sees it empty or cut.
void set_faked_clock(const std::filesystem::path& file, const std::string& offset);

// A tmux server private to the sandbox (its own TMUX_TMPDIR socket and config
// file), killed at destruction.
class PrivateTmux {
 public:
  // Starts the server with one detached session `session` of the given size.
  // `config` becomes the file passed with -f (e.g. "set -g base-index 1").
  // `command`, when given, is the session's first pane's shell command.
  explicit PrivateTmux(const Sandbox& sb, const std::string& config = "", const std::string& session = "main",
                       const std::optional<std::string>& command = std::nullopt, int width = 120,
                       int height = 40);
  ~PrivateTmux();
  PrivateTmux(const PrivateTmux&) = delete;
  PrivateTmux& operator=(const PrivateTmux&) = delete;

  bool started() const { return started_; }
  const std::string& start_error() const { return start_error_; }

  // Runs `tmux -f <config> <args...>` against the private server.
  RunResult tmux(const std::vector<std::string>& args) const;
  // send-keys -t target keys... (tmux key names, e.g. "Enter", "C-c").
  RunResult send_keys(const std::string& target, const std::vector<std::string>& keys) const;
  // send-keys -l: the text typed literally.
  RunResult send_text(const std::string& target, const std::string& text) const;
  // The visible text of a pane (capture-pane -p).
  std::string capture(const std::string& target) const;
  // Waits until the pane shows `text`.
  bool wait_for_text(const std::string& target, const std::string& text,
                     std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;
  // Waits until the pane no longer shows `text` (a shell's job-control line
  // that a repaint must blank, say).
  bool wait_for_text_gone(const std::string& target, const std::string& text,
                          std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;
  // Whether the server answers.
  bool alive() const;
  // Kills the server (also done at destruction).
  void kill();

  const std::filesystem::path& config_path() const { return config_; }

 private:
  const Sandbox& sb_;
  std::filesystem::path config_;
  bool started_ = false;
  std::string start_error_;
};

}  // namespace kelpyard::testing
