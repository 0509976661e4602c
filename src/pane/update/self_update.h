// The sidecar's self-update: the notice read from the update cache at start,
// the background release check, the install the update action starts, and
// what the loop does with their answers once a pass. The work itself runs
// on the update module's threads; only their one-shot answers come back here.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "maintenance/update_notice.h"
#include "pane/app/app.h"
#include "pane/update/loop.h"

namespace kelpyard::pane {

// The stages of an update offer, as the collapsed line shows them: none,
// available, installing, failed, installed and restarting, installed.
void set_update_stage(PaneApp& app, UpdateStatus stage, const std::optional<update::UpdateNotice>& notice);

// At start: the cached notice (none clears the offer) and the background
// check's receiver (none when checks are switched off).
void adopt_update_start(PaneApp& app, std::optional<update::UpdateNotice> cached,
                        std::optional<channel::Receiver<update::CheckAnswer>> check);

// Starts the install the update action asks for, on its own thread. The
// running pane's is ReleaseInstaller; tests bring their own.
class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  virtual channel::Receiver<update::InstallAnswer> start() const = 0;
};
// The latest release, installed by the update module (update::spawn_install_latest).
class ReleaseInstaller final : public UpdateInstaller {
 public:
  channel::Receiver<update::InstallAnswer> start() const override;
};

// The update action: only while the offer is available or failed and no
// install runs.
void start_update_install(PaneApp& app, const UpdateInstaller& installer);

// Restarts the sidecar's own pane a little later, so the new status is drawn
// first; reports nothing.
using RespawnSelf = std::function<void(const std::string& pane)>;
void respawn_pane_later(const std::string& pane);

// The check answer, then the install answer. `tmux_pane` is TMUX_PANE.
void collect_update_answers(PaneApp& app, const std::optional<std::string>& tmux_pane, const RespawnSelf& respawn);


}  // namespace kelpyard::pane
