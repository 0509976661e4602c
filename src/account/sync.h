// The entry points that back data up to the cloud: one finished activity or
// one telemetry event becomes a row, which goes through the durable queue
// (account/sync_queue.h). The synchronous calls work on the caller's thread;
// the asynchronous ones hand the work to the process's sync worker and
// return at once, so no caller ever waits for the network.
//
// The asynchronous calls queue their row on the caller's thread first (the
// write-ahead) and leave only the sending to the worker: one detached thread
// per process, started when work arrives and ending when none is left.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "core/activity.h"
#include "core/config.h"

// Declared here without core/telemetry.h, which brings the whole JSON library
// into the sidecar's update files through this header.
namespace kelpyard::telemetry {
struct TelemetryEvent;
}  // namespace kelpyard::telemetry

namespace kelpyard::supabase {

// The write-ahead of a result or an event: its row appended to the queue
// file, with no network (the stored session gives the user). False: nothing
// queued (a local-only result, or cloud sync not configured). Queueing a
// result again is harmless: its row carries the same id, so it waits once,
// and the backend keeps one copy of an id however often it is sent.
Result<bool> queue_activity_result(const config::KelpyardConfig& config, std::string_view session_id,
                                   const activity::ActivityResult& result);
// For a sidecar's start: queues the results saved in stats.jsonl after the
// backup's mark (the results file's offset up to which every result was
// queued), which a process that died between the local save and the queue
// left behind, then moves the mark to the file's end. With backup off the
// mark is dropped, so results saved meanwhile are never sent later; with no
// mark yet, it is set at the file's end (earlier results are not this
// backup's). Signed out, nothing is queued and the mark stays. The number of
// rows queued.
Result<std::size_t> queue_saved_results(const config::KelpyardConfig& config, std::string_view session_id);
// The same on the sync worker, followed by a send when anything was queued.
void queue_saved_results_async(config::KelpyardConfig config, std::string session_id);
Result<bool> queue_telemetry_event(const config::KelpyardConfig& config, const telemetry::TelemetryEvent& event);
// Sends what waits in the queue (the session refreshed when needed). False:
// cloud sync not configured.
Result<bool> send_queued(const config::KelpyardConfig& config);

// True: queued and the queue drained. False: nothing attempted (a
// local-only result, or cloud sync not configured).
Result<bool> sync_activity_result(const config::KelpyardConfig& config, std::string_view session_id,
                                  const activity::ActivityResult& result);
// Does nothing when cloud sync is not configured.
Status sync_telemetry_event(const config::KelpyardConfig& config, const telemetry::TelemetryEvent& event);

// The telemetry table's row of one event; `user_id` only while signed in.
json::Value telemetry_row(const telemetry::TelemetryEvent& event, std::optional<std::string_view> user_id);

// One answer: the flag of sync_activity_result, or its error's outermost
// message. The row is queued before the call returns (a failure to queue
// answers at once); the worker moves the backup's mark past it and sends.
using ActivitySyncAnswer = std::expected<bool, std::string>;
channel::Receiver<ActivitySyncAnswer> sync_activity_result_async(config::KelpyardConfig config, std::string session_id,
                                                                 activity::ActivityResult result);
// Sends what waits in the queue on the worker (the backup's mark first moved
// past the results this process queued), and answers as above.
channel::Receiver<ActivitySyncAnswer> send_queued_async(config::KelpyardConfig config);
// Queues the row before it returns, sends on the worker; reports nothing.
void sync_telemetry_event_async(config::KelpyardConfig config, telemetry::TelemetryEvent event);

// Telemetry events waiting for the worker beyond this many drop the oldest,
// so a backend that does not answer cannot make them pile up in memory.
inline constexpr std::size_t kMaxWaitingTelemetry = 512;

}  // namespace kelpyard::supabase
