#include "pane/app/local_bot.h"

#include <memory>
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
  // The sender stays here until the thread runs, so a refused thread does
  // not take it along and wake the loop, which would start the next worker at
  // once, time after time.
  auto handed = std::make_shared<LocalBotSender>(std::move(sender));
  try {
    std::thread([handed, job = std::move(job)]() mutable {
      LocalBotSender sender = std::move(*handed);
      // Whatever goes wrong in here, the dropped sender tells the sidecar
      // that no answer is coming.
      try {
        sender.send(run_local_bot_job(job));
      } catch (...) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the request ends unanswered, and the sidecar asks again on
    // its next pass.
    handed->abandon();
  }
}

}  // namespace kelpyard::pane
