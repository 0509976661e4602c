// A LoopHooks for tests: each operation a test replaces runs the test's
// function; every other one goes to the sidecar's own hooks when the double
// wraps them, and otherwise does nothing (input handlers: "go on").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pane/update/loop.h"
#include "pane/update/loop_hooks.h"

namespace kelpyard::testing {

// The loop's clocks in a test: the real ones until the test gives its own
// readings.
class LoopClockDouble final : public pane::LoopClock {
 public:
  std::function<time::MonoInstant()> mono = [] { return time::mono_now(); };
  std::function<std::int64_t()> unix_seconds = [] { return time::now_unix(); };
  time::MonoInstant mono_now() const override { return mono(); }
  std::int64_t unix_now() const override { return unix_seconds(); }
};

class LoopHooksDouble final : public pane::LoopHooks {
 public:
  using PaneApp = pane::PaneApp;

  std::function<void(PaneApp&)> on_collect_jobs;
  std::function<void(PaneApp&)> on_sync_local_bot;
  std::function<void(PaneApp&)> on_sync_lichess;
  std::function<void(PaneApp&)> on_close_lichess_runtime;
  std::function<void(PaneApp&)> on_supervise_chess_window;
  std::function<void(PaneApp&)> on_update_answers;
  std::function<bool(const PaneApp&)> on_chess_window_running;
  std::function<void(PaneApp&, time::MonoInstant)> on_record_result;
  std::function<void(PaneApp&, std::optional<cli::ActivityArg>, bool)> on_prepare_recommendation;
  std::function<Result<bool>(PaneApp&, const tui::KeyEvent&)> on_handle_key;
  std::function<Result<bool>(PaneApp&, const tui::MouseEvent&)> on_handle_mouse;
  std::function<void(PaneApp&, cli::ChessModeArg)> on_select_chess_target;

  // The sidecar's own hooks behind the ones not replaced; none: do nothing.
  std::shared_ptr<pane::LoopHooks> real;

  void collect_jobs(PaneApp& a) override { on_collect_jobs ? on_collect_jobs(a) : real ? real->collect_jobs(a) : void(); }
  void sync_local_bot(PaneApp& a) override {
    on_sync_local_bot ? on_sync_local_bot(a) : real ? real->sync_local_bot(a) : void();
  }
  void sync_lichess(PaneApp& a) override { on_sync_lichess ? on_sync_lichess(a) : real ? real->sync_lichess(a) : void(); }
  void close_lichess_runtime(PaneApp& a) override {
    on_close_lichess_runtime ? on_close_lichess_runtime(a) : real ? real->close_lichess_runtime(a) : void();
  }
  void supervise_chess_window(PaneApp& a) override {
    on_supervise_chess_window ? on_supervise_chess_window(a) : real ? real->supervise_chess_window(a) : void();
  }
  void update_answers(PaneApp& a) override {
    on_update_answers ? on_update_answers(a) : real ? real->update_answers(a) : void();
  }
  bool chess_window_running(const PaneApp& a) const override {
    return on_chess_window_running ? on_chess_window_running(a) : real ? real->chess_window_running(a) : false;
  }
  void record_result(PaneApp& a, time::MonoInstant now) override {
    on_record_result ? on_record_result(a, now) : real ? real->record_result(a, now) : void();
  }
  void prepare_recommendation(PaneApp& a, std::optional<cli::ActivityArg> requested, bool alternative) override {
    if (on_prepare_recommendation) on_prepare_recommendation(a, requested, alternative);
    else if (real) real->prepare_recommendation(a, requested, alternative);
  }
  Result<bool> handle_key(PaneApp& a, const tui::KeyEvent& key) override {
    if (on_handle_key) return on_handle_key(a, key);
    return real ? real->handle_key(a, key) : Result<bool>(false);
  }
  Result<bool> handle_mouse(PaneApp& a, const tui::MouseEvent& event) override {
    if (on_handle_mouse) return on_handle_mouse(a, event);
    return real ? real->handle_mouse(a, event) : Result<bool>(false);
  }
  void select_chess_target(PaneApp& a, cli::ChessModeArg mode) override {
    if (on_select_chess_target) on_select_chess_target(a, mode);
    else if (real) real->select_chess_target(a, mode);
  }
};

// How much of the sidecar's own hooks a test's double passes on to:
// nothing; the key, mouse and chess-window handling alone; or also the pane's
// own flow in the pass (result, recommendation card, local bot, Lichess). The
// account and update jobs are never a unit test's.
enum class SidecarHooks : std::uint8_t { none, input, loop_and_input };

// Installs a double into `env` over the sidecar's own hooks (bound to `env`).
inline std::shared_ptr<LoopHooksDouble> install_hooks_double(pane::LoopEnv& env, SidecarHooks sidecar) {
  auto hooks = std::make_shared<LoopHooksDouble>();
  if (sidecar != SidecarHooks::none) {
    hooks->real = std::make_shared<pane::SidecarLoopHooks>(env);
    auto nothing = [](pane::PaneApp&) {};
    hooks->on_collect_jobs = nothing;
    hooks->on_update_answers = nothing;
    if (sidecar == SidecarHooks::input) {
      hooks->on_sync_local_bot = nothing;
      hooks->on_sync_lichess = nothing;
      hooks->on_record_result = [](pane::PaneApp&, time::MonoInstant) {};
      hooks->on_prepare_recommendation = [](pane::PaneApp&, std::optional<cli::ActivityArg>, bool) {};
    }
  }
  env.hooks = hooks;
  return hooks;
}

// A sidecar test's loop: every tmux command succeeds, no hook event yet, and
// a double over the sidecar's own hooks. A test replaces what it watches
// afterwards (the hooks read `env` when they run).
inline std::shared_ptr<LoopHooksDouble> install_test_loop(pane::LoopEnv& env, SidecarHooks sidecar) {
  env.tmux = [](const std::vector<std::string>&) { return pane::TmuxReply{true, 1, ""}; };
  env.event_label = [](const pane::PaneApp&) { return std::optional<std::string>{}; };
  return install_hooks_double(env, sidecar);
}

}  // namespace kelpyard::testing
