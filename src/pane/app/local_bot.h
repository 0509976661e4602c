// The local bot's side of the sidecar: each requested bot reply is computed
// on a detached worker thread from copies of the game's inputs and handed
// back once over its own one-shot channel. The main thread only polls, plays
// a reply that still belongs to the running game, and records the game when
// the reply ends it. PaneApp::sync_local_bot and
// PaneApp::abort_local_bot_before_exit (declared with PaneApp, defined by the
// update step) are the operations; this header holds the job and its starters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/channel.h"
#include "chess/rules.h"
#include "chess/session.h"

namespace kelpyard::pane {

// Everything a worker needs, copied out of the game when the request is
// dispatched: the worker never sees the session.
struct LocalBotJob {
  std::string game_id;
  chess_rules::Position board;
  chess_puzzle::LocalBotWorkTag tag;
  std::uint8_t level = 1;
};

using LocalBotSender = channel::Sender<chess_puzzle::LocalBotWorkResponse>;

// Starts one job. The sender is the job's: a starter that cannot run the job
// drops it, which the sidecar sees as a worker that ended without answering.
using LocalBotJobStarter = std::function<void(LocalBotSender, LocalBotJob)>;

// The worker's whole work: the bot's move for the job's board and level,
// tagged with the job's game id and request tag.
chess_puzzle::LocalBotWorkResponse run_local_bot_job(const LocalBotJob& job);

// The real starter: one detached, unnamed thread per job that sends
// run_local_bot_job's answer and ends. When the system refuses a thread the
// request ends unanswered without waking the loop, which asks again on its
// next pass.
void spawn_local_bot_job(LocalBotSender sender, LocalBotJob job);

}  // namespace kelpyard::pane
