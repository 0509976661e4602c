// Every write to disk goes through these helpers, so the rules hold everywhere:
// private files are replaced atomically, appends never interleave, and creation
// never clobbers.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelpyard::files {

namespace fs = std::filesystem;

inline constexpr mode_t kPrivateFile = 0600;
inline constexpr mode_t kPrivateDir = 0700;
inline constexpr mode_t kDefaultFile = 0644;  // subject to the umask
inline constexpr size_t kDefaultReadCap = 64u * 1024 * 1024;

// Creates the directory and its missing parents with `mode` (existing ones are
// left as they are).
Status create_dir_all(const fs::path& dir, mode_t mode = kPrivateDir);
// Like create_dir_all, and also tightens an existing directory to 0700.
Status ensure_private_dir(const fs::path& dir);

// The private atomic write: a temp file next to the target, created 0600 with
// O_EXCL, written, fsynced, renamed over the target, then the directory fsynced.
// The temp file is removed on every failure path. The parent directory is
// created (0700) when missing.
Status write_private_atomic(const fs::path& target, std::string_view content);
// Same mechanism with a chosen file mode (for files that keep default modes but
// must never be half-written).
Status write_atomic(const fs::path& target, std::string_view content, mode_t mode);

// What append_line says when a step fails: each text, followed by a space and
// the file's path, stands above the operating system's error. Callers whose
// files have their own wording ("failed to open stats file ...") pass theirs.
struct AppendContext {
  std::string_view open = "failed to open";
  std::string_view write = "failed to append to";
  std::string_view close = "failed to close";
};

// Appends `line` plus "\n" with one write on an O_APPEND descriptor (created
// with `mode` when missing), so concurrent appenders never interleave. Short
// writes are completed.
Status append_line(const fs::path& file, std::string_view line, mode_t mode = kDefaultFile,
                   const AppendContext& context = {});

// Creates `file` with `content` only when nothing exists at that path
// (O_CREAT|O_EXCL). Returns false, without error, when the path was taken.
Result<bool> create_new(const fs::path& file, std::string_view content, mode_t mode = kPrivateFile);

// Reads the whole file; refuses files larger than `cap` bytes.
Result<std::string> read_file(const fs::path& file, size_t cap = kDefaultReadCap);
// Like read_file, but a missing file gives nullopt instead of an error.
Result<std::optional<std::string>> read_file_if_exists(const fs::path& file,
                                                       size_t cap = kDefaultReadCap);

bool exists(const fs::path& p);
// errno text for messages, e.g. "No such file or directory (os error 2)".
std::string os_error(int err);

}  // namespace kelpyard::files
