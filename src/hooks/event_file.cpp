#include "hooks/event_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/crypto.h"
#include "base/file_tail.h"
#include "base/files.h"
#include "base/hook_path.h"
#include "base/path_text.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/time.h"
#include "base/unicode.h"
#include "core/config.h"
#include "core/storage.h"
#include "core/telemetry.h"
#include "hooks/detail.h"
#include "hooks/install.h"
#include "hooks/merge.h"
#include "hooks/rewrite.h"

namespace kelpyard::hooks {

using strings::is_blank;
using detail::path_text;
using detail::print;
using strings::trim_white_space;

namespace {

// The event file's path for the agent, written into `out`; false when there
// is none (no data directory).
KY_HOOK_PATH bool write_event_path(Agent agent, PathText& out) {
  if (auto v = process::env_utf8_view("KELPYARD_EVENT_FILE"); v && !is_blank(*v)) {
    out.append(*v);
    return true;
  }
  if (!storage::write_data_dir(out)) return false;
  out.join(agent == Agent::claude ? "claude-events.tsv" : "codex-events.tsv");
  return true;
}

// "<unix seconds>\t<event>", the event file's line, on the stack. No
// std::to_chars: its digit table is one more page for the hook to fault in.
struct EventLine {
  char text[64];  // 20 digits, a tab and a name of at most 18 bytes
  size_t size = 0;
  std::string_view view() const { return {text, size}; }
};

KY_HOOK_PATH EventLine event_line(std::string_view name) {
  const int64_t now = time::now_unix();
  uint64_t seconds = static_cast<uint64_t>(now < 0 ? 0 : now);
  char digits[20];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + seconds % 10);
    seconds /= 10;
  } while (seconds != 0);
  EventLine line;
  while (n > 0) line.text[line.size++] = digits[--n];
  line.text[line.size++] = '\t';
  std::memcpy(line.text + line.size, name.data(), name.size());
  line.size += name.size();
  return line;
}

// How long the drain waits for the next byte of a pipe that stays open.
constexpr int kStdinQuietMs = 1000;

