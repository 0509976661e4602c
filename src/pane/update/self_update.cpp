/*
 * Carries the pane's update offer from the check through the install to the restart. The check and
 * the install each answer over a channel whose receiver is held in self_update, and
 * collect_update_answers has to be called repeatedly to pick the answers up. A receiver is dropped
 * once it has answered or lost its sender, and the stage and version are changed to match.
 */
#include "pane/update/self_update.h"
#include "pane/update/edit.h"

#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/core.h>

#include "base/process.h"
#include "maintenance/update.h"

namespace kelpyard::pane {

void set_update_stage(PaneApp& app, UpdateStatus stage, const std::optional<update::UpdateNotice>& notice) {
  // Without a notice there is no version to name, so any requested stage falls back to none and
  // the version is cleared.
  if (!notice || stage == UpdateStatus::none) {
    edit(app).self_update.status = UpdateStatus::none;
    edit(app).self_update.version.clear();
    return;
  }
  edit(app).self_update.status = stage;
  edit(app).self_update.version = notice->latest_version;
}

void adopt_update_start(PaneApp& app, std::optional<update::UpdateNotice> cached,
                        std::optional<channel::Receiver<update::CheckAnswer>> check) {
  set_update_stage(app, cached ? UpdateStatus::available : UpdateStatus::none, cached);
  edit(app).self_update.check_rx = std::move(check);
}

namespace {

bool install_in_flight(const PaneApp& app) {
  const UpdateStatus s = app.state().self_update.status;
  // The two installed stages count as well, so a check answer that arrives late cannot turn a
  // finished install back into an offer.
  return s == UpdateStatus::installing || s == UpdateStatus::installed_restarting ||
         s == UpdateStatus::installed_restart_needed;
}

// "%" and at least one digit, nothing else: a pane id tmux gave this pane.
bool pane_id(const std::string& s) {
  // "%12" passes, while "%" alone and "%1a" do not.
  if (s.size() < 2 || s[0] != '%') return false;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

channel::Receiver<update::InstallAnswer> ReleaseInstaller::start() const { return update::spawn_install_latest(); }

void start_update_install(PaneApp& app, const UpdateInstaller& installer) {
  // A held receiver means an install has not answered yet; starting another would replace it and
  // lose the first answer.
  if (app.state().self_update.install_rx || !app.state().self_update.offer_open() ||
      app.state().self_update.version.empty())
    return;
  edit(app).status = fmt::format("Updating KelpYard to {}", app.state().self_update.version);
  edit(app).self_update.status = UpdateStatus::installing;
  edit(app).self_update.install_rx = installer.start();
}

void respawn_pane_later(const std::string& pane) {
  try {
    // The id is captured by value because the detached thread outlives this call and perhaps the
    // caller's string. The delay lets the caller finish first, since -k makes tmux kill what runs
    // in the pane, this process included.
    std::thread([pane] {
      std::this_thread::sleep_for(std::chrono::milliseconds(350));
      process::Command c = process::make_command({"tmux", "respawn-pane", "-k", "-t", pane});
      (void)process::run(c);  // output captured and dropped; the outcome is not reported
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the pane keeps running the old executable until restarted by hand.
  }
}

void collect_update_answers(PaneApp& app, const std::optional<std::string>& tmux_pane, const RespawnSelf& respawn) {
  if (app.state().self_update.check_rx) {
    std::optional<update::CheckAnswer> answer;
    channel::PollState state = edit(app).self_update.check_rx->poll(answer);
    if (state != channel::PollState::Empty) edit(app).self_update.check_rx.reset();
    // Three layers are tested apart: an answer arrived, the check succeeded, and inside it a
    // notice may still be absent, which withdraws the offer.
    if (state == channel::PollState::Ready && answer && answer->has_value() && !install_in_flight(app)) {
      const auto& notice = **answer;
      set_update_stage(app, notice ? UpdateStatus::available : UpdateStatus::none, notice);
    }
  }
  if (app.state().self_update.install_rx) {
    std::optional<update::InstallAnswer> answer;
    channel::PollState state = edit(app).self_update.install_rx->poll(answer);
    // No answer yet: the receiver is kept for the next call.
    if (state == channel::PollState::Empty) return;
    edit(app).self_update.install_rx.reset();
    const bool installing = app.state().self_update.status == UpdateStatus::installing;
    if (state == channel::PollState::Disconnected || !answer) {
      // A failure is reported only while the stage is still installing. The version is not
      // cleared, as set_update_stage is not used here.
      if (installing) {
        edit(app).status = "Update stopped before completion";
        edit(app).self_update.status = UpdateStatus::failed;
      }
      return;
    }
    if (!answer->has_value()) {
      if (installing) {
        edit(app).status = fmt::format("Update failed: {}", answer->error());
        edit(app).self_update.status = UpdateStatus::failed;
      }
      return;
    }
    // Refers to the local answer, so it stays valid although the receiver has been reset.
    const update::UpdateNotice& installed = **answer;
    edit(app).status = fmt::format("Updated KelpYard to {}", installed.latest_version);
    // Only a well-formed pane id is passed on for respawning. Outside tmux, or with any other id,
    // the stage says that a restart is still needed.
    if (tmux_pane && pane_id(*tmux_pane)) {
      if (respawn) respawn(*tmux_pane);
      set_update_stage(app, UpdateStatus::installed_restarting, installed);
    } else {
      set_update_stage(app, UpdateStatus::installed_restart_needed, installed);
    }
  }
}

}  // namespace kelpyard::pane
