#include "pane/update/update_jobs.h"

#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/core.h>

#include "base/process.h"

namespace kelpyard::pane {

void set_update_stage(PaneApp& app, UpdateStatus stage, const std::optional<update::UpdateNotice>& notice) {
  if (!notice || stage == UpdateStatus::none) {
    app.update_available = false;
    app.update_status = UpdateStatus::none;
    app.update_version.clear();
    return;
  }
  // The update key and the click act only on an offer that is available or failed.
  app.update_available = stage == UpdateStatus::available || stage == UpdateStatus::failed;
  app.update_status = stage;
  app.update_version = notice->latest_version;
}

void adopt_update_start(PaneApp& app, std::optional<update::UpdateNotice> cached,
                        std::optional<channel::Receiver<update::CheckAnswer>> check) {
  set_update_stage(app, cached ? UpdateStatus::available : UpdateStatus::none, cached);
  app.update_check_rx = std::move(check);
}

namespace {

bool offer_open(const PaneApp& app) {
  return app.update_available &&
         (app.update_status == UpdateStatus::available || app.update_status == UpdateStatus::failed ||
          app.update_status == UpdateStatus::none);
}

bool install_in_flight(const PaneApp& app) {
  return app.update_status == UpdateStatus::installing || app.update_status == UpdateStatus::installed_restarting ||
         app.update_status == UpdateStatus::installed_restart_needed;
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
  if (app.update_install_rx || !offer_open(app) || app.update_version.empty() || !app.update_installer) return;
  app.status = fmt::format("Updating KelpYard to {}", app.update_version);
  app.update_status = UpdateStatus::installing;
  app.update_available = false;
  app.update_install_rx = app.update_installer();
}

void respawn_pane_later(const std::string& pane) {
  try {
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
  if (app.update_check_rx) {
    std::optional<update::CheckAnswer> answer;
    channel::PollState state = app.update_check_rx->poll(answer);
    if (state != channel::PollState::Empty) app.update_check_rx.reset();
    if (state == channel::PollState::Ready && answer && answer->has_value() && !install_in_flight(app)) {
      const auto& notice = **answer;
      set_update_stage(app, notice ? UpdateStatus::available : UpdateStatus::none, notice);
    }
  }
  if (app.update_install_rx) {
    std::optional<update::InstallAnswer> answer;
    channel::PollState state = app.update_install_rx->poll(answer);
    if (state == channel::PollState::Empty) return;
    app.update_install_rx.reset();
    const bool installing = app.update_status == UpdateStatus::installing;
    if (state == channel::PollState::Disconnected || !answer) {
      if (installing) {
        app.status = "Update stopped before completion";
        app.update_status = UpdateStatus::failed;
        app.update_available = true;
      }
      return;
    }
    if (!answer->has_value()) {
      if (installing) {
        app.status = fmt::format("Update failed: {}", answer->error());
        app.update_status = UpdateStatus::failed;
        app.update_available = true;
      }
      return;
    }
    const update::UpdateNotice& installed = **answer;
    app.status = fmt::format("Updated KelpYard to {}", installed.latest_version);
    if (tmux_pane && pane_id(*tmux_pane)) {
      if (respawn) respawn(*tmux_pane);
      set_update_stage(app, UpdateStatus::installed_restarting, installed);
    } else {
      set_update_stage(app, UpdateStatus::installed_restart_needed, installed);
    }
  }
}

}  // namespace kelpyard::pane
