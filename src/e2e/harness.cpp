/*
 * Runs tmux as a child process to build a two-pane session, send it keys and clicks, and read back
 * its panes, options and layout. Replies come as separator-joined fields that are parsed into ids
 * and numbers, and failures are returned as errors with context. The waits share one polling
 * class: capture waits fail on timeout and show the last screen, while value waits return the last
 * value and leave the verdict to the caller. A click needs a terminal client, so one is attached
 * under script, fed a mouse report through a pipe, and then killed.
 */
#include "e2e/harness.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/core.h>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "e2e/capture.h"
#include "e2e/process.h"
#include "tmux/tmux.h"

namespace kelpyard::e2e {
namespace {

using namespace std::chrono_literals;

// A minimum, not a cap: Poll goes on until both this count and kPollPatience are used up. Twenty
// pauses of 100 ms make at least two seconds.
constexpr int kCaptureAttempts = 20;
constexpr auto kCapturePause = 100ms;
constexpr int kValueReads = 40;
constexpr auto kValuePause = 100ms;
constexpr auto kClickSettle = 600ms;
constexpr auto kClientAttach = 350ms;
// A real cap, unlike the counts given to Poll: 200 pauses of 50 ms, about ten seconds plus the
// time the tmux calls take.
constexpr int kAttachReads = 200;
constexpr auto kAttachPause = 50ms;

// The -f /dev/null stands in for the user's configuration file, which tmux reads when it starts
// its server; a server that is already running keeps its settings. The arguments are copied, so
// the views need to last only for the call.
std::vector<std::string> tmux_argv(std::initializer_list<std::string_view> args) {
  std::vector<std::string> argv{"tmux", "-f", "/dev/null"};
  for (auto a : args) argv.emplace_back(a);
  return argv;
}

// The what text becomes the outer context, so the error names the field as well as the text that
// did not parse.
template <typename T>
Result<T> parse_field(std::string_view text, std::string_view what) {
  if (auto v = strings::parse_unsigned<T>(text)) return *v;
  return fail(Error(fmt::format("invalid digit in {:?}", std::string(text))).context(std::string(what)));
}

// Returns the trimmed output, which with the -P and -F that create_session passes is the new
// pane's id, such as %1. start_context is used only when the command could not be run; a non-zero
// exit gets its own message with tmux's error text.
Result<std::string> split_window(std::vector<std::string> argv, std::string_view start_context) {
  auto out = process::run(process::make_command(std::move(argv)));
  if (!out) return fail(std::move(out.error()).context(std::string(start_context)));
  if (!out->success())
    return failf("tmux split-window failed with status {}: {}", exit_status_text(*out), unicode::sanitize_utf8(out->err));
  return std::string(strings::trim_white_space(unicode::sanitize_utf8(out->out)));
}

// Starts a detached session with the fake agent in its first pane, splits it, runs pane_command in
// the lower pane and returns that pane's id. If a step after new-session fails, the session
// already exists, so the caller has to kill it by name on failure too.
Result<std::string> create_session(std::string_view session, std::string_view pane_command, const PaneSize& size,
                                   const std::optional<fs::path>& dir) {
  // The window is addressed by its id, whatever index a configuration gives it.
  std::vector<std::string> create =
      tmux_argv({"new-session", "-d", "-P", "-F", "#{window_id}", "-x", size.width, "-y", size.height, "-s", session});
  if (dir) {
    create.push_back("-c");
    create.push_back(dir->string());
  }
  // A plain shell, not a login one: a profile's output would land in the captures.
  create.insert(create.end(), {"sh", "-c", std::string(kFakeAgentCommand)});
  const std::string window = KY_TRY(run_command_output(process::make_command(std::move(create))));
  if (window.empty()) return fail("tmux new-session printed no window id");
  // With this on, tmux handles click reports from an attached client itself and routes them to the
  // pane under the pointer, which the click helpers below depend on.
  KY_TRY_VOID(run_command(process::make_command(tmux_argv({"set-option", "-q", "-t", session, "mouse", "on"}))));
  std::vector<std::string> split =
      tmux_argv({"split-window", "-P", "-F", "#{pane_id}", "-v", "-l", size.pane_rows, "-t", window});
  if (dir) {
    split.push_back("-c");
    split.push_back(dir->string());
  }
  // Passed as a single argument, which tmux hands to a shell. That is why the line may begin with
  // variable assignments and why its parts must already be quoted.
  split.emplace_back(pane_command);
  return split_window(std::move(split), dir ? "failed to create isolated tmux pane" : "failed to create interactive tmux pane");
}

// A terminal client attached to a session under `script`, fed through a pipe
// on its standard input; output discarded. Killed and reaped when destroyed.
class AttachedClient {
 public:
  // Standard input is a pipe, so script has no real terminal size to pass on. stty sets the
  // pseudo-terminal to the window's rows and columns before tmux attaches and reads them.
  static Result<AttachedClient> start(std::string_view session, const PaneGeometry& g) {
    std::string inner = fmt::format("stty rows {} cols {}; tmux -f /dev/null attach-session -t {}", g.window_height, g.window_width,
                                    shell_quote(session));
    std::vector<std::string> argv;
#ifdef __APPLE__
    // This form takes the output file first and the command as separate words, so inner needs no
    // second round of quoting.
    argv = {"script", "-q", "/dev/null", "sh", "-c", inner};
#else
    // util-linux script takes the command through -c and runs it with $SHELL.
    argv = {"script", "-q", "-c", "sh -c " + shell_quote(inner), "/dev/null"};
#endif
    process::Command cmd = process::make_command(std::move(argv));
    cmd.env = {{"TERM", "xterm-256color"}, {"SHELL", "/bin/sh"}};
    // tmux refuses to attach from inside another session while TMUX is set, as it is when the
    // tests themselves run in tmux.
    cmd.unset = {"TMUX"};
    auto child = process::spawn_fed(cmd, false);
    if (!child)
      return fail(std::move(child.error()).context(fmt::format("failed to attach tmux session {} through script", session)));
    return AttachedClient(child->pid, std::move(child->input));
  }

