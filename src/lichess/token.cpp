/*
 * Looks up, stores, reports and deletes the Lichess token. auth_token asks read_stored_token first
 * and token_from_env second, which in turn asks configured_token_env_name which variable to read.
 * run_status goes through the same two sources, but a read error of the file ends the command
 * there, where auth_token passes over it. Saving and reading both trim, so the newline that
 * save_stored_token adds is gone again after read_stored_token.
 */
#include "lichess/token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include <fmt/core.h>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "core/config.h"
#include "core/storage.h"

namespace kelpyard::lichess {

namespace {

constexpr std::string_view kDefaultEnv = "LICHESS_TOKEN";
// Compared after each chunk is appended: a file of 65536 bytes passes, one of 65537 ends in EFBIG.
constexpr size_t kMaxTokenFile = 64 * 1024;

Error os_cause(int err, std::string outer) { return Error(files::os_error(err)).context(std::move(outer)); }

// The whole file as UTF-8 text, with the token file's own wording on failure.
Result<std::string> read_text(const std::filesystem::path& path) {
  auto failed = [&](int err) { return fail(os_cause(err, fmt::format("failed to read {}", path.string()))); };
  auto opened = files::open_regular(path);  // never waits on a FIFO
  if (!opened) return fail(std::move(opened.error()).context(fmt::format("failed to read {}", path.string())));
  // From here the descriptor is closed by hand, so each way out of the function needs its own
  // close.
  int fd = opened->release();
  std::string text;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may change errno.
      int err = errno;
      ::close(fd);
      return failed(err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxTokenFile) {
      ::close(fd);
      return failed(EFBIG);
    }
  }
  ::close(fd);
  if (!unicode::is_valid_utf8(text))
    return fail(Error("stream did not contain valid UTF-8").context(fmt::format("failed to read {}", path.string())));
  return text;
}

}  // namespace

std::string configured_token_env_name() {
  auto loaded = config::load();
  // A configuration that fails to load counts as the default one, and the environment overrides
  // still apply to it.
  config::KelpyardConfig cfg = loaded ? *loaded : config::KelpyardConfig{};
  cfg = cfg.with_env_overrides();
  std::string_view name = strings::trim_white_space(cfg.lichess_token_env);
  // The trimmed name is a view into cfg, so it is copied into a string before cfg goes away.
  return name.empty() ? std::string(kDefaultEnv) : std::string(name);
}

std::optional<std::string> token_from_env() {
  std::string name = configured_token_env_name();
  auto value = process::env_utf8(name.c_str());
  if (!value) return std::nullopt;
  std::string_view trimmed = strings::trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<std::optional<std::string>> read_stored_token() {
  std::filesystem::path dir = KY_TRY(storage::data_dir());
  std::filesystem::path path = dir / "lichess_token";
  struct stat st;
  // Any stat failure counts as no stored token, not only a missing file. Errors from read_text are
  // passed on instead.
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();
  std::string text = KY_TRY(read_text(path));
  std::string_view trimmed = strings::trim_white_space(text);
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(trimmed));
}

std::optional<std::string> auth_token() {
  // The first test drops a read error, the second an absent token; either way the environment is
  // asked.
  if (auto stored = read_stored_token(); stored && *stored) return *stored;
  return token_from_env();
}

Error missing_token_error() {
  return Error::format("run `kelpyard lichess login` or set {} for --chess-mode lichess-ai",
                       configured_token_env_name());
}

Status save_stored_token(std::string_view token) {
  std::filesystem::path path = KY_TRY(storage::lichess_token_path());
  std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    if (auto made = files::create_dir_all(parent, files::kPrivateDir); !made)
      return fail(Error(made.error().message()).context(fmt::format("failed to create {}", parent.string())));
  }
  std::string content(strings::trim_white_space(token));
  // " abc " is stored as "abc" and a newline. A blank token leaves a file with only the newline,
  // which read_stored_token reports as absent.
  content += '\n';
  files::WriteOptions options;
  options.mode = files::kPrivateFile;
  options.describe = [](const files::WriteFailure& f) {
    return os_cause(f.err, fmt::format("failed to write {}", f.target.string()));
  };
  return files::write_atomic(path, content, options);
}

Status run_status(std::ostream& out) {
  std::filesystem::path path = KY_TRY(storage::data_dir()) / "lichess_token";
  std::optional<std::string> stored = KY_TRY(read_stored_token());
  if (stored) {
    out << fmt::format("Lichess login: connected ({})\n", path.string());
  } else if (token_from_env()) {
    out << "Lichess login: using LICHESS_TOKEN from the environment\n";
  } else {
    out << "Lichess login: not connected\n"
        << "Run `kelpyard lichess login` to connect.\n";
  }
  out.flush();
  return {};
}

Status run_logout(std::ostream& out) {
  std::filesystem::path path = KY_TRY(storage::data_dir()) / "lichess_token";
  if (::unlink(path.c_str()) != 0) {
    // A missing file is a success with its own message, so logging out twice does no harm.
    if (errno != ENOENT) return fail(os_cause(errno, fmt::format("failed to remove {}", path.string())));
    out << "No Lichess login was stored.\n";
  } else {
    out << fmt::format("Removed Lichess login: {}\n", path.string());
  }
  out.flush();
  return {};
}

}  // namespace kelpyard::lichess
