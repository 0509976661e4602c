// The sidecar's own LoopHooks: each operation bound to the part of the
// sidecar that does that work (the pane's flow, the key and mouse dispatch,
// the chess window, the account and update jobs).
#pragma once

#include <chrono>
#include <optional>

#include "base/time.h"
#include "pane/update/account_jobs.h"
#include "pane/update/loop.h"

namespace kelpyard::pane {

class SidecarLoopHooks final : public LoopHooks {
 public:
  // `env` must outlive the loop run (its tmux, clocks and pane are used).
  explicit SidecarLoopHooks(LoopEnv& env, AccountJobs jobs = {}) : env_(env), jobs_(std::move(jobs)) {}

  void collect_jobs(PaneApp& app) override;
  void sync_local_bot(PaneApp& app) override;
  void sync_lichess(PaneApp& app) override;
  void close_lichess_runtime(PaneApp& app) override;
  void supervise_chess_window(PaneApp& app) override;
  void update_answers(PaneApp& app) override;
  bool chess_window_running(const PaneApp& app) const override;
  void record_result(PaneApp& app, time::MonoInstant now) override;
  void prepare_recommendation(PaneApp& app, std::optional<cli::ActivityArg> requested, bool alternative) override;
  Result<bool> handle_key(PaneApp& app, const tui::KeyEvent& key) override;
  Result<bool> handle_mouse(PaneApp& app, const tui::MouseEvent& event) override;
  void select_chess_target(PaneApp& app, cli::ChessModeArg mode) override;

 private:
  LoopEnv& env_;
  AccountJobs jobs_;
  // When the chess window was last polled.
  std::optional<time::MonoInstant> chess_polled_at_;
};

// How often a running chess window is polled: each poll starts two tmux
// processes, about 7 ms of CPU with the server's share, which ten passes a
// second would spend the whole time the window is open. A window that ended
// is taken back within this, one that vanished within four of them.
inline constexpr std::chrono::milliseconds kChessPollGap{500};

// env.hooks = the sidecar's own, bound to `env`.
void install_sidecar_hooks(LoopEnv& env, AccountJobs jobs = {});

}  // namespace kelpyard::pane
