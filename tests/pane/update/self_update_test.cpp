// The sidecar's update offer: the cached notice at start, the check's answer,
// the update action and the install's three kinds of answer, with a fake
// installer and a fake respawn.
#include <gtest/gtest.h>

#include "pane/update/self_update.h"
#include "pane/view/text_layout.h"
#include "pane/update/edit.h"
#include "support/pane_fixture.h"

namespace kelpyard::pane {
namespace {

using update::CheckAnswer;
using update::InstallAnswer;
using update::UpdateNotice;

// The fixture stands in for the two outside effects of an update: starting an install and
// respawning a pane. FakeInstaller writes to installs and install_tx here, and collect appends to
// respawned, so a test drives the app through the helpers and then reads these members.
class UpdateJobsTest : public fixtures::PaneDataDirTest {
 protected:
  // The app starts from an empty backend config and a fixed start time. The result is moved out,
  // so the caller owns the only copy.
  PaneApp build() {
    cli::PaneArgs args;
    backend::BackendServices b = backend::BackendServices::with_config({});
    auto app = PaneApp::new_with_backend(args, std::move(b), fixtures::fixed_start());
    EXPECT_TRUE(app) << app.error().to_string();
    return std::move(*app);
  }
  // Counts the installs started and keeps the sender of the last one.
  class FakeInstaller final : public UpdateInstaller {
   public:
    explicit FakeInstaller(UpdateJobsTest& t) : t_(t) {}
    // start is const, yet it can count because t_ is a reference to the fixture. The receiver goes
    // to the app and the sender stays with the test, which decides when and how the install
    // answers.
    channel::Receiver<InstallAnswer> start() const override {
      ++t_.installs;
      auto [tx, rx] = channel::make_oneshot<InstallAnswer>();
      // emplace destroys the sender of an earlier install before it stores the new one, so a test
      // must send its answer before it starts the next install.
      t_.install_tx.emplace(std::move(tx));
      return std::move(rx);
    }

   private:
    UpdateJobsTest& t_;
  };
  // The installer is a temporary that is gone after this statement. What outlives it is the
  // channel pair, with its sender in the fixture.
  void start_install(PaneApp& app) { start_update_install(app, FakeInstaller(*this)); }
  // With no pane given, the app is treated as running outside tmux, and nothing is respawned.
  void collect(PaneApp& app, std::optional<std::string> pane = std::nullopt) {
    collect_update_answers(app, pane, [this](const std::string& p) { respawned.push_back(p); });
  }

