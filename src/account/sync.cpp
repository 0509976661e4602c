#include "account/sync.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "account/activity_row.h"
#include "account/sync_queue.h"

namespace kelpyard::supabase {
namespace {

// The process's one sync worker: jobs run in the order they arrive, on one
// detached thread that lives while jobs wait.
class SyncWorker {
 public:
  struct Job {
    bool telemetry = false;
    std::function<void()> run;
  };

  void submit(Job job) {
    std::lock_guard lock(mutex_);
    if (job.telemetry) {
      if (waiting_telemetry_ >= kMaxWaitingTelemetry) drop_oldest_telemetry();
      ++waiting_telemetry_;
    }
    jobs_.push_back(std::move(job));
    if (running_) return;
    running_ = true;
    try {
      std::thread([this] { drain(); }).detach();
    } catch (const std::system_error&) {
      // No thread: the jobs are dropped; an activity job's receiver then
      // reads as a worker that ended without answering.
      running_ = false;
      jobs_.clear();
      waiting_telemetry_ = 0;
    }
  }

 private:
  void drop_oldest_telemetry() {
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it)
      if (it->telemetry) {
        jobs_.erase(it);
        --waiting_telemetry_;
        return;
      }
  }

  void drain() {
    std::unique_lock lock(mutex_);
    while (!jobs_.empty()) {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      if (job.telemetry) --waiting_telemetry_;
      lock.unlock();
      // A failure escaping a job must not end the process: the job's sender
      // goes with it, so its receiver reads as a worker that stopped.
      try {
        job.run();
      } catch (...) {
      }
      job.run = nullptr;  // the job's captures (a sender) go before the next
      lock.lock();
    }
    running_ = false;
  }

  std::mutex mutex_;
  std::deque<Job> jobs_;
  std::size_t waiting_telemetry_ = 0;
  bool running_ = false;
};

SyncWorker& worker() {
  // Never destroyed: the thread may outlive main's return.
  static SyncWorker* w = new SyncWorker();
  return *w;
}

// The rows of results this process has already written ahead. A result is
// queued when it is saved and again by its sync (and by a retry); a drain in
// between (a telemetry event's, another process's) may have sent it and taken
// it out, and a result row has no id the backend could tell a second copy by.
// So a row is appended once: a later call finds it here and only sends.
// Bounded: a long-lived sidecar forgets its oldest results.
class WrittenAhead {
 public:
  bool contains(const std::string& key) {
    std::lock_guard lock(mutex_);
    return keys_.contains(key);
  }
  void add(std::string key) {
    std::lock_guard lock(mutex_);
    if (!keys_.insert(key).second) return;
    order_.push_back(std::move(key));
    if (order_.size() > kMostRemembered) {
      keys_.erase(order_.front());
      order_.pop_front();
    }
  }

 private:
  static constexpr std::size_t kMostRemembered = 4096;
  std::mutex mutex_;
  std::unordered_set<std::string> keys_;
  std::deque<std::string> order_;
};

WrittenAhead& written_ahead() {
  // Never destroyed: the sync worker may still use it after main returns.
  static WrittenAhead* w = new WrittenAhead();
  return *w;
}

std::optional<std::string_view> user_of(const SupabaseSettings& settings) {
  if (settings.user_id) return std::string_view(*settings.user_id);
  return std::nullopt;
}

}  // namespace

Result<bool> queue_activity_result(const config::KelpyardConfig& config, std::string_view session_id,
                                   const activity::ActivityResult& result) {
  if (result.local_only) return false;
  auto settings = KY_TRY(SupabaseSettings::from_config(config, SupabaseSettings::SessionUse::stored));
  if (!settings) return false;
  const std::string install_id = KY_TRY(telemetry::install_id());
  json::Value row = activity_result_row(install_id, session_id, user_of(*settings), result);
  std::string key = KY_TRY(dedupe_key(QueueKind::activity, row));
  if (written_ahead().contains(key)) return true;
  KY_TRY_VOID(enqueue(QueueKind::activity, std::move(row)));
  written_ahead().add(std::move(key));
  return true;
}

Result<bool> queue_telemetry_event(const config::KelpyardConfig& config, const telemetry::TelemetryEvent& event) {
  auto settings = KY_TRY(SupabaseSettings::from_config(config, SupabaseSettings::SessionUse::stored));
  if (!settings) return false;
  KY_TRY_VOID(enqueue(QueueKind::telemetry, telemetry_row(event, user_of(*settings))));
  return true;
}

Result<bool> send_queued(const config::KelpyardConfig& config) {
  auto settings = KY_TRY(SupabaseSettings::from_config(config));
  if (!settings) return false;
  KY_TRY_VOID(drain(*settings));
  return true;
}

Result<bool> sync_activity_result(const config::KelpyardConfig& config, std::string_view session_id,
                                  const activity::ActivityResult& result) {
  if (!KY_TRY(queue_activity_result(config, session_id, result))) return false;
  return send_queued(config);
}

json::Value telemetry_row(const telemetry::TelemetryEvent& event, std::optional<std::string_view> user_id) {
  constexpr std::uint64_t kMaxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  json::Value row = json::Value::object();
  row["schema_version"] = event.schema_version;
  row["event_id"] = event.event_id;
  row["install_id"] = event.install_id;
  row["session_id"] = event.session_id;
  row["ts_unix"] = static_cast<std::int64_t>(event.ts_unix > kMaxSigned ? kMaxSigned : event.ts_unix);
  row["app_version"] = event.app_version;
  row["os"] = event.os;
  row["arch"] = event.arch;
  row["event_name"] = event.event_name;
  row["properties"] = event.properties.is_object() ? event.properties : json::Value::object();
  if (user_id) row["user_id"] = std::string(*user_id);
  return row;
}

Status sync_telemetry_event(const config::KelpyardConfig& config, const telemetry::TelemetryEvent& event) {
  if (!KY_TRY(queue_telemetry_event(config, event))) return {};
  KY_TRY_VOID(send_queued(config));
  return {};
}

channel::Receiver<ActivitySyncAnswer> sync_activity_result_async(config::KelpyardConfig config, std::string session_id,
                                                                 activity::ActivityResult result) {
  auto [tx, rx] = channel::make_oneshot<ActivitySyncAnswer>();
  // The write-ahead, here on the caller's thread: once this returns the row
  // is in the queue file, and a quit or a kill cannot lose it.
  auto queued = queue_activity_result(config, session_id, result);
  if (!queued || !*queued) {
    if (queued) tx.send(false);
    else tx.send(std::unexpected(queued.error().message()));
    return std::move(rx);
  }
  auto sender = std::make_shared<channel::Sender<ActivitySyncAnswer>>(std::move(tx));
  worker().submit({false, [sender, config = std::move(config)] {
                     auto outcome = send_queued(config);
                     if (outcome) sender->send(*outcome);
                     else sender->send(std::unexpected(outcome.error().message()));
                   }});
  return std::move(rx);
}

void sync_telemetry_event_async(config::KelpyardConfig config, telemetry::TelemetryEvent event) {
  // Sync off resolves to no settings at once: no thread is worth starting.
  if (config.supabase_mode == config::SupabaseMode::Off) return;
  // Queued at once (the write-ahead); only the sending waits for the worker.
  auto queued = queue_telemetry_event(config, event);
  if (!queued || !*queued) return;
  worker().submit({true, [config = std::move(config)] { (void)send_queued(config); }});
}

}  // namespace kelpyard::supabase
