// Cloud backup's durable side: whether sync is on and with which credentials
// (resolved afresh for every call), and the queue file
// "supabase-queue.jsonl" in the data directory that keeps every row waiting
// for upload, oldest first, until the backend accepts it. A row is appended
// to the file before anyone is told it is saved (the write-ahead), and a
// sync then sends everything that waits, stopping at the first failure;
// nothing else sends and there is no timer.
//
// The file is guarded within the process by one lock and across processes by
// an flock on a lock file beside it, held only to append, read or rewrite it,
// never while a row is on the network, so queueing a result never waits for
// the backend. The sending is serialised across processes by a second flock,
// held for a whole drain, so two processes do not send the same rows at once.
// A drain sends over one connection and takes the accepted rows out of the
// file a batch at a time (409 counts as accepted); the process keeps what it
// read of the file and reads only the lines appended since; a row is built
// from its line only to be sent, and a rewrite keeps the lines as read. A kill
// between a send and the rewrite leaves rows the backend took in the file,
// and sending them again is harmless: every row goes out with an id (one
// queued without gets one named by its dedupe key), and the backend keeps
// the first copy of an id. The file is rewritten only when rows leave it:
// sent, dropped past the cap, or repeated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/config.h"

namespace kelpyard::supabase {

// The resolved settings of one sync call; never stored between calls.
struct SupabaseSettings {
  std::string base_url;  // trimmed, without trailing "/"
  std::string api_key;   // as found; trimmed wherever it is used
  std::string activity_table;
  std::string telemetry_table;
  std::optional<std::string> access_token;  // signed in only
  std::optional<std::string> user_id;       // signed in only

  // How the signed-in session is taken: refreshed when about to expire (to
  // send), or as stored (to queue a row: no network, only its user counts).
  enum class SessionUse : std::uint8_t { refresh, stored };
  // None when cloud sync is not configured (mode off, no URL, no key).
  static Result<std::optional<SupabaseSettings>> from_config(const config::KelpyardConfig& config,
                                                             SessionUse use = SessionUse::refresh);
};

// Trimmed; 1-63 bytes of [a-z0-9_], not starting with a digit. `key` names
// the preference in the error.
Result<std::string> validated_table_name(std::string_view value, std::string_view key);

// The table a row belongs to.
enum class QueueKind : std::uint8_t { activity, telemetry };
std::string_view kind_name(QueueKind kind);
// The row's id column: the dedupe key and the conflict target.
std::string_view id_column(QueueKind kind);
// The keys a queued row of the kind may have, in the program's order.
const std::vector<std::string_view>& kind_columns(QueueKind kind);

inline constexpr std::size_t kQueueMaxRows = 512;
inline constexpr std::size_t kQueueMaxLineBytes = 16384;
inline constexpr std::size_t kQueueMaxLinesRead = 1024;
// Past this size an append compacts the file to the newest rows: twice the
// most that 512 rows can take, so a compacted file always has room for many
// appends before the next compaction.
inline constexpr std::size_t kQueueCompactBytes = 2 * kQueueMaxRows * kQueueMaxLineBytes;
inline constexpr std::string_view kQueueFileName = "supabase-queue.jsonl";
inline constexpr std::string_view kQueueLockFileName = ".supabase-queue.lock";
// Held across processes for a whole drain (the sends included), so two
// processes never send the same rows; appends never take it.
inline constexpr std::string_view kQueueSendLockFileName = ".supabase-queue.send.lock";

// One waiting upload.
struct QueuedSupabaseRow {
  std::uint32_t schema_version = 1;
  QueueKind kind = QueueKind::activity;
  std::string dedupe_key;  // never empty
  json::Value row;         // the object exactly as it will be sent
  bool operator==(const QueuedSupabaseRow&) const = default;
};

// "{kind}:{id}" when the row's id column holds a non-empty string, else
// "{kind}:" and the SHA-256 of the row's compact JSON.
Result<std::string> dedupe_key(QueueKind kind, const json::Value& row);
// The row's line in the queue file (without the newline).
std::string queue_line(const QueuedSupabaseRow& row);

// The last 1024 lines, unreadable or foreign ones skipped, a repeated row
// kept in its first place, the newest 512 kept. A missing file is an empty
// queue; anything but a regular file is refused without waiting on it.
Result<std::vector<QueuedSupabaseRow>> read_queue(const std::filesystem::path& path);
// The same, saying whether every line it looked at read as a row of its own
// (no damaged, foreign or repeated line to clean up).
Result<std::vector<QueuedSupabaseRow>> read_queue_rows(const std::filesystem::path& path, bool* clean);
// The private atomic rewrite; no rows removes the file.
Status write_queue(const std::filesystem::path& path, const std::vector<QueuedSupabaseRow>& rows);

// Appends the row to the queue file (the write-ahead); no network. A link
// at the file's place that leads nowhere is removed and named in the error,
// with the row queued in a new file.
Status enqueue(QueueKind kind, json::Value row);
// Sends every waiting row in order over one connection, and takes the
// accepted ones out of the file a batch at a time, when it stops, and at
// once when the process is exiting; waits first for another process's drain
// to end. Success: every row that waited when it began was accepted.
Status drain(const SupabaseSettings& settings);
// enqueue, then drain.
Status enqueue_and_drain(const SupabaseSettings& settings, QueueKind kind, json::Value row);

// For a process about to exit: no sync sends another row or refreshes the
// session from now on, and one already on its way is waited for (the
// requests' limits bound the wait) until the backend answered and the queue
// or the session file says so. A process that ended mid-send would leave a
// row the backend took in the file, for the next drain to store again; one
// that ended mid-refresh would leave a refresh token the backend has spent.
void stop_sending();
// The same from a signal handler of a process that is about to die of the
// signal: only async-signal-safe calls, no lock. Exchanges on other threads
// are waited for, at most as long as the longest one may take; one under way
// on the calling thread cannot end while it waits and is left.
void stop_sending_from_signal();

// A mutual-exclusion lock that, like a poisoned lock, refuses every later
// caller once an operation under it ended by an unexpected exception.
class QueueLock {
 public:
  // Runs `body` under the lock: "Supabase queue lock is poisoned" when the
  // lock is broken; an exception escaping `body` breaks it and comes back as
  // an error.
  Status run(const std::function<Status()>& body);

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
};

// The process-wide queue lock; taken only around the file's reads and writes.
QueueLock& queue_lock();

}  // namespace kelpyard::supabase
