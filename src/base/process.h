// Child processes start from an argument vector (posix_spawnp), never through a
// shell unless the caller builds shell text, and every value inserted into shell
// text goes through shell_quote.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/files.h"

namespace kelpyard::process {

struct Command {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH
  std::optional<std::string> stdin_text;  // nullopt: stdin is /dev/null
  std::optional<std::filesystem::path> cwd;
  // Extra or replaced environment variables; `unset` names are removed.
  std::map<std::string, std::string> env;
  std::vector<std::string> unset;
  std::optional<std::chrono::milliseconds> timeout;  // killed (SIGKILL) when exceeded
  bool merge_stderr = false;  // stderr into the same captured text as stdout
};

struct Output {
  int status = -1;            // exit status; -1 when killed by a signal
  int signal = 0;             // terminating signal, 0 when exited normally
  bool timed_out = false;
  std::string out;            // stdout (and stderr when merged)
  std::string err;            // stderr when not merged
  bool success() const { return status == 0 && !timed_out; }
};

// A command from its argument vector with everything else default (designated
// initializers leave g++ 12 warning about the fields not named).
inline Command make_command(std::vector<std::string> argv) {
  Command c;
  c.argv = std::move(argv);
  return c;
}

// Runs to completion, capturing output. Fails only when the process can't be
// started ("failed to run {argv0}: ...").
Result<Output> run(const Command& cmd);

// Starts the command with the terminal's stdin/stdout/stderr and waits for it.
// A job-control stop of the command (Ctrl-Z) stops this process too, so the
// user's shell gets the terminal back; its fg continues both.
Result<int> run_inherit(const Command& cmd);

// Starts a command detached from us (new session, stdio to /dev/null); does not wait.
Status spawn_detached(const Command& cmd);

// A started child fed through a pipe: `input` is the pipe's write end
// (close-on-exec, so no later child holds it open). The caller reaps `pid`.
struct FedChild {
  pid_t pid = -1;
  files::Fd input;
};
// Starts the command with its standard input on a pipe and its output
// discarded; does not wait. `stdin_text` and `timeout` do not apply.
// `own_session`: the child leads a session of its own, out of reach of the
// terminal's interrupt.
Result<FedChild> spawn_fed(const Command& cmd, bool own_session);

// POSIX single-quote quoting: abc -> 'abc', it's -> 'it'\''s'.
std::string shell_quote(std::string_view s);

// "exit status: N" or "signal: N", as exit statuses appear in messages.
std::string describe_exit(int status, int signal);

// Finds an executable on PATH: a regular file with any exec bit set.
std::optional<std::filesystem::path> command_on_path(std::string_view name);
// The lookup rule for programs the user must have installed: every entry of
// PATH in order (an empty entry is the current directory), a regular file with
// any exec bit; false when PATH is not set.
bool program_on_search_path(std::string_view name);
// Same check for one path.
bool is_executable_file(const std::filesystem::path& p);
// The one rule for an executable that is a development build or a temporary
// copy, not an installed program: a "/target/", "/debug/" or "/release/" in its
// path, or a place under the temporary-files directory. Both paths are compared
// after `normalise`, which lower-cases them and turns '\\' into '/' (callers
// choose how far the lower-casing goes).
bool is_development_path(const std::filesystem::path& exe,
                         std::string (*normalise)(const std::filesystem::path&));

// Ignores SIGPIPE for the whole process, so a write to a closed pipe returns
// EPIPE instead of killing us. Called once from main.
void ignore_sigpipe();

// Ignores SIGXFSZ for the whole process, so a write past the file-size limit
// (ulimit -f) fails with EFBIG, which the writers handle (an append cuts back
// to where it began, an atomic write leaves its target alone), instead of
// killing the process between the bytes that fitted and the rest. Children
// start with it at its default again.
void ignore_file_size_signal();

// What the kernel says of a process, given its id as text; nothing where it
// has no record of it (gone, not a number, or no way to ask).
struct ProcessRecord {
  bool session_leader = false;
  // The foreground process group of its controlling terminal, when it has one.
  std::optional<uint32_t> terminal_group;
  // Ended but not reaped yet: how it ended, in waitpid's form, when the kernel
  // still holds it.
  std::optional<int> unreaped_wait_status;
};
std::optional<ProcessRecord> process_record(std::string_view pid);

// The path of the executable this process runs, as the kernel names it. On
// Linux an executable replaced since start carries a " (deleted)" suffix.
Result<std::filesystem::path> executable_path();

// The device and inode of the file this process was started from, even when
// another file has since taken its path.
struct FileId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const FileId&) const = default;
};
std::optional<FileId> running_image();

// The current value of an environment variable.
std::optional<std::string> env(const char* name);
// The same, counted only when the value is valid UTF-8 (paths and texts that
// reach files and messages).
std::optional<std::string> env_utf8(const char* name);
// env_utf8 without a copy, for code that must not allocate: the view is into
// the environment and lasts until it changes.
std::optional<std::string_view> env_utf8_view(const char* name);

}  // namespace kelpyard::process