  int installs = 0;
  std::optional<channel::Sender<InstallAnswer>> install_tx;
  std::vector<std::string> respawned;
  // The second version is the one on offer; it is what the tests expect in self_update.version.
  const UpdateNotice notice{"0.2.4", "0.3.0"};
};

TEST_F(UpdateJobsTest, CheckAnswerReplacesTheOfferUnlessAnInstallRuns) {
  PaneApp app = build();
  adopt_update_start(app, notice, std::nullopt);
  EXPECT_TRUE(app.state().self_update.offer_open());
  EXPECT_EQ(app.state().self_update.status, UpdateStatus::available);
  EXPECT_EQ(app.state().self_update.version, "0.3.0");

  // Puts a fresh receiver into the state by hand, as if a check were under way, sends the answer
  // and collects it at once. The receiver must be gone afterwards even when the answer itself is
  // ignored.
  auto answer = [&](CheckAnswer a) {
    auto [tx, rx] = channel::make_oneshot<CheckAnswer>();
    edit(app).self_update.check_rx = std::move(rx);
    tx.send(std::move(a));
    collect(app);
    EXPECT_FALSE(app.state().self_update.check_rx);
  };
  // A failed check is the error side of CheckAnswer. It differs from the empty optional further
  // down, which is a check that succeeded and found nothing newer, and so removes the offer.
  answer(std::unexpected(std::string("failed to fetch x")));  // ignored
  EXPECT_EQ(app.state().self_update.version, "0.3.0");
  answer(std::optional<UpdateNotice>(UpdateNotice{"0.2.4", "0.4.0"}));
  EXPECT_EQ(app.state().self_update.version, "0.4.0");
  answer(std::optional<UpdateNotice>());  // nothing newer: the offer goes
  EXPECT_FALSE(app.state().self_update.offer_open());
  EXPECT_EQ(app.state().self_update.status, UpdateStatus::none);

  // While installing, a check answer is dropped.
  set_update_stage(app, UpdateStatus::available, notice);
  // The previous answer closed the offer, and without an offer no install starts. That is why the
  // stage is set back to available before this call.
  start_install(app);
  answer(std::optional<UpdateNotice>());
  EXPECT_EQ(app.state().self_update.status, UpdateStatus::installing);
  EXPECT_EQ(app.state().self_update.version, "0.3.0");
}

TEST_F(UpdateJobsTest, InstallStartsOnceAndItsAnswersLand) {
  PaneApp app = build();
  start_install(app);  // no offer: nothing
  EXPECT_EQ(installs, 0);
  adopt_update_start(app, notice, std::nullopt);
  start_install(app);
  // The count stays at 1 because the status is already installing when this second call comes.
  start_install(app);  // already running
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(app.state().status, "Updating KelpYard to 0.3.0");
  EXPECT_EQ(app.state().self_update.status, UpdateStatus::installing);
  collect(app);  // no answer yet
  EXPECT_EQ(app.state().self_update.status, UpdateStatus::installing);

  install_tx->send(std::unexpected(std::string("checksum verification failed for k.tar.gz")));
  collect(app);
  EXPECT_EQ(app.state().status, "Update failed: checksum verification failed for k.tar.gz");
  EXPECT_EQ(app.state().self_update.status, UpdateStatus::failed);
  EXPECT_TRUE(app.state().self_update.offer_open());
  EXPECT_EQ(app.state().self_update.version, "0.3.0");

  // Retry; the job vanishes without an answer.
  start_install(app);
  EXPECT_EQ(installs, 2);
  // Destroying the sender without a send closes the channel. The collect that follows must tell
  // this from the earlier case, where the sender was still alive and the install simply went on.
  install_tx.reset();
  collect(app);
  EXPECT_EQ(app.state().status, "Update stopped before completion");
  EXPECT_EQ(app.state().self_update.status, UpdateStatus::failed);

  // Outside tmux: installed, nothing respawned, and no further action offered.
  start_install(app);
  install_tx->send(UpdateNotice{"0.2.4", "0.3.0"});
  collect(app);
  EXPECT_EQ(app.state().status, "Updated KelpYard to 0.3.0");
  EXPECT_EQ(app.state().self_update.status, UpdateStatus::installed_restart_needed);
  EXPECT_TRUE(respawned.empty());
  start_install(app);
  // The three are the first install, the retry that vanished and the one that succeeded. The call
  // just above adds none.
  EXPECT_EQ(installs, 3);
}

// Only a percent sign followed by digits counts as a pane id. For other text the install still
// succeeds, but the user is told to restart instead.
TEST_F(UpdateJobsTest, InstalledInTmuxRespawnsOnlyAPaneId) {
  for (const auto& [pane, respawns] : std::vector<std::pair<std::string, bool>>{
           {"%12", true}, {"%", false}, {"%1a", false}, {"12", false}}) {
    PaneApp app = build();
    // respawned belongs to the fixture and outlives one round of the loop, so the "%12" round
    // would otherwise leak into the next one.
    respawned.clear();
    adopt_update_start(app, notice, std::nullopt);
    start_install(app);
    install_tx->send(UpdateNotice{"0.2.4", "0.3.0"});
    collect(app, pane);
    EXPECT_EQ(app.state().self_update.status,
              respawns ? UpdateStatus::installed_restarting : UpdateStatus::installed_restart_needed)
        << pane;
    EXPECT_EQ(respawned, respawns ? std::vector<std::string>{pane} : std::vector<std::string>{}) << pane;
    EXPECT_EQ(line_plain_text(app.collapsed_status_line(WaitState::idle)),
              respawns ? "Updated to KelpYard 0.3.0 · restarting…" : "Updated to KelpYard 0.3.0 · restart KelpYard");
  }
}

}  // namespace
}  // namespace kelpyard::pane