  // The moved-from client is left with -1, so its destructor kills nothing. Without that, moving
  // the client out of start would end the process just launched.
  AttachedClient(AttachedClient&& o) noexcept : pid_(std::exchange(o.pid_, -1)), input_(std::move(o.input_)) {}
  AttachedClient& operator=(AttachedClient&&) = delete;
  ~AttachedClient() { stop(); }

  // A write may take only part of the bytes, so the loop drops what was accepted and goes on. An
  // interrupted call is retried, and a write of zero bytes is an error, since retrying it could
  // loop for ever.
  Status write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(input_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        return fail(Error(n < 0 ? files::os_error(errno) : std::string("write accepted no bytes"))
                        .context("failed to write mouse event to attached tmux client"));
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  // Closes the pipe, kills the process and waits for it so that no zombie stays behind. The
  // destructor calls this again after an explicit stop, and the reset pid turns that second call
  // into a no-op.
  void stop() {
    input_.reset();
    // The test matters beyond tidiness: kill with a pid of -1 would signal every process the user
    // is allowed to signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }

 private:
  AttachedClient(pid_t pid, files::Fd input) : pid_(pid), input_(std::move(input)) {}
  pid_t pid_ = -1;
  files::Fd input_;
};

// The function pointer selects the full or the visible capture, so both public waits share this
// loop. The screen is read at least once, and a failed capture ends the wait at once instead of
// being retried. On timeout the last screen goes into the error.
Result<std::string> wait_capture_loop(std::string_view target, const CapturePredicate& predicate,
                                      Result<std::string> (*capture)(std::string_view), std::string_view timeout) {
  std::string last;
  Poll poll(kCaptureAttempts, kCapturePause);
  do {
    last = KY_TRY(capture(target));
    if (predicate(last)) return last;
  } while (poll.again());
  return failf("{}\n{}", timeout, last);
}

}  // namespace

// The patience clock starts here, so a Poll should be made right before its loop, not ahead of
// other slow work.
Poll::Poll(int min_reads, std::chrono::milliseconds interval)
    : min_reads_(min_reads), interval_(interval), start_(std::chrono::steady_clock::now()) {}

// Gives up only when enough pauses were made and kPollPatience has passed as well, so a slow
// machine gets its reads and a fast one its time. Callers read once before asking: with a minimum
// of 20, they have made 21 reads when the count first allows a stop.
bool Poll::again() {
  if (reads_ >= min_reads_ && std::chrono::steady_clock::now() - start_ >= kPollPatience) return false;
  std::this_thread::sleep_for(interval_);
  ++reads_;
  return true;
}

// Builds one shell line with the variables in front of the program. They are written into the line
// because a pane takes its environment from the tmux server and session, not from the process that
// asks for the split.
std::string pane_command(const fs::path& exe, const std::vector<std::string>& args,
                         const std::optional<fs::path>& event_file) {
  std::string line = "KELPYARD_AUTO_EXPAND_DELAY_MS=0 KELPYARD_AUTO_COLLAPSE_DELAY_MS=0 KELPYARD_SNOOZE_MINUTES=1 ";
  if (auto data = process::env_utf8("KELPYARD_DATA_DIR")) line += "KELPYARD_DATA_DIR=" + shell_quote(*data) + " ";
  if (event_file) line += "KELPYARD_EVENT_FILE=" + shell_quote(path_text(*event_file)) + " ";
  line += shell_quote(path_text(exe));
  for (const auto& a : args) line += " " + shell_quote(a);
  return line;
}

Result<std::string> create_interactive_tmux_pane(std::string_view session, std::string_view pane_command,
                                                 const PaneSize& size) {
  return create_session(session, pane_command, size, std::nullopt);
}

Result<std::string> create_tmux_pane_in_dir(std::string_view session, std::string_view pane_command,
                                            const PaneSize& size, const fs::path& dir) {
  return create_session(session, pane_command, size, dir);
}

// Best effort: the session may be gone or may never have been created, so the result is dropped.
void kill_tmux_session(std::string_view session) {
  (void)process::run(process::make_command(tmux_argv({"kill-session", "-t", session})));
}

// Expands a format against a target. An unset user option expands to an empty string, not an
// error, which lets callers poll for one to appear, as walk_chess_window does for the child id.
Result<std::string> tmux_display_value(std::string_view target, std::string_view format) {
  auto out = process::run(process::make_command(tmux_argv({"display-message", "-p", "-t", target, format})));
  if (!out) return fail(std::move(out.error()).context(fmt::format("failed to inspect tmux target {}", target)));
  if (!out->success())
    return failf("tmux display-message failed for {} with status {}: {}", target, exit_status_text(*out),
                 unicode::sanitize_utf8(out->err));
  return std::string(strings::trim_white_space_end(unicode::sanitize_utf8(out->out)));
}

// The flags select window options, keep quiet about one that is not known and print the value
// alone, so an unset user option reads as an empty string.
Result<std::string> tmux_window_option_value(std::string_view window, std::string_view option) {
  auto out = process::run(process::make_command(tmux_argv({"show-options", "-wqv", "-t", window, option})));
  if (!out) return fail(std::move(out.error()).context(fmt::format("failed to read tmux option {}", option)));
  if (!out->success()) return failf("tmux show-options failed for {} option {}", window, option);
  return std::string(strings::trim_white_space(unicode::sanitize_utf8(out->out)));
}

Result<uint64_t> tmux_session_window_count(std::string_view session) {
  std::string value = KY_TRY(tmux_display_value(session, "#{session_windows}"));
  if (auto n = strings::parse_unsigned<uint64_t>(value)) return *n;
  return fail(Error(fmt::format("invalid digit in {:?}", value)).context("tmux returned an invalid session window count"));
}

// Blank lines are skipped, but one row with missing fields or a bad number fails the whole
// listing. The field order must match the format in tmux_list_panes.
Result<TmuxPanes> parse_tmux_panes(std::string raw) {
  TmuxPanes listing;
  for (const auto& line : capture_lines(raw)) {
    if (strings::is_blank(line)) continue;
    auto fields = tmux::parse_tmux_format_fields<5>(line);
    if (!fields) return fail("tmux returned an incomplete pane row");
    TmuxPane pane;
    pane.index = KY_TRY(parse_field<uint64_t>((*fields)[0], "invalid pane index"));
    pane.id = (*fields)[1];
    pane.current_command = (*fields)[2];
    pane.width = KY_TRY(parse_field<uint16_t>((*fields)[3], "invalid pane width"));
    pane.height = KY_TRY(parse_field<uint16_t>((*fields)[4], "invalid pane height"));
    listing.panes.push_back(std::move(pane));
  }
  // Moved only after the loop, because the rows are cut from this text.
  listing.raw = std::move(raw);
  return listing;
}

Result<TmuxPanes> tmux_list_panes(std::string_view session) {
  std::string format = fmt::format("#{{pane_index}}{0}#{{pane_id}}{0}#{{pane_current_command}}{0}#{{pane_width}}{0}#{{pane_height}}",
                                   tmux::kFieldSeparator);
  // The ":^" names the session's lowest-numbered window, so the listing does not depend on which
  // window is active at the time.
  auto out = process::run(
      process::make_command(tmux_argv({"list-panes", "-t", fmt::format("{}:^", session), "-F", format})));
  if (!out) return fail(std::move(out.error()).context("failed to list tmux panes"));
  if (!out->success())
    return failf("tmux list-panes failed with status {}: {}", exit_status_text(*out), unicode::sanitize_utf8(out->err));
  return parse_tmux_panes(unicode::sanitize_utf8(out->out));
}

// With -l tmux types the text character by character; without it the text is looked up as a key
// name. "Enter" sent as a literal would type five letters.
Status send_key(std::string_view target, const TmuxKeyInput& key) {
  if (key.kind == TmuxKeyInput::Kind::literal)
    return run_command(process::make_command(tmux_argv({"send-keys", "-t", target, "-l", key.text})));
  return run_command(process::make_command(tmux_argv({"send-keys", "-t", target, key.text})));
}

// Line endings are stripped first, since one left on the last field would stop window_height from
// parsing. The fields must come in the order of the format in
// send_attached_mouse_click_with_row_offset.
Result<PaneGeometry> parse_pane_geometry(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  auto fields = tmux::parse_tmux_format_fields<4>(line);
  if (!fields) return fail("tmux returned incomplete pane geometry");
  PaneGeometry g;
  g.pane_left = KY_TRY(parse_field<uint16_t>((*fields)[0], "invalid pane_left"));
  g.pane_top = KY_TRY(parse_field<uint16_t>((*fields)[1], "invalid pane_top"));
  g.window_width = KY_TRY(parse_field<uint16_t>((*fields)[2], "invalid window_width"));
  g.window_height = KY_TRY(parse_field<uint16_t>((*fields)[3], "invalid window_height"));
  return g;
}

// Shifts a position within the pane to one in the client's terminal. The row sum is lowered by one
// before row_offset is added: row 5 in a pane whose top is 20 gives 24 with offset 0 and 25 with
// offset 1. Sums are made in 32 bits and clamped to 65535, and a row sum of zero stays zero
// instead of wrapping.
std::pair<uint16_t, uint16_t> click_coordinates(const PaneGeometry& g, uint16_t column, uint16_t row,
                                                uint16_t row_offset) {
  auto sat = [](uint32_t v) { return static_cast<uint16_t>(std::min<uint32_t>(v, 65535)); };
  uint16_t x = sat(uint32_t{column} + g.pane_left);
  uint32_t down = uint32_t{row} + g.pane_top;
  uint16_t y = sat(uint32_t{sat(down > 0 ? down - 1 : 0)} + row_offset);
  return {x, y};
}

namespace {

// How many clients tmux counts on the session; none when it cannot say.
std::optional<unsigned long> attached_clients(std::string_view session) {
  auto out = process::run(process::make_command(tmux_argv({"display-message", "-p", "-t", session, "#{session_attached}"})));
  if (!out || !out->success()) return std::nullopt;
  std::string_view text = out->out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return strings::parse_unsigned<unsigned long>(text);
}

}  // namespace

Status send_attached_mouse_click_with_row_offset(std::string_view session, std::string_view target,
                                                 uint16_t column, uint16_t row, uint16_t row_offset) {
  std::string format = fmt::format("#{{pane_left}}{0}#{{pane_top}}{0}#{{window_width}}{0}#{{window_height}}",
                                   tmux::kFieldSeparator);
  auto out = process::run(process::make_command(tmux_argv({"display-message", "-p", "-t", target, format})));
  if (!out) return fail(std::move(out.error()).context("failed to resolve tmux pane geometry"));
  if (!out->success())
    return failf("tmux display-message failed with status {}: {}", exit_status_text(*out),
                 unicode::sanitize_utf8(out->err));
  PaneGeometry g = KY_TRY(parse_pane_geometry(unicode::sanitize_utf8(out->out)));
  auto [x, y] = click_coordinates(g, column, row, row_offset);

  // Counted before the new client starts, so that the loop below can tell it from clients already
  // attached: with 0 here, a count of 1 means it has arrived.
  const std::optional<unsigned long> attached_before = attached_clients(session);
  AttachedClient client = KY_TRY(AttachedClient::start(session, g));
  std::this_thread::sleep_for(kClientAttach);
  // A loaded machine can take longer than the pause to start script, the
  // shell and the tmux client; a press written before the client is attached
  // is lost, so wait until tmux counts the new client.
  if (attached_before) {
    // Also ends when tmux gives no count or the reads run out; in both cases the press is still
    // written.
    for (int read = 0; read < kAttachReads; ++read) {
      auto now = attached_clients(session);
      if (!now || *now > *attached_before) break;
      std::this_thread::sleep_for(kAttachPause);
    }
  }
  // An SGR mouse report: button 0, then column and row counted from one, with the final M marking
  // a press.
  KY_TRY_VOID(client.write_all(fmt::format("\x1b[<0;{};{}M", x, y)));  // the client is killed on every path
  // Gives tmux time to read the report before the client is killed; stopping straight after the
  // write could lose it.
  std::this_thread::sleep_for(kClientAttach);
  client.stop();
  return {};
}

// Finds the first line holding the needle and returns its column and row in cells, both counted
// from one. If a line begins with U+26A1 and a space, text right after them is at column 4: two
// cells, one cell, then one for counting from one.
std::optional<std::pair<uint16_t, uint16_t>> text_mouse_position(std::string_view capture, std::string_view needle) {
  auto lines = capture_lines(capture);
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t at = lines[i].find(needle);
    if (at == std::string::npos) continue;
    // Symbols the sidecar draws two cells wide; every other character counts one.
    uint32_t width = 0;
    for (char32_t c : unicode::decode(std::string_view(lines[i]).substr(0, at))) {
      bool wide = c == 0x25A3 || c == 0x25CE || c == 0x2668 || c == 0x26A1 || c == 0x2716 || c == 0x1F525;
      width += wide ? 2 : 1;
    }
    auto clamp = [](uint64_t v) { return static_cast<uint16_t>(std::min<uint64_t>(v, 65535)); };
    return std::pair<uint16_t, uint16_t>{clamp(uint64_t{width} + 1), clamp(i + 1)};
  }
  return std::nullopt;
}

Result<std::string> wait_for_capture(std::string_view target, const CapturePredicate& predicate) {
  return wait_capture_loop(target, predicate, &capture_pane, "timed out waiting for tmux pane state");
}

Result<std::string> wait_for_visible_capture(std::string_view target, const CapturePredicate& predicate) {
  return wait_capture_loop(target, predicate, &capture_visible_pane, "timed out waiting for visible tmux pane state");
}

// Clicks and polls for the predicate; if it does not hold in time, clicks once more one row lower.
// The capture after the second click is returned without being tested, so a success here does not
// prove the predicate and callers must check the text themselves.
Result<std::string> click_until(std::string_view session, std::string_view target, uint16_t column, uint16_t row,
                                const CapturePredicate& predicate) {
  KY_TRY_VOID(send_attached_mouse_click_with_row_offset(session, target, column, row, 0));
  std::this_thread::sleep_for(kClickSettle);
  // The pause is the least a click gets; a loaded machine may answer later,
  // and a second click one row lower must not land on an answered screen.
  std::string capture = KY_TRY(capture_pane(target));
  for (Poll poll(kCaptureAttempts, kCapturePause); !predicate(capture) && poll.again();)
    capture = KY_TRY(capture_pane(target));
  if (predicate(capture)) return capture;
  KY_TRY_VOID(send_attached_mouse_click_with_row_offset(session, target, column, row, 1));
  std::this_thread::sleep_for(kClickSettle);
  return capture_pane(target);
}

// Running out of time is not an error here, unlike in the capture waits: the last value is
// returned and the caller must compare it again. Only a failed tmux call gives an error.
Result<std::string> wait_for_tmux_value(std::string_view target, std::string_view format,
                                        const CapturePredicate& predicate) {
  std::string last;
  Poll poll(kValueReads, kValuePause);
  do {
    last = KY_TRY(tmux_display_value(target, format));
    if (predicate(last)) return last;
  } while (poll.again());
  return last;
}

// A layout that never matches comes back as false, which keeps it apart from a tmux call that
// failed.
Result<bool> wait_for_window_layout(std::string_view window, std::string_view layout) {
  std::string read = KY_TRY(
      wait_for_tmux_value(window, "#{window_layout}", [&](const std::string& value) { return value == layout; }));
  return read == layout;
}

// The session name followed by a colon addresses its current window, and the pane id is then that
// window's active pane. The expected text must be joined with the same separator, and the last
// reading is returned whether it matched or not.
Result<std::string> wait_for_tmux_active_target(std::string_view session, std::string_view expected) {
  std::string format = fmt::format("#{{window_id}}{}#{{pane_id}}", tmux::kFieldSeparator);
  std::string want(expected);
  return wait_for_tmux_value(fmt::format("{}:", session), format,
                             [&](const std::string& value) { return value == want; });
}

}  // namespace kelpyard::e2e
