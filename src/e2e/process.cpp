#include "e2e/process.h"

#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/core.h>

#include "base/crypto.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "e2e/cleanup.h"

namespace kelpyard::e2e {
namespace {

// The command as the failure message shows it: NAME="value" additions, then the
// program and every argument in double quotes.
std::string printable(const Command& cmd) {
  std::vector<std::string> words;
  for (const auto& [name, value] : cmd.env) words.push_back(fmt::format("{}=\"{}\"", name, value));
  for (const auto& a : cmd.argv) words.push_back(fmt::format("\"{}\"", a));
  return strings::join(words, " ");
}

// Children of the driver never read our standard input.
Command prepared(const Command& cmd) {
  Command c = cmd;
  c.stdin_text = std::nullopt;
  c.merge_stderr = false;
  return c;
}

}  // namespace

std::string exit_status_text(const process::Output& out) {
  if (out.signal != 0) return fmt::format("signal {} ({})", out.signal, ::strsignal(out.signal));
  return fmt::format("{}", out.status);
}

Status run_command(const Command& cmd) {
  auto out = process::run(prepared(cmd));
  if (!out) return fail(std::move(out.error()).context("failed to run command"));
  if (out->success()) return {};
  return failf("command failed with status {}: {}\nstdout:\n{}\nstderr:\n{}", exit_status_text(*out), printable(cmd),
               unicode::sanitize_utf8(out->out), unicode::sanitize_utf8(out->err));
}

Result<std::string> run_command_output(const Command& cmd) {
  auto out = process::run(prepared(cmd));
  if (!out) return fail(std::move(out.error()).context("failed to run command"));
  if (out->success()) return std::string(strings::trim_white_space(unicode::sanitize_utf8(out->out)));
  return failf("command failed with status {}: {}\nstdout:\n{}\nstderr:\n{}", exit_status_text(*out), printable(cmd),
               unicode::sanitize_utf8(out->out), unicode::sanitize_utf8(out->err));
}

Result<std::string> command_stdout(const Command& cmd) {
  auto out = process::run(prepared(cmd));
  if (!out) return fail(std::move(out.error()).context("failed to run provenance command"));
  if (!out->success())
    return failf("provenance command failed: {}", strings::trim_white_space(unicode::sanitize_utf8(out->err)));
  return std::string(strings::trim_white_space(unicode::sanitize_utf8(out->out)));
}

// The caller's own PATH: a login shell's profile may set another one, which the
// driver's children (started from the caller's environment) would not use.
bool command_exists(std::string_view name) { return process::program_on_search_path(name); }

Command tmux_command(std::vector<std::string> args) {
  std::vector<std::string> argv{"tmux", "-f", "/dev/null"};
  argv.insert(argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return process::make_command(std::move(argv));
}

std::string shell_quote(std::string_view value) { return process::shell_quote(value); }

Result<std::string> sha256_bytes(std::string_view bytes) { return crypto::sha256_hex(bytes); }

Result<std::string> sha256_file(const fs::path& path) {
  auto failed = [&](int err) {
    return fail(Error(files::os_error(err)).context(fmt::format("failed to read {}", path_text(path))));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  std::string bytes;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return failed(err);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return sha256_bytes(bytes);
}

Result<std::string> safe_filename(const fs::path& path, std::string_view label) {
  // The last component as the path reads it: trailing separators and "." steps do not count.
  std::string whole = path.native();
  while (whole.size() > 1 && (whole.ends_with('/') || whole.ends_with("/.")))
    whole.resize(whole.size() - (whole.ends_with('/') ? 1 : 2));
  std::string text = fs::path(whole).filename().native();
  if (text.empty() || text == ".." || text == "." || !unicode::is_valid_utf8(text))
    return failf("{} must have a UTF-8 filename", label);
  return text;
}

std::string path_text(const fs::path& path) { return unicode::sanitize_utf8(path.native()); }

namespace {

// The temporary folder as a whole path: a relative TMPDIR names a folder of the
// current one, and the children that run the executable copy see its path whole.
fs::path temp_root() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  fs::path whole = fs::absolute(tmp, ec);
  return ec ? tmp : whole;
}

}  // namespace

Result<fs::path> make_private_temp_dir(std::string_view prefix) { return make_private_dir_in(temp_root(), prefix); }

Result<fs::path> make_private_dir_in(const fs::path& parent, std::string_view prefix) {
  const fs::path& tmp = parent;
  std::string tmpl = (tmp / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data()))
    return fail(Error(files::os_error(errno)).context(fmt::format("failed to create {}", tmpl)));
  struct stat st;
  if (::lstat(tmpl.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 0077) != 0) {
    ::rmdir(tmpl.c_str());
    return failf("temporary directory {} is not a private directory of this user", tmpl);
  }
  return fs::path(tmpl);
}

// ---------------------------------------------------------------------------

Result<TmuxSafeExe> TmuxSafeExe::create(const fs::path& running_exe) {
  // tmux names a pane's command after the program's path cut at its first
  // space or double quote: under such a folder the copy would not show as
  // "kelpyard", so it then lives in a private folder in /tmp.
  fs::path parent = temp_root();
  if (parent.native().find_first_of(" \"") != std::string::npos) parent = "/tmp";
  fs::path dir = KY_TRY(make_private_dir_in(parent, fmt::format("kelpyard-e2e-bin-{}-", ::getpid())));
  TmuxSafeExe exe(dir / "kelpyard", dir);  // removes the directory on every failure below
  register_run_leftover(dir);              // and the run's watcher when the driver is killed
  std::error_code ec;
  if (fs::exists(fs::symlink_status(exe.path_, ec))) {
    fs::remove_all(exe.path_, ec);
    if (ec) return fail(Error(ec.message()).context(fmt::format("failed to replace {}", path_text(exe.path_))));
  }
  if (!fs::copy_file(running_exe, exe.path_, fs::copy_options::overwrite_existing, ec) || ec)
    return fail(Error(ec.message())
                    .context(fmt::format("failed to copy tmux-safe executable {} -> {}", path_text(running_exe),
                                         path_text(exe.path_))));
  auto st = fs::status(running_exe, ec);
  if (ec) return fail(Error(ec.message()).context(fmt::format("failed to stat {}", path_text(running_exe))));
  fs::permissions(exe.path_, st.permissions(), fs::perm_options::replace, ec);
  if (ec)
    return fail(Error(ec.message()).context(fmt::format("failed to set permissions on {}", path_text(exe.path_))));
  return exe;
}

TmuxSafeExe::~TmuxSafeExe() {
  if (dir_.empty()) return;
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

TmuxSafeExe::TmuxSafeExe(TmuxSafeExe&& other) noexcept
    : path_(std::move(other.path_)), dir_(std::exchange(other.dir_, fs::path())) {}

TmuxSafeExe& TmuxSafeExe::operator=(TmuxSafeExe&& other) noexcept {
  if (this != &other) {
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
    path_ = std::move(other.path_);
    dir_ = std::exchange(other.dir_, fs::path());
  }
  return *this;
}

// ---------------------------------------------------------------------------

ScopedEnvVar::ScopedEnvVar(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = std::string(old);
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnvVar::~ScopedEnvVar() {
  if (previous_) ::setenv(name_.c_str(), previous_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

}  // namespace kelpyard::e2e