// Claude Code writes the event's JSON to our stdin; read it all so the agent
// never sees a broken pipe. Only a pipe or a socket has a writer to spare: a
// file or a device (a terminal, /dev/zero) is left alone. A writer that keeps
// the pipe open without writing is left after a quiet second, so the agent
// never waits on its own hook. Kept out of the recorder's frame, and its
// buffer small, so the hook's stack stays within the pages it already has.
[[gnu::noinline]] KY_HOOK_PATH void drain_stdin() {
  struct stat st;
  if (::fstat(STDIN_FILENO, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return;
  char buf[1024];
  while (true) {
    struct pollfd waiting = {STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, kStdinQuietMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) continue;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    break;
  }
}

}  // namespace

Result<fs::path> event_path_for_agent(Agent agent) {
  auto text = assemble_path([agent](PathText& out) { return write_event_path(agent, out); });
  if (!text) return fail("could not determine home directory");
  return fs::path(std::move(*text));
}

Result<fs::path> event_path_for_project(bool is_claude, const fs::path& project_dir, std::string_view session) {
  if (auto v = process::env("KELPYARD_EVENT_FILE"); v && !v->empty()) return fs::path(*v);
  auto dir = KY_TRY(storage::data_dir());
  std::string_view id = is_claude ? "claude" : "codex";
  return dir / "events" / fmt::format("{}-{}.tsv", id, KY_TRY(scoped_project_id(id, project_dir, session)));
}

Result<std::string> scoped_project_id(std::string_view agent_id, const fs::path& project_dir,
                                      std::string_view session) {
  std::error_code ec;
  fs::path canonical = fs::canonical(project_dir, ec);
  const fs::path& p = ec ? project_dir : canonical;
  std::string input;
  input.append(agent_id);
  input += '\0';
  input.append(path_text(p));
  input += '\0';
  input.append(session);
  auto digest = KY_TRY(crypto::sha256(input));
  std::string out;
  for (size_t i = 0; i < 8; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

namespace {

struct HookCall {
  Agent agent;
  std::string_view event;
};

// `hook-event [--agent A] --event E`, the command lines the installed hooks
// run; nothing for any other.
KY_HOOK_PATH std::optional<HookCall> parse_hook_call(int argc, const char* const* argv) {
  if (argc < 2 || std::string_view(argv[1]) != "hook-event") return std::nullopt;
  std::optional<Agent> agent;
  std::optional<std::string_view> event;
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc) return std::nullopt;
    const std::string_view flag = argv[i], value = argv[i + 1];
    if (value.empty() || value.front() == '-') return std::nullopt;
    if (flag == "--agent" && !agent) {
      if (value == "codex")
        agent = Agent::codex;
      else if (value == "claude")
        agent = Agent::claude;
      else
        return std::nullopt;
    } else if (flag == "--event" && !event) {
      event = value;
    } else {
      return std::nullopt;
    }
  }
  if (!event) return std::nullopt;
  return HookCall{agent.value_or(Agent::codex), *event};
}

// The event's name when it is one of the agent's lifecycle events.
KY_HOOK_PATH std::optional<std::string_view> accepted_event(Agent agent, std::string_view event) {
  const std::string_view name = trim_white_space(event);
  for (auto e : lifecycle_events(agent))
    if (e == name) return name;
  return std::nullopt;
}

constexpr files::AppendBound kBound{kEventFileMaxBytes, kEventFileKeepBytes};

// Appends the event's line with nothing but the stack. True also when the
// line was dropped (no data directory, a file that cannot be written); false
// when it needs the heap road: a path longer than the buffer, or a directory
// still to create. Nothing is written then.
KY_HOOK_PATH bool append_on_stack(Agent agent, const EventLine& line) {
  char buffer[384];
  PathText path(buffer);
  if (!write_event_path(agent, path)) return true;
  if (!path.fits()) return false;
  // One write on an O_APPEND descriptor: concurrent hooks never interleave.
  const files::AppendOutcome outcome = files::append_line_at(path.c_str(), line.view(), 0666, &kBound);
  return !(outcome.failed == files::AppendOutcome::Step::open && outcome.error == ENOENT);
}

// The rest of the cases: a path longer than the stack buffer, or a data
// directory that does not exist yet. It holds private files, so it is created
// private.
void append_with_heap(Agent agent, const EventLine& line) {
  auto path = event_path_for_agent(agent);
  if (!path) return;
  const files::AppendOutcome outcome = files::append_line_at(path->c_str(), line.view(), 0666, &kBound);
  if (outcome.failed == files::AppendOutcome::Step::open && outcome.error == ENOENT && path->has_parent_path() &&
      files::create_dir_all(path->parent_path(), files::kPrivateDir))
    (void)files::append_line_at(path->c_str(), line.view(), 0666, &kBound);
}

}  // namespace

KY_HOOK_PATH bool record_event_from_args(int argc, const char* const* argv) {
  const auto call = parse_hook_call(argc, argv);
  if (!call) return false;
  (void)record_event(call->agent, call->event);
  return true;
}

KY_HOOK_PATH bool record_event_before_main(int argc, const char* const* argv) {
  const auto call = parse_hook_call(argc, argv);
  if (!call) return false;
  if (auto name = accepted_event(call->agent, call->event)) {
    process::ignore_file_size_signal();
    if (!append_on_stack(call->agent, event_line(*name))) return false;
  }
  drain_stdin();
  return true;
}

KY_HOOK_PATH Status record_event(Agent agent, std::string_view event) {
  // Every failure here is dropped: the agent runs this on each event and a
  // hook must never fail or print because of the recorder.
  if (auto name = accepted_event(agent, event)) {
    // A file-size limit reached mid-line fails the write, which cuts the
    // line back, rather than killing the hook with half a line written.
    process::ignore_file_size_signal();
    const EventLine line = event_line(*name);
    if (!append_on_stack(agent, line)) append_with_heap(agent, line);
  }
  drain_stdin();
  return {};
}

std::optional<HookEventEntry> latest_event_in(std::string_view text) {
  while (!text.empty()) {
    // The last line: after the last line feed, unless that ends the text.
    std::string_view body = text;
    if (body.ends_with('\n')) body.remove_suffix(1);
    size_t nl = body.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? body : body.substr(nl + 1);
    text = nl == std::string_view::npos ? std::string_view() : body.substr(0, nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (is_blank(line)) continue;

    size_t tab = line.find('\t');
    std::string_view secs = tab == std::string_view::npos ? line : line.substr(0, tab);
    std::string_view ev = tab == std::string_view::npos ? line : line.substr(tab + 1);
    HookEventEntry entry;
    entry.seconds = strings::parse_unsigned<uint64_t>(secs, strings::LeadingPlus::allowed).value_or(0);
    entry.event = std::string(trim_white_space(ev));
    return entry;
  }
  return std::nullopt;
}

namespace {

std::string read_failure(const fs::path& path) { return fmt::format("failed to read hook event file {}", path.string()); }

// The newest non-blank line among the bytes [from, size) of `fd`, read back
// from the end in growing blocks; `from` is where a line begins. None when
// the range holds only blank lines. Only the newest kEventFileMaxBytes are
// looked at: the recorder keeps the file within them, so a line that does not
// end there (a huge file without line breaks put in the file's place) is none
// it wrote, and is not read into memory.
Result<std::optional<std::string>> newest_line(int fd, uint64_t from, uint64_t size) {
  const uint64_t lowest = std::max(from, size > kEventFileMaxBytes ? size - kEventFileMaxBytes : 0);
  files::TailLines lines(fd, size, {.begin = lowest, .begin_starts_line = lowest == from});
  while (true) {
    auto line = KY_TRY(lines.next());
    if (!line) return std::optional<std::string>();
    if (!is_blank(line->text)) return std::optional<std::string>(std::string(line->text));
  }
}

}  // namespace

Result<std::optional<HookEventEntry>> latest_event_since(const fs::path& path, EventFileMark& mark) {
  const EventFileMark before = std::exchange(mark, EventFileMark{});
  // Non-blocking, so a FIFO put in its place cannot hold the sidecar.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<HookEventEntry>();
    return fail(Error(files::os_error(errno)).context(read_failure(path)));
  }
  files::Fd guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(Error(files::os_error(errno)).context(read_failure(path)));
  if (!S_ISREG(st.st_mode)) return fail(Error("not a regular file").context(read_failure(path)));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // Only the same file, grown from a line's end, continues where the last
  // read stopped; anything else is read back from its end alone.
  const bool same = before.device == static_cast<uint64_t>(st.st_dev) &&
                    before.inode == static_cast<uint64_t>(st.st_ino) && before.line_ended && size >= before.size;
  const uint64_t from = same ? before.size : 0;
  auto line = newest_line(fd, from, size);
  if (!line) return fail(std::move(line.error()).context(read_failure(path)));
  std::optional<HookEventEntry> newest = same ? before.newest : std::nullopt;
  if (*line) {
    if (!unicode::is_valid_utf8(**line))
      return fail(Error("stream did not contain valid UTF-8").context(read_failure(path)));
    newest = latest_event_in(**line);
  }
  char last = '\n';
  const bool ended = size == 0 || (::pread(fd, &last, 1, static_cast<off_t>(size - 1)) == 1 && last == '\n');
  mark = EventFileMark{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), size, ended, newest};
  return newest;
}

Result<std::optional<HookEventEntry>> latest_event_from_path(const fs::path& path) {
  EventFileMark mark;
  return latest_event_since(path, mark);
}

std::string_view event_label(std::string_view event) {
  if (event == "Stop" || event == "StopFailure" || event == "SessionEnd") return "idle";
  if (event == "UserPromptSubmit" || event == "PermissionDenied") return "working";
  if (event == "PreToolUse") return "using tool";
  if (event == "PostToolUse") return "tool finished";
  if (event == "PostToolUseFailure") return "tool failed";
  if (event == "PermissionRequest") return "approval needed";
  return "hook event";
}

}  // namespace kelpyard::hooks
