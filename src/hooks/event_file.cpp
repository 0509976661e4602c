#include "hooks/event_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/crypto.h"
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
#include "hooks/event_file.h"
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

// Writes "<seconds>\t<event>" and returns its length. No std::to_chars: its
// digit table is one more page for the hook to fault in.
KY_HOOK_PATH size_t format_event_line(char* line, uint64_t seconds, std::string_view event) {
  char digits[20];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + seconds % 10);
    seconds /= 10;
  } while (seconds != 0);
  size_t size = 0;
  while (n > 0) line[size++] = digits[--n];
  line[size++] = '\t';
  std::memcpy(line + size, event.data(), event.size());
  return size + event.size();
}

// Claude Code writes the event's JSON to our stdin; read it all so the agent
// never sees a broken pipe. Kept out of the recorder's frame, and its buffer
// small, so the hook's stack stays within the pages it already has.
[[gnu::noinline]] KY_HOOK_PATH void drain_stdin() {
  if (::isatty(STDIN_FILENO)) return;
  char buf[1024];
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

}  // namespace

Result<fs::path> event_path_for_agent(Agent agent) {
  char small[256];
  PathText text(small);
  if (!write_event_path(agent, text)) return fail("could not determine home directory");
  if (text.fits()) return fs::path(text.view());
  std::string large(text.size() + 1, '\0');
  PathText again(large);
  write_event_path(agent, again);
  return fs::path(again.view());
}

Result<fs::path> event_path_for_project(bool is_claude, const fs::path& project_dir, std::string_view session) {
  if (auto v = process::env("KELPYARD_EVENT_FILE"); v && !v->empty()) return fs::path(*v);
  auto dir = KY_TRY(storage::data_dir());
  std::string_view id = is_claude ? "claude" : "codex";
  return dir / "events" / fmt::format("{}-{}.tsv", id, scoped_project_id(id, project_dir, session));
}

std::string scoped_project_id(std::string_view agent_id, const fs::path& project_dir, std::string_view session) {
  std::error_code ec;
  fs::path canonical = fs::canonical(project_dir, ec);
  const fs::path& p = ec ? project_dir : canonical;
  std::string input;
  input.append(agent_id);
  input += '\0';
  input.append(path_text(p));
  input += '\0';
  input.append(session);
  auto digest = crypto::sha256(input);
  std::string out;
  for (size_t i = 0; i < 8; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

KY_HOOK_PATH bool record_event_from_args(int argc, const char* const* argv) {
  if (argc < 2 || std::string_view(argv[1]) != "hook-event") return false;
  std::optional<Agent> agent;
  std::optional<std::string_view> event;
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc) return false;
    const std::string_view flag = argv[i], value = argv[i + 1];
    if (value.empty() || value.front() == '-') return false;
    if (flag == "--agent" && !agent) {
      if (value == "codex")
        agent = Agent::codex;
      else if (value == "claude")
        agent = Agent::claude;
      else
        return false;
    } else if (flag == "--event" && !event) {
      event = value;
    } else {
      return false;
    }
  }
  if (!event) return false;
  (void)record_event(agent.value_or(Agent::codex), *event);
  return true;
}

KY_HOOK_PATH Status record_event(Agent agent, std::string_view event) {
  std::string_view name = trim_white_space(event);
  bool accepted = false;
  for (auto e : lifecycle_events(agent)) accepted = accepted || e == name;
  if (accepted) {
    // Every failure here is dropped: the agent runs this on each event and a
    // hook must never fail or print because of the recorder. Nothing on the
    // usual way allocates: the path is built on the stack, and only a path
    // longer than that buffer takes the heap.
    char small[384];
    std::string large;
    PathText path(small);
    bool have_path = write_event_path(agent, path);
    if (have_path && !path.fits()) {
      large.assign(path.size() + 1, '\0');
      path = PathText(large);
      write_event_path(agent, path);
    }
    if (have_path) {
      int64_t now = time::now_unix();
      char line[64];  // names are at most 18 bytes
      const size_t size = format_event_line(line, static_cast<uint64_t>(now < 0 ? 0 : now), name);
      const std::string_view record(line, size);
      // One write on an O_APPEND descriptor: concurrent hooks never interleave.
      const files::AppendOutcome outcome = files::append_line_at(path.c_str(), record, 0666);
      if (outcome.failed == files::AppendOutcome::Step::open && outcome.error == ENOENT) {
        // The data directory does not exist yet. It holds private files, so
        // it is created private.
        const fs::path file(path.view());
        if (file.has_parent_path() && files::create_dir_all(file.parent_path(), files::kPrivateDir))
          (void)files::append_line_at(path.c_str(), record, 0666);
      }
    }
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
    std::string_view digits = secs.starts_with('+') ? secs.substr(1) : secs;
    uint64_t v = 0;
    bool ok = !digits.empty();
    for (char c : digits) ok = ok && c >= '0' && c <= '9';
    if (ok) {
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      ok = ec == std::errc() && p == digits.data() + digits.size();
    }
    entry.seconds = ok ? v : 0;
    entry.event = std::string(trim_white_space(ev));
    return entry;
  }
  return std::nullopt;
}

Result<std::optional<HookEventEntry>> latest_event_from_path(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::optional<HookEventEntry>();
  auto text = files::read_file(path);
  if (!text) return fail(std::move(text.error()).context(fmt::format("failed to read hook event file {}", path.string())));
  if (!unicode::is_valid_utf8(*text))
    return fail(Error("stream did not contain valid UTF-8")
                    .context(fmt::format("failed to read hook event file {}", path.string())));
  return latest_event_in(*text);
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
