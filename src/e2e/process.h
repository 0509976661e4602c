// The self-test driver's toolbox for child processes: run a command and turn its
// failure into an error that shows what the child said, read one trimmed value
// from a child, probe for an installed program, quote a value for `sh`, the
// executable copy that tmux panes run, an environment variable changed for one
// scope, hashing, and a file name taken from a path. Everything blocks on the
// driver's one thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/process.h"

namespace kelpyard::e2e {

namespace fs = std::filesystem;

// A prepared child: program and arguments (argv[0] looked up on PATH) and any
// environment additions in `env`. The driver's operations never add arguments
// or change the working directory.
using Command = process::Command;

// Runs the command to completion, standard input empty, output captured.
// Cannot start: "failed to run command" over the start error. Non-zero exit:
// "command failed with status {}: {}\nstdout:\n{}\nstderr:\n{}" (status, the
// command in printable form, both outputs as they were).
Status run_command(const Command& cmd);

// The same, returning the child's standard output trimmed of surrounding white space.
Result<std::string> run_command_output(const Command& cmd);

// The child's standard output trimmed of surrounding white space. Cannot start:
// "failed to run provenance command" over the start error; non-zero exit:
// "provenance command failed: {}" with the trimmed standard error.
Result<std::string> command_stdout(const Command& cmd);

// True when an executable of that name is on the caller's own PATH. Callers
// pass fixed program names only.
bool command_exists(std::string_view name);

// "tmux -f /dev/null" and the arguments: a server the driver starts never reads
// the user's tmux configuration (base-index, prefix, hooks), and the option is
// ignored by a command that finds the server running.
Command tmux_command(std::vector<std::string> args);

// The value quoted for `sh`: 'abc', 'it'\''s', '' for the empty value.
std::string shell_quote(std::string_view value);

// 64 lower-case hexadecimal digits. The file is read whole ("failed to read {}").
Result<std::string> sha256_file(const fs::path& path);
Result<std::string> sha256_bytes(std::string_view bytes);

// The path's last component as text; "{label} must have a UTF-8 filename" when
// it has none, it is "..", or it is not UTF-8.
Result<std::string> safe_filename(const fs::path& path, std::string_view label);

// The exit status as messages show it: "3", or "signal 9 (Killed)".
std::string exit_status_text(const process::Output& out);

// Text of a path for messages and shell words; invalid UTF-8 replaced.
std::string path_text(const fs::path& path);

// The copy of the running executable that every tmux pane of the driver runs,
// named exactly "kelpyard" (tmux reports that name as the pane's current
// command) with the source's permission bits, in a fresh private directory of
// the system temporary directory. Destroying it removes the directory.
class TmuxSafeExe {
 public:
  static Result<TmuxSafeExe> create(const fs::path& running_exe);
  ~TmuxSafeExe();
  TmuxSafeExe(TmuxSafeExe&& other) noexcept;
  TmuxSafeExe& operator=(TmuxSafeExe&& other) noexcept;
  TmuxSafeExe(const TmuxSafeExe&) = delete;
  TmuxSafeExe& operator=(const TmuxSafeExe&) = delete;

  const fs::path& path() const { return path_; }
  const fs::path& dir() const { return dir_; }

 private:
  TmuxSafeExe(fs::path path, fs::path dir) : path_(std::move(path)), dir_(std::move(dir)) {}
  fs::path path_;
  fs::path dir_;  // empty once moved from
};

// Sets (or, with nullopt, removes) an environment variable for one scope and
// puts the earlier value back (or removes it again) when destroyed. Guards for
// the same variable must end in reverse order of creation. Safe only while the
// process has one thread, which the driver keeps.
class ScopedEnvVar {
 public:
  ScopedEnvVar(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvVar();
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

  const std::string& name() const { return name_; }
  const std::optional<std::string>& previous() const { return previous_; }

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A fresh directory "{prefix}XXXXXX" in the system temporary directory made by
// mkdtemp (0700), checked to be a real directory owned by this user; never a
// predictable name another user could have planted.
Result<fs::path> make_private_temp_dir(std::string_view prefix);
// The same in the given directory.
Result<fs::path> make_private_dir_in(const fs::path& parent, std::string_view prefix);

}  // namespace kelpyard::e2e
