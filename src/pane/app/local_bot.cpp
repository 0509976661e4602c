#include "pane/app/local_bot.h"

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "chess/bot.h"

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

}  // namespace kelpyard::pane
