/*
 * Carries an update offer from the cached notice through check and install to the restart of the
 * pane. The state lives in app.self_update: the stage, the version shown and two one-shot
 * receivers. collect_update_answers polls both receivers without waiting, check first, and drops
 * each once it has answered or disconnected. An empty receiver therefore means that nothing is
 * pending.
 */
#include "pane/update/update_jobs.h"

#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/core.h>

#include "base/process.h"

namespace kelpyard::pane {

void set_update_stage(PaneApp& app, UpdateStatus stage, const std::optional<update::UpdateNotice>& notice) {
  // Without a notice there is no version to show, so the requested stage is ignored and the offer
  // is cleared.
  if (!notice || stage == UpdateStatus::none) {
    app.self_update.status = UpdateStatus::none;
    app.self_update.version.clear();
    return;
  }
  app.self_update.status = stage;
  app.self_update.version = notice->latest_version;
}

void adopt_update_start(PaneApp& app, std::optional<update::UpdateNotice> cached,
                        std::optional<channel::Receiver<update::CheckAnswer>> check) {
  set_update_stage(app, cached ? UpdateStatus::available : UpdateStatus::none, cached);
  app.self_update.check_rx = std::move(check);
}

namespace {

// The two installed stages count as well, so a late check answer cannot turn a finished install
// back into an offer.
bool install_in_flight(const PaneApp& app) {
  const UpdateStatus s = app.self_update.status;
  return s == UpdateStatus::installing || s == UpdateStatus::installed_restarting ||
         s == UpdateStatus::installed_restart_needed;
}

// "%" and at least one digit, nothing else: a pane id tmux gave this pane.
bool pane_id(const std::string& s) {
  if (s.size() < 2 || s[0] != '%') return false;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

void start_update_install(PaneApp& app) {
  // A receiver still waiting blocks a second install, and a failed one can be retried because its
  // receiver has been dropped.
  if (app.self_update.install_rx || !app.self_update.offer_open() || app.self_update.version.empty() || !app.self_update.installer) return;
  app.status = fmt::format("Updating KelpYard to {}", app.self_update.version);
  // Failures are reported only while the stage is installing, so it has to be set here for them to
  // show.
  app.self_update.status = UpdateStatus::installing;
  app.self_update.install_rx = app.self_update.installer();
}

void respawn_pane_later(const std::string& pane) {
  try {
    // The thread outlives this call, so it holds its own copy of the pane id.
    std::thread([pane] {
      std::this_thread::sleep_for(std::chrono::milliseconds(350));
      // With -k tmux kills what runs in the pane, here this very process, before starting it
      // again.
      process::Command c = process::make_command({"tmux", "respawn-pane", "-k", "-t", pane});
      (void)process::run(c);  // output captured and dropped; the outcome is not reported
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the pane keeps running the old executable until restarted by hand.
  }
}

void collect_update_answers(PaneApp& app, const std::optional<std::string>& tmux_pane, const RespawnSelf& respawn) {
  if (app.self_update.check_rx) {
    std::optional<update::CheckAnswer> answer;
    channel::PollState state = app.self_update.check_rx->poll(answer);
    if (state != channel::PollState::Empty) app.self_update.check_rx.reset();
    // A failed check leaves the current offer alone, whereas a successful one without a notice
    // clears it.
    if (state == channel::PollState::Ready && answer && answer->has_value() && !install_in_flight(app)) {
      const auto& notice = **answer;
      set_update_stage(app, notice ? UpdateStatus::available : UpdateStatus::none, notice);
    }
  }
  if (app.self_update.install_rx) {
    std::optional<update::InstallAnswer> answer;
    channel::PollState state = app.self_update.install_rx->poll(answer);
    if (state == channel::PollState::Empty) return;
    app.self_update.install_rx.reset();
    const bool installing = app.self_update.status == UpdateStatus::installing;
    if (state == channel::PollState::Disconnected || !answer) {
      if (installing) {
        app.status = "Update stopped before completion";
        app.self_update.status = UpdateStatus::failed;
      }
      return;
    }
    if (!answer->has_value()) {
      if (installing) {
        app.status = fmt::format("Update failed: {}", answer->error());
        app.self_update.status = UpdateStatus::failed;
      }
      return;
    }
    const update::UpdateNotice& installed = **answer;
    app.status = fmt::format("Updated KelpYard to {}", installed.latest_version);
    // The variable's text becomes a tmux target, so anything but a form like "%12" leads to the
    // manual restart stage.
    if (tmux_pane && pane_id(*tmux_pane)) {
      if (respawn) respawn(*tmux_pane);
      set_update_stage(app, UpdateStatus::installed_restarting, installed);
    } else {
      set_update_stage(app, UpdateStatus::installed_restart_needed, installed);
    }
  }
}

void install_update_hooks(LoopEnv& env) {
  // The hook keeps a pointer, so env must outlive it and stay at the same address.
  LoopEnv* e = &env;
  env.hooks.update_answers = [e](PaneApp& app) { collect_update_answers(app, e->tmux_pane, respawn_pane_later); };
}

}  // namespace kelpyard::pane
