/*
 * Runs the kelpyard executable as a child process, directly or inside tmux, and turns what it
 * shows into text and SVG artifacts. The smoke renders need only the process output, while the two
 * tmux captures build detached sessions, wait for the screen to reach a state, and kill their
 * sessions before handing back the result. Waiting and judging are separate steps: a settle helper
 * polls and keeps the last thing it saw, and its caller then decides whether that is good enough.
 * In the geometry check each step builds on the state the previous one confirmed, so its waits,
 * toggles and captures cannot be reordered freely.
 */
#include "e2e/smoke.h"

#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <fmt/core.h>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "core/activity.h"
#include "e2e/capture.h"
#include "e2e/harness.h"
#include "e2e/privacy.h"
#include "e2e/process.h"
#include "hooks/event_file.h"

namespace kelpyard::e2e {
namespace {

using namespace std::chrono_literals;

// The fixed waits give tmux, the launcher and the sidecar time to start and
// redraw. On a loaded machine that time can run short, so after the fixed wait
// a check keeps looking, 100 ms apart, until its state shows or this much more
// time has passed; only then is what it sees judged.
constexpr auto kSettleLimit = 15s;

// The limit starts after the first wait, so a 1400 ms wait gives up after about 16.4 s plus the
// time the last probe takes. `shown` is called at least once, and callers rely on that to fill the
// variables it captures by reference. Nothing reports a timeout: the caller must look at what was
// captured.
void settle(std::chrono::milliseconds first_wait, const std::function<bool()>& shown) {
  std::this_thread::sleep_for(first_wait);
  auto end = std::chrono::steady_clock::now() + kSettleLimit;
  while (!shown() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
}

// A fixed deck keeps the captured screen independent of whatever decks the machine has. It goes
// into the scratch directory, not among the artifacts.
constexpr std::string_view kCaptureQuiz =
    R"({"kind":"quiz","deck_id":"capture","questions":[{"id":"privacy-safe","question":"What should happen when an approval is needed?","choices":["Yield focus","Keep drilling","Approve automatically","Exit everything"],"answer":0,"explanation":"Return control to the user."}]})";

// Stands in for the agent. The single quotes leave $PWD to the inner shell, so the printed line
// shows the directory the launcher really started it in, which geometry_checks compares. The sleep
// keeps the pane alive while the checks run.
constexpr std::string_view kGeometryAgent = "sh -c 'printf \"FakeCodex\\nPWD=%s\\n\" \"$PWD\"; sleep 600'";

std::string trim_end(std::string_view text) { return std::string(strings::trim_white_space_end(text)); }

using strings::contains;

// Looks up tmux's own pane index, not the position in the vector. The pointer refers into
// `listing`, so it is valid only while that listing lives unchanged; null means no pane has that
// index.
const TmuxPane* pane_with_index(const TmuxPanes& listing, uint64_t index) {
  for (const auto& p : listing.panes)
    if (p.index == index) return &p;
  return nullptr;
}

// Lists the panes until `good` holds for the listing (see settle); the last
// listing either way.
Result<TmuxPanes> settled_listing(std::string_view session, std::chrono::milliseconds first_wait,
                                  const std::function<bool(const TmuxPanes&)>& good) {
  // This placeholder never reaches the caller, because settle probes at least once and each probe
  // overwrites it.
  Result<TmuxPanes> listing = fail("no listing yet");
  settle(first_wait, [&] {
    listing = tmux_list_panes(session);
    // A failed listing counts as "not yet" and is retried, since the session may still be
    // starting. The error is returned only if the last attempt failed too.
    return listing && good(*listing);
  });
  return listing;
}

// Success means only that the pane could be read, not that `needle` was found: after a timeout the
// last capture comes back without it. Callers that depend on the text test for it again.
Result<std::string> settled_capture(std::string_view target, std::string_view needle) {
  Result<std::string> capture = fail("no capture yet");
  settle(0ms, [&] {
    capture = capture_pane(target);
    return capture && contains(*capture, needle);
  });
  return capture;
}

// Flips the state instead of setting it, so the outcome depends on what came before. Confirm the
// effect of one toggle before sending the next.
Status toggle_visibility(const fs::path& exe, std::string_view agent_session) {
  return run_command(process::make_command(
      {path_text(exe), "tmux-visibility", "--target", fmt::format("{}:0", agent_session), "--mode", "toggle"}));
}

// Whether a terminal is attached to the session; a control-mode client
// does not count.
bool terminal_attached(std::string_view session) {
  // Prints one flag per client, so "1" and "0" on two lines means a control client plus a real
  // terminal and gives true. No clients, or a failed command, gives false, which lets the caller's
  // polling continue.
  auto out = process::run(tmux_command({"list-clients", "-t", std::string(session), "-F", "#{client_control_mode}"}));
  if (!out || !out->success()) return false;
  for (std::string_view mode : strings::split_ascii_space(out->out))
    if (mode == "0") return true;
  return false;
}

// Expects the launcher to be starting `agent_session` already, and leaves killing the sessions to
// the caller, so it may return at the first failure.
Status geometry_checks(const fs::path& exe, const fs::path& output_dir, const fs::path& project_dir,
                       const std::string& agent_session) {
  // Holds the same limits as the checks after the wait. Change both together: a looser condition
  // here would judge a layout that is still moving, and a stricter one would wait out the whole
  // limit on a good layout.
  auto layout_ready = [](const TmuxPanes& l) {
    const TmuxPane* top = pane_with_index(l, 0);
    const TmuxPane* bottom = pane_with_index(l, 1);
    return top && bottom && top->height >= 12 && bottom->height <= 10 && top->width == bottom->width &&
           bottom->current_command == "kelpyard";
  };
  TmuxPanes listing = KY_TRY(settled_listing(agent_session, 1400ms, layout_ready));
  // Listings and captures are written before they are judged, so a failed check leaves behind the
  // evidence it failed on.
  KY_TRY_VOID(write_artifact(output_dir / "codex-geometry-panes.txt", listing.raw));
  const TmuxPane* top = pane_with_index(listing, 0);
  if (!top) return fail("codex geometry E2E did not find top pane");
  const TmuxPane* bottom = pane_with_index(listing, 1);
  if (!bottom) return fail("codex geometry E2E did not find KelpYard pane");
  if (top->height < 12 || bottom->height > 10)
    return failf("codex geometry E2E expected top >=12 rows and bottom <=10 rows at 80x24, got top={} bottom={}\n{}",
                 top->height, bottom->height, listing.raw);
  if (top->width != bottom->width || bottom->current_command != "kelpyard")
    return failf(
        "codex geometry E2E expected equal-width Codex plus KelpYard panes, got top={}x{} {} and bottom={}x{} {}\n{}",
        top->width, top->height, top->current_command, bottom->width, bottom->height, bottom->current_command,
        listing.raw);
  KY_TRY_VOID(write_artifact(output_dir / "codex-geometry-pane-ids.txt",
                             fmt::format("top={}\nbottom={}\n", top->id, bottom->id)));

  std::string sidecar = fmt::format("{}:0.1", agent_session);
  // The sidecar sets its own pane's height as it starts; a toggle that lands
  // before its first frame would be undone by it on a loaded machine.
  KY_TRY(settled_capture(bottom->id, "KelpYard"));
  // The launcher writes the window's options (visibility "auto" among them)
  // until it attaches its terminal; a toggle before that is overwritten on a
  // loaded machine.
  bool attached = false;
  // The assignment keeps the last answer, which is how the next line tells a timeout from success.
  settle(0ms, [&] { return attached = terminal_attached(agent_session); });
  if (!attached) return failf("codex geometry E2E: the launcher never attached to {}", agent_session);
  KY_TRY_VOID(toggle_visibility(exe, agent_session));
  TmuxPanes expanded = KY_TRY(settled_listing(agent_session, 500ms, [](const TmuxPanes& l) {
    const TmuxPane* p = pane_with_index(l, 1);
    return p && p->height >= 8;
  }));
  KY_TRY_VOID(write_artifact(output_dir / "codex-geometry-toggle-expanded-panes.txt", expanded.raw));
  const TmuxPane* grown = pane_with_index(expanded, 1);
  if (!grown) return fail("toggle E2E did not find expanded KelpYard pane");
  if (grown->height < 8)
    return failf("toggle E2E expected expanded KelpYard pane >=8 rows, got {}\n{}", grown->height, expanded.raw);
  // Taken while the pane is expanded and kept for the combined picture at the end, because the
  // next toggle replaces this screen.
  std::string drill = KY_TRY(settled_capture(sidecar, "KelpYard |"));
  KY_TRY_VOID(write_artifact(output_dir / "codex-geometry-toggle-expanded.txt", drill));
  if (!contains(drill, "KelpYard |")) return failf("toggle E2E did not show the KelpYard drill UI\n{}", drill);

  // Relies on the drill having been seen above: this second flip collapses the pane only because
  // the first one is known to have expanded it. Heights of 3 to 7 rows satisfy neither check, so a
  // half-finished resize passes for neither state.
  KY_TRY_VOID(toggle_visibility(exe, agent_session));
  TmuxPanes collapsed = KY_TRY(settled_listing(agent_session, 500ms, [](const TmuxPanes& l) {
    const TmuxPane* p = pane_with_index(l, 1);
    return p && p->height <= 2;
  }));
  KY_TRY_VOID(write_artifact(output_dir / "codex-geometry-toggle-collapsed-panes.txt", collapsed.raw));
  const TmuxPane* shrunk = pane_with_index(collapsed, 1);
  if (!shrunk) return fail("toggle E2E did not find collapsed KelpYard pane");
  if (shrunk->height > 2)
    return failf("toggle E2E expected collapsed KelpYard pane <=2 rows, got {}\n{}", shrunk->height, collapsed.raw);
  std::string hidden = KY_TRY(settled_capture(sidecar, "KelpYard hidden"));
  KY_TRY_VOID(write_artifact(output_dir / "codex-geometry-toggle-collapsed.txt", hidden));
  if (!contains(hidden, "KelpYard hidden")) return failf("toggle E2E did not show the hidden strip\n{}", hidden);

  std::string expected = fmt::format("PWD={}", path_text(project_dir));
  std::string top_capture = KY_TRY(settled_capture(fmt::format("{}:0.0", agent_session), expected));
  // Needs no wait of its own, since the hidden strip was already seen in this pane.
  std::string bottom_capture = KY_TRY(capture_pane(sidecar));
  if (!contains(top_capture, expected))
    return failf("Codex geometry E2E expected the agent to start in the caller project directory {:?}\n{}", expected,
                 top_capture);
  // The agent's PWD line shows the caller's project directory, which no artifact
  // may keep, wherever the project lives.
  std::string top_clean = sanitize_artifact_text(top_capture, {path_text(project_dir)});
  std::string bottom_clean = sanitize_artifact_text(bottom_capture);
  KY_TRY_VOID(write_artifact(output_dir / "codex-geometry-top.txt", top_clean));
  KY_TRY_VOID(write_artifact(output_dir / "codex-geometry-bottom.txt", bottom_clean));
  KY_TRY_VOID(write_artifact(output_dir / "codex-geometry-top.svg",
                             text_to_svg("KelpYard codex geometry top pane", top_clean)));
  KY_TRY_VOID(write_artifact(output_dir / "codex-geometry-bottom.svg",
                             text_to_svg("KelpYard codex geometry bottom pane", bottom_clean)));
  // Pairs the agent with the earlier drill capture, because the bottom capture now holds only the
  // collapsed strip.
  std::string combined = fmt::format("=== fake Codex top pane ===\n{}\n\n=== KelpYard bottom pane ===\n{}",
                                     trim_end(top_clean), trim_end(drill));
  KY_TRY_VOID(write_artifact(output_dir / "codex-geometry-combined.txt", combined));
  return write_artifact(output_dir / "codex-geometry-combined.svg", text_to_svg("KelpYard codex tmux layout", combined));
}

}  // namespace

// The exit status is checked before anything is written, so a failed render leaves no new
// artifact. The SVG is drawn from the same cleaned text as the .txt file, which keeps the two in
// agreement.
Status run_smoke(const fs::path& exe, const fs::path& output_dir, std::string_view activity,
                 const std::vector<std::string>& args) {
  std::vector<std::string> argv{path_text(exe)};
  argv.insert(argv.end(), args.begin(), args.end());
  Command cmd = process::make_command(std::move(argv));
  cmd.env["KELPYARD_SMOKE_RENDER"] = "100x14";
  auto out = process::run(cmd);
  if (!out) return fail(std::move(out.error()).context(fmt::format("failed to run smoke check {}", activity)));
  if (!out->success()) return failf("smoke check {} failed with status {}", activity, exit_status_text(*out));
  // The child's output is raw bytes, so it is made valid UTF-8 before the text rules look at it.
  std::string text = sanitize_artifact_text(unicode::sanitize_utf8(out->out));
  KY_TRY_VOID(write_artifact(output_dir / fmt::format("{}-smoke.txt", activity), text));
  return write_artifact(output_dir / fmt::format("{}-smoke.svg", activity),
                        text_to_svg(fmt::format("KelpYard {} smoke", activity), text));
}

Status run_smoke_renders(const fs::path& exe, const fs::path& output_dir) {
  for (auto activity : kSmokeActivities)
    KY_TRY_VOID(run_smoke(exe, output_dir, activity, {"pane", "--smoke", "--activity", std::string(activity)}));
  return {};
}

// Opens a detached session with a fake agent, splits the real sidecar in below it and captures
// that pane. The process id in the session name keeps concurrent runs apart.
Status run_tmux_capture(const fs::path& exe, const fs::path& output_dir, const fs::path& scratch_dir) {
  if (!command_exists("tmux")) return fail("tmux is required for --tmux E2E capture");
  std::string session = fmt::format("kelpyard-e2e-{}", ::getpid());
  // The sleep matters because a tmux session ends when its last command exits. If this step fails
  // there is no session to kill, so returning directly is fine.
  KY_TRY_VOID(run_command(tmux_command(
      {"new-session", "-d", "-s", session, "sh", "-c", "printf 'Fake Codex READY\\nWorking...\\n'; sleep 600"})));
  // The session goes on every path once it exists.
  auto captured = [&]() -> Result<process::Output> {
    fs::path deck = scratch_dir / "tmux-capture-quiz.json";
    KY_TRY_VOID(write_artifact(deck, kCaptureQuiz));
    std::string sidecar = fmt::format("{} pane --activity quiz --no-stats --quiz-file {}", shell_quote(path_text(exe)),
                                      shell_quote(path_text(deck)));
    // tmux hands the sidecar command to a shell as one string, which is why the paths inside it
    // were quoted.
    KY_TRY_VOID(run_command(tmux_command(
        {"split-window", "-v", "-l", "17", "-t", fmt::format("{}:0", session), sidecar})));
    // The target names only the window, so tmux reads its active pane, and a split makes the new
    // pane active: this captures the sidecar. "-S -200" begins up to 200 lines back in the
    // scrollback.
    Command capture =
        tmux_command({"capture-pane", "-p", "-t", fmt::format("{}:0", session), "-S", "-200"});
    Result<process::Output> out = fail("no capture yet");
    settle(900ms, [&] {
      out = process::run(capture);
      // Unlike settled_capture, a failed capture ends the wait at once, so a session that has died
      // is not polled until the limit.
      return !out || !out->success() || contains(out->out, "KelpYard");
    });
    if (!out) return fail(std::move(out.error()).context("failed to capture tmux pane"));
    return out;
  }();
  kill_tmux_session(session);
  process::Output out = KY_TRY(std::move(captured));
  // An error handled above means a step failed or tmux could not be run; here tmux ran and
  // reported failure through its exit status.
  if (!out.success()) return failf("tmux capture failed with status {}", exit_status_text(out));
  std::string text = sanitize_artifact_text(unicode::sanitize_utf8(out.out));
  KY_TRY_VOID(write_artifact(output_dir / "tmux-fake-codex-capture.txt", text));
  return write_artifact(output_dir / "tmux-fake-codex-capture.svg", text_to_svg("KelpYard fake Codex tmux capture", text));
}

// Uses two sessions: the driver supplies a terminal for the launcher to run in, and the launcher
// creates the agent session that is inspected. The event file has to be in place before the
// launcher starts.
Status run_codex_geometry_capture(const fs::path& exe, const fs::path& output_dir) {
  if (!command_exists("tmux")) return fail("tmux is required for codex geometry E2E");
  std::string agent_session = fmt::format("kelpyard-e2e-codex-geometry-{}", ::getpid());
  std::string driver_session = fmt::format("kelpyard-e2e-driver-{}", ::getpid());
  // The names repeat only if the process id does, but a leftover session with the same name would
  // make new-session fail.
  kill_tmux_session(agent_session);
  kill_tmux_session(driver_session);

  std::error_code ec;
  fs::path project_dir = fs::current_path(ec);
  if (ec) return fail(Error(ec.message()).context("failed to resolve Codex geometry project directory"));
  // This path feeds both the event file lookup and the PWD line expected later, so links are
  // resolved once for both. If that fails, the plain current path is kept.
  if (auto canonical = fs::canonical(project_dir, ec); !ec) project_dir = canonical;

  // The data root is found by going up two levels: a file at /d/x/f gives the events directory
  // /d/x and the root /d. That root is passed to the launcher, so it works on the same data
  // directory as the event written here.
  fs::path event_file = KY_TRY(hooks::event_path_for_project(false, project_dir, agent_session));
  fs::path events_dir = event_file.parent_path();
  if (events_dir.empty()) return fail("Codex geometry event file has no parent directory");
  fs::path data_root = events_dir.parent_path();
  if (data_root.empty()) return fail("Codex geometry event directory has no data root");
  KY_TRY_VOID(context(files::create_dir_all(events_dir), fmt::format("failed to create {}", path_text(events_dir))));
  KY_TRY_VOID(context(write_artifact(event_file, fmt::format("{}\tPreToolUse\n", activity::now_unix())),
                      fmt::format("failed to write {}", path_text(event_file))));

  // The command runs inside a tmux pane, where TMUX is set and tmux refuses to attach a nested
  // session, hence "env -u TMUX". The data directory is spelled out because a pane inherits its
  // environment from the tmux server, not from this process. Quoting keeps the agent command, with
  // its own quotes and spaces, a single argument.
  std::string driver_command = fmt::format(
      "env -u TMUX KELPYARD_DATA_DIR={} {} codex --session {} --fresh-session --pane-height 10 --activity poker "
      "--poker-mode pot-odds --codex-command {}",
      shell_quote(path_text(data_root)), shell_quote(path_text(exe)), shell_quote(agent_session),
      shell_quote(kGeometryAgent));
  // The explicit size fixes the terminal that the row limits in geometry_checks are written for.
  // From here on errors are held in `outcome` instead of returned early, so both kills below are
  // reached.
  Status outcome = run_command(tmux_command(
      {"new-session", "-d", "-x", "80", "-y", "24", "-s", driver_session, "sh", "-c", driver_command}));
  if (outcome) outcome = geometry_checks(exe, output_dir, project_dir, agent_session);
  kill_tmux_session(driver_session);
  // The agent session belongs to the tmux server, not to the driver's terminal, so ending the
  // driver does not end it.
  kill_tmux_session(agent_session);
  return outcome;
}

// Call it before killing the session, or there is nothing left to capture. Problems while
// capturing become placeholder text, so they never replace the failure being reported.
void persist_tmux_failure(const std::optional<fs::path>& output_dir, std::string_view name, std::string_view session,
                          const Status& outcome) {
  if (!output_dir || outcome) return;
  std::string text;
  auto out = process::run(tmux_command({"list-windows", "-t", std::string(session), "-F", "#{window_id}"}));
  if (!out || !out->success()) {
    text = "tmux session capture unavailable\n";
  } else {
    int n = 0;
    // The numbers count the windows listed and are not tmux ids: "@3" and "@7" become window 1 and
    // window 2. A window that cannot be read gets a placeholder and the loop goes on.
    for (const auto& line : capture_lines(unicode::sanitize_utf8(out->out))) {
      std::string_view window = strings::trim_white_space(line);
      if (window.empty()) continue;
      text += fmt::format("=== window {} ===\n", ++n);
      auto capture = capture_pane(window);
      text += capture ? *capture : std::string("capture unavailable\n");
    }
    if (text.empty()) text = "tmux session had no windows\n";
  }
  (void)write_capture(*output_dir, fmt::format("{}-failure", name), fmt::format("KelpYard {} failure capture", name),
                      text);
}

}  // namespace kelpyard::e2e
