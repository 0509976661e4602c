#include "pane/app/local_bot.h"

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "chess/bot.h"
#include "pane/app/app.h"

namespace kelpyard::pane {

using chess_puzzle::LocalBotWorkResponse;

LocalBotWorkResponse run_local_bot_job(const LocalBotJob& job) {
  return LocalBotWorkResponse{job.game_id, job.tag, chess_puzzle::choose_local_bot_move(job.board, job.level)};
}

void spawn_local_bot_job(LocalBotSender sender, LocalBotJob job) {
  try {
    std::thread([sender = std::move(sender), job = std::move(job)]() mutable {
      // Whatever goes wrong in here, the dropped sender tells the sidecar
      // that no answer is coming.
      try {
        sender.send(run_local_bot_job(job));
      } catch (...) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the sender went with the refused thread's state, and the
    // sidecar asks again on its next pass.
  }
}

void PaneApp::sync_local_bot() { sync_local_bot(spawn_local_bot_job); }

void PaneApp::sync_local_bot(const LocalBotJobStarter& start) {
  // Collect: at most one receiver, at most one message on it.
  if (auto rx = std::exchange(local_bot_rx, std::nullopt)) {
    std::optional<LocalBotWorkResponse> reply;
    switch (rx->poll(reply)) {
      case channel::PollState::Empty:
        local_bot_rx = std::move(rx);
        return;
      case channel::PollState::Disconnected: break;
      case channel::PollState::Ready:
        if (auto* chess = session.chess()) {
          auto applied = chess->apply_local_bot_response(std::move(*reply));
          if (applied.applied && applied.game_over && !chess->result_recorded) record_result();
        }
        break;
    }
  }

  // Dispatch the running game's request when no worker has it yet.
  auto* chess = session.chess();
  if (!chess || chess->view.mode != chess_puzzle::ChessMode::local_bot || !chess->local_bot) return;
  chess_puzzle::LocalBotState& game = *chess->local_bot;
  // A request whose worker ended without answering (or whose answer went to a
  // receiver since dropped) has nobody left to answer it: ask again rather
  // than leave the game waiting for ever.
  if (game.dispatched && !local_bot_rx) game.dispatched = false;
  if (!game.pending_work || !game.thinking || game.dispatched || game.terminal) return;
  game.dispatched = true;
  auto [sender, receiver] = channel::make_oneshot<LocalBotWorkResponse>();
  local_bot_rx = std::move(receiver);
  LocalBotJob job{game.game_id, game.board, *game.pending_work, game.level};
  if (start) start(std::move(sender), std::move(job));
}

void PaneApp::abort_local_bot_before_exit() {
  auto* chess = session.chess();
  const bool due = chess && chess->view.mode == chess_puzzle::ChessMode::local_bot && chess->abort_local_bot_game();
  local_bot_rx.reset();
  if (due) record_result();
}

}  // namespace kelpyard::pane
