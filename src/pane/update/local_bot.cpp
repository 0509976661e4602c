// The local bot's game as the update step runs it: plays a worker's reply
// that still belongs to the running game, and hands the game's open request
// to a new worker (pane/app/local_bot.h).
#include <optional>
#include <utility>

#include "pane/app/app.h"
#include "pane/app/local_bot.h"

namespace kelpyard::pane {

using chess_puzzle::LocalBotWorkResponse;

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
