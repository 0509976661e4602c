#include "pane/run.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "account/session.h"
#include "account/sync_queue.h"
#include "base/unicode.h"
#include "pane/app/app.h"
#include "pane/update/input_wiring.h"
#include "pane/update/loop.h"
#include "pane/update/loop_hooks.h"
#include "pane/update/self_update.h"
#include "maintenance/update.h"
#include "pane/view/smoke.h"
#include "tui/backend.h"
#include "tui/guard.h"
#include "tui/input.h"
#include "tui/terminal.h"

namespace kelpyard::pane {

namespace {

Status write_stdout(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    // A reader that closed its pipe early (`| head -c`, `| grep -q`) took
    // what it wanted, as for every other command's report.
    if (errno == EPIPE) return {};
    return fail("failed to write the smoke render to standard output");
  }
  return {};
}

// Before a signal ends the sidecar: a refresh waiting for a lock gives up
// (it has sent nothing), and what is on the network is seen through.
void before_signal_death() {
  auth::abandon_refresh_waits();
  supabase::stop_sending_from_signal();
}

}  // namespace


Status run(const cli::PaneArgs& args) {
  if (args.prompt && unicode::trim(*args.prompt).empty()) return fail("--prompt cannot be empty");

  if (args.smoke) {
    config::KelpyardConfig cfg = config::KelpyardConfig::defaults().with_env_overrides();
    PaneApp app = KY_TRY(PaneApp::new_with_backend(args, backend::BackendServices::with_config(std::move(cfg))));
    // The one moment the snapshot shows, read here: the views take it as given.
    const std::string label = app.lifecycle_label();
    const WaitState state = app.effective_wait_state(label);
    const SmokeMoment moment{app.frame_inputs_now(), label, state};
    std::string out = KY_TRY(smoke_output(app, smoke_request_from_env(), moment));
    return write_stdout(out);
  }

  KY_TRY_VOID(tui::require_full_screen_terminal("kelpyard pane",
                                                "`kelpyard pane --smoke` prints one screen as text instead."));
  tui::TerminalModes modes;
  modes.alternate_screen = true;
  modes.private_modes = tui::TerminalModes::full_mouse_reporting();
  modes.cursor_shape = 6;
  auto guard = KY_TRY(tui::TerminalGuard::enter(modes, STDIN_FILENO, STDOUT_FILENO));
  // Closing the pane or its window ends the sidecar with a signal: a backup
  // row or a session refresh on the network is seen through first, as on q,
  // so the row is not stored twice nor the refresh token spent unsaved.
  tui::TerminalGuard::set_before_signal_death(before_signal_death);

  // Everything after raw mode runs here, so the guard gives the terminal back
  // before any error leaves.
  Status outcome = [&]() -> Status {
    tui::AnsiBackend backend(STDOUT_FILENO);
    tui::Terminal terminal = KY_TRY(tui::Terminal::create(backend));
    KY_TRY_VOID(terminal.clear());
    PaneApp app = KY_TRY(PaneApp::new_with_backend(args, backend::BackendServices::local()));
    // The cached notice shows at once; the check answers later on its own thread.
    adopt_update_start(app, update::cached_update_notice(), update::spawn_background_check());
    tui::InputReader reader(STDIN_FILENO, STDOUT_FILENO);
    InputSource input = InputSource::from(reader);
    LoopEnv env = LoopEnv::from_process();
    install_sidecar_hooks(env);
    Status ran = run_loop(app, env, terminal, input);
    // Leaving: a refresh that still waits for a lock is given up now, not
    // after the screen is put back.
    auth::abandon_refresh_waits();
    return ran;
  }();

  Status restored = guard->restore();
  if (!restored) return restored;
  return outcome;
}

}  // namespace kelpyard::pane
