/*
 * Runs one teach-back command: resolves the repository root, reads capsule JSON from a file or
 * standard input where the command needs it, calls the matching teachback operation and prints its
 * report. run picks the path by the command's type, and resolves the root first, so a bad root
 * fails before any input is consumed. Errors gain a context message on the way out that names the
 * step that failed.
 */
#include "teachback/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/files.h"
#include "base/json.h"
#include "base/out.h"

namespace kelpyard::teachback_cli {

namespace fs = std::filesystem;

namespace {

Error os(int err) { return Error(files::os_error(err)); }

// "-" names standard input; "-/" does too, "./-" is a file called "-".
bool is_stdin(const fs::path& p) {
  // Trailing slashes go, but at least one character stays: "-//" becomes "-", while "/" remains
  // "/".
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s == "-";
}

// Reads `fd` to its end, but no further than just past the input limit;
// `what` words a read failure.
Result<std::string> read_capped(int fd, const std::string& what) {
  std::string data;
  char buf[8192];
  // Input of exactly 262144 bytes passes, since the next read returns 0 and ends the loop; one
  // byte more fails below. At most one extra buffer of 8192 bytes is held beyond the limit.
  while (data.size() <= kInputLimit) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (errno == EINTR) continue;
      return fail(os(errno).context(what));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  if (data.size() > kInputLimit) return fail("teaching capsule input exceeds 256 KiB");
  return data;
}

template <typename R>
Status print(const R& report) {
  out::print_raw(json::dump_pretty(teachback::to_ordered(report)) + "\n");
  return {};
}

}  // namespace

Result<fs::path> resolve_root(const std::optional<fs::path>& root) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return fail(os(ec.value()).context("failed to resolve current directory"));
  // An absolute root replaces the current directory in this join; a relative one is taken from it.
  fs::path joined = root ? cwd / *root : cwd;
  // Needs the path to exist, and resolves symbolic links and dot segments, so later steps get one
  // absolute form.
  fs::path canonical = fs::canonical(joined, ec);
  if (ec)
    return fail(os(ec.value()).context(fmt::format("failed to resolve teachback repository root {}", joined.string())));
  // With an error code given, a failed lookup returns false and is reported as not a directory.
  if (!fs::is_directory(canonical, ec))
    return failf("teachback repository root is not a directory: {}", canonical.string());
  return canonical;
}

Result<teachback::CapsuleBatch> read_batch(const fs::path& input) {
  std::string data;
  if (is_stdin(input)) {
    data = KY_TRY(read_capped(STDIN_FILENO, "failed to read teaching capsules from stdin"));
  } else {
    struct stat st {};
    // Turns away an oversized file before it is opened. The size cannot be relied on for a pipe,
    // or for a file that grows afterwards, so read_capped enforces the limit again while reading.
    if (::stat(input.c_str(), &st) != 0)
      return fail(os(errno).context(fmt::format("failed to inspect teaching capsule input {}", input.string())));
    if (static_cast<uint64_t>(st.st_size) > kInputLimit) return fail("teaching capsule input exceeds 256 KiB");
    const std::string what = fmt::format("failed to read teaching capsule input {}", input.string());
    // A FIFO that nothing writes is not waited for.
    auto file = files::open_user_file(input);
    if (!file) return fail(std::move(file.error()).context(what));
    data = KY_TRY(read_capped(file->get(), what));
  }
  auto batch = teachback::batch_from_text(data);
  if (!batch) return fail(std::move(batch.error()).context("invalid teaching capsule JSON"));
  return batch;
}

Status run(const cli::TeachbackArgs& args) {
  return std::visit(
      [](const auto& cmd) -> Status {
        using T = std::decay_t<decltype(cmd)>;
        fs::path root = KY_TRY(resolve_root(cmd.root));
        if constexpr (std::is_same_v<T, cli::TeachbackRequest>) {
          // This command takes no request fields from the command line, so the request is parsed
          // from an empty JSON object.
          auto input = teachback::request_from_text("{}");
          if (!input) return fail(std::move(input.error()).context("failed to construct teaching request"));
          return print(KY_TRY(teachback::get_teaching_request(root, *input)));
        } else if constexpr (std::is_same_v<T, cli::TeachbackValidate>) {
          auto batch = KY_TRY(read_batch(cmd.input));
          return print(KY_TRY(teachback::validate_teaching_capsules(root, std::move(batch))));
        } else if constexpr (std::is_same_v<T, cli::TeachbackSubmit>) {
          auto batch = KY_TRY(read_batch(cmd.input));
          return print(KY_TRY(teachback::submit_teaching_capsules(root, std::move(batch))));
        } else {
          // Takes every command type not named above, so a new alternative needs its own branch or
          // it will print the status. Branches not chosen are discarded at compile time, which
          // lets commands without an input member compile.
          return print(KY_TRY(teachback::teachback_status(root)));
        }
      },
      args.command);
}

}  // namespace kelpyard::teachback_cli
