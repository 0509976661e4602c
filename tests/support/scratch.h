// Scratch state for tests, one copy of each: a temporary directory removed
// with all it holds at the end of its scope, environment variables changed
// for one scope and put back as they were, and a whole file read as bytes.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace kelpyard::testing {

// A fresh directory under the system's temporary directory (TMPDIR when set),
// removed at the end of its scope. The path is canonical, so it compares equal
// to what the code under test resolves.
struct TempDir {
  explicit TempDir(std::string_view prefix = "kelpyard") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("failed to create a temporary directory from " + tmpl);
    path = std::filesystem::canonical(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::filesystem::path path;
};

// Environment variables set or unset for one scope. Each variable gets back
// the value it had before (or stays unset if it was unset), in reverse order,
// so a variable touched twice still ends as it started. A change to TZ takes
// effect at once (tzset), both ways.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  // One variable: a value of nullopt unsets it.
  ScopedEnv(const std::string& name, const std::optional<std::string>& value) { set(name, value); }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  // Never copied or moved: a moved-from guard would restore too early.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }
  void unset(const std::string& name) { set(name, std::nullopt); }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
    if (name == "TZ") ::tzset();
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The whole file as bytes; empty when it can't be read (tests then compare
// against the text they expected and show what was there).
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the bytes to the file with the given mode, creating the folders it
// needs. The descriptor is close-on-exec: a child spawned meanwhile by another
// thread of the test must not keep the file open for writing, or running it
// as a program fails with "Text file busy" for as long as that child lives.
inline void write_file(const std::filesystem::path& p, const std::string& text, mode_t mode = 0644) {
  std::filesystem::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return;
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kelpyard::testing
